// Attributes: what a copy carries over from its source besides the data,
// the access ACL and the user's extended attributes, the mode bits and the
// times.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// Removes an ACL that a copy inherited from the folder it was made in and
// that its source does not have. Whether a folder passes one on is learnt
// once only where nobody but the run's own user may give it one (see
// ListedDirectory::passesNoAcl): anyone else who owns a folder may do so at
// any moment. Returns 0, or the errno of the failing call.
int RemoveInherited(const ListedDirectory& listed, int to, const char* acl) {
    if (listed.traits.xattrs == Ability::No || fremovexattr(to, acl) == 0 || errno == ENODATA ||
        CannotHold(errno)) {
        return 0;
    }
    return errno;
}

// Reads an attribute list or value into buffer, growing it as needed.
// Returns 0 with its length, or the errno of the failing call.
template <typename Read>
int ReadGrowing(std::vector<char>& buffer, Read read, ssize_t& length) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        length = read(buffer.data(), buffer.size());
        if (length >= 0) {
            return 0;
        }
        if (errno != ERANGE) {
            return errno;
        }
        const ssize_t needed = read(nullptr, 0);
        if (needed < 0) {
            return errno;
        }
        buffer.resize(static_cast<std::size_t>(needed) + 256);
    }
    return ERANGE;
}

// Sets one attribute on the copy. Returns 0, or the errno of the call; a
// file system that is known to hold no attributes is not asked.
int SetAttribute(ListedDirectory& listed, int to, const char* name, const std::vector<char>& value,
                 std::size_t size) {
    if (listed.traits.xattrs == Ability::No) {
        return EOPNOTSUPP;
    }
    if (fsetxattr(to, name, value.data(), size, 0) == 0) {
        return 0;
    }
    const int error = errno;
    NarrowOnLack(listed.traits.xattrs, error);
    return error;
}

}  // namespace

// Carries the access ACL, a folder's default ACL (as cp -a does) and the
// attributes of the user namespace of an open source over to its open copy.
// Fails only where the copy must be removed; aclHeld says whether the copy
// grants what the source grants (it holds the source's ACL, or neither has
// one).
int CopyAttributes(ListedDirectory& listed, int from, int to, bool folder, bool& aclHeld, bool inheritsNone) {
    aclHeld = true;
    std::vector<char> names(1024);
    ssize_t length = 0;
    const int listError =
        ReadGrowing(names, [from](char* b, std::size_t n) { return flistxattr(from, b, n); }, length);
    if (listError != 0) {
        if (Classify(Means::ListAttributes, listError) != Answer::NotOffered) {
            return listError;
        }
        length = 0;  // a source on a file system without extended attributes
    }
    bool sourceHasAcl = false;
    bool sourceHasDefaultAcl = false;
    std::vector<char> value(4096);
    for (ssize_t at = 0; at < length;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const bool isAcl = std::strcmp(name, kAccessAcl) == 0;
        const bool isDefaultAcl = folder && std::strcmp(name, kDefaultAcl) == 0;
        if (!isAcl && !isDefaultAcl && std::strncmp(name, "user.", 5) != 0) {
            continue;
        }
        ssize_t size = 0;
        const int readError =
            ReadGrowing(value, [from, name](char* b, std::size_t n) { return fgetxattr(from, name, b, n); }, size);
        if (readError != 0) {
            if (readError == ENODATA) {
                continue;  // removed since the list was read
            }
            return readError;
        }
        sourceHasAcl = sourceHasAcl || isAcl;
        sourceHasDefaultAcl = sourceHasDefaultAcl || isDefaultAcl;
        const int error = SetAttribute(listed, to, name, value, static_cast<std::size_t>(size));
        if (error != 0) {
            if (!CannotHold(error)) {
                return error;
            }
            if (isAcl) {
                aclHeld = false;
            }
        }
    }
    // An ACL that the copy took from its directory, where the source has
    // none, could let someone read the copy who may not read the source; a
    // folder's inherited default ACL would pass that on.
    const int error = sourceHasAcl || inheritsNone ? 0 : RemoveInherited(listed, to, kAccessAcl);
    if (error != 0 || !folder || sourceHasDefaultAcl) {
        return error;
    }
    return RemoveInherited(listed, to, kDefaultAcl);
}

// The times of a copy: the source's last-write time, and the last access now,
// as a new file has it. The access time is given rather than left out, since
// exfat-fuse drops a write time that comes without one.
void CopyTimes(const struct stat& st, struct timespec (&times)[2]) {
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[1] = st.st_mtim;
}

// The owner and group are given only where the process may give them (as
// root, or with CAP_CHOWN): a refusal leaves the copy to the user who made
// it, as before. Set-id bits are never carried, so giving a copy away grants
// nobody more than the source did. What the copy shows is compared, not the
// run's own user and group: a directory with the set-group-id bit gives a
// new entry its own group, which the source may not have.
int SetOwner(int to, const struct stat& st, const struct stat& made) {
    if (made.st_uid == st.st_uid && made.st_gid == st.st_gid) {
        return 0;
    }
    // The empty path gives the owner to what the handle itself is, a link
    // or a FIFO opened with O_PATH among them, and never follows a link.
    if (fchownat(to, "", st.st_uid, st.st_gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ||
        Classify(Means::GiveOwner, errno) != Answer::Failure) {
        return 0;
    }
    return errno;
}

namespace {

// The bits of the source that a copy keeps: the permission bits, the
// sticky bit, which keeps others from removing one another's entries in a
// folder, and a folder's set-group-id bit where the copy has the source's
// group, so that what is made in it later gets that group as before. The
// set-id bits of a file are dropped: they would run it as its owner.
// Returns 0, or the errno of the look at the copy.
int CarriedMode(int to, const struct stat& st, bool aclHeld, mode_t& mode) {
    mode = st.st_mode & 01777;
    if (!aclHeld) {
        mode &= 01700;
    }
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) != 0) {
        struct stat made;
        if (fstat(to, &made) != 0) {
            return errno;
        }
        if (made.st_gid == st.st_gid) {
            mode |= S_ISGID;
        }
    }
    return 0;
}

}  // namespace

// Sets the copy's permission bits and last-write time from the source. An
// ACL that could not be carried over leaves the copy to its owner alone,
// since the bits by themselves would grant more than the source's ACL does.
int SetModeAndTime(ListedDirectory& listed, int to, const struct stat& st, bool aclHeld) {
    FileSystemTraits& traits = listed.traits;
    mode_t mode = 0;
    const int error = CarriedMode(to, st, aclHeld, mode);
    if (error != 0) {
        return error;
    }
    if (traits.modeBits != Ability::No && fchmod(to, mode) != 0) {
        if (!CannotHold(errno)) {
            return errno;
        }
        NarrowOnLack(traits.modeBits, errno);
    }
    if (traits.times == Ability::No) {
        return 0;
    }
    struct timespec times[2];
    CopyTimes(st, times);
    if (futimens(to, times) == 0) {
        return 0;
    }
    if (!CannotHold(errno)) {
        return errno;
    }
    NarrowOnLack(traits.times, errno);
    return 0;
}

}  // namespace posix
}  // namespace platform

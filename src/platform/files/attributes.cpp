// Attributes: what a copy carries over from its source besides the data,
// the access ACL and the user's extended attributes, the mode bits and the
// times.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Carries the attributes over as CopyAttributes says, reading the source's
// through list and get, which take a buffer and its size as flistxattr and
// fgetxattr do.
template <typename List, typename Get>
int CopyAttributesWith(ListedDirectory& listed, List list, Get get, int to, bool folder, bool& aclHeld,
                       bool inheritsNone) {
    aclHeld = true;
    std::vector<char> names(1024);
    ssize_t length = 0;
    const int listError = ReadGrowing(names, list, length);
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
            ReadGrowing(value, [&get, name](char* b, std::size_t n) { return get(name, b, n); }, size);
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

}  // namespace

// Carries the access ACL, a folder's default ACL (as cp -a does) and the
// attributes of the user namespace of an open source over to its open copy.
// Fails only where the copy must be removed; aclHeld says whether the copy
// grants what the source grants (it holds the source's ACL, or neither has
// one).
int CopyAttributes(ListedDirectory& listed, int from, int to, bool folder, bool& aclHeld, bool inheritsNone) {
    return CopyAttributesWith(
        listed, [from](char* b, std::size_t n) { return flistxattr(from, b, n); },
        [from](const char* name, char* b, std::size_t n) { return fgetxattr(from, name, b, n); }, to, folder,
        aclHeld, inheritsNone);
}

// The same for a source that is held by a handle that cannot read (O_PATH),
// such as a FIFO, which is never opened: its attributes are read through the
// handle's name in /proc, which leads to the handle's own entry.
int CopyAttributesOfHandle(ListedDirectory& listed, int handle, int to, bool& aclHeld, bool inheritsNone) {
    char procPath[64];
    const int length = std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", handle);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof procPath) {
        return ENAMETOOLONG;
    }
    const char* path = procPath;
    return CopyAttributesWith(
        listed, [path](char* b, std::size_t n) { return listxattr(path, b, n); },
        [path](const char* name, char* b, std::size_t n) { return getxattr(path, name, b, n); }, to, false,
        aclHeld, inheritsNone);
}

// The times of a copy: the source's last access and last write, as they
// were when the source was looked at, before the copy read it. The access
// time is given even where nothing asks for it, since exfat-fuse drops a
// write time that comes without one.
void CopyTimes(const struct stat& st, struct timespec (&times)[2]) {
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
}

// The owner and group are given only where the process may give them (as
// root, or with CAP_CHOWN): a refusal leaves the copy to the user who made
// it, as before. What the copy shows is compared, not the run's own user and
// group: a directory with the set-group-id bit gives a new entry its own
// group, which the source may not have.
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

}  // namespace

// A copy that others could reach by its name while it is being made is
// created open to its owner alone and given its bits once it is complete. A
// copy inside a folder that the copy itself made is out of anyone else's
// reach until that folder is complete (it is the run's, open to it alone),
// so it is created with its final bits at once, which spares most copies a
// change of mode. Where every handle is a path, a later change would be
// made by the copy's path on the server, which follows whatever the name
// leads to by then, so there the copy is always created with its final
// bits: the server's own create takes only a name that is free and follows
// no link. The umask, or the server's, may narrow them; the bits are then
// set as elsewhere, in a folder that only the run's own user can change.
mode_t CreationBits(const ListedDirectory& listed, const struct stat& st, bool othersMayReach) {
    return listed.traits.handlesArePaths || !othersMayReach ? st.st_mode & 0777 : 0600;
}

// The bits of the source that a copy keeps: the permission bits and the
// sticky bit, which keeps others from removing one another's entries in a
// folder. The set-user-id and set-group-id bits come along only where the
// copy has exactly the source's owner and group, as cp -a keeps them: a
// file's would otherwise run it as someone who never chose to, and a copy
// that kept neither grants nobody more than its source does. A folder's
// set-group-id bit asks only for its group, since it only gives that group
// to what is made in it later. An ACL that was not carried leaves the copy
// to its owner alone, without its set-id bits.
mode_t CarriedMode(const struct stat& st, const struct stat& copy, bool aclHeld) {
    mode_t mode = st.st_mode & 01777;
    const mode_t setId = st.st_mode & (S_ISUID | S_ISGID);
    if (!aclHeld) {
        return mode & 01700;
    }
    if (copy.st_uid == st.st_uid && copy.st_gid == st.st_gid) {
        mode |= setId;
    } else if (S_ISDIR(st.st_mode) && copy.st_gid == st.st_gid) {
        mode |= setId & S_ISGID;
    }
    return mode;
}

// Sets the copy's permission bits and last-write time from the source. An
// ACL that could not be carried over leaves the copy to its owner alone,
// since the bits by themselves would grant more than the source's ACL does.
int SetModeAndTime(ListedDirectory& listed, int to, const struct stat& st, bool aclHeld, const struct stat* made) {
    FileSystemTraits& traits = listed.traits;
    mode_t mode = st.st_mode & 01777;
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
        // Only the owner and group that the copy ended with tell which
        // set-id bits it may keep.
        struct stat copy;
        if (fstat(to, &copy) != 0) {
            return errno;
        }
        mode = CarriedMode(st, copy, aclHeld);
    } else if (!aclHeld) {
        mode &= 01700;
    }
    const bool held = made != nullptr && (made->st_mode & 07777) == mode;
    if (!held && traits.modeBits != Ability::No && fchmod(to, mode) != 0) {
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

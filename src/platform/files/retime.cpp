// Re-timing: the access and write times that -s and -t set on an entry,
// the run's exact instant, through a handle of the entry rather than its
// name where a link may be followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

void MomentTimes(const Moment& moment, struct timespec (&times)[2]) {
    times[0].tv_sec = static_cast<time_t>(moment.seconds);
    times[0].tv_nsec = static_cast<long>(moment.nanoseconds);
    times[1] = times[0];
}

namespace {

// The name in /proc by which a descriptor's file is reached, for a kernel
// that does not yet take an empty path with AT_EMPTY_PATH here (before 5.8).
bool ProcName(int fd, char (&name)[64]) {
    const int length = std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
}

// Each step below returns 0, or the errno value that explains its failure.

int RetimeDescriptor(int fd, const struct timespec (&times)[2]) {
    if (utimensat(fd, "", times, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    const int error = errno;
    char name[64];
    if ((error != EINVAL && error != ENOENT) || !ProcName(fd, name)) {
        return error;
    }
    return utimensat(AT_FDCWD, name, times, 0) == 0 ? 0 : errno;
}

// The same by name in a directory, without following a link there.
int RetimeName(int dirFd, const char* name, const struct timespec (&times)[2]) {
    return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// True for the answers of a FUSE file system that finds entries by path
// (ntfs-3g, sshfs) to a call through a handle whose name has since gone.
bool Unreachable(int error) {
    return error == ENOENT || error == ESTALE;
}

// Reads a link's target through a handle of the link, with the owner that
// what it leads to must have. Where the handle no longer reaches the link,
// the link now under its name is taken by a new handle and judged by the
// same rule, since its identity cannot be shown there (sshfs gives an entry
// a new inode number under a new name).
int ReadLinkThroughHandle(int dirFd, int handle, const struct stat& seen, const char* name, std::string& target,
                          uid_t& owner) {
    owner = BoundOwner(seen);
    int error = ReadLinkTarget(handle, target);
    if (!Unreachable(error)) {
        return error;
    }
    const int again = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (again < 0) {
        return error;
    }
    struct stat now;
    if (fstat(again, &now) == 0 && S_ISLNK(now.st_mode)) {
        if (MayFollow(dirFd, now)) {
            owner = BoundOwner(now);
            error = ReadLinkTarget(again, target);
        } else {
            error = kRefusedOthersLink;
        }
    }
    close(again);
    return error;
}

}  // namespace

int RetimeThroughHandle(int dirFd, int handle, const struct stat& seen, const char* name,
                        const struct timespec (&times)[2]) {
    if (!S_ISLNK(seen.st_mode)) {
        // Nothing is opened for reading or writing, so an entry that is a
        // FIFO or a device is never opened. As touch does, the kernel alone
        // decides who may set explicit times (the owner, or a process with
        // CAP_FOWNER), and its reason stands where it refuses. A file
        // system that keeps times at a coarser grain stores the moment
        // rounded, which is no failure.
        const int error = RetimeDescriptor(handle, times);
        if (!Unreachable(error)) {
            return error;
        }
        // Where the handle no longer reaches the entry, its name is used,
        // without following a link there: whatever else holds the name gets
        // no more than its own times.
        struct stat now;
        if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        return S_ISLNK(now.st_mode) ? error : RetimeName(dirFd, name, times);
    }
    if (!MayFollow(dirFd, seen)) {
        return kRefusedOthersLink;
    }
    // A link is re-timed through its target, read from the link itself; a
    // relative target is resolved in the link's own directory, as the
    // kernel resolves it. What it leads to is taken by a handle, judged by
    // its owner, and re-timed through that handle, so that the entry judged
    // is the one re-timed whatever the path leads to meanwhile.
    std::string target;
    uid_t owner = kAnyOwner;
    int error = ReadLinkThroughHandle(dirFd, handle, seen, name, target, owner);
    if (error != 0) {
        return error;
    }
    struct stat reached;
    int targetHandle = -1;
    error = OpenLinkTarget(dirFd, target.c_str(), owner, reached, targetHandle);
    if (error != 0) {
        return error;
    }
    error = RetimeDescriptor(targetHandle, times);
    close(targetHandle);
    return error;
}

namespace {

// True when what an entry is now differs from what the listing took it for:
// a folder where a file was listed, or the other way round.
bool ChangedType(const FindEntry& listed, const struct stat& now) {
    return S_ISDIR(now.st_mode) != ((listed.dwFileAttributes & kFolderAttribute) != 0);
}

int RetimeEntry(const ListedDirectory& listed, const FindEntry& found, const char* name,
                const struct timespec (&times)[2]) {
    // An entry that is no link is re-timed by name without following a
    // link, so that one put in its place since the listing or the look is
    // never followed (its own times are all it gets). Whether this user may
    // set them is the kernel's rule, as for touch: one call per entry.
    const int dirFd = listed.fd;
    struct stat st;
    if (!listed.mayHoldLinks) {
        return RetimeName(dirFd, name, times);
    }
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (!S_ISLNK(st.st_mode)) {
        return ChangedType(found, st) ? kRefusedChangedType : RetimeName(dirFd, name, times);
    }
    // A link is taken by a handle of the link itself, so that the link whose
    // owner is judged is the one followed; O_PATH opens nothing.
    const int handle = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return errno;
    }
    const int error = fstat(handle, &st) == 0 ? RetimeThroughHandle(dirFd, handle, st, name, times) : errno;
    close(handle);
    return error;
}

}  // namespace

}  // namespace posix

int SetEntryTimes(const Listing& listing, std::size_t entry, const Moment& moment) {
    const char* name = nullptr;
    posix::ListedDirectory* listed = nullptr;
    const int refused = posix::ActingIn(listing, entry, nullptr, name, listed);
    if (refused != 0) {
        errno = refused;
        return 0;
    }
    struct timespec times[2];
    posix::MomentTimes(moment, times);
    const int error = posix::RetimeEntry(*listed, listing.matches.entries[entry], name, times);
    errno = error;
    return error == 0 ? 1 : 0;
}

}  // namespace platform

// Re-timing: the access and write times that -s and -t set on an entry,
// the run's exact instant, through the handle that its judgement took, or by
// its name where the listing's word stands for the look.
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

// True for the answers of a FUSE file system that finds entries by path
// (ntfs-3g, sshfs) to a call through a handle whose name has since gone.
bool Unreachable(int error) {
    return error == ENOENT || error == ESTALE;
}

}  // namespace

int RetimeName(int dirFd, const char* name, const struct timespec (&times)[2]) {
    return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int RetimeThroughHandle(int dirFd, int handle, const char* name, const struct timespec (&times)[2]) {
    // Nothing is opened for reading or writing, so an entry that is a FIFO
    // or a device is never opened. As touch does, the kernel alone decides
    // who may set explicit times (the owner, or a process with CAP_FOWNER),
    // and its reason stands where it refuses. A file system that keeps times
    // at a coarser grain stores the moment rounded, which is no failure.
    const int error = RetimeDescriptor(handle, times);
    if (!Unreachable(error) || name == nullptr) {
        return error;
    }
    // Where the handle no longer reaches the entry, its name is used,
    // without following a link there: whatever else holds the name gets no
    // more than its own times.
    struct stat now;
    if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    return S_ISLNK(now.st_mode) ? error : RetimeName(dirFd, name, times);
}

}  // namespace posix

int SetEntryTimes(const Listing& listing, std::size_t entry, const Moment& moment) {
    posix::JudgedEntry judged;
    int error = posix::JudgeEntry(listing, entry, posix::Act::Retime, nullptr, false, false, judged);
    if (error == 0) {
        struct timespec times[2];
        posix::MomentTimes(moment, times);
        // What was judged is re-timed: through the handle of the entry, or of
        // what its link leads to. Where the listing's word stood in for the
        // look, the name is re-timed without following a link, one call per
        // entry, as touch makes it.
        const int target = judged.Target();
        error = target >= 0 ? posix::RetimeThroughHandle(judged.listed->fd, target, nullptr, times)
                            : posix::RetimeName(judged.listed->fd, judged.name, times);
    }
    errno = error;
    return error == 0 ? 1 : 0;
}

}  // namespace platform

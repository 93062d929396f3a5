// Times: the run's moment from the clock, and the access and write times
// set on an entry, through a handle of the entry rather than its name.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/files/transfer.h"

namespace platform {

void LocalTime(SYSTEMTIME& localTime) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    localTime.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    localTime.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    localTime.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    localTime.wDay = static_cast<std::uint16_t>(local.tm_mday);
    localTime.wHour = static_cast<std::uint16_t>(local.tm_hour);
    localTime.wMinute = static_cast<std::uint16_t>(local.tm_min);
    localTime.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    localTime.wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

namespace {

// The local moment's fields read as if they were UTC. A run re-times every
// entry to one moment, so the last conversion is kept, by each worker of the
// walk for itself.
time_t MomentAsIfUtc(const SYSTEMTIME& localTime) {
    thread_local SYSTEMTIME lastMoment;
    thread_local time_t lastAsIfUtc = 0;
    thread_local bool haveLast = false;
    const bool same = haveLast && lastMoment.wYear == localTime.wYear && lastMoment.wMonth == localTime.wMonth &&
                      lastMoment.wDay == localTime.wDay && lastMoment.wHour == localTime.wHour &&
                      lastMoment.wMinute == localTime.wMinute && lastMoment.wSecond == localTime.wSecond;
    if (!same) {
        struct tm fields {};
        fields.tm_year = localTime.wYear - 1900;
        fields.tm_mon = localTime.wMonth - 1;
        fields.tm_mday = localTime.wDay;
        fields.tm_hour = localTime.wHour;
        fields.tm_min = localTime.wMinute;
        fields.tm_sec = localTime.wSecond;
        lastAsIfUtc = timegm(&fields);
        lastMoment = localTime;
        haveLast = true;
    }
    return lastAsIfUtc;
}

// The offset of local time from UTC that applies now. It can change only
// from one second to the next, so it is read again only when the second has
// changed since the last call (in the same thread).
int OffsetNow(long& offset) {
    thread_local time_t lastSecond = -1;
    thread_local long lastOffset = 0;
    time_t now = time(nullptr);
    if (now != lastSecond) {
        struct tm current;
        if (localtime_r(&now, &current) == nullptr) {
            return 0;
        }
        lastOffset = current.tm_gmtoff;
        lastSecond = now;
    }
    offset = lastOffset;
    return 1;
}

}  // namespace

namespace posix {

bool MomentTimes(const SYSTEMTIME& localTime, struct timespec (&times)[2]) {
    // The local moment as seconds, read as if it were UTC, then moved to UTC
    // by the offset that applies now.
    if (localTime.wMonth < 1 || localTime.wMonth > 12 || localTime.wDay < 1 || localTime.wDay > 31 ||
        localTime.wHour > 23 || localTime.wMinute > 59 || localTime.wSecond > 59 ||
        localTime.wMilliseconds > 999 || localTime.wYear < 1601) {
        errno = EINVAL;
        return false;
    }
    const time_t asIfUtc = MomentAsIfUtc(localTime);
    long offset = 0;
    if (OffsetNow(offset) != 1) {
        return false;
    }
    times[0].tv_sec = asIfUtc - offset;
    times[0].tv_nsec = static_cast<long>(localTime.wMilliseconds) * 1000000L;
    times[1] = times[0];
    return true;
}

namespace {

// The name in /proc by which a descriptor's file is reached, for a kernel
// that does not yet take an empty path with AT_EMPTY_PATH here (before 5.8).
bool ProcName(int fd, char (&name)[64]) {
    const int length = std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
}

bool RetimeDescriptor(int fd, const struct timespec (&times)[2]) {
    if (utimensat(fd, "", times, AT_EMPTY_PATH) == 0) {
        return true;
    }
    char name[64];
    return (errno == EINVAL || errno == ENOENT) && ProcName(fd, name) && utimensat(AT_FDCWD, name, times, 0) == 0;
}

// True for the answers of a FUSE file system that finds entries by path
// (ntfs-3g, sshfs) to a call through a handle whose name has since gone.
bool Unreachable(int error) {
    return error == ENOENT || error == ESTALE;
}

}  // namespace

namespace {

// Reads a link's target through a handle of the link, with the owner that
// what it leads to must have. Where the handle no longer reaches the link,
// the link now under its name is taken by a new handle and judged by the
// same rule, since its identity cannot be shown there (sshfs gives an entry
// a new inode number under a new name).
bool ReadLinkThroughHandle(int dirFd, int handle, const struct stat& seen, const char* name, std::string& target,
                           uid_t& owner) {
    owner = BoundOwner(seen);
    target.assign(static_cast<std::size_t>(seen.st_size > 0 ? seen.st_size : 4095) + 1, '\0');
    ssize_t length = readlinkat(handle, "", target.data(), target.size());
    if (length < 0 && Unreachable(errno)) {
        const int again = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        if (again >= 0 && fstat(again, &now) == 0 && S_ISLNK(now.st_mode)) {
            if (MayFollow(dirFd, now)) {
                owner = BoundOwner(now);
                target.assign(static_cast<std::size_t>(now.st_size > 0 ? now.st_size : 4095) + 1, '\0');
                length = readlinkat(again, "", target.data(), target.size());
            } else {
                errno = kRefusedOthersLink;
            }
        }
        if (again >= 0) {
            const int error = errno;
            close(again);
            errno = error;
        }
    }
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return false;
    }
    target.resize(static_cast<std::size_t>(length));
    return true;
}

}  // namespace

bool RetimeThroughHandle(int dirFd, int handle, const struct stat& seen, const char* name,
                         const struct timespec (&times)[2]) {
    if (!S_ISLNK(seen.st_mode)) {
        // Nothing is opened for reading or writing, so an entry that is a
        // FIFO or a device is never opened. As touch does, the kernel alone
        // decides who may set explicit times (the owner, or a process with
        // CAP_FOWNER), and its reason stands where it refuses. A file
        // system that keeps times at a coarser grain stores the moment
        // rounded, which is no failure.
        if (RetimeDescriptor(handle, times)) {
            return true;
        }
        // Where the handle no longer reaches the entry, its name is used,
        // without following a link there: whatever else holds the name gets
        // no more than its own times.
        struct stat now;
        if (!Unreachable(errno) || fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(now.st_mode)) {
            return false;
        }
        return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!MayFollow(dirFd, seen)) {
        errno = kRefusedOthersLink;
        return false;
    }
    // A link is re-timed through its target, read from the link itself; a
    // relative target is resolved in the link's own directory, as the
    // kernel resolves it. What it leads to is taken by a handle, judged by
    // its owner, and re-timed through that handle, so that the entry judged
    // is the one re-timed whatever the path leads to meanwhile.
    std::string target;
    uid_t owner = kAnyOwner;
    if (!ReadLinkThroughHandle(dirFd, handle, seen, name, target, owner)) {
        return false;
    }
    struct stat reached;
    const int targetHandle = OpenLinkTarget(dirFd, target.c_str(), owner, reached);
    if (targetHandle < 0) {
        return false;
    }
    const bool set = RetimeDescriptor(targetHandle, times);
    const int error = errno;
    close(targetHandle);
    errno = error;
    return set;
}

}  // namespace posix

int SetEntryTimes(const std::string& path, const SYSTEMTIME& localTime) {
    struct timespec times[2];
    if (!posix::MomentTimes(localTime, times)) {
        return 0;
    }
    const char* name = nullptr;
    const posix::ListedDirectory* listed = posix::ListedDirectoryOf(path, name);
    if (listed == nullptr) {
        return 0;
    }
    // An entry that is no link is re-timed by name without following a
    // link, so that one put in its place since the listing or the look is
    // never followed (its own times are all it gets). Whether this user may
    // set them is the kernel's rule, as for touch: one call per entry.
    const int dirFd = listed->fd;
    struct stat st;
    if (listed->mayHoldLinks && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    if (!listed->mayHoldLinks || !S_ISLNK(st.st_mode)) {
        return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
    }
    // A link is taken by a handle of the link itself, so that the link whose
    // owner is judged is the one followed; O_PATH opens nothing.
    const int handle = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return 0;
    }
    const bool set = fstat(handle, &st) == 0 && posix::RetimeThroughHandle(dirFd, handle, st, name, times);
    const int error = errno;
    close(handle);
    errno = error;
    return set ? 1 : 0;
}

}  // namespace platform

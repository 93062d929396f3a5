// Times: the run's moment from the clock, and the access and write times
// set on an entry.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/internal.h"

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
// entry to one moment, so the last conversion is kept.
time_t MomentAsIfUtc(const SYSTEMTIME& localTime) {
    static SYSTEMTIME lastMoment;
    static time_t lastAsIfUtc = 0;
    static bool haveLast = false;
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
// changed since the last call.
int OffsetNow(long& offset) {
    static time_t lastSecond = -1;
    static long lastOffset = 0;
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

int SetEntryTimes(const std::string& path, const SYSTEMTIME& localTime) {
    // The local moment as seconds, read as if it were UTC, then moved to UTC
    // by the offset that applies now.
    if (localTime.wMonth < 1 || localTime.wMonth > 12 || localTime.wDay < 1 || localTime.wDay > 31 ||
        localTime.wHour > 23 || localTime.wMinute > 59 || localTime.wSecond > 59 ||
        localTime.wMilliseconds > 999 || localTime.wYear < 1601) {
        errno = EINVAL;
        return 0;
    }
    const time_t asIfUtc = MomentAsIfUtc(localTime);
    long offset = 0;
    if (OffsetNow(offset) != 1) {
        return 0;
    }
    struct timespec times[2];
    times[0].tv_sec = asIfUtc - offset;
    times[0].tv_nsec = static_cast<long>(localTime.wMilliseconds) * 1000000L;
    times[1] = times[0];

    // Nothing is opened, so no entry that has become a FIFO or a device
    // since the listing is ever opened. As on Windows, an entry that the
    // user may not write to fails and keeps its times; both calls name the
    // entry relative to the listed directory. A file system that keeps times
    // at a coarser grain stores the moment rounded, which is no failure.
    const char* name = nullptr;
    const posix::ListedDirectory* listed = posix::ListedDirectoryOf(path, name);
    if (listed == nullptr) {
        return 0;
    }
    if (faccessat(listed->fd, name, W_OK, AT_EACCESS) != 0) {
        return 0;
    }
    return utimensat(listed->fd, name, times, 0) == 0 ? 1 : 0;
}

}  // namespace platform

// The clock: the run's one reading of it, as its local date and time and as
// the instant they show.
#include <ctime>

#include "platform/posix/internal.h"

namespace platform {

void LocalTime(Moment& moment) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Every entry takes the instant to the millisecond that the local time
    // shows, so that the times and the stamp tell the same moment.
    now.tv_nsec -= now.tv_nsec % 1000000;
    moment = Moment();
    moment.seconds = static_cast<std::int64_t>(now.tv_sec);
    moment.nanoseconds = static_cast<std::int32_t>(now.tv_nsec);
    struct tm local {};
    if (localtime_r(&now.tv_sec, &local) == nullptr) {
        return;
    }
    SYSTEMTIME& fields = moment.localTime;
    fields.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    fields.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    fields.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    fields.wDay = static_cast<std::uint16_t>(local.tm_mday);
    fields.wHour = static_cast<std::uint16_t>(local.tm_hour);
    fields.wMinute = static_cast<std::uint16_t>(local.tm_min);
    fields.wSecond = static_cast<std::uint16_t>(local.tm_sec);
    fields.wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

}  // namespace platform

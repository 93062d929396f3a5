// Clocks and stamps: the stamp that a run shows, the names it gives, the
// times it writes, and a fixed clock for the runs whose stamp a case must
// know in advance.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace e2e {

// Times well in the past, so that a time the run writes cannot be mistaken
// for one that was there before. Both are whole multiples of 100 ns, the
// finest step that the Windows build's file times hold.
inline constexpr long long kOldAccessNs = 1000000000500000000LL;
inline constexpr long long kOldWriteNs = 1100000000123456700LL;
inline constexpr long long kSecondNs = 1000000000LL;

// The moment that a run under the fixed clock reads: 2030-01-02
// 03:04:05.678 UTC. It lies far from the real clock, so that a run that
// read the real one shows it, and has milliseconds, which -t keeps.
inline constexpr long long kFixedClockNs = 1893553445678000000LL;

// Whether a run can be given the fixed clock: the test was handed the
// libfaketime library (DATEMARK_FAKETIME), which the run is started under
// when its request sets fixedClockNs. The clock then stands still for the
// whole run, so two runs under it share their stamp.
bool HaveFixedClock();

// Skips the case, or fails it where nothing may be skipped, when no run can
// be given the fixed clock.
#define E2E_REQUIRE_FIXED_CLOCK()                                                                  \
    do {                                                                                           \
        if (!::e2e::HaveFixedClock()) {                                                            \
            E2E_SKIP_OR_FAIL("the case needs a fixed clock, and libfaketime is not installed "   \
                             "(Debian: faketime)");                                                \
        }                                                                                          \
    } while (0)

// The settings that start a run under a clock that stands at the moment
// ns: the preloaded library and its settings. Only the wall clock stands:
// the times of files are left as the system reports them (otherwise a
// copy, under Wine too, would carry the fixed moment for its source's
// times), and the monotonic clock runs on, so that no wait of the run or of
// Wine is measured by a clock that never moves.
std::vector<std::string> FixedClockSettings(long long ns);

// The stamp that a stamped name carries, by searching for 14 digits.
std::string FindStamp(const std::string& name);

// The pattern with each "STAMP" replaced by the stamp: "reportSTAMP.txt".
std::string WithStamp(const std::string& pattern, const std::string& stamp);

// A plain name with its stamp before the extension: "a.txt" -> "aSTAMP.txt".
std::string Stamped(const std::string& name, const std::string& stamp);

// The wall clock now, nanoseconds since 1970.
long long NowNs();
// The 14-digit stamp of a moment in this process's local time, or in the
// zone tz (a TZ value such as "Asia/Tokyo") when one is given.
std::string StampAt(long long ns, const std::string& tz = std::string());
// Empty when the last-access and last-write times of path equal each other,
// are whole milliseconds, lie between the two clock readings taken around
// the run, and show the stamp's seconds in local time (or in tz); otherwise
// what is wrong. An empty stamp holds the times to the clock readings alone. Reading a file's contents may move its access time (the
// file system's relatime rule), so times are to be checked first.
std::string TimesProblem(const std::string& path, const std::string& stamp, long long beforeNs, long long afterNs,
                         const std::string& tz = std::string());

// A run with the wall clock read just before and just after it, and the
// stamp that its output shows (the first 14 digits in it). Under the fixed
// clock both readings are its moment.
struct TimedRun {
    RunResult result;
    long long beforeNs = 0;
    long long afterNs = 0;
    std::string stamp;
};
TimedRun RunTimed(const RunRequest& request);
// Empty when the run's stamp lies between the two clock readings, in local
// time or in tz; otherwise what is wrong.
std::string StampProblem(const TimedRun& run, const std::string& tz = std::string());

// The stamp that the times a run of -s sets are held to: the one that its
// To lines show on Windows; none on Linux, where the To line of -s names
// the entry as it is, so that no line shows a stamp.
std::string RetimeStamp(const TimedRun& run);

}  // namespace e2e

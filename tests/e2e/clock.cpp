// Clocks and stamps: reading them, the names they give, the times a run
// writes, and the fixed clock.
#include "clock.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "files.h"
#include "target.h"

namespace e2e {

namespace {

// The library that fixes the clock, as the test configuration found it.
std::string FakeTimeLibrary() {
    // An unset variable gives a null pointer, from which no std::string may be built, so it
    // becomes the empty string that HaveFixedClock takes as no library.
    const char* path = std::getenv("DATEMARK_FAKETIME");
    return path != nullptr ? path : "";
}

}  // namespace

bool HaveFixedClock() {
    const std::string library = FakeTimeLibrary();
    struct stat st;
    return !library.empty() && stat(library.c_str(), &st) == 0;
}

// ns must not be negative, as its remainder would bring a second minus sign. The nanoseconds are
// padded to nine digits: 1893553445678000000 becomes 1893553445.678000000, and without the padding
// a remainder of 5 would read as half a second.
std::vector<std::string> FixedClockSettings(long long ns) {
    char moment[40];
    // Seconds since 1970 say the moment in every zone alike, where a date
    // would be read in the run's own zone.
    std::snprintf(moment, sizeof moment, "%lld.%09lld", ns / kSecondNs, ns % kSecondNs);
    return {"LD_PRELOAD=" + FakeTimeLibrary(), "FAKETIME_FMT=%s", std::string("FAKETIME=") + moment,
            "NO_FAKE_STAT=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
}

std::string FindStamp(const std::string& name) {
    // Adding to i, rather than subtracting 14 from the unsigned size, keeps a name shorter than 14
    // bytes from wrapping round. In a longer row of digits the first 14 are taken.
    for (std::size_t i = 0; i + 14 <= name.size(); ++i) {
        bool digits = true;
        for (std::size_t k = 0; k < 14 && digits; ++k) {
            digits = name[i + k] >= '0' && name[i + k] <= '9';
        }
        if (digits) {
            return name.substr(i, 14);
        }
    }
    return std::string();
}

std::string WithStamp(const std::string& pattern, const std::string& stamp) {
    std::string name = pattern;
    // The search resumes behind the inserted stamp, so inserted text is never searched again.
    for (std::size_t at = name.find("STAMP"); at != std::string::npos; at = name.find("STAMP", at + stamp.size())) {
        name.replace(at, 5, stamp);
    }
    return name;
}

long long NowNs() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// TZ belongs to the whole process, so no other thread may use the environment or local time during
// a call with tz. Fractions of a second are dropped: 1893553445678000000 in UTC gives
// 20300102030405.
std::string StampAt(long long ns, const std::string& tz) {
    std::string saved;
    bool hadZone = false;
    if (!tz.empty()) {
        if (const char* current = std::getenv("TZ")) {
            // Copied, because the setenv below may invalidate the pointer from getenv.
            saved = current;
            hadZone = true;
        }
        setenv("TZ", tz.c_str(), 1);
        // localtime_r need not look at TZ itself, so each change is followed by tzset.
        tzset();
    }
    time_t seconds = static_cast<time_t>(ns / 1000000000LL);
    struct tm local;
    localtime_r(&seconds, &local);
    if (!tz.empty()) {
        if (hadZone) {
            setenv("TZ", saved.c_str(), 1);
        } else {
            // An empty TZ would mean UTC, not the system's default zone, so a variable that was
            // absent is removed again.
            unsetenv("TZ");
        }
        tzset();
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string TimesProblem(const std::string& path, const std::string& stamp, long long beforeNs, long long afterNs,
                         const std::string& tz) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return path + ": cannot be read";
    }
    Times times = GetTimes(path);
    std::ostringstream problem;
    if (times.access != times.write) {
        problem << " access time " << times.access << " differs from write time " << times.write << ";";
    }
    if (times.write % 1000000LL != 0) {
        problem << " write time " << times.write << " is not a whole millisecond;";
    }
    // The program reads the clock once, to the millisecond, between the two
    // readings of the test.
    if (times.write < beforeNs - beforeNs % 1000000LL || times.write > afterNs) {
        // The lower bound is cut to its millisecond: with beforeNs at 5700000, a write time of
        // 5000000 passes.
        problem << " write time " << times.write << " lies outside the run (" << beforeNs << " to " << afterNs
                << ");";
    }
    std::string shown = StampAt(times.write, tz);
    if (!stamp.empty() && shown != stamp) {
        problem << " write time shows " << shown << " in local time, not the stamp " << stamp << ";";
    }
    std::string text = problem.str();
    return text.empty() ? text : path + ":" + text;
}

// The last dot decides: "a.tar.gz" gives "a.tarSTAMP.gz", "notes" gives "notesSTAMP", and
// ".bashrc" gives "STAMP.bashrc".
std::string Stamped(const std::string& name, const std::string& stamp) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return dot == 0 ? stamp + name : name + stamp;
    }
    return name.substr(0, dot) + stamp + name.substr(dot);
}

TimedRun RunTimed(const RunRequest& request) {
    TimedRun run;
    // Zero counts as a fixed moment; only a negative value selects the real clock.
    const bool fixed = request.fixedClockNs >= 0;
    run.beforeNs = fixed ? request.fixedClockNs : NowNs();
    run.result = Run(request);
    run.afterNs = fixed ? request.fixedClockNs : NowNs();
    run.stamp = FindStamp(run.result.out);
    return run;
}

std::string StampProblem(const TimedRun& run, const std::string& tz) {
    std::string earliest = StampAt(run.beforeNs, tz);
    std::string latest = StampAt(run.afterNs, tz);
    // Checked first, since the text comparison below orders moments only at equal length.
    if (run.stamp.size() != 14) {
        return "the output shows no stamp";
    }
    // Stamps of equal length compare as the moments they show.
    if (run.stamp < earliest || run.stamp > latest) {
        return "stamp " + run.stamp + " lies outside the run (" + earliest + " to " + latest + ")";
    }
    return std::string();
}

std::string RetimeStamp(const TimedRun& run) {
    // The empty string makes TimesProblem skip its stamp comparison.
    return IsWindows() ? run.stamp : std::string();
}

}  // namespace e2e

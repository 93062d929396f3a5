// The match walk: copies, renames or re-times every entry that the search
// path matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/catalogue.h"
#include "naming/naming.h"
#include "platform/platform.h"

// The run's option flags; each holds 0 or 1.
struct RunOptions {
    std::int32_t alsoSetTimes = 0;
    std::int32_t timesOnly = 0;
    std::int32_t targetGiven = 0;
    std::int32_t copyMode = 0;
    std::int32_t includeFolders = 0;
    std::int32_t stampFirst = 0;
    // --dry-run (Linux): every line as the run would write it, nothing changed.
    std::int32_t dryRun = 0;
    // --unstamped (Linux): an entry whose name already carries a stamp where
    // this run would put one is left alone, without a word.
    std::int32_t unstamped = 0;
    // --jobs N (Linux): how many workers copy or re-time side by side; 0
    // leaves it to the platform, 1 is the walk in one thread.
    std::int32_t jobs = 0;
};

// Where the run searches and where it acts.
struct ResolvedTarget {
    std::string directoryPrefix;  // at most the path rules' prefixLimit bytes
    std::string searchPath;       // at most the path rules' pathLimit bytes
    // How many bytes at the start of searchPath are the current directory
    // and the separator after it; 0 when the target is taken as it stands.
    // The rest is the target as the caller gave it.
    std::size_t currentDirectoryEnd = 0;
};

// Ends the run for a search that found nothing: "not found", or, where the
// search's directory could not be read at all or a link on the way to it
// was not followed, that and why (status 1).
[[noreturn]] void FailedSearch(const ResolvedTarget& target, const platform::SearchFailure& failure,
                               const platform::PathRules& rules);

// Takes the list of matches first, then acts on each entry once. Returns 1
// when every entry that was not skipped was done, 0 when one or more failed.
int WalkMatches(const RunOptions& options, const ResolvedTarget& target, const RunStamp& stamp,
                const platform::PathRules& rules, const platform::CommandRules& commandRules);

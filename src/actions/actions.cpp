#include "actions/actions.h"

#include <cstring>

#include "console/catalogue.h"
#include "console/console.h"

namespace {

// The reason of a refusal that the walk makes itself, in the form in which
// the layer reports its own.
platform::Failure Refusal(int code) {
    platform::Failure failure;
    failure.code = code;
    return failure;
}

}  // namespace

int WalkMatches(const RunOptions& options, const ResolvedTarget& target, const RunStamp& stamp,
                const platform::PathRules& rules, const platform::CommandRules& commandRules) {
    // The whole list is taken before anything is renamed, so that an entry
    // renamed into a name that the pattern also matches is never met again.
    platform::MatchList matches;
    if (platform::ListMatches(target.searchPath, target.currentDirectoryEnd, matches) != 1) {
        FatalExit(MsgFileNotFound, &target.searchPath);
    }

    const Message actFailed = options.timesOnly == 1 ? MsgTimeFailed
                              : options.copyMode == 1 ? MsgCopyFailed
                                                      : MsgRenameFailed;
    int allDone = 1;
    // What the walk passed over, to say why where it acted on nothing.
    std::size_t reported = 0;
    std::size_t foldersPassed = 0;
    std::string source;
    std::string destination;
    source.reserve(kPathLimit);
    destination.reserve(kPathLimit);
    for (std::size_t i = 0; i < matches.entries.size(); ++i) {
        const char* name = matches.cFileName(i);
        if (std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
            continue;
        }
        // A folder that a wildcard met is passed over without a word; one
        // that the target names exactly was asked for, so where the rules
        // say so its refusal is reported as a failed entry.
        bool folderRefused = false;
        if ((matches.entries[i].dwFileAttributes & platform::kFolderAttribute) != 0 && options.includeFolders != 1) {
            if (commandRules.folderNamedExactlyFails != 1 || matches.namedExactly != 1) {
                ++foldersPassed;
                continue;
            }
            folderRefused = true;
        }
        source.assign(target.directoryPrefix);
        source.append(name);
        int whole = ComposeNewName(source, options.stampFirst, stamp.text, rules, destination);

        ++reported;
        WriteMessage(platform::Stream::Output, MsgFrom, &source);
        WriteMessage(platform::Stream::Output, MsgTo, &destination);

        if (folderRefused) {
            WriteEntryFailure(actFailed, source, Refusal(platform::kRefusedFolderWithoutF));
            allDone = 0;
            continue;
        }
        if (options.timesOnly == 1) {
            if (options.dryRun != 1 && platform::SetEntryTimes(source, stamp.localTime) != 1) {
                WriteEntryFailure(MsgTimeFailed, source, platform::LastFailure());
                allDone = 0;
            }
            continue;
        }
        // A destination composed from a split that had to cut the source
        // would lose part of its name, and one outside the source's own
        // directory would move or copy the entry elsewhere, so neither is
        // acted on. A trial run asks only whether the act would certainly
        // fail, so that it reports the same failures as the run itself.
        int done = 0;
        platform::Failure failure = Refusal(platform::kRefusedOutsideDirectory);
        int timesSet = 0;
        const platform::SYSTEMTIME* newTimes =
            options.alsoSetTimes == 1 && options.dryRun != 1 ? &stamp.localTime : nullptr;
        if (whole == 1 && StaysInDirectory(source, destination, rules) == 1) {
            if (options.dryRun == 1) {
                done = platform::CheckCopyOrRename(source, destination, options.copyMode);
            } else {
                done = options.copyMode == 1 ? platform::CopyEntry(source, destination, newTimes, timesSet)
                                             : platform::RenameEntry(source, destination, newTimes, timesSet);
            }
            if (done != 1) {
                failure = platform::LastFailure();
            }
        }
        if (done != 1) {
            WriteEntryFailure(actFailed, source, failure);
            allDone = 0;
            continue;
        }
        if (newTimes != nullptr && timesSet != 1) {
            WriteEntryFailure(MsgTimeFailedAfter, destination, platform::LastFailure());
            allDone = 0;
        }
    }
    // Where the rules say so, a walk that met nothing to act on fails: a
    // target of "." or ".." names the directory from inside itself, and a
    // pattern that met only those two found nothing.
    if (reported == 0 && commandRules.emptyWalkFails == 1) {
        FatalExit(foldersPassed > 0 ? MsgOnlyFolders : matches.namedExactly == 1 ? MsgDotTarget : MsgFileNotFound,
                  &target.searchPath);
    }
    return allDone;
}

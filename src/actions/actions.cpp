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

// Ends a walk that acted on no entry, where that is an answer of its own. A
// run whose every match already carried its stamp found nothing to do, and
// says so as a search that matched nothing does. Where the rules say so, any
// other walk that met nothing to act on fails too: a target of "." or ".."
// names the directory from inside itself, and a pattern that met only those
// two found nothing.
void EndEmptyWalk(std::size_t leftStamped, std::size_t foldersPassed, int namedExactly, const ResolvedTarget& target,
                  const platform::CommandRules& commandRules) {
    if (leftStamped > 0) {
        FatalExit(MsgAllMatchesStamped, &target.searchPath);
    }
    if (commandRules.emptyWalkFails == 1) {
        FatalExit(foldersPassed > 0 ? MsgOnlyFolders : namedExactly == 1 ? MsgDotTarget : MsgFileNotFound,
                  &target.searchPath);
    }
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
    // What the walk passed over, to say why where it acted on nothing:
    // entries left alone for their stamp (--unstamped) and folders.
    std::size_t reported = 0;
    std::size_t leftStamped = 0;
    std::size_t foldersPassed = 0;
    PathParts parts;
    std::string source;
    std::string destination;
    source.reserve(rules.pathLimit);
    destination.reserve(rules.pathLimit);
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
        if (options.unstamped == 1) {
            SplitPath(source, rules, parts);
            if (CarriesStamp(parts.name, options.stampFirst) == 1) {
                ++leftStamped;
                continue;
            }
        }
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
            // A trial run asks by the same rule whether the re-timing would be done.
            const int set = options.dryRun == 1 ? platform::CheckEntryTimes(source)
                                                : platform::SetEntryTimes(source, stamp.localTime);
            if (set != 1) {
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
        // A new name longer than the system takes a path is refused with
        // the system's own reason.
        platform::Failure failure = destination.size() > rules.pathLimit ? platform::PathTooLong()
                                                                         : Refusal(platform::kRefusedOutsideDirectory);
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
        // A renamed entry keeps its owner, so a trial of -t asks whether its
        // times could be set; a copy is this user's own, and always could.
        if (options.dryRun == 1 && options.alsoSetTimes == 1 && options.copyMode != 1 &&
            platform::CheckEntryTimes(source) != 1) {
            WriteEntryFailure(MsgTimeFailedAfter, destination, platform::LastFailure());
            allDone = 0;
        }
        if (newTimes != nullptr && timesSet != 1) {
            WriteEntryFailure(MsgTimeFailedAfter, destination, platform::LastFailure());
            allDone = 0;
        }
    }
    if (reported == 0) {
        EndEmptyWalk(leftStamped, foldersPassed, matches.namedExactly, target, commandRules);
    }
    return allDone;
}

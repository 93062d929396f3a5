#include "actions/actions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "actions/pool.h"
#include "console/catalogue.h"
#include "console/console.h"

namespace {

// The folder that a listing names in a message: its prefix without the
// separators at its end, or the root itself.
std::string FolderOf(const std::string& prefix, const platform::PathRules& rules) {
    std::size_t end = prefix.size();
    while (end > 1 && rules.isSeparator[static_cast<unsigned char>(prefix[end - 1])]) {
        --end;
    }
    return end == 0 ? std::string(".") : prefix.substr(0, end);
}

// Ends a walk that acted on no entry, where that is an answer of its own. A
// run whose every match already carried its stamp found nothing to do, and
// says so as a search that matched nothing does. Where the rules say so, any
// other walk that met nothing to act on fails too: a pattern that met only
// "." and ".." found nothing, and one that met only folders without -f says
// so.
void EndEmptyWalk(std::size_t leftStamped, std::size_t foldersPassed, const ResolvedTarget& target,
                  const platform::CommandRules& commandRules) {
    if (leftStamped > 0) {
        FatalExit(MsgAllMatchesStamped, &target.searchPath);
    }
    if (commandRules.emptyWalkFails == 1) {
        FatalExit(foldersPassed > 0 ? MsgOnlyFolders : MsgFileNotFound, &target.searchPath);
    }
}

// What one walk hands each act, and what each worker composes in and counts.
struct Walk {
    const RunOptions* options = nullptr;
    const ResolvedTarget* target = nullptr;
    const RunStamp* stamp = nullptr;
    const platform::PathRules* rules = nullptr;
    const platform::CommandRules* commandRules = nullptr;
    const platform::Listing* listing = nullptr;
    // The listing's prefix, split once for every entry's new name.
    PrefixSplit prefix;
    Message actFailed = MsgRenameFailed;
    struct Worker {
        std::string source;
        std::string newName;
        std::string destination;
        PathParts parts;
        // What the walk passed over, to say why where it acted on nothing:
        // entries left alone for their stamp (--unstamped) and folders. An
        // entry acted on once more alone may be counted twice, which changes
        // nothing: only whether a count is 0 is asked.
        std::size_t reported = 0;
        std::size_t leftStamped = 0;
        std::size_t foldersPassed = 0;
    };
    std::vector<Worker> workers;
    // How many threads a folder copy of this walk may copy its files with.
    int folderWorkers = 1;
};

// A failure that a stop signal caused is no failure of the entry: the run
// ends by the signal, as it would have in the middle of the act.
bool CutOffByStop() {
    return platform::StopArrived() == 1;
}

// A refusal of the walk's own, as a failure that the console words.
platform::Failure Refusing(platform::Refusal refusal) {
    platform::Failure failure;
    failure.refusal = refusal;
    return failure;
}

// The reason that the last act left, with what an unfinished copy left
// named by its path as the walk prints it.
platform::Failure ActFailure(const platform::Listing& listing) {
    platform::Failure failure = platform::LastFailure();
    if (!failure.left.empty()) {
        failure.left.insert(0, listing.prefix);
    }
    return failure;
}

// Sets the times of an entry of -s, or with --dry-run asks by the same rule
// whether they would be set. Returns 1 when they were (or would be).
int RetimeEntry(const Walk& walk, std::size_t entry, const std::string& source) {
    const int set = walk.options->dryRun == 1 ? platform::CheckEntryTimes(*walk.listing, entry)
                                              : platform::SetEntryTimes(*walk.listing, entry, walk.stamp->moment);
    if (set != 1) {
        WriteEntryFailure(MsgTimeFailed, source, ActFailure(*walk.listing));
        return 0;
    }
    return 1;
}

// Acts on one entry of the list and writes its lines. Returns 0 when it
// failed, 1 when it was done or passed over, and kActAgainAlone (only where
// other acts run beside it) when a copy failed in a way that they may have
// caused.
int ActOnEntry(void* context, std::size_t i, int worker, int alone) {
    Walk& walk = *static_cast<Walk*>(context);
    const RunOptions& options = *walk.options;
    const platform::Listing& listing = *walk.listing;
    const platform::MatchList& matches = listing.matches;
    const platform::PathRules& rules = *walk.rules;
    Walk::Worker& own = walk.workers[static_cast<std::size_t>(worker)];
    std::string& source = own.source;
    std::string& newName = own.newName;
    std::string& destination = own.destination;
    const char* name = matches.cFileName(i);
    const std::size_t nameLength = std::strlen(name);
    if ((nameLength == 1 && name[0] == '.') || (nameLength == 2 && name[0] == '.' && name[1] == '.')) {
        return 1;
    }
    // A folder that a wildcard met is passed over without a word; one
    // that the target names exactly was asked for, so where the rules
    // say so its refusal is reported as a failed entry.
    bool folderRefused = false;
    if ((matches.entries[i].dwFileAttributes & platform::kFolderAttribute) != 0 && options.includeFolders != 1) {
        if (walk.commandRules->folderNamedExactlyFails != 1 || matches.namedExactly != 1) {
            ++own.foldersPassed;
            return 1;
        }
        folderRefused = true;
    }
    source.assign(listing.prefix).append(name, nameLength);
    if (options.unstamped == 1) {
        SplitPath(source, rules, own.parts);
        if (CarriesStamp(own.parts.name, options.stampFirst) == 1) {
            ++own.leftStamped;
            return 1;
        }
    }
    const int whole = ComposeEntryName(walk.prefix, name, nameLength, options.stampFirst, walk.stamp->text, rules,
                                       newName, destination);

    ++own.reported;
    WriteMessage(platform::Stream::Output, MsgFrom, &source);
    WriteMessage(platform::Stream::Output, MsgTo, &destination);

    if (folderRefused) {
        WriteEntryFailure(walk.actFailed, source, Refusing(platform::Refusal::FolderWithoutF));
        return 0;
    }
    if (options.timesOnly == 1) {
        return RetimeEntry(walk, i, source);
    }
    // A new name longer than the system takes a path is refused with the
    // system's own reason. One composed from a split that had to cut the
    // entry's path would lose part of its name, and one of more than one
    // component would move or copy the entry elsewhere, so neither is acted
    // on.
    if (destination.size() > rules.pathLimit) {
        WriteEntryFailure(walk.actFailed, source, platform::PathTooLong());
        return 0;
    }
    if (whole != 1 || IsOneComponent(newName, rules) != 1) {
        WriteEntryFailure(walk.actFailed, source, Refusing(platform::Refusal::OutsideDirectory));
        return 0;
    }
    // A trial run asks only whether the act would certainly fail, so that it
    // reports the same failures as the run itself.
    platform::TimesOutcome times;
    const bool withTimes = options.alsoSetTimes == 1;
    const platform::Moment* newTimes = withTimes ? &walk.stamp->moment : nullptr;
    // An act made again alone, while the other workers wait, is alone inside
    // too, so that it runs as it would in a walk of one thread.
    const int folderWorkers = alone == 1 && walk.workers.size() > 1 ? 1 : walk.folderWorkers;
    int done = 0;
    if (options.dryRun == 1) {
        done = platform::CheckCopyOrRename(listing, i, newName, options.copyMode, withTimes ? 1 : 0, times);
    } else {
        done = options.copyMode == 1 ? platform::CopyEntry(listing, i, newName, newTimes, folderWorkers, times)
                                     : platform::RenameEntry(listing, i, newName, newTimes, times);
    }
    platform::Failure failure;
    if (done != 1) {
        failure = ActFailure(listing);
    }
    if (done != 1 && alone != 1 && platform::FailureMayPassAlone(failure) == 1) {
        return kActAgainAlone;
    }
    if (done != 1) {
        if (!CutOffByStop()) {
            WriteEntryFailure(walk.actFailed, source, failure);
        }
        return 0;
    }
    if (withTimes && times.set != 1) {
        WriteEntryFailure(MsgTimeFailedAfter, destination, times.failure);
        return 0;
    }
    return 1;
}

// How many workers act on the walk: those that --jobs asks for, or as many
// as the platform says may run for this walk. Renames stay in one thread,
// since the directory's own lock serialises them, and a trial run changes
// nothing that would gain.
int WorkersFor(const Walk& walk) {
    const RunOptions& options = *walk.options;
    if (options.dryRun == 1 || (options.timesOnly != 1 && options.copyMode != 1) ||
        walk.listing->matches.entries.size() < 2) {
        return 1;
    }
    if (options.jobs > 0) {
        return options.jobs;
    }
    if (options.timesOnly == 1) {
        return platform::ParallelWorkers(*walk.listing, platform::kRetimings);
    }
    // Copies of folders alone create their files in folders of their own,
    // where copies of files share the listed directory.
    bool foldersAlone = options.includeFolders == 1;
    for (const auto& entry : walk.listing->matches.entries) {
        foldersAlone = foldersAlone && (entry.dwFileAttributes & platform::kFolderAttribute) != 0;
    }
    return platform::ParallelWorkers(*walk.listing,
                                     foldersAlone ? platform::kCopiesOfFolders : platform::kCopiesOfFiles);
}

// How many threads each folder copy may copy its files with: the workers
// that a copy may have in all, shared out among the walk's own, of which
// the pool starts no more than there are entries. A walk that matched one
// folder copies its files with all of them; a walk with at least as many
// entries as workers copies each folder in one thread.
int FolderWorkersFor(const Walk& walk, int walkWorkers) {
    const RunOptions& options = *walk.options;
    if (options.dryRun == 1 || options.copyMode != 1 || options.timesOnly == 1) {
        return 1;
    }
    const int all =
        options.jobs > 0 ? options.jobs : platform::ParallelWorkers(*walk.listing, platform::kCopiesOfFolders);
    const std::size_t entries = std::max<std::size_t>(walk.listing->matches.entries.size(), 1);
    const std::size_t walking = std::min(static_cast<std::size_t>(std::max(walkWorkers, 1)), entries);
    return std::max(1, all / static_cast<int>(walking));
}

}  // namespace

[[noreturn]] void FailedSearch(const ResolvedTarget& target, const platform::SearchFailure& failure,
                               const platform::PathRules& rules) {
    if (failure.refusedLinkEnd > 0) {
        const std::string what =
            target.searchPath.substr(0, failure.refusedLinkEnd) + ": " + ReasonText(platform::LastFailure());
        FatalExit(MsgRefusedTargetLink, &what);
    }
    if (failure.unreadable == 1) {
        const std::string what = FolderOf(target.directoryPrefix, rules) + ": " + platform::LastFailure().text;
        FatalExit(MsgCannotReadFolder, &what);
    }
    FatalExit(MsgFileNotFound, &target.searchPath);
}

int WalkMatches(const RunOptions& options, const ResolvedTarget& target, const RunStamp& stamp,
                const platform::PathRules& rules, const platform::CommandRules& commandRules) {
    // The whole list is taken before anything is renamed, so that an entry
    // renamed into a name that the pattern also matches is never met again.
    platform::Listing listing;
    if (platform::ListMatches(target.searchPath, target.directoryPrefix.size(), target.currentDirectoryEnd,
                              listing) != 1) {
        FailedSearch(target, listing.failure, rules);
    }
    const platform::MatchList& matches = listing.matches;

    Walk walk;
    walk.options = &options;
    walk.target = &target;
    walk.stamp = &stamp;
    walk.rules = &rules;
    walk.commandRules = &commandRules;
    walk.listing = &listing;
    SplitPrefix(listing.prefix, rules, walk.prefix);
    walk.actFailed = options.timesOnly == 1 ? MsgTimeFailed : options.copyMode == 1 ? MsgCopyFailed : MsgRenameFailed;
    const int workers = WorkersFor(walk);
    walk.folderWorkers = FolderWorkersFor(walk, workers);
    walk.workers.resize(static_cast<std::size_t>(workers));
    for (Walk::Worker& worker : walk.workers) {
        worker.source.reserve(rules.pathLimit);
        worker.newName.reserve(rules.pathLimit);
        worker.destination.reserve(rules.pathLimit);
    }
    int allDone = 1;
    if (workers > 1) {
        allDone = ActInParallel(matches.entries.size(), workers, ActOnEntry, &walk);
    } else {
        for (std::size_t i = 0; i < matches.entries.size(); ++i) {
            if (ActOnEntry(&walk, i, 0, 1) != 1) {
                allDone = 0;
            }
        }
    }
    std::size_t reported = 0;
    std::size_t leftStamped = 0;
    std::size_t foldersPassed = 0;
    for (const Walk::Worker& worker : walk.workers) {
        reported += worker.reported;
        leftStamped += worker.leftStamped;
        foldersPassed += worker.foldersPassed;
    }
    if (reported == 0) {
        EndEmptyWalk(leftStamped, foldersPassed, target, commandRules);
    }
    return allDone;
}

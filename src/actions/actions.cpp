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
// run whose matches all carried their stamp left them alone, as it was
// asked to, and has done its work: it ends as a walk that did every entry,
// without a word, so that a quiet night of --unstamped under cron is no
// error. Where the rules say so, any other walk that met nothing to act on
// fails: a pattern that met only "." and ".." found nothing, and one that
// met only folders without -f says so.
void EndEmptyWalk(std::size_t leftStamped, std::size_t foldersPassed, const ResolvedTarget& target,
                  const platform::CommandRules& commandRules) {
    if (leftStamped > 0) {
        return;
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

// A refusal of the walk's own, as a failure that the console words.
platform::Failure Refusing(platform::Refusal refusal) {
    platform::Failure failure;
    failure.refusal = refusal;
    return failure;
}

// The reason that the last act left, with what an unfinished copy left and
// the folder that a refusal names by their paths as the walk prints them:
// the listed directory itself as its lines name it, a folder in it by its
// name after the prefix, one above it by its path from the root.
platform::Failure ActFailure(const Walk& walk) {
    const platform::Listing& listing = *walk.listing;
    platform::Failure failure = platform::LastFailure();
    if (!failure.left.empty()) {
        failure.left.insert(0, listing.prefix);
    }
    if (failure.folder == ".") {
        failure.folder = FolderOf(listing.prefix, *walk.rules);
    } else if (!failure.folder.empty() && failure.folder[0] != '/') {
        failure.folder.insert(0, listing.prefix);
    }
    return failure;
}

// Sets the times of an entry of -s, or with --dry-run asks by the same rule
// whether they would be set. Returns 1 when they were (or would be), else
// as ActOnEntry.
int RetimeEntry(const Walk& walk, std::size_t entry, const std::string& source, int alone) {
    const int set = walk.options->dryRun == 1 ? platform::CheckEntryTimes(*walk.listing, entry)
                                              : platform::SetEntryTimes(*walk.listing, entry, walk.stamp->moment);
    if (set != 1) {
        const platform::Failure failure = ActFailure(walk);
        if (alone != 1 && platform::FailureMayPassAlone(failure) == 1) {
            return kActAgainAlone;
        }
        WriteEntryFailure(MsgTimeFailed, source, failure);
        return 0;
    }
    return 1;
}

// The entry's path as the lines print it, and its new name and path, into
// the worker's own strings. Returns what ComposeEntryName returns.
int ComposeNames(const Walk& walk, Walk::Worker& own, const char* name, std::size_t nameLength) {
    own.source.assign(walk.listing->prefix).append(name, nameLength);
    return ComposeEntryName(walk.prefix, name, nameLength, walk.options->stampFirst, walk.stamp->text, *walk.rules,
                            own.newName, own.destination);
}

// Acts on one entry of the list and writes its lines. Returns 0 when it
// failed, 1 when it was done or passed over, kActCutOff when a stop signal
// cut its act off (nothing of it stays), and kActAgainAlone (only where
// other acts run beside it) when it failed in a way that they may have
// caused. made receives what a copy made.
int ActOnEntry(void* context, std::size_t i, int worker, int alone, platform::Made& made) {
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
    // A path made of this name would lead elsewhere, or to a wildcard, so
    // the entry is not acted on at all: its message names it as listed,
    // and no progress line announces an act that never comes.
    if (matches.entries[i].unnamable == 1) {
        ++own.reported;
        WriteMessage(platform::Stream::Error, MsgListedNameUnusable, &source);
        return 0;
    }
    if (options.unstamped == 1) {
        SplitPath(source, rules, own.parts);
        if (CarriesStamp(own.parts.name, options.stampFirst) == 1) {
            ++own.leftStamped;
            return 1;
        }
    }
    // An entry of -s keeps its name; where the rules say so, its To line
    // names it as it is rather than by a name that nothing was given.
    const bool keepsName = options.timesOnly == 1 && walk.commandRules->retimeNamesEntry == 1;
    const int whole = keepsName ? 1 : ComposeNames(walk, own, name, nameLength);

    ++own.reported;
    WriteMessage(platform::Stream::Output, MsgFrom, &source);
    WriteMessage(platform::Stream::Output, MsgTo, keepsName ? &source : &destination);

    if (folderRefused) {
        WriteEntryFailure(walk.actFailed, source, Refusing(platform::Refusal::FolderWithoutF));
        return 0;
    }
    if (options.timesOnly == 1) {
        return RetimeEntry(walk, i, source, alone);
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
        failure = ActFailure(walk);
    } else if (options.copyMode == 1 && options.dryRun != 1) {
        made = platform::LastMade();
    }
    // An act that a stop signal cut off has undone what it made: it is no
    // failure of the entry, and the run ends by the signal, as it would
    // have in the middle of the act.
    if (done != 1 && platform::CutOffByStop(failure) == 1) {
        return kActCutOff;
    }
    if (done != 1 && alone != 1 && platform::FailureMayPassAlone(failure) == 1) {
        return kActAgainAlone;
    }
    if (done != 1) {
        WriteEntryFailure(walk.actFailed, source, failure);
        return 0;
    }
    if (withTimes && times.set != 1) {
        WriteEntryFailure(MsgTimeFailedAfter, destination, times.failure);
        return 0;
    }
    return 1;
}

// Takes back the copy that the act on entry i made, for the pool to act on
// the entry again alone. Where the copy had to be left half undone, the
// entry's lines and its failure are written, naming what was left.
int TakeBackEntry(void* context, std::size_t i, const platform::Made& made) {
    Walk& walk = *static_cast<Walk*>(context);
    Walk::Worker& own = walk.workers[0];
    const char* name = walk.listing->matches.cFileName(i);
    ComposeNames(walk, own, name, std::strlen(name));
    const int back = platform::TakeBackCopy(*walk.listing, i, own.newName, made);
    if (back < 0) {
        const platform::Failure failure = ActFailure(walk);
        WriteMessage(platform::Stream::Output, MsgFrom, &own.source);
        WriteMessage(platform::Stream::Output, MsgTo, &own.destination);
        WriteEntryFailure(walk.actFailed, own.source, failure);
    }
    return back;
}

// How many workers act on the walk: those that --jobs asks for, or as many
// as the platform says may run for this walk. Renames stay in one thread,
// since the directory's own lock serialises them, and a trial run changes
// nothing that would gain. A listing that goes on has more entries than a
// step of it holds.
int WorkersFor(const Walk& walk, bool listingGoesOn) {
    const RunOptions& options = *walk.options;
    if (options.dryRun == 1 || (options.timesOnly != 1 && options.copyMode != 1) ||
        (!listingGoesOn && walk.listing->matches.entries.size() < 2)) {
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
        const platform::Failure reason = platform::LastFailure();
        // A name or a path that the system would not take names the search
        // path, as the refusal of a target too long does before any search.
        if (reason.code == platform::PathTooLong().code) {
            WriteEntryFailure(MsgCannotAccess, target.searchPath, reason);
            FinishOutput();
            platform::EndProcess(1);
        }
        const std::string what = FolderOf(target.directoryPrefix, rules) + ": " + reason.text;
        FatalExit(MsgCannotReadFolder, &what);
    }
    FatalExit(MsgFileNotFound, &target.searchPath);
}

namespace {

// How many matches the first step of a listing in steps takes before the
// walk decides how many workers act: a folder of fewer entries is listed
// whole by then, as every other walk lists it.
constexpr std::size_t kFirstListingStep = 1024;
// The later steps of the walk in one thread.
constexpr std::size_t kListingStep = 256;

// Acts on the entries in turn, in one thread, listing on in steps where the
// listing goes on. Returns 1 when every entry was done.
int ActInTurn(Walk& walk, platform::Listing& listing, bool listingGoesOn, ListingEnd& listingEnd) {
    int allDone = 1;
    std::size_t i = 0;
    for (;;) {
        for (; i < listing.matches.entries.size(); ++i) {
            platform::Made made;
            if (ActOnEntry(&walk, i, 0, 1, made) != 1) {
                allDone = 0;
            }
        }
        if (!listingGoesOn) {
            return allDone;
        }
        const platform::ListingStep step = platform::ListMore(listing, kListingStep, 1);
        if (step == platform::ListingStep::Failed) {
            listingEnd.failed = 1;
            listingEnd.failure = platform::LastFailure();
        }
        listingGoesOn = step == platform::ListingStep::More;
    }
}

}  // namespace

int WalkMatches(const RunOptions& options, const ResolvedTarget& target, const RunStamp& stamp,
                const platform::PathRules& rules, const platform::CommandRules& commandRules) {
    // The whole list is taken before anything is renamed or copied, so that
    // an entry renamed or copied into a name that the pattern also matches is
    // never met. A re-timing makes no name, so -s acts on the first entries
    // while the listing reads on.
    platform::Listing listing;
    ListingEnd listingEnd;
    bool listingGoesOn = false;
    if (options.timesOnly == 1) {
        if (platform::StartListing(target.searchPath, target.directoryPrefix.size(), target.currentDirectoryEnd,
                                   listing) != 1) {
            FailedSearch(target, listing.failure, rules);
        }
        const platform::ListingStep step = platform::ListMore(listing, kFirstListingStep, 1);
        if (step == platform::ListingStep::Failed) {
            listingEnd.failed = 1;
            listingEnd.failure = platform::LastFailure();
        } else if (step == platform::ListingStep::Complete && listing.matches.entries.empty()) {
            platform::SearchFailure nothing;
            FailedSearch(target, nothing, rules);
        }
        listingGoesOn = step == platform::ListingStep::More;
    } else if (platform::ListMatches(target.searchPath, target.directoryPrefix.size(), target.currentDirectoryEnd,
                                     listing) != 1) {
        FailedSearch(target, listing.failure, rules);
    }
    const platform::MatchList& matches = listing.matches;
    // A folder copy that a stop cuts off is removed before the run ends,
    // which for a large one takes a while: on a terminal, that is said.
    if (options.copyMode == 1 && options.includeFolders == 1 && options.dryRun != 1 && options.timesOnly != 1) {
        std::string before;
        std::string after;
        if (TerminalMessageAround(MsgStoppingRemoving, listing.prefix, before, after) == 1) {
            platform::KeepStopNotice(listing, before, after);
        }
    }

    Walk walk;
    walk.options = &options;
    walk.target = &target;
    walk.stamp = &stamp;
    walk.rules = &rules;
    walk.commandRules = &commandRules;
    walk.listing = &listing;
    SplitPrefix(listing.prefix, rules, walk.prefix);
    walk.actFailed = options.timesOnly == 1 ? MsgTimeFailed : options.copyMode == 1 ? MsgCopyFailed : MsgRenameFailed;
    const int workers = WorkersFor(walk, listingGoesOn);
    walk.folderWorkers = FolderWorkersFor(walk, workers);
    walk.workers.resize(static_cast<std::size_t>(workers));
    for (Walk::Worker& worker : walk.workers) {
        worker.source.reserve(rules.pathLimit);
        worker.newName.reserve(rules.pathLimit);
        worker.destination.reserve(rules.pathLimit);
    }
    int allDone = 1;
    if (workers > 1) {
        PoolWork work;
        work.count = matches.entries.size();
        work.listing = listingGoesOn ? &listing : nullptr;
        work.act = ActOnEntry;
        work.takeBack = TakeBackEntry;
        work.walk = &walk;
        allDone = ActInParallel(work, workers, listingEnd);
    } else {
        allDone = ActInTurn(walk, listing, listingGoesOn, listingEnd);
    }
    std::size_t reported = 0;
    std::size_t leftStamped = 0;
    std::size_t foldersPassed = 0;
    for (const Walk::Worker& worker : walk.workers) {
        reported += worker.reported;
        leftStamped += worker.leftStamped;
        foldersPassed += worker.foldersPassed;
    }
    // A listing that failed part-way ends the run as one that could not be
    // read: with status 1 where nothing was acted on, as before any act;
    // otherwise the entries that it delivered were acted on and named, and
    // the failure comes after their lines.
    if (listingEnd.failed == 1) {
        const std::string what = FolderOf(target.directoryPrefix, rules) + ": " + listingEnd.failure.text;
        if (reported == 0) {
            FatalExit(MsgCannotReadFolder, &what);
        }
        WriteMessage(platform::Stream::Error, MsgCannotReadFolder, &what);
        return 0;
    }
    if (reported == 0) {
        EndEmptyWalk(leftStamped, foldersPassed, target, commandRules);
    }
    return allDone;
}

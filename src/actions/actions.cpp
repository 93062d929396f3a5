#include "actions/actions.h"

#include <cstring>

#include "console/catalogue.h"
#include "console/console.h"

Message WalkRefusalMessage(WalkRefusal refusal) {
    switch (refusal) {
        case WalkRefusal::NotOneComponent: return MsgRefusedOutsideDirectory;
        case WalkRefusal::FolderWithoutF: return MsgRefusedFolderWithoutF;
    }
    return MsgRefusedOutsideDirectory;
}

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

}  // namespace

[[noreturn]] void FailedSearch(const ResolvedTarget& target, int unreadable, const platform::PathRules& rules) {
    if (unreadable == 1) {
        const platform::Failure failure = platform::LastFailure();
        const std::string what = FolderOf(target.directoryPrefix, rules) + ": " + failure.text;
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
        FailedSearch(target, listing.unreadable, rules);
    }
    const platform::MatchList& matches = listing.matches;
    PrefixSplit prefix;
    SplitPrefix(listing.prefix, rules, prefix);

    const Message actFailed = options.timesOnly == 1 ? MsgTimeFailed
                              : options.copyMode == 1 ? MsgCopyFailed
                                                      : MsgRenameFailed;
    const platform::Moment* newTimes = options.alsoSetTimes == 1 && options.dryRun != 1 ? &stamp.moment : nullptr;
    int allDone = 1;
    std::string source;
    std::string newName;
    std::string destination;
    source.reserve(kPathLimit);
    newName.reserve(kPathLimit);
    destination.reserve(kPathLimit);
    for (std::size_t i = 0; i < matches.entries.size(); ++i) {
        const char* name = matches.cFileName(i);
        const std::size_t nameLength = std::strlen(name);
        if ((nameLength == 1 && name[0] == '.') || (nameLength == 2 && name[0] == '.' && name[1] == '.')) {
            continue;
        }
        // A folder that a wildcard met is passed over without a word; one
        // that the target names exactly was asked for, so where the rules
        // say so its refusal is reported as a failed entry.
        bool folderRefused = false;
        if ((matches.entries[i].dwFileAttributes & platform::kFolderAttribute) != 0 && options.includeFolders != 1) {
            if (commandRules.folderNamedExactlyFails != 1 || matches.namedExactly != 1) {
                continue;
            }
            folderRefused = true;
        }
        const int whole =
            ComposeEntryName(prefix, name, nameLength, options.stampFirst, stamp.text, rules, newName, destination);
        source.assign(listing.prefix).append(name, nameLength);

        WriteMessage(platform::Stream::Output, MsgFrom, &source);
        WriteMessage(platform::Stream::Output, MsgTo, &destination);

        if (folderRefused) {
            WriteEntryRefusal(actFailed, source, WalkRefusalMessage(WalkRefusal::FolderWithoutF));
            allDone = 0;
            continue;
        }
        if (options.timesOnly == 1) {
            if (options.dryRun != 1 && platform::SetEntryTimes(listing, i, stamp.moment) != 1) {
                WriteEntryFailure(MsgTimeFailed, source, platform::LastFailure());
                allDone = 0;
            }
            continue;
        }
        // A new name composed from a split that had to cut the entry's path
        // would lose part of its name, and one of more than one component
        // would move or copy the entry elsewhere, so neither is acted on. A
        // trial run asks only whether the act would certainly fail, so that
        // it reports the same failures as the run itself.
        if (whole != 1 || IsOneComponent(newName, rules) != 1) {
            WriteEntryRefusal(actFailed, source, WalkRefusalMessage(WalkRefusal::NotOneComponent));
            allDone = 0;
            continue;
        }
        int timesSet = 0;
        int done = 0;
        if (options.dryRun == 1) {
            done = platform::CheckCopyOrRename(listing, i, newName, options.copyMode);
        } else {
            done = options.copyMode == 1 ? platform::CopyEntry(listing, i, newName, newTimes, timesSet)
                                         : platform::RenameEntry(listing, i, newName, newTimes, timesSet);
        }
        if (done != 1) {
            WriteEntryFailure(actFailed, source, platform::LastFailure());
            allDone = 0;
            continue;
        }
        if (newTimes != nullptr && timesSet != 1) {
            WriteEntryFailure(MsgTimeFailedAfter, destination, platform::LastFailure());
            allDone = 0;
        }
    }
    return allDone;
}

#include "actions/actions.h"

#include <cstring>

#include "console/catalogue.h"
#include "console/console.h"

int StaysInDirectory(const std::string& source, const std::string& destination,
                     const platform::PathRules& rules) {
    // Kept from call to call, so that the walk's splits reuse their buffers.
    static PathParts sourceParts;
    static PathParts destinationParts;
    SplitPath(source, rules, sourceParts);
    SplitPath(destination, rules, destinationParts);
    if (destinationParts.name.empty() && destinationParts.ext.empty()) {
        return 0;  // no name after the directory
    }
    return sourceParts.drive == destinationParts.drive && sourceParts.dir == destinationParts.dir ? 1 : 0;
}

void WalkMatches(const RunOptions& options, const ResolvedTarget& target, const RunStamp& stamp,
                 const platform::PathRules& rules) {
    // The whole list is taken before anything is renamed, so that an entry
    // renamed into a name that the pattern also matches is never met again.
    platform::MatchList matches;
    if (platform::ListMatches(target.searchPath, matches) != 1) {
        FatalExit(MsgFileNotFound, &target.searchPath);
    }

    std::string source;
    std::string destination;
    source.reserve(kPathLimit);
    destination.reserve(kPathLimit);
    for (std::size_t i = 0; i < matches.entries.size(); ++i) {
        const char* name = matches.cFileName(i);
        if (std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0) {
            continue;
        }
        if ((matches.entries[i].dwFileAttributes & platform::kFolderAttribute) != 0 && options.includeFolders != 1) {
            continue;
        }
        source.assign(target.directoryPrefix);
        source.append(name);
        int whole = ComposeNewName(source, options.stampFirst, stamp.text, rules, destination);

        WriteMessage(platform::Stream::Output, MsgFrom, &source);
        WriteMessage(platform::Stream::Output, MsgTo, &destination);

        if (options.timesOnly == 1) {
            if (platform::SetEntryTimes(source, stamp.localTime) != 1) {
                WriteMessage(platform::Stream::Error, MsgTimeFailed);
            }
            continue;
        }
        // A destination composed from a split that had to cut the source
        // would lose part of its name, and one outside the source's own
        // directory would move or copy the entry elsewhere, so neither is
        // acted on.
        int done = 0;
        int timesSet = 0;
        const platform::SYSTEMTIME* newTimes = options.alsoSetTimes == 1 ? &stamp.localTime : nullptr;
        if (whole == 1 && StaysInDirectory(source, destination, rules) == 1) {
            done = options.copyMode == 1 ? platform::CopyEntry(source, destination, newTimes, timesSet)
                                         : platform::RenameEntry(source, destination, newTimes, timesSet);
        }
        if (done != 1) {
            WriteMessage(platform::Stream::Error, options.copyMode == 1 ? MsgCopyFailed : MsgRenameFailed);
            continue;
        }
        if (newTimes != nullptr && timesSet != 1) {
            WriteMessage(platform::Stream::Error, MsgTimeFailedAfter);
        }
    }
}

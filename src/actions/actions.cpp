#include "actions/actions.h"

#include <cstring>

#include "cli/catalogue.h"
#include "cli/console.h"

int CopyOrRename(int copyMode, const std::string& source, const std::string& destination) {
    return platform::SHFileOperationA(copyMode == 1 ? platform::ShellFunc::Copy : platform::ShellFunc::Rename,
                                      source, destination);
}

int SetFileTimesFromLocal(const std::string& path, const platform::SYSTEMTIME& localTime, int listedAsFile) {
    return platform::SetFileTimeFromLocal(path, localTime, listedAsFile);
}

void WalkMatches(const RunOptions& options, const ResolvedTarget& target, const RunStamp& stamp,
                 const platform::LeadByteTable& leadBytes) {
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
        int whole = ComposeNewName(source, options.stampFirst, stamp.text, leadBytes, destination);

        WriteMessage(platform::Stream::Output, MsgFrom, &source);
        WriteMessage(platform::Stream::Output, MsgTo, &destination);

        if (options.timesOnly == 1) {
            int listedAsFile = static_cast<int>(matches.entries[i].listedAsFile);
            if (SetFileTimesFromLocal(source, stamp.localTime, listedAsFile) != 1) {
                WriteMessage(platform::Stream::Error, MsgTimeFailed);
            }
            continue;
        }
        // A destination composed from a split that had to cut the source
        // would lose part of its name, so such an entry is not acted on.
        int result = whole == 1 ? CopyOrRename(options.copyMode, source, destination) : -1;
        if (result != 0) {
            WriteMessage(platform::Stream::Error, options.copyMode == 1 ? MsgCopyFailed : MsgRenameFailed);
            continue;
        }
        if (options.alsoSetTimes == 1 && SetFileTimesFromLocal(destination, stamp.localTime) != 1) {
            WriteMessage(platform::Stream::Error, MsgTimeFailedAfter);
        }
    }
}

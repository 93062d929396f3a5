// Declarations that the files of the rename and the copy share: the steps
// that one file hands to another, and the small checks they all make. Unlike
// internal.h it includes the system's headers, so only the layer's own files
// include it.
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/internal.h"

namespace platform {
namespace posix {

// How one attempt at a copy ended. NotOffered: the file system does not
// offer the means that was tried, and nothing of the attempt is left.
enum class Outcome { Done, Failed, NotOffered };

// The answers of a file system that cannot hold an attribute (mode bits,
// times, an ACL, an extended attribute): the copy then stands without it.
inline bool CannotHold(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// The answers of a file system that does not offer a call at all.
inline bool NotOffered(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

inline bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name in the directory still is the entry seen before.
bool StillSame(int dirFd, const char* name, const struct stat& seen);

// --- Stopping (stop.cpp) ---

// True once a stop signal has arrived during the copy under way.
bool Stopped();

// A copy begins: stop signals are held from now on. When it ends, a signal
// that arrived meanwhile ends the run as it would have at once.
void BeginCopy();
void EndCopy();

// What a folder copy made, by name, so that a failure anywhere removes
// exactly that. A folder is known by its device and inode as well, so that
// it is emptied only while its name still leads to it.
struct Made {
    std::string name;
    bool isFolder = false;
    struct stat seen {};
    std::vector<Made> inside;
};

// Removes a name only while it still is the entry that this run made.
void RemoveIfSame(int dirFd, const char* name, const struct stat& seen, int flags);

// Removes what a folder copy made inside an open folder, last made first.
void RemoveMade(int folderFd, const std::vector<Made>& made);

// --- The rename without replacing (rename.cpp) ---

// Gives an entry of the listed directory a new name there, never replacing
// an existing entry, by the best means that the file system offers.
bool MoveWithoutReplacing(int dirFd, const char* from, const char* to);

// --- A file's data (data.cpp) ---

// Copies the data of an open regular file into an empty one.
bool CopyData(int from, int to, const struct stat& st);

// --- Attributes (attributes.cpp) ---

// Carries the access ACL (and a folder's default ACL) and the user's
// extended attributes over to a copy, and removes what the copy inherited
// where the source has none.
bool CopyAttributes(int from, int to, bool folder, bool& aclHeld);

// The times that a copy takes: the source's last write, and access now.
void CopyTimes(const struct stat& st, struct timespec (&times)[2]);

// Sets the copy's permission bits and last-write time from the source.
bool SetModeAndTime(int to, const struct stat& st, bool aclHeld);

// --- Publishing (publish.cpp) ---

// The times that a copy is to end with: the source's (a copy keeps its
// last-write time), or the run's moment, which -t asks for. momentSet says
// whether the moment was set.
struct WantedTimes {
    const struct timespec* moment = nullptr;  // the run's moment, or nullptr
    bool momentSet = false;
};

// Fills a new, empty file from an open source: data, attributes, mode and
// last-write time, and then the run's moment where it is wanted.
bool FillFile(int from, const struct stat& st, int to, WantedTimes& wanted);

// Copies into a new file created under its name; a copy that fails is
// removed.
bool CopyIntoNamed(int from, const struct stat& st, int dirFd, const char* name, bool othersMayWrite,
                   WantedTimes& wanted);

// Opens a regular file to copy. Returns the descriptor, or -1.
int OpenSourceFile(int dirFd, const char* name, bool followLink, struct stat& st);

// Copies a file of the listed directory to a new name there. The source is
// the path that FollowedPath gave.
bool CopyFileEntry(int dirFd, const char* sourcePath, bool followLink, const char* destinationName,
                   WantedTimes& wanted);

// --- The folder copy (folder_copy.cpp) ---

// Copies a folder of the listed directory to a new name there. The source is
// the path that FollowedPath gave.
bool CopyFolderEntryTop(int dirFd, const char* sourcePath, bool followLink, const char* destinationName,
                        WantedTimes& wanted);

// --- Links at the top of the walk (links.cpp) ---

// The kernel's rule for links in sticky folders, applied to every link that
// the walk follows: a link is followed only when the effective user owns
// it, or when the link and its directory have one owner. Another user's link
// could otherwise lead a run by root to a file that the link's owner may not
// touch.
bool MayFollow(int dirFd, const struct stat& link);

// What an act on an entry of the listed directory that follows a link must
// resolve: the name itself, not followed (followLink false), when it is no
// link; the link's target, read from the link that was judged, when the rule
// lets the link be followed. Returns 0 with errno set to kRefusedOthersLink
// for a link that the rule refuses, or with the system's errno.
int FollowedPath(int dirFd, const char* name, std::string& path, bool& followLink);

// --- Times (times.cpp) ---

// The run's local moment as the access and write times of an entry. False
// for a moment that no calendar holds.
bool MomentTimes(const SYSTEMTIME& localTime, struct timespec (&times)[2]);

// 1 when the effective user may write to what an open descriptor (O_PATH
// too) leads to, the check by which an entry that the user may not write to
// keeps its times, as on Windows.
bool MayWriteThrough(int fd);

// Sets the times of what a handle taken with O_PATH | O_NOFOLLOW leads to,
// in the listed directory: the entry itself, or, for a link that MayFollow
// lets be followed, the link's target. The entry is never looked up by name
// again, so whatever holds its name meanwhile is left alone.
bool RetimeThroughHandle(int dirFd, int handle, const struct timespec (&times)[2]);

}  // namespace posix
}  // namespace platform

// One folder copy's shared state: the folders of the copy that are open,
// the threads that fill them side by side, the first failure in walk order,
// and the table of the source's entries that have more than one name.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

// A place in the order in which a copy in one thread meets what it does:
// the index of each entry on the way down from the top folder, in the
// order in which each folder lists them. A folder's own finish comes after
// everything in it, at kFinishIndex.
using WalkPlace = std::vector<std::uint32_t>;
constexpr std::uint32_t kFinishIndex = UINT32_MAX;

// A folder of the copy that is open: its source, whose entries are claimed
// one at a time in the order that it lists them, and the new folder that is
// filled from it. It lives until everything in it is complete; then
// whichever thread completed the last of it finishes it and closes both.
struct OpenFolder {
    OpenFolder* parent = nullptr;  // null for the top folder
    DIR* source = nullptr;
    struct stat sourceStat {};
    int targetFd = -1;
    struct stat made {};
    // Its own entry's index and name in its parent, from which its place in
    // walk order and its path from the top folder are found when they are
    // needed: each folder holds only its own, so that what the folders on
    // the way down hold grows with the depth, not with its square.
    std::uint32_t index = 0;
    std::string name;
    int depth = 1;

    // Guards the reading of the source and the index of the next entry.
    std::mutex claim;
    std::uint32_t nextIndex = 0;
    std::atomic<bool> readEnd{false};

    // Guarded by the copy's lock: the threads that claim its entries, and
    // what keeps it from being complete: those threads, its folders that
    // are not yet complete, and its place in the queue until it is taken.
    int threadsIn = 0;
    std::size_t pending = 0;
    bool joinable = false;  // on the copy's list of folders that may be joined
};

// --- Entries with more than one name (hard_links.cpp) ---

struct LinkedKey {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const LinkedKey& other) const { return dev == other.dev && ino == other.ino; }
};

struct LinkedKeyHash {
    std::size_t operator()(const LinkedKey& key) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.ino) * 31u +
                                          static_cast<std::uint64_t>(key.dev));
    }
};

enum class LinkedState { Copying, Made, Failed };

// A source entry with more than one name, of which one has been met: where
// its copy is, and how many of its names are still to be met.
struct LinkedFile {
    nlink_t namesLeft = 0;
    LinkedState state = LinkedState::Copying;
    int error = 0;
    std::string folderPath;  // of the copy's folder that holds its copy
    std::string name;
};

// The table holds only entries with more than one name, and each goes once
// all its names are met, so that it grows with those alone.
struct HardLinks {
    std::mutex lock;
    std::condition_variable settled;  // a copy was made, or failed
    std::unordered_map<LinkedKey, LinkedFile, LinkedKeyHash> files;
};

enum class LinkedMeeting {
    First,   // the first of its names: the caller copies it and settles it
    Link,    // its copy is made: the caller links this name to it
    Failed,  // its copy failed
};

// --- The folder copy ---

struct FolderCopy {
    ListedDirectory* listed = nullptr;
    struct stat top {};
    int topFd = -1;

    std::mutex lock;
    // A folder was queued or may be joined, or the top folder is complete.
    std::condition_variable work;
    // The folders handed out and not yet taken, oldest first: a ring of
    // queueLimit, which is 0 for a copy in one thread.
    std::vector<OpenFolder*> queue;
    std::size_t queueHead = 0;
    std::size_t queued = 0;
    std::atomic<std::size_t> queuedNow{0};  // queued, for a look without the lock
    std::size_t queueLimit = 0;
    // The folders whose entries are being claimed, which an idle thread may
    // join while fewer than threadsPerFolder claim them.
    std::vector<OpenFolder*> joinable;
    int threadsPerFolder = 1;
    int idle = 0;
    bool complete = false;
    bool ending = false;
    std::vector<pthread_t> threads;

    // The first failure in walk order, which is the one that the copy
    // reports: a copy in one thread would have stopped there.
    std::atomic<bool> failed{false};
    WalkPlace failedAt;  // guarded by lock
    int failure = 0;
    // Where that failure is the refusal of a folder that another user may
    // change, its path below the copy's top folder; guarded by lock.
    std::string refusedFolder;

    HardLinks links;
};

// How many threads may claim the entries of one folder at once, of the
// count that copies the folder: threads that create entries in the same
// folder side by side wait on its lock, and beyond this many they only
// slow one another.
int ThreadsPerFolder(int count);

// Starts count - 1 threads beside the caller's. Returns false, with none
// started, where not even one could be.
bool StartFolderWorkers(FolderCopy& copy, int count);

// Fills the top folder (whose pending count holds the caller), working
// beside the threads until everything in the copy is complete, and then
// lets the threads end and waits for them.
void FillCopy(FolderCopy& copy, OpenFolder& top);

// Claims the entries of a folder and copies each, until it has none left,
// or a failure or a stop ends it; joined says that the thread joined a
// folder that another fills, and may leave it for a folder of its own.
void FillEntries(FolderCopy& copy, OpenFolder& folder, bool joined);

// Gives a folder that was just made and opened to a thread of its own, if
// the queue has room, else fills it in this one. The parent is kept from
// being complete until it is.
void FillSubfolder(FolderCopy& copy, OpenFolder* child);

// The thread leaves a folder whose entries it claimed; the last thing of a
// folder to end finishes it, and so on up.
void LeaveFolder(FolderCopy& copy, OpenFolder& folder);

// Gives a complete folder its own attributes, unless a failure came before
// its finish in walk order, and closes it (folder_fill.cpp).
void FinishOpenFolder(FolderCopy& copy, OpenFolder& folder);

// The place in walk order of a folder's own entry (empty for the top
// folder), and its path from the top folder ("" for the top folder).
WalkPlace PlaceOf(const OpenFolder& folder);
std::string PathOf(const OpenFolder& folder);

// Gives the top folder its own attributes, once the copy has its name.
// Returns 0, or the errno of the failing call.
int FinishTopFolder(ListedDirectory& listed, const OpenFolder& top);

// Notes a failure at the place of an entry of a folder (or its finish, at
// kFinishIndex); the earliest in walk order stays.
void NoteFailure(FolderCopy& copy, const OpenFolder& folder, std::uint32_t index, int error);

// True when something at an earlier place than this entry has failed.
bool FailedBefore(FolderCopy& copy, const OpenFolder& folder, std::uint32_t index);

// The errno of the earliest failure, or 0, once everything is complete.
int FirstFailure(FolderCopy& copy);

// Copies one regular file of a source folder into the copy's folder under
// the same name, with its source's own times. Returns 0, or the errno of the
// failing call.
int CopyFileInsideFolder(ListedDirectory& listed, int sourceFd, int targetFd, const char* name);

// The first meeting of a name of an entry with more than one name, or a
// later one: a later one waits while the first is copied, and then gets the
// copy's folder and name in folderPath and firstName, or the copy's failure
// in error.
LinkedMeeting MeetLinkedEntry(HardLinks& links, const struct stat& st, const OpenFolder& folder, const char* name,
                              std::string& folderPath, std::string& firstName, int& error);

// Records how the copy of the first name went (0 for made).
void SettleLinkedEntry(HardLinks& links, const struct stat& st, int error);

// Links a name of the folder to the copy made under firstName in the copy's
// folder at folderPath. Returns 0, or the errno of the link.
int LinkInsideCopy(const FolderCopy& copy, const OpenFolder& folder, const std::string& folderPath,
                   const std::string& firstName, const char* name);

}  // namespace posix
}  // namespace platform

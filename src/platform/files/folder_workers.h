// The workers of one folder copy: the thread that walks the source tree
// makes every folder, link and FIFO itself, in walk order, and hands the
// regular files to a few threads that copy them side by side.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

// The files of one folder of the copy that are handed out and not yet done.
// The walk waits for them before it finishes the folder or closes its
// descriptors, which the files' copies borrow.
struct FolderFiles {
    std::size_t pending = 0;  // guarded by the workers' lock
};

// One regular file to copy: its name in a source folder, the folder of the
// copy that it goes into, and its place in the order in which the walk met
// the entries. No descriptor of its own is held until a worker begins it.
struct FileJob {
    std::size_t order = 0;
    int sourceFd = -1;
    int targetFd = -1;
    FolderFiles* folder = nullptr;
    std::string name;
};

// The files queued to fill a folder copy hold at most this many jobs, so
// that neither memory nor descriptors grow with the tree: the walk copies
// the oldest itself whenever the queue is full.
constexpr std::size_t kQueuedFiles = 64;

struct FolderWorkers {
    ListedDirectory* listed = nullptr;
    std::mutex lock;
    std::condition_variable work;  // a job was queued, or the copy ends
    std::condition_variable done;  // a job was finished
    std::vector<FileJob> queue;    // a ring of kQueuedFiles jobs
    std::size_t head = 0;
    std::size_t queued = 0;
    bool ending = false;
    std::vector<pthread_t> threads;
    // The first failure in walk order, which is the one the copy reports:
    // a copy in one thread would have stopped there. failedAt is the order
    // of the entry, and no entry after it is begun.
    std::atomic<std::size_t> failedAt{static_cast<std::size_t>(-1)};
    int failure = 0;  // guarded by lock
    // The walk's own count of the entries that it has met, and whether it
    // has stopped at a failure, its own or one met before its place.
    std::size_t nextOrder = 0;
    bool walkStopped = false;
    FileJob walkJob;  // a file that the walk copies itself
};

// Copies one regular file of a source folder into the copy's folder under
// the same name, with its source's own times. Returns 0, or the errno of the
// failing call.
int CopyFileInsideFolder(ListedDirectory& listed, int sourceFd, int targetFd, const char* name);

// Starts count - 1 threads beside the walk's, which copies too. Returns
// false, with nothing started, where not even one could be.
bool StartFolderWorkers(FolderWorkers& workers, ListedDirectory& listed, int count);

// Lets the threads end once the queue is empty, and waits for them.
void EndFolderWorkers(FolderWorkers& workers);

// Queues a file of a folder of the copy, whose descriptors stay open until
// AwaitFolderFiles has returned for that folder.
void HandFile(FolderWorkers& workers, FolderFiles& folder, int sourceFd, int targetFd, const char* name,
              std::size_t order);

// Returns once every file handed out for the folder is done; the walk's
// thread copies queued files meanwhile.
void AwaitFolderFiles(FolderWorkers& workers, FolderFiles& folder);

// Notes a failure at an entry's place in walk order; the earliest stays.
void NoteFailure(FolderWorkers& workers, std::size_t order, int error);

// True when an entry met before this place has failed.
bool FailedBefore(const FolderWorkers& workers, std::size_t order);

// The errno of the earliest failure, or 0, once every file is done.
int FirstFailure(FolderWorkers& workers);

// The walk's side, where workers is null for a copy in one thread. The
// place of the walk's next step in walk order (0 without workers).
std::size_t NextOrder(FolderWorkers* workers);

// Notes a failure of the walk's own at its place, and returns it. The walk
// fails in order, so only its first failure is noted: the error that goes
// back up through the folders that hold the entry is not noted again at
// their earlier places.
int WalkFailed(FolderWorkers* workers, std::size_t order, int error);

// True when a file handed out before this place has failed: a copy in one
// thread would have ended there, so the walk goes no further either.
bool StopsAt(FolderWorkers* workers, std::size_t order);

}  // namespace posix
}  // namespace platform

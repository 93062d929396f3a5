// The workers of one folder copy: the queue of regular files that the walk
// of the source tree hands out, the threads that copy them, and the first
// failure in walk order.
#include "platform/files/folder_workers.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>

namespace platform {
namespace posix {
namespace {

// Copies a file taken from the queue, unless a stop has come or an entry
// that the walk met earlier has failed: a copy in one thread would never
// have begun it. Then tells its folder that it is done.
void RunJob(FolderWorkers& workers, const FileJob& job) {
    int error = 0;
    if (Stopped()) {
        error = EINTR;
    } else if (!FailedBefore(workers, job.order)) {
        error = CopyFileInsideFolder(*workers.listed, job.sourceFd, job.targetFd, job.name.c_str());
    }
    if (error != 0) {
        NoteFailure(workers, job.order, error);
    }
    const std::lock_guard<std::mutex> held(workers.lock);
    if (--job.folder->pending == 0) {
        workers.done.notify_all();
    }
}

// Takes the oldest queued job into taken, with the lock held. Names are
// copied into a buffer that each thread keeps, so nothing grows.
void TakeJob(FolderWorkers& workers, FileJob& taken) {
    FileJob& oldest = workers.queue[workers.head];
    taken.order = oldest.order;
    taken.sourceFd = oldest.sourceFd;
    taken.targetFd = oldest.targetFd;
    taken.folder = oldest.folder;
    taken.name.assign(oldest.name);
    workers.head = (workers.head + 1) % kQueuedFiles;
    --workers.queued;
}

void* Work(void* context) {
    FolderWorkers& workers = *static_cast<FolderWorkers*>(context);
    BlockStopSignalsInThread();
    FileJob job;
    job.name.reserve(NAME_MAX + 1);
    for (;;) {
        {
            std::unique_lock<std::mutex> held(workers.lock);
            workers.work.wait(held, [&] { return workers.queued > 0 || workers.ending; });
            if (workers.queued == 0) {
                return nullptr;
            }
            TakeJob(workers, job);
        }
        RunJob(workers, job);
    }
}

}  // namespace

int CopyFileInsideFolder(ListedDirectory& listed, int sourceFd, int targetFd, const char* name) {
    struct stat st;
    int from = -1;
    int error = OpenFileInsideFolder(sourceFd, name, st, from);
    if (error != 0) {
        return error;
    }
    WantedTimes ownTimes;  // an entry inside keeps its source's times
    error = CopyIntoNamed(listed, from, st, targetFd, name, false, ownTimes);
    close(from);
    return error;
}

bool StartFolderWorkers(FolderWorkers& workers, ListedDirectory& listed, int count) {
    workers.listed = &listed;
    workers.queue.resize(kQueuedFiles);
    for (FileJob& job : workers.queue) {
        job.name.reserve(NAME_MAX + 1);
    }
    workers.walkJob.name.reserve(NAME_MAX + 1);
    workers.threads.reserve(static_cast<std::size_t>(count > 1 ? count - 1 : 0));
    for (int started = 1; started < count; ++started) {
        // A thread that the system cannot start leaves the files to those
        // that have started, and to the walk's own thread.
        pthread_t thread;
        if (pthread_create(&thread, nullptr, Work, &workers) != 0) {
            break;
        }
        workers.threads.push_back(thread);
    }
    return !workers.threads.empty();
}

void EndFolderWorkers(FolderWorkers& workers) {
    {
        const std::lock_guard<std::mutex> held(workers.lock);
        workers.ending = true;
    }
    workers.work.notify_all();
    for (const pthread_t thread : workers.threads) {
        pthread_join(thread, nullptr);
    }
    workers.threads.clear();
}

void HandFile(FolderWorkers& workers, FolderFiles& folder, int sourceFd, int targetFd, const char* name,
              std::size_t order) {
    FileJob& oldest = workers.walkJob;
    oldest.folder = nullptr;
    {
        std::unique_lock<std::mutex> held(workers.lock);
        if (workers.queued == kQueuedFiles) {
            // The workers are behind: the walk copies the oldest file itself
            // rather than let the queue grow.
            TakeJob(workers, oldest);
        }
        FileJob& slot = workers.queue[(workers.head + workers.queued) % kQueuedFiles];
        slot.order = order;
        slot.sourceFd = sourceFd;
        slot.targetFd = targetFd;
        slot.folder = &folder;
        slot.name.assign(name);
        ++workers.queued;
        ++folder.pending;
    }
    workers.work.notify_one();
    if (oldest.folder != nullptr) {
        RunJob(workers, oldest);
    }
}

void AwaitFolderFiles(FolderWorkers& workers, FolderFiles& folder) {
    FileJob& job = workers.walkJob;
    std::unique_lock<std::mutex> held(workers.lock);
    while (folder.pending > 0) {
        if (workers.queued > 0) {
            // Every queued file belongs to a folder still open on the walk's
            // way down, so the walk may copy any of them while it waits.
            TakeJob(workers, job);
            held.unlock();
            RunJob(workers, job);
            held.lock();
        } else {
            workers.done.wait(held);
        }
    }
}

void NoteFailure(FolderWorkers& workers, std::size_t order, int error) {
    const std::lock_guard<std::mutex> held(workers.lock);
    if (order < workers.failedAt.load()) {
        workers.failedAt.store(order);
        workers.failure = error;
    }
}

bool FailedBefore(const FolderWorkers& workers, std::size_t order) {
    return workers.failedAt.load() < order;
}

int FirstFailure(FolderWorkers& workers) {
    const std::lock_guard<std::mutex> held(workers.lock);
    return workers.failure;
}

std::size_t NextOrder(FolderWorkers* workers) {
    return workers != nullptr ? workers->nextOrder++ : 0;
}

int WalkFailed(FolderWorkers* workers, std::size_t order, int error) {
    if (workers != nullptr && error != 0 && !workers->walkStopped) {
        workers->walkStopped = true;
        NoteFailure(*workers, order, error);
    }
    return error;
}

bool StopsAt(FolderWorkers* workers, std::size_t order) {
    if (workers == nullptr || !FailedBefore(*workers, order)) {
        return false;
    }
    workers->walkStopped = true;
    return true;
}

}  // namespace posix
}  // namespace platform

// The threads of one folder copy: whole folders handed out to threads of
// their own, idle threads that join a folder that another fills, the
// completion of each folder by whichever thread ends the last of it, and
// the first failure in walk order.
#include "platform/files/folder_workers.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace posix {
namespace {

// Measured on ext4, XFS and tmpfs, one folder of 20,000 files of 4 KiB on
// 2 and 4 CPUs: three threads side by side copy it fastest on ext4 and XFS,
// where each thread beyond them adds system time that goes to the folder's
// lock and no speed. tmpfs, which keeps no journal, still gains a little
// from a fourth.
constexpr int kThreadsPerFolder = 3;

// True when place comes before the place of an entry of a folder in walk
// order, which is the order of the places' indices from the top: a folder's
// own place comes before everything in it, and its finish, at kFinishIndex,
// after.
bool Before(const WalkPlace& place, const WalkPlace& folder, std::uint32_t index) {
    const auto mismatch = std::mismatch(place.begin(), place.end(), folder.begin(), folder.end());
    if (mismatch.second != folder.end()) {
        return mismatch.first != place.end() ? *mismatch.first < *mismatch.second : true;
    }
    // The folder's own place is a prefix of place: what follows decides.
    if (mismatch.first == place.end()) {
        return true;
    }
    return *mismatch.first < index;
}

// Puts a folder that a thread has begun to fill on the list of those that
// an idle thread may join, where there are threads to join it. With the
// copy's lock held.
void OfferFolder(FolderCopy& copy, OpenFolder& folder) {
    if (copy.threads.empty() || copy.threadsPerFolder < 2) {
        return;
    }
    folder.joinable = true;
    copy.joinable.push_back(&folder);
    if (copy.idle > 0) {
        copy.work.notify_one();
    }
}

void WithdrawFolder(FolderCopy& copy, OpenFolder& folder) {
    auto at = std::find(copy.joinable.begin(), copy.joinable.end(), &folder);
    if (at != copy.joinable.end()) {
        *at = copy.joinable.back();
        copy.joinable.pop_back();
    }
    folder.joinable = false;
}

// A folder that fewer than threadsPerFolder threads fill and that has
// entries left, or null. With the copy's lock held.
OpenFolder* FolderToJoin(FolderCopy& copy) {
    for (std::size_t k = 0; k < copy.joinable.size();) {
        OpenFolder* folder = copy.joinable[k];
        if (folder->readEnd.load()) {
            WithdrawFolder(copy, *folder);
            continue;
        }
        if (folder->threadsIn < copy.threadsPerFolder) {
            return folder;
        }
        ++k;
    }
    return nullptr;
}

// Takes work while there is any, a whole folder first: the files of one
// folder are split among threads only where no folder waits, since threads
// that create entries in the same folder wait on its lock. Returns once the
// copy ends (a worker) or once the top folder is complete (the caller's
// own thread, which fills beside the workers until then).
void Serve(FolderCopy& copy, bool untilComplete) {
    for (;;) {
        OpenFolder* folder = nullptr;
        bool joined = false;
        {
            std::unique_lock<std::mutex> held(copy.lock);
            for (;;) {
                if (untilComplete ? copy.complete : copy.ending) {
                    return;
                }
                if (copy.queued > 0) {
                    folder = copy.queue[copy.queueHead];
                    copy.queueHead = (copy.queueHead + 1) % copy.queueLimit;
                    --copy.queued;
                    copy.queuedNow.store(copy.queued);
                    folder->threadsIn = 1;  // the place that the queue held passes to this thread
                    OfferFolder(copy, *folder);
                    break;
                }
                folder = FolderToJoin(copy);
                if (folder != nullptr) {
                    ++folder->threadsIn;
                    ++folder->pending;
                    joined = true;
                    break;
                }
                ++copy.idle;
                copy.work.wait(held);
                --copy.idle;
            }
        }
        FillEntries(copy, *folder, joined);
        LeaveFolder(copy, *folder);
    }
}

void* Work(void* context) {
    FolderCopy& copy = *static_cast<FolderCopy*>(context);
    BlockStopSignalsInThread();
    Serve(copy, false);
    return nullptr;
}

// A folder with nothing left in it: it is finished, and its parent may be
// complete with it. The top folder is finished by the copy itself, once it
// has its name.
void CompleteFolder(FolderCopy& copy, OpenFolder* folder) {
    while (folder->parent != nullptr) {
        OpenFolder* parent = folder->parent;
        FinishOpenFolder(copy, *folder);
        {
            const std::lock_guard<std::mutex> held(copy.lock);
            if (--parent->pending > 0) {
                return;
            }
        }
        folder = parent;
    }
    {
        const std::lock_guard<std::mutex> held(copy.lock);
        copy.complete = true;
    }
    copy.work.notify_all();
}

}  // namespace

int ThreadsPerFolder(int count) {
    return count < kThreadsPerFolder ? count : kThreadsPerFolder;
}

bool StartFolderWorkers(FolderCopy& copy, int count) {
    copy.threads.reserve(static_cast<std::size_t>(count > 1 ? count - 1 : 0));
    for (int started = 1; started < count; ++started) {
        // A thread that the system cannot start leaves the work to those
        // that have started, and to the caller's own thread.
        pthread_t thread;
        if (pthread_create(&thread, nullptr, Work, &copy) != 0) {
            break;
        }
        copy.threads.push_back(thread);
    }
    if (copy.threads.empty()) {
        return false;
    }
    // Each queued folder holds two descriptors until it is complete, so the
    // queue stays short: enough for every thread to find one waiting.
    copy.queueLimit = 2 * (copy.threads.size() + 1);
    copy.queue.assign(copy.queueLimit, nullptr);
    return true;
}

void FillCopy(FolderCopy& copy, OpenFolder& top) {
    {
        const std::lock_guard<std::mutex> held(copy.lock);
        top.threadsIn = 1;
        top.pending = 1;
        OfferFolder(copy, top);
    }
    FillEntries(copy, top, false);
    LeaveFolder(copy, top);
    if (!copy.threads.empty()) {
        Serve(copy, true);
        {
            const std::lock_guard<std::mutex> held(copy.lock);
            copy.ending = true;
        }
        copy.work.notify_all();
        for (const pthread_t thread : copy.threads) {
            pthread_join(thread, nullptr);
        }
        copy.threads.clear();
    }
}

void FillSubfolder(FolderCopy& copy, OpenFolder* child) {
    {
        const std::lock_guard<std::mutex> held(copy.lock);
        ++child->parent->pending;
        child->pending = 1;
        if (copy.queued < copy.queueLimit) {
            copy.queue[(copy.queueHead + copy.queued) % copy.queueLimit] = child;
            ++copy.queued;
            copy.queuedNow.store(copy.queued);
            if (copy.idle > 0) {
                copy.work.notify_one();
            }
            return;
        }
        child->threadsIn = 1;
        OfferFolder(copy, *child);
    }
    // The queue is full: the folder is filled here, as the copy in one
    // thread fills every folder, depth first.
    FillEntries(copy, *child, false);
    LeaveFolder(copy, *child);
}

void LeaveFolder(FolderCopy& copy, OpenFolder& folder) {
    bool complete = false;
    {
        const std::lock_guard<std::mutex> held(copy.lock);
        --folder.threadsIn;
        complete = --folder.pending == 0;
        if (folder.joinable && (folder.readEnd.load() || folder.threadsIn == 0)) {
            WithdrawFolder(copy, folder);
        } else if (folder.joinable && copy.idle > 0) {
            copy.work.notify_one();  // there is room in it again
        }
    }
    if (complete) {
        CompleteFolder(copy, &folder);
    }
}

WalkPlace PlaceOf(const OpenFolder& folder) {
    WalkPlace place;
    for (const OpenFolder* at = &folder; at->parent != nullptr; at = at->parent) {
        place.push_back(at->index);
    }
    std::reverse(place.begin(), place.end());
    return place;
}

std::string PathOf(const OpenFolder& folder) {
    std::vector<const std::string*> names;
    for (const OpenFolder* at = &folder; at->parent != nullptr; at = at->parent) {
        names.push_back(&at->name);
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path += (path.empty() ? "" : "/") + **name;
    }
    return path;
}

void NoteFailure(FolderCopy& copy, const OpenFolder& folder, std::uint32_t index, int error) {
    WalkPlace place = PlaceOf(folder);
    place.push_back(index);
    const std::lock_guard<std::mutex> held(copy.lock);
    // The earliest stays: a failure noted later at an earlier place
    // replaces it, since the copy in one thread would have met that one
    // first.
    if (!copy.failed.load() || place < copy.failedAt) {
        copy.failedAt.swap(place);
        copy.failure = error;
        copy.failed.store(true);
        // A folder that another user may change is named from the copy's
        // top, since the thread that reports the copy's failure is not
        // always the one that met it.
        if (error == Refused(Refusal::SharedFolder)) {
            const std::string within = PathOf(folder);
            copy.refusedFolder = within.empty() ? RefusedFolder() : within + "/" + RefusedFolder();
        }
    }
    RefusedFolder().clear();
}

bool FailedBefore(FolderCopy& copy, const OpenFolder& folder, std::uint32_t index) {
    if (!copy.failed.load()) {
        return false;
    }
    const WalkPlace place = PlaceOf(folder);
    const std::lock_guard<std::mutex> held(copy.lock);
    return Before(copy.failedAt, place, index);
}

int FirstFailure(FolderCopy& copy) {
    const std::lock_guard<std::mutex> held(copy.lock);
    return copy.failure;
}

}  // namespace posix
}  // namespace platform

// The pool of workers for a walk that copies or re-times: the claim of
// chunks, the window of finished chunks, and the writing of each in turn.
#include "actions/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"

namespace {

// A chunk never holds more entries than this, so that a walk of many small
// entries costs few claims while the messages that wait stay few.
constexpr std::size_t kMostChunkEntries = 64;

// The window holds the messages of about this many entries. A worker that
// the system has set aside holds up the writing of every chunk after its
// own, and the others run on only while the window has room: a window of a
// few chunks to each worker left them waiting for most of a time slice
// whenever the machine had other work, while the messages of this many
// entries still take well under a mebibyte.
constexpr std::size_t kWindowEntries = 4096;

// One place of the window: the chunk that holds it and what its entries
// wrote. A slot is taken by the claim of its chunk and given back once the
// chunk's messages are written.
struct Slot {
    std::atomic<std::size_t> chunk{0};
    std::atomic<bool> finished{false};
    CapturedLines lines;
};

struct Pool {
    std::size_t count = 0;
    std::size_t chunkEntries = 1;
    std::size_t chunks = 0;
    EntryAct act = nullptr;
    void* walk = nullptr;

    std::atomic<std::size_t> nextChunk{0};
    std::atomic<int> allDone{1};

    // The window: chunk c waits in slot c % window until every chunk before
    // it is written. written is the first chunk not yet written.
    std::unique_ptr<Slot[]> slots;
    std::size_t window = 0;
    std::atomic<std::size_t> written{0};
    std::mutex writing;

    // A worker whose chunk would find its slot still taken waits here.
    std::mutex spaceMutex;
    std::condition_variable space;

    // Every act holds this shared; an act that goes again alone holds it
    // exclusively, so that it runs as it would in a walk of one thread.
    std::shared_mutex acting;
};

bool HeadFinished(Pool& pool) {
    const std::size_t head = pool.written.load();
    if (head >= pool.chunks) {
        return false;
    }
    const Slot& slot = pool.slots[head % pool.window];
    return slot.chunk.load() == head && slot.finished.load();
}

// Writes every finished chunk at the head of the window, in order. Whoever
// finishes a chunk calls this; whoever finds the writing taken leaves it to
// the writer, who looks once more after letting go, so that a chunk that
// finished meanwhile is never left unwritten.
void WriteFinishedChunks(Pool& pool) {
    while (HeadFinished(pool)) {
        std::unique_lock<std::mutex> lock(pool.writing, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        bool advanced = false;
        while (HeadFinished(pool)) {
            const std::size_t head = pool.written.load();
            Slot& slot = pool.slots[head % pool.window];
            WriteCapturedLines(slot.lines);
            slot.finished.store(false);
            pool.written.store(head + 1);
            advanced = true;
        }
        lock.unlock();
        if (advanced) {
            { std::lock_guard<std::mutex> spaceLock(pool.spaceMutex); }
            pool.space.notify_all();
        }
    }
}

void Work(Pool& pool, int worker) {
    for (;;) {
        // A stop is looked for at each claim, so that no entry is begun after it.
        if (platform::StopArrived() == 1) {
            return;
        }
        const std::size_t chunk = pool.nextChunk.fetch_add(1);
        if (chunk >= pool.chunks) {
            return;
        }
        if (chunk >= pool.written.load() + pool.window) {
            std::unique_lock<std::mutex> lock(pool.spaceMutex);
            pool.space.wait(lock, [&] { return chunk < pool.written.load() + pool.window; });
        }
        Slot& slot = pool.slots[chunk % pool.window];
        CaptureLines(&slot.lines);
        const std::size_t end = std::min(pool.count, (chunk + 1) * pool.chunkEntries);
        // Held for the chunk rather than for each entry, so that the workers
        // do not contend for it entry by entry.
        std::shared_lock<std::shared_mutex> beside(pool.acting);
        for (std::size_t index = chunk * pool.chunkEntries; index < end; ++index) {
            // A stop ends the chunk too: what it began is written, and no more.
            if (platform::StopArrived() == 1) {
                break;
            }
            const std::size_t linesBefore = slot.lines.lines.size();
            const std::size_t bytesBefore = slot.lines.bytes.size();
            int result = pool.act(pool.walk, index, worker, 0);
            if (result == kActAgainAlone) {
                beside.unlock();
                {
                    const std::unique_lock<std::shared_mutex> alone(pool.acting);
                    slot.lines.lines.resize(linesBefore);
                    slot.lines.bytes.resize(bytesBefore);
                    result = pool.act(pool.walk, index, worker, 1);
                }
                beside.lock();
            }
            if (result != 1) {
                pool.allDone.store(0);
            }
        }
        beside.unlock();
        CaptureLines(nullptr);
        slot.chunk.store(chunk);
        slot.finished.store(true);
        WriteFinishedChunks(pool);
    }
}

}  // namespace

int ActInParallel(std::size_t count, int workers, EntryAct act, void* walk) {
    Pool pool;
    pool.count = count;
    pool.act = act;
    pool.walk = walk;
    // No more workers than entries: each would only find nothing to claim.
    const std::size_t workerCount = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), 1,
                                                            std::max<std::size_t>(count, 1));
    // About 32 chunks to each worker, so that one slow chunk holds up little.
    pool.chunkEntries = std::clamp<std::size_t>(count / (32 * workerCount), 1, kMostChunkEntries);
    pool.chunks = (count + pool.chunkEntries - 1) / pool.chunkEntries;
    pool.window = std::min(std::max(2 * workerCount, kWindowEntries / pool.chunkEntries),
                           std::max<std::size_t>(pool.chunks, 1));
    pool.slots = std::make_unique<Slot[]>(pool.window);
    for (std::size_t i = 0; i < pool.window; ++i) {
        // No slot may pass for the head before its chunk has been claimed.
        pool.slots[i].chunk.store(static_cast<std::size_t>(-1));
    }

    platform::HoldStops(1);
    std::vector<std::thread> threads;
    threads.reserve(workerCount - 1);
    for (std::size_t worker = 1; worker < workerCount; ++worker) {
        // A thread that the system cannot start leaves the walk to those
        // that have started: every chunk is claimed by someone all the same.
        try {
            threads.emplace_back([&pool, worker] {
                platform::BlockStopSignalsInThread();
                Work(pool, static_cast<int>(worker));
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    Work(pool, 0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Every claimed chunk was finished and written by then; a stop that came
    // meanwhile ends the run here, once the held output is out.
    platform::HoldStops(0);
    return pool.allDone.load();
}

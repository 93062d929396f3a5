// The pool of workers for a walk that copies or re-times: the claim of
// chunks, the window of finished chunks and the writing of each in turn, the
// listing that the calling thread reads on while the workers act, and the
// walk in one thread that takes over after a failure for want of space.
#include "actions/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.h"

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

// How many matches the listing adds between two hand-outs while the workers
// act: a few chunks, so that a hand-out costs little beside the acts and the
// workers seldom wait for one.
constexpr std::size_t kListingStep = 256;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// What became of one entry that a worker acted on: where its messages end
// among its chunk's, its result, and what its act made.
struct Acted {
    std::size_t linesEnd = 0;
    std::size_t bytesEnd = 0;
    int result = 0;
    platform::Made made;
    // Set where the walk goes on alone: 1 when what the act made could not
    // be taken back, so that it stands, and its messages with it.
    int kept = 0;
};

// One place of the window: the chunk that holds it, what its entries wrote
// and what became of each, from the chunk's first entry on. A slot is taken
// by the claim of its chunk and given back once the chunk's messages are
// written.
struct Slot {
    std::atomic<std::size_t> chunk{kNone};
    std::atomic<bool> finished{false};
    bool failed = false;
    CapturedLines lines;
    std::vector<Acted> acted;
};

struct Pool {
    const PoolWork* work = nullptr;
    std::size_t chunkEntries = 1;
    // The entries that the workers may take: every one, or those that the
    // listing has delivered so far; listed says that no more will come.
    std::atomic<std::size_t> count{0};
    std::atomic<bool> listed{true};

    std::atomic<std::size_t> nextChunk{0};
    std::atomic<int> allDone{1};

    // The window: chunk c waits in slot c % window until every chunk before
    // it is written. written is the first chunk not yet written.
    std::unique_ptr<Slot[]> slots;
    std::size_t window = 0;
    std::atomic<std::size_t> written{0};
    std::mutex writing;

    // A worker whose chunk is not yet listed, or would find its slot still
    // taken, waits here.
    std::mutex waitMutex;
    std::condition_variable progress;

    // Every act holds this shared; the listing moves its storage only while
    // it holds it exclusively, so that no act reads the listing meanwhile.
    std::shared_mutex reading;

    // The earliest entry whose act failed for want of space, quota or
    // descriptors; from it on, the walk goes on in one thread.
    std::atomic<std::size_t> aloneFrom{kNone};
};

void Notify(Pool& pool) {
    { const std::lock_guard<std::mutex> lock(pool.waitMutex); }
    pool.progress.notify_all();
}

// True when the chunk at the head of the window is finished and its
// messages are the walk's: no chunk that begins after the entry from which
// the walk goes on alone is written by the workers.
bool HeadWritable(Pool& pool) {
    const std::size_t head = pool.written.load();
    const Slot& slot = pool.slots[head % pool.window];
    return slot.chunk.load() == head && slot.finished.load() && head * pool.chunkEntries < pool.aloneFrom.load();
}

// Writes every finished chunk at the head of the window, in order. Whoever
// finishes a chunk calls this; whoever finds the writing taken leaves it to
// the writer, who looks once more after letting go, so that a chunk that
// finished meanwhile is never left unwritten.
void WriteFinishedChunks(Pool& pool) {
    while (HeadWritable(pool)) {
        std::unique_lock<std::mutex> lock(pool.writing, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        bool advanced = false;
        while (HeadWritable(pool)) {
            const std::size_t head = pool.written.load();
            Slot& slot = pool.slots[head % pool.window];
            WriteCapturedLines(slot.lines);
            if (slot.failed) {
                pool.allDone.store(0);
            }
            slot.finished.store(false);
            pool.written.store(head + 1);
            advanced = true;
        }
        lock.unlock();
        if (advanced) {
            Notify(pool);
        }
    }
}

// Lowers the entry from which the walk goes on alone to index.
void GoAloneFrom(Pool& pool, std::size_t index) {
    std::size_t current = pool.aloneFrom.load();
    while (index < current && !pool.aloneFrom.compare_exchange_weak(current, index)) {
    }
    Notify(pool);
}

// Waits until the chunk's entries are listed and its slot is free. Returns
// false when it has no entry for the workers: the listing ended before it,
// or it begins after the entry from which the walk goes on alone. A chunk
// that has entries is always finished, even by a stop, so that the chunks
// after it are written.
bool WaitForChunk(Pool& pool, std::size_t chunk) {
    const std::size_t first = chunk * pool.chunkEntries;
    auto beyond = [&] {
        return (pool.aloneFrom.load() != kNone && first > pool.aloneFrom.load()) ||
               (pool.listed.load() && first >= pool.count.load());
    };
    std::unique_lock<std::mutex> lock(pool.waitMutex);
    pool.progress.wait(lock, [&] {
        const bool listedEnough = pool.listed.load() || pool.count.load() >= first + pool.chunkEntries;
        return beyond() || (listedEnough && chunk < pool.written.load() + pool.window);
    });
    return !beyond();
}

void Work(Pool& pool, int worker) {
    const PoolWork& work = *pool.work;
    for (;;) {
        // A stop, or a failure that sends the walk on alone, is looked for at
        // each claim, so that no entry is begun after it.
        if (platform::StopArrived() == 1 || pool.aloneFrom.load() != kNone) {
            return;
        }
        const std::size_t chunk = pool.nextChunk.fetch_add(1);
        if (!WaitForChunk(pool, chunk)) {
            return;
        }
        const std::size_t first = chunk * pool.chunkEntries;
        const std::size_t end = std::min(pool.count.load(), first + pool.chunkEntries);
        Slot& slot = pool.slots[chunk % pool.window];
        CaptureLines(&slot.lines);
        slot.acted.clear();
        slot.failed = false;
        {
            // Held for the chunk rather than for each entry, so that the
            // workers do not contend for it entry by entry.
            const std::shared_lock<std::shared_mutex> beside(pool.reading);
            for (std::size_t index = first; index < end; ++index) {
                // A stop ends the chunk too: what it began is written, and no
                // more. Entries after one that failed for want of space are
                // left to the walk that goes on alone.
                if (platform::StopArrived() == 1 || index >= pool.aloneFrom.load()) {
                    break;
                }
                const std::size_t linesBefore = slot.lines.lines.size();
                const std::size_t bytesBefore = slot.lines.bytes.size();
                platform::Made made;
                const int result = work.act(work.walk, index, worker, 0, made);
                if (result == kActAgainAlone || result == kActCutOff) {
                    // Nothing of the act stays, so nothing of it is said.
                    slot.lines.lines.resize(linesBefore);
                    slot.lines.bytes.resize(bytesBefore);
                    if (result == kActAgainAlone) {
                        GoAloneFrom(pool, index);
                    }
                    break;
                }
                slot.failed = slot.failed || result != 1;
                Acted acted;
                acted.linesEnd = slot.lines.lines.size();
                acted.bytesEnd = slot.lines.bytes.size();
                acted.result = result;
                acted.made = made;
                slot.acted.push_back(acted);
            }
        }
        CaptureLines(nullptr);
        slot.chunk.store(chunk);
        slot.finished.store(true);
        WriteFinishedChunks(pool);
    }
}

// Reads on in the listing while the workers act on what it has delivered,
// until it ends, a stop arrives or the walk is to go on alone. goesOn stays
// true while entries may be left to list.
void ListWhileActing(Pool& pool, ListingEnd& listingEnd, bool& goesOn) {
    platform::Listing& listing = *pool.work->listing;
    while (goesOn && platform::StopArrived() != 1 && pool.aloneFrom.load() == kNone) {
        platform::ListingStep step = platform::ListMore(listing, kListingStep, 0);
        if (step == platform::ListingStep::Full) {
            const std::unique_lock<std::shared_mutex> alone(pool.reading);
            step = platform::ListMore(listing, 1, 1);
        }
        if (step == platform::ListingStep::Failed) {
            listingEnd.failed = 1;
            listingEnd.failure = platform::LastFailure();
        }
        goesOn = step == platform::ListingStep::More || step == platform::ListingStep::Full;
        pool.count.store(listing.matches.entries.size());
        Notify(pool);
    }
    pool.listed.store(true);
    Notify(pool);
}

// What a worker did with an entry after the one from which the walk goes on
// alone, if it acted on it at all.
Acted* ActedAfter(Pool& pool, std::size_t index) {
    const std::size_t chunk = index / pool.chunkEntries;
    if (chunk <= pool.aloneFrom.load() / pool.chunkEntries) {
        return nullptr;
    }
    Slot& slot = pool.slots[chunk % pool.window];
    const std::size_t at = index - chunk * pool.chunkEntries;
    if (slot.chunk.load() != chunk || !slot.finished.load() || at >= slot.acted.size()) {
        return nullptr;
    }
    return &slot.acted[at];
}

// Writes the messages that a worker captured for an entry whose act stands.
void WriteActedLines(Pool& pool, std::size_t index, const Acted& acted) {
    const std::size_t chunk = index / pool.chunkEntries;
    const Slot& slot = pool.slots[chunk % pool.window];
    const std::size_t at = index - chunk * pool.chunkEntries;
    const std::size_t linesBegin = at == 0 ? 0 : slot.acted[at - 1].linesEnd;
    const std::size_t bytesBegin = at == 0 ? 0 : slot.acted[at - 1].bytesEnd;
    CapturedLines lines;
    lines.lines.assign(slot.lines.lines.begin() + static_cast<std::ptrdiff_t>(linesBegin),
                       slot.lines.lines.begin() + static_cast<std::ptrdiff_t>(acted.linesEnd));
    lines.bytes.assign(slot.lines.bytes, bytesBegin, acted.bytesEnd - bytesBegin);
    WriteCapturedLines(lines);
}

// The walk in one thread from the earliest entry that failed for want of
// space, quota or descriptors, once the workers are done: first every copy
// that a later entry made meanwhile is taken back, since no line has named
// it yet, so that the entries from there on meet what a walk of one thread
// would have met; then each is acted on in walk order. What could not be
// taken back stands, and its lines are written in their place.
void GoOnAlone(Pool& pool, bool listingGoesOn, ListingEnd& listingEnd) {
    const PoolWork& work = *pool.work;
    const std::size_t from = pool.aloneFrom.load();
    const std::size_t firstAfter = from / pool.chunkEntries + 1;
    const std::size_t claimed = std::min(pool.nextChunk.load(), firstAfter + pool.window);
    std::vector<std::pair<std::size_t, CapturedLines>> leftBehind;
    for (std::size_t chunk = firstAfter; chunk < claimed; ++chunk) {
        Slot& slot = pool.slots[chunk % pool.window];
        if (slot.chunk.load() != chunk || !slot.finished.load()) {
            continue;
        }
        for (std::size_t at = 0; at < slot.acted.size(); ++at) {
            Acted& acted = slot.acted[at];
            if (acted.made.made != 1) {
                continue;
            }
            CapturedLines lines;
            CaptureLines(&lines);
            const int back = work.takeBack(work.walk, chunk * pool.chunkEntries + at, acted.made);
            CaptureLines(nullptr);
            acted.kept = back == 0 ? 1 : 0;
            if (back < 0) {
                leftBehind.emplace_back(chunk * pool.chunkEntries + at, std::move(lines));
            }
        }
    }
    CapturedLines scratch;
    for (std::size_t index = from;; ++index) {
        while (listingGoesOn && index >= work.listing->matches.entries.size()) {
            const platform::ListingStep step =
                platform::StopArrived() == 1 ? platform::ListingStep::Complete
                                             : platform::ListMore(*work.listing, kListingStep, 1);
            if (step == platform::ListingStep::Failed) {
                listingEnd.failed = 1;
                listingEnd.failure = platform::LastFailure();
            }
            listingGoesOn = step == platform::ListingStep::More;
        }
        const std::size_t count = work.listing != nullptr ? work.listing->matches.entries.size() : pool.count.load();
        if (index >= count) {
            break;
        }
        const Acted* acted = ActedAfter(pool, index);
        if (acted != nullptr && acted->kept == 1) {
            WriteActedLines(pool, index, *acted);
            if (acted->result != 1) {
                pool.allDone.store(0);
            }
            continue;
        }
        const auto left = std::find_if(leftBehind.begin(), leftBehind.end(),
                                       [&](const std::pair<std::size_t, CapturedLines>& l) { return l.first == index; });
        if (left != leftBehind.end()) {
            WriteCapturedLines(left->second);
            pool.allDone.store(0);
            continue;
        }
        // After a stop nothing more is begun; what stands is still named.
        if (platform::StopArrived() == 1) {
            continue;
        }
        platform::Made made;
        CaptureLines(&scratch);
        const int result = work.act(work.walk, index, 0, 1, made);
        CaptureLines(nullptr);
        if (result != kActCutOff) {
            WriteCapturedLines(scratch);
        }
        if (result != 1) {
            pool.allDone.store(0);
        }
    }
}

}  // namespace

int ActInParallel(const PoolWork& work, int workers, ListingEnd& listingEnd) {
    Pool pool;
    pool.work = &work;
    bool listingGoesOn = work.listing != nullptr;
    pool.count = work.count;
    pool.listed = !listingGoesOn;
    std::size_t workerCount = static_cast<std::size_t>(std::max(workers, 1));
    if (listingGoesOn) {
        // How many entries there will be is not known yet, so every chunk
        // is of the largest size.
        pool.chunkEntries = kMostChunkEntries;
        pool.window = kWindowEntries / pool.chunkEntries;
    } else {
        // No more workers than entries: each would only find nothing to claim.
        workerCount = std::clamp<std::size_t>(workerCount, 1, std::max<std::size_t>(work.count, 1));
        // About 32 chunks to each worker, so that one slow chunk holds up little.
        pool.chunkEntries = std::clamp<std::size_t>(work.count / (32 * workerCount), 1, kMostChunkEntries);
        const std::size_t chunks = (work.count + pool.chunkEntries - 1) / pool.chunkEntries;
        pool.window = std::min(std::max(2 * workerCount, kWindowEntries / pool.chunkEntries),
                               std::max<std::size_t>(chunks, 1));
    }
    pool.slots = std::make_unique<Slot[]>(pool.window);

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
    if (work.listing != nullptr) {
        ListWhileActing(pool, listingEnd, listingGoesOn);
    }
    Work(pool, 0);
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (pool.aloneFrom.load() != kNone) {
        GoOnAlone(pool, listingGoesOn, listingEnd);
    }
    // Every claimed chunk was finished and written by then; a stop that came
    // meanwhile ends the run here, once the held output is out.
    platform::HoldStops(0);
    return pool.allDone.load();
}

// The pool: workers that act on the entries of one walk side by side, while
// every message reaches its stream in walk order, as one thread acting on
// the entries in turn would have written it.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Acts on entry index of the walk and writes its messages through the
// console; worker numbers the calling worker from 0, so that the walk can
// keep scratch space for each, and made receives what a copy made (see
// platform::LastMade). Returns 1 when the entry was done, 0 when it failed,
// kActCutOff when a stop signal cut the act off, so that nothing of it
// stays, and, only where alone is 0, kActAgainAlone when it failed in a way
// that the acts beside it may have caused (space, quota or descriptors that
// their copies took).
using EntryAct = int (*)(void* walk, std::size_t index, int worker, int alone, platform::Made& made);
constexpr int kActAgainAlone = 2;
constexpr int kActCutOff = 3;

// Takes back what the act on entry index made, for the walk to act on it
// again in one thread, as platform::TakeBackCopy does; where that fails
// with something left (-1), it writes the entry's lines and its failure.
using EntryTakeBack = int (*)(void* walk, std::size_t index, const platform::Made& made);

// What the pool acts on: count entries of a listing, and, where listing is
// given, the entries that the calling thread goes on listing meanwhile (see
// platform::ListMore), which the workers take as they come.
struct PoolWork {
    std::size_t count = 0;
    platform::Listing* listing = nullptr;
    EntryAct act = nullptr;
    EntryTakeBack takeBack = nullptr;
    void* walk = nullptr;
};

// How a listing that the pool read on ended: failed is 1 when it failed
// part-way, with its reason; the entries that it delivered were all acted on.
struct ListingEnd {
    int failed = 0;
    platform::Failure failure;
};

// Acts on the work's entries with that many workers, the calling thread
// among them; the others block the stop signals. Workers claim chunks of
// neighbouring entries from one counter, and the messages of each chunk
// are captured and written once every chunk before it is, so that no more
// than a fixed window of chunks waits at any time.
//
// Once a stop signal has arrived, no chunk is claimed and no entry begun;
// the entries under way are ended, and the messages of those done or failed
// are written in order, while an entry that the stop cut off is not named.
//
// At the first act that fails for want of space, quota or descriptors, no
// more entries are handed out; once the acts under way are over, what the
// entries after the earliest such failure made is taken back, and from that
// entry on the walk goes on in one thread, in walk order, as a walk of one
// thread would have. Returns 1 when every entry was done.
int ActInParallel(const PoolWork& work, int workers, ListingEnd& listingEnd);

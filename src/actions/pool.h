// The pool: workers that act on the entries of one walk side by side, while
// every message reaches its stream in walk order, as one thread acting on
// the entries in turn would have written it.
#pragma once

#include <cstddef>

// Acts on entry index of the walk and writes its messages through the
// console; worker numbers the calling worker from 0, so that the walk can
// keep scratch space for each. Returns 1 when the entry was done, 0 when it
// failed, and, only where alone is 0, kActAgainAlone when it failed in a way
// that the acts beside it may have caused (a file system full of their
// copies): the pool then forgets its messages and acts on it once more, with
// alone 1, while no other act runs.
using EntryAct = int (*)(void* walk, std::size_t index, int worker, int alone);
constexpr int kActAgainAlone = 2;

// Acts on the entries 0 to count - 1 with that many workers, the calling
// thread among them; the others block the stop signals. Workers claim
// chunks of neighbouring entries from one counter, and the messages of
// each chunk are captured and written once every chunk before it is, so
// that no more than a fixed window of chunks waits at any time. Once a stop
// signal has arrived, no chunk is claimed and no entry begun; the entries
// under way are ended and their messages written, in order. Returns 1 when
// every entry was done.
int ActInParallel(std::size_t count, int workers, EntryAct act, void* walk);

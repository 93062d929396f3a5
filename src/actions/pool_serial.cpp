// The walk's acts in one thread, for a build whose platform never lets
// workers run side by side: ActInParallel acts on the entries in turn. Its
// listing is whole before the first act, so no listing is read on here.
#include "actions/pool.h"

int ActInParallel(const PoolWork& work, int /*workers*/, ListingEnd& /*listingEnd*/) {
    int allDone = 1;
    for (std::size_t index = 0; index < work.count; ++index) {
        platform::Made made;
        if (work.act(work.walk, index, 0, 1, made) != 1) {
            allDone = 0;
        }
    }
    return allDone;
}

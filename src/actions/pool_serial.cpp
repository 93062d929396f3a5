// The walk's acts in one thread, for a build whose platform never lets
// workers run side by side: ActInParallel acts on the entries in turn.
#include "actions/pool.h"

int ActInParallel(std::size_t count, int /*workers*/, EntryAct act, void* walk) {
    int allDone = 1;
    for (std::size_t index = 0; index < count; ++index) {
        if (act(walk, index, 0, 1) != 1) {
            allDone = 0;
        }
    }
    return allDone;
}

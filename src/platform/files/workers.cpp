// Workers: how many threads a walk may act with, from the CPUs that the
// process may run on and the file system of the listed directory, and which
// failures of an act may come from the acts beside it.
#include <sched.h>

#include <cerrno>
#include <cstring>

#include "platform/files/transfer.h"

namespace platform {

namespace {

// Only the kernel's own local file systems are known to gain from workers
// side by side. On the others each act is a round trip to a daemon, or one
// lock serves the whole volume, and what the acts learn by trying would be
// learnt by several at once. XFS on a loop device serialises the copies of
// files into one directory, so that those run slower with workers than
// without; its re-timings gain, and so do copies of folders, whose files go
// into folders of their own.
bool GainsFromWorkers(const char* fileSystem, int acts) {
    if (std::strcmp(fileSystem, "ext4") == 0 || std::strcmp(fileSystem, "tmpfs") == 0 ||
        std::strcmp(fileSystem, "btrfs") == 0) {
        return true;
    }
    return acts != kCopiesOfFiles && std::strcmp(fileSystem, "xfs") == 0;
}

}  // namespace

int ParallelWorkers(const Listing& listing, int acts) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&cpus);
    // On one CPU a thread more only costs its switches.
    if (count <= 1) {
        return 1;
    }
    const ListedDirectory* listed = listing.listed.get();
    if (listed == nullptr || listed->fd < 0 || !GainsFromWorkers(listed->traits.name, acts)) {
        return 1;
    }
    // A copy waits on the disk and on memory for the page cache, so two
    // workers to a CPU keep it busy; on XFS, whose new entries all go
    // through one log, copies of folders with one worker to a CPU were
    // measured faster than with two (a third less time on 4 CPUs). A
    // re-timing does not wait: one worker to a CPU, and one more for the
    // worker that the system sets aside, measured faster than two to a CPU,
    // whose switches cost more than the extra worker gains.
    if (acts != kRetimings && std::strcmp(listed->traits.name, "xfs") == 0) {
        return count >= kMostWorkers ? kMostWorkers : count;
    }
    if (acts != kRetimings) {
        return count >= kMostWorkers / 2 ? kMostWorkers : 2 * count;
    }
    return count >= kMostWorkers ? kMostWorkers : count + 1;
}

int FailureMayPassAlone(const Failure& failure) {
    switch (failure.code) {
        case ENOSPC:
        case EDQUOT:
        case EMFILE:
        case ENFILE:
            return 1;
        default:
            return 0;
    }
}

}  // namespace platform

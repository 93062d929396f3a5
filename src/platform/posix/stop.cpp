// Stopping: SIGINT, SIGTERM and SIGHUP that arrive during a copy are held
// until the copy has removed what it made, and during a write to standard
// output until the write is over; the output that the console still holds is
// written out before the run ends. Also the removal itself of what a copy
// made.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {
namespace {

// The signal deferral's state, which the handler must reach.
volatile sig_atomic_t copyUnderway = 0;
volatile sig_atomic_t stopSignal = 0;
bool stopHandlersSet = false;

// Ends the process by the signal, with its default action.
void EndAsSignal(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    if (raise(signalNumber) != 0) {
        _exit(128 + signalNumber);  // as a shell reports an end by that signal
    }
}

}  // namespace
}  // namespace posix
}  // namespace platform

extern "C" {
static void OnStopSignal(int signalNumber) {
    if (platform::posix::copyUnderway == 0 && !platform::posix::OutputUnderway()) {
        platform::posix::WriteKeptOutput();
        platform::posix::EndAsSignal(signalNumber);
        return;
    }
    platform::posix::stopSignal = signalNumber;
}
}

namespace platform {
namespace posix {

void SetStopHandlers() {
    if (stopHandlersSet) {
        return;
    }
    stopHandlersSet = true;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal that the run was started with ignored stays ignored.
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGHUP);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

void EndIfStopped() {
    if (stopSignal == 0 || copyUnderway != 0) {
        return;
    }
    // Another stop signal during the last write waits for it, and then
    // this one ends the run.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    WriteKeptOutput();
    EndAsSignal(stopSignal);
}

bool Stopped() {
    return stopSignal != 0;
}

void BeginCopy() {
    SetStopHandlers();
    copyUnderway = 1;
}

void EndCopy() {
    copyUnderway = 0;
    EndIfStopped();
}

// True when the name in the directory still is the entry seen before.
bool StillSame(int dirFd, const char* name, const struct stat& seen) {
    struct stat now;
    return fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(now, seen);
}

// Removes a name only while it still is the entry that this run made.
void RemoveIfSame(int dirFd, const char* name, const struct stat& seen, int flags) {
    const int saved = errno;
    if (StillSame(dirFd, name, seen)) {
        unlinkat(dirFd, name, flags);
    }
    errno = saved;
}

void RemoveCreated(int folderFd, const std::vector<CreatedEntry>& created) {
    const int saved = errno;
    for (std::size_t i = created.size(); i > 0; --i) {
        const CreatedEntry& item = created[i - 1];
        if (!item.isFolder) {
            unlinkat(folderFd, item.name.c_str(), 0);
            continue;
        }
        int fd = openat(folderFd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat now;
        const bool same = fstat(fd, &now) == 0 && SameEntry(now, item.seen);
        if (same) {
            // A folder that already has a read-only source's mode is ours
            // to open up again before it is emptied.
            fchmod(fd, 0700);
            RemoveCreated(fd, item.inside);
        }
        close(fd);
        if (same) {
            unlinkat(folderFd, item.name.c_str(), AT_REMOVEDIR);
        }
    }
    errno = saved;
}

}  // namespace posix
}  // namespace platform

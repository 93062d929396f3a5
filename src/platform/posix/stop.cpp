// Stopping: SIGINT, SIGTERM and SIGHUP that arrive during a copy or a rename
// are held until it has removed what it made, during a write to standard
// output until the write is over, and all through a walk whose workers act
// side by side; the output that the console still holds is written out
// before the run ends.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/internal.h"

namespace platform {
namespace posix {
namespace {

// The signal deferral's state, which the handler must reach. Workers copy
// side by side, and a folder copy publishes by a rename, so the copies and
// renames under way are counted, and every field is a
// lock-free atomic, which a handler may read and write as well.
std::atomic<int> copiesUnderway{0};
std::atomic<int> stopSignal{0};
std::atomic<int> stopsHeld{0};
std::atomic<bool> stopHandlersSet{false};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reaches these");

void AddStopSignals(sigset_t& set) {
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
}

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

void BlockStopSignalsInThread() {
    sigset_t stops;
    posix::AddStopSignals(stops);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

void HoldStops(int hold) {
    if (hold == 1) {
        // The handlers are in place before the first worker starts, so that
        // a stop during the walk is noted rather than ending it at once.
        posix::SetStopHandlers();
        posix::stopsHeld.fetch_add(1);
        return;
    }
    posix::stopsHeld.fetch_sub(1);
    posix::EndIfStopped();
}

int StopArrived() {
    return posix::Stopped() ? 1 : 0;
}

}  // namespace platform

extern "C" {
static void OnStopSignal(int signalNumber) {
    if (platform::posix::copiesUnderway.load() == 0 && platform::posix::stopsHeld.load() == 0 &&
        !platform::posix::OutputUnderway()) {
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
    if (stopHandlersSet.exchange(true)) {
        return;
    }
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal that the run was started with ignored stays ignored.
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        AddStopSignals(action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

void EndIfStopped() {
    if (stopSignal.load() == 0 || copiesUnderway.load() != 0 || stopsHeld.load() != 0) {
        return;
    }
    // Another stop signal during the last write waits for it, and then
    // this one ends the run.
    sigset_t stops;
    AddStopSignals(stops);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    WriteKeptOutput();
    EndAsSignal(stopSignal.load());
}

bool Stopped() {
    return stopSignal.load() != 0;
}

void BeginCopy() {
    SetStopHandlers();
    copiesUnderway.fetch_add(1);
}

void EndCopy() {
    copiesUnderway.fetch_sub(1);
    EndIfStopped();
}

}  // namespace posix
}  // namespace platform

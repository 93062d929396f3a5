// Stopping: SIGINT, SIGTERM and SIGHUP that arrive during a copy are held
// until the copy has removed what it made, and during a write to standard
// output until the write is over; the output that the console still holds is
// written out before the run ends.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <signal.h>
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

}  // namespace posix
}  // namespace platform

// Runs of the Linux binary that a test steers while they go on: started
// with their streams where the test wants them, under a tracer, held up on
// a full output pipe, or signalled at a moment of the test's choosing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// Starts the Linux binary with the request's arguments in its cwd, as the
// user nobody and under the file-size limit when it says so, with standard input on /dev/null and its
// output on outFd and errFd. The environment is this process's with the
// C.UTF-8 locale and then the request's settings. A wrapper (a tracer and
// its options) is put before the program. Returns the process id, or -1.
pid_t StartSteered(const RunRequest& request, int outFd, int errFd,
                   const std::vector<std::string>& wrapper = std::vector<std::string>());

// What became of a steered run.
struct Ending {
    int status = -1;  // the exit status, or -1 when a signal ended it
    int signal = 0;   // the signal that ended it, or 0
};
Ending WaitEnding(pid_t child);

// A pipe whose write end holds only capacity bytes, for a run that nobody
// reads until the test is ready.
struct SmallPipe {
    int readFd = -1;
    int writeFd = -1;
    explicit SmallPipe(int capacity = 4096);
    ~SmallPipe();
    SmallPipe(const SmallPipe&) = delete;
    SmallPipe& operator=(const SmallPipe&) = delete;
    void CloseWriteEnd();
    // Everything still to come, until every writer is gone.
    std::string ReadToEnd();
};

// Waits until the run is held up by its full output pipe: the pipe holds
// bytes and their number has stopped moving. False after half a minute.
bool WaitUntilHeld(int readFd);

// A file beside the test directories that collects one stream of a run.
struct StreamFile {
    std::string path;
    int fd = -1;
    StreamFile();
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    std::string Read() const;
};

// Runs act in a child process that has become the user nobody, the
// attacker of the safety tests; true when act returned true there.
bool AsNobody(bool (*act)(void* context), void* context);

// Runs a shell command line for the test's own set-up (mkfs, mount, setfacl)
// and hands back its exit status, with what it wrote in output.
int Shell(const std::string& commandLine, std::string* output = nullptr);

// The text in single quotes for a shell command line.
std::string Quoted(const std::string& text);

}  // namespace e2e

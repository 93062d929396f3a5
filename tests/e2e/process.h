// Runs the built datemark (the Linux binary, or the Windows binary under
// Wine) as a child process in a directory of the test's own, steered as the
// case needs, and hands back its exit status and the exact bytes of its two
// output streams. Also the test's own helper processes: the attacker as the
// user nobody, and shell commands for set-up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

enum class OutputMode {
    Pipe,      // standard output and standard error are two pipes
    File,      // standard output is a regular file, standard error a pipe
    Terminal,  // standard output is a pseudo-terminal, standard error a pipe
    OneFile,   // both streams go into one regular file (read back as out)
    TerminalBoth,  // both streams on one pseudo-terminal (read back as out)
    TwoFiles,  // standard output and standard error each in a regular file of its own
};

struct RunRequest {
    std::vector<std::string> args;  // the arguments after the program name
    std::string cwd;                // a Linux path
    OutputMode outputMode = OutputMode::Pipe;
    std::vector<std::string> env;   // VAR=VALUE settings; each replaces VAR if it is set
    long long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes for the child
    // RLIMIT_NOFILE for the child, when not negative; it then starts with
    // its three streams open and no other descriptor, as from a shell.
    int descriptorLimit = -1;
    // Run as a user other than root: the user nobody when the suite runs as
    // root, the suite's own user otherwise.
    bool unprivileged = false;
    int timeoutSeconds = 120;       // counted from the call to Wait
    // Of standard output's pipe in bytes, 0 for the system's own. A small
    // pipe that the test does not read yet holds the run up once it is
    // full (see WaitUntilHeld).
    int pipeCapacity = 0;
    // When set, started in place of the program under test, with the same
    // arguments and environment (under Wine too for the Windows build):
    // "cmd" with the arguments /c and a batch file runs that file.
    std::string program;
    // A command put before the program, such as a tracer and its options;
    // found on the PATH.
    std::vector<std::string> wrapper;
    // When not negative, the run's clock stands still at this moment,
    // nanoseconds since 1970 (see clock.h).
    long long fixedClockNs = -1;
};

struct RunResult {
    int status = -1;  // the exit status, or -1 when a signal ended the run or it timed out
    int signal = 0;   // the signal that ended the run, or 0
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A run that has been started and not yet waited for: the child process and
// the ends of its streams that this process reads. Signals go to pid.
struct StartedRun {
    pid_t pid = -1;       // -1 when the run could not be started
    int pidFd = -1;       // becomes readable when the child ends, or -1
    int outFd = -1;       // the read end of standard output's pipe, or the terminal's master side
    int errFd = -1;       // the read end of standard error's pipe
    bool outIsTerminal = false;
    std::string outFile;  // the file that standard output goes into, in the file modes
    std::string errFile;  // the same for standard error, in TwoFiles mode
    int timeoutSeconds = 120;
};

// Starts the program under test as the request says and returns at once. The
// child gets the program's arguments, this process's environment with the
// target's locale (and, under Wine, its quiet debug setting), the fixed
// clock's settings when asked for, and then the request's settings, each of
// which replaces one of the same name. Every signal is at its default and
// none is blocked, so that a case can stop, interrupt or kill the run.
StartedRun Start(const RunRequest& request);

// Reads the run's streams until it has ended, or kills it once it has run
// for its timeout, and hands back its status and what it wrote. Every
// descriptor and file of the run is closed or removed afterwards.
RunResult Wait(StartedRun& run);

// Start and Wait in one.
RunResult Run(const RunRequest& request);

// Shorthand: run with these arguments in that directory, streams on pipes.
RunResult Run(const std::string& cwd, const std::vector<std::string>& args);

// A request for a run in cwd with these arguments, everything else as default.
RunRequest RequestIn(const std::string& cwd, const std::vector<std::string>& args, OutputMode mode = OutputMode::Pipe);

// A request for a run under a tracer (the wrapper), its streams in two
// files, the leak check of an instrumented build turned off.
RunRequest TracedRequest(const std::string& cwd, const std::vector<std::string>& args,
                         const std::vector<std::string>& wrapper);

// Waits until a run is held up by its full output pipe (outFd of a run
// started with a small pipeCapacity): the pipe holds bytes and their number
// has stopped moving. False after half a minute.
bool WaitUntilHeld(int outFd);

// The state letter of a process in /proc ("t" in a tracer's stop), or ""
// once it is gone.
std::string ProcessState(pid_t pid);

// The datemark process that a tracer (a run's wrapper) started, once it runs
// the program (a tracer may first start children of its own to try its
// options); -1 once the tracer has ended, or after ten seconds.
pid_t TraceeOf(pid_t tracer);

// True once the process has stayed in a tracer's stop for a quarter of a
// second, which only an injected delay holds it in that long.
bool HeldByTracer(pid_t pid);

// Runs act in a child process that has become the user nobody, the
// attacker of the safety tests; true when act returned true there.
bool AsNobody(bool (*act)(void* context), void* context);

// A link's target swapped by its owner: own, the file that the link leads
// to, moves aside to own + ".orig", and a link to victim takes its name, so
// that the same link now leads to victim. For AsNobody.
struct TargetSwap {
    std::string own;
    std::string victim;
};
bool SwapTargetForLink(void* context);

// True when the user nobody can open the path for reading.
bool NobodyCanRead(const std::string& path);

// Runs a shell command line for the test's own set-up (mkfs, mount, setfacl)
// and hands back its exit status, with what it wrote in output.
int Shell(const std::string& commandLine, std::string* output = nullptr);

// The text in single quotes for a shell command line.
std::string Quoted(const std::string& text);

}  // namespace e2e

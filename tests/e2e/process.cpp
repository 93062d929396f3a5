// Starting the program under test with its streams, user, limits and clock
// as a case asks, waiting for it, and the test's own helper processes.
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "clock.h"
#include "files.h"
#include "messages.h"
#include "target.h"

namespace e2e {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The value of a VAR=VALUE setting of the list, or empty.
std::string SettingOf(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& e : env) {
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            return e.substr(name.size() + 1);
        }
    }
    return std::string();
}

// The file that execvp would run for a command name, searched on the PATH
// that the child gets; a name with a slash stands as it is.
std::string FoundOnPath(const std::string& name, const std::string& path) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(':', begin);
        end = end == std::string::npos ? path.size() : end;
        const std::string directory = end == begin ? "." : path.substr(begin, end - begin);
        const std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return name;
}

// What the child runs and the environment that it gets, made in full
// before the fork: the strings and the lists of pointers into them.
struct Command {
    std::string file;  // the file that is executed
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<char*> argPointers;
    std::vector<char*> envPointers;
};

// Whether a case sets the number of workers itself.
bool ChoosesJobs(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") {
            return false;
        }
        if (a == "--jobs" || a.compare(0, 7, "--jobs=") == 0) {
            return true;
        }
    }
    return false;
}

void MakeCommand(const RunRequest& request, Command& command) {
    // The child changes directory, so a relative program path is made absolute.
    std::string exe = EnvOr("DATEMARK_EXE", "");
    if (char* absolute = realpath(exe.c_str(), nullptr)) {
        exe = absolute;
        free(absolute);
    }
    if (!request.program.empty()) {
        exe = request.program;
    }
    command.argv = request.wrapper;
    if (IsWindows()) {
        command.argv.push_back(EnvOr("DATEMARK_WINE", "wine"));
    }
    command.argv.push_back(exe);
    command.argv.insert(command.argv.end(), request.args.begin(), request.args.end());
    // DATEMARK_E2E_JOBS runs the Linux build with that many workers wherever
    // a case leaves the number to the run, so that the same cases show what
    // one thread does; the long option takes no place among the arguments
    // that the cap counts.
    const std::string jobs = EnvOr("DATEMARK_E2E_JOBS", "");
    if (!jobs.empty() && !IsWindows() && request.program.empty() && !ChoosesJobs(request.args)) {
        const auto first = command.argv.end() - static_cast<std::ptrdiff_t>(request.args.size());
        command.argv.insert(first, {"--jobs", jobs});
    }

    for (char** e = environ; *e != nullptr; ++e) {
        command.env.emplace_back(*e);
    }
    std::vector<std::string> settings;
    if (IsWindows()) {
        settings = {"LC_ALL=ja_JP.UTF-8", "WINEDEBUG=-all"};
    } else {
        // The Linux build speaks Japanese where this machine has the locale,
        // English elsewhere (DefaultForm says which); LANGUAGE, which would
        // choose another language, is cleared.
        settings = {DefaultForm() == MessageForm::Utf8 ? "LC_ALL=ja_JP.UTF-8" : "LC_ALL=C.UTF-8", "LANGUAGE="};
    }
    if (request.fixedClockNs >= 0) {
        const std::vector<std::string> clock = FixedClockSettings(request.fixedClockNs);
        settings.insert(settings.end(), clock.begin(), clock.end());
    }
    settings.insert(settings.end(), request.env.begin(), request.env.end());
    // A setting replaces one of the same name, since a child that finds a
    // name twice in its environment reads the first.
    for (const std::string& setting : settings) {
        std::string name = setting.substr(0, setting.find('=') + 1);
        auto sameName = [&name](const std::string& e) { return e.compare(0, name.size(), name) == 0; };
        command.env.erase(std::remove_if(command.env.begin(), command.env.end(), sameName), command.env.end());
        command.env.push_back(setting);
    }
    command.file = FoundOnPath(command.argv[0], SettingOf(command.env, "PATH"));
    // The lists point into the strings, which stay untouched from here on.
    for (std::string& a : command.argv) {
        command.argPointers.push_back(&a[0]);
    }
    command.argPointers.push_back(nullptr);
    for (std::string& e : command.env) {
        command.envPointers.push_back(&e[0]);
    }
    command.envPointers.push_back(nullptr);
}

// A file that collects one stream of a run. It lives beside the test
// directories, so that the run never sees it among its matches, and anyone
// may write it, so that an unprivileged run can.
std::string MakeStreamFile() {
    char name[] = "/tmp/datemark-e2e-out-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        return std::string();
    }
    close(fd);
    chmod(name, 0666);
    return name;
}

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A descriptor that becomes readable when the child ends, so that Wait
// learns of the end at once rather than at its next look; -1 on a kernel
// without pidfd_open.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

// Everything the child does between fork and exec. Whatever it needs was
// made before the fork (the command and its file, the lists of pointers,
// the user's ids, the terminal's name), so the child makes only system
// calls, besides cfmakeraw's changes to a record of its own: it allocates
// nothing and takes no lock that another thread of this process might have
// held at the fork. Exits with status 126 when it cannot become the user
// nobody, 125 when cwd cannot be entered and 127 when the command cannot be
// started.
struct ChildPlan {
    OutputMode mode = OutputMode::Pipe;
    int outWrite = -1;  // the write end of standard output's pipe
    int errWrite = -1;  // the write end of standard error's pipe
    const char* ptySlave = nullptr;
    const char* outFile = nullptr;
    const char* errFile = nullptr;
    long long fileSizeLimit = -1;
    int descriptorLimit = -1;
    bool becomeNobody = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const char* cwd = nullptr;
    const Command* command = nullptr;
};

[[noreturn]] void RunChild(const ChildPlan& plan) {
    setpgid(0, 0);
    // A signal that this process ignores or blocks would stay so in the
    // program, and the cases send signals to it.
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < 32; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            sigaction(signal, &byDefault, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    const OutputMode mode = plan.mode;
    if (mode == OutputMode::Pipe) {
        dup2(plan.outWrite, 1);
    } else if (mode == OutputMode::Terminal || mode == OutputMode::TerminalBoth) {
        setsid();
        int slave = open(plan.ptySlave, O_RDWR);
        // Raw mode, so that the terminal adds no carriage return of its
        // own and the test sees the program's bytes.
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        dup2(slave, 1);
        if (mode == OutputMode::TerminalBoth) {
            dup2(slave, 2);
        }
    } else {
        int fd = open(plan.outFile, O_WRONLY | O_TRUNC);
        dup2(fd, 1);
        if (mode == OutputMode::OneFile) {
            dup2(fd, 2);
        } else if (mode == OutputMode::TwoFiles) {
            dup2(open(plan.errFile, O_WRONLY | O_TRUNC), 2);
        }
    }
    if (plan.errWrite >= 0) {
        dup2(plan.errWrite, 2);
    }
    if (plan.fileSizeLimit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(plan.fileSizeLimit);
        limit.rlim_max = static_cast<rlim_t>(plan.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (plan.descriptorLimit >= 0) {
        syscall(SYS_close_range, 3U, ~0U, 0U);
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(plan.descriptorLimit);
        limit.rlim_max = static_cast<rlim_t>(plan.descriptorLimit);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (plan.becomeNobody && (setgroups(0, nullptr) != 0 || setgid(plan.gid) != 0 || setuid(plan.uid) != 0)) {
        _exit(126);
    }
    if (chdir(plan.cwd) != 0) {
        _exit(125);
    }
    execve(plan.command->file.c_str(), plan.command->argPointers.data(), plan.command->envPointers.data());
    _exit(127);
}

}  // namespace

StartedRun Start(const RunRequest& request) {
    StartedRun run;
    run.timeoutSeconds = request.timeoutSeconds;
    Command command;
    MakeCommand(request, command);
    const OutputMode mode = request.outputMode;
    run.outIsTerminal = mode == OutputMode::Terminal || mode == OutputMode::TerminalBoth;
    const bool errPiped = mode == OutputMode::Pipe || mode == OutputMode::File || mode == OutputMode::Terminal;

    ChildPlan plan;
    plan.mode = mode;
    plan.fileSizeLimit = request.fileSizeLimit;
    plan.descriptorLimit = request.descriptorLimit;
    plan.becomeNobody = request.unprivileged && IsRoot();
    if (plan.becomeNobody) {
        plan.uid = NobodyUid();
        plan.gid = NobodyGid();
    }
    plan.cwd = request.cwd.c_str();
    plan.command = &command;

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    std::string ptySlave;
    if (errPiped) {
        if (pipe(errPipe) != 0) {
            return run;
        }
        run.errFd = errPipe[0];
    }
    if (mode == OutputMode::Pipe) {
        if (pipe(outPipe) != 0) {
            CloseIfOpen(errPipe[1]);
            return run;
        }
        run.outFd = outPipe[0];
        if (request.pipeCapacity > 0) {
            fcntl(outPipe[1], F_SETPIPE_SZ, request.pipeCapacity);
        }
    } else if (run.outIsTerminal) {
        run.outFd = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(run.outFd);
        unlockpt(run.outFd);
        ptySlave = ptsname(run.outFd);
    } else {
        run.outFile = MakeStreamFile();
        if (mode == OutputMode::TwoFiles) {
            run.errFile = MakeStreamFile();
        }
    }
    plan.outWrite = outPipe[1];
    plan.errWrite = errPipe[1];
    plan.ptySlave = ptySlave.c_str();
    plan.outFile = run.outFile.c_str();
    plan.errFile = run.errFile.c_str();

    run.pid = fork();
    if (run.pid == 0) {
        RunChild(plan);
    }
    if (run.pid > 0) {
        run.pidFd = OpenPidFd(run.pid);
    }
    CloseIfOpen(errPipe[1]);
    CloseIfOpen(outPipe[1]);
    return run;
}

RunResult Wait(StartedRun& run) {
    RunResult result;
    // Each stream that is read, and the text that it goes into; after them
    // the descriptor that tells of the child's end.
    std::vector<struct pollfd> fds;
    std::vector<std::string*> into;
    std::size_t terminal = SIZE_MAX;  // the terminal's place among them, if any
    if (run.outFd >= 0) {
        terminal = run.outIsTerminal ? fds.size() : terminal;
        fds.push_back({run.outFd, POLLIN, 0});
        into.push_back(&result.out);
    }
    if (run.errFd >= 0) {
        fds.push_back({run.errFd, POLLIN, 0});
        into.push_back(&result.err);
    }
    const std::size_t streams = fds.size();
    fds.push_back({run.pidFd, POLLIN, 0});
    auto closeAll = [&fds]() {
        for (auto& p : fds) {
            CloseIfOpen(p.fd);
        }
    };

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    bool exited = run.pid <= 0;
    struct timespec exitTime = start;
    char buffer[65536];
    for (;;) {
        bool anyOpen = false;
        for (std::size_t i = 0; i < streams; ++i) {
            anyOpen = anyOpen || fds[i].fd >= 0;
        }
        if (!anyOpen && exited) {
            break;
        }
        if (run.pid <= 0) {
            closeAll();
            continue;
        }
        int ready = poll(fds.data(), fds.size(), 100);
        if (ready > 0) {
            for (std::size_t i = 0; i < streams; ++i) {
                struct pollfd& p = fds[i];
                if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                ssize_t got = read(p.fd, buffer, sizeof buffer);
                if (got > 0) {
                    into[i]->append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    // A terminal reports EIO once its last writer is gone.
                    CloseIfOpen(p.fd);
                }
            }
        }
        if (!exited && waitpid(run.pid, &status, WNOHANG) == run.pid) {
            exited = true;
            CloseIfOpen(fds[streams].fd);
            clock_gettime(CLOCK_MONOTONIC, &exitTime);
            if (terminal != SIZE_MAX && fds[terminal].fd >= 0) {
                // Drain what the terminal still holds, then stop reading it.
                // The terminal may hand over the last bytes a moment after
                // the writer is gone, so reading stops only after a quiet
                // spell, or when no writer is left (EIO).
                struct pollfd one = {fds[terminal].fd, POLLIN, 0};
                while (poll(&one, 1, 200) > 0) {
                    ssize_t got = read(fds[terminal].fd, buffer, sizeof buffer);
                    if (got <= 0) {
                        break;
                    }
                    result.out.append(buffer, static_cast<std::size_t>(got));
                }
                CloseIfOpen(fds[terminal].fd);
            }
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A process that the child left behind (Wine starting its services
        // for a new prefix) may hold the pipes open; once the child is gone,
        // its output is complete after a short grace period.
        if (exited && now.tv_sec - exitTime.tv_sec > 5) {
            closeAll();
        }
        if (!exited && now.tv_sec - start.tv_sec > run.timeoutSeconds) {
            kill(-run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            result.timedOut = true;
            exited = true;
            closeAll();
        }
    }
    if (run.pid > 0 && !result.timedOut) {
        if (WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    run.pid = -1;
    run.pidFd = -1;
    run.outFd = -1;
    run.errFd = -1;
    if (!run.outFile.empty()) {
        result.out = ReadFileBytes(run.outFile);
        unlink(run.outFile.c_str());
        run.outFile.clear();
    }
    if (!run.errFile.empty()) {
        result.err = ReadFileBytes(run.errFile);
        unlink(run.errFile.c_str());
        run.errFile.clear();
    }
    return result;
}

RunResult Run(const RunRequest& request) {
    StartedRun run = Start(request);
    return Wait(run);
}

RunRequest RequestIn(const std::string& cwd, const std::vector<std::string>& args, OutputMode mode) {
    RunRequest request;
    request.cwd = cwd;
    request.args = args;
    request.outputMode = mode;
    return request;
}

RunRequest TracedRequest(const std::string& cwd, const std::vector<std::string>& args,
                         const std::vector<std::string>& wrapper) {
    RunRequest request = RequestIn(cwd, args, OutputMode::TwoFiles);
    request.wrapper = wrapper;
    // An instrumented build's leak check cannot work under a tracer; every
    // other setting of the sanitizers stays.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    request.env.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    return request;
}

RunResult Run(const std::string& cwd, const std::vector<std::string>& args) {
    return Run(RequestIn(cwd, args));
}

bool WaitUntilHeld(int outFd) {
    int held = -1;
    int steady = 0;
    for (int round = 0; round < 600 && steady < 5; ++round) {
        usleep(50 * 1000);
        int now = 0;
        ioctl(outFd, FIONREAD, &now);
        steady = now > 0 && now == held ? steady + 1 : 0;
        held = now;
    }
    return steady >= 5;
}

std::string ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2, 1);
}

pid_t TraceeOf(pid_t tracer) {
    const std::string path = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    for (int round = 0; round < 1000; ++round) {
        // A tracer that has ended has no child left to find.
        const std::string state = ProcessState(tracer);
        if (state.empty() || state == "Z") {
            return -1;
        }
        std::ifstream children(path);
        for (long pid = -1; children >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "datemark") {
                return static_cast<pid_t>(pid);
            }
        }
        usleep(10 * 1000);
    }
    return -1;
}

bool HeldByTracer(pid_t pid) {
    int steady = 0;
    for (int round = 0; round < 400 && steady < 5; ++round) {
        usleep(50 * 1000);
        steady = ProcessState(pid) == "t" ? steady + 1 : 0;
    }
    return steady >= 5;
}

bool AsNobody(bool (*act)(void* context), void* context) {
    const uid_t uid = NobodyUid();
    const gid_t gid = NobodyGid();
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        _exit(act(context) ? 0 : 1);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SwapTargetForLink(void* context) {
    const TargetSwap& swap = *static_cast<TargetSwap*>(context);
    return rename(swap.own.c_str(), (swap.own + ".orig").c_str()) == 0 &&
           symlink(swap.victim.c_str(), swap.own.c_str()) == 0;
}

bool NobodyCanRead(const std::string& path) {
    // The path is copied before the fork, so the child only opens it.
    std::string copy = path;
    return AsNobody(
        [](void* context) {
            const int fd = open(static_cast<const char*>(context), O_RDONLY);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            return false;
        },
        copy.data());
}

int Shell(const std::string& commandLine, std::string* output) {
    const std::string line = commandLine + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, got);
    }
    int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace e2e

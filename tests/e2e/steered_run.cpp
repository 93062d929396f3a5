/*
 * Starts the program under test as a child that the caller can signal, stall or starve of output
 * space, and collects what it leaves behind. StartSteered returns while the child still runs, its
 * output going to descriptors the caller supplies, such as a SmallPipe's write end or a
 * StreamFile. WaitUntilHeld can then tell when output has stopped moving in an unread pipe, and
 * WaitEnding reaps the child. AsNobody and Shell run side tasks in processes of their own and wait
 * for them.
 */
#include "steered_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace e2e {

// Returns the child's pid, or -1 when the fork fails; the caller must reap the child. The parent's
// outFd and errFd stay open, so a pipe reader sees no end until the parent closes its write end
// too.
pid_t StartSteered(const RunRequest& request, int outFd, int errFd, const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv = wrapper;
    std::string exe;
    if (const char* given = std::getenv("DATEMARK_EXE")) {
        exe = given;
    }
    // The child changes directory, so a relative program path is made absolute.
    if (char* absolute = realpath(exe.c_str(), nullptr)) {
        exe = absolute;
        std::free(absolute);
    }
    argv.push_back(exe);
    argv.insert(argv.end(), request.args.begin(), request.args.end());

    // The locale that Start gives the Linux build, so that DefaultForm holds here too.
    std::vector<std::string> settings = {
        DefaultForm() == MessageForm::Utf8 ? "LC_ALL=ja_JP.UTF-8" : "LC_ALL=C.UTF-8", "LANGUAGE="};
    settings.insert(settings.end(), request.env.begin(), request.env.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    // Later settings win: each one erases earlier entries of its name, so an LC_ALL in request.env
    // replaces the default above. The name keeps its "=", so "LC_ALL=" cannot match a longer name.
    for (const std::string& setting : settings) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        for (auto it = env.begin(); it != env.end();) {
            it = it->compare(0, name.size(), name) == 0 ? env.erase(it) : it + 1;
        }
        env.push_back(setting);
    }
    // The lists of pointers are made before the fork, so that the child only
    // sets up its streams and its user.
    std::vector<char*> argPointers;
    for (std::string& arg : argv) {
        argPointers.push_back(&arg[0]);
    }
    argPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& setting : env) {
        envPointers.push_back(&setting[0]);
    }
    envPointers.push_back(nullptr);
    const uid_t uid = NobodyUid();
    const gid_t gid = NobodyGid();

    pid_t child = fork();
    if (child != 0) {
        return child;
    }
    // A signal that this process ignores or blocks would stay so in the
    // program, and the tests send signals to it.
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) {
        std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int devNull = open("/dev/null", O_RDONLY);
    // The copies made by dup2 lack the close-on-exec flag, so they survive the exec while a
    // SmallPipe's own descriptors close.
    dup2(devNull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (request.fileSizeLimit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = static_cast<rlim_t>(request.fileSizeLimit);
        limit.rlim_max = static_cast<rlim_t>(request.fileSizeLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Groups go first, because after setuid the process may no longer change them. The chdir below
    // then runs with the reduced rights.
    if (request.unprivileged && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
        _exit(126);
    }
    if (chdir(request.cwd.c_str()) != 0) {
        _exit(125);
    }
    execve(argPointers[0], argPointers.data(), envPointers.data());
    // A wrapper is found on the PATH.
    execvpe(argPointers[0], argPointers.data(), envPointers.data());
    _exit(127);
}

Ending WaitEnding(pid_t child) {
    Ending ending;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal handled during the wait only interrupts it; another error returns the Ending as
        // constructed.
        if (errno != EINTR) {
            return ending;
        }
    }
    if (WIFEXITED(status)) {
        ending.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        ending.signal = WTERMSIG(status);
    }
    return ending;
}

SmallPipe::SmallPipe(int capacity) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        readFd = ends[0];
        writeFd = ends[1];
        fcntl(writeFd, F_SETPIPE_SZ, capacity);
    }
}

SmallPipe::~SmallPipe() {
    CloseWriteEnd();
    if (readFd >= 0) {
        close(readFd);
    }
}

void SmallPipe::CloseWriteEnd() {
    if (writeFd >= 0) {
        close(writeFd);
        writeFd = -1;
    }
}

std::string SmallPipe::ReadToEnd() {
    // While this process holds a write end, read would block instead of reporting the end.
    CloseWriteEnd();
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(readFd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return text;
}

// Waits up to 30 seconds (600 rounds of 50 ms) for a writer to stall. Readings of 0, 4096 and then
// five more of 4096 bring steady to 5; an empty pipe never counts.
bool WaitUntilHeld(int readFd) {
    int held = -1;
    int steady = 0;
    for (int round = 0; round < 600 && steady < 5; ++round) {
        usleep(50 * 1000);
        int now = 0;
        ioctl(readFd, FIONREAD, &now);
        steady = now > 0 && now == held ? steady + 1 : 0;
        held = now;
    }
    return steady >= 5;
}

StreamFile::StreamFile() {
    char name[] = "/tmp/datemark-stream-XXXXXX";
    fd = mkostemp(name, O_CLOEXEC);
    path = name;
}

StreamFile::~StreamFile() {
    if (fd >= 0) {
        close(fd);
    }
    unlink(path.c_str());
}

std::string StreamFile::Read() const {
    return ReadFileBytes(path);
}

// Dropping the user cannot be undone, so act runs in a child; what it writes to context memory is
// not seen by the caller.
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
    return child > 0 && WaitEnding(child).status == 0;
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
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and reopens: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace e2e

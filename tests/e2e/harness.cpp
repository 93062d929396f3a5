/*
 * Runs the program under test as a child process, captures the bytes it writes and its exit
 * status, and builds the files and expected texts to hold against them. A request passes through
 * Start, which forks the child with its streams arranged by output mode, then through Wait, which
 * reads the streams, reaps the child and clears the handles that the two share. Expected texts
 * begin as UTF-8 catalogue entries and are turned into the bytes of the chosen form. Environment
 * variables select the Linux build or the Windows build under Wine. Timed runs are bracketed by
 * two clock readings, against which stamps and file times are checked.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Works depth first, since rmdir takes only an empty directory. Because lstat does not follow
// links, a symbolic link is itself unlinked and the folder it points to keeps its contents. Errors
// are ignored, and a missing path is no error.
void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken the permissions away, and without them an ordinary user could
        // neither list the folder nor empty it.
        chmod(path.c_str(), 0700);
        for (const std::string& name : ListNamesInDirectoryOrder(path)) {
            RemoveTree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

bool IsWindows() {
    return EnvOr("DATEMARK_TARGET", "linux") == "windows";
}

bool SkipsAreFailures() {
    return EnvOr("DATEMARK_REQUIRE_WINDOWS", "0") == "1";
}

// Converts the whole text in one iconv call. An unknown encoding name or input that iconv refuses
// gives an empty string, which is also the result for empty input.
std::string Convert(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string();
    }
    // The buffer has room for the output of a single call. A Japanese character of 3 UTF-8 bytes
    // gets 3 * 4 + 16 = 28 bytes, of which CP932 uses 2.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = &out[0];
    std::size_t outLeft = out.size();
    std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1)) {
        return std::string();
    }
    // iconv lowers outLeft by what it wrote, so 28 bytes with 26 left are cut to the 2 that were
    // converted.
    out.resize(out.size() - outLeft);
    return out;
}

// Gives a path as the program sees and prints it. Under Wine the drive Z: stands for the root
// directory, so /tmp/a becomes Z:\tmp\a, then goes through ProgramBytes for the encoding.
std::string ProgramPath(const std::string& linuxPath) {
    if (!IsWindows()) {
        return linuxPath;
    }
    std::string path = "Z:" + linuxPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return ProgramBytes(path);
}

// Lengths may change here: a Japanese character that takes 3 bytes in UTF-8 takes 2 in CP932. Code
// that counts the program's bytes must therefore measure the result, as MakeDirectoryOfLength
// does.
std::string ProgramBytes(const std::string& utf8) {
    if (!IsWindows()) {
        return utf8;
    }
    return Convert(utf8, "UTF-8", "CP932");
}

std::string LineEnd() {
    return IsWindows() ? "\r\n" : "\n";
}

// On Linux the locale is probed at the first call and the answer kept. ProgramCommand sets the
// child's locale from the same answer, so the language asked for and the language expected agree
// for the whole test process.
MessageForm DefaultForm() {
    if (IsWindows()) {
        return MessageForm::ShiftJis;
    }
    static const MessageForm linuxForm = HaveLocale("ja_JP.UTF-8") ? MessageForm::Utf8 : MessageForm::English;
    return linuxForm;
}

// Replaces the first %s only; without one, arg is dropped. The argument goes in before the line
// ends are changed, so a newline inside it is changed too. Going byte by byte is sound for CP932
// as well, because neither a newline nor a percent sign occurs as the second byte of one of its
// characters.
std::string ExpandMessage(const std::string& text, const std::string& arg) {
    std::string inserted = text;
    std::size_t at = inserted.find("%s");
    if (at != std::string::npos) {
        inserted.replace(at, 2, arg);
    }
    const std::string lineEnd = LineEnd();
    std::string out;
    for (char c : inserted) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// The first line has a full-width space, U+3000, after the version, where the English text has an
// ordinary one.
const char kUsageText[] =
    "datemark ver1.1\u3000=== 日時をファイル名に付加する (ファイル名+日時)===\n"
    "Usage: datemark [-options] (infile)\n"
    "Options:\n"
    " -t: コピー、リネームしたファイルの更新日時も変更する\n"
    " -s: 入力ファイルの更新日時だけ変更し、リネーム、コピーしない(touch.exeと同じ)\n"
    " -r: 現在の日時を付加した名前にリネームする(default)\n"
    " -c: 現在の日時を付加した名前でコピーを作成する\n"
    " -f: フォルダも対象にする(対象外がdefault)\n"
    " -x: 日付+ファイル名形式にする\n";

const char kUsageEnglish[] =
    "datemark ver1.1 === adds the date and time to file names (name+datetime) ===\n"
    "Usage: datemark [-options] (infile)\n"
    "Options:\n"
    " -t: also set the times of the copied or renamed file\n"
    " -s: only set the times of the input file; no rename, no copy (like touch)\n"
    " -r: rename to the name with the current date and time added (default)\n"
    " -c: make a copy under the name with the current date and time added\n"
    " -f: act on folders too (by default they are skipped)\n"
    " -x: put the date and time before the file name\n";

// The English text of each catalogue text, found by its Japanese one.
struct EnglishText {
    // Serves as the key: CatalogueBytes compares it by content, so the text must equal the
    // catalogue entry exactly.
    const char* japanese;
    const char* english;
};
// The two progress lines map to themselves, as they read the same in English. A new catalogue
// message needs a row here before the English form can be expected.
const EnglishText kEnglish[] = {
    {kUsageText, kUsageEnglish},
    {kMsgOneFileOnly, "Give only one file name\n"},
    {kMsgNoCurrentDir, "The current directory cannot be read\n"},
    {kMsgFileNotFound, "File (%s) not found\n"},
    {kMsgFrom, kMsgFrom},
    {kMsgTo, kMsgTo},
    {kMsgTimeFailed, "Setting the file times failed\n"},
    {kMsgCopyFailed, "Copy failed!!\n"},
    {kMsgRenameFailed, "Rename failed!!\n"},
    {kMsgTimeFailedAfter, "Setting the file times failed!!\n"},
    {kMsgUnknownOption, "unknown option '%s'\n"},
    {kMsgNoTarget, "no file name given\n"},
    {kMsgTooManyArguments, "too many arguments (at most five)\n"},
    {kMsgWriteError, "write error: %s\n"},
    {kReasonOutsideDirectory, "the new name lies outside the entry's directory"},
    {kReasonOthersLink, "a link that another user owns"},
    {kReasonUnsafeFolderRename, "this file system would lose the folder's contents"},
    {kReasonFolderWithoutF, "is a folder (-f acts on folders)"},
};

}  // namespace

// Builds the complete bytes of one message. On Linux in English, kMsgOneFileOnly gives "datemark:
// Give only one file name" and a newline; the Windows build gets no such prefix.
std::string Expected(const std::string& utf8Text, const std::string& arg, MessageForm form) {
    // The Linux build names itself before every message on standard error;
    // the progress lines and the usage text are no such messages.
    const bool message = utf8Text != kMsgFrom && utf8Text != kMsgTo && utf8Text != kUsageText;
    const std::string prefix = !IsWindows() && message ? "datemark: " : "";
    return prefix + CatalogueBytes(utf8Text, arg, form);
}

// Only the catalogue text is converted, and arg is inserted afterwards as it stands. Callers must
// hand over arg in the program's own bytes, for example from ProgramPath.
std::string CatalogueBytes(const std::string& utf8Text, const std::string& arg, MessageForm form) {
    switch (form) {
        case MessageForm::ShiftJis:
            return ExpandMessage(Convert(utf8Text, "UTF-8", "CP932"), arg);
        case MessageForm::Utf8:
            return ExpandMessage(utf8Text, arg);
        case MessageForm::English:
            break;
    }
    for (const EnglishText& e : kEnglish) {
        if (utf8Text == e.japanese) {
            return ExpandMessage(e.english, arg);
        }
    }
    // A text without an English one can never be what the program wrote.
    return "(no English text for: " + utf8Text + ")";
}

std::string UsageBytes(MessageForm form) {
    return Expected(kUsageText, std::string(), form);
}

bool HaveLocale(const char* name) {
    // The name is copied because setlocale returns storage that a later call may overwrite. The
    // old locale is put back whether or not the trial succeeds, so the probe leaves the process as
    // it was.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    bool ok = std::setlocale(LC_CTYPE, name) != nullptr;
    std::setlocale(LC_CTYPE, saved.c_str());
    return ok;
}

RunRequest RequestIn(const std::string& cwd, const std::vector<std::string>& args, OutputMode mode) {
    RunRequest request;
    request.cwd = cwd;
    request.args = args;
    request.outputMode = mode;
    return request;
}

RunResult Run(const std::string& cwd, const std::vector<std::string>& args) {
    return Run(RequestIn(cwd, args));
}

namespace {

// What Start runs: the program under test, through Wine for the Windows
// build, and the environment that it gets.
struct Command {
    // The first entry is what execvpe looks up, in PATH if it holds no slash.
    std::vector<std::string> argv;
    // Entries have the form NAME=value, with each name that the harness or the request sets
    // occurring once.
    std::vector<std::string> env;
};

// The environment is layered: the inherited variables come first, then the harness's own settings,
// then those of the request. Later layers win, so a request that sets LC_ALL overrides the locale
// chosen here.
Command ProgramCommand(const RunRequest& request) {
    Command command;
    // The child changes directory, so a relative program path is made absolute.
    std::string exe = EnvOr("DATEMARK_EXE", "");
    // Given a null buffer, realpath allocates the result, hence the free. When it cannot resolve
    // the name, the name stays as it was given.
    if (char* absolute = realpath(exe.c_str(), nullptr)) {
        exe = absolute;
        free(absolute);
    }
    // A program named by the request takes precedence and is used as written, so a relative path
    // with a slash would be resolved from the run's directory.
    if (!request.program.empty()) {
        exe = request.program;
    }
    if (IsWindows()) {
        command.argv.push_back(EnvOr("DATEMARK_WINE", "wine"));
    }
    command.argv.push_back(exe);
    command.argv.insert(command.argv.end(), request.args.begin(), request.args.end());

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
    settings.insert(settings.end(), request.env.begin(), request.env.end());
    // A setting replaces one of the same name, since a child that finds a
    // name twice in its environment reads the first.
    for (const std::string& setting : settings) {
        // The name keeps its '=', so that a setting of LANG does not also remove LANGUAGE. Each
        // setting must contain one: without it the name would be empty and match every entry.
        std::string name = setting.substr(0, setting.find('=') + 1);
        auto sameName = [&name](const std::string& e) { return e.compare(0, name.size(), name) == 0; };
        command.env.erase(std::remove_if(command.env.begin(), command.env.end(), sameName), command.env.end());
        command.env.push_back(setting);
    }
    return command;
}

// For the child after fork, its streams set up: enters cwd and replaces the
// process with the command. Exits with status 125 when cwd cannot be
// entered and 127 when the command cannot be started. The command is built
// before the fork, which leaves the child only its lists of pointers to make.
[[noreturn]] void ExecProgram(const Command& command, const std::string& cwd) {
    if (chdir(cwd.c_str()) != 0) {
        // _exit skips the exit handlers and the buffered output that the child inherited from the
        // test process; exit would run and write them a second time.
        _exit(125);
    }
    // execvpe reads the strings and writes none of them.
    std::vector<char*> cargv;
    for (const std::string& a : command.argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    // exec finds the end of each list by a null pointer.
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (const std::string& e : command.env) {
        cenv.push_back(const_cast<char*>(e.c_str()));
    }
    cenv.push_back(nullptr);
    execvpe(cargv[0], cargv.data(), cenv.data());
    // Reached only when execvpe failed, since on success it does not return.
    _exit(127);
}

// A file that collects one stream of a run. It lives beside the test
// directories, so that the run never sees it among its matches, and anyone
// may write it, so that an unprivileged run can.
std::string MakeStreamFile() {
    // mkstemp writes the chosen name over the X's, so this must be an array of its own and not a
    // pointer to a literal.
    char name[] = "/tmp/datemark-e2e-out-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        return std::string();
    }
    // Only the name is kept: the child opens the file itself, and Wait reads it by name and
    // deletes it.
    close(fd);
    // mkstemp creates the file for its owner alone, and chmod, unlike a mode given at creation, is
    // not reduced by the umask.
    chmod(name, 0666);
    return name;
}

// The -1 makes a second call harmless. It also takes the entry out of Wait's polling, as poll
// skips negative descriptors.
void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

// Returns without waiting, so a caller can act while the program runs; each started run has to be
// passed to Wait, which frees what it holds. If a pipe cannot be made, the function returns before
// the fork, with no child started.
StartedRun Start(const RunRequest& request) {
    StartedRun run;
    run.timeoutSeconds = request.timeoutSeconds;
    const Command command = ProgramCommand(request);
    const OutputMode mode = request.outputMode;
    run.outIsTerminal = mode == OutputMode::Terminal || mode == OutputMode::TerminalBoth;
    // In the remaining modes standard error goes elsewhere: to the terminal for TerminalBoth, to
    // the shared file for OneFile, to a second file for TwoFiles.
    const bool errPiped = mode == OutputMode::Pipe || mode == OutputMode::File || mode == OutputMode::Terminal;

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
            // With a small capacity the writer blocks sooner while nobody reads. The kernel may
            // round the size up, to a page at least.
            fcntl(outPipe[1], F_SETPIPE_SZ, request.pipeCapacity);
        }
    } else if (run.outIsTerminal) {
        // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process.
        // grantpt and unlockpt have to come before the other side is opened, and its name is
        // fetched before the fork so that the child has it.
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

    run.pid = fork();
    if (run.pid == 0) {
        // The child leads a process group whose number is its pid, which lets Wait kill it
        // together with its descendants.
        setpgid(0, 0);
        // Reading standard input meets the end of the file at once, so no run waits for input from
        // the terminal of whoever started the tests.
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        if (mode == OutputMode::Pipe) {
            dup2(outPipe[1], 1);
        } else if (run.outIsTerminal) {
            setsid();
            int slave = open(ptySlave.c_str(), O_RDWR);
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
            int fd = open(run.outFile.c_str(), O_WRONLY | O_TRUNC);
            dup2(fd, 1);
            if (mode == OutputMode::OneFile) {
                // Both streams share one open file and so one write position. Their output stands
                // in the order written, where two separate opens would overwrite each other.
                dup2(fd, 2);
            } else if (mode == OutputMode::TwoFiles) {
                dup2(open(run.errFile.c_str(), O_WRONLY | O_TRUNC), 2);
            }
        }
        if (errPiped) {
            dup2(errPipe[1], 2);
        }
        // A negative limit means none, while 0 lets no file grow. The limit covers every regular
        // file that the program writes, including one that collects its output. The hard limit is
        // lowered too, so that an unprivileged program cannot raise it again.
        if (request.fileSizeLimit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = static_cast<rlim_t>(request.fileSizeLimit);
            limit.rlim_max = static_cast<rlim_t>(request.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (request.unprivileged) {
            // The user must change last, since without root's rights the group calls would be
            // refused. Status 126 sets this failure apart from the 125 and 127 of ExecProgram.
            if (setgroups(0, nullptr) != 0 || setgid(NobodyGid()) != 0 || setuid(NobodyUid()) != 0) {
                _exit(126);
            }
        }
        ExecProgram(command, request.cwd);
    }
    // The parent gives up its copies of the write ends. While it held one, reading would never
    // reach the end of the stream, even after the child had gone.
    CloseIfOpen(errPipe[1]);
    CloseIfOpen(outPipe[1]);
    return run;
}

// Reads and checks for the exit in turn, because a child that fills a pipe would block for ever if
// the exit were awaited first. Afterwards the run holds no pid, descriptor or file, so a second
// call finds nothing to collect.
RunResult Wait(StartedRun& run) {
    RunResult result;
    // Each stream that is read, and the text that it goes into.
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
    auto closeAll = [&fds]() {
        for (auto& p : fds) {
            CloseIfOpen(p.fd);
        }
    };

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status = 0;
    // With no child, because a pipe or the fork failed, the run counts as finished and the loop
    // only closes what is open.
    bool exited = run.pid <= 0;
    struct timespec exitTime = start;
    char buffer[65536];
    for (;;) {
        bool anyOpen = false;
        // The loop needs both conditions to end: every stream closed and the child reaped. Output
        // may still arrive after the exit, and a child may close its streams long before it exits.
        for (auto& p : fds) {
            anyOpen = anyOpen || p.fd >= 0;
        }
        if (!anyOpen && exited) {
            break;
        }
        if (run.pid <= 0) {
            closeAll();
            continue;
        }
        // The 100 milliseconds bound how long an exit or a timeout goes unnoticed. When output
        // goes to files there is nothing to poll, and the call merely paces the loop.
        int ready = poll(fds.data(), fds.size(), 100);
        if (ready > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                struct pollfd& p = fds[i];
                // A hang-up counts as readable, since the read is what fetches the remaining bytes
                // and then reports the end.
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
        // WNOHANG returns 0 while the child runs, so the streams go on being read. Testing this
        // before the timeout spares a child that ended in the same round from being reported as
        // timed out.
        if (!exited && waitpid(run.pid, &status, WNOHANG) == run.pid) {
            exited = true;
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
            // The negative number addresses the child's whole process group. The child cannot
            // ignore SIGKILL, so the blocking waitpid that follows can reap it.
            kill(-run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            result.timedOut = true;
            exited = true;
            closeAll();
        }
    }
    // Only a normal exit sets the status. A child that a signal ended, or that was never started,
    // leaves the field at its initial value.
    if (run.pid > 0 && !result.timedOut && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    run.pid = -1;
    run.outFd = -1;
    run.errFd = -1;
    // The files are read only once the child is reaped, when its writes are complete.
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

// The length is that of the path as the program sees it, so Z: counts for two bytes on Windows.
// The result is empty when the length cannot be met exactly: the base is already longer, or one
// byte remains.
std::string MakeDirectoryOfLength(const std::string& base, std::size_t length) {
    std::string path = base;
    std::size_t seen = ProgramPath(path).size();
    char letter = 'a';
    while (seen < length) {
        // Each level adds its separator and a name of at most 200 bytes, and
        // never leaves a single byte over, which no level could take.
        const std::size_t remaining = length - seen;
        if (remaining == 1) {
            return std::string();
        }
        // With 201 bytes left, a separator and 200 letters finish the path. With 202, a name of
        // 200 would leave one byte over, so min(200, 199) gives 199 and leaves 2, enough for a
        // separator and one letter.
        const std::size_t name = remaining <= 201 ? remaining - 1 : std::min<std::size_t>(200, remaining - 3);
        path += "/" + std::string(name, letter);
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
        // Each level is made at once, because mkdir creates only the last part of a path.
        MakeDirectory(path);
        seen = ProgramPath(path).size();
    }
    return seen == length ? path : std::string();
}

// When mkdtemp fails, path_ stays empty, and the destructor then removes nothing.
TempDir::TempDir() {
    std::string base = EnvOr("TMPDIR", "/tmp");
    std::string pattern = base + "/datemark-e2e-XXXXXX";
    // mkdtemp fills in the name in place, so it gets a writable copy with its own terminating
    // zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) {
        path_ = name.data();
        // The unprivileged runs must be able to work in it.
        chmod(path_.c_str(), 0777);
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        RemoveTree(path_);
    }
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty. A test that must tell the two apart needs Exists as
// well.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The link itself is examined, so one that points nowhere still exists.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Unlike Exists this follows links, so a link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The umask reduces the mode, and a directory that already exists is left as it is.
void MakeDirectory(const std::string& path) {
    mkdir(path.c_str(), 0777);
}

// Sorting by byte value makes the result independent of the order in which the file system stores
// its entries.
std::vector<std::string> ListNames(const std::string& path) {
    std::vector<std::string> names = ListNamesInDirectoryOrder(path);
    std::sort(names.begin(), names.end());
    return names;
}

// Times are nanoseconds since 1970 in one number, so 1.5 seconds is 1500000000. Links are followed
// here, while SetTimes acts on the link itself. For a missing path the fields keep their initial
// values.
Times GetTimes(const std::string& path) {
    struct stat st;
    Times times;
    if (stat(path.c_str(), &st) == 0) {
        times.access = st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec;
        times.write = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return times;
}

// Splits 1500000000 into 1 second and 500000000 nanoseconds. A moment before 1970 has to be a
// whole second, as a negative remainder is no valid nanosecond count.
void SetTimes(const std::string& path, long long accessNs, long long writeNs) {
    struct timespec times[2];
    times[0].tv_sec = accessNs / 1000000000LL;
    times[0].tv_nsec = accessNs % 1000000000LL;
    times[1].tv_sec = writeNs / 1000000000LL;
    times[1].tv_nsec = writeNs % 1000000000LL;
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

uid_t NobodyUid() {
    struct passwd* pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : 65534;
}

// Where no group has this name, the fixed number serves instead, as it does in NobodyUid.
gid_t NobodyGid() {
    struct group* gr = getgrnam("nogroup");
    return gr != nullptr ? gr->gr_gid : 65534;
}

// Returns the leftmost 14 digits in a row, or an empty string. From a longer run it takes the
// first 14: x123456789012345 gives 12345678901234. Adding 14 to i, and not subtracting it from the
// size, keeps short names from wrapping the unsigned number round.
std::string FindStamp(const std::string& name) {
    for (std::size_t i = 0; i + 14 <= name.size(); ++i) {
        bool digits = true;
        for (std::size_t k = 0; k < 14 && digits; ++k) {
            digits = name[i + k] >= '0' && name[i + k] <= '9';
        }
        if (digits) {
            return name.substr(i, 14);
        }
    }
    return std::string();
}

std::string StampNow() {
    return StampAt(NowNs());
}

std::string WithStamp(const std::string& pattern, const std::string& stamp) {
    std::string name = pattern;
    // The search goes on behind the inserted stamp, so a stamp that held the searched word could
    // not be replaced again without end.
    for (std::size_t at = name.find("STAMP"); at != std::string::npos; at = name.find("STAMP", at + stamp.size())) {
        name.replace(at, 5, stamp);
    }
    return name;
}

// Uses the calendar clock, because the result is compared with file times and stamps. Wait
// measures durations with the monotonic clock, which adjustments of the date do not move.
long long NowNs() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// With tz given, the zone is switched for the whole process during the conversion and then
// restored, so no other thread may use the environment or local time meanwhile. An empty tz means
// the zone in force.
std::string StampAt(long long ns, const std::string& tz) {
    std::string saved;
    bool hadZone = false;
    if (!tz.empty()) {
        // The value is copied, since setenv may invalidate the pointer that getenv returned.
        if (const char* current = std::getenv("TZ")) {
            saved = current;
            hadZone = true;
        }
        setenv("TZ", tz.c_str(), 1);
        // localtime_r need not look at TZ by itself, so the change is made known here and again
        // after the restoring.
        tzset();
    }
    time_t seconds = static_cast<time_t>(ns / 1000000000LL);
    struct tm local;
    localtime_r(&seconds, &local);
    if (!tz.empty()) {
        // Unset and empty are different states: an empty TZ means UTC, an unset one the system's
        // zone.
        if (hadZone) {
            setenv("TZ", saved.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0. Padding with zeros gives 14 digits, so stamps
    // can be compared as strings.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// An empty result means that the times are right. The checks do not stop at the first failure, so
// one message can name several differences.
std::string TimesProblem(const std::string& path, const std::string& stamp, long long beforeNs, long long afterNs,
                         const std::string& tz) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return path + ": cannot be read";
    }
    Times times = GetTimes(path);
    std::ostringstream problem;
    if (times.access != times.write) {
        problem << " access time " << times.access << " differs from write time " << times.write << ";";
    }
    if (times.write % 1000000LL != 0) {
        problem << " write time " << times.write << " is not a whole millisecond;";
    }
    // The program reads the clock once, to the millisecond, between the two
    // readings of the test.
    if (times.write < beforeNs - beforeNs % 1000000LL || times.write > afterNs) {
        problem << " write time " << times.write << " lies outside the run (" << beforeNs << " to " << afterNs
                << ");";
    }
    std::string shown = StampAt(times.write, tz);
    if (shown != stamp) {
        problem << " write time shows " << shown << " in local time, not the stamp " << stamp << ";";
    }
    std::string text = problem.str();
    return text.empty() ? text : path + ":" + text;
}

// The two readings must enclose the run directly, as the checks allow only moments between them.
// The stamp is taken from standard output and is empty if none was printed.
TimedRun RunTimed(const RunRequest& request) {
    TimedRun run;
    run.beforeNs = NowNs();
    run.result = Run(request);
    run.afterNs = NowNs();
    run.stamp = FindStamp(run.result.out);
    return run;
}

std::string StampProblem(const TimedRun& run, const std::string& tz) {
    std::string earliest = StampAt(run.beforeNs, tz);
    std::string latest = StampAt(run.afterNs, tz);
    // The length is tested first, since an empty stamp would sort before the earliest moment and
    // be reported as outside the run.
    if (run.stamp.size() != 14) {
        return "the output shows no stamp";
    }
    // Stamps of equal length compare as the moments they show.
    if (run.stamp < earliest || run.stamp > latest) {
        return "stamp " + run.stamp + " lies outside the run (" + earliest + " to " + latest + ")";
    }
    return std::string();
}

// The quotes keep an empty argument visible: -c followed by an empty string gives '-c' ''.
std::string Describe(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + ("'" + arg + "'");
    }
    return text.empty() ? "(no argument)" : text;
}

std::string ProgressLines(const std::string& source, const std::string& destination) {
    return Expected(kMsgFrom, ProgramPath(source)) + Expected(kMsgTo, ProgramPath(destination));
}

// Each block is used once, so a block listed twice has to occur twice. For the text aba and the
// blocks a and ab, the longest match takes ab and then a; taking a first would leave ba, which
// matches nothing. An empty list matches only an empty text.
bool IsBlocksInSomeOrder(const std::string& text, const std::vector<std::string>& blocks) {
    std::vector<bool> used(blocks.size(), false);
    std::size_t at = 0;
    std::size_t matched = 0;
    while (matched < blocks.size()) {
        // Blocks of different entries begin with different progress lines,
        // so at most one of them can match here unless one is a prefix of
        // another; the longest is tried first.
        std::size_t best = blocks.size();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // The position moves only over matched text and so never passes its end, which compare
            // would answer with an exception.
            if (!used[i] && text.compare(at, blocks[i].size(), blocks[i]) == 0 &&
                (best == blocks.size() || blocks[i].size() > blocks[best].size())) {
                best = i;
            }
        }
        if (best == blocks.size()) {
            return false;
        }
        used[best] = true;
        at += blocks[best].size();
        ++matched;
    }
    // Text left over behind the last block makes the answer false.
    return at == text.size();
}

// A directory that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> ListNamesInDirectoryOrder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            // These two entries must stay out: RemoveTree descends into every name it gets, and
            // would climb into the parent directory.
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

namespace {

// Lists a folder before its contents and siblings in sorted order, with paths relative to the
// root, so that equal trees at different places give equal lines. As lstat is used, links are
// described and not entered, which also rules out endless loops.
void DescribeInto(const std::string& root, const std::string& relative, std::vector<std::string>& lines) {
    for (const std::string& name : ListNames(relative.empty() ? root : root + "/" + relative)) {
        std::string rel = relative.empty() ? name : relative + "/" + name;
        std::string full = root + "/" + rel;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) {
            lines.push_back(rel + " (vanished)");
        } else if (S_ISLNK(st.st_mode)) {
            lines.push_back(rel + " link -> " + ReadLink(full));
        } else if (S_ISDIR(st.st_mode)) {
            lines.push_back(rel + " folder");
            DescribeInto(root, rel, lines);
        } else if (S_ISREG(st.st_mode)) {
            // Only regular files are read; opening a fifo here would wait for a writer.
            lines.push_back(rel + " file: " + ReadFileBytes(full));
        } else if (S_ISFIFO(st.st_mode)) {
            lines.push_back(rel + " fifo");
        } else {
            lines.push_back(rel + " other");
        }
    }
}

}  // namespace

// A folder a that holds a file b with the content x gives the lines "a folder" and "a/b file: x".
// Modes, owners and times do not appear, so a test that cares about them must check them
// separately.
std::string DescribeTree(const std::string& path) {
    std::vector<std::string> lines;
    DescribeInto(path, std::string(), lines);
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

bool IsSymlink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ReadLink(const std::string& path) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminating zero, so the returned length marks the end. A path that is no
    // link gives an empty string.
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// The target is stored as written and need not exist. A failure is printed, not returned, and the
// test goes on.
void MakeSymlink(const std::string& target, const std::string& path) {
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
    }
}

void MakeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0666) != 0) {
        std::perror(path.c_str());
    }
}

bool IsFifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Returns 0 for a missing path, the same as for an entry without permissions. The mask keeps the
// set-id and sticky bits besides the nine permission bits.
unsigned ModeBits(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

// chmod follows links, whereas ModeBits reports on the link itself.
void SetModeBits(const std::string& path, unsigned mode) {
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Changes the owner of a link and not of its target. Giving files away normally takes root's
// rights; a refusal is printed and the test goes on.
void GiveToNobody(const std::string& path) {
    if (lchown(path.c_str(), NobodyUid(), NobodyGid()) != 0) {
        std::perror(path.c_str());
    }
}

}  // namespace e2e

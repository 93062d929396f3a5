// The Linux build as scripts and people at a terminal meet it: help and
// version on standard output, "--", statuses that tell a script what
// happened, a write error reported once, a folder named exactly without -f,
// a trailing "/", the trial run, and names with control bytes on a
// terminal. The Windows build keeps its own behaviour, which the
// other suites check on both builds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"

namespace {

void MakeFile(const std::string& path, const std::string& contents) {
    e2e::WriteFileBytes(path, contents);
    e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
}

// Everything a run could change below a directory: each entry's type and
// contents, and its write time.
std::string State(const std::string& root) {
    std::string state = e2e::DescribeTree(root);
    for (const std::string& name : e2e::ListNames(root)) {
        state += name + " written " + std::to_string(e2e::GetTimes(root + "/" + name).write) + "\n";
    }
    return state;
}

// The program under test as an absolute path, for runs that start it
// through another program.
std::string ProgramUnderTest() {
    const char* exe = std::getenv("DATEMARK_EXE");
    char* absolute = exe != nullptr ? realpath(exe, nullptr) : nullptr;
    std::string path = absolute != nullptr ? absolute : "";
    free(absolute);
    return path;
}

// A run whose standard output the shell redirects first ("> /dev/full",
// ">&-"), standard error on a pipe.
e2e::RunResult RunRedirected(const std::string& cwd, const std::string& redirection,
                             const std::vector<std::string>& args) {
    e2e::RunRequest request = e2e::RequestIn(cwd, {"-c", "exec \"$0\" \"$@\" " + redirection, ProgramUnderTest()});
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.program = "/bin/sh";
    return e2e::Run(request);
}

}  // namespace

// --help writes the usage and then every long option, in both catalogues;
// the letters of help and version are taken in either case.
TEST(LinuxScripting, HelpAndVersionGoToStandardOutputWithStatus0) {
    const std::string version = std::string("datemark ") + DATEMARK_VERSION + "\nMIT License\n";
    for (const e2e::MessageForm form : {e2e::DefaultForm(), e2e::MessageForm::English}) {
        const std::string help = e2e::HelpBytes(form);
        struct Case {
            std::vector<std::string> args;
            std::string out;
        };
        const std::vector<Case> cases = {
            {{"--help"}, help},
            {{"-h"}, help},
            {{"-H"}, help},
            // Asked for among other arguments, it is still only help.
            {{"-c", "a.txt", "--help"}, help},
            {{"--version"}, version},
            {{"-V"}, version},
            {{"-v"}, version},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(e2e::Describe(c.args) + (form == e2e::MessageForm::English ? " in English" : ""));
            e2e::TempDir dir;
            MakeFile(dir / "a.txt", "a");
            const std::string before = State(dir.path());
            e2e::RunRequest request = e2e::RequestIn(dir.path(), c.args);
            if (form == e2e::MessageForm::English) {
                request.env = {"LC_ALL=C.UTF-8"};
            }
            const e2e::RunResult r = e2e::Run(request);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(State(dir.path()), before);
        }
    }
}

TEST(LinuxScripting, DoubleDashEndsTheOptions) {
    e2e::TempDir dir;
    MakeFile(dir / "-a.txt", "dash a");
    MakeFile(dir / "-", "dash");
    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"--", "-a.txt"}));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "-a.txt", dir / e2e::Stamped("-a.txt", run.stamp)));
    run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-c", "--", "-"}));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "-", dir / ("-" + run.stamp)));
    EXPECT_EQ(e2e::ReadFileBytes(dir / ("-" + run.stamp)), "dash");
    EXPECT_EQ(e2e::ReadFileBytes(dir / "-"), "dash");
}

// The cap of five arguments holds the option groups and the target alone:
// a command line that spells out its long options is taken, and the count
// after --jobs takes no place either.
TEST(LinuxScripting, LongOptionsTakeNoPlaceAmongTheFiveArguments) {
    e2e::TempDir dir;
    MakeFile(dir / "a.log", "a");
    const std::string before = State(dir.path());
    const e2e::TimedRun run =
        e2e::RunTimed(e2e::RequestIn(dir.path(), {"--dry-run", "--unstamped", "--jobs", "2", "-c", "-t", "a.log"}));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "a.log", dir / e2e::Stamped("a.log", run.stamp)));
    EXPECT_EQ(State(dir.path()), before);
}

// 0: every matched entry done; 1: the run could not start its walk; 2: the
// walk ran and an entry failed. A file that the run may not read makes its
// copy fail (the user nobody runs it where the test is root).
TEST(LinuxScripting, StatusesTellAScriptWhatHappened) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"every entry done", {"-c", "a.txt"}, 0},
        {"usage error", {"-q", "a.txt"}, 1},
        {"second target", {"a.txt", "b.txt"}, 1},
        {"nothing found", {"-c", "none*"}, 1},
        {"one entry of three fails", {"-c", "*.txt"}, 2},
        {"the only entry fails", {"-c", "locked.txt"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        MakeFile(dir / "a.txt", "a");
        MakeFile(dir / "b.txt", "b");
        MakeFile(dir / "locked.txt", "locked");
        e2e::SetModeBits(dir / "locked.txt", 0000);
        e2e::RunRequest request = e2e::RequestIn(dir.path(), c.args);
        request.unprivileged = geteuid() == 0;
        const e2e::RunResult r = e2e::Run(request);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err, e2e::FailureMessage(e2e::kMsgCopyFailed, dir / "locked.txt", e2e::SystemReason(EACCES)));
        }
    }
}

// A failed write of the progress lines is reported once, whatever the number
// of lines lost, and gives status 2; the acts themselves are done.
TEST(LinuxScripting, AWriteErrorIsReportedOnceWithStatus2) {
    struct Case {
        const char* redirection;
        int reason;
    };
    for (const Case& c : {Case{">/dev/full", ENOSPC}, Case{">&-", EBADF}}) {
        SCOPED_TRACE(c.redirection);
        e2e::TempDir dir;
        // More lines than the buffer holds, so that the buffer is written
        // out more than once during the walk.
        const int entries = e2e::EntriesFillingHeldOutput(150, 12);
        for (int n = 0; n < entries; ++n) {
            MakeFile(dir / ("an-entry-with-a-long-name-" + std::to_string(n) + ".txt"), "x");
        }
        const e2e::RunResult r = RunRedirected(dir.path(), c.redirection, {"-c", "*.txt"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgWriteError, e2e::SystemReason(c.reason)));
        EXPECT_EQ(e2e::ListNames(dir.path()).size(), static_cast<std::size_t>(2 * entries))
            << "the copies were not all made";

        const e2e::RunResult help = RunRedirected(dir.path(), c.redirection, {"--help"});
        EXPECT_EQ(help.status, 2);
        EXPECT_EQ(help.err, e2e::Expected(e2e::kMsgWriteError, e2e::SystemReason(c.reason)));
    }
}

// A folder named exactly, without -f, was asked for: it fails as an entry,
// with its own reason. One that a wildcard meets is passed over silently.
TEST(LinuxScripting, AFolderNamedExactlyWithoutTheFolderOptionFails) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"backup"}, e2e::kMsgRenameFailed},
        {{"-c", "backup"}, e2e::kMsgCopyFailed},
        {{"-s", "backup"}, e2e::kMsgTimeFailed},
        {{"-c", "backup/"}, e2e::kMsgCopyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        e2e::MakeDirectory(dir / "backup");
        MakeFile(dir / "backup/inner.txt", "inner");
        e2e::SetTimes(dir / "backup", e2e::kOldAccessNs, e2e::kOldWriteNs);
        const std::string before = State(dir.path());
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), c.args));
        EXPECT_EQ(run.result.status, 2);
        // The To line of -s names the folder itself, which keeps its name.
        const bool timesOnly = c.args.front() == "-s";
        EXPECT_EQ(run.result.out,
                  e2e::ProgressLines(dir / "backup", timesOnly ? dir / "backup" : dir / ("backup" + run.stamp)));
        EXPECT_EQ(run.result.err,
                  e2e::FailureMessage(c.message, dir / "backup", e2e::RefusalReason(e2e::kReasonFolderWithoutF)));
        EXPECT_EQ(State(dir.path()), before);
    }

    e2e::TempDir dir;
    e2e::MakeDirectory(dir / "backup");
    MakeFile(dir / "backup.txt", "b");
    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-c", "backup*"}));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "backup.txt", dir / e2e::Stamped("backup.txt", run.stamp)));
}

// "backup/", as a shell's completion writes it, names the folder; a file
// named so is not found, as the kernel reads such a path.
TEST(LinuxScripting, ATrailingSlashNamesTheFolder) {
    e2e::TempDir dir;
    e2e::MakeDirectory(dir / "backup");
    MakeFile(dir / "backup/inner.txt", "inner");
    e2e::MakeDirectory(dir / "logs");
    e2e::MakeDirectory(dir / "logs/old");
    MakeFile(dir / "notes.txt", "notes");

    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-f", "backup/"}));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "backup", dir / ("backup" + run.stamp)));
    EXPECT_EQ(e2e::ReadFileBytes(dir / ("backup" + run.stamp) + "/inner.txt"), "inner");

    run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-f", "-c", dir / "logs/old//"}));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "logs/old", dir / ("logs/old" + run.stamp)));
    EXPECT_TRUE(e2e::IsDirectory(dir / ("logs/old" + run.stamp)));

    const std::string before = State(dir.path());
    const e2e::RunResult r = e2e::Run(dir.path(), {"-f", "notes.txt/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, dir / "notes.txt/"));
    EXPECT_EQ(State(dir.path()), before);
}

// --dry-run writes what the run would write, wherever it stands among the
// options, and changes nothing: no name, no contents, no time. With -s the
// To line names the entry itself.
TEST(LinuxScripting, ADryRunWritesTheLinesAndChangesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> acted;  // each name, then its new name ("STAMP" for the stamp)
    };
    const std::vector<Case> cases = {
        {{"--dry-run", "*.txt"}, {"a.txt", "aSTAMP.txt", "b.txt", "bSTAMP.txt"}},
        {{"-c", "-t", "--dry-run", "-f", "*"}, {"a.txt", "aSTAMP.txt", "b.txt", "bSTAMP.txt", "box", "boxSTAMP"}},
        {{"-s", "*.txt", "--dry-run"}, {"a.txt", "a.txt", "b.txt", "b.txt"}},
        {{"-f", "-x", "--dry-run", "box"}, {"box", "STAMPbox"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        MakeFile(dir / "a.txt", "a");
        MakeFile(dir / "b.txt", "b");
        e2e::MakeDirectory(dir / "box");
        MakeFile(dir / "box/in.txt", "in");
        e2e::SetTimes(dir / "box", e2e::kOldAccessNs, e2e::kOldWriteNs);
        const std::string before = State(dir.path());
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), c.args));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        std::vector<std::string> blocks;
        for (std::size_t i = 0; i < c.acted.size(); i += 2) {
            blocks.push_back(e2e::ProgressLines(dir / c.acted[i], dir / e2e::WithStamp(c.acted[i + 1], run.stamp)));
        }
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        EXPECT_EQ(State(dir.path()), before);
    }
}

// An act that would certainly fail fails in the trial run too, with the
// message and status of the run itself: a destination that exists, a
// directory that the user may not write.
TEST(LinuxScripting, ADryRunReportsCertainFailuresAsTheRunDoes) {
    // A destination that exists: under the fixed clock the name that both
    // runs give is known, and is taken beforehand.
    {
        E2E_REQUIRE_FIXED_CLOCK();
        e2e::TempDir dir;
        MakeFile(dir / "a.txt", "a");
        MakeFile(dir / e2e::Stamped("a.txt", e2e::StampAt(e2e::kFixedClockNs)), "taken");
        const std::string before = State(dir.path());
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {"--dry-run", "a.txt"});
        request.fixedClockNs = e2e::kFixedClockNs;
        const e2e::RunResult trial = e2e::Run(request);
        request.args = {"a.txt"};
        const e2e::RunResult real = e2e::Run(request);
        EXPECT_EQ(trial.status, 2);
        EXPECT_EQ(trial.err, e2e::FailureMessage(e2e::kMsgRenameFailed, dir / "a.txt", e2e::SystemReason(EEXIST)));
        EXPECT_EQ(real.status, trial.status);
        EXPECT_EQ(real.err, trial.err);
        EXPECT_EQ(real.out, trial.out);
        EXPECT_EQ(State(dir.path()), before);
    }

    // A directory that the user may not write: nobody where the test is root.
    for (const char* act : {"-r", "-c"}) {
        SCOPED_TRACE(act);
        e2e::TempDir dir;
        e2e::MakeDirectory(dir / "ro");
        MakeFile(dir / "ro/a.txt", "a");
        e2e::SetModeBits(dir / "ro", 0555);
        const std::string before = State(dir.path());
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {"--dry-run", act, "ro/a.txt"});
        request.unprivileged = geteuid() == 0;
        const e2e::RunResult trial = e2e::Run(request);
        request.args = {act, "ro/a.txt"};
        const e2e::RunResult real = e2e::Run(request);
        e2e::SetModeBits(dir / "ro", 0755);
        EXPECT_EQ(trial.status, 2);
        EXPECT_EQ(trial.err, e2e::FailureMessage(act[1] == 'c' ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed,
                                                 dir / "ro/a.txt", e2e::SystemReason(EACCES)));
        EXPECT_EQ(real.status, trial.status);
        EXPECT_EQ(real.err, trial.err);
        EXPECT_EQ(State(dir.path()), before);
    }
}

// On a terminal a control byte of a name is shown as "?", so that a name
// can neither forge lines nor send the terminal commands; the entry is
// renamed under its real name, and a pipe gets the bytes as they are.
// Multibyte characters are never touched: none of their bytes is a
// control byte. 0x7F after a Shift-JIS lead byte is no second byte that
// code page 932 has, so it is a control byte there too.
TEST(LinuxScripting, ControlBytesOfNamesAreShownAsQuestionMarksOnATerminal) {
    struct Case {
        const char* label;
        std::string name;   // before the stamp, the extension ".txt" follows
        std::string shown;  // as a terminal gets it
        std::vector<std::string> env;
    };
    std::vector<Case> cases = {
        {"escape and bell", "a\x1b]0;owned\x07z", "a?]0;owned?z", {}},
        {"line feed and carriage return", "forged\nFrom = x\rz", "forged?From = x?z", {}},
        {"tab and delete", "t\tz\x7f", "t?z?", {}},
    };
    if (e2e::DefaultForm() == e2e::MessageForm::Utf8) {
        cases.push_back({"UTF-8 characters", "データ\x01", "データ?", {}});
    }
    if (e2e::HaveLocale("ja_JP.SJIS")) {
        cases.push_back({"Shift-JIS with 0x7F after a lead byte", "\x83\x5c\x81\x7f", "\x83\x5c\x81?",
                         {"LC_ALL=ja_JP.SJIS"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (e2e::OutputMode mode : {e2e::OutputMode::TerminalBoth, e2e::OutputMode::Pipe}) {
            e2e::TempDir dir;
            MakeFile(dir / (c.name + ".txt"), "data");
            e2e::RunRequest request = e2e::RequestIn(dir.path(), {"*.txt"}, mode);
            request.env = c.env;
            e2e::TimedRun run = e2e::RunTimed(request);
            EXPECT_EQ(run.result.status, 0);
            const std::string shown = mode == e2e::OutputMode::Pipe ? c.name : c.shown;
            EXPECT_EQ(run.result.out,
                      e2e::ProgressLines(dir / (shown + ".txt"), dir / (shown + run.stamp + ".txt")));
            EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{c.name + run.stamp + ".txt"});
        }
    }

    // A failure message on a terminal shows its path in the same way.
    e2e::TempDir dir;
    MakeFile(dir / "bad\x1b[2Jname.txt", "data");
    e2e::SetModeBits(dir / "bad\x1b[2Jname.txt", 0000);
    e2e::RunRequest request = e2e::RequestIn(dir.path(), {"-c", "*.txt"}, e2e::OutputMode::TerminalBoth);
    request.unprivileged = geteuid() == 0;
    e2e::TimedRun run = e2e::RunTimed(request);
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.out,
              e2e::ProgressLines(dir / "bad?[2Jname.txt", dir / ("bad?[2Jname" + run.stamp + ".txt")) +
                  e2e::FailureMessage(e2e::kMsgCopyFailed, dir / "bad?[2Jname.txt", e2e::SystemReason(EACCES)));
}

// At the root the prefix is "/", as every Linux tool writes it, not "//".
TEST(LinuxScripting, TheRootIsWrittenAsOneSlash) {
    const e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn("/", {"--dry-run", "-f", "tmp"}));
    EXPECT_EQ(run.result.out, e2e::ProgressLines("/tmp", "/tmp" + run.stamp));
    if (e2e::IsRoot()) {
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
    }
}

// --unstamped leaves alone, without a word, every entry whose name already
// carries a valid stamp where this run would put one: at the end of the
// base name, or at its start with -x; files and folders alike. A run whose
// every match was stamped did what it was asked: status 0 and nothing on
// either stream, so that cron mails nothing on a quiet night. A target that
// matches nothing at all is still not found.
TEST(LinuxScripting, UnstampedLeavesStampedNamesAlone) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> acted;  // the names acted on; the rest stay as they are
    };
    const std::vector<std::string> names = {"app.log", "app20261220234437.log", "20261220234437x.log",
                                            "app20261340000000.log"};
    const std::vector<Case> cases = {
        {{"--unstamped", "*.log"}, {"app.log", "20261220234437x.log", "app20261340000000.log"}},
        {{"--unstamped", "-x", "*.log"}, {"app.log", "app20261220234437.log", "app20261340000000.log"}},
        {{"--unstamped", "-f", "*.d"}, {"logs.d"}},
        {{"--unstamped", "-c", "-f", "logs20261220234437.d"}, {}},
        {{"--unstamped", "app2026122*.log"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        for (const std::string& name : names) {
            MakeFile(dir / name, name);
        }
        e2e::MakeDirectory(dir / "logs.d");
        e2e::MakeDirectory(dir / "logs20261220234437.d");
        const std::string before = State(dir.path());
        // The names hold digits, so the stamp comes from a fixed clock.
        e2e::RunRequest request = e2e::RequestIn(dir.path(), c.args);
        request.fixedClockNs = 1797000000000000000LL;
        const std::string stamp = e2e::StampAt(request.fixedClockNs);
        const e2e::RunResult result = e2e::Run(request);
        if (c.acted.empty()) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(State(dir.path()), before);
            continue;
        }
        const bool stampFirst = c.args[1] == "-x";
        std::vector<std::string> blocks;
        std::vector<std::string> expected = names;
        expected.push_back("logs.d");
        expected.push_back("logs20261220234437.d");
        for (const std::string& name : c.acted) {
            const std::size_t dot = name.rfind('.');
            const std::string stamped = stampFirst ? stamp + name
                                                   : name.substr(0, dot) + stamp + name.substr(dot);
            blocks.push_back(e2e::ProgressLines(dir / name, dir / stamped));
            std::replace(expected.begin(), expected.end(), name, stamped);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(result.out, blocks)) << result.out;
        EXPECT_EQ(e2e::ListNames(dir.path()), expected);
    }

    e2e::TempDir dir;
    MakeFile(dir / "app20261220234437.log", "stamped");
    const e2e::RunResult none = e2e::Run(e2e::RequestIn(dir.path(), {"--unstamped", "none*.log"}));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, e2e::Expected(e2e::kMsgFileNotFound, dir / "none*.log"));
}

// -z and --null end each progress line in a NUL in place of its line feed,
// as find -print0 ends a name, so that a name that holds a line feed reads
// apart from the lines around it; a message on standard error keeps its
// line feed. The FIFO is an entry whose copy fails.
TEST(LinuxScripting, NulEndsEachProgressLine) {
    const std::string nul(1, '\0');
    for (const char* option : {"-z", "--null"}) {
        SCOPED_TRACE(option);
        e2e::TempDir dir;
        MakeFile(dir / "two\nlines.txt", "two lines");
        e2e::MakeFifo(dir / "p.txt");
        const e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {option, "-c", "*.txt"}));
        EXPECT_EQ(run.result.status, 2);
        std::vector<std::string> blocks;
        for (const char* name : {"two\nlines.txt", "p.txt"}) {
            blocks.push_back("From = " + dir / name + nul + "To   = " + dir / e2e::Stamped(name, run.stamp) + nul);
        }
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        EXPECT_TRUE(e2e::IsFailureMessage(run.result.err, e2e::kMsgCopyFailed, dir / "p.txt")) << run.result.err;
        EXPECT_EQ(e2e::ReadFileBytes(dir / e2e::Stamped("two\nlines.txt", run.stamp)), "two lines");
    }
}

// What a shell hands over for an unquoted pattern with four matches: the
// message says, in both catalogues, that the pattern must be quoted.
TEST(LinuxScripting, FourTargetsAskForAQuotedPattern) {
    for (const e2e::MessageForm form : {e2e::DefaultForm(), e2e::MessageForm::English}) {
        SCOPED_TRACE(form == e2e::MessageForm::English ? "English" : "the default catalogue");
        e2e::TempDir dir;
        for (const char* name : {"a.log", "b.log", "c.log", "d.log"}) {
            MakeFile(dir / name, name);
        }
        const std::string before = State(dir.path());
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {"a.log", "b.log", "c.log", "d.log"});
        if (form == e2e::MessageForm::English) {
            request.env = {"LC_ALL=C.UTF-8"};
        }
        const e2e::RunResult r = e2e::Run(request);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgOneFileOnly, "", form));
        EXPECT_NE(r.err.find("datemark '*.log'"), std::string::npos);
        EXPECT_EQ(State(dir.path()), before);
    }
}

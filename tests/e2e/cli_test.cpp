// The command line and the console messages end to end: which arguments the
// command accepts, which it refuses and with which message, and the exact
// bytes that reach each stream, whether it leads to a pipe, a file or a
// terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "failure_messages.h"
#include "harness.h"

namespace {

// A relative path as a user of the build would type it: the Windows build
// joins with "\", so its user writes sub\*.txt.
std::string Typed(const std::string& relative) {
    std::string typed = relative;
    if (e2e::IsWindows()) {
        std::replace(typed.begin(), typed.end(), '/', '\\');
    }
    return typed;
}

// A file with known contents and old times, so that a re-timed entry cannot
// go unnoticed.
void MakeFile(const std::string& path, const std::string& contents) {
    e2e::WriteFileBytes(path, contents);
    e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
}

// Everything a run could have changed below a directory: names, types and
// contents, and the write time of every entry.
std::string State(const std::string& root, const std::string& relative = std::string()) {
    std::string state = relative.empty() ? e2e::DescribeTree(root) : std::string();
    const std::string here = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : e2e::ListNames(here)) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        state += rel + " written " + std::to_string(e2e::GetTimes(root + "/" + rel).write) + "\n";
        if (e2e::IsDirectory(root + "/" + rel) && !e2e::IsSymlink(root + "/" + rel)) {
            state += State(root, rel);
        }
    }
    return state;
}

// Characters outside ASCII as each build receives them in its argument
// vector: under Wine the launcher turns the UTF-8 it is given into code page
// 932; the Linux build is handed the Shift-JIS bytes themselves.
std::string DoubleByteArgument(const std::string& utf8) {
    return e2e::IsWindows() ? utf8 : e2e::Convert(utf8, "UTF-8", "CP932");
}

// An entry that fails every time it is acted on, and what the run is given
// to act on it.
struct FailingEntry {
    std::vector<std::string> args;
    const char* message;  // the failure message's text
    std::string source;   // the entry's name
    const char* stamped;  // the name it would get, "STAMP" for the stamp
    std::vector<std::string> untouched;  // names whose contents must stay
    long long fixedClockNs = -1;         // the clock that the run must be given
};

FailingEntry MakeFailingEntry(const e2e::TempDir& dir) {
    FailingEntry entry;
    if (e2e::IsWindows()) {
        // Under Wine, a rename onto an existing name fails and changes
        // nothing. The run is given the fixed clock, so the name that it
        // gives is known and made beforehand.
        MakeFile(dir / "a.txt", "a");
        entry.untouched.push_back("a.txt");
        entry.fixedClockNs = e2e::kFixedClockNs;
        const std::string name = e2e::WithStamp("aSTAMP.txt", e2e::StampAt(entry.fixedClockNs));
        MakeFile(dir / name, "taken " + name);
        entry.untouched.push_back(name);
        entry.args = {"a.txt"};
        entry.message = e2e::kMsgRenameFailed;
        entry.source = "a.txt";
        entry.stamped = "aSTAMP.txt";
    } else {
        // A FIFO is no file that can be copied.
        e2e::MakeFifo(dir / "p.txt");
        entry.args = {"-c", "p.txt"};
        entry.message = e2e::kMsgCopyFailed;
        entry.source = "p.txt";
        entry.stamped = "pSTAMP.txt";
    }
    return entry;
}

// The failing entry failed and changed nothing.
void ExpectUnchanged(const e2e::TempDir& dir, const FailingEntry& entry) {
    std::vector<std::string> names = entry.untouched;
    if (!e2e::IsWindows()) {
        EXPECT_TRUE(e2e::IsFifo(dir / entry.source));
        names.push_back(entry.source);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(e2e::ListNames(dir.path()), names);
    for (const std::string& name : entry.untouched) {
        EXPECT_EQ(e2e::ReadFileBytes(dir / name), name == "a.txt" ? "a" : "taken " + name) << name;
    }
}

// What a terminal shows of the program's bytes. Wine's console converts
// them to UTF-8, wraps each write in escape sequences that hide and show the
// cursor and may double the carriage return; these are taken out again.
std::string TerminalText(const std::string& out) {
    if (!e2e::IsWindows()) {
        return out;
    }
    struct Replacement {
        const char* from;
        const char* to;
    };
    std::string text = out;
    for (const Replacement& r : {Replacement{"\x1b[?25l", ""}, Replacement{"\x1b[?25h", ""},
                                 Replacement{"\r\r\n", "\r\n"}}) {
        const std::string from = r.from;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), r.to);
        }
    }
    return text;
}

// Runs each argument list in a directory of two files and checks that it is
// refused: status 1, nothing on standard output, the message on standard
// error, and the directory as it was.
void ExpectEachRefused(const std::vector<std::vector<std::string>>& cases, const std::string& message) {
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(e2e::Describe(args));
        e2e::TempDir dir;
        MakeFile(dir / "a.txt", "a");
        MakeFile(dir / "b.txt", "b");
        const std::string before = State(dir.path());
        e2e::RunResult r = e2e::Run(e2e::RequestIn(dir.path(), args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(State(dir.path()), before);
    }
}

}  // namespace

// Every usage error prints the same usage text, exits with status 1 and
// leaves the directory as it was. The Linux build first says in one line
// what was wrong, and after the usage points at --help for the long
// options.
TEST(CommandLine, UsageErrorsPrintUsageAndTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string linuxLine;  // empty: the Windows build's case alone
    };
    auto unknown = [](const std::string& option) { return e2e::Expected(e2e::kMsgUnknownOption, option); };
    const std::string noTarget = e2e::Expected(e2e::kMsgNoTarget);
    const std::vector<Case> cases = {
        {{}, noTarget},
        // The count is checked before anything is scanned: six arguments are
        // refused even when every one is valid, or when two are targets. On
        // Linux a long option takes no place in it, so there the sixth is an
        // option group.
        {{"-t", "-c", "-f", "-x", "-r", "a.txt"}, e2e::Expected(e2e::kMsgTooManyArguments)},
        {{"-s", "-t", "-c", "-f", "a.txt", "b.txt"}, e2e::Expected(e2e::kMsgTooManyArguments)},
        {{"--dry-run", "-t", "-c", "-f", "-x", "-r", "a.txt"}, e2e::Expected(e2e::kMsgTooManyArguments)},
        {{"-t1", "a.txt"}, unknown("1")},
        // On Linux "--" ends the options instead.
        {{"--", "a.txt"}, ""},
        {{"a.txt", "-c-"}, unknown("-")},
        // A double-byte character whose second byte is the letter t; the
        // Linux build names its first byte, the one that is no option.
        {{"-c" + DoubleByteArgument("フ"), "a.txt"}, unknown("\x83")},
        {{"-c t", "a.txt"}, unknown(" ")},
        {{"-c", "-t"}, noTarget},
        {{"-"}, noTarget},
        // The first bad argument decides: the bad option before the second
        // target, and after the target once it has been resolved. On Linux
        // -z is an option (--null).
        {{"-z", "a.txt", "b.txt"}, ""},
        {{"a.txt", "-z"}, ""},
        {{"-q", "a.txt", "b.txt"}, unknown("q")},
        {{"a.txt", "-q"}, unknown("q")},
        {{"--force", "a.txt"}, unknown("--force")},
        {{"--dryrun", "a.txt"}, unknown("--dryrun")},
        // A count of workers that --jobs does not take.
        {{"-c", "--jobs", "0", "a.txt"}, e2e::Expected(e2e::kMsgBadJobs)},
        {{"-s", "a.txt", "--jobs"}, e2e::Expected(e2e::kMsgBadJobs)},
    };
    for (const Case& c : cases) {
        if (!e2e::IsWindows() && c.linuxLine.empty()) {
            continue;
        }
        if (e2e::IsWindows() && c.args.size() == 2 && (c.args[0] == "--force" || c.args[0] == "--dryrun")) {
            continue;  // the same refusal as "--" above
        }
        ExpectEachRefused({c.args}, (e2e::IsWindows() ? std::string() : c.linuxLine) + e2e::UsageErrorBytes());
    }
}

TEST(CommandLine, SecondTargetIsRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"a.txt", "b.txt"},
        {"a.txt", "a.txt"},
        // The second target is met before the bad option after it.
        {"a.txt", "b.txt", "-z"},
        // Whether the first target matches is checked only after the scan.
        {"-c", "nothing.txt", "a.txt"},
        // What a shell hands over for an unquoted pattern with four matches;
        // the Linux build's message says to quote the pattern.
        {"a.log", "b.log", "c.log", "d.log"},
    };
    ExpectEachRefused(cases, e2e::Expected(e2e::kMsgOneFileOnly));
}

TEST(CommandLine, AcceptedArgumentFormsAct) {
    struct Case {
        std::vector<std::string> args;
        bool copies;
        const char* stamped;  // "STAMP" stands for the run's stamp
    };
    const std::vector<Case> cases = {
        {{"-t", "-c", "-f", "-x", "a.txt"}, true, "STAMPa.txt"},
        {{"-", "a.txt"}, false, "aSTAMP.txt"},
        // An option group after the target counts as one before it.
        {{"a.txt", "-C"}, true, "aSTAMP.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        MakeFile(dir / "a.txt", "contents of a");
        MakeFile(dir / "b.txt", "b");
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), c.args));
        const std::string stamped = e2e::WithStamp(c.stamped, run.stamp);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "a.txt", dir / stamped));
        EXPECT_EQ(e2e::StampProblem(run), "");
        std::vector<std::string> names = {"b.txt", stamped};
        if (c.copies) {
            names.push_back("a.txt");
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(e2e::ListNames(dir.path()), names);
        EXPECT_EQ(e2e::ReadFileBytes(dir / stamped), "contents of a");
    }
}

TEST(CommandLine, TargetThatMatchesNothingNamesTheSearchPath) {
    for (const char* target : {"nothing.txt", "*.log", "sub/*.txt"}) {
        SCOPED_TRACE(target);
        e2e::TempDir dir;
        MakeFile(dir / "a.txt", "a");
        const std::string before = State(dir.path());
        e2e::RunResult r = e2e::Run(e2e::RequestIn(dir.path(), {"-c", Typed(target)}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, e2e::ProgramPath(dir / target)));
        EXPECT_EQ(State(dir.path()), before);
    }
}

// A batch file that starts the program from its own folder with only the
// folder in quotes, "%~dp0"datemark.exe, gets what the fully quoted form
// gets: the quoted folder and the name after it are one program name, not a
// name followed by a second target.
TEST(WindowsCommandLine, BatchFileWithQuotedFolderActsAsFullyQuotedName) {
    if (!e2e::IsWindows()) {
        GTEST_SKIP() << "batch files and their command interpreter belong to the Windows build";
    }
    e2e::TempDir dir;
    // The blank in the folder's name is what makes its quotes needed.
    const std::string tools = dir / "my tools";
    e2e::MakeDirectory(tools);
    const char* exe = std::getenv("DATEMARK_EXE");
    ASSERT_NE(exe, nullptr);
    const std::string program = e2e::ReadFileBytes(exe);
    ASSERT_FALSE(program.empty()) << exe;
    e2e::WriteFileBytes(tools + "/datemark.exe", program);
    MakeFile(dir / "a.txt", "a");

    // The @ keeps the interpreter from echoing the line, which the two
    // batch files spell differently.
    const std::vector<std::pair<std::string, std::string>> batches = {
        {"quoted.bat", "@\"%~dp0datemark.exe\" nothing.txt\r\n"},
        {"folder.bat", "@\"%~dp0\"datemark.exe nothing.txt\r\n"},
    };
    std::vector<e2e::RunResult> results;
    for (const auto& batch : batches) {
        e2e::WriteFileBytes(tools + "/" + batch.first, batch.second);
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {"/c", e2e::ProgramPath(tools + "/" + batch.first)});
        request.program = "cmd";
        results.push_back(e2e::Run(request));
    }
    const e2e::RunResult& quoted = results[0];
    EXPECT_EQ(quoted.status, 1);
    EXPECT_EQ(quoted.out, "");
    EXPECT_EQ(quoted.err, e2e::Expected(e2e::kMsgFileNotFound, e2e::ProgramPath(dir / "nothing.txt")));
    const e2e::RunResult& folder = results[1];
    EXPECT_EQ(folder.status, quoted.status);
    EXPECT_EQ(folder.out, quoted.out);
    EXPECT_EQ(folder.err, quoted.err);
    EXPECT_EQ(e2e::ListNames(dir.path()), (std::vector<std::string>{"a.txt", "my tools"}));
}

// "/?" is how Windows users ask a command for help. It gets the usage text
// and status 1, wherever it stands, and never becomes the pattern "?" that
// would rename every one-character name.
TEST(WindowsCommandLine, SlashQuestionPrintsUsageAndTouchesNothing) {
    if (!e2e::IsWindows()) {
        GTEST_SKIP() << "only the Windows build reads /? as a request for help";
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"/?"}, {"-c", "/?"}, {"x", "/?"}, {"/?", "x", "y"}}) {
        SCOPED_TRACE(e2e::Describe(args));
        e2e::TempDir dir;
        MakeFile(dir / "x", "x");
        MakeFile(dir / "y", "y");
        MakeFile(dir / "a.txt", "a");
        const std::string before = State(dir.path());
        e2e::RunResult r = e2e::Run(e2e::RequestIn(dir.path(), args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e2e::UsageBytes());
        EXPECT_EQ(State(dir.path()), before);
    }
    // Any other argument that begins with "/" is a target, joined to the
    // current folder like every target without a drive.
    e2e::TempDir dir;
    e2e::RunResult r = e2e::Run(e2e::RequestIn(dir.path(), {"/none"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, e2e::ProgramPath(dir.path()) + "\\/none"));
}

TEST(CommandLine, SubdirectoryTargetActsInThatSubdirectory) {
    e2e::TempDir dir;
    MakeFile(dir / "top.txt", "top");
    e2e::MakeDirectory(dir / "sub");
    MakeFile(dir / "sub/x.txt", "x");
    MakeFile(dir / "sub/x.log", "log");
    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {Typed("sub/*.txt")}));
    const std::string stamped = e2e::WithStamp("xSTAMP.txt", run.stamp);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "sub/x.txt", dir / ("sub/" + stamped)));
    EXPECT_EQ(e2e::StampProblem(run), "");
    EXPECT_EQ(e2e::ListNames(dir.path()), (std::vector<std::string>{"sub", "top.txt"}));
    EXPECT_EQ(e2e::ListNames(dir / "sub"), (std::vector<std::string>{"x.log", stamped}));
    EXPECT_EQ(e2e::ReadFileBytes(dir / ("sub/" + stamped)), "x");
}

// The search path holds at most 1024 bytes. One that fits but matches
// nothing is named in full; one that would not fit is refused before any
// search, naming the argument as it was given.
TEST(WindowsCommandLine, SearchPathOfMoreThan1024BytesIsRefused) {
    e2e::TempDir dir;
    MakeFile(dir / "a.txt", "a");
    const std::string before = State(dir.path());
    const std::size_t prefix = e2e::ProgramPath(dir.path()).size() + 1;
    for (std::size_t searchLength : {std::size_t{1024}, std::size_t{1025}}) {
        SCOPED_TRACE(searchLength);
        const std::string target(searchLength - prefix, 'n');
        e2e::RunResult r = e2e::Run(e2e::RequestIn(dir.path(), {target}));
        const std::string named = searchLength <= 1024 ? e2e::ProgramPath(dir / target) : target;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, named));
        EXPECT_EQ(State(dir.path()), before);
    }
}

// The directory prefix holds at most 259 bytes, the current directory and its
// separator. A directory part of more than 255 bytes cannot be split whole,
// so at 255 to 258 bytes every target is reported as not found rather than
// acted on in a directory that the split would have cut short.
TEST(WindowsCommandLine, CurrentDirectoryCapacity) {
    enum class Outcome { Acted, NotFound, NoCurrentDir };
    struct Case {
        std::size_t length;  // of the current directory as the program sees it
        std::vector<std::string> args;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        // The longest directory in which an entry is still acted on. With -s
        // no entry of a new name is made, whose path would here be too long
        // for the Windows calls.
        {254, {"-s", "a"}, Outcome::Acted},
        {258, {"a"}, Outcome::NotFound},
        {259, {"a"}, Outcome::NoCurrentDir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        if (e2e::IsWindows() && c.outcome == Outcome::NoCurrentDir) {
            // Wine cannot start a program in a directory whose Windows path
            // needs more than 258 bytes: it falls back to C:\windows.
            continue;
        }
        e2e::TempDir dir;
        const std::string cwd = e2e::MakeDirectoryOfLength(dir.path(), c.length);
        ASSERT_EQ(e2e::ProgramPath(cwd).size(), c.length);
        MakeFile(cwd + "/a", "a");
        const std::string before = State(dir.path());
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(cwd, c.args));
        const e2e::RunResult& r = run.result;
        switch (c.outcome) {
            case Outcome::Acted:
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.out, e2e::ProgressLines(cwd + "/a", cwd + "/" + e2e::WithStamp("aSTAMP", run.stamp)));
                EXPECT_EQ(e2e::StampProblem(run), "");
                EXPECT_NE(e2e::GetTimes(cwd + "/a").write, e2e::kOldWriteNs);
                break;
            case Outcome::NotFound:
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, e2e::ProgramPath(cwd + "/a")));
                EXPECT_EQ(State(dir.path()), before);
                break;
            case Outcome::NoCurrentDir:
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgNoCurrentDir));
                EXPECT_EQ(State(dir.path()), before);
                break;
        }
    }
}

// ソ and 表 both end in the byte 0x5C, the byte of "\": the name must be read
// as double-byte characters, never split there, and printed byte for byte.
TEST(Console, ShiftJisNamesStayWholeAndArePrintedUnchanged) {
    if (e2e::IsWindows() && !e2e::HaveLocale("ja_JP.UTF-8")) {
        E2E_SKIP_OR_FAIL("the locale ja_JP.UTF-8, which Wine needs to hand over non-ASCII arguments, is missing");
    }
    if (!e2e::IsWindows() && !e2e::HaveLocale("ja_JP.SJIS")) {
        E2E_SKIP_OR_FAIL("the locale ja_JP.SJIS is missing");
    }
    // Wine keeps the name on disk in UTF-8 and hands the program code page
    // 932; the Linux build under a Shift-JIS locale has the bytes on disk.
    auto onDisk = [](const std::string& utf8) {
        return e2e::IsWindows() ? utf8 : e2e::Convert(utf8, "UTF-8", "SHIFT_JIS");
    };
    const std::string name = onDisk("ソ表");
    ASSERT_FALSE(name.empty());
    e2e::TempDir dir;
    MakeFile(dir / (name + ".txt"), "so hyou");
    MakeFile(dir / "other.txt", "other");

    e2e::RunRequest request = e2e::RequestIn(dir.path(), {name + "*.txt"});
    if (!e2e::IsWindows()) {
        request.env.push_back("LC_ALL=ja_JP.SJIS");
    }
    e2e::TimedRun run = e2e::RunTimed(request);
    const std::string stamped = name + run.stamp + ".txt";
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / (name + ".txt"), dir / stamped));
    EXPECT_EQ(e2e::StampProblem(run), "");
    std::vector<std::string> names = {"other.txt", stamped};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(e2e::ListNames(dir.path()), names);

    const std::string before = State(dir.path());
    request.args = {name + "*.log"};
    e2e::RunResult missing = e2e::Run(request);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // Both builds write the catalogue's Shift-JIS bytes here: Windows always,
    // the Linux build because the locale's codeset is Shift-JIS.
    EXPECT_EQ(missing.err, e2e::Expected(e2e::kMsgFileNotFound, e2e::ProgramPath(dir / (name + "*.log")),
                                         e2e::MessageForm::ShiftJis));
    EXPECT_EQ(State(dir.path()), before);
}

// A file and a pipe both get exactly the progress lines, also when there are
// more of them than the buffer holds at once.
TEST(Console, FileAndPipeGetExactProgressBytes) {
    for (e2e::OutputMode mode : {e2e::OutputMode::Pipe, e2e::OutputMode::File}) {
        SCOPED_TRACE(mode == e2e::OutputMode::Pipe ? "pipe" : "file");
        e2e::TempDir dir;
        std::vector<std::string> names;
        const int entries = e2e::EntriesFillingHeldOutput(150, 8);
        for (int n = 0; n < entries; ++n) {
            // Letters, not digits, so that the stamp is the only run of digits.
            const std::string letters = {static_cast<char>('a' + n / 676), static_cast<char>('a' + n / 26 % 26),
                                         static_cast<char>('a' + n % 26)};
            names.push_back("an-entry-with-a-rather-long-name-" + letters + ".txt");
            MakeFile(dir / names.back(), names.back());
        }
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"*.txt"}, mode));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(e2e::StampProblem(run), "");
        std::vector<std::string> blocks;
        std::vector<std::string> stampedNames;
        for (const std::string& name : names) {
            std::string stamped = name.substr(0, name.size() - 4) + run.stamp + ".txt";
            blocks.push_back(e2e::ProgressLines(dir / name, dir / stamped));
            stampedNames.push_back(stamped);
        }
        ASSERT_GT(run.result.out.size(), 2 * e2e::HeldOutputBytes());
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        std::sort(stampedNames.begin(), stampedNames.end());
        EXPECT_EQ(e2e::ListNames(dir.path()), stampedNames);
    }
}

// The byte counts of the writes to standard output that a trace of
// strace -f -e trace=write shows, in the order in which they began. A call
// that another thread's line interrupts is split in two, "PID write(1, ...
// <unfinished ...>" and "PID <... write resumed>) = N", joined here by PID.
std::vector<std::size_t> OutputWrites(const std::string& trace) {
    std::vector<std::size_t> sizes;
    std::map<std::string, std::size_t> unfinished;  // thread -> its place in sizes
    for (std::size_t at = 0; at < trace.size();) {
        std::size_t end = trace.find('\n', at);
        if (end == std::string::npos) {
            end = trace.size();
        }
        const std::string line = trace.substr(at, end - at);
        at = end + 1;
        const std::string thread = line.substr(0, line.find(' '));
        // strace pads a short line with blanks before its " = ", as it pads
        // the line of a call that resumes.
        const std::size_t result = line.rfind(" = ");
        const std::size_t size = result != std::string::npos ? std::strtoull(line.c_str() + result + 3, nullptr, 10) : 0;
        if (line.find(" write(1, ") != std::string::npos) {
            if (line.find("<unfinished ...>") != std::string::npos) {
                unfinished[thread] = sizes.size();
            }
            sizes.push_back(size);
        } else if (line.find("<... write resumed>") != std::string::npos && unfinished.count(thread) != 0) {
            sizes[unfinished[thread]] = size;
            unfinished.erase(thread);
        }
    }
    return sizes;
}

// Into a file or a pipe the Linux build writes its progress lines in pieces
// of nearly its whole 64 KiB buffer, each ending with a line, so that a long
// walk makes few writes; on a terminal each line goes out by itself, at once.
// The walk of -s has workers, whose lines the writing thread writes in turn.
TEST(LinuxConsole, RedirectedLinesGoOutInWritesOfTheWholeBuffer) {
    E2E_REQUIRE_TOOL("strace");
    const e2e::OutputMode modes[] = {e2e::OutputMode::File, e2e::OutputMode::Pipe, e2e::OutputMode::Terminal};
    for (const e2e::OutputMode mode : modes) {
        for (const char* option : {"-r", "-s"}) {
            const bool terminal = mode == e2e::OutputMode::Terminal;
            SCOPED_TRACE(std::string(option) +
                         (terminal ? " to a terminal" : mode == e2e::OutputMode::Pipe ? " to a pipe" : " to a file"));
            e2e::TempDir dir;
            const std::string work = dir / "work";
            e2e::MakeDirectory(work);
            const int entries = e2e::EntriesFillingHeldOutput(150, 0);
            for (int n = 0; n < entries; ++n) {
                MakeFile(work + "/an-entry-with-a-rather-long-name-" + std::to_string(n) + ".txt", "x");
            }
            const std::string trace = dir / "trace";
            e2e::RunRequest request =
                e2e::TracedRequest(work, {option, "*.txt"}, {"strace", "-f", "-qq", "-e", "trace=write", "-o", trace});
            request.outputMode = mode;
            const e2e::RunResult r = e2e::Run(request);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::vector<std::size_t> writes = OutputWrites(e2e::ReadFileBytes(trace));
            ASSERT_FALSE(writes.empty());
            // The first write out of bounds, if any: on a terminal one that
            // holds more than a line; elsewhere one above the buffer's size,
            // or one below it that is not the last.
            std::size_t total = 0;
            std::size_t wrong = writes.size();
            for (std::size_t i = 0; i < writes.size(); ++i) {
                total += writes[i];
                const bool last = i + 1 == writes.size();
                const bool fits = terminal ? writes[i] < 200
                                           : writes[i] <= e2e::HeldOutputBytes() &&
                                                 (last || writes[i] > e2e::HeldOutputBytes() - 200);
                if (!fits && wrong == writes.size()) {
                    wrong = i;
                }
            }
            EXPECT_EQ(wrong, writes.size()) << "write " << wrong << " of " << writes.size() << " took "
                                            << (wrong < writes.size() ? writes[wrong] : std::size_t{0}) << " bytes";
            if (terminal) {
                EXPECT_EQ(writes.size(), static_cast<std::size_t>(2 * entries));
            } else {
                EXPECT_EQ(total, r.out.size());
                EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 * entries);
            }
        }
    }
}

// Both streams in one file or on one terminal, and an entry that fails: where
// its failure message stands against its progress lines. A terminal is never
// held back, so each line is there before the failure on both builds. Into a
// file the Windows build writes the message at once, while the lines written
// before it still wait in the buffer, so it stands ahead of them; the Linux
// build writes out what it holds before any message, so that a log reads in
// order. Under Wine's console the order and the text are checked, not the
// bytes, which it rewrites.
TEST(Console, WhereAFailureStandsAgainstTheProgressLinesInOneStream) {
    for (const e2e::OutputMode mode : {e2e::OutputMode::OneFile, e2e::OutputMode::TerminalBoth}) {
        const bool terminal = mode == e2e::OutputMode::TerminalBoth;
        SCOPED_TRACE(terminal ? "one terminal" : "one file");
        e2e::TempDir dir;
        const FailingEntry entry = MakeFailingEntry(dir);
        if (entry.fixedClockNs >= 0) {
            E2E_REQUIRE_FIXED_CLOCK();
        }
        e2e::RunRequest request = e2e::RequestIn(dir.path(), entry.args, mode);
        request.fixedClockNs = entry.fixedClockNs;
        e2e::TimedRun run = e2e::RunTimed(request);
        const std::string progress =
            e2e::ProgressLines(dir / entry.source, dir / e2e::WithStamp(entry.stamped, run.stamp));
        EXPECT_EQ(run.result.status, e2e::FailedEntryStatus());
        EXPECT_EQ(run.result.err, "");
        // The paths are ASCII here, and the terminal shows the failure
        // message in UTF-8: Wine's console converts the Windows build's
        // Shift-JIS, the Linux build writes it so in its locale.
        const std::string shown = terminal ? TerminalText(run.result.out) : run.result.out;
        if (e2e::IsWindows()) {
            EXPECT_EQ(shown, terminal ? progress + e2e::ExpandMessage(entry.message)
                                      : e2e::Expected(entry.message) + progress);
        } else {
            ASSERT_EQ(shown.compare(0, progress.size(), progress), 0) << shown;
            EXPECT_TRUE(e2e::IsFailureMessage(shown.substr(progress.size()), entry.message, dir / entry.source))
                << shown;
        }
        EXPECT_EQ(e2e::StampProblem(run), "");
        ExpectUnchanged(dir, entry);
    }
}

TEST(Console, TerminalGetsTheProgressLines) {
    e2e::TempDir dir;
    MakeFile(dir / "a.txt", "a");
    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"a.txt"}, e2e::OutputMode::Terminal));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(TerminalText(run.result.out),
              e2e::ProgressLines(dir / "a.txt", dir / e2e::WithStamp("aSTAMP.txt", run.stamp)));
    EXPECT_EQ(e2e::StampProblem(run), "");
}

// The Linux build's own conventions end to end: absolute and relative
// targets, names that begin with a dot, backslashes as bytes of a name, and
// names read with code page 932's lead bytes under a Shift-JIS locale (the
// line ends and codesets of the streams are in codeset_test.cpp). The Windows
// build keeps the Windows conventions, which the other suites check on both
// builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"

// Every test here checks a rule of the Linux build alone.
#define SKIP_ON_WINDOWS()                                                          \
    do {                                                                           \
        if (e2e::IsWindows()) {                                                    \
            GTEST_SKIP() << "a rule of the Linux build; Windows keeps its own";    \
        }                                                                          \
    } while (0)

namespace {

void MakeFile(const std::string& path, const std::string& contents) {
    e2e::WriteFileBytes(path, contents);
    e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A target that begins with "/" is taken as it stands, as the shell hands
// over "~/notes.txt" too; "../" and an unexpanded "~" are relative to the
// current directory like any other target.
TEST(LinuxConventions, AbsoluteAndRelativeTargets) {
    SKIP_ON_WINDOWS();
    struct Case {
        const char* label;
        std::string cwd;     // relative to the test directory
        std::string target;  // "@" stands for the test directory's path
        std::string source;  // the entry acted on, relative to the test directory
        std::string shownSource;  // as the From line names it, "@" as above
        std::string stamped;      // as the To line names it, "STAMP" for the stamp
    };
    const std::vector<Case> cases = {
        {"absolute file", "elsewhere", "@/data/app.log", "data/app.log", "@/data/app.log", "@/data/appSTAMP.log"},
        {"absolute pattern", "elsewhere", "@/data/*.log", "data/app.log", "@/data/app.log", "@/data/appSTAMP.log"},
        {"a home directory, as the shell expands ~/", "elsewhere", "@/home/notes.txt", "home/notes.txt",
         "@/home/notes.txt", "@/home/notesSTAMP.txt"},
        {"the parent", "elsewhere", "../data/app.log", "data/app.log", "@/elsewhere/../data/app.log",
         "@/elsewhere/../data/appSTAMP.log"},
        {"an unexpanded ~ is a directory name", "home", "~/t.txt", "home/~/t.txt", "@/home/~/t.txt",
         "@/home/~/tSTAMP.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        for (const char* folder : {"elsewhere", "data", "home", "home/~"}) {
            e2e::MakeDirectory(dir / folder);
        }
        MakeFile(dir / "data/app.log", "log");
        MakeFile(dir / "home/notes.txt", "notes");
        MakeFile(dir / "home/~/t.txt", "t");
        auto here = [&dir](std::string text) {
            for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
                text.replace(at, 1, dir.path());
                at += dir.path().size();
            }
            return text;
        };
        const std::string before = e2e::DescribeTree(dir.path());
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir / c.cwd, {here(c.target)}));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, e2e::Expected(e2e::kMsgFrom, here(c.shownSource)) +
                                      e2e::Expected(e2e::kMsgTo, e2e::WithStamp(here(c.stamped), run.stamp)));
        EXPECT_EQ(e2e::StampProblem(run), "");
        const std::size_t slash = c.source.rfind('/');
        const std::string stampedName = e2e::WithStamp(c.stamped.substr(c.stamped.rfind('/') + 1), run.stamp);
        EXPECT_FALSE(e2e::Exists(dir / c.source));
        EXPECT_TRUE(e2e::Exists(dir / (c.source.substr(0, slash + 1) + stampedName)));
    }

    // Nothing there: the message names the target as given, with no current
    // directory in front.
    e2e::TempDir dir;
    const std::string target = dir / "missing/*.txt";
    e2e::RunResult r = e2e::Run(dir.path(), {target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, target));
}

// A name longer than its file system takes (255 bytes here), as the target's
// last part or as a folder on the way to it, is no absent entry: the kernel
// refuses the path, and the run says so with the kernel's reason, in both
// catalogues, and ends with status 1, as for a path longer than Linux takes.
TEST(LinuxConventions, ANameTooLongIsRefusedWithTheSystemsReason) {
    SKIP_ON_WINDOWS();
    const std::string name(256, 'n');
    struct Case {
        std::vector<std::string> args;
        std::string searched;  // "@" stands for the test directory's path
    };
    const std::vector<Case> cases = {
        {{"-s", name}, "@/" + name},
        {{"-c", name + "/a.txt"}, "@/" + name + "/a.txt"},
        {{"-f", "@/" + name + "/*"}, "@/" + name + "/*"},
        {{"/" + std::string(1030, 'x')}, "/" + std::string(1030, 'x')},
    };
    for (const e2e::MessageForm form : {e2e::DefaultForm(), e2e::MessageForm::English}) {
        for (const Case& c : cases) {
            e2e::TempDir dir;
            auto here = [&dir](std::string text) {
                return text.rfind('@', 0) == 0 ? dir.path() + text.substr(1) : text;
            };
            std::vector<std::string> args;
            for (const std::string& arg : c.args) {
                args.push_back(here(arg));
            }
            SCOPED_TRACE(e2e::Describe(c.args) + (form == e2e::MessageForm::English ? " in English" : ""));
            MakeFile(dir / "a.txt", "a");
            const std::string before = e2e::DescribeTree(dir.path());
            e2e::RunRequest request = e2e::RequestIn(dir.path(), args);
            if (form == e2e::MessageForm::English) {
                request.env = {"LC_ALL=C.UTF-8"};
            }
            const e2e::RunResult r = e2e::Run(request);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, e2e::FailureMessage(e2e::kMsgCannotAccess, here(c.searched),
                                                 e2e::SystemReason(ENAMETOOLONG, form), form));
            EXPECT_EQ(e2e::DescribeTree(dir.path()), before);
        }
    }
}

// As in glob(7), a wildcard reaches a name that begins with a dot only when
// the pattern begins with one; a plain name matches exactly; "." and ".."
// are never acted on.
TEST(LinuxConventions, HiddenNamesOnlyForPatternsThatBeginWithADot) {
    SKIP_ON_WINDOWS();
    struct Case {
        std::string target;
        std::vector<std::string> acted;
    };
    const std::vector<Case> cases = {
        {"*", {"a.txt", "notes"}},
        {"*.txt", {"a.txt"}},
        {".*", {".bashrc", ".hidden.txt", ".profile"}},
        {".b*", {".bashrc"}},
        {".bashrc", {".bashrc"}},
        {"?bashrc", {}},
    };
    const std::vector<std::string> all = {".bashrc", ".hidden.txt", ".profile", "a.txt", "notes"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // One level down, so that anything done to ".." would show.
        e2e::TempDir dir;
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        for (const std::string& name : all) {
            MakeFile(work + "/" + name, name);
        }
        e2e::SetTimes(work, e2e::kOldAccessNs, e2e::kOldWriteNs);
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-f", "-s", c.target}));
        if (c.acted.empty()) {
            EXPECT_EQ(run.result.status, 1);
            EXPECT_EQ(run.result.err, e2e::Expected(e2e::kMsgFileNotFound, work + "/" + c.target));
        } else {
            EXPECT_EQ(run.result.status, 0);
            EXPECT_EQ(run.result.err, "");
        }
        std::vector<std::string> blocks;
        for (const std::string& name : c.acted) {
            // The -s run names the stamped name that a rename would give.
            const std::size_t dot = name.rfind('.');
            const std::string stamped = dot == std::string::npos
                                            ? name + run.stamp
                                            : name.substr(0, dot) + run.stamp + name.substr(dot);
            blocks.push_back(e2e::ProgressLines(work + "/" + name, work + "/" + stamped));
        }
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        for (const std::string& name : all) {
            const bool acted = std::find(c.acted.begin(), c.acted.end(), name) != c.acted.end();
            const bool retimed = e2e::GetTimes(work + "/" + name).write != e2e::kOldWriteNs;
            EXPECT_EQ(retimed, acted) << name;
        }
        EXPECT_EQ(e2e::ListNames(work), Sorted(all));
        EXPECT_EQ(e2e::GetTimes(work).write, e2e::kOldWriteNs) << "\".\" was acted on";
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{"work"});
    }
}

// A walk that meets nothing to act on fails with status 1 and says why, and
// touches nothing: ".*" where no name begins with a dot meets only "." and
// "..", which are never acted on; "." and ".." named exactly are the
// directory from inside itself and its parent; an empty target names no
// entry, as on Windows.
TEST(LinuxConventions, AWalkThatMeetsNothingToActOnFailsAndSaysWhy) {
    SKIP_ON_WINDOWS();
    struct Case {
        std::string target;
        const char* message;
        std::string searched;  // after the directory's path
    };
    const std::vector<Case> cases = {
        {".*", e2e::kMsgFileNotFound, "/.*"},
        {".", e2e::kMsgDotTarget, "/."},
        {"..", e2e::kMsgDotTarget, "/.."},
        {"", e2e::kMsgFileNotFound, "/"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"-f"}, {"-f", "-c"}, {"-f", "-s"}, {"--dry-run", "-f"}}) {
            std::vector<std::string> args = options;
            args.push_back(c.target);
            SCOPED_TRACE(e2e::Describe(args));
            // One level down, so that anything done to ".." would show.
            e2e::TempDir dir;
            const std::string work = dir / "work";
            e2e::MakeDirectory(work);
            MakeFile(work + "/a.txt", "a");
            e2e::MakeDirectory(work + "/sub");
            e2e::SetTimes(work, e2e::kOldAccessNs, e2e::kOldWriteNs);
            e2e::SetTimes(dir.path(), e2e::kOldAccessNs, e2e::kOldWriteNs);
            const e2e::RunResult r = e2e::Run(e2e::RequestIn(work, args));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, e2e::Expected(c.message, work + c.searched));
            EXPECT_EQ(e2e::ListNames(work), (std::vector<std::string>{"a.txt", "sub"}));
            EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{"work"});
            EXPECT_EQ(e2e::GetTimes(work).write, e2e::kOldWriteNs) << "\".\" was acted on";
            EXPECT_EQ(e2e::GetTimes(dir.path()).write, e2e::kOldWriteNs) << "\"..\" was acted on";
            EXPECT_EQ(e2e::GetTimes(work + "/a.txt").write, e2e::kOldWriteNs);
        }
    }
}

// Only "/" separates: "sub\*.txt" searches the current directory for names
// that begin with "sub\", and acts on them there; the folder sub is not
// looked into.
TEST(LinuxConventions, BackslashIsAByteOfTheName) {
    SKIP_ON_WINDOWS();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"sub\\*.txt"},
                                                 std::vector<std::string>{"-s", "sub\\*.txt"},
                                                 std::vector<std::string>{"sub\\a.txt"}}) {
        SCOPED_TRACE(e2e::Describe(args));
        e2e::TempDir dir;
        e2e::MakeDirectory(dir / "sub");
        MakeFile(dir / "sub/a.txt", "in the folder");
        MakeFile(dir / "sub\\a.txt", "backslash name");
        const bool timesOnly = args.front() == "-s";
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), args));
        const std::string stamped = "sub\\a" + run.stamp + ".txt";
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, timesOnly ? e2e::RetimeLines(dir / "sub\\a.txt", dir / stamped)
                                            : e2e::ProgressLines(dir / "sub\\a.txt", dir / stamped));
        if (!timesOnly) {
            EXPECT_EQ(e2e::StampProblem(run), "");
        }
        EXPECT_EQ(e2e::ListNames(dir.path()),
                  Sorted({"sub", timesOnly ? std::string("sub\\a.txt") : stamped}));
        EXPECT_EQ(e2e::ListNames(dir / "sub"), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(e2e::GetTimes(dir / "sub/a.txt").write, e2e::kOldWriteNs);
        if (timesOnly) {
            EXPECT_EQ(e2e::TimesProblem(dir / "sub\\a.txt", e2e::RetimeStamp(run), run.beforeNs, run.afterNs), "");
        }
    }
}

// Under a Shift-JIS locale the lead bytes are code page 932's, 0xEB to 0xFC
// included, which glibc's SJIS table lacks: a name made on Windows with the
// extension character 0xFA 0x5C is one character and stays whole.
TEST(LinuxConventions, ShiftJisLocaleReadsCodePage932LeadBytes) {
    SKIP_ON_WINDOWS();
    if (!e2e::HaveLocale("ja_JP.SJIS")) {
        E2E_SKIP_OR_FAIL("the locale ja_JP.SJIS is not installed");
    }
    const std::string name = "\xFA\x5C";
    struct Case {
        const char* target;
        bool matches;
    };
    for (const Case& c : {Case{"?.txt", true}, Case{"??.txt", false}, Case{"*.txt", true}}) {
        SCOPED_TRACE(c.target);
        e2e::TempDir dir;
        MakeFile(dir / (name + ".txt"), "kanji");
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {c.target});
        request.env = {"LC_ALL=ja_JP.SJIS"};
        e2e::TimedRun run = e2e::RunTimed(request);
        if (!c.matches) {
            EXPECT_EQ(run.result.status, 1);
            EXPECT_EQ(run.result.out, "");
            EXPECT_EQ(run.result.err, e2e::Expected(e2e::kMsgFileNotFound, dir / c.target, e2e::MessageForm::ShiftJis));
            EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{name + ".txt"});
            continue;
        }
        const std::string stamped = name + run.stamp + ".txt";
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / (name + ".txt"), dir / stamped));
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{stamped});
    }
}

// A directory whose UTF-8 name ends in a byte that Shift-JIS reads as a lead
// byte (x.あ ends in 0x82): the "/" after it still separates, so under a
// Shift-JIS locale the run searches and acts in that directory and nowhere
// else, and a name with the stamp in front stays there too.
TEST(LinuxConventions, LeadByteBeforeASlashLeavesTheSlashASeparator) {
    SKIP_ON_WINDOWS();
    if (!e2e::HaveLocale("ja_JP.SJIS")) {
        E2E_SKIP_OR_FAIL("the locale ja_JP.SJIS is not installed");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"*.txt"}, std::vector<std::string>{"-x", "a.txt"}}) {
        SCOPED_TRACE(e2e::Describe(args));
        e2e::TempDir dir;
        const std::string folder = dir / "x.あ";
        e2e::MakeDirectory(folder);
        MakeFile(folder + "/a.txt", "a");
        e2e::RunRequest request = e2e::RequestIn(folder, args);
        request.env = {"LC_ALL=ja_JP.SJIS"};
        e2e::TimedRun run = e2e::RunTimed(request);
        const std::string stamped = args.front() == "-x" ? run.stamp + "a.txt" : "a" + run.stamp + ".txt";
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, e2e::ProgressLines(folder + "/a.txt", folder + "/" + stamped));
        EXPECT_EQ(e2e::ListNames(folder), std::vector<std::string>{stamped});
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{"x.あ"});
    }
}

// Under a Shift-JIS locale a name may end in a lone lead byte: named
// exactly, it is found, and -s re-times it as a pattern would. Its stamped
// name would lose that byte, so a rename or copy fails with its message.
TEST(LinuxConventions, AnExactNameThatEndsInALoneLeadByteIsFound) {
    SKIP_ON_WINDOWS();
    if (!e2e::HaveLocale("ja_JP.SJIS")) {
        E2E_SKIP_OR_FAIL("the locale ja_JP.SJIS is not installed");
    }
    const std::string name = "ab\x81";
    struct Case {
        std::vector<std::string> args;
        const char* failure;  // nullptr when the entry is re-timed
    };
    const Case cases[] = {
        {{"-s", name}, nullptr},
        {{"-s", "ab*"}, nullptr},
        {{"-r", name}, e2e::kMsgRenameFailed},
        {{"-c", name}, e2e::kMsgCopyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        MakeFile(dir / name, "lone lead byte");
        e2e::RunRequest request = e2e::RequestIn(dir.path(), c.args);
        request.env = {"LC_ALL=ja_JP.SJIS"};
        e2e::TimedRun run = e2e::RunTimed(request);
        EXPECT_EQ(run.result.status, c.failure == nullptr ? 0 : e2e::FailedEntryStatus());
        EXPECT_EQ(run.result.out, c.failure == nullptr ? e2e::RetimeLines(dir / name, dir / ("ab" + run.stamp))
                                                       : e2e::ProgressLines(dir / name, dir / ("ab" + run.stamp)));
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{name});
        if (c.failure == nullptr) {
            EXPECT_EQ(run.result.err, "");
            EXPECT_EQ(e2e::TimesProblem(dir / name, e2e::RetimeStamp(run), run.beforeNs, run.afterNs), "");
        } else {
            EXPECT_EQ(run.result.err,
                      e2e::FailureMessage(c.failure, dir / name,
                                          e2e::RefusalReason(e2e::kReasonOutsideDirectory, e2e::MessageForm::ShiftJis),
                                          e2e::MessageForm::ShiftJis));
            EXPECT_EQ(e2e::GetTimes(dir / name).write, e2e::kOldWriteNs);
        }
    }
}

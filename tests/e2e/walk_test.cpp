// The match walk end to end: which entries a target reaches, the names they
// get, what a copy carries over, and the times that -s and -t write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// An entry with known contents and old times: a file, or a folder that
// holds one file.
void MakeEntry(const std::string& path, bool folder, const std::string& contents) {
    if (folder) {
        e2e::MakeDirectory(path);
        e2e::WriteFileBytes(path + "/inner.txt", contents);
        e2e::SetTimes(path + "/inner.txt", e2e::kOldAccessNs, e2e::kOldWriteNs);
    } else {
        e2e::WriteFileBytes(path, contents);
    }
    e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
}

// What every run that acts on the one entry name in dir shows: status 0,
// nothing on standard error, the entry's two progress lines with the name
// stamped, and a stamp from within the run.
void ExpectActedOn(const e2e::TempDir& dir, const e2e::TimedRun& run, const std::string& name,
                   const std::string& stamped) {
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / name, dir / stamped));
    EXPECT_EQ(e2e::StampProblem(run), "");
}

// The options of a case followed by the entry that it acts on.
std::vector<std::string> WithTarget(std::vector<std::string> options, const std::string& target) {
    options.push_back(target);
    return options;
}

struct NameCase {
    const char* name;
    bool folder;
    const char* stamped;       // "STAMP" stands for the run's stamp
    const char* stampedFirst;  // the same with -x
};

const NameCase kNameCases[] = {
    {"report.txt", false, "reportSTAMP.txt", "STAMPreport.txt"},
    {"archive.tar.gz", false, "archive.tarSTAMP.gz", "STAMParchive.tar.gz"},
    {"Makefile", false, "MakefileSTAMP", "STAMPMakefile"},
    {".profile", false, "STAMP.profile", "STAMP.profile"},
    {"logs.old", true, "logsSTAMP.old", "STAMPlogs.old"},
};

}  // namespace

TEST(Walk, RenameGivesEachNameItsStampedForm) {
    for (const NameCase& c : kNameCases) {
        for (int stampFirst = 0; stampFirst < 2; ++stampFirst) {
            std::vector<std::string> args;
            if (c.folder) {
                args.push_back("-f");
            }
            if (stampFirst == 1) {
                args.push_back("-x");
            }
            args.push_back(c.name);
            SCOPED_TRACE(e2e::Describe(args));
            e2e::TempDir dir;
            const std::string contents = std::string("contents of ") + c.name;
            MakeEntry(dir / c.name, c.folder, contents);

            e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), args));
            const std::string stamped = e2e::WithStamp(stampFirst == 1 ? c.stampedFirst : c.stamped, run.stamp);
            ExpectActedOn(dir, run, c.name, stamped);
            EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{stamped});
            // A rename without -t moves the entry and leaves its times alone.
            EXPECT_EQ(e2e::GetTimes(dir / stamped).write, e2e::kOldWriteNs);
            EXPECT_EQ(e2e::IsDirectory(dir / stamped), c.folder);
            EXPECT_EQ(e2e::ReadFileBytes(c.folder ? dir / stamped + "/inner.txt" : dir / stamped), contents);
        }
    }
}

TEST(Walk, FoldersAreLeftAloneWithoutTheFolderOption) {
    const std::vector<std::vector<std::string>> cases = {
        {"*.d"}, {"-c", "*.d"}, {"-s", "*.d"}, {"-t", "-x", "*.d"}, {"a.d"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(e2e::Describe(args));
        if (!e2e::IsWindows() && args.size() == 1 && args[0] == "a.d") {
            continue;  // the Linux build refuses a folder named exactly (LinuxConventions)
        }
        e2e::TempDir dir;
        MakeEntry(dir / "a.d", true, "a");
        MakeEntry(dir / "b.d", true, "b");
        MakeEntry(dir / "c.txt", false, "c");
        const std::string before = e2e::DescribeTree(dir.path());

        e2e::RunResult r = e2e::Run(e2e::RequestIn(dir.path(), args));
        // The Windows build passes them over without a word; the Linux
        // build says once that only folders matched.
        EXPECT_EQ(r.status, e2e::IsWindows() ? 0 : 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e2e::IsWindows() ? "" : e2e::Expected(e2e::kMsgOnlyFolders, dir / args.back()));
        EXPECT_EQ(e2e::GetTimes(dir / "a.d").write, e2e::kOldWriteNs);
        EXPECT_EQ(e2e::GetTimes(dir / "b.d").write, e2e::kOldWriteNs);
        EXPECT_EQ(e2e::DescribeTree(dir.path()), before);
    }
}

TEST(Walk, StarNeverReachesTheDotEntries) {
    enum Action { kRename, kCopy, kTimesOnly };
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::vector<std::string> acted;  // names before, each followed by its stamped form
    };
    const std::vector<Case> cases = {
        {{"*"}, kRename, {"f.txt", "fSTAMP.txt", ".hidden", "STAMP.hidden"}},
        {{"-f", "*"}, kRename, {"f.txt", "fSTAMP.txt", ".hidden", "STAMP.hidden", "sub", "subSTAMP"}},
        // ".*" matches "." and ".." as well as .hidden.
        {{"-f", ".*"}, kRename, {".hidden", "STAMP.hidden"}},
        {{"-f", "-s", ".*"}, kTimesOnly, {".hidden", "STAMP.hidden"}},
        {{"-f", "-s", "*"}, kTimesOnly, {"f.txt", "fSTAMP.txt", ".hidden", "STAMP.hidden", "sub", "subSTAMP"}},
        {{"-f", "-c", "*"}, kCopy, {"f.txt", "fSTAMP.txt", ".hidden", "STAMP.hidden", "sub", "subSTAMP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        // The run works one level down, so that anything done to ".." would
        // show in the test's own directory.
        e2e::TempDir dir;
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        MakeEntry(work + "/f.txt", false, "f");
        MakeEntry(work + "/.hidden", false, "h");
        MakeEntry(work + "/sub", true, "s");
        e2e::SetTimes(work, e2e::kOldAccessNs, e2e::kOldWriteNs);
        e2e::SetTimes(dir.path(), e2e::kOldAccessNs, e2e::kOldWriteNs);
        const bool timesOnly = c.action == kTimesOnly;
        const bool copy = c.action == kCopy;
        // The Linux build's wildcards reach a name that begins with a dot
        // only from a pattern that begins with one, as a shell's do.
        const bool reachesHidden = e2e::IsWindows() || c.args.back()[0] == '.';

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, c.args));
        std::vector<std::string> blocks;
        std::vector<std::string> namesAfter = {"f.txt", ".hidden", "sub"};
        for (std::size_t i = 0; i < c.acted.size(); i += 2) {
            if (c.acted[i] == ".hidden" && !reachesHidden) {
                continue;
            }
            const std::string stamped = e2e::WithStamp(c.acted[i + 1], run.stamp);
            const std::string source = work + "/" + c.acted[i];
            blocks.push_back(timesOnly ? e2e::RetimeLines(source, work + "/" + stamped)
                                       : e2e::ProgressLines(source, work + "/" + stamped));
            if (copy) {
                namesAfter.push_back(stamped);
            } else if (!timesOnly) {
                std::replace(namesAfter.begin(), namesAfter.end(), c.acted[i], stamped);
            }
        }
        std::sort(namesAfter.begin(), namesAfter.end());
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        EXPECT_EQ(e2e::ListNames(work), namesAfter);
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{"work"});
        // The test's directory changes only if ".." was acted on; the work
        // folder's own times change under -s only if "." was.
        EXPECT_EQ(e2e::GetTimes(dir.path()).write, e2e::kOldWriteNs);
        if (timesOnly) {
            EXPECT_EQ(e2e::GetTimes(work).write, e2e::kOldWriteNs);
            if (reachesHidden) {
                EXPECT_EQ(e2e::TimesProblem(work + "/.hidden", e2e::RetimeStamp(run), run.beforeNs, run.afterNs),
                          "");
            } else {
                EXPECT_EQ(e2e::GetTimes(work + "/.hidden").write, e2e::kOldWriteNs);
            }
        }
    }
}

// A name that begins with two dots, such as ..x, gets its stamp after the
// dots that a split counts as directory (.STAMP.x); the stamped name lies
// beside it all the same, so the entry is renamed or copied, not refused.
TEST(Walk, NamesThatBeginWithTwoDotsAreStampedBesideThemselves) {
    struct Name {
        const char* name;
        const char* stamped;
    };
    const Name names[] = {{"..x", ".STAMP.x"}, {"...x", "..STAMP.x"}, {"..a.txt", "..aSTAMP.txt"}};
    for (const char* option : {"-r", "-c"}) {
        SCOPED_TRACE(option);
        e2e::TempDir dir;
        for (const Name& n : names) {
            MakeEntry(dir / n.name, false, n.name);
        }
        MakeEntry(dir / "plain.txt", false, "plain");
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {option, ".*"}));
        std::vector<std::string> blocks;
        std::vector<std::string> namesAfter = {"plain.txt"};
        for (const Name& n : names) {
            const std::string stamped = e2e::WithStamp(n.stamped, run.stamp);
            blocks.push_back(e2e::ProgressLines(dir / n.name, dir / stamped));
            namesAfter.push_back(stamped);
            if (std::string(option) == "-c") {
                namesAfter.push_back(n.name);
            }
            EXPECT_EQ(e2e::ReadFileBytes(dir / stamped), n.name);
        }
        std::sort(namesAfter.begin(), namesAfter.end());
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        EXPECT_EQ(e2e::ListNames(dir.path()), namesAfter);
    }
}

// A name that begins with dots, named exactly, is the entry of that name:
// the prefix ends where the last component begins, where the search names
// what it finds, so "..x" never reaches "...x", which a split's directory
// part "DIR/." and the name would spell. "..." is found and stamped as
// "..STAMP." on Linux; Windows names cannot end in a dot.
TEST(Walk, AnExactNameThatBeginsWithDotsIsThatEntry) {
    struct Case {
        const char* target;  // with "/", which the Windows build reads as "\" too
        const char* stamped;
        bool linuxOnly;
    };
    const Case cases[] = {
        {"..x", ".STAMP.x", false},
        {"sub/..x", "sub/.STAMP.x", false},
        {"...", "..STAMP.", true},
    };
    for (const Case& c : cases) {
        if (c.linuxOnly && e2e::IsWindows()) {
            continue;
        }
        SCOPED_TRACE(c.target);
        e2e::TempDir dir;
        e2e::MakeDirectory(dir / "sub");
        for (const std::string& at : {dir.path(), dir / "sub"}) {
            MakeEntry(at + "/..x", false, "two dots");
            MakeEntry(at + "/...x", false, "three dots");
            if (!e2e::IsWindows()) {
                MakeEntry(at + "/...", false, "dots only");
            }
        }
        const e2e::Manifest before = e2e::TakeManifest(dir.path());
        std::string target = c.target;
        if (e2e::IsWindows()) {
            std::replace(target.begin(), target.end(), '/', '\\');
        }
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-c", target}));
        const std::string stamped = e2e::WithStamp(c.stamped, run.stamp);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / c.target, dir / stamped));
        // The copy is the one new entry, and a copy of the entry named.
        e2e::Manifest expected = before;
        expected[stamped] = before.at(c.target);
        EXPECT_EQ(e2e::TakeManifest(dir.path()), expected);
    }
}

TEST(Walk, CopyLeavesTheSourceAndMakesAnIdenticalCopy) {
    std::string binary;
    for (int i = 0; i < 256; ++i) {
        binary += static_cast<char>(i);
    }
    // Larger than any one read of a copy loop, and not a multiple of a block.
    std::string large;
    for (int i = 0; large.size() < 3 * 1024 * 1024 + 17; ++i) {
        large += binary.substr(static_cast<std::size_t>(i % 7));
    }
    const std::vector<std::string> contents = {std::string(), binary, large};
    for (const std::string& data : contents) {
        SCOPED_TRACE("a file of " + std::to_string(data.size()) + " bytes");
        e2e::TempDir dir;
        e2e::WriteFileBytes(dir / "data.bin", data);
        e2e::SetModeBits(dir / "data.bin", 0640);
        e2e::SetTimes(dir / "data.bin", e2e::kOldAccessNs, e2e::kOldWriteNs);

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-c", "data.bin"}));
        const std::string copy = e2e::WithStamp("dataSTAMP.bin", run.stamp);
        ExpectActedOn(dir, run, "data.bin", copy);
        EXPECT_EQ(e2e::ListNames(dir.path()), (std::vector<std::string>{"data.bin", copy}));
        // The copy carries the source's last-write time, as the shell's copy
        // does; the source keeps its own.
        EXPECT_EQ(e2e::GetTimes(dir / "data.bin").write, e2e::kOldWriteNs);
        EXPECT_EQ(e2e::GetTimes(dir / copy).write, e2e::kOldWriteNs);
        if (!e2e::IsWindows()) {
            // Only the Linux build has permission bits to carry over.
            EXPECT_EQ(e2e::ModeBits(dir / copy), 0640u);
        }
        EXPECT_TRUE(e2e::ReadFileBytes(dir / "data.bin") == data);
        EXPECT_TRUE(e2e::ReadFileBytes(dir / copy) == data);
    }
}

TEST(Walk, FolderCopyCopiesTheWholeTree) {
    e2e::TempDir dir;
    const std::string tree = dir / "proj";
    e2e::MakeDirectory(tree);
    e2e::MakeDirectory(tree + "/sub");
    e2e::MakeDirectory(tree + "/sub/deeper");
    e2e::MakeDirectory(tree + "/empty");
    e2e::WriteFileBytes(tree + "/a.txt", "alpha");
    e2e::WriteFileBytes(tree + "/sub/b.bin", std::string("\0\1\2\377binary", 10));
    e2e::WriteFileBytes(tree + "/sub/deeper/c.txt", "gamma");
    e2e::SetTimes(tree + "/sub/b.bin", e2e::kOldAccessNs, e2e::kOldWriteNs);
    if (!e2e::IsWindows()) {
        // Links are copied as links. Following "loop" would never end, and
        // following "broken" would fail, so either fault shows.
        e2e::MakeSymlink("a.txt", tree + "/to-a");
        e2e::MakeSymlink(".", tree + "/sub/loop");
        e2e::MakeSymlink("missing", tree + "/broken");
        e2e::SetModeBits(tree + "/a.txt", 0600);
        e2e::SetModeBits(tree + "/sub", 0750);
    }
    const std::string before = e2e::DescribeTree(tree);

    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-f", "-c", "proj"}));
    const std::string copy = e2e::WithStamp("projSTAMP", run.stamp);
    ExpectActedOn(dir, run, "proj", copy);
    EXPECT_EQ(e2e::ListNames(dir.path()), (std::vector<std::string>{"proj", copy}));
    EXPECT_EQ(e2e::GetTimes(dir / copy + "/sub/b.bin").write, e2e::kOldWriteNs);
    if (!e2e::IsWindows()) {
        EXPECT_EQ(e2e::ModeBits(dir / copy + "/a.txt"), 0600u);
        EXPECT_EQ(e2e::ModeBits(dir / copy + "/sub"), 0750u);
    }
    EXPECT_EQ(e2e::DescribeTree(tree), before);
    EXPECT_EQ(e2e::DescribeTree(dir / copy), before);
}

// The To line of -s names the entry itself on Linux, where it keeps its
// name, and the name that a rename would give on Windows.
TEST(Walk, TimesOnlyPrintsBothLinesAndSetsOnlyTheTimes) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
        bool folder;
        const char* stamped;  // the name that a rename would give
    };
    const std::vector<Case> cases = {
        {{"-s"}, "notes.txt", false, "notesSTAMP.txt"},
        {{"-s", "-c"}, "notes.txt", false, "notesSTAMP.txt"},
        {{"-t", "-s"}, "notes.txt", false, "notesSTAMP.txt"},
        {{"-sct"}, "notes.txt", false, "notesSTAMP.txt"},
        {{"-s", "-x"}, "notes.txt", false, "STAMPnotes.txt"},
        {{"-f", "-s"}, "logs.old", true, "logsSTAMP.old"},
        {{"-f", "-s", "-c", "-t"}, "logs.old", true, "logsSTAMP.old"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = WithTarget(c.args, c.name);
        SCOPED_TRACE(e2e::Describe(args));
        e2e::TempDir dir;
        MakeEntry(dir / c.name, c.folder, "keep me");
        const std::string before = e2e::DescribeTree(dir.path());

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), args));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, e2e::RetimeLines(dir / c.name, dir / e2e::WithStamp(c.stamped, run.stamp)));
        if (e2e::IsWindows()) {
            EXPECT_EQ(e2e::StampProblem(run), "");
        }
        EXPECT_EQ(e2e::TimesProblem(dir / c.name, e2e::RetimeStamp(run), run.beforeNs, run.afterNs), "");
        if (c.folder) {
            // Only the folder's own times are set, not those of what it holds.
            EXPECT_EQ(e2e::GetTimes(dir / c.name + "/inner.txt").write, e2e::kOldWriteNs);
        }
        EXPECT_EQ(e2e::DescribeTree(dir.path()), before);
    }
}

TEST(Walk, AlsoSetTimesRetimesTheNewEntryOnly) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
        bool folder;
        const char* stamped;
        bool copy;
    };
    const std::vector<Case> cases = {
        {{"-t"}, "notes.txt", false, "notesSTAMP.txt", false},
        {{"-c", "-t"}, "notes.txt", false, "notesSTAMP.txt", true},
        {{"-tx"}, "Makefile", false, "STAMPMakefile", false},
        {{"-f", "-t"}, "logs.old", true, "logsSTAMP.old", false},
        {{"-f", "-c", "-t"}, "logs.old", true, "logsSTAMP.old", true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = WithTarget(c.args, c.name);
        SCOPED_TRACE(e2e::Describe(args));
        e2e::TempDir dir;
        MakeEntry(dir / c.name, c.folder, "keep me");

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), args));
        const std::string stamped = e2e::WithStamp(c.stamped, run.stamp);
        ExpectActedOn(dir, run, c.name, stamped);
        EXPECT_EQ(e2e::TimesProblem(dir / stamped, run.stamp, run.beforeNs, run.afterNs), "");
        if (c.folder) {
            // With a folder only the new folder's own times are set.
            EXPECT_EQ(e2e::GetTimes(dir / stamped + "/inner.txt").write, e2e::kOldWriteNs);
        }
        if (c.copy) {
            EXPECT_EQ(e2e::GetTimes(dir / c.name).write, e2e::kOldWriteNs);
            EXPECT_EQ(e2e::ListNames(dir.path()), (std::vector<std::string>{c.name, stamped}));
        } else {
            EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{stamped});
        }
        const std::string inner = c.folder ? "/inner.txt" : "";
        EXPECT_EQ(e2e::ReadFileBytes(dir / stamped + inner), "keep me");
    }
}

TEST(Walk, StampAndTimesAreLocalTime) {
    // Zones in the POSIX form need no time-zone database; neither of them
    // has summer time, and both lie far from UTC, on either side.
    const std::vector<std::string> zones = {"JST-9", "HST10"};
    for (const std::string& zone : zones) {
        SCOPED_TRACE("TZ=" + zone);
        e2e::TempDir dir;
        MakeEntry(dir / "report.txt", false, "report");
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {"-t", "report.txt"});
        request.env.push_back("TZ=" + zone);

        e2e::TimedRun run = e2e::RunTimed(request);
        const std::string stamped = e2e::WithStamp("reportSTAMP.txt", run.stamp);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "report.txt", dir / stamped));
        EXPECT_EQ(e2e::StampProblem(run, zone), "");
        ASSERT_EQ(run.stamp.size(), 14u);
        EXPECT_NE(run.stamp.substr(8, 2), e2e::StampAt(run.beforeNs, "UTC0").substr(8, 2))
            << "the stamp shows the hour in UTC";
        EXPECT_EQ(e2e::TimesProblem(dir / stamped, run.stamp, run.beforeNs, run.afterNs, zone), "");
    }
}

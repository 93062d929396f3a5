// Losing no data, end to end: existing destinations, large walks, copies
// that fail part-way, entries that must never be opened, entries the user
// may not change, links, and the order in which failures are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"

namespace {

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A name whose path is longer than the 260 bytes that the Windows build
// splits: that build must not act on a destination made from the cut path.
// The Linux build splits it whole, and its stamped name is longer than a
// name may be (255 bytes), which the kernel refuses.
const std::string kLongName = std::string(246, 'L') + ".txt";

// The destination that the program names for the long name: on Windows its
// path read as if it ended after its 260th byte, which cuts the name and
// drops the extension; on Linux the whole stamped name.
std::string CutDestination(const e2e::TempDir& dir, const std::string& stamp) {
    const std::string prefix = e2e::ProgramPath(dir.path() + "/");
    if (!e2e::IsWindows()) {
        return prefix + std::string(246, 'L') + stamp + ".txt";
    }
    return prefix + kLongName.substr(0, 260 - prefix.size()) + stamp;
}

std::string LongNameProgress(const e2e::TempDir& dir, const std::string& stamp) {
    return e2e::Expected(e2e::kMsgFrom, e2e::ProgramPath(dir / kLongName)) +
           e2e::Expected(e2e::kMsgTo, CutDestination(dir, stamp));
}

// Why the long name's copy or rename fails: the walk's own refusal of the
// cut name on Windows (which names no reason), the kernel's on Linux.
std::string LongNameReason() {
    return e2e::IsWindows() ? e2e::RefusalReason(e2e::kReasonOutsideDirectory) : e2e::SystemReason(ENAMETOOLONG);
}

}  // namespace

TEST(Safety, AnExistingDestinationIsNeverReplaced) {
    E2E_REQUIRE_FIXED_CLOCK();
    // What the Windows shell does when the destination exists, as measured
    // under Wine: a rename fails, and so does a file copied onto a file; but
    // a copy onto an existing folder succeeds and puts the copy inside that
    // folder, and a folder copied onto an existing file reports success and
    // does nothing. Nothing is replaced either way. The Linux build fails
    // every one of these entries.
    enum Outcome { kFails, kCopiedInside, kNothingDone };
    struct Case {
        const char* label;
        bool sourceFolder;
        bool destinationFolder;
        bool copy;
        Outcome underWine;
    };
    const Case cases[] = {
        {"file renamed onto a file", false, false, false, kFails},
        {"file copied onto a file", false, false, true, kFails},
        {"folder renamed onto a folder", true, true, false, kFails},
        {"folder copied onto a folder", true, true, true, kCopiedInside},
        {"file renamed onto a folder", false, true, false, kFails},
        {"file copied onto a folder", false, true, true, kCopiedInside},
        {"folder renamed onto a file", true, false, false, kFails},
        {"folder copied onto a file", true, false, true, kNothingDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome expected = e2e::IsWindows() ? c.underWine : kFails;
        const std::string source = c.sourceFolder ? "box" : "data.txt";
        const std::string pattern = c.sourceFolder ? "boxSTAMP" : "dataSTAMP.txt";
        std::vector<std::string> args;
        if (c.sourceFolder) {
            args.push_back("-f");
        }
        args.push_back(c.copy ? "-c" : "-r");
        args.push_back(source);

        // Under the fixed clock the run's stamp, and so its destination, is
        // known before it starts, and is made beforehand.
        e2e::TempDir dir;
        if (c.sourceFolder) {
            e2e::MakeDirectory(dir / source);
            e2e::WriteFileBytes(dir / source + "/inner.txt", "source");
        } else {
            e2e::WriteFileBytes(dir / source, "source");
        }
        const std::string destination = e2e::WithStamp(pattern, e2e::StampAt(e2e::kFixedClockNs));
        if (c.destinationFolder) {
            e2e::MakeDirectory(dir / destination);
            e2e::WriteFileBytes(dir / destination + "/keep.txt", "existing");
        } else {
            e2e::WriteFileBytes(dir / destination, "existing");
        }
        const std::string existingBefore = e2e::DescribeEntry(dir / destination);
        const std::string sourceBefore = e2e::DescribeEntry(dir / source);

        e2e::RunRequest request = e2e::RequestIn(dir.path(), args);
        request.fixedClockNs = e2e::kFixedClockNs;
        e2e::TimedRun run = e2e::RunTimed(request);
        EXPECT_EQ(run.result.status, expected == kFails ? e2e::FailedEntryStatus() : 0);
        EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / source, dir / destination));
        if (expected != kCopiedInside) {
            EXPECT_EQ(e2e::DescribeEntry(dir / destination), existingBefore);
        }
        EXPECT_EQ(e2e::DescribeEntry(dir / source), sourceBefore);
        EXPECT_EQ(e2e::ListNames(dir.path()), Sorted({destination, source}));
        if (expected == kFails) {
            EXPECT_EQ(run.result.err, e2e::FailureMessage(c.copy ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed,
                                                          dir / source, e2e::SystemReason(EEXIST)));
        } else {
            EXPECT_EQ(run.result.err, "");
        }
        if (expected == kCopiedInside) {
            EXPECT_EQ(e2e::ReadFileBytes(dir / destination + "/keep.txt"), "existing");
            EXPECT_EQ(e2e::DescribeEntry(dir / destination + "/" + source), sourceBefore);
        }
    }
}

TEST(Safety, EachOfTwoThousandMatchesIsStampedExactlyOnce) {
    // The new names match the pattern too, so a walk that met the entries it
    // had just made would stamp them again.
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copy" : "rename");
        if (copy && e2e::IsWindows()) {
            // Under Wine the copies take half a minute, and the rename
            // already shows there that the walk meets no new name.
            continue;
        }
        e2e::TempDir dir;
        std::vector<std::string> names;
        // Names of letters only, so that no digit stands next to the stamp.
        for (int i = 0; i < 2000; ++i) {
            const std::string name = {'f', static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                                      static_cast<char>('a' + i % 26)};
            names.push_back(name);
            e2e::WriteFileBytes(dir / (name + ".txt"), "file " + name);
        }
        std::vector<std::string> args = {"*.txt"};
        if (copy) {
            args.insert(args.begin(), "-c");
        }

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), args));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(e2e::StampProblem(run), "");
        std::vector<std::string> blocks;
        std::vector<std::string> expectedNames;
        int wrongContents = 0;
        for (const std::string& name : names) {
            const std::string stamped = name + run.stamp + ".txt";
            blocks.push_back(e2e::ProgressLines(dir / (name + ".txt"), dir / stamped));
            expectedNames.push_back(stamped);
            if (copy) {
                expectedNames.push_back(name + ".txt");
            }
            if (e2e::ReadFileBytes(dir / stamped) != "file " + name) {
                ++wrongContents;
            }
        }
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks))
            << "the output is not one pair of lines for each file";
        // Compared as a whole, since a listing of thousands of names is no
        // help in a failure message.
        std::vector<std::string> listed = e2e::ListNames(dir.path());
        EXPECT_TRUE(listed == Sorted(expectedNames)) << listed.size() << " names, " << expectedNames.size()
                                                     << " expected";
        EXPECT_EQ(wrongContents, 0);
    }
}

TEST(LinuxSafety, ACopyThatFailsPartWayLeavesNothingAndTheWalkGoesOn) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "a file-size limit ends Wine itself by SIGXFSZ, which a Windows program cannot "
                        "ignore, so it cannot make a copy fail part-way for the Windows build (the "
                        "full-file-system cases can)";
    }
    for (bool folders : {false, true}) {
        SCOPED_TRACE(folders ? "folders" : "files");
        e2e::TempDir dir;
        const std::vector<std::string> names =
            folders ? std::vector<std::string>{"a.d", "b.d", "c.d", "d.d"}
                    : std::vector<std::string>{"a.dat", "b.dat", "c.dat", "d.dat"};
        for (const std::string& name : names) {
            if (folders) {
                e2e::MakeDirectory(dir / name);
                e2e::WriteFileBytes(dir / name + "/small.txt", "small " + name);
            } else {
                e2e::WriteFileBytes(dir / name, "small " + name);
            }
        }
        // The entry that the walk meets first is made too big to copy, so
        // that the others come after its failure.
        const std::string big = e2e::ListNamesInDirectoryOrder(dir.path()).front();
        std::string bigData;
        while (bigData.size() < 1024 * 1024) {
            bigData += "big data " + std::to_string(bigData.size()) + "\n";
        }
        e2e::WriteFileBytes(folders ? dir / big + "/zbig.bin" : dir / big, bigData);
        std::vector<std::string> snapshots;
        for (const std::string& name : names) {
            snapshots.push_back(e2e::DescribeEntry(dir / name));
        }

        e2e::RunRequest request = e2e::RequestIn(dir.path(), folders ? std::vector<std::string>{"-f", "-c", "*.d"}
                                                : std::vector<std::string>{"-c", "*.dat"});
        request.fileSizeLimit = 256 * 1024;
        e2e::TimedRun run = e2e::RunTimed(request);
        auto stamped = [&run](const std::string& name) { return name.substr(0, 1) + run.stamp + name.substr(1); };

        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.err, e2e::FailureMessage(e2e::kMsgCopyFailed, dir / big, e2e::SystemReason(EFBIG)));
        const std::string bigBlock = e2e::ProgressLines(dir / big, dir / stamped(big));
        std::vector<std::string> otherBlocks;
        std::vector<std::string> expectedNames = names;
        for (const std::string& name : names) {
            if (name != big) {
                otherBlocks.push_back(e2e::ProgressLines(dir / name, dir / stamped(name)));
                expectedNames.push_back(stamped(name));
            }
        }
        ASSERT_EQ(run.result.out.compare(0, bigBlock.size(), bigBlock), 0) << run.result.out;
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out.substr(bigBlock.size()), otherBlocks))
            << run.result.out;
        EXPECT_EQ(e2e::ListNames(dir.path()), Sorted(expectedNames));
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(e2e::DescribeEntry(dir / names[i]), snapshots[i]) << names[i];
            if (names[i] != big) {
                EXPECT_EQ(e2e::DescribeEntry(dir / stamped(names[i])), snapshots[i]) << names[i];
            }
        }
    }
}

TEST(Safety, ASourceThatCannotBeSplitWholeIsNeverMovedOrCopied) {
    struct Case {
        std::vector<std::string> args;
        const char* message;  // empty when the entry succeeds
    };
    // Re-timing needs only the source path, which the Linux build takes
    // whole. The Windows build's byte-string calls take paths of at most
    // 260 bytes, so there the re-timing fails as well, and the times stay.
    const std::vector<Case> cases = {
        {{"-r", "L*"}, e2e::kMsgRenameFailed},
        {{"-c", "L*"}, e2e::kMsgCopyFailed},
        {{"-c", "-t", "L*"}, e2e::kMsgCopyFailed},
        {{"-s", "L*"}, e2e::IsWindows() ? e2e::kMsgTimeFailed : ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        ASSERT_LT(e2e::ProgramPath(dir.path() + "/").size(), 200u) << "the temporary directory's path is too long";
        e2e::WriteFileBytes(dir / kLongName, "long");
        e2e::SetTimes(dir / kLongName, e2e::kOldAccessNs, e2e::kOldWriteNs);

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), c.args));
        EXPECT_EQ(run.result.status, *c.message == '\0' ? 0 : e2e::FailedEntryStatus());
        // On Linux the To line of -s names the entry itself, which no cut
        // name can reach.
        const bool timesOnly = c.args.front() == "-s";
        EXPECT_EQ(run.result.out, timesOnly && !e2e::IsWindows() ? e2e::ProgressLines(dir / kLongName, dir / kLongName)
                                                                : LongNameProgress(dir, run.stamp));
        // The walk refuses the cut name itself, or the kernel the long one,
        // and the message says so.
        EXPECT_EQ(run.result.err, *c.message == '\0' ? std::string()
                                                     : e2e::FailureMessage(c.message, dir / kLongName, LongNameReason()));
        if (*c.message == '\0') {
            EXPECT_EQ(e2e::TimesProblem(dir / kLongName, e2e::RetimeStamp(run), run.beforeNs, run.afterNs), "");
        } else {
            EXPECT_EQ(e2e::GetTimes(dir / kLongName).write, e2e::kOldWriteNs);
        }
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{kLongName});
        EXPECT_EQ(e2e::ReadFileBytes(dir / kLongName), "long");
    }
}

TEST(LinuxSafety, AFifoIsNeverOpened) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "a FIFO is a Linux entry type that no Windows file system holds";
    }
    struct Case {
        std::vector<std::string> args;
        const char* after;    // the name that the FIFO has afterwards
        const char* message;  // empty when the entry succeeds
        bool timesSet;
    };
    const std::vector<Case> cases = {
        {{"-s", "pipe.fifo"}, "pipe.fifo", "", true},
        {{"-t", "pipe.fifo"}, "pipeSTAMP.fifo", "", true},
        {{"-c", "pipe.fifo"}, "pipe.fifo", e2e::kMsgCopyFailed, false},
        {{"-c", "-t", "pipe.fifo"}, "pipe.fifo", e2e::kMsgCopyFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        e2e::MakeFifo(dir / "pipe.fifo");
        e2e::SetTimes(dir / "pipe.fifo", e2e::kOldAccessNs, e2e::kOldWriteNs);
        e2e::RunRequest request = e2e::RequestIn(dir.path(), c.args);
        request.timeoutSeconds = 10;

        e2e::TimedRun run = e2e::RunTimed(request);
        const std::string after = e2e::WithStamp(c.after, run.stamp);
        const bool timesOnly = c.args.front() == "-s";
        ASSERT_FALSE(run.result.timedOut) << "the run hung on the FIFO";
        EXPECT_EQ(run.result.status, *c.message == '\0' ? 0 : 2);
        EXPECT_EQ(run.result.out,
                  e2e::ProgressLines(dir / "pipe.fifo", timesOnly ? dir / "pipe.fifo"
                                                                  : dir / e2e::WithStamp("pipeSTAMP.fifo", run.stamp)));
        if (*c.message == '\0') {
            EXPECT_EQ(run.result.err, "");
        } else {
            EXPECT_TRUE(e2e::IsFailureMessage(run.result.err, c.message, dir / "pipe.fifo")) << run.result.err;
        }
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{after});
        EXPECT_TRUE(e2e::IsFifo(dir / after));
        if (c.timesSet) {
            EXPECT_EQ(e2e::TimesProblem(dir / after, timesOnly ? e2e::RetimeStamp(run) : run.stamp, run.beforeNs,
                                        run.afterNs),
                      "");
        } else {
            EXPECT_EQ(e2e::GetTimes(dir / after).write, e2e::kOldWriteNs);
        }
    }

    // Inside a copied folder a FIFO is made anew, never opened.
    e2e::TempDir dir;
    e2e::MakeDirectory(dir / "box");
    e2e::MakeFifo(dir / "box/pipe.fifo");
    e2e::WriteFileBytes(dir / "box/note.txt", "note");
    e2e::RunRequest request = e2e::RequestIn(dir.path(), {"-f", "-c", "box"});
    request.timeoutSeconds = 10;
    e2e::TimedRun run = e2e::RunTimed(request);
    ASSERT_FALSE(run.result.timedOut) << "the folder copy hung on the FIFO";
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(e2e::DescribeEntry(dir / ("box" + run.stamp)), e2e::DescribeEntry(dir / "box"));
}

// Re-timing follows touch's rule: the owner sets explicit times whatever the
// mode bits say, another user's file fails with the kernel's reason, and
// --dry-run reports exactly what the run does.
TEST(LinuxSafety, TimesOnlyFollowsTouchsRule) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "Wine running as root opens a read-only file for writing, so only the Linux build, "
                        "run as an unprivileged user, can show this";
    }
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "--dry-run -s" : "-s");
        e2e::TempDir dir;
        // a.txt and ro.txt (read-only) are the user's own; theirs.txt, which
        // the user may write, is another user's.
        const std::vector<std::string> names = {"a.txt", "ro.txt", "theirs.txt"};
        for (const std::string& name : names) {
            e2e::WriteFileBytes(dir / name, "contents of " + name);
            if (name != "theirs.txt") {
                e2e::GiveToNobody(dir / name);
            }
            e2e::SetTimes(dir / name, e2e::kOldAccessNs, e2e::kOldWriteNs);
        }
        e2e::SetModeBits(dir / "ro.txt", 0444);
        e2e::SetModeBits(dir / "theirs.txt", 0666);
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {"-s", "*.txt"});
        if (dryRun) {
            request.args.insert(request.args.begin(), "--dry-run");
        }
        request.unprivileged = true;

        e2e::TimedRun run = e2e::RunTimed(request);
        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.err,
                  e2e::FailureMessage(e2e::kMsgTimeFailed, dir / "theirs.txt", e2e::SystemReason(EPERM)));
        std::vector<std::string> blocks;
        for (const std::string& name : names) {
            blocks.push_back(e2e::ProgressLines(dir / name, dir / name));
        }
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            if (dryRun || name == "theirs.txt") {
                EXPECT_EQ(e2e::GetTimes(dir / name).access, e2e::kOldAccessNs);
                EXPECT_EQ(e2e::GetTimes(dir / name).write, e2e::kOldWriteNs);
            } else {
                EXPECT_EQ(e2e::TimesProblem(dir / name, e2e::RetimeStamp(run), run.beforeNs, run.afterNs), "");
            }
        }
        EXPECT_EQ(e2e::ListNames(dir.path()), names);
    }
}

// -t follows the same rule. A copy is the user's own, so it is re-timed even
// where it keeps a read-only mode; a renamed file keeps its owner, so one
// that another user owns is renamed and keeps its times, and the failure
// names the new entry. A trial run reports the same.
TEST(LinuxSafety, ANewEntryThatCannotBeRetimedStands) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "only the Linux build, run as an unprivileged user, can show this";
    }
    struct Case {
        std::vector<std::string> args;
        bool own;       // the user nobody owns ro.txt
        bool retimed;   // the new entry gets the run's moment
    };
    const std::vector<Case> cases = {
        {{"-c", "-t", "ro.txt"}, true, true},
        {{"-t", "ro.txt"}, true, true},
        {{"-t", "ro.txt"}, false, false},
        {{"--dry-run", "-t", "ro.txt"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args) + (c.own ? " of one's own" : " of another user's"));
        const bool dryRun = c.args.front() == "--dry-run";
        const bool copy = c.args.front() == "-c";
        e2e::TempDir dir;
        e2e::GiveToNobody(dir.path());
        e2e::WriteFileBytes(dir / "ro.txt", "read only");
        if (c.own) {
            e2e::GiveToNobody(dir / "ro.txt");
        }
        e2e::SetTimes(dir / "ro.txt", e2e::kOldAccessNs, e2e::kOldWriteNs);
        e2e::SetModeBits(dir / "ro.txt", 0444);
        e2e::RunRequest request = e2e::RequestIn(dir.path(), c.args);
        request.unprivileged = true;

        e2e::TimedRun run = e2e::RunTimed(request);
        const std::string stamped = "ro" + run.stamp + ".txt";
        EXPECT_EQ(run.result.status, c.retimed ? 0 : 2);
        EXPECT_EQ(run.result.out, e2e::ProgressLines(dir / "ro.txt", dir / stamped));
        EXPECT_EQ(run.result.err, c.retimed ? std::string()
                                            : e2e::FailureMessage(e2e::kMsgTimeFailedAfter, dir / stamped,
                                                                  e2e::SystemReason(EPERM)));
        const std::vector<std::string> expectedNames = dryRun ? std::vector<std::string>{"ro.txt"}
                                                       : copy ? std::vector<std::string>{"ro.txt", stamped}
                                                              : std::vector<std::string>{stamped};
        EXPECT_EQ(e2e::ListNames(dir.path()), expectedNames);
        const std::string made = dryRun ? dir / "ro.txt" : dir / stamped;
        if (c.retimed) {
            EXPECT_EQ(e2e::TimesProblem(made, run.stamp, run.beforeNs, run.afterNs), "");
        } else {
            EXPECT_EQ(e2e::GetTimes(made).write, e2e::kOldWriteNs);
        }
        EXPECT_EQ(e2e::ModeBits(made), 0444u);
        EXPECT_EQ(e2e::ReadFileBytes(made), "read only");
    }
}

TEST(Safety, ALinkCountsAsWhatItPointsToButIsRenamedItself) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> acted;  // names before, each followed by its stamped form
        const char* tree;                // the directory afterwards; STAMP stands for the stamp
        bool linuxOnly;
    };
    // Wine, too, sees a link to a folder as a folder. But its shell renames
    // such a link by moving the contents of the folder it points to into a
    // new folder and removing the old one, so the renames of links are
    // shown on the Linux build only.
    const std::vector<Case> cases = {
        {{"*.d"},
         {"file.d", "fileSTAMP.d"},
         "fileSTAMP.d file: f\nlink.d link -> real.d\nreal.d folder\nreal.d/inner.txt file: r\n",
         false},
        {{"link.d"}, {}, "file.d file: f\nlink.d link -> real.d\nreal.d folder\nreal.d/inner.txt file: r\n", false},
        {{"-f", "*.d"},
         {"file.d", "fileSTAMP.d", "link.d", "linkSTAMP.d", "real.d", "realSTAMP.d"},
         "fileSTAMP.d file: f\nlinkSTAMP.d link -> real.d\nrealSTAMP.d folder\nrealSTAMP.d/inner.txt file: r\n",
         true},
        {{"-f", "link.d"},
         {"link.d", "linkSTAMP.d"},
         "file.d file: f\nlinkSTAMP.d link -> real.d\nreal.d folder\nreal.d/inner.txt file: r\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        if (c.linuxOnly && e2e::IsWindows()) {
            continue;
        }
        e2e::TempDir dir;
        e2e::MakeDirectory(dir / "real.d");
        e2e::WriteFileBytes(dir / "real.d/inner.txt", "r");
        e2e::MakeSymlink("real.d", dir / "link.d");
        e2e::WriteFileBytes(dir / "file.d", "f");

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), c.args));
        std::vector<std::string> blocks;
        for (std::size_t i = 0; i < c.acted.size(); i += 2) {
            blocks.push_back(e2e::ProgressLines(dir / c.acted[i], dir / e2e::WithStamp(c.acted[i + 1], run.stamp)));
        }
        // The Linux build refuses a folder named exactly without -f, a link
        // to one included, as a failed entry; a wildcard's are passed over.
        const bool namedFolder = !e2e::IsWindows() && c.args == std::vector<std::string>{"link.d"};
        if (namedFolder) {
            blocks.push_back(e2e::ProgressLines(dir / "link.d", dir / ("link" + run.stamp + ".d")));
        }
        EXPECT_EQ(run.result.status, namedFolder ? 2 : 0);
        EXPECT_EQ(run.result.err, namedFolder ? e2e::FailureMessage(e2e::kMsgRenameFailed, dir / "link.d",
                                                                    e2e::RefusalReason(e2e::kReasonFolderWithoutF))
                                              : std::string());
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        EXPECT_EQ(e2e::DescribeTree(dir.path()), e2e::WithStamp(c.tree, run.stamp));
    }

    // A copy of a link to a file is a copy of the file.
    e2e::TempDir dir;
    e2e::WriteFileBytes(dir / "data.txt", "the data");
    e2e::MakeSymlink("data.txt", dir / "link.txt");
    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(dir.path(), {"-c", "link.txt"}));
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(e2e::DescribeTree(dir.path()),
              e2e::WithStamp("data.txt file: the data\nlink.txt link -> data.txt\nlinkSTAMP.txt file: the data\n",
                             run.stamp));
}

TEST(Safety, OnATerminalEachFailureFollowsTheLinesOfItsEntry) {
    e2e::TempDir dir;
    e2e::WriteFileBytes(dir / "a.txt", "a");
    e2e::WriteFileBytes(dir / kLongName, "long");
    e2e::WriteFileBytes(dir / "b.txt", "b");
    e2e::RunRequest request = e2e::RequestIn(dir.path(), {"-c", "*"}, e2e::OutputMode::TerminalBoth);

    e2e::TimedRun run = e2e::RunTimed(request);
    EXPECT_EQ(run.result.status, e2e::FailedEntryStatus());
    // The terminal shows the message in its own codeset, UTF-8. Its line
    // end is left off here, since Wine's console may rewrite it.
    std::string failure = e2e::kMsgCopyFailed;
    failure.pop_back();
    if (!e2e::IsWindows()) {
        const std::vector<std::string> blocks = {
            e2e::ProgressLines(dir / "a.txt", dir / ("a" + run.stamp + ".txt")),
            LongNameProgress(dir, run.stamp) +
                e2e::FailureMessage(e2e::kMsgCopyFailed, dir / kLongName, LongNameReason()),
            e2e::ProgressLines(dir / "b.txt", dir / ("b" + run.stamp + ".txt")),
        };
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
        return;
    }
    // Wine's console wraps long lines and adds control sequences, so only
    // the order can be checked: the failure stands after the To line of the
    // long name's entry and before the next entry's From line.
    std::vector<std::size_t> froms;
    for (std::size_t at = run.result.out.find("From = "); at != std::string::npos;
         at = run.result.out.find("From = ", at + 1)) {
        froms.push_back(at);
    }
    ASSERT_EQ(froms.size(), 3u) << run.result.out;
    const std::size_t failureAt = run.result.out.find(failure);
    ASSERT_NE(failureAt, std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.out.find(failure, failureAt + 1), std::string::npos) << run.result.out;
    std::size_t entry = 0;
    while (entry + 1 < froms.size() && froms[entry + 1] < failureAt) {
        ++entry;
    }
    const std::size_t entryEnd = entry + 1 < froms.size() ? froms[entry + 1] : run.result.out.size();
    const std::string lines = run.result.out.substr(froms[entry], entryEnd - froms[entry]);
    EXPECT_NE(lines.find("LLLLLLLLLL"), std::string::npos) << "the failure follows another entry: " << lines;
    EXPECT_LT(lines.find("To   = "), failureAt - froms[entry]) << lines;
}

TEST(Safety, RedirectedOutputHoldsProgressLinesButNotFailures) {
    // One entry whose two lines do not fit together in the Windows build's
    // 512-byte buffer: the From line goes out when the To line no longer
    // fits, the failure at once, and the To line at the end. The Linux build
    // holds both lines in its larger buffer and writes out what it holds
    // before a failure, so there the To line comes before it.
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "-c" : "-r");
        e2e::TempDir dir;
        e2e::WriteFileBytes(dir / kLongName, "long");
        e2e::RunRequest request = e2e::RequestIn(dir.path(), {copy ? "-c" : "-r", "L*"}, e2e::OutputMode::OneFile);

        e2e::TimedRun run = e2e::RunTimed(request);
        EXPECT_EQ(run.result.status, e2e::FailedEntryStatus());
        const std::string from = e2e::Expected(e2e::kMsgFrom, e2e::ProgramPath(dir / kLongName));
        const std::string to = e2e::Expected(e2e::kMsgTo, CutDestination(dir, run.stamp));
        const std::string failure =
            e2e::FailureMessage(copy ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed, dir / kLongName,
                                LongNameReason());
        EXPECT_EQ(run.result.out, e2e::IsWindows() ? from + failure + to : from + to + failure);
        EXPECT_EQ(e2e::ListNames(dir.path()), std::vector<std::string>{kLongName});
    }

    if (e2e::IsWindows()) {
        return;  // the short failing entry below is a FIFO, which only Linux has
    }
    // Entries whose lines all fit in the buffer: the held lines go out
    // first, so the failure follows the lines of its own entry.
    e2e::TempDir dir;
    e2e::WriteFileBytes(dir / "a.txt", "a");
    e2e::MakeFifo(dir / "pipe.fifo");
    e2e::WriteFileBytes(dir / "b.txt", "b");
    e2e::RunRequest request = e2e::RequestIn(dir.path(), {"-c", "*"}, e2e::OutputMode::OneFile);
    request.timeoutSeconds = 10;
    e2e::TimedRun run = e2e::RunTimed(request);
    const std::string fifoLines = e2e::ProgressLines(dir / "pipe.fifo", dir / ("pipe" + run.stamp + ".fifo"));
    const std::size_t fifoAt = run.result.out.find(fifoLines);
    ASSERT_NE(fifoAt, std::string::npos) << run.result.out;
    const std::size_t failureAt = fifoAt + fifoLines.size();
    const std::size_t failureEnd = run.result.out.find('\n', failureAt) + 1;
    ASSERT_GT(failureEnd, failureAt) << run.result.out;
    const std::string failure = run.result.out.substr(failureAt, failureEnd - failureAt);
    EXPECT_TRUE(e2e::IsFailureMessage(failure, e2e::kMsgCopyFailed, dir / "pipe.fifo")) << run.result.out;
    const std::vector<std::string> blocks = {
        e2e::ProgressLines(dir / "a.txt", dir / ("a" + run.stamp + ".txt")),
        fifoLines + failure,
        e2e::ProgressLines(dir / "b.txt", dir / ("b" + run.stamp + ".txt")),
    };
    EXPECT_TRUE(e2e::IsBlocksInSomeOrder(run.result.out, blocks)) << run.result.out;
}

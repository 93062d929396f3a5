// Another user against what a run by root makes and follows, end to end:
// the attacker (the user nobody) exchanges the folder that a copy has just
// made for one of its own, swaps a new stamped name for a link right after
// it appears, gives its folder a default ACL part-way through a run, or
// leaves links of its own to root's files; and a folder copy whose source
// holds the listed directory must not copy itself. Where a window is short,
// a tracer holds the run in it (strace's delay injection), so that every run
// meets the attack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "attack_support.h"
#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"

namespace {

using e2e::LinkPlan;
using e2e::MakeLinkAsNobody;
using e2e::MakeVault;
using e2e::Marks;

// A folder that nobody owns and root works in.
std::string MakeNobodysFolder(const e2e::TempDir& dir) {
    return e2e::MakeNobodysFolder(dir / "work");
}

// A request for a run that a tracer holds for half a second right after
// each of the calls named, so that an attacker polling the directory meets
// every window.
e2e::RunRequest HeldAfter(const std::string& cwd, const std::vector<std::string>& args, const std::string& calls) {
    return e2e::UnderStrace(cwd, args, {"-e", "trace=" + calls, "-e", "inject=" + calls + ":delay_exit=500000"});
}

// --- Links that nobody leaves for root -------------------------------------

// A link that neither the run's user nor the folder's owner made is not
// followed; the rename of the link itself goes on.
TEST(LinuxAttackOthersLinks, OnlyLinksOfTheRunsOwnUserOrOfTheFoldersOwnerAreFollowed) {
    E2E_REQUIRE_LINUX_ATTACK();
    struct Case {
        std::vector<std::string> args;
        const char* failure;    // what nobody's link answers
        bool renamesLinks;      // the links themselves get their stamped names (the failure names the new one)
        bool copies;            // root's own link is copied, not re-timed
    };
    const Case cases[] = {
        {{"-s", "*"}, e2e::kMsgTimeFailed, false, false},
        {{"-t", "*"}, e2e::kMsgTimeFailedAfter, true, false},
        {{"-r", "-t", "*"}, e2e::kMsgTimeFailedAfter, true, false},
        {{"-c", "*"}, e2e::kMsgCopyFailed, false, true},
        {{"-c", "-t", "*"}, e2e::kMsgCopyFailed, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        const std::string vault = MakeVault(dir, "key");
        e2e::WriteFileBytes(vault + "/own", "root's own");
        chmod((vault + "/own").c_str(), 0600);
        e2e::SetTimes(vault + "/own", e2e::kOldAccessNs, e2e::kOldWriteNs);
        // A folder of root's that everyone may write in, without the sticky
        // bit, so that the kernel's own rule for links does not apply.
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        chmod(work.c_str(), 0777);
        // nobody's link to root's key, and root's own link to root's file.
        LinkPlan plan = {vault + "/key", work + "/key.lnk"};
        ASSERT_TRUE(e2e::AsNobody(MakeLinkAsNobody, &plan));
        e2e::MakeSymlink(vault + "/own", work + "/own.lnk");
        const std::string keyBefore = Marks(vault + "/key");

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, c.args));
        const std::string keyName = c.renamesLinks ? e2e::Stamped("key.lnk", run.stamp) : "key.lnk";
        const std::string ownName = c.renamesLinks ? e2e::Stamped("own.lnk", run.stamp) : "own.lnk";
        EXPECT_EQ(run.result.status, e2e::FailedEntryStatus());
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(
            run.result.out, {e2e::ProgressLines(work + "/key.lnk", work + "/" + e2e::Stamped("key.lnk", run.stamp)),
                             e2e::ProgressLines(work + "/own.lnk", work + "/" + e2e::Stamped("own.lnk", run.stamp))}))
            << run.result.out;
        EXPECT_EQ(run.result.err,
                  e2e::FailureMessage(c.failure, work + "/" + keyName, e2e::RefusalReason(e2e::kReasonOthersLink)));

        EXPECT_EQ(Marks(vault + "/key"), keyBefore) << "nobody's link led the run to root's key";
        EXPECT_EQ(e2e::ReadLink(work + "/" + keyName), vault + "/key");
        std::vector<std::string> names = {keyName, ownName};
        if (c.copies) {
            // Root's own link is followed: its copy is a file of root's.
            const std::string copy = work + "/" + e2e::Stamped("own.lnk", run.stamp);
            names.push_back(e2e::Stamped("own.lnk", run.stamp));
            EXPECT_EQ(e2e::ReadFileBytes(copy), "root's own");
            EXPECT_EQ(e2e::ModeBits(copy), 0600u);
        } else {
            EXPECT_EQ(e2e::TimesProblem(vault + "/own", run.stamp, run.beforeNs, run.afterNs), "")
                << "root's own link was not followed";
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(e2e::ListNames(work), names);
    }
}

// In nobody's own folder, nobody's links are followed only to nobody's own
// entries: one to root's file or folder fails, one to nobody's is followed.
TEST(LinuxAttackOthersLinks, InTheirOwnFolderTheirLinksReachOnlyTheirOwnEntries) {
    E2E_REQUIRE_LINUX_ATTACK();
    struct Case {
        std::vector<std::string> args;
        const char* failure;  // what nobody's link to root's entry answers
        bool renamesLinks;    // the links themselves get their stamped names
        bool copies;          // nobody's own entry is copied, not re-timed
        bool folders;         // the links lead to folders, not files
    };
    const Case cases[] = {
        {{"-s", "*.lnk"}, e2e::kMsgTimeFailed, false, false, false},
        {{"-t", "*.lnk"}, e2e::kMsgTimeFailedAfter, true, false, false},
        {{"-r", "-t", "*.lnk"}, e2e::kMsgTimeFailedAfter, true, false, false},
        {{"-c", "*.lnk"}, e2e::kMsgCopyFailed, false, true, false},
        {{"-c", "-t", "*.lnk"}, e2e::kMsgCopyFailed, false, true, false},
        {{"-f", "-s", "*.lnk"}, e2e::kMsgTimeFailed, false, false, true},
        {{"-f", "-c", "*.lnk"}, e2e::kMsgCopyFailed, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        const std::string vault = MakeVault(dir, "key");
        const std::string work = MakeNobodysFolder(dir);
        // nobody's own entry, a file or a folder holding one.
        const std::string own = work + (c.folders ? "/box" : "/mine");
        if (c.folders) {
            e2e::MakeDirectory(own);
            e2e::WriteFileBytes(own + "/inside", "nobody's inside");
            e2e::GiveToNobody(own + "/inside");
        } else {
            e2e::WriteFileBytes(own, "nobody's own");
        }
        e2e::GiveToNobody(own);
        e2e::SetTimes(own, e2e::kOldAccessNs, e2e::kOldWriteNs);
        const std::string rootsEntry = c.folders ? vault : vault + "/key";
        LinkPlan toRoot = {rootsEntry, work + "/key.lnk"};
        LinkPlan toOwn = {c.folders ? "box" : "mine", work + "/mine.lnk"};
        ASSERT_TRUE(e2e::AsNobody(MakeLinkAsNobody, &toRoot));
        ASSERT_TRUE(e2e::AsNobody(MakeLinkAsNobody, &toOwn));
        const std::string vaultBefore = Marks(vault);
        const std::string keyBefore = Marks(vault + "/key");

        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, c.args));
        const std::string keyName = c.renamesLinks ? e2e::Stamped("key.lnk", run.stamp) : "key.lnk";
        const std::string mineName = c.renamesLinks ? e2e::Stamped("mine.lnk", run.stamp) : "mine.lnk";
        EXPECT_EQ(run.result.status, e2e::FailedEntryStatus());
        EXPECT_TRUE(e2e::IsBlocksInSomeOrder(
            run.result.out,
            {e2e::ProgressLines(work + "/key.lnk", work + "/" + e2e::Stamped("key.lnk", run.stamp)),
             e2e::ProgressLines(work + "/mine.lnk", work + "/" + e2e::Stamped("mine.lnk", run.stamp))}))
            << run.result.out;
        EXPECT_EQ(run.result.err,
                  e2e::FailureMessage(c.failure, work + "/" + keyName, e2e::RefusalReason(e2e::kReasonOthersLink)));

        EXPECT_EQ(Marks(vault + "/key"), keyBefore) << "nobody's link led the run to root's key";
        EXPECT_EQ(Marks(vault), vaultBefore) << "nobody's link led the run to root's folder";
        std::vector<std::string> names = {keyName, mineName, c.folders ? "box" : "mine"};
        if (c.copies) {
            const std::string copy = work + "/" + e2e::Stamped("mine.lnk", run.stamp);
            names.push_back(e2e::Stamped("mine.lnk", run.stamp));
            EXPECT_EQ(e2e::ReadFileBytes(c.folders ? copy + "/inside" : copy),
                      c.folders ? "nobody's inside" : "nobody's own");
        } else {
            EXPECT_EQ(e2e::TimesProblem(own, run.stamp, run.beforeNs, run.afterNs), "")
                << "nobody's link to nobody's own entry was not followed";
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(e2e::ListNames(work), names);
    }
}

// The entry judged by its owner is the entry acted on: the tracer holds the
// run right after its first look at what nobody's link leads to, and nobody
// then puts a link to root's file in its place.
TEST(LinuxAttackOthersLinks, TheEntryJudgedIsTheEntryActedOn) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    struct Case {
        std::vector<std::string> args;
        bool renamesLink;  // the link gets its stamped name
        bool copies;
    };
    const Case cases[] = {
        {{"-s", "mine.lnk"}, false, false},
        {{"-r", "-t", "mine.lnk"}, true, false},
        {{"-c", "mine.lnk"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        const std::string vault = MakeVault(dir, "key");
        const std::string work = MakeNobodysFolder(dir);
        const std::string own = work + "/mine";
        e2e::WriteFileBytes(own, "nobody's own");
        e2e::GiveToNobody(own);
        e2e::SetTimes(own, e2e::kOldAccessNs, e2e::kOldWriteNs);
        LinkPlan plan = {own, work + "/mine.lnk"};
        ASSERT_TRUE(e2e::AsNobody(MakeLinkAsNobody, &plan));
        const std::string keyBefore = Marks(vault + "/key");

        // Only the calls that look at, open or check nobody's file by the
        // link's target are traced, and each is held for two seconds, so
        // nobody swaps the file right after the run's first look at it.
        const std::string calls = "openat,newfstatat,faccessat2";
        const e2e::RunRequest request = e2e::UnderStrace(
            work, c.args, {"-P", own, "-e", "trace=" + calls, "-e", "inject=" + calls + ":delay_exit=2000000"});
        const long long beforeNs = e2e::NowNs();
        e2e::StartedRun tracer = e2e::Start(request);
        const pid_t run = e2e::TraceeOf(tracer.pid);
        const bool held = run > 0 && e2e::HeldByTracer(run);
        e2e::TargetSwap swap = {own, vault + "/key"};
        const bool swapped = held && e2e::AsNobody(e2e::SwapTargetForLink, &swap);
        const bool stillHeld = e2e::ProcessState(run) == "t";
        const e2e::RunResult result = e2e::Wait(tracer);
        const long long afterNs = e2e::NowNs();
        ASSERT_TRUE(held) << "the tracer never held the run: " << result.err;
        ASSERT_TRUE(swapped) << "nobody could not swap its file";
        ASSERT_TRUE(stillHeld) << "the run went on before the swap was done";

        EXPECT_EQ(Marks(vault + "/key"), keyBefore) << "the run reached root's key through the swapped-in link";
        const std::string stamp = e2e::FindStamp(result.out);
        const std::string linkName = c.renamesLink ? e2e::Stamped("mine.lnk", stamp) : "mine.lnk";
        std::vector<std::string> names = {"mine", "mine.orig", linkName};
        // The act goes to nobody's file that was judged, wherever it is now:
        // the times, or the copy, which reads that file through the handle
        // judged and never opens the path again.
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        if (c.copies) {
            const std::string copy = e2e::Stamped("mine.lnk", stamp);
            EXPECT_EQ(e2e::ReadFileBytes(work + "/" + copy), "nobody's own");
            names.push_back(copy);
        } else {
            EXPECT_EQ(e2e::TimesProblem(own + ".orig", stamp, beforeNs, afterNs), "");
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(e2e::ListNames(work), names);
    }
}

// --- The new stamped name becomes a link right after it appears -------------

struct NameSwap {
    std::string work;
    std::string source;   // the name that the run acts on
    std::string victim;   // root's file that the link leads to
    std::string stamped;  // the new name that the attacker met
};

// Waits for the run's new name, moves the new entry away and puts a link to
// the victim under its name.
bool SwapNewNameForLink(void* context) {
    NameSwap& swap = *static_cast<NameSwap*>(context);
    const struct timespec pause = {0, 1000 * 1000};
    for (int round = 0; round < 10000; ++round) {
        for (const std::string& name : e2e::ListNames(swap.work)) {
            if (name != swap.source && name != "moved") {
                const std::string path = swap.work + "/" + name;
                return rename(path.c_str(), (swap.work + "/moved").c_str()) == 0 &&
                       symlink(swap.victim.c_str(), path.c_str()) == 0;
            }
        }
        nanosleep(&pause, nullptr);
    }
    return false;
}

TEST(LinuxAttackRetimeAfterAct, TheMomentGoesOnWhatWasMadeNeverOnALinkInItsPlace) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    struct Case {
        std::vector<std::string> args;
        const char* publish;  // the call after which the new name is there
    };
    // A copy is published by a link of its unnamed file (or created under its
    // name), a rename by renameat2.
    const Case cases[] = {
        {{"-c", "-t", "data.txt"}, "linkat"},
        {{"-t", "data.txt"}, "renameat2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        const std::string vault = MakeVault(dir, "shadow");
        const std::string work = MakeNobodysFolder(dir);
        e2e::WriteFileBytes(work + "/data.txt", "root's data");
        e2e::SetTimes(work + "/data.txt", e2e::kOldAccessNs, e2e::kOldWriteNs);
        const std::string victimBefore = Marks(vault + "/shadow");

        const e2e::RunRequest request = HeldAfter(work, c.args, c.publish);
        const long long beforeNs = e2e::NowNs();
        e2e::StartedRun run = e2e::Start(request);
        NameSwap swap = {work, "data.txt", vault + "/shadow", std::string()};
        const bool swapped = e2e::AsNobody(SwapNewNameForLink, &swap);
        const e2e::RunResult result = e2e::Wait(run);
        const long long afterNs = e2e::NowNs();
        ASSERT_TRUE(swapped) << "nobody never met the new name";
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Marks(vault + "/shadow"), victimBefore) << "the run re-timed root's file through nobody's link";
        // The entry that the act made has the run's moment, wherever nobody
        // moved it.
        const std::string stamp = e2e::FindStamp(result.out);
        EXPECT_EQ(e2e::TimesProblem(work + "/moved", stamp, beforeNs, afterNs), "");
        EXPECT_EQ(e2e::ReadFileBytes(work + "/moved"), "root's data");
    }
}

// --- The folder that a copy has just made is exchanged ---------------------

struct FolderExchange {
    std::string work;
    std::string mine;  // nobody's folder, with a default ACL for nobody
};

bool ExchangeBuildingFolder(void* context) {
    FolderExchange& swap = *static_cast<FolderExchange*>(context);
    const struct timespec pause = {0, 1000 * 1000};
    for (int round = 0; round < 10000; ++round) {
        for (const std::string& name : e2e::ListNames(swap.work)) {
            if (name.compare(0, 10, ".datemark-") == 0) {
                return renameat2(AT_FDCWD, swap.mine.c_str(), AT_FDCWD, (swap.work + "/" + name).c_str(),
                                 RENAME_EXCHANGE) == 0;
            }
        }
        nanosleep(&pause, nullptr);
    }
    return false;
}

bool IsNewTemporaryName(const std::string& name) {
    if (name.size() != 10 + 16 || name.compare(0, 10, ".datemark-") != 0) {
        return false;
    }
    return name.find_first_not_of("0123456789abcdef", 10) == std::string::npos;
}

TEST(LinuxAttackMadeFolder, AFolderPutInPlaceOfTheNewOneIsNeverFilled) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    E2E_REQUIRE_TOOL("setfacl");
    e2e::TempDir dir;
    const std::string work = MakeNobodysFolder(dir);
    const std::string proj = work + "/proj";
    e2e::MakeDirectory(proj);
    chmod(proj.c_str(), 0700);
    e2e::WriteFileBytes(proj + "/secret", "root's secret");
    chmod((proj + "/secret").c_str(), 0640);
    const std::string mine = work + "/mine";
    e2e::MakeDirectory(mine);
    e2e::GiveToNobody(mine);
    std::string output;
    ASSERT_EQ(e2e::Shell("setfacl -m u:nobody:rwx -d -m u:nobody:rwx " + e2e::Quoted(mine), &output), 0) << output;
    const e2e::Manifest projBefore = e2e::TakeManifest(proj);

    const e2e::RunRequest request = HeldAfter(work, {"-f", "-c", "proj"}, "mkdirat,mkdir");
    e2e::StartedRun run = e2e::Start(request);
    FolderExchange swap = {work, mine};
    const bool swapped = e2e::AsNobody(ExchangeBuildingFolder, &swap);
    const e2e::RunResult result = e2e::Wait(run);
    ASSERT_TRUE(swapped) << "nobody never met the copy's folder";
    // nobody's folder stays under the name that the copy had made.
    std::string building;
    for (const std::string& name : e2e::ListNames(work)) {
        if (name.compare(0, 10, ".datemark-") == 0) {
            building = name;
        }
    }
    EXPECT_TRUE(IsNewTemporaryName(building)) << "'" << building << "' can be guessed ahead";
    EXPECT_EQ(result.status, e2e::FailedEntryStatus());
    EXPECT_EQ(result.err, e2e::FailureMessage(e2e::kMsgCopyFailed, proj, e2e::SystemReason(EBUSY)));
    // Nothing of root's secret is anywhere outside proj: not in nobody's
    // folder, which now has the copy's name, and not under a stamped name.
    EXPECT_EQ(e2e::HoldersOutside(work, "proj", "root's secret"), "") << "copies of root's secret";
    EXPECT_EQ(e2e::TakeManifest(proj), projBefore);
    for (const std::string& name : e2e::ListNames(work)) {
        if (name.compare(0, 10, ".datemark-") != 0) {
            EXPECT_EQ(e2e::FindStamp(name), "") << name << " was published";
        }
    }
}

// The check of a new folder leaves alone what mkdir itself gives it: the
// set-group-id bit of a parent that has it, and a default ACL inherited.
TEST(LinuxAttackMadeFolder, AFolderThatMkdirMadeIsTakenAsMade) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the check of a new folder is the Linux build's";
    }
    for (const char* parentKind : {"set-group-id", "default ACL"}) {
        SCOPED_TRACE(parentKind);
        e2e::TempDir dir;
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        if (std::string(parentKind) == "set-group-id") {
            chmod(work.c_str(), 02775);
        } else {
            std::string output;
            ASSERT_EQ(e2e::Shell("setfacl -d -m u:daemon:rwx " + e2e::Quoted(work), &output), 0) << output;
        }
        e2e::MakeDirectory(work + "/src");
        e2e::MakeDirectory(work + "/src/inner");
        e2e::WriteFileBytes(work + "/src/inner/f.txt", "f");
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-f", "-c", "src"}));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(e2e::ReadFileBytes(work + "/src" + run.stamp + "/inner/f.txt"), "f");
    }
}

// --- nobody gives its folder a default ACL while root copies ----------------

bool AddDefaultAclForNobody(void* context) {
    const std::string& work = *static_cast<std::string*>(context);
    return e2e::Shell("setfacl -d -m u:nobody:r " + e2e::Quoted(work)) == 0;
}

// True, in nobody's process, when nobody can open none of the files.
bool NoneReadable(void* context) {
    for (const std::string& path : *static_cast<std::vector<std::string>*>(context)) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return false;
        }
    }
    return true;
}

TEST(LinuxAttackAclInheritance, ACopyNeverKeepsAnAclThatItsSourceLacks) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("setfacl");
    e2e::TempDir dir;
    const std::string work = MakeNobodysFolder(dir);
    // More files than the workers run ahead of the written lines, so that
    // copies are still to be made once the run is held.
    constexpr int kFiles = 6000;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        // Letters only, so that no digit of the name runs into the stamp.
        const std::string name = std::string("f") + static_cast<char>('a' + i / 26 / 26) +
                                 static_cast<char>('a' + i / 26 % 26) + static_cast<char>('a' + i % 26) + ".txt";
        names.push_back(name);
        e2e::WriteFileBytes(work + "/" + name, "root's file");
        chmod((work + "/" + name).c_str(), 0640);
    }
    // The run is held by its full output after its first copies; nobody
    // then gives the folder a default ACL, which the rest would inherit.
    e2e::RunRequest request = e2e::RequestIn(work, {"-c", "f*"});
    request.pipeCapacity = 4096;
    e2e::StartedRun run = e2e::Start(request);
    const bool held = e2e::WaitUntilHeld(run.outFd);
    std::string workPath = work;
    const bool added = held && e2e::AsNobody(AddDefaultAclForNobody, &workPath);
    struct timespec addedAt {};
    clock_gettime(CLOCK_REALTIME, &addedAt);
    const e2e::RunResult result = e2e::Wait(run);
    ASSERT_TRUE(held) << "the run was never held up by its output";
    ASSERT_TRUE(added) << "nobody could not give its folder a default ACL";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string stamp = e2e::FindStamp(result.out);
    std::vector<std::string> copies;
    int madeAfter = 0;
    for (const std::string& name : names) {
        copies.push_back(work + "/" + e2e::Stamped(name, stamp));
        struct stat st {};
        ASSERT_EQ(stat(copies.back().c_str(), &st), 0) << copies.back();
        madeAfter += st.st_ctim.tv_sec > addedAt.tv_sec ||
                             (st.st_ctim.tv_sec == addedAt.tv_sec && st.st_ctim.tv_nsec > addedAt.tv_nsec)
                         ? 1
                         : 0;
    }
    ASSERT_GT(madeAfter, 0) << "every copy was made before the folder had its default ACL";
    EXPECT_TRUE(e2e::AsNobody(NoneReadable, &copies)) << "nobody can read a copy of root's 0640 files";
}

TEST(LinuxAttackAclInheritance, AFolderCopyCarriesTheSourcesDefaultAclAndNoOther) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("setfacl");
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    std::string output;
    // The listed directory passes a default ACL for nobody on; one source
    // folder has a default ACL of its own, the other none.
    ASSERT_EQ(e2e::Shell("setfacl -d -m u:nobody:rx " + e2e::Quoted(work), &output), 0) << output;
    e2e::MakeDirectory(work + "/own.d");
    e2e::MakeDirectory(work + "/own.d/inner");
    e2e::MakeDirectory(work + "/plain.d");
    e2e::MakeDirectory(work + "/plain.d/inner");
    ASSERT_EQ(e2e::Shell("setfacl -b -k -R " + e2e::Quoted(work + "/own.d") + " " + e2e::Quoted(work + "/plain.d") +
                             " && setfacl -d -m u:daemon:r " + e2e::Quoted(work + "/own.d"),
                         &output),
              0)
        << output;
    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-f", "-c", "*.d"}));
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    for (const char* folder : {"own.d", "plain.d", "own.d/inner", "plain.d/inner"}) {
        SCOPED_TRACE(folder);
        std::string source;
        std::string copy;
        std::string copied = std::string(folder);
        copied.replace(0, copied.find('.'), copied.substr(0, copied.find('.')) + run.stamp);
        ASSERT_EQ(e2e::Shell("getfacl --omit-header --absolute-names " + e2e::Quoted(work + "/" + folder),
                             &source),
                  0);
        ASSERT_EQ(e2e::Shell("getfacl --omit-header --absolute-names " + e2e::Quoted(work + "/" + copied),
                             &copy),
                  0)
            << copied;
        EXPECT_EQ(copy, source);
    }
}

// --- A folder copy whose source holds the listed directory ------------------

TEST(LinuxAttackCopyIntoItself, ASourceThatHoldsTheDirectoryIsRefusedAtOnce) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "links to folders are a Linux case";
    }
    e2e::TempDir dir;
    const std::string top = dir / "top";
    const std::string work = top + "/work";
    e2e::MakeDirectory(top);
    e2e::MakeDirectory(work);
    // Enough entries that a copy which met itself level after level, to the
    // depth limit, would take many seconds.
    for (int i = 0; i < 100; ++i) {
        e2e::WriteFileBytes(top + "/a" + std::to_string(i) + ".txt", "a");
        e2e::WriteFileBytes(work + "/b" + std::to_string(i) + ".txt", "b");
    }
    e2e::MakeSymlink("..", work + "/up");
    e2e::MakeSymlink(".", work + "/self");
    for (const char* link : {"up", "self"}) {
        SCOPED_TRACE(link);
        const e2e::Manifest before = e2e::TakeManifest(dir.path());
        const long long started = e2e::NowNs();
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-f", "-c", link}));
        const long long took = e2e::NowNs() - started;
        EXPECT_LT(took, e2e::kSecondNs) << "the copy into itself took " << took / 1000000 << " ms";
        EXPECT_EQ(run.result.status, e2e::FailedEntryStatus());
        EXPECT_EQ(run.result.out,
                  e2e::ProgressLines(work + "/" + link, work + "/" + e2e::Stamped(link, run.stamp)));
        EXPECT_EQ(run.result.err, e2e::FailureMessage(e2e::kMsgCopyFailed, work + "/" + link,
                                                      e2e::RefusalReason(e2e::kReasonCopyHoldsItself)));
        EXPECT_EQ(e2e::TakeManifest(dir.path()), before) << "something was left behind";
    }
}

}  // namespace

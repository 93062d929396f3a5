// What a run judges of an entry is what it acts on, end to end, as root
// against the user nobody: a folder exchanged after the copy's look at it is
// not the one copied, an entry that has changed its type since the listing
// is refused by every act, a trial run fails wherever the run fails and for
// the same reason, and a link of nobody's on the way to the target's folder
// is not followed. A tracer holds each window open (strace's delay
// injection), so that every run meets the attack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "attack_support.h"
#include "failure_messages.h"
#include "harness.h"

namespace {

struct Exchange {
    std::string a;
    std::string b;
};

bool ExchangeAsNobody(void* context) {
    const Exchange& swap = *static_cast<Exchange*>(context);
    return renameat2(AT_FDCWD, swap.a.c_str(), AT_FDCWD, swap.b.c_str(), RENAME_EXCHANGE) == 0;
}

struct FileToFolder {
    std::string path;
};

bool TurnFileIntoFolder(void* context) {
    const FileToFolder& change = *static_cast<FileToFolder*>(context);
    return unlink(change.path.c_str()) == 0 && mkdir(change.path.c_str(), 0755) == 0;
}

// Waits until the tracer holds the run, so that the attack comes in the
// window that the tracer keeps open.
bool HeldNow(const e2e::StartedRun& tracer) {
    const pid_t run = e2e::TraceeOf(tracer.pid);
    return run > 0 && e2e::HeldByTracer(run);
}

}  // namespace

// The copy opens the folder that its look judged, through the handle of
// that look: nobody exchanges its folder for another of its own right after
// the look, and the copy holds the judged folder's files all the same.
TEST(LinuxAttackJudgement, AFolderExchangedAfterItsLookIsNotTheOneCopied) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    e2e::TempDir dir;
    const std::string work = e2e::MakeNobodysFolder(dir / "work");
    for (const char* folder : {"src", "other"}) {
        const std::string path = work + "/" + folder;
        e2e::MakeDirectory(path);
        e2e::WriteFileBytes(path + "/a.txt", std::string(folder) + "'s own");
        e2e::GiveToNobody(path + "/a.txt");
        e2e::GiveToNobody(path);
    }
    e2e::StartedRun tracer = e2e::Start(e2e::UnderStrace(
        work, {"-f", "-c", "src"},
        {"-P", work + "/src", "-e", "trace=newfstatat", "-e", "inject=newfstatat:delay_exit=1500000:when=1"}));
    const bool held = HeldNow(tracer);
    Exchange swap = {work + "/src", work + "/other"};
    const bool exchanged = held && e2e::AsNobody(ExchangeAsNobody, &swap);
    const e2e::RunResult result = e2e::Wait(tracer);
    ASSERT_TRUE(held) << "the tracer never held the run: " << result.err;
    ASSERT_TRUE(exchanged) << "nobody could not exchange its folders";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string copy = work + "/" + e2e::Stamped("src", e2e::FindStamp(result.out));
    EXPECT_EQ(e2e::ReadFileBytes(copy + "/a.txt"), "src's own") << "the copy is of the folder put in its place";
}

// A file that has become a folder since the listing is not what the walk
// chose without -f: the rename, the re-timing and the copy each refuse it,
// and the folder keeps its name and its times. The tracer holds the run at
// the end of its listing, when nobody makes the change.
TEST(LinuxAttackJudgement, AFileThatBecameAFolderAfterTheListingIsRefused) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    struct Case {
        std::vector<std::string> args;
        const char* verb;
    };
    const Case cases[] = {
        {{"*.txt"}, e2e::kMsgRenameFailed},
        {{"-s", "*.txt"}, e2e::kMsgTimeFailed},
        {{"-c", "*.txt"}, e2e::kMsgCopyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        const std::string work = e2e::MakeNobodysFolder(dir / "work");
        e2e::WriteFileBytes(work + "/a.txt", "nobody's");
        e2e::GiveToNobody(work + "/a.txt");
        // The second read of the directory and every one after it is held:
        // the search's own read comes first, then the listing's.
        e2e::StartedRun tracer = e2e::Start(e2e::UnderStrace(
            work, c.args, {"-e", "trace=getdents64", "-e", "inject=getdents64:delay_exit=1500000:when=2+"}));
        const bool held = HeldNow(tracer);
        FileToFolder change = {work + "/a.txt"};
        const bool changed = held && e2e::AsNobody(TurnFileIntoFolder, &change);
        const long long changedNs = e2e::NowNs();
        const e2e::RunResult result = e2e::Wait(tracer);
        ASSERT_TRUE(held) << "the tracer never held the run: " << result.err;
        ASSERT_TRUE(changed) << "nobody could not turn its file into a folder";
        EXPECT_EQ(result.status, e2e::FailedEntryStatus());
        EXPECT_EQ(result.err,
                  e2e::FailureMessage(c.verb, work + "/a.txt", e2e::RefusalReason(e2e::kReasonChangedType)));
        EXPECT_EQ(e2e::ListNames(work), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(e2e::IsDirectory(work + "/a.txt"));
        EXPECT_LT(e2e::GetTimes(work + "/a.txt").write, changedNs + 1000000000LL);
        EXPECT_LT(e2e::GetTimes(work + "/a.txt").access, changedNs + 1000000000LL);
    }
}

// A trial run judges each entry as the run does, so that every refusal of
// the run is a refusal of the trial, with the same status and message: a
// copy that would hold itself, a FIFO to copy, a folder named without -f,
// and nobody's link to root's file for -s, -c and -t (where the rename of
// the link itself is done and only its times fail).
TEST(LinuxAttackJudgement, ATrialRunFailsWhereTheRunFailsForTheSameReason) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_FIXED_CLOCK();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::function<void(const e2e::TempDir&, const std::string&)> setUp;
        const char* verb;
        const char* reason;
        const char* named;  // the path that the message names, in the folder
    };
    const std::string stamp = e2e::StampAt(e2e::kFixedClockNs);
    auto nobodysLinkToRoot = [](const e2e::TempDir& dir, const std::string& work) {
        e2e::LinkPlan plan = {e2e::MakeVault(dir, "key") + "/key", work + "/lnk"};
        ASSERT_TRUE(e2e::AsNobody(e2e::MakeLinkAsNobody, &plan));
    };
    const std::string stampedLink = "lnk" + stamp;
    const Case cases[] = {
        {"a link to the folder above", {"-f", "-c", "up"},
         [](const e2e::TempDir&, const std::string& work) { ASSERT_EQ(symlink("..", (work + "/up").c_str()), 0); },
         e2e::kMsgCopyFailed, e2e::kReasonCopyHoldsItself, "up"},
        {"a FIFO", {"-c", "p"}, [](const e2e::TempDir&, const std::string& work) { e2e::MakeFifo(work + "/p"); },
         e2e::kMsgCopyFailed, e2e::kReasonNotFileOrFolder, "p"},
        {"a folder without -f", {"-c", "box"},
         [](const e2e::TempDir&, const std::string& work) { e2e::MakeDirectory(work + "/box"); }, e2e::kMsgCopyFailed,
         e2e::kReasonFolderWithoutF, "box"},
        {"nobody's link, -s", {"-s", "lnk"}, nobodysLinkToRoot, e2e::kMsgTimeFailed, e2e::kReasonOthersLink, "lnk"},
        {"nobody's link, -c", {"-c", "lnk"}, nobodysLinkToRoot, e2e::kMsgCopyFailed, e2e::kReasonOthersLink, "lnk"},
        {"nobody's link, -t", {"-t", "lnk"}, nobodysLinkToRoot, e2e::kMsgTimeFailedAfter, e2e::kReasonOthersLink,
         stampedLink.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        const std::string work = e2e::MakeNobodysFolder(dir / "work");
        c.setUp(dir, work);
        const e2e::Manifest before = e2e::TakeManifest(dir.path());
        std::vector<std::string> trialArgs = c.args;
        trialArgs.insert(trialArgs.begin(), "--dry-run");
        e2e::RunRequest request = e2e::RequestIn(work, trialArgs);
        request.fixedClockNs = e2e::kFixedClockNs;
        const e2e::RunResult trial = e2e::Run(request);
        EXPECT_EQ(e2e::TakeManifest(dir.path()), before) << "the trial changed something";
        request.args = c.args;
        const e2e::RunResult real = e2e::Run(request);
        EXPECT_EQ(trial.status, e2e::FailedEntryStatus());
        EXPECT_EQ(trial.err,
                  e2e::FailureMessage(c.verb, work + "/" + c.named, e2e::RefusalReason(c.reason)));
        EXPECT_EQ(real.status, trial.status);
        EXPECT_EQ(real.err, trial.err);
        EXPECT_EQ(real.out, trial.out);
    }
}

// A link on the way to the target's folder meets the rule that links among
// the entries meet: nobody's link in nobody's folder to root's private
// folder is not followed by -s, a rename, -c or -c -t (status 1, and the
// message names the link), while nobody's link to nobody's own folder and
// root's own link are followed.
TEST(LinuxAttackTargetPath, NobodysLinkOnTheWayIsNotFollowed) {
    E2E_REQUIRE_LINUX_ATTACK();
    struct Case {
        std::vector<std::string> args;
        bool refused;
    };
    const Case cases[] = {
        {{"-s", "logs/*"}, true},
        {{"-s", "logs/a.log"}, true},
        {{"logs/*.log"}, true},
        {{"-c", "logs/a.log"}, true},
        {{"-c", "-t", "logs/a.log"}, true},
        {{"-s", "sub/logs/*"}, true},
        {{"-s", "own/*"}, false},
        {{"-s", "mine/*"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        const std::string vault = dir / "vault";
        e2e::MakeDirectory(vault);
        chmod(vault.c_str(), 0700);
        e2e::WriteFileBytes(vault + "/a.log", "root's log");
        chmod((vault + "/a.log").c_str(), 0600);
        e2e::SetTimes(vault + "/a.log", e2e::kOldAccessNs, e2e::kOldWriteNs);
        const std::string work = e2e::MakeNobodysFolder(dir / "work");
        e2e::MakeNobodysFolder(work + "/sub");
        e2e::MakeNobodysFolder(work + "/nobodys");
        e2e::WriteFileBytes(work + "/nobodys/n.log", "nobody's log");
        e2e::GiveToNobody(work + "/nobodys/n.log");
        for (const e2e::LinkPlan& plan : {e2e::LinkPlan{vault, work + "/logs"}, e2e::LinkPlan{vault, work + "/sub/logs"},
                                          e2e::LinkPlan{work + "/nobodys", work + "/own"}}) {
            ASSERT_TRUE(e2e::AsNobody(e2e::MakeLinkAsNobody, const_cast<e2e::LinkPlan*>(&plan)));
        }
        ASSERT_EQ(symlink(vault.c_str(), (work + "/mine").c_str()), 0);  // root's own link
        const std::string vaultBefore = e2e::Marks(vault + "/a.log");

        const e2e::RunResult result = e2e::Run(work, c.args);
        if (c.refused) {
            const std::string link = c.args.back().rfind("sub/", 0) == 0 ? "/sub/logs" : "/logs";
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, e2e::Expected(e2e::kMsgRefusedTargetLink,
                                                work + link + ": " + e2e::RefusalReason(e2e::kReasonOthersLink)));
            EXPECT_EQ(e2e::ListNames(vault), std::vector<std::string>{"a.log"});
            EXPECT_EQ(e2e::Marks(vault + "/a.log"), vaultBefore) << "root's log was reached through nobody's link";
        } else {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
        }
    }
}

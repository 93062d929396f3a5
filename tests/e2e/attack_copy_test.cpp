// Another user against a copy by root, end to end, where the copy opens its
// source and where it gives the finished folder its name: the attacker (the
// user nobody) puts a FIFO that only root may open where nobody's link led,
// exchanges a folder of its own for the copy's just before the copy is
// named, or puts its own folder in place of a new one on NTFS with
// permissions. A tracer holds the run in each window (strace's delay
// injection), so that every run meets the attack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "attack_support.h"
#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"

namespace {

using e2e::MakeNobodysFolder;

// Watches a FIFO from another thread for as long as it lives: a writer's
// open that does not wait succeeds only while someone holds the FIFO open
// for reading.
struct FifoWatch {
    std::atomic<bool> stop{false};
    std::atomic<bool> openedForReading{false};
    std::thread watcher;

    explicit FifoWatch(const std::string& fifo)
        : watcher([this, fifo] {
              const struct timespec pause = {0, 200 * 1000};
              while (!stop) {
                  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      openedForReading = true;
                      close(fd);
                  }
                  nanosleep(&pause, nullptr);
              }
          }) {}
    ~FifoWatch() {
        stop = true;
        watcher.join();
    }
};

}  // namespace

// The copy judges its source, by owner and by type, on a handle that cannot
// read, and opens only that same entry for reading: a FIFO that only root
// may open is never opened, whether it is named (which fails with its own
// reason) or put where nobody's link led after the run's first look (the
// copy is of nobody's file that was judged, wherever nobody moved it).
TEST(LinuxAttackCopySource, ACopyJudgesItsSourceBeforeItOpensIt) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    struct Case {
        const char* name;   // what -c names
        bool swapped;       // nobody's link, whose target becomes root's FIFO
        const char* reason;  // nullptr: the copy is made
    };
    const Case cases[] = {
        {"pipe", false, e2e::kReasonNotFileOrFolder},
        {"mine.lnk", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        const std::string vault = dir / "vault";
        e2e::MakeDirectory(vault);
        chmod(vault.c_str(), 0700);
        const std::string work = MakeNobodysFolder(dir / "work");
        const std::string fifo = c.swapped ? vault + "/pipe" : work + "/pipe";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string own = work + "/mine";
        e2e::WriteFileBytes(own, "nobody's own");
        e2e::GiveToNobody(own);
        ASSERT_EQ(symlink(own.c_str(), (work + "/mine.lnk").c_str()), 0);
        ASSERT_EQ(lchown((work + "/mine.lnk").c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);

        // Every call that reaches nobody's file by its path is held for two
        // seconds, so nobody swaps it right after the run's first look, and
        // an open of the FIFO for reading stays open long enough to be seen.
        const std::string calls = "openat,newfstatat";
        FifoWatch watch(fifo);
        e2e::StartedRun tracer = e2e::Start(e2e::UnderStrace(
            work, {"-c", c.name}, {"-P", own, "-e", "trace=" + calls, "-e", "inject=" + calls + ":delay_exit=2000000"}));
        if (c.swapped) {
            const pid_t run = e2e::TraceeOf(tracer.pid);
            ASSERT_TRUE(run > 0 && e2e::HeldByTracer(run)) << "the tracer never held the run";
            e2e::TargetSwap swap = {own, fifo};
            ASSERT_TRUE(e2e::AsNobody(e2e::SwapTargetForLink, &swap)) << "nobody could not swap its file";
        }
        const e2e::RunResult result = e2e::Wait(tracer);
        EXPECT_FALSE(watch.openedForReading) << "the run opened root's FIFO for reading";
        if (c.reason == nullptr) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            const std::string copy = work + "/" + e2e::Stamped(c.name, e2e::FindStamp(result.out));
            EXPECT_EQ(e2e::ReadFileBytes(copy), "nobody's own");
            continue;
        }
        EXPECT_EQ(result.status, e2e::FailedEntryStatus());
        EXPECT_EQ(result.err,
                  e2e::FailureMessage(e2e::kMsgCopyFailed, work + "/" + c.name, e2e::RefusalReason(c.reason)));
    }
}

namespace {

struct FileForFifo {
    std::string fifo;   // nobody's FIFO
    std::string plain;  // nobody's file, listed as one
};

// Puts nobody's FIFO under the file's name; the FIFO keeps its own name as
// well, where it is watched.
bool SwapFileForFifo(void* context) {
    const FileForFifo& swap = *static_cast<FileForFifo*>(context);
    const std::string staged = swap.plain + ".new";
    return link(swap.fifo.c_str(), staged.c_str()) == 0 && rename(staged.c_str(), swap.plain.c_str()) == 0;
}

}  // namespace

// A name that was listed as a file may be something else by the time the
// copy opens it where another user may write in the folder: nobody puts a
// FIFO in its place right after the listing, and the copy must still judge
// the name before it opens it for reading.
TEST(LinuxAttackCopySource, AFileSwappedForAFifoAfterTheListingIsNeverOpened) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    e2e::TempDir dir;
    const std::string work = MakeNobodysFolder(dir / "work");
    FileForFifo swap = {work + "/pipe", work + "/plain"};
    e2e::WriteFileBytes(swap.plain, "nobody's own");
    e2e::GiveToNobody(swap.plain);
    ASSERT_EQ(mkfifo(swap.fifo.c_str(), 0600), 0);
    e2e::GiveToNobody(swap.fifo);

    // The act's first open of the name waits two seconds before it runs,
    // after the listing has seen a file, and a look at what was opened holds
    // it open for two seconds, long enough to be seen.
    FifoWatch watch(swap.fifo);
    e2e::StartedRun tracer = e2e::Start(e2e::UnderStrace(
        work, {"-c", "pla*"}, {"-P", "plain", "-e", "trace=openat,newfstatat", "-e", "inject=openat:delay_enter=2000000", "-e",
                         "inject=newfstatat:delay_exit=2000000"}));
    const pid_t run = e2e::TraceeOf(tracer.pid);
    ASSERT_TRUE(run > 0 && e2e::HeldByTracer(run)) << "the tracer never held the run";
    ASSERT_TRUE(e2e::AsNobody(SwapFileForFifo, &swap)) << "nobody could not swap its file";
    e2e::RunResult result = e2e::Wait(tracer);
    EXPECT_FALSE(watch.openedForReading) << "the run opened nobody's FIFO for reading";
    EXPECT_EQ(result.status, e2e::FailedEntryStatus());
    // The tracer says how it read a relative path, on the same stream.
    if (result.err.compare(0, 8, "strace: ") == 0) {
        result.err.erase(0, result.err.find('\n') + 1);
    }
    EXPECT_EQ(result.err, e2e::FailureMessage(e2e::kMsgCopyFailed, swap.plain,
                                              e2e::RefusalReason(e2e::kReasonNotFileOrFolder)));
}

namespace {

struct FolderExchange {
    std::string work;
    std::string mine;  // nobody's folder
};

// Exchanges nobody's folder for the copy's, which is under its temporary
// name while the run is held.
bool ExchangeTemporary(void* context) {
    const FolderExchange& swap = *static_cast<FolderExchange*>(context);
    for (const std::string& name : e2e::ListNames(swap.work)) {
        if (name.compare(0, 10, ".datemark-") == 0) {
            return renameat2(AT_FDCWD, swap.mine.c_str(), AT_FDCWD, (swap.work + "/" + name).c_str(),
                             RENAME_EXCHANGE) == 0;
        }
    }
    return false;
}

}  // namespace

// nobody exchanges its own folder for the filled copy between the copy's
// last look at its folder and the move that names it: the name then leads
// to nobody's folder, which is never reported as root's copy, and root's
// data does not stay in the folder left under nobody's name.
TEST(LinuxAttackPublishedFolder, AFolderExchangedForTheCopyIsNeverReportedAsTheCopy) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    e2e::TempDir dir;
    const std::string work = MakeNobodysFolder(dir / "work");
    const std::string proj = work + "/proj";
    e2e::MakeDirectory(proj);
    chmod(proj.c_str(), 0700);
    e2e::WriteFileBytes(proj + "/secret", "root's secret");
    chmod((proj + "/secret").c_str(), 0600);
    const std::string mine = work + "/mine";
    e2e::MakeDirectory(mine);
    e2e::GiveToNobody(mine);
    const e2e::Manifest projBefore = e2e::TakeManifest(proj);

    // The run is held just before the move that names the copy.
    e2e::StartedRun tracer =
        e2e::Start(e2e::UnderStrace(work, {"-f", "-c", "proj"}, {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=2000000"}));
    const pid_t run = e2e::TraceeOf(tracer.pid);
    const bool held = run > 0 && e2e::HeldByTracer(run);
    FolderExchange swap = {work, mine};
    const bool swapped = held && e2e::AsNobody(ExchangeTemporary, &swap);
    const e2e::RunResult result = e2e::Wait(tracer);
    ASSERT_TRUE(held) << "the tracer never held the run: " << result.err;
    ASSERT_TRUE(swapped) << "nobody could not exchange its folder";

    EXPECT_EQ(result.status, e2e::FailedEntryStatus());
    EXPECT_EQ(result.err,
              e2e::FailureMessage(e2e::kMsgCopyFailed, proj, e2e::RefusalReason(e2e::kReasonNotTheCopy)));
    const std::string secret = e2e::Checksum("root's secret");
    for (const auto& [name, what] : e2e::TakeManifest(work)) {
        if (name.compare(0, 5, "proj/") != 0) {
            EXPECT_EQ(what.find(secret), std::string::npos) << name << " holds a copy of root's secret";
        }
    }
    EXPECT_EQ(e2e::TakeManifest(proj), projBefore);
}

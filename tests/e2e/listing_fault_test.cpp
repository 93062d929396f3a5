// What the walk's listing holds for every act: the one reading of the clock
// that every entry's times take, the type that the walk chose each entry by,
// and the real reason of a folder that cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"

namespace {

#define SKIP_ON_WINDOWS()                                                       \
    do {                                                                        \
        if (::e2e::IsWindows()) {                                               \
            GTEST_SKIP() << "the listing's descriptor and its faults are the Linux build's"; \
        }                                                                       \
    } while (0)

// A request for a run under a tracer, with the instrumented build's leak
// check off, which cannot work there.
e2e::RunRequest Traced(const std::string& cwd, const std::vector<std::string>& args,
                       const std::vector<std::string>& wrapper) {
    e2e::RunRequest request = e2e::RequestIn(cwd, args, e2e::OutputMode::TwoFiles);
    request.wrapper = wrapper;
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    request.env.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
    return request;
}

// The clocks go forward an hour during the run: it reads the clock at
// 00:59:59 UTC, one second before summer time begins, and its clock runs two
// hundred times as fast, so the change comes while it copies and re-times
// the copies. Every copy still takes the instant of that one reading, which
// the stamp shows.
TEST(LinuxFaultClock, EveryEntryTakesTheInstantOfTheRunsOneReading) {
    SKIP_ON_WINDOWS();
    E2E_REQUIRE_FIXED_CLOCK();
    // The rules of Europe/London in the POSIX form, which needs no
    // time-zone database.
    const std::string zone = "GMT0BST,M3.5.0/1,M10.5.0";
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        e2e::WriteFileBytes(work + "/f" + std::to_string(i) + ".txt", "");
    }
    e2e::RunRequest request = e2e::RequestIn(work, {"-c", "-t", "*.txt"});
    // 2026-03-29 00:59:59 UTC, and from there two hundred seconds a second.
    for (const std::string& setting : e2e::FixedClockSettings(1774745999LL * e2e::kSecondNs)) {
        request.env.push_back(setting.rfind("FAKETIME=", 0) == 0 ? "FAKETIME=@1774745999 x200" : setting);
    }
    request.env.push_back("TZ=" + zone);
    const e2e::RunResult r = e2e::Run(request);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The stamp of the first new name, which ends in the stamp and ".txt".
    const std::size_t to = r.out.find("To   = ");
    const std::size_t end = r.out.find(".txt\n", to);
    ASSERT_TRUE(to != std::string::npos && end != std::string::npos && end >= to + 14) << r.out.substr(0, 200);
    const std::string stamp = r.out.substr(end - 14, 14);
    const long long first = e2e::GetTimes(work + "/f0" + stamp + ".txt").write;
    EXPECT_EQ(e2e::StampAt(first, zone), stamp) << "the first entry's time is not the stamp's moment";
    int others = 0;
    for (int i = 0; i < kFiles; ++i) {
        const e2e::Times times = e2e::GetTimes(work + "/f" + std::to_string(i) + stamp + ".txt");
        others += times.write != first || times.access != first ? 1 : 0;
    }
    EXPECT_EQ(others, 0) << "entries whose times are not the run's one moment";
}

// An entry that has become a folder, or a folder that has become a file,
// between the listing and the act is not what the walk chose: the copy
// refuses it with a reason of its own and copies nothing.
TEST(LinuxFaultListing, AnEntryWhoseTypeChangedAfterTheListingIsRefused) {
    SKIP_ON_WINDOWS();
    E2E_REQUIRE_TOOL("strace");
    struct Case {
        std::vector<std::string> args;
        const char* name;
        bool listedAsFolder;
    };
    const std::vector<Case> cases = {
        {{"-c", "*.txt"}, "a.txt", false},
        {{"-f", "-c", "s*"}, "sub", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::TempDir dir;
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        const std::string entry = work + "/" + c.name;
        if (c.listedAsFolder) {
            e2e::MakeDirectory(entry);
        } else {
            e2e::WriteFileBytes(entry, "file");
        }
        // The first read checks that the target matches, the second lists
        // it, and the third, which finds the end of the listing, is held for
        // two seconds, in which the entry changes its type.
        e2e::StartedRun tracer = e2e::Start(Traced(
            work, c.args,
            {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
             "inject=getdents64:delay_exit=2000000:when=3"}));
        const pid_t run = e2e::TraceeOf(tracer.pid);
        const bool held = run > 0 && e2e::HeldByTracer(run);
        if (c.listedAsFolder) {
            rmdir(entry.c_str());
            e2e::WriteFileBytes(entry, "now a file");
        } else {
            unlink(entry.c_str());
            e2e::MakeDirectory(entry);
            e2e::WriteFileBytes(entry + "/inner.txt", "inside");
        }
        const bool stillHeld = e2e::ProcessState(run) == "t";
        const e2e::RunResult ending = e2e::Wait(tracer);
        ASSERT_TRUE(held) << "the tracer never held the run: " << ending.err;
        ASSERT_TRUE(stillHeld) << "the run went on before the entry changed";
        EXPECT_EQ(ending.status, 2);
        EXPECT_EQ(ending.err, e2e::FailureMessage(e2e::kMsgCopyFailed, entry,
                                                  e2e::RefusalReason(e2e::kReasonChangedType)));
        EXPECT_EQ(e2e::ListNames(work), std::vector<std::string>{c.name});
    }
}

// A read of a folder that the copy has just made fails: the message gives
// that failure's own reason, and the folder made goes again.
TEST(LinuxFaultListing, AReadErrorInTheNewFoldersCheckSaysItsReason) {
    SKIP_ON_WINDOWS();
    E2E_REQUIRE_TOOL("strace");
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    e2e::MakeDirectory(work + "/sub");
    e2e::WriteFileBytes(work + "/sub/inner.txt", "inside");
    // A folder named exactly needs no listing, so the first read of a folder
    // is the check of the one that the copy made.
    e2e::StartedRun tracer = e2e::Start(Traced(
        work, {"-f", "-c", "sub"},
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
         "inject=getdents64:error=EIO:when=1"}));
    const e2e::RunResult ending = e2e::Wait(tracer);
    EXPECT_EQ(ending.status, 2);
    EXPECT_EQ(ending.err, e2e::FailureMessage(e2e::kMsgCopyFailed, work + "/sub", e2e::SystemReason(EIO)));
    EXPECT_EQ(e2e::ListNames(work), std::vector<std::string>{"sub"});
}

}  // namespace

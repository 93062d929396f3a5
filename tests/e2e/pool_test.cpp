// The Linux build's workers: a walk that copies or re-times with several of
// them writes every byte that the walk with one writes, in the same order,
// failures included, to whatever its streams lead to; and a stop signal
// ends every worker's entry without a line lost, doubled or out of order.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// A folder of 300 files, nobody's, with the failures of a walk mixed in:
// one that only root may read, one whose stamped name already exists under
// the fixed clock, a link to a file that has gone, a folder, and a name
// with a control byte, which a terminal shows as "?".
void MakeWalk(const std::string& work) {
    e2e::MakeDirectory(work);
    e2e::GiveToNobody(work);
    const std::string stamp = e2e::StampAt(e2e::kFixedClockNs);
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        const std::string path = work + "/" + name;
        if (i == 200) {
            e2e::MakeDirectory(path);
            e2e::WriteFileBytes(path + "/inside", "inside");
            e2e::GiveToNobody(path + "/inside");
            e2e::GiveToNobody(path);
            continue;
        }
        if (i == 250) {
            e2e::MakeSymlink("gone.txt", path);
            EXPECT_EQ(lchown(path.c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
            continue;
        }
        e2e::WriteFileBytes(path, std::string(static_cast<std::size_t>(i % 7) * 100, 'a') + name);
        e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
        if (i == 50) {
            e2e::SetModeBits(path, 0000);  // root's: nobody may neither read nor re-time it
            continue;
        }
        e2e::GiveToNobody(path);
    }
    e2e::WriteFileBytes(work + "/" + e2e::WithStamp("f100STAMP.txt", stamp), "in the way");
    e2e::GiveToNobody(work + "/" + e2e::WithStamp("f100STAMP.txt", stamp));
    e2e::WriteFileBytes(work + "/f150\x01.txt", "control");
    e2e::GiveToNobody(work + "/f150\x01.txt");
}

struct Outcome {
    e2e::RunResult result;
    std::string tree;
};

Outcome RunOnFreshWalk(const e2e::TempDir& dir, std::vector<std::string> args, const std::string& jobs,
                       e2e::OutputMode mode) {
    const std::string work = dir / "w";
    EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(work)), 0);
    MakeWalk(work);
    args.insert(args.begin(), {"--jobs", jobs});
    e2e::RunRequest request = e2e::RequestIn(work, args, mode);
    request.unprivileged = true;
    request.fixedClockNs = e2e::kFixedClockNs;
    Outcome outcome;
    outcome.result = e2e::Run(request);
    outcome.tree = e2e::DescribeTree(work);
    return outcome;
}

TEST(LinuxPool, EightWorkersWriteWhatOneWritesToAFileAPipeAndATerminal) {
    E2E_REQUIRE_ROOT("the failures mixed in need a run as the user nobody beside files of root's");
    E2E_REQUIRE_FIXED_CLOCK();
    const std::vector<std::vector<std::string>> walks = {
        {"-c", "f*.txt"}, {"-c", "-t", "f*.txt"}, {"-f", "-c", "f*.txt"}, {"-s", "f*.txt"}};
    const e2e::OutputMode modes[] = {e2e::OutputMode::File, e2e::OutputMode::Pipe, e2e::OutputMode::Terminal};
    for (const std::vector<std::string>& args : walks) {
        for (const e2e::OutputMode mode : modes) {
            SCOPED_TRACE(e2e::Describe(args) + " to output mode " + std::to_string(static_cast<int>(mode)));
            e2e::TempDir dir;
            const Outcome one = RunOnFreshWalk(dir, args, "1", mode);
            const Outcome eight = RunOnFreshWalk(dir, args, "8", mode);
            // The fixture shows what it is for: failures among the lines.
            ASSERT_EQ(one.result.status, 2) << one.result.err;
            ASSERT_NE(one.result.err, "");
            EXPECT_EQ(eight.result.status, one.result.status);
            EXPECT_EQ(eight.result.out, one.result.out);
            EXPECT_EQ(eight.result.err, one.result.err);
            EXPECT_EQ(eight.tree, one.tree);
        }
    }
}

// Forty files of 2 MiB, each of its own bytes.
std::map<std::string, std::string> MakeBigFiles(const std::string& work) {
    std::map<std::string, std::string> sums;
    e2e::MakeDirectory(work);
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%02d.bin", i);
        std::string bytes(2u << 20, static_cast<char>('A' + i % 26));
        bytes += name;
        e2e::WriteFileBytes(work + "/" + name, bytes);
        sums[name] = e2e::Checksum(bytes);
    }
    return sums;
}

// The output's lines, one element each, without their line feeds.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    EXPECT_EQ(start, out.size()) << "a line was cut: " << out.substr(start);
    return lines;
}

TEST(LinuxPool, AStopEndsEveryWorkersEntryAndKeepsEachLineOnceInOrder) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    // Every run stamps alike, so that the walk's lines are one list.
    E2E_REQUIRE_FIXED_CLOCK();
    e2e::TempDir dir;
    const std::string work = dir / "work";
    const std::map<std::string, std::string> sums = MakeBigFiles(work);
    e2e::RunRequest request = e2e::RequestIn(work, {"--jobs", "8", "-c", "b*.bin"});
    request.fixedClockNs = e2e::kFixedClockNs;

    // Clears what a run made, and checks it on the way: every stamped name
    // holds a whole copy, nothing else is left, and each copy was reported.
    auto checkAndClear = [&](const std::vector<std::string>& reported, const std::string& when) {
        for (const std::string& name : e2e::ListNames(work)) {
            if (sums.count(name) == 1) {
                continue;
            }
            const std::string source = name.substr(0, 3) + ".bin";
            const std::string runStamp = e2e::FindStamp(name);
            EXPECT_TRUE(sums.count(source) == 1 && !runStamp.empty()) << when << ": left " << name;
            if (sums.count(source) == 1) {
                EXPECT_EQ(e2e::Checksum(e2e::ReadFileBytes(work + "/" + name)), sums.at(source))
                    << when << ": " << name << " is not whole";
                const std::string line = "To   = " + work + "/" + name;
                bool found = false;
                for (const std::string& r : reported) {
                    found = found || r == line;
                }
                EXPECT_TRUE(found) << when << ": the copy " << name << " was made but not reported";
            }
            unlink((work + "/" + name).c_str());
        }
    };

    // The walk in one thread gives the order, and the span of the whole run
    // with workers the time in which the signals fall.
    e2e::RunRequest serial = request;
    serial.args[1] = "1";
    const e2e::RunResult reference = e2e::Run(serial);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<std::string> order = Lines(reference.out);
    ASSERT_EQ(order.size(), 2 * sums.size());
    checkAndClear(order, "one worker");
    const long long started = e2e::NowNs();
    const e2e::RunResult full = e2e::Run(request);
    const long long span = e2e::NowNs() - started;
    ASSERT_EQ(full.out, reference.out);
    checkAndClear(order, "eight workers");

    const unsigned seed = static_cast<unsigned>(started);
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int interrupted = 0;
    for (const int signal : {SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGINT, SIGINT, SIGHUP, SIGHUP}) {
        const long long delay = std::uniform_int_distribution<long long>(0, span / 2)(random);
        const std::string when = std::string(strsignal(signal)) + " after " + std::to_string(delay) + " ns";
        e2e::StartedRun run = e2e::Start(request);
        const struct timespec wait = {static_cast<time_t>(delay / e2e::kSecondNs),
                                      static_cast<long>(delay % e2e::kSecondNs)};
        nanosleep(&wait, nullptr);
        kill(run.pid, signal);
        const e2e::RunResult ending = e2e::Wait(run);
        interrupted += ending.signal == signal ? 1 : 0;
        EXPECT_TRUE(ending.signal == signal || ending.status == 0) << when << ": status " << ending.status;
        // An entry cut off by the stop is undone, not reported as failed.
        EXPECT_EQ(ending.err, "") << when;
        // Each entry's two lines together, each entry once, after the
        // entries before it.
        const std::vector<std::string> lines = Lines(ending.out);
        ASSERT_EQ(lines.size() % 2, 0u) << when << ": an entry's lines were split";
        std::size_t next = 0;
        for (std::size_t k = 0; k < lines.size(); k += 2) {
            while (next < order.size() && order[next] != lines[k]) {
                next += 2;
            }
            ASSERT_LT(next, order.size()) << when << ": out of order, doubled or unknown: " << lines[k];
            EXPECT_EQ(lines[k + 1], order[next + 1]) << when;
            next += 2;
        }
        checkAndClear(lines, when);
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted, so nothing was shown";
}

}  // namespace

// A stop signal in the middle of a walk with workers: the lines that the
// run leaves name only what was done. After a stop during a copy of many
// files, every To line names a whole copy, and an entry that the stop cut
// off is not named; with -s, whose listing reads on while the workers act,
// the entries named are exactly those re-timed. In one thread, at most the
// last entry named was not done, as ever.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr int kFiles = 20000;

std::string FileName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    return name;
}

// The lines of out that begin with head, without it, in their order.
std::vector<std::string> LinesAfter(const std::string& out, const std::string& head) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        if (out.compare(start, head.size(), head) == 0) {
            found.push_back(out.substr(start + head.size(), end - start - head.size()));
        }
    }
    return found;
}

// Starts the run, sends SIGTERM after delay nanoseconds and waits for it.
e2e::RunResult StopAfter(const e2e::RunRequest& request, long long delay) {
    e2e::StartedRun run = e2e::Start(request);
    const struct timespec wait = {static_cast<time_t>(delay / e2e::kSecondNs),
                                  static_cast<long>(delay % e2e::kSecondNs)};
    nanosleep(&wait, nullptr);
    kill(run.pid, SIGTERM);
    return e2e::Wait(run);
}

TEST(LinuxPoolStop, EveryToLineAfterAStopNamesAWholeCopy) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    for (int i = 0; i < kFiles; ++i) {
        e2e::WriteFileBytes(work + "/" + FileName(i), "contents of " + FileName(i));
    }
    struct Case {
        const char* jobs;
        int runs;
        bool lastMayBeUndone;  // the walk in one thread ends in the middle of its act
    };
    const Case cases[] = {{"8", 25, false}, {"64", 25, false}, {"1", 10, true}};
    const unsigned seed = static_cast<unsigned>(e2e::NowNs());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int stopped = 0;
    for (const Case& c : cases) {
        const e2e::RunRequest request =
            e2e::RequestIn(work, {"--jobs", c.jobs, "-c", "f*"}, e2e::OutputMode::File);
        for (int round = 0; round < c.runs; ++round) {
            // About when the runs were stopped: the copies are under
            // way in every worker by then.
            const long long delay = std::uniform_int_distribution<long long>(10, 60)(random) * 1000000LL;
            const std::string when = std::string("--jobs ") + c.jobs + ", SIGTERM after " +
                                     std::to_string(delay / 1000000) + " ms";
            const e2e::RunResult ending = StopAfter(request, delay);
            stopped += ending.signal == SIGTERM ? 1 : 0;
            EXPECT_TRUE(ending.signal == SIGTERM || ending.status == 0) << when << ": status " << ending.status;
            EXPECT_EQ(ending.err, "") << when;
            const std::vector<std::string> named = LinesAfter(ending.out, "To   = ");
            const std::set<std::string> namedSet(named.begin(), named.end());
            for (std::size_t k = 0; k < named.size(); ++k) {
                const std::string source = named[k].substr(0, work.size() + 7);
                const bool whole = e2e::Exists(named[k]) &&
                                   e2e::ReadFileBytes(named[k]) == e2e::ReadFileBytes(source);
                EXPECT_TRUE(whole || (c.lastMayBeUndone && k + 1 == named.size()))
                    << when << ": line " << k << " of " << named.size() << " names " << named[k]
                    << ", which is not a whole copy";
            }
            for (const std::string& name : e2e::ListNames(work)) {
                if (name.size() > 6) {
                    EXPECT_EQ(namedSet.count(work + "/" + name), 1u) << when << ": the copy " << name
                                                                     << " was made but not named";
                    unlink((work + "/" + name).c_str());
                }
            }
        }
    }
    EXPECT_GT(stopped, 0) << "no run was stopped, so nothing was shown";
}

TEST(LinuxPoolStop, AStopWhileTheListingReadsOnNamesTheEntriesRetimedAndNoOther) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    for (int i = 0; i < kFiles; ++i) {
        e2e::WriteFileBytes(work + "/" + FileName(i), "");
        e2e::SetTimes(work + "/" + FileName(i), e2e::kOldAccessNs, e2e::kOldWriteNs);
    }
    std::vector<std::string> order;
    for (const std::string& name : e2e::ListNamesInDirectoryOrder(work)) {
        order.push_back(work + "/" + name);
    }
    const unsigned seed = static_cast<unsigned>(e2e::NowNs());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int stopped = 0;
    for (const char* jobs : {"8", "8", "8", "8", "8", "8", "8", "8", "1", "1", "1", "1"}) {
        const e2e::RunRequest request = e2e::RequestIn(work, {"--jobs", jobs, "-s", "f*"}, e2e::OutputMode::File);
        // Early, while the folder is still being listed.
        const long long delay = std::uniform_int_distribution<long long>(1000, 25000)(random) * 1000LL;
        const std::string when =
            std::string("--jobs ") + jobs + ", SIGTERM after " + std::to_string(delay / 1000) + " us";
        const e2e::RunResult ending = StopAfter(request, delay);
        stopped += ending.signal == SIGTERM ? 1 : 0;
        EXPECT_TRUE(ending.signal == SIGTERM || ending.status == 0) << when << ": status " << ending.status;
        EXPECT_EQ(ending.err, "") << when;
        // Each entry named once, in walk order.
        const std::vector<std::string> named = LinesAfter(ending.out, "From = ");
        std::size_t next = 0;
        for (const std::string& path : named) {
            while (next < order.size() && order[next] != path) {
                ++next;
            }
            ASSERT_LT(next, order.size()) << when << ": out of order, doubled or unknown: " << path;
            ++next;
        }
        const std::set<std::string> namedSet(named.begin(), named.end());
        for (const std::string& path : order) {
            const bool retimed = e2e::GetTimes(path).write != e2e::kOldWriteNs;
            const bool lastOfOne = std::string(jobs) == "1" && !named.empty() && path == named.back();
            EXPECT_TRUE(retimed == (namedSet.count(path) == 1) || lastOfOne)
                << when << ": " << path << (retimed ? " was re-timed but not named" : " was named but not re-timed");
            if (retimed) {
                e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
            }
        }
    }
    EXPECT_GT(stopped, 0) << "no run was stopped, so nothing was shown";
}

}  // namespace

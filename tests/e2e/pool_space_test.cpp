// A file system that fills in the middle of a walk with workers: the walk
// makes the copies that the walk in one thread makes, and writes the same
// lines and messages, the failures for want of space included.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"

namespace {

// Files of sizes that the seed picks: together about half of the small
// file system, so that the copies fill it part-way through the walk.
void MakeFiles(const std::string& work, unsigned seed) {
    std::mt19937 random(seed);
    e2e::MakeDirectory(work);
    for (int i = 0; i < 80; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d", i);
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 28000)(random);
        e2e::WriteFileBytes(work + "/" + name, std::string(size, static_cast<char>('a' + i % 26)) + name);
    }
}

// Folders of a few files each, of sizes that the seed picks.
void MakeFolders(const std::string& work, unsigned seed) {
    std::mt19937 random(seed);
    e2e::MakeDirectory(work);
    for (int d = 0; d < 14; ++d) {
        char name[16];
        std::snprintf(name, sizeof name, "d%02d", d);
        const std::string folder = work + "/" + name;
        e2e::MakeDirectory(folder);
        e2e::MakeDirectory(folder + "/sub");
        for (int i = 0; i < 6; ++i) {
            const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 28000)(random);
            const std::string file = (i % 2 == 0 ? folder : folder + "/sub") + "/g" + std::to_string(i);
            e2e::WriteFileBytes(file, std::string(size, static_cast<char>('a' + (d + i) % 26)) + file);
        }
    }
}

struct Outcome {
    e2e::RunResult result;
    std::string tree;
};

// The first line in which two texts differ, in both forms, or "" where
// they are the same.
std::string FirstDifference(const std::string& expected, const std::string& got) {
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) {
        ++at;
    }
    if (at == expected.size() && at == got.size()) {
        return std::string();
    }
    auto lineAround = [at](const std::string& text) {
        const std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t start = begin == std::string::npos || at == 0 ? 0 : begin + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    return "one thread: \"" + lineAround(expected) + "\", workers: \"" + lineAround(got) + "\"";
}

TEST(LinuxPoolSpace, AFillingFileSystemGetsTheCopiesOfOneThread) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    E2E_REQUIRE_ROOT("mounting a small tmpfs");
    E2E_REQUIRE_FIXED_CLOCK();
    struct Case {
        const char* what;
        void (*make)(const std::string& work, unsigned seed);
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"files", MakeFiles, {"-c", "f*"}},
        {"folders", MakeFolders, {"-f", "-c", "d*"}},
    };
    e2e::TempDir dir;
    const std::string point = dir / "small";
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
            // Each run on a file system of its own, mounted in the same place,
            // so that the lines of every run name the same paths.
            auto run = [&](const std::vector<std::string>& jobs) {
                const e2e::SmallFileSystem small(point, "2m");
                EXPECT_TRUE(small.mounted);
                c.make(point + "/w", seed);
                std::vector<std::string> args = jobs;
                args.insert(args.end(), c.args.begin(), c.args.end());
                e2e::RunRequest request = e2e::RequestIn(point + "/w", args, e2e::OutputMode::File);
                request.fixedClockNs = e2e::kFixedClockNs;
                Outcome outcome;
                outcome.result = e2e::Run(request);
                outcome.tree = e2e::DescribeTree(point + "/w");
                return outcome;
            };
            const Outcome one = run({"--jobs", "1"});
            // The fixture shows what it is for: some copies fit, others not.
            ASSERT_EQ(one.result.status, 2) << "every copy fitted";
            ASSERT_NE(one.result.err.find(e2e::SystemReason(ENOSPC)), std::string::npos) << "no copy ran out of space";
            ASSERT_NE(one.result.out, "");
            // As many workers as the run chooses, and the most that it has.
            for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"--jobs", "8"}}) {
                SCOPED_TRACE(jobs.empty() ? "default workers" : "--jobs 8");
                const Outcome many = run(jobs);
                EXPECT_EQ(many.result.status, one.result.status);
                EXPECT_EQ(FirstDifference(one.result.out, many.result.out), "") << "standard output";
                EXPECT_EQ(FirstDifference(one.result.err, many.result.err), "") << "standard error";
                EXPECT_EQ(FirstDifference(one.tree, many.tree), "") << "the copies made";
            }
        }
    }
}

// A folder too big for what is left, met first, and three small ones that
// the other workers copy while it fails: two that everyone may write in,
// whose copies nothing shows to be the run's alone, so that they stay and
// are named in their place, and one that the walk takes back and copies
// again. Every copy that stays would have been made in one thread too, so
// the walk still writes what one thread writes.
TEST(LinuxPoolSpace, CopiesThatCannotBeTakenBackStandInTheirPlace) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    E2E_REQUIRE_ROOT("mounting a small tmpfs");
    E2E_REQUIRE_FIXED_CLOCK();
    e2e::TempDir dir;
    const std::string point = dir / "small";
    auto run = [&](const char* jobs) {
        const e2e::SmallFileSystem small(point, "4m");
        EXPECT_TRUE(small.mounted);
        const std::string work = point + "/w";
        e2e::MakeDirectory(work);
        for (int d = 0; d < 4; ++d) {
            e2e::MakeDirectory(work + "/d" + std::to_string(d));
        }
        // The big one first in walk order, then in turn one that everyone
        // may write in and one of the run's own.
        const std::vector<std::string> order = e2e::ListNamesInDirectoryOrder(work);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::string folder = work + "/" + order[k];
            e2e::WriteFileBytes(folder + "/g", std::string(k == 0 ? 5u << 19 : 3000u, 'a') + folder);
            e2e::SetModeBits(folder, k % 2 == 1 ? 0777 : 0755);
        }
        e2e::RunRequest request = e2e::RequestIn(work, {"--jobs", jobs, "-f", "-c", "d*"}, e2e::OutputMode::File);
        request.fixedClockNs = e2e::kFixedClockNs;
        Outcome outcome;
        outcome.result = e2e::Run(request);
        outcome.tree = e2e::DescribeTree(work);
        return outcome;
    };
    const Outcome one = run("1");
    ASSERT_EQ(one.result.status, 2) << "the big folder fitted";
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Outcome four = run("4");
        EXPECT_EQ(four.result.status, one.result.status);
        EXPECT_EQ(FirstDifference(one.result.out, four.result.out), "") << "standard output";
        EXPECT_EQ(FirstDifference(one.result.err, four.result.err), "") << "standard error";
        EXPECT_EQ(FirstDifference(one.tree, four.tree), "") << "the copies made";
    }
}

}  // namespace

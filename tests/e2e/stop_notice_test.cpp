// A stop that comes during a large folder copy waits until the unfinished
// copy is removed. On a terminal, where that takes longer than about a
// second, one line says so at once; into a pipe nothing is said.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attack_support.h"
#include "harness.h"
#include "manifest.h"

namespace {

// True once the copy's hidden folder in work holds its 400th file, at which
// the tracer holds it, and the run is held there; false after twenty seconds.
bool HeldAtTheFourHundredthFile(const std::string& work, pid_t run) {
    for (int round = 0; round < 400; ++round) {
        for (const std::string& name : e2e::ListNames(work)) {
            if (name.compare(0, 10, ".datemark-") == 0 && e2e::ListNames(work + "/" + name).size() >= 400) {
                return e2e::HeldByTracer(run);
            }
        }
        usleep(50 * 1000);
    }
    return false;
}

TEST(LinuxStop, AStopThatWaitsForALargeCopyToGoSaysSoOnATerminal) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "a stop that removes an unfinished copy is the Linux build's";
    }
    E2E_REQUIRE_TOOL("strace");
    for (const e2e::OutputMode mode : {e2e::OutputMode::TerminalBoth, e2e::OutputMode::Pipe}) {
        const bool terminal = mode == e2e::OutputMode::TerminalBoth;
        SCOPED_TRACE(terminal ? "on a terminal" : "into pipes");
        e2e::TempDir dir;
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        e2e::MakeDirectory(work + "/big");
        for (int i = 0; i < 600; ++i) {
            e2e::WriteFileBytes(work + "/big/f" + std::to_string(i), "file " + std::to_string(i));
        }
        const e2e::Manifest before = e2e::TakeManifest(work);
        // The copy is held at its 400th file, in one thread, while the stop
        // arrives; each removal then takes a few milliseconds, so that the
        // removal of what the copy made takes more than a second.
        e2e::RunRequest request = e2e::UnderStrace(
            work, {"--jobs", "1", "-f", "-c", "big"},
            {"--seccomp-bpf", "-e", "trace=utimensat,unlinkat", "-e", "inject=utimensat:delay_exit=2000000:when=400",
             "-e", "inject=unlinkat:delay_exit=4000"});
        request.outputMode = mode;
        e2e::StartedRun tracer = e2e::Start(request);
        const pid_t run = e2e::TraceeOf(tracer.pid);
        const bool held = run > 0 && HeldAtTheFourHundredthFile(work, run);
        if (held) {
            kill(run, SIGTERM);
        }
        const e2e::RunResult result = e2e::Wait(tracer);
        ASSERT_TRUE(held) << "the tracer never held the copy: " << result.out << result.err;

        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(e2e::TakeManifest(work), before) << "the unfinished copy was not removed";
        // The entry's two lines, and on a terminal the one line after them,
        // which names the copy's hidden folder.
        std::string progress = result.out;
        if (terminal) {
            const std::size_t hidden = result.out.find("/.datemark-");
            ASSERT_NE(hidden, std::string::npos) << result.out;
            const std::string notice = e2e::Expected(e2e::kMsgStoppingRemoving, work + result.out.substr(hidden, 27));
            const std::size_t at = result.out.size() - std::min(result.out.size(), notice.size());
            EXPECT_EQ(result.out.substr(at), notice);
            progress.resize(at);
        } else {
            EXPECT_EQ(result.err, "");
        }
        const std::vector<e2e::Pair> pairs = e2e::RelativePairs(progress, work);
        ASSERT_EQ(pairs.size(), 1u) << result.out;
        EXPECT_EQ(pairs[0].from, "big");
        EXPECT_FALSE(e2e::FindStamp(pairs[0].to).empty()) << pairs[0].to;
    }
}

}  // namespace

// The fallback chains of the Linux build, end to end: a tracer makes one call
// of a rename or a copy fail with a chosen errno (or delivers a stop signal
// as the call is made), and the case shows which step the run went on with,
// the message and status it ended with, and that the directory holds exactly
// the entries that a whole act or no act would leave: never a reservation, a
// second name, a temporary or a partial copy.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"

namespace {

enum class Ends {
    Done,     // status 0, the act done by the step that the trace shows
    Failed,   // status 2, the entry's message with the reason, nothing changed
    Stopped,  // ended by SIGTERM, with the entry either acted on in whole or untouched
};

// What the run is asked to do: rename or copy the file a.txt, or rename the
// folder box (with -f), which holds one file.
enum class Act { Rename, Copy, RenameFolder };

struct FallbackCase {
    const char* label;
    Act act;
    // Paths the tracer looks at alone (strace -P), so that an injection
    // meets only the calls on these names: "NEW" is the stamped name,
    // "SOURCE" the entry's own, "." the listed directory.
    std::vector<std::string> paths;
    std::vector<std::string> injections;  // strace -e inject= options
    Ends ends;
    int reason;         // the errno the message gives, for Failed
    const char* shows;  // for Done: a call that the trace shows answered without error
};

const char kData[] = "the entry's data\n";

// True when a line of the trace holds the call and the call did not fail.
bool TraceShowsCall(const std::string& trace, const std::string& call) {
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(call) != std::string::npos && line.find(" = -1 ") == std::string::npos &&
            line.find(" = ?") == std::string::npos) {
            return true;
        }
    }
    return false;
}

// Standard error without the lines in which the tracer says how it read a
// path that it was given.
std::string WithoutTracerNotes(const std::string& err) {
    std::istringstream lines(err);
    std::string line;
    std::string kept;
    while (std::getline(lines, line)) {
        if (line.compare(0, 24, "strace: Requested path \"") != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(LinuxFallbackChains, EachFailureOrStopAtEachStepEndsAsAWholeActOrNone) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the fallback chains are the Linux build's own platform layer";
    }
    E2E_REQUIRE_TOOL("strace");
    E2E_REQUIRE_FIXED_CLOCK();
    const std::vector<std::string> toNew = {"NEW"};
    const std::vector<std::string> toSource = {"SOURCE"};
    // Every call relative to the listed directory: the search's look at it
    // and the listing's own open come first, the source's third, and the
    // copy's unnamed file fourth.
    const std::vector<std::string> toDirectory = {"."};
    const std::string noReplace = "renameat2:error=EINVAL";
    const std::string noLink = "linkat:error=EPERM";
    constexpr Act kRename = Act::Rename;
    constexpr Act kCopy = Act::Copy;
    constexpr Act kFolder = Act::RenameFolder;
    constexpr Ends kDone = Ends::Done;
    constexpr Ends kFailed = Ends::Failed;
    constexpr Ends kStopped = Ends::Stopped;
    const FallbackCase cases[] = {
        // The rename: renameat2, then a link and an unlink, then a move onto
        // an empty reservation.
        {"renameat2 not offered (EINVAL)", kRename, toSource, {noReplace}, kDone, 0, "unlinkat("},
        {"renameat2 not offered (ENOSYS)", kRename, toNew, {"renameat2:error=ENOSYS"}, kDone, 0, "linkat("},
        {"renameat2 fails (EACCES)", kRename, toNew, {"renameat2:error=EACCES"}, kFailed, EACCES, nullptr},
        {"renameat2 finds the name taken", kRename, toNew, {"renameat2:error=EEXIST"}, kFailed, EEXIST, nullptr},
        {"no links (EPERM): the reservation", kRename, toNew, {noReplace, noLink}, kDone, 0, "renameat("},
        {"too many links: the reservation", kRename, toNew, {noReplace, "linkat:error=EMLINK"}, kDone, 0, "renameat("},
        {"linkat fails (EACCES)", kRename, toNew, {noReplace, "linkat:error=EACCES"}, kFailed, EACCES, nullptr},
        {"the old name's unlink fails", kRename, toSource, {noReplace, "unlinkat:error=EBUSY:when=1"}, kFailed, EBUSY,
         nullptr},
        {"the reservation cannot be made", kRename, toNew, {noReplace, noLink, "openat:error=EACCES"}, kFailed,
         EACCES, nullptr},
        {"the reservation's look fails", kRename, toNew, {noReplace, noLink, "statx:error=EIO"}, kFailed, EIO, nullptr},
        {"the reservation's look is not offered", kRename, toNew, {noReplace, noLink, "statx:error=ENOSYS"},
         kDone, 0, "renameat("},
        {"the move onto the reservation fails", kRename, toNew, {noReplace, noLink, "renameat:error=EACCES"},
         kFailed, EACCES, nullptr},
        // A stop signal as each step of the rename is made. Only the first
        // call gets it: the call restarts after the handler, and would meet
        // it again.
        {"stop at renameat2", kRename, toNew, {"renameat2:signal=SIGTERM:when=1"}, kStopped, 0, nullptr},
        {"stop at the link", kRename, toNew, {noReplace, "linkat:signal=SIGTERM:when=1"}, kStopped, 0, nullptr},
        {"stop at the unlink", kRename, toSource, {noReplace, "unlinkat:signal=SIGTERM:when=1"}, kStopped, 0, nullptr},
        {"stop at the reservation", kRename, toNew, {noReplace, noLink, "openat:signal=SIGTERM:when=1"}, kStopped, 0,
         nullptr},
        {"stop at the reservation's look", kRename, toNew, {noReplace, noLink, "statx:signal=SIGTERM:when=1"},
         kStopped, 0, nullptr},
        {"stop at the move onto the reservation", kRename, toNew, {noReplace, noLink, "renameat:signal=SIGTERM:when=1"},
         kStopped, 0, nullptr},
        // A folder is never linked: without renameat2 it moves onto a
        // reservation that is a folder of its own.
        {"a folder without renameat2", kFolder, toNew, {noReplace}, kDone, 0, "renameat("},
        {"a folder's reservation cannot be made", kFolder, toNew, {noReplace, "mkdirat:error=EACCES"},
         kFailed, EACCES, nullptr},
        {"a folder's reservation's look fails", kFolder, toNew, {noReplace, "statx:error=EIO"}, kFailed, EIO, nullptr},
        {"stop at a folder's reservation", kFolder, toNew, {noReplace, "mkdirat:signal=SIGTERM:when=1"},
         kStopped, 0, nullptr},
        {"stop at the move onto a folder's reservation", kFolder, toNew,
         {noReplace, "renameat:signal=SIGTERM:when=1"}, kStopped, 0, nullptr},
        // The copy: an unnamed file linked in by its descriptor or through
        // /proc, else a file made under its name; the kernel's copy, else
        // reads and writes.
        {"O_TMPFILE not offered", kCopy, toDirectory, {"openat:error=EOPNOTSUPP:when=4"}, kDone, 0, "O_CREAT|O_EXCL"},
        {"O_TMPFILE read as O_DIRECTORY", kCopy, toDirectory, {"openat:error=EISDIR:when=4"}, kDone, 0,
         "O_CREAT|O_EXCL"},
        {"O_TMPFILE fails (EACCES)", kCopy, toDirectory, {"openat:error=EACCES:when=4"}, kFailed, EACCES, nullptr},
        {"no link by descriptor: through /proc", kCopy, toNew, {"linkat:error=EPERM:when=1"}, kDone, 0,
         "/proc/self/fd/"},
        {"no link at all: the named file", kCopy, toNew, {"linkat:error=EPERM"}, kDone, 0, "O_CREAT|O_EXCL"},
        {"the link finds the name taken", kCopy, toNew, {"linkat:error=EEXIST"}, kFailed, EEXIST, nullptr},
        {"copy_file_range across devices", kCopy, {}, {"copy_file_range:error=EXDEV"}, kDone, 0, "pwrite64("},
        {"copy_file_range not offered", kCopy, {}, {"copy_file_range:error=ENOSYS"}, kDone, 0, "pwrite64("},
        {"copy_file_range fails (EIO)", kCopy, {}, {"copy_file_range:error=EIO"}, kFailed, EIO, nullptr},
        {"the named file's copy fails", kCopy, {".", "SOURCE"},
         {"openat:error=EOPNOTSUPP:when=4", "copy_file_range:error=EIO"}, kFailed, EIO, nullptr},
        // The copy's attributes: a file system without extended attributes,
        // or one that refuses a mode bit, still gets the copy; a real error
        // fails it.
        {"no extended attributes", kCopy, {}, {"flistxattr:error=EOPNOTSUPP"}, kDone, 0, "linkat("},
        {"the attributes cannot be listed (EIO)", kCopy, {}, {"flistxattr:error=EIO"}, kFailed, EIO, nullptr},
        {"the mode bits refused (EPERM)", kCopy, {}, {"fchmod:error=EPERM"}, kDone, 0, "linkat("},
        {"the mode bits fail (EIO)", kCopy, {}, {"fchmod:error=EIO"}, kFailed, EIO, nullptr},
        // A stop signal as each step of the copy is made.
        {"stop at O_TMPFILE", kCopy, toDirectory, {"openat:signal=SIGTERM:when=4"}, kStopped, 0, nullptr},
        {"stop at copy_file_range", kCopy, {}, {"copy_file_range:signal=SIGTERM:when=1"}, kStopped, 0, nullptr},
        {"stop at the link", kCopy, toNew, {"linkat:signal=SIGTERM:when=1"}, kStopped, 0, nullptr},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.label);
        const bool folder = c.act == Act::RenameFolder;
        const std::string source = folder ? "box" : "a.txt";
        const std::string stamped = e2e::Stamped(source, e2e::StampAt(e2e::kFixedClockNs));
        e2e::TempDir dir;
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        if (folder) {
            e2e::MakeDirectory(work + "/box");
            e2e::WriteFileBytes(work + "/box/inner.txt", kData);
        } else {
            e2e::WriteFileBytes(work + "/a.txt", kData);
        }
        const std::string trace = dir / "trace";
        std::vector<std::string> wrapper = {"strace", "-f", "-qq", "-o", trace};
        for (const std::string& path : c.paths) {
            wrapper.insert(wrapper.end(), {"-P", path == "NEW" ? stamped : path == "SOURCE" ? source : path});
        }
        for (const std::string& injection : c.injections) {
            wrapper.insert(wrapper.end(), {"-e", "inject=" + injection});
        }
        const std::vector<std::string> args = c.act == Act::Copy ? std::vector<std::string>{"-c", source}
                                              : folder           ? std::vector<std::string>{"-f", source}
                                                                 : std::vector<std::string>{source};
        e2e::RunRequest request = e2e::TracedRequest(work, args, wrapper);
        request.fixedClockNs = e2e::kFixedClockNs;
        e2e::RunResult r = e2e::Run(request);
        r.err = WithoutTracerNotes(r.err);
        const std::string traced = e2e::ReadFileBytes(trace);
        // An injected error is marked so; an injected signal comes from the
        // kernel, as no process sent it.
        ASSERT_TRUE(traced.find("(INJECTED)") != std::string::npos ||
                    traced.find("SIGTERM {si_signo=SIGTERM, si_code=SI_KERNEL}") != std::string::npos)
            << "the tracer injected nothing: " << traced;

        const std::vector<std::string> names = e2e::ListNames(work);
        const std::vector<std::string> untouched = {source};
        const std::vector<std::string> acted =
            c.act == Act::Copy ? std::vector<std::string>{source, stamped} : std::vector<std::string>{stamped};
        for (const std::string& name : names) {
            EXPECT_EQ(e2e::ReadFileBytes(work + "/" + name + (folder ? "/inner.txt" : "")), kData) << name;
            if (folder) {
                EXPECT_EQ(e2e::ListNames(work + "/" + name), std::vector<std::string>{"inner.txt"}) << name;
            }
        }
        switch (c.ends) {
            case Ends::Done:
                EXPECT_EQ(r.status, 0) << r.err << traced;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(names, acted);
                EXPECT_TRUE(TraceShowsCall(traced, c.shows)) << "the step that should have acted: " << c.shows
                                                             << "\n" << traced;
                break;
            case Ends::Failed:
                EXPECT_EQ(r.status, 2) << traced;
                EXPECT_EQ(r.err, e2e::FailureMessage(c.act == Act::Copy ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed,
                                                     work + "/" + source, e2e::SystemReason(c.reason)));
                EXPECT_EQ(names, untouched);
                break;
            case Ends::Stopped:
                EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status << ": " << r.err << traced;
                EXPECT_TRUE(names == untouched || names == acted) << testing::PrintToString(names) << traced;
                break;
        }
    }
}

}  // namespace

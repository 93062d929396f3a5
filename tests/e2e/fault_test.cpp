// Faults and load, end to end: a disk that fills during a copy, entries
// that vanish between the listing and the act, two runs at once on one
// directory, directories the user may not read or write, paths at the
// capacities, and names that a shell, a format string or a broken
// Shift-JIS sequence could misread. After each run the fixture is checked
// for lost data: every file's contents are still there, and only the names
// that the run reported changing have changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"

namespace {

using e2e::Checksum;
using e2e::CountOf;
using e2e::DataLossProblem;
using e2e::Manifest;
using e2e::Pair;
using e2e::RelativePairs;
using e2e::SmallFileSystem;
using e2e::Stamped;
using e2e::TakeManifest;

// A directory, base name or extension holds 255 bytes and its NUL.
constexpr std::size_t kDirectoryPart = 256;

// --- The disk fills during a copy ------------------------------------------

struct DiskFullCase {
    const char* label;
    bool smallFileSystem;  // else a file-size limit on the run
    bool folder;           // a folder tree copied with -f, else single files
};

TEST(LinuxFaultDiskFull, CopyThatDoesNotFitFailsAloneAndLeavesNothingBehind) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "under Wine the shell's copy leaves its partial destination when the disk fills, and "
                        "Wine itself does not run under a file-size limit; the Linux build's copy is shown";
    }
    const DiskFullCase cases[] = {
        {"file, full file system", true, false},
        {"folder, full file system", true, true},
        {"file, file-size limit", false, false},
        {"folder, file-size limit", false, true},
    };
    for (const DiskFullCase& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        const std::string work = dir / "work";
        std::unique_ptr<SmallFileSystem> fs;
        if (c.smallFileSystem) {
            if (!e2e::IsRoot()) {
                std::printf("[ note ] %s: not root, so no file system is mounted; the file-size limit rows "
                            "show the same fault\n", c.label);
                continue;
            }
            // 512 KiB hold the fixture (about 310 KiB) and the small copies,
            // but not a second copy of the 300 KiB file.
            fs = std::make_unique<SmallFileSystem>(work, "512k");
            if (!fs->mounted) {
                if (e2e::SkipsAreFailures()) {
                    ADD_FAILURE() << "running as root, yet a tmpfs could not be mounted: " << std::strerror(errno);
                }
                std::printf("[ note ] %s: a tmpfs could not be mounted here\n", c.label);
                continue;
            }
        } else {
            e2e::MakeDirectory(work);
        }
        std::vector<std::string> args;
        std::string failedName;
        if (c.folder) {
            e2e::MakeDirectory(work + "/tree.d");
            e2e::MakeDirectory(work + "/tree.d/sub");
            e2e::WriteFileBytes(work + "/tree.d/small.txt", std::string(4096, 's'));
            e2e::WriteFileBytes(work + "/tree.d/sub/big.bin", std::string(300 * 1024, 'B'));
            e2e::WriteFileBytes(work + "/tree.d/sub/tiny.txt", "tiny\n");
            e2e::WriteFileBytes(work + "/c.txt", std::string(4096, 'c'));
            args = {"-f", "-c", "*"};
            failedName = "tree" + std::string("STAMP") + ".d";
        } else {
            e2e::WriteFileBytes(work + "/a.txt", std::string(4096, 'a'));
            e2e::WriteFileBytes(work + "/big.txt", std::string(300 * 1024, 'B'));
            e2e::WriteFileBytes(work + "/c.txt", std::string(4096, 'c'));
            args = {"-c", "*.txt"};
            failedName = "bigSTAMP.txt";
        }
        const Manifest before = TakeManifest(work);

        e2e::RunRequest request;
        request.cwd = work;
        request.args = args;
        if (!c.smallFileSystem) {
            request.fileSizeLimit = 64 * 1024;
        }
        e2e::RunResult r = e2e::Run(request);
        EXPECT_EQ(r.status, 2);
        // The message names the entry and the system's reason.
        EXPECT_EQ(r.err, e2e::FailureMessage(e2e::kMsgCopyFailed, work + (c.folder ? "/tree.d" : "/big.txt"),
                                             e2e::SystemReason(c.smallFileSystem ? ENOSPC : EFBIG)));

        const std::vector<Pair> pairs = RelativePairs(r.out, work);
        const std::string stamp = e2e::FindStamp(r.out);
        ASSERT_EQ(stamp.size(), 14u) << r.out;
        EXPECT_EQ(pairs.size(), c.folder ? 2u : 3u);
        const Manifest after = TakeManifest(work);
        EXPECT_EQ(after.count(e2e::WithStamp(failedName, stamp)), 0u) << "a partial destination remains";
        EXPECT_EQ(after.count(Stamped("c.txt", stamp)), 1u) << "the walk did not go on past the failed copy";
        EXPECT_EQ(DataLossProblem(before, after, pairs, true, 1), "");
    }
}

// --- Entries vanish or appear between the listing and the act --------------

// The walk takes its list of matches before it acts, and prints the two
// lines of an entry before acting on it. With its standard output on a
// small pipe that nobody reads, the run stops in the middle of its walk;
// the test then renames half of the entries that are still untouched out
// of the directory, adds new matching entries, and lets the run go on.
TEST(FaultVanishing, EntriesRenamedAwayAfterTheListingFailAlone) {
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    e2e::MakeDirectory(work + "/moved");
    // Enough entries that the run writes, and is held up, before its end.
    const int count = e2e::EntriesFillingHeldOutput(120, 400);
    auto nameOf = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "e%04d.txt", i);
        return std::string(name);
    };
    for (int i = 0; i < count; ++i) {
        e2e::WriteFileBytes(work + "/" + nameOf(i), "entry " + std::to_string(i) + "\n");
    }
    const Manifest original = TakeManifest(work);

    e2e::RunRequest request = e2e::RequestIn(work, {"*.txt"});
    request.pipeCapacity = 4096;
    e2e::StartedRun run = e2e::Start(request);
    ASSERT_GT(run.pid, 0) << "the run could not be started";

    if (!e2e::WaitUntilHeld(run.outFd)) {
        e2e::Wait(run);
        FAIL() << "the run was never held up by its output";
    }

    std::set<std::string> movedAway;
    for (int i = 0; i < count; i += 2) {
        const std::string name = nameOf(i);
        if (rename((work + "/" + name).c_str(), (work + "/moved/" + name).c_str()) == 0) {
            movedAway.insert(name);
        }
    }
    // What the directory would hold if only the test had acted.
    Manifest before = original;
    for (const std::string& name : movedAway) {
        before["moved/" + name] = before[name];
        before.erase(name);
    }
    for (int i = 0; i < 5; ++i) {
        const std::string late = "late" + std::to_string(i) + ".txt";
        e2e::WriteFileBytes(work + "/" + late, "late\n");
        before[late] = "F " + Checksum("late\n");
    }
    const e2e::RunResult r = e2e::Wait(run);
    ASSERT_GT(movedAway.size(), 50u) << "too few entries were still untouched to show the fault";
    EXPECT_EQ(r.status, e2e::FailedEntryStatus());

    const std::vector<Pair> pairs = RelativePairs(r.out, work);
    EXPECT_EQ(pairs.size(), static_cast<std::size_t>(count)) << "every listed entry gets its two lines";
    const std::string& errors = r.err;
    EXPECT_EQ(e2e::CountFailureMessages(errors, e2e::kMsgRenameFailed), movedAway.size());
    EXPECT_EQ(static_cast<std::size_t>(std::count(errors.begin(), errors.end(), '\n')), movedAway.size()) << errors;
    if (!e2e::IsWindows()) {
        for (const std::string& name : movedAway) {
            EXPECT_NE(errors.find(e2e::FailureMessage(e2e::kMsgRenameFailed, work + "/" + name,
                                                      e2e::SystemReason(ENOENT))),
                      std::string::npos)
                << name;
        }
    }

    const Manifest after = TakeManifest(work);
    for (const Pair& p : pairs) {
        EXPECT_NE(p.from.compare(0, 4, "late"), 0) << "an entry that appeared after the listing was acted on";
    }
    for (const std::string& name : movedAway) {
        EXPECT_EQ(after.count("moved/" + name), 1u);
        EXPECT_EQ(after.at("moved/" + name), original.at(name));
    }
    EXPECT_EQ(DataLossProblem(before, after, pairs, false, static_cast<long>(movedAway.size())), "");
}

// --- Two runs at once on one directory --------------------------------------

TEST(FaultConcurrent, TwoRunsOnOneDirectoryLoseAndReplaceNothing) {
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        e2e::WriteFileBytes(work + "/" + name, "file " + std::to_string(i) + "\n");
    }
    const Manifest before = TakeManifest(work);

    // Both streams go into files, so that neither run waits for a reader
    // while the test waits for the other.
    e2e::RunRequest request = e2e::RequestIn(work, {"*.txt"}, e2e::OutputMode::TwoFiles);
    // Under Wine each of the two runs takes about a minute.
    request.timeoutSeconds = 600;
    e2e::StartedRun first = e2e::Start(request);
    e2e::StartedRun second = e2e::Start(request);
    const e2e::RunResult r1 = e2e::Wait(first);
    const e2e::RunResult r2 = e2e::Wait(second);
    // An entry that the other run renamed first fails, which the Linux
    // build's status says.
    for (int status : {r1.status, r2.status}) {
        EXPECT_TRUE(status == 0 || status == e2e::FailedEntryStatus()) << status;
    }

    std::vector<Pair> pairs = RelativePairs(r1.out, work);
    const std::vector<Pair> pairs2 = RelativePairs(r2.out, work);
    pairs.insert(pairs.end(), pairs2.begin(), pairs2.end());
    const Manifest after = TakeManifest(work);

    // Each file is once in the directory, under its old name or one that
    // the two runs' reported renames lead to from it; the second run may
    // have met names that the first had already stamped.
    std::multimap<std::string, std::string> next;
    for (const Pair& p : pairs) {
        next.emplace(p.from, p.to);
    }
    std::set<std::string> claimed;
    for (const auto& [name, what] : before) {
        std::set<std::string> reachable = {name};
        std::vector<std::string> open = {name};
        while (!open.empty()) {
            std::string at = open.back();
            open.pop_back();
            auto range = next.equal_range(at);
            for (auto it = range.first; it != range.second; ++it) {
                if (reachable.insert(it->second).second) {
                    open.push_back(it->second);
                }
            }
        }
        int found = 0;
        for (const std::string& candidate : reachable) {
            auto now = after.find(candidate);
            if (now != after.end() && now->second == what) {
                ++found;
                EXPECT_TRUE(claimed.insert(candidate).second) << candidate << " holds two files";
            }
        }
        EXPECT_EQ(found, 1) << name << " is under " << found << " names";
    }
    EXPECT_EQ(after.size(), before.size()) << "entries were added or lost";
    EXPECT_EQ(DataLossProblem(before, after, pairs, false, -1), "");
}

// --- Directories the user may not read or write -----------------------------

struct PermissionCase {
    const char* directory;
    unsigned mode;
    std::vector<std::string> args;
    int status;
    const char* error;        // the message of each failing entry, or of the run
    std::size_t failures;     // how many times that message is written
    std::vector<std::string> renamed;  // names that end under their stamped name
    int reason = EACCES;      // the system's reason of each failing entry
};

TEST(LinuxFaultPermissions, DirectoriesTheUserMayNotReadOrWrite) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "Wine runs as root here and ignores permissions; the Linux build shows these cases";
    }
    const PermissionCase cases[] = {
        {"locked", 0000, {"locked/*.txt"}, 1, e2e::kMsgCannotReadFolder, 1, {}},
        {"locked", 0000, {"locked/a.txt"}, 1, e2e::kMsgCannotReadFolder, 1, {}},
        {"readonly", 0555, {"readonly/*.txt"}, 2, e2e::kMsgRenameFailed, 2, {}},
        {"readonly", 0555, {"-c", "readonly/*.txt"}, 2, e2e::kMsgCopyFailed, 2, {}},
        // Re-timing follows touch's rule: only the owner (or CAP_FOWNER) sets
        // explicit times, and the user nobody owns none of these files.
        {"readonly", 0555, {"-s", "readonly/*.txt"}, 2, e2e::kMsgTimeFailed, 2, {}, EPERM},
        // Without read permission the folder cannot be listed, which the
        // run says, with the reason; but a name without wildcards needs no
        // listing, and write and search permission are what a rename needs.
        {"writeonly", 0333, {"writeonly/*.txt"}, 1, e2e::kMsgCannotReadFolder, 1, {}},
        {"writeonly", 0333, {"writeonly/a.txt"}, 0, nullptr, 0, {"a.txt"}},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " " + c.args.back() + " " + c.args.front());
        e2e::TempDir dir;
        const std::string folder = dir / c.directory;
        e2e::MakeDirectory(folder);
        for (const char* name : {"a.txt", "b.txt"}) {
            e2e::WriteFileBytes(folder + "/" + name, std::string("contents of ") + name);
            // Read-only for everyone, as a folder that may not be written
            // would hold them.
            chmod((folder + "/" + name).c_str(), 0444);
            e2e::SetTimes(folder + "/" + name, 1000000000000000000LL, 1000000000000000000LL);
        }
        // Taken before the folder is closed, since a suite that does not run
        // as root cannot read past its permission bits.
        const Manifest before = TakeManifest(dir.path());
        chmod(folder.c_str(), c.mode);

        e2e::RunRequest request;
        request.cwd = dir.path();
        request.args = c.args;
        request.unprivileged = true;
        e2e::RunResult r = e2e::Run(request);
        chmod(folder.c_str(), 0755);
        ASSERT_NE(r.status, 126) << "the run could not become the user nobody";
        EXPECT_EQ(r.status, c.status);

        if (c.error == e2e::kMsgCannotReadFolder) {
            for (e2e::MessageForm form : {e2e::DefaultForm(), e2e::MessageForm::English}) {
                e2e::RunRequest inForm = request;
                if (form == e2e::MessageForm::English) {
                    inForm.env.push_back("LC_ALL=C.UTF-8");
                }
                chmod(folder.c_str(), c.mode);
                const e2e::RunResult formRun = form == e2e::DefaultForm() ? r : e2e::Run(inForm);
                chmod(folder.c_str(), 0755);
                EXPECT_EQ(formRun.status, 1);
                EXPECT_EQ(formRun.err, e2e::Expected(e2e::kMsgCannotReadFolder,
                                                     folder + ": " + e2e::SystemReason(EACCES, form), form));
            }
        } else if (c.error != nullptr) {
            // Each entry's message names it, and the reason is the system's.
            std::vector<std::string> messages;
            for (const char* name : {"a.txt", "b.txt"}) {
                messages.push_back(e2e::FailureMessage(c.error, folder + "/" + name, e2e::SystemReason(c.reason)));
            }
            EXPECT_TRUE(e2e::IsBlocksInSomeOrder(r.err, messages)) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }

        const Manifest after = TakeManifest(dir.path());
        std::vector<Pair> pairs = RelativePairs(r.out, dir.path());
        if (c.status != 1) {
            EXPECT_EQ(pairs.size(), c.renamed.empty() ? c.failures : c.renamed.size());
        }
        const std::string stamp = e2e::FindStamp(r.out);
        for (const std::string& name : c.renamed) {
            EXPECT_EQ(after.count(std::string(c.directory) + "/" + Stamped(name, stamp)), 1u) << name;
        }
        const bool copy = c.args.front() == "-c";
        // -s names each entry in both of its lines and creates nothing: no
        // pair is carried out.
        const bool timesOnly = c.args.front() == "-s";
        const bool refused = c.error == e2e::kMsgCannotReadFolder;
        EXPECT_EQ(DataLossProblem(before, after, timesOnly ? std::vector<Pair>() : pairs, copy,
                                  timesOnly || refused ? 0 : static_cast<long>(c.failures)),
                  "");
        if (timesOnly) {
            EXPECT_EQ(e2e::GetTimes(folder + "/a.txt").write, 1000000000000000000LL) << "a failed entry was re-timed";
        }
    }
}

// --- Paths at the capacities -------------------------------------------------

// Lengths are as the program sees them. The directory prefix is the
// current directory and a separator (259 bytes at most); the path that is
// split is cut after 260 bytes; a directory part holds 255 bytes. On Linux
// the directory part is the whole prefix, on the Windows build it follows
// the two bytes of the drive, so a source path of 259, 260 or 261 bytes is
// a directory part of 255 bytes and a name of 4, 5 or 6 bytes less the
// drive's two.
struct LengthCase {
    const char* label;
    std::size_t directoryLength;  // of the current directory, separator not counted
    std::vector<std::string> files;
    std::vector<std::string> args;
    enum Outcome { Acted, RunRefusedNotFound, RunRefusedNoCurrentDir } outcome;
    std::vector<std::string> done;  // the files that are renamed or copied whole
};

TEST(WindowsFaultPathLength, PathsAtTheCapacitiesAreDoneWholeOrRefused) {
    const std::size_t drive = e2e::IsWindows() ? 2 : 0;
    const std::size_t widestDir = drive + kDirectoryPart - 2;  // with its separator, the drive and 255 bytes
    const std::string name259(259 - widestDir - 1, 'a');
    const std::string name260(260 - widestDir - 1, 'b');
    const std::string name261(261 - widestDir - 1, 'c');
    const std::vector<LengthCase> cases = {
        {"source path of 259 bytes", widestDir, {name259}, {name259}, LengthCase::Acted, {name259}},
        {"source path of 260 bytes", widestDir, {name260}, {name260}, LengthCase::Acted, {name260}},
        {"copy of a source path of 260 bytes", widestDir, {name260}, {"-c", name260}, LengthCase::Acted, {name260}},
        {"search path of 261 bytes", widestDir, {name261}, {name261}, LengthCase::RunRefusedNotFound, {}},
        {"sources of 260 and 261 bytes in one walk", widestDir, {name260, name261}, {"*"}, LengthCase::Acted,
         {name260}},
        {"directory part of 256 bytes", widestDir + 1, {"a"}, {"a"}, LengthCase::RunRefusedNotFound, {}},
        {"directory prefix of 259 bytes", 258, {"a"}, {"a"}, LengthCase::RunRefusedNotFound, {}},
        {"directory prefix of 260 bytes", 259, {"a"}, {"a"}, LengthCase::RunRefusedNoCurrentDir, {}},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (e2e::IsWindows() && c.outcome == LengthCase::RunRefusedNoCurrentDir) {
            // Wine cannot start a program in a directory of 260 bytes: it
            // starts it in its Windows directory instead.
            std::printf("[ note ] %s: not shown under Wine\n", c.label);
            continue;
        }
        e2e::TempDir dir;
        const std::string cwd = e2e::MakeDirectoryOfLength(dir.path(), c.directoryLength);
        ASSERT_FALSE(cwd.empty()) << "no directory of " << c.directoryLength << " bytes under " << dir.path();
        for (const std::string& name : c.files) {
            e2e::WriteFileBytes(cwd + "/" + name, "contents of " + name);
        }
        const Manifest before = TakeManifest(cwd);
        e2e::RunResult r = e2e::Run(cwd, c.args);
        const Manifest after = TakeManifest(cwd);
        const std::string prefix = e2e::ProgramPath(cwd) + (e2e::IsWindows() ? "\\" : "/");
        ASSERT_EQ(prefix.size(), c.directoryLength + 1);

        if (c.outcome != LengthCase::Acted) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.outcome == LengthCase::RunRefusedNoCurrentDir
                                 ? e2e::Expected(e2e::kMsgNoCurrentDir)
                                 : e2e::Expected(e2e::kMsgFileNotFound, prefix + c.args.back()));
            EXPECT_EQ(after, before);
            continue;
        }
        const bool copy = c.args.front() == "-c";
        const char* failed = copy ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed;
        EXPECT_EQ(r.status, c.done.size() == c.files.size() ? 0 : e2e::FailedEntryStatus());
        const std::vector<Pair> pairs = RelativePairs(r.out, cwd);
        ASSERT_EQ(pairs.size(), c.files.size()) << r.out;
        const std::string stamp = e2e::FindStamp(r.out);
        for (const std::string& name : c.done) {
            bool reported = false;
            for (const Pair& p : pairs) {
                reported = reported || (p.from == name && p.to == Stamped(name, stamp));
            }
            EXPECT_TRUE(reported) << name << " was not reported with its whole stamped name";
            const bool done = after.count(Stamped(name, stamp)) == 1 && after.count(name) == (copy ? 1u : 0u);
            // A destination beyond the Windows path limit may be refused by
            // the platform there, as one clean failure of that entry.
            const bool refusedByPlatform =
                e2e::IsWindows() && after.count(name) == 1 && after.count(Stamped(name, stamp)) == 0;
            EXPECT_TRUE(done || refusedByPlatform) << name;
        }
        if (!e2e::IsWindows()) {
            // The walk refuses a source that it cannot split whole itself.
            std::string expectedErr;
            for (const std::string& name : c.files) {
                if (std::find(c.done.begin(), c.done.end(), name) == c.done.end()) {
                    expectedErr += e2e::FailureMessage(failed, prefix + name,
                                                       e2e::RefusalReason(e2e::kReasonOutsideDirectory));
                }
            }
            EXPECT_EQ(r.err, expectedErr);
        }
        const long failures = static_cast<long>(e2e::CountFailureMessages(r.err, failed));
        EXPECT_EQ(DataLossProblem(before, after, pairs, copy, failures), "");
    }
}

TEST(WindowsFaultPathLength, TargetOverTheSearchPathCapacityIsRefused) {
    e2e::TempDir dir;
    const std::string target = std::string(1030, 'x');
    const Manifest before = TakeManifest(dir.path());
    e2e::RunResult r = e2e::Run(dir.path(), {target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, target));
    EXPECT_EQ(TakeManifest(dir.path()), before);
}

// The Linux build takes Linux's limits: paths up to PATH_MAX (4095 bytes and
// the NUL), names up to the file system's NAME_MAX, which the kernel checks.
// A 3,000-byte path under a current folder of 300 bytes is renamed, copied
// and re-timed; a target of 4,100 bytes is refused as the system would
// refuse it (status 1), and an entry whose new name would pass the limit
// fails as an entry (status 2).
TEST(LinuxFaultPathLength, TakesPathsUpToPathMax) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"-c"}, std::vector<std::string>{"-s"}}) {
        SCOPED_TRACE(e2e::Describe(options));
        e2e::TempDir dir;
        const std::string cwd = e2e::MakeDirectoryOfLength(dir.path(), 300);
        const std::string deep = e2e::MakeDirectoryOfLength(cwd, 3000 - std::string("/a.txt").size());
        ASSERT_FALSE(cwd.empty() || deep.empty());
        e2e::WriteFileBytes(deep + "/a.txt", "a");
        e2e::SetTimes(deep + "/a.txt", e2e::kOldAccessNs, e2e::kOldWriteNs);
        std::vector<std::string> args = options;
        args.push_back(deep.substr(cwd.size() + 1) + "/a.txt");
        const e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(cwd, args));
        const bool timesOnly = !options.empty() && options[0] == "-s";
        const bool copy = !options.empty() && options[0] == "-c";
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.err, "");
        const std::string stamped = deep + "/" + Stamped("a.txt", run.stamp);
        EXPECT_EQ(run.result.out, timesOnly ? e2e::RetimeLines(deep + "/a.txt", stamped)
                                            : e2e::ProgressLines(deep + "/a.txt", stamped));
        if (timesOnly) {
            EXPECT_EQ(e2e::TimesProblem(deep + "/a.txt", e2e::RetimeStamp(run), run.beforeNs, run.afterNs), "");
        } else {
            EXPECT_EQ(e2e::ReadFileBytes(deep + "/" + Stamped("a.txt", run.stamp)), "a");
            EXPECT_EQ(e2e::Exists(deep + "/a.txt"), copy);
        }
    }

    e2e::TempDir dir;
    const std::string cwd = e2e::MakeDirectoryOfLength(dir.path(), 300);
    ASSERT_FALSE(cwd.empty());
    // The target itself: nothing is searched, status 1.
    std::string target;
    while (cwd.size() + 1 + target.size() < 4100) {
        target += std::string(std::min<std::size_t>(200, 4100 - cwd.size() - 1 - target.size()), 'n') + "/";
    }
    target.resize(4100 - cwd.size() - 1);
    const e2e::RunResult refused = e2e::Run(cwd, {target});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              e2e::FailureMessage(e2e::kMsgCannotAccess, cwd + "/" + target, e2e::SystemReason(ENAMETOOLONG)));

    // An entry of a 4,091-byte path, whose stamped path would have 4,105.
    const std::string longest = e2e::MakeDirectoryOfLength(dir.path(), 4085);
    ASSERT_FALSE(longest.empty());
    e2e::WriteFileBytes(longest + "/a.txt", "a");
    for (const char* option : {"-r", "-c"}) {
        SCOPED_TRACE(option);
        const e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(cwd, {option, longest + "/a.txt"}));
        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.out, e2e::ProgressLines(longest + "/a.txt", longest + "/" + Stamped("a.txt", run.stamp)));
        EXPECT_EQ(run.result.err, e2e::FailureMessage(std::string(option) == "-c" ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed,
                                                      longest + "/a.txt", e2e::SystemReason(ENAMETOOLONG)));
        EXPECT_EQ(e2e::ListNames(longest), std::vector<std::string>{"a.txt"});
    }
}

// --- Names that a shell, a format string or a code page could misread -------

struct NameCase {
    std::string name;
    std::string renamed;  // "STAMP" stands for the stamp
    bool linuxOnly;       // a character that a Windows name cannot hold
};

TEST(FaultNames, ShellAndFormatCharactersAreOrdinaryBytes) {
    const std::vector<NameCase> cases = {
        {"100%s.txt", "100%sSTAMP.txt", false},
        {"%n%x%d.txt", "%n%x%dSTAMP.txt", false},
        {"a blank.txt", "a blankSTAMP.txt", false},
        {"-lead.txt", "-leadSTAMP.txt", false},
        {"quote'.txt", "quote'STAMP.txt", false},
        {"star*.txt", "star*STAMP.txt", true},
        {"what?.txt", "what?STAMP.txt", true},
        // A backslash is a byte of the name: only "/" separates.
        {"back\\slash.txt", "back\\slashSTAMP.txt", true},
        {"new\nline.txt", "new\nlineSTAMP.txt", true},
        {"dq\".txt", "dq\"STAMP.txt", true},
    };
    e2e::TempDir dir;
    std::vector<NameCase> used;
    for (const NameCase& c : cases) {
        if (!(c.linuxOnly && e2e::IsWindows())) {
            used.push_back(c);
            e2e::WriteFileBytes(dir / c.name, "contents of " + c.name);
        }
    }
    const Manifest before = TakeManifest(dir.path());
    e2e::RunResult r = e2e::Run(dir.path(), {"*.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<Pair> pairs = RelativePairs(r.out, dir.path());
    ASSERT_EQ(pairs.size(), used.size()) << r.out;
    const std::string stamp = e2e::FindStamp(r.out);
    const Manifest after = TakeManifest(dir.path());
    std::set<std::pair<std::string, std::string>> expectedPairs;
    std::set<std::pair<std::string, std::string>> reported;
    for (const NameCase& c : used) {
        expectedPairs.emplace(c.name, e2e::WithStamp(c.renamed, stamp));
        EXPECT_EQ(after.count(e2e::WithStamp(c.renamed, stamp)), 1u) << c.name;
    }
    for (const Pair& p : pairs) {
        reported.emplace(p.from, p.to);
    }
    EXPECT_EQ(reported, expectedPairs);
    EXPECT_EQ(DataLossProblem(before, after, pairs, false, 0), "");
}

TEST(FaultNames, LeadingDashIsAnOptionUnlessThePathSaysOtherwise) {
    const std::string here = e2e::IsWindows() ? ".\\" : "./";
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"-lead.txt"}, 1},
        {{here + "-lead.txt"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        e2e::TempDir dir;
        e2e::WriteFileBytes(dir / "-lead.txt", "dash");
        const Manifest before = TakeManifest(dir.path());
        e2e::RunResult r = e2e::Run(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status);
        const Manifest after = TakeManifest(dir.path());
        if (c.status == 1) {
            // The Linux build first names the letter that is no option.
            const std::string named = e2e::IsWindows() ? "" : e2e::Expected(e2e::kMsgUnknownOption, "l");
            EXPECT_EQ(r.err, named + e2e::UsageErrorBytes());
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(r.err, "");
        const std::vector<Pair> pairs = RelativePairs(r.out, dir.path());
        ASSERT_EQ(pairs.size(), 1u) << r.out;
        EXPECT_EQ(pairs[0].from, "./-lead.txt");
        EXPECT_EQ(pairs[0].to, "./" + Stamped("-lead.txt", e2e::FindStamp(r.out)));
        EXPECT_EQ(after.count(Stamped("-lead.txt", e2e::FindStamp(r.out))), 1u);
    }
}

// Under a Shift-JIS locale the Linux build reads names as code page 932
// does: a lead byte takes the byte after it, whatever that byte is, and a
// name that ends in a lone lead byte cannot be split whole, so it is never
// renamed to a name built from part of it, whether a pattern or its exact
// name finds it.
TEST(LinuxFaultNames, InvalidAndTruncatedShiftJisSequences) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "Wine turns each argument from the UTF-8 locale into code page 932, so no invalid or "
                        "truncated Shift-JIS sequence can reach the program there";
    }
    if (!e2e::HaveLocale("ja_JP.SJIS")) {
        E2E_SKIP_OR_FAIL("the locale ja_JP.SJIS is not installed");
    }
    const std::vector<NameCase> cases = {
        // The dot is the second byte of 0x83 0x2E: no extension.
        {"bad\x83.txt", "bad\x83.txtSTAMP", false},
        // 0x83 0x5C is one character, not a separator.
        {"so\x83\x5c.txt", "so\x83\x5cSTAMP.txt", false},
        // 0x7F is no valid second byte, yet a lead byte always takes one.
        {"odd\x81\x7f.txt", "odd\x81\x7fSTAMP.txt", false},
        // A half-width katakana byte stands alone.
        {"kana\xb1.txt", "kana\xb1STAMP.txt", false},
    };
    const std::string lone = "lone\x83";  // refused: its last byte is a lone lead byte
    e2e::TempDir dir;
    for (const NameCase& c : cases) {
        e2e::WriteFileBytes(dir / c.name, "contents of " + c.name);
    }
    e2e::WriteFileBytes(dir / lone, "lone lead byte");
    const Manifest before = TakeManifest(dir.path());

    e2e::RunRequest request;
    request.cwd = dir.path();
    request.args = {"*"};
    request.env = {"LC_ALL=ja_JP.SJIS"};
    e2e::RunResult r = e2e::Run(request);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, e2e::FailureMessage(e2e::kMsgRenameFailed, dir / lone,
                                         e2e::RefusalReason(e2e::kReasonOutsideDirectory, e2e::MessageForm::ShiftJis),
                                         e2e::MessageForm::ShiftJis));
    const std::vector<Pair> pairs = RelativePairs(r.out, dir.path());
    ASSERT_EQ(pairs.size(), cases.size() + 1) << r.out;
    const std::string stamp = e2e::FindStamp(r.out);
    const Manifest after = TakeManifest(dir.path());
    for (const NameCase& c : cases) {
        EXPECT_EQ(after.count(e2e::WithStamp(c.renamed, stamp)), 1u) << c.name;
    }
    EXPECT_EQ(after.count(lone), 1u);
    EXPECT_EQ(DataLossProblem(before, after, pairs, false, 1), "");

    // The same name given as the target is found, as the pattern found it,
    // and its rename is refused in the same way.
    request.args = {lone};
    r = e2e::Run(request);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, e2e::Expected(e2e::kMsgFrom, dir.path() + "/" + lone, e2e::MessageForm::ShiftJis) +
                         e2e::Expected(e2e::kMsgTo, dir.path() + "/lone" + e2e::FindStamp(r.out),
                                                     e2e::MessageForm::ShiftJis));
    EXPECT_EQ(r.err, e2e::FailureMessage(e2e::kMsgRenameFailed, dir / lone,
                                         e2e::RefusalReason(e2e::kReasonOutsideDirectory, e2e::MessageForm::ShiftJis),
                                         e2e::MessageForm::ShiftJis));
    EXPECT_EQ(TakeManifest(dir.path()), after);
}

}  // namespace

// The Linux build on each file system that people keep files on, each
// mounted by the test itself (see mounts.h): the kernel's own on
// loop-mounted images, a tmpfs, the FUSE drivers for NTFS, exFAT and FAT,
// and sshfs against an sshd started for the test. On each, from one table,
// renames, copies and re-timings are done, an existing destination is never
// replaced, two runs in one second or at once lose nothing, and after every
// run the fixture's manifest shows that no content was lost.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"
#include "mounts.h"
#include "whole_tree.h"

namespace {

constexpr long long kMillisecondNs = 1000000LL;
constexpr long long kDayNs = 86400LL * e2e::kSecondNs;

using e2e::Driver;
using e2e::FileSystem;

const std::vector<long long> kFine = {kMillisecondNs};

const FileSystem kFileSystems[] = {
    {"ext4", Driver::Ext4, kFine, kFine, true, true, true, 2000},
    {"xfs", Driver::Xfs, kFine, kFine, true, true, true, 2000},
    {"btrfs", Driver::Btrfs, kFine, kFine, true, true, true, 2000},
    {"tmpfs", Driver::Tmpfs, kFine, kFine, true, true, true, 2000},
    // ntfs-3g keeps 100 ns, but without a user mapping it has no modes.
    {"ntfs", Driver::Ntfs, kFine, kFine, false, true, true, 2000},
    // exfat-fuse drops the 10 ms part of the write time; the access time
    // is kept to the second while mounted and to 2 s on the disk.
    {"exfat", Driver::Exfat, {e2e::kSecondNs}, {e2e::kSecondNs, 2 * e2e::kSecondNs}, false, true, true, 2000},
    // FAT keeps the write time to 2 s and the access time as a date;
    // fusefat reports the write time as the access time. Every file that
    // fusefat creates costs a search of the whole allocation table, so the
    // two runs race over fewer files there. fusefat refuses to move a
    // folder onto an empty one, and its plain rename of a folder that holds
    // anything leaves the folder empty (as with mv), so a folder rename
    // there must fail and change nothing. Any rename there, mv's too, gives
    // the file the moment of the rename as its last-write time.
    {"fat", Driver::Fat, {2 * e2e::kSecondNs}, {2 * e2e::kSecondNs, kDayNs}, false, false, false, 200},
    // SFTP carries whole seconds.
    {"sshfs", Driver::Sshfs, {e2e::kSecondNs}, {e2e::kSecondNs}, true, true, true, 2000},
};

// --- Times as the file system keeps them -------------------------------------

// The moment rounded down to the grain, a day counted from local midnight.
long long FloorTo(long long ns, long long grain) {
    time_t seconds = static_cast<time_t>(ns / e2e::kSecondNs);
    struct tm local;
    localtime_r(&seconds, &local);
    const long long offset = static_cast<long long>(local.tm_gmtoff) * e2e::kSecondNs;
    long long within = (ns + offset) % grain;
    return ns - (within < 0 ? within + grain : within);
}

long long StampStartNs(const std::string& stamp) {
    struct tm local = {};
    if (std::sscanf(stamp.c_str(), "%4d%2d%2d%2d%2d%2d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec) != 6) {
        return -1;
    }
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    return static_cast<long long>(mktime(&local)) * e2e::kSecondNs;
}

// Empty when the time is a moment of the run that the stamp shows (any
// moment of the run where the stamp is empty), rounded down to one of the
// grains; otherwise what is wrong.
std::string GrainProblem(const char* what, long long ns, const std::vector<long long>& grains,
                         const e2e::TimedRun& run, const std::string& stamp) {
    const long long stampStart = stamp.empty() ? run.beforeNs : StampStartNs(stamp);
    const long long stampEnd = stamp.empty() ? run.afterNs : stampStart + e2e::kSecondNs - 1;
    const long long earliest = std::max(run.beforeNs - run.beforeNs % kMillisecondNs, stampStart);
    const long long latest = std::min(run.afterNs, stampEnd);
    for (long long grain : grains) {
        if (FloorTo(ns, grain) == ns && ns >= FloorTo(earliest, grain) && ns <= FloorTo(latest, grain)) {
            return std::string();
        }
    }
    return std::string(" ") + what + " time " + std::to_string(ns) + " is not the run's moment (" +
           std::to_string(earliest) + " to " + std::to_string(latest) + ", stamp " + stamp +
           ") as this file system rounds it;";
}

// The times of path against the run and the stamp that they must show
// (none for -s on Linux: see RetimeStamp).
std::string FileSystemTimesProblem(const std::string& path, const FileSystem& kind, const e2e::TimedRun& run,
                                   const std::string& stamp) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return path + ": cannot be read";
    }
    const e2e::Times times = e2e::GetTimes(path);
    std::string problem = GrainProblem("write", times.write, kind.writeGrains, run, stamp) +
                          GrainProblem("access", times.access, kind.accessGrains, run, stamp);
    if (kind.writeGrains == kind.accessGrains && times.access != times.write) {
        problem += " access time " + std::to_string(times.access) + " differs from write time " +
                   std::to_string(times.write) + ";";
    }
    return problem.empty() ? problem : path + ":" + problem;
}

// --- Fixtures ----------------------------------------------------------------

void MakeFile(const std::string& path, const std::string& contents) {
    e2e::WriteFileBytes(path, contents);
    e2e::SetModeBits(path, 0640);
    e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
}

// A folder tree of files only: FAT, exFAT and SFTP hold no links alike.
void MakeTree(const std::string& path, const std::string& tag) {
    for (const std::string& folder : {path, path + "/sub", path + "/sub/deeper"}) {
        e2e::MakeDirectory(folder);
        e2e::SetModeBits(folder, 0755);
    }
    MakeFile(path + "/in.txt", "in " + tag);
    std::string binary;
    for (int i = 0; i < 70000; ++i) {
        binary += static_cast<char>((i * 7 + tag.size()) % 256);
    }
    MakeFile(path + "/sub/data.bin", binary);
    MakeFile(path + "/sub/deeper/last.txt", "last " + tag);
}

void MakeEntry(const std::string& path, bool folder, const std::string& tag) {
    if (folder) {
        MakeTree(path, tag);
    } else {
        MakeFile(path, "file " + tag);
    }
}

// The write times of every file below path (or of path), by relative name.
std::string WriteTimesBelow(const std::string& path) {
    if (!e2e::IsDirectory(path)) {
        return std::to_string(e2e::GetTimes(path).write);
    }
    std::string text;
    for (const auto& [name, what] : e2e::TakeManifest(path)) {
        if (what[0] == 'F') {
            text += name + " " + std::to_string(e2e::GetTimes(path + "/" + name).write) + "\n";
        }
    }
    return text;
}

std::string ModesBelow(const std::string& path) {
    std::string text = std::to_string(e2e::ModeBits(path)) + "\n";
    if (e2e::IsDirectory(path)) {
        for (const auto& entry : e2e::TakeManifest(path)) {
            text += entry.first + " " + std::to_string(e2e::ModeBits(path + "/" + entry.first)) + "\n";
        }
    }
    return text;
}

// --- The rows ------------------------------------------------------------------

class FileSystemMatrix : public e2e::MountedMatrix {};

// The entry, a run on it, and each way in which the outcome can show that
// it went wrong.
struct ActCase {
    const char* label;
    bool folder;
    std::vector<std::string> options;
    enum Act { Rename, Copy, TimesOnly } act;
    bool retimed;  // the new entry (or, with -s, the entry) gets the run's moment
};

TEST_P(FileSystemMatrix, RenameCopyAndRetimeAreDone) {
    const FileSystem& kind = GetParam();
    const ActCase cases[] = {
        {"rename a file", false, {}, ActCase::Rename, false},
        {"rename a folder", true, {"-f"}, ActCase::Rename, false},
        {"copy a file", false, {"-c"}, ActCase::Copy, false},
        {"copy a folder tree", true, {"-f", "-c"}, ActCase::Copy, false},
        {"re-time a file", false, {"-s"}, ActCase::TimesOnly, true},
        {"rename a file and re-time it", false, {"-t"}, ActCase::Rename, true},
        {"copy a file and re-time the copy", false, {"-c", "-t"}, ActCase::Copy, true},
    };
    for (const ActCase& c : cases) {
        SCOPED_TRACE(std::string(kind.name) + ": " + c.label);
        const std::string work = FreshDirectory();
        const std::string source = c.folder ? "box.d" : "note.txt";
        MakeEntry(work + "/" + source, c.folder, "one");
        MakeFile(work + "/other.txt", "not a target");
        const e2e::Manifest before = e2e::TakeManifest(work);
        const e2e::Manifest treeBefore = e2e::TakeManifest(work + "/" + source);
        const std::string timesBefore = WriteTimesBelow(work + "/" + source);
        const std::string modesBefore = ModesBelow(work + "/" + source);

        std::vector<std::string> args = c.options;
        args.push_back(source);
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, args));
        const std::string stamped = e2e::Stamped(source, run.stamp);
        const bool refused = c.folder && c.act == ActCase::Rename && !kind.renamesFolders;
        const bool timesOnly = c.act == ActCase::TimesOnly;
        EXPECT_EQ(run.result.status, refused ? 2 : 0);
        EXPECT_EQ(run.result.out, timesOnly ? e2e::RetimeLines(work + "/" + source, work + "/" + stamped)
                                            : e2e::ProgressLines(work + "/" + source, work + "/" + stamped));
        if (!timesOnly) {
            EXPECT_EQ(e2e::StampProblem(run), "");
        }
        if (refused) {
            EXPECT_TRUE(e2e::IsFailureMessage(run.result.err, e2e::kMsgRenameFailed, work + "/" + source))
                << run.result.err;
            EXPECT_EQ(e2e::TakeManifest(work), before);
            continue;
        }
        EXPECT_EQ(run.result.err, "");

        // Times first: reading a file may move its access time.
        const std::string changed = timesOnly ? source : stamped;
        if (c.retimed) {
            EXPECT_EQ(FileSystemTimesProblem(work + "/" + changed, kind, run,
                                             timesOnly ? e2e::RetimeStamp(run) : run.stamp),
                      "");
        } else if (c.act == ActCase::Copy || kind.renameKeepsTimes) {
            EXPECT_EQ(WriteTimesBelow(work + "/" + changed), timesBefore) << "write times were not kept";
        }
        if (kind.holdsModes) {
            EXPECT_EQ(ModesBelow(work + "/" + changed), modesBefore) << "permission bits were not kept";
        }
        std::vector<std::string> names = {"other.txt", changed};
        if (c.act == ActCase::Copy) {
            names.push_back(source);
            EXPECT_EQ(e2e::TakeManifest(work + "/" + source), treeBefore) << "the source changed";
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(e2e::ListNames(work), names);
        EXPECT_EQ(e2e::TakeManifest(work + "/" + changed), treeBefore);
        const std::vector<e2e::Pair> pairs = e2e::RelativePairs(run.result.out, work);
        const long failures = static_cast<long>(e2e::CountFailureMessages(
            run.result.err, c.act == ActCase::Copy ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed));
        EXPECT_EQ(e2e::DataLossProblem(before, e2e::TakeManifest(work),
                                       c.act == ActCase::TimesOnly ? std::vector<e2e::Pair>() : pairs,
                                       c.act == ActCase::Copy, c.act == ActCase::TimesOnly ? 0 : failures),
                  "");
    }
}

// In a folder of nobody's, nobody's link to root's file is refused and
// nobody's link to nobody's own file is followed, wherever the file system
// keeps the owners of links. Where it keeps no link or no owner of one,
// every link shows the mount's owner, and the rule has nothing to judge.
// The rows of the file systems that keep a link and its owner, the only ones
// where the link rule has something to judge: FAT and exFAT keep no link,
// and ntfs-3g and sshfs show every link as the mount's. Registered for those
// alone, so that no row can only skip.
class LinkOwnerMatrix : public FileSystemMatrix {};

TEST_P(LinkOwnerMatrix, AnotherUsersLinkLeadsOnlyToThatUsersOwnFiles) {
    const FileSystem& kind = GetParam();
    const std::string work = FreshDirectory();
    const std::string folder = work + "/nobodys";
    e2e::MakeDirectory(folder);
    MakeFile(work + "/root.txt", "root's");
    MakeFile(folder + "/mine", "nobody's");
    const bool linksHeld = symlink("../root.txt", (folder + "/key.lnk").c_str()) == 0 &&
                           symlink("mine", (folder + "/mine.lnk").c_str()) == 0;
    const uid_t nobody = e2e::NobodyUid();
    bool ownersHeld = linksHeld;
    for (const char* name : {"", "/mine", "/key.lnk", "/mine.lnk"}) {
        struct stat st;
        const std::string path = folder + name;
        ownersHeld = ownersHeld && lchown(path.c_str(), nobody, e2e::NobodyGid()) == 0 &&
                     lstat(path.c_str(), &st) == 0 && st.st_uid == nobody;
    }
    struct stat rootFile;
    ASSERT_EQ(lstat((work + "/root.txt").c_str(), &rootFile), 0);
    ASSERT_TRUE(ownersHeld) << kind.name << ": the links or their owners could not be set";
    ASSERT_NE(rootFile.st_uid, nobody) << "the file system gave root's file to nobody";
    const std::string rootBefore = WriteTimesBelow(work + "/root.txt");

    for (const char* option : {"-s", "-c"}) {
        SCOPED_TRACE(std::string(kind.name) + ": " + option);
        e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(folder, {option, "*.lnk"}));
        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.err, e2e::FailureMessage(std::string(option) == "-s" ? e2e::kMsgTimeFailed
                                                                                  : e2e::kMsgCopyFailed,
                                                      folder + "/key.lnk",
                                                      e2e::RefusalReason(e2e::kReasonOthersLink)));
        EXPECT_EQ(WriteTimesBelow(work + "/root.txt"), rootBefore) << "nobody's link led the run to root's file";
        std::vector<std::string> names = {"key.lnk", "mine", "mine.lnk"};
        if (std::string(option) == "-s") {
            EXPECT_EQ(FileSystemTimesProblem(folder + "/mine", kind, run, e2e::RetimeStamp(run)), "");
        } else {
            const std::string copy = e2e::Stamped("mine.lnk", run.stamp);
            names.push_back(copy);
            EXPECT_EQ(e2e::ReadFileBytes(folder + "/" + copy), "nobody's");
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(e2e::ListNames(folder), names);
    }
}

// The stamped name is taken, by an entry made beforehand or by what an
// earlier run in the same second made of the same name: the act fails and
// the entry there stays.
TEST_P(FileSystemMatrix, AnExistingDestinationIsNeverReplaced) {
    E2E_REQUIRE_FIXED_CLOCK();
    const FileSystem& kind = GetParam();
    struct Case {
        const char* label;
        bool sourceFolder;
        bool destinationFolder;
        bool copy;
        // The destination is what a first run made, from the source or, for
        // a rename, from an entry of the same name before it.
        bool byFirstRun;
    };
    const Case cases[] = {
        {"file renamed onto a file", false, false, false, false},
        {"file renamed onto a folder", false, true, false, false},
        {"folder renamed onto a file", true, false, false, false},
        {"folder renamed onto a folder", true, true, false, false},
        {"file copied onto a file", false, false, true, false},
        {"file copied onto a folder", false, true, true, false},
        {"folder copied onto a file", true, false, true, false},
        {"folder copied onto a folder", true, true, true, false},
        {"file renamed in a second run", false, false, false, true},
        {"folder renamed in a second run", true, true, false, true},
        {"file copied in a second run", false, false, true, true},
        {"folder copied in a second run", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind.name) + ": " + c.label);
        if (c.byFirstRun && c.sourceFolder && !c.copy && !kind.renamesFolders) {
            // The first run cannot rename the folder, so there is nothing
            // for a second one to meet; the refusal is shown above.
            continue;
        }
        const std::string source = c.sourceFolder ? "box.d" : "note.txt";
        std::vector<std::string> args;
        if (c.sourceFolder) {
            args.push_back("-f");
        }
        args.push_back(c.copy ? "-c" : "-r");
        args.push_back(source);
        // Under the fixed clock the destination is known before the run,
        // and every run falls into the same second.
        const std::string work = FreshDirectory();
        const std::string destination = e2e::Stamped(source, e2e::StampAt(e2e::kFixedClockNs));
        e2e::RunRequest request = e2e::RequestIn(work, args);
        request.fixedClockNs = e2e::kFixedClockNs;
        if (c.byFirstRun) {
            MakeEntry(work + "/" + source, c.sourceFolder, "first");
            const e2e::TimedRun first = e2e::RunTimed(request);
            EXPECT_EQ(first.result.status, 0);
            EXPECT_EQ(first.result.err, "");
            if (!c.copy) {
                // A new entry under the old name, for the second run to stamp.
                MakeEntry(work + "/" + source, c.sourceFolder, "second");
            }
        } else {
            MakeEntry(work + "/" + source, c.sourceFolder, "source");
            MakeEntry(work + "/" + destination, c.destinationFolder, "existing");
        }
        const e2e::Manifest before = e2e::TakeManifest(work);

        e2e::TimedRun run = e2e::RunTimed(request);
        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.out, e2e::ProgressLines(work + "/" + source, work + "/" + destination));
        EXPECT_TRUE(e2e::IsFailureMessage(run.result.err, c.copy ? e2e::kMsgCopyFailed : e2e::kMsgRenameFailed,
                                          work + "/" + source))
            << run.result.err;
        // Nothing replaced, nothing left behind: no reservation, no
        // temporary, no partial copy.
        EXPECT_EQ(e2e::TakeManifest(work), before);
    }
}

TEST_P(FileSystemMatrix, TwoRunsAtOnceLeaveEachFileUnderOneName) {
    const FileSystem& kind = GetParam();
    const std::string work = fs_.point + "/many";
    const std::string stored = fs_.Stored(work);
    e2e::MakeDirectory(stored);
    for (int i = 0; i < kind.concurrentFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        e2e::WriteFileBytes(stored + "/" + name, "file " + std::to_string(i) + "\n");
    }
    const e2e::Manifest before = e2e::TakeManifest(stored);

    // Both streams go into files, so that neither run waits for a reader
    // while the test waits for the other.
    // Where the clock can be fixed, the two runs take moments a few seconds
    // apart, so that they give each file different new names and both may
    // link one file before either removes its old name.
    e2e::RunRequest request = e2e::RequestIn(work, {"*.txt"}, e2e::OutputMode::TwoFiles);
    e2e::RunRequest later = request;
    if (e2e::HaveFixedClock()) {
        request.fixedClockNs = e2e::kFixedClockNs;
        later.fixedClockNs = e2e::kFixedClockNs + 5000000000LL;
    }
    e2e::StartedRun firstRun = e2e::Start(request);
    e2e::StartedRun secondRun = e2e::Start(later);
    const e2e::RunResult first = e2e::Wait(firstRun);
    const e2e::RunResult second = e2e::Wait(secondRun);
    // A run that met an entry the other had renamed first says so, in its
    // messages and its status.
    for (const e2e::RunResult* r : {&first, &second}) {
        EXPECT_EQ(r->status, e2e::CountFailureMessages(r->err, e2e::kMsgRenameFailed) > 0 ? 2 : 0) << r->err;
    }

    std::vector<e2e::Pair> pairs = e2e::RelativePairs(first.out, work);
    const std::vector<e2e::Pair> pairs2 = e2e::RelativePairs(second.out, work);
    pairs.insert(pairs.end(), pairs2.begin(), pairs2.end());
    const e2e::Manifest after = e2e::TakeManifest(stored);
    EXPECT_EQ(e2e::OneNameProblem(before, after, pairs), "");
    // Each file was renamed by one run or the other; a name that the first
    // run gave may have been stamped again by the second.
    std::size_t unrenamed = 0;
    for (const auto& entry : before) {
        unrenamed += after.count(entry.first);
    }
    EXPECT_EQ(unrenamed, 0u) << "files were left under their old names";
    // Every entry that a run reported and did not carry out is answered by
    // one failure message of that run.
    const std::string errors = first.err + second.err;
    const long failures = static_cast<long>(e2e::CountFailureMessages(errors, e2e::kMsgRenameFailed));
    EXPECT_EQ(static_cast<std::size_t>(std::count(errors.begin(), errors.end(), '\n')),
              static_cast<std::size_t>(failures))
        << errors;
    EXPECT_EQ(e2e::DataLossProblem(before, after, pairs, false, -1), "");
}

// The Linux build alone can show these, so the suite carries its name.
INSTANTIATE_TEST_SUITE_P(Linux, FileSystemMatrix, ::testing::ValuesIn(kFileSystems), e2e::NameOf);

std::vector<FileSystem> KernelFileSystems() {
    std::vector<FileSystem> kinds;
    for (const FileSystem& kind : kFileSystems) {
        if (kind.driver == Driver::Ext4 || kind.driver == Driver::Xfs || kind.driver == Driver::Btrfs ||
            kind.driver == Driver::Tmpfs) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Linux, LinkOwnerMatrix, ::testing::ValuesIn(KernelFileSystems()), e2e::NameOf);

// --- What a folder copy keeps, and how it is made, on the kernel's own ------

// These keep all that a folder copy carries, so there a copy of one tree of
// every kind of entry is, entry by entry, what cp -a makes of it: in one
// thread, with eight threads filling its folders, and as the run chooses;
// and so is the copy of a file alone.
class KernelMatrix : public FileSystemMatrix {};

TEST_P(KernelMatrix, ACopyKeepsAllThatCpAKeeps) {
    E2E_REQUIRE_TOOL("setfacl");
    const std::string work = FreshDirectory();
    const std::string tree = work + "/tree";
    auto freshTree = [&] {
        EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(tree) + " " + e2e::Quoted(tree + ".outside")), 0);
        return e2e::MakeWholeTree(tree);
    };
    ASSERT_EQ(freshTree(), "");
    ASSERT_EQ(e2e::Shell("cp -a " + e2e::Quoted(tree) + " " + e2e::Quoted(work + "/by-cp")), 0);
    const e2e::WholeDescription byCp = e2e::DescribeWhole(work + "/by-cp");
    EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(work + "/by-cp")), 0);
    // The tree shows what it is for: cp -a keeps the links between its
    // names, and not the one that leads outside it.
    ASSERT_EQ(byCp.at("a/t1").at("names"), "a/b/t3,a/t1,c/t2");
    ASSERT_EQ(byCp.at("o1").at("links"), "1");

    const std::vector<std::vector<std::string>> jobs = {{"--jobs", "1"}, {"--jobs", "8"}, {}};
    for (const std::vector<std::string>& job : jobs) {
        SCOPED_TRACE(std::string(GetParam().name) + (job.empty() ? ", as the run chooses" : ", " + job[1] + " jobs"));
        ASSERT_EQ(freshTree(), "");
        std::vector<std::string> args = job;
        args.insert(args.end(), {"-f", "-c", "tree"});
        const e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, args));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        const std::string copy = work + "/" + e2e::Stamped("tree", run.stamp);
        EXPECT_EQ(e2e::DifferenceTable(e2e::DescribeWhole(copy), byCp), "") << "datemark's copy | cp -a's copy";
        EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(copy)), 0);
    }

    // A copy of a file alone keeps as much: its access time, its holes,
    // and set-id bits with their owner and group.
    for (const char* file : {"sparse", "suid", "c/nobodys"}) {
        SCOPED_TRACE(std::string(GetParam().name) + ", -c " + file);
        const std::string source = tree + "/" + file;
        const std::string folder = source.substr(0, source.rfind('/'));
        const std::string name = source.substr(folder.size() + 1);
        ASSERT_EQ(freshTree(), "");
        ASSERT_EQ(e2e::Shell("cp -a " + e2e::Quoted(source) + " " + e2e::Quoted(work + "/by-cp")), 0);
        const e2e::WholeDescription fileByCp = e2e::DescribeWhole(work + "/by-cp");
        EXPECT_EQ(e2e::Shell("rm -f " + e2e::Quoted(work + "/by-cp")), 0);
        ASSERT_EQ(freshTree(), "");
        const e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(folder, {"-c", name}));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        const std::string copy = folder + "/" + e2e::Stamped(name, run.stamp);
        EXPECT_EQ(e2e::DifferenceTable(e2e::DescribeWhole(copy), fileByCp), "") << "datemark's copy | cp -a's copy";
    }
}

// Eight folders copied side by side, under a limit of descriptors that the
// copies beside one another run out of, and so does the removal of what a
// failed copy made. The run finishes that removal once the copy goes again
// alone, or names what is left and ends with status 2: it never ends with
// status 0 while a hidden folder of its own is left.
TEST_P(KernelMatrix, ACopyShortOfDescriptorsNeverLeavesAHiddenFolderUnsaid) {
    if (std::getenv("ASAN_OPTIONS") != nullptr) {
        // The sanitizers' runtime opens a pipe of its own to check memory
        // before it reads a type, and under a limit that the copies use up
        // it reports a fault that is none.
        GTEST_SKIP() << "an instrumented build needs descriptors of its own beside the run's";
    }
    const std::string work = FreshDirectory();
    int failed = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(std::string(GetParam().name) + ", round " + std::to_string(round));
        ASSERT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(work) + "/* " + e2e::Quoted(work) + "/.datemark-*"), 0);
        for (int d = 1; d <= 8; ++d) {
            const std::string deep = work + "/d" + std::to_string(d) + "/a/b/c";
            ASSERT_EQ(e2e::Shell("mkdir -p " + e2e::Quoted(deep)), 0);
            for (int f = 1; f <= 6; ++f) {
                e2e::WriteFileBytes(deep + "/f" + std::to_string(f), "small " + std::to_string(f));
            }
        }
        e2e::RunRequest request = e2e::RequestIn(work, {"--jobs", "8", "-f", "-c", "d*"});
        request.descriptorLimit = 17;
        const e2e::RunResult result = e2e::Run(request);
        failed += result.status != 0 ? 1 : 0;
        ASSERT_TRUE(result.status == 0 || result.status == 2) << result.status << " " << result.err;
        for (const std::string& name : e2e::ListNames(work)) {
            if (name.compare(0, 10, ".datemark-") != 0) {
                continue;
            }
            EXPECT_EQ(result.status, 2) << name << " was left, and the run ended well";
            EXPECT_NE(result.err.find(work + "/" + name), std::string::npos) << name << " was left unnamed: "
                                                                            << result.err;
        }
        if (result.status == 0) {
            // Every copy is there, and whole.
            const std::vector<std::string> names = e2e::ListNames(work);
            EXPECT_EQ(names.size(), 16u);
            for (const std::string& name : names) {
                if (name.size() > 2) {
                    const std::string source = work + "/" + name.substr(0, 2);
                    EXPECT_TRUE(e2e::TakeManifest(work + "/" + name) == e2e::TakeManifest(source)) << name;
                }
            }
        }
    }
    EXPECT_LT(failed, 30) << "no round ended well, so none showed what the removal does";
}

// Copies of folders take workers on every one of them, XFS among them,
// since each fills folders of its own; copies of files into the listed
// directory stay in one thread on XFS, whose copies into one directory are
// slower side by side.
TEST_P(KernelMatrix, FolderCopiesTakeWorkersAndFileCopiesWhereTheyGain) {
    E2E_REQUIRE_TOOL("strace");
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "one CPU: no walk takes workers";
    }
    const FileSystem& kind = GetParam();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool threads;
    };
    const Case cases[] = {
        {"four folders", {"-f", "-c", "d*"}, true},
        {"one folder", {"-f", "-c", "d0"}, true},
        {"four files", {"-c", "f*"}, kind.driver != Driver::Xfs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
        const std::string work = FreshDirectory();
        for (int d = 0; d < 4; ++d) {
            e2e::MakeDirectory(work + "/d" + std::to_string(d));
            for (int f = 0; f < 10; ++f) {
                MakeFile(work + "/d" + std::to_string(d) + "/f" + std::to_string(f), "inside");
            }
            MakeFile(work + "/f" + std::to_string(d), "beside");
        }
        const std::string trace = dir_ / "trace";
        const e2e::RunResult result = e2e::Run(e2e::TracedRequest(
            work, c.args, {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace}));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string calls = e2e::ReadFileBytes(trace);
        EXPECT_EQ(e2e::CountOf(calls, "clone") > 0, c.threads) << calls;
    }
}

INSTANTIATE_TEST_SUITE_P(Linux, KernelMatrix, ::testing::ValuesIn(KernelFileSystems()), e2e::NameOf);

// --- Workers write what one thread writes ----------------------------------------

// More files than the first step of a listing that -s reads on while it
// acts, with failures among them: a stamped name that is taken already
// under the fixed clock, and a link to a file that has gone; and a few
// folders, one of whose stamped names is taken too.
void MakeWalkOfMany(const std::string& work, unsigned mode) {
    e2e::MakeDirectory(work);
    chmod(work.c_str(), mode);
    const std::string stamp = e2e::StampAt(e2e::kFixedClockNs);
    for (int i = 0; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        MakeFile(work + "/" + name, std::string(static_cast<std::size_t>(i % 5) * 1000, 'x') + name);
    }
    MakeFile(work + "/" + e2e::WithStamp("f0100STAMP.txt", stamp), "in the way");
    e2e::MakeSymlink("gone.txt", work + "/f1500.lnk");
    for (int d = 0; d < 12; ++d) {
        const std::string folder = work + "/d" + std::to_string(d);
        MakeTree(folder, "folder " + std::to_string(d));
    }
    e2e::MakeDirectory(work + "/" + e2e::WithStamp("d5STAMP", stamp));
}

// Where the walk's workers act side by side by default, and where --jobs
// sends them: a walk with workers writes every byte that the walk in one
// thread writes and leaves the same tree, in a folder of the run's own and
// in one that others may change, whose entries are each looked at.
class WorkersMatrix : public FileSystemMatrix {};

TEST_P(WorkersMatrix, WorkersWriteWhatOneThreadWrites) {
    E2E_REQUIRE_FIXED_CLOCK();
    const std::string work = fs_.point + "/walk";
    const std::vector<std::vector<std::string>> walks = {
        {"-s", "f*"}, {"-f", "-s", "*"}, {"-c", "-t", "f*"}, {"-f", "-c", "d*"}};
    for (const unsigned mode : {0755u, 0777u}) {
        for (const std::vector<std::string>& args : walks) {
            SCOPED_TRACE(std::string(GetParam().name) + ": " + e2e::Describe(args) + " in a folder of mode " +
                         std::to_string(mode));
            auto run = [&](const char* jobs) {
                EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(work)), 0);
                MakeWalkOfMany(work, mode);
                std::vector<std::string> withJobs = {"--jobs", jobs};
                withJobs.insert(withJobs.end(), args.begin(), args.end());
                e2e::RunRequest request = e2e::RequestIn(work, withJobs, e2e::OutputMode::File);
                request.fixedClockNs = e2e::kFixedClockNs;
                const e2e::RunResult result = e2e::Run(request);
                return std::vector<std::string>{std::to_string(result.status), result.out, result.err,
                                                e2e::DescribeTree(work), WriteTimesBelow(work)};
            };
            const std::vector<std::string> one = run("1");
            const std::vector<std::string> eight = run("8");
            // The fixture shows what it is for: failures among the lines.
            EXPECT_EQ(one[0], "2") << one[2];
            const char* parts[] = {"status", "standard output", "standard error", "tree", "write times"};
            for (std::size_t k = 0; k < one.size(); ++k) {
                EXPECT_TRUE(one[k] == eight[k]) << parts[k] << " differs from the walk in one thread";
            }
        }
    }
}

// The file systems on which the walk's workers act side by side by default
// (Btrfs, the slowest to make a fixture on, aside).
std::vector<FileSystem> WithWorkers() {
    std::vector<FileSystem> kinds;
    for (const FileSystem& kind : kFileSystems) {
        if (kind.driver == Driver::Ext4 || kind.driver == Driver::Xfs || kind.driver == Driver::Tmpfs) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Linux, WorkersMatrix, ::testing::ValuesIn(WithWorkers()), e2e::NameOf);

// --- nobody puts its own folder in place of the copy's new one --------------

// Puts a run under a tracer with these options. An instrumented build's
// leak check cannot work under a tracer, so it is turned off there.
void UnderTracer(e2e::RunRequest& request, const std::vector<std::string>& options) {
    request.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null"};
    request.wrapper.insert(request.wrapper.end(), options.begin(), options.end());
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    request.env.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
}

struct NewFolderSwap {
    std::string work;
};

// Waits for the copy's new folder, moves it aside and makes a folder of
// nobody's, open to everyone, under its name.
bool PutOwnFolderInPlace(void* context) {
    const NewFolderSwap& swap = *static_cast<NewFolderSwap*>(context);
    const struct timespec pause = {0, 1000 * 1000};
    for (int round = 0; round < 10000; ++round) {
        for (const std::string& name : e2e::ListNames(swap.work)) {
            if (name.compare(0, 10, ".datemark-") == 0) {
                const std::string path = swap.work + "/" + name;
                return rename(path.c_str(), (path + ".aside").c_str()) == 0 && mkdir(path.c_str(), 0777) == 0 &&
                       chmod(path.c_str(), 0777) == 0;
            }
        }
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Where the file system shows each entry's owner and mode, the kernel's own
// and NTFS with permissions alike, a folder that nobody puts in place of the
// copy's new one, between the mkdir and the open, is never filled with
// root's files: the copy judges the folder by what it shows.
class MadeFolderMatrix : public FileSystemMatrix {};

TEST_P(MadeFolderMatrix, AFolderPutInPlaceOfTheNewOneIsNeverFilled) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    const std::string work = FreshDirectory();
    chmod(fs_.point.c_str(), 0755);
    chmod(dir_.path().c_str(), 0755);
    ASSERT_EQ(chown(work.c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
    const std::string proj = work + "/proj";
    e2e::MakeDirectory(proj);
    chmod(proj.c_str(), 0700);
    MakeFile(proj + "/secret", "root's secret");
    const e2e::Manifest projBefore = e2e::TakeManifest(proj);

    // The run is held for two seconds after each mkdir, while nobody acts.
    e2e::RunRequest request = e2e::RequestIn(work, {"-f", "-c", "proj"});
    UnderTracer(request, {"-e", "trace=mkdirat,mkdir", "-e", "inject=mkdirat,mkdir:delay_exit=2000000"});
    e2e::StartedRun run = e2e::Start(request);
    NewFolderSwap swap = {work};
    const bool swapped = e2e::AsNobody(PutOwnFolderInPlace, &swap);
    const e2e::RunResult result = e2e::Wait(run);
    ASSERT_TRUE(swapped) << "nobody never met the copy's folder";

    EXPECT_EQ(result.status, e2e::FailedEntryStatus());
    EXPECT_EQ(result.err, e2e::FailureMessage(e2e::kMsgCopyFailed, proj, e2e::SystemReason(EBUSY)));
    EXPECT_EQ(e2e::HoldersOutside(work, "proj", "root's secret"), "") << "copies of root's secret";
    EXPECT_EQ(e2e::TakeManifest(proj), projBefore);
}

const FileSystem kShowingOwners[] = {
    {"tmpfs", Driver::Tmpfs, kFine, kFine, true, true, true, 2000},
    {"ntfs_permissions", Driver::NtfsPermissions, kFine, kFine, true, true, true, 2000},
};

INSTANTIATE_TEST_SUITE_P(Linux, MadeFolderMatrix, ::testing::ValuesIn(kShowingOwners), e2e::NameOf);

}  // namespace

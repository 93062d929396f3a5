// Another user on the machine against a run by root, end to end: the
// attacker (the user nobody) swaps the run's directory or the folder that
// a copy is building for a link into root's files, or swaps a listed file
// for a link to a device; a copy is killed part-way; a copy must keep the
// source's holes and its ACL; and a Shift-JIS lead byte at the end of the
// current directory's name must not carry a name out of its directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"

namespace {

// Everything below root and root itself, by relative path, with what the
// manifest says and the owner, the permission bits, the last-write time and
// the last status change. The change time moves with any rename, chmod or
// re-timing, and not when a file is read, so reading for the manifest does
// not disturb it.
std::map<std::string, std::string> Inventory(const std::string& root) {
    e2e::Manifest manifest = e2e::TakeManifest(root);
    manifest["."] = "D";
    std::map<std::string, std::string> inventory;
    for (const auto& [name, what] : manifest) {
        struct stat st;
        const std::string path = name == "." ? root : root + "/" + name;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        char text[160];
        std::snprintf(text, sizeof text, " uid %u mode %o mtime %lld.%09ld ctime %lld.%09ld",
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                      static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                      static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
        inventory[name] = what + text;
    }
    return inventory;
}

std::string Numbered(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    return name;
}

// A big file of data that differs from block to block, with no holes.
void WriteBigFile(const std::string& path, std::size_t mebibytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(1 << 20, '\0');
    for (std::size_t m = 0; m < mebibytes; ++m) {
        for (std::size_t i = 0; i < block.size(); i += 64) {
            block[i] = static_cast<char>(m * 31 + i / 64);
        }
        if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            ADD_FAILURE() << "could not write " << path;
            break;
        }
    }
    close(fd);
}

// --- The directory is swapped for a link while the walk is held -------------

struct Swap {
    std::string parent;
};

bool SwapWorkForLink(void* context) {
    const std::string& parent = static_cast<Swap*>(context)->parent;
    return rename((parent + "/work").c_str(), (parent + "/work.orig").c_str()) == 0 &&
           symlink("../victim", (parent + "/work").c_str()) == 0;
}

TEST(LinuxAttackDirectorySwap, TheRestOfTheWalkStaysInTheListedDirectory) {
    E2E_REQUIRE_LINUX_ATTACK();
    for (const char* option : {"-r", "-c", "-s"}) {
        SCOPED_TRACE(option);
        e2e::TempDir dir;
        const std::string parent = dir / "parent";
        const std::string work = parent + "/work";
        const std::string victim = dir / "victim";
        e2e::MakeDirectory(parent);
        chmod(parent.c_str(), 0755);
        e2e::GiveToNobody(parent);
        e2e::MakeDirectory(work);
        e2e::MakeDirectory(victim);
        chmod(victim.c_str(), 0700);
        // The victim holds the same names, so that a walk that followed the
        // link would find something to act on at every step.
        for (int i = 0; i < 1000; ++i) {
            e2e::WriteFileBytes(work + "/" + Numbered(i), "work " + std::to_string(i));
            e2e::WriteFileBytes(victim + "/" + Numbered(i), "victim " + std::to_string(i));
            e2e::SetTimes(work + "/" + Numbered(i), e2e::kOldAccessNs, e2e::kOldWriteNs);
            e2e::SetTimes(victim + "/" + Numbered(i), e2e::kOldAccessNs, e2e::kOldWriteNs);
        }
        const auto victimBefore = Inventory(victim);
        const e2e::Manifest workBefore = e2e::TakeManifest(work);

        e2e::RunRequest request = e2e::RequestIn(work, {option, "f*"});
        request.pipeCapacity = 4096;
        e2e::StartedRun run = e2e::Start(request);
        const bool held = e2e::WaitUntilHeld(run.outFd);
        Swap swap = {parent};
        const bool swapped = held && e2e::AsNobody(SwapWorkForLink, &swap);
        const e2e::RunResult ending = e2e::Wait(run);
        const std::string& output = ending.out;
        ASSERT_TRUE(held) << "the run was never held up by its output";
        ASSERT_TRUE(swapped) << "nobody could not swap the directory";
        EXPECT_EQ(ending.status, 0);

        EXPECT_EQ(Inventory(victim), victimBefore) << "the run acted in the directory that the link leads to";
        EXPECT_EQ(e2e::ListNames(dir.path()), (std::vector<std::string>{"parent", "victim"}));
        EXPECT_EQ(e2e::ListNames(parent), (std::vector<std::string>{"work", "work.orig"}));
        const bool copy = std::string(option) == "-c";
        const bool timesOnly = std::string(option) == "-s";
        const std::vector<e2e::Pair> pairs = e2e::RelativePairs(output, work);
        EXPECT_EQ(pairs.size(), 1000u);
        EXPECT_EQ(e2e::DataLossProblem(workBefore, e2e::TakeManifest(parent + "/work.orig"),
                                       timesOnly ? std::vector<e2e::Pair>() : pairs, copy, -1),
                  "");
    }
}

// --- The folder that a copy is building is swapped for a link ---------------

struct FolderSwap {
    std::string work;
    std::string building;  // the name under which the copy is being built
    std::string vault;
};

bool SwapBuildingForLink(void* context) {
    const FolderSwap& swap = *static_cast<FolderSwap*>(context);
    return rename((swap.work + "/" + swap.building).c_str(), (swap.work + "/moved-away").c_str()) == 0 &&
           symlink(swap.vault.c_str(), (swap.work + "/" + swap.building).c_str()) == 0;
}

// Makes a file of the given size in folder under a name that the folder
// lists after every other entry, so that the copy meets it last.
std::string AddBigFileLast(const std::string& folder, std::size_t mebibytes) {
    const std::string first = folder + "/big0.bin";
    WriteBigFile(first, mebibytes);
    std::string name = "big0.bin";
    for (int i = 1; i < 200; ++i) {
        const std::vector<std::string> order = e2e::ListNamesInDirectoryOrder(folder);
        if (!order.empty() && order.back() == name) {
            return name;
        }
        const std::string next = "big" + std::to_string(i) + ".bin";
        rename((folder + "/" + name).c_str(), (folder + "/" + next).c_str());
        name = next;
    }
    return std::string();
}

TEST(LinuxAttackFolderCopySwap, TheVaultThatTheHalfBuiltCopyBecomesIsUntouched) {
    E2E_REQUIRE_LINUX_ATTACK();
    struct Case {
        const char* label;
        bool failsLate;  // a file-size limit ends the copy of the big file, and the copy is cleaned up
    };
    const Case cases[] = {
        {"the clean-up after a failure", true},
        {"the rest of the copy and its modes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        e2e::TempDir dir;
        const std::string work = dir / "work";
        const std::string vault = dir / "vault";
        e2e::MakeDirectory(work);
        chmod(work.c_str(), 0755);
        e2e::GiveToNobody(work);
        // Root's folder, with the names that the copy will make.
        e2e::MakeDirectory(vault);
        chmod(vault.c_str(), 0700);
        e2e::WriteFileBytes(vault + "/b", "root's b");
        chmod((vault + "/b").c_str(), 0600);
        e2e::MakeDirectory(vault + "/q1");
        chmod((vault + "/q1").c_str(), 0700);
        e2e::WriteFileBytes(vault + "/q1/secret", "root's secret");
        chmod((vault + "/q1/secret").c_str(), 0600);
        const auto vaultBefore = Inventory(vault);

        const std::string proj = work + "/proj";
        e2e::MakeDirectory(proj);
        chmod(proj.c_str(), 0777);
        e2e::WriteFileBytes(proj + "/b", "proj b");
        e2e::MakeDirectory(proj + "/q1");
        chmod((proj + "/q1").c_str(), 0777);
        e2e::WriteFileBytes(proj + "/q1/inner", "proj inner");
        ASSERT_NE(AddBigFileLast(proj, 128), "") << "no name of the big file is listed last";

        e2e::RunRequest request = e2e::RequestIn(work, {"-f", "-c", "proj"});
        if (c.failsLate) {
            request.fileSizeLimit = 64LL << 20;
        }
        e2e::StartedRun run = e2e::Start(request);
        // Once the copy has made its folder, the run is stopped while the
        // attacker swaps that folder, as a scheduler could stop it.
        FolderSwap swap = {work, std::string(), vault};
        const struct timespec pause = {0, 200 * 1000};
        for (int round = 0; round < 50000 && swap.building.empty(); ++round) {
            for (const std::string& name : e2e::ListNamesInDirectoryOrder(work)) {
                if (name != "proj") {
                    swap.building = name;
                }
            }
            if (swap.building.empty()) {
                nanosleep(&pause, nullptr);
            }
        }
        kill(run.pid, SIGSTOP);
        // A run that had already ended would show nothing.
        siginfo_t info = {};
        const bool ended = waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           info.si_pid == run.pid;
        const bool swapped = !ended && !swap.building.empty() && e2e::AsNobody(SwapBuildingForLink, &swap);
        kill(run.pid, SIGCONT);
        const e2e::RunResult ending = e2e::Wait(run);
        ASSERT_FALSE(swap.building.empty()) << "the copy never made its folder";
        ASSERT_FALSE(ended) << "the copy was over before the attacker could swap its folder";
        ASSERT_TRUE(swapped) << "nobody could not swap " << swap.building;
        EXPECT_EQ(ending.signal, 0);
        EXPECT_EQ(Inventory(vault), vaultBefore) << "the copy acted inside root's folder";
    }
}

// --- A copy that is killed part-way -----------------------------------------

// Every entry of work other than the source: a name that carries the
// source's stamped form must hold the whole copy; anything else is listed
// in leftovers. All of them are removed for the next round.
void CheckAndClear(const std::string& work, const std::string& wholeChecksum, std::vector<std::string>& partial,
                   std::vector<std::string>& leftovers) {
    for (const std::string& name : e2e::ListNames(work)) {
        if (name == "big.bin") {
            continue;
        }
        const std::string stamp = e2e::FindStamp(name);
        if (!stamp.empty() && name == e2e::Stamped("big.bin", stamp)) {
            if (e2e::Checksum(e2e::ReadFileBytes(work + "/" + name)) != wholeChecksum) {
                partial.push_back(name);
            }
        } else {
            leftovers.push_back(name);
        }
        unlink((work + "/" + name).c_str());
    }
}

TEST(LinuxAttackInterruptedCopy, TheStampedNameHoldsTheWholeCopyOrNothing) {
    E2E_REQUIRE_LINUX_ATTACK();
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    WriteBigFile(work + "/big.bin", 256);
    const std::string whole = e2e::Checksum(e2e::ReadFileBytes(work + "/big.bin"));
    const e2e::RunRequest request = e2e::RequestIn(work, {"-c", "big.bin"});

    // An uninterrupted copy, for the span in which the signals fall.
    long long started = e2e::NowNs();
    e2e::RunResult full = e2e::Run(request);
    const long long span = e2e::NowNs() - started;
    ASSERT_EQ(full.status, 0);
    std::vector<std::string> partial;
    std::vector<std::string> leftovers;
    CheckAndClear(work, whole, partial, leftovers);
    ASSERT_TRUE(partial.empty() && leftovers.empty()) << "the uninterrupted copy is not whole";

    const unsigned seed = static_cast<unsigned>(started);
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    struct Round {
        int signal;
        int times;
    };
    const Round rounds[] = {{SIGKILL, 20}, {SIGTERM, 10}, {SIGINT, 3}, {SIGHUP, 3}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(strsignal(round.signal));
        int interrupted = 0;
        // The signals fall in the first half of the span that the whole copy
        // took, and a round goes on until at least one run was interrupted,
        // since a later copy can be quicker than the first one (a busy
        // machine, a warm page cache).
        for (int i = 0; i < round.times || (interrupted == 0 && i < 4 * round.times); ++i) {
            const long long delay = std::uniform_int_distribution<long long>(0, span / 2)(random);
            e2e::StartedRun run = e2e::Start(request);
            const struct timespec wait = {static_cast<time_t>(delay / e2e::kSecondNs),
                                          static_cast<long>(delay % e2e::kSecondNs)};
            nanosleep(&wait, nullptr);
            kill(run.pid, round.signal);
            const e2e::RunResult ending = e2e::Wait(run);
            const bool endedBySignal = ending.signal == round.signal;
            interrupted += endedBySignal ? 1 : 0;
            EXPECT_TRUE(endedBySignal || ending.status == 0)
                << "after " << delay << " ns: status " << ending.status << ", signal " << ending.signal
                << "; the run must end as the signal would, or have finished";
            partial.clear();
            leftovers.clear();
            CheckAndClear(work, whole, partial, leftovers);
            EXPECT_TRUE(partial.empty()) << "after " << delay << " ns a partial copy has the stamped name "
                                         << partial[0];
            if (round.signal != SIGKILL && endedBySignal) {
                // A signal that can be caught leaves nothing of the copy,
                // not even a hidden temporary.
                EXPECT_TRUE(leftovers.empty()) << "after " << delay << " ns, left: " << leftovers[0];
            }
        }
        EXPECT_GT(interrupted, 0) << "no run was interrupted, so nothing was shown";
    }
}

// --- What a copy carries over ------------------------------------------------

long long AllocatedBlocks(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) : -1;
}

TEST(LinuxAttackCopyAttributes, HolesStayHolesAndTheAclComesAlong) {
    E2E_REQUIRE_LINUX_ATTACK();
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);

    // 64 MiB of which 1 MiB and 4 KiB hold data.
    const std::string sparse = work + "/sparse.bin";
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64LL << 20), 0);
    const std::string data(1 << 20, 'd');
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 8LL << 20), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(pwrite(fd, data.data(), 4096, 60LL << 20), 4096);
    close(fd);
    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-c", "sparse.bin"}));
    const std::string sparseCopy = work + "/" + e2e::Stamped("sparse.bin", run.stamp);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(sparse, sparseCopy));
    EXPECT_LE(AllocatedBlocks(sparseCopy), 2 * AllocatedBlocks(sparse))
        << "the copy takes " << AllocatedBlocks(sparseCopy) << " blocks, the source " << AllocatedBlocks(sparse);
    EXPECT_EQ(e2e::Checksum(e2e::ReadFileBytes(sparseCopy)), e2e::Checksum(e2e::ReadFileBytes(sparse)));

    // Readable by everyone but nobody.
    const std::string secret = work + "/secret.txt";
    e2e::WriteFileBytes(secret, "for everyone but nobody");
    chmod(secret.c_str(), 0644);
    std::string output;
    ASSERT_EQ(e2e::Shell("setfacl -m u:nobody:--- " + e2e::Quoted(secret), &output), 0)
        << "setfacl (Debian's acl package) is needed: " << output;
    ASSERT_FALSE(e2e::NobodyCanRead(secret)) << "the fixture's ACL does not hold";
    std::string sourceAcl;
    ASSERT_EQ(e2e::Shell("getfacl --omit-header --absolute-names " + e2e::Quoted(secret), &sourceAcl), 0) << sourceAcl;

    run = e2e::RunTimed(e2e::RequestIn(work, {"-c", "secret.txt"}));
    const std::string secretCopy = work + "/" + e2e::Stamped("secret.txt", run.stamp);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.result.out, e2e::ProgressLines(secret, secretCopy));
    std::string copyAcl;
    EXPECT_EQ(e2e::Shell("getfacl --omit-header --absolute-names " + e2e::Quoted(secretCopy), &copyAcl), 0) << copyAcl;
    EXPECT_EQ(copyAcl, sourceAcl);
    EXPECT_FALSE(e2e::NobodyCanRead(secretCopy))
        << "nobody can read the copy of a file that nobody cannot read";
}

// --- A listed file becomes a link to a device under -s ----------------------

struct DeviceSwap {
    std::string work;
    std::string device;
    std::vector<std::string> names;
    std::vector<std::string> swapped;
};

bool SwapFilesForDeviceLinks(void* context) {
    DeviceSwap& swap = *static_cast<DeviceSwap*>(context);
    int count = 0;
    for (const std::string& name : swap.names) {
        const std::string path = swap.work + "/" + name;
        if (unlink(path.c_str()) == 0 && symlink(swap.device.c_str(), path.c_str()) == 0) {
            ++count;
        }
    }
    return count > 0;
}

TEST(LinuxAttackDeviceSwap, TimesOnlyNeverOpensWhatAListedFileBecame) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    chmod(work.c_str(), 0755);
    e2e::GiveToNobody(work);
    // A node of the same device as /dev/null: opening it is harmless, and
    // the trace shows whether it was opened.
    const std::string device = dir / "device";
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    DeviceSwap swap = {work, device, {}, {}};
    // Enough entries that the run writes, and is held up, before its end.
    const int entries = e2e::EntriesFillingHeldOutput(120, 400);
    for (int i = 0; i < entries; ++i) {
        e2e::WriteFileBytes(work + "/" + Numbered(i), "file");
        swap.names.push_back(Numbered(i));
    }
    const std::string trace = dir / "trace";

    e2e::RunRequest request = e2e::RequestIn(work, {"-s", "f*"});
    request.pipeCapacity = 4096;
    request.wrapper = {"strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", trace};
    e2e::StartedRun run = e2e::Start(request);
    const bool held = e2e::WaitUntilHeld(run.outFd);
    const bool swapped = held && e2e::AsNobody(SwapFilesForDeviceLinks, &swap);
    e2e::Wait(run);
    ASSERT_TRUE(held) << "the run was never held up by its output";
    ASSERT_TRUE(swapped) << "nobody could not swap the files";

    // Every open of a listed name or of the device, other than one that
    // only takes a handle of the name (O_PATH), is a fault.
    std::string text = e2e::ReadFileBytes(trace);
    int opens = 0;
    std::vector<std::string> faults;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find("open") == std::string::npos) {
            continue;
        }
        ++opens;
        if (line.find("O_PATH") != std::string::npos) {
            continue;
        }
        bool names = line.find(device + "\"") != std::string::npos;
        for (std::size_t i = 0; i < swap.names.size() && !names; ++i) {
            names = line.find(swap.names[i] + "\"") != std::string::npos;
        }
        if (names) {
            faults.push_back(line);
        }
    }
    EXPECT_GT(opens, 0) << "the trace shows no open at all, so it shows nothing";
    EXPECT_TRUE(faults.empty()) << faults.size() << " opens of a listed name or the device, the first: "
                                << (faults.empty() ? std::string() : faults[0]);
}

// --- A lead byte at the end of the current directory's name -----------------

TEST(LinuxAttackLeadByte, ANameNeverLeavesItsDirectoryUnderShiftJis) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "Wine hands over the current directory in code page 932 and splits it there; the Linux "
                        "build reads UTF-8 bytes under a Shift-JIS locale";
    }
    if (!e2e::HaveLocale("ja_JP.SJIS")) {
        E2E_SKIP_OR_FAIL("the locale ja_JP.SJIS is not installed");
    }
    E2E_REQUIRE_FIXED_CLOCK();
    // The last byte of "あ" in UTF-8, 0x82, is a Shift-JIS lead byte, which
    // would take the separator after it.
    const std::string folder = "x.\xe3\x81\x82";
    e2e::TempDir dir;
    const std::string cwd = dir / folder;
    e2e::MakeDirectory(cwd);
    e2e::WriteFileBytes(cwd + "/Makefile", "all:\n");
    // The folder that a name read across the separator would lead into.
    const std::string stamp = e2e::StampAt(e2e::kFixedClockNs);
    e2e::MakeDirectory(dir / ("x" + stamp + ".\xe3\x81\x82"));
    const e2e::Manifest before = e2e::TakeManifest(dir.path());

    e2e::RunRequest request = e2e::RequestIn(cwd, {"Makefile"});
    request.env = {"LC_ALL=ja_JP.SJIS"};
    request.fixedClockNs = e2e::kFixedClockNs;
    e2e::RunResult r = e2e::Run(request);
    ASSERT_EQ(e2e::FindStamp(r.out), stamp) << "the run did not read the fixed clock: " << r.out;
    const e2e::Manifest after = e2e::TakeManifest(dir.path());
    e2e::Manifest renamedInPlace = before;
    renamedInPlace[folder + "/Makefile" + stamp] = renamedInPlace[folder + "/Makefile"];
    renamedInPlace.erase(folder + "/Makefile");
    EXPECT_EQ(r.status, after == renamedInPlace ? 0 : e2e::FailedEntryStatus());
    EXPECT_EQ(r.out.compare(0, e2e::Expected(e2e::kMsgFrom, cwd + "/Makefile").size(),
                            e2e::Expected(e2e::kMsgFrom, cwd + "/Makefile")),
              0)
        << r.out;
    if (after == renamedInPlace) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, e2e::ProgressLines(cwd + "/Makefile", cwd + "/Makefile" + stamp));
    } else {
        EXPECT_EQ(after, before) << "the file left its directory";
        // The run's locale is Shift-JIS, so its message is too.
        EXPECT_TRUE(e2e::IsFailureMessage(r.err, e2e::kMsgRenameFailed, cwd + "/Makefile", e2e::MessageForm::ShiftJis))
            << r.err;
    }
}

}  // namespace

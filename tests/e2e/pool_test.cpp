// The Linux build's workers: a walk that copies or re-times with several of
// them writes every byte that the walk with one writes, in the same order,
// failures included, to whatever its streams lead to; and a stop signal
// ends every worker's entry without a line lost, doubled or out of order.
// A walk that matched one folder copies its files with the workers, and
// makes the same copy, or fails with the same message, as one thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"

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

// Starts the request once for each signal and sends it at a random moment
// within the first half of span: each run ends by that signal, or else
// whole, and never with a message, since an entry cut off by a stop is
// undone rather than reported as failed. check then looks at what the run
// left. Returns how many runs the signal ended.
template <typename Check>
int StopAtRandomMoments(const e2e::RunRequest& request, long long span, unsigned seed,
                        std::initializer_list<int> signals, Check check) {
    std::mt19937 random(seed);
    int interrupted = 0;
    for (const int signal : signals) {
        const long long delay = std::uniform_int_distribution<long long>(0, span / 2)(random);
        const std::string when = std::string(strsignal(signal)) + " after " + std::to_string(delay) + " ns";
        e2e::StartedRun run = e2e::Start(request);
        const struct timespec wait = {static_cast<time_t>(delay / e2e::kSecondNs),
                                      static_cast<long>(delay % e2e::kSecondNs)};
        nanosleep(&wait, nullptr);
        kill(run.pid, signal);
        const e2e::RunResult ending = e2e::Wait(run);
        const bool stopped = ending.signal == signal;
        interrupted += stopped ? 1 : 0;
        EXPECT_TRUE(stopped || ending.status == 0) << when << ": status " << ending.status;
        EXPECT_EQ(ending.err, "") << when;
        check(ending, stopped, when);
    }
    return interrupted;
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
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int interrupted =
        StopAtRandomMoments(request, span, seed, {SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGINT, SIGINT,
                                                  SIGHUP, SIGHUP},
                            [&](const e2e::RunResult& ending, bool, const std::string& when) {
                                // Each entry's two lines together, each entry
                                // once, after the entries before it.
                                const std::vector<std::string> lines = Lines(ending.out);
                                ASSERT_EQ(lines.size() % 2, 0u) << when << ": an entry's lines were split";
                                std::size_t next = 0;
                                for (std::size_t k = 0; k < lines.size(); k += 2) {
                                    while (next < order.size() && order[next] != lines[k]) {
                                        next += 2;
                                    }
                                    ASSERT_LT(next, order.size())
                                        << when << ": out of order, doubled or unknown: " << lines[k];
                                    EXPECT_EQ(lines[k + 1], order[next + 1]) << when;
                                    next += 2;
                                }
                                checkAndClear(lines, when);
                            });
    EXPECT_GT(interrupted, 0) << "no run was interrupted, so nothing was shown";
}

// Every entry below root with what a copy must keep: type, mode, owner,
// size, contents, a link's target, the last-write time (but a link's or a
// FIFO's, which nothing sets), and the extended attributes, ACLs among them.
void DescribeWithAttributes(const std::string& root, const std::string& relative, std::string& out) {
    for (const std::string& name : e2e::ListNames(root + relative)) {
        const std::string path = root + relative + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            out += relative + "/" + name + " (gone)\n";
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, " %o %u:%u %lld", static_cast<unsigned>(st.st_mode),
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                      static_cast<long long>(st.st_size));
        out += relative + "/" + name + line;
        if (S_ISLNK(st.st_mode)) {
            out += " -> " + e2e::ReadLink(path);
        } else if (!S_ISFIFO(st.st_mode)) {
            out += " t" + std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * e2e::kSecondNs +
                                         st.st_mtim.tv_nsec);
        }
        if (S_ISREG(st.st_mode)) {
            out += " " + e2e::Checksum(e2e::ReadFileBytes(path));
        }
        char names[4096];
        const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
        std::vector<std::string> keys;
        for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
            keys.emplace_back(names + at);
        }
        std::sort(keys.begin(), keys.end());
        for (const std::string& key : keys) {
            char value[4096];
            const ssize_t size = lgetxattr(path.c_str(), key.c_str(), value, sizeof value);
            out += " " + key + "=" + e2e::Checksum(std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0));
        }
        out += "\n";
        if (S_ISDIR(st.st_mode)) {
            DescribeWithAttributes(root, relative + "/" + name, out);
        }
    }
}

std::string DescribeWithAttributes(const std::string& root) {
    std::string out;
    DescribeWithAttributes(root, "", out);
    return out;
}

void MakeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

// The times of every entry below path but links, deepest first, so that
// setting a file's does not move its folder's.
void SetTreeTimes(const std::string& path) {
    for (const std::string& name : e2e::ListNames(path)) {
        const std::string child = path + "/" + name;
        if (e2e::IsSymlink(child)) {
            continue;
        }
        if (e2e::IsDirectory(child)) {
            SetTreeTimes(child);
        }
        if (!e2e::IsFifo(child)) {
            e2e::SetTimes(child, e2e::kOldAccessNs, e2e::kOldWriteNs + static_cast<long long>(name.size()));
        }
    }
}

enum class Fault { None, UnreadableBeforeSocket };

// One folder of a few hundred files in a few subfolders: odd modes, files
// of nobody's, a link and one that leads nowhere, a FIFO, a read-only
// subfolder, an extended attribute and ACLs where the file system holds
// them. With a fault, the run as nobody fails inside: a file that only root
// may read, met in walk order before a subfolder that holds a socket, which
// the walk itself refuses, so that the first failure in that order is not
// the first that a worker may meet.
void MakeOneFolder(const std::string& work, Fault fault) {
    e2e::MakeDirectory(work);
    const std::string tree = work + "/tree";
    e2e::MakeDirectory(tree);
    const unsigned modes[] = {0644, 0600, 0755, 0640, 0604, 01751};
    for (int sub = 0; sub < 3; ++sub) {
        const std::string folder = tree + "/s" + std::to_string(sub);
        e2e::MakeDirectory(folder);
        for (int i = 0; i < 100; ++i) {
            const std::string file = folder + "/f" + std::to_string(i);
            const std::size_t size = i % 10 == 0 ? 70000 + static_cast<std::size_t>(i) : static_cast<std::size_t>(i * 13);
            e2e::WriteFileBytes(file, std::string(size, static_cast<char>('a' + sub)) + file);
            e2e::SetModeBits(file, modes[i % 6]);
            if (i % 3 == 0) {
                e2e::GiveToNobody(file);
            }
        }
    }
    const std::string readOnly = tree + "/s1/ro";
    e2e::MakeDirectory(readOnly);
    for (int i = 0; i < 20; ++i) {
        e2e::WriteFileBytes(readOnly + "/r" + std::to_string(i), "read-only " + std::to_string(i));
        e2e::GiveToNobody(readOnly + "/r" + std::to_string(i));
    }
    e2e::MakeDirectory(tree + "/s2/deep");
    e2e::MakeDirectory(tree + "/s2/deep/deeper");
    e2e::WriteFileBytes(tree + "/s2/deep/deeper/bottom", "bottom");
    e2e::MakeSymlink("f1", tree + "/s0/link");
    e2e::MakeSymlink("nothing", tree + "/s1/gone");
    e2e::MakeFifo(tree + "/s2/pipe");
    // Where the file system holds none, the copies hold none either.
    setxattr((tree + "/s0/f5").c_str(), "user.note", "kept", 4, 0);
    setxattr((tree + "/s1").c_str(), "user.note", "folder", 6, 0);
    e2e::Shell("setfacl -m u:nobody:r " + e2e::Quoted(tree + "/s0/f7") + " && setfacl -d -m u:nobody:rx " +
               e2e::Quoted(tree + "/s2") + " 2>/dev/null");
    if (fault == Fault::UnreadableBeforeSocket) {
        // The subfolder with the socket is the last of s0's entries in
        // walk order that is a folder, and the unreadable file the one
        // before it, which the walk hands out just before it goes down.
        const std::string s0 = tree + "/s0";
        for (int i = 0; i < 8; ++i) {
            e2e::MakeDirectory(s0 + "/d" + std::to_string(i));
            e2e::GiveToNobody(s0 + "/d" + std::to_string(i));
        }
        const std::vector<std::string> order = e2e::ListNamesInDirectoryOrder(s0);
        std::size_t lastFolder = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            lastFolder = order[k][0] == 'd' ? k : lastFolder;
        }
        MakeSocket(s0 + "/" + order[lastFolder] + "/socket");
        EXPECT_EQ(e2e::Shell("chown -R -h nobody: " + e2e::Quoted(work)), 0);
        for (std::size_t k = lastFolder; k-- > 0;) {
            // f7 has an ACL that lets nobody read it.
            if (order[k][0] == 'f' && order[k] != "f7") {
                EXPECT_EQ(chown((s0 + "/" + order[k]).c_str(), 0, 0), 0);
                e2e::SetModeBits(s0 + "/" + order[k], 0600);
                break;
            }
        }
    }
    e2e::SetModeBits(readOnly, 0555);
    SetTreeTimes(work);
}

TEST(LinuxPool, WorkersInsideOneFolderMakeTheCopyThatOneThreadMakes) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    E2E_REQUIRE_ROOT("the copies keep owners, and a run as nobody meets a file that only root may read");
    E2E_REQUIRE_FIXED_CLOCK();
    struct Case {
        const char* what;
        Fault fault;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"a whole tree", Fault::None, {"-f", "-c", "tree"}, 0},
        {"the moment on the copy", Fault::None, {"-fct", "tree"}, 0},
        {"a failure inside", Fault::UnreadableBeforeSocket, {"-f", "-c", "tree"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        auto run = [&](const char* jobs) {
            const std::string work = dir / "w";
            EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(work)), 0);
            MakeOneFolder(work, c.fault);
            const std::string before = DescribeWithAttributes(work);
            std::vector<std::string> args = {"--jobs", jobs};
            args.insert(args.end(), c.args.begin(), c.args.end());
            e2e::RunRequest request = e2e::RequestIn(work, args);
            request.unprivileged = c.fault != Fault::None;
            request.fixedClockNs = e2e::kFixedClockNs;
            Outcome outcome;
            outcome.result = e2e::Run(request);
            outcome.tree = DescribeWithAttributes(work);
            if (c.fault != Fault::None) {
                EXPECT_EQ(outcome.tree, before) << jobs << " jobs left something";
            }
            return outcome;
        };
        const Outcome one = run("1");
        const Outcome eight = run("8");
        ASSERT_EQ(one.result.status, c.status) << one.result.err;
        if (c.fault == Fault::None) {
            // The fixture shows what it is for: a copy that keeps it all.
            const std::string copy = "tree" + e2e::StampAt(e2e::kFixedClockNs);
            EXPECT_EQ(DescribeWithAttributes(dir / "w/" + copy), DescribeWithAttributes(dir / "w/tree"));
        } else {
            // The unreadable file comes first in walk order, before the socket.
            EXPECT_NE(one.result.err.find(e2e::SystemReason(EACCES)), std::string::npos) << one.result.err;
        }
        EXPECT_EQ(eight.result.status, one.result.status);
        EXPECT_EQ(eight.result.out, one.result.out);
        EXPECT_EQ(eight.result.err, one.result.err);
        EXPECT_EQ(eight.tree, one.tree);
    }
}

TEST(LinuxPool, OneFolderIsCopiedInOneThreadWhereWorkersWouldNotGain) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    E2E_REQUIRE_TOOL("strace");
    E2E_REQUIRE_TOOL("taskset");
    struct Case {
        const char* what;
        std::vector<std::string> cpus;  // the taskset that the run starts under, if any
        const char* jobs;               // nullptr for as many as the run chooses
        bool threads;
    };
    const Case cases[] = {
        {"--jobs 1", {}, "1", false},
        {"one CPU", {"taskset", "-c", "0"}, nullptr, false},
        {"--jobs 4, which is obeyed on one CPU too", {"taskset", "-c", "0"}, "4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::TempDir dir;
        const std::string work = dir / "work";
        e2e::MakeDirectory(work);
        e2e::MakeDirectory(work + "/tree");
        for (int i = 0; i < 20; ++i) {
            e2e::WriteFileBytes(work + "/tree/f" + std::to_string(i), std::string(5000, 'x'));
        }
        std::vector<std::string> args = {"-f", "-c", "tree"};
        if (c.jobs != nullptr) {
            args.insert(args.begin(), {"--jobs", c.jobs});
        }
        const std::string trace = dir / "trace";
        std::vector<std::string> wrapper = c.cpus;
        wrapper.insert(wrapper.end(), {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace});
        const e2e::RunResult result = e2e::Run(e2e::TracedRequest(work, args, wrapper));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(e2e::ListNames(work).size(), 2u);
        const std::string calls = e2e::ReadFileBytes(trace);
        EXPECT_EQ(e2e::CountOf(calls, "clone") > 0, c.threads) << calls;
    }
}

TEST(LinuxPool, AStopDuringOneFolderCopiedByWorkersLeavesNoCopy) {
    if (e2e::IsWindows()) {
        GTEST_SKIP() << "the workers are the Linux build's";
    }
    e2e::TempDir dir;
    const std::string work = dir / "work";
    const std::string big = work + "/big";
    e2e::MakeDirectory(work);
    e2e::MakeDirectory(big);
    for (int sub = 0; sub < 4; ++sub) {
        const std::string folder = big + "/s" + std::to_string(sub);
        e2e::MakeDirectory(folder);
        for (int i = 0; i < 40; ++i) {
            e2e::WriteFileBytes(folder + "/b" + std::to_string(i),
                                std::string(512u << 10, static_cast<char>('A' + (sub * 40 + i) % 26)) + folder);
        }
    }
    const e2e::Manifest source = e2e::TakeManifest(big);
    const e2e::RunRequest request = e2e::RequestIn(work, {"--jobs", "8", "-f", "-c", "big"});

    // What a run left besides the source: nothing, or a whole copy that
    // the run reported, which is cleared for the next run.
    auto checkAndClear = [&](bool stopped, const std::string& out, const std::string& when) {
        for (const std::string& name : e2e::ListNames(work)) {
            if (name == "big") {
                continue;
            }
            // A stop that came once the copy had its name ends the run only
            // after the copy, which is then reported as made.
            EXPECT_TRUE(!stopped || out.find("/" + name + "\n") != std::string::npos)
                << when << ": left " << name << " unreported";
            EXPECT_EQ(e2e::FindStamp(name).empty(), false) << when << ": left " << name;
            EXPECT_TRUE(e2e::TakeManifest(work + "/" + name) == source) << when << ": " << name << " is not whole";
            EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(work + "/" + name)), 0);
        }
    };

    const long long started = e2e::NowNs();
    const e2e::RunResult full = e2e::Run(request);
    const long long span = e2e::NowNs() - started;
    ASSERT_EQ(full.status, 0) << full.err;
    checkAndClear(false, full.out, "a whole run");

    const unsigned seed = static_cast<unsigned>(started);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int interrupted = StopAtRandomMoments(
        request, span, seed, {SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGTERM, SIGINT, SIGINT, SIGHUP},
        [&](const e2e::RunResult& ending, bool stopped, const std::string& when) {
            checkAndClear(stopped, ending.out, when);
        });
    EXPECT_GT(interrupted, 0) << "no run was interrupted, so nothing was shown";
}

}  // namespace

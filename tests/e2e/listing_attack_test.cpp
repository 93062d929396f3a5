// Attacks and faults around the listing, end to end, against the Linux build
// run as root: another user (nobody) renames a folder above the current
// directory between the moment the run reads its name and the moment it
// lists it; a killed copy leaves its hidden temporary for a later run to
// find; a stop signal ends a run that holds progress lines back, also after
// its standard output has failed on a full disk; and the directory's
// listing fails part-way. Each window is held open by a steering point (a
// tracer's delay or injected error, a full pipe, a stop signal), so each
// case shows its outcome every time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "failure_messages.h"
#include "manifest.h"

namespace {

std::string Numbered(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    return name;
}

// Every entry below root by relative path, with its manifest line, its
// last-write time and its last status change, which moves with any rename,
// chmod or re-timing.
std::map<std::string, std::string> Inventory(const std::string& root) {
    std::map<std::string, std::string> inventory;
    for (const auto& [name, what] : e2e::TakeManifest(root)) {
        struct stat st;
        if (lstat((root + "/" + name).c_str(), &st) != 0) {
            continue;
        }
        inventory[name] = what + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + " ctime " + std::to_string(st.st_ctim.tv_sec) +
                          "." + std::to_string(st.st_ctim.tv_nsec);
    }
    return inventory;
}

// --- The current directory's name is made to lead elsewhere ----------------

struct NameSwap {
    std::string holder;  // nobody's folder
    std::string name;    // the folder in it on the way to the run's directory
    std::string target;  // where the link that takes the name's place leads
};

bool SwapNameForLink(void* context) {
    const NameSwap& swap = *static_cast<NameSwap*>(context);
    const std::string path = swap.holder + "/" + swap.name;
    return rename(path.c_str(), (path + ".orig").c_str()) == 0 && symlink(swap.target.c_str(), path.c_str()) == 0;
}

// The entries of a manifest that lie directly in folder ("" or "/sub"),
// by their names there.
e2e::Manifest FilesIn(const e2e::Manifest& manifest, const std::string& folder) {
    const std::string prefix = folder.empty() ? std::string() : folder.substr(1) + "/";
    e2e::Manifest files;
    for (const auto& [path, what] : manifest) {
        if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos &&
            path.size() > prefix.size() && path != "sub") {
            files[path.substr(prefix.size())] = what;
        }
    }
    return files;
}

// Ten files in folder and in its sub, with old times.
void MakeFiles(const std::string& folder, const std::string& contents) {
    e2e::MakeDirectory(folder);
    e2e::MakeDirectory(folder + "/sub");
    for (int i = 0; i < 10; ++i) {
        for (const std::string& at : {folder, folder + "/sub"}) {
            e2e::WriteFileBytes(at + "/" + Numbered(i), contents + " " + std::to_string(i));
            e2e::SetTimes(at + "/" + Numbered(i), e2e::kOldAccessNs, e2e::kOldWriteNs);
        }
    }
}

TEST(LinuxAttackCurrentDirectoryName, TheRunActsInTheDirectoryItIsIn) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    struct Case {
        const char* option;
        const char* target;
        int levelsUp;  // 1: the parent is nobody's; 2: the grandparent
    };
    const Case cases[] = {
        {"-s", "f*", 1}, {"-r", "f*", 1}, {"-c", "f*", 1}, {"-s", "f*", 2},
        {"-r", "f*", 2}, {"-c", "sub/f*", 1}, {"-s", "sub/f*", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.target + ", " + std::to_string(c.levelsUp) + " level(s) up");
        e2e::TempDir dir;
        // dir/top is nobody's; the run works in top/work or top/mid/work.
        // Root's folder vault, which the user nobody cannot enter, holds the same
        // names along the same way.
        const std::string top = dir / "top";
        const std::string vault = dir / "vault";
        e2e::MakeDirectory(top);
        chmod(top.c_str(), 0755);
        e2e::GiveToNobody(top);
        e2e::MakeDirectory(vault);
        chmod(vault.c_str(), 0700);
        const std::string way = c.levelsUp == 1 ? "work" : "mid/work";
        if (c.levelsUp == 2) {
            e2e::MakeDirectory(top + "/mid");
            e2e::MakeDirectory(vault + "/mid");
        }
        const std::string work = top + "/" + way;
        MakeFiles(work, "work");
        MakeFiles(vault + "/" + way, "vault");
        const auto vaultBefore = Inventory(vault);
        const e2e::Manifest workBefore = e2e::TakeManifest(work);

        // The tracer holds the run for two seconds right after it has read
        // the current directory's name, and nobody swaps a folder above it
        // for a link into the vault meanwhile.
        const std::string trace = dir / "trace";
        e2e::StartedRun tracer = e2e::Start(e2e::TracedRequest(
            work, {c.option, c.target},
            {"strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=getcwd", "-e", "inject=getcwd:delay_exit=2000000",
             "-o", trace}));
        const pid_t run = e2e::TraceeOf(tracer.pid);
        const bool held = run > 0 && e2e::HeldByTracer(run);
        const std::string name = c.levelsUp == 1 ? "work" : "mid";
        NameSwap swap = {top, name, vault + "/" + name};
        const bool swapped = held && e2e::AsNobody(SwapNameForLink, &swap);
        const bool stillHeld = e2e::ProcessState(run) == "t";
        const e2e::RunResult ending = e2e::Wait(tracer);
        ASSERT_TRUE(held) << "the tracer never held the run (process " << run << ", state \"" << e2e::ProcessState(run)
                          << "\", status " << ending.status << "): " << e2e::ReadFileBytes(trace) << ending.err;
        ASSERT_TRUE(swapped) << "nobody could not swap " << name;
        ASSERT_TRUE(stillHeld) << "the run went on before the swap was done";
        ASSERT_NE(e2e::ReadFileBytes(trace).find("getcwd(\"" + work + "\""), std::string::npos)
            << "the run did not read the old name: " << e2e::ReadFileBytes(trace);
        EXPECT_EQ(ending.status, 0) << ending.err;

        EXPECT_EQ(Inventory(vault), vaultBefore) << "the run acted in the folder that the link leads to";
        // The lines name the directory as the run read it; the entries are
        // those of the directory it is in, now under the old name.
        const std::string& output = ending.out;
        const std::string real = top + "/" + name + ".orig" + (c.levelsUp == 1 ? "" : "/work");
        const std::string folder = std::string(c.target).rfind("sub/", 0) == 0 ? "/sub" : "";
        const std::vector<e2e::Pair> pairs = e2e::RelativePairs(output, work + folder);
        EXPECT_EQ(pairs.size(), 10u) << output;
        const bool timesOnly = std::string(c.option) == "-s";
        EXPECT_EQ(e2e::DataLossProblem(FilesIn(workBefore, folder), FilesIn(e2e::TakeManifest(real), folder),
                                       timesOnly ? std::vector<e2e::Pair>() : pairs, std::string(c.option) == "-c", 0),
                  "");
        if (timesOnly) {
            for (int i = 0; i < 10; ++i) {
                EXPECT_NE(e2e::GetTimes(real + folder + "/" + Numbered(i)).write, e2e::kOldWriteNs) << Numbered(i);
            }
        }
    }
}

// --- What a killed folder copy leaves behind --------------------------------

// The names in folder other than those given.
std::vector<std::string> OtherNames(const std::string& folder, const std::set<std::string>& known) {
    std::vector<std::string> others;
    for (const std::string& name : e2e::ListNames(folder)) {
        if (known.count(name) == 0) {
            others.push_back(name);
        }
    }
    return others;
}

TEST(LinuxAttackLeftTemporary, AKilledCopysHiddenFolderIsNeverPickedUp) {
    E2E_REQUIRE_LINUX_ATTACK();
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    const std::string proj = work + "/proj";
    e2e::MakeDirectory(proj);
    for (int i = 0; i < 2000; ++i) {
        e2e::WriteFileBytes(proj + "/" + Numbered(i), std::string(4096, static_cast<char>('a' + i % 26)));
    }

    // The copy is stopped once its hidden folder holds a few files, and
    // killed.
    e2e::StartedRun copyRun = e2e::Start(e2e::RequestIn(work, {"-f", "-c", "proj"}, e2e::OutputMode::TwoFiles));
    const pid_t copy = copyRun.pid;
    std::vector<std::string> made;
    for (int round = 0; round < 100000; ++round) {
        made = OtherNames(work, {"proj"});
        if (made.size() == 1 && e2e::ListNames(work + "/" + made[0]).size() >= 10) {
            break;
        }
        usleep(100);
    }
    kill(copy, SIGSTOP);
    siginfo_t info = {};
    const bool ended = waitid(P_PID, static_cast<id_t>(copy), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == copy;
    kill(copy, SIGKILL);
    e2e::Wait(copyRun);
    ASSERT_FALSE(ended) << "the copy was over before it could be killed";
    ASSERT_EQ(made.size(), 1u) << "the copy made no hidden folder, or more than one";
    const std::string temporary = made[0];
    ASSERT_EQ(temporary.rfind(".datemark-", 0), 0u) << temporary;
    const e2e::Manifest left = e2e::TakeManifest(work + "/" + temporary);
    ASSERT_FALSE(left.empty()) << "the killed copy had copied nothing yet";

    // Later runs over the names that begin with a dot act on the user's
    // hidden file and never on the temporary; named exactly, it is not found.
    struct Case {
        std::vector<std::string> args;
        bool pattern;
    };
    const Case cases[] = {
        {{"-f", "-c", ".*"}, true},  {{"-f", ".*"}, true},           {{"-f", "-s", ".*"}, true},
        {{"-f", "-c", ".d*"}, false}, {{"-f", "-c", temporary}, false}, {{"-f", "-s", temporary}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(e2e::Describe(c.args));
        e2e::WriteFileBytes(work + "/.hidden", "the user's");
        const e2e::RunResult r = e2e::Run(e2e::RequestIn(work, c.args));
        EXPECT_EQ(e2e::TakeManifest(work + "/" + temporary), left) << "the temporary was changed";
        if (c.pattern) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::vector<e2e::Pair> pairs = e2e::RelativePairs(r.out, work);
            ASSERT_EQ(pairs.size(), 1u) << r.out;
            EXPECT_EQ(pairs[0].from, ".hidden");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, e2e::Expected(e2e::kMsgFileNotFound, work + "/" + c.args.back()));
        }
        // Nothing but the source, the temporary and the hidden file and
        // what the run made of the hidden file.
        for (const std::string& name : OtherNames(work, {"proj", temporary, ".hidden"})) {
            EXPECT_NE(e2e::FindStamp(name), "") << name;
            EXPECT_NE(name.find("hidden"), std::string::npos) << name << " was made of the temporary";
            unlink((work + "/" + name).c_str());
        }
    }
}

// --- A stop signal ends a run that holds progress lines ----------------------

// The From and To lines of out, which may end in a From line alone; false
// for anything else.
bool ReadProgress(const std::string& out, const std::string& folder, std::vector<std::string>& froms) {
    froms.clear();
    std::size_t at = 0;
    bool wantFrom = true;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        if (end == std::string::npos) {
            return false;
        }
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const std::string head = (wantFrom ? "From = " : "To   = ") + folder + "/";
        if (line.compare(0, head.size(), head) != 0) {
            return false;
        }
        if (wantFrom) {
            froms.push_back(line.substr(head.size()));
        }
        wantFrom = !wantFrom;
    }
    return true;
}

// Empty when every entry that the run acted on is named in its output, no
// entry twice, and at most the last one named was not acted on yet.
std::string OutputProblem(const std::string& out, const std::string& folder, const std::set<std::string>& acted) {
    std::vector<std::string> froms;
    if (!ReadProgress(out, folder, froms)) {
        return "the output is not made of progress lines: " + out;
    }
    std::set<std::string> named(froms.begin(), froms.end());
    if (named.size() != froms.size()) {
        return "an entry is named twice";
    }
    for (const std::string& name : acted) {
        if (named.count(name) == 0) {
            return name + " was acted on, but the output does not name it (" + std::to_string(acted.size()) +
                   " acted on, " + std::to_string(named.size()) + " named)";
        }
    }
    for (std::size_t i = 0; i + 1 < froms.size(); ++i) {
        if (acted.count(froms[i]) == 0) {
            return froms[i] + " is named but was not acted on";
        }
    }
    return "";
}

// The entries of work that carry new times or no longer carry their own
// name, of the files f0000.txt ... that it was made with.
std::set<std::string> ActedOn(const std::string& work, int count, bool timesOnly) {
    std::set<std::string> acted;
    for (int i = 0; i < count; ++i) {
        const std::string path = work + "/" + Numbered(i);
        if (timesOnly ? e2e::GetTimes(path).write != e2e::kOldWriteNs : !e2e::Exists(path)) {
            acted.insert(Numbered(i));
        }
    }
    return acted;
}

// True while the process has an open descriptor on path.
bool HoldsOpen(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : e2e::ListNames(fds)) {
        char target[4096];
        const ssize_t length = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) {
            return true;
        }
    }
    return false;
}

TEST(LinuxAttackStopSignal, TheHeldProgressLinesAreWrittenBeforeTheEnd) {
    E2E_REQUIRE_LINUX_ATTACK();
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int signal : signals) {
        SCOPED_TRACE(strsignal(signal));

        // During a copy, with standard output in a file: the signal waits
        // for the copy's clean-up, and the lines of the copy come out.
        {
            SCOPED_TRACE("during a copy");
            e2e::TempDir dir;
            const std::string work = dir / "work";
            e2e::MakeDirectory(work);
            e2e::WriteFileBytes(work + "/big.bin", std::string(std::size_t{192} << 20, 'b'));
            e2e::StartedRun started = e2e::Start(e2e::RequestIn(work, {"-c", "big.bin"}, e2e::OutputMode::TwoFiles));
            const pid_t run = started.pid;
            bool copying = false;
            for (int round = 0; round < 100000 && !copying; ++round) {
                copying = HoldsOpen(run, work + "/big.bin");
            }
            kill(run, SIGSTOP);
            const bool stillCopying = HoldsOpen(run, work + "/big.bin");
            kill(run, signal);
            kill(run, SIGCONT);
            const e2e::RunResult ending = e2e::Wait(started);
            ASSERT_TRUE(copying && stillCopying) << "the copy was not caught while it read its source";
            EXPECT_EQ(ending.signal, signal);
            const std::string& output = ending.out;
            const std::string stamp = e2e::FindStamp(output);
            EXPECT_EQ(output, e2e::ProgressLines(work + "/big.bin", work + "/" + e2e::Stamped("big.bin", stamp)));
            EXPECT_EQ(e2e::ListNames(work), std::vector<std::string>{"big.bin"});
        }

        // Held up by a full pipe: the signal waits for the write, which
        // carries what was held, and then ends the run.
        {
            SCOPED_TRACE("on a full pipe");
            e2e::TempDir dir;
            const std::string work = dir / "work";
            e2e::MakeDirectory(work);
            // Enough entries that the run writes, and is held up, before
            // its end.
            const int entries = e2e::EntriesFillingHeldOutput(120, 400);
            for (int i = 0; i < entries; ++i) {
                e2e::WriteFileBytes(work + "/" + Numbered(i), "file");
            }
            e2e::RunRequest request = e2e::RequestIn(work, {"-r", "f*"});
            request.pipeCapacity = 4096;
            e2e::StartedRun run = e2e::Start(request);
            const bool held = e2e::WaitUntilHeld(run.outFd);
            kill(run.pid, signal);
            // The pipe is read only after a while: a run that the signal
            // ended at once has lost the write it was held in by then,
            // where reading at once could still let that write through.
            usleep(200 * 1000);
            const e2e::RunResult ending = e2e::Wait(run);
            const std::string& output = ending.out;
            ASSERT_TRUE(held) << "the run was never held up by its output";
            EXPECT_EQ(ending.signal, signal);
            const std::set<std::string> acted = ActedOn(work, entries, false);
            EXPECT_GT(acted.size(), 0u);
            EXPECT_LT(acted.size(), static_cast<std::size_t>(entries));
            EXPECT_EQ(OutputProblem(output, work, acted), "");
        }

        // Anywhere in a walk that writes into a file: stopped at a moment
        // after its first lines went out.
        //
        // The run is stopped by SIGSTOP once its file has grown, which a busy
        // machine may deliver only after the run's end: such a round cannot
        // show anything and is made again, at most five times. Workers may
        // act on a window of entries ahead of the lines written, so the walk
        // is large enough that the stop meets it part-way; a round in which
        // every entry was done before the stop shows nothing either.
        {
            SCOPED_TRACE("between writes");
            constexpr int kFiles = 30000;
            bool caught = false;
            for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
                e2e::TempDir dir;
                const std::string work = dir / "work";
                e2e::MakeDirectory(work);
                for (int i = 0; i < kFiles; ++i) {
                    e2e::WriteFileBytes(work + "/" + Numbered(i), "file");
                    e2e::SetTimes(work + "/" + Numbered(i), e2e::kOldAccessNs, e2e::kOldWriteNs);
                }
                e2e::StartedRun started =
                    e2e::Start(e2e::RequestIn(work, {"-s", "f*"}, e2e::OutputMode::TwoFiles));
                const pid_t run = started.pid;
                struct stat st = {};
                for (int round = 0; round < 1000000 && st.st_size == 0; ++round) {
                    stat(started.outFile.c_str(), &st);
                }
                kill(run, SIGSTOP);
                std::string state = e2e::ProcessState(run);
                for (int wait = 0; wait < 1000 && state != "T" && state != "Z" && !state.empty(); ++wait) {
                    usleep(1000);
                    state = e2e::ProcessState(run);
                }
                caught = state == "T";
                kill(run, signal);
                kill(run, SIGCONT);
                const e2e::RunResult ending = e2e::Wait(started);
                ASSERT_GT(st.st_size, 0) << "the run wrote nothing";
                const std::set<std::string> acted = ActedOn(work, kFiles, true);
                caught = caught && acted.size() < static_cast<std::size_t>(kFiles);
                if (!caught) {
                    continue;
                }
                EXPECT_EQ(ending.signal, signal) << "the run was over before the signal";
                EXPECT_EQ(OutputProblem(ending.out, work, acted), "");
            }
            EXPECT_TRUE(caught) << "the walk was over before the stop in five rounds";
        }
    }
}

// --- A stop signal after standard output has failed --------------------------

// Gives the file at path every block that its file system has left, so that
// a write of any other file there fails with ENOSPC.
bool FillUp(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string block(4096, 'z');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

// True when one more byte does not fit in the file at path.
bool NoByteFits(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool refused = fd >= 0 && write(fd, "x", 1) < 0 && errno == ENOSPC;
    if (fd >= 0) {
        close(fd);
    }
    return refused;
}

// Once a write of standard output has failed, standard output is never
// written again; a stop signal must keep to that too and write none of the
// lines held since, nor stale bytes of lines that were already given up.
TEST(LinuxAttackStopSignal, NothingHeldIsWrittenOnceStandardOutputHasFailed) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    // Each entry's two lines take about 400 bytes, and together they fill
    // the buffer several times, so that it is given up during the walk, at
    // a From line, and then holds fewer bytes than it held just before.
    const int entries = e2e::EntriesFillingHeldOutput(400, 8);
    const std::string longPart(150, 'n');
    for (int i = 0; i < entries; ++i) {
        e2e::WriteFileBytes(work + "/" + longPart + Numbered(i), "file");
    }
    e2e::SmallFileSystem fs(dir / "full", "64k");
    if (!fs.mounted) {
        E2E_SKIP_OR_FAIL(std::string("a tmpfs could not be mounted: ") + std::strerror(errno));
    }
    // Standard output is an empty file on a file system that is full.
    const std::string outFile = fs.path + "/out";
    const std::string filler = fs.path + "/filler";
    e2e::WriteFileBytes(outFile, "");
    ASSERT_TRUE(FillUp(filler)) << std::strerror(errno);
    ASSERT_TRUE(NoByteFits(outFile)) << "the file system still takes a byte";
    ASSERT_EQ(e2e::ReadFileBytes(outFile), "");

    // The tracer holds the run for two seconds after the last entry's
    // rename; meanwhile the file system gets room again and the run gets
    // SIGTERM, which ends it once the delay is over.
    const std::string trace = dir / "trace";
    e2e::StartedRun tracer = e2e::Start(e2e::TracedRequest(
        work, {"-r", "n*.txt"},
        {"strace", "-f", "-qq", "-e", "trace=write,renameat2", "-e",
         "inject=renameat2:delay_exit=2000000:when=" + std::to_string(entries), "-o", trace, "sh", "-c",
         "exec \"$@\" >" + e2e::Quoted(outFile), "sh"}));
    const pid_t run = e2e::TraceeOf(tracer.pid);
    const bool held = run > 0 && e2e::HeldByTracer(run);
    const bool freed = held && unlink(filler.c_str()) == 0;
    if (held) {
        kill(run, SIGTERM);
    }
    const bool stillHeld = e2e::ProcessState(run) == "t";
    const e2e::RunResult ending = e2e::Wait(tracer);
    const std::string traced = e2e::ReadFileBytes(trace);
    ASSERT_TRUE(held) << "the tracer never held the run (process " << run << ", state \"" << e2e::ProcessState(run)
                      << "\", status " << ending.status << "): " << traced << ending.err;
    ASSERT_TRUE(freed) << std::strerror(errno);
    ASSERT_TRUE(stillHeld) << "the run went on before the signal was sent";

    // The first write of standard output failed with nothing written, so
    // whatever the file holds was written after the failure.
    const std::size_t firstWrite = traced.find(" write(1, ");
    ASSERT_NE(firstWrite, std::string::npos) << traced;
    const std::string firstLine = traced.substr(firstWrite, traced.find('\n', firstWrite) - firstWrite);
    ASSERT_NE(firstLine.find("= -1 ENOSPC ("), std::string::npos) << firstLine;
    EXPECT_EQ(ending.signal, SIGTERM) << "status " << ending.status << ": " << ending.err;
    EXPECT_EQ(e2e::ReadFileBytes(outFile), "") << "standard output was written after it had failed";
    EXPECT_EQ(ending.err, "");
}

// --- The listing fails part-way -----------------------------------------------

// The folder of 3,000 files with long names that the listing cases read, in
// several reads of the directory.
void MakeLongNames(const std::string& work) {
    e2e::MakeDirectory(work);
    const std::string filler(40, 'n');
    for (int i = 0; i < 3000; ++i) {
        e2e::WriteFileBytes(work + "/" + filler + Numbered(i), "file");
        e2e::SetTimes(work + "/" + filler + Numbered(i), e2e::kOldAccessNs, e2e::kOldWriteNs);
    }
}

// A run of the target whose reads of the directory fail from the read
// number when on, under the fixed clock where asked; the tracer's log shows
// that the failure was injected.
e2e::RunResult RunWithReadErrors(const e2e::TempDir& dir, const std::string& work,
                                 const std::vector<std::string>& args, const char* when, bool fixedClock = false) {
    const std::string trace = dir / "trace";
    e2e::RunRequest request = e2e::TracedRequest(
        work, args,
        {"strace", "-f", "-qq", "-e", "trace=getdents64", "-e", std::string("inject=getdents64:error=EIO:when=") + when,
         "-o", trace});
    if (fixedClock) {
        request.fixedClockNs = e2e::kFixedClockNs;
    }
    e2e::StartedRun tracer = e2e::Start(request);
    const e2e::RunResult ending = e2e::Wait(tracer);
    const std::string traced = e2e::ReadFileBytes(trace);
    // The tracer words the error in the run's locale, so only its name and
    // the mark of an injected fault are looked for.
    const std::size_t injected = traced.find("= -1 EIO (");
    EXPECT_NE(injected, std::string::npos) << traced;
    EXPECT_NE(traced.find("(INJECTED)", injected), std::string::npos) << traced;
    return ending;
}

TEST(LinuxFaultListing, AReadErrorPartWayFailsTheRunAndTouchesNothing) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    e2e::TempDir dir;
    const std::string work = dir / "work";
    MakeLongNames(work);
    for (const char* option : {"-r", "-c"}) {
        SCOPED_TRACE(option);
        const auto before = Inventory(work);
        // The first read checks that the target matches; from the third on
        // every read of the listing fails, after it has delivered entries.
        const e2e::RunResult ending = RunWithReadErrors(dir, work, {option, "n*.txt"}, "3+");
        EXPECT_EQ(ending.status, 1);
        EXPECT_EQ(ending.out, "");
        EXPECT_EQ(ending.err, e2e::Expected(e2e::kMsgCannotReadFolder, work + ": " + e2e::SystemReason(EIO)));
        EXPECT_EQ(Inventory(work), before);
    }
}

// -s re-times the entries as the listing delivers them, so a listing that
// fails part-way has re-timed those that it read: they are named, exactly
// they, then the failure; status 2. The walk in one thread and the workers
// write the same, whether the listing failed in its first step or after
// the workers had begun.
TEST(LinuxFaultListing, AReadErrorPartWayAfterRetimingsNamesThemAndFails) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    // Every run stamps alike, so that their lines can be compared.
    E2E_REQUIRE_FIXED_CLOCK();
    e2e::TempDir dir;
    const std::string work = dir / "work";
    MakeLongNames(work);
    struct Case {
        const char* when;
        std::size_t fewest;  // how many entries the reads before the failure deliver at least
    };
    const Case cases[] = {{"3+", 1}, {"5+", 1025}};
    for (const Case& c : cases) {
        std::string serialOut;
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string("failing from read ") + c.when + ", --jobs " + jobs);
            const e2e::RunResult ending =
                RunWithReadErrors(dir, work, {"--jobs", jobs, "-s", "n*.txt"}, c.when, true);
            EXPECT_EQ(ending.status, 2);
            EXPECT_EQ(ending.err, e2e::Expected(e2e::kMsgCannotReadFolder, work + ": " + e2e::SystemReason(EIO)));
            std::set<std::string> named;
            std::size_t start = 0;
            for (std::size_t end; (end = ending.out.find('\n', start)) != std::string::npos; start = end + 1) {
                if (ending.out.compare(start, 7, "From = ") == 0) {
                    named.insert(ending.out.substr(start + 7, end - start - 7));
                }
            }
            EXPECT_GE(named.size(), c.fewest);
            EXPECT_LT(named.size(), 3000u);
            for (const std::string& name : e2e::ListNames(work)) {
                const std::string path = work + "/" + name;
                const bool retimed = e2e::GetTimes(path).write != e2e::kOldWriteNs;
                EXPECT_EQ(retimed, named.count(path) == 1) << path;
                e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
            }
            if (serialOut.empty()) {
                serialOut = ending.out;
            } else {
                EXPECT_EQ(ending.out, serialOut);
            }
        }
    }
}

}  // namespace

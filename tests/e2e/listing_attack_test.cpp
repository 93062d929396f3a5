// Attacks and faults around the listing, end to end, against the Linux build
// run as root: another user (nobody) renames a folder above the current
// directory between the moment the run reads its name and the moment it
// lists it; a killed copy leaves its hidden temporary for a later run to
// find; a stop signal ends a run that holds progress lines back; and the
// directory's listing fails part-way. Each window is held open by a
// steering point (a tracer's delay or injected error, a full pipe, a stop
// signal), so each case shows its outcome every time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "manifest.h"
#include "steered_run.h"

namespace {

#define REQUIRE_LINUX_ROOT_AND_STRACE(needsStrace)                                                      \
    do {                                                                                                \
        if (e2e::IsWindows()) {                                                                         \
            GTEST_SKIP() << "a case of the Linux build's platform layer";                              \
        }                                                                                               \
        if (geteuid() != 0) {                                                                           \
            E2E_SKIP_OR_FAIL("the case needs root for the run and the user nobody for the attacker"); \
        }                                                                                               \
        if ((needsStrace) && e2e::Shell("command -v strace") != 0) {                                    \
            E2E_SKIP_OR_FAIL("strace is not installed");                                                \
        }                                                                                               \
    } while (0)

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

// The state letter of a process in /proc ("t" in a tracer's stop), or ""
// once it is gone.
std::string ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2, 1);
}

// The process that a tracer started, once it has started it; -1 after ten
// seconds.
pid_t TraceeOf(pid_t tracer) {
    const std::string path = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    for (int round = 0; round < 1000; ++round) {
        std::ifstream children(path);
        long pid = -1;
        if (children >> pid && pid > 0) {
            return static_cast<pid_t>(pid);
        }
        usleep(10 * 1000);
    }
    return -1;
}

// True once the process has stayed in a tracer's stop for a quarter of a
// second, which only the injected delay holds it in that long.
bool HeldByTracer(pid_t pid) {
    int steady = 0;
    for (int round = 0; round < 400 && steady < 5; ++round) {
        usleep(50 * 1000);
        steady = ProcessState(pid) == "t" ? steady + 1 : 0;
    }
    return steady >= 5;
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
    REQUIRE_LINUX_ROOT_AND_STRACE(true);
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
        // Root's folder vault, which nobody may not enter, holds the same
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
        e2e::StreamFile out;
        e2e::StreamFile err;
        const pid_t tracer = e2e::StartSteered(
            e2e::RequestIn(work, {c.option, c.target}), out.fd, err.fd,
            {"strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=getcwd", "-e", "inject=getcwd:delay_exit=2000000",
             "-o", trace});
        const pid_t run = TraceeOf(tracer);
        const bool held = run > 0 && HeldByTracer(run);
        const std::string name = c.levelsUp == 1 ? "work" : "mid";
        NameSwap swap = {top, name, vault + "/" + name};
        const bool swapped = held && e2e::AsNobody(SwapNameForLink, &swap);
        const bool stillHeld = ProcessState(run) == "t";
        const e2e::Ending ending = e2e::WaitEnding(tracer);
        ASSERT_TRUE(held) << "the tracer never held the run";
        ASSERT_TRUE(swapped) << "nobody could not swap " << name;
        ASSERT_TRUE(stillHeld) << "the run went on before the swap was done";
        ASSERT_NE(e2e::ReadFileBytes(trace).find("getcwd(\"" + work + "\""), std::string::npos)
            << "the run did not read the old name: " << e2e::ReadFileBytes(trace);
        EXPECT_EQ(ending.status, 0) << err.Read();

        EXPECT_EQ(Inventory(vault), vaultBefore) << "the run acted in the folder that the link leads to";
        // The lines name the directory as the run read it; the entries are
        // those of the directory it is in, now under the old name.
        const std::string output = out.Read();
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

}  // namespace

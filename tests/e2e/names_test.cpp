// Names that the Windows build's byte-string calls cannot carry exactly, end
// to end under Wine with code page 932. The byte-string forms of a name that
// the code page does not hold are its best fit ("e" for "é", "\" for "¥",
// "-" for the soft hyphen, "s" for "ß") or "?" for each character that it
// cannot show at all (an emoji is two), and each of them may name another
// file, another folder or a wildcard. A typed target that holds such a
// character is refused before anything is touched; a listed entry whose
// real name is such, or holds a wildcard or a separator, or ends in a dot
// or a blank, fails alone with its message, and the walk goes on. Every
// case holds decoys: the files that the byte-string forms name. A case
// passes only when the entries that it names were acted on, the refused
// ones and every decoy, everywhere in the tree, keep their names, bytes and
// times, and nothing else appeared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The decoys of the typed targets: what the best fit or the "?" of each
// makes of it, beside the file itself. Folders end in "/".
const std::vector<std::string> kTypedTree = {
    "e\U0001F600.txt", "eAB.txt",          "eXY.txt",      "caf\u00E9.txt", "cafe.txt", "sub\u00A5x.txt",
    "sub/",            "sub/x.txt",        "a\u00ADb.txt", "a-b.txt",       "a.txt",    "b.txt",
    "stra\u00DFe.txt", "strase.txt",       "\uD55C.txt",
};

// The same characters in listed names, each beside a plain entry that the
// same pattern lists, and the decoys that the byte-string forms name: one
// inside the folder sub, which the pattern does not list. Wine also lists a
// Linux name that holds "?" or "\" as it stands.
const std::vector<std::string> kListedTree = {
    "plain.txt",       "cafe.txt",   "caf\u00E9.txt", "e\U0001F600.txt", "sub\u00A5x.txt", "sub\\y.txt",
    "a\u00ADb.txt",    "q?.txt",     "sub/",          "sub/x.txt",       "sub/y.txt",      "keep.dat",
    "stra\u00DFe.txt", "\uD55C.txt",
};
// The byte-string listing's names of the entries of kListedTree that the
// walk refuses.
const std::vector<std::string> kListedRefused = {
    "cafe.txt", "e??.txt", "sub\\x.txt", "sub\\y.txt", "a-b.txt", "q?.txt", "strase.txt", "?.txt",
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> tree;
    std::string cwd;                   // the folder of the tree that the run starts in, "" for its top
    std::vector<std::string> acted;    // the entries of cwd that the run acts on
    std::vector<std::string> refused;  // the listed names that fail, as the byte-string listing shows them
    const char* message = nullptr;     // the one message of a run that ends with status 1
};

std::vector<Case> Cases() {
    const auto typed = [](const char* name, std::vector<std::string> args) {
        return Case{name, std::move(args), kTypedTree, "", {}, {}, e2e::kMsgArgumentNotHeld};
    };
    return {
        typed("Emoji", {"e\U0001F600.txt"}),
        typed("AcuteE", {"caf\u00E9.txt"}),
        typed("YenSign", {"sub\u00A5x.txt"}),
        typed("SoftHyphen", {"a\u00ADb.txt"}),
        // Read as "-s", the soft hyphen would make an option of a name.
        typed("SoftHyphenOption", {"\u00ADs", "*.txt"}),
        typed("SharpS", {"stra\u00DFe.txt"}),
        typed("Hangul", {"\uD55C.txt"}),
        // A current folder whose best-fit name names its neighbour.
        {"CurrentFolder", {"a.txt"}, {"jos\u00E9/", "jos\u00E9/a.txt", "jose/", "jose/a.txt"}, "jos\u00E9", {}, {},
         e2e::kMsgNoCurrentDir},
        {"ListedRename", {"-r", "*.txt"}, kListedTree, "", {"plain.txt", "cafe.txt"}, kListedRefused},
        {"ListedCopy", {"-c", "*.txt"}, kListedTree, "", {"plain.txt", "cafe.txt"}, kListedRefused},
        {"ListedTimes", {"-s", "*.txt"}, kListedTree, "", {"plain.txt", "cafe.txt"}, kListedRefused},
        {"ListedRenameAndTimes", {"-t", "*.txt"}, kListedTree, "", {"plain.txt", "cafe.txt"}, kListedRefused},
        {"ListedFolders",
         {"-f", "*.d"},
         {"plain.d/", "plain.d/in.txt", "caf\u00E9.d/", "caf\u00E9.d/in.txt", "e\U0001F600.d/", "e\U0001F600.d/in.txt",
          "sub\u00A5x.d/", "sub\u00A5x.d/in.txt", "sub/", "sub/x.d/", "sub/x.d/in.txt", "a\u00ADb.d/",
          "stra\u00DFe.d/", "\uD55C.d/"},
         "",
         {"plain.d"},
         {"cafe.d", "e??.d", "sub\\x.d", "a-b.d", "strase.d", "?.d"}},
        // A path drops a dot or a blank at the end of a name, so "x." and
        // "x " would name x.
        {"ListedTrailingDotAndBlank", {"-c", "x*"}, {"x", "x.", "x "}, "", {"x"}, {"x.", "x "}},
    };
}

// A case is named by its name in the test's own name and in its messages.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

enum class Act { Rename, Copy, Retime, RenameRetime };

Act ActOf(const std::vector<std::string>& args) {
    bool copy = false;
    bool times = false;
    for (const std::string& arg : args) {
        if (arg == "-s") {
            return Act::Retime;
        }
        copy = copy || arg == "-c";
        times = times || arg == "-t";
    }
    return copy ? Act::Copy : times ? Act::RenameRetime : Act::Rename;
}

// What one entry shows: "file: BYTES" or "folder", and its times: "old" for
// those that the case gave it, "moment" for the run's own, "any" where the
// act may leave either (a copy reads its source).
std::string Shown(const std::string& bytes, bool folder, const std::string& times) {
    return (folder ? std::string("folder") : "file: " + bytes) + ", times " + times;
}

// Every entry below root as it stands, times read before any bytes, so that
// reading cannot move them.
void ReadTree(const std::string& root, const std::string& relative, const std::string& stamp,
              std::map<std::string, std::string>& tree) {
    for (const std::string& name : e2e::ListNames(relative.empty() ? root : root + "/" + relative)) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = root + "/" + rel;
        const e2e::Times times = e2e::GetTimes(path);
        std::string shownTimes = "old";
        if (times.access != e2e::kOldAccessNs || times.write != e2e::kOldWriteNs) {
            shownTimes = e2e::TimesProblem(path, stamp, e2e::kFixedClockNs, e2e::kFixedClockNs).empty()
                             ? "moment"
                             : std::to_string(times.access) + "/" + std::to_string(times.write);
        }
        const bool folder = e2e::IsDirectory(path);
        tree[rel] = Shown(folder ? std::string() : e2e::ReadFileBytes(path), folder, shownTimes);
        if (folder) {
            ReadTree(root, rel, stamp, tree);
        }
    }
}

// The tree that the case's acts leave: each acted entry of cwd, with
// everything in it, renamed, copied or re-timed, and every other entry as
// the case made it.
std::map<std::string, std::string> ExpectedTree(const Case& c, const std::string& stamp) {
    const Act act = ActOf(c.args);
    const std::string inCwd = c.cwd.empty() ? std::string() : c.cwd + "/";
    std::map<std::string, std::string> tree;
    for (const std::string& entry : c.tree) {
        const bool folder = entry.back() == '/';
        const std::string rel = folder ? entry.substr(0, entry.size() - 1) : entry;
        const std::string bytes = folder ? std::string() : "contents of " + rel;
        std::string top;
        if (rel.compare(0, inCwd.size(), inCwd) == 0) {
            top = rel.substr(inCwd.size(), rel.find('/', inCwd.size()) - inCwd.size());
        }
        bool acted = false;
        for (const std::string& name : c.acted) {
            acted = acted || name == top;
        }
        if (!acted) {
            tree[rel] = Shown(bytes, folder, "old");
            continue;
        }
        const bool itself = rel == inCwd + top;
        const std::string moved = inCwd + e2e::Stamped(top, stamp) + rel.substr(inCwd.size() + top.size());
        switch (act) {
            case Act::Rename: tree[moved] = Shown(bytes, folder, "old"); break;
            case Act::Copy:
                tree[rel] = Shown(bytes, folder, "any");
                tree[moved] = Shown(bytes, folder, "any");
                break;
            case Act::Retime: tree[rel] = Shown(bytes, folder, itself ? "moment" : "old"); break;
            case Act::RenameRetime: tree[moved] = Shown(bytes, folder, itself ? "moment" : "old"); break;
        }
    }
    return tree;
}

class WindowsNames : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsNames, OnlyWhatWasNamedIsActedOn) {
    E2E_REQUIRE_FIXED_CLOCK();
    const Case& c = GetParam();
    e2e::TempDir dir;
    for (const std::string& entry : c.tree) {
        if (entry.back() == '/') {
            e2e::MakeDirectory(dir / entry.substr(0, entry.size() - 1));
        } else {
            e2e::WriteFileBytes(dir / entry, "contents of " + entry);
        }
    }
    // Folders get their times once everything in them is made.
    for (const std::string& entry : c.tree) {
        e2e::SetTimes(dir / entry, e2e::kOldAccessNs, e2e::kOldWriteNs);
    }
    const std::string cwd = c.cwd.empty() ? dir.path() : dir / c.cwd;
    e2e::RunRequest request = e2e::RequestIn(cwd, c.args);
    request.fixedClockNs = e2e::kFixedClockNs;
    const e2e::RunResult r = e2e::Run(request);
    const std::string stamp = e2e::StampAt(e2e::kFixedClockNs);

    std::map<std::string, std::string> after;
    ReadTree(dir.path(), "", stamp, after);
    std::map<std::string, std::string> expected = ExpectedTree(c, stamp);
    for (auto& [path, shown] : after) {
        const auto wanted = expected.find(path);
        if (wanted != expected.end() && wanted->second.size() > 3 &&
            wanted->second.compare(wanted->second.size() - 3, 3, "any") == 0) {
            shown = shown.substr(0, shown.rfind("times ")) + "times any";
        }
    }
    EXPECT_EQ(after, expected);

    if (c.message != nullptr) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e2e::Expected(c.message));
        return;
    }
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    for (const std::string& name : c.acted) {
        lines.push_back(e2e::ProgressLines(cwd + "/" + name, cwd + "/" + e2e::Stamped(name, stamp)));
    }
    EXPECT_TRUE(e2e::IsBlocksInSomeOrder(r.out, lines)) << r.out;
    std::vector<std::string> messages;
    for (const std::string& listed : c.refused) {
        messages.push_back(e2e::Expected(e2e::kMsgListedNameUnusable, e2e::ProgramPath(cwd) + "\\" + listed));
    }
    EXPECT_TRUE(e2e::IsBlocksInSomeOrder(r.err, messages)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(WindowsCodePage932, WindowsNames, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The program's own name as typed is skipped whole and never read, so a
// folder whose name the code page cannot hold may hold the program: the run
// acts as from any other folder.
TEST(WindowsCommandLine, AProgramInAFolderThatTheCodePageCannotNameRuns) {
    E2E_REQUIRE_FIXED_CLOCK();
    e2e::TempDir dir;
    e2e::MakeDirectory(dir / "b\u00EFn");
    e2e::WriteFileBytes(dir / "b\u00EFn/datemark.exe", e2e::ReadFileBytes(std::getenv("DATEMARK_EXE")));
    e2e::MakeDirectory(dir / "work");
    e2e::WriteFileBytes(dir / "work/a.txt", "a");
    e2e::RunRequest request = e2e::RequestIn(dir / "work", {"a.txt"});
    request.program = dir / "b\u00EFn/datemark.exe";
    request.fixedClockNs = e2e::kFixedClockNs;
    const e2e::RunResult r = e2e::Run(request);
    const std::string stamped = e2e::Stamped("a.txt", e2e::StampAt(e2e::kFixedClockNs));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, e2e::ProgressLines(dir / "work/a.txt", dir / ("work/" + stamped)));
    EXPECT_EQ(e2e::ListNames(dir / "work"), std::vector<std::string>{stamped});
}

}  // namespace

// On a file system whose every handle is a path on a server (sshfs), which
// the server resolves anew for each call: where another user can change a
// folder on the way, nothing is done, since no look shows what a later call
// reaches, and what that user puts in place on the server is never reached;
// in the run's own folders the acts are done, and a copy that fails stays
// under the name that its message gives. Each case mounts sshfs of a folder
// that an sshd of its own serves (mounts.h); nobody, the attacker, works on
// the server's side. The folders of a case are made there before the run
// first looks at them through the mount, whose driver keeps what it has seen
// for a while.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "attack_support.h"
#include "failure_messages.h"
#include "harness.h"
#include "manifest.h"
#include "mounts.h"

namespace {

void MakeFile(const std::string& path, const std::string& contents) {
    e2e::WriteFileBytes(path, contents);
    e2e::SetModeBits(path, 0640);
    e2e::SetTimes(path, e2e::kOldAccessNs, e2e::kOldWriteNs);
}

void MakeFolder(const std::string& path) {
    e2e::MakeDirectory(path);
    e2e::SetModeBits(path, 0755);
}

// The refusal's reason, naming the folder that another user can change.
std::string SharedReason(const std::string& folder) {
    return e2e::CatalogueBytes(e2e::kReasonSharedFolder, folder);
}

// What the message adds where an unfinished copy had to stay.
std::string LeftNote(const std::string& left) {
    return " " + e2e::RefusalReason(("(未完成のコピ\u30FCは " + left + " に残っています)").c_str());
}

// The marks of every entry of a folder on the server, by name, so that any
// change of a mode, a time or an entry shows.
std::string MarksBelow(const std::string& stored) {
    std::string text;
    for (const auto& entry : e2e::TakeManifest(stored)) {
        text += entry.first + " " + e2e::Marks(stored + "/" + entry.first) + "\n";
    }
    return text;
}

// The name of a copy's hidden folder that a run left in a folder, or "".
std::string HiddenCopy(const std::string& stored) {
    for (const std::string& name : e2e::ListNames(stored)) {
        if (name.compare(0, 10, ".datemark-") == 0) {
            return name;
        }
    }
    return std::string();
}

class PathHandleMatrix : public e2e::MountedMatrix {
protected:
    // A folder of the case's own, as the program sees it through the mount,
    // made on the server's side with two files and a folder tree of root's.
    std::string ServedFolder(const std::string& name) {
        const std::string work = fs_.point + "/" + name;
        const std::string stored = fs_.Stored(work);
        MakeFolder(stored);
        MakeFile(stored + "/a.txt", "a of root's");
        MakeFile(stored + "/b.txt", "b of root's");
        MakeFolder(stored + "/tree");
        MakeFolder(stored + "/tree/sub");
        MakeFile(stored + "/tree/sub/in.txt", "in of root's");
        return work;
    }
};

// How a folder is open to another user on the server, and what the
// message names: the folder that was listed, the one above it, or the one
// inside a copied folder.
struct Sharing {
    const char* label;
    enum Kind { RootsOwn, Nobodys, GroupWrite, OthersWrite, AclForNobody, NobodysAbove, NobodysCopied, NobodysInside } kind;
    std::vector<std::string> args;
};

TEST_P(PathHandleMatrix, WhereAnotherUserCanChangeAFolderOnTheWayNothingIsDone) {
    E2E_REQUIRE_TOOL("setfacl");
    const Sharing cases[] = {
        {"root's own folder", Sharing::RootsOwn, {"-s", "*.txt"}},
        {"root's own folder", Sharing::RootsOwn, {"-c", "*.txt"}},
        {"root's own folder", Sharing::RootsOwn, {"-f", "-c", "tree"}},
        {"root's own folder", Sharing::RootsOwn, {"-r", "*.txt"}},
        {"nobody's folder", Sharing::Nobodys, {"-s", "*.txt"}},
        {"nobody's folder", Sharing::Nobodys, {"-r", "*.txt"}},
        {"nobody's folder", Sharing::Nobodys, {"-c", "-t", "*.txt"}},
        {"nobody's folder", Sharing::Nobodys, {"-f", "-c", "tree"}},
        {"nobody's folder", Sharing::Nobodys, {"--dry-run", "-c", "a.txt"}},
        {"a folder that its group may write", Sharing::GroupWrite, {"-c", "a.txt"}},
        {"a folder that others may write", Sharing::OthersWrite, {"-s", "a.txt"}},
        {"a folder that an ACL entry opens to nobody", Sharing::AclForNobody, {"-r", "a.txt"}},
        {"root's folder in nobody's", Sharing::NobodysAbove, {"-s", "*.txt"}},
        {"root's folder with nobody's to copy", Sharing::NobodysCopied, {"-f", "-c", "tree"}},
        {"root's folder with nobody's inside", Sharing::NobodysInside, {"-f", "-c", "tree"}},
    };
    int row = 0;
    for (const Sharing& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ": " + e2e::Describe(c.args));
        const std::string above = fs_.point + "/case" + std::to_string(++row);
        MakeFolder(fs_.Stored(above));
        const std::string work = ServedFolder(above.substr(fs_.point.size() + 1) + "/work");
        const std::string stored = fs_.Stored(work);
        std::string folder = work;  // the folder that the message names
        switch (c.kind) {
            case Sharing::RootsOwn:
                break;
            case Sharing::Nobodys:
                ASSERT_EQ(chown(stored.c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
                break;
            case Sharing::GroupWrite:
                e2e::SetModeBits(stored, 0775);
                break;
            case Sharing::OthersWrite:
                e2e::SetModeBits(stored, 01777);
                break;
            case Sharing::AclForNobody:
                ASSERT_EQ(e2e::Shell("setfacl -m u:nobody:rwx " + e2e::Quoted(stored)), 0);
                break;
            case Sharing::NobodysAbove:
                ASSERT_EQ(chown(fs_.Stored(above).c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
                folder = above;
                break;
            case Sharing::NobodysCopied:
                ASSERT_EQ(chown((stored + "/tree").c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
                folder = work + "/tree";
                break;
            case Sharing::NobodysInside:
                ASSERT_EQ(chown((stored + "/tree/sub").c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
                folder = work + "/tree/sub";
                break;
        }
        const std::string marksBefore = MarksBelow(stored);
        const std::string folderMarks = e2e::Marks(stored);
        const e2e::Manifest before = e2e::TakeManifest(stored);

        const e2e::RunResult result = e2e::Run(work, c.args);
        const std::vector<e2e::Pair> pairs = e2e::RelativePairs(result.out, work);
        ASSERT_FALSE(pairs.empty()) << result.out;
        if (c.kind == Sharing::RootsOwn) {
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            for (const e2e::Pair& pair : pairs) {
                EXPECT_TRUE(e2e::Exists(stored + "/" + (c.args[0] == "-s" ? pair.from : pair.to)));
            }
            continue;
        }
        // Every entry fails with the one reason, in the order of its lines;
        // nothing of the folder changes, not even a time.
        EXPECT_EQ(result.status, 2);
        const std::string verb = c.args[0] == "-s"   ? e2e::kMsgTimeFailed
                                 : c.args[0] == "-r" ? e2e::kMsgRenameFailed
                                                     : e2e::kMsgCopyFailed;
        std::string expected;
        const std::string left = HiddenCopy(stored);
        for (const e2e::Pair& pair : pairs) {
            expected += e2e::FailureMessage(verb, work + "/" + pair.from,
                                            SharedReason(folder) + (left.empty() ? "" : LeftNote(work + "/" + left)));
        }
        EXPECT_EQ(result.err, expected);
        e2e::Manifest after = e2e::TakeManifest(stored);
        if (c.kind == Sharing::NobodysInside) {
            // The copy had begun when it met the folder: it stays, hidden
            // and named, since nothing there shows what a removal reaches.
            ASSERT_FALSE(left.empty());
            for (auto it = after.begin(); it != after.end();) {
                it = it->first.compare(0, left.size(), left) == 0 ? after.erase(it) : std::next(it);
            }
            EXPECT_EQ(e2e::Shell("rm -rf " + e2e::Quoted(stored + "/" + left)), 0);
        } else {
            EXPECT_EQ(left, "");
            EXPECT_EQ(e2e::Marks(stored), folderMarks);
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(MarksBelow(stored), marksBefore);
    }
}

// What nobody does on the server while the run is held, in its own folder.
struct ServerAttack {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> tracer;  // strace's options that hold the run
    // The entry of nobody's folder (as stored) that nobody turns into a link
    // to root's secret: a listed file, or the copy's stamped name.
    std::string swapped;
};

struct LinkSwap {
    std::string entry;
    std::string secret;
};

// Takes the entry's name for a link to root's secret, as the owner of the
// folder may.
bool PutLinkInPlace(void* context) {
    const LinkSwap& swap = *static_cast<LinkSwap*>(context);
    return unlink(swap.entry.c_str()) == 0 && symlink(swap.secret.c_str(), swap.entry.c_str()) == 0;
}

// True once the run is held by its tracer; false as soon as it has ended.
bool HeldOrEnded(pid_t pid) {
    int steady = 0;
    for (int round = 0; round < 400 && steady < 5; ++round) {
        usleep(50 * 1000);
        const std::string state = e2e::ProcessState(pid);
        if (state.empty()) {
            return false;
        }
        steady = state == "t" ? steady + 1 : 0;
    }
    return steady >= 5;
}

// nobody owns the folder that root works in, and once the run has looked at
// an entry, or made the copy's name, nobody turns that name on the server
// into a link to root's secret elsewhere. A copy's mode and times, or -s's
// times, would go by that path to the secret; the run acts on nothing there
// at all, so the secret keeps its mode and its times.
TEST_P(PathHandleMatrix, WhatNobodyPutsInPlaceOnTheServerIsNeverReached) {
    E2E_REQUIRE_LINUX_ATTACK();
    E2E_REQUIRE_TOOL("strace");
    E2E_REQUIRE_FIXED_CLOCK();
    chmod(dir_.path().c_str(), 0755);
    const std::string stamped = e2e::Stamped("a.txt", e2e::StampAt(e2e::kFixedClockNs));
    // The run is held for two seconds before it sets its first mode and its
    // first time.
    const std::vector<std::string> beforeModeAndTimes = {"-e", "trace=fchmod,utimensat", "-e",
                                                         "inject=fchmod,utimensat:delay_enter=2000000:when=1"};
    const ServerAttack cases[] = {
        {"the new name of a copy", {"-c", "a.txt"}, beforeModeAndTimes, stamped},
        {"a file to re-time", {"-s", "a.txt"}, beforeModeAndTimes, "a.txt"},
    };
    int row = 0;
    for (const ServerAttack& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string work = ServedFolder("attack" + std::to_string(++row));
        const std::string stored = fs_.Stored(work);
        ASSERT_EQ(chown(stored.c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
        const std::string secret = e2e::MakeVault(dir_, "secret" + std::to_string(row)) + "/secret" + std::to_string(row);
        const std::string secretBefore = e2e::Marks(secret);

        e2e::RunRequest request = e2e::UnderStrace(work, c.args, c.tracer);
        request.fixedClockNs = e2e::kFixedClockNs;
        e2e::StartedRun tracer = e2e::Start(request);
        // A run that acts on nothing may be over before its tracer's child
        // is seen at all.
        const pid_t run = e2e::TraceeOf(tracer.pid);
        LinkSwap swap = {stored + "/" + c.swapped, secret};
        const bool swapped = run > 0 && HeldOrEnded(run) && e2e::AsNobody(PutLinkInPlace, &swap);
        const e2e::RunResult result = e2e::Wait(tracer);

        EXPECT_EQ(e2e::Marks(secret), secretBefore) << (swapped ? "nobody's link led the run there" : "");
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, e2e::FailureMessage(c.args[0] == "-s" ? e2e::kMsgTimeFailed : e2e::kMsgCopyFailed,
                                                  work + "/a.txt", SharedReason(work)));
        EXPECT_EQ(e2e::HoldersOutside(dir_.path(), "vault", e2e::ReadFileBytes(secret)), "");
    }
}

// A file's copy that fails there (beyond the run's file-size limit) stays
// too, under the name that the message gives, since nothing shows that the
// name still leads to it; a folder's copy stays whole under its hidden name.
TEST_P(PathHandleMatrix, AFailedCopyStaysUnderTheNameThatTheMessageGives) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        const std::string work = FreshDirectory();
        const std::string source = folder ? "tree" : "big.txt";
        const std::string big = folder ? work + "/tree/big.txt" : work + "/big.txt";
        if (folder) {
            MakeFolder(work + "/tree");
        }
        MakeFile(big, std::string(64 * 1024, 'x'));
        e2e::RunRequest request = e2e::RequestIn(work, folder ? std::vector<std::string>{"-f", "-c", source}
                                                              : std::vector<std::string>{"-c", source});
        request.fixedClockNs = e2e::kFixedClockNs;
        request.fileSizeLimit = 4096;
        const e2e::RunResult result = e2e::Run(request);
        std::string left;
        for (const std::string& name : e2e::ListNames(work)) {
            if (name != source) {
                left = name;
            }
        }
        const std::string expected = folder ? ".datemark-" : e2e::Stamped(source, e2e::StampAt(e2e::kFixedClockNs));
        EXPECT_EQ(left.compare(0, expected.size(), expected), 0) << left;
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, e2e::FailureMessage(e2e::kMsgCopyFailed, work + "/" + source,
                                                  e2e::SystemReason(EFBIG) + LeftNote(work + "/" + left)));
    }
}

INSTANTIATE_TEST_SUITE_P(Linux, PathHandleMatrix,
                         ::testing::Values(e2e::FileSystem{"sshfs", e2e::Driver::Sshfs, {e2e::kSecondNs},
                                                           {e2e::kSecondNs}, true, true, true, 2000}),
                         e2e::NameOf);

}  // namespace

// Who owns a copy, end to end: as root, a copy of another user's file, and
// every entry of a copy of another user's folder tree, take the source's
// owner and group, as cp -a gives them, whatever group the directory would
// give a new entry; set-id bits come along where the copy has exactly the
// source's owner and group, and stay behind where it has not, while a
// folder's sticky and set-group-id bits and a FIFO's exact bits come along.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "manifest.h"

namespace {

struct Owned {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

Owned OwnerOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return Owned{st.st_uid, st.st_gid, st.st_mode & 07777};
}

}  // namespace

TEST(LinuxSafety, ACopyByRootTakesTheOwnerAndGroupOfEachSourceEntry) {
    if (geteuid() != 0) {
        E2E_SKIP_OR_FAIL("only root may give a copy to another user");
    }
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    const uid_t nobody = e2e::NobodyUid();
    const gid_t nogroup = e2e::NobodyGid();

    // A file of nobody's with its set-user-id bit, and a tree of nobody's
    // with a folder inside, a file in it with both set-id bits, a link and
    // a FIFO.
    const std::string file = work + "/tool";
    e2e::WriteFileBytes(file, "nobody's program");
    const std::string tree = work + "/tree";
    e2e::MakeDirectory(tree);
    e2e::MakeDirectory(tree + "/inner");
    e2e::WriteFileBytes(tree + "/inner/notes.txt", "nobody's notes");
    ASSERT_EQ(symlink("inner/notes.txt", (tree + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/pipe").c_str(), 0600), 0);
    const std::vector<std::string> entries = {"", "/inner", "/inner/notes.txt", "/link", "/pipe"};
    for (const std::string& entry : entries) {
        ASSERT_EQ(lchown((tree + entry).c_str(), nobody, nogroup), 0) << entry;
    }
    ASSERT_EQ(chown(file.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(chmod(file.c_str(), 04755), 0);
    ASSERT_EQ(chmod(tree.c_str(), 02750), 0);
    ASSERT_EQ(chmod((tree + "/inner/notes.txt").c_str(), 06750), 0);

    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-c", "tool"}));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.result.err, "");
    const std::string fileCopy = work + "/" + e2e::Stamped("tool", run.stamp);
    ASSERT_EQ(run.result.out, e2e::ProgressLines(file, fileCopy));
    const Owned copied = OwnerOf(fileCopy);
    EXPECT_EQ(copied.uid, nobody);
    EXPECT_EQ(copied.gid, nogroup);
    EXPECT_EQ(copied.mode, 04755u) << "a copy with its source's owner and group keeps the set-user-id bit";

    run = e2e::RunTimed(e2e::RequestIn(work, {"-f", "-c", "tree"}));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.result.err, "");
    const std::string treeCopy = work + "/" + e2e::Stamped("tree", run.stamp);
    ASSERT_EQ(run.result.out, e2e::ProgressLines(tree, treeCopy));
    for (const std::string& entry : entries) {
        SCOPED_TRACE("tree" + entry);
        const Owned owned = OwnerOf(treeCopy + entry);
        EXPECT_EQ(owned.uid, nobody);
        EXPECT_EQ(owned.gid, nogroup);
    }
    EXPECT_EQ(OwnerOf(treeCopy).mode, 02750u) << "a folder that keeps its group keeps its set-group-id bit";
    EXPECT_EQ(OwnerOf(treeCopy + "/inner/notes.txt").mode, 06750u);
    EXPECT_EQ(e2e::ReadFileBytes(treeCopy + "/inner/notes.txt"), "nobody's notes");
}

// A copy that another user makes of root's set-id program, and of a tree
// that holds one, is that user's: the set-id bits stay behind, or the copy
// would run as its new owner with the bits that root gave its own.
TEST(LinuxSafety, ACopyThatTakesAnotherOwnerLeavesTheSetIdBitsBehind) {
    if (geteuid() != 0) {
        E2E_SKIP_OR_FAIL("the source must be root's and the run another user's");
    }
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    e2e::GiveToNobody(work);
    e2e::WriteFileBytes(work + "/tool", "root's program");
    ASSERT_EQ(chmod((work + "/tool").c_str(), 06755), 0);
    e2e::MakeDirectory(work + "/tree");
    e2e::WriteFileBytes(work + "/tree/tool", "root's program");
    ASSERT_EQ(chmod((work + "/tree/tool").c_str(), 04755), 0);
    ASSERT_EQ(chmod((work + "/tree").c_str(), 02755), 0);

    for (const char* entry : {"tool", "tree"}) {
        SCOPED_TRACE(entry);
        e2e::RunRequest request = e2e::RequestIn(work, {"-f", "-c", entry});
        request.unprivileged = true;
        const e2e::TimedRun run = e2e::RunTimed(request);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        const std::string copy = work + "/" + e2e::Stamped(entry, run.stamp);
        EXPECT_EQ(OwnerOf(copy).uid, e2e::NobodyUid());
        if (std::string(entry) == "tool") {
            EXPECT_EQ(OwnerOf(copy).mode, 0755u);
        } else {
            EXPECT_EQ(OwnerOf(copy).mode, 0755u) << "nor does a folder keep the set-group-id bit with another group";
            EXPECT_EQ(OwnerOf(copy + "/tool").mode, 0755u);
        }
    }
}

// In a set-group-id folder every new entry takes the folder's group: a copy
// of root's that kept it would be open to the folder's group. The copy takes
// its source's group, as cp -a does, and the bits that go with the entry.
TEST(LinuxSafety, InASetGroupIdFolderACopyKeepsItsSourcesGroupAndBits) {
    if (geteuid() != 0) {
        E2E_SKIP_OR_FAIL("only root may give a copy to another user");
    }
    e2e::TempDir dir;
    const std::string work = dir / "work";
    e2e::MakeDirectory(work);
    ASSERT_EQ(chown(work.c_str(), e2e::NobodyUid(), e2e::NobodyGid()), 0);
    ASSERT_EQ(chmod(work.c_str(), 02775), 0);

    const std::string file = work + "/secret";
    e2e::WriteFileBytes(file, "root's secret");
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // A tree of root's: a sticky folder that anyone may write to, a
    // set-group-id folder, and a FIFO whose bits the umask would narrow.
    const std::string tree = work + "/tree";
    e2e::MakeDirectory(tree);
    e2e::MakeDirectory(tree + "/drop");
    e2e::MakeDirectory(tree + "/shared");
    ASSERT_EQ(mkfifo((tree + "/pipe").c_str(), 0600), 0);
    struct Expected {
        const char* entry;
        mode_t mode;
    };
    const Expected expected[] = {{"", 0750}, {"/drop", 01777}, {"/shared", 02775}, {"/pipe", 0666}};
    for (const Expected& e : expected) {
        ASSERT_EQ(lchown((tree + e.entry).c_str(), 0, 0), 0) << e.entry;
        ASSERT_EQ(chmod((tree + e.entry).c_str(), e.mode), 0) << e.entry;
    }

    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-c", "secret"}));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const Owned copied = OwnerOf(work + "/" + e2e::Stamped("secret", run.stamp));
    EXPECT_EQ(copied.gid, 0u) << "the copy took the folder's group";
    EXPECT_EQ(copied.mode, 0640u);

    run = e2e::RunTimed(e2e::RequestIn(work, {"-f", "-c", "tree"}));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string treeCopy = work + "/" + e2e::Stamped("tree", run.stamp);
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string("tree") + e.entry);
        const Owned owned = OwnerOf(treeCopy + e.entry);
        EXPECT_EQ(owned.uid, 0u);
        EXPECT_EQ(owned.gid, 0u) << "the copy took the folder's group";
        EXPECT_EQ(owned.mode, e.mode);
    }
}

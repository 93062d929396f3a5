// Who owns a copy, end to end: as root, a copy of another user's file, and
// every entry of a copy of another user's folder tree, take the source's
// owner and group, as cp -a gives them, and no set-id bit comes along.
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
    // with a folder inside, a file in it, a link and a FIFO.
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

    e2e::TimedRun run = e2e::RunTimed(e2e::RequestIn(work, {"-c", "tool"}));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.result.err, "");
    const std::string fileCopy = work + "/" + e2e::Stamped("tool", run.stamp);
    ASSERT_EQ(run.result.out, e2e::ProgressLines(file, fileCopy));
    const Owned copied = OwnerOf(fileCopy);
    EXPECT_EQ(copied.uid, nobody);
    EXPECT_EQ(copied.gid, nogroup);
    EXPECT_EQ(copied.mode, 0755u) << "the set-user-id bit must stay behind";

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
    EXPECT_EQ(OwnerOf(treeCopy).mode, 0750u) << "the set-group-id bit must stay behind";
    EXPECT_EQ(e2e::ReadFileBytes(treeCopy + "/inner/notes.txt"), "nobody's notes");
}

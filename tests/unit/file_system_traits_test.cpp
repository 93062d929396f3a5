// The Linux layer's reading of a file system: the row of traits chosen from
// its type and driver, the driver found in a line of the mount table, and
// the one classifier of the errno values that say a means is not offered.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/traits.h"

namespace {

using platform::posix::Ability;
using platform::posix::Answer;
using platform::posix::Classify;
using platform::posix::FileSystemTraits;
using platform::posix::Means;
using platform::posix::RenameStep;
using platform::posix::TraitsFor;

std::vector<RenameStep> Steps(const FileSystemTraits& traits) {
    std::vector<RenameStep> steps;
    for (RenameStep step : traits.renameSteps) {
        if (step == RenameStep::End) {
            break;
        }
        steps.push_back(step);
    }
    return steps;
}

TEST(FileSystemTraits, FusefatIsToldByItsDriverAndRenamesNoFolderAndUsesNoReservation) {
    const FileSystemTraits fusefat = TraitsFor(platform::posix::kFuseType, "fuse.fusefat");
    EXPECT_STREQ(fusefat.name, "fusefat");
    EXPECT_FALSE(fusefat.foldersMayBeRenamed);
    EXPECT_EQ(fusefat.folderReplace, Ability::No);
    const std::vector<RenameStep> steps = Steps(fusefat);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), RenameStep::CheckThenRename);
    for (RenameStep step : steps) {
        EXPECT_NE(step, RenameStep::MoveOntoReservation);
    }

    // Another FUSE driver, or none read, gets the row that tries every means.
    for (const char* driver : {"fuse.sshfs", "fuseblk", "fuse.fusefatx", "fuse", ""}) {
        const FileSystemTraits other = TraitsFor(platform::posix::kFuseType, driver);
        EXPECT_STREQ(other.name, "other") << driver;
        EXPECT_TRUE(other.foldersMayBeRenamed) << driver;
        EXPECT_EQ(Steps(other), (std::vector<RenameStep>{RenameStep::NoReplaceRename, RenameStep::LinkThenUnlink,
                                                         RenameStep::MoveOntoReservation}))
            << driver;
    }
    EXPECT_TRUE(platform::posix::TypeNeedsDriver(platform::posix::kFuseType));
    EXPECT_FALSE(platform::posix::TypeNeedsDriver(platform::posix::kExt4Type));
}

TEST(FileSystemTraits, TheKernelsOwnFileSystemsByType) {
    struct Row {
        unsigned long type;
        const char* name;
    };
    for (const Row& row : {Row{platform::posix::kExt4Type, "ext4"}, Row{platform::posix::kXfsType, "xfs"},
                           Row{platform::posix::kBtrfsType, "btrfs"}, Row{platform::posix::kTmpfsType, "tmpfs"}}) {
        const FileSystemTraits traits = TraitsFor(row.type, "");
        EXPECT_STREQ(traits.name, row.name);
        EXPECT_EQ(Steps(traits).front(), RenameStep::NoReplaceRename) << row.name;
        EXPECT_EQ(traits.unnamedFile, Ability::Yes) << row.name;
        EXPECT_EQ(traits.timeGrain, 1) << row.name;
        EXPECT_TRUE(traits.foldersMayBeRenamed) << row.name;
    }
    // The kernel's FAT links nothing and keeps times to 2 seconds.
    const FileSystemTraits fat = TraitsFor(platform::posix::kFatType, "");
    EXPECT_EQ(fat.stepWorks[static_cast<int>(RenameStep::LinkThenUnlink)], Ability::No);
    EXPECT_EQ(fat.timeGrain, 2000000000L);
    EXPECT_EQ(fat.xattrs, Ability::No);
    // A type that the table does not know is found out by trying.
    const FileSystemTraits unknown = TraitsFor(0x12345678, "");
    EXPECT_STREQ(unknown.name, "other");
    EXPECT_EQ(unknown.unnamedFile, Ability::Unknown);
}

TEST(MountLineType, TheTypeOfTheLineOfTheDeviceAlone) {
    struct Case {
        std::string line;
        const char* device;
        const char* type;  // nullptr: the line does not answer
    };
    const std::vector<Case> cases = {
        {"36 35 0:44 / /mnt/fat rw,nosuid,nodev - fuse.fusefat /dev/loop0 rw,user_id=0\n", "0:44", "fuse.fusefat"},
        // Optional fields before the separator.
        {"41 28 0:45 / /mnt/s rw shared:7 master:2 - fuse.sshfs u@h:/ rw\n", "0:45", "fuse.sshfs"},
        {"29 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n", "8:1", "ext4"},
        // Another device, one whose number only begins alike, or a line cut
        // short is no answer.
        {"36 35 0:44 / /mnt/fat rw - fuse.fusefat /dev/loop0 rw\n", "0:4", nullptr},
        {"36 35 0:44 / /mnt/fat rw - fuse.fusefat /dev/loop0 rw\n", "0:45", nullptr},
        {"36 35 0:44 / /mnt/fat rw\n", "0:44", nullptr},
        {"36 35 0:44", "0:44", nullptr},
        {"", "0:44", nullptr},
    };
    for (const Case& c : cases) {
        std::string type = "unchanged";
        const int found = platform::posix::MountLineType(c.line, c.device, type);
        if (c.type == nullptr) {
            EXPECT_EQ(found, 0) << c.line;
            EXPECT_EQ(type, "unchanged") << c.line;
        } else {
            EXPECT_EQ(found, 1) << c.line;
            EXPECT_EQ(type, c.type) << c.line;
        }
    }
}

TEST(Classify, EachMeansReadsItsOwnAnswers) {
    struct Case {
        Means means;
        int error;
        Answer answer;
    };
    const std::vector<Case> cases = {
        // A call that the kernel or the file system lacks.
        {Means::NoReplaceRename, EINVAL, Answer::NotOffered},
        {Means::NoReplaceRename, ENOSYS, Answer::NotOffered},
        {Means::NoReplaceRename, EOPNOTSUPP, Answer::NotOffered},
        {Means::NoReplaceRename, EEXIST, Answer::Failure},
        {Means::NoReplaceRename, EACCES, Answer::Failure},
        {Means::NoReplaceRename, EPERM, Answer::Failure},
        // A file system without hard links answers EPERM; too many links
        // concern the one file.
        {Means::HardLink, EPERM, Answer::NotOffered},
        {Means::HardLink, EOPNOTSUPP, Answer::NotOffered},
        {Means::HardLink, EMLINK, Answer::NotForThisEntry},
        {Means::HardLink, EEXIST, Answer::Failure},
        {Means::HardLink, EINVAL, Answer::Failure},
        {Means::UnnamedFile, EISDIR, Answer::NotOffered},
        {Means::UnnamedFile, EOPNOTSUPP, Answer::NotOffered},
        {Means::UnnamedFile, EACCES, Answer::Failure},
        {Means::LinkByDescriptor, ENOENT, Answer::NotForThisEntry},
        {Means::LinkByDescriptor, EPERM, Answer::NotForThisEntry},
        {Means::LinkByDescriptor, EEXIST, Answer::Failure},
        {Means::LinkThroughProc, EEXIST, Answer::Failure},
        {Means::LinkThroughProc, ENOENT, Answer::NotOffered},
        {Means::KernelCopy, EXDEV, Answer::NotOffered},
        {Means::KernelCopy, EPERM, Answer::NotOffered},
        {Means::KernelCopy, EIO, Answer::Failure},
        {Means::KernelCopy, ENOSPC, Answer::Failure},
        {Means::HoleMap, EINVAL, Answer::NotOffered},
        {Means::HoleMap, EIO, Answer::Failure},
        {Means::ListAttributes, EOPNOTSUPP, Answer::NotOffered},
        {Means::ListAttributes, EACCES, Answer::Failure},
        {Means::DefaultAcl, ENODATA, Answer::NotOffered},
        {Means::DefaultAcl, EBADF, Answer::Failure},
        // A copy stands without an attribute that the file system refuses;
        // only a file system that lacks the call altogether narrows it.
        {Means::HoldAttribute, EPERM, Answer::NotForThisEntry},
        {Means::HoldAttribute, ENOSYS, Answer::NotOffered},
        {Means::GiveOwner, EPERM, Answer::NotForThisEntry},
        {Means::GiveOwner, EINVAL, Answer::NotForThisEntry},
        {Means::GiveOwner, EOPNOTSUPP, Answer::NotOffered},
        {Means::GiveOwner, EIO, Answer::Failure},
        {Means::HoldAttribute, EINVAL, Answer::Failure},
        {Means::HoldAttribute, ENOSPC, Answer::Failure},
        {Means::FolderOntoFolder, EPERM, Answer::NotOffered},
        {Means::FolderOntoFolder, ENOTEMPTY, Answer::Failure},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Classify(c.means, c.error), c.answer)
            << "means " << static_cast<int>(c.means) << ", errno " << c.error;
    }
}

}  // namespace

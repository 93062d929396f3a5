// The Linux layer's reading of a file system: the row of traits chosen from
// its type and driver, and the driver found in a line of the mount table (the
// names of a folder copy's temporaries are listing_prefix_test.cpp's). How
// the errno values that a means answers with are read is shown end to end,
// by injecting them (fallback_test.cpp).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/traits.h"

namespace {

using platform::posix::Ability;
using platform::posix::FileSystemTraits;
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

    // sshfs tries every means too, and is known to act on paths alone.
    const FileSystemTraits sshfs = TraitsFor(platform::posix::kFuseType, "fuse.sshfs");
    EXPECT_TRUE(sshfs.handlesArePaths);
    EXPECT_EQ(Steps(sshfs), (std::vector<RenameStep>{RenameStep::NoReplaceRename, RenameStep::LinkThenUnlink,
                                                     RenameStep::MoveOntoReservation}));

    // Another FUSE driver, or none read, gets the row that tries every means.
    for (const char* driver : {"fuseblk", "fuse.fusefatx", "fuse", ""}) {
        const FileSystemTraits other = TraitsFor(platform::posix::kFuseType, driver);
        EXPECT_STREQ(other.name, "other") << driver;
        EXPECT_FALSE(other.handlesArePaths) << driver;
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
        EXPECT_TRUE(traits.foldersMayBeRenamed) << row.name;
    }
    // The kernel's FAT links nothing. (What each file system keeps of a time
    // is shown on real mounts, by the file-system matrix.)
    const FileSystemTraits fat = TraitsFor(platform::posix::kFatType, "");
    EXPECT_EQ(fat.stepWorks[static_cast<int>(RenameStep::LinkThenUnlink)], Ability::No);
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

}  // namespace

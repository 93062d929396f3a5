// Mounting the file systems that the Linux build is run on: the kernel's
// own on loop-mounted images, a tmpfs, the FUSE drivers for NTFS, exFAT and
// FAT, and sshfs against an sshd started for the test, each undone at the
// end of its case; and the fixture of the cases that run on one of them.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

enum class Driver { Ext4, Xfs, Btrfs, Tmpfs, Ntfs, NtfsPermissions, Exfat, Fat, Sshfs };

// A file system of the matrix and what it can hold. A time is done when it
// is the run's moment rounded down to one of its grains; the program
// itself writes whole milliseconds.
struct FileSystem {
    const char* name;
    Driver driver;
    std::vector<long long> writeGrains;
    std::vector<long long> accessGrains;
    bool holdsModes;      // keeps permission bits that a copy carries over
    bool renamesFolders;  // can move a folder without losing what it holds
    bool renameKeepsTimes;  // a renamed entry keeps its last-write time
    int concurrentFiles;  // the files of the two-runs row
};

// Names the parameter in gtest's messages.
void PrintTo(const FileSystem& kind, std::ostream* out);

// Names each instance of a case after its file system.
std::string NameOf(const ::testing::TestParamInfo<FileSystem>& info);

// The full path of a program on the PATH, or "".
std::string FindProgram(const std::string& name);

// One mounted file system, with everything that it took: undone in
// reverse order when the object goes, whatever the test did meanwhile.
struct MountedFileSystem {
    std::string root;        // a directory of the test's own for images, keys and mount points
    std::string point;       // where the runs act
    std::string image;
    std::string loopDevice;  // attached by the test, released at the end
    std::string served;      // the directory that sshd hands out
    pid_t sshd = -1;
    bool mounted = false;

    // The same directory as the program sees it through the mount and as
    // it is stored: sshd's side for sshfs, where a fixture of thousands of
    // files is made and read without a round trip for each.
    std::string Stored(const std::string& mounted) const {
        return served.empty() ? mounted : served + mounted.substr(point.size());
    }

    MountedFileSystem() = default;
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    ~MountedFileSystem();
};

// Mounts the file system on root/mnt; an empty answer, or why not.
std::string Mount(MountedFileSystem& fs, const FileSystem& kind);

// The cases that run on one mounted file system, as root: each case mounts
// its own in a folder of its own, and undoes it at its end.
class MountedMatrix : public ::testing::TestWithParam<FileSystem> {
protected:
    void SetUp() override;

    // A folder of the row's own on the mounted file system, open to its
    // owner's writes alone whatever the umask.
    std::string FreshDirectory();

    TempDir dir_;
    MountedFileSystem fs_;  // undone before dir_ is removed
    int rows_ = 0;
};

}  // namespace e2e

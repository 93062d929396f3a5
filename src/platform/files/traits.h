// What a directory's file system can do, as far as the Linux file engine
// acts on it: the record, the table of known file systems it is read from
// (traits.cpp), and the one classifier of the answers by which the acts
// narrow it. Includes no system header, so the unit tests read the table.
#pragma once

#include <atomic>
#include <string>

namespace platform {
namespace posix {

// What a file system has shown that it can do. Unknown: not yet known,
// and found out by trying.
enum class Ability { Unknown, Yes, No };

// An ability that the acts learn while they run, perhaps for several entries
// at once: each read and each change is of the whole value, so that acts
// that share one listing never see half of another's change.
class LearnedAbility {
public:
    LearnedAbility(Ability ability = Ability::Unknown) : value(ability) {}  // NOLINT(google-explicit-constructor)
    LearnedAbility(const LearnedAbility& other) : value(other.value.load(std::memory_order_relaxed)) {}
    LearnedAbility& operator=(const LearnedAbility& other) {
        if (this != &other) {
            value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        return *this;
    }
    LearnedAbility& operator=(Ability ability) {
        value.store(ability, std::memory_order_relaxed);
        return *this;
    }
    operator Ability() const { return value.load(std::memory_order_relaxed); }  // NOLINT(google-explicit-constructor)

private:
    std::atomic<Ability> value;
};

// The means by which an entry gets a new name without replacing another, in
// the order in which a file system's traits list them.
enum class RenameStep {
    End,                  // no further step
    NoReplaceRename,      // renameat2 with RENAME_NOREPLACE
    LinkThenUnlink,       // a hard link under the new name, then the old name goes
    MoveOntoReservation,  // an empty entry of our own takes the name, then a plain rename onto it
    CheckThenRename,      // the name is checked to be free just before a plain rename
};
constexpr int kRenameStepCount = 5;
constexpr int kMostRenameSteps = 4;

// What a directory's file system can do, as far as the layer acts on it: one
// row of the table of known file systems, then narrowed by what the acts
// find out by trying.
// The check of reserved names is turned off for the record: the copy that the
// compiler writes for its array of learned abilities names its own loop
// variable "__i0".
struct FileSystemTraits {  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
    const char* name = "other";
    // The rename steps in the order tried; the list ends at End.
    RenameStep renameSteps[kMostRenameSteps] = {RenameStep::NoReplaceRename, RenameStep::LinkThenUnlink,
                                                RenameStep::MoveOntoReservation, RenameStep::End};
    // Whether each step works here, by RenameStep.
    LearnedAbility stepWorks[kRenameStepCount] = {};
    // An unnamed file (O_TMPFILE) that a link publishes once it is complete.
    LearnedAbility unnamedFile = Ability::Unknown;
    // Whether a copy keeps the mode bits, the times and extended attributes
    // (an ACL among them) that it is given.
    LearnedAbility modeBits = Ability::Unknown;
    LearnedAbility times = Ability::Unknown;
    LearnedAbility xattrs = Ability::Unknown;
    // Yes when a file's last-write time, once set, survives the file's close
    // (some FUSE file systems write the last data then, and stamp it anew).
    LearnedAbility timeSurvivesClose = Ability::Unknown;
    // The grain of the last-write time that it keeps, in nanoseconds.
    long timeGrain = 1;
    // No where a folder's rename would lose the folder's contents: no folder
    // is renamed there at all.
    bool foldersMayBeRenamed = true;
    // Whether a folder can be moved onto an empty folder of our own, the
    // reservation of a folder's new name.
    LearnedAbility folderReplace = Ability::Unknown;
    // True where every new entry belongs to the user who made it, with the
    // mode bits it was made with, so that a folder that someone else put in
    // place of a new one shows by its owner and its bits. FAT gives every
    // entry the owner and bits that the mount names, and a network file
    // system may map root to another user, so only the rows that are known
    // to keep both say so.
    bool keepsOwners = false;
    // Where keepsOwners is false: whether a new entry shows the run's user
    // and the bits it was made with all the same (NTFS with a user mapping),
    // learnt from a file of the run's own (see folder_guard.cpp).
    LearnedAbility showsOwners = Ability::Unknown;
    // True where every handle is a path on a server (sshfs), which the
    // server's side can point elsewhere at any moment: nothing that a
    // handle shows proves what the handle acts on.
    bool handlesArePaths = false;
};

// The file-system types of statfs(2) that the table knows by name.
constexpr unsigned long kExt4Type = 0xEF53;  // ext2, ext3 and ext4 alike
constexpr unsigned long kXfsType = 0x58465342;
constexpr unsigned long kBtrfsType = 0x9123683E;
constexpr unsigned long kTmpfsType = 0x01021994;
constexpr unsigned long kFuseType = 0x65735546;
constexpr unsigned long kFatType = 0x4D44;  // the kernel's vfat and msdos

// True when the type alone does not say which file system it is, and the
// mount table's driver name must be read (FUSE).
bool TypeNeedsDriver(unsigned long type);

// The row of the table for a file-system type and, for FUSE, the driver that
// the mount table names ("fuse.sshfs", "fuseblk"; "" when not read).
FileSystemTraits TraitsFor(unsigned long type, const std::string& driver);

// Finds the file-system type in one line of /proc/self/mountinfo, when the
// line is the mount of the device "MAJOR:MINOR" given. Returns 1 and the type
// ("fuse.fusefat"), or 0 when the line is of another device or malformed.
int MountLineType(const std::string& line, const std::string& device, std::string& type);

// Reads what the file system of an open directory can do: its type, and
// for FUSE the driver that the mount table names, choose the row.
FileSystemTraits ReadTraits(int directoryFd);

// The means whose absence a file system shows by its answer to a call.
enum class Means {
    None,              // the act's own call, whose every failure is a real one
    NoReplaceRename,   // renameat2 with RENAME_NOREPLACE
    HardLink,          // linkat of a named file
    UnnamedFile,       // open with O_TMPFILE
    LinkByDescriptor,  // linkat with AT_EMPTY_PATH of an unnamed file
    LinkThroughProc,   // linkat of /proc/self/fd/N, where AT_EMPTY_PATH may not be used
    KernelCopy,        // copy_file_range
    HoleMap,           // lseek with SEEK_DATA
    ListAttributes,    // flistxattr
    DefaultAcl,        // fgetxattr of the default ACL
    HoldAttribute,     // setting mode bits, times, an ACL or an attribute on a copy
    GiveOwner,         // fchown of a copy to its source's owner and group
    FolderOntoFolder,  // a plain rename of a folder onto our own empty folder
};

// How an answer is read: a real failure of the act; the file system does
// not offer the means (the record may be narrowed); or the means fails for
// this entry alone, and the next means is tried without narrowing.
enum class Answer { Failure, NotOffered, NotForThisEntry };

// The one classifier of the errno values that a call answers with.
Answer Classify(Means means, int error);

}  // namespace posix
}  // namespace platform

// State and helpers that the POSIX files of the platform layer share. Like
// platform.h it includes no system header, so the unit tests can reach the
// pure helpers (the wildcard matcher) through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace posix {

// How the locale's codeset cuts bytes into characters.
enum class Codeset { SingleByte, Utf8, DoubleByte };

// The text conventions of the run, read from the locale that StartUp set.
struct TextRules {
    Codeset codeset = Codeset::SingleByte;
    LeadByteTable leadBytes;
};

// Reads the text conventions from the process's locale. The layer reads them
// where it needs them rather than keeping a copy, so that nothing of the
// layer's own outlives the call that used it.
TextRules ReadTextRules();

// True when the messages are to be Japanese, as gettext would choose the
// language: from LANGUAGE (a list of languages separated by ":") when it is
// set and the messages locale is not C or POSIX, else from the messages
// locale's own name (what setlocale made of LC_ALL, LC_MESSAGES and LANG).
// The first entry of LANGUAGE that names Japanese or English decides, since
// those are the two catalogues there are, and a list without either means
// English, the untranslated texts; languages is null when unset.
bool MessagesInJapanese(const char* messagesLocale, const char* languages);

// The byte length of the character that starts at s, with at most n bytes
// left; never more than n. A lead byte before "/" is a character by itself,
// since the kernel reads every "/" as a separator.
std::size_t CharWidth(const TextRules& rules, const char* s, std::size_t n);

// Matches a name against a last component in which * stands for any run of
// characters and ? for exactly one; everything else compares byte for byte.
bool WildcardMatch(const TextRules& rules, const char* pattern, std::size_t patternLength, const char* name,
                   std::size_t nameLength);

// True when the pattern holds * or ? outside a double-byte character.
bool HasWildcard(const TextRules& rules, const std::string& pattern);

// Whether the listing delivers a directory entry for a pattern that holds a
// wildcard: as in glob(7), a name that begins with a dot only when the
// pattern also begins with one, and then when WildcardMatch says so.
bool ListingMatch(const TextRules& rules, const std::string& pattern, const char* name, std::size_t nameLength);

// Writes every byte, going on after a short write or an interrupted call.
// Returns 1 when all were written.
int WriteAll(int fd, const char* bytes, std::size_t count);

// Stop signals (SIGINT, SIGTERM, SIGHUP). Their handlers are set at the
// first copy or the first held output, whichever comes first; once set, a
// stop signal writes out the held output and then ends the run as the signal
// would, at once or, during a copy or a write to standard output, as soon as
// that is over.
void SetStopHandlers();
// Ends the run by a stop signal that was held back, if one was and no copy
// is underway; otherwise returns.
void EndIfStopped();
// True while standard output is being written. Safe in a signal handler.
bool OutputUnderway();
// Writes out the kept copy of what standard output holds, with write(2)
// alone, so that a signal handler may call it.
void WriteKeptOutput();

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
        value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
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
struct FileSystemTraits {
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

// The directory that the walk lists and acts in. The listing opens it once;
// every later act on an entry is made relative to this descriptor, so that
// a directory renamed or replaced by a link during the walk cannot redirect
// the rest of the work. The acts narrow its traits as they learn, each
// change whole, so that acts on several entries at once may share it.
struct ListingState {
    int fd = -1;
    posix::FileSystemTraits traits;
    // The run's effective user and group, read when the directory is opened,
    // for the copies' owner.
    unsigned runUser = 0;
    unsigned runGroup = 0;
    // False when the listing delivered no link (nor an entry of unknown
    // type): -s then re-times every entry without following, and needs no
    // look to tell a link from a plain entry.
    bool mayHoldLinks = false;

    ListingState() = default;
    ListingState(const ListingState&) = delete;
    ListingState& operator=(const ListingState&) = delete;
    ~ListingState();
};

namespace posix {

using ListedDirectory = ListingState;

// The listed directory that an act on one entry of a listing works in, with
// the entry's name, after the check that the new name (when one is given)
// is one name there; nullptr, with errno set to EINVAL, for a listing that
// holds no open directory or a new name that would leave it.
ListedDirectory* ActingIn(const Listing& listing, std::size_t entry, const std::string* newName, const char*& name);

// True when a name is one component, with no "/" and neither "." nor "..",
// so that resolving it relative to a directory stays in that directory.
bool IsSingleName(const char* name);

// A folder copy is built under a hidden temporary name: this prefix and 16
// random lowercase hexadecimal digits, which nobody can guess ahead. Earlier
// versions used the prefix, the process id, "-" and a counter. An entry
// named in either form is another run's unfinished work, never a user's.
constexpr char kCopyTemporaryPrefix[] = ".datemark-";
constexpr std::size_t kCopyTemporaryDigits = 16;

// True when a name has one of the two forms of a copy's temporary.
bool IsCopyTemporaryName(const char* name);

}  // namespace posix
}  // namespace platform

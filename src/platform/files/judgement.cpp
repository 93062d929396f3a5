// The judgement of a listed entry for an act: the one look at what the
// entry is now, through a handle of its own, and every rule that decides
// whether the act may go on, so that each act and the trial run act on what
// was judged and on nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

JudgedEntry::~JudgedEntry() {
    for (const int fd : {handle, reached, from}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

namespace {

// The type that the listing gave the entry, or DT_UNKNOWN where it kept none.
unsigned char ListedType(const ListedDirectory& listed, std::size_t entry) {
    return entry < listed.listedTypes.size() ? listed.listedTypes[entry] : static_cast<unsigned char>(DT_UNKNOWN);
}

// True when the entry, as its handle shows it, is not what the listing took
// it for: another type than the listing gave, or, where the listing gave
// none, a folder where a file was listed or the other way round.
bool ChangedSinceListing(unsigned char listedType, bool listedAsFolder, const struct stat& seen) {
    if (listedType != DT_UNKNOWN) {
        return IFTODT(seen.st_mode) != listedType;
    }
    return !S_ISLNK(seen.st_mode) && S_ISDIR(seen.st_mode) != listedAsFolder;
}

// The look at the entry: a handle of the entry itself and, where the act
// follows a link, of what the link leads to, each judged. Returns 0, or the
// errno value or refusal.
int Look(ListedDirectory& listed, unsigned char listedType, Act act, bool withTimes, JudgedEntry& judged) {
    judged.handle = openat(listed.fd, judged.name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (judged.handle < 0) {
        return errno;
    }
    if (fstat(judged.handle, &judged.seen) != 0) {
        return errno;
    }
    const bool isLink = S_ISLNK(judged.seen.st_mode);
    if (isLink && act != Act::Rename) {
        const int error = FollowLink(listed.fd, listed.owner, judged.handle, judged.seen, judged.reachedSeen,
                                     judged.reached);
        if (error != 0) {
            return error;
        }
    }
    if (act == Act::Copy) {
        // Only files and folders are copied; this comes before the type
        // check, so that a FIFO put in a file's place says what it is.
        const struct stat& target = judged.TargetSeen();
        if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
            return Refused(Refusal::NotFileOrFolder);
        }
    }
    if (ChangedSinceListing(listedType, judged.listedAsFolder, judged.seen) ||
        (judged.reached >= 0 && S_ISDIR(judged.reachedSeen.st_mode) != judged.listedAsFolder)) {
        return Refused(Refusal::ChangedType);
    }
    if (isLink && act == Act::Rename && withTimes) {
        // The link itself is moved, and -t then goes to what it leads to,
        // by the same rule; a refusal there leaves the rename to be done.
        judged.timesRefused = FollowLink(listed.fd, listed.owner, judged.handle, judged.seen, judged.reachedSeen,
                                         judged.reached);
    }
    return 0;
}

}  // namespace

int JudgeEntry(const Listing& listing, std::size_t entry, Act act, const std::string* newName, bool withTimes,
               bool look, JudgedEntry& judged) {
    ListedDirectory* listed = listing.listed.get();
    // A new name cut short by a NUL would name another entry.
    if (listed == nullptr || listed->fd < 0 || entry >= listing.matches.entries.size()) {
        return EINVAL;
    }
    if (newName != nullptr &&
        (std::strlen(newName->c_str()) != newName->size() || !IsSingleName(newName->c_str()))) {
        return Refused(Refusal::OutsideDirectory);
    }
    judged.listed = listed;
    judged.name = listing.matches.cFileName(entry);
    judged.listedAsFolder = (listing.matches.entries[entry].dwFileAttributes & kFolderAttribute) != 0;
    const unsigned char listedType = ListedType(*listed, entry);
    // Where only the run's own user can change the directory and its listing
    // showed files and folders alone, a listed name leads to what was listed
    // or to what the run's own user put there: the listing's word stands for
    // a rename and a re-timing, and a file to copy is opened at once (without
    // following, without waiting, and kept only if it is a regular file).
    bool looked = true;
    if (listed->onlyOursMayChange && listed->onlyFilesAndFolders && !look) {
        if (act == Act::Retime || (act == Act::Rename && !withTimes)) {
            looked = false;
        } else if (act == Act::Copy && listedType == DT_REG &&
                   OpenFileInsideFolder(listed->fd, judged.name, judged.fromSeen, judged.from) == 0) {
            return 0;
        }
    }
    if (looked) {
        const int error = Look(*listed, listedType, act, withTimes, judged);
        if (error != 0) {
            return error;
        }
    }
    const bool isFolder = looked ? S_ISDIR(judged.TargetSeen().st_mode) : judged.listedAsFolder;
    if (act == Act::Copy && isFolder && HoldsListedDirectory(listed->fd, judged.TargetSeen())) {
        return Refused(Refusal::CopyHoldsItself);
    }
    if (act == Act::Rename && isFolder && !S_ISLNK(judged.seen.st_mode) && !listed->traits.foldersMayBeRenamed) {
        return Refused(Refusal::UnsafeFolderRename);
    }
    return 0;
}

}  // namespace posix
}  // namespace platform

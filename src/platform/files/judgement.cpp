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

// The type that the listing gave the entry (DT_UNKNOWN where the file
// system said none). The entry is one that the listing has delivered, whose
// record stays as it is while later steps of the listing add others.
unsigned char ListedType(const ListedDirectory& listed, std::size_t entry) {
    return listed.listedTypes[entry];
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
    // Only the count that the listing delivered is asked, never the size of
    // its records, which a step that lists on may be adding to meanwhile.
    if (listed == nullptr || listed->fd < 0 || entry >= listed->delivered.load(std::memory_order_acquire)) {
        return EINVAL;
    }
    if (newName != nullptr &&
        (std::strlen(newName->c_str()) != newName->size() || !IsSingleName(newName->c_str()))) {
        return Refused(Refusal::OutsideDirectory);
    }
    judged.listed = listed;
    judged.name = listing.matches.cFileName(entry);
    judged.listedAsFolder = (listing.matches.entries[entry].dwFileAttributes & kFolderAttribute) != 0;
    // Where every handle is a path that the server resolves anew, and another
    // user can change a folder on it, no look shows what a later call will
    // reach: nothing is done there at all.
    if (!listed->sharedFolder.empty()) {
        RefusedFolder() = listed->sharedFolder;
        return Refused(Refusal::SharedFolder);
    }
    const unsigned char listedType = ListedType(*listed, entry);
    // Where only the run's own user can change the directory, a name that
    // the listing showed as a file or a folder leads to what was listed or
    // to what the run's own user put there: the listing's word stands for a
    // rename and a re-timing, and a file to copy is opened at once (without
    // following, without waiting, and kept only if it is a regular file). A
    // link, a FIFO or an entry of unknown type is looked at; each entry is
    // judged by its own type, so that an entry listed later changes nothing
    // for one that an act has already taken.
    bool looked = true;
    if (listed->onlyOursMayChange && (listedType == DT_REG || listedType == DT_DIR) && !look) {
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
    if (act == Act::Copy && isFolder) {
        bool holds = false;
        const int unknown = HoldsListedDirectory(listed->fd, judged.TargetSeen(), holds);
        if (unknown != 0 || holds) {
            return unknown != 0 ? unknown : Refused(Refusal::CopyHoldsItself);
        }
    }
    // A folder to copy is read by paths below its own, by the same rule.
    if (act == Act::Copy && isFolder) {
        const int refused = RefuseWhereOthersMayChange(*listed, judged.TargetSeen(), judged.name);
        if (refused != 0) {
            return refused;
        }
    }
    if (act == Act::Rename && isFolder && !S_ISLNK(judged.seen.st_mode) && !listed->traits.foldersMayBeRenamed) {
        return Refused(Refusal::UnsafeFolderRename);
    }
    return 0;
}

}  // namespace posix
}  // namespace platform

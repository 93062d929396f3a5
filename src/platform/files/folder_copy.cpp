// The folder copy: a folder and everything in it, read and written through
// descriptors of the folders, built under a hidden temporary name and moved
// onto its name once complete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {
namespace {

// Gives the run as many descriptors as it may have, once, for deep folders.
void RaiseDescriptorLimit() {
    static bool raised = false;
    if (raised) {
        return;
    }
    raised = true;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What one folder copy knows throughout: the top folder that it builds,
// which its source must never lead back into.
struct FolderCopy {
    struct stat top {};
    bool haveTop = false;
};

// Makes a new folder, open to its owner alone, and opens it without
// following a link that may have taken its place. Returns the descriptor,
// or -1 with errno set: EBUSY, and no other name is tried, when the folder
// opened is not the one made, or the reason why it could not be read.
int MakeFolder(const ListedDirectory& listed, int parentFd, const char* name, CreatedEntry& created) {
    if (mkdirat(parentFd, name, 0700) != 0) {
        return -1;
    }
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool opened = fd >= 0 && fstat(fd, &created.seen) == 0;
    const int error = opened ? FolderJustMadeCheck(listed, fd, created.seen) : errno;
    if (error != 0) {
        if (fd >= 0) {
            close(fd);
        }
        // Only an empty folder goes, and only our own: what took its place
        // is left as it is.
        if (!opened) {
            unlinkat(parentFd, name, AT_REMOVEDIR);
        } else if (listed.traits.keepsOwners && created.seen.st_uid == geteuid()) {
            RemoveIfSame(parentFd, name, created.seen, AT_REMOVEDIR);
        }
        errno = error;
        return -1;
    }
    created.name = name;
    created.isFolder = true;
    return fd;
}

// Gives a link or a FIFO that the copy made inside its own folder the
// owner and group of its source, where the process may.
int SetOwnerByName(const ListedDirectory& listed, int folderFd, const char* name, const struct stat& st) {
    if (st.st_uid == listed.runUser && st.st_gid == listed.runGroup) {
        return 0;
    }
    if (fchownat(folderFd, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) == 0 ||
        Classify(Means::GiveOwner, errno) != Answer::Failure) {
        return 0;
    }
    return errno;
}

int FillFolder(ListedDirectory& listed, const FolderCopy& copy, DIR* source, const struct stat& sourceStat,
               int targetFd, CreatedEntry& created, int depth);

// Copies one entry of a source folder into the copy's folder, and records
// what it made there. Returns 0, or the errno of the failing call.
int CopyEntryInsideFolder(ListedDirectory& listed, const FolderCopy& copy, int sourceFd, int targetFd,
                          const char* name, std::vector<CreatedEntry>& created, int depth) {
    struct stat st;
    if (fstatat(sourceFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    CreatedEntry item;
    item.name = name;
    if (S_ISLNK(st.st_mode)) {
        // Links inside a copied folder are copied as links, never followed.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        ssize_t length = readlinkat(sourceFd, name, target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(length) >= target.size()) {
            return ENAMETOOLONG;  // the link grew since it was looked at
        }
        target.resize(static_cast<std::size_t>(length));
        if (symlinkat(target.c_str(), targetFd, name) != 0) {
            return errno;
        }
        created.push_back(std::move(item));
        return SetOwnerByName(listed, targetFd, name, st);
    }
    if (S_ISREG(st.st_mode)) {
        int from = OpenSourceFile(sourceFd, name, false, st);
        if (from < 0) {
            return errno;
        }
        WantedTimes ownTimes;  // an entry inside keeps its source's times
        const StepResult copied = CopyIntoNamed(listed, from, st, targetFd, name, false, ownTimes);
        close(from);
        if (copied.outcome != Outcome::Done) {
            return copied.error;
        }
        created.push_back(std::move(item));
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (mkfifoat(targetFd, name, st.st_mode & 0777) != 0) {
            return errno;
        }
        created.push_back(std::move(item));
        return SetOwnerByName(listed, targetFd, name, st);
    }
    if (!S_ISDIR(st.st_mode)) {
        return EINVAL;  // sockets and devices are not copied
    }
    if (depth >= kMaxDepth) {
        return ELOOP;
    }
    int childFd = openat(sourceFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* child = childFd >= 0 ? fdopendir(childFd) : nullptr;
    if (child == nullptr) {
        const int error = errno;
        if (childFd >= 0) {
            close(childFd);
        }
        return error;
    }
    struct stat childStat;
    if (fstat(childFd, &childStat) != 0) {
        const int error = errno;
        closedir(child);
        return error;
    }
    if (copy.haveTop && SameEntry(childStat, copy.top)) {
        // The copy's own folder, met through the source: it is never copied
        // into itself.
        closedir(child);
        return 0;
    }
    int childTarget = MakeFolder(listed, targetFd, name, item);
    if (childTarget < 0) {
        const int error = errno;
        closedir(child);
        return error;
    }
    // Recorded before it is filled, so that a failure inside removes it.
    created.push_back(std::move(item));
    const int error = FillFolder(listed, copy, child, childStat, childTarget, created.back(), depth + 1);
    close(childTarget);
    closedir(child);
    return error;
}

// Copies the entries of an open source folder into an open new folder, and
// then the folder's own attributes, owner, mode and time, last, so that a
// read-only source folder still lets its contents be written into the copy.
// Returns 0, or the errno of the failing call.
int FillFolder(ListedDirectory& listed, const FolderCopy& copy, DIR* source, const struct stat& sourceStat,
               int targetFd, CreatedEntry& created, int depth) {
    const int sourceFd = dirfd(source);
    for (;;) {
        if (Stopped()) {
            return EINTR;
        }
        errno = 0;
        struct dirent* entry = readdir(source);
        if (entry == nullptr) {
            if (errno != 0) {
                return errno;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const int error =
            CopyEntryInsideFolder(listed, copy, sourceFd, targetFd, entry->d_name, created.inside, depth);
        if (error != 0) {
            return error;
        }
    }
    bool aclHeld = true;
    int error = CopyAttributes(listed, sourceFd, targetFd, true, aclHeld);
    if (error == 0) {
        error = SetOwner(listed, targetFd, sourceStat);
    }
    return error != 0 ? error : SetModeAndTime(listed, targetFd, sourceStat, aclHeld);
}

// One attempt at a folder copy. It is built under a hidden temporary name in
// the directory and moved onto its name, without replacing anything, only
// once it is complete. Where the file system cannot move a folder so
// (inPlace), it is built under its name, which mkdir takes only when free,
// and removed again if it fails. NotOffered: the move was found impossible
// here, and the copy has been removed.
StepResult CopyFolderOnce(ListedDirectory& listed, const FollowedEntry& sourceEntry, const char* destinationName,
                          bool inPlace, WantedTimes& wanted) {
    const int dirFd = listed.fd;
    // The top folder is opened as FollowedPath resolved it.
    int sourceFd = openat(dirFd, sourceEntry.path.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (sourceEntry.followLink ? 0 : O_NOFOLLOW));
    DIR* source = sourceFd >= 0 ? fdopendir(sourceFd) : nullptr;
    struct stat sourceStat;
    if (source == nullptr || fstat(sourceFd, &sourceStat) != 0) {
        const StepResult failed = FailedWith(errno);
        if (source != nullptr) {
            closedir(source);
        } else if (sourceFd >= 0) {
            close(sourceFd);
        }
        return failed;
    }
    // The owner is judged on the folder that is read, whatever the link's
    // path leads to after an earlier look.
    if (!MayReach(sourceEntry.owner, sourceStat)) {
        closedir(source);
        return FailedWith(kRefusedOthersLink);
    }
    if (HoldsListedDirectory(dirFd, sourceStat)) {
        closedir(source);
        return FailedWith(EINVAL);
    }
    char temporary[64];
    const char* name = inPlace ? destinationName : temporary;
    CreatedEntry top;
    int topFd = -1;
    for (int attempt = 0; attempt < 100 && topFd < 0; ++attempt) {
        if (!inPlace && !TemporaryName(temporary)) {
            break;
        }
        topFd = MakeFolder(listed, dirFd, name, top);
        if (topFd < 0 && (inPlace || errno != EEXIST)) {
            break;
        }
    }
    if (topFd < 0) {
        const StepResult failed = FailedWith(errno);
        closedir(source);
        return failed;
    }
    FolderCopy copy;
    copy.top = top.seen;
    copy.haveTop = true;
    StepResult result = FailedWith(FillFolder(listed, copy, source, sourceStat, topFd, top, 1));
    if (result.error == 0 && Stopped()) {
        result.error = EINTR;
    }
    closedir(source);
    // The run's moment goes on the folder while it is still the one this
    // copy holds open, before it has its name.
    if (result.error == 0 && wanted.moment != nullptr) {
        wanted.momentSet = MayWriteThrough(topFd) && futimens(topFd, wanted.moment) == 0;
        wanted.error = wanted.momentSet ? 0 : errno;
    }
    if (result.error == 0) {
        result = Succeeded();
        if (!inPlace) {
            struct stat now;
            if (fstatat(dirFd, temporary, &now, AT_SYMLINK_NOFOLLOW) != 0) {
                result = FailedWith(errno);
            } else if (!SameEntry(now, top.seen)) {
                result = FailedWith(ENOENT);  // the copy's folder is no longer under its name
            } else {
                result = MoveWithoutReplacing(listed, temporary, destinationName);
            }
        }
    }
    if (result.outcome != Outcome::Done) {
        const int saved = errno;
        fchmod(topFd, 0700);
        RemoveCreated(topFd, top.inside);
        RemoveIfSame(dirFd, name, top.seen, AT_REMOVEDIR);
        errno = saved;
    }
    close(topFd);
    return result;
}

}  // namespace

StepResult CopyFolder(ListedDirectory& listed, const FollowedEntry& source, const char* destinationName,
                      WantedTimes& wanted) {
    RaiseDescriptorLimit();
    const FileSystemTraits& traits = listed.traits;
    const bool inPlace = traits.folderReplace == Ability::No || !traits.foldersMayBeRenamed;
    StepResult result = CopyFolderOnce(listed, source, destinationName, inPlace, wanted);
    if (result.outcome == Outcome::NotOffered && !inPlace && !Stopped()) {
        result = CopyFolderOnce(listed, source, destinationName, true, wanted);
    }
    return result;
}

}  // namespace posix
}  // namespace platform

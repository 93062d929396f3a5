// The folder copy: a folder and everything in it, read and written through
// descriptors of the folders, built under a hidden temporary name and moved
// onto its name once complete.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/transfer.h"

namespace platform {
namespace posix {
namespace {

// How deep a folder copy goes: each level holds two descriptors and a
// little stack, and a tree deeper than this is refused rather than let the
// run run out of either.
constexpr int kMaxDepth = 2048;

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

// Makes a new folder, open to its owner alone, and opens it without
// following a link that may have taken its place. Returns the descriptor,
// or -1 with errno set.
int MakeFolder(int parentFd, const char* name, CreatedEntry& created) {
    if (mkdirat(parentFd, name, 0700) != 0) {
        return -1;
    }
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &created.seen) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        unlinkat(parentFd, name, AT_REMOVEDIR);  // only an empty folder goes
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

int FillFolder(ListedDirectory& listed, DIR* source, const struct stat& sourceStat, int targetFd,
               CreatedEntry& created, int depth);

// Copies one entry of a source folder into the copy's folder, and records
// what it made there. Returns 0, or the errno of the failing call.
int CopyEntryInsideFolder(ListedDirectory& listed, int sourceFd, int targetFd, const char* name,
                          std::vector<CreatedEntry>& created, int depth) {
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
        const StepResult copied = CopyIntoNamed(listed, from, st, targetFd, name, false);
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
    int childTarget = fstat(childFd, &childStat) == 0 ? MakeFolder(targetFd, name, item) : -1;
    if (childTarget < 0) {
        const int error = errno;
        closedir(child);
        return error;
    }
    // Recorded before it is filled, so that a failure inside removes it.
    created.push_back(std::move(item));
    const int error = FillFolder(listed, child, childStat, childTarget, created.back(), depth + 1);
    close(childTarget);
    closedir(child);
    return error;
}

// Copies the entries of an open source folder into an open new folder, and
// then the folder's own attributes, owner, mode and time, last, so that a
// read-only source folder still lets its contents be written into the copy.
// Returns 0, or the errno of the failing call.
int FillFolder(ListedDirectory& listed, DIR* source, const struct stat& sourceStat, int targetFd,
               CreatedEntry& created, int depth) {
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
        const int error = CopyEntryInsideFolder(listed, sourceFd, targetFd, entry->d_name, created.inside, depth);
        if (error != 0) {
            return error;
        }
    }
    bool aclHeld = true;
    int error = CopyAttributes(listed, sourceFd, targetFd, aclHeld);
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
StepResult CopyFolderOnce(ListedDirectory& listed, const char* sourceName, const char* destinationName,
                          bool inPlace) {
    const int dirFd = listed.fd;
    // The top folder is opened as the listing saw it, through a link too.
    int sourceFd = openat(dirFd, sourceName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    static unsigned counter = 0;
    char temporary[64];
    const char* name = inPlace ? destinationName : temporary;
    CreatedEntry top;
    int topFd = -1;
    for (int attempt = 0; attempt < 100 && topFd < 0; ++attempt) {
        const int length = inPlace ? 1
                                   : std::snprintf(temporary, sizeof temporary, ".datemark-%ld-%u",
                                                   static_cast<long>(getpid()), counter++);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof temporary) {
            errno = ENAMETOOLONG;
            break;
        }
        topFd = MakeFolder(dirFd, name, top);
        if (topFd < 0 && (inPlace || errno != EEXIST)) {
            break;
        }
    }
    if (topFd < 0) {
        const StepResult failed = FailedWith(errno);
        closedir(source);
        return failed;
    }
    StepResult result = FailedWith(FillFolder(listed, source, sourceStat, topFd, top, 1));
    if (result.error == 0 && Stopped()) {
        result.error = EINTR;
    }
    closedir(source);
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

StepResult CopyFolder(ListedDirectory& listed, const char* sourceName, const char* destinationName) {
    RaiseDescriptorLimit();
    const FileSystemTraits& traits = listed.traits;
    const bool inPlace = traits.folderReplace == Ability::No || !traits.foldersMayBeRenamed;
    StepResult result = CopyFolderOnce(listed, sourceName, destinationName, inPlace);
    if (result.outcome == Outcome::NotOffered && !inPlace && !Stopped()) {
        result = CopyFolderOnce(listed, sourceName, destinationName, true);
    }
    return result;
}

}  // namespace posix
}  // namespace platform

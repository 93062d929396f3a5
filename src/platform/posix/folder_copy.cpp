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
int MakeFolder(int parentFd, const char* name, Made& made) {
    if (mkdirat(parentFd, name, 0700) != 0) {
        return -1;
    }
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &made.seen) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        unlinkat(parentFd, name, AT_REMOVEDIR);  // only an empty folder goes
        errno = error;
        return -1;
    }
    made.name = name;
    made.isFolder = true;
    return fd;
}

bool FillFolder(DIR* source, const struct stat& sourceStat, int targetFd, Made& made, int depth);

bool CopyFolderEntry(int sourceFd, int targetFd, const char* name, std::vector<Made>& made, int depth) {
    struct stat st;
    if (fstatat(sourceFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    Made item;
    item.name = name;
    if (S_ISLNK(st.st_mode)) {
        // Links inside a copied folder are copied as links, never followed.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        ssize_t length = readlinkat(sourceFd, name, target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        if (symlinkat(target.c_str(), targetFd, name) != 0) {
            return false;
        }
    } else if (S_ISREG(st.st_mode)) {
        int from = OpenSourceFile(sourceFd, name, false, st);
        if (from < 0) {
            return false;
        }
        bool copied = CopyIntoNamed(from, st, targetFd, name, false);
        close(from);
        if (!copied) {
            return false;
        }
    } else if (S_ISFIFO(st.st_mode)) {
        if (mkfifoat(targetFd, name, st.st_mode & 0777) != 0) {
            return false;
        }
    } else if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxDepth) {
            return false;
        }
        int childFd = openat(sourceFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* child = childFd >= 0 ? fdopendir(childFd) : nullptr;
        if (child == nullptr) {
            if (childFd >= 0) {
                close(childFd);
            }
            return false;
        }
        struct stat childStat;
        int childTarget = fstat(childFd, &childStat) == 0 ? MakeFolder(targetFd, name, item) : -1;
        if (childTarget < 0) {
            closedir(child);
            return false;
        }
        // Recorded before it is filled, so that a failure inside removes it.
        made.push_back(std::move(item));
        bool ok = FillFolder(child, childStat, childTarget, made.back(), depth + 1);
        close(childTarget);
        closedir(child);
        return ok;
    } else {
        return false;  // sockets and devices are not copied
    }
    made.push_back(std::move(item));
    return true;
}

// Copies the entries of an open source folder into an open new folder, and
// then the folder's own attributes, mode and time, last, so that a
// read-only source folder still lets its contents be written into the copy.
bool FillFolder(DIR* source, const struct stat& sourceStat, int targetFd, Made& made, int depth) {
    const int sourceFd = dirfd(source);
    for (;;) {
        if (Stopped()) {
            return false;
        }
        errno = 0;
        struct dirent* entry = readdir(source);
        if (entry == nullptr) {
            if (errno != 0) {
                return false;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!CopyFolderEntry(sourceFd, targetFd, entry->d_name, made.inside, depth)) {
            return false;
        }
    }
    bool aclHeld = true;
    return CopyAttributes(sourceFd, targetFd, aclHeld) && SetModeAndTime(targetFd, sourceStat, aclHeld);
}

// One attempt at a folder copy. It is built under a hidden temporary name in
// the directory and moved onto its name, without replacing anything, only
// once it is complete. Where the file system cannot move a folder so
// (inPlace), it is built under its name, which mkdir takes only when free,
// and removed again if it fails. NotOffered: the move was found impossible
// here, and the copy has been removed.
Outcome CopyFolderOnce(int dirFd, const char* sourceName, const char* destinationName, bool inPlace) {
    // The top folder is opened as the listing saw it, through a link too.
    int sourceFd = openat(dirFd, sourceName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* source = sourceFd >= 0 ? fdopendir(sourceFd) : nullptr;
    struct stat sourceStat;
    if (source == nullptr || fstat(sourceFd, &sourceStat) != 0) {
        if (source != nullptr) {
            closedir(source);
        } else if (sourceFd >= 0) {
            close(sourceFd);
        }
        return Outcome::Failed;
    }
    static unsigned counter = 0;
    char temporary[64];
    const char* name = inPlace ? destinationName : temporary;
    Made top;
    int topFd = -1;
    for (int attempt = 0; attempt < 100 && topFd < 0; ++attempt) {
        const int length = inPlace ? 1
                                   : std::snprintf(temporary, sizeof temporary, ".datemark-%ld-%u",
                                                   static_cast<long>(getpid()), counter++);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof temporary) {
            break;
        }
        topFd = MakeFolder(dirFd, name, top);
        if (topFd < 0 && (inPlace || errno != EEXIST)) {
            break;
        }
    }
    if (topFd < 0) {
        closedir(source);
        return Outcome::Failed;
    }
    bool ok = FillFolder(source, sourceStat, topFd, top, 1) && !Stopped();
    closedir(source);
    Outcome outcome = ok ? Outcome::Done : Outcome::Failed;
    if (ok && !inPlace) {
        const Ability before = listedDirectory.folderReplace;
        if (!StillSame(dirFd, temporary, top.seen) || !MoveWithoutReplacing(dirFd, temporary, destinationName)) {
            outcome = before != Ability::No && listedDirectory.folderReplace == Ability::No ? Outcome::NotOffered
                                                                                            : Outcome::Failed;
        }
    }
    if (outcome != Outcome::Done) {
        fchmod(topFd, 0700);
        RemoveMade(topFd, top.inside);
        RemoveIfSame(dirFd, name, top.seen, AT_REMOVEDIR);
    }
    close(topFd);
    return outcome;
}

}  // namespace

bool CopyFolderEntryTop(int dirFd, const char* sourceName, const char* destinationName) {
    RaiseDescriptorLimit();
    Outcome outcome = CopyFolderOnce(dirFd, sourceName, destinationName,
                                     listedDirectory.folderReplace == Ability::No);
    if (outcome == Outcome::NotOffered && !Stopped()) {
        outcome = CopyFolderOnce(dirFd, sourceName, destinationName, true);
    }
    return outcome == Outcome::Done;
}

}  // namespace posix
}  // namespace platform

// The folder copy: a folder and everything in it, read and written through
// descriptors of the folders, built under a hidden temporary name and moved
// onto its name once complete.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The file-system types of statfs(2) that keep no owner of their own.
constexpr unsigned long kFatMagic = 0x4D44;         // vfat and msdos
constexpr unsigned long kExfatMagic = 0x2011BAB0;  // the kernel's exfat
constexpr unsigned long kFuseMagic = 0x65735546;   // any FUSE file system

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
// which its source must never lead back into, and whether the file system
// keeps the owners of entries.
struct FolderCopy {
    struct stat top {};
    bool haveTop = false;
    bool keepsOwners = true;
};

// Whether a file system records who made an entry. FAT and exFAT, and FUSE
// file systems in general, give every entry the owner that the mount names.
bool KeepsOwners(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) {
        return true;
    }
    const unsigned long type = static_cast<unsigned long>(fs.f_type);
    return type != kFatMagic && type != kExfatMagic && type != kFuseMagic;
}

// True when an open folder holds no entry besides "." and "..".
bool IsEmptyFolder(int fd) {
    alignas(struct dirent64) char buffer[1024];
    for (;;) {
        const ssize_t length = getdents64(fd, buffer, sizeof buffer);
        if (length < 0) {
            return false;
        }
        if (length == 0) {
            return true;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                return false;
            }
        }
    }
}

// True when the folder that was opened is the one that mkdirat just made and
// not one that someone else put in its place in between: it belongs to the
// effective user (where the file system keeps owners), has no permission bit
// beyond those asked for (an ACL would show in the group bits) and is empty.
bool IsFolderJustMade(int fd, const struct stat& st, const FolderCopy& copy) {
    return S_ISDIR(st.st_mode) && (!copy.keepsOwners || st.st_uid == geteuid()) && (st.st_mode & 07077) == 0 &&
           IsEmptyFolder(fd);
}

// Makes a new folder, open to its owner alone, and opens it without
// following a link that may have taken its place. Returns the descriptor,
// or -1 with errno set.
int MakeFolder(int parentFd, const char* name, const FolderCopy& copy, Made& made) {
    if (mkdirat(parentFd, name, 0700) != 0) {
        return -1;
    }
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool opened = fd >= 0 && fstat(fd, &made.seen) == 0;
    if (!opened || !IsFolderJustMade(fd, made.seen, copy)) {
        // EBUSY, not EEXIST, so that no other temporary name is tried.
        const int error = opened ? EBUSY : errno;
        if (fd >= 0) {
            close(fd);
        }
        // Only an empty folder goes, and only our own: what took its place
        // is left as it is.
        if (!opened) {
            unlinkat(parentFd, name, AT_REMOVEDIR);
        } else if (copy.keepsOwners && made.seen.st_uid == geteuid()) {
            RemoveIfSame(parentFd, name, made.seen, AT_REMOVEDIR);
        }
        errno = error;
        return -1;
    }
    made.name = name;
    made.isFolder = true;
    return fd;
}

bool FillFolder(DIR* source, const struct stat& sourceStat, int targetFd, Made& made, int depth,
                const FolderCopy& copy);

bool CopyFolderEntry(int sourceFd, int targetFd, const char* name, std::vector<Made>& made, int depth,
                     const FolderCopy& copy) {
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
        WantedTimes ownTimes;  // an entry inside keeps its source's times
        bool copied = CopyIntoNamed(from, st, targetFd, name, false, ownTimes);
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
        if (fstat(childFd, &childStat) != 0) {
            closedir(child);
            return false;
        }
        if (copy.haveTop && SameEntry(childStat, copy.top)) {
            // The copy's own folder, met through the source: it is never
            // copied into itself.
            closedir(child);
            return true;
        }
        int childTarget = MakeFolder(targetFd, name, copy, item);
        if (childTarget < 0) {
            closedir(child);
            return false;
        }
        // Recorded before it is filled, so that a failure inside removes it.
        made.push_back(std::move(item));
        bool ok = FillFolder(child, childStat, childTarget, made.back(), depth + 1, copy);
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
bool FillFolder(DIR* source, const struct stat& sourceStat, int targetFd, Made& made, int depth,
                const FolderCopy& copy) {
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
        if (!CopyFolderEntry(sourceFd, targetFd, entry->d_name, made.inside, depth, copy)) {
            return false;
        }
    }
    bool aclHeld = true;
    return CopyAttributes(sourceFd, targetFd, true, aclHeld) && SetModeAndTime(targetFd, sourceStat, aclHeld);
}

// Fills a buffer with a name for a copy's temporary that nobody can guess
// ahead: the prefix and random hexadecimal digits from the kernel.
bool TemporaryName(char (&name)[64]) {
    unsigned char random[kCopyTemporaryDigits / 2];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t length = getrandom(random + got, sizeof random - got, 0);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<std::size_t>(length);
    }
    static_assert(sizeof kCopyTemporaryPrefix - 1 + kCopyTemporaryDigits < sizeof name, "the name fits");
    std::memcpy(name, kCopyTemporaryPrefix, sizeof kCopyTemporaryPrefix - 1);
    char* digits = name + sizeof kCopyTemporaryPrefix - 1;
    for (std::size_t i = 0; i < sizeof random; ++i) {
        digits[2 * i] = "0123456789abcdef"[random[i] >> 4];
        digits[2 * i + 1] = "0123456789abcdef"[random[i] & 0xF];
    }
    digits[kCopyTemporaryDigits] = '\0';
    return true;
}

// True when the source folder is the listed directory or holds it at any
// depth: its copy would then grow inside itself, as cp refuses too. The
// listed directory's parents are followed up to the root.
bool HoldsListedDirectory(int dirFd, const struct stat& source) {
    int current = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    bool holds = false;
    for (int depth = 0; current >= 0 && depth < kMaxDepth * 2; ++depth) {
        struct stat st;
        if (fstat(current, &st) != 0) {
            break;
        }
        if (SameEntry(st, source)) {
            holds = true;
            break;
        }
        const int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parentStat;
        const bool atRoot = parent < 0 || fstat(parent, &parentStat) != 0 || SameEntry(parentStat, st);
        close(current);
        current = parent;
        if (atRoot) {
            break;
        }
    }
    if (current >= 0) {
        close(current);
    }
    return holds;
}

// One attempt at a folder copy. It is built under a hidden temporary name in
// the directory and moved onto its name, without replacing anything, only
// once it is complete. Where the file system cannot move a folder so
// (inPlace), it is built under its name, which mkdir takes only when free,
// and removed again if it fails. NotOffered: the move was found impossible
// here, and the copy has been removed.
Outcome CopyFolderOnce(int dirFd, const char* sourcePath, bool followLink, const char* destinationName, bool inPlace,
                       WantedTimes& wanted) {
    // The top folder is opened as FollowedPath resolved it.
    int sourceFd = openat(dirFd, sourcePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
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
    if (HoldsListedDirectory(dirFd, sourceStat)) {
        closedir(source);
        errno = EINVAL;
        return Outcome::Failed;
    }
    FolderCopy copy;
    copy.keepsOwners = KeepsOwners(dirFd);
    char temporary[64];
    const char* name = inPlace ? destinationName : temporary;
    Made top;
    int topFd = -1;
    for (int attempt = 0; attempt < 100 && topFd < 0; ++attempt) {
        if (!inPlace && !TemporaryName(temporary)) {
            break;
        }
        topFd = MakeFolder(dirFd, name, copy, top);
        if (topFd < 0 && (inPlace || errno != EEXIST)) {
            break;
        }
    }
    if (topFd < 0) {
        closedir(source);
        return Outcome::Failed;
    }
    copy.top = top.seen;
    copy.haveTop = true;
    bool ok = FillFolder(source, sourceStat, topFd, top, 1, copy) && !Stopped();
    closedir(source);
    // The run's moment goes on the folder while it is still the one this
    // copy holds open, before it has its name.
    wanted.momentSet = ok && wanted.moment != nullptr && MayWriteThrough(topFd) && futimens(topFd, wanted.moment) == 0;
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

bool CopyFolderEntryTop(int dirFd, const char* sourcePath, bool followLink, const char* destinationName,
                        WantedTimes& wanted) {
    RaiseDescriptorLimit();
    Outcome outcome = CopyFolderOnce(dirFd, sourcePath, followLink, destinationName,
                                     listedDirectory.folderReplace == Ability::No, wanted);
    if (outcome == Outcome::NotOffered && !Stopped()) {
        outcome = CopyFolderOnce(dirFd, sourcePath, followLink, destinationName, true, wanted);
    }
    return outcome == Outcome::Done;
}

}  // namespace posix
}  // namespace platform

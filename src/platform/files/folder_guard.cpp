// The folder copy's guards: the folder that is filled is the one that was
// made (and the making of it), the temporary's name cannot be guessed ahead, and no source holds
// the directory that it would be copied into.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

namespace {

// 0 when an open folder holds no entry besides "." and "..", ENOTEMPTY when
// it holds one, or the errno value of a failed read.
int EmptyFolderCheck(int fd) {
    alignas(struct dirent64) char buffer[1024];
    for (;;) {
        const ssize_t length = getdents64(fd, buffer, sizeof buffer);
        if (length < 0) {
            return errno;
        }
        if (length == 0) {
            return 0;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                return ENOTEMPTY;
            }
        }
    }
}

// True when a file that the run creates in a directory shows the run's
// user and the bits it was made with. The file is known to be the one made,
// since it is looked at through the descriptor that made it, and it goes
// again at once. Where it shows the mount's owner and bits instead, so does
// every entry there, and a folder's owner and bits tell nothing.
bool ShowsOwners(int parentFd) {
    char name[64];
    if (TemporaryName(name) != 0) {
        return true;
    }
    const int fd = openat(parentFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true;  // nothing shows that the owner may be left unchecked
    }
    struct stat made;
    const bool seen = fstat(fd, &made) == 0;
    close(fd);
    if (seen) {
        RemoveIfSame(parentFd, name, made, 0);
    }
    return !seen || (made.st_uid == geteuid() && (made.st_mode & 07777) == 0600);
}

}  // namespace

// 0 when the folder that was opened is the one that mkdirat just made and
// not one that someone else put in its place in between: it is empty, and
// where the file system shows owners and modes, it belongs to the effective
// user and has no permission bit beyond those asked for (an ACL would show in
// the group bits). A folder that shows just that passes at once. Elsewhere
// what the file system shows is learnt once from a file that the run makes
// itself: FAT, exFAT and NTFS without a user mapping give every entry the
// owner and the bits that the mount names, which tell nothing, while NTFS
// with one keeps both, as the kernel's own file systems do. EBUSY when it is
// another, or the errno value of a failed read of it.
int FolderJustMadeCheck(ListedDirectory& listed, int parentFd, int fd, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) {
        return EBUSY;
    }
    const int error = EmptyFolderCheck(fd);
    if (error != 0) {
        return error == ENOTEMPTY ? EBUSY : error;
    }
    // The set-group-id bit is what mkdir gives a folder made in a parent
    // that has it, so it does not count against the folder.
    if (st.st_uid == geteuid() && (st.st_mode & 05077) == 0) {
        return 0;
    }
    FileSystemTraits& traits = listed.traits;
    if (!traits.keepsOwners && traits.showsOwners == Ability::Unknown) {
        traits.showsOwners = ShowsOwners(parentFd) ? Ability::Yes : Ability::No;
    }
    return !traits.keepsOwners && traits.showsOwners == Ability::No ? 0 : EBUSY;
}

// Fills a buffer with a name for a copy's temporary that nobody can guess
// ahead: the prefix and random hexadecimal digits from the kernel.
int TemporaryName(char (&name)[64]) {
    unsigned char random[kCopyTemporaryDigits / 2];
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t length = getrandom(random + got, sizeof random - got, 0);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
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
    return 0;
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

// Makes a new folder, open to its owner alone, and opens it without
// following a link that may have taken its place. Returns 0 with fd set, or
// the errno value: EBUSY, and no other name is tried, when the folder
// opened is not the one made, or the reason why it could not be read.
int MakeFolder(ListedDirectory& listed, int parentFd, const char* name, struct stat& seen, int& fd) {
    fd = -1;
    if (mkdirat(parentFd, name, 0700) != 0) {
        return errno;
    }
    fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool opened = fd >= 0 && fstat(fd, &seen) == 0;
    const int error = opened ? FolderJustMadeCheck(listed, parentFd, fd, seen) : errno;
    if (error != 0) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        // Only an empty folder goes (rmdir takes nothing else), and only one
        // that shows the run's own user where the file system shows owners:
        // what someone else put in its place is left as it is. A folder
        // that could not even be opened (the descriptors ran out) is looked
        // at by its name for that.
        struct stat now;
        if (opened) {
            now = seen;
        } else if (fstatat(parentFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(now.st_mode)) {
            return error;
        }
        if (!listed.traits.keepsOwners || now.st_uid == geteuid()) {
            RemoveIfSame(parentFd, name, now, AT_REMOVEDIR);
        }
    }
    return error;
}

}  // namespace posix
}  // namespace platform

// The rename without replacing: renameat2's no-replace rename where the file
// system offers it, else a link and an unlink, else a move onto an empty
// reservation of our own, each relative to the listed directory.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/transfer.h"

namespace platform {
namespace posix {
namespace {

// True when the directory lies on FAT through fusefat. Its rename onto an
// existing file leaves directory slots behind, and once the directory has to
// grow it writes them over the data of another file (seen with 200 files in
// one folder of a 64 MiB image); its rename of a folder empties the folder.
// The mount table names the driver of the directory's device.
bool OnFusefat(int dirFd) {
    struct stat st;
    if (fstat(dirFd, &st) != 0) {
        return false;
    }
    char device[32];
    const int length = std::snprintf(device, sizeof device, "%u:%u", major(st.st_dev), minor(st.st_dev));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof device) {
        return false;
    }
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) {
        return false;
    }
    bool found = false;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (!found && getline(&line, &capacity, table) > 0 && line != nullptr) {
        // "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS ... - TYPE SOURCE ..."
        const char* field = line;
        for (int skip = 0; skip < 2 && field != nullptr; ++skip) {
            field = std::strchr(field, ' ');
            field = field != nullptr ? field + 1 : nullptr;
        }
        const char* type = std::strstr(line, " - ");
        found = field != nullptr && std::strncmp(field, device, static_cast<std::size_t>(length)) == 0 &&
                field[length] == ' ' && type != nullptr && std::strncmp(type + 3, "fuse.fusefat ", 13) == 0;
    }
    std::free(line);
    // A table that was read to the end has said what it had to say, so a
    // failure to close it changes nothing.
    static_cast<void>(std::fclose(table));
    return found;
}

// Gives a moved file its own times again, where the file system stamped it
// anew (fusefat gives it the time of the move, or of the reservation it
// replaced). The move is done either way, so a failure here is not one.
void PutTimesBack(int dirFd, const char* name, const struct stat& entry) {
    struct timespec times[2] = {entry.st_atim, entry.st_mtim};
    utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW);
}

// Looks a name up as the file system itself sees it now: statx with
// AT_STATX_FORCE_SYNC makes a FUSE or network file system ask its server
// rather than answer from the kernel's cache of attributes, which can be
// stale for as long as the mount's attribute timeout. Fills the device, the
// inode, the type and the size.
bool FreshLookUp(int dirFd, const char* name, struct stat& st) {
    struct statx now;
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_TYPE | STATX_INO | STATX_SIZE, &now) !=
        0) {
        return errno == ENOSYS && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    st = {};
    st.st_dev = makedev(now.stx_dev_major, now.stx_dev_minor);
    st.st_ino = now.stx_ino;
    st.st_mode = now.stx_mode;
    st.st_size = static_cast<off_t>(now.stx_size);
    return true;
}

// The reservation is still the empty entry that this run made. This is the
// last look before the plain rename onto it, so it is made as fresh as the
// file system allows; what another process does between the two calls is
// the window that no plain rename can close.
bool StillReserved(int dirFd, const char* name, const struct stat& reserved, bool folder) {
    struct stat now;
    if (!FreshLookUp(dirFd, name, now) || !SameEntry(now, reserved)) {
        return false;
    }
    return folder ? S_ISDIR(now.st_mode) : (S_ISREG(now.st_mode) && now.st_size == 0);
}

// The last means: the new name is taken by an empty entry of our own (which
// fails on an existing name), then the entry is moved onto it by a plain
// rename, which replaces a file by a file or a folder by an empty folder.
bool MoveOntoReservation(int dirFd, const char* from, const struct stat& entry, const char* to) {
    const bool folder = S_ISDIR(entry.st_mode);
    posix::ListedDirectory& listed = listedDirectory;
    if (folder && listed.folderReplace == Ability::No) {
        return false;
    }
    struct stat reserved;
    if (folder) {
        if (mkdirat(dirFd, to, 0700) != 0) {
            return false;
        }
        if (fstatat(dirFd, to, &reserved, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
    } else {
        int fd = openat(dirFd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        bool seen = fstat(fd, &reserved) == 0;
        close(fd);
        if (!seen) {
            return false;
        }
    }
    // Whatever took the name's place since is left as it is, and so is the
    // entry.
    if (!StillReserved(dirFd, to, reserved, folder)) {
        return false;
    }
    if (renameat(dirFd, from, dirFd, to) == 0) {
        if (folder) {
            listed.folderReplace = Ability::Yes;
        } else {
            PutTimesBack(dirFd, to, entry);
        }
        return true;
    }
    // A file system that refuses to move a folder onto our own empty folder
    // is not asked again. (fusefat does so, and its plain rename of a folder
    // loses the folder's contents, so no other way is tried.)
    if (folder && errno == EPERM && listed.folderReplace == Ability::Unknown) {
        listed.folderReplace = Ability::No;
    }
    if (StillReserved(dirFd, to, reserved, folder)) {
        unlinkat(dirFd, to, folder ? AT_REMOVEDIR : 0);
    }
    return false;
}

}  // namespace

// Gives an entry of the listed directory a new name there, never replacing
// an existing entry, by the best means that the file system offers. What
// fails for want of support is not tried again in this directory.
bool MoveWithoutReplacing(int dirFd, const char* from, const char* to) {
    posix::ListedDirectory& listed = listedDirectory;
    if (listed.noReplaceRename != Ability::No) {
        if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) {
            listed.noReplaceRename = Ability::Yes;
            return true;
        }
        if (listed.noReplaceRename == Ability::Yes || !NotOffered(errno)) {
            return false;
        }
        listed.noReplaceRename = Ability::No;
    }
    struct stat st;
    if (fstatat(dirFd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && listed.hardLink != Ability::No) {
        // A link fails on an existing name; the old name then goes.
        if (linkat(dirFd, from, dirFd, to, 0) == 0) {
            listed.hardLink = Ability::Yes;
            if (unlinkat(dirFd, from, 0) == 0) {
                return true;
            }
            RemoveIfSame(dirFd, to, st, 0);
            return false;
        }
        const int error = errno;
        if (error != EPERM && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS) {
            return false;
        }
        // Too many links is a matter of this one file, not of the directory.
        if (error != EMLINK && listed.hardLink == Ability::Unknown) {
            listed.hardLink = Ability::No;
        }
    }
    if (listed.safeReplace == Ability::Unknown) {
        listed.safeReplace = OnFusefat(dirFd) ? Ability::No : Ability::Yes;
        if (listed.safeReplace == Ability::No) {
            listed.folderReplace = Ability::No;
        }
    }
    if (listed.safeReplace == Ability::No) {
        // No reservation there: the name is checked to be free just before a
        // plain rename, as mv -n does. A folder is not renamed at all.
        struct stat existing;
        if (folder || FreshLookUp(dirFd, to, existing) || errno != ENOENT ||
            renameat(dirFd, from, dirFd, to) != 0) {
            return false;
        }
        PutTimesBack(dirFd, to, st);
        return true;
    }
    return MoveOntoReservation(dirFd, from, st, to);
}

}  // namespace posix

int RenameEntry(const std::string& source, const std::string& destination, const SYSTEMTIME* newTimes,
                int& timesSet) {
    timesSet = 0;
    const char* sourceName = nullptr;
    const char* destinationName = nullptr;
    if (posix::NameInListedDirectory(source, sourceName) != 1 ||
        posix::NameInListedDirectory(destination, destinationName) != 1) {
        return 0;
    }
    const int dirFd = posix::listedDirectory.fd;
    // The entry to re-time is taken before the rename, so that the times go
    // to what was moved and never to whatever holds the new name afterwards.
    struct timespec times[2];
    const bool retime = newTimes != nullptr && posix::MomentTimes(*newTimes, times);
    const int handle = retime ? openat(dirFd, sourceName, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (!posix::MoveWithoutReplacing(dirFd, sourceName, destinationName)) {
        if (handle >= 0) {
            const int error = errno;
            close(handle);
            errno = error;
        }
        return 0;
    }
    if (handle >= 0) {
        timesSet = posix::RetimeThroughHandle(dirFd, handle, times) ? 1 : 0;
        const int error = errno;
        close(handle);
        errno = error;
    }
    return 1;
}

}  // namespace platform

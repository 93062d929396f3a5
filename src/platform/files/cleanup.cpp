// The clean-up after a copy that failed: it removes only what it can show
// that the copy made, through descriptors that it holds, and keeps no record
// of the entries made, so that its memory stays the same however many the
// tree holds.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

// True when the name in the directory still is the entry seen before.
bool StillSame(int dirFd, const char* name, const struct stat& seen) {
    struct stat now;
    return fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(now, seen);
}

void RemoveIfSame(int dirFd, const char* name, const struct stat& seen, int flags) {
    const int saved = errno;
    if (StillSame(dirFd, name, seen)) {
        unlinkat(dirFd, name, flags);
    }
    errno = saved;
}

namespace {

// Removes the entries of one pass over an open folder of the copy's. A
// folder inside is opened without following a link, emptied through its
// own descriptor and then removed while its name still leads to it.
// Returns 0, or the errno of the first entry that stayed.
int RemovePass(int folderFd, int depth, bool& removedAny) {
    const int readFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = readFd >= 0 ? fdopendir(readFd) : nullptr;
    if (folder == nullptr) {
        const int error = errno;
        if (readFd >= 0) {
            close(readFd);
        }
        return error;
    }
    int firstError = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(folder);
        if (entry == nullptr) {
            if (errno != 0 && firstError == 0) {
                firstError = errno;
            }
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        int error = 0;
        struct stat seen;
        if (fstatat(folderFd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        } else if (!S_ISDIR(seen.st_mode)) {
            error = unlinkat(folderFd, name, 0) == 0 ? 0 : errno;
        } else if (depth >= kMaxDepth) {
            error = ELOOP;
        } else {
            const int child = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened;
            if (child < 0 || fstat(child, &opened) != 0) {
                error = errno;
            } else if (!SameEntry(opened, seen)) {
                error = EBUSY;
            } else {
                error = EmptyCopyFolder(child, depth + 1);
            }
            if (child >= 0) {
                close(child);
            }
            if (error == 0) {
                error = StillSame(folderFd, name, seen) && unlinkat(folderFd, name, AT_REMOVEDIR) == 0 ? 0 : EBUSY;
            }
        }
        if (error == 0) {
            removedAny = true;
        } else if (firstError == 0) {
            firstError = error;
        }
    }
    closedir(folder);
    return firstError;
}

}  // namespace

// Empties a folder that the copy made and holds open. It was private to the
// run from the moment it was made until the copy was complete, so that no
// one else could put anything into it, and so whatever it holds is the
// copy's own. The passes go on while each removes something, since a
// folder's listing need not show every entry that is left after a removal
// during it.
int EmptyCopyFolder(int folderFd, int depth) {
    // A folder that already has a read-only source's mode is the copy's to
    // open up again before it is emptied.
    fchmod(folderFd, 0700);
    for (;;) {
        bool removedAny = false;
        const int error = RemovePass(folderFd, depth, removedAny);
        if (error == 0 && !removedAny) {
            return 0;
        }
        if (!removedAny) {
            return error;
        }
    }
}

}  // namespace posix
}  // namespace platform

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

int RemoveCopyFolder(int dirFd, const char* name, int folderFd, const struct stat& folder) {
    const int saved = errno;
    int error = EmptyCopyFolder(folderFd, 1);
    if (error == 0 && name != nullptr && StillSame(dirFd, name, folder) &&
        unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
        // A name that no longer leads to the copy is not the copy's to
        // remove; one that does and stays is what is left.
        error = StillSame(dirFd, name, folder) ? errno : 0;
    }
    errno = saved;
    return error;
}

bool CleanUpMayPassLater(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOSPC || error == EDQUOT;
}

namespace {

// A folder copy whose removal could not be finished. It holds no
// descriptor, which would be one fewer for the acts that go on meanwhile:
// the folder is found again by its name and known by its device and inode.
// It is the run's own, open to the run's user alone and not empty, so no
// one else can have removed it and put another in its place with the same
// inode. It is one thread's: the act that made it is tried again, if at
// all, in the same thread.
struct UnfinishedRemoval {
    const ListedDirectory* listed = nullptr;
    bool tagged = false;
    std::size_t entry = 0;
    struct stat folder {};
    std::string name;

    void LetGo() {
        listed = nullptr;
        tagged = false;
    }
};

UnfinishedRemoval& Unfinished() {
    thread_local UnfinishedRemoval unfinished;
    return unfinished;
}

// Tries the kept removal once more: 0 when nothing is left under its name;
// else the errno that kept it, the folder named in LeftBehind. Either way
// nothing is kept after.
int FinishKept(ListedDirectory& listed) {
    UnfinishedRemoval& kept = Unfinished();
    kept.LetGo();
    int error = 0;
    const int fd = openat(listed.fd, kept.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat seen;
    if (fd < 0) {
        error = errno == ENOENT ? 0 : errno;  // nothing of the copy's is under the name now
    } else if (fstat(fd, &seen) != 0) {
        error = errno;
    } else if (SameEntry(seen, kept.folder)) {
        error = RemoveCopyFolder(listed.fd, kept.name.c_str(), fd, kept.folder);
    }
    if (fd >= 0) {
        close(fd);
    }
    LeftBehind() = error == 0 ? std::string() : kept.name;
    return error;
}

}  // namespace

void KeepUnfinished(const ListedDirectory& listed, const struct stat& folder, const char* name) {
    UnfinishedRemoval& kept = Unfinished();
    kept.LetGo();
    kept.listed = &listed;
    kept.folder = folder;
    kept.name = name;
}

int FinishUnfinished(ListedDirectory& listed) {
    const UnfinishedRemoval& kept = Unfinished();
    if (kept.listed != &listed || kept.tagged) {
        return 0;
    }
    return FinishKept(listed);
}

void TagUnfinished(const ListedDirectory& listed, std::size_t entry) {
    UnfinishedRemoval& kept = Unfinished();
    if (kept.listed == &listed && !kept.tagged) {
        kept.tagged = true;
        kept.entry = entry;
    }
}

int ResumeUnfinished(ListedDirectory& listed, std::size_t entry) {
    UnfinishedRemoval& kept = Unfinished();
    if (kept.listed == nullptr) {
        return 0;
    }
    if (kept.listed != &listed || !kept.tagged || kept.entry != entry) {
        kept.LetGo();  // its act failed for good, and its message named what was left
        return 0;
    }
    return FinishKept(listed);
}

}  // namespace posix
}  // namespace platform

// The clean-up after a copy that failed, and the taking back of a whole copy
// that a walk must make again in one thread: each removes only what it can
// show that the copy made, through descriptors that it holds, and keeps no
// record of the entries made, so that its memory stays the same however
// many the tree holds. A stop that waits for a long removal says so on a
// terminal.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

RemovalNotice* NoticeOfRemoval(const ListedDirectory& listed, const char* name, RemovalNotice& notice) {
    if (listed.stopNoticeBefore.empty() || name == nullptr || !Stopped()) {
        return nullptr;
    }
    notice.listed = &listed;
    notice.name = name;
    clock_gettime(CLOCK_MONOTONIC, &notice.began);
    return &notice;
}

namespace {

// The removal reads the clock once in this many entries, so that it costs
// nothing beside the removal itself, and still says so within about a
// second even where each entry takes a round trip to a daemon.
constexpr std::size_t kEntriesBetweenLooks = 64;

// Counts an entry that the removal took away, and once it has taken about a
// second, writes the notice: one line, at once, with control bytes of the
// name shown as "?", as the console shows names on a terminal.
void CountRemoved(RemovalNotice* notice) {
    if (notice == nullptr || notice->told || ++notice->removed % kEntriesBetweenLooks != 0) {
        return;
    }
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed = (static_cast<long long>(now.tv_sec) - notice->began.tv_sec) * 1000000000LL +
                              (now.tv_nsec - notice->began.tv_nsec);
    if (elapsed < 1000000000LL) {
        return;
    }
    notice->told = true;
    std::string line = notice->listed->stopNoticeBefore;
    for (const char* c = notice->name; *c != '\0'; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        line += (b >= 0x01 && b <= 0x1F) || b == 0x7F ? '?' : *c;
    }
    line += notice->listed->stopNoticeAfter;
    WriteAll(2, line.data(), line.size());
}

// Removes the entries of one pass over an open folder of the copy's. A
// folder inside is opened without following a link, emptied through its
// own descriptor and then removed while its name still leads to it.
// Returns 0, or the errno of the first entry that stayed.
int RemovePass(int folderFd, int depth, RemovalNotice* notice, bool& removedAny) {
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
                error = EmptyCopyFolder(child, depth + 1, notice);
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
            CountRemoved(notice);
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
int EmptyCopyFolder(int folderFd, int depth, RemovalNotice* notice) {
    // A folder that already has a read-only source's mode is the copy's to
    // open up again before it is emptied.
    fchmod(folderFd, 0700);
    for (;;) {
        bool removedAny = false;
        const int error = RemovePass(folderFd, depth, notice, removedAny);
        if (error == 0 && !removedAny) {
            return 0;
        }
        if (!removedAny) {
            return error;
        }
    }
}

namespace {

// True when nobody but the run's own user can have put anything into the
// open folder of a finished copy, or into any folder inside it: each is the
// run's user's, and neither its group nor others may write in it (the group
// bits show an ACL's mask too). Until the copy had its name its top folder
// was the run's alone, so nothing else has been able to reach inside since
// it was made. A folder that cannot be read or judged counts against it.
bool OnlyOursInside(const ListedDirectory& listed, int folderFd, int depth) {
    struct stat st;
    if (fstat(folderFd, &st) != 0 || st.st_uid != listed.runUser || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        depth >= kMaxDepth) {
        return false;
    }
    const int readFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = readFd >= 0 ? fdopendir(readFd) : nullptr;
    if (folder == nullptr) {
        if (readFd >= 0) {
            close(readFd);
        }
        return false;
    }
    bool ours = true;
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(folder);
        if (entry == nullptr) {
            ours = ours && errno == 0;
            break;
        }
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const int child = openat(folderFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // A name of unknown type that is no folder holds nothing.
            if (entry->d_type == DT_DIR || (errno != ENOTDIR && errno != ELOOP)) {
                ours = false;
                break;
            }
            continue;
        }
        ours = OnlyOursInside(listed, child, depth + 1);
        close(child);
        if (!ours) {
            break;
        }
    }
    closedir(folder);
    return ours;
}

// Takes back a finished folder copy: only where nothing but the run can have
// put anything into it, first moved aside under a hidden name, so that no
// part of it is ever seen under its stamped name, then emptied through its
// descriptor and removed while the hidden name still leads to it.
int TakeBackFolder(ListedDirectory& listed, const char* name, const struct stat& seen) {
    const int dirFd = listed.fd;
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 1 : 0;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !SameEntry(opened, seen)) {
        close(fd);
        return 1;  // the name leads to another entry by now
    }
    char hidden[64];
    if (!listed.traits.keepsOwners || !OnlyOursInside(listed, fd, 1) || TemporaryName(hidden) != 0 ||
        renameat2(dirFd, name, dirFd, hidden, RENAME_NOREPLACE) != 0) {
        close(fd);
        return 0;
    }
    int error = 0;
    if (!StillSame(dirFd, hidden, opened)) {
        // Another entry took the name between the look and the move: it goes
        // back where it was, and the copy is no longer under its name.
        renameat2(dirFd, hidden, dirFd, name, RENAME_NOREPLACE);
    } else {
        error = EmptyCopyFolder(fd, 1);
        if (error == 0 && !StillSame(dirFd, hidden, opened)) {
            error = EBUSY;
        } else if (error == 0 && unlinkat(dirFd, hidden, AT_REMOVEDIR) != 0) {
            error = errno;
        }
    }
    close(fd);
    if (error != 0) {
        LeftBehind() = hidden;
        errno = error;
        return -1;
    }
    return 1;
}

}  // namespace

int RemoveCopyFolder(int dirFd, const char* name, int folderFd, const struct stat& folder, RemovalNotice* notice) {
    const int saved = errno;
    int error = EmptyCopyFolder(folderFd, 1, notice);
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

// A folder copy whose removal could not be finished, while the act that
// made it is under way: one thread's. Once that act has failed, the record
// goes to the listed directory (KeptRemoval), since the walk may try the
// entry once more in another thread.
struct UnfinishedRemoval {
    const ListedDirectory* listed = nullptr;
    KeptRemoval removal;

    void LetGo() { listed = nullptr; }
};

UnfinishedRemoval& Unfinished() {
    thread_local UnfinishedRemoval unfinished;
    return unfinished;
}

// Tries a kept removal once more: 0 when nothing is left under its name;
// else the errno that kept it, the folder named in LeftBehind.
int FinishKept(ListedDirectory& listed, const KeptRemoval& kept) {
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
    kept.listed = &listed;
    kept.removal.folder = folder;
    kept.removal.name = name;
}

int FinishUnfinished(ListedDirectory& listed) {
    UnfinishedRemoval& kept = Unfinished();
    if (kept.listed != &listed) {
        return 0;
    }
    kept.LetGo();
    return FinishKept(listed, kept.removal);
}

void TagUnfinished(ListedDirectory& listed, std::size_t entry) {
    UnfinishedRemoval& kept = Unfinished();
    if (kept.listed != &listed) {
        return;
    }
    kept.LetGo();
    kept.removal.entry = entry;
    const std::lock_guard<std::mutex> held(listed.keptLock);
    listed.kept.push_back(kept.removal);
}

int ResumeUnfinished(ListedDirectory& listed, std::size_t entry) {
    Unfinished().LetGo();
    KeptRemoval removal;
    {
        const std::lock_guard<std::mutex> held(listed.keptLock);
        auto found = listed.kept.begin();
        while (found != listed.kept.end() && found->entry != entry) {
            ++found;
        }
        if (found == listed.kept.end()) {
            return 0;
        }
        removal = *found;
        listed.kept.erase(found);
    }
    return FinishKept(listed, removal);
}

}  // namespace posix

void KeepStopNotice(const Listing& listing, const std::string& before, const std::string& after) {
    ListedDirectory* listed = listing.listed.get();
    if (listed != nullptr) {
        listed->stopNoticeBefore = before;
        listed->stopNoticeAfter = after;
    }
}

int TakeBackCopy(const Listing& listing, std::size_t /*entry*/, const std::string& newName, const Made& made) {
    ListedDirectory* listed = listing.listed.get();
    if (made.made != 1) {
        return 1;
    }
    // Where every handle is a path, nothing shows that a removal would reach
    // the copy (see publish.cpp), so it stays.
    if (listed == nullptr || listed->fd < 0 || listed->traits.handlesArePaths ||
        !posix::IsSingleName(newName.c_str())) {
        return 0;
    }
    struct stat seen {};
    seen.st_dev = static_cast<dev_t>(made.device);
    seen.st_ino = static_cast<ino_t>(made.inode);
    if (made.folder == 1) {
        return posix::TakeBackFolder(*listed, newName.c_str(), seen);
    }
    struct stat now;
    if (fstatat(listed->fd, newName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 1 : 0;
    }
    if (!posix::SameEntry(now, seen)) {
        return 1;  // the name leads to another entry by now
    }
    return unlinkat(listed->fd, newName.c_str(), 0) == 0 || errno == ENOENT ? 1 : 0;
}

}  // namespace platform

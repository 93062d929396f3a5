// The folder copy: a folder and everything in it, read and written through
// descriptors of the folders, built under a hidden temporary name and moved
// onto its name once complete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/folder_workers.h"
#include "platform/files/transfer.h"

namespace platform {
namespace posix {
namespace {

// Gives the run as many descriptors as it may have, once, for deep folders;
// the first of the workers that copy a folder does it.
void RaiseDescriptorLimit() {
    static std::atomic<bool> raised{false};
    if (raised.exchange(true)) {
        return;
    }
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What one folder copy knows throughout: the top folder that it builds,
// which its source must never lead back into, and the workers that copy its
// files, if it has any.
struct FolderCopy {
    struct stat top {};
    bool haveTop = false;
    FolderWorkers* workers = nullptr;
};

// Gives a link or a FIFO that the copy made inside its own folder the
// owner and group of its source, where the process may, and a FIFO the
// exact bits of its source, which mkfifo narrowed by the umask. The entry
// is reached through a handle that does not follow it, and only while it
// is of the source's type.
int FinishByName(int folderFd, const char* name, const struct stat& st) {
    const int handle = openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return errno;
    }
    struct stat made;
    int error = fstat(handle, &made) == 0 ? 0 : errno;
    if (error == 0 && (made.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
        error = EBUSY;
    }
    if (error == 0) {
        error = SetOwner(handle, st, made);
    }
    if (error == 0 && S_ISFIFO(st.st_mode)) {
        // A handle without the right to read is given its mode through its
        // name in /proc, which leads to the handle's own entry.
        char procPath[64];
        const int length = std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", handle);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof procPath) {
            error = ENAMETOOLONG;
        } else if (chmod(procPath, st.st_mode & 07777) != 0 && !CannotHold(errno)) {
            error = errno;
        }
    }
    close(handle);
    return error;
}

int FillFolder(ListedDirectory& listed, const FolderCopy& copy, DIR* source, int targetFd, int depth);
int FinishFolder(ListedDirectory& listed, int sourceFd, const struct stat& sourceStat, int targetFd,
                 const struct stat& made);

// Copies one entry of a source folder into the copy's folder, or, with
// workers, hands a regular file to them. Returns 0, or the errno of the
// failing call.
int CopyEntryInsideFolder(ListedDirectory& listed, const FolderCopy& copy, FolderFiles& files, int sourceFd,
                          int targetFd, const char* name, int depth, std::size_t order) {
    struct stat st;
    if (fstatat(sourceFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISLNK(st.st_mode)) {
        // Links inside a copied folder are copied as links, never followed.
        // Its target is read into PATH_MAX bytes, whatever size the link
        // claims, so that a file system's word cannot size the buffer.
        std::string target;
        const int unread = ReadLinkTarget(sourceFd, name, target);
        if (unread != 0) {
            return unread;
        }
        if (symlinkat(target.c_str(), targetFd, name) != 0) {
            return errno;
        }
        return FinishByName(targetFd, name, st);
    }
    if (S_ISREG(st.st_mode)) {
        if (copy.workers != nullptr) {
            HandFile(*copy.workers, files, sourceFd, targetFd, name, order);
            return 0;
        }
        return CopyFileInsideFolder(listed, sourceFd, targetFd, name);
    }
    if (S_ISFIFO(st.st_mode)) {
        if (mkfifoat(targetFd, name, 0600) != 0) {
            return errno;
        }
        return FinishByName(targetFd, name, st);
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
    struct stat made;
    int childTarget = -1;
    const int madeError = MakeFolder(listed, targetFd, name, made, childTarget);
    if (madeError != 0) {
        closedir(child);
        return madeError;
    }
    int error = FillFolder(listed, copy, child, childTarget, depth + 1);
    if (error == 0) {
        // Every file of the folder is done by now, so its own mode and time
        // are set after the last write into it, as in one thread.
        const std::size_t finishOrder = NextOrder(copy.workers);
        if (StopsAt(copy.workers, finishOrder)) {
            error = ECANCELED;
        } else {
            error = FinishFolder(listed, childFd, childStat, childTarget, made);
            WalkFailed(copy.workers, finishOrder, error);
        }
    }
    close(childTarget);
    closedir(child);
    return error;
}

// Copies the entries of an open source folder into an open new folder, or
// hands its files to the workers. Returns 0, or the errno of the failing
// call.
int FillFolderEntries(ListedDirectory& listed, const FolderCopy& copy, FolderFiles& files, DIR* source,
                      int targetFd, int depth) {
    const int sourceFd = dirfd(source);
    for (;;) {
        const std::size_t order = NextOrder(copy.workers);
        if (Stopped()) {
            return WalkFailed(copy.workers, order, EINTR);
        }
        if (StopsAt(copy.workers, order)) {
            return ECANCELED;
        }
        errno = 0;
        struct dirent* entry = readdir(source);
        if (entry == nullptr) {
            if (errno != 0) {
                return WalkFailed(copy.workers, order, errno);
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        const int error =
            CopyEntryInsideFolder(listed, copy, files, sourceFd, targetFd, entry->d_name, depth, order);
        if (error != 0) {
            return WalkFailed(copy.workers, order, error);
        }
    }
    return 0;
}

// Fills a new folder, and with workers waits until every file handed out
// for it is done, whether the walk ended well or not: the files' copies
// borrow the folder's descriptors, which the caller then closes.
int FillFolder(ListedDirectory& listed, const FolderCopy& copy, DIR* source, int targetFd, int depth) {
    FolderFiles files;
    const int error = FillFolderEntries(listed, copy, files, source, targetFd, depth);
    if (copy.workers != nullptr) {
        AwaitFolderFiles(*copy.workers, files);
    }
    return error;
}

// Gives a filled folder its own attributes, owner, mode and time, last, so
// that a read-only source folder still lets its contents be written into
// the copy. Returns 0, or the errno of the failing call.
int FinishFolder(ListedDirectory& listed, int sourceFd, const struct stat& sourceStat, int targetFd,
                 const struct stat& made) {
    bool aclHeld = true;
    int error = CopyAttributes(listed, sourceFd, targetFd, true, aclHeld);
    if (error == 0) {
        error = SetOwner(targetFd, sourceStat, made);
    }
    return error != 0 ? error : SetModeAndTime(listed, targetFd, sourceStat, aclHeld);
}

// Opens the top folder of a copy, the one judged: its handle is opened
// again for reading, never its name, and what is read is checked to be that
// folder. Returns 0 with source open, or the errno value with source null.
int OpenJudgedFolder(const ListedDirectory& listed, const JudgedEntry& judged, DIR*& source, struct stat& st) {
    source = nullptr;
    int fd = -1;
    const int unopened = ReopenForReading(listed, judged.Target(), O_RDONLY | O_DIRECTORY, fd);
    if (unopened != 0) {
        return unopened;
    }
    int error = fstat(fd, &st) != 0 ? errno : SameEntry(st, judged.TargetSeen()) ? 0 : Refused(Refusal::ChangedType);
    if (error == 0) {
        source = fdopendir(fd);
        error = source != nullptr ? 0 : errno != 0 ? errno : EBADF;
    }
    if (error != 0) {
        close(fd);
    }
    return error;
}

// One attempt at a folder copy. It is built under a hidden temporary name in
// the directory and moved onto its name, without replacing anything, only
// once it is complete. Where the file system cannot move a folder so
// (inPlace), it is built under its name, which mkdir takes only when free,
// and removed again if it fails. With more than one worker, its files are
// copied side by side. Returns 0, or the errno of the failing step; lacking
// says that the move was found impossible here, and the copy has been
// removed.
int CopyFolderOnce(ListedDirectory& listed, const JudgedEntry& sourceEntry, const char* destinationName,
                   bool inPlace, int workerCount, WantedTimes& wanted, bool& lacking) {
    lacking = false;
    const int dirFd = listed.fd;
    DIR* source = nullptr;
    struct stat sourceStat {};
    const int failed = OpenJudgedFolder(listed, sourceEntry, source, sourceStat);
    if (failed != 0) {
        return failed;
    }
    struct stat taken;
    if (!inPlace && fstatat(dirFd, destinationName, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        closedir(source);
        return EEXIST;  // the move would refuse it: nothing is built for nothing
    }
    char temporary[64];
    const char* name = inPlace ? destinationName : temporary;
    struct stat top;
    int topFd = -1;
    int madeError = 0;
    for (int attempt = 0; attempt < 100 && topFd < 0; ++attempt) {
        madeError = inPlace ? 0 : TemporaryName(temporary);
        if (madeError != 0) {
            break;
        }
        madeError = MakeFolder(listed, dirFd, name, top, topFd);
        if (madeError != 0 && (inPlace || madeError != EEXIST)) {
            break;
        }
    }
    if (topFd < 0) {
        closedir(source);
        return madeError;
    }
    FolderCopy copy;
    copy.top = top;
    copy.haveTop = true;
    // The top folder stays private to the run, with its owner and mode as
    // made, until it is filled and published: until then nobody else can
    // put anything into it, and the clean-up may take all that it holds
    // for the copy's own.
    FolderWorkers workers;
    if (workerCount > 1 && StartFolderWorkers(workers, listed, workerCount)) {
        copy.workers = &workers;
    }
    int error = FillFolder(listed, copy, source, topFd, 1);
    if (copy.workers != nullptr) {
        // Every file is done; the copy fails as one thread would have, with
        // the first failure in walk order.
        EndFolderWorkers(workers);
        const int first = FirstFailure(workers);
        error = first != 0 ? first : error;
    }
    if (error == 0 && Stopped()) {
        error = EINTR;
    }
    bool published = false;
    if (error == 0 && !inPlace) {
        struct stat now;
        if (fstatat(dirFd, temporary, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        } else if (!SameEntry(now, top)) {
            error = ENOENT;  // the copy's folder is no longer under its name
        } else {
            error = MoveWithoutReplacing(listed, temporary, &top, destinationName, lacking);
            published = error == 0;
        }
        // Another folder may have been exchanged for the copy's between the
        // look and the move: the name given must lead to the folder that
        // was filled, or the copy is not reported as made.
        if (published && !StillSame(dirFd, destinationName, top)) {
            error = Refused(Refusal::NotTheCopy);
            name = nullptr;  // the copy's folder is under a name that someone else chose
        }
    }
    if (error == 0) {
        error = FinishFolder(listed, dirfd(source), sourceStat, topFd, top);
        name = destinationName;
    }
    closedir(source);
    // The run's moment goes on the folder through the descriptor that
    // this copy holds, whatever its name leads to now.
    if (error == 0 && wanted.moment != nullptr) {
        wanted.momentSet = futimens(topFd, wanted.moment) == 0;
        wanted.error = wanted.momentSet ? 0 : errno;
    }
    if (error != 0) {
        const int saved = errno;
        if (!listed.traits.handlesArePaths) {
            if (EmptyCopyFolder(topFd, 1) == 0 && name != nullptr) {
                RemoveIfSame(dirFd, name, top, AT_REMOVEDIR);
            }
        } else if (name != nullptr) {
            // The server's side may have pointed the name, or any folder on
            // the way, elsewhere: nothing here shows that a removal would
            // reach the copy, so it stays, and the message names it.
            LeftBehind() = name;
        }
        errno = saved;
    }
    close(topFd);
    return error;
}

// The folder copy, built under a temporary name where the file system can
// move a folder onto a free name, else under its own.
int CopyFolderWith(ListedDirectory& listed, const JudgedEntry& source, const char* destinationName, int workers,
                   WantedTimes& wanted) {
    const FileSystemTraits& traits = listed.traits;
    const bool inPlace = traits.folderReplace == Ability::No || !traits.foldersMayBeRenamed;
    bool lacking = false;
    int error = CopyFolderOnce(listed, source, destinationName, inPlace, workers, wanted, lacking);
    if (lacking && !inPlace && !Stopped()) {
        error = CopyFolderOnce(listed, source, destinationName, true, workers, wanted, lacking);
    }
    return error;
}

}  // namespace

int CopyFolder(ListedDirectory& listed, const JudgedEntry& source, const char* destinationName, int workers,
               WantedTimes& wanted) {
    RaiseDescriptorLimit();
    int error = CopyFolderWith(listed, source, destinationName, workers, wanted);
    // Space, quota or descriptors that ran out may have gone to the files
    // copied beside the one that failed: the copy, undone, goes again in one
    // thread, as it would have been made without workers. One that had to
    // be left behind is not made twice.
    Failure failure;
    failure.code = error;
    if (workers > 1 && error != 0 && !Stopped() && LeftBehind().empty() && FailureMayPassAlone(failure) == 1) {
        error = CopyFolderWith(listed, source, destinationName, 1, wanted);
    }
    return error;
}

}  // namespace posix
}  // namespace platform

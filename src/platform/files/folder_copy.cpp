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

// Removes what a failed attempt made, through the descriptor that it holds,
// where the file system lets a handle show what it acts on; elsewhere the
// copy stays and the message names it. A removal that ran short of
// descriptors, memory or space is kept, to be finished once they are back.
void RemoveFailedCopy(ListedDirectory& listed, const char* name, int topFd, const struct stat& top) {
    if (listed.traits.handlesArePaths) {
        // The server's side may have pointed the name, or any folder on
        // the way, elsewhere: nothing here shows that a removal would
        // reach the copy, so it stays, and the message names it.
        if (name != nullptr) {
            LeftBehind() = name;
        }
        return;
    }
    RemovalNotice notice;
    const int left = RemoveCopyFolder(listed.fd, name, topFd, top, NoticeOfRemoval(listed, name, notice));
    if (left != 0 && name != nullptr) {
        LeftBehind() = name;
        if (CleanUpMayPassLater(left)) {
            KeepUnfinished(listed, top, name);
        }
    }
}

// One attempt at a folder copy. It is built under a hidden temporary name in
// the directory and moved onto its name, without replacing anything, only
// once it is complete. Where the file system cannot move a folder so
// (inPlace), it is built under its name, which mkdir takes only when free,
// and removed again if it fails. With more than one worker, its folders are
// filled side by side. Returns 0, or the errno of the failing step; lacking
// says that the move was found impossible here, and the copy has been
// removed.
int CopyFolderOnce(ListedDirectory& listed, const JudgedEntry& sourceEntry, const char* destinationName,
                   bool inPlace, int workerCount, WantedTimes& wanted, bool& lacking) {
    lacking = false;
    const int dirFd = listed.fd;
    FolderCopy copy;
    copy.listed = &listed;
    OpenFolder top;
    const int failed = OpenJudgedFolder(listed, sourceEntry, top.source, top.sourceStat);
    if (failed != 0) {
        return failed;
    }
    struct stat taken;
    if (!inPlace && fstatat(dirFd, destinationName, &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        closedir(top.source);
        return EEXIST;  // the move would refuse it: nothing is built for nothing
    }
    char temporary[64];
    const char* name = inPlace ? destinationName : temporary;
    int madeError = 0;
    for (int attempt = 0; attempt < 100 && top.targetFd < 0; ++attempt) {
        madeError = inPlace ? 0 : TemporaryName(temporary);
        if (madeError != 0) {
            break;
        }
        madeError = MakeFolder(listed, dirFd, name, top.made, top.targetFd);
        if (madeError != 0 && (inPlace || madeError != EEXIST)) {
            break;
        }
    }
    if (top.targetFd < 0) {
        closedir(top.source);
        return madeError;
    }
    copy.top = top.made;
    copy.topFd = top.targetFd;
    // The top folder stays private to the run, with its owner and mode as
    // made, until it is filled and published: until then nobody else can
    // put anything into it, and the clean-up may take all that it holds
    // for the copy's own.
    if (workerCount > 1 && StartFolderWorkers(copy, workerCount)) {
        copy.threadsPerFolder = ThreadsPerFolder(workerCount);
    }
    FillCopy(copy, top);
    // Everything is complete; the copy fails as one thread would have, with
    // the first failure in walk order.
    int error = FirstFailure(copy);
    if (error == Refused(Refusal::SharedFolder)) {
        RefusedFolder() = copy.refusedFolder;
        RefusedWithin(error, sourceEntry.name);
    }
    if (error == 0 && Stopped()) {
        error = EINTR;
    }
    bool published = false;
    if (error == 0 && !inPlace) {
        struct stat now;
        if (fstatat(dirFd, temporary, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        } else if (!SameEntry(now, top.made)) {
            error = ENOENT;  // the copy's folder is no longer under its name
        } else {
            error = MoveWithoutReplacing(listed, temporary, &top.made, -1, destinationName, lacking);
            published = error == 0;
        }
        // Another folder may have been exchanged for the copy's between the
        // look and the move: the name given must lead to the folder that
        // was filled, or the copy is not reported as made.
        if (published && !StillSame(dirFd, destinationName, top.made)) {
            error = Refused(Refusal::NotTheCopy);
            name = nullptr;  // the copy's folder is under a name that someone else chose
        }
    }
    if (error == 0) {
        error = FinishTopFolder(listed, top);
        name = destinationName;
    }
    closedir(top.source);
    // The run's moment goes on the folder through the descriptor that
    // this copy holds, whatever its name leads to now.
    if (error == 0 && wanted.moment != nullptr) {
        wanted.momentSet = futimens(top.targetFd, wanted.moment) == 0;
        wanted.error = wanted.momentSet ? 0 : errno;
    }
    if (error == 0) {
        wanted.made = top.made;
        wanted.madeKnown = true;
    }
    if (error != 0) {
        const int saved = errno;
        RemoveFailedCopy(listed, name, top.targetFd, top.made);
        errno = saved;
    }
    close(top.targetFd);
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
    // Space, quota or descriptors that ran out may have gone to the folders
    // filled beside the one that failed: the copy, undone, goes again in one
    // thread, as it would have been made without workers. What its clean-up
    // could not remove is removed first, now that the workers are gone; one
    // that had to be left behind is not made twice.
    Failure failure;
    failure.code = error;
    if (workers > 1 && error != 0 && !Stopped() && FailureMayPassAlone(failure) == 1 &&
        FinishUnfinished(listed) == 0 && LeftBehind().empty()) {
        error = CopyFolderWith(listed, source, destinationName, 1, wanted);
    }
    // A folder refused inside is named only where its refusal is the one
    // that the copy fails with, not a failure before it in walk order.
    if (error != Refused(Refusal::SharedFolder)) {
        RefusedFolder().clear();
    }
    return error;
}

}  // namespace posix
}  // namespace platform

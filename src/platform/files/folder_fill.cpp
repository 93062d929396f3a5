// The filling of a folder copy: each entry of a source folder claimed in
// the order it lists them and copied into the copy's folder through
// descriptors of both, a file, a link or a FIFO with all that it carries,
// and a subfolder made and opened for a thread to fill; and each folder's
// own attributes once everything in it is done.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "platform/files/folder_workers.h"

namespace platform {
namespace posix {
namespace {

// Carries over to a link or a FIFO that the copy made inside its own folder
// what it carries: the owner and group of its source, where the process
// may give them; a FIFO's extended attributes and ACL and the mode bits
// that a copy keeps, where mkfifo narrowed them by the umask; and the times
// of both. The copy's folder is open to the run alone until the copy is
// complete, so nothing else holds the name meanwhile; the entry is reached
// through a descriptor of its own that does not follow it, and only while
// it is of the source's type. A FIFO of the copy is opened for reading
// without waiting, which only the copy's own new FIFO is; its source is
// read through a handle that cannot open it.
int FinishByName(ListedDirectory& listed, int sourceFd, int folderFd, const char* name, const struct stat& st) {
    const bool fifo = S_ISFIFO(st.st_mode);
    const int made = openat(folderFd, name, (fifo ? O_RDONLY | O_NONBLOCK : O_PATH) | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) {
        return errno;
    }
    struct stat seen;
    int error = fstat(made, &seen) == 0 ? 0 : errno;
    if (error == 0 && (seen.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
        error = EBUSY;
    }
    bool aclHeld = true;
    if (error == 0 && fifo) {
        const int source = openat(sourceFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat sourceSeen;
        error = source < 0                          ? errno
                : fstat(source, &sourceSeen) != 0   ? errno
                : !SameEntry(sourceSeen, st)        ? Refused(Refusal::ChangedType)
                                                    : CopyAttributesOfHandle(listed, source, made, aclHeld,
                                                                             listed.passesNoAcl);
        if (source >= 0) {
            close(source);
        }
    }
    // Where every handle is a path on a server (sshfs), the server follows a
    // link to whatever it leads to for any owner or time given to it, so a
    // link there keeps the owner and times that it was made with.
    const bool linkByPath = !fifo && listed.traits.handlesArePaths;
    if (error == 0 && !linkByPath) {
        error = SetOwner(made, st, seen);
    }
    if (error == 0 && fifo) {
        error = SetModeAndTime(listed, made, st, aclHeld);
    } else if (error == 0 && listed.traits.times != Ability::No && !linkByPath) {
        // A link's own times are set through its folder, without following
        // it; a file system that keeps none for links stands without them.
        struct timespec times[2];
        CopyTimes(st, times);
        if (utimensat(folderFd, name, times, AT_SYMLINK_NOFOLLOW) != 0 && !CannotHold(errno)) {
            error = errno;
        }
    }
    close(made);
    return error;
}

// Copies an entry that is not a folder: a link as a link, never followed, a
// regular file, or a FIFO made anew. Sockets and devices are not copied.
int CopyOtherEntry(ListedDirectory& listed, int sourceFd, int targetFd, const char* name, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        return CopyFileInsideFolder(listed, sourceFd, targetFd, name);
    }
    if (S_ISLNK(st.st_mode)) {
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
        return FinishByName(listed, sourceFd, targetFd, name, st);
    }
    if (S_ISFIFO(st.st_mode)) {
        if (mkfifoat(targetFd, name, 0600) != 0) {
            return errno;
        }
        return FinishByName(listed, sourceFd, targetFd, name, st);
    }
    return EINVAL;
}

// An entry with more than one name: its first name met is copied, and each
// later one becomes a link to that copy, as long as the file system makes
// links; where it makes none, or this entry has as many as it may have, the
// name gets a copy of its own.
int CopyLinkedEntry(FolderCopy& copy, OpenFolder& folder, const char* name, const struct stat& st) {
    ListedDirectory& listed = *copy.listed;
    const int sourceFd = dirfd(folder.source);
    std::string folderPath;
    std::string firstName;
    int error = 0;
    switch (MeetLinkedEntry(copy.links, st, folder, name, folderPath, firstName, error)) {
        case LinkedMeeting::First:
            error = CopyOtherEntry(listed, sourceFd, folder.targetFd, name, st);
            SettleLinkedEntry(copy.links, st, error);
            return error;
        case LinkedMeeting::Failed:
            return error;
        case LinkedMeeting::Link:
            break;
    }
    error = LinkInsideCopy(copy, folder, folderPath, firstName, name);
    if (error != 0 && Classify(Means::HardLink, error) != Answer::Failure) {
        error = CopyOtherEntry(listed, sourceFd, folder.targetFd, name, st);
    }
    return error;
}

// Makes and opens the copy of a subfolder and hands it on to be filled.
// Returns 0, or the errno of the failing call.
int CopySubfolder(FolderCopy& copy, OpenFolder& folder, const char* name, std::uint32_t index) {
    if (folder.depth >= kMaxDepth) {
        return ELOOP;
    }
    const int childFd = openat(dirfd(folder.source), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    if (SameEntry(childStat, copy.top)) {
        // The copy's own folder, met through the source: it is never copied
        // into itself.
        closedir(child);
        return 0;
    }
    // Where its entries would be read by paths that another user can point
    // elsewhere, the copy goes no further.
    const int refused = RefuseWhereOthersMayChange(*copy.listed, childStat, name);
    if (refused != 0) {
        closedir(child);
        return refused;
    }
    auto* opened = new (std::nothrow) OpenFolder;
    if (opened == nullptr) {
        closedir(child);
        return ENOMEM;
    }
    const int madeError = MakeFolder(*copy.listed, folder.targetFd, name, opened->made, opened->targetFd);
    if (madeError != 0) {
        delete opened;
        closedir(child);
        return madeError;
    }
    opened->parent = &folder;
    opened->source = child;
    opened->sourceStat = childStat;
    opened->index = index;
    opened->name = name;
    opened->depth = folder.depth + 1;
    FillSubfolder(copy, opened);
    return 0;
}

// Copies one entry of a source folder into the copy's folder. Returns 0, or
// the errno of the failing call.
int CopyEntryInsideFolder(FolderCopy& copy, OpenFolder& folder, const char* name, std::uint32_t index) {
    struct stat st;
    if (fstatat(dirfd(folder.source), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISDIR(st.st_mode)) {
        return CopySubfolder(copy, folder, name, index);
    }
    if (st.st_nlink > 1) {
        return CopyLinkedEntry(copy, folder, name, st);
    }
    return CopyOtherEntry(*copy.listed, dirfd(folder.source), folder.targetFd, name, st);
}

// Claims the next entry of a folder, "." and ".." passed over: claimed says
// whether there was one, with its name and index. Returns 0, or the errno of
// a read that failed, at the index of the entry it would have given.
int ClaimEntry(OpenFolder& folder, std::string& name, std::uint32_t& index, bool& claimed) {
    claimed = false;
    const std::lock_guard<std::mutex> held(folder.claim);
    if (folder.readEnd.load()) {
        return 0;
    }
    for (;;) {
        errno = 0;
        const struct dirent* entry = readdir(folder.source);
        index = folder.nextIndex;
        if (entry == nullptr) {
            folder.readEnd.store(true);
            return errno;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            ++folder.nextIndex;
            name.assign(entry->d_name);
            claimed = true;
            return 0;
        }
    }
}

// Gives a filled folder its own attributes, owner, mode and times, last, so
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

}  // namespace

void FillEntries(FolderCopy& copy, OpenFolder& folder, bool joined) {
    std::string name;
    name.reserve(NAME_MAX + 1);
    for (;;) {
        std::uint32_t index = 0;
        bool claimed = false;
        const int unread = ClaimEntry(folder, name, index, claimed);
        if (!claimed) {
            if (unread != 0) {
                NoteFailure(copy, folder, index, unread);
            }
            return;
        }
        // Nothing after the earliest failure is begun, as a copy in one
        // thread would have ended there; nor anything after a stop.
        if (FailedBefore(copy, folder, index)) {
            folder.readEnd.store(true);
            return;
        }
        const int error = Stopped() ? EINTR : CopyEntryInsideFolder(copy, folder, name.c_str(), index);
        if (error != 0) {
            NoteFailure(copy, folder, index, error);
            folder.readEnd.store(true);
            return;
        }
        // A thread that joined another's folder goes where it creates
        // entries in a folder of its own, once one waits.
        if (joined && copy.queuedNow.load() > 0) {
            return;
        }
    }
}

void FinishOpenFolder(FolderCopy& copy, OpenFolder& folder) {
    if (!FailedBefore(copy, folder, kFinishIndex)) {
        const int error =
            FinishFolder(*copy.listed, dirfd(folder.source), folder.sourceStat, folder.targetFd, folder.made);
        if (error != 0) {
            NoteFailure(copy, folder, kFinishIndex, error);
        }
    }
    close(folder.targetFd);
    closedir(folder.source);
    delete &folder;
}

int FinishTopFolder(ListedDirectory& listed, const OpenFolder& top) {
    return FinishFolder(listed, dirfd(top.source), top.sourceStat, top.targetFd, top.made);
}

int CopyFileInsideFolder(ListedDirectory& listed, int sourceFd, int targetFd, const char* name) {
    struct stat st;
    int from = -1;
    int error = OpenFileInsideFolder(sourceFd, name, st, from);
    if (error != 0) {
        return error;
    }
    WantedTimes ownTimes;  // an entry inside keeps its source's times
    error = CopyIntoNamed(listed, from, st, targetFd, name, false, ownTimes);
    close(from);
    return error;
}

}  // namespace posix
}  // namespace platform

// The rename without replacing, relative to the listed directory, by the
// steps that the file system's traits list, in their order: renameat2's
// no-replace rename, a link and an unlink, a move onto an empty reservation
// of our own, or, where a reservation could be replaced unsafely, a check
// that the name is free just before a plain rename. Stop signals wait while
// the steps run, so that a stop never leaves a reservation or a second name
// behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {
namespace {

// Gives a moved file its own times again, where the file system stamped it
// anew (fusefat gives it the time of the move, or of the reservation it
// replaced). The move is done either way, so a failure here is not one.
void PutTimesBack(int dirFd, const char* name, const struct stat& entry) {
    const int saved = errno;
    struct timespec times[2] = {entry.st_atim, entry.st_mtim};
    utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW);
    errno = saved;
}

// Looks a name up as the file system itself sees it now: statx with
// AT_STATX_FORCE_SYNC makes a FUSE or network file system ask its server
// rather than answer from the kernel's cache of attributes, which can be
// stale for as long as the mount's attribute timeout. Fills the device, the
// inode, the type and the size. Where the kernel lacks statx, the C library
// stands in for it and answers EINVAL to the flag it cannot honour; a plain
// look is then the freshest there is. Returns 0, or the errno of the look.
int FreshLookUp(int dirFd, const char* name, struct stat& st) {
    struct statx now;
    if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_TYPE | STATX_INO | STATX_SIZE, &now) !=
        0) {
        const int error = errno;
        if (error != ENOSYS && error != EINVAL) {
            return error;
        }
        return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }
    st = {};
    st.st_dev = makedev(now.stx_dev_major, now.stx_dev_minor);
    st.st_ino = now.stx_ino;
    st.st_mode = now.stx_mode;
    st.st_size = static_cast<off_t>(now.stx_size);
    return 0;
}

// 0 while the reservation is still the empty entry that this run made;
// otherwise the errno that says why not (EEXIST: another entry holds the
// name now). Before the
// plain rename onto it, this is the last look, made as fresh as the file
// system allows; what another process does between the look and the rename
// is the window that no plain rename can close.
int StillReserved(int dirFd, const char* name, const struct stat& reserved, bool folder) {
    struct stat now {};
    const int error = FreshLookUp(dirFd, name, now);
    if (error != 0) {
        return error;
    }
    if (!SameEntry(now, reserved) || !(folder ? S_ISDIR(now.st_mode) : (S_ISREG(now.st_mode) && now.st_size == 0))) {
        return EEXIST;
    }
    return 0;
}

int RenameNoReplace(int dirFd, const char* from, const char* to, Means& answered) {
    answered = Means::NoReplaceRename;
    return renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

// A link fails on an existing name; the old name then goes. A folder, which
// cannot be linked, is not for this step (the caller sees to that).
int LinkThenUnlink(int dirFd, const char* from, const struct stat& entry, const char* to, Means& answered) {
    answered = Means::HardLink;
    if (linkat(dirFd, from, dirFd, to, 0) != 0) {
        return errno;
    }
    answered = Means::None;
    if (unlinkat(dirFd, from, 0) == 0) {
        return 0;
    }
    const int error = errno;
    RemoveIfSame(dirFd, to, entry, 0);
    return error;
}

// The new name is taken by an empty entry of our own (which fails on an
// existing name), then the entry is moved onto it by a plain rename, which
// replaces a file by a file or a folder by an empty folder.
// Where the file system has refused to move a folder onto our own empty
// folder, that answer is given again at once, and nothing is tried.
int MoveOntoReservation(ListedDirectory& listed, const char* from, const struct stat& entry, const char* to,
                        Means& answered) {
    const int dirFd = listed.fd;
    const bool folder = S_ISDIR(entry.st_mode);
    answered = Means::None;
    if (folder && listed.traits.folderReplace == Ability::No) {
        answered = Means::FolderOntoFolder;
        return EPERM;
    }
    struct stat reserved;
    if (folder) {
        if (mkdirat(dirFd, to, 0700) != 0 || fstatat(dirFd, to, &reserved, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
    } else {
        int fd = openat(dirFd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return errno;
        }
        const int unseen = fstat(fd, &reserved) == 0 ? 0 : errno;
        close(fd);
        if (unseen != 0) {
            return unseen;
        }
    }
    // A stop that arrived meanwhile takes the reservation away and leaves the
    // entry under its own name.
    if (Stopped()) {
        if (StillReserved(dirFd, to, reserved, folder) == 0) {
            unlinkat(dirFd, to, folder ? AT_REMOVEDIR : 0);
        }
        return EINTR;
    }
    // Whatever took the name's place since is left as it is, and so is the
    // entry; a reservation that the look could not judge goes while a plain
    // look still shows it.
    const int unreserved = StillReserved(dirFd, to, reserved, folder);
    if (unreserved != 0) {
        const int error = unreserved;
        if (error != EEXIST) {
            RemoveIfSame(dirFd, to, reserved, folder ? AT_REMOVEDIR : 0);
        }
        return error;
    }
    if (renameat(dirFd, from, dirFd, to) == 0) {
        if (folder) {
            listed.traits.folderReplace = Ability::Yes;
        } else {
            PutTimesBack(dirFd, to, entry);
        }
        return 0;
    }
    const int error = errno;
    // While it is not known whether the file system moves a folder onto our
    // own empty folder, its refusal is its answer to that means.
    if (folder && listed.traits.folderReplace == Ability::Unknown) {
        answered = Means::FolderOntoFolder;
    }
    if (StillReserved(dirFd, to, reserved, folder) == 0) {
        unlinkat(dirFd, to, folder ? AT_REMOVEDIR : 0);
    }
    return error;
}

// Where a reservation could be replaced unsafely: the name is checked to be
// free just before a plain rename, as mv -n does.
int CheckThenRename(ListedDirectory& listed, const char* from, const struct stat& entry, const char* to,
                    Means& answered) {
    const int dirFd = listed.fd;
    answered = Means::None;
    struct stat existing;
    const int lookError = FreshLookUp(dirFd, to, existing);
    if (lookError == 0) {
        return EEXIST;
    }
    if (lookError != ENOENT) {
        return lookError;
    }
    if (renameat(dirFd, from, dirFd, to) != 0) {
        return errno;
    }
    PutTimesBack(dirFd, to, entry);
    return 0;
}

// Runs one step on the entry. Returns 0 once the entry has moved, else the
// errno of the step, with answer saying how it is read: a folder is not for
// the link, and a means' own answer is read by the classifier.
int RunStep(ListedDirectory& listed, RenameStep step, const char* from, const struct stat& entry, const char* to,
            Answer& answer) {
    Means answered = Means::None;
    int error = ENOSYS;
    switch (step) {
        case RenameStep::NoReplaceRename:
            error = RenameNoReplace(listed.fd, from, to, answered);
            break;
        case RenameStep::LinkThenUnlink:
            if (S_ISDIR(entry.st_mode)) {
                answer = Answer::NotForThisEntry;  // a folder cannot be linked
                return EISDIR;
            }
            error = LinkThenUnlink(listed.fd, from, entry, to, answered);
            break;
        case RenameStep::MoveOntoReservation:
            error = MoveOntoReservation(listed, from, entry, to, answered);
            break;
        case RenameStep::CheckThenRename:
            error = CheckThenRename(listed, from, entry, to, answered);
            break;
        case RenameStep::End:
            break;
    }
    answer = error == 0 ? Answer::Failure : Classify(answered, error);
    return error;
}

// Tries the steps that the file system's traits list, in their order. A step
// that the file system does not offer is struck from the record while it has
// not worked here; once it has, the same answer concerns this entry alone.
// After a stop signal no further step is tried. lacking says that no step
// could move the entry and the last was not offered. judged is what the
// entry's judgement showed of it, or null where it was not looked at.
int TrySteps(ListedDirectory& listed, const char* from, const struct stat* judged, const char* to, bool& lacking) {
    FileSystemTraits& traits = listed.traits;
    int error = ENOSYS;
    Answer answer = Answer::NotOffered;
    lacking = false;
    struct stat entry {};
    bool seen = judged != nullptr;
    if (seen) {
        entry = *judged;
    }
    for (RenameStep step : traits.renameSteps) {
        if (step == RenameStep::End) {
            break;
        }
        LearnedAbility& works = traits.stepWorks[static_cast<int>(step)];
        if (works == Ability::No) {
            continue;
        }
        // The steps after the first need to know what the entry is, which
        // an entry that the listing's word stood for was not looked at for.
        if (!seen && step != RenameStep::NoReplaceRename) {
            if (fstatat(listed.fd, from, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                return errno;
            }
            seen = true;
        }
        error = RunStep(listed, step, from, entry, to, answer);
        if (error == 0) {
            works = Ability::Yes;
            return 0;
        }
        if (answer == Answer::Failure) {
            return error;
        }
        // A reservation that cannot take a folder says so of folders alone,
        // in the record's folderReplace.
        const bool notOffered = answer == Answer::NotOffered;
        if (notOffered && step == RenameStep::MoveOntoReservation && S_ISDIR(entry.st_mode)) {
            traits.folderReplace = Ability::No;
        }
        if (Stopped()) {
            return EINTR;
        }
        if (notOffered && works == Ability::Unknown && step != RenameStep::MoveOntoReservation) {
            works = Ability::No;
        }
    }
    lacking = answer == Answer::NotOffered;
    return error;
}

}  // namespace

int MoveWithoutReplacing(ListedDirectory& listed, const char* from, const struct stat* seen, const char* to,
                         bool& lacking) {
    BeginCopy();
    const int error = TrySteps(listed, from, seen, to, lacking);
    EndCopy();
    return error;
}

namespace {

// Gives the moved entry the run's moment through what its judgement holds:
// the handle of what its link leads to, or of the entry itself, which may
// be reached by its new name where the handle no longer reaches it.
int RetimeMoved(const ListedDirectory& listed, const JudgedEntry& judged, const char* to, const Moment& moment) {
    if (judged.timesRefused != 0) {
        return judged.timesRefused;
    }
    struct timespec times[2];
    MomentTimes(moment, times);
    return judged.reached >= 0 ? RetimeThroughHandle(listed.fd, judged.reached, nullptr, times)
                               : RetimeThroughHandle(listed.fd, judged.handle, to, times);
}

}  // namespace
}  // namespace posix

int RenameEntry(const Listing& listing, std::size_t entry, const std::string& newName, const Moment* newTimes,
                TimesOutcome& times) {
    times = TimesOutcome();
    // The entry to re-time is judged before the rename, so that the times go
    // to what was moved and never to whatever holds the new name afterwards.
    posix::JudgedEntry judged;
    int error = posix::JudgeEntry(listing, entry, posix::Act::Rename, &newName, newTimes != nullptr, false, judged);
    if (error == 0) {
        ListedDirectory& listed = *judged.listed;
        bool lacking = false;
        const struct stat* seen = judged.handle >= 0 ? &judged.seen : nullptr;
        error = posix::MoveWithoutReplacing(listed, judged.name, seen, newName.c_str(), lacking);
        if (error == 0 && newTimes != nullptr) {
            errno = posix::RetimeMoved(listed, judged, newName.c_str(), *newTimes);
            times.set = errno == 0 ? 1 : 0;
            if (times.set != 1) {
                times.failure = LastFailure();
            }
        }
    }
    errno = error;
    return error == 0 ? 1 : 0;
}

}  // namespace platform

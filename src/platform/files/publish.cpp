// Publishing: a file's copy is made in an unnamed file and linked under its
// name once complete, or, where that is not offered, created under its name
// exclusively and removed again if it fails; so a copy appears whole or not
// at all, and never replaces an entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

// Fills a new, empty file from an open source: data, attributes, owner,
// mode and last-write time. The run's moment, where -t wants it, is set
// last, on the copy's own descriptor, before the copy has a name that
// someone else could put a link in place of.
int FillFile(ListedDirectory& listed, int from, const struct stat& st, int to, const struct stat& made,
             WantedTimes& wanted, bool inheritsNone) {
    bool aclHeld = true;
    int error = CopyData(from, to, st);
    if (error == 0) {
        error = CopyAttributes(listed, from, to, false, aclHeld, inheritsNone);
    }
    if (error == 0) {
        error = SetOwner(to, st, made);
    }
    if (error == 0) {
        // A copy created with its bits (see CreationBits) is not given them
        // again where it shows them already.
        error = SetModeAndTime(listed, to, st, aclHeld, &made);
    }
    if (error == 0 && wanted.moment != nullptr) {
        wanted.momentSet = futimens(to, wanted.moment) == 0;
        wanted.error = wanted.momentSet ? 0 : errno;
    }
    return error;
}

namespace {

// Links an unnamed file under its name; the link fails on an existing name.
// Returns 0, or the errno of the link, the answer of the means named in
// answered.
int PublishUnnamed(int to, int dirFd, const char* name, Means& answered) {
    answered = Means::LinkByDescriptor;
    if (linkat(to, "", dirFd, name, AT_EMPTY_PATH) == 0) {
        return 0;
    }
    const int error = errno;
    if (Classify(Means::LinkByDescriptor, error) != Answer::NotForThisEntry) {
        return error;
    }
    // Without the right to link by descriptor, the same link is made through
    // the descriptor's name in /proc; a name that does not fit is as if that
    // link were not offered.
    answered = Means::LinkThroughProc;
    char procPath[64];
    const int length = std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", to);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof procPath) {
        return ENAMETOOLONG;
    }
    return linkat(AT_FDCWD, procPath, dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Copies into an unnamed file of the directory, and gives it its name once
// it is complete. The link that names it fails on an existing name, and a
// copy that is cut off, even by SIGKILL, leaves nothing under any name.
// Returns 0, or the errno of the failing step, the answer of the means named
// in answered.
int CopyIntoUnnamed(ListedDirectory& listed, int from, const struct stat& st, const char* name,
                    WantedTimes& wanted, Means& answered) {
    const int dirFd = listed.fd;
    answered = Means::UnnamedFile;
    int to = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (to < 0) {
        return errno;
    }
    answered = Means::None;
    struct stat made;
    int error = fstat(to, &made) == 0 ? FillFile(listed, from, st, to, made, wanted, listed.passesNoAcl) : errno;
    if (error == 0 && Stopped()) {
        error = EINTR;
    }
    if (error == 0) {
        error = PublishUnnamed(to, dirFd, name, answered);
    }
    if (close(to) != 0 && error == 0) {
        // The last of the data did not reach the file: the copy goes again.
        error = errno;
        answered = Means::None;
        RemoveIfSame(dirFd, name, made, 0);
    }
    if (error == 0) {
        wanted.made = made;
        wanted.madeKnown = true;
    }
    return error;
}

// True when a time that the file system read back is the time that was set,
// as far as the file system's grain keeps it.
bool SameTime(const struct timespec& now, const struct timespec& set, long grain) {
    if (now.tv_sec == set.tv_sec && now.tv_nsec == set.tv_nsec) {
        return true;
    }
    if (grain <= 1 || set.tv_sec < 0) {
        return false;
    }
    constexpr long kSecond = 1000000000L;
    if (grain < kSecond) {
        return now.tv_sec == set.tv_sec && now.tv_nsec == set.tv_nsec - set.tv_nsec % grain;
    }
    const time_t seconds = static_cast<time_t>(grain / kSecond);
    return now.tv_nsec == 0 && now.tv_sec == set.tv_sec - set.tv_sec % seconds;
}

// True where a copy's last-write time must be looked at once it is closed:
// the file system may set its own then, and it is not yet known not to.
bool TimeMayMoveOnClose(const FileSystemTraits& traits) {
    return traits.timeSurvivesClose != Ability::Yes && traits.times != Ability::No;
}

// Sets the last-write time again where the file system set its own when the
// file was closed, through a handle of the copy (O_PATH) taken from its
// descriptor before the close, never by its name, which another user who
// may write in the directory could have given to another entry by now. The
// look asks the file system itself rather than the kernel's cache of
// attributes. Returns 0, or the errno of the failing call.
int KeepTimeAfterClose(ListedDirectory& listed, int held, const struct timespec (&times)[2]) {
    FileSystemTraits& traits = listed.traits;
    struct statx now;
    if (statx(held, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_MTIME, &now) != 0) {
        return errno;
    }
    struct timespec written {};
    written.tv_sec = static_cast<time_t>(now.stx_mtime.tv_sec);
    written.tv_nsec = static_cast<long>(now.stx_mtime.tv_nsec);
    if (SameTime(written, times[1], traits.timeGrain)) {
        if (traits.timeSurvivesClose == Ability::Unknown) {
            traits.timeSurvivesClose = Ability::Yes;
        }
        return 0;
    }
    traits.timeSurvivesClose = Ability::No;
    const int error = RetimeThroughHandle(-1, held, nullptr, times);
    return error == 0 || CannotHold(error) ? 0 : error;
}

}  // namespace

// Copies into a new file created under its name, which fails on an existing
// name; a copy that fails is removed. Where others may write in the
// directory, the name is removed only while it is still the copy, and where
// every handle is a path (sshfs), not at all. There it is created with its
// final bits, so that no later change of its mode goes by its path.
int CopyIntoNamed(ListedDirectory& listed, int from, const struct stat& st, int dirFd, const char* name,
                  bool othersMayWrite, WantedTimes& wanted) {
    const int to = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            CreationBits(listed, st, othersMayWrite));
    if (to < 0) {
        return errno;
    }
    struct stat made {};
    int error = fstat(to, &made) == 0 ? 0 : errno;
    if (error == 0) {
        // A folder that a folder copy made inherited no default ACL either
        // where the listed directory passes none: it is the run's own and
        // open to it alone until the copy is complete, and its own ACL is
        // given only after everything in it is made.
        error = FillFile(listed, from, st, to, made, wanted, listed.passesNoAcl);
    }
    if (error == 0 && Stopped()) {
        error = EINTR;
    }
    int held = -1;
    if (error == 0 && TimeMayMoveOnClose(listed.traits)) {
        error = ReopenForReading(listed, to, O_PATH, held);
    }
    if (close(to) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && held >= 0) {
        struct timespec times[2];
        if (wanted.momentSet) {
            times[0] = wanted.moment[0];
            times[1] = wanted.moment[1];
        } else {
            CopyTimes(st, times);
        }
        error = KeepTimeAfterClose(listed, held, times);
    }
    if (held >= 0) {
        close(held);
    }
    if (error == 0) {
        wanted.made = made;
        wanted.madeKnown = true;
        return 0;
    }
    if (listed.traits.handlesArePaths) {
        // Nothing shows that the name still leads to the copy (see
        // cleanup.cpp): the copy stays, named in the message where it lies
        // in the listed directory, and inside a folder copy with that copy.
        if (dirFd == listed.fd) {
            LeftBehind() = name;
        }
    } else if (othersMayWrite) {
        RemoveIfSame(dirFd, name, made, 0);
    } else {
        unlinkat(dirFd, name, 0);
    }
    return error;
}

int ReopenForReading(const ListedDirectory& listed, int handle, int flags, int& fd) {
    // The listing's descriptor of this process's folder in /proc saves
    // looking up that folder for every entry.
    char procPath[64];
    const bool held = listed.procDescriptors >= 0;
    const int length = std::snprintf(procPath, sizeof procPath, held ? "%d" : "/proc/self/fd/%d", handle);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof procPath) {
        return ENAMETOOLONG;
    }
    fd = held ? openat(listed.procDescriptors, procPath, flags | O_CLOEXEC) : open(procPath, flags | O_CLOEXEC);
    return fd >= 0 ? 0 : errno;
}

// Opens a regular file to copy. Its judgement took the entry by a handle
// that cannot read (O_PATH), by its owner and its type, and only that same
// handle is opened again for reading, so that a FIFO or a device that took
// the name is never opened: an open for reading could hold the run, or let
// a writer of a FIFO that only root may open go on. What is read is checked
// to be the entry judged.
int OpenSourceFile(const ListedDirectory& listed, const JudgedEntry& source, struct stat& st, int& from) {
    from = -1;
    int error = ReopenForReading(listed, source.Target(), O_RDONLY | O_NOCTTY | O_NONBLOCK, from);
    if (error == 0) {
        error = fstat(from, &st) != 0                        ? errno
                : !S_ISREG(st.st_mode)                       ? Refused(Refusal::NotFileOrFolder)
                : !SameEntry(st, source.TargetSeen())        ? Refused(Refusal::ChangedType)
                                                             : 0;
    }
    if (error != 0 && from >= 0) {
        close(from);
        from = -1;
    }
    return error;
}

int OpenFileInsideFolder(int folderFd, const char* name, struct stat& st, int& from) {
    from = openat(folderFd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (from < 0) {
        return errno;
    }
    const int error = fstat(from, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : Refused(Refusal::NotFileOrFolder);
    if (error != 0) {
        close(from);
        from = -1;
    }
    return error;
}

int CopyOpenFile(ListedDirectory& listed, int from, const struct stat& st, const char* destinationName,
                 WantedTimes& wanted) {
    FileSystemTraits& traits = listed.traits;
    bool named = true;  // the copy is made under its name
    int error = 0;
    if (traits.unnamedFile != Ability::No) {
        Means answered = Means::None;
        error = CopyIntoUnnamed(listed, from, st, destinationName, wanted, answered);
        const Answer answer = error == 0 ? Answer::Failure : Classify(answered, error);
        named = answer == Answer::NotOffered;
        if (named) {
            traits.unnamedFile = Ability::No;
        } else if (error == 0) {
            traits.unnamedFile = Ability::Yes;
        }
    }
    if (named) {
        wanted.momentSet = false;
        error = CopyIntoNamed(listed, from, st, listed.fd, destinationName, true, wanted);
    }
    return error;
}

// Copies an entry of the listed directory as its judgement found it: a
// file that it opened at once, a folder (its files with as many threads as
// folderWorkers says), or a file through its handle. Returns 0, or the
// errno value that explains the failure.
int CopyJudgedEntry(ListedDirectory& listed, const JudgedEntry& judged, const char* newName, int folderWorkers,
                    WantedTimes& wanted) {
    if (judged.from >= 0) {
        return CopyOpenFile(listed, judged.from, judged.fromSeen, newName, wanted);
    }
    if (S_ISDIR(judged.TargetSeen().st_mode)) {
        return CopyFolder(listed, judged, newName, folderWorkers, wanted);
    }
    struct stat st;
    int from = -1;
    int error = OpenSourceFile(listed, judged, st, from);
    if (error == 0) {
        error = CopyOpenFile(listed, from, st, newName, wanted);
        close(from);
    }
    return error;
}

namespace {

// What the calling thread's last copy made, for LastMade.
Made& LastMadeRecord() {
    thread_local Made made;
    return made;
}

}  // namespace

}  // namespace posix

Made LastMade() {
    return posix::LastMadeRecord();
}

int CopyEntry(const Listing& listing, std::size_t entry, const std::string& newName, const Moment* newTimes,
              int folderWorkers, TimesOutcome& times) {
    times = TimesOutcome();
    posix::LastMadeRecord() = Made();
    // What an earlier try of this entry could not remove goes first, now
    // that the acts that ran beside it are over.
    int error = listing.listed != nullptr ? posix::ResumeUnfinished(*listing.listed, entry) : 0;
    if (error != 0) {
        errno = error;
        return 0;
    }
    posix::JudgedEntry judged;
    error = posix::JudgeEntry(listing, entry, posix::Act::Copy, &newName, false, false, judged);
    if (error != 0) {
        errno = error;
        return 0;
    }
    struct timespec moment[2];
    posix::WantedTimes wanted;
    if (newTimes != nullptr) {
        posix::MomentTimes(*newTimes, moment);
        wanted.moment = moment;
    }
    posix::BeginCopy();
    error = posix::CopyJudgedEntry(*judged.listed, judged, newName.c_str(), folderWorkers, wanted);
    posix::EndCopy();
    if (error != 0) {
        posix::TagUnfinished(*judged.listed, entry);
        errno = error;
        return 0;
    }
    if (wanted.madeKnown) {
        Made& made = posix::LastMadeRecord();
        made.made = 1;
        made.folder = S_ISDIR(wanted.made.st_mode) ? 1 : 0;
        made.device = static_cast<std::uint64_t>(wanted.made.st_dev);
        made.inode = static_cast<std::uint64_t>(wanted.made.st_ino);
    }
    if (newTimes != nullptr) {
        times.set = wanted.momentSet ? 1 : 0;
        if (times.set != 1) {
            errno = wanted.error != 0 ? wanted.error : EINVAL;  // why the copy kept its source's times
            times.failure = LastFailure();
        }
    }
    return 1;
}

}  // namespace platform

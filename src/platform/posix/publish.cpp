// Publishing: a file's copy is made in an unnamed file and linked under its
// name once complete, or, where that is not offered, created under its name
// exclusively and removed again if it fails; so a copy appears whole or not
// at all, and never replaces an entry.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/posix/transfer.h"

namespace platform {
namespace posix {

// Fills a new, empty file from an open source: data, attributes, mode and
// last-write time. The run's moment, where -t wants it, is set last, on the
// copy's own descriptor, before the copy has a name that someone else could
// put a link in place of.
bool FillFile(int from, const struct stat& st, int to, WantedTimes& wanted) {
    bool aclHeld = true;
    if (!CopyData(from, to, st) || !CopyAttributes(from, to, false, aclHeld) || !SetModeAndTime(to, st, aclHeld)) {
        return false;
    }
    wanted.momentSet = wanted.moment != nullptr && MayWriteThrough(to) && futimens(to, wanted.moment) == 0;
    return true;
}

namespace {

// Copies into an unnamed file of the directory, and gives it its name once
// it is complete. The link that names it fails on an existing name, and a
// copy that is cut off, even by SIGKILL, leaves nothing under any name.
Outcome CopyIntoUnnamed(int from, const struct stat& st, int dirFd, const char* name, WantedTimes& wanted) {
    int to = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (to < 0) {
        return NotOffered(errno) || errno == EISDIR ? Outcome::NotOffered : Outcome::Failed;
    }
    Outcome outcome = Outcome::Failed;
    if (FillFile(from, st, to, wanted) && !Stopped()) {
        if (linkat(to, "", dirFd, name, AT_EMPTY_PATH) == 0) {
            outcome = Outcome::Done;
        } else if (errno == ENOENT || errno == EPERM) {
            // Without the right to link by descriptor, the same link is made
            // through the descriptor's name in /proc.
            char procPath[64];
            const int length = std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", to);
            const bool linked = length > 0 && static_cast<std::size_t>(length) < sizeof procPath &&
                                linkat(AT_FDCWD, procPath, dirFd, name, AT_SYMLINK_FOLLOW) == 0;
            if (linked) {
                outcome = Outcome::Done;
            } else if (errno != EEXIST) {
                outcome = Outcome::NotOffered;
            }
        }
    }
    struct stat made;
    const bool seen = outcome == Outcome::Done && fstat(to, &made) == 0;
    if (close(to) != 0 && outcome == Outcome::Done) {
        // The last of the data did not reach the file: the copy goes again.
        if (seen) {
            RemoveIfSame(dirFd, name, made, 0);
        }
        outcome = Outcome::Failed;
    }
    return outcome;
}

// Sets the last-write time again, by name, where the file system set its own
// when the file was closed; the name is used only while it is the copy.
bool KeepTimeAfterClose(int dirFd, const char* name, const struct timespec (&times)[2], const struct stat& made,
                        bool othersMayWrite) {
    posix::ListedDirectory& listed = listedDirectory;
    if (listed.timeSurvivesClose == Ability::Yes) {
        return true;
    }
    struct stat now;
    if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || (othersMayWrite && !SameEntry(now, made))) {
        return false;
    }
    if (now.st_mtim.tv_sec == times[1].tv_sec && now.st_mtim.tv_nsec == times[1].tv_nsec) {
        if (listed.timeSurvivesClose == Ability::Unknown) {
            listed.timeSurvivesClose = Ability::Yes;
        }
        return true;
    }
    listed.timeSurvivesClose = Ability::No;
    return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0 || CannotHold(errno);
}

}  // namespace

// Copies into a new file created under its name, which fails on an existing
// name; a copy that fails is removed. Where others may write in the
// directory, the name is removed only while it is still the copy.
bool CopyIntoNamed(int from, const struct stat& st, int dirFd, const char* name, bool othersMayWrite,
                   WantedTimes& wanted) {
    int to = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        return false;
    }
    struct stat made {};
    bool ok = fstat(to, &made) == 0;
    ok = ok && FillFile(from, st, to, wanted) && !Stopped();
    if (close(to) != 0) {
        ok = false;
    }
    struct timespec times[2];
    if (wanted.momentSet) {
        times[0] = wanted.moment[0];
        times[1] = wanted.moment[1];
    } else {
        CopyTimes(st, times);
    }
    ok = ok && KeepTimeAfterClose(dirFd, name, times, made, othersMayWrite);
    if (!ok) {
        if (othersMayWrite) {
            RemoveIfSame(dirFd, name, made, 0);
        } else {
            unlinkat(dirFd, name, 0);
        }
    }
    return ok;
}

// Opens a regular file to copy; O_NONBLOCK keeps the open from waiting on a
// FIFO or a device that slipped in, and only a regular file is read.
int OpenSourceFile(int dirFd, const char* name, bool followLink, struct stat& st) {
    int from = openat(dirFd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (from < 0) {
        return -1;
    }
    if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(from);
        return -1;
    }
    return from;
}

bool CopyFileEntry(int dirFd, const char* sourcePath, bool followLink, const char* destinationName,
                   WantedTimes& wanted) {
    struct stat st;
    int from = OpenSourceFile(dirFd, sourcePath, followLink, st);
    if (from < 0) {
        return false;
    }
    posix::ListedDirectory& listed = listedDirectory;
    Outcome outcome = Outcome::NotOffered;
    if (listed.unnamedFile != Ability::No) {
        outcome = CopyIntoUnnamed(from, st, dirFd, destinationName, wanted);
        if (outcome == Outcome::NotOffered) {
            listed.unnamedFile = Ability::No;
        } else if (outcome == Outcome::Done) {
            listed.unnamedFile = Ability::Yes;
        }
    }
    if (outcome == Outcome::NotOffered) {
        wanted.momentSet = false;
        outcome = CopyIntoNamed(from, st, dirFd, destinationName, true, wanted) ? Outcome::Done : Outcome::Failed;
    }
    close(from);
    return outcome == Outcome::Done;
}

}  // namespace posix

int CopyEntry(const std::string& source, const std::string& destination, const SYSTEMTIME* newTimes,
              int& timesSet) {
    timesSet = 0;
    const char* sourceName = nullptr;
    const char* destinationName = nullptr;
    if (posix::NameInListedDirectory(source, sourceName) != 1 ||
        posix::NameInListedDirectory(destination, destinationName) != 1) {
        return 0;
    }
    const int dirFd = posix::listedDirectory.fd;
    std::string sourcePath;
    bool followLink = false;
    if (posix::FollowedPath(dirFd, sourceName, sourcePath, followLink) != 1) {
        return 0;
    }
    struct stat st;
    if (fstatat(dirFd, sourcePath.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
        (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
        return 0;
    }
    struct timespec moment[2];
    posix::WantedTimes wanted;
    if (newTimes != nullptr && posix::MomentTimes(*newTimes, moment)) {
        wanted.moment = moment;
    }
    posix::BeginCopy();
    bool ok = S_ISDIR(st.st_mode)
                  ? posix::CopyFolderEntryTop(dirFd, sourcePath.c_str(), followLink, destinationName, wanted)
                  : posix::CopyFileEntry(dirFd, sourcePath.c_str(), followLink, destinationName, wanted);
    posix::EndCopy();
    timesSet = ok && wanted.momentSet ? 1 : 0;
    return ok ? 1 : 0;
}

}  // namespace platform

// Transfer: the rename and the copy of files and folders, each made relative
// to the descriptor of the listed directory. An existing entry is never
// replaced, a copy appears under its name whole or not at all, and a copy
// that fails leaves nothing behind that it created.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/posix/internal.h"

namespace platform {
namespace {

using posix::Ability;
using posix::listedDirectory;

// --- Stop signals -----------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP that arrive during a copy are held until the
// copy has removed what it made (or has finished), and then end the run as
// the signal itself would have; during a write to standard output they wait
// for the write. Otherwise they act at once. Either way the output that the
// console still holds is written out before the run ends.

volatile sig_atomic_t copyUnderway = 0;
volatile sig_atomic_t stopSignal = 0;
bool stopHandlersSet = false;

// Ends the process by the signal, with its default action.
void EndAsSignal(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    if (raise(signalNumber) != 0) {
        _exit(128 + signalNumber);  // as a shell reports an end by that signal
    }
}

}  // namespace
}  // namespace platform

extern "C" {
static void OnStopSignal(int signalNumber) {
    if (platform::copyUnderway == 0 && !platform::posix::OutputUnderway()) {
        platform::posix::WriteKeptOutput();
        platform::EndAsSignal(signalNumber);
        return;
    }
    platform::stopSignal = signalNumber;
}
}

namespace platform {
namespace posix {

void SetStopHandlers() {
    if (stopHandlersSet) {
        return;
    }
    stopHandlersSet = true;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal that the run was started with ignored stays ignored.
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGHUP);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

void EndIfStopped() {
    if (stopSignal == 0 || copyUnderway != 0) {
        return;
    }
    // Another stop signal during the last write waits for it, and then
    // this one ends the run.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    WriteKeptOutput();
    EndAsSignal(stopSignal);
}

}  // namespace posix
namespace {

bool Stopped() {
    return stopSignal != 0;
}

void BeginCopy() {
    posix::SetStopHandlers();
    copyUnderway = 1;
}

void EndCopy() {
    copyUnderway = 0;
    posix::EndIfStopped();
}

// --- Small helpers ------------------------------------------------------------

// The answers of a file system that cannot hold an attribute (mode bits,
// times, an ACL, an extended attribute): the copy then stands without it.
bool CannotHold(int error) {
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// The answers of a file system that does not offer a call at all.
bool NotOffered(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name in the directory still is the entry seen before.
bool StillSame(int dirFd, const char* name, const struct stat& seen) {
    struct stat now;
    return fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(now, seen);
}

// Removes a name only while it still is the entry that this run made.
void RemoveIfSame(int dirFd, const char* name, const struct stat& seen, int flags) {
    if (StillSame(dirFd, name, seen)) {
        unlinkat(dirFd, name, flags);
    }
}

// --- Rename without replacing -------------------------------------------------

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

// The reservation is still the empty entry that this run made.
bool StillReserved(int dirFd, const char* name, const struct stat& reserved, bool folder) {
    struct stat now;
    if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(now, reserved)) {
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
        if (folder || fstatat(dirFd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT ||
            renameat(dirFd, from, dirFd, to) != 0) {
            return false;
        }
        PutTimesBack(dirFd, to, st);
        return true;
    }
    return MoveOntoReservation(dirFd, from, st, to);
}

// --- Data ---------------------------------------------------------------------

// The most that one call copies, so that a stop signal is seen soon.
constexpr std::size_t kChunk = std::size_t{32} << 20;

int WriteAllAt(int fd, const char* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        ssize_t written = pwrite(fd, bytes, count, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        bytes += written;
        offset += written;
        count -= static_cast<std::size_t>(written);
    }
    return 1;
}

// Copies the bytes at [offset, offset + length), or from offset to the end
// when length is negative, to the same place in the copy. The kernel's copy
// is used where the file system offers it, and reading and writing where not.
bool CopyRange(int from, int to, off_t offset, off_t length, Ability& kernelCopy) {
    static char buffer[1 << 17];
    off_t done = 0;
    while (length < 0 || done < length) {
        if (Stopped()) {
            return false;
        }
        std::size_t want = kChunk;
        if (length >= 0 && static_cast<off_t>(want) > length - done) {
            want = static_cast<std::size_t>(length - done);
        }
        ssize_t got = 0;
        if (kernelCopy != Ability::No) {
            off_t in = offset + done;
            off_t out = in;
            got = copy_file_range(from, &in, to, &out, want, 0);
            if (got < 0 && kernelCopy == Ability::Unknown &&
                (errno == EXDEV || NotOffered(errno) || errno == EPERM)) {
                kernelCopy = Ability::No;
                continue;
            }
            kernelCopy = got >= 0 ? Ability::Yes : kernelCopy;
        } else {
            got = pread(from, buffer, want < sizeof buffer ? want : sizeof buffer, offset + done);
            if (got > 0 &&
                WriteAllAt(to, buffer, static_cast<std::size_t>(got), offset + done) != 1) {
                return false;
            }
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;  // the end of the source
        }
        done += got;
    }
    return true;
}

// Copies the data of an open regular file into an empty one. Holes stay
// holes: only the data regions are copied, and the size is set at the end.
bool CopyData(int from, int to, const struct stat& st) {
    Ability kernelCopy = Ability::Unknown;
    // A file that has at least as many blocks as its size needs holds no
    // hole worth keeping; it is copied in one stretch, to its end even if it
    // grew.
    if (static_cast<off_t>(st.st_blocks) * 512 >= st.st_size) {
        return CopyRange(from, to, 0, -1, kernelCopy);
    }
    off_t position = 0;
    for (;;) {
        off_t data = lseek(from, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break;  // no data beyond position
            }
            if (!NotOffered(errno)) {
                return false;
            }
            // No map of the holes here: the rest is copied as it reads.
            if (!CopyRange(from, to, position, -1, kernelCopy)) {
                return false;
            }
            break;
        }
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0 || !CopyRange(from, to, data, hole - data, kernelCopy)) {
            return false;
        }
        position = hole;
    }
    off_t end = lseek(from, 0, SEEK_END);
    return end >= 0 && ftruncate(to, end) == 0;
}

// --- Attributes ---------------------------------------------------------------

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// Whether entries made in the listed directory inherit an ACL from it (and
// so, through the folders made there, everywhere in a folder copy).
bool NewEntriesInheritAcl() {
    posix::ListedDirectory& listed = listedDirectory;
    if (listed.defaultAcl == Ability::Unknown) {
        // Where the directory cannot be asked (it was opened for search
        // only), new entries are taken to inherit one.
        ssize_t size = fgetxattr(listed.fd, kDefaultAcl, nullptr, 0);
        const bool none = size == 0 || (size < 0 && (errno == ENODATA || NotOffered(errno)));
        listed.defaultAcl = none ? Ability::No : Ability::Yes;
    }
    return listed.defaultAcl == Ability::Yes;
}

// Reads an attribute list or value into buffer, growing it as needed.
// Returns the length, or -1 with errno set.
template <typename Read>
ssize_t ReadGrowing(std::vector<char>& buffer, Read read) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t length = read(buffer.data(), buffer.size());
        if (length >= 0 || errno != ERANGE) {
            return length;
        }
        ssize_t needed = read(nullptr, 0);
        if (needed < 0) {
            return needed;
        }
        buffer.resize(static_cast<std::size_t>(needed) + 256);
    }
    errno = ERANGE;
    return -1;
}

// Carries the access ACL and the attributes of the user namespace of an
// open source over to its open copy. Returns false only on a failure that
// must remove the copy; aclHeld says whether the copy grants what the
// source grants (it holds the source's ACL, or neither has one).
bool CopyAttributes(int from, int to, bool& aclHeld) {
    aclHeld = true;
    std::vector<char> names(1024);
    ssize_t length = ReadGrowing(names, [from](char* b, std::size_t n) { return flistxattr(from, b, n); });
    if (length < 0) {
        if (!NotOffered(errno)) {
            return false;
        }
        length = 0;  // a file system without extended attributes
    }
    bool sourceHasAcl = false;
    std::vector<char> value(4096);
    for (ssize_t at = 0; at < length;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const bool isAcl = std::strcmp(name, kAccessAcl) == 0;
        if (!isAcl && std::strncmp(name, "user.", 5) != 0) {
            continue;
        }
        ssize_t size =
            ReadGrowing(value, [from, name](char* b, std::size_t n) { return fgetxattr(from, name, b, n); });
        if (size < 0) {
            if (errno == ENODATA) {
                continue;  // removed since the list was read
            }
            return false;
        }
        if (isAcl) {
            sourceHasAcl = true;
        }
        if (fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) {
            if (!CannotHold(errno)) {
                return false;
            }
            if (isAcl) {
                aclHeld = false;
            }
        }
    }
    // An ACL that the copy took from its directory, where the source has
    // none, could let someone read the copy who may not read the source.
    return sourceHasAcl || !NewEntriesInheritAcl() || fremovexattr(to, kAccessAcl) == 0 || errno == ENODATA ||
           CannotHold(errno);
}

// The times of a copy: the source's last-write time, and the last access now,
// as a new file has it. The access time is given rather than left out, since
// exfat-fuse drops a write time that comes without one.
void CopyTimes(const struct stat& st, struct timespec (&times)[2]) {
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[1] = st.st_mtim;
}

// Sets the copy's permission bits and last-write time from the source. An
// ACL that could not be carried over leaves the copy to its owner alone,
// since the bits by themselves would grant more than the source's ACL does.
bool SetModeAndTime(int to, const struct stat& st, bool aclHeld) {
    mode_t mode = st.st_mode & 0777;
    if (!aclHeld) {
        mode &= 0700;
    }
    if (fchmod(to, mode) != 0 && !CannotHold(errno)) {
        return false;
    }
    struct timespec times[2];
    CopyTimes(st, times);
    return futimens(to, times) == 0 || CannotHold(errno);
}

// Fills a new, empty file from an open source: data, attributes, mode and
// last-write time.
bool FillFile(int from, const struct stat& st, int to) {
    bool aclHeld = true;
    return CopyData(from, to, st) && CopyAttributes(from, to, aclHeld) && SetModeAndTime(to, st, aclHeld);
}

// --- Files ----------------------------------------------------------------------

enum class Outcome { Done, Failed, NotOffered };

// Copies into an unnamed file of the directory, and gives it its name once
// it is complete. The link that names it fails on an existing name, and a
// copy that is cut off, even by SIGKILL, leaves nothing under any name.
Outcome CopyIntoUnnamed(int from, const struct stat& st, int dirFd, const char* name) {
    int to = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (to < 0) {
        return NotOffered(errno) || errno == EISDIR ? Outcome::NotOffered : Outcome::Failed;
    }
    Outcome outcome = Outcome::Failed;
    if (FillFile(from, st, to) && !Stopped()) {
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
bool KeepTimeAfterClose(int dirFd, const char* name, const struct stat& st, const struct stat& made,
                        bool othersMayWrite) {
    posix::ListedDirectory& listed = listedDirectory;
    if (listed.timeSurvivesClose == Ability::Yes) {
        return true;
    }
    struct stat now;
    if (fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || (othersMayWrite && !SameEntry(now, made))) {
        return false;
    }
    if (now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec) {
        if (listed.timeSurvivesClose == Ability::Unknown) {
            listed.timeSurvivesClose = Ability::Yes;
        }
        return true;
    }
    listed.timeSurvivesClose = Ability::No;
    struct timespec times[2];
    CopyTimes(st, times);
    return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0 || CannotHold(errno);
}

// Copies into a new file created under its name, which fails on an existing
// name; a copy that fails is removed. Where others may write in the
// directory, the name is removed only while it is still the copy.
bool CopyIntoNamed(int from, const struct stat& st, int dirFd, const char* name, bool othersMayWrite) {
    int to = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        return false;
    }
    struct stat made {};
    bool ok = fstat(to, &made) == 0;
    ok = ok && FillFile(from, st, to) && !Stopped();
    if (close(to) != 0) {
        ok = false;
    }
    ok = ok && KeepTimeAfterClose(dirFd, name, st, made, othersMayWrite);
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

bool CopyFileEntry(int dirFd, const char* sourceName, const char* destinationName) {
    struct stat st;
    int from = OpenSourceFile(dirFd, sourceName, true, st);
    if (from < 0) {
        return false;
    }
    posix::ListedDirectory& listed = listedDirectory;
    Outcome outcome = Outcome::NotOffered;
    if (listed.unnamedFile != Ability::No) {
        outcome = CopyIntoUnnamed(from, st, dirFd, destinationName);
        if (outcome == Outcome::NotOffered) {
            listed.unnamedFile = Ability::No;
        } else if (outcome == Outcome::Done) {
            listed.unnamedFile = Ability::Yes;
        }
    }
    if (outcome == Outcome::NotOffered) {
        outcome = CopyIntoNamed(from, st, dirFd, destinationName, true) ? Outcome::Done : Outcome::Failed;
    }
    close(from);
    return outcome == Outcome::Done;
}

// --- Folders --------------------------------------------------------------------

// What a folder copy made, by name, so that a failure anywhere removes
// exactly that. A folder is known by its device and inode as well, so that
// it is emptied only while its name still leads to it.
struct Made {
    std::string name;
    bool isFolder = false;
    struct stat seen {};
    std::vector<Made> inside;
};

// How deep a folder copy goes: each level holds two descriptors and a
// little stack, and a tree deeper than this is refused rather than let the
// run run out of either.
constexpr int kMaxDepth = 2048;

// Gives the run as many descriptors as it may have, once, for deep folders.
void RaiseDescriptorLimit() {
    static bool raised = false;
    if (raised) {
        return;
    }
    raised = true;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void RemoveMade(int folderFd, const std::vector<Made>& made) {
    for (std::size_t i = made.size(); i > 0; --i) {
        const Made& item = made[i - 1];
        if (!item.isFolder) {
            unlinkat(folderFd, item.name.c_str(), 0);
            continue;
        }
        int fd = openat(folderFd, item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat now;
        const bool same = fstat(fd, &now) == 0 && SameEntry(now, item.seen);
        if (same) {
            // A folder that already has a read-only source's mode is ours
            // to open up again before it is emptied.
            fchmod(fd, 0700);
            RemoveMade(fd, item.inside);
        }
        close(fd);
        if (same) {
            unlinkat(folderFd, item.name.c_str(), AT_REMOVEDIR);
        }
    }
}

// Makes a new folder, open to its owner alone, and opens it without
// following a link that may have taken its place. Returns the descriptor,
// or -1 with errno set.
int MakeFolder(int parentFd, const char* name, Made& made) {
    if (mkdirat(parentFd, name, 0700) != 0) {
        return -1;
    }
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &made.seen) != 0) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        unlinkat(parentFd, name, AT_REMOVEDIR);  // only an empty folder goes
        errno = error;
        return -1;
    }
    made.name = name;
    made.isFolder = true;
    return fd;
}

bool FillFolder(DIR* source, const struct stat& sourceStat, int targetFd, Made& made, int depth);

bool CopyFolderEntry(int sourceFd, int targetFd, const char* name, std::vector<Made>& made, int depth) {
    struct stat st;
    if (fstatat(sourceFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    Made item;
    item.name = name;
    if (S_ISLNK(st.st_mode)) {
        // Links inside a copied folder are copied as links, never followed.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        ssize_t length = readlinkat(sourceFd, name, target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        if (symlinkat(target.c_str(), targetFd, name) != 0) {
            return false;
        }
    } else if (S_ISREG(st.st_mode)) {
        int from = OpenSourceFile(sourceFd, name, false, st);
        if (from < 0) {
            return false;
        }
        bool copied = CopyIntoNamed(from, st, targetFd, name, false);
        close(from);
        if (!copied) {
            return false;
        }
    } else if (S_ISFIFO(st.st_mode)) {
        if (mkfifoat(targetFd, name, st.st_mode & 0777) != 0) {
            return false;
        }
    } else if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxDepth) {
            return false;
        }
        int childFd = openat(sourceFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* child = childFd >= 0 ? fdopendir(childFd) : nullptr;
        if (child == nullptr) {
            if (childFd >= 0) {
                close(childFd);
            }
            return false;
        }
        struct stat childStat;
        int childTarget = fstat(childFd, &childStat) == 0 ? MakeFolder(targetFd, name, item) : -1;
        if (childTarget < 0) {
            closedir(child);
            return false;
        }
        // Recorded before it is filled, so that a failure inside removes it.
        made.push_back(std::move(item));
        bool ok = FillFolder(child, childStat, childTarget, made.back(), depth + 1);
        close(childTarget);
        closedir(child);
        return ok;
    } else {
        return false;  // sockets and devices are not copied
    }
    made.push_back(std::move(item));
    return true;
}

// Copies the entries of an open source folder into an open new folder, and
// then the folder's own attributes, mode and time, last, so that a
// read-only source folder still lets its contents be written into the copy.
bool FillFolder(DIR* source, const struct stat& sourceStat, int targetFd, Made& made, int depth) {
    const int sourceFd = dirfd(source);
    for (;;) {
        if (Stopped()) {
            return false;
        }
        errno = 0;
        struct dirent* entry = readdir(source);
        if (entry == nullptr) {
            if (errno != 0) {
                return false;
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!CopyFolderEntry(sourceFd, targetFd, entry->d_name, made.inside, depth)) {
            return false;
        }
    }
    bool aclHeld = true;
    return CopyAttributes(sourceFd, targetFd, aclHeld) && SetModeAndTime(targetFd, sourceStat, aclHeld);
}

// One attempt at a folder copy. It is built under a hidden temporary name in
// the directory and moved onto its name, without replacing anything, only
// once it is complete. Where the file system cannot move a folder so
// (inPlace), it is built under its name, which mkdir takes only when free,
// and removed again if it fails. NotOffered: the move was found impossible
// here, and the copy has been removed.
Outcome CopyFolderOnce(int dirFd, const char* sourceName, const char* destinationName, bool inPlace) {
    // The top folder is opened as the listing saw it, through a link too.
    int sourceFd = openat(dirFd, sourceName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* source = sourceFd >= 0 ? fdopendir(sourceFd) : nullptr;
    struct stat sourceStat;
    if (source == nullptr || fstat(sourceFd, &sourceStat) != 0) {
        if (source != nullptr) {
            closedir(source);
        } else if (sourceFd >= 0) {
            close(sourceFd);
        }
        return Outcome::Failed;
    }
    static unsigned counter = 0;
    char temporary[64];
    const char* name = inPlace ? destinationName : temporary;
    Made top;
    int topFd = -1;
    for (int attempt = 0; attempt < 100 && topFd < 0; ++attempt) {
        const int length = inPlace ? 1
                                   : std::snprintf(temporary, sizeof temporary, ".datemark-%ld-%u",
                                                   static_cast<long>(getpid()), counter++);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof temporary) {
            break;
        }
        topFd = MakeFolder(dirFd, name, top);
        if (topFd < 0 && (inPlace || errno != EEXIST)) {
            break;
        }
    }
    if (topFd < 0) {
        closedir(source);
        return Outcome::Failed;
    }
    bool ok = FillFolder(source, sourceStat, topFd, top, 1) && !Stopped();
    closedir(source);
    Outcome outcome = ok ? Outcome::Done : Outcome::Failed;
    if (ok && !inPlace) {
        const Ability before = listedDirectory.folderReplace;
        if (!StillSame(dirFd, temporary, top.seen) || !MoveWithoutReplacing(dirFd, temporary, destinationName)) {
            outcome = before != Ability::No && listedDirectory.folderReplace == Ability::No ? Outcome::NotOffered
                                                                                            : Outcome::Failed;
        }
    }
    if (outcome != Outcome::Done) {
        fchmod(topFd, 0700);
        RemoveMade(topFd, top.inside);
        RemoveIfSame(dirFd, name, top.seen, AT_REMOVEDIR);
    }
    close(topFd);
    return outcome;
}

bool CopyFolderEntryTop(int dirFd, const char* sourceName, const char* destinationName) {
    RaiseDescriptorLimit();
    Outcome outcome = CopyFolderOnce(dirFd, sourceName, destinationName,
                                     listedDirectory.folderReplace == Ability::No);
    if (outcome == Outcome::NotOffered && !Stopped()) {
        outcome = CopyFolderOnce(dirFd, sourceName, destinationName, true);
    }
    return outcome == Outcome::Done;
}

}  // namespace

int CopyEntry(const std::string& source, const std::string& destination) {
    const char* sourceName = nullptr;
    const char* destinationName = nullptr;
    if (posix::NameInListedDirectory(source, sourceName) != 1 ||
        posix::NameInListedDirectory(destination, destinationName) != 1) {
        return 0;
    }
    const int dirFd = listedDirectory.fd;
    struct stat st;
    if (fstatat(dirFd, sourceName, &st, 0) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
        return 0;
    }
    BeginCopy();
    bool ok = S_ISDIR(st.st_mode) ? CopyFolderEntryTop(dirFd, sourceName, destinationName)
                                  : CopyFileEntry(dirFd, sourceName, destinationName);
    EndCopy();
    return ok ? 1 : 0;
}

int RenameEntry(const std::string& source, const std::string& destination) {
    const char* sourceName = nullptr;
    const char* destinationName = nullptr;
    if (posix::NameInListedDirectory(source, sourceName) != 1 ||
        posix::NameInListedDirectory(destination, destinationName) != 1) {
        return 0;
    }
    return MoveWithoutReplacing(listedDirectory.fd, sourceName, destinationName) ? 1 : 0;
}

}  // namespace platform

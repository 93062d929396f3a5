// Trial: what a run with --dry-run asks of an entry in place of copying,
// renaming or re-timing it: the act's own judgement of the entry, then
// whether the new name is free and the directory takes it, or whether the
// times may be set, so that the trial fails where the act would and for the
// same reason.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/transfer.h"

namespace platform {

namespace {

// 0 when the name is free; EEXIST when it is taken, or any other reason that
// the look-up met.
int NameTaken(int directoryFd, const char* name) {
    struct stat st;
    if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return errno == ENOENT ? 0 : errno;
}

// 0 when this process may make and remove entries in the directory, as the
// act would: write and search permission, on a file system that is not
// mounted read-only; otherwise EACCES or EROFS, as the act would meet.
int DirectoryNotWritable(int directoryFd) {
    return faccessat(directoryFd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// True when this process may set the times of entries it does not own, as
// the kernel allows with CAP_FOWNER in its effective set.
bool MaySetOthersTimes() {
    struct __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_FOWNER / 32].effective & (1U << (CAP_FOWNER % 32))) != 0;
}

// 0 when this process may set the times of what a judgement reached, by
// touch's rule (it owns it, or may set the times of others' entries), on a
// file system that is not mounted read-only; otherwise EPERM or EROFS, as
// the act would meet. The trial's judgement always looks at the entry.
int TimesRefused(const posix::JudgedEntry& judged) {
    if (judged.TargetSeen().st_uid != geteuid() && !MaySetOthersTimes()) {
        return EPERM;
    }
    struct statvfs fileSystem;
    if (fstatvfs(judged.listed->fd, &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY) != 0) {
        return EROFS;
    }
    return 0;
}

}  // namespace

int CheckEntryTimes(const Listing& listing, std::size_t entry) {
    posix::JudgedEntry judged;
    int error = posix::JudgeEntry(listing, entry, posix::Act::Retime, nullptr, false, true, judged);
    if (error == 0) {
        error = TimesRefused(judged);
    }
    errno = error;
    return error == 0 ? 1 : 0;
}

int CheckCopyOrRename(const Listing& listing, std::size_t entry, const std::string& newName, int copy,
                      int withTimes, TimesOutcome& times) {
    times = TimesOutcome();
    posix::JudgedEntry judged;
    const posix::Act act = copy == 1 ? posix::Act::Copy : posix::Act::Rename;
    int error = posix::JudgeEntry(listing, entry, act, &newName, withTimes == 1 && copy != 1, true, judged);
    const int directoryFd = error == 0 ? judged.listed->fd : -1;
    // A rename meets a taken name before the directory's permissions (the
    // kernel looks the name up first); a copy first makes its new file.
    if (error == 0) {
        error = copy == 1 ? DirectoryNotWritable(directoryFd) : NameTaken(directoryFd, newName.c_str());
    }
    if (error == 0) {
        error = copy == 1 ? NameTaken(directoryFd, newName.c_str()) : DirectoryNotWritable(directoryFd);
    }
    if (error == 0 && withTimes == 1) {
        // A copy is this user's own, so its times can always be set; a
        // renamed entry keeps its owner, and its link the same rule.
        errno = copy == 1 ? 0 : judged.timesRefused != 0 ? judged.timesRefused : TimesRefused(judged);
        times.set = errno == 0 ? 1 : 0;
        if (times.set != 1) {
            times.failure = LastFailure();
        }
    }
    errno = error;
    return error == 0 ? 1 : 0;
}

}  // namespace platform

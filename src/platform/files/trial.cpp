// Trial: what a run with --dry-run asks of an entry in place of copying,
// renaming or re-timing it, whether the act would certainly fail, and why.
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

}  // namespace

int CheckEntryTimes(const Listing& listing, std::size_t entry) {
    const char* name = nullptr;
    posix::ListedDirectory* listed = nullptr;
    const int refused = posix::ActingIn(listing, entry, nullptr, name, listed);
    if (refused != 0) {
        errno = refused;
        return 0;
    }
    // A link is re-timed through what it leads to, so that is what is judged.
    struct stat st;
    if (fstatat(listed->fd, name, &st, 0) != 0) {
        return 0;
    }
    if (st.st_uid != geteuid() && !MaySetOthersTimes()) {
        errno = EPERM;
        return 0;
    }
    struct statvfs fileSystem;
    if (fstatvfs(listed->fd, &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY) != 0) {
        errno = EROFS;
        return 0;
    }
    return 1;
}

int CheckCopyOrRename(const Listing& listing, std::size_t entry, const std::string& newName, int copy) {
    const char* name = nullptr;
    posix::ListedDirectory* listed = nullptr;
    const int refused = posix::ActingIn(listing, entry, &newName, name, listed);
    if (refused != 0) {
        errno = refused;
        return 0;
    }
    const int directoryFd = listed->fd;
    // A rename meets a taken name before the directory's permissions (the
    // kernel looks the name up first); a copy first makes its new file.
    int error = copy == 1 ? DirectoryNotWritable(directoryFd) : NameTaken(directoryFd, newName.c_str());
    if (error == 0) {
        error = copy == 1 ? NameTaken(directoryFd, newName.c_str()) : DirectoryNotWritable(directoryFd);
    }
    errno = error;
    return error == 0 ? 1 : 0;
}

}  // namespace platform

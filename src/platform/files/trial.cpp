// Trial: what a run with --dry-run asks of an entry in place of copying,
// renaming or re-timing it, whether the act would certainly fail, and why.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/internal.h"

namespace platform {

namespace {

// Sets errno to EEXIST when the name is taken, and leaves any other reason
// that the look-up met; 1 when the name is free.
int NameIsFree(int directoryFd, const char* name) {
    struct stat st;
    if (fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return 0;
    }
    return errno == ENOENT ? 1 : 0;
}

// 1 when this process may make and remove entries in the directory, as the
// act would: write and search permission, on a file system that is not
// mounted read-only (EACCES or EROFS otherwise, as the act would meet).
int DirectoryIsWritable(int directoryFd) {
    return faccessat(directoryFd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 1 : 0;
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

int CheckEntryTimes(const std::string& path) {
    const char* name = nullptr;
    const posix::ListedDirectory* listed = posix::ListedDirectoryOf(path, name);
    if (listed == nullptr) {
        errno = kRefusedOutsideDirectory;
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

int CheckCopyOrRename(const std::string& source, const std::string& destination, int copy) {
    const char* sourceName = nullptr;
    const char* destinationName = nullptr;
    const posix::ListedDirectory* listed = posix::ListedDirectoryOf(source, sourceName);
    if (listed == nullptr || posix::NameInListedDirectory(*listed, destination, destinationName) != 1) {
        errno = kRefusedOutsideDirectory;
        return 0;
    }
    const int directoryFd = listed->fd;
    // A rename meets a taken name before the directory's permissions (the
    // kernel looks the name up first); a copy first makes its new file.
    if (copy == 1) {
        return DirectoryIsWritable(directoryFd) == 1 && NameIsFree(directoryFd, destinationName) == 1 ? 1 : 0;
    }
    return NameIsFree(directoryFd, destinationName) == 1 && DirectoryIsWritable(directoryFd) == 1 ? 1 : 0;
}

}  // namespace platform

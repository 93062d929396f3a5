// Trial: what a run with --dry-run asks of an entry in place of copying or
// renaming it, whether the act would certainly fail, and why.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <fcntl.h>
#include <sys/stat.h>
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

}  // namespace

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

// Trial: what a run with --dry-run asks of an entry in place of copying or
// renaming it, whether the act would certainly fail, and why.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/transfer.h"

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

int CheckCopyOrRename(const Listing& listing, std::size_t entry, const std::string& newName, int copy) {
    const char* name = nullptr;
    const posix::ListedDirectory* listed = posix::ActingIn(listing, entry, &newName, name);
    if (listed == nullptr) {
        return 0;
    }
    const int directoryFd = listed->fd;
    // A rename meets a taken name before the directory's permissions (the
    // kernel looks the name up first); a copy first makes its new file.
    const char* newNameText = newName.c_str();
    if (copy == 1) {
        return DirectoryIsWritable(directoryFd) == 1 && NameIsFree(directoryFd, newNameText) == 1 ? 1 : 0;
    }
    return NameIsFree(directoryFd, newNameText) == 1 && DirectoryIsWritable(directoryFd) == 1 ? 1 : 0;
}

}  // namespace platform

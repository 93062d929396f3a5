// Trial: what a run with --dry-run asks of an entry in place of copying or
// renaming it, whether the act would certainly fail, and why.
#include <fcntl.h>
#include <sys/stat.h>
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
    int error = copy == 1 ? DirectoryNotWritable(directoryFd) : NameTaken(directoryFd, newName.c_str());
    if (error == 0) {
        error = copy == 1 ? NameTaken(directoryFd, newName.c_str()) : DirectoryNotWritable(directoryFd);
    }
    errno = error;
    return error == 0 ? 1 : 0;
}

}  // namespace platform

// Who else may change a folder, where every handle is a path on a server
// (sshfs) that the server resolves anew for every call: the one rule, what
// the listing learns by it of the listed directory and the folders above
// it, and the refusal of a folder that a copy would read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

bool OthersMayChange(const struct stat& folder, uid_t runUser) {
    return (folder.st_uid != runUser && folder.st_uid != 0) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int RefuseWhereOthersMayChange(const ListedDirectory& listed, const struct stat& folder, const char* name) {
    if (!listed.traits.handlesArePaths || !OthersMayChange(folder, listed.runUser)) {
        return 0;
    }
    RefusedFolder() = name;
    return Refused(Refusal::SharedFolder);
}

int RefusedWithin(int error, const char* name) {
    if (error == Refused(Refusal::SharedFolder)) {
        RefusedFolder().insert(0, std::string(name) + "/");
    }
    return error;
}

namespace {

// The path from the root of a folder that a handle holds, as the kernel
// names it, for a message; "" where it cannot be read.
std::string PathOfHandle(int fd) {
    char procPath[64];
    const int length = std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t read = length > 0 && static_cast<std::size_t>(length) < sizeof procPath
                             ? readlink(procPath, path.data(), path.size())
                             : -1;
    path.resize(read > 0 && static_cast<std::size_t>(read) < path.size() ? static_cast<std::size_t>(read) : 0);
    return path;
}

}  // namespace

// The walk up from the listed directory ends at the top of its mount: the
// folders above the mount's own folder are the server's, out of sight.
void LearnSharedFolder(ListedDirectory& listed, const struct stat& directory) {
    if (!listed.traits.handlesArePaths) {
        return;
    }
    if (OthersMayChange(directory, listed.runUser)) {
        listed.sharedFolder = ".";
        return;
    }
    int below = listed.fd;
    struct stat belowSeen = directory;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const int above = openat(below, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (below != listed.fd) {
            close(below);
        }
        struct stat seen;
        if (above < 0) {
            return;
        }
        if (fstat(above, &seen) != 0 || seen.st_dev != directory.st_dev || SameEntry(seen, belowSeen)) {
            close(above);
            return;
        }
        if (OthersMayChange(seen, listed.runUser)) {
            listed.sharedFolder = PathOfHandle(above);
            if (listed.sharedFolder.empty()) {
                listed.sharedFolder = "..";
            }
            close(above);
            return;
        }
        below = above;
        belowSeen = seen;
    }
    close(below);
}

}  // namespace posix
}  // namespace platform

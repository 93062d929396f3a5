// Links at the top of the walk: the rule by which a link that the walk
// would follow (-s, -t, -c) is followed or refused, and what an act then
// reaches through it.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

bool MayFollow(int dirFd, const struct stat& link) {
    if (link.st_uid == geteuid()) {
        return true;
    }
    struct stat directory;
    return fstat(dirFd, &directory) == 0 && directory.st_uid == link.st_uid;
}

uid_t BoundOwner(const struct stat& link) {
    return link.st_uid == geteuid() ? kAnyOwner : link.st_uid;
}

int MayReach(uid_t owner, const struct stat& reached) {
    return owner == kAnyOwner || reached.st_uid == owner ? 0 : kRefusedOthersLink;
}

int OpenLinkTarget(int dirFd, const char* target, uid_t owner, struct stat& st, int& handle) {
    handle = openat(dirFd, target, O_PATH | O_CLOEXEC);
    if (handle < 0) {
        return errno;
    }
    const int error = fstat(handle, &st) == 0 ? MayReach(owner, st) : errno;
    if (error != 0) {
        close(handle);
        handle = -1;
    }
    return error;
}

// The target of a link, by its name in a directory or through a handle of
// it (see transfer.h).
int ReadLinkTarget(int dirFd, const char* name, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(dirFd, name, buffer, sizeof buffer);
    if (length < 0) {
        return errno;
    }
    if (length == 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return ENAMETOOLONG;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

int ReadLinkTarget(int handle, std::string& target) {
    return ReadLinkTarget(handle, "", target);
}

namespace {

// Resolves a link for FollowedPath through a handle of the link itself.
// Returns 0, with the entry filled while isLink stays true, or the errno
// value of a failure (or kRefusedOthersLink). isLink turns false when the
// name is no longer a link and is to be acted on as it is.
int FollowLink(int dirFd, int link, FollowedEntry& entry, struct stat& st, bool& isLink) {
    if (fstat(link, &st) != 0) {
        return errno;
    }
    if (!S_ISLNK(st.st_mode)) {
        isLink = false;
        return 0;
    }
    if (!MayFollow(dirFd, st)) {
        return kRefusedOthersLink;
    }
    // The target is read into PATH_MAX bytes whatever size the link claims;
    // a longer one could not be followed anyway.
    std::string target;
    const int unread = ReadLinkTarget(link, target);
    if (unread != 0) {
        return unread;
    }
    const uid_t owner = BoundOwner(st);
    // What the link leads to is judged here to tell a file from a folder
    // and to refuse early; the copy judges its owner again on the
    // descriptor that it reads from, since the path may lead elsewhere by
    // then.
    int reached = -1;
    const int error = OpenLinkTarget(dirFd, target.c_str(), owner, st, reached);
    if (error != 0) {
        return error;
    }
    close(reached);
    entry.path.swap(target);
    entry.followLink = true;
    entry.owner = owner;
    return 0;
}

}  // namespace

int FollowedPath(int dirFd, const char* name, FollowedEntry& entry, struct stat& st) {
    // One handle of the entry, taken without following: a link's target is
    // read from the very link whose owner is judged, so a link put in its
    // place meanwhile is never followed, and any other entry is judged and
    // acted on through the handle itself.
    const int handle = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return errno;
    }
    bool isLink = true;
    const int error = FollowLink(dirFd, handle, entry, st, isLink);
    if (error != 0 || isLink) {
        close(handle);
        return error;
    }
    entry.path.assign(name);
    entry.followLink = false;
    entry.owner = kAnyOwner;
    entry.handle = handle;
    return 0;
}

}  // namespace posix
}  // namespace platform

// Links: the rule by which a link that the walk would follow (-s, -t, -c),
// or one on the way to the target's directory, is followed or refused, and
// what is then reached through it.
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

bool MayFollow(uid_t directoryOwner, const struct stat& link) {
    return link.st_uid == geteuid() || link.st_uid == directoryOwner;
}

uid_t BoundOwner(const struct stat& link) {
    return link.st_uid == geteuid() ? kAnyOwner : link.st_uid;
}

int MayReach(uid_t owner, const struct stat& reached) {
    return owner == kAnyOwner || reached.st_uid == owner ? 0 : Refused(Refusal::OthersLink);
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

int FollowLink(int dirFd, uid_t directoryOwner, int link, const struct stat& linkSeen, struct stat& st,
               int& reached) {
    if (!MayFollow(directoryOwner, linkSeen)) {
        return Refused(Refusal::OthersLink);
    }
    // The target is read from the very link whose owner was judged, into
    // PATH_MAX bytes whatever size the link claims; a longer one could not
    // be followed anyway.
    std::string target;
    const int unread = ReadLinkTarget(link, target);
    if (unread != 0) {
        return unread;
    }
    return OpenLinkTarget(dirFd, target.c_str(), BoundOwner(linkSeen), st, reached);
}

}  // namespace posix
}  // namespace platform

// The target's folder part: the folders on the way to the directory that a
// target names, opened one component at a time, so that every link on the
// way meets the rule that links among the entries meet, rather than being
// followed by the kernel wherever it leads.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// True when a link on the way may be followed from a folder of that owner:
// the run's own user's link or root's, or a link of the folder's owner that
// leads to that owner's own folder (reached is checked once it is opened).
bool MayFollowOnTheWay(const struct stat& link, uid_t folderOwner) {
    return link.st_uid == geteuid() || link.st_uid == 0 || link.st_uid == folderOwner;
}

int Walk(int startFd, const std::string& path, int& fd, std::size_t& failedEnd, int& links);

// Follows the link that a handle holds, found in the folder at, to the
// folder that it leads to. Returns 0 with next, or the errno value or
// refusal.
int FollowOnTheWay(int at, int link, const struct stat& linkSeen, int& next, int& links) {
    struct stat folder;
    if (fstat(at, &folder) != 0) {
        return errno;
    }
    if (++links > kMostLinks) {
        return ELOOP;
    }
    if (!MayFollowOnTheWay(linkSeen, folder.st_uid)) {
        return Refused(Refusal::OthersLink);
    }
    std::string target;
    int error = ReadLinkTarget(link, target);
    if (error != 0) {
        return error;
    }
    int start = at;
    int root = -1;
    if (target[0] == '/') {
        root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            return errno;
        }
        start = root;
    }
    std::size_t innerEnd = 0;
    error = Walk(start, target, next, innerEnd, links);
    if (root >= 0) {
        close(root);
    }
    if (error != 0) {
        return error;
    }
    // Another user's link leads only to what that user owns, as among the
    // entries: root in nobody's folder follows nobody's link to nobody's own
    // folder, never to root's.
    if (linkSeen.st_uid != geteuid() && linkSeen.st_uid != 0) {
        struct stat reached;
        error = fstat(next, &reached) != 0                ? errno
                : reached.st_uid != linkSeen.st_uid       ? Refused(Refusal::OthersLink)
                                                          : 0;
        if (error != 0) {
            close(next);
            next = -1;
        }
    }
    return error;
}

// One step from the folder at to the component name: a folder, or a link
// that is followed to one. Returns 0 with next, or the errno value or
// refusal.
int Step(int at, const std::string& name, int& next, int& links) {
    const int flags = O_PATH | O_CLOEXEC;
    next = openat(at, name.c_str(), name == ".." ? flags : flags | O_NOFOLLOW);
    if (next < 0) {
        return errno;
    }
    struct stat seen;
    int error = fstat(next, &seen) != 0 ? errno : 0;
    if (error == 0 && S_ISLNK(seen.st_mode)) {
        const int link = next;
        error = FollowOnTheWay(at, link, seen, next, links);
        close(link);
        if (error != 0) {
            next = -1;
        }
        return error;
    }
    if (error == 0 && !S_ISDIR(seen.st_mode)) {
        error = ENOTDIR;
    }
    if (error != 0) {
        close(next);
        next = -1;
    }
    return error;
}

// Walks path from the folder startFd, one component at a time. Returns 0
// with fd, a handle (O_PATH) of the folder reached, or the errno value or
// refusal, with failedEnd where in path the component ends that failed.
int Walk(int startFd, const std::string& path, int& fd, std::size_t& failedEnd, int& links) {
    fd = -1;
    int at = fcntl(startFd, F_DUPFD_CLOEXEC, 0);
    if (at < 0) {
        return errno;
    }
    std::size_t begin = 0;
    while (begin < path.size()) {
        std::size_t end = path.find('/', begin);
        end = end == std::string::npos ? path.size() : end;
        const std::string name = path.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        int next = -1;
        const int error = Step(at, name, next, links);
        close(at);
        if (error != 0) {
            failedEnd = end;
            return error;
        }
        at = next;
    }
    fd = at;
    return 0;
}

}  // namespace

int OpenFolderPath(const std::string& path, int& fd, std::size_t& failedEnd) {
    failedEnd = 0;
    const int start = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start < 0) {
        return errno;
    }
    int links = 0;
    const int error = Walk(start, path, fd, failedEnd, links);
    close(start);
    return error;
}

}  // namespace posix
}  // namespace platform

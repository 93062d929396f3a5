// The hard links inside one folder copy: a source entry with more than one
// name is copied once, and each further name of it inside the copied folder
// becomes a link to that copy, made in the copy's own folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/files/folder_workers.h"

namespace platform {
namespace posix {

LinkedMeeting MeetLinkedEntry(HardLinks& links, const struct stat& st, const OpenFolder& folder, const char* name,
                              std::string& folderPath, std::string& firstName, int& error) {
    const LinkedKey key{st.st_dev, st.st_ino};
    std::unique_lock<std::mutex> held(links.lock);
    for (;;) {
        auto found = links.files.find(key);
        if (found == links.files.end()) {
            // The first name met is the one copied. The others that the
            // source's link count promises are counted down as they are met,
            // so that the record goes once the last is linked.
            LinkedFile made;
            made.namesLeft = st.st_nlink - 1;
            made.state = LinkedState::Copying;
            made.folderPath = PathOf(folder);
            made.name = name;
            links.files.emplace(key, std::move(made));
            return LinkedMeeting::First;
        }
        LinkedFile& file = found->second;
        if (file.state == LinkedState::Copying) {
            // Another thread copies it now: its copy is whole only once it
            // is settled, and only then may a name link to it. That copy
            // waits on nothing, so the wait ends.
            links.settled.wait(held);
            continue;
        }
        if (file.state == LinkedState::Failed) {
            // The copy in one thread would have met the same failure at the
            // earliest of the names, so each name fails with it.
            error = file.error;
            return LinkedMeeting::Failed;
        }
        folderPath = file.folderPath;
        firstName = file.name;
        if (file.namesLeft <= 1) {
            links.files.erase(found);
        } else {
            --file.namesLeft;
        }
        return LinkedMeeting::Link;
    }
}

void SettleLinkedEntry(HardLinks& links, const struct stat& st, int error) {
    const LinkedKey key{st.st_dev, st.st_ino};
    {
        const std::lock_guard<std::mutex> held(links.lock);
        auto found = links.files.find(key);
        if (found != links.files.end()) {
            LinkedFile& file = found->second;
            file.state = error == 0 ? LinkedState::Made : LinkedState::Failed;
            file.error = error;
            if (error == 0 && file.namesLeft == 0) {
                links.files.erase(found);
            }
        }
    }
    links.settled.notify_all();
}

namespace {

// Opens, as a handle that cannot read (O_PATH), the folder of the copy at a
// path from its top folder, one component at a time and never through a
// link. The copy is open to the run's user alone until it is complete, so
// the path leads where the copy made it. Returns 0 with fd, or the errno.
int OpenCopyFolder(int topFd, const std::string& path, int& fd) {
    fd = -1;
    int current = topFd;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(at, end - at);
        const int next = openat(current, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = next < 0 ? errno : 0;
        if (current != topFd) {
            close(current);
        }
        if (error != 0) {
            return error;
        }
        current = next;
        at = end + 1;
    }
    fd = current;
    return 0;
}

}  // namespace

int LinkInsideCopy(const FolderCopy& copy, const OpenFolder& folder, const std::string& folderPath,
                   const std::string& firstName, const char* name) {
    if (folderPath == PathOf(folder)) {
        return linkat(folder.targetFd, firstName.c_str(), folder.targetFd, name, 0) == 0 ? 0 : errno;
    }
    int from = -1;
    const int unopened = OpenCopyFolder(copy.topFd, folderPath, from);
    if (unopened != 0) {
        return unopened;
    }
    const int error = linkat(from, firstName.c_str(), folder.targetFd, name, 0) == 0 ? 0 : errno;
    if (from != copy.topFd) {
        close(from);
    }
    return error;
}

}  // namespace posix
}  // namespace platform

// Transfer: the rename and the copy of files and folders. An existing entry
// is never replaced, and a copy that fails leaves nothing behind that it
// created.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/posix/internal.h"

namespace platform {

namespace {

// What a copy has created so far, so that a failure can remove exactly that.
struct Created {
    std::string path;
    bool isDirectory;
};

void RemoveCreated(std::vector<Created>& created) {
    for (std::size_t i = created.size(); i > 0; --i) {
        const Created& item = created[i - 1];
        if (item.isDirectory) {
            rmdir(item.path.c_str());
        } else {
            unlink(item.path.c_str());
        }
    }
    created.clear();
}

// Copies the data of an open regular file into a new, empty file.
bool CopyData(int from, int to, off_t size) {
    off_t done = 0;
    while (done < size) {
        ssize_t copied = copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(size - done), 0);
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                              errno == EPERM)) {
                break;  // no kernel copy here: the read loop does it all
            }
            return false;
        }
        if (copied == 0) {
            break;  // the source became shorter; what follows reads the rest
        }
        done += copied;
    }
    // The read loop finishes what the kernel copy did not do, and reads to
    // the end so that a source that grew is copied whole.
    static char buffer[1 << 17];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (posix::WriteAll(to, buffer, static_cast<std::size_t>(got)) != 1) {
            return false;
        }
    }
}

// Copies an open regular source into a destination that must not exist.
bool CopyOpenFile(int from, const struct stat& st, const std::string& destination, std::vector<Created>& created) {
    int to = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        return false;
    }
    created.push_back({destination, false});
    bool ok = CopyData(from, to, st.st_size);
    if (ok) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = st.st_mtim;
        ok = fchmod(to, st.st_mode & 0777) == 0 && futimens(to, times) == 0;
    }
    if (close(to) != 0) {
        ok = false;
    }
    return ok;
}

bool CopyFileAt(const std::string& source, bool followLink, const std::string& destination,
                std::vector<Created>& created) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device that
    // slipped in; only a regular file is read.
    int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int from = open(source.c_str(), flags);
    if (from < 0) {
        return false;
    }
    struct stat st;
    // O_NONBLOCK has no effect on a regular file, so it is left set rather
    // than cleared with two more calls per copied file.
    bool ok = fstat(from, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && CopyOpenFile(from, st, destination, created);
    close(from);
    return ok;
}

bool CopyTree(const std::string& source, const struct stat& sourceStat, const std::string& destination,
              std::vector<Created>& created);

bool CopyTreeEntry(const std::string& source, const std::string& destination, std::vector<Created>& created) {
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // Links inside a copied folder are copied as links, never followed.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t length = readlink(source.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return false;
        }
        target.resize(static_cast<std::size_t>(length));
        if (symlink(target.c_str(), destination.c_str()) != 0) {
            return false;
        }
        created.push_back({destination, false});
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        return CopyTree(source, st, destination, created);
    }
    if (S_ISREG(st.st_mode)) {
        return CopyFileAt(source, false, destination, created);
    }
    if (S_ISFIFO(st.st_mode)) {
        if (mkfifo(destination.c_str(), st.st_mode & 0777) != 0) {
            return false;
        }
        created.push_back({destination, false});
        return true;
    }
    return false;  // sockets and devices are not copied
}

bool CopyTree(const std::string& source, const struct stat& sourceStat, const std::string& destination,
              std::vector<Created>& created) {
    if (mkdir(destination.c_str(), 0700) != 0) {
        return false;
    }
    created.push_back({destination, true});
    DIR* dir = opendir(source.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            ok = ok && errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (!CopyTreeEntry(source + "/" + entry->d_name, destination + "/" + entry->d_name, created)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    if (ok) {
        // The folder's own mode is set last, so that a read-only source folder
        // still lets its contents be written into the copy.
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = sourceStat.st_mtim;
        ok = chmod(destination.c_str(), sourceStat.st_mode & 0777) == 0 &&
             utimensat(AT_FDCWD, destination.c_str(), times, 0) == 0;
    }
    return ok;
}

}  // namespace

int CopyEntry(const std::string& source, const std::string& destination) {
    struct stat st;
    if (stat(source.c_str(), &st) != 0) {
        return 0;
    }
    std::vector<Created> created;
    bool ok = false;
    if (S_ISDIR(st.st_mode)) {
        ok = CopyTree(source, st, destination, created);
    } else if (S_ISREG(st.st_mode)) {
        ok = CopyFileAt(source, true, destination, created);
    }
    if (!ok) {
        RemoveCreated(created);
        return 0;
    }
    return 1;
}

int RenameEntry(const std::string& source, const std::string& destination) {
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return 1;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return 0;
    }
    // Without an exclusive rename, a file is given its new name by a link,
    // which fails on an existing name, and then loses the old one. A folder
    // cannot be linked, and is rather left as it is than risk a replace.
    struct stat st;
    if (lstat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return 0;
    }
    if (link(source.c_str(), destination.c_str()) != 0) {
        return 0;
    }
    if (unlink(source.c_str()) != 0) {
        unlink(destination.c_str());
        return 0;
    }
    return 1;
}

}  // namespace platform

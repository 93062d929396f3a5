// Small helpers on Linux paths: the case's directory, files, times, links,
// a small file system and the manifest of a tree.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "target.h"

namespace e2e {

namespace {

// Wraps POSIX calls so that a test can build, inspect and delete trees of files. The helpers throw
// nothing of their own: a failure shows as an empty, zero or false result, as a line on stderr, or
// not at all. Tree walks take their names from ListNamesInDirectoryOrder, unsorted for removal and
// sorted for manifests, and classify entries with lstat, so a link is handled as itself and never
// entered. A manifest records one type word per entry, and the describing functions turn those
// words back into text, reading file contents from disk again.
void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // Without root, a folder lacking read, write or search permission could not be listed or
        // emptied.
        chmod(path.c_str(), 0700);
        for (const std::string& name : ListNamesInDirectoryOrder(path)) {
            RemoveTree(path + "/" + name);
        }
        // rmdir takes only an empty folder, so the children have to go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

std::string MakeDirectoryOfLength(const std::string& base, std::size_t length) {
    std::string path = base;
    std::size_t seen = ProgramPath(path).size();
    char letter = 'a';
    while (seen < length) {
        // Each level adds its separator and a name of at most 200 bytes, and
        // never leaves a single byte over, which no level could take.
        const std::size_t remaining = length - seen;
        // A level costs at least two bytes, a separator and a letter, so a base exactly one byte
        // short cannot be extended to fit.
        if (remaining == 1) {
            return std::string();
        }
        // With 202 bytes remaining, a 200-byte name would use 201 and strand one; 199 is chosen
        // instead, leaving 2 for a last one-letter level. With 201 or fewer, this level takes
        // everything.
        const std::size_t name = remaining <= 201 ? remaining - 1 : std::min<std::size_t>(200, remaining - 3);
        path += "/" + std::string(name, letter);
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
        MakeDirectory(path);
        seen = ProgramPath(path).size();
    }
    // Unequal here means that the path is longer than asked, as when base already was.
    return seen == length ? path : std::string();
}

TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string pattern = base + "/datemark-e2e-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer. If it
    // fails, path_ stays empty and the destructor removes nothing.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) {
        path_ = name.data();
        // The unprivileged runs must be able to work in it.
        chmod(path_.c_str(), 0777);
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        RemoveTree(path_);
    }
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A link whose target is gone still counts as existing, while IsDirectory follows links.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeDirectory(const std::string& path) {
    mkdir(path.c_str(), 0777);
}

std::vector<std::string> ListNames(const std::string& path) {
    std::vector<std::string> names = ListNamesInDirectoryOrder(path);
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, whereas SetTimes changes the link itself, so the two do not pair up on a symlink.
// Both times stay 0 when stat fails.
Times GetTimes(const std::string& path) {
    struct stat st;
    Times times;
    if (stat(path.c_str(), &st) == 0) {
        times.access = st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec;
        times.write = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return times;
}

void SetTimes(const std::string& path, long long accessNs, long long writeNs) {
    struct timespec times[2];
    times[0].tv_sec = accessNs / 1000000000LL;
    times[0].tv_nsec = accessNs % 1000000000LL;
    times[1].tv_sec = writeNs / 1000000000LL;
    times[1].tv_nsec = writeNs % 1000000000LL;
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The names are copied and the directory closed before returning, so recursive callers hold no
// handle per level and may delete entries while looping. An unreadable directory gives an empty
// list.
std::vector<std::string> ListNamesInDirectoryOrder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

bool IsSymlink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string ReadLink(const std::string& path) {
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminator, so the string is built from the returned length.
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

void MakeSymlink(const std::string& target, const std::string& path) {
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
    }
}

void MakeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0666) != 0) {
        std::perror(path.c_str());
    }
}

bool IsFifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Includes the setuid, setgid and sticky bits; 0 may mean either no bits or a missing path.
unsigned ModeBits(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0;
}

void SetModeBits(const std::string& path, unsigned mode) {
    // chmod follows links, unlike the lstat in ModeBits.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A size of "64k" yields the options "size=64k,mode=0777". When placed inside a TempDir, the
// object must be destroyed first, because a mount point cannot be removed with rmdir.
SmallFileSystem::SmallFileSystem(const std::string& at, const char* size) : path(at) {
    MakeDirectory(at);
    const std::string options = std::string("size=") + size + ",mode=0777";
    mounted = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted) {
        // A lazy unmount detaches the tree even while something still has a file open there.
        umount2(path.c_str(), MNT_DETACH);
    }
}

void GiveToNobody(const std::string& path) {
    if (!IsRoot()) {
        return;
    }
    if (lchown(path.c_str(), NobodyUid(), NobodyGid()) != 0) {
        std::perror(path.c_str());
    }
}

std::string Checksum(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    // The unsigned type keeps bytes from 0x80 up from being sign-extended into the hash's high
    // bits; the multiplication wraps modulo 2^64 as FNV expects.
    for (unsigned char byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    char text[40];
    // At most 16 hex digits, a colon, 20 decimal digits and the terminator, 38 bytes in all. Empty
    // input gives "cbf29ce484222325:0".
    std::snprintf(text, sizeof text, "%016llx:%zu", static_cast<unsigned long long>(hash), bytes.size());
    return text;
}

namespace {

// The manifest's word for one entry; a file's contents are read only for
// its checksum, and a FIFO is never opened.
std::string EntryWhat(const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        return "D";
    }
    if (S_ISLNK(st.st_mode)) {
        return "L " + ReadLink(path);
    }
    if (S_ISREG(st.st_mode)) {
        return "F " + Checksum(ReadFileBytes(path));
    }
    return S_ISFIFO(st.st_mode) ? "P" : "O";
}

void AddToManifest(const std::string& root, const std::string& relative, Manifest& manifest) {
    for (const std::string& name : ListNames(relative.empty() ? root : root + "/" + relative)) {
        // The empty relative path stands for the root, so top-level keys get no leading slash:
        // "sub", then "sub/in.txt".
        const std::string childRelative = relative.empty() ? name : relative + "/" + name;
        const std::string child = root + "/" + childRelative;
        struct stat st;
        // An entry that vanished after the listing is left out.
        if (lstat(child.c_str(), &st) != 0) {
            continue;
        }
        manifest[childRelative] = EntryWhat(child, st);
        if (S_ISDIR(st.st_mode)) {
            AddToManifest(root, childRelative, manifest);
        }
    }
}

// An entry of a manifest in the words of DescribeTree, its file's contents
// read from path.
std::string Shown(const std::string& path, const std::string& what) {
    switch (what.empty() ? ' ' : what[0]) {
        case 'D':
            return "folder";
        case 'L':
            // Skips the letter and space that EntryWhat put in front of the target.
            return "link -> " + what.substr(2);
        case 'F':
            return "file: " + ReadFileBytes(path);
        case 'P':
            return "fifo";
        default:
            return "other";
    }
}

}  // namespace

// The root itself gets no entry, so an empty, missing or unreadable root gives an empty manifest.
Manifest TakeManifest(const std::string& root) {
    Manifest manifest;
    AddToManifest(root, std::string(), manifest);
    return manifest;
}

std::string DescribeTree(const std::string& path) {
    std::string out;
    for (const auto& [relative, what] : TakeManifest(path)) {
        out += relative + " " + Shown(path + "/" + relative, what) + "\n";
    }
    return out;
}

std::string DescribeEntry(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "(missing)";
    }
    const std::string shown = Shown(path, EntryWhat(path, st));
    // A folder's first line always ends in a newline, so an empty one gives "folder\n", while
    // other entries end without one of their own.
    return S_ISDIR(st.st_mode) ? shown + "\n" + DescribeTree(path) : shown;
}

}  // namespace e2e

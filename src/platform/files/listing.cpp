// Listing: the search for the entries that a path with wildcards matches,
// the wildcard match itself, the folder bit of each entry, and the listed
// directory that the acts of the walk are made in.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/internal.h"

namespace platform {
namespace posix {

bool IsCopyTemporaryName(const char* name) {
    const std::size_t prefixLength = sizeof kCopyTemporaryPrefix - 1;
    if (std::strncmp(name, kCopyTemporaryPrefix, prefixLength) != 0) {
        return false;
    }
    const char* rest = name + prefixLength;
    std::size_t hex = 0;
    while ((rest[hex] >= '0' && rest[hex] <= '9') || (rest[hex] >= 'a' && rest[hex] <= 'f')) {
        ++hex;
    }
    if (hex == kCopyTemporaryDigits && rest[hex] == '\0') {
        return true;
    }
    // The earlier form: digits, "-", digits.
    std::size_t i = 0;
    while (rest[i] >= '0' && rest[i] <= '9') {
        ++i;
    }
    if (i == 0 || rest[i] != '-') {
        return false;
    }
    std::size_t j = i + 1;
    while (rest[j] >= '0' && rest[j] <= '9') {
        ++j;
    }
    return j > i + 1 && rest[j] == '\0';
}

// The byte length of the character that starts at s (at most n bytes left).
std::size_t CharWidth(const TextRules& rules, const char* s, std::size_t n) {
    unsigned char b = static_cast<unsigned char>(*s);
    std::size_t width = 1;
    if (rules.codeset == Codeset::DoubleByte) {
        width = rules.leadBytes.isLead[b] && !(n > 1 && s[1] == '/') ? 2 : 1;
    } else if (rules.codeset == Codeset::Utf8) {
        width = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (b > 0xF7) {
            width = 1;
        }
        for (std::size_t i = 1; i < width && i < n; ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                return i;
            }
        }
    }
    return width < n ? width : n;
}

bool WildcardMatch(const TextRules& rules, const char* pattern, std::size_t patternLength, const char* name,
                   std::size_t nameLength) {
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t starPattern = 0;
    std::size_t starName = 0;
    bool haveStar = false;
    while (s < nameLength) {
        if (p < patternLength) {
            std::size_t pw = CharWidth(rules, pattern + p, patternLength - p);
            std::size_t sw = CharWidth(rules, name + s, nameLength - s);
            if (pw == 1 && pattern[p] == '*') {
                haveStar = true;
                starPattern = ++p;
                starName = s;
                continue;
            }
            if (pw == 1 && pattern[p] == '?') {
                p += 1;
                s += sw;
                continue;
            }
            if (pw == sw && std::memcmp(pattern + p, name + s, pw) == 0) {
                p += pw;
                s += sw;
                continue;
            }
        }
        if (!haveStar) {
            return false;
        }
        starName += CharWidth(rules, name + starName, nameLength - starName);
        s = starName;
        p = starPattern;
    }
    while (p < patternLength && pattern[p] == '*') {
        ++p;
    }
    return p == patternLength;
}

bool HasWildcard(const TextRules& rules, const std::string& pattern) {
    for (std::size_t i = 0; i < pattern.size();) {
        std::size_t w = CharWidth(rules, pattern.c_str() + i, pattern.size() - i);
        if (w == 1 && (pattern[i] == '*' || pattern[i] == '?')) {
            return true;
        }
        i += w;
    }
    return false;
}

bool ListingMatch(const TextRules& rules, const std::string& pattern, const char* name, std::size_t nameLength) {
    if (nameLength > 0 && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) {
        return false;
    }
    return WildcardMatch(rules, pattern.data(), pattern.size(), name, nameLength);
}

bool IsSingleName(const char* name) {
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    return std::strchr(name, '/') == nullptr;
}

int NameInListedDirectory(const ListedDirectory& listed, const std::string& path, const char*& name) {
    const std::string& prefix = listed.prefix;
    if (listed.fd < 0 || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    name = path.c_str() + prefix.size();
    // A name cut short by a NUL inside the path would name another entry.
    if (std::strlen(name) != path.size() - prefix.size() || !IsSingleName(name)) {
        return 0;
    }
    return 1;
}

namespace {

// The directory that the last listing for a walk opened. The entry points
// of platform.h hand the acts a path alone, so this one record is kept
// between the listing and the acts that follow it; everything below the
// entry points is handed the record itself.
ListedDirectory& KeptDirectory() {
    static ListedDirectory kept;
    return kept;
}

}  // namespace

ListedDirectory* ListedDirectoryOf(const std::string& path, const char*& name) {
    ListedDirectory& kept = KeptDirectory();
    if (NameInListedDirectory(kept, path, name) != 1) {
        errno = EINVAL;
        return nullptr;
    }
    return &kept;
}

}  // namespace posix

namespace {

// Splits a search path into the directory to list and the last component,
// at the last "/". A backslash is a byte of a name like any other, and no
// double-byte character ends in "/" (a lead byte before one stands alone),
// so every "/" separates, as it does for the kernel.
void SplitSearchPath(const std::string& searchPath, std::string& directory, std::string& pattern) {
    const std::size_t lastSeparator = searchPath.rfind('/');
    if (lastSeparator == std::string::npos) {
        directory = ".";
        pattern = searchPath;
        return;
    }
    directory = searchPath.substr(0, lastSeparator + 1);
    pattern = searchPath.substr(lastSeparator + 1);
}

// The folder bit of an entry as stat(2) sees it, so that a link to a folder
// counts as a folder. The listing's type settles most entries without a call.
std::uint32_t EntryAttributes(int directoryFd, const char* name, unsigned char type) {
    if (type == DT_DIR) {
        return kFolderAttribute;
    }
    if (type != DT_LNK && type != DT_UNKNOWN) {
        return 0;
    }
    struct stat st;
    if (fstatat(directoryFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        return kFolderAttribute;
    }
    return 0;
}

void AddMatch(MatchList& matches, const char* name, std::uint32_t attributes) {
    FindEntry entry;
    entry.nameOffset = static_cast<std::uint32_t>(matches.names.size());
    entry.dwFileAttributes = attributes;
    matches.names.append(name);
    matches.names.push_back('\0');
    matches.entries.push_back(entry);
}

// Notes in the kept directory that the walk may meet a link, when a matched
// entry is one or its type is unknown, so that -s looks before it re-times.
void NoteType(unsigned char type) {
    if (type == DT_LNK || type == DT_UNKNOWN) {
        posix::KeptDirectory().mayHoldLinks = true;
    }
}

// Opens the directory that a walk lists and keeps its descriptor for the
// acts that follow, in place of the one a previous listing kept.
int OpenListedDirectory(const std::string& directory, const std::string& prefix) {
    posix::ListedDirectory& listed = posix::KeptDirectory();
    if (listed.fd >= 0) {
        close(listed.fd);
    }
    listed = posix::ListedDirectory();
    listed.fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed.fd < 0 && errno == EACCES) {
        // A folder that may be searched but not read still lets a plain
        // name be acted on; a wildcard then finds nothing, as before.
        listed.fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    listed.prefix = prefix;
    if (listed.fd >= 0) {
        listed.traits = posix::ReadTraits(listed.fd);
        listed.runUser = geteuid();
        listed.runGroup = getegid();
    }
    return listed.fd;
}

// Lists the entries that the search path matches; stops after the first when
// no list is wanted (matches is null). Returns 1 when at least one entry
// matched, and 0 when none did or the listing failed part-way. A listing for
// a walk keeps the directory's descriptor open. Another run's unfinished
// copy is never delivered, not even when the pattern names it exactly. A
// search path that ends in "/" matches folders alone, as the kernel reads
// such a path; the directory is then the one that holds the folder.
int Search(const std::string& givenPath, std::size_t currentDirectoryEnd, MatchList* matches) {
    std::string searchPath = givenPath;
    bool foldersOnly = false;
    while (searchPath.size() > 1 && searchPath.back() == '/' && searchPath.find_first_not_of('/') != std::string::npos) {
        searchPath.pop_back();
        foldersOnly = true;
    }
    std::string directory;
    std::string pattern;
    SplitSearchPath(searchPath, directory, pattern);
    if (pattern.empty() || posix::IsCopyTemporaryName(pattern.c_str())) {
        errno = ENOENT;
        return 0;
    }
    // Without a separator the directory is the current one, and the walk
    // names its entries without a prefix.
    const std::string prefix = directory == "." ? std::string() : directory;
    // A search path that begins with the current directory is opened from
    // the process's own current directory, by the target's own relative
    // part, and never by the directory's name: another user who can rename
    // a folder above it could make that name lead elsewhere by now.
    std::size_t ownStart = 0;
    if (currentDirectoryEnd > 0 && currentDirectoryEnd <= prefix.size()) {
        ownStart = currentDirectoryEnd;
        directory = prefix.size() > ownStart ? prefix.substr(ownStart) : std::string(".");
    }
    int directoryFd = AT_FDCWD;
    if (matches != nullptr) {
        directoryFd = OpenListedDirectory(directory, prefix);
        if (directoryFd < 0) {
            return 0;
        }
    }
    const posix::TextRules textRules = posix::ReadTextRules();
    if (!HasWildcard(textRules, pattern)) {
        // A plain name matches only the entry of exactly that name, so one
        // look-up replaces the listing of a possibly large directory.
        const std::string path = matches != nullptr ? pattern : searchPath.substr(ownStart);
        struct stat st;
        if (fstatat(directoryFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return 0;
        }
        std::uint32_t attributes = 0;
        if (S_ISDIR(st.st_mode)) {
            attributes = kFolderAttribute;
        } else if (S_ISLNK(st.st_mode)) {
            attributes = EntryAttributes(directoryFd, path.c_str(), DT_LNK);
        }
        if (foldersOnly && attributes != kFolderAttribute) {
            errno = ENOTDIR;
            return 0;
        }
        if (matches != nullptr) {
            AddMatch(*matches, pattern.c_str(), attributes);
            NoteType(S_ISLNK(st.st_mode) ? DT_LNK : DT_REG);
            matches->namedExactly = 1;
        }
        return 1;
    }
    // The listing reads a copy of the kept descriptor, so that closing the
    // listing leaves the directory open for the walk.
    DIR* dir = nullptr;
    if (matches == nullptr) {
        dir = opendir(directory.c_str());
    } else {
        int listingCopy = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
        dir = listingCopy >= 0 ? fdopendir(listingCopy) : nullptr;
        if (dir == nullptr && listingCopy >= 0) {
            const int error = errno;
            close(listingCopy);
            errno = error;
        }
    }
    if (dir == nullptr) {
        return 0;
    }
    int found = 0;
    const int listingFd = dirfd(dir);
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            // A listing that fails part-way would leave entries out without
            // a word, so it counts as a search that failed.
            if (errno != 0) {
                found = 0;
                if (matches != nullptr) {
                    matches->names.clear();
                    matches->entries.clear();
                }
            }
            break;
        }
        if (!posix::ListingMatch(textRules, pattern, entry->d_name, std::strlen(entry->d_name)) ||
            posix::IsCopyTemporaryName(entry->d_name)) {
            continue;
        }
        const std::uint32_t attributes =
            matches != nullptr || foldersOnly ? EntryAttributes(listingFd, entry->d_name, entry->d_type) : 0;
        if (foldersOnly && attributes != kFolderAttribute) {
            continue;
        }
        found = 1;
        if (matches == nullptr) {
            break;
        }
        AddMatch(*matches, entry->d_name, attributes);
        NoteType(entry->d_type);
    }
    // What ended the listing stays the reason when nothing matched.
    const int error = errno;
    closedir(dir);
    if (found == 0) {
        errno = error != 0 ? error : ENOENT;
    }
    return found;
}

}  // namespace

int CurrentDirectory(std::string& directory) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            directory.assign(buffer.data());
            return 1;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int AnyMatch(const std::string& searchPath, std::size_t currentDirectoryEnd) {
    return Search(searchPath, currentDirectoryEnd, nullptr);
}

int ListMatches(const std::string& searchPath, std::size_t currentDirectoryEnd, MatchList& matches) {
    matches.namedExactly = 0;
    matches.names.clear();
    matches.entries.clear();
    return Search(searchPath, currentDirectoryEnd, &matches);
}

}  // namespace platform

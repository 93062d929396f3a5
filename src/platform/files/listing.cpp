// Listing: the search for the entries that a path with wildcards matches
// (the match itself is wildcard.cpp's), the folder bit and type of each
// entry, and the listed directory that the acts of the walk are handed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files/transfer.h"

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

bool IsSingleName(const char* name) {
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    return std::strchr(name, '/') == nullptr;
}

}  // namespace posix

ListedDirectory::~ListedDirectory() {
    if (fd >= 0) {
        close(fd);
    }
    if (procDescriptors >= 0) {
        close(procDescriptors);
    }
}

void EndListedDirectory(ListedDirectory* listed) {
    delete listed;  // NOLINT(cppcoreguidelines-owning-memory) the listing's own record, made in Search
}

namespace {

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

// Adds a match to the listing, with the type that the listing gave it, for
// the judgement of each act to check.
void AddMatch(Listing& listing, const char* name, std::uint32_t attributes, unsigned char type) {
    MatchList& matches = listing.matches;
    FindEntry entry;
    entry.nameOffset = matches.names.size();
    entry.dwFileAttributes = attributes;
    matches.names.append(name);
    matches.names.push_back('\0');
    matches.entries.push_back(entry);
    ListedDirectory& listed = *listing.listed;
    listed.listedTypes.push_back(type);
    if (type != DT_REG && type != DT_DIR) {
        listed.onlyFilesAndFolders = false;
    }
}

// What the acts may take for granted in a directory that they act in,
// learnt once from the directory itself. Group bits without write keep out
// every named user and group of an ACL as well, since the group bits show
// the ACL's mask; only the owner may change the mode or an ACL.
void LearnWhoMayChange(ListedDirectory& listed, const struct stat& directory) {
    if (!listed.traits.keepsOwners || directory.st_uid != listed.runUser) {
        return;
    }
    listed.onlyOursMayChange = (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    listed.passesNoAcl =
        fgetxattr(listed.fd, "system.posix_acl_default", nullptr, 0) < 0 && (errno == ENODATA || errno == ENOTSUP);
}

// True when a search that failed with error found nothing, rather than
// failing to read its directory.
bool FoundNothing(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

// Opens the directory that a search reads: one that the target's folder
// part names is reached one component at a time (see target_path.cpp), so
// that a link on the way meets the link rule; for a walk's listing, with
// what the acts that follow need to know of it. A folder that may be
// searched but not read is opened as a handle alone, which still lets a
// plain name be acted on; readError is then why it cannot be read, for a
// listing that must read it. linkEnd is where in the path a refused link
// ends.
int OpenListedDirectory(const std::string& directory, bool forActs, ListedDirectory& listed, int& readError,
                        std::size_t& linkEnd) {
    readError = 0;
    int handle = -1;
    const bool named = directory != "." && directory != "/";
    if (named) {
        const int error = posix::OpenFolderPath(directory, handle, linkEnd);
        if (error != 0) {
            return error;
        }
        // The folder reached is opened again for reading through its handle,
        // which needs no search right in the folder itself.
        char procPath[64];
        const int length = std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", handle);
        const bool fits = length > 0 && static_cast<std::size_t>(length) < sizeof procPath;
        listed.fd = fits ? open(procPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (listed.fd < 0 && (!fits || errno == ENOENT)) {
            listed.fd = openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // no /proc
        }
    } else {
        listed.fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (listed.fd < 0 && errno == EACCES) {
        readError = EACCES;
        listed.fd = named ? handle : open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        handle = -1;
    }
    const int opened = listed.fd >= 0 ? 0 : errno;
    if (handle >= 0) {
        close(handle);
    }
    if (opened != 0) {
        return readError != 0 ? readError : opened;
    }
    if (forActs) {
        struct stat st;
        if (fstat(listed.fd, &st) != 0) {
            return errno;
        }
        listed.owner = st.st_uid;
        listed.traits = posix::ReadTraits(listed.fd);
        listed.runUser = geteuid();
        listed.runGroup = getegid();
        LearnWhoMayChange(listed, st);
        listed.procDescriptors = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return 0;
}

// What a search is after: whether any entry matches (listing is null), or
// the listing of every match.
struct SearchResult {
    int found = 0;
    int error = 0;  // why nothing was found, or why the listing failed
    std::size_t refusedLinkEnd = 0;  // where in the search path a refused link ends
};

// Looks up the one entry that a pattern without wildcards names.
SearchResult SearchExactly(int directoryFd, const std::string& name, bool foldersOnly, Listing* listing) {
    SearchResult result;
    struct stat st;
    if (fstatat(directoryFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result.error = errno;
        return result;
    }
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes = kFolderAttribute;
    } else if (S_ISLNK(st.st_mode)) {
        attributes = EntryAttributes(directoryFd, name.c_str(), DT_LNK);
    }
    if (foldersOnly && attributes != kFolderAttribute) {
        result.error = ENOTDIR;
        return result;
    }
    if (listing != nullptr) {
        AddMatch(*listing, name.c_str(), attributes, static_cast<unsigned char>(IFTODT(st.st_mode)));
        listing->matches.namedExactly = 1;
    }
    result.found = 1;
    return result;
}

// Reads the directory for the entries that a pattern with wildcards
// matches; stops after the first when no listing is wanted.
SearchResult SearchListing(DIR* dir, const std::string& pattern, bool foldersOnly, Listing* listing) {
    SearchResult result;
    const posix::TextRules textRules = posix::ReadTextRules();
    const int listingFd = dirfd(dir);
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            // A listing that fails part-way would leave entries out without
            // a word, so it counts as a search that failed.
            if (errno != 0) {
                result.found = 0;
                result.error = errno;
                if (listing != nullptr) {
                    listing->matches.names.clear();
                    listing->matches.entries.clear();
                    listing->listed->listedTypes.clear();
                }
            }
            break;
        }
        if (!posix::ListingMatch(textRules, pattern, entry->d_name, std::strlen(entry->d_name)) ||
            posix::IsCopyTemporaryName(entry->d_name)) {
            continue;
        }
        const std::uint32_t attributes =
            listing != nullptr || foldersOnly ? EntryAttributes(listingFd, entry->d_name, entry->d_type) : 0;
        if (foldersOnly && attributes != kFolderAttribute) {
            continue;
        }
        result.found = 1;
        if (listing == nullptr) {
            break;
        }
        AddMatch(*listing, entry->d_name, attributes, entry->d_type);
    }
    if (result.found == 0 && result.error == 0) {
        result.error = ENOENT;
    }
    return result;
}

// Searches for the entries that the search path matches: the first
// prefixEnd bytes name the directory, the rest is the pattern. A listing
// for a walk keeps the directory's descriptor open in the listing. Another
// run's unfinished copy is never delivered, not even when the pattern names
// it exactly. A pattern that ends in "/" matches folders alone, as the
// kernel reads such a path.
SearchResult Search(const std::string& searchPath, std::size_t prefixEnd, std::size_t currentDirectoryEnd,
                    Listing* listing) {
    SearchResult result;
    result.error = ENOENT;
    const std::string prefix = searchPath.substr(0, prefixEnd < searchPath.size() ? prefixEnd : searchPath.size());
    std::string pattern = searchPath.substr(prefix.size());
    bool foldersOnly = false;
    while (!pattern.empty() && pattern.back() == '/') {
        pattern.pop_back();
        foldersOnly = true;
    }
    if (pattern.empty() || pattern.find('/') != std::string::npos || posix::IsCopyTemporaryName(pattern.c_str())) {
        return result;
    }
    // A search path that begins with the current directory is opened from
    // the process's own current directory, by the target's own relative
    // part, and never by the directory's name: another user who can rename
    // a folder above it could make that name lead elsewhere by now.
    std::string directory = prefix.empty() ? std::string(".") : prefix;
    if (currentDirectoryEnd > 0 && currentDirectoryEnd <= prefix.size()) {
        directory = prefix.size() > currentDirectoryEnd ? prefix.substr(currentDirectoryEnd) : std::string(".");
    }
    ListedDirectory probe;
    ListedDirectory* listed = &probe;
    if (listing != nullptr) {
        listing->prefix = prefix;
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory) ended by EndListedDirectory
        listing->listed.reset(new ListedDirectory);
        listed = listing->listed.get();
    }
    int readError = 0;
    std::size_t linkEnd = 0;
    result.error = OpenListedDirectory(directory, listing != nullptr, *listed, readError, linkEnd);
    if (result.error != 0) {
        // Where a link on the way was refused, the message names it: the
        // search path up to the end of that link.
        if (posix::IsRefusal(result.error)) {
            result.refusedLinkEnd = (directory == prefix ? 0 : currentDirectoryEnd) + linkEnd;
        }
        return result;
    }
    if (!posix::HasWildcard(posix::ReadTextRules(), pattern)) {
        // A plain name matches only the entry of exactly that name, so one
        // look-up replaces the listing of a possibly large directory.
        return SearchExactly(listed->fd, pattern, foldersOnly, listing);
    }
    if (readError != 0) {
        result.error = readError;
        return result;
    }
    // The listing reads a copy of the descriptor, so that closing the
    // listing leaves the directory open for the walk.
    const int listingCopy = fcntl(listed->fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listingCopy >= 0 ? fdopendir(listingCopy) : nullptr;
    if (dir == nullptr) {
        result.error = errno;
        if (listingCopy >= 0) {
            close(listingCopy);
        }
        return result;
    }
    result = SearchListing(dir, pattern, foldersOnly, listing);
    closedir(dir);
    return result;
}

// The outcome of a search at the entry points: 1 when something matched;
// else 0, with errno and failure set to say why.
int Reported(const SearchResult& result, SearchFailure& failure) {
    failure = SearchFailure();
    if (result.found == 0) {
        failure.refusedLinkEnd = result.refusedLinkEnd;
        failure.unreadable = result.refusedLinkEnd == 0 && !FoundNothing(result.error) ? 1 : 0;
    }
    errno = result.error;
    return result.found;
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

int AnyMatch(const std::string& searchPath, std::size_t prefixEnd, std::size_t currentDirectoryEnd,
             SearchFailure& failure) {
    return Reported(Search(searchPath, prefixEnd, currentDirectoryEnd, nullptr), failure);
}

int ListMatches(const std::string& searchPath, std::size_t prefixEnd, std::size_t currentDirectoryEnd,
                Listing& listing) {
    listing.matches = MatchList();
    listing.prefix.clear();
    listing.listed.reset();
    return Reported(Search(searchPath, prefixEnd, currentDirectoryEnd, &listing), listing.failure);
}

}  // namespace platform

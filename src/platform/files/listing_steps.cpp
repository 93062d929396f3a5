// The listing's matches, read in steps: each step reads on in the
// directory's stream and appends the matches it delivers, in place while
// acts may be reading the entries before them, or making room where the
// caller lets the storage move; the whole listing is one step.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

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

void AddMatch(Listing& listing, const char* name, std::size_t nameLength, std::uint32_t attributes,
              unsigned char type) {
    MatchList& matches = listing.matches;
    FindEntry entry;
    entry.nameOffset = matches.names.size();
    entry.dwFileAttributes = attributes;
    matches.names.append(name, nameLength);
    matches.names.push_back('\0');
    matches.entries.push_back(entry);
    listing.listed->listedTypes.push_back(type);
}

void DeliverMatches(Listing& listing) {
    listing.listed->delivered.store(listing.matches.entries.size(), std::memory_order_release);
}

bool ListingDelivers(const TextRules& textRules, const std::string& pattern, const char* name) {
    return ListingMatch(textRules, pattern, name, std::strlen(name)) && !IsCopyTemporaryName(name);
}

}  // namespace posix

namespace {

// True when a match of that name's length can be added without moving the
// listing's storage, which acts on the entries before it may be reading.
bool FitsInPlace(const Listing& listing, std::size_t nameLength) {
    const MatchList& matches = listing.matches;
    const std::vector<unsigned char>& types = listing.listed->listedTypes;
    return matches.names.size() + nameLength + 1 <= matches.names.capacity() &&
           matches.entries.size() < matches.entries.capacity() && types.size() < types.capacity();
}

// Makes room for more matches than the listing holds, at least one more of
// that name's length. Each move of the storage makes a listing in steps wait
// until no act reads it, so the room is made for about as many entries as
// the directory's size suggests it holds (a directory entry takes at least
// 16 bytes of it on the file systems that say), and at least twice as many
// as before.
void MakeRoom(Listing& listing, std::size_t nameLength) {
    MatchList& matches = listing.matches;
    std::vector<unsigned char>& types = listing.listed->listedTypes;
    const std::size_t suggested = std::min<std::size_t>(listing.listed->directoryBytes / 16, std::size_t{1} << 20);
    const std::size_t entries = std::max({2 * matches.entries.capacity(), suggested, matches.entries.size() + 1});
    const std::size_t averageName = matches.entries.empty() ? 16 : matches.names.size() / matches.entries.size();
    matches.entries.reserve(entries);
    types.reserve(entries);
    matches.names.reserve(std::max({2 * matches.names.capacity(), entries * averageName,
                                    matches.names.size() + nameLength + 1}));
}

// Ends the reading of a listing in steps.
void EndReading(ListedDirectory& listed) {
    closedir(listed.unread);
    listed.unread = nullptr;
    listed.pending = false;
}

// Reads on in a listing's directory for up to most more matches; see
// ListMore.
ListingStep ReadOn(Listing& listing, std::size_t most, bool mayGrow) {
    ListedDirectory& listed = *listing.listed;
    if (listed.unread == nullptr) {
        return ListingStep::Complete;
    }
    const posix::TextRules textRules = posix::ReadTextRules();
    const int listingFd = dirfd(listed.unread);
    ListingStep step = ListingStep::More;
    for (std::size_t added = 0; added < most;) {
        const char* name = nullptr;
        unsigned char type = DT_UNKNOWN;
        if (listed.pending) {
            name = listed.pendingName.c_str();
            type = listed.pendingType;
            listed.pending = false;
        } else {
            errno = 0;
            const struct dirent* entry = readdir(listed.unread);
            if (entry == nullptr) {
                step = errno != 0 ? ListingStep::Failed : ListingStep::Complete;
                const int error = errno;
                EndReading(listed);
                errno = error;
                break;
            }
            name = entry->d_name;
            type = entry->d_type;
            if (!posix::ListingDelivers(textRules, listed.pattern, name)) {
                continue;
            }
        }
        const std::uint32_t attributes = posix::EntryAttributes(listingFd, name, type);
        if (listed.foldersOnly && attributes != kFolderAttribute) {
            continue;
        }
        const std::size_t nameLength = std::strlen(name);
        if (mayGrow && !FitsInPlace(listing, nameLength)) {
            MakeRoom(listing, nameLength);
        } else if (!FitsInPlace(listing, nameLength)) {
            // Kept for the next step, which may move the storage.
            if (name != listed.pendingName.c_str()) {
                listed.pendingName.assign(name, nameLength);
            }
            listed.pendingType = type;
            listed.pending = true;
            step = ListingStep::Full;
            break;
        }
        posix::AddMatch(listing, name, nameLength, attributes, type);
        ++added;
    }
    const int error = errno;
    posix::DeliverMatches(listing);
    errno = error;
    return step;
}

}  // namespace

ListingStep ListMore(Listing& listing, std::size_t most, int mayGrow) {
    if (listing.listed == nullptr) {
        return ListingStep::Complete;
    }
    return ReadOn(listing, most, mayGrow == 1);
}

}  // namespace platform

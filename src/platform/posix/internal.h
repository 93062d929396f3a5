// State and helpers that the POSIX files of the platform layer share. Like
// platform.h it includes no system header, so the unit tests can reach the
// pure helpers (the wildcard matcher) through it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace posix {

// How the locale's codeset cuts bytes into characters.
enum class Codeset { SingleByte, Utf8, DoubleByte };

// The text conventions of the run, read from the locale at start-up.
struct TextRules {
    Codeset codeset = Codeset::SingleByte;
    LeadByteTable leadBytes;
};

// Set once by StartUp and read by the other files of the layer.
extern TextRules textRules;

// The byte length of the character that starts at s, with at most n bytes
// left; never more than n. A lead byte before "/" is a character by itself,
// since the kernel reads every "/" as a separator.
std::size_t CharWidth(const TextRules& rules, const char* s, std::size_t n);

// Matches a name against a last component in which * stands for any run of
// characters and ? for exactly one; everything else compares byte for byte.
bool WildcardMatch(const TextRules& rules, const char* pattern, std::size_t patternLength, const char* name,
                   std::size_t nameLength);

// True when the pattern holds * or ? outside a double-byte character.
bool HasWildcard(const TextRules& rules, const std::string& pattern);

// Whether the listing delivers a directory entry for a pattern that holds a
// wildcard: as in glob(7), a name that begins with a dot only when the
// pattern also begins with one, and then when WildcardMatch says so.
bool ListingMatch(const TextRules& rules, const std::string& pattern, const char* name, std::size_t nameLength);

// Writes every byte, going on after a short write or an interrupted call.
// Returns 1 when all were written.
int WriteAll(int fd, const char* bytes, std::size_t count);

// What a file system has shown that it can do, learnt from the first entry
// that needed it and kept for the rest of the walk.
enum class Ability { Unknown, Yes, No };

// The directory that the walk lists and acts in. The listing opens it once;
// every later act on an entry is made relative to this descriptor, so that
// a directory renamed or replaced by a link during the walk cannot redirect
// the rest of the work.
struct ListedDirectory {
    int fd = -1;
    // The directory part of the search path exactly as the walk spells it in
    // front of each name ("" when the search path has none).
    std::string prefix;
    Ability noReplaceRename = Ability::Unknown;  // renameat2 with RENAME_NOREPLACE
    Ability hardLink = Ability::Unknown;         // linkat
    Ability unnamedFile = Ability::Unknown;      // open with O_TMPFILE and publish by linkat
    // Yes when a file's last-write time, once set, survives the file's close
    // (some FUSE file systems write the last data then, and stamp it anew).
    Ability timeSurvivesClose = Ability::Unknown;
    // No when the file system refuses to move a folder onto an empty folder,
    // which it then cannot replace at all.
    Ability folderReplace = Ability::Unknown;
    // No on a file system whose rename onto an existing file damages other
    // files, so that a reservation must not be used there.
    Ability safeReplace = Ability::Unknown;
};

// Set by the listing and read by the acts.
extern ListedDirectory listedDirectory;

// Finds the entry that a path handed to the layer names: returns 1 and the
// name within the listed directory when the path is that directory's prefix
// followed by exactly one name, and 0 for any other path, which is then
// not acted on.
int NameInListedDirectory(const std::string& path, const char*& name);

// True when a name is one component, with no "/" and neither "." nor "..",
// so that resolving it relative to a directory stays in that directory.
bool IsSingleName(const char* name);

// A folder copy is built under a hidden temporary name: this prefix and 16
// random lowercase hexadecimal digits, which nobody can guess ahead. Earlier
// versions used the prefix, the process id, "-" and a counter. An entry
// named in either form is another run's unfinished work, never a user's.
constexpr char kCopyTemporaryPrefix[] = ".datemark-";
constexpr std::size_t kCopyTemporaryDigits = 16;

// True when a name has one of the two forms of a copy's temporary.
bool IsCopyTemporaryName(const char* name);

}  // namespace posix
}  // namespace platform

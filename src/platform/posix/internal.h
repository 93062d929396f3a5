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

}  // namespace posix
}  // namespace platform

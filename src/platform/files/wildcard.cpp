// The wildcard match of a listing: how the locale's codeset cuts a name into
// characters, and whether a name matches a last component with * and ?.
#include <cstring>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {

// The byte length of the character that starts at s (at most n bytes left).
std::size_t CharWidth(const TextRules& rules, const char* s, std::size_t n) {
    unsigned char b = static_cast<unsigned char>(*s);
    std::size_t width = 1;
    if (rules.codeset == Codeset::DoubleByte) {
        width = rules.leadBytes.isLead[b] && !(n > 1 && s[1] == '/') ? 2 : 1;
    } else if (rules.codeset == Codeset::Utf8) {
        // A stray continuation byte (0x80 to 0xBF) falls through to width 1, so malformed text
        // still moves the callers forward.
        width = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (b > 0xF7) {
            width = 1;
        }
        // A sequence cut short ends before the first byte that does not continue it: E3 81 41
        // gives 2, and 41 then starts its own character.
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
    // Only the latest star is kept for backtracking, since whatever an earlier one could take, the
    // later one can take too.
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
            // Equal widths are required first, so the comparison stays inside both strings.
            if (pw == sw && std::memcmp(pattern + p, name + s, pw) == 0) {
                p += pw;
                s += sw;
                continue;
            }
        }
        if (!haveStar) {
            return false;
        }
        // On a mismatch, or a pattern used up too early, the last star takes one more whole
        // character and the rest is retried. With *ab against aab, b fails on the second a, so the
        // star takes the first a and ab then matches.
        starName += CharWidth(rules, name + starName, nameLength - starName);
        s = starName;
        p = starPattern;
    }
    // The name is used up, so only stars, which may stand for nothing, can remain: a** matches a,
    // but a? does not.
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
    // Thus * leaves out .x, while .* delivers it, and also "." and "..".
    if (nameLength > 0 && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) {
        return false;
    }
    return WildcardMatch(rules, pattern.data(), pattern.size(), name, nameLength);
}

}  // namespace posix
}  // namespace platform

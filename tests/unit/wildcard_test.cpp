// The Linux layer's wildcard match of a name against the last component of a
// search path, under the three ways a locale can cut bytes into characters,
// and the listing's rule for names that begin with a dot.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/transfer.h"
#include "unit_support.h"

namespace {

using platform::posix::Codeset;
using platform::posix::TextRules;

TextRules Rules(Codeset codeset) {
    TextRules rules;
    rules.codeset = codeset;
    if (codeset == Codeset::DoubleByte) {
        rules.leadBytes = CodePage932Table();
    }
    return rules;
}

struct MatchCase {
    std::string pattern;
    std::string name;
    bool matches;
};

void RunMatchTable(const TextRules& rules, const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        bool got = platform::posix::WildcardMatch(rules, c.pattern.data(), c.pattern.size(), c.name.data(),
                                                  c.name.size());
        EXPECT_EQ(got, c.matches) << Printable(c.pattern) << " against " << Printable(c.name);
    }
}

TEST(WildcardMatch, StarsQuestionMarksAndPlainBytes) {
    const std::vector<MatchCase> cases = {
        {"*", "report.txt", true},
        {"*", "", true},
        {"*.txt", "report.txt", true},
        {"*.txt", "report.txt.bak", false},
        {"*.txt", ".txt", true},
        {"r*t", "reports", false},
        {"r*t", "result", true},
        {"*a*b*c*", "xxaxxbxxcxx", true},
        {"*a*b*c*", "xxaxxcxxbxx", false},
        {"**", "abc", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"??.log", "ab.log", true},
        {"??.log", "a.log", false},
        {"a?c", "abc", true},
        {"*?", "", false},
        {"*?", "x", true},
        // Case counts, as the file system's names do.
        {"*.TXT", "a.txt", false},
        {"Makefile", "Makefile", true},
        {"Makefile", "makefile", false},
        // A backtrack over a near match.
        {"*ab", "aab", true},
        {"*aab", "aaab", true},
        {"a*a", "a", false},
    };
    RunMatchTable(Rules(Codeset::SingleByte), cases);
    RunMatchTable(Rules(Codeset::Utf8), cases);
    RunMatchTable(Rules(Codeset::DoubleByte), cases);
}

TEST(WildcardMatch, QuestionMarkTakesOneWholeCharacter) {
    // U+3042 (3 bytes in UTF-8), U+00E9 (2 bytes) and a 4-byte character.
    RunMatchTable(Rules(Codeset::Utf8), {
                                            {"?.txt", "\xE3\x81\x82.txt", true},
                                            {"???.txt", "\xE3\x81\x82.txt", false},
                                            {"?", "\xC3\xA9", true},
                                            {"?", "\xF0\x9F\x98\x80", true},
                                            {"a?b", "a\xC3\xA9" "b", true},
                                            // A broken sequence counts byte by byte.
                                            {"??", "\xE3\x41", true},
                                        });
    // The katakana so (0x83 0x5C) is one character, its 0x5C no backslash.
    RunMatchTable(Rules(Codeset::DoubleByte), {
                                                  {"?.txt", "\x83\x5C.txt", true},
                                                  {"??.txt", "\x83\x5C.txt", false},
                                                  {"\x83*", "\x83\x5C", false},
                                                  {"*\x5C", "\x83\x5C", false},
                                                  {"*\x5C", "a\x5C", true},
                                              });
    // Where every byte is a character, the same name counts two.
    RunMatchTable(Rules(Codeset::SingleByte), {
                                                  {"??.txt", "\x83\x5C.txt", true},
                                                  {"*\x5C", "\x83\x5C", true},
                                              });
}

TEST(WildcardMatch, WildcardBytesInsideADoubleByteCharacterAreNoWildcards) {
    // 0x81 0x2A and 0x81 0x3F are not valid code page 932 characters, but a
    // lead byte still takes the byte after it.
    const TextRules sjis = Rules(Codeset::DoubleByte);
    EXPECT_FALSE(platform::posix::HasWildcard(sjis, "\x81*.txt"));
    EXPECT_TRUE(platform::posix::HasWildcard(sjis, "\x83\x5C*.txt"));
    EXPECT_TRUE(platform::posix::HasWildcard(Rules(Codeset::SingleByte), "\x81*.txt"));
    EXPECT_FALSE(platform::posix::HasWildcard(sjis, "plain.txt"));
    RunMatchTable(sjis, {{"\x81*", "\x81*", true}, {"\x81*", "\x81x", false}});
}

// As in glob(7): a wildcard reaches a name that begins with a dot only when
// the pattern begins with one too.
TEST(ListingMatch, HiddenNamesOnlyForAPatternThatBeginsWithADot) {
    struct Case {
        std::string pattern;
        std::string name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*", ".bashrc", false},
        {"*", "notes.txt", true},
        {"*.txt", ".hidden.txt", false},
        {"*.txt", "a.txt", true},
        {"?bashrc", ".bashrc", false},
        {"*bashrc", ".bashrc", false},
        {".*", ".bashrc", true},
        {".*", ".", true},
        {".*", "..", true},
        {".*", "notes.txt", false},
        {".b*", ".bashrc", true},
        {".b*", ".profile", false},
        {".?ashrc", ".bashrc", true},
        // A dot after the first byte is an ordinary byte.
        {"a*", "a.b", true},
        {"*.*", "a.b", true},
        {"*.*", ".b", false},
        // A backslash is a byte of the name like any other.
        {"sub\\*.txt", "sub\\a.txt", true},
        {"sub\\*.txt", "a.txt", false},
    };
    for (Codeset codeset : {Codeset::SingleByte, Codeset::Utf8, Codeset::DoubleByte}) {
        const TextRules rules = Rules(codeset);
        for (const Case& c : cases) {
            EXPECT_EQ(platform::posix::ListingMatch(rules, c.pattern, c.name.data(), c.name.size()), c.matches)
                << Printable(c.pattern) << " against " << Printable(c.name);
        }
    }
}

// A lead byte never takes "/" as its second byte: the kernel reads every
// "/" as a separator, whatever byte stands before it.
TEST(CharWidth, LeadByteBeforeASlashStandsAlone) {
    const TextRules sjis = Rules(Codeset::DoubleByte);
    EXPECT_EQ(platform::posix::CharWidth(sjis, "\x82/", 2), 1u);
    EXPECT_EQ(platform::posix::CharWidth(sjis, "\x83\x5C", 2), 2u);
    EXPECT_EQ(platform::posix::CharWidth(sjis, "\x83.", 2), 2u);
    EXPECT_EQ(platform::posix::CharWidth(sjis, "\x83", 1), 1u);
}

}  // namespace

// SplitPath: the worked splits, the double-byte rules of code page 932, the
// 260-byte and 255-byte cuts, and the invariant that the parts rebuild the
// path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "naming/naming.h"
#include "unit_support.h"

namespace {

struct SplitCase {
    std::string path;
    PathParts expected;
};

void ExpectParts(const PathParts& actual, const PathParts& expected) {
    EXPECT_EQ(Printable(actual.drive), Printable(expected.drive));
    EXPECT_EQ(Printable(actual.dir), Printable(expected.dir));
    EXPECT_EQ(Printable(actual.name), Printable(expected.name));
    EXPECT_EQ(Printable(actual.ext), Printable(expected.ext));
}

// ASCII paths split alike under every code page, so each is run under both
// tables, with the Windows build's separators. One PathParts is reused for all rows, so a part left over from the
// row before shows as a wrong part.
void RunAsciiTable(const std::vector<SplitCase>& cases) {
    const platform::LeadByteTable tables[] = {SingleByteTable(), CodePage932Table()};
    for (const platform::LeadByteTable& table : tables) {
        PathParts parts;
        for (const SplitCase& c : cases) {
            SCOPED_TRACE(Printable(c.path) + (&table == &tables[0] ? " single-byte" : " code page 932"));
            SplitPath(c.path, WindowsPathRules(table), parts);
            ExpectParts(parts, c.expected);
        }
    }
}

TEST(SplitPath, WorkedSplits) {
    RunAsciiTable({
        {"C:\\work\\report.txt", {"C:", "\\work\\", "report", ".txt"}},
        {"C:\\work\\archive.tar.gz", {"C:", "\\work\\", "archive.tar", ".gz"}},
        {"report.txt", {"", "", "report", ".txt"}},
        {"sub\\*.txt", {"", "sub\\", "*", ".txt"}},
        {"C:a.txt", {"C:", "", "a", ".txt"}},
        {"C:\\work\\Makefile", {"C:", "\\work\\", "Makefile", ""}},
        {"C:\\work\\.profile", {"C:", "\\work\\", "", ".profile"}},
        {"C:\\work\\file.", {"C:", "\\work\\", "file", "."}},
        {"C:\\dir.x\\file", {"C:", "\\dir.x\\", "file", ""}},
        {"..", {"", "..", "", ""}},
        {"...", {"", "..", "", "."}},
        {"C:\\work\\.", {"C:", "\\work\\.", "", ""}},
        {"x:y\\z.txt", {"x:", "y\\", "z", ".txt"}},
        {"ab:c.txt", {"", "", "ab:c", ".txt"}},
    });
}

// Dot components, the drive colon and wildcards beyond the worked table.
TEST(SplitPath, DotsColonsAndWildcards) {
    RunAsciiTable({
        {"", {"", "", "", ""}},
        {"C:", {"C:", "", "", ""}},
        {"C:\\", {"C:", "\\", "", ""}},
        {"C:.", {"C:", ".", "", ""}},
        {"C:..", {"C:", "..", "", ""}},
        {"C:.txt", {"C:", "", "", ".txt"}},
        {"\\..", {"", "\\..", "", ""}},
        {"C:\\work\\..", {"C:", "\\work\\..", "", ""}},
        {".", {"", ".", "", ""}},
        {".\\a", {"", ".\\", "a", ""}},
        // A dot after a base-name character is no dot component: the first
        // dot from the end is the extension, the second belongs to the name.
        {"a..", {"", "", "a.", "."}},
        {"x...", {"", "", "x..", "."}},
        // What is left once the extension is cut off may itself be "." or
        // "..": it is then directory, and the extension stays.
        {"C:\\a\\..txt", {"C:", "\\a\\.", "", ".txt"}},
        {"...txt", {"", "..", "", ".txt"}},
        {":a.b", {"", "", ":a", ".b"}},
        {"C:\\a:b\\c", {"C:", "\\a:b\\", "c", ""}},
        {"C:\\*.*", {"C:", "\\", "*", ".*"}},
        {"a?b.t?t", {"", "", "a?b", ".t?t"}},
        {"C:\\w*\\?.x", {"C:", "\\w*\\", "?", ".x"}},
        {"C:\\work\\", {"C:", "\\work\\", "", ""}},
    });
}

TEST(SplitPath, BothSeparatorsAlike) {
    RunAsciiTable({
        {"C:/work/report.txt", {"C:", "/work/", "report", ".txt"}},
        {"C:\\a/b\\c.d", {"C:", "\\a/b\\", "c", ".d"}},
        {"C:/a\\b/c.d", {"C:", "/a\\b/", "c", ".d"}},
        {"/home/user/.profile", {"", "/home/user/", "", ".profile"}},
        {"sub/*.txt", {"", "sub/", "*", ".txt"}},
        {"/home/user/.", {"", "/home/user/.", "", ""}},
        {"a/..", {"", "a/..", "", ""}},
        {"/", {"", "/", "", ""}},
    });
}

// A split must not keep anything from the one before, whatever the record held.
TEST(SplitPath, ClearsEveryPartOfAReusedRecord) {
    PathParts parts{"Z:", "\\stale\\", "stale", ".old"};
    const platform::PathRules rules = WindowsPathRules(CodePage932Table());
    SplitPath("", rules, parts);
    ExpectParts(parts, {"", "", "", ""});

    SplitPath("C:\\work\\report.txt", rules, parts);
    SplitPath("..", rules, parts);
    ExpectParts(parts, {"", "..", "", ""});

    SplitPath("C:\\work\\report.txt", rules, parts);
    SplitPath("Makefile", rules, parts);
    ExpectParts(parts, {"", "", "Makefile", ""});
}

// Paths with bytes that code page 932 reads as double-byte characters, split
// under code page 932 and under a single-byte table. The second form shows
// that the case really depends on the lead bytes.
struct DoubleByteCase {
    std::string path;
    PathParts codePage932;
    PathParts singleByte;
};

void RunDoubleByteTable(const std::vector<DoubleByteCase>& cases) {
    PathParts parts;
    for (const DoubleByteCase& c : cases) {
        SCOPED_TRACE(Printable(c.path));
        {
            SCOPED_TRACE("code page 932");
            SplitPath(c.path, WindowsPathRules(CodePage932Table()), parts);
            ExpectParts(parts, c.codePage932);
        }
        {
            SCOPED_TRACE("single-byte");
            SplitPath(c.path, WindowsPathRules(SingleByteTable()), parts);
            ExpectParts(parts, c.singleByte);
        }
    }
}

TEST(SplitPath, SecondByteOfDoubleByteCharacterIsNeverSpecial) {
    RunDoubleByteTable({
        // The katakana so (0x83 0x5C) ends in the byte of "\".
        {"C:\\work\\\x83\x5C.txt",
         {"C:", "\\work\\", "\x83\x5C", ".txt"},
         {"C:", "\\work\\\x83\\", "", ".txt"}},
        // Two such characters followed by a wildcard, as a target may be.
        {"\x83\x5C\x95\x5C*.txt",
         {"", "", "\x83\x5C\x95\x5C*", ".txt"},
         {"", "\x83\\\x95\\", "*", ".txt"}},
        // A real separator after such a character still splits.
        {"\x83\x5C\\a", {"", "\x83\x5C\\", "a", ""}, {"", "\x83\\\\", "a", ""}},
        // The first and last lead bytes of the two ranges.
        {"C:\\\xE0\\d\\\xFC\\n.txt",
         {"C:", "\\\xE0\\d\\", "\xFC\\n", ".txt"},
         {"C:", "\\\xE0\\d\\\xFC\\", "n", ".txt"}},
        {"\x81\\\x9F\\", {"", "", "\x81\\\x9F\\", ""}, {"", "\x81\\\x9F\\", "", ""}},
        // A lead byte followed by "." is one character: no extension there.
        {"file\x81.", {"", "", "file\x81.", ""}, {"", "", "file\x81", "."}},
        {"a.b\x81.c", {"", "", "a", ".b\x81.c"}, {"", "", "a.b\x81", ".c"}},
        // A dot after so does not stand after a separator, so it is an
        // extension and no dot component.
        {"\x83\\.", {"", "", "\x83\\", "."}, {"", "\x83\\.", "", ""}},
        // A lead byte followed by ":" is one character: no drive colon.
        {"\x81:a.txt", {"", "", "\x81:a", ".txt"}, {"\x81:", "", "a", ".txt"}},
        {"\x81:\\a.txt", {"", "\x81:\\", "a", ".txt"}, {"\x81:", "\\", "a", ".txt"}},
        {"\x81:\\.", {"", "\x81:\\.", "", ""}, {"\x81:", "\\.", "", ""}},
        // A lone lead byte at the end is split as if it were absent.
        {"C:\\work\\a.tx\x83", {"C:", "\\work\\", "a", ".tx"}, {"C:", "\\work\\", "a", ".tx\x83"}},
        {"C:\\work\\\x83", {"C:", "\\work\\", "", ""}, {"C:", "\\work\\", "\x83", ""}},
        {"\x81", {"", "", "", ""}, {"", "", "\x81", ""}},
    });
}

// Drive and directory of 205 bytes, so that the bytes from 206 on decide
// where the 260-byte copy ends.
const std::string kLongPrefix = "C:\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\";
const std::string kLongDir = kLongPrefix.substr(2);

TEST(SplitPath, CopyEndsAfterTheFirst260Bytes) {
    ASSERT_EQ(kLongPrefix.size(), 205u);
    RunDoubleByteTable({
        // Exactly 260 bytes: split whole.
        {kLongPrefix + std::string(51, 'n') + ".txt",
         {"C:", kLongDir, std::string(51, 'n'), ".txt"},
         {"C:", kLongDir, std::string(51, 'n'), ".txt"}},
        // Longer: the extension beyond byte 260 is lost.
        {kLongPrefix + std::string(100, 'n') + ".txt",
         {"C:", kLongDir, std::string(55, 'n'), ""},
         {"C:", kLongDir, std::string(55, 'n'), ""}},
        {kLongPrefix + std::string(50, 'n') + ".t" + std::string(100, 'x'),
         {"C:", kLongDir, std::string(50, 'n'), ".t" + std::string(3, 'x')},
         {"C:", kLongDir, std::string(50, 'n'), ".t" + std::string(3, 'x')}},
        // The 260th byte a lead byte: the copy ends after byte 259.
        {kLongPrefix + std::string(54, 'n') + "\x83\x5C.txt",
         {"C:", kLongDir, std::string(54, 'n'), ""},
         {"C:", kLongDir, std::string(54, 'n') + "\x83", ""}},
        // Bytes 259 and 260 one character: the copy keeps it whole.
        {kLongPrefix + std::string(53, 'n') + "\x82\xA0.txt",
         {"C:", kLongDir, std::string(53, 'n') + "\x82\xA0", ""},
         {"C:", kLongDir, std::string(53, 'n') + "\x82\xA0", ""}},
    });
}

TEST(SplitPath, PartsAreCutTo255BytesWithoutSplittingACharacter) {
    const std::string n252 = std::string(252, 'n');
    const std::string n253 = std::string(253, 'n');
    const std::string n254 = std::string(254, 'n');
    const std::string n255 = std::string(255, 'n');
    RunDoubleByteTable({
        // Base name of 255 bytes: whole; of 256: cut to 255.
        {"\\" + n255, {"", "\\", n255, ""}, {"", "\\", n255, ""}},
        {"\\" + n255 + "n", {"", "\\", n255, ""}, {"", "\\", n255, ""}},
        // 255 bytes ending in a double-byte character: whole.
        {"\\" + n253 + "\x82\xA0", {"", "\\", n253 + "\x82\xA0", ""}, {"", "\\", n253 + "\x82\xA0", ""}},
        // A double-byte character across the limit: cut to 254 bytes.
        {"\\" + n254 + "\x82\xA0", {"", "\\", n254, ""}, {"", "\\", n254 + "\x82", ""}},
        // Directory of 255 bytes: whole; of 256: cut to 255; a double-byte
        // character within the limit is kept, one across it is dropped.
        {"\\" + n253 + "\\a.b", {"", "\\" + n253 + "\\", "a", ".b"}, {"", "\\" + n253 + "\\", "a", ".b"}},
        {"\\" + n254 + "\\a", {"", "\\" + n254, "a", ""}, {"", "\\" + n254, "a", ""}},
        {"\\" + n252 + "\x82\xA0\\a",
         {"", "\\" + n252 + "\x82\xA0", "a", ""},
         {"", "\\" + n252 + "\x82\xA0", "a", ""}},
        {"\\" + n253 + "\x82\xA0\\a", {"", "\\" + n253, "a", ""}, {"", "\\" + n253 + "\x82", "a", ""}},
        // Extension of 255 bytes: whole; of 256: cut to 255.
        {"a." + n254, {"", "", "a", "." + n254}, {"", "", "a", "." + n254}},
        {"a." + n255, {"", "", "a", "." + n254}, {"", "", "a", "." + n254}},
        {"a." + n253 + "\x82\xA0", {"", "", "a", "." + n253}, {"", "", "a", "." + n253 + "\x82"}},
    });
}

// Every path of at most 260 bytes whose parts fit is rebuilt exactly by its
// parts, and SplitIsWhole says so. The paths are built from pieces that
// include double-byte characters ending in "\", ".", and ":".
TEST(SplitPath, PartsRebuildEveryPathTheyCover) {
    const std::vector<std::string> drives = {"", "C:", "\x83:"};
    const std::vector<std::string> dirs = {"", "\\", "/", "a\\", "\\d.x/", "..\\", "\x83\x5C\\", "\\\x81.\\b/"};
    const std::vector<std::string> names = {"", "n", ".", "..", "\x83\x5C", "a.b", "*", "?\x81:"};
    const std::vector<std::string> exts = {"", ".txt", ".", "\x81.", ".\x83\x5C"};
    const platform::LeadByteTable tables[] = {SingleByteTable(), CodePage932Table()};
    for (const platform::LeadByteTable& table : tables) {
        const platform::PathRules rules = WindowsPathRules(table);
        PathParts parts;
        for (const std::string& drive : drives) {
            for (const std::string& dir : dirs) {
                for (const std::string& name : names) {
                    for (const std::string& ext : exts) {
                        const std::string path = drive + dir + name + ext;
                        SplitPath(path, rules, parts);
                        const std::string rebuilt = parts.drive + parts.dir + parts.name + parts.ext;
                        EXPECT_EQ(Printable(rebuilt), Printable(path));
                        EXPECT_EQ(SplitIsWhole(path, parts), 1) << Printable(path);
                    }
                }
            }
        }
    }
}

TEST(SplitIsWhole, RefusesEverySplitThatLostBytes) {
    struct Case {
        std::string path;
        int whole;
    };
    const std::vector<Case> cases = {
        {"C:\\work\\report.txt", 1},
        {kLongPrefix + std::string(55, 'n'), 1},   // 260 bytes
        {kLongPrefix + std::string(56, 'n'), 0},   // 261 bytes
        {"\\" + std::string(254, 'd') + "\\a", 0},  // a directory of 256 bytes
        {"\\" + std::string(256, 'n'), 0},          // a base name of 256 bytes
        {"a." + std::string(255, 'e'), 0},          // an extension of 256 bytes
        {"C:\\work\\a.tx\x83", 0},                  // a lone trailing lead byte
    };
    PathParts parts;
    for (const Case& c : cases) {
        SplitPath(c.path, WindowsPathRules(CodePage932Table()), parts);
        EXPECT_EQ(SplitIsWhole(c.path, parts), c.whole) << Printable(c.path);
    }
}

// The Linux build's rules: only "/" separates, so a backslash is a byte of
// the name, and a lead byte never takes "/" as its second byte, since the
// kernel reads every "/" as a separator. Each row gives the split under
// code page 932's lead bytes with the Linux rules and, to show that the rule
// is what decides, with the Windows rules.
struct RulesCase {
    std::string path;
    PathParts posix;
    PathParts windows;
};

TEST(SplitPath, LinuxRulesSeparateOnlyAtSlashAndAlwaysThere) {
    const platform::PathRules posix = PosixPathRules(CodePage932Table());
    const platform::PathRules windows = WindowsPathRules(CodePage932Table());
    const std::vector<RulesCase> cases = {
        {"sub\\*.txt", {"", "", "sub\\*", ".txt"}, {"", "sub\\", "*", ".txt"}},
        {"/home/u/a\\b.txt", {"", "/home/u/", "a\\b", ".txt"}, {"", "/home/u/a\\", "b", ".txt"}},
        {"/a\\..", {"", "/", "a\\.", "."}, {"", "/a\\..", "", ""}},
        {"/var/log/app.log", {"", "/var/log/", "app", ".log"}, {"", "/var/log/", "app", ".log"}},
        // The UTF-8 name x.あ ends in 0x82, a lead byte of code page 932:
        // the "/" after it still ends the directory.
        {"/t/x.\xE3\x81\x82/a.txt", {"", "/t/x.\xE3\x81\x82/", "a", ".txt"},
         {"", "/t/", "x.\xE3\x81\x82/a", ".txt"}},
        {"d\x83/n", {"", "d\x83/", "n", ""}, {"", "", "d\x83/n", ""}},
        // A lead byte before anything else still takes it, "\\" included.
        {"/t/\x83\x5C.txt", {"", "/t/", "\x83\x5C", ".txt"}, {"", "/t/", "\x83\x5C", ".txt"}},
        {"/t/\x83.txt", {"", "/t/", "\x83.txt", ""}, {"", "/t/", "\x83.txt", ""}},
        // A lead byte at the end still has no second byte.
        {"/t/a\x83", {"", "/t/", "a", ""}, {"", "/t/", "a", ""}},
        // A directory part of 300 bytes is whole under the Linux rules,
        // which take paths as long as the kernel does; the Windows split
        // reads only the first 260 bytes.
        {"/" + std::string(300, 'd') + "/a.txt", {"", "/" + std::string(300, 'd') + "/", "a", ".txt"},
         {"", "/", std::string(255, 'd'), ""}},
        // The copy ends after 4095 bytes on Linux and 260 on Windows: a lead
        // byte as the last byte of the copy is dropped even when a "/"
        // follows it.
        {"/" + std::string(4093, 'd') + "\x83/n", {"", "/", std::string(4093, 'd'), ""},
         {"", "/", std::string(255, 'd'), ""}},
    };
    PathParts parts;
    for (const RulesCase& c : cases) {
        SCOPED_TRACE(Printable(c.path));
        {
            SCOPED_TRACE("Linux rules");
            SplitPath(c.path, posix, parts);
            ExpectParts(parts, c.posix);
        }
        {
            SCOPED_TRACE("Windows rules");
            SplitPath(c.path, windows, parts);
            ExpectParts(parts, c.windows);
        }
    }
}

}  // namespace

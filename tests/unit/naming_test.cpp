// The stamp text of a moment and the stamped destination of a source path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "naming/naming.h"
#include "unit_support.h"

namespace {

platform::SYSTEMTIME Moment(int year, int month, int day, int hour, int minute, int second,
                            int dayOfWeek = 0, int milliseconds = 0) {
    platform::SYSTEMTIME t;
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDayOfWeek = static_cast<std::uint16_t>(dayOfWeek);
    t.wDay = static_cast<std::uint16_t>(day);
    t.wHour = static_cast<std::uint16_t>(hour);
    t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    t.wMilliseconds = static_cast<std::uint16_t>(milliseconds);
    return t;
}

TEST(FormatStamp, FourteenZeroPaddedDigitsInOrder) {
    struct Case {
        platform::SYSTEMTIME moment;
        const char* text;
    };
    const std::vector<Case> cases = {
        {Moment(2024, 1, 2, 3, 4, 5), "20240102030405"},
        {Moment(2023, 12, 31, 23, 59, 59), "20231231235959"},
        {Moment(2024, 3, 1, 0, 0, 0), "20240301000000"},  // midnight: hour 00
        {Moment(2024, 11, 22, 13, 45, 6), "20241122134506"},
        {Moment(999, 9, 9, 9, 9, 9), "09990909090909"},  // the year padded to four digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatStamp(c.moment), c.text);
    }
}

TEST(FormatStamp, DayOfWeekAndMillisecondsAreNotInTheText) {
    const std::string plain = FormatStamp(Moment(2024, 6, 15, 12, 30, 45, 0, 0));
    EXPECT_EQ(plain, "20240615123045");
    EXPECT_EQ(FormatStamp(Moment(2024, 6, 15, 12, 30, 45, 6, 999)), plain);
    EXPECT_EQ(FormatStamp(Moment(2024, 6, 15, 12, 30, 45, 3, 1)), plain);
}

const std::string kStamp = "20240102030405";

TEST(ComposeNewName, StampAfterOrBeforeTheBaseName) {
    struct Case {
        std::string source;
        std::string after;   // the default form
        std::string before;  // with -x
    };
    const std::vector<Case> cases = {
        {"C:\\work\\report.txt", "C:\\work\\report" + kStamp + ".txt", "C:\\work\\" + kStamp + "report.txt"},
        {"C:\\work\\archive.tar.gz", "C:\\work\\archive.tar" + kStamp + ".gz",
         "C:\\work\\" + kStamp + "archive.tar.gz"},
        {"C:\\work\\Makefile", "C:\\work\\Makefile" + kStamp, "C:\\work\\" + kStamp + "Makefile"},
        {"C:\\work\\.profile", "C:\\work\\" + kStamp + ".profile", "C:\\work\\" + kStamp + ".profile"},
        {"C:\\work\\logs.old", "C:\\work\\logs" + kStamp + ".old", "C:\\work\\" + kStamp + "logs.old"},
        // The drive-root prefix with two separators passes through unchanged.
        {"C:\\\\report.txt", "C:\\\\report" + kStamp + ".txt", "C:\\\\" + kStamp + "report.txt"},
        {"/home/user/notes.md", "/home/user/notes" + kStamp + ".md", "/home/user/" + kStamp + "notes.md"},
        // The katakana so ends in the byte of "\": still one name character.
        {"C:\\work\\\x83\x5C.txt", "C:\\work\\\x83\x5C" + kStamp + ".txt", "C:\\work\\" + kStamp + "\x83\x5C.txt"},
    };
    const platform::PathRules rules = WindowsPathRules(CodePage932Table());
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.source));
        std::string destination = "left over";
        EXPECT_EQ(ComposeNewName(c.source, 0, kStamp, rules, destination), 1);
        EXPECT_EQ(Printable(destination), Printable(c.after));
        EXPECT_EQ(ComposeNewName(c.source, 1, kStamp, rules, destination), 1);
        EXPECT_EQ(Printable(destination), Printable(c.before));
    }
}

// A destination built from a split that lost bytes would drop part of the
// name or move the entry into another directory, so it must be refused.
TEST(ComposeNewName, RefusesASourceThatCannotBeSplitWhole) {
    const std::string prefix = "C:\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\";
    struct Case {
        std::string source;
        int result;
    };
    const std::vector<Case> cases = {
        {prefix + std::string(55, 'n'), 1},                  // 260 bytes: whole
        {prefix + std::string(51, 'n') + ".txt", 1},         // 260 bytes: whole
        {prefix + std::string(52, 'n') + ".txt", 0},         // 261 bytes
        {prefix + std::string(500, 'n') + ".txt", 0},        // far over 260 bytes
        {"\\" + std::string(253, 'd') + "\\a.txt", 1},       // a directory of 255 bytes
        {"\\" + std::string(254, 'd') + "\\a", 0},           // a directory of 256 bytes
        {"C:\\" + std::string(254, 'n') + "\x82\xA0", 0},    // a base name cut to 254
        {"C:\\work\\a.tx\x83", 0},                           // a lone trailing lead byte
    };
    const platform::PathRules rules = WindowsPathRules(CodePage932Table());
    for (const Case& c : cases) {
        std::string destination;
        EXPECT_EQ(ComposeNewName(c.source, 0, kStamp, rules, destination), c.result) << Printable(c.source);
        EXPECT_EQ(ComposeNewName(c.source, 1, kStamp, rules, destination), c.result) << Printable(c.source);
    }
}

// Under the Linux rules the new name stays in the source's own directory: a
// backslash is part of the name, and a directory whose name ends in a lead
// byte keeps the "/" after it.
TEST(ComposeNewName, StaysInTheSourceDirectoryUnderTheLinuxRules) {
    struct Case {
        std::string source;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"/home/u/a\\b.txt", "/home/u/a\\b" + kStamp + ".txt"},
        {"/t/x.\xE3\x81\x82/a.txt", "/t/x.\xE3\x81\x82/a" + kStamp + ".txt"},
        {"/t/d\x83/n", "/t/d\x83/n" + kStamp},
    };
    const platform::PathRules rules = PosixPathRules(CodePage932Table());
    for (const Case& c : cases) {
        std::string destination;
        EXPECT_EQ(ComposeNewName(c.source, 0, kStamp, rules, destination), 1) << Printable(c.source);
        EXPECT_EQ(Printable(destination), Printable(c.after));
    }
}

// A base name carries a stamp where the run would put one only when the 14
// bytes there are digits of a real date and time: so --unstamped leaves a
// stamped log alone and still stamps a name that merely ends in digits.
TEST(CarriesStamp, FourteenDigitsOfARealMomentWhereTheStampGoes) {
    struct Case {
        std::string baseName;
        int atEnd;    // stamp after the base name
        int atStart;  // with -x
    };
    const std::vector<Case> cases = {
        {"app20261220234437", 1, 0},
        {"20261220234437app", 0, 1},
        {"20261220234437", 1, 1},
        {"x20240229000000", 1, 0},   // a leap day
        {"x20230229000000", 0, 0},   // no such day
        {"x21000229000000", 0, 0},   // 2100 is no leap year
        {"x20000229235959", 1, 0},   // 2000 is one
        {"x20261231240000", 0, 0},   // hour 24
        {"x20261231236000", 0, 0},   // minute 60
        {"x20261231235960", 0, 0},   // second 60
        {"x20261301000000", 0, 0},   // month 13
        {"x20260100000000", 0, 0},   // day 0
        {"x00001220000000", 0, 0},   // year 0
        {"app2026122023443", 0, 0},  // 13 digits
        {"app2026-1220234437", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CarriesStamp(c.baseName, 0), c.atEnd) << c.baseName;
        EXPECT_EQ(CarriesStamp(c.baseName, 1), c.atStart) << c.baseName;
    }
}

}  // namespace

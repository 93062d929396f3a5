// The listing's prefix rules: an entry's new name is composed from its name
// alone once the listing's prefix is split, with the result that the whole
// path would give, and an act takes only a new name of one component in the
// listed directory.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "naming/naming.h"
#include "platform/files/transfer.h"
#include "unit_support.h"

namespace {

const std::string kStamp = "20261220043953";

struct Build {
    const char* what;
    platform::PathRules rules;
    std::vector<std::string> prefixes;
};

// Every prefix and name of the table, composed both ways, agree: the same
// answer and the same destination, and a new name is what follows the
// prefix there.
TEST(ComposeEntryName, AgreesWithTheWholePathsSplit) {
    const std::string deep = std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\";
    const std::vector<Build> builds = {
        {"Linux", PosixPathRules(CodePage932Table()), {"/w/", "//", "/t/x.\xE3\x81\x82/", "/t/d\x83/", "/w/sub/."}},
        {"Windows", WindowsPathRules(CodePage932Table()),
         {"C:\\d\\", "C:\\", "C:\\" + deep, "C:\\\x95\x5C\\", "C:\\d\\..", "\\" + std::string(253, 'd') + "\\"}},
    };
    const std::vector<std::string> names = {
        "a.txt", "archive.tar.gz", "Makefile", ".profile", "..x", "...x", "...", "..x.y", "a\\b.txt",
        "x.\xE3\x81\x82", "\x82\xA0.txt", "a.tx\x83", std::string(55, 'n'), std::string(51, 'n') + ".txt",
        std::string(52, 'n') + ".txt", std::string(254, 'n') + "\x82\xA0", std::string(300, 'n'),
        "n." + std::string(256, 'e'),
    };
    for (const Build& build : builds) {
        for (const std::string& prefix : build.prefixes) {
            PrefixSplit split;
            SplitPrefix(prefix, build.rules, split);
            for (const std::string& name : names) {
                for (int stampFirst : {0, 1}) {
                    std::string destination;
                    const int whole = ComposeNewName(prefix + name, stampFirst, kStamp, build.rules, destination);
                    std::string newName;
                    std::string composed;
                    EXPECT_EQ(ComposeEntryName(split, name.data(), name.size(), stampFirst, kStamp, build.rules,
                                               newName, composed),
                              whole)
                        << build.what << " " << Printable(prefix) << " + " << Printable(name);
                    EXPECT_EQ(Printable(composed), Printable(destination))
                        << build.what << " " << Printable(prefix) << " + " << Printable(name);
                    if (!newName.empty()) {
                        EXPECT_EQ(Printable(prefix + newName), Printable(destination));
                    }
                }
            }
        }
    }
}

TEST(SplitPrefix, NamesBeginAComponentAfterASeparatorOnly) {
    struct Case {
        std::string prefix;
        int windows;  // 1 when the Windows rules read a name after it as a component of its own
        int linux;
        std::size_t directoryLength;  // under the Windows rules, the drive left out
    };
    const std::vector<Case> cases = {
        {"C:\\d\\", 1, 0, 3},
        {"", 1, 1, 0},
        {"/w/", 1, 1, 3},
        {"C:\\d\\..", 0, 0, 5},
        {"C:", 0, 0, 0},
        // The second byte of 0x95 0x5C looks like a backslash, and is none
        // to Windows; the Linux rules have no backslash separator at all.
        {"C:\\\x95\x5C", 0, 0, 3},
        // A lead byte takes the "/" after it under the Windows rules alone.
        {"/t/d\x83/", 0, 1, 6},
    };
    for (const Case& c : cases) {
        PrefixSplit split;
        SplitPrefix(c.prefix, WindowsPathRules(CodePage932Table()), split);
        EXPECT_EQ(split.namesBeginComponent, c.windows) << Printable(c.prefix);
        EXPECT_EQ(split.directoryLength, c.directoryLength) << Printable(c.prefix);
        SplitPrefix(c.prefix, PosixPathRules(CodePage932Table()), split);
        EXPECT_EQ(split.namesBeginComponent, c.linux) << Printable(c.prefix);
    }
}

// A name beginning with a colon after the root is no drive: the stamp goes
// before the whole name.
TEST(ComposeEntryName, AColonAfterTheRootIsPartOfTheName) {
    PrefixSplit split;
    SplitPrefix("/", PosixPathRules(SingleByteTable()), split);
    std::string newName;
    std::string destination;
    ASSERT_EQ(ComposeEntryName(split, ":x", 2, 1, kStamp, PosixPathRules(SingleByteTable()), newName, destination),
              1);
    EXPECT_EQ(newName, kStamp + ":x");
}

TEST(IsOneComponent, ANameWithoutSeparatorsThatIsNeitherDotNorDotDot) {
    struct Case {
        std::string name;
        int windows;
        int linux;
    };
    const std::vector<Case> cases = {
        {"a20261220043953.txt", 1, 1},
        {".20261220043953.x", 1, 1},
        {"a\\b", 0, 1},
        {"a/b", 0, 0},
        {"", 0, 0},
        {".", 0, 0},
        {"..", 0, 0},
        {std::string("a\0b", 3), 0, 0},
        // The second byte of a double-byte character is no separator to
        // Windows, even a "/"; the kernel reads every "/" as one.
        {"\x95\x5C", 1, 1},
        {"x\x82/", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOneComponent(c.name, WindowsPathRules(CodePage932Table())), c.windows) << Printable(c.name);
        EXPECT_EQ(IsOneComponent(c.name, PosixPathRules(CodePage932Table())), c.linux) << Printable(c.name);
    }
}

// A listing never delivers another run's unfinished copy: a name of either
// form of a copy's temporary, and no other.
TEST(IsCopyTemporaryName, BothFormsOfACopysTemporaryAndNothingElse) {
    struct Case {
        std::string name;
        bool temporary;
    };
    const std::vector<Case> cases = {
        {".datemark-0123456789abcdef", true},
        {".datemark-0123456789abcde", false},    // 15 digits
        {".datemark-0123456789abcdef0", false},  // 17 digits
        {".datemark-0123456789ABCDEF", false},   // the digits are lowercase
        {".datemark-0123456789abcdef.txt", false},
        {".datemark-4711-3", true},  // the earlier form: process id, "-", counter
        {".datemark-4711-", false},
        {".datemark--3", false},
        {".datemark-4711", false},
        {".datemark-4711-3x", false},
        {".datemark-0123456789abcdeg", false},
        {".datemark-", false},
        {".Datemark-0123456789abcdef", false},
        {"", false},
        {"x.datemark-0123456789abcdef", false},
        {"datemark-0123456789abcdef", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::posix::IsCopyTemporaryName(c.name.c_str()), c.temporary) << c.name;
    }
}

// An act on a listing that holds no open directory, or with a new name that
// would leave the directory, does nothing and leaves its reason rather than
// whatever errno held before; the judgement refuses such a name before it
// looks at anything.
TEST(JudgeEntry, NoActWithoutAListingOrOutsideIt) {
    platform::Moment moment;
    platform::Listing empty;
    empty.matches.names = std::string("a.txt", 6);
    empty.matches.entries.resize(1);
    for (int act = 0; act < 3; ++act) {
        errno = 0;
        platform::TimesOutcome times;
        const std::string newName = "b.txt";
        const int done = act == 0   ? platform::RenameEntry(empty, 0, newName, &moment, times)
                         : act == 1 ? platform::CopyEntry(empty, 0, newName, &moment, 1, times)
                                    : platform::SetEntryTimes(empty, 0, moment);
        EXPECT_EQ(done, 0) << "act " << act;
        EXPECT_EQ(platform::LastFailure().code, EINVAL) << "act " << act;
        EXPECT_FALSE(platform::LastFailure().text.empty()) << "act " << act;
    }
    platform::Listing listed;
    listed.matches = empty.matches;
    listed.listed.reset(new platform::ListedDirectory);
    listed.listed->fd = 0;  // any open-looking descriptor; nothing is called on it for a refused name
    using platform::posix::Act;
    for (const std::string& newName :
         {std::string("sub/b.txt"), std::string("."), std::string(".."), std::string(), std::string("b\0/c", 4)}) {
        platform::posix::JudgedEntry judged;
        EXPECT_EQ(platform::posix::JudgeEntry(listed, 0, Act::Rename, &newName, false, false, judged),
                  platform::posix::Refused(platform::Refusal::OutsideDirectory))
            << Printable(newName);
        EXPECT_EQ(judged.listed, nullptr) << Printable(newName);
    }
    const std::string plain = "b.txt";
    platform::posix::JudgedEntry beyond;
    EXPECT_EQ(platform::posix::JudgeEntry(listed, 1, Act::Rename, &plain, false, false, beyond), EINVAL)
        << "an entry beyond the listing";
    listed.listed->fd = -1;  // not closed by the record
}

}  // namespace

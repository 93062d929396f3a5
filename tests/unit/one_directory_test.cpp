// The checks that keep every act inside the directory that was searched: the
// walk's comparison of a destination's directory with its source's, and the
// Linux layer's reading of a path as one name in the listed directory.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "naming/naming.h"
#include "platform/posix/internal.h"
#include "unit_support.h"

namespace {

struct StayCase {
    std::string source;
    std::string destination;
    int stays;
};

void ExpectStays(const platform::PathRules& rules, const std::vector<StayCase>& cases) {
    for (const StayCase& c : cases) {
        EXPECT_EQ(StaysInDirectory(c.source, c.destination, rules), c.stays)
            << Printable(c.source) << " -> " << Printable(c.destination);
    }
}

TEST(StaysInDirectory, SameDirectoryPartAndAName) {
    const std::vector<StayCase> cases = {
        {"/w/a.txt", "/w/a20261220043953.txt", 1},
        {"/w/a.txt", "/w/sub/a20261220043953.txt", 0},
        {"/w/a.txt", "/x/a20261220043953.txt", 0},
        {"/w/a.txt", "/w/", 0},
    };
    ExpectStays(PosixPathRules(SingleByteTable()), cases);
    ExpectStays(WindowsPathRules(SingleByteTable()), cases);
    ExpectStays(WindowsPathRules(SingleByteTable()), {
                                                         {"C:\\d\\a.txt", "C:\\d\\a20261220043953.txt", 1},
                                                         {"C:\\d\\a.txt", "D:\\d\\a20261220043953.txt", 0},
                                                         {"C:\\d\\a.txt", "C:\\d\\e\\a20261220043953.txt", 0},
                                                     });
}

TEST(StaysInDirectory, ASecondByteThatLooksLikeASeparator) {
    // On Windows 0x95 0x5C is one character of code page 932, whose second
    // byte is not the backslash it would be on its own.
    const std::string kanji = "\x95\x5C";
    ExpectStays(WindowsPathRules(CodePage932Table()),
                {{"C:\\d\\" + kanji + ".txt", "C:\\d\\" + kanji + "20261220043953.txt", 1}});
    ExpectStays(WindowsPathRules(SingleByteTable()),
                {{"C:\\d\\a.txt", "C:\\d\\" + kanji + "20261220043953.txt", 0}});
    // The Linux kernel reads every "/" as a separator, after a lead byte too.
    ExpectStays(WindowsPathRules(CodePage932Table()), {{"/w/a.txt", "/w/x\x82/a20261220043953.txt", 1}});
    ExpectStays(PosixPathRules(CodePage932Table()), {{"/w/a.txt", "/w/x\x82/a20261220043953.txt", 0}});
}

// A split counts the leading dots of a name such as "..x" as directory,
// yet the stamped name lies beside the entry: the check must pass it. A
// destination that is "." or "..", or in another directory, still fails.
TEST(StaysInDirectory, NamesThatBeginWithDots) {
    const std::string stamp = "20261220043953";
    struct Build {
        platform::PathRules rules;
        std::string directory;
    };
    const Build builds[] = {
        {PosixPathRules(CodePage932Table()), "/w/"},
        {WindowsPathRules(CodePage932Table()), "C:\\d\\"},
        {WindowsPathRules(CodePage932Table()), "C:"},
    };
    for (const Build& build : builds) {
        for (const char* name : {"..x", "...x", "...", "..x.y", ".", ".profile"}) {
            const std::string source = build.directory + name;
            for (int stampFirst : {0, 1}) {
                std::string destination;
                ASSERT_EQ(ComposeNewName(source, stampFirst, stamp, build.rules, destination), 1) << Printable(source);
                EXPECT_EQ(StaysInDirectory(source, destination, build.rules), 1)
                    << Printable(source) << " -> " << Printable(destination);
            }
        }
    }
    const std::vector<StayCase> refused = {
        {"/w/..x", "/w/.", 0},
        {"/w/..x", "/w/..", 0},
        {"/w/..x", "/w/../x20261220043953", 0},
        {"/w/..x", "/w/./.20261220043953.x", 0},
        {"/w/..x", "/.20261220043953.x", 0},
    };
    ExpectStays(PosixPathRules(SingleByteTable()), refused);
    ExpectStays(WindowsPathRules(SingleByteTable()), refused);
    ExpectStays(WindowsPathRules(SingleByteTable()), {{"C:..x", "C:.20261220043953.x", 1},
                                                      {"C:..x", "C:\\.20261220043953.x", 0},
                                                      {"C:\\d\\..x", "C:\\d\\..\\x", 0}});
}

struct NameCase {
    std::string path;
    const char* name;  // nullptr when the path is refused
};

void ExpectNames(const std::string& prefix, const std::vector<NameCase>& cases) {
    platform::posix::ListedDirectory listed;
    listed.prefix = prefix;
    listed.fd = 3;  // any open-looking descriptor; nothing is called on it
    for (const NameCase& c : cases) {
        const char* name = nullptr;
        int found = platform::posix::NameInListedDirectory(listed, c.path, name);
        if (c.name == nullptr) {
            EXPECT_EQ(found, 0) << Printable(c.path);
        } else {
            ASSERT_EQ(found, 1) << Printable(c.path);
            EXPECT_EQ(std::string(name), c.name) << Printable(c.path);
        }
    }
}

TEST(NameInListedDirectory, OnlyOneNameDirectlyAfterTheListedPrefix) {
    ExpectNames("/w/", {
                           {"/w/a.txt", "a.txt"},
                           {"/w/back\\slash.txt", "back\\slash.txt"},
                           {"/w/.hidden", ".hidden"},
                           {"/w/...", "..."},
                           {"/w/sub/a.txt", nullptr},
                           {"/w/a.txt/", nullptr},
                           {"/w/", nullptr},
                           {"/w/.", nullptr},
                           {"/w/..", nullptr},
                           {"/w", nullptr},
                           {"/x/a.txt", nullptr},
                           {"/w2/a.txt", nullptr},
                           {std::string("/w/a\0/b", 7), nullptr},
                           // The UTF-8 name "x.あ/Makefile" as a Shift-JIS
                           // split may leave it: a "/" inside is a separator
                           // to the kernel whatever the locale says.
                           {"/w/x.\xE3\x81\x82/Makefile", nullptr},
                       });
    ExpectNames("", {
                        {"a.txt", "a.txt"},
                        {"sub/a.txt", nullptr},
                        {"/a.txt", nullptr},
                        {"", nullptr},
                    });
}

TEST(NameInListedDirectory, NothingWithoutAListing) {
    platform::posix::ListedDirectory listed;
    const char* name = nullptr;
    listed.prefix = "/w/";
    EXPECT_EQ(platform::posix::NameInListedDirectory(listed, "/w/a.txt", name), 0);
}

TEST(NameInListedDirectory, AnActWithoutAListingFailsWithItsReason) {
    // Nothing was listed in this process, so no path names an entry, and each
    // act leaves a reason rather than whatever errno held before.
    const platform::SYSTEMTIME moment = {2026, 12, 0, 20, 9, 30, 15, 0};
    for (int act = 0; act < 3; ++act) {
        errno = 0;
        int timesSet = 0;
        int done = act == 0   ? platform::RenameEntry("a.txt", "b.txt", &moment, timesSet)
                   : act == 1 ? platform::CopyEntry("a.txt", "b.txt", &moment, timesSet)
                              : platform::SetEntryTimes("a.txt", moment);
        EXPECT_EQ(done, 0) << "act " << act;
        EXPECT_EQ(platform::LastFailure().code, EINVAL) << "act " << act;
        EXPECT_FALSE(platform::LastFailure().text.empty()) << "act " << act;
    }
}

}  // namespace

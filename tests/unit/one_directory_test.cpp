// The checks that keep every act inside the directory that was searched: the
// walk's comparison of a destination's directory with its source's, and the
// Linux layer's reading of a path as one name in the listed directory.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "platform/posix/internal.h"
#include "unit_support.h"

namespace {

struct StayCase {
    std::string source;
    std::string destination;
    int stays;
};

TEST(StaysInDirectory, SameDirectoryPartAndANameOrNothing) {
    const std::vector<StayCase> cases = {
        {"/w/a.txt", "/w/a20261220043953.txt", 1},
        {"C:\\d\\a.txt", "C:\\d\\a20261220043953.txt", 1},
        {"/w/a.txt", "/w/sub/a20261220043953.txt", 0},
        {"/w/a.txt", "/x/a20261220043953.txt", 0},
        {"C:\\d\\a.txt", "D:\\d\\a20261220043953.txt", 0},
        {"/w/a.txt", "/w/", 0},
    };
    for (const StayCase& c : cases) {
        EXPECT_EQ(StaysInDirectory(c.source, c.destination, SingleByteTable()), c.stays)
            << Printable(c.source) << " -> " << Printable(c.destination);
    }
}

TEST(StaysInDirectory, ASecondByteThatLooksLikeASeparatorIsPartOfItsCharacter) {
    // 0x95 0x5C is one character of code page 932; its second byte is not
    // the backslash it would be on its own.
    const std::string name = "\x95\x5C";
    EXPECT_EQ(StaysInDirectory("C:\\d\\" + name + ".txt", "C:\\d\\" + name + "20261220043953.txt", CodePage932Table()),
              1);
    // Read with one byte per character, the same bytes name a subfolder.
    EXPECT_EQ(StaysInDirectory("C:\\d\\a.txt", "C:\\d\\" + name + "20261220043953.txt", SingleByteTable()), 0);
}

struct NameCase {
    std::string path;
    const char* name;  // nullptr when the path is refused
};

void ExpectNames(const std::string& prefix, const std::vector<NameCase>& cases) {
    platform::posix::listedDirectory.prefix = prefix;
    platform::posix::listedDirectory.fd = 3;  // any open-looking descriptor; nothing is called on it
    for (const NameCase& c : cases) {
        const char* name = nullptr;
        int found = platform::posix::NameInListedDirectory(c.path, name);
        if (c.name == nullptr) {
            EXPECT_EQ(found, 0) << Printable(c.path);
        } else {
            ASSERT_EQ(found, 1) << Printable(c.path);
            EXPECT_EQ(std::string(name), c.name) << Printable(c.path);
        }
    }
    platform::posix::listedDirectory = platform::posix::ListedDirectory();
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
    platform::posix::listedDirectory = platform::posix::ListedDirectory();
    const char* name = nullptr;
    platform::posix::listedDirectory.prefix = "/w/";
    EXPECT_EQ(platform::posix::NameInListedDirectory("/w/a.txt", name), 0);
    platform::posix::listedDirectory = platform::posix::ListedDirectory();
}

}  // namespace

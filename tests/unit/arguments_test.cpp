// The argument scan and the resolution of the target against the current
// directory. Both are pure: the current directory and the path rules come in
// as arguments.
#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/driver.h"
#include "unit_support.h"

// Lets failures name the result instead of showing its bytes.
void PrintTo(ArgsResult result, std::ostream* os) {
    switch (result) {
        case ArgsResult::Ok: *os << "Ok"; return;
        case ArgsResult::Usage: *os << "Usage"; return;
        case ArgsResult::OneFileOnly: *os << "OneFileOnly"; return;
        case ArgsResult::NoCurrentDir: *os << "NoCurrentDir"; return;
        case ArgsResult::TooLong: *os << "TooLong"; return;
        case ArgsResult::NotSplittable: *os << "NotSplittable"; return;
        case ArgsResult::Help: *os << "Help"; return;
        case ArgsResult::Version: *os << "Version"; return;
        case ArgsResult::UnknownOption: *os << "UnknownOption"; return;
        case ArgsResult::NoTarget: *os << "NoTarget"; return;
        case ArgsResult::TooManyArguments: *os << "TooManyArguments"; return;
        case ArgsResult::BadJobs: *os << "BadJobs"; return;
    }
    *os << "ArgsResult(" << static_cast<int>(result) << ")";
}

namespace {

WorkingDirectory Known(const std::string& path) {
    WorkingDirectory current;
    current.known = 1;
    current.path = path;
    return current;
}

const WorkingDirectory kUnknown{};

// Whose path rules a case runs under, both with code page 932's lead bytes.
enum Build { kWindows, kLinux };

platform::PathRules RulesOf(Build build) {
    return build == kLinux ? PosixPathRules(CodePage932Table()) : WindowsPathRules(CodePage932Table());
}

platform::CommandRules CommandRulesOf(Build build) {
    return platform::CommandRulesOf(build == kLinux ? platform::Conventions::Linux : platform::Conventions::Windows);
}

struct ResolveCase {
    std::string argument;
    WorkingDirectory current;
    Build build;
    ArgsResult result;
    std::string directoryPrefix;  // compared only when the result is ArgsOk
    std::string searchPath;
};

void RunResolveTable(const std::vector<ResolveCase>& cases) {
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(Printable(c.argument) + " in " + (c.current.known ? Printable(c.current.path) : "(unknown)"));
        ResolvedTarget target;
        ASSERT_EQ(ResolveTarget(c.argument, c.current, RulesOf(c.build), target), c.result);
        if (c.result == ArgsResult::Ok) {
            EXPECT_EQ(Printable(target.directoryPrefix), Printable(c.directoryPrefix));
            EXPECT_EQ(Printable(target.searchPath), Printable(c.searchPath));
        }
    }
}

TEST(ResolveTarget, DriveAndDirectoryAreKeptElseTheCurrentDirectoryLeads) {
    const WorkingDirectory work = Known("C:\\work");
    RunResolveTable({
        // Both a drive and a directory: the argument is the search path.
        {"C:\\data\\*.log", work, kWindows, ArgsResult::Ok, "C:\\data\\", "C:\\data\\*.log"},
        {"C:data\\*.log", work, kWindows, ArgsResult::Ok, "C:data\\", "C:data\\*.log"},
        {"C:/data/*.log", work, kWindows, ArgsResult::Ok, "C:/data/", "C:/data/*.log"},
        // Otherwise the current directory and a separator come first, and the
        // prefix is taken from the split of the joined path.
        {"report.txt", work, kWindows, ArgsResult::Ok, "C:\\work\\", "C:\\work\\report.txt"},
        {"sub\\*.txt", work, kWindows, ArgsResult::Ok, "C:\\work\\sub\\", "C:\\work\\sub\\*.txt"},
        {"C:a.txt", work, kWindows, ArgsResult::Ok, "C:\\work\\", "C:\\work\\C:a.txt"},
        {"\\top\\a.txt", work, kWindows, ArgsResult::Ok, "C:\\work\\\\top\\", "C:\\work\\\\top\\a.txt"},
        {"", work, kWindows, ArgsResult::Ok, "C:\\work\\", "C:\\work\\"},
        // The prefix ends where the last component begins, where the search
        // names what it finds, although the split counts the leading dot of
        // "..x" as directory: that prefix would spell "...x".
        {"..x", work, kWindows, ArgsResult::Ok, "C:\\work\\", "C:\\work\\..x"},
        {"sub\\..x", work, kWindows, ArgsResult::Ok, "C:\\work\\sub\\", "C:\\work\\sub\\..x"},
        {"C:..x", work, kWindows, ArgsResult::Ok, "C:", "C:..x"},
        {"ab\x81", work, kWindows, ArgsResult::Ok, "C:\\work\\", "C:\\work\\ab\x81"},
        // A last component ".." makes the whole path directory: no separator
        // at the end of the prefix.
        {"..", work, kWindows, ArgsResult::Ok, "C:\\work\\..", "C:\\work\\.."},
        {"sub\\.", work, kWindows, ArgsResult::Ok, "C:\\work\\sub\\.", "C:\\work\\sub\\."},
        {"C:..", work, kWindows, ArgsResult::Ok, "C:..", "C:.."},
        // At a drive root the separator is appended all the same.
        {"report.txt", Known("C:\\"), kWindows, ArgsResult::Ok, "C:\\\\", "C:\\\\report.txt"},
        // The katakana so (0x83 0x5C) is part of the name, not a directory.
        {"\x83\x5C*.txt", work, kWindows, ArgsResult::Ok, "C:\\work\\", "C:\\work\\\x83\x5C*.txt"},
        {"\x83\x5C\\*.txt", work, kWindows, ArgsResult::Ok, "C:\\work\\\x83\x5C\\", "C:\\work\\\x83\x5C\\*.txt"},
        // The Linux build joins with "/".
        {"sub/*.txt", Known("/home/user"), kLinux, ArgsResult::Ok, "/home/user/sub/", "/home/user/sub/*.txt"},
        {"*.log", Known("/home/user"), kLinux, ArgsResult::Ok, "/home/user/", "/home/user/*.log"},
        // At the root it adds no second "/"; the part after the current
        // directory is still the target as given.
        {"b*", Known("/"), kLinux, ArgsResult::Ok, "/", "/b*"},
        {"usr/lib", Known("/"), kLinux, ArgsResult::Ok, "/usr/", "/usr/lib"},
    });
}

TEST(ResolveTarget, CurrentDirectoryIsNeededOnlyWithoutDriveAndDirectory) {
    RunResolveTable({
        {"C:\\data\\*.log", kUnknown, kWindows, ArgsResult::Ok, "C:\\data\\", "C:\\data\\*.log"},
        {"report.txt", kUnknown, kWindows, ArgsResult::NoCurrentDir, "", ""},
        {"C:a.txt", kUnknown, kWindows, ArgsResult::NoCurrentDir, "", ""},
        {"\\top\\a.txt", kUnknown, kWindows, ArgsResult::NoCurrentDir, "", ""},
        {"", kUnknown, kWindows, ArgsResult::NoCurrentDir, "", ""},
    });
}

// The search path remembers where the current directory ends in it, so
// that the platform can search the target's own part from the directory
// the process is in.
TEST(ResolveTarget, TheCurrentDirectoryEndsWhereTheTargetBegins) {
    struct Case {
        std::string argument;
        Build build;
        std::size_t currentDirectoryEnd;
    };
    const Case cases[] = {
        {"a.txt", kLinux, 11},  {"sub/*.txt", kLinux, 11}, {"../a", kLinux, 11},
        {"/var/a", kLinux, 0},  {"a.txt", kWindows, 11},   {"C:\\d\\a.txt", kWindows, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        ResolvedTarget target;
        const WorkingDirectory current = Known(c.build == kLinux ? "/home/user" : "C:\\work\\xy");
        ASSERT_EQ(ResolveTarget(c.argument, current, RulesOf(c.build), target), ArgsResult::Ok);
        EXPECT_EQ(target.currentDirectoryEnd, c.currentDirectoryEnd);
        EXPECT_EQ(target.searchPath.substr(target.currentDirectoryEnd), c.argument);
    }
}

// No fixed capacity may be overrun: the search path holds at most 1024
// bytes and the directory prefix at most 259.
TEST(ResolveTarget, CapacitiesAreChecked) {
    const WorkingDirectory work = Known("C:\\work");  // 7 bytes, 8 with the separator
    // A current directory that with its separator takes 255 bytes still
    // yields a directory part that fits.
    const std::string nearLimit = "C:\\" + std::string(100, 'a') + "\\" + std::string(150, 'b');
    ASSERT_EQ(nearLimit.size(), 254u);
    RunResolveTable({
        {"C:\\d\\" + std::string(1020, 'a'), work, kWindows, ArgsResult::TooLong, "", ""},
        {std::string(1017, 'a'), work, kWindows, ArgsResult::TooLong, "", ""},
        {std::string(1017, 'a'), kUnknown, kWindows, ArgsResult::NoCurrentDir, "", ""},
        // 1024 bytes fit the search path, but a split that is cut at 260
        // bytes would give a prefix naming another directory.
        {"C:\\d\\" + std::string(1019, 'a'), work, kWindows, ArgsResult::NotSplittable, "", ""},
        {std::string(1016, 'a'), work, kWindows, ArgsResult::NotSplittable, "", ""},
        // The current directory with its separator must fit in 259 bytes.
        {"a", Known("C:\\" + std::string(256, 'w')), kWindows, ArgsResult::NoCurrentDir, "", ""},
        {"x.txt", Known(nearLimit), kWindows, ArgsResult::Ok, nearLimit + "\\", nearLimit + "\\x.txt"},
    });
}

// A current directory of 258 bytes passes the prefix check, but with its
// separator its directory part is longer than 255 bytes, so the split of the
// search path cannot be whole.
TEST(ResolveTarget, LongestCurrentDirectoryIsRefusedBySplit) {
    RunResolveTable({
        {"a", Known("C:\\" + std::string(255, 'w')), kWindows, ArgsResult::NotSplittable, "", ""},
    });
}

// Under the Linux rules a target that begins with "/" (an absolute path, or
// the "~/..." that the shell expands) is taken as it stands, with the
// Linux build's own capacities; every other target, "../" and an unexpanded "~"
// included, follows the current directory. Only "/" separates, also after a
// lead byte.
TEST(ResolveTarget, LinuxAbsoluteTargetsAndOneSeparator) {
    const WorkingDirectory home = Known("/home/user");
    RunResolveTable({
        {"/var/log/app.log", home, kLinux, ArgsResult::Ok, "/var/log/", "/var/log/app.log"},
        {"/var/log/app.log", kUnknown, kLinux, ArgsResult::Ok, "/var/log/", "/var/log/app.log"},
        {"/home/user/notes.txt", home, kLinux, ArgsResult::Ok, "/home/user/", "/home/user/notes.txt"},
        {"/*.txt", home, kLinux, ArgsResult::Ok, "/", "/*.txt"},
        {"//srv/a", home, kLinux, ArgsResult::Ok, "//srv/", "//srv/a"},
        {"../a.txt", home, kLinux, ArgsResult::Ok, "/home/user/../", "/home/user/../a.txt"},
        {"~/a.txt", home, kLinux, ArgsResult::Ok, "/home/user/~/", "/home/user/~/a.txt"},
        {"../a.txt", kUnknown, kLinux, ArgsResult::NoCurrentDir, "", ""},
        // A backslash is a byte of the name.
        {"sub\\*.txt", home, kLinux, ArgsResult::Ok, "/home/user/", "/home/user/sub\\*.txt"},
        {"\\top\\a.txt", home, kLinux, ArgsResult::Ok, "/home/user/", "/home/user/\\top\\a.txt"},
        // The UTF-8 directory name x.あ ends in 0x82, a lead byte of code page
        // 932: the "/" after it still separates, so the prefix is that
        // directory and not its parent.
        {"a.txt", Known("/t/x.\xE3\x81\x82"), kLinux, ArgsResult::Ok, "/t/x.\xE3\x81\x82/",
         "/t/x.\xE3\x81\x82/a.txt"},
        {"/t/x.\xE3\x81\x82/a.txt", kUnknown, kLinux, ArgsResult::Ok, "/t/x.\xE3\x81\x82/",
         "/t/x.\xE3\x81\x82/a.txt"},
        // The Linux build takes paths as long as the kernel does (4095
        // bytes and the NUL): a 3,000-byte path with a directory part far
        // over 255 bytes is whole, and one byte over the limit is too long,
        // also where the current directory makes it so.
        {"/" + std::string(2990, 'd') + "/a.txt", home, kLinux, ArgsResult::Ok, "/" + std::string(2990, 'd') + "/",
         "/" + std::string(2990, 'd') + "/a.txt"},
        {"/d/" + std::string(4092, 'a'), home, kLinux, ArgsResult::Ok, "/d/", "/d/" + std::string(4092, 'a')},
        {"/d/" + std::string(4093, 'a'), home, kLinux, ArgsResult::TooLong, "", ""},
        {std::string(4085, 'a'), home, kLinux, ArgsResult::TooLong, "", ""},
        {"a", Known("/" + std::string(4094, 'w')), kLinux, ArgsResult::TooLong, "", ""},
        // The prefix ends at the last "/", where the listing names its
        // entries, also when the name begins with dots that a split counts
        // as directory.
        {"..x", home, kLinux, ArgsResult::Ok, "/home/user/", "/home/user/..x"},
        {"sub/...", home, kLinux, ArgsResult::Ok, "/home/user/sub/", "/home/user/sub/..."},
        // A colon is a byte of the name here: "a:..x", which the split takes
        // for a drive and a directory, is listed as one name, beside the
        // current directory's other entries.
        {"a:..x", home, kLinux, ArgsResult::Ok, "", "a:..x"},
        // A lone lead byte at the end costs the split a byte of the name
        // only, so the target stands; it does not make up for a directory
        // that the split had to cut (which only the Windows split does).
        {"ab\x81", home, kLinux, ArgsResult::Ok, "/home/user/", "/home/user/ab\x81"},
        {"C:\\" + std::string(254, 'd') + "\\a\x81", home, kWindows, ArgsResult::NotSplittable, "", ""},
        // A trailing "/" names the folder before it: the prefix is the
        // directory that holds the folder, and the search path keeps the
        // "/" so that the search takes a folder alone. Nothing but "/", and
        // a last part "." or "..", stay as they are.
        {"backup/", home, kLinux, ArgsResult::Ok, "/home/user/", "/home/user/backup/"},
        {"logs/old//", home, kLinux, ArgsResult::Ok, "/home/user/logs/", "/home/user/logs/old//"},
        {"/srv/backup/", kUnknown, kLinux, ArgsResult::Ok, "/srv/", "/srv/backup/"},
        {"/", kUnknown, kLinux, ArgsResult::Ok, "/", "/"},
        {"../", home, kLinux, ArgsResult::Ok, "/home/user/../", "/home/user/../"},
        {"/d/" + std::string(4092, 'a') + "/", home, kLinux, ArgsResult::TooLong, "", ""},
        {"backup\\", home, kWindows, ArgsResult::Ok, "/home/user\\backup\\", "/home/user\\backup\\"},
        // The Windows build takes a rooted target without a drive relative
        // to the current directory.
        {"/var/log/app.log", home, kWindows, ArgsResult::Ok, "/home/user\\/var/log/",
         "/home/user\\/var/log/app.log"},
    });
}

struct Flags {
    int alsoSetTimes;
    int timesOnly;
    int copyMode;
    int includeFolders;
    int stampFirst;
};

struct ScanCase {
    std::vector<std::string> args;  // without element 0
    ArgsResult result;
    Flags flags;             // compared only when the result is ArgsOk
    std::string searchPath;  // likewise
    // Where the result is UnknownOption: the option as the message names it;
    // for another failure, the argument that it names, where given.
    std::string failedArgument = std::string();
    int dryRun = 0;          // compared only when the result is ArgsOk
    int unstamped = 0;       // likewise
    int nulEnded = 0;        // likewise
};

void RunScanTable(const std::vector<ScanCase>& cases, const WorkingDirectory& current, Build build = kWindows) {
    // One record for every row, set to 1 throughout, so that a field the
    // scan fails to reset shows.
    RunOptions options;
    for (const ScanCase& c : cases) {
        std::string trace = "args:";
        for (const std::string& a : c.args) {
            trace += " " + Printable(a);
        }
        SCOPED_TRACE(trace);
        std::vector<const char*> argv = {"datemark"};
        for (const std::string& a : c.args) {
            argv.push_back(a.c_str());
        }
        options = {1, 1, 1, 1, 1, 1, 1};
        ResolvedTarget target;
        std::string failedArgument;
        ASSERT_EQ(ParseArguments(static_cast<int>(argv.size()), argv.data(), current, RulesOf(build),
                                 CommandRulesOf(build), options, target, failedArgument),
                  c.result);
        // The argument that a failed scan names: always checked for an
        // unknown option, and for any other failure where the row gives it.
        if (c.result == ArgsResult::UnknownOption || (c.result != ArgsResult::Ok && !c.failedArgument.empty())) {
            EXPECT_EQ(Printable(failedArgument), Printable(c.failedArgument));
        }
        if (c.result == ArgsResult::Ok) {
            EXPECT_EQ(options.targetGiven, 1);
            EXPECT_EQ(options.alsoSetTimes, c.flags.alsoSetTimes);
            EXPECT_EQ(options.timesOnly, c.flags.timesOnly);
            EXPECT_EQ(options.copyMode, c.flags.copyMode);
            EXPECT_EQ(options.includeFolders, c.flags.includeFolders);
            EXPECT_EQ(options.stampFirst, c.flags.stampFirst);
            EXPECT_EQ(options.dryRun, c.dryRun);
            EXPECT_EQ(options.unstamped, c.unstamped);
            EXPECT_EQ(options.nulEnded, c.nulEnded);
            EXPECT_EQ(Printable(target.searchPath), Printable(c.searchPath));
        }
    }
}

const Flags kNone = {0, 0, 0, 0, 0};

TEST(ParseArguments, ArgumentCount) {
    RunScanTable(
        {
            {{}, ArgsResult::Usage, kNone, ""},
            {{"a"}, ArgsResult::Ok, kNone, "C:\\work\\a"},
            {{"-t", "-c", "-f", "-x", "file"}, ArgsResult::Ok, {1, 0, 1, 1, 1}, "C:\\work\\file"},
            // Six arguments are refused before any of them is looked at.
            {{"-t", "-c", "-f", "-x", "-s", "file"}, ArgsResult::Usage, kNone, ""},
            {{"a", "b", "c", "d", "e", "f"}, ArgsResult::Usage, kNone, ""},
        },
        Known("C:\\work"));
}

TEST(ParseArguments, OptionLetters) {
    RunScanTable(
        {
            {{"-t", "a"}, ArgsResult::Ok, {1, 0, 0, 0, 0}, "C:\\work\\a"},
            {{"-S", "a"}, ArgsResult::Ok, {0, 1, 0, 0, 0}, "C:\\work\\a"},
            {{"-C", "a"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "C:\\work\\a"},
            {{"-f", "a"}, ArgsResult::Ok, {0, 0, 0, 1, 0}, "C:\\work\\a"},
            {{"-X", "a"}, ArgsResult::Ok, {0, 0, 0, 0, 1}, "C:\\work\\a"},
            {{"-r", "a"}, ArgsResult::Ok, kNone, "C:\\work\\a"},
            {{"-TC", "a"}, ArgsResult::Ok, {1, 0, 1, 0, 0}, "C:\\work\\a"},
            {{"-tsfx", "a"}, ArgsResult::Ok, {1, 1, 0, 1, 1}, "C:\\work\\a"},
            {{"-tt", "-TT", "a"}, ArgsResult::Ok, {1, 0, 0, 0, 0}, "C:\\work\\a"},
            // Of -r and -c the one read last wins, within a group or across.
            {{"-cr", "a"}, ArgsResult::Ok, kNone, "C:\\work\\a"},
            {{"-rc", "a"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "C:\\work\\a"},
            {{"-c", "-R", "a"}, ArgsResult::Ok, kNone, "C:\\work\\a"},
            {{"-r", "a", "-c"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "C:\\work\\a"},
            // -s with -c and -t sets all three; the walk gives -s precedence.
            {{"-s", "-c", "-t", "a"}, ArgsResult::Ok, {1, 1, 1, 0, 0}, "C:\\work\\a"},
            // A lone "-" sets nothing.
            {{"-", "a"}, ArgsResult::Ok, kNone, "C:\\work\\a"},
            // Options after the target count as before it.
            {{"a", "-x", "-f"}, ArgsResult::Ok, {0, 0, 0, 1, 1}, "C:\\work\\a"},
            // An empty argument is the target.
            {{""}, ArgsResult::Ok, kNone, "C:\\work\\"},
        },
        Known("C:\\work"));
}

TEST(ParseArguments, BadBytesInAGroup) {
    RunScanTable(
        {
            {{"-1", "a"}, ArgsResult::Usage, kNone, ""},
            {{"--", "a"}, ArgsResult::Usage, kNone, ""},
            {{"-t-c", "a"}, ArgsResult::Usage, kNone, ""},
            {{"-t c", "a"}, ArgsResult::Usage, kNone, ""},
            {{"-t1", "a"}, ArgsResult::Usage, kNone, ""},
            // A double-byte character whose second byte is "t" (0x83 0x74).
            {{"-\x83\x74", "a"}, ArgsResult::Usage, kNone, ""},
            // An argument that begins with "-" is never the target.
            {{"-a.txt"}, ArgsResult::Usage, kNone, ""},
            {{"a", "-z"}, ArgsResult::Usage, kNone, ""},
        },
        Known("C:\\work"));
}

TEST(ParseArguments, TargetCountAndOrder) {
    RunScanTable(
        {
            {{"a", "b"}, ArgsResult::OneFileOnly, kNone, ""},
            {{"file", "file"}, ArgsResult::OneFileOnly, kNone, ""},
            {{"-c", "-t"}, ArgsResult::Usage, kNone, ""},
            {{"-"}, ArgsResult::Usage, kNone, ""},
            // The first bad argument decides the message.
            {{"a", "b", "-z"}, ArgsResult::OneFileOnly, kNone, ""},
            {{"-z", "a", "b"}, ArgsResult::Usage, kNone, ""},
        },
        Known("C:\\work"));
}

TEST(ParseArguments, UnknownCurrentDirectoryMattersOnlyForATargetThatNeedsIt) {
    RunScanTable(
        {
            {{"-c", "-t"}, ArgsResult::Usage, kNone, ""},
            {{"-z", "a"}, ArgsResult::Usage, kNone, ""},
            {{"-c", "C:\\data\\a.txt"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "C:\\data\\a.txt"},
            {{"a"}, ArgsResult::NoCurrentDir, kNone, ""},
            {{"a", "b"}, ArgsResult::NoCurrentDir, kNone, ""},
        },
        kUnknown);
}

// A target too long for the search path is reported by the argument as given.
TEST(ParseArguments, NamesTheArgumentThatIsTooLong) {
    const std::string target = "C:\\d\\" + std::string(1100, 'a');
    const char* argv[] = {"datemark", "-c", target.c_str()};
    RunOptions options;
    ResolvedTarget resolved;
    std::string failedArgument;
    EXPECT_EQ(ParseArguments(3, argv, Known("C:\\work"), RulesOf(kWindows), CommandRulesOf(kWindows), options,
                             resolved, failedArgument),
              ArgsResult::TooLong);
    EXPECT_EQ(failedArgument, target);
}

// The Linux build's own conventions: help and version, the end of the
// options, a trial run, and usage errors that say what was wrong. The
// Windows build's rows above keep their results under its rules.
TEST(ParseArguments, LinuxLongOptionsAndNamedUsageErrors) {
    RunScanTable(
        {
            {{"--help"}, ArgsResult::Help, kNone, ""},
            {{"-c", "a", "--help"}, ArgsResult::Help, kNone, ""},
            {{"-h"}, ArgsResult::Help, kNone, ""},
            {{"-ch", "a"}, ArgsResult::Help, kNone, ""},
            {{"--version"}, ArgsResult::Version, kNone, ""},
            {{"-V"}, ArgsResult::Version, kNone, ""},
            // The first bad argument still decides.
            {{"-q", "--help"}, ArgsResult::UnknownOption, kNone, "", "q"},
            {{"a", "b", "--help"}, ArgsResult::OneFileOnly, kNone, ""},
            // Like every option letter, those of help and version are taken
            // in either case.
            {{"-v", "a"}, ArgsResult::Version, kNone, ""},
            {{"-H", "a"}, ArgsResult::Help, kNone, ""},
            {{"--unstamped", "a"}, ArgsResult::Ok, kNone, "/w/a", "", 0, 1},
            {{"--unstamped", "--dry-run", "-x", "a"}, ArgsResult::Ok, {0, 0, 0, 0, 1}, "/w/a", "", 1, 1},
            {{"-tq1", "a"}, ArgsResult::UnknownOption, kNone, "", "q"},
            {{"--force", "a"}, ArgsResult::UnknownOption, kNone, "", "--force"},
            {{"--dry-run=yes", "a"}, ArgsResult::UnknownOption, kNone, "", "--dry-run=yes"},
            // A multibyte character is named whole: UTF-8 "é", and the
            // Shift-JIS character whose second byte is "t".
            {{"-\xC3\xA9", "a"}, ArgsResult::UnknownOption, kNone, "", "\xC3\xA9"},
            {{"-c\x83\x74", "a"}, ArgsResult::UnknownOption, kNone, "", "\x83"},
            {{}, ArgsResult::NoTarget, kNone, ""},
            {{"-c", "-t"}, ArgsResult::NoTarget, kNone, ""},
            {{"-t", "-c", "-f", "-x", "-s", "file"}, ArgsResult::TooManyArguments, kNone, ""},
            // "--" ends the options: what follows is the target, "-" or not.
            {{"--", "-a.txt"}, ArgsResult::Ok, kNone, "/w/-a.txt"},
            {{"-c", "--", "-"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "/w/-"},
            {{"--", "a", "-c"}, ArgsResult::OneFileOnly, kNone, ""},
            {{"--"}, ArgsResult::NoTarget, kNone, ""},
            // A trial run may be asked for anywhere among the options.
            {{"--dry-run", "-c", "a"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "/w/a", "", 1},
            {{"-c", "a", "--dry-run"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "/w/a", "", 1},
        },
        Known("/w"), kLinux);
}

// Where long options are understood, only the option groups and the target
// count against the cap of five: a long option, the count after --jobs and
// "--" take no place, and what follows "--" counts whatever it is.
TEST(ParseArguments, LinuxCapCountsTheOptionGroupsAndTheTargetAlone) {
    RunScanTable(
        {
            {{"--dry-run", "--unstamped", "--jobs", "2", "-c", "-t", "a.log"}, ArgsResult::Ok, {1, 0, 1, 0, 0},
             "/w/a.log", "", 1, 1},
            {{"-t", "-c", "-f", "-x", "--dry-run", "--jobs=3", "--null", "--", "a"}, ArgsResult::Ok,
             {1, 0, 1, 1, 1}, "/w/a", "", 1, 0, 1},
            // The count after --jobs is taken whatever it looks like, so it
            // is no option group that counts.
            {{"-t", "-c", "-f", "-x", "--jobs", "-s", "a"}, ArgsResult::BadJobs, kNone, "", "-s"},
            // Five option groups and a target are still too many, however
            // many long options stand among them, and so is a sixth
            // argument after "--".
            {{"-t", "-c", "-f", "-x", "-s", "--dry-run", "a"}, ArgsResult::TooManyArguments, kNone, ""},
            {{"-t", "-c", "-f", "-x", "-r", "-s", "a"}, ArgsResult::TooManyArguments, kNone, ""},
            {{"-t", "-c", "-f", "-x", "--", "-s", "a"}, ArgsResult::TooManyArguments, kNone, ""},
            // A long option that is not one still takes no place, and is
            // then refused for what it is.
            {{"-t", "-c", "-f", "-x", "--dryrun", "a"}, ArgsResult::UnknownOption, kNone, "", "--dryrun"},
        },
        Known("/w"), kLinux);
    // The Windows build counts every argument, as it always has.
    RunScanTable({{{"-t", "-c", "-f", "-x", "--dry-run", "a"}, ArgsResult::Usage, kNone, ""}}, Known("C:\\w"));
}

// -z and --null end each progress line in a NUL, in either case and in any
// group, where long options are understood; elsewhere -z is no option.
TEST(ParseArguments, NulEndedLinesOnLinuxAlone) {
    RunScanTable(
        {
            {{"-z", "a"}, ArgsResult::Ok, kNone, "/w/a", "", 0, 0, 1},
            {{"-cZ", "a"}, ArgsResult::Ok, {0, 0, 1, 0, 0}, "/w/a", "", 0, 0, 1},
            {{"a", "--null"}, ArgsResult::Ok, kNone, "/w/a", "", 0, 0, 1},
            {{"--null=1", "a"}, ArgsResult::UnknownOption, kNone, "", "--null=1"},
        },
        Known("/w"), kLinux);
    RunScanTable({{{"-z", "a"}, ArgsResult::Usage, kNone, "", "-z"}, {{"--null", "a"}, ArgsResult::Usage, kNone, ""}},
                 Known("C:\\w"));
}

// Under the Windows rules an argument that is exactly "/?" asks for the usage
// wherever it stands, unless an earlier argument has already failed; every
// other argument that begins with "/" is a target there. Under the Linux
// rules "/?" is the absolute pattern it looks like.
TEST(ParseArguments, SlashQuestionAsksForUsageOnlyUnderTheWindowsRules) {
    RunScanTable(
        {
            {{"/?"}, ArgsResult::Usage, kNone, "", "/?"},
            {{"-c", "/?"}, ArgsResult::Usage, kNone, "", "/?"},
            {{"a.txt", "/?"}, ArgsResult::Usage, kNone, "", "/?"},
            {{"/?", "a", "b"}, ArgsResult::Usage, kNone, "", "/?"},
            {{"a", "b", "/?"}, ArgsResult::OneFileOnly, kNone, "", "b"},
            {{"-z", "/?"}, ArgsResult::Usage, kNone, "", "-z"},
            {{"/??"}, ArgsResult::Ok, kNone, "C:\\work\\/??"},
            {{"/h"}, ArgsResult::Ok, kNone, "C:\\work\\/h"},
            {{"?"}, ArgsResult::Ok, kNone, "C:\\work\\?"},
        },
        Known("C:\\work"));
    RunScanTable({{{"/?"}, ArgsResult::Ok, kNone, "/?"}}, Known("C:\\work"), kLinux);
}

}  // namespace

namespace {

// The tests run the records that both builds are made of: what this build
// reads at start-up is the Linux record, with the locale's lead bytes.
TEST(PlatformRules, ThisBuildReadsItsOwnRecords) {
    ASSERT_EQ(platform::BuildConventions(), platform::Conventions::Linux);
    platform::LeadByteTable leadBytes;
    ASSERT_EQ(platform::AnsiLeadBytes(leadBytes), 1);
    const platform::PathRules expected = platform::PathRulesOf(platform::Conventions::Linux, leadBytes);
    platform::PathRules read;
    ASSERT_EQ(platform::ReadPathRules(read), 1);
    EXPECT_TRUE(std::equal(std::begin(read.leadBytes.isLead), std::end(read.leadBytes.isLead),
                           std::begin(expected.leadBytes.isLead)));
    EXPECT_TRUE(std::equal(std::begin(read.isSeparator), std::end(read.isSeparator), std::begin(expected.isSeparator)));
    EXPECT_EQ(read.joinSeparator, expected.joinSeparator);
    EXPECT_EQ(read.leadingSeparatorIsAbsolute, expected.leadingSeparatorIsAbsolute);
    EXPECT_EQ(read.separatorAlwaysSeparates, expected.separatorAlwaysSeparates);
    EXPECT_EQ(read.driveColonEndsComponent, expected.driveColonEndsComponent);
    EXPECT_EQ(read.slashQuestionAsksForUsage, expected.slashQuestionAsksForUsage);
    EXPECT_EQ(read.trailingSeparatorNamesFolder, expected.trailingSeparatorNamesFolder);
    EXPECT_EQ(read.joinSkipsSecondSeparator, expected.joinSkipsSecondSeparator);
    EXPECT_EQ(read.splitLimit, expected.splitLimit);
    EXPECT_EQ(read.partLimit, expected.partLimit);
    EXPECT_EQ(read.pathLimit, expected.pathLimit);
    EXPECT_EQ(read.prefixLimit, expected.prefixLimit);

    platform::CommandRules commands;
    platform::ReadCommandRules(commands);
    const platform::CommandRules expectedCommands = platform::CommandRulesOf(platform::Conventions::Linux);
    EXPECT_EQ(commands.longOptions, expectedCommands.longOptions);
    EXPECT_EQ(commands.folderNamedExactlyFails, expectedCommands.folderNamedExactlyFails);
    EXPECT_EQ(commands.emptyWalkFails, expectedCommands.emptyWalkFails);
    EXPECT_EQ(commands.retimeNamesEntry, expectedCommands.retimeNamesEntry);
}

}  // namespace

// --jobs takes its count from the next argument or after "=", and only a
// count of 1 to 64 workers; the Windows build knows no such option.
TEST(ParseArguments, JobsCountOnLinuxAlone) {
    struct Case {
        std::vector<std::string> args;
        Build build;
        ArgsResult result;
        int jobs;
        std::string failedArgument;
    };
    const std::vector<Case> cases = {
        {{"--jobs", "4", "-c", "a"}, kLinux, ArgsResult::Ok, 4, ""},
        {{"-s", "a", "--jobs=1"}, kLinux, ArgsResult::Ok, 1, ""},
        {{"-c", "--jobs", "64", "a"}, kLinux, ArgsResult::Ok, 64, ""},
        {{"-c", "a"}, kLinux, ArgsResult::Ok, 0, ""},
        {{"--jobs", "0", "a"}, kLinux, ArgsResult::BadJobs, 0, "0"},
        {{"--jobs=65", "a"}, kLinux, ArgsResult::BadJobs, 0, "65"},
        {{"--jobs", "99999999999", "a"}, kLinux, ArgsResult::BadJobs, 0, "99999999999"},
        {{"--jobs=", "a"}, kLinux, ArgsResult::BadJobs, 0, ""},
        {{"--jobs", "-2", "a"}, kLinux, ArgsResult::BadJobs, 0, "-2"},
        {{"--jobs", "2x", "a"}, kLinux, ArgsResult::BadJobs, 0, "2x"},
        // The count is taken even where it could be a target, and a missing
        // one is refused rather than the target taken for it.
        {{"-c", "a", "--jobs"}, kLinux, ArgsResult::BadJobs, 0, ""},
        {{"--jobs", "a"}, kLinux, ArgsResult::BadJobs, 0, "a"},
        {{"--jobs", "2", "a"}, kWindows, ArgsResult::Usage, 0, "--jobs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<const char*> argv = {"datemark"};
        for (const std::string& arg : c.args) {
            argv.push_back(arg.c_str());
        }
        RunOptions options;
        ResolvedTarget target;
        std::string failedArgument;
        const WorkingDirectory current = Known(c.build == kLinux ? "/w" : "C:\\w");
        EXPECT_EQ(ParseArguments(static_cast<int>(argv.size()), argv.data(), current, RulesOf(c.build),
                                 CommandRulesOf(c.build), options, target, failedArgument),
                  c.result);
        EXPECT_EQ(options.jobs, c.jobs);
        if (c.result == ArgsResult::BadJobs) {
            EXPECT_EQ(failedArgument, c.failedArgument);
        }
    }
}

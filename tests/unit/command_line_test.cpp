// Cutting a Windows command line into the argument vector.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/driver.h"
#include "unit_support.h"

namespace {

const std::string kModule = "C:\\tools\\datemark.exe";

struct LineCase {
    std::string commandLine;
    std::vector<std::string> args;  // after element 0
};

std::string Joined(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        out += (i ? ", " : "") + Printable(args[i]);
    }
    return out + "]";
}

void RunLineTable(const std::vector<LineCase>& cases, const platform::LeadByteTable& table) {
    // Reused across rows, so that arguments left from the row before show.
    std::vector<std::string> args = {"stale"};
    for (const LineCase& c : cases) {
        SCOPED_TRACE(Printable(c.commandLine));
        SplitCommandLine(c.commandLine, kModule, table, args);
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args[0], kModule);
        EXPECT_EQ(Joined(std::vector<std::string>(args.begin() + 1, args.end())), Joined(c.args));
    }
}

TEST(SplitCommandLine, ProgramNameIsSkipped) {
    RunLineTable(
        {
            {"", {}},
            {"datemark", {}},
            {"datemark a b", {"a", "b"}},
            {"datemark\ta", {"a"}},
            {R"("C:\Program Files\datemark.exe" a)", {"a"}},
            {R"("C:\Program Files\datemark.exe")", {}},
            {R"(C:\tools\datemark.exe -c *.txt)", {"-c", "*.txt"}},
            // The name is one word however its quotes stand: it ends at the
            // first blank or tab outside a quoted stretch, like an argument.
            {R"("C:\tools\"datemark.exe none1)", {"none1"}},
            {R"(C:\"Program Files"\datemark.exe none1)", {"none1"}},
            {R"("datemark"none1 none2)", {"none2"}},
            {"C:\\\"my\ttools\"\\dm.exe\ta", {"a"}},
            {R"("" a)", {"a"}},
            {" a b", {"a", "b"}},
            // A backslash escapes nothing in the name, so the quote after it
            // still opens a stretch.
            {R"(dm\"x y" z)", {"z"}},
            // A stretch left open takes the rest of the line into the name.
            {R"("C:\Program Files\dm.exe a b)", {}},
            {R"(C:\"Program Files\dm.exe a b)", {}},
        },
        CodePage932Table());
}

TEST(SplitCommandLine, BlanksTabsAndQuotedStretches) {
    RunLineTable(
        {
            {"dm   a  \t b   ", {"a", "b"}},
            {"dm\ta\t\tb", {"a", "b"}},
            {R"(dm "a b")", {"a b"}},
            {"dm \"a\tb\"", {"a\tb"}},
            // A stretch joins the text before and after it.
            {R"(dm x"a b"y)", {"xa by"}},
            {R"(dm a"b c"d e)", {"ab cd", "e"}},
            {R"(dm "a"" b")", {"a b"}},
            // A stretch left open ends with the line.
            {R"(dm "a b)", {"a b"}},
            {R"(dm "a b" "c  )", {"a b", "c  "}},
            // An empty pair of quotes is an argument of its own.
            {R"(dm "")", {""}},
            {R"(dm "" b)", {"", "b"}},
            {R"(dm a "")", {"a", ""}},
            {R"(dm a""b)", {"ab"}},
            // Wildcards are passed on as typed.
            {"dm *.txt ?x[1]", {"*.txt", "?x[1]"}},
        },
        CodePage932Table());
}

TEST(SplitCommandLine, BackslashBeforeAQuoteOnly) {
    RunLineTable(
        {
            {R"(dm \"a)", {"\"a"}},
            {R"(dm a\"b c)", {"a\"b", "c"}},
            {R"(dm "a\"b c")", {"a\"b c"}},
            {R"(dm "a \" b")", {"a \" b"}},
            // Other backslashes are copied as they are, two stay two.
            {R"(dm a\\b)", {R"(a\\b)"}},
            {R"(dm C:\dir\ x)", {R"(C:\dir\)", "x"}},
            {R"(dm \\server\share\*.txt)", {R"(\\server\share\*.txt)"}},
            {R"(dm a\)", {R"(a\)"}},
            // Read from the left: the first backslash is followed by a
            // backslash and is copied, the second stands before the quote.
            {R"(dm a\\"b c)", {R"(a\"b)", "c"}},
        },
        CodePage932Table());
}

// Under code page 932 a lead byte takes the byte after it along, so that
// byte is neither a quote nor a backslash nor a blank. The same lines under a
// single-byte table show that the lead byte makes the difference.
TEST(SplitCommandLine, LeadByteTakesTheNextByteAlong) {
    struct Case {
        std::string commandLine;
        std::vector<std::string> codePage932;
        std::vector<std::string> singleByte;
    };
    const std::vector<Case> cases = {
        {"dm a\x83\"b c", {"a\x83\"b", "c"}, {"a\x83" "b c"}},
        {"dm \x83\\\"x y\"", {"\x83\\x y"}, {"\x83\"x", "y"}},
        {"dm a\x83 b", {"a\x83 b"}, {"a\x83", "b"}},
        {"dm \"\x95\\\" b", {"\x95\\", "b"}, {"\x95\" b"}},
        // In the program name, a trail byte 0x22 opens or closes no stretch
        // and a trail byte 0x5C is as plain as any other backslash.
        {"\"C:\\\x83\"\\dm.exe\" a", {"a"}, {}},
        {"\"\x83\" x\" a", {"a"}, {"x a"}},
        {"C:\\\x83\"dm.exe a", {"a"}, {}},
        {"C:\\\x83\"dm\" a\" b", {"b"}, {"a b"}},
        {"\"C:\\\x83\\\" a", {"a"}, {"a"}},
        {"C:\\\x83\\\"dm.exe a\" b", {"b"}, {"b"}},
        {"d\x83 m a", {"a"}, {"m", "a"}},
        {"dm\x83", {}, {}},
        {"dm a\x83", {"a\x83"}, {"a\x83"}},
    };
    for (const Case& c : cases) {
        {
            SCOPED_TRACE("code page 932");
            RunLineTable({{c.commandLine, c.codePage932}}, CodePage932Table());
        }
        {
            SCOPED_TRACE("single-byte");
            RunLineTable({{c.commandLine, c.singleByte}}, SingleByteTable());
        }
    }
}

// The arguments cut from the byte-string line stand only where they are
// those of the line as typed, in which "?" stands for each character that
// the code page cannot hold. One in the program's name is never read, so it
// costs nothing, unless its best fit moves where the name ends (a quote
// that opens a stretch). A typed line's lead bytes pair as the byte-string
// line's do.
TEST(ArgumentsAsTyped, OnlyTheProgramNameMayHoldWhatTheCodePageCannot) {
    struct Case {
        std::string typedLine;
        std::size_t heldFrom;
        std::string byteLine;  // what the byte-string command line holds
        int asTyped;
    };
    const std::vector<Case> cases = {
        {R"("C:\tools\dm.exe" -c a.txt)", 0, R"("C:\tools\dm.exe" -c a.txt)", 1},
        {"dm \x83\x5C.txt", 0, "dm \x83\x5C.txt", 1},
        {R"("C:\Jos?\dm.exe" a.txt)", 8, R"("C:\Jose\dm.exe" a.txt)", 1},
        {R"(C:\Jos?\dm.exe a.txt)", 7, R"(C:\Jose\dm.exe a.txt)", 1},
        {"dm caf?.txt", 7, "dm cafe.txt", 0},
        {"dm -s ?c.txt", 7, "dm -s -c.txt", 0},
        {"dm ??.txt", 5, "dm ??.txt", 0},
        {R"(C:\a?b\dm.exe x y)", 5, R"(C:\a"b\dm.exe x y)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.typedLine));
        std::vector<std::string> args;
        SplitCommandLine(c.byteLine, kModule, CodePage932Table(), args);
        EXPECT_EQ(ArgumentsAsTyped(args, c.typedLine, c.heldFrom, CodePage932Table()), c.asTyped);
    }
}

}  // namespace

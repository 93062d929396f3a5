// The bytes of a message as they reach a stream, under either line end, and
// the buffer of standard output.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/catalogue.h"
#include "console/console.h"
#include "unit_support.h"

namespace {

const char* Text(Message message) {
    return kCatalogue[message].japanese;
}

TEST(FormatMessage, CarriageReturnBeforeEachLineFeedAndTheArgumentAsItIs) {
    struct Case {
        std::string text;
        const char* arg;  // nullptr: no argument
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no line end", nullptr, "no line end"},
        {"a\nb\n", nullptr, "a\r\nb\r\n"},
        {"\n\n", nullptr, "\r\n\r\n"},
        // A carriage return already there is left alone, not merged.
        {"a\r\n", nullptr, "a\r\r\n"},
        {Text(MsgFrom), "C:\\work\\report.txt", "From = C:\\work\\report.txt\r\n"},
        {Text(MsgTo), "C:\\work\\report20240102030405.txt", "To   = C:\\work\\report20240102030405.txt\r\n"},
        {Text(MsgFrom), "", "From = \r\n"},
        // Double-byte characters, "%" and "\" in the path are not
        // interpreted.
        {Text(MsgTo), "C:\\\x83\x5C\\\x95\x5C.txt", "To   = C:\\\x83\x5C\\\x95\x5C.txt\r\n"},
        {Text(MsgFrom), "C:\\100%s%d%%\\%n.txt", "From = C:\\100%s%d%%\\%n.txt\r\n"},
        // The stream is in text mode, so a line feed inside a path goes out
        // as carriage return and line feed too.
        {Text(MsgFrom), "a\nb", "From = a\r\nb\r\n"},
        {Text(MsgFileNotFound), "C:\\work\\*.txt",
         "\x83t\x83@\x83" "C\x83\x8B(C:\\work\\*.txt)"
         "\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1\r\n"},
        {Text(MsgCopyFailed), nullptr, "\x83R\x83s\x81[\x81@\x8E\xB8\x94s!!\r\n"},
    };
    for (const Case& c : cases) {
        std::string arg = c.arg ? c.arg : "";
        EXPECT_EQ(Printable(FormatMessage(c.text, c.arg ? &arg : nullptr, "\r\n")), Printable(c.expected))
            << Printable(c.text);
    }
}

// Every catalogue text comes out with one carriage return added before each
// line feed and no other byte changed; the usage text gains nine.
TEST(FormatMessage, EveryCatalogueTextGainsOnlyCarriageReturns) {
    for (const CatalogueRow& row : kCatalogue) {
        const std::string stored = row.japanese;
        const std::string out = FormatMessage(stored, nullptr, "\r\n");
        const auto lineFeeds = std::count(stored.begin(), stored.end(), '\n');
        EXPECT_EQ(out.size(), stored.size() + static_cast<std::size_t>(lineFeeds)) << Printable(stored);
        std::string withoutReturns = out;
        withoutReturns.erase(std::remove(withoutReturns.begin(), withoutReturns.end(), '\r'), withoutReturns.end());
        EXPECT_EQ(withoutReturns, stored);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\n') {
                EXPECT_TRUE(i > 0 && out[i - 1] == '\r') << Printable(stored) << " at " << i;
            }
        }
    }
    const std::string usage = FormatMessage(Text(MsgUsage), nullptr, "\r\n");
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\r'), 9);
}

// With a line end of one line feed, every byte goes out as it is, those of
// the argument included.
TEST(FormatMessage, LineFeedLineEndChangesNothing) {
    struct Case {
        std::string text;
        const char* arg;  // nullptr: no argument
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a\nb\n", nullptr, "a\nb\n"},
        {"a\r\n", nullptr, "a\r\n"},
        {Text(MsgFrom), "/home/u/new\nline.txt", "From = /home/u/new\nline.txt\n"},
        {Text(MsgTo), "/t/\x83\x5C%s.txt", "To   = /t/\x83\x5C%s.txt\n"},
        {kCatalogue[MsgFileNotFound].english, "/var/log/*.log", "File (/var/log/*.log) not found\n"},
        {Text(MsgUsage), nullptr, Text(MsgUsage)},
    };
    for (const Case& c : cases) {
        std::string arg = c.arg ? c.arg : "";
        EXPECT_EQ(Printable(FormatMessage(c.text, c.arg ? &arg : nullptr, "\n")), Printable(c.expected))
            << Printable(c.text);
    }
}

TEST(IsAsciiText, TellsTextThatNeedsNoConversion) {
    EXPECT_EQ(IsAsciiText(Text(MsgFrom)), 1);
    EXPECT_EQ(IsAsciiText(Text(MsgTo)), 1);
    EXPECT_EQ(IsAsciiText(Text(MsgNoCodePage)), 1);
    EXPECT_EQ(IsAsciiText(""), 1);
    EXPECT_EQ(IsAsciiText(Text(MsgCopyFailed)), 0);
    EXPECT_EQ(IsAsciiText("abc\x80"), 0);
    EXPECT_EQ(IsAsciiText("\xFF"), 0);
}

struct Append {
    std::size_t size;
    char fill;
    std::string writeNow;  // expected
    std::size_t heldAfter;
};

// Runs pieces of one byte repeated through one buffer of 512 bytes, as the
// Windows build holds, checking what must be written at each step.
void RunAppendTable(const std::vector<Append>& steps) {
    HeldOutput buffer;
    buffer.limit = 512;
    std::string writeNow = "stale";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        AppendHeld(buffer, std::string(steps[i].size, steps[i].fill), writeNow);
        EXPECT_EQ(Printable(writeNow), Printable(steps[i].writeNow));
        EXPECT_EQ(buffer.held.size(), steps[i].heldAfter);
    }
}

TEST(AppendHeld, PiecesAreHeldUntilTheNextNoLongerFits) {
    RunAppendTable({
        {300, 'a', "", 300},
        {212, 'b', "", 512},  // exactly full: still held
        {1, 'c', std::string(300, 'a') + std::string(212, 'b'), 1},
        {511, 'd', "", 512},
        {512, 'e', "c" + std::string(511, 'd'), 512},  // a full-size piece is held
    });
}

TEST(AppendHeld, PieceLargerThanTheBufferIsWrittenAtOnceAfterWhatWasHeld) {
    RunAppendTable({
        {513, 'a', std::string(513, 'a'), 0},
        {10, 'b', "", 10},
        {600, 'c', std::string(10, 'b') + std::string(600, 'c'), 0},
        {5, 'd', "", 5},
    });
}

// Over a long run of mixed pieces, the bytes written and those still held
// are the pieces in order, nothing is written while the next piece fits, and
// the buffer never holds more than its limit: the Windows build's 512 bytes
// and the Linux build's 64 KiB, with pieces in proportion.
TEST(AppendHeld, KeepsEveryByteInOrder) {
    for (const std::size_t limit : {std::size_t{512}, platform::kHeldOutputLimit}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        HeldOutput buffer;
        buffer.limit = limit;
        std::string written;
        std::string sent;
        std::string writeNow;
        std::size_t writes = 0;
        unsigned seed = 7;
        for (int i = 0; i < 400; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Mostly pieces of up to a quarter of the buffer, now and then
            // one larger than all of it.
            std::size_t size = 1 + (seed >> 16) % (i % 50 == 0 ? limit * 7 / 4 : limit / 4);
            std::string piece(size, static_cast<char>('A' + i % 26));
            piece.back() = '\n';
            const std::size_t heldBefore = buffer.held.size();
            AppendHeld(buffer, piece, writeNow);
            if (heldBefore + piece.size() <= limit) {
                EXPECT_TRUE(writeNow.empty()) << "step " << i;
            } else {
                EXPECT_FALSE(writeNow.empty()) << "step " << i;
                ++writes;
            }
            ASSERT_LE(buffer.held.size(), limit);
            written += writeNow;
            sent += piece;
        }
        EXPECT_EQ(written + buffer.held, sent);
        EXPECT_GT(writes, 20u) << "the pieces hardly ever filled the buffer";
    }
}

// A name on a terminal: each control byte becomes "?", every other byte,
// those of multibyte characters included, stays.
TEST(MaskControlBytes, ControlBytesOnlyFromTheOffsetOn) {
    struct Case {
        std::string text;
        std::size_t from;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain name.txt", 0, "plain name.txt"},
        {"a\x1b]0;title\x07z", 0, "a?]0;title?z"},
        {"line\nfeed\rreturn\ttab\x7f", 0, "line?feed?return?tab?"},
        {"\x01\x1f\x20\x7e\x80", 0, "?? ~\x80"},
        // UTF-8 and Shift-JIS characters (ソ ends in 0x5C), and 0x7F after a
        // lead byte, which code page 932 has as no second byte.
        {"\xE3\x83\x87\xE3\x83\xBC", 0, "\xE3\x83\x87\xE3\x83\xBC"},
        {"\x83\x5C\x81\x7F", 0, "\x83\x5C\x81?"},
        // The catalogue text before the offset is left as it is.
        {"From = \x1b\n", 7, "From = ??"},
        {"To\n\x1b", 3, "To\n?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.text));
        std::string text = c.text;
        MaskControlBytes(text, c.from);
        EXPECT_EQ(Printable(text), Printable(c.expected));
    }
}

}  // namespace

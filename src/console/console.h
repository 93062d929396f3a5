// Writing the catalogue's messages to the two standard streams. The platform
// says what each line feed goes out as and which catalogue, in which bytes,
// is written; both hold for every stream alike. Standard error is never
// buffered; standard output is unbuffered on a character device and held in
// a buffer otherwise, of the size that the platform's rules give (512 bytes
// on Windows, 64 KiB on Linux), counted in the bytes that are written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "console/catalogue.h"
#include "platform/platform.h"

// Reads the console rules and chooses how standard output is buffered.
// Called once before the run.
void ConsoleInit();

// Writes a message, with arg inserted at its "%s" when the text has one and
// arg is given.
void WriteMessage(platform::Stream stream, Message message, const std::string* arg = nullptr);

// From now on each progress line (From, To) ends in a NUL in place of its
// line end, as find -print0 ends a name, so that a script can tell names
// that hold a line feed apart. Messages keep their line ends.
void EndProgressLinesWithNul();

// Writes a failed entry's message to standard error. Where the console
// rules say so, the message goes on to name the entry's path and the reason:
// "cannot rename PATH: REASON"; elsewhere it is the catalogue text alone.
void WriteEntryFailure(Message message, const std::string& path, const platform::Failure& failure);

// A message for standard error where it is a terminal, split around its
// argument for a line that the platform completes with the argument's end:
// before holds the program's name, the text up to "%s" and argumentStart
// (its control bytes shown as "?"), after the rest of the text and its line
// end. Returns 1, or 0 with both empty where standard error is no terminal.
int TerminalMessageAround(Message message, const std::string& argumentStart, std::string& before,
                          std::string& after);

// The catalogue's words for a refusal of the walk or the platform layer.
Message RefusalMessage(platform::Refusal refusal);

// The words of a failure's reason: the system's own text, or the
// catalogue's for a refusal.
std::string ReasonText(const platform::Failure& failure);

// The messages of entries that a worker acted on, kept in the order in
// which they came until the walk's turn comes to them. Each record is a
// message or a failed entry's message, with its argument (or its path and
// reason) among the bytes; nothing is formatted, so that the lines come out
// as the writing thread would have made them itself.
struct CapturedLine {
    bool entryFailure = false;
    bool hasArg = false;
    platform::Stream stream = platform::Stream::Output;
    Message message = MsgFrom;
    int failureCode = 0;
    platform::Refusal refusal = platform::Refusal::None;
    std::size_t argLength = 0;     // the argument's or the path's bytes
    std::size_t reasonLength = 0;  // the failure's text, after the path
    std::size_t leftLength = 0;    // what an unfinished copy left, after the text
    std::size_t folderLength = 0;  // the folder that a refusal names, after that
};
struct CapturedLines {
    std::vector<CapturedLine> lines;
    std::string bytes;
};

// From now on the calling thread's messages go into lines, which are
// emptied first (keeping their capacity), in place of the streams; nullptr
// ends the capture. Each thread has its own.
void CaptureLines(CapturedLines* lines);

// Writes captured messages as WriteMessage and WriteEntryFailure write
// them, in their order. One thread at a time.
void WriteCapturedLines(const CapturedLines& lines);

// Writes out what standard output still holds.
void FlushOutput();

// Writes out what standard output still holds and returns 1 when every byte
// of it reached its stream. Otherwise returns 0, after reporting the first
// failed write once where the console rules say so.
int FinishOutput();

// Writes one message to standard error, writes out standard output and ends
// the process with status 1.
[[noreturn]] void FatalExit(Message message, const std::string* arg = nullptr);

// Replaces each control byte (0x01 to 0x1F, 0x7F) of text from the offset
// on by "?", as a listing shows a name on a terminal.
void MaskControlBytes(std::string& text, std::size_t from);

// The bytes of one message as they reach the stream: arg inserted at "%s",
// each line feed, the argument's included, written as lineEnd.
std::string FormatMessage(const std::string& text, const std::string* arg, const char* lineEnd);

// 1 when every byte of the text is ASCII, so that it reads the same in
// every codeset that a console can have and needs no conversion.
int IsAsciiText(const char* text);

// An output buffer of limit bytes. Append returns the bytes that must be
// written out now, in order: what was held, when the piece no longer fits,
// and the piece itself when it cannot be held at all.
struct HeldOutput {
    std::string held;
    std::size_t limit = 0;
};
void AppendHeld(HeldOutput& buffer, const std::string& piece, std::string& writeNow);

// Writing the catalogue's messages to the two standard streams. The platform
// says what each line feed goes out as and which catalogue, in which bytes,
// is written; both hold for every stream alike. Standard error is never
// buffered; standard output is unbuffered on a character device and held in
// a 512-byte buffer otherwise, counted in the bytes that are written.
#pragma once

#include <cstddef>
#include <string>

#include "console/catalogue.h"
#include "platform/platform.h"

constexpr std::size_t kOutputBufferSize = 512;
static_assert(kOutputBufferSize <= platform::kHeldOutputLimit, "the platform keeps all that is held");

// Reads the console rules and chooses how standard output is buffered.
// Called once before the run.
void ConsoleInit();

// Writes a message, with arg inserted at its "%s" when the text has one and
// arg is given.
void WriteMessage(platform::Stream stream, Message message, const std::string* arg = nullptr);

// Writes a failed entry's message to standard error. Where the console
// rules say so, the message goes on to name the entry's path and the reason:
// "Rename failed!! PATH: REASON"; elsewhere it is the catalogue text alone.
void WriteEntryFailure(Message message, const std::string& path, const platform::Failure& failure);

// Writes a failed entry's message as WriteEntryFailure does, for an act that
// the caller refused itself: the reason is the catalogue's text of reason.
void WriteEntryRefusal(Message message, const std::string& path, Message reason);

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

// A 512-byte output buffer. Append returns the bytes that must be written
// out now, in order: what was held, when the piece no longer fits, and the
// piece itself when it cannot be held at all.
struct HeldOutput {
    std::string held;
};
void AppendHeld(HeldOutput& buffer, const std::string& piece, std::string& writeNow);

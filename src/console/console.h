// Writing the catalogue's messages to the two standard streams. Every line
// feed goes out as carriage return and line feed. Standard error is never
// buffered; standard output is unbuffered on a character device and held in
// a 512-byte buffer otherwise.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

constexpr std::size_t kOutputBufferSize = 512;

// Chooses how standard output is buffered. Called once before the run.
void ConsoleInit();

// Writes a catalogue text, with arg inserted at its "%s" when the text has
// one and arg is given.
void WriteMessage(platform::Stream stream, const char* text, const std::string* arg = nullptr);

// Writes out what standard output still holds.
void FlushOutput();

// Writes one message to standard error, writes out standard output and ends
// the process with status 1.
[[noreturn]] void FatalExit(const char* text, const std::string* arg = nullptr);

// The bytes of one message as they reach the stream: arg inserted at "%s",
// each line feed expanded to carriage return and line feed.
std::string FormatMessage(const std::string& text, const std::string* arg);

// A 512-byte output buffer. Append returns the bytes that must be written
// out now, in order: what was held, when the piece no longer fits, and the
// piece itself when it cannot be held at all.
struct HeldOutput {
    std::string held;
};
void AppendHeld(HeldOutput& buffer, const std::string& piece, std::string& writeNow);

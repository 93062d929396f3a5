/*
 * Converts catalogue texts for a stream, fills in their argument and writes them, holding standard
 * output back when it is not a character device. WriteMessage drives this path: Converted,
 * FormatMessage, then AppendHeld or a direct write. ConsoleInit has to run first, as output is
 * unbuffered until then, and FlushOutput has to run before the process ends or held bytes are
 * lost.
 */
#include "cli/console.h"

#include "cli/catalogue.h"

namespace {

bool outputBuffered = false;
HeldOutput heldOutput;

// Converted catalogue texts, by text and stream, so that a terminal's
// conversion is made once per message rather than once per line.
struct ConvertedText {
    const char* text;
    platform::Stream stream;
    std::string converted;
};
ConvertedText convertedTexts[24];
std::size_t convertedCount = 0;

// The cache compares pointers, not characters, so a text must keep its address and contents. Once
// all 24 slots are used, the last one is overwritten, which changes what an earlier reference to
// it shows; WriteMessage formats a copy at once.
const std::string& Converted(platform::Stream stream, const char* text) {
    for (std::size_t i = 0; i < convertedCount; ++i) {
        if (convertedTexts[i].text == text && convertedTexts[i].stream == stream) {
            return convertedTexts[i].converted;
        }
    }
    ConvertedText& slot = convertedTexts[convertedCount < 24 ? convertedCount++ : 23];
    slot.text = text;
    slot.stream = stream;
    slot.converted = platform::ConvertCatalogueText(stream, text);
    return slot.converted;
}

void AppendExpanded(std::string& out, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            out += '\r';
        }
        out += bytes[i];
    }
}

}  // namespace

void ConsoleInit() {
    outputBuffered = platform::IsCharacterDevice(platform::Stream::Output) != 1;
    heldOutput.held.reserve(kOutputBufferSize);
}

// Only the first "%s" is replaced, and without an argument it stays as written. Line feeds inside
// the argument are expanded too.
std::string FormatMessage(const std::string& text, const std::string* arg) {
    std::string out;
    out.reserve(text.size() + (arg ? arg->size() : 0) + 4);
    std::size_t at = text.find("%s");
    if (arg != nullptr && at != std::string::npos) {
        AppendExpanded(out, text.data(), at);
        AppendExpanded(out, arg->data(), arg->size());
        AppendExpanded(out, text.data() + at + 2, text.size() - at - 2);
    } else {
        AppendExpanded(out, text.data(), text.size());
    }
    return out;
}

// With a limit of 100 and 90 bytes held, a piece of 20 moves the 90 to writeNow and is held
// itself; a piece of 120 follows the 90 into writeNow, which keeps the order.
void AppendHeld(HeldOutput& buffer, const std::string& piece, std::string& writeNow) {
    writeNow.clear();
    if (buffer.held.size() + piece.size() > kOutputBufferSize) {
        writeNow.swap(buffer.held);
        buffer.held.clear();
    }
    if (piece.size() > kOutputBufferSize) {
        writeNow += piece;
    } else {
        buffer.held += piece;
    }
}

void WriteMessage(platform::Stream stream, const char* text, const std::string* arg) {
    std::string bytes = FormatMessage(Converted(stream, text), arg);
    if (stream == platform::Stream::Output && outputBuffered) {
        std::string writeNow;
        AppendHeld(heldOutput, bytes, writeNow);
        if (!writeNow.empty()) {
            platform::WriteFile(stream, writeNow.data(), writeNow.size());
        }
        return;
    }
    platform::WriteFile(stream, bytes.data(), bytes.size());
}

void FlushOutput() {
    if (!heldOutput.held.empty()) {
        platform::WriteFile(platform::Stream::Output, heldOutput.held.data(), heldOutput.held.size());
        heldOutput.held.clear();
    }
}

// The error text goes out before any held standard output.
void FatalExit(const char* text, const std::string* arg) {
    WriteMessage(platform::Stream::Error, text, arg);
    FlushOutput();
    platform::ExitProcess(1);
}

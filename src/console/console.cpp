#include "console/console.h"

#include <cstring>

#include "console/catalogue.h"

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
    // Runs without a line feed are appended whole: a path is long, and a
    // walk formats two lines per entry.
    const char* end = bytes + count;
    while (bytes < end) {
        const void* found = std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes));
        if (found == nullptr) {
            out.append(bytes, static_cast<std::size_t>(end - bytes));
            return;
        }
        const char* lineFeed = static_cast<const char*>(found);
        out.append(bytes, static_cast<std::size_t>(lineFeed - bytes));
        out += "\r\n";
        bytes = lineFeed + 1;
    }
}

// Formats into out, which is cleared first and keeps its capacity.
void FormatInto(std::string& out, const std::string& text, const std::string* arg) {
    out.clear();
    std::size_t at = text.find("%s");
    if (arg != nullptr && at != std::string::npos) {
        AppendExpanded(out, text.data(), at);
        AppendExpanded(out, arg->data(), arg->size());
        AppendExpanded(out, text.data() + at + 2, text.size() - at - 2);
    } else {
        AppendExpanded(out, text.data(), text.size());
    }
}

}  // namespace

void ConsoleInit() {
    outputBuffered = platform::IsCharacterDevice(platform::Stream::Output) != 1;
    heldOutput.held.reserve(kOutputBufferSize);
}

std::string FormatMessage(const std::string& text, const std::string* arg) {
    std::string out;
    out.reserve(text.size() + (arg ? arg->size() : 0) + 4);
    FormatInto(out, text, arg);
    return out;
}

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
    // Both strings live for the run, so that after the first few messages
    // neither formatting nor holding a line allocates memory.
    static std::string bytes;
    static std::string writeNow;
    FormatInto(bytes, Converted(stream, text), arg);
    if (stream == platform::Stream::Output && outputBuffered) {
        AppendHeld(heldOutput, bytes, writeNow);
        if (!writeNow.empty()) {
            platform::WriteStream(stream, writeNow.data(), writeNow.size());
        }
        return;
    }
    platform::WriteStream(stream, bytes.data(), bytes.size());
}

void FlushOutput() {
    if (!heldOutput.held.empty()) {
        platform::WriteStream(platform::Stream::Output, heldOutput.held.data(), heldOutput.held.size());
        heldOutput.held.clear();
    }
}

void FatalExit(const char* text, const std::string* arg) {
    WriteMessage(platform::Stream::Error, text, arg);
    FlushOutput();
    platform::EndProcess(1);
}

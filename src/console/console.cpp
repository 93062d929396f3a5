#include "console/console.h"

#include <cstring>
#include <string_view>

namespace {

platform::ConsoleRules consoleRules;
bool outputBuffered = false;
HeldOutput heldOutput;

// The Japanese catalogue in the console's codeset, made at the first message
// that needs it, so that a run which writes only progress lines never loads
// a converter.
bool conversionTried = false;
std::string convertedTexts[kMessageCount];

// Converts every Japanese text at once, so that a run writes one catalogue:
// should any text fail, the whole run falls back to English.
void ConvertCatalogue() {
    conversionTried = true;
    for (int i = 0; i < kMessageCount; ++i) {
        if (platform::ConvertCatalogueText(kCatalogue[i].japanese, convertedTexts[i]) != 1) {
            consoleRules.form = platform::CatalogueForm::English;
            return;
        }
    }
}

const char* MessageText(Message message) {
    const CatalogueRow& row = kCatalogue[message];
    switch (consoleRules.form) {
        case platform::CatalogueForm::StoredBytes:
            return row.japanese;
        case platform::CatalogueForm::English:
            return row.english;
        case platform::CatalogueForm::Converted:
            break;
    }
    if (IsAsciiText(row.japanese) == 1) {
        return row.japanese;
    }
    if (!conversionTried) {
        ConvertCatalogue();
    }
    return consoleRules.form == platform::CatalogueForm::English ? row.english : convertedTexts[message].c_str();
}

void AppendExpanded(std::string& out, const char* bytes, std::size_t count, const char* lineEnd) {
    // A line end of a single line feed changes nothing, so the bytes go in
    // whole; otherwise runs without a line feed are appended whole, since a
    // path is long and a walk formats two lines per entry.
    if (lineEnd[0] == '\n' && lineEnd[1] == '\0') {
        out.append(bytes, count);
        return;
    }
    const char* end = bytes + count;
    while (bytes < end) {
        const void* found = std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes));
        if (found == nullptr) {
            out.append(bytes, static_cast<std::size_t>(end - bytes));
            return;
        }
        const char* lineFeed = static_cast<const char*>(found);
        out.append(bytes, static_cast<std::size_t>(lineFeed - bytes));
        out += lineEnd;
        bytes = lineFeed + 1;
    }
}

// Formats into out, which is cleared first and keeps its capacity.
void FormatInto(std::string& out, const char* text, std::size_t length, const std::string* arg,
                const char* lineEnd) {
    out.clear();
    const std::size_t at = std::string_view(text, length).find("%s");
    if (arg != nullptr && at != std::string_view::npos) {
        AppendExpanded(out, text, at, lineEnd);
        AppendExpanded(out, arg->data(), arg->size(), lineEnd);
        AppendExpanded(out, text + at + 2, length - at - 2, lineEnd);
    } else {
        AppendExpanded(out, text, length, lineEnd);
    }
}

}  // namespace

void ConsoleInit() {
    platform::ReadConsoleRules(consoleRules);
    outputBuffered = platform::IsCharacterDevice(platform::Stream::Output) != 1;
    heldOutput.held.reserve(kOutputBufferSize);
}

int IsAsciiText(const char* text) {
    for (; *text != '\0'; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) {
            return 0;
        }
    }
    return 1;
}

std::string FormatMessage(const std::string& text, const std::string* arg, const char* lineEnd) {
    std::string out;
    out.reserve(text.size() + (arg ? arg->size() : 0) + 4);
    FormatInto(out, text.data(), text.size(), arg, lineEnd);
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

void WriteMessage(platform::Stream stream, Message message, const std::string* arg) {
    // Both strings live for the run, so that after the first few messages
    // neither formatting nor holding a line allocates memory.
    static std::string bytes;
    static std::string writeNow;
    const char* text = MessageText(message);
    FormatInto(bytes, text, std::strlen(text), arg, consoleRules.lineEnd);
    if (stream == platform::Stream::Output && outputBuffered) {
        AppendHeld(heldOutput, bytes, writeNow);
        if (!writeNow.empty()) {
            platform::WriteStream(stream, writeNow.data(), writeNow.size());
        }
        platform::KeepHeldOutput(heldOutput.held.data(), heldOutput.held.size());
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

void FatalExit(Message message, const std::string* arg) {
    WriteMessage(platform::Stream::Error, message, arg);
    FlushOutput();
    platform::EndProcess(1);
}

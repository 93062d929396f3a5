#include "console/console.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

platform::ConsoleRules consoleRules;
// Written in front of every message on standard error except the usage
// text, where the build follows Linux tools, so that a combined log says
// which program spoke. The Windows command's messages stand alone.
const char* messagePrefix = "";

// Set once before the walk, where the run asked for it (-z).
bool progressEndsInNul = false;

// Where the calling thread's messages go instead of the streams, if anywhere.
thread_local CapturedLines* capture = nullptr;
bool outputBuffered = false;
HeldOutput heldOutput;

// The first failed write of standard output and its reason. Where the rules
// report it, standard output is not written again, so that the one report
// at the end stands for every line that was lost.
bool outputFailed = false;
bool outputFailureReported = false;
platform::Failure outputFailure;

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

// Where the build follows Linux tools, a few messages have texts of their
// own: the usage (-s is like touch), a second target (the shell may have
// expanded a pattern), and the verbs of a failed entry's message, which
// read as Linux tools' do. The Windows build writes the rows as they are.
bool linuxTexts = false;

Message LinuxTextOf(Message message) {
    switch (message) {
        case MsgUsage: return MsgLinuxUsage;
        case MsgOneFileOnly: return MsgOneFileQuotePattern;
        case MsgRenameFailed: return MsgCannotRename;
        case MsgCopyFailed: return MsgCannotCopy;
        case MsgTimeFailed: return MsgCannotSetTimes;
        case MsgTimeFailedAfter: return MsgCannotSetTimesAfter;
        default: return message;
    }
}

const char* MessageText(Message message) {
    if (linuxTexts) {
        message = LinuxTextOf(message);
    }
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

// Appends an argument (a path or a reason), its control bytes shown as "?"
// when the stream is a terminal that would otherwise obey them.
void AppendArgument(std::string& out, const std::string& arg, const char* lineEnd, int mask) {
    if (mask != 1) {
        AppendExpanded(out, arg.data(), arg.size(), lineEnd);
        return;
    }
    const std::size_t start = out.size();
    out += arg;
    MaskControlBytes(out, start);
}

// Formats into out, which is cleared first and keeps its capacity.
void FormatInto(std::string& out, const char* text, std::size_t length, const std::string* arg,
                const char* lineEnd, int mask) {
    out.clear();
    const std::size_t at = std::string_view(text, length).find("%s");
    if (arg != nullptr && at != std::string_view::npos) {
        AppendExpanded(out, text, at, lineEnd);
        AppendArgument(out, *arg, lineEnd, mask);
        AppendExpanded(out, text + at + 2, length - at - 2, lineEnd);
    } else {
        AppendExpanded(out, text, length, lineEnd);
    }
}

int MasksControls(platform::Stream stream) {
    return consoleRules.masksControls[stream == platform::Stream::Output ? 0 : 1];
}

void WriteOutput(const char* bytes, std::size_t count) {
    if (outputFailed && consoleRules.reportsWriteError == 1) {
        return;
    }
    if (platform::WriteStream(platform::Stream::Output, bytes, count) != 1 && !outputFailed) {
        outputFailed = true;
        outputFailure = platform::LastFailure();
    }
}

void WriteError(const std::string& bytes) {
    if (consoleRules.flushBeforeError == 1) {
        FlushOutput();
    }
    platform::WriteStream(platform::Stream::Error, bytes.data(), bytes.size());
}

}  // namespace

Message RefusalMessage(platform::Refusal refusal) {
    switch (refusal) {
        case platform::Refusal::None: break;
        case platform::Refusal::OutsideDirectory: return MsgRefusedOutsideDirectory;
        case platform::Refusal::FolderWithoutF: return MsgRefusedFolderWithoutF;
        case platform::Refusal::OthersLink: return MsgRefusedOthersLink;
        case platform::Refusal::UnsafeFolderRename: return MsgRefusedUnsafeFolderRename;
        case platform::Refusal::CopyHoldsItself: return MsgRefusedCopyHoldsItself;
        case platform::Refusal::ChangedType: return MsgRefusedChangedType;
        case platform::Refusal::NotFileOrFolder: return MsgRefusedNotFileOrFolder;
        case platform::Refusal::NotTheCopy: return MsgRefusedNotTheCopy;
        case platform::Refusal::SharedFolder: return MsgRefusedSharedFolder;
    }
    return MsgRefusedOutsideDirectory;
}

namespace {

// Puts a NUL in place of the line end that ends a progress line; a line
// feed of the path inside it stays.
void EndWithNul(std::string& line) {
    const std::size_t endLength = std::strlen(consoleRules.lineEnd);
    if (line.size() >= endLength && line.compare(line.size() - endLength, endLength, consoleRules.lineEnd) == 0) {
        line.resize(line.size() - endLength);
    }
    line.push_back('\0');
}

}  // namespace

std::string ReasonText(const platform::Failure& failure) {
    if (failure.refusal == platform::Refusal::None) {
        return failure.text;
    }
    // A refusal that names a folder has it in its text's place; the line
    // ends are the console's to write, with the rest of the message.
    const char* text = MessageText(RefusalMessage(failure.refusal));
    return failure.folder.empty() ? std::string(text) : FormatMessage(text, &failure.folder, "\n");
}

void EndProgressLinesWithNul() {
    progressEndsInNul = true;
}

void MaskControlBytes(std::string& text, std::size_t from) {
    // No byte of a double-byte or UTF-8 character is a control byte (their
    // second bytes are 0x40 and above in Shift-JIS and EUC-JP, 0x80 and
    // above in UTF-8), so a byte-wise pass never cuts a character.
    for (std::size_t i = from; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if ((b >= 0x01 && b <= 0x1F) || b == 0x7F) {
            text[i] = '?';
        }
    }
}

void ConsoleInit() {
    platform::ReadConsoleRules(consoleRules);
    linuxTexts = platform::BuildConventions() == platform::Conventions::Linux;
    messagePrefix = linuxTexts ? "datemark: " : "";
    outputBuffered = platform::IsCharacterDevice(platform::Stream::Output) != 1;
    // The platform keeps a copy of what is held for a stop signal, and
    // keeps no more than its limit.
    heldOutput.limit = std::min(consoleRules.heldOutputBytes, platform::kHeldOutputLimit);
    heldOutput.held.reserve(heldOutput.limit);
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
    FormatInto(out, text.data(), text.size(), arg, lineEnd, 0);
    return out;
}

void AppendHeld(HeldOutput& buffer, const std::string& piece, std::string& writeNow) {
    writeNow.clear();
    if (buffer.held.size() + piece.size() > buffer.limit) {
        writeNow.swap(buffer.held);
        buffer.held.clear();
    }
    if (piece.size() > buffer.limit) {
        writeNow += piece;
    } else {
        buffer.held += piece;
    }
}

void WriteMessage(platform::Stream stream, Message message, const std::string* arg) {
    // Both strings live for the run, so that after the first few messages
    // neither formatting nor holding a line allocates memory.
    if (capture != nullptr) {
        CapturedLine line;
        line.stream = stream;
        line.message = message;
        line.hasArg = arg != nullptr;
        line.argLength = arg != nullptr ? arg->size() : 0;
        if (arg != nullptr) {
            capture->bytes.append(*arg);
        }
        capture->lines.push_back(line);
        return;
    }
    static std::string bytes;
    static std::string writeNow;
    const char* text = MessageText(message);
    FormatInto(bytes, text, std::strlen(text), arg, consoleRules.lineEnd, MasksControls(stream));
    if (stream == platform::Stream::Error) {
        // The usage text, and the line after it that points at the long
        // options, are no message of the program's but its manual, so they
        // keep their lines as they are.
        if (message != MsgUsage && message != MsgSeeHelp) {
            bytes.insert(0, messagePrefix);
        }
        WriteError(bytes);
        return;
    }
    if (progressEndsInNul && (message == MsgFrom || message == MsgTo)) {
        EndWithNul(bytes);
    }
    if (outputBuffered) {
        AppendHeld(heldOutput, bytes, writeNow);
        if (!writeNow.empty()) {
            WriteOutput(writeNow.data(), writeNow.size());
        }
        // Once standard output has failed it is not written again, so a
        // stop signal must not write what is held either.
        const bool silenced = outputFailed && consoleRules.reportsWriteError == 1;
        platform::KeepHeldOutput(heldOutput.held.data(), silenced ? 0 : heldOutput.held.size());
        return;
    }
    WriteOutput(bytes.data(), bytes.size());
}

namespace {

// Keeps a failed entry's message for the writing thread: the path, then the
// reason (the system's code and text, or a refusal) and what an unfinished
// copy left.
void CaptureFailure(Message message, const std::string& path, const platform::Failure& failure) {
    CapturedLine line;
    line.entryFailure = true;
    line.stream = platform::Stream::Error;
    line.message = message;
    line.argLength = path.size();
    capture->bytes.append(path);
    line.failureCode = failure.code;
    line.refusal = failure.refusal;
    line.reasonLength = failure.text.size();
    line.leftLength = failure.left.size();
    line.folderLength = failure.folder.size();
    capture->bytes.append(failure.text);
    capture->bytes.append(failure.left);
    capture->bytes.append(failure.folder);
    capture->lines.push_back(line);
}

void WriteFailureWithReason(Message message, const std::string& path, const std::string& reason,
                            const std::string& left) {
    if (consoleRules.namesEntryAndReason != 1) {
        WriteMessage(platform::Stream::Error, message);
        return;
    }
    static std::string bytes;
    const int mask = MasksControls(platform::Stream::Error);
    const char* text = MessageText(message);
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    bytes.assign(messagePrefix);
    AppendExpanded(bytes, text, length, consoleRules.lineEnd);
    bytes += ' ';
    AppendArgument(bytes, path, consoleRules.lineEnd, mask);
    bytes += ": ";
    AppendArgument(bytes, reason, consoleRules.lineEnd, mask);
    if (!left.empty()) {
        const char* leftText = MessageText(MsgCopyLeft);
        bytes += ' ';
        std::string formatted;
        FormatInto(formatted, leftText, std::strlen(leftText), &left, consoleRules.lineEnd, mask);
        bytes += formatted;
    }
    bytes += consoleRules.lineEnd;
    WriteError(bytes);
}

}  // namespace

void WriteEntryFailure(Message message, const std::string& path, const platform::Failure& failure) {
    if (capture != nullptr) {
        CaptureFailure(message, path, failure);
        return;
    }
    WriteFailureWithReason(message, path, consoleRules.namesEntryAndReason == 1 ? ReasonText(failure) : "",
                           failure.left);
}

int TerminalMessageAround(Message message, const std::string& argumentStart, std::string& before,
                          std::string& after) {
    before.clear();
    after.clear();
    if (MasksControls(platform::Stream::Error) != 1) {
        return 0;
    }
    const std::string_view text = MessageText(message);
    const std::size_t at = text.find("%s");
    const std::size_t end = at == std::string_view::npos ? text.size() : at;
    before.assign(messagePrefix);
    AppendExpanded(before, text.data(), end, consoleRules.lineEnd);
    AppendArgument(before, argumentStart, consoleRules.lineEnd, 1);
    if (end < text.size()) {
        AppendExpanded(after, text.data() + end + 2, text.size() - end - 2, consoleRules.lineEnd);
    }
    return 1;
}

void CaptureLines(CapturedLines* lines) {
    capture = lines;
    if (lines != nullptr) {
        lines->lines.clear();
        lines->bytes.clear();
    }
}

void WriteCapturedLines(const CapturedLines& lines) {
    // The writing thread may itself be capturing for the entries it acts on.
    CapturedLines* const own = capture;
    capture = nullptr;
    // Kept for the run, so that replaying a line allocates nothing.
    static std::string arg;
    static platform::Failure failure;
    std::size_t at = 0;
    for (const CapturedLine& line : lines.lines) {
        arg.assign(lines.bytes, at, line.argLength);
        at += line.argLength;
        if (line.entryFailure) {
            failure.code = line.failureCode;
            failure.refusal = line.refusal;
            failure.text.assign(lines.bytes, at, line.reasonLength);
            at += line.reasonLength;
            failure.left.assign(lines.bytes, at, line.leftLength);
            at += line.leftLength;
            failure.folder.assign(lines.bytes, at, line.folderLength);
            at += line.folderLength;
            WriteEntryFailure(line.message, arg, failure);
        } else {
            WriteMessage(line.stream, line.message, line.hasArg ? &arg : nullptr);
        }
    }
    capture = own;
}

void FlushOutput() {
    if (!heldOutput.held.empty()) {
        // Swapped out first, so that the buffer is empty before its bytes go
        // out and they are written once; the string kept for the run keeps
        // its capacity, so that a flush allocates nothing after the first.
        static std::string writing;
        writing.clear();
        writing.swap(heldOutput.held);
        WriteOutput(writing.data(), writing.size());
    }
}

int FinishOutput() {
    FlushOutput();
    if (!outputFailed) {
        return 1;
    }
    if (consoleRules.reportsWriteError == 1 && !outputFailureReported) {
        outputFailureReported = true;
        WriteMessage(platform::Stream::Error, MsgWriteError, &outputFailure.text);
    }
    return 0;
}

void FatalExit(Message message, const std::string* arg) {
    WriteMessage(platform::Stream::Error, message, arg);
    FinishOutput();
    platform::EndProcess(1);
}

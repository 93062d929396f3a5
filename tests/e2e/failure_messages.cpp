/*
 * Builds the bytes a run is expected to print for a failed entry, and recognises or counts such
 * messages in captured output. On Windows the catalogue text alone is the message. Elsewhere
 * FailureStart joins TextStart and the path, FailureMessage appends a reason, and IsFailureMessage
 * accepts differing reasons after that same start. SystemReason briefly changes the process
 * environment.
 */
#include "failure_messages.h"

#include "manifest.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace e2e {

namespace {

// The catalogue text as a message's beginning: the program's name on Linux,
// and the text without its line end.
std::string TextStart(const std::string& utf8Text, MessageForm form) {
    std::string start = Expected(utf8Text, std::string(), form);
    const std::string lineEnd = LineEnd();
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the line end.
    if (start.size() >= lineEnd.size() && start.compare(start.size() - lineEnd.size(), lineEnd.size(), lineEnd) == 0) {
        start.resize(start.size() - lineEnd.size());
    }
    return start;
}

}  // namespace

int FailedEntryStatus() {
    return IsWindows() ? 0 : 2;
}

std::string SystemReason(int code, MessageForm form) {
    const char* name = form == MessageForm::ShiftJis ? "ja_JP.SJIS" : form == MessageForm::Utf8 ? "ja_JP.UTF-8" : "C";
    // The C library reads LANGUAGE for every locale but C; the program's
    // runs have it cleared, so it is cleared here while the text is read.
    const char* language = std::getenv("LANGUAGE");
    // Copied before the variable is removed, since the pointer from getenv need not stay valid
    // after that.
    const std::string saved = language != nullptr ? language : "";
    unsetenv("LANGUAGE");
    // Stays as the result when newlocale fails, so a missing locale shows by name in a failed
    // comparison.
    std::string text = "(no locale " + std::string(name) + ")";
    locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
    if (locale != nullptr) {
        text = strerror_l(code, locale);
        freelocale(locale);
    }
    if (language != nullptr) {
        // Restored only if it was set before; an empty value and an unset one stay distinct.
        setenv("LANGUAGE", saved.c_str(), 1);
    }
    return text;
}

std::string RefusalReason(const char* utf8Reason, MessageForm form) {
    return CatalogueBytes(utf8Reason, std::string(), form);
}

std::string FailureMessage(const std::string& utf8Text, const std::string& path, const std::string& reason,
                           MessageForm form) {
    if (IsWindows()) {
        return Expected(utf8Text, std::string(), form);
    }
    return FailureStart(utf8Text, path, form) + reason + LineEnd();
}

std::string FailureStart(const std::string& utf8Text, const std::string& path, MessageForm form) {
    if (IsWindows()) {
        return Expected(utf8Text, std::string(), form);
    }
    return TextStart(utf8Text, form) + " " + path + ": ";
}

bool IsFailureMessage(const std::string& text, const std::string& utf8Text, const std::string& path,
                      MessageForm form) {
    if (IsWindows()) {
        return text == Expected(utf8Text, std::string(), form);
    }
    const std::string start = FailureStart(utf8Text, path, form);
    // With a start of 30 bytes, 31 would be the start and a line end alone, so at least 32 are
    // needed.
    if (text.size() <= start.size() + 1 || text.compare(0, start.size(), start) != 0 || text.back() != '\n') {
        return false;
    }
    // One line, with a reason of at least one byte.
    return text.find('\n', start.size()) == text.size() - 1;
}

std::size_t CountFailureMessages(const std::string& text, const std::string& utf8Text, MessageForm form) {
    if (IsWindows()) {
        return CountOf(text, Expected(utf8Text, std::string(), form));
    }
    const std::string start = TextStart(utf8Text, form) + " ";
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a line end still counts: "a\nbc" is read from 0, then 2, and ends at
        // 4.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, start.size(), start) == 0) {
            ++count;
        }
        at = end;
    }
    return count;
}

}  // namespace e2e

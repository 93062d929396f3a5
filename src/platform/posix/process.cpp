// Process: the locale and its codeset, the path and console rules that follow
// from it, the standard streams, and the end of the process.
#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/posix/internal.h"

namespace platform {

namespace posix {

int WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 1;
}

namespace {

// The language part of a locale or LANGUAGE entry: "ja" of "ja_JP.UTF-8".
std::string LanguageOf(const char* name, std::size_t length) {
    std::size_t end = 0;
    while (end < length && name[end] != '_' && name[end] != '.' && name[end] != '@') {
        ++end;
    }
    return std::string(name, end);
}

}  // namespace

bool MessagesInJapanese(const char* messagesLocale, const char* languages) {
    const std::string locale = messagesLocale != nullptr ? messagesLocale : "C";
    if (locale == "C" || locale == "POSIX") {
        return false;
    }
    // A LANGUAGE that is set is the whole list, as in gettext: where none of
    // its languages has a catalogue, the texts stay untranslated, English.
    if (languages != nullptr && *languages != '\0') {
        for (const char* entry = languages; *entry != '\0';) {
            const char* end = std::strchr(entry, ':');
            const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
            const std::string language = LanguageOf(entry, length);
            if (language == "ja") {
                return true;
            }
            if (language == "en" || language == "C" || language == "POSIX") {
                return false;
            }
            entry += length;
            if (*entry == ':') {
                ++entry;
            }
        }
        return false;
    }
    return LanguageOf(locale.c_str(), locale.size()) == "ja";
}

}  // namespace posix

namespace {

using posix::Codeset;

// A copy of what standard output holds, where a signal handler may read it:
// the bytes below keptLength never change while they are kept, and new
// bytes are in place before keptLength grows over them. The workers of a
// walk write in turn, each in a thread of its own, so both fields are
// lock-free atomics rather than the handler's plain sig_atomic_t.
char keptOutput[kHeldOutputLimit];
std::atomic<std::size_t> keptLength{0};
std::atomic<int> outputUnderway{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "a signal handler reads it");

// Compares codeset names as their spellings vary: case, "-" and "_" aside.
std::string NormalCodesetName(const char* name) {
    std::string out;
    for (; *name != '\0'; ++name) {
        char c = *name;
        if (c == '-' || c == '_') {
            continue;
        }
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

bool SameName(const char* name, const char* normalName) {
    return NormalCodesetName(name) == normalName;
}

bool IsShiftJisCodeset(const char* name) {
    return SameName(name, "SHIFTJIS") || SameName(name, "SJIS") || SameName(name, "CP932") ||
           SameName(name, "WINDOWS31J");
}

int FdOf(Stream stream) {
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

// The catalogue that the messages' language and the codeset of LC_CTYPE
// give: Japanese only where both allow it. Where it is English, StartUp sets
// the messages locale back to C, so that the system's reasons (strerror) are
// English too; otherwise they come in the messages' language and in the
// codeset of LC_CTYPE, as the system gives them. Asked again of the locale
// that StartUp left, it gives the same answer, so nothing needs to keep it.
CatalogueForm CatalogueFormOf(const char* messagesLocale) {
    CatalogueForm form = CatalogueForm::English;
    if (posix::MessagesInJapanese(messagesLocale, std::getenv("LANGUAGE"))) {
        const char* name = nl_langinfo(CODESET);
        if (name != nullptr && IsShiftJisCodeset(name)) {
            form = CatalogueForm::StoredBytes;
        } else if (name != nullptr && MB_CUR_MAX > 1) {
            // A codeset of one byte per character (C, POSIX, ASCII, the
            // Latin ones) cannot hold Japanese text; one of more bytes is
            // tried, and a failed conversion falls back to English.
            form = CatalogueForm::Converted;
        }
    }
    return form;
}

}  // namespace

void StartUp() {
    // A locale that is not installed leaves the C locale, and the run goes
    // on in it without a word, so the result of the first call is not needed.
    static_cast<void>(std::setlocale(LC_CTYPE, ""));
    const char* messages = std::setlocale(LC_MESSAGES, "");
    // Copied, since the next call of setlocale may reuse the string.
    const std::string messagesLocale = messages != nullptr ? messages : "C";
    // A write past a file-size limit or into a closed pipe must fail as a
    // call, so that the entry fails and the run goes on, rather than end the
    // process by a signal.
    // Setting SIG_IGN for a valid signal cannot fail, so the results are not read.
    std::signal(SIGXFSZ, SIG_IGN);  // NOLINT(cert-err33-c) cannot fail, see above
    std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c) cannot fail, see above
    if (CatalogueFormOf(messagesLocale.c_str()) == CatalogueForm::English) {
        static_cast<void>(std::setlocale(LC_MESSAGES, "C"));
    } else {
        // The system's reasons follow LANGUAGE as the catalogue does, but
        // take the first language that has any translation of its own:
        // with "de:ja" the catalogue is Japanese and strerror would be
        // German. Japanese alone is left in the list, so that the reason is
        // in the catalogue's language. (Asked again, the list still gives
        // Japanese.) Setting the variable can fail only for want of memory,
        // which leaves the reasons as they were.
        const char* languages = std::getenv("LANGUAGE");
        if (languages != nullptr && *languages != '\0') {
            static_cast<void>(setenv("LANGUAGE", "ja", 1));
        }
    }
}

namespace posix {

TextRules ReadTextRules() {
    TextRules rules;
    const char* name = nl_langinfo(CODESET);
    if (name != nullptr && SameName(name, "UTF8")) {
        rules.codeset = Codeset::Utf8;
    } else if (name != nullptr && IsShiftJisCodeset(name)) {
        // Code page 932's lead bytes, so that names made on Windows split as
        // they do there: glibc's SJIS table lacks 0xEB to 0xFC.
        for (int b = 0x81; b <= 0xFC; ++b) {
            rules.leadBytes.isLead[b] = b <= 0x9F || b >= 0xE0;
        }
        rules.codeset = Codeset::DoubleByte;
    } else if (MB_CUR_MAX > 1) {
        // Another double-byte codeset: a lead byte is one that leaves a
        // character incomplete on its own.
        for (int b = 0x80; b <= 0xFF; ++b) {
            char byte = static_cast<char>(b);
            std::mbstate_t state{};
            if (std::mbrlen(&byte, 1, &state) == static_cast<std::size_t>(-2)) {
                rules.leadBytes.isLead[b] = true;
                rules.codeset = Codeset::DoubleByte;
            }
        }
    }
    return rules;
}

}  // namespace posix

int RawCommandLine(std::string& /*commandLine*/, std::string& /*modulePath*/) {
    return 0;
}

int TypedCommandLine(std::string& /*line*/, std::size_t& /*heldFrom*/) {
    return 0;
}

int AnsiLeadBytes(LeadByteTable& table) {
    table = posix::ReadTextRules().leadBytes;
    return 1;
}

Conventions BuildConventions() {
    return Conventions::Linux;
}

int ReadPathRules(PathRules& rules) {
    rules = PathRulesOf(Conventions::Linux, posix::ReadTextRules().leadBytes);
    return 1;
}

void ReadCommandRules(CommandRules& rules) {
    rules = CommandRulesOf(Conventions::Linux);
}

namespace posix {

bool OutputUnderway() {
    return outputUnderway.load() != 0;
}

void WriteKeptOutput() {
    const std::size_t count = keptLength.load(std::memory_order_acquire);
    // Nothing can be done about a write that fails while the run ends.
    static_cast<void>(WriteAll(STDOUT_FILENO, keptOutput, count));
    keptLength = 0;
}

}  // namespace posix

void KeepHeldOutput(const char* bytes, std::size_t count) {
    const std::size_t kept = keptLength.load();
    if (count > sizeof keptOutput || count == kept) {
        return;
    }
    if (count > kept) {
        std::memcpy(keptOutput + kept, bytes + kept, count - kept);
    }
    keptLength.store(count, std::memory_order_release);
    posix::SetStopHandlers();
}

int WriteStream(Stream stream, const char* bytes, std::size_t count) {
    if (stream != Stream::Output) {
        return posix::WriteAll(FdOf(stream), bytes, count);
    }
    // A stop signal waits until the write is done and the kept copy, which
    // the write carries out, is emptied, so that no held byte is written
    // twice or lost. (On a full pipe it waits for the reader, as the end of
    // the run would.)
    outputUnderway = 1;
    const int written = posix::WriteAll(STDOUT_FILENO, bytes, count);
    keptLength = 0;
    outputUnderway = 0;
    posix::EndIfStopped();
    return written;
}

int IsCharacterDevice(Stream stream) {
    struct stat st;
    return fstat(FdOf(stream), &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
}

void ReadConsoleRules(ConsoleRules& rules) {
    rules.lineEnd = "\n";
    rules.form = CatalogueFormOf(std::setlocale(LC_MESSAGES, nullptr));
    rules.namesEntryAndReason = 1;
    rules.flushBeforeError = 1;
    rules.reportsWriteError = 1;
    // A walk of 50,000 entries then writes its lines about a hundred times
    // rather than twelve thousand, and a pipe of the default size takes each
    // write whole. Every line still goes out before a message and on a stop.
    rules.heldOutputBytes = kHeldOutputLimit;
    rules.masksControls[0] = isatty(STDOUT_FILENO) == 1 ? 1 : 0;
    rules.masksControls[1] = isatty(STDERR_FILENO) == 1 ? 1 : 0;
}

int ConvertCatalogueText(const std::string& shiftJisText, std::string& converted) {
    const char* name = nl_langinfo(CODESET);
    if (name == nullptr) {
        return 0;
    }
    iconv_t converter = iconv_open(name, "CP932");
    // iconv_open reports failure as (iconv_t)-1, so the cast is the API's own.
    if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr) see above
        return 0;
    }
    std::string out(shiftJisText.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(shiftJisText.data());
    std::size_t inLeft = shiftJisText.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    // A codeset with shift states ends the text in its initial state.
    if (result != static_cast<std::size_t>(-1)) {
        result = iconv(converter, nullptr, nullptr, &outPtr, &outLeft);
    }
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        return 0;
    }
    out.resize(out.size() - outLeft);
    converted.swap(out);
    return 1;
}

namespace posix {

std::string& LeftBehind() {
    thread_local std::string left;
    return left;
}

std::string& RefusedFolder() {
    thread_local std::string folder;
    return folder;
}

}  // namespace posix

Failure LastFailure() {
    Failure failure;
    const int code = errno;
    failure.left.swap(posix::LeftBehind());
    failure.folder.swap(posix::RefusedFolder());
    // The layer's own refusals are worded by the catalogue, not the system.
    // strerror speaks the messages' language, which StartUp has made C
    // wherever the catalogue is English.
    if (posix::IsRefusal(code)) {
        failure.refusal = posix::RefusalOf(code);
    } else {
        failure.code = code;
        failure.text = std::strerror(code);
    }
    return failure;
}

Failure PathTooLong() {
    Failure failure;
    failure.code = ENAMETOOLONG;
    failure.text = std::strerror(ENAMETOOLONG);
    return failure;
}

void EndProcess(int status) {
    std::exit(status);
}

}  // namespace platform

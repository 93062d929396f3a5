// Process: the locale and its codeset, the standard streams, and the end of
// the process.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif

#include <iconv.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>

#include "platform/posix/internal.h"

namespace platform {

namespace posix {

TextRules textRules;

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

}  // namespace posix

namespace {

using posix::Codeset;
using posix::textRules;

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

}  // namespace

void StartUp() {
    textRules.localeKnown = std::setlocale(LC_CTYPE, "") != nullptr;
    // A write past a file-size limit or into a closed pipe must fail as a
    // call, so that the entry fails and the run goes on, rather than end the
    // process by a signal.
    // Setting SIG_IGN for a valid signal cannot fail, so the results are not read.
    std::signal(SIGXFSZ, SIG_IGN);  // NOLINT(cert-err33-c) cannot fail, see above
    std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c) cannot fail, see above

    textRules.leadBytes = LeadByteTable();
    textRules.codeset = Codeset::SingleByte;
    const char* name = nl_langinfo(CODESET);
    if (name != nullptr && SameName(name, "UTF8")) {
        textRules.codeset = Codeset::Utf8;
    } else if (MB_CUR_MAX > 1) {
        // A double-byte codeset: a lead byte is one that leaves a character
        // incomplete on its own.
        for (int b = 0x80; b <= 0xFF; ++b) {
            char byte = static_cast<char>(b);
            std::mbstate_t state{};
            if (std::mbrlen(&byte, 1, &state) == static_cast<std::size_t>(-2)) {
                textRules.leadBytes.isLead[b] = true;
                textRules.codeset = Codeset::DoubleByte;
            }
        }
    }
}

int RawCommandLine(std::string& /*commandLine*/, std::string& /*modulePath*/) {
    return 0;
}

int AnsiLeadBytes(LeadByteTable& table) {
    table = textRules.leadBytes;
    return textRules.localeKnown ? 1 : 0;
}

char PathSeparator() {
    return '/';
}

void WriteStream(Stream stream, const char* bytes, std::size_t count) {
    posix::WriteAll(FdOf(stream), bytes, count);
}

int IsCharacterDevice(Stream stream) {
    struct stat st;
    return fstat(FdOf(stream), &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
}

std::string ConvertCatalogueText(Stream stream, const std::string& shiftJisText) {
    if (isatty(FdOf(stream)) != 1) {
        return shiftJisText;
    }
    const char* name = nl_langinfo(CODESET);
    if (name == nullptr || IsShiftJisCodeset(name)) {
        return shiftJisText;
    }
    iconv_t converter = iconv_open(name, "CP932");
    // iconv_open reports failure as (iconv_t)-1, so the cast is the API's own.
    if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr) see above
        return shiftJisText;
    }
    std::string out(shiftJisText.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(shiftJisText.data());
    std::size_t inLeft = shiftJisText.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        return shiftJisText;  // a codeset that cannot show the text gets the exact bytes
    }
    out.resize(out.size() - outLeft);
    return out;
}

void EndProcess(int status) {
    std::exit(status);
}

}  // namespace platform

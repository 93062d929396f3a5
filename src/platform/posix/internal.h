// What the process glue of the POSIX platform layer shares with the file
// engine in files/: the locale's text conventions, the writes of the
// standard streams and the stop signals. Like platform.h it includes no
// system header.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace posix {

// How the locale's codeset cuts bytes into characters.
enum class Codeset { SingleByte, Utf8, DoubleByte };

// The text conventions of the run, read from the locale that StartUp set.
struct TextRules {
    Codeset codeset = Codeset::SingleByte;
    LeadByteTable leadBytes;
};

// Reads the text conventions from the process's locale. The layer reads them
// where it needs them rather than keeping a copy, so that nothing of the
// layer's own outlives the call that used it.
TextRules ReadTextRules();

// True when the messages are to be Japanese, as gettext would choose the
// language: from LANGUAGE (a list of languages separated by ":") when it is
// set and the messages locale is not C or POSIX, else from the messages
// locale's own name (what setlocale made of LC_ALL, LC_MESSAGES and LANG).
// The first entry of LANGUAGE that names Japanese or English decides, since
// those are the two catalogues there are, and a list without either means
// English, the untranslated texts; languages is null when unset.
bool MessagesInJapanese(const char* messagesLocale, const char* languages);

// Writes every byte, going on after a short write or an interrupted call.
// Returns 1 when all were written.
int WriteAll(int fd, const char* bytes, std::size_t count);

// Stop signals (SIGINT, SIGTERM, SIGHUP), held back by stop.cpp. Their
// handlers are set at the first copy or the first held output, whichever
// comes first; once set, a stop signal writes out the held output and then
// ends the run as the signal would, at once or, during a copy or a write to
// standard output, as soon as that is over.
void SetStopHandlers();
// Ends the run by a stop signal that was held back, if one was and no copy
// is underway; otherwise returns.
void EndIfStopped();
// True once a stop signal has arrived during the copy or rename under way.
bool Stopped();
// A copy, or a rename that may take several steps, begins: stop signals are
// held from now on. When the outermost ends, a signal that arrived meanwhile
// ends the run as it would have at once.
void BeginCopy();
void EndCopy();

// Standard output (process.cpp). True while it is being written; safe in a
// signal handler.
bool OutputUnderway();
// Writes out the kept copy of what standard output holds, with write(2)
// alone, so that a signal handler may call it.
void WriteKeptOutput();

// Why the last act failed, as this thread's errno and one more note, which
// LastFailure (process.cpp) hands on and empties: the unfinished copy that
// the act had to leave, by its name in the listed directory; "" for none.
std::string& LeftBehind();

// The layer's own refusals travel inside it as errno values do, in a range
// that no errno value reaches (the bit that Windows keeps for applications'
// codes), so that every step can return 0 or one number.
constexpr int kRefusalBit = 0x20000000;
constexpr int Refused(Refusal refusal) {
    return kRefusalBit | static_cast<int>(refusal);
}
inline bool IsRefusal(int code) {
    return (code & kRefusalBit) != 0;
}
inline Refusal RefusalOf(int code) {
    return static_cast<Refusal>(code & ~kRefusalBit);
}

}  // namespace posix
}  // namespace platform

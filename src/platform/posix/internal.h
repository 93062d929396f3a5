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

// Stop signals (SIGINT, SIGTERM, SIGHUP). Their handlers are set at the
// first copy or the first held output, whichever comes first; once set, a
// stop signal writes out the held output and then ends the run as the signal
// would, at once or, during a copy or a write to standard output, as soon as
// that is over.
void SetStopHandlers();
// Ends the run by a stop signal that was held back, if one was and no copy
// is underway; otherwise returns.
void EndIfStopped();
// True while standard output is being written. Safe in a signal handler.
bool OutputUnderway();
// Writes out the kept copy of what standard output holds, with write(2)
// alone, so that a signal handler may call it.
void WriteKeptOutput();

// The unfinished copy that the last failing act had to leave, as the walk
// spells its path; "" for none. Kept for each thread, as errno is, and
// handed on (and emptied) by LastFailure.
std::string& LeftBehind();

}  // namespace posix
}  // namespace platform

// The message of a failed entry as each build writes it. The Windows build
// writes the catalogue text alone; the Linux build names itself, the entry
// and the reason: "datemark: cannot rename PATH: REASON".
#pragma once

#include <cstddef>
#include <string>

#include "harness.h"

namespace e2e {

// The exit status of a run in which an entry failed: 0 on Windows, where
// the walk's status never says so, 2 on Linux.
int FailedEntryStatus();

// The system's words for an errno value as the Linux build gives them in a
// form: English for the English catalogue, else the Japanese text of the C
// library in that form's codeset.
std::string SystemReason(int code, MessageForm form = DefaultForm());

// The words of one of the kReason texts (the walk's and the layer's own
// refusals) in a form.
std::string RefusalReason(const char* utf8Reason, MessageForm form = DefaultForm());

// The exact bytes of a failed entry's message: on Windows the catalogue
// text (one of the kMsg...Failed texts), on Linux the program's name, that
// text, the path, and the reason (already in the form's bytes).
std::string FailureMessage(const std::string& utf8Text, const std::string& path, const std::string& reason,
                           MessageForm form = DefaultForm());

// The start of a failed entry's message up to its reason, for the cases
// whose reason is not what they check: on Windows the whole message.
std::string FailureStart(const std::string& utf8Text, const std::string& path, MessageForm form = DefaultForm());

// True when text is exactly the one message of a failed entry of this path,
// whatever its reason.
bool IsFailureMessage(const std::string& text, const std::string& utf8Text, const std::string& path,
                      MessageForm form = DefaultForm());

// The lines of text that are failed entries' messages of this kind,
// whatever their paths and reasons.
std::size_t CountFailureMessages(const std::string& text, const std::string& utf8Text,
                                 MessageForm form = DefaultForm());

}  // namespace e2e

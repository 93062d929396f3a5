// The match walk: copies, renames or re-times every entry that the search
// path matches.
#pragma once

#include <string>

#include "cli/driver.h"
#include "naming/naming.h"
#include "platform/platform.h"

// Takes the list of matches first, then acts on each entry once.
void WalkMatches(const RunOptions& options, const ResolvedTarget& target, const RunStamp& stamp,
                 const platform::LeadByteTable& leadBytes);

// Copies (copyMode 1) or renames an entry. Returns 0 for success, like the
// shell's file operation, anything else for failure.
int CopyOrRename(int copyMode, const std::string& source, const std::string& destination);

// Sets the three times of an entry to one local moment. Returns 1 on success.
// listedAsFile is the listing's hint (FindEntry) for a matched entry, 0 when
// there is none.
int SetFileTimesFromLocal(const std::string& path, const platform::SYSTEMTIME& localTime, int listedAsFile = 0);

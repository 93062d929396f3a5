// Path splitting, the run's stamp and the stamped names. Pure code: the path
// rules and the moment come in as arguments.
#pragma once

#include <string>

#include "platform/platform.h"

// The four parts of a path. Capacities, terminating NUL included: drive 3,
// the others partLimit + 1 bytes each (256 on Windows).
struct PathParts {
    std::string drive;
    std::string dir;
    std::string name;
    std::string ext;
};

// The drive's capacity; the other capacities are the path rules' own.
constexpr std::size_t kDriveLimit = 2;
// The most bytes of a path that a split reads under any build's rules.
constexpr std::size_t kSplitCapacity = 4095;

// Splits a path read as a multi-byte string of the code page whose lead bytes
// the rules mark, at the separators that the rules name.
void SplitPath(const std::string& path, const platform::PathRules& rules, PathParts& parts);

// 1 when the split holds the whole path, so that a name composed from it
// keeps every byte of the path's directory.
int SplitIsWhole(const std::string& path, const PathParts& parts);

// 1 when the split holds at least the path's whole drive and directory: it
// is whole, or it lacks only a lone lead byte at the very end, which the
// split leaves out of the last component.
int SplitHoldsDirectory(const std::string& path, const PathParts& parts, const platform::PathRules& rules);

// Where the last component of a path begins: after its last separator
// (0 when it has none), the path read from its start under the rules, so
// that the second byte of a double-byte character is never a separator.
std::size_t AfterLastSeparator(const std::string& path, const platform::PathRules& rules);

// How many bytes at the start of a target's path are its directory prefix,
// given the path's split: up to where its last component begins, where the
// search names the entries it finds, so that the prefix and a found name
// spell that entry; a last component "." or ".." is directory to the split,
// and the prefix keeps it. The split must hold the path's whole directory.
std::size_t DirectoryPrefixEnd(const std::string& path, const PathParts& parts, const platform::PathRules& rules);

// What the walk reads of its directory prefix once, so that each entry's
// new name is composed from the entry's name alone.
struct PrefixSplit {
    std::string text;
    // The bytes of the prefix's directory part, its drive left out.
    std::size_t directoryLength = 0;
    // 1 when the prefix ends where a component begins (it is empty or ends
    // in a separator), so that a name read from its own start is read as it
    // would be read after the prefix; otherwise names are composed from the
    // whole path.
    int namesBeginComponent = 0;
};
void SplitPrefix(const std::string& prefix, const platform::PathRules& rules, PrefixSplit& split);

// Composes the new name of an entry of the prefix's directory: the name's
// base name, the stamp after it (or before it when stampFirst is 1), then
// its extension; destination is the prefix and the new name, exactly what
// ComposeNewName gives for the whole path, which is read whole only where
// the name alone cannot tell. Returns what ComposeNewName returns: 1 when
// the entry's path is split whole and the new path fits its capacity;
// otherwise 0, and the new name must not be acted on. newName is empty
// where the destination does not begin with the prefix.
int ComposeEntryName(const PrefixSplit& prefix, const char* name, std::size_t nameLength, int stampFirst,
                     const std::string& stampText, const platform::PathRules& rules, std::string& newName,
                     std::string& destination);

// 1 when a new name is one component: not empty, neither "." nor "..", and
// without a separator, read from its start under the rules.
int IsOneComponent(const std::string& name, const platform::PathRules& rules);

struct RunStamp {
    platform::Moment moment;
    std::string text;  // 14 digits
};

// The 14-digit stamp of a moment: year, month, day, hour, minute, second.
std::string FormatStamp(const platform::SYSTEMTIME& localTime);

// 1 when a base name already carries a stamp where a run would put one: its
// last 14 bytes (its first 14 when stampFirst is 1) are digits that form a
// valid date and time (a real day of the Gregorian calendar, hours 00 to
// 23, minutes and seconds 00 to 59); otherwise 0.
int CarriesStamp(const std::string& baseName, int stampFirst);

// Builds the destination of a source path: its drive and directory, then the
// stamp after the base name (or before it when stampFirst is 1), then its
// extension. Returns 1 when the source was split whole and the destination
// fits its capacity; otherwise 0, and the destination is what the partial
// split gives and must not be acted on.
int ComposeNewName(const std::string& source, int stampFirst, const std::string& stampText,
                   const platform::PathRules& rules, std::string& destination);

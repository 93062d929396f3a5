// Path splitting, the run's stamp and the stamped names. Pure code: the path
// rules and the moment come in as arguments.
#pragma once

#include <string>

#include "platform/platform.h"

// The four parts of a path. Capacities, terminating NUL included: drive 3,
// the others 256 bytes each.
struct PathParts {
    std::string drive;
    std::string dir;
    std::string name;
    std::string ext;
};

constexpr std::size_t kDriveLimit = 2;
constexpr std::size_t kPartLimit = 255;
constexpr std::size_t kSplitLimit = 260;
constexpr std::size_t kPathLimit = 1024;   // search, source and destination paths
constexpr std::size_t kPrefixLimit = 259;  // directory prefix

// Splits a path read as a multi-byte string of the code page whose lead bytes
// the rules mark, at the separators that the rules name.
void SplitPath(const std::string& path, const platform::PathRules& rules, PathParts& parts);

// 1 when the split holds the whole path, so that a name composed from it
// keeps every byte of the path's directory.
int SplitIsWhole(const std::string& path, const PathParts& parts);

struct RunStamp {
    platform::SYSTEMTIME localTime;
    std::string text;  // 14 digits
};

// The 14-digit stamp of a moment: year, month, day, hour, minute, second.
std::string FormatStamp(const platform::SYSTEMTIME& localTime);

// Builds the destination of a source path: its drive and directory, then the
// stamp after the base name (or before it when stampFirst is 1), then its
// extension. Returns 1 when the source was split whole and the destination
// fits its capacity; otherwise 0, and the destination is what the partial
// split gives and must not be acted on.
int ComposeNewName(const std::string& source, int stampFirst, const std::string& stampText,
                   const platform::PathRules& rules, std::string& destination);

// The command line and the run driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// The run's option flags; each holds 0 or 1.
struct RunOptions {
    std::int32_t alsoSetTimes = 0;
    std::int32_t timesOnly = 0;
    std::int32_t targetGiven = 0;
    std::int32_t copyMode = 0;
    std::int32_t includeFolders = 0;
    std::int32_t stampFirst = 0;
};

// Where the run searches and where it acts.
struct ResolvedTarget {
    std::string directoryPrefix;  // at most 259 bytes
    std::string searchPath;       // at most 1024 bytes
};

// The current directory as the driver read it.
struct CurrentDirectory {
    int known = 0;
    std::string path;
};

// How the argument scan ended. Every outcome but ArgsOk ends the run with
// status 1 and one message.
enum class ArgsResult {
    ArgsOk,
    ArgsUsage,          // MsgUsage
    ArgsOneFileOnly,    // MsgOneFileOnly
    ArgsNoCurrentDir,   // MsgNoCurrentDir
    ArgsTooLong,        // MsgFileNotFound naming the argument as given
    ArgsNotSplittable,  // MsgFileNotFound naming the search path
};

// Fills the target from the target argument. The current directory is used
// only when the argument lacks a drive or a directory part.
ArgsResult ResolveTarget(const std::string& argument, const CurrentDirectory& currentDirectory, char separator,
                         const platform::LeadByteTable& leadBytes, ResolvedTarget& target);

// Scans the arguments in order (element 0 is never looked at). On failure,
// failedArgument is the argument that caused it.
ArgsResult ParseArguments(int argc, const char* const* argv, const CurrentDirectory& currentDirectory,
                          char separator, const platform::LeadByteTable& leadBytes, RunOptions& options,
                          ResolvedTarget& target, std::string& failedArgument);

// Cuts a Windows command line into the argument vector: element 0 is the
// module path, the first word of the line is skipped.
void SplitCommandLine(const std::string& commandLine, const std::string& modulePath,
                      const platform::LeadByteTable& leadBytes, std::vector<std::string>& args);

// The whole run; returns the exit status (fatal conditions end the process).
int RunMain(int argc, const char* const* argv);

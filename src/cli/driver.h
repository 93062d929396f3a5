// The command line and the run driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "platform/platform.h"

// The current directory as the driver read it.
struct WorkingDirectory {
    int known = 0;
    std::string path;
};

// How the argument scan ended. Every outcome but Ok, Help and Version ends
// the run with status 1 and one message, the usage text after its line
// where the command rules have usage errors say what was wrong.
enum class ArgsResult {
    Ok,
    Usage,          // MsgUsage
    OneFileOnly,    // MsgOneFileOnly
    NoCurrentDir,   // MsgNoCurrentDir
    TooLong,        // MsgFileNotFound naming the argument as given; on Linux
                    // "cannot access" naming the search path, too long
    NotSplittable,  // MsgFileNotFound naming the search path
    // Only where the command rules have long options; elsewhere each of
    // these is Usage.
    Help,              // the usage text on standard output, status 0
    Version,           // MsgVersion on standard output, status 0
    UnknownOption,     // MsgUnknownOption naming the option, then MsgUsage
    NoTarget,          // MsgNoTarget, then MsgUsage
    TooManyArguments,  // MsgTooManyArguments, then MsgUsage
    BadJobs,           // MsgBadJobs, then MsgUsage
};

// Fills the target from the target argument. The current directory is used
// only when the argument lacks a drive or a directory part and, where the
// rules make a leading separator absolute, does not begin with one.
ArgsResult ResolveTarget(const std::string& argument, const WorkingDirectory& currentDirectory,
                         const platform::PathRules& rules, ResolvedTarget& target);

// Scans the arguments in order (element 0 is never looked at). On failure,
// failedArgument is the argument that caused it; for UnknownOption it is the
// option as the message names it: the letter, or the whole long option.
ArgsResult ParseArguments(int argc, const char* const* argv, const WorkingDirectory& currentDirectory,
                          const platform::PathRules& rules, const platform::CommandRules& commandRules,
                          RunOptions& options, ResolvedTarget& target, std::string& failedArgument);

// Cuts a Windows command line into the argument vector: element 0 is the
// module path, the first word of the line is skipped.
void SplitCommandLine(const std::string& commandLine, const std::string& modulePath,
                      const platform::LeadByteTable& leadBytes, std::vector<std::string>& args);

// Where the first word of a Windows command line, the program's name as
// typed, ends: at the blank or tab after it, or at the end of the line.
std::size_t ProgramNameEnd(const std::string& commandLine, const platform::LeadByteTable& leadBytes);

// 1 when args, cut from the byte-string command line, are the arguments of
// the line as typed (platform::TypedCommandLine, exact from heldFrom on):
// every character after the program's name is one that the code page holds,
// and the line gives the same arguments. Element 0 is not compared.
int ArgumentsAsTyped(const std::vector<std::string>& args, const std::string& typedLine, std::size_t heldFrom,
                     const platform::LeadByteTable& leadBytes);

// Reads the local time once and formats its stamp.
void CaptureStamp(RunStamp& stamp);

// The whole run; returns the exit status (fatal conditions end the process).
// argumentsAsTyped is 0 when the argument vector is not the command line as
// it was typed (ArgumentsAsTyped), which ends the run before anything else.
int RunMain(int argc, const char* const* argv, int argumentsAsTyped);

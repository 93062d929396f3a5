// The Linux build's long options (--help, --version, --dry-run, --unstamped,
// --null, --jobs N and --), read one at a time by the argument scan, and
// which arguments count against the cap of five.
#pragma once

#include <string>

#include "actions/actions.h"
#include "cli/driver.h"

// Reads the long option at argv[index], and for --jobs the count after it,
// which moves index on. Returns Ok to go on with the scan.
ArgsResult ReadLongOption(int argc, const char* const* argv, int& index, RunOptions& options, bool& optionsEnded,
                          std::string& failedArgument);

// How many arguments count against the cap of five where long options are
// understood: the option groups and the targets. A long option, the count
// after --jobs and the "--" that ends the options take no place of their
// own, so that a command line may spell out what it asks for.
int CountedArguments(int argc, const char* const* argv);

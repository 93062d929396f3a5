// The Linux build's long options (--help, --version, --dry-run, --unstamped,
// --jobs N and --), read one at a time by the argument scan.
#pragma once

#include <string>

#include "actions/actions.h"
#include "cli/driver.h"

// Reads the long option at argv[index], and for --jobs the count after it,
// which moves index on. Returns Ok to go on with the scan.
ArgsResult ReadLongOption(int argc, const char* const* argv, int& index, RunOptions& options, bool& optionsEnded,
                          std::string& failedArgument);

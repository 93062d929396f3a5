// The Linux build's long options, one at a time, with the count of --jobs,
// and the arguments that count against the cap.
#include "cli/long_options.h"

#include <cstdint>

namespace {

// The count of --jobs: 1 to kMostJobs workers, in decimal digits alone.
constexpr int kMostJobs = 64;
int ReadJobs(const char* text, std::int32_t& jobs) {
    int value = 0;
    if (*text == '\0') {
        return 0;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return 0;
        }
        value = value * 10 + (*text - '0');
        if (value > kMostJobs) {
            return 0;
        }
    }
    if (value < 1) {
        return 0;
    }
    jobs = value;
    return 1;
}

}  // namespace

ArgsResult ReadLongOption(int argc, const char* const* argv, int& index, RunOptions& options, bool& optionsEnded,
                          std::string& failedArgument) {
    const char* argument = argv[index];
    const std::string word = argument;
    if (word == "--") {
        optionsEnded = true;
    } else if (word == "--help") {
        return ArgsResult::Help;
    } else if (word == "--version") {
        return ArgsResult::Version;
    } else if (word == "--dry-run") {
        options.dryRun = 1;
    } else if (word == "--unstamped") {
        options.unstamped = 1;
    } else if (word == "--null") {
        options.nulEnded = 1;
    } else if (word == "--jobs" || word.rfind("--jobs=", 0) == 0) {
        // The count is the next argument, or follows the "=".
        const char* count = nullptr;
        if (word.size() > 6) {
            count = argument + 7;
        } else if (index + 1 < argc) {
            count = argv[++index];
        }
        if (count == nullptr || ReadJobs(count, options.jobs) != 1) {
            failedArgument = count != nullptr ? count : "";
            return ArgsResult::BadJobs;
        }
    } else {
        failedArgument = word;
        return ArgsResult::UnknownOption;
    }
    return ArgsResult::Ok;
}

int CountedArguments(int argc, const char* const* argv) {
    int counted = 0;
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        const std::string word = argv[index];
        if (optionsEnded || word.size() < 2 || word[0] != '-' || word[1] != '-') {
            ++counted;
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "--jobs") {
            // The scan takes the next argument as the count, whatever it is.
            ++index;
        }
    }
    return counted;
}

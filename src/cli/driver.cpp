#include "cli/driver.h"
#include "cli/long_options.h"

#include <cstring>

#include "actions/actions.h"
#include "console/catalogue.h"
#include "console/console.h"
#include "naming/naming.h"

// CMake hands in the version that project() names; a build of these sources
// by other means (the fuzz targets) says that it does not know it.
#ifndef DATEMARK_VERSION
#define DATEMARK_VERSION "(unknown version)"
#endif

namespace {

bool IsSeparator(const platform::PathRules& rules, char c) {
    return rules.isSeparator[static_cast<unsigned char>(c)];
}

// The separators at the end of a target that names a folder ("backup/"),
// where the rules let a trailing separator do so. None when nothing but
// separators would be left, or when the last part left is "." or "..",
// which the split takes as directory whole.
std::size_t TrailingSeparators(const std::string& argument, const platform::PathRules& rules) {
    if (rules.trailingSeparatorNamesFolder != 1) {
        return 0;
    }
    std::size_t end = argument.size();
    while (end > 0 && IsSeparator(rules, argument[end - 1])) {
        --end;
    }
    if (end == argument.size() || end == 0) {
        return 0;
    }
    std::size_t start = end;
    while (start > 0 && !IsSeparator(rules, argument[start - 1])) {
        --start;
    }
    const std::string last = argument.substr(start, end - start);
    if (last == "." || last == "..") {
        return 0;
    }
    return argument.size() - end;
}

// Resolves an argument that ends in no separator that names a folder.
ArgsResult ResolvePlainTarget(const std::string& argument, const WorkingDirectory& currentDirectory,
                              const platform::PathRules& rules, ResolvedTarget& target) {
    PathParts parts;
    SplitPath(argument, rules, parts);
    // A target with a drive and a directory, or where the platform says so
    // one that begins with a separator, names its own directory.
    const bool absolute = rules.leadingSeparatorIsAbsolute == 1 && !argument.empty() &&
                          IsSeparator(rules, argument[0]);
    if ((!parts.drive.empty() && !parts.dir.empty()) || absolute) {
        target.searchPath = argument;
        target.currentDirectoryEnd = 0;
        if (argument.size() > rules.pathLimit) {
            return ArgsResult::TooLong;
        }
    } else {
        if (currentDirectory.known != 1) {
            return ArgsResult::NoCurrentDir;
        }
        if (currentDirectory.path.size() + 1 > rules.prefixLimit) {
            return ArgsResult::NoCurrentDir;
        }
        // Unless the rules say otherwise, the separator is appended without
        // looking at the last byte, so that at a drive root the prefix holds
        // two in a row; at the Linux root it is "/" alone.
        std::string prefix = currentDirectory.path;
        if (rules.joinSkipsSecondSeparator != 1 || prefix.empty() || !IsSeparator(rules, prefix.back())) {
            prefix += rules.joinSeparator;
        }
        target.searchPath = prefix + argument;
        if (target.searchPath.size() > rules.pathLimit) {
            return ArgsResult::TooLong;
        }
        target.currentDirectoryEnd = prefix.size();
        SplitPath(target.searchPath, rules, parts);
    }
    // A prefix taken from a split that had to cut the path would name
    // another directory than the one searched, so such a target is refused
    // rather than acted on in the wrong place. A lone lead byte that ends
    // the name costs the split only that byte of the name, so the prefix
    // is still right and the entry of exactly that name can be found.
    if (SplitHoldsDirectory(target.searchPath, parts, rules) != 1) {
        return ArgsResult::NotSplittable;
    }
    target.directoryPrefix = target.searchPath.substr(0, DirectoryPrefixEnd(target.searchPath, parts, rules));
    return ArgsResult::Ok;
}

// The option letter as an unknown-option message names it: the byte itself,
// or, from a byte beyond ASCII on, every such byte that follows, so that a
// multibyte character is never cut in the message.
std::string OptionAsNamed(const char* at) {
    std::size_t length = 1;
    if (static_cast<unsigned char>(*at) >= 0x80) {
        while (static_cast<unsigned char>(at[length]) >= 0x80) {
            ++length;
        }
    }
    return std::string(at, length);
}

// The exit status of a walk in which an entry failed, or of a run whose
// progress lines could not all be written: a status of its own where the
// build follows Linux tools, and 0 once the walk has run on Windows, as the
// console command always ended.
int FailedEntryStatus() {
    return platform::BuildConventions() == platform::Conventions::Linux ? 2 : 0;
}

}  // namespace

ArgsResult ResolveTarget(const std::string& argument, const WorkingDirectory& currentDirectory,
                         const platform::PathRules& rules, ResolvedTarget& target) {
    // A target that ends in separators names the folder before them: it is
    // resolved without them, so that the walk finds that folder by its name
    // in the directory that holds it, and the search path keeps them, so
    // that the search takes only a folder.
    const std::size_t trailing = TrailingSeparators(argument, rules);
    if (trailing == 0) {
        return ResolvePlainTarget(argument, currentDirectory, rules, target);
    }
    if (argument.size() > rules.pathLimit) {
        target.searchPath = argument;
        return ArgsResult::TooLong;
    }
    ArgsResult result =
        ResolvePlainTarget(argument.substr(0, argument.size() - trailing), currentDirectory, rules, target);
    if (result != ArgsResult::Ok) {
        return result;
    }
    target.searchPath.append(argument, argument.size() - trailing, trailing);
    return target.searchPath.size() > rules.pathLimit ? ArgsResult::TooLong : ArgsResult::Ok;
}

ArgsResult ParseArguments(int argc, const char* const* argv, const WorkingDirectory& currentDirectory,
                          const platform::PathRules& rules, const platform::CommandRules& commandRules,
                          RunOptions& options, ResolvedTarget& target, std::string& failedArgument) {
    options = RunOptions();
    const bool longOptions = commandRules.longOptions == 1;
    // Where usage errors only show the usage, each of them is Usage.
    auto usage = [&](ArgsResult specific) { return longOptions ? specific : ArgsResult::Usage; };
    // The vector holds the program's own path first, so six elements are
    // the five arguments that a command line may have at most.
    if (argc < 2) {
        return usage(ArgsResult::NoTarget);
    }
    if (argc > 6) {
        return usage(ArgsResult::TooManyArguments);
    }
    bool optionsEnded = false;
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        // Taken as a pattern, "/?" would rename every one-character name.
        if (rules.slashQuestionAsksForUsage == 1 && std::strcmp(argument, "/?") == 0) {
            failedArgument = argument;
            return ArgsResult::Usage;
        }
        if (argument[0] == '-' && !optionsEnded) {
            if (longOptions && argument[1] == '-') {
                const ArgsResult read = ReadLongOption(argc, argv, index, options, optionsEnded, failedArgument);
                if (read != ArgsResult::Ok) {
                    return read;
                }
                continue;
            }
            for (int letter = 1; argument[letter] != '\0'; ++letter) {
                switch (argument[letter]) {
                    case 't': case 'T': options.alsoSetTimes = 1; break;
                    case 's': case 'S': options.timesOnly = 1; break;
                    case 'r': case 'R': options.copyMode = 0; break;
                    case 'c': case 'C': options.copyMode = 1; break;
                    case 'f': case 'F': options.includeFolders = 1; break;
                    case 'x': case 'X': options.stampFirst = 1; break;
                    default:
                        // Like every option letter, these are taken in either case.
                        if (longOptions && (argument[letter] == 'h' || argument[letter] == 'H')) {
                            return ArgsResult::Help;
                        }
                        if (longOptions && (argument[letter] == 'V' || argument[letter] == 'v')) {
                            return ArgsResult::Version;
                        }
                        failedArgument = longOptions ? OptionAsNamed(argument + letter) : argument;
                        return usage(ArgsResult::UnknownOption);
                }
            }
            continue;
        }
        failedArgument = argument;
        if (options.targetGiven == 1) {
            return ArgsResult::OneFileOnly;
        }
        ArgsResult resolved = ResolveTarget(argument, currentDirectory, rules, target);
        if (resolved != ArgsResult::Ok) {
            return resolved;
        }
        options.targetGiven = 1;
    }
    if (options.targetGiven != 1) {
        failedArgument.clear();
        return usage(ArgsResult::NoTarget);
    }
    failedArgument.clear();
    return ArgsResult::Ok;
}

void SplitCommandLine(const std::string& commandLine, const std::string& modulePath,
                      const platform::LeadByteTable& leadBytes, std::vector<std::string>& args) {
    args.clear();
    args.push_back(modulePath);
    const char* p = commandLine.c_str();
    auto isLead = [&](const char* at) { return leadBytes.isLead[static_cast<unsigned char>(*at)]; };

    // The program name as typed is one word, ended like an argument by the
    // first blank or tab outside a quoted stretch, so that "C:\tools\"x.exe
    // and C:\"Program Files"\x.exe are skipped whole. A backslash escapes
    // nothing here: a directory part may well end in one just before a quote.
    bool inNameStretch = false;
    while (*p != '\0' && (inNameStretch || (*p != ' ' && *p != '\t'))) {
        if (*p == '"') {
            inNameStretch = !inNameStretch;
        }
        p += (isLead(p) && p[1] != '\0') ? 2 : 1;
    }

    for (;;) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        std::string argument;
        bool inStretch = false;
        while (*p != '\0') {
            if (!inStretch && (*p == ' ' || *p == '\t')) {
                break;
            }
            if (isLead(p) && p[1] != '\0') {
                argument += p[0];
                argument += p[1];
                p += 2;
            } else if (*p == '\\' && p[1] == '"') {
                argument += '"';
                p += 2;
            } else if (*p == '"') {
                inStretch = !inStretch;
                ++p;
            } else {
                argument += *p;
                ++p;
            }
        }
        args.push_back(argument);
    }
}

void CaptureStamp(RunStamp& stamp) {
    platform::LocalTime(stamp.moment);
    stamp.text = FormatStamp(stamp.moment.localTime);
}

int RunMain(int argc, const char* const* argv) {
    platform::PathRules pathRules;
    if (platform::ReadPathRules(pathRules) != 1) {
        WriteMessage(platform::Stream::Error, MsgNoCodePage);
    }
    platform::CommandRules commandRules;
    platform::ReadCommandRules(commandRules);

    // The current directory is read before the scan so that the scan itself
    // stays free of the file system; it is only used where a target needs it.
    WorkingDirectory currentDirectory;
    currentDirectory.known = platform::CurrentDirectory(currentDirectory.path);

    RunOptions options;
    ResolvedTarget target;
    std::string failedArgument;
    const std::string version = DATEMARK_VERSION;
    switch (ParseArguments(argc, argv, currentDirectory, pathRules, commandRules, options, target,
                           failedArgument)) {
        case ArgsResult::Ok: break;
        case ArgsResult::Help:
            WriteMessage(platform::Stream::Output, MsgUsage);
            WriteMessage(platform::Stream::Output, MsgLongOptions);
            return FinishOutput() == 1 ? 0 : FailedEntryStatus();
        case ArgsResult::Version:
            WriteMessage(platform::Stream::Output, MsgVersion, &version);
            return FinishOutput() == 1 ? 0 : FailedEntryStatus();
        case ArgsResult::UnknownOption:
            WriteMessage(platform::Stream::Error, MsgUnknownOption, &failedArgument);
            FatalExit(MsgUsage);
        case ArgsResult::NoTarget:
            WriteMessage(platform::Stream::Error, MsgNoTarget);
            FatalExit(MsgUsage);
        case ArgsResult::TooManyArguments:
            WriteMessage(platform::Stream::Error, MsgTooManyArguments);
            FatalExit(MsgUsage);
        case ArgsResult::BadJobs:
            WriteMessage(platform::Stream::Error, MsgBadJobs);
            FatalExit(MsgUsage);
        case ArgsResult::Usage: FatalExit(MsgUsage);
        case ArgsResult::OneFileOnly: FatalExit(MsgOneFileOnly);
        case ArgsResult::NoCurrentDir: FatalExit(MsgNoCurrentDir);
        case ArgsResult::TooLong:
            // A Linux tool says that the path is too long, as the system
            // would; the Windows command reports the argument as not found.
            if (platform::BuildConventions() == platform::Conventions::Linux) {
                WriteEntryFailure(MsgCannotAccess, target.searchPath, platform::PathTooLong());
                FinishOutput();
                platform::EndProcess(1);
            }
            FatalExit(MsgFileNotFound, &failedArgument);
        case ArgsResult::NotSplittable: FatalExit(MsgFileNotFound, &target.searchPath);
    }

    RunStamp stamp;
    CaptureStamp(stamp);

    // An empty target searches for the current directory's own prefix, which
    // names no entry: it is not found, as the search itself finds on Windows.
    const bool emptyTarget = target.currentDirectoryEnd > 0 && target.searchPath.size() == target.currentDirectoryEnd;
    if (emptyTarget) {
        FatalExit(MsgFileNotFound, &target.searchPath);
    }
    // "." and ".." named exactly are the directory itself and the one above
    // it, which a run cannot stamp from inside them; where a walk that meets
    // nothing to act on fails, this one says so.
    const std::string last = target.searchPath.substr(AfterLastSeparator(target.searchPath, pathRules));
    if (commandRules.emptyWalkFails == 1 && (last == "." || last == "..")) {
        FatalExit(MsgDotTarget, &target.searchPath);
    }
    platform::SearchFailure failure;
    if (platform::AnyMatch(target.searchPath, target.directoryPrefix.size(), target.currentDirectoryEnd,
                           failure) != 1) {
        FailedSearch(target, failure, pathRules);
    }

    const int allDone = WalkMatches(options, target, stamp, pathRules, commandRules);
    // The status says whether every entry was done and every progress line
    // written, where the build gives such a walk a status of its own.
    const int written = FinishOutput();
    return allDone == 1 && written == 1 ? 0 : FailedEntryStatus();
}

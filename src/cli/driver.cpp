#include "cli/driver.h"

#include <cstring>

#include "actions/actions.h"
#include "console/catalogue.h"
#include "console/console.h"
#include "naming/naming.h"

ArgsResult ResolveTarget(const std::string& argument, const WorkingDirectory& currentDirectory,
                         const platform::PathRules& rules, ResolvedTarget& target) {
    PathParts parts;
    SplitPath(argument, rules, parts);
    // A target with a drive and a directory, or where the platform says so
    // one that begins with a separator, names its own directory.
    const bool absolute = rules.leadingSeparatorIsAbsolute == 1 && !argument.empty() &&
                          rules.isSeparator[static_cast<unsigned char>(argument[0])];
    if ((!parts.drive.empty() && !parts.dir.empty()) || absolute) {
        if (argument.size() > kPathLimit) {
            return ArgsResult::TooLong;
        }
        target.searchPath = argument;
    } else {
        if (currentDirectory.known != 1) {
            return ArgsResult::NoCurrentDir;
        }
        if (currentDirectory.path.size() + 1 > kPrefixLimit) {
            return ArgsResult::NoCurrentDir;
        }
        // The separator is appended without looking at the last byte, so at
        // a root the prefix holds two separators in a row.
        std::string prefix = currentDirectory.path;
        prefix += rules.joinSeparator;
        if (prefix.size() + argument.size() > kPathLimit) {
            return ArgsResult::TooLong;
        }
        target.searchPath = prefix + argument;
        SplitPath(target.searchPath, rules, parts);
    }
    // A prefix taken from a split that had to cut the path would name
    // another directory than the one searched, so such a target is refused
    // rather than acted on in the wrong place.
    if (SplitIsWhole(target.searchPath, parts) != 1) {
        return ArgsResult::NotSplittable;
    }
    target.directoryPrefix = parts.drive + parts.dir;
    return ArgsResult::Ok;
}

ArgsResult ParseArguments(int argc, const char* const* argv, const WorkingDirectory& currentDirectory,
                          const platform::PathRules& rules, RunOptions& options, ResolvedTarget& target,
                          std::string& failedArgument) {
    options = RunOptions();
    if (argc < 2 || argc > 6) {
        return ArgsResult::Usage;
    }
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        // Taken as a pattern, "/?" would rename every one-character name.
        if (rules.slashQuestionAsksForUsage == 1 && std::strcmp(argument, "/?") == 0) {
            failedArgument = argument;
            return ArgsResult::Usage;
        }
        if (argument[0] == '-') {
            for (int letter = 1; argument[letter] != '\0'; ++letter) {
                switch (argument[letter]) {
                    case 't': case 'T': options.alsoSetTimes = 1; break;
                    case 's': case 'S': options.timesOnly = 1; break;
                    case 'r': case 'R': options.copyMode = 0; break;
                    case 'c': case 'C': options.copyMode = 1; break;
                    case 'f': case 'F': options.includeFolders = 1; break;
                    case 'x': case 'X': options.stampFirst = 1; break;
                    default:
                        failedArgument = argument;
                        return ArgsResult::Usage;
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
        return ArgsResult::Usage;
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
    platform::LocalTime(stamp.localTime);
    stamp.text = FormatStamp(stamp.localTime);
}

int RunMain(int argc, const char* const* argv) {
    platform::PathRules pathRules;
    if (platform::ReadPathRules(pathRules) != 1) {
        WriteMessage(platform::Stream::Error, MsgNoCodePage);
    }

    // The current directory is read before the scan so that the scan itself
    // stays free of the file system; it is only used where a target needs it.
    WorkingDirectory currentDirectory;
    currentDirectory.known = platform::CurrentDirectory(currentDirectory.path);

    RunOptions options;
    ResolvedTarget target;
    std::string failedArgument;
    switch (ParseArguments(argc, argv, currentDirectory, pathRules, options, target, failedArgument)) {
        case ArgsResult::Ok: break;
        case ArgsResult::Usage: FatalExit(MsgUsage);
        case ArgsResult::OneFileOnly: FatalExit(MsgOneFileOnly);
        case ArgsResult::NoCurrentDir: FatalExit(MsgNoCurrentDir);
        case ArgsResult::TooLong: FatalExit(MsgFileNotFound, &failedArgument);
        case ArgsResult::NotSplittable: FatalExit(MsgFileNotFound, &target.searchPath);
    }

    RunStamp stamp;
    CaptureStamp(stamp);

    if (platform::AnyMatch(target.searchPath) != 1) {
        FatalExit(MsgFileNotFound, &target.searchPath);
    }

    WalkMatches(options, target, stamp, pathRules);
    return 0;
}

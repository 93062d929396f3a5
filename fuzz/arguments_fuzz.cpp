// Fuzzes the option scan and the target resolution with fuzzed argument
// vectors and a fuzzed current directory, without touching the file system.
// The input is cut at each NUL: the first piece picks the code page, the
// path rules (those of the Windows or of the Linux build) and whether the current directory is known, the second is the
// current directory, and the rest are the arguments. Every outcome must be
// the one that the scan rules give, a success must respect the capacities
// (search path 1024 bytes, directory prefix 259), and a target that cannot
// be held must be refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "fuzz_support.h"
#include "naming/naming.h"

namespace {

bool IsFlag(std::int32_t value) {
    return value == 0 || value == 1;
}

bool IsOptionLetter(char c) {
    switch (c) {
        case 't': case 'T': case 's': case 'S': case 'r': case 'R':
        case 'c': case 'C': case 'f': case 'F': case 'x': case 'X':
            return true;
        default:
            return false;
    }
}

void CheckResolve(const std::string& argument, const WorkingDirectory& cwd, const platform::PathRules& rules,
                  const std::string& detail) {
    ResolvedTarget target;
    ArgsResult result = ResolveTarget(argument, cwd, rules, target);
    FUZZ_CHECK(result != ArgsResult::Usage && result != ArgsResult::OneFileOnly, detail);
    if (argument.size() > rules.pathLimit) {
        FUZZ_CHECK(result != ArgsResult::Ok, detail);
    }
    if (result != ArgsResult::Ok) {
        return;
    }
    FUZZ_CHECK(target.searchPath.size() <= rules.pathLimit, detail);
    FUZZ_CHECK(target.directoryPrefix.size() <= rules.prefixLimit, detail);
    FUZZ_CHECK(target.searchPath.compare(0, target.directoryPrefix.size(), target.directoryPrefix) == 0, detail);
    if (target.searchPath != argument) {
        // The argument was taken relative to the current directory, which
        // therefore was known and, with its separator, fits the prefix.
        FUZZ_CHECK(cwd.known == 1, detail);
        FUZZ_CHECK(cwd.path.size() + 1 <= rules.prefixLimit, detail);
        // The separator is left out only where the rules say so and the
        // current directory already ends in one.
        const bool joined = rules.joinSkipsSecondSeparator != 1 || cwd.path.empty() ||
                            !rules.isSeparator[static_cast<unsigned char>(cwd.path.back())];
        const std::string prefix = joined ? cwd.path + rules.joinSeparator : cwd.path;
        FUZZ_CHECK(target.searchPath == prefix + argument, detail);
        FUZZ_CHECK(target.currentDirectoryEnd == prefix.size(), detail);
    } else {
        FUZZ_CHECK(target.currentDirectoryEnd == 0, detail);
        // Taken as it stands: it has a drive and a directory, or it is
        // absolute under rules that have absolute paths.
        PathParts parts;
        SplitPath(argument, rules, parts);
        const bool absolute = rules.leadingSeparatorIsAbsolute == 1 && !argument.empty() &&
                              rules.isSeparator[static_cast<unsigned char>(argument[0])];
        FUZZ_CHECK((!parts.drive.empty() && !parts.dir.empty()) || absolute, detail);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == '\0') {
            pieces.push_back(raw.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    const unsigned char control = pieces[0].empty() ? 0 : static_cast<unsigned char>(pieces[0][0]);
    const platform::LeadByteTable& table = (control & 1) != 0 ? fuzz::CodePage932Table() : fuzz::SingleByteTable();
    const platform::PathRules rules = (control & 2) != 0 ? PosixPathRules(table) : WindowsPathRules(table);
    WorkingDirectory cwd;
    cwd.known = (control & 4) != 0 ? 0 : 1;
    cwd.path = pieces.size() > 1 ? pieces[1] : std::string("C:\\work");

    // Element 0 is never looked at; up to eight arguments follow, so that
    // counts beyond the limit of five are tried too.
    std::vector<std::string> args = {"datemark"};
    for (std::size_t k = 2; k < pieces.size() && args.size() < 9; ++k) {
        args.push_back(pieces[k]);
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    std::string detail = "cwd " + fuzz::Hex(cwd.path) + (cwd.known ? "" : " (unknown)");
    for (std::size_t k = 1; k < args.size(); ++k) {
        detail += "\n  arg " + fuzz::Hex(args[k]);
    }

    RunOptions options;
    options.copyMode = 7;  // the scan must start from a cleared record
    ResolvedTarget target;
    std::string failed = "stale";
    // The Windows build's command rules: no long options, every usage error
    // the usage text alone, as the model below has it.
    const platform::CommandRules commandRules;
    ArgsResult result = ParseArguments(argc, argv.data(), cwd, rules, commandRules, options, target, failed);

    // The outcome that the rules give: the first bad argument decides.
    ArgsResult expected = ArgsResult::Ok;
    RunOptions model;
    std::string modelFailed;
    if (argc < 2 || argc > 6) {
        expected = ArgsResult::Usage;
    } else {
        for (int k = 1; k < argc && expected == ArgsResult::Ok; ++k) {
            const std::string& a = args[static_cast<std::size_t>(k)];
            if (rules.slashQuestionAsksForUsage == 1 && a == "/?") {
                expected = ArgsResult::Usage;
                modelFailed = a;
                break;
            }
            if (!a.empty() && a[0] == '-') {
                for (std::size_t i = 1; i < a.size() && expected == ArgsResult::Ok; ++i) {
                    char c = a[i];
                    if (!IsOptionLetter(c)) {
                        expected = ArgsResult::Usage;
                        modelFailed = a;
                    } else if (c == 't' || c == 'T') {
                        model.alsoSetTimes = 1;
                    } else if (c == 's' || c == 'S') {
                        model.timesOnly = 1;
                    } else if (c == 'r' || c == 'R') {
                        model.copyMode = 0;
                    } else if (c == 'c' || c == 'C') {
                        model.copyMode = 1;
                    } else if (c == 'f' || c == 'F') {
                        model.includeFolders = 1;
                    } else {
                        model.stampFirst = 1;
                    }
                }
                continue;
            }
            modelFailed = a;
            if (model.targetGiven == 1) {
                expected = ArgsResult::OneFileOnly;
                break;
            }
            ResolvedTarget alone;
            expected = ResolveTarget(a, cwd, rules, alone);
            CheckResolve(a, cwd, rules, detail);
            model.targetGiven = 1;
        }
        if (expected == ArgsResult::Ok && model.targetGiven != 1) {
            expected = ArgsResult::Usage;
            modelFailed.clear();
        }
    }
    FUZZ_CHECK(result == expected, detail);

    if (result == ArgsResult::Ok) {
        FUZZ_CHECK(failed.empty(), detail);
        FUZZ_CHECK(options.targetGiven == 1, detail);
        FUZZ_CHECK(IsFlag(options.alsoSetTimes) && IsFlag(options.timesOnly) && IsFlag(options.copyMode) &&
                       IsFlag(options.includeFolders) && IsFlag(options.stampFirst),
                   detail);
        FUZZ_CHECK(options.alsoSetTimes == model.alsoSetTimes && options.timesOnly == model.timesOnly &&
                       options.copyMode == model.copyMode && options.includeFolders == model.includeFolders &&
                       options.stampFirst == model.stampFirst,
                   detail);
        FUZZ_CHECK(target.searchPath.size() <= rules.pathLimit, detail);
        FUZZ_CHECK(target.directoryPrefix.size() <= rules.prefixLimit, detail);
        FUZZ_CHECK(target.searchPath.compare(0, target.directoryPrefix.size(), target.directoryPrefix) == 0, detail);
    } else if (argc >= 2 && argc <= 6) {
        // The message names the argument that failed (none when only option
        // groups were given).
        FUZZ_CHECK(failed == modelFailed, detail + "\n  failed " + fuzz::Hex(failed));
    }
    return 0;
}

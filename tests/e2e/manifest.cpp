// Reading the pairs a run reported and holding them against manifests.
#include "manifest.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "harness.h"

namespace e2e {

// Splits the output into pairs by searching for the tags, not line by line, so a name that itself
// spans lines stays whole. With a one-character line end, "From = a", line end, "To   = b", line
// end is 18 characters: toAt is 8, end is 17, and the pair is a and b. Empty output is valid and
// gives no pairs. Pairs are appended, and those read before a malformed part stay in fullPaths
// when the result is false.
bool ParsePairs(const std::string& out, std::vector<Pair>& fullPaths) {
    const std::string lineEnd = LineEnd();
    const std::string fromTag = "From = ";
    const std::string toTag = lineEnd + "To   = ";
    const std::string nextTag = lineEnd + "From = ";
    auto unexpand = [&lineEnd](std::string text) {
        std::string plain;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, lineEnd.size(), lineEnd) == 0) {
                plain += '\n';
                // The loop's own ++i steps over the last character of the line end, so only the
                // rest is skipped here.
                i += lineEnd.size() - 1;
                continue;
            }
            plain += text[i];
        }
        return plain;
    };
    std::size_t at = 0;
    while (at < out.size()) {
        if (out.compare(at, fromTag.size(), fromTag) != 0) {
            return false;
        }
        std::size_t toAt = out.find(toTag, at);
        if (toAt == std::string::npos) {
            return false;
        }
        std::size_t next = out.find(nextTag, toAt + toTag.size());
        // A pair ends where the next "From = " line starts. The last pair has no such line, so its
        // end is the closing line end, which the check below insists on; output cut off in the
        // middle of a line is refused.
        std::size_t end = next == std::string::npos ? out.size() - lineEnd.size() : next;
        if (next == std::string::npos && out.compare(end, lineEnd.size(), lineEnd) != 0) {
            return false;
        }
        Pair full;
        full.from = unexpand(out.substr(at + fromTag.size(), toAt - at - fromTag.size()));
        full.to = unexpand(out.substr(toAt + toTag.size(), end - toAt - toTag.size()));
        fullPaths.push_back(full);
        // nextTag begins with the line end, so stepping over it puts at on the "From = " that the
        // top of the loop demands.
        at = end + lineEnd.size();
    }
    return true;
}

// Gives the pairs as paths below the program's view of the directory, with forward slashes, as
// Carried needs to split off folders. Output that does not parse fails the test and gives no
// pairs; a pair with either path outside the directory fails it too and is left out, while the
// others are kept.
std::vector<Pair> RelativePairs(const std::string& out, const std::string& linuxDirectory) {
    std::vector<Pair> full;
    if (!ParsePairs(out, full)) {
        ADD_FAILURE() << "the output is not made of From and To lines: " << out;
        return {};
    }
    const std::string prefix = ProgramPath(linuxDirectory) + (IsWindows() ? "\\" : "/");
    std::vector<Pair> relative;
    for (const Pair& p : full) {
        if (p.from.compare(0, prefix.size(), prefix) != 0 || p.to.compare(0, prefix.size(), prefix) != 0) {
            ADD_FAILURE() << "a progress line outside " << prefix << ": " << p.from << " -> " << p.to;
            continue;
        }
        std::string from = p.from.substr(prefix.size());
        std::string to = p.to.substr(prefix.size());
        if (IsWindows()) {
            // A subdirectory of the target is spelled with backslashes.
            for (char& c : from) {
                c = c == '\\' ? '/' : c;
            }
            for (char& c : to) {
                c = c == '\\' ? '/' : c;
            }
        }
        relative.push_back({from, to});
    }
    return relative;
}

// Counts matches that do not overlap, since each search resumes after the whole piece: "aa" is
// found once in "aaa".
std::size_t CountOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

namespace {

// The names that path may have had (backward) or may come to have
// (forward) through the reported pairs, one step after another, an entry
// below a renamed folder included: "tree.d/x" under "tree.d" ->
// "treeSTAMP.d" is "treeSTAMP.d/x". A second run can stamp a name that the
// first one gave, so chains are followed.
using Steps = std::multimap<std::string, std::string>;

// One name can stand in several pairs, so a multimap keeps every step. Backward only swaps key and
// value, which lets Carried walk in either direction.
Steps StepsOf(const std::vector<Pair>& pairs, bool backward) {
    Steps step;
    for (const Pair& p : pairs) {
        step.emplace(backward ? p.to : p.from, backward ? p.from : p.to);
    }
    return step;
}

// Follows the steps until no new name turns up: with a to b and b to c, "a" gives b and c. The set
// seen also ends cycles, such as a to b and b to a. The starting path is never in the result, so a
// caller that wants it must add it.
std::set<std::string> Carried(const std::string& path, const Steps& step) {
    std::set<std::string> seen = {path};
    std::vector<std::string> open = {path};
    while (!open.empty()) {
        // This has to be a copy, because pop_back destroys the element and the loop below still
        // needs the text.
        const std::string at = open.back();
        open.pop_back();
        // The name itself and each folder above it may have been carried.
        for (std::size_t cut = at.size(); cut != std::string::npos && cut > 0; cut = at.rfind('/', cut - 1)) {
            auto range = step.equal_range(at.substr(0, cut));
            for (auto it = range.first; it != range.second; ++it) {
                std::string other = it->second + at.substr(cut);
                if (seen.insert(other).second) {
                    open.push_back(other);
                }
            }
        }
    }
    seen.erase(path);
    return seen;
}

// Whether the manifest has what under one of the names.
bool AnyHolds(const Manifest& manifest, const std::set<std::string>& names, const std::string& what) {
    for (const std::string& name : names) {
        auto entry = manifest.find(name);
        if (entry != manifest.end() && entry->second == what) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns one line for each problem, or an empty string. What is in after must have been there
// unchanged or be traceable back to an equal entry; what is gone from before must be traceable
// forward to one. A negative failures leaves out the count at the end.
std::string DataLossProblem(const Manifest& before, const Manifest& after, const std::vector<Pair>& pairs, bool copy,
                            long failures) {
    std::string problem;
    const Steps backward = StepsOf(pairs, true);
    const Steps forward = StepsOf(pairs, false);
    for (const auto& [path, what] : after) {
        auto old = before.find(path);
        if (old != before.end()) {
            if (old->second != what) {
                problem += "changed in place: " + path + " (was " + old->second + ", now " + what + ")\n";
            }
            continue;
        }
        if (!AnyHolds(before, Carried(path, backward), what)) {
            problem += "appeared without a reported pair, or with other contents: " + path + "\n";
        }
    }
    for (const auto& [path, what] : before) {
        if (after.count(path) != 0) {
            continue;
        }
        // A copy must leave its sources in place, so there a missing path is lost even if an equal
        // entry exists under the new name.
        const bool renamed = !copy && AnyHolds(after, Carried(path, forward), what);
        if (!renamed) {
            problem += "lost: " + path + " (" + what + ")\n";
        }
    }
    if (failures >= 0) {
        long done = 0;
        for (const Pair& p : pairs) {
            // A target that was there before the run does not count as made, so such a pair has to
            // be matched by a failure message. For a rename the source must have gone as well.
            const bool made = after.count(p.to) != 0 && before.count(p.to) == 0;
            const bool gone = before.count(p.from) != 0 && after.count(p.from) == 0;
            done += made && (copy || gone) ? 1 : 0;
        }
        // Each reported pair must end as done or as a failure: three pairs with two done need
        // exactly one failure message.
        if (done + failures != static_cast<long>(pairs.size())) {
            problem += std::to_string(pairs.size()) + " entries reported, " + std::to_string(done) + " done and " +
                       std::to_string(failures) + " failure messages\n";
        }
    }
    return problem;
}

// Checks that each top-level entry ends under exactly one name with its contents unchanged.
// Entries inside folders are passed over here.
std::string OneNameProblem(const Manifest& before, const Manifest& after, const std::vector<Pair>& pairs) {
    const Steps forward = StepsOf(pairs, false);
    std::string problem;
    std::set<std::string> claimed;
    std::size_t topLevel = 0;
    for (const auto& [name, what] : before) {
        if (name.find('/') != std::string::npos) {
            continue;
        }
        ++topLevel;
        std::set<std::string> names = Carried(name, forward);
        // Carried leaves out the starting name, but an entry that was not renamed, or came back to
        // its old name, is still found there.
        names.insert(name);
        int found = 0;
        for (const std::string& candidate : names) {
            auto now = after.find(candidate);
            if (now != after.end() && now->second == what) {
                ++found;
                // Two entries with equal contents could both be matched to one surviving name;
                // claiming each name once shows that one of them is missing.
                if (!claimed.insert(candidate).second) {
                    problem += candidate + " holds two entries\n";
                }
            }
        }
        if (found != 1) {
            problem += name + " is under " + std::to_string(found) + " names\n";
        }
    }
    // The loop above starts from the old entries only, so an extra one that no pair leads to shows
    // up just in this total.
    std::size_t afterTopLevel = 0;
    for (const auto& entry : after) {
        afterTopLevel += entry.first.find('/') == std::string::npos ? 1 : 0;
    }
    if (afterTopLevel != topLevel) {
        problem += std::to_string(topLevel) + " entries before, " + std::to_string(afterTopLevel) + " after\n";
    }
    return problem;
}

// Lists, separated by commas, the entries whose manifest text contains the checksum of content,
// leaving out those below kept. An empty result means there are none.
std::string HoldersOutside(const std::string& root, const std::string& kept, const std::string& content) {
    const std::string sum = Checksum(content);
    // The slash keeps a sibling whose name merely starts with kept, such as "keep2" beside "keep",
    // from being passed over.
    const std::string inside = kept + "/";
    std::string holders;
    for (const auto& [name, what] : TakeManifest(root)) {
        if (name.compare(0, inside.size(), inside) != 0 && what.find(sum) != std::string::npos) {
            holders += (holders.empty() ? "" : ", ") + name;
        }
    }
    return holders;
}

}  // namespace e2e

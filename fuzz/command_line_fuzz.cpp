// Fuzzes the Windows command-line splitter under a single-byte code page and
// under code page 932. For a fuzzed command line: the program path is
// element 0, and the arguments, laid end to end, are a subsequence of the
// line (so no argument holds a byte that the line lacks, and none comes
// from past its end). For a fuzzed argument vector: quoting it by the
// splitter's own rules and splitting the line gives the vector back, after
// "dm" and after a fuzzed program name of any quotes, backslashes and
// double-byte characters alike, since the name is one word skipped whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "fuzz_support.h"

namespace {

const std::string kModule = "C:\\tools\\datemark.exe";

bool IsLead(const platform::LeadByteTable& table, char byte) {
    return table.isLead[static_cast<unsigned char>(byte)];
}

// True when a ends with a lead byte that has no second byte: such an
// argument can only be the last one of a line, where nothing follows it.
bool EndsWithLoneLead(const std::string& a, const platform::LeadByteTable& table) {
    return !fuzz::EndsOnBoundary(a, table);
}

// Quotes one argument so that the splitter reads it back unchanged: the
// whole argument in one stretch, each double quote as \", a double-byte
// character copied as its two bytes, and a closing run of backslashes put
// after the stretch, where no double quote follows it.
std::string Quote(const std::string& argument, const platform::LeadByteTable& table) {
    std::vector<std::string> units;
    for (std::size_t i = 0; i < argument.size();) {
        std::size_t width = IsLead(table, argument[i]) && i + 1 < argument.size() ? 2 : 1;
        units.push_back(argument.substr(i, width));
        i += width;
    }
    std::size_t bodyEnd = units.size();
    while (bodyEnd > 0 && units[bodyEnd - 1] == "\\") {
        --bodyEnd;
    }
    std::string out = "\"";
    for (std::size_t k = 0; k < bodyEnd; ++k) {
        out += units[k] == "\"" ? "\\\"" : units[k];
    }
    out += '"';
    out.append(units.size() - bodyEnd, '\\');
    return out;
}

std::string QuoteLine(const std::vector<std::string>& args, const platform::LeadByteTable& table,
                      const std::string& programName = "dm") {
    std::string line = programName;
    for (const std::string& a : args) {
        line += ' ';
        line += Quote(a, table);
    }
    return line;
}

// Makes one program-name word of the fuzzed bytes, read in characters of
// the table: each quote stays and opens or closes a stretch, each blank or
// tab outside a stretch is put in a stretch of its own, a stretch still open
// at the end is closed, and a lead byte without its second byte is dropped
// (it would take the blank after the name along).
std::string ProgramName(const std::string& bytes, const platform::LeadByteTable& table) {
    std::string name;
    bool inStretch = false;
    for (std::size_t i = 0; i < bytes.size();) {
        if (IsLead(table, bytes[i])) {
            if (i + 1 < bytes.size()) {
                name += bytes.substr(i, 2);
            }
            i += 2;
            continue;
        }
        const char byte = bytes[i++];
        if (byte == '"') {
            inStretch = !inStretch;
        }
        if (!inStretch && (byte == ' ' || byte == '\t')) {
            name += '"';
            name += byte;
            name += '"';
        } else {
            name += byte;
        }
    }
    if (inStretch) {
        name += '"';
    }
    return name;
}

std::string DescribeArgs(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        out += "\n  [" + fuzz::Hex(a) + "]";
    }
    return out;
}

void CheckLine(const std::string& raw, const platform::LeadByteTable& table) {
    const std::string line(raw.c_str());
    std::vector<std::string> args = {"stale", "stale"};
    SplitCommandLine(raw, kModule, table, args);
    const std::string detail = "line " + fuzz::Hex(line) + DescribeArgs(args);
    FUZZ_CHECK(!args.empty() && args[0] == kModule, detail);

    std::size_t at = 0;
    for (std::size_t k = 1; k < args.size(); ++k) {
        for (char byte : args[k]) {
            FUZZ_CHECK(byte != '\0', detail);
            at = line.find(byte, at);
            FUZZ_CHECK(at != std::string::npos, detail);
            ++at;
        }
    }

    // What the splitter gave, quoted again, splits into the same arguments.
    std::vector<std::string> given(args.begin() + 1, args.end());
    for (const std::string& a : given) {
        if (EndsWithLoneLead(a, table)) {
            return;
        }
    }
    std::vector<std::string> again;
    SplitCommandLine(QuoteLine(given, table), kModule, table, again);
    FUZZ_CHECK(std::vector<std::string>(again.begin() + 1, again.end()) == given, detail + DescribeArgs(again));
}

// The fuzzed bytes cut at each NUL, with no piece ending in a lone lead byte.
std::vector<std::string> Pieces(const std::string& raw, const platform::LeadByteTable& table) {
    std::vector<std::string> wanted;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == '\0') {
            wanted.push_back(raw.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    for (std::string& a : wanted) {
        if (EndsWithLoneLead(a, table)) {
            a.pop_back();
        }
    }
    return wanted;
}

void CheckVector(const std::string& raw, const platform::LeadByteTable& table) {
    // The pieces are the arguments.
    const std::vector<std::string> wanted = Pieces(raw, table);
    const std::string line = QuoteLine(wanted, table);
    std::vector<std::string> args;
    SplitCommandLine(line, kModule, table, args);
    FUZZ_CHECK(std::vector<std::string>(args.begin() + 1, args.end()) == wanted,
               "line " + fuzz::Hex(line) + DescribeArgs(wanted) + "\n got" + DescribeArgs(args));
}

void CheckNamedVector(const std::string& raw, const platform::LeadByteTable& table) {
    // The first piece makes the program name and the others are the
    // arguments; nothing of the name may be left among them.
    std::vector<std::string> wanted = Pieces(raw, table);
    const std::string name = ProgramName(wanted.front(), table);
    wanted.erase(wanted.begin());
    const std::string line = QuoteLine(wanted, table, name);
    std::vector<std::string> args = {"stale"};
    SplitCommandLine(line, kModule, table, args);
    FUZZ_CHECK(!args.empty() && args[0] == kModule, "line " + fuzz::Hex(line));
    FUZZ_CHECK(std::vector<std::string>(args.begin() + 1, args.end()) == wanted,
               "line " + fuzz::Hex(line) + DescribeArgs(wanted) + "\n got" + DescribeArgs(args));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const platform::LeadByteTable* tables[] = {&fuzz::SingleByteTable(), &fuzz::CodePage932Table()};
    for (const platform::LeadByteTable* table : tables) {
        CheckLine(raw, *table);
        CheckVector(raw, *table);
        CheckNamedVector(raw, *table);
    }
    return 0;
}

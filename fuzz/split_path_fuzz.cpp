// Fuzzes SplitPath and the new names built from it, under a single-byte code
// page and under code page 932, with properties that hold for every input:
// parts within their capacities and ending on a character boundary, the
// parts rebuilding every path that is short enough and not cut, the cut
// rules for long paths and a lone trailing lead byte, and a stamped name
// that is never composed from a partial split.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "naming/naming.h"

namespace {

std::string Describe(const std::string& path, const PathParts& parts) {
    return "path " + fuzz::Hex(path) + "\n  drive " + fuzz::Hex(parts.drive) + "\n  dir " + fuzz::Hex(parts.dir) +
           "\n  name " + fuzz::Hex(parts.name) + "\n  ext " + fuzz::Hex(parts.ext);
}

bool SameParts(const PathParts& a, const PathParts& b) {
    return a.drive == b.drive && a.dir == b.dir && a.name == b.name && a.ext == b.ext;
}

// True when the part occurs in the path at a position where a character
// starts, as the path reads forward under the table.
bool StartsOnCharacter(const std::string& path, const std::string& part, const platform::LeadByteTable& table) {
    for (std::size_t i = 0; i < path.size();) {
        if (path.compare(i, part.size(), part) == 0) {
            return true;
        }
        i += table.isLead[static_cast<unsigned char>(path[i])] ? 2 : 1;
    }
    return false;
}

void CheckOneTable(const std::string& raw, const platform::LeadByteTable& table) {
    // The Windows build's rules, under which a lead byte takes any byte after
    // it, as the boundary checks below read the path.
    const platform::PathRules rules = WindowsPathRules(table);
    // The split reads the path as a C string: what follows a NUL is not part
    // of it. The raw bytes are handed over all the same, so that a read past
    // the NUL would show.
    const std::string path(raw.c_str());

    PathParts parts;
    SplitPath(raw, rules, parts);
    const std::string detail = Describe(path, parts);

    // A record that held other parts must come out the same.
    PathParts reused{"Z:", std::string(300, 'd'), std::string(300, 'n'), std::string(300, 'e')};
    SplitPath(raw, rules, reused);
    FUZZ_CHECK(SameParts(parts, reused), detail);

    FUZZ_CHECK(parts.drive.size() <= kDriveLimit, detail);
    FUZZ_CHECK(parts.dir.size() <= rules.partLimit, detail);
    FUZZ_CHECK(parts.name.size() <= rules.partLimit, detail);
    FUZZ_CHECK(parts.ext.size() <= rules.partLimit, detail);

    // No part ends inside a double-byte character, and each one is text of
    // the path that begins where a character begins.
    const std::string* all[] = {&parts.drive, &parts.dir, &parts.name, &parts.ext};
    for (const std::string* part : all) {
        FUZZ_CHECK(fuzz::EndsOnBoundary(*part, table), detail);
        FUZZ_CHECK(part->empty() || StartsOnCharacter(path, *part, table), detail);
    }

    const bool endsOnBoundary = fuzz::EndsOnBoundary(path, table);
    if (path.size() <= rules.splitLimit && endsOnBoundary) {
        // A part that had to be cut comes out with 254 or 255 bytes, so when
        // every part is shorter, or the path itself is too short to hold a
        // part over the limit, nothing was cut and the parts are the path.
        const std::size_t cutSize = rules.partLimit - 1;
        const bool nothingCut = path.size() <= rules.partLimit ||
                                (parts.dir.size() < cutSize && parts.name.size() < cutSize && parts.ext.size() < cutSize);
        if (nothingCut) {
            FUZZ_CHECK(parts.drive + parts.dir + parts.name + parts.ext == path, detail);
            FUZZ_CHECK(SplitIsWhole(path, parts) == 1, detail);
        }
    }
    if (path.size() <= rules.splitLimit && !endsOnBoundary) {
        // A lone lead byte at the end is split as if it were absent.
        PathParts shorter;
        SplitPath(path.substr(0, path.size() - 1), rules, shorter);
        FUZZ_CHECK(SameParts(parts, shorter), detail);
    }
    if (path.size() > rules.splitLimit) {
        // A long path splits as its first 260 bytes, or its first 259 when
        // the 260th byte begins a double-byte character.
        std::size_t i = 0;
        while (i < rules.splitLimit - 1) {
            i += table.isLead[static_cast<unsigned char>(path[i])] ? 2 : 1;
        }
        const bool leadAt260th = i == rules.splitLimit - 1 && table.isLead[static_cast<unsigned char>(path[i])];
        PathParts prefix;
        SplitPath(path.substr(0, leadAt260th ? rules.splitLimit - 1 : rules.splitLimit), rules, prefix);
        FUZZ_CHECK(SameParts(parts, prefix), detail);
    }

    // A new name is accepted only when it keeps every byte of the source,
    // with the stamp put in between the base name and the extension (or
    // before the base name), and fits its capacity.
    const std::string stamp = "20261220093015";
    for (int stampFirst = 0; stampFirst <= 1; ++stampFirst) {
        std::string destination;
        if (ComposeNewName(path, stampFirst, stamp, rules, destination) != 1) {
            continue;
        }
        const std::string newName = stampFirst == 1 ? stamp + parts.name : parts.name + stamp;
        FUZZ_CHECK(destination == parts.drive + parts.dir + newName + parts.ext, detail);
        FUZZ_CHECK(destination.size() <= rules.pathLimit, detail);
        std::string withoutStamp = destination;
        withoutStamp.erase(parts.drive.size() + parts.dir.size() + (stampFirst == 1 ? 0 : parts.name.size()),
                           stamp.size());
        FUZZ_CHECK(withoutStamp == path, detail + "\n  destination " + fuzz::Hex(destination));
    }

    // The walk composes an entry's new name from the name alone once its
    // prefix is split, with the answer and the destination of the whole
    // path. (A prefix of fewer than two bytes would hold no drive, where
    // the whole path's split may take a colon of the name for one.)
    const std::size_t start = AfterLastSeparator(path, rules);
    if (start >= 2 && start < path.size() && path.find('\0') == std::string::npos) {
        PrefixSplit split;
        SplitPrefix(path.substr(0, start), rules, split);
        for (int stampFirst = 0; stampFirst <= 1; ++stampFirst) {
            std::string whole;
            const int wholeResult = ComposeNewName(path, stampFirst, stamp, rules, whole);
            std::string newName;
            std::string destination;
            const int result = ComposeEntryName(split, path.data() + start, path.size() - start, stampFirst, stamp,
                                                rules, newName, destination);
            FUZZ_CHECK(result == wholeResult, detail);
            FUZZ_CHECK(destination == whole, detail + "\n  destination " + fuzz::Hex(destination));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    CheckOneTable(raw, fuzz::SingleByteTable());
    CheckOneTable(raw, fuzz::CodePage932Table());
    return 0;
}

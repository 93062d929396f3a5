// The pairs that a run reported, held against the manifests of its
// directory taken before and after it (files.h), so that a case can show
// that no content was lost and that only reported names changed.
#pragma once

#include <string>
#include <vector>

#include "files.h"

namespace e2e {

struct Pair {
    std::string from;  // names relative to the directory the walk acted in
    std::string to;
};

// The From and To lines of the output, each path with the line feeds that
// the output expands to the build's line end turned back. Every byte of the output must
// belong to a pair; the pairs come back as they were printed.
bool ParsePairs(const std::string& out, std::vector<Pair>& fullPaths);

// The pairs with the directory prefix (as the program spells it) taken off;
// a test failure for output that is not made of pairs, or for a pair
// outside the directory.
std::vector<Pair> RelativePairs(const std::string& out, const std::string& linuxDirectory);

std::size_t CountOf(const std::string& text, const std::string& piece);

// Empty when nothing was lost: every entry after the run is either one of
// before, unchanged, or what reported pairs made of one of before (its
// copy, or the same entry under its new name, with everything in it); each
// entry of before that is gone was renamed by reported pairs; and each
// reported pair was either carried out or answered by one failure message,
// failures in all (a negative count is not checked).
std::string DataLossProblem(const Manifest& before, const Manifest& after, const std::vector<Pair>& pairs, bool copy,
                            long failures);

// Empty when each top-level entry of before is, after renames only, under
// exactly one name that the reported pairs lead to from its own, with its
// contents, no two of them under one name, and nothing else is there.
std::string OneNameProblem(const Manifest& before, const Manifest& after, const std::vector<Pair>& pairs);

// The entries under root, outside the folder kept (a name relative to
// root), that hold content: empty when no copy of it got out.
std::string HoldersOutside(const std::string& root, const std::string& kept, const std::string& content);

}  // namespace e2e

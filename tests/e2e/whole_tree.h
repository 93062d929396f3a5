// A folder tree of every kind of entry that a folder copy carries, and its
// description entry by entry, by which a copy is compared with cp -a's copy
// of the same tree.
#pragma once

#include <map>
#include <string>

namespace e2e {

// Makes a folder at path, as root, that holds files and folders, links (one
// that leads nowhere), FIFOs, pairs and triples of hard links across its
// subfolders, files with set-id bits (root's, and nobody's with nobody's
// group), a sparse file, an ACL on a file and a default ACL on a folder,
// with a file and a FIFO that inherited it, extended attributes on a file
// and a folder, a read-only folder and a set-group-id one. Every entry gets
// an access time and a write time of its own, to the nanosecond, and the
// same each time the tree is made. Returns "" or what could not be made.
std::string MakeWholeTree(const std::string& path);

// Each entry below path by its relative name (path itself as "."), as
// fields that the copies are compared by: type and mode, owner and group,
// size, blocks, access and write times, each extended attribute (ACLs among
// them) by a checksum of its value, a link's target, the link count, and the
// names below path that share the entry's inode. Each entry is looked at
// before it is read or listed, so that the description moves no access time
// that it shows.
using WholeDescription = std::map<std::string, std::map<std::string, std::string>>;
WholeDescription DescribeWhole(const std::string& path);

// One line for each field of an entry that differs between two descriptions:
// "entry field: left | right", with "(none)" for a field or an entry that
// one of them lacks; "" where they are the same.
std::string DifferenceTable(const WholeDescription& left, const WholeDescription& right);

}  // namespace e2e

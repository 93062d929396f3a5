// Small helpers on Linux paths for setting up a case and reading what a run
// left: a temporary directory of the case's own, files, times, links, a
// small file system and the manifest of a tree.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes nested directories below base, each name at most 200 bytes, until
// the program sees a path of exactly length bytes, and returns its Linux
// path; empty when base is already longer or the length cannot be reached.
std::string MakeDirectoryOfLength(const std::string& base, std::size_t length);

void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool Exists(const std::string& path);       // lstat succeeds
bool IsDirectory(const std::string& path);  // stat says folder
void MakeDirectory(const std::string& path);
// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> ListNames(const std::string& path);
// The names in a directory in the order the directory lists them.
std::vector<std::string> ListNamesInDirectoryOrder(const std::string& path);

// The last-access and last-write times of a path, nanoseconds since 1970.
struct Times {
    long long access = 0;
    long long write = 0;
};
Times GetTimes(const std::string& path);
void SetTimes(const std::string& path, long long accessNs, long long writeNs);

bool IsSymlink(const std::string& path);
std::string ReadLink(const std::string& path);
void MakeSymlink(const std::string& target, const std::string& path);
void MakeFifo(const std::string& path);
bool IsFifo(const std::string& path);
// The permission bits of path (links not followed).
unsigned ModeBits(const std::string& path);
void SetModeBits(const std::string& path, unsigned mode);
// A small tmpfs mounted on a directory (made first) for as long as the
// object lives; mounted is false where it could not be mounted.
struct SmallFileSystem {
    std::string path;
    bool mounted = false;
    SmallFileSystem(const std::string& at, const char* size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
};

// Makes the user nobody the owner of path. A suite that does not run as
// root leaves the path its own user's, which is already not root's.
void GiveToNobody(const std::string& path);

// 64-bit FNV-1a of the bytes and their number: enough to tell contents
// apart in a manifest.
std::string Checksum(const std::string& bytes);

// Every entry below a directory by its relative path: "F checksum" for a
// file, "D" for a folder, "L target" for a link (links are not followed),
// "P" for a FIFO (never opened) and "O" for any other node.
using Manifest = std::map<std::string, std::string>;

// Reading a directory as root goes past its permission bits, so a manifest
// can be taken of a directory that the run itself may not read.
Manifest TakeManifest(const std::string& root);

// The tree below path as text, for comparing with an expected tree: one
// line for each entry of its manifest, in the manifest's order, with a
// file's contents in place of their checksum ("a.txt file: abc", "d
// folder", "l link -> a.txt", "p fifo").
std::string DescribeTree(const std::string& path);

// One entry and, for a folder, the tree below it, in the same words:
// "file: abc", "link -> a.txt", "folder" and the lines of the tree, or
// "(missing)".
std::string DescribeEntry(const std::string& path);

}  // namespace e2e

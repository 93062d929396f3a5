// The tree of every kind of entry that a folder copy carries, and its
// description entry by entry, looked at before anything in it is read.
#include "whole_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "files.h"
#include "process.h"
#include "target.h"

namespace e2e {
namespace {

constexpr long long kSecond = 1000000000LL;

bool Made(int result, const std::string& what, std::string& problem) {
    if (result != 0 && problem.empty()) {
        problem = what + ": " + std::strerror(errno);
    }
    return result == 0;
}

// The entries of the tree below path by relative name, each looked at
// before it is listed, as DescribeWhole needs.
void Collect(const std::string& root, const std::string& relative, std::vector<std::string>& names,
             std::vector<struct stat>& seen) {
    const std::string path = relative == "." ? root : root + "/" + relative;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    names.push_back(relative);
    seen.push_back(st);
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : ListNames(path)) {
            Collect(root, relative == "." ? name : relative + "/" + name, names, seen);
        }
    }
}

}  // namespace

std::string MakeWholeTree(const std::string& path) {
    std::string problem;
    auto file = [&](const std::string& name, const std::string& bytes) { WriteFileBytes(path + "/" + name, bytes); };
    auto at = [&](const std::string& name) { return path + "/" + name; };
    MakeDirectory(path);
    for (const char* folder : {"a", "a/b", "c", "acl", "ro", "sg"}) {
        MakeDirectory(at(folder));
    }
    file("f1", "hello");
    file("a/f2", "two");
    file("a/b/f3", std::string(5000, 'x'));
    MakeSymlink("f1", at("link"));
    MakeSymlink("nowhere", at("dangling"));
    MakeSymlink("../f1", at("a/up"));
    Made(mkfifo(at("pipe").c_str(), 0644), "mkfifo", problem);
    Made(mkfifo(at("a/pipe2").c_str(), 0600), "mkfifo", problem);
    // A pair across two folders, a triple across three, a pair in one, and
    // a file whose second name lies outside the tree, which a copy of the
    // tree does not hold.
    file("p1", "pair");
    Made(link(at("p1").c_str(), at("a/p1b").c_str()), "link", problem);
    file("a/t1", "triple");
    Made(link(at("a/t1").c_str(), at("c/t2").c_str()), "link", problem);
    Made(link(at("a/t1").c_str(), at("a/b/t3").c_str()), "link", problem);
    file("c/s1", "same folder");
    Made(link(at("c/s1").c_str(), at("c/s2").c_str()), "link", problem);
    file("o1", "one name outside");
    Made(link(at("o1").c_str(), (path + ".outside").c_str()), "link", problem);
    // Set-id files, root's and nobody's; a change of owner clears the bits,
    // so they come last.
    file("suid", "root's program");
    Made(chmod(at("suid").c_str(), 04755), "chmod", problem);
    file("c/nobodys", "nobody's program");
    Made(chown(at("c/nobodys").c_str(), NobodyUid(), NobodyGid()), "chown", problem);
    Made(chmod(at("c/nobodys").c_str(), 06750), "chmod", problem);
    // Eight MiB with four bytes of data in the middle.
    const int sparse = open(at("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Made(sparse < 0 ? -1 : 0, "sparse", problem)) {
        Made(ftruncate(sparse, 8 << 20) == 0 && pwrite(sparse, "data", 4, 1 << 20) == 4 ? 0 : -1, "sparse", problem);
        close(sparse);
    }
    Made(setxattr(at("a/f2").c_str(), "user.note", "kept", 4, 0), "setxattr", problem);
    Made(setxattr(at("a").c_str(), "user.folder", "kept", 4, 0), "setxattr", problem);
    file("acl/file", "acl");
    if (Shell("setfacl -m u:nobody:r " + Quoted(at("acl/file")) + " && setfacl -d -m u:nobody:rx " +
              Quoted(at("acl"))) != 0 &&
        problem.empty()) {
        problem = "setfacl failed";
    }
    file("acl/inherits", "inherited");
    Made(mkfifo(at("acl/fifo").c_str(), 0640), "mkfifo", problem);
    file("ro/x", "read-only folder");
    Made(chmod(at("sg").c_str(), 02775), "chmod", problem);
    file("sg/in", "in a set-group-id folder");
    // Times last, each entry its own, deepest first, so that nothing made
    // afterwards moves a folder's; the read-only folder's bits last of all.
    std::vector<std::string> names;
    std::vector<struct stat> seen;
    Collect(path, ".", names, seen);
    for (std::size_t k = names.size(); k-- > 0;) {
        const long long n = static_cast<long long>(k) + 1;
        SetTimes(names[k] == "." ? path : at(names[k]), 1500000000LL * kSecond + n * 1000003LL,
                 1400000000LL * kSecond + n * 2000011LL);
    }
    Made(chmod(at("ro").c_str(), 0555), "chmod", problem);
    return problem;
}

WholeDescription DescribeWhole(const std::string& path) {
    std::vector<std::string> names;
    std::vector<struct stat> seen;
    Collect(path, ".", names, seen);
    WholeDescription description;
    std::map<std::pair<dev_t, ino_t>, std::set<std::string>> sharing;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (!S_ISDIR(seen[k].st_mode)) {
            sharing[{seen[k].st_dev, seen[k].st_ino}].insert(names[k]);
        }
    }
    for (std::size_t k = 0; k < names.size(); ++k) {
        const struct stat& st = seen[k];
        const std::string full = names[k] == "." ? path : path + "/" + names[k];
        auto& fields = description[names[k]];
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
        fields["mode"] = mode;
        fields["owner"] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
        fields["size"] = std::to_string(static_cast<long long>(st.st_size));
        fields["blocks"] = std::to_string(static_cast<long long>(st.st_blocks));
        fields["atime"] = std::to_string(st.st_atim.tv_sec * kSecond + st.st_atim.tv_nsec);
        fields["mtime"] = std::to_string(st.st_mtim.tv_sec * kSecond + st.st_mtim.tv_nsec);
        fields["links"] = std::to_string(static_cast<long long>(st.st_nlink));
        if (S_ISLNK(st.st_mode)) {
            fields["target"] = ReadLink(full);
        }
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
            std::string shared;
            for (const std::string& name : sharing[{st.st_dev, st.st_ino}]) {
                shared += (shared.empty() ? "" : ",") + name;
            }
            fields["names"] = shared;
        }
        if (S_ISREG(st.st_mode)) {
            fields["data"] = Checksum(ReadFileBytes(full));
        }
        char list[4096];
        const ssize_t length = llistxattr(full.c_str(), list, sizeof list);
        for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(list + at)) + 1) {
            char value[4096];
            const ssize_t size = lgetxattr(full.c_str(), list + at, value, sizeof value);
            fields[std::string("xattr ") + (list + at)] =
                Checksum(std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0));
        }
    }
    return description;
}

std::string DifferenceTable(const WholeDescription& left, const WholeDescription& right) {
    std::set<std::string> entries;
    for (const auto& entry : left) {
        entries.insert(entry.first);
    }
    for (const auto& entry : right) {
        entries.insert(entry.first);
    }
    const std::map<std::string, std::string> none;
    std::string table;
    for (const std::string& entry : entries) {
        const auto l = left.find(entry);
        const auto r = right.find(entry);
        const auto& lf = l != left.end() ? l->second : none;
        const auto& rf = r != right.end() ? r->second : none;
        if (l == left.end() || r == right.end()) {
            table += entry + ": " + (l == left.end() ? "(none)" : "present") + " | " +
                     (r == right.end() ? "(none)" : "present") + "\n";
            continue;
        }
        std::set<std::string> fields;
        for (const auto& field : lf) {
            fields.insert(field.first);
        }
        for (const auto& field : rf) {
            fields.insert(field.first);
        }
        for (const std::string& field : fields) {
            const auto lv = lf.find(field);
            const auto rv = rf.find(field);
            const std::string a = lv != lf.end() ? lv->second : "(none)";
            const std::string b = rv != rf.end() ? rv->second : "(none)";
            if (a != b) {
                table += entry + " " + field + ": " + a + " | " + b + "\n";
            }
        }
    }
    return table;
}

}  // namespace e2e

// File-system traits: the one table of what the file systems that the layer
// knows can do, the choice of its row for a directory, and the one reading
// of the errno values by which a file system says that it lacks a means.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files/traits.h"

namespace platform {
namespace posix {

namespace {

constexpr long kSecond = 1000000000L;

void Works(FileSystemTraits& traits, RenameStep step, Ability ability) {
    traits.stepWorks[static_cast<int>(step)] = ability;
}

// ext4, XFS, Btrfs and tmpfs: the kernel's own file systems with every
// means, and times to the nanosecond that a close leaves alone. A hard link
// may still be refused for one file (protected_hardlinks), so it is tried.
FileSystemTraits LocalTraits(const char* name) {
    FileSystemTraits traits;
    traits.name = name;
    Works(traits, RenameStep::NoReplaceRename, Ability::Yes);
    traits.unnamedFile = Ability::Yes;
    traits.modeBits = Ability::Yes;
    traits.times = Ability::Yes;
    traits.timeSurvivesClose = Ability::Yes;
    traits.keepsOwners = true;
    return traits;
}

// The kernel's vfat and msdos: no hard links and no extended attributes,
// and last-write times to 2 seconds.
FileSystemTraits KernelFatTraits() {
    FileSystemTraits traits;
    traits.name = "fat";
    traits.renameSteps[0] = RenameStep::NoReplaceRename;
    traits.renameSteps[1] = RenameStep::MoveOntoReservation;
    traits.renameSteps[2] = RenameStep::End;
    Works(traits, RenameStep::LinkThenUnlink, Ability::No);
    traits.xattrs = Ability::No;
    traits.times = Ability::Yes;
    traits.timeSurvivesClose = Ability::Yes;
    traits.timeGrain = 2 * kSecond;
    return traits;
}

// FAT through fusefat. Its rename onto an existing file leaves directory
// slots behind, and once the directory has to grow it writes them over the
// data of another file (seen with 200 files in one folder of a 64 MiB
// image), so no reservation is used: the name is checked to be free just
// before a plain rename, as mv -n does. Its rename of a folder empties the
// folder, so no folder is renamed, and a folder copy is built in place.
FileSystemTraits FusefatTraits() {
    FileSystemTraits traits;
    traits.name = "fusefat";
    traits.renameSteps[2] = RenameStep::CheckThenRename;
    traits.foldersMayBeRenamed = false;
    traits.folderReplace = Ability::No;
    traits.timeGrain = 2 * kSecond;
    return traits;
}

}  // namespace

bool TypeNeedsDriver(unsigned long type) {
    return type == kFuseType;
}

FileSystemTraits TraitsFor(unsigned long type, const std::string& driver) {
    switch (type) {
        case kExt4Type:
            return LocalTraits("ext4");
        case kXfsType:
            return LocalTraits("xfs");
        case kBtrfsType:
            return LocalTraits("btrfs");
        case kTmpfsType:
            return LocalTraits("tmpfs");
        case kFatType:
            return KernelFatTraits();
        case kFuseType:
            if (driver == "fuse.fusefat") {
                return FusefatTraits();
            }
            if (driver == "fuse.sshfs") {
                // SFTP carries whole seconds.
                FileSystemTraits traits;
                traits.name = "sshfs";
                traits.handlesArePaths = true;
                traits.timeGrain = kSecond;
                return traits;
            }
            break;
        default:
            break;
    }
    // Any other file system is found out by trying, means by means.
    return FileSystemTraits();
}

int MountLineType(const std::string& line, const std::string& device, std::string& type) {
    // "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS ... - TYPE SOURCE ..."
    std::size_t field = 0;
    for (int skip = 0; skip < 2; ++skip) {
        field = line.find(' ', field);
        if (field == std::string::npos) {
            return 0;
        }
        ++field;
    }
    if (line.compare(field, device.size(), device) != 0 || line.size() <= field + device.size() ||
        line[field + device.size()] != ' ') {
        return 0;
    }
    const std::size_t separator = line.find(" - ", field);
    if (separator == std::string::npos) {
        return 0;
    }
    const std::size_t start = separator + 3;
    const std::size_t end = line.find(' ', start);
    if (end == std::string::npos || end == start) {
        return 0;
    }
    type = line.substr(start, end - start);
    return 1;
}

FileSystemTraits ReadTraits(int directoryFd) {
    struct statfs fs;
    if (fstatfs(directoryFd, &fs) != 0) {
        return FileSystemTraits();
    }
    const auto type = static_cast<unsigned long>(fs.f_type);
    std::string driver;
    struct stat st;
    if (TypeNeedsDriver(type) && fstat(directoryFd, &st) == 0) {
        char device[32];
        const int length = std::snprintf(device, sizeof device, "%u:%u", major(st.st_dev), minor(st.st_dev));
        std::FILE* table = length > 0 && static_cast<std::size_t>(length) < sizeof device
                               ? std::fopen("/proc/self/mountinfo", "re")
                               : nullptr;
        if (table != nullptr) {
            char* line = nullptr;
            std::size_t capacity = 0;
            ssize_t got = 0;
            while (driver.empty() && (got = getline(&line, &capacity, table)) > 0 && line != nullptr) {
                MountLineType(std::string(line, static_cast<std::size_t>(got)), device, driver);
            }
            std::free(line);
            // A table that was read to the end has said what it had to say,
            // so a failure to close it changes nothing.
            static_cast<void>(std::fclose(table));
        }
    }
    return TraitsFor(type, driver);
}

Answer Classify(Means means, int error) {
    // The answers of a call that the kernel or the file system lacks.
    const bool lacking = error == ENOSYS || error == EOPNOTSUPP;
    switch (means) {
        case Means::None:
            return Answer::Failure;
        case Means::NoReplaceRename:
        case Means::HoleMap:
        case Means::ListAttributes:
            return lacking || error == EINVAL ? Answer::NotOffered : Answer::Failure;
        case Means::UnnamedFile:
            // EISDIR: a kernel older than O_TMPFILE reads it as O_DIRECTORY.
            return lacking || error == EINVAL || error == EISDIR ? Answer::NotOffered : Answer::Failure;
        case Means::HardLink:
            // Too many links is a matter of this one file, not of the
            // directory; EPERM may be either, and narrows only while links
            // have not worked here.
            if (error == EMLINK) {
                return Answer::NotForThisEntry;
            }
            return lacking || error == EPERM ? Answer::NotOffered : Answer::Failure;
        case Means::LinkByDescriptor:
            // Without the right to link by descriptor, the same link can be
            // made through the descriptor's name in /proc.
            return error == ENOENT || error == EPERM ? Answer::NotForThisEntry : Answer::Failure;
        case Means::LinkThroughProc:
            // Only an existing name is the act's own failure: any other
            // answer leaves the named copy to be tried.
            return error == EEXIST ? Answer::Failure : Answer::NotOffered;
        case Means::KernelCopy:
            return lacking || error == EINVAL || error == EXDEV || error == EPERM ? Answer::NotOffered
                                                                                  : Answer::Failure;
        case Means::DefaultAcl:
            return lacking || error == EINVAL || error == ENODATA ? Answer::NotOffered : Answer::Failure;
        case Means::HoldAttribute:
            // EPERM may concern this entry alone (fusefat, vfat without
            // "quiet"), so it narrows nothing.
            if (error == EPERM) {
                return Answer::NotForThisEntry;
            }
            return lacking ? Answer::NotOffered : Answer::Failure;
        case Means::GiveOwner:
            // The process may not give this owner (no CAP_CHOWN), or the
            // file system cannot hold it.
            if (error == EPERM || error == EINVAL) {
                return Answer::NotForThisEntry;
            }
            return lacking ? Answer::NotOffered : Answer::Failure;
        case Means::FolderOntoFolder:
            return error == EPERM ? Answer::NotOffered : Answer::Failure;
    }
    return Answer::Failure;
}

}  // namespace posix
}  // namespace platform

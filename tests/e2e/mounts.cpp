// Mounting the file systems of the matrix, and the matrix's fixture (see
// mounts.h).
#include "mounts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace e2e {

void PrintTo(const FileSystem& kind, std::ostream* out) {
    *out << kind.name;
}

std::string NameOf(const ::testing::TestParamInfo<FileSystem>& info) {
    return info.param.name;
}

std::string FindProgram(const std::string& name) {
    std::string path;
    if (Shell("command -v " + name, &path) != 0) {
        return std::string();
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) {
        path.pop_back();
    }
    return path;
}

namespace {

// Makes a sparse image of that many MiB and a file system on it.
std::string MakeImage(const std::string& image, int mebibytes, const std::string& mkfs) {
    std::string output;
    if (Shell("truncate -s " + std::to_string(mebibytes) + "M " + Quoted(image), &output) != 0) {
        return "truncate: " + output;
    }
    if (Shell(mkfs + " " + Quoted(image), &output) != 0) {
        return mkfs + ": " + output;
    }
    return std::string();
}

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
}

bool Listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

}  // namespace

MountedFileSystem::~MountedFileSystem() {
    if (mounted) {
        // A FUSE driver may still be busy with the last close; a lazy
        // unmount is the last resort, so that nothing stays mounted.
        bool undone = false;
        for (int attempt = 0; attempt < 50 && !undone; ++attempt) {
            undone = umount2(point.c_str(), 0) == 0 || errno == EINVAL;
            if (!undone) {
                usleep(100 * 1000);
            }
        }
        if (!undone) {
            ADD_FAILURE() << point << " could not be unmounted: " << std::strerror(errno);
            umount2(point.c_str(), MNT_DETACH);
        }
    }
    if (!loopDevice.empty()) {
        // The FUSE driver lets go of the device once it has written
        // everything back, a moment after the unmount.
        std::string output;
        bool released = false;
        for (int attempt = 0; attempt < 50 && !released; ++attempt) {
            released = Shell("losetup -d " + loopDevice, &output) == 0;
            if (!released) {
                usleep(100 * 1000);
            }
        }
        if (!released) {
            ADD_FAILURE() << loopDevice << " could not be released: " << output;
        }
    }
    // The kernel may detach a released device a moment later, when its
    // last user has closed it, so the check waits a little for that.
    std::string attached;
    for (int attempt = 0; attempt < 50 && !image.empty(); ++attempt) {
        if (Shell("losetup -j " + Quoted(image), &attached) != 0) {
            attached.clear();  // losetup itself failed: nothing to say about the image
        }
        if (attached.empty()) {
            break;
        }
        usleep(100 * 1000);
    }
    EXPECT_EQ(attached, "") << "a loop device still holds " << image;
    if (sshd > 0) {
        kill(sshd, SIGTERM);
        waitpid(sshd, nullptr, 0);
    }
}

namespace {

std::string MountKernel(MountedFileSystem& fs, const std::string& type, int mebibytes, const std::string& mkfs) {
    fs.image = fs.root + "/" + type + ".img";
    std::string problem = MakeImage(fs.image, mebibytes, mkfs);
    if (!problem.empty()) {
        return problem;
    }
    std::string output;
    if (Shell("losetup -f --show " + Quoted(fs.image), &output) != 0) {
        return "losetup: " + output;
    }
    fs.loopDevice = output.substr(0, output.find('\n'));
    if (mount(fs.loopDevice.c_str(), fs.point.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, nullptr) != 0) {
        return "mount -t " + type + ": " + std::strerror(errno);
    }
    fs.mounted = true;
    return std::string();
}

// A FUSE driver started with its arguments; it puts itself in the
// background once the mount is in place.
std::string MountFuse(MountedFileSystem& fs, const std::string& commandLine) {
    std::string output;
    if (Shell(commandLine, &output) != 0) {
        return commandLine + ": " + output;
    }
    fs.mounted = true;
    return std::string();
}

std::string MountSshfs(MountedFileSystem& fs) {
    const std::string sshd = FindProgram("sshd").empty() ? "/usr/sbin/sshd" : FindProgram("sshd");
    if (access(sshd.c_str(), X_OK) != 0 || FindProgram("sshfs").empty() || FindProgram("ssh-keygen").empty()) {
        return "sshd, sshfs or ssh-keygen is not installed";
    }
    const std::string keys = fs.root + "/keys";
    MakeDirectory(keys);
    std::string output;
    for (const char* key : {"host", "user"}) {
        if (Shell("ssh-keygen -q -t ed25519 -N '' -f " + Quoted(keys + "/" + key), &output) != 0) {
            return std::string("ssh-keygen: ") + output;
        }
    }
    WriteFileBytes(keys + "/authorized_keys", ReadFileBytes(keys + "/user.pub"));
    const int port = FreePort();
    // The test's directories are writable by everyone, so the checks of
    // the owner's modes are left out.
    WriteFileBytes(keys + "/sshd_config", "Port " + std::to_string(port) +
                                                   "\nListenAddress 127.0.0.1\n"
                                                   "HostKey " + keys + "/host\n"
                                                   "AuthorizedKeysFile " + keys + "/authorized_keys\n"
                                                   "PermitRootLogin yes\n"
                                                   "PasswordAuthentication no\n"
                                                   "KbdInteractiveAuthentication no\n"
                                                   "UsePAM no\n"
                                                   "StrictModes no\n"
                                                   "PidFile none\n"
                                                   "Subsystem sftp internal-sftp\n");
    // sshd refuses to start without its privilege-separation directory,
    // which its service would otherwise make.
    mkdir("/run/sshd", 0755);
    const std::string log = keys + "/sshd.log";
    fs.sshd = fork();
    if (fs.sshd == 0) {
        execl(sshd.c_str(), sshd.c_str(), "-D", "-f", (keys + "/sshd_config").c_str(), "-E", log.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    bool up = false;
    for (int attempt = 0; attempt < 100 && !up; ++attempt) {
        usleep(50 * 1000);
        up = Listening(port);
    }
    if (!up) {
        return "sshd did not listen on 127.0.0.1:" + std::to_string(port) + ": " + ReadFileBytes(log);
    }
    fs.served = fs.root + "/served";
    MakeDirectory(fs.served);
    // Where another user may write in a folder on the way, the program acts
    // on nothing there, so the served folder is root's alone whatever the
    // umask.
    chmod(fs.served.c_str(), 0755);
    return MountFuse(fs, "sshfs -o IdentityFile=" + Quoted(keys + "/user") +
                             ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,port=" +
                             std::to_string(port) + " root@127.0.0.1:" + Quoted(fs.served) + " " +
                             Quoted(fs.point));
}

}  // namespace

std::string Mount(MountedFileSystem& fs, const FileSystem& kind) {
    fs.point = fs.root + "/mnt";
    MakeDirectory(fs.point);
    const std::string image = fs.root + "/" + kind.name + ".img";
    std::string problem;
    switch (kind.driver) {
        case Driver::Ext4:
            return MountKernel(fs, "ext4", 64, "mkfs.ext4 -q -F");
        case Driver::Xfs:
            // 300 MiB is the least that mkfs.xfs accepts; the image is sparse.
            return MountKernel(fs, "xfs", 300, "mkfs.xfs -q -f");
        case Driver::Btrfs:
            return MountKernel(fs, "btrfs", 128, "mkfs.btrfs -q -f");
        case Driver::Tmpfs:
            if (mount("tmpfs", fs.point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0777") != 0) {
                return std::string("mount -t tmpfs: ") + std::strerror(errno);
            }
            fs.mounted = true;
            return std::string();
        case Driver::Ntfs:
        case Driver::NtfsPermissions: {
            fs.image = image;
            problem = MakeImage(image, 32, "mkfs.ntfs -q -F -f");
            // With -o permissions, ntfs-3g keeps each entry's owner and mode.
            const std::string options = kind.driver == Driver::NtfsPermissions ? "-o permissions " : "";
            return problem.empty() ? MountFuse(fs, "ntfs-3g " + options + Quoted(image) + " " +
                                                       Quoted(fs.point))
                                   : problem;
        }
        case Driver::Exfat: {
            fs.image = image;
            problem = MakeImage(image, 32, "mkfs.exfat");
            if (!problem.empty()) {
                return problem;
            }
            // exfat-fuse opens a block device, not an image file.
            std::string output;
            if (Shell("losetup -f --show " + Quoted(image), &output) != 0) {
                return "losetup: " + output;
            }
            fs.loopDevice = output.substr(0, output.find('\n'));
            const std::string driver = FindProgram("mount.exfat-fuse").empty() ? "exfat-fuse" : "mount.exfat-fuse";
            return MountFuse(fs, driver + " " + fs.loopDevice + " " + Quoted(fs.point));
        }
        case Driver::Fat:
            fs.image = image;
            problem = MakeImage(image, 32, "mkfs.vfat");
            return problem.empty() ? MountFuse(fs, "fusefat -o rw+ " + Quoted(image) + " " + Quoted(fs.point))
                                   : problem;
        case Driver::Sshfs:
            return MountSshfs(fs);
    }
    return "unknown file system";
}

void MountedMatrix::SetUp() {
    if (IsWindows()) {
        GTEST_SKIP() << "the file-system matrix is of the Linux build's own platform layer";
    }
    E2E_REQUIRE_ROOT(std::string("mounting ") + GetParam().name);
    fs_.root = dir_.path();
    const std::string why = Mount(fs_, GetParam());
    if (!why.empty()) {
        E2E_SKIP_OR_FAIL(std::string(GetParam().name) + " cannot be mounted: " + why);
    }
}

std::string MountedMatrix::FreshDirectory() {
    const std::string work = fs_.point + "/row" + std::to_string(++rows_);
    MakeDirectory(work);
    chmod(work.c_str(), 0755);
    return work;
}

}  // namespace e2e

// A file's data: the copy of its bytes into an empty file, by the kernel's
// copy where offered, with holes kept as holes and a growing source copied
// to its end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files/transfer.h"

namespace platform {
namespace posix {
namespace {

// The most that one call copies, so that a stop signal is seen soon.
constexpr std::size_t kChunk = std::size_t{32} << 20;

// Returns 0, or the errno of the failing write.
int WriteAllAt(int fd, const char* bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        ssize_t written = pwrite(fd, bytes, count, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes += written;
        offset += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The kernel's copy, learnt for one file, and the buffer of the copy by
// reading and writing where the kernel's is not offered.
struct RangeCopy {
    Ability kernelCopy = Ability::Unknown;
    std::vector<char> buffer;
};

// Copies the bytes at [offset, offset + length), or from offset to the end
// when length is negative, to the same place in the copy. The kernel's copy
// is used where the file system offers it, and reading and writing where not.
// Returns 0, or the errno of the failing call (EINTR when a stop signal
// came).
int CopyRange(int from, int to, off_t offset, off_t length, RangeCopy& copy) {
    off_t done = 0;
    while (length < 0 || done < length) {
        if (Stopped()) {
            return EINTR;
        }
        std::size_t want = kChunk;
        if (length >= 0 && static_cast<off_t>(want) > length - done) {
            want = static_cast<std::size_t>(length - done);
        }
        ssize_t got = 0;
        if (copy.kernelCopy != Ability::No) {
            off_t in = offset + done;
            off_t out = in;
            got = copy_file_range(from, &in, to, &out, want, 0);
            if (got < 0 && copy.kernelCopy == Ability::Unknown &&
                Classify(Means::KernelCopy, errno) == Answer::NotOffered) {
                copy.kernelCopy = Ability::No;
                continue;
            }
            copy.kernelCopy = got >= 0 ? Ability::Yes : copy.kernelCopy;
        } else {
            if (copy.buffer.empty()) {
                copy.buffer.resize(std::size_t{1} << 17);
            }
            got = pread(from, copy.buffer.data(), want < copy.buffer.size() ? want : copy.buffer.size(),
                        offset + done);
            const int error =
                got > 0 ? WriteAllAt(to, copy.buffer.data(), static_cast<std::size_t>(got), offset + done) : 0;
            if (error != 0) {
                return error;
            }
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            break;  // the end of the source
        }
        done += got;
    }
    return 0;
}

}  // namespace

// Copies the data of an open regular file into an empty one. Holes stay
// holes: only the data regions are copied, and the size is set at the end.
int CopyData(int from, int to, const struct stat& st) {
    RangeCopy copy;
    // A file that has at least as many blocks as its size needs holds no
    // hole worth keeping; it is copied in one stretch, to its end even if it
    // grew.
    if (static_cast<off_t>(st.st_blocks) * 512 >= st.st_size) {
        return CopyRange(from, to, 0, -1, copy);
    }
    off_t position = 0;
    for (;;) {
        off_t data = lseek(from, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break;  // no data beyond position
            }
            if (Classify(Means::HoleMap, errno) != Answer::NotOffered) {
                return errno;
            }
            // No map of the holes here: the rest is copied as it reads.
            const int error = CopyRange(from, to, position, -1, copy);
            if (error != 0) {
                return error;
            }
            break;
        }
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0) {
            return errno;
        }
        const int error = CopyRange(from, to, data, hole - data, copy);
        if (error != 0) {
            return error;
        }
        position = hole;
    }
    off_t end = lseek(from, 0, SEEK_END);
    return end >= 0 && ftruncate(to, end) == 0 ? 0 : errno;
}

}  // namespace posix
}  // namespace platform

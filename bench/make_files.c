/* Makes the bench's fixtures fast: COUNT files named PREFIX<i>SUFFIX in the
 * current directory, each SIZE bytes of content that differs from file to
 * file, with mode 0640 and a last-write time in the year 2000, so that a
 * copy that drops the mode or the time, and a re-timing that misses a file,
 * both show.
 *
 * Usage: make_files COUNT SIZE PREFIX SUFFIX
 */
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 5) {
        fputs("usage: make_files COUNT SIZE PREFIX SUFFIX\n", stderr);
        return 2;
    }
    long count = strtol(argv[1], NULL, 10);
    long long size = strtoll(argv[2], NULL, 10);
    static uint64_t block[1 << 14];
    struct timespec times[2];
    times[0].tv_sec = 946684800; /* 2000-01-01 00:00:00 UTC */
    times[0].tv_nsec = 123456789;
    times[1] = times[0];
    char name[4096];
    for (long i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "%s%ld%s", argv[3], i, argv[4]);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0) {
            perror(name);
            return 1;
        }
        /* The umask may have taken bits away. */
        fchmod(fd, 0640);
        uint64_t state = 0x9E3779B97F4A7C15ull * (uint64_t)(i + 1);
        long long left = size;
        while (left > 0) {
            size_t words = sizeof block / sizeof block[0];
            for (size_t w = 0; w < words; ++w) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                block[w] = state;
            }
            size_t piece = left < (long long)sizeof block ? (size_t)left : sizeof block;
            const char *at = (const char *)block;
            while (piece > 0) {
                ssize_t written = write(fd, at, piece);
                if (written <= 0) {
                    perror(name);
                    return 1;
                }
                at += written;
                piece -= (size_t)written;
                left -= written;
            }
        }
        if (futimens(fd, times) != 0 || close(fd) != 0) {
            perror(name);
            return 1;
        }
    }
    return 0;
}

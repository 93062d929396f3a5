/* The sparse-copy fixture and its check.
 *
 *   sparse_file make NAME SIZE   makes NAME of SIZE bytes that holds two
 *                                4 KiB data blocks (at the start and in the
 *                                middle) and holes everywhere else, mode
 *                                0640, last-write time in the year 2000
 *   sparse_file same A B         exits 0 when A and B have the same size
 *                                and the same bytes; only the data regions
 *                                of either file are read, since a hole in
 *                                both reads as zeros in both
 */
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Make(const char *name, long long size) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0640);
    if (fd < 0) {
        perror(name);
        return 2;
    }
    static char block[4096];
    for (size_t i = 0; i < sizeof block; ++i) {
        block[i] = (char)('a' + i % 26);
    }
    int ok = ftruncate(fd, (off_t)size) == 0 && pwrite(fd, block, sizeof block, 0) == (ssize_t)sizeof block &&
             pwrite(fd, block, sizeof block, (off_t)(size / 2 / 4096 * 4096)) == (ssize_t)sizeof block;
    struct timespec times[2];
    times[0].tv_sec = 946684800; /* 2000-01-01 00:00:00 UTC */
    times[0].tv_nsec = 123456789;
    times[1] = times[0];
    ok = ok && futimens(fd, times) == 0 && fchmod(fd, 0640) == 0;
    if (close(fd) != 0 || !ok) {
        perror(name);
        return 2;
    }
    return 0;
}

/* Compares [from, to) of both files byte for byte. */
static int SameRange(int a, int b, off_t from, off_t to) {
    static char x[1 << 16], y[1 << 16];
    while (from < to) {
        size_t want = (size_t)(to - from) < sizeof x ? (size_t)(to - from) : sizeof x;
        ssize_t gx = pread(a, x, want, from);
        ssize_t gy = pread(b, y, want, from);
        if (gx != (ssize_t)want || gy != (ssize_t)want || memcmp(x, y, want) != 0) {
            return 0;
        }
        from += (off_t)want;
    }
    return 1;
}

/* Compares every data region of one file with the same bytes of the other. */
static int SameWhereData(int data, int other, off_t size) {
    off_t at = 0;
    for (;;) {
        off_t start = lseek(data, at, SEEK_DATA);
        if (start < 0) {
            return 1; /* no data beyond at */
        }
        off_t end = lseek(data, start, SEEK_HOLE);
        if (end < 0 || end > size) {
            end = size;
        }
        if (!SameRange(data, other, start, end)) {
            return 0;
        }
        at = end;
    }
}

static int Same(const char *nameA, const char *nameB) {
    int a = open(nameA, O_RDONLY);
    int b = open(nameB, O_RDONLY);
    struct stat sa, sb;
    if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) {
        perror("open");
        return 2;
    }
    int same = sa.st_size == sb.st_size && SameWhereData(a, b, sa.st_size) && SameWhereData(b, a, sa.st_size);
    close(a);
    close(b);
    return same ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "make") == 0) {
        return Make(argv[2], strtoll(argv[3], NULL, 10));
    }
    if (argc == 4 && strcmp(argv[1], "same") == 0) {
        return Same(argv[2], argv[3]);
    }
    fputs("usage: sparse_file make NAME SIZE | sparse_file same A B\n", stderr);
    return 2;
}

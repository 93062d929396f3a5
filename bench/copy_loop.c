/* The physical limit of the copy workload: lists the current directory once,
 * then copies every regular file whose name ends in ".txt" to its stamped
 * name: the destination is created with O_EXCL, the data goes with
 * copy_file_range, and the permission bits and the last-write time are
 * carried over. It writes datemark's lines; it exits 1 if any copy failed.
 *
 * Usage: copy_loop STAMP
 */
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stamp_loop.h"

static int CopyOne(int dirFd, const char *name, const char *target) {
    int from = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        return 0;
    }
    struct stat st;
    if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(from);
        return 0;
    }
    int to = openat(dirFd, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        close(from);
        return 0;
    }
    int ok = 1;
    off_t left = st.st_size;
    while (ok && left > 0) {
        ssize_t copied = copy_file_range(from, NULL, to, NULL, (size_t)left, 0);
        if (copied <= 0) {
            ok = 0;
        } else {
            left -= copied;
        }
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = st.st_mtim;
    if (ok && (fchmod(to, st.st_mode & 0777) != 0 || futimens(to, times) != 0)) {
        ok = 0;
    }
    if (close(to) != 0) {
        ok = 0;
    }
    close(from);
    return ok;
}

int main(int argc, char **argv) {
    return RunStampLoop(argc, argv, "usage: copy_loop STAMP\n", CopyOne);
}

/* The serial loop of a whole-or-nothing copy, as datemark -c makes one:
 * lists the current directory once, then copies every regular file whose
 * name ends in ".txt" into an unnamed file of the directory (O_TMPFILE) with
 * copy_file_range, carries the permission bits and the last-write time over,
 * and links the complete copy under its stamped name, which fails on an
 * existing name. The workers' rows measure what acting side by side gains
 * over this loop. It writes datemark's lines; it exits 1 if any copy failed.
 *
 * Usage: copy_job_loop STAMP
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
    int from = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) {
        return 0;
    }
    struct stat st;
    if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(from);
        return 0;
    }
    int to = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (to < 0) {
        close(from);
        return 0;
    }
    int ok = 1;
    for (;;) {
        ssize_t copied = copy_file_range(from, NULL, to, NULL, 1 << 25, 0);
        if (copied < 0) {
            ok = 0;
        }
        if (copied <= 0) {
            break;
        }
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = st.st_mtim;
    if (ok && (fchmod(to, st.st_mode & 07777) != 0 || futimens(to, times) != 0 ||
               linkat(to, "", dirFd, target, AT_EMPTY_PATH) != 0)) {
        ok = 0;
    }
    close(to);
    close(from);
    return ok;
}

int main(int argc, char **argv) {
    return RunStampLoop(argc, argv, "usage: copy_job_loop STAMP\n", CopyOne);
}

/* The serial loop of the calls that datemark -s makes for each entry: lists
 * the current directory once, then for every name that ends in ".txt" asks
 * whether the effective user may write it (faccessat, the link itself) and
 * sets its access and last-write times to one moment (utimensat, the link
 * itself). The workers' rows measure what acting side by side gains over
 * this loop. It prints nothing; it exits 1 if any call failed.
 *
 * Usage: times_job_loop STAMP (the stamp is read only to share the listing)
 */
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "stamp_loop.h"

static struct timespec moment[2];

static int TimeOne(int dirFd, const char *name, const char *target) {
    (void)target;
    return faccessat(dirFd, name, W_OK, AT_SYMLINK_NOFOLLOW | AT_EACCESS) == 0 &&
           utimensat(dirFd, name, moment, AT_SYMLINK_NOFOLLOW) == 0;
}

int main(int argc, char **argv) {
    clock_gettime(CLOCK_REALTIME, &moment[0]);
    moment[1] = moment[0];
    return RunStampLoop(argc, argv, "usage: times_job_loop STAMP\n", TimeOne);
}

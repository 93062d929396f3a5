/* The physical limit of the -s workload: lists the current directory once,
 * then sets the access and last-write times of every name that ends in
 * ".txt" to one moment, read once, with one utimensat per name relative to
 * the directory's descriptor (the link itself, as datemark sets them). It
 * writes datemark's lines; it exits 1 if any call failed.
 *
 * Usage: times_loop STAMP [stat|path] (the stamp is read only to share the
 * listing; the look is stamp_loop.h's)
 */
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "stamp_loop.h"

static struct timespec moment[2];

static int TimeOne(int dirFd, const char *name, const char *target) {
    (void)target;
    return utimensat(dirFd, name, moment, AT_SYMLINK_NOFOLLOW) == 0;
}

int main(int argc, char **argv) {
    clock_gettime(CLOCK_REALTIME, &moment[0]);
    moment[1] = moment[0];
    return RunStampLoop(argc, argv, "usage: times_loop STAMP [stat|path]\n", TimeOne);
}

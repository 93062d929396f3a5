/* The physical limit of the -s workload: lists the current directory once,
 * then sets the access and last-write times of every name that ends in
 * ".txt" to one moment, read once, with one utimensat per name relative to
 * the directory's descriptor. It prints nothing; it exits 1 if any call
 * failed.
 *
 * Usage: times_loop STAMP (the stamp is read only to share the listing)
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
    return utimensat(dirFd, name, moment, 0) == 0;
}

int main(int argc, char **argv) {
    clock_gettime(CLOCK_REALTIME, &moment[0]);
    moment[1] = moment[0];
    return RunStampLoop(argc, argv, "usage: times_loop STAMP\n", TimeOne);
}

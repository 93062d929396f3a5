/* The physical limit of the rename workload: lists the current directory
 * once, then gives every name that ends in ".txt" its stamped name with
 * renameat2(RENAME_NOREPLACE), relative to the directory's descriptor. It
 * writes datemark's lines; it exits 1 if any rename failed.
 *
 * Usage: rename_loop STAMP [stat|path] (the look is stamp_loop.h's)
 */
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stamp_loop.h"

static int RenameOne(int dirFd, const char *name, const char *target) {
    return renameat2(dirFd, name, dirFd, target, RENAME_NOREPLACE) == 0;
}

int main(int argc, char **argv) {
    return RunStampLoop(argc, argv, "usage: rename_loop STAMP [stat|path]\n", RenameOne);
}

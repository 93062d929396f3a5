/* The physical limit of the rename workload: lists the current directory
 * once, then gives every name that ends in ".txt" its stamped name with
 * renameat2(RENAME_NOREPLACE), relative to the directory's descriptor. It
 * prints nothing; it exits 1 if any rename failed.
 *
 * Usage: rename_loop STAMP
 */
#define _GNU_SOURCE 1
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: rename_loop STAMP\n", stderr);
        return 2;
    }
    const char *stamp = argv[1];
    size_t stampLength = strlen(stamp);
    DIR *dir = opendir(".");
    if (dir == NULL) {
        perror("opendir");
        return 2;
    }
    /* The names go into one growing buffer, so that the listing is complete
     * before the first rename changes the directory. */
    size_t used = 0, capacity = 1 << 20;
    char *names = malloc(capacity);
    if (names == NULL) {
        return 2;
    }
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        size_t length = strlen(entry->d_name);
        if (length < 4 || strcmp(entry->d_name + length - 4, ".txt") != 0) {
            continue;
        }
        if (used + length + 1 > capacity) {
            capacity *= 2;
            names = realloc(names, capacity);
            if (names == NULL) {
                return 2;
            }
        }
        memcpy(names + used, entry->d_name, length + 1);
        used += length + 1;
    }
    int fd = dirfd(dir);
    int failed = 0;
    char target[4096];
    for (size_t at = 0; at < used;) {
        const char *name = names + at;
        size_t length = strlen(name);
        at += length + 1;
        if (length - 4 + stampLength + 4 >= sizeof target) {
            failed = 1;
            continue;
        }
        memcpy(target, name, length - 4);
        memcpy(target + length - 4, stamp, stampLength);
        memcpy(target + length - 4 + stampLength, ".txt", 5);
        if (renameat2(fd, name, fd, target, RENAME_NOREPLACE) != 0) {
            failed = 1;
        }
    }
    closedir(dir);
    free(names);
    return failed;
}

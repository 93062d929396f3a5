/* The part that the minimal contenders share: list the current directory
 * once, then hand every name that ends in ".txt" with its stamped name
 * (STAMP before ".txt") to the contender's own act, after writing the two
 * lines that datemark writes for it. The whole listing is taken first, so
 * that no new name is met again.
 *
 * A second argument makes the loop look at each entry before it acts, as a
 * run must where other users may change the folder: "stat" asks fstatat
 * (the link itself), "path" opens the entry with O_PATH and asks fstat
 * through that handle; either way an entry that is not a regular file is
 * passed over as a failure. The act itself stays the same.
 *
 * Returns the exit status: 0 when every act succeeded, 1 when one failed, 2
 * on a usage or listing error.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The progress lines that datemark writes, "From = DIR/NAME" and
 * "To   = DIR/TARGET", held in a 64 KiB buffer as datemark holds them on
 * Linux when its output is a file or a pipe, so that the loop does the same
 * writes. */
static char held[64 << 10];
static size_t heldUsed;

static void WriteHeld(void) {
    size_t at = 0;
    while (at < heldUsed) {
        ssize_t n = write(1, held + at, heldUsed - at);
        if (n <= 0) {
            break;
        }
        at += (size_t)n;
    }
    heldUsed = 0;
}

static void HoldLine(const char *head, const char *dir, const char *name) {
    char line[8192];
    int length = snprintf(line, sizeof line, "%s%s/%s\n", head, dir, name);
    if (length < 0 || (size_t)length >= sizeof line) {
        return;
    }
    if (heldUsed + (size_t)length > sizeof held) {
        WriteHeld();
    }
    if ((size_t)length > sizeof held) {
        heldUsed = (size_t)length;
        memcpy(held, line, sizeof held);
        WriteHeld();
        return;
    }
    memcpy(held + heldUsed, line, (size_t)length);
    heldUsed += (size_t)length;
}

typedef int (*StampAct)(int dirFd, const char *name, const char *target);

enum Look { LookNone, LookStat, LookPath };

/* 1 when the entry is a regular file, by the look that was asked for. */
static int LooksRegular(enum Look look, int dirFd, const char *name) {
    struct stat st;
    if (look == LookStat) {
        return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    int fd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}

static int RunStampLoop(int argc, char **argv, const char *usage, StampAct act) {
    enum Look look = LookNone;
    if (argc == 3 && strcmp(argv[2], "stat") == 0) {
        look = LookStat;
    } else if (argc == 3 && strcmp(argv[2], "path") == 0) {
        look = LookPath;
    } else if (argc != 2) {
        fputs(usage, stderr);
        return 2;
    }
    const char *stamp = argv[1];
    size_t stampLength = strlen(stamp);
    DIR *dir = opendir(".");
    if (dir == NULL) {
        perror("opendir");
        return 2;
    }
    /* The names go into one growing buffer, each followed by its NUL. */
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
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == NULL) {
        return 2;
    }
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
        HoldLine("From = ", cwd, name);
        HoldLine("To   = ", cwd, target);
        if (look != LookNone && !LooksRegular(look, fd, name)) {
            failed = 1;
            continue;
        }
        if (!act(fd, name, target)) {
            failed = 1;
        }
    }
    WriteHeld();
    closedir(dir);
    free(names);
    return failed;
}

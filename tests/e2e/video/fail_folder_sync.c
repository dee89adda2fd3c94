/* Preloaded (LD_PRELOAD) into the program under test: fsync of a folder
 * whose path is QV_FAIL_FOLDER_SYNC fails with EIO, as on a disk that errs;
 * every other fsync is the real one. The rename into that folder is left
 * alone, so only a folder's sync after it can fail. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char* failing = getenv("QV_FAIL_FOLDER_SYNC");
    struct stat st;
    if (failing && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char link[64];
        char path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            if (strcmp(path, failing) == 0) {
                errno = EIO;
                return -1;
            }
        }
    }
    return real(fd);
}

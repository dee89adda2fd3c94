/* Preloaded (LD_PRELOAD) into the program under test: fsync of a folder
 * whose path is the text of the file QV_FAIL_FOLDER_SYNC_FILE names (read at
 * every call, so a test switches it on and off) fails with EIO, as on a disk
 * that errs; every other fsync is the real one. The rename into that folder
 * is left alone, so only a folder's sync after it can fail. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    char failing[PATH_MAX] = {0};
    const char* file = getenv("QV_FAIL_FOLDER_SYNC_FILE");
    const int named = file ? open(file, O_RDONLY | O_CLOEXEC) : -1;
    if (named >= 0) {
        const ssize_t n = read(named, failing, sizeof failing - 1);
        close(named);
        if (n > 0) failing[n] = '\0';
    }
    struct stat st;
    if (failing[0] && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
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

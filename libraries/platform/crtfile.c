/*
 * Wraps the runtime's file calls over POSIX. crt_fopen turns a C mode into open(2) flags itself,
 * opens close-on-exec, refuses directories, then wraps the descriptor with fdopen using only the
 * access letters. crt_open_regular_at opens without blocking and accepts only regular files. The
 * other wrappers pass their results and errno straight through.
 */
#include "platform/crtfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

/* Translates a C stream mode into open(2) flags; -1 for a mode that no C runtime accepts. */
static int open_flags(const char *mode)
{
    int flags;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    /* Only "+", "b" and "t" may follow the first letter; "+" swaps the access mode for O_RDWR, so
       "r+b" gives O_RDWR and "a+" gives O_RDWR|O_CREAT|O_APPEND. */
    for (const char *p = mode + 1; *p; ++p) {
        if (*p == '+')
            flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        else if (*p != 'b' && *p != 't')
            return -1;
    }
    return flags | O_CLOEXEC;
}

FILE *crt_fopen(const char *path, const char *mode)
{
    if (!path || !mode) {
        errno = EINVAL;
        return NULL;
    }
    int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return NULL;
    }
    /* With 0666, the final mode of a new file is left to the umask. */
    int fd = open(path, flags, 0666);
    if (fd < 0)
        return NULL;
    struct stat status;
    /* A directory opens without error read-only, so it is caught after the open; a failed fstat is
       also reported as EISDIR. */
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        errno = EISDIR;
        return NULL;
    }
    /* fdopen does not take the creation letters, only the access part of the mode. */
    const char *stream_mode = (flags & O_RDWR) ? (mode[0] == 'r'   ? "r+"
                                                  : mode[0] == 'w' ? "w+"
                                                                   : "a+")
                                               : (mode[0] == 'r'   ? "r"
                                                  : mode[0] == 'w' ? "w"
                                                                   : "a");
    FILE *stream = fdopen(fd, stream_mode);
    if (!stream) {
        /* close may change errno, so fdopen's error is kept across it. */
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

int crt_stat(const char *path, struct stat *status)
{
    return stat(path, status);
}

int crt_mkdir(const char *path)
{
    return mkdir(path, 0777);
}

int crt_rmdir(const char *path)
{
    return rmdir(path);
}

int crt_unlink(const char *path)
{
    return unlink(path);
}

int crt_chdir(const char *path)
{
    return chdir(path);
}

const char *crt_temp_dir(void)
{
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int crt_open_regular(const char *path, struct stat *status)
{
    return crt_open_regular_at(AT_FDCWD, path, status);
}

int crt_open_regular_at(int directory, const char *path, struct stat *status)
{
    /* Not blocking: a pipe opened for reading would wait for a writer. */
    int fd = openat(directory, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int status_read = fstat(fd, status) == 0;
    if (!status_read || !S_ISREG(status->st_mode)) {
        /* A failed fstat keeps its own errno; a directory gives EISDIR, and any other non-regular
           file gives EINVAL. */
        int error = !status_read ? errno : S_ISDIR(status->st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

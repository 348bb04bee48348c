#include "platform/crtfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Translates a C stream mode into open(2) flags; -1 for a mode that no C runtime accepts. */
static int open_flags(const char *mode)
{
    int flags;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }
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
    int fd = open(path, flags, 0666);
    if (fd < 0)
        return NULL;
    struct stat status;
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        errno = EISDIR;
        return NULL;
    }
    /* fdopen does not take the creation letters, only the access part of the mode. */
    const char *stream_mode = (flags & O_RDWR) ? (mode[0] == 'r' ? "r+" : mode[0] == 'w' ? "w+" : "a+")
                                               : (mode[0] == 'r' ? "r" : mode[0] == 'w' ? "w" : "a");
    FILE *stream = fdopen(fd, stream_mode);
    if (!stream) {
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

/* Opens the directory that holds the last name of the path, walking down from the root without
 * following symbolic links. *leaf receives the last name inside *copy (freed by the caller), or none
 * for an empty path. Returns the directory descriptor, or -1. */
static int open_parent(const char *root, const char *relative, char **copy, char **leaf)
{
    *copy = NULL;
    *leaf = NULL;
    int dir = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || !relative || !*relative)
        return dir;
    *copy = strdup(relative);
    if (!*copy) {
        close(dir);
        return -1;
    }
    char *name = *copy;
    for (;;) {
        char *slash = strchr(name, '/');
        if (slash)
            *slash = 0;
        if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            close(dir);
            errno = EINVAL;
            return -1;
        }
        if (!slash) {
            *leaf = name;
            return dir;
        }
        int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (next < 0)
            return -1;
        dir = next;
        name = slash + 1;
    }
}

int crt_create_below(const char *root, const char *relative, mode_t permissions, int *created)
{
    char *copy, *leaf;
    int dir = open_parent(root, relative, &copy, &leaf);
    int fd = -1;
    *created = 0;
    if (dir >= 0 && leaf) {
        fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
        if (fd >= 0) {
            *created = 1;
        } else if (errno == EEXIST) {
            struct stat status;
            if (fstatat(dir, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
                /* Writing into a file with other links would change those as well. */
                if (status.st_nlink > 1 && unlinkat(dir, leaf, 0) == 0)
                    fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
                else
                    fd = openat(dir, leaf, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            } else {
                errno = S_ISDIR(status.st_mode) ? EISDIR : ELOOP;
            }
        }
    } else if (dir >= 0) {
        errno = EISDIR;
    }
    if (dir >= 0)
        close(dir);
    free(copy);
    return fd;
}

/* Runs one call on the last name of a path below the root, or on the root itself for an empty path. */
static int call_below(const char *root, const char *relative, int (*at_call)(int, const char *),
                      int (*root_call)(const char *))
{
    if (!relative || !*relative)
        return root_call(root);
    char *copy, *leaf;
    int dir = open_parent(root, relative, &copy, &leaf);
    int result = dir >= 0 ? at_call(dir, leaf) : -1;
    if (dir >= 0)
        close(dir);
    free(copy);
    return result;
}

static int mkdir_at(int dir, const char *name) { return mkdirat(dir, name, 0777); }
static int unlink_at(int dir, const char *name) { return unlinkat(dir, name, 0); }
static int rmdir_at(int dir, const char *name) { return unlinkat(dir, name, AT_REMOVEDIR); }

static int exists_at(int dir, const char *name)
{
    struct stat status;
    return fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW);
}

static int exists_root(const char *root)
{
    struct stat status;
    return stat(root, &status);
}

int crt_mkdir_below(const char *root, const char *relative)
{
    return call_below(root, relative, mkdir_at, crt_mkdir);
}

int crt_exists_below(const char *root, const char *relative)
{
    return call_below(root, relative, exists_at, exists_root) == 0;
}

int crt_unlink_below(const char *root, const char *relative)
{
    return call_below(root, relative, unlink_at, crt_unlink);
}

int crt_rmdir_below(const char *root, const char *relative)
{
    return call_below(root, relative, rmdir_at, crt_rmdir);
}

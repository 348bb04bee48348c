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

void crt_tree_init(crt_tree *tree, const char *root)
{
    tree->root = root;
    tree->root_fd = -1;
    tree->cached_path = NULL;
    tree->cached_fd = -1;
}

static void forget_cached(crt_tree *tree)
{
    if (tree->cached_fd >= 0)
        close(tree->cached_fd);
    free(tree->cached_path);
    tree->cached_path = NULL;
    tree->cached_fd = -1;
}

void crt_tree_release(crt_tree *tree)
{
    forget_cached(tree);
    if (tree->root_fd >= 0)
        close(tree->root_fd);
    tree->root_fd = -1;
}

static int plain_name(const char *name, size_t length)
{
    return length > 0 && !(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.');
}

/* The directory that holds the last name of the path, walked down from the root without following
 * symbolic links; *leaf points to the last name. The descriptor belongs to the tree; -1 on failure. */
static int open_parent(crt_tree *tree, const char *relative, const char **leaf)
{
    const char *slash = strrchr(relative, '/');
    *leaf = slash ? slash + 1 : relative;
    if (!plain_name(*leaf, strlen(*leaf))) {
        errno = EINVAL;
        return -1;
    }
    if (tree->root_fd < 0)
        tree->root_fd = open(tree->root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!slash || tree->root_fd < 0)
        return tree->root_fd;
    size_t length = (size_t)(slash - relative);
    if (tree->cached_path && strlen(tree->cached_path) == length && memcmp(tree->cached_path, relative, length) == 0)
        return tree->cached_fd;
    forget_cached(tree);
    char *path = strndup(relative, length);
    if (!path)
        return -1;
    int dir = tree->root_fd;
    for (char *name = path, *end; dir >= 0; name = end + 1) {
        end = strchr(name, '/');
        size_t name_length = end ? (size_t)(end - name) : strlen(name);
        int next = -1;
        if (plain_name(name, name_length)) {
            name[name_length] = 0;
            next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (end)
                *end = '/';
        } else {
            errno = EINVAL;
        }
        if (dir != tree->root_fd)
            close(dir);
        dir = next;
        if (!end)
            break;
    }
    if (dir < 0) {
        free(path);
        return -1;
    }
    tree->cached_path = path;
    tree->cached_fd = dir;
    return dir;
}

int crt_parent_below(crt_tree *tree, const char *relative, const char **leaf)
{
    return open_parent(tree, relative, leaf);
}

int crt_create_below(crt_tree *tree, const char *relative, mode_t permissions, int *created)
{
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    *created = 0;
    if (dir < 0)
        return -1;
    const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, leaf, create, permissions);
    if (fd >= 0) {
        *created = 1;
        return fd;
    }
    struct stat status;
    if (errno != EEXIST || fstatat(dir, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : ELOOP;
        return -1;
    }
    /* Writing into a file with other links would change those as well. */
    if (status.st_nlink > 1)
        return unlinkat(dir, leaf, 0) == 0 ? openat(dir, leaf, create, permissions) : -1;
    return openat(dir, leaf, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
}

int crt_mkdir_below(crt_tree *tree, const char *relative)
{
    if (!*relative)
        return crt_mkdir(tree->root);
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    return dir < 0 ? -1 : mkdirat(dir, leaf, 0777);
}

int crt_exists_below(crt_tree *tree, const char *relative)
{
    struct stat status;
    if (!*relative)
        return stat(tree->root, &status) == 0;
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    return dir >= 0 && fstatat(dir, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int crt_unlink_below(crt_tree *tree, const char *relative)
{
    const char *leaf;
    int dir = *relative ? open_parent(tree, relative, &leaf) : -1;
    return dir < 0 ? -1 : unlinkat(dir, leaf, 0);
}

int crt_rmdir_below(crt_tree *tree, const char *relative)
{
    if (!*relative) {
        crt_tree_release(tree);
        return crt_rmdir(tree->root);
    }
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    if (dir < 0)
        return -1;
    /* The directory may be the one the tree holds open. */
    if (tree->cached_path && strcmp(tree->cached_path, relative) == 0)
        forget_cached(tree);
    return unlinkat(dir, leaf, AT_REMOVEDIR);
}

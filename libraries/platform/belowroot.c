/*
 * Resolves paths relative to a root directory through descriptors, so that no symbolic link inside
 * the tree is followed. Each operation opens the parent of the last name by walking down one name
 * at a time with openat and O_NOFOLLOW, then acts on the last name with an *at call. A crt_tree
 * opens the root descriptor at first use and keeps up to CRT_TREE_DIRECTORIES opened directories,
 * reusing the least recently used slot by a clock stamp. Returned descriptors belong to the tree
 * and are closed only by crt_tree_release, so crt_tree_init must come first.
 */
#include "platform/belowroot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/crtfile.h"

/* The root pointer itself is stored, so its text must stay valid as long as the tree is used. */
void crt_tree_init(crt_tree *tree, const char *root)
{
    memset(tree, 0, sizeof *tree);
    tree->root = root;
    tree->root_fd = -1;
    for (int i = 0; i < CRT_TREE_DIRECTORIES; ++i)
        tree->open[i].fd = -1;
}

/* A slot without a path counts as free; resetting fd to -1 keeps a later release from closing it
   twice. */
static void forget(crt_tree_directory *directory)
{
    if (directory->fd >= 0)
        close(directory->fd);
    free(directory->path);
    directory->path = NULL;
    directory->length = 0;
    directory->fd = -1;
}

void crt_tree_release(crt_tree *tree)
{
    for (int i = 0; i < CRT_TREE_DIRECTORIES; ++i)
        forget(&tree->open[i]);
    if (tree->root_fd >= 0)
        close(tree->root_fd);
    tree->root_fd = -1;
}

/* Forgets the directory and every directory below it that the tree holds open. */
static void forget_below(crt_tree *tree, const char *relative)
{
    /* Matches only on a name boundary: forgetting "a/b" drops "a/b" and "a/b/c" but keeps "a/bc". */
    size_t length = strlen(relative);
    for (int i = 0; i < CRT_TREE_DIRECTORIES; ++i) {
        crt_tree_directory *d = &tree->open[i];
        if (d->path && d->length >= length && memcmp(d->path, relative, length) == 0 &&
            (d->length == length || d->path[length] == '/'))
            forget(d);
    }
}

/* Empty names, "." and ".." are refused, so "a//b" or "a/../x" fails with EINVAL instead of
   leaving the tree. */
static int plain_name(const char *name, size_t length)
{
    return length > 0 && !(length == 1 && name[0] == '.') && !(length == 2 && name[0] == '.' && name[1] == '.');
}

/* The directory at the first length bytes of the path, walked down without following symbolic
 * links from the deepest directory above it that the tree holds open (or from the root). The
 * descriptor belongs to the tree; -1 on failure. */
static int open_directory(crt_tree *tree, const char *relative, size_t length)
{
    crt_tree_directory *start = NULL;
    /* An exact match returns the held descriptor and refreshes its stamp; otherwise the longest
       held prefix that ends at a slash becomes the starting point. */
    for (int i = 0; i < CRT_TREE_DIRECTORIES; ++i) {
        crt_tree_directory *d = &tree->open[i];
        if (!d->path || d->length > length || memcmp(d->path, relative, d->length) != 0)
            continue;
        if (d->length == length) {
            d->used = ++tree->clock;
            return d->fd;
        }
        if (relative[d->length] == '/' && (!start || d->length > start->length))
            start = d;
    }
    char *path = strndup(relative, length);
    if (!path)
        return -1;
    /* Each intermediate descriptor is closed once the next one is open, but the base, owned by the
       tree, never is; with "a" held, "a/b/c" opens b from a, then c from b, and closes b. */
    int base = start ? start->fd : tree->root_fd;
    int dir = base;
    for (char *name = path + (start ? start->length + 1 : 0), *end; dir >= 0; name = end + 1) {
        end = strchr(name, '/');
        size_t name_length = end ? (size_t)(end - name) : strlen(name);
        int next = -1;
        if (plain_name(name, name_length)) {
            /* The name is cut off for openat and the slash put back, so the whole path stays in
               the buffer the new slot keeps. */
            name[name_length] = 0;
            next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (end)
                *end = '/';
        } else {
            errno = EINVAL;
        }
        if (dir != base)
            close(dir);
        dir = next;
        if (!end)
            break;
    }
    if (dir < 0) {
        free(path);
        return -1;
    }
    /* Takes the first free slot met, or else the one with the oldest stamp. */
    crt_tree_directory *slot = &tree->open[0];
    for (int i = 1; i < CRT_TREE_DIRECTORIES && slot->path; ++i)
        if (!tree->open[i].path || tree->open[i].used < slot->used)
            slot = &tree->open[i];
    forget(slot);
    slot->path = path;
    slot->length = length;
    slot->fd = dir;
    slot->used = ++tree->clock;
    return dir;
}

/* The directory that holds the last name of the path; *leaf points to the last name. The
 * descriptor belongs to the tree; -1 on failure. */
static int open_parent(crt_tree *tree, const char *relative, const char **leaf)
{
    /* A trailing slash leaves an empty last name, which is refused. */
    const char *slash = strrchr(relative, '/');
    *leaf = slash ? slash + 1 : relative;
    if (!plain_name(*leaf, strlen(*leaf))) {
        errno = EINVAL;
        return -1;
    }
    /* Without a slash the parent is the root itself. */
    if (tree->root_fd < 0)
        tree->root_fd = open(tree->root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!slash || tree->root_fd < 0)
        return tree->root_fd;
    return open_directory(tree, relative, (size_t)(slash - relative));
}

int crt_parent_below(crt_tree *tree, const char *relative, const char **leaf)
{
    return open_parent(tree, relative, leaf);
}

int crt_create_below(crt_tree *tree, const char *relative, mode_t permissions, int *created, struct stat *status)
{
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    *created = 0;
    if (dir < 0)
        return -1;
    /* O_EXCL with O_NOFOLLOW never creates through an existing entry; on EEXIST the entry is
       examined without following a link. */
    const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, leaf, create, permissions);
    if (fd >= 0) {
        *created = 1;
    } else {
        struct stat existing;
        if (errno != EEXIST || fstatat(dir, leaf, &existing, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISREG(existing.st_mode)) {
            /* A symbolic link or any other non-regular, non-directory entry gives ELOOP. */
            errno = S_ISDIR(existing.st_mode) ? EISDIR : ELOOP;
            return -1;
        }
        /* Writing into a file with other links would change those as well. */
        if (existing.st_nlink > 1)
            fd = unlinkat(dir, leaf, 0) == 0 ? openat(dir, leaf, create, permissions) : -1;
        else
            fd = openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    /* On a failing fstat the descriptor is closed and errno is kept across the close. */
    if (fd >= 0 && status && fstat(fd, status) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int crt_mkdir_below(crt_tree *tree, const char *relative)
{
    /* An empty path names the root, made through its own path. */
    if (!*relative)
        return crt_mkdir(tree->root);
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    return dir < 0 ? -1 : mkdirat(dir, leaf, 0777);
}

int crt_exists_below(crt_tree *tree, const char *relative)
{
    struct stat status;
    /* The root is checked with stat, which follows links, unlike the last-name check below. */
    if (!*relative)
        return stat(tree->root, &status) == 0;
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    return dir >= 0 && fstatat(dir, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int crt_unlink_below(crt_tree *tree, const char *relative)
{
    const char *leaf;
    /* An empty path is refused: the root is never unlinked here. */
    int dir = *relative ? open_parent(tree, relative, &leaf) : -1;
    return dir < 0 ? -1 : unlinkat(dir, leaf, 0);
}

int crt_rmdir_below(crt_tree *tree, const char *relative)
{
    /* Every held descriptor, root included, is released before the root goes; the next call
       reopens the root. */
    if (!*relative) {
        crt_tree_release(tree);
        return crt_rmdir(tree->root);
    }
    /* The directory, or one below it, may be held open: a directory made later under the same name
     * must not be reached through the removed one. */
    forget_below(tree, relative);
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    return dir < 0 ? -1 : unlinkat(dir, leaf, AT_REMOVEDIR);
}

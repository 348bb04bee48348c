#define _GNU_SOURCE /* O_TMPFILE */
#include "platform/crtfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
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
    const char *stream_mode = (flags & O_RDWR) ? (mode[0] == 'r'   ? "r+"
                                                  : mode[0] == 'w' ? "w+"
                                                                   : "a+")
                                               : (mode[0] == 'r'   ? "r"
                                                  : mode[0] == 'w' ? "w"
                                                                   : "a");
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

int crt_open_regular(const char *path, struct stat *status)
{
    /* Not blocking: a pipe opened for reading would wait for a writer. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int status_read = fstat(fd, status) == 0;
    if (!status_read || !S_ISREG(status->st_mode)) {
        int error = !status_read ? errno : S_ISDIR(status->st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

/* ---- writing aside ---- */

/* Copies the text into a buffer of PATH_MAX bytes; 0 with ENAMETOOLONG when it does not fit. */
static int copy_path(char *buffer, const char *text)
{
    size_t length = strlen(text);
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    memcpy(buffer, text, length + 1);
    return 1;
}

/* The target of a path as writing aside takes it: the path, or the file that a symbolic link at the
 * path names (a link that names nothing is replaced itself). 0 with errno set when it is too long. */
static int aside_target(const char *path, char *target)
{
    struct stat status;
    int link = lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
    return (link && realpath(path, target)) || copy_path(target, path);
}

/* How much of the target's own name an aside name holds, to stay a valid name. */
#define ASIDE_NAME_KEPT 200
#define ASIDE_RANDOM_LETTERS 6

/* Names a new aside file beside the target: ".NAME.PID.XXXXXX" with six random letters. */
static int aside_name(crt_aside *aside)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != (ssize_t)sizeof random) {
        uint64_t mixed = (uint64_t)time(NULL) * 2654435761u ^ (uint64_t)getpid() << 20 ^ (uintptr_t)aside;
        for (size_t i = 0; i < sizeof random; ++i, mixed >>= 8)
            random[i] = (unsigned char)mixed;
    }
    const char *slash = strrchr(aside->target, '/');
    int directory = slash ? (int)(slash - aside->target + 1) : 0;
    int written = snprintf(aside->path, sizeof aside->path, "%.*s.%.*s.%ld.%c%c%c%c%c%c", directory, aside->target,
                           ASIDE_NAME_KEPT, aside->target + directory, (long)getpid(), letters[random[0] % 62],
                           letters[random[1] % 62], letters[random[2] % 62], letters[random[3] % 62],
                           letters[random[4] % 62], letters[random[5] % 62]);
    if (written < 0 || (size_t)written >= sizeof aside->path) {
        aside->path[0] = 0;
        errno = ENAMETOOLONG;
        return 0;
    }
    return 1;
}

/* An unnamed file in the target's directory; -1 with errno set (EOPNOTSUPP, EISDIR or EINVAL where
 * the file system has no unnamed files). */
static int open_unnamed(const crt_aside *aside)
{
    char directory[PATH_MAX];
    const char *slash = strrchr(aside->target, '/');
    if (!slash)
        strcpy(directory, ".");
    else if (slash == aside->target)
        strcpy(directory, "/");
    else
        snprintf(directory, sizeof directory, "%.*s", (int)(slash - aside->target), aside->target);
    return open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

static int open_named(crt_aside *aside)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!aside_name(aside))
            return -1;
        int fd = open(aside->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                aside->path[0] = 0;
            return fd;
        }
    }
    aside->path[0] = 0;
    return -1;
}

FILE *crt_aside_open(crt_aside *aside, const char *path)
{
    aside->target[0] = aside->path[0] = 0;
    aside->fd = -1;
    aside->direct = 0;
    struct stat status;
    if (!path || !*path) {
        errno = ENOENT;
        return NULL;
    }
    if (!aside_target(path, aside->target))
        return NULL;
    int exists = stat(aside->target, &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return NULL;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        aside->direct = 1;
        return crt_fopen(aside->target, "wb");
    }
    int fd = open_unnamed(aside);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        fd = open_named(aside);
    /* The lock lives as long as the kept descriptor, whatever becomes of the stream's. A file system
     * without locks leaves the writer's process id alone to tell that it is at work. */
    if (fd >= 0 && (aside->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0)
        (void)flock(fd, LOCK_EX | LOCK_NB);
    FILE *stream = fd >= 0 && (!exists || fchmod(fd, status.st_mode & 07777) == 0) ? fdopen(fd, "w") : NULL;
    if (!stream) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        crt_aside_discard(aside);
        errno = error;
    }
    return stream;
}

/* Gives the unnamed aside file a name: the target's, when there is none yet, else a new aside name. */
static int name_unnamed(crt_aside *aside, int *placed)
{
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", aside->fd);
    *placed = linkat(AT_FDCWD, self, AT_FDCWD, aside->target, AT_SYMLINK_FOLLOW) == 0;
    if (*placed || errno != EEXIST)
        return *placed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!aside_name(aside))
            return 0;
        if (linkat(AT_FDCWD, self, AT_FDCWD, aside->path, AT_SYMLINK_FOLLOW) == 0)
            return 1;
        if (errno != EEXIST)
            break;
    }
    aside->path[0] = 0;
    return 0;
}

int crt_aside_commit(crt_aside *aside)
{
    if (aside->direct)
        return 0;
    int placed = 0;
    int ok = aside->path[0] != 0 || (aside->fd >= 0 && name_unnamed(aside, &placed));
    if (ok && !placed)
        ok = rename(aside->path, aside->target) == 0;
    if (ok)
        aside->path[0] = 0;
    int error = errno;
    crt_aside_discard(aside);
    errno = error;
    return ok ? 0 : -1;
}

void crt_aside_discard(crt_aside *aside)
{
    if (aside->path[0])
        unlink(aside->path);
    aside->path[0] = 0;
    if (aside->fd >= 0)
        close(aside->fd);
    aside->fd = -1;
}

/* The writer's process id in an aside name of the target's name base, else 0: ".BASE.PID.XXXXXX". */
static long aside_writer(const char *name, const char *base)
{
    size_t kept = strnlen(base, ASIDE_NAME_KEPT);
    if (name[0] != '.' || strncmp(name + 1, base, kept) != 0 || name[1 + kept] != '.')
        return 0;
    const char *digits = name + 2 + kept, *p = digits;
    long pid = 0;
    for (; *p >= '0' && *p <= '9' && p - digits < 10; ++p)
        pid = pid * 10 + (*p - '0');
    if (p == digits || *digits == '0' || *p != '.' || pid > INT_MAX)
        return 0;
    size_t letters = 0;
    for (++p; (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'); ++p)
        ++letters;
    return *p == 0 && letters == ASIDE_RANDOM_LETTERS ? pid : 0;
}

static int same_file(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* Removes the entry of the directory when it is an aside file that its writer left: a regular file
 * of this user (not followed when it is a link), its writer gone and its lock free. 1 when removed. */
static int remove_stranded(int directory, const char *name, long writer)
{
    struct stat named, opened;
    if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid())
        return 0;
    /* A process that exists, or that this user may not signal, may still be writing. */
    if (writer == (long)getpid() || kill((pid_t)writer, 0) == 0 || errno != ESRCH)
        return 0;
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int removed = 0;
    /* A writer in another process namespace still holds its lock; the name must still be this file
     * when it is removed. */
    if (fstat(fd, &opened) == 0 && same_file(&named, &opened) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(&named, &opened))
        removed = unlinkat(directory, name, 0) == 0;
    close(fd);
    return removed;
}

int crt_aside_sweep(const char *path, void (*removed)(void *context, const char *name), void *context)
{
    char target[PATH_MAX], directory_path[PATH_MAX];
    if (!path || !*path || !aside_target(path, target))
        return 0;
    const char *slash = strrchr(target, '/');
    const char *base = slash ? slash + 1 : target;
    if (!*base)
        return 0;
    if (!slash)
        strcpy(directory_path, ".");
    else if (slash == target)
        strcpy(directory_path, "/");
    else
        snprintf(directory_path, sizeof directory_path, "%.*s", (int)(slash - target), target);
    int directory = open(directory_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int listed = directory >= 0 ? fcntl(directory, F_DUPFD_CLOEXEC, 0) : -1;
    DIR *entries = listed >= 0 ? fdopendir(listed) : NULL;
    if (!entries && listed >= 0)
        close(listed);
    int count = 0;
    const struct dirent *entry;
    while (entries && (entry = readdir(entries))) {
        long writer = aside_writer(entry->d_name, base);
        if (writer > 0 && remove_stranded(directory, entry->d_name, writer)) {
            ++count;
            if (removed)
                removed(context, entry->d_name);
        }
    }
    if (entries)
        closedir(entries);
    if (directory >= 0)
        close(directory);
    return count;
}

void crt_tree_init(crt_tree *tree, const char *root)
{
    memset(tree, 0, sizeof *tree);
    tree->root = root;
    tree->root_fd = -1;
    for (int i = 0; i < CRT_TREE_DIRECTORIES; ++i)
        tree->open[i].fd = -1;
}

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
    size_t length = strlen(relative);
    for (int i = 0; i < CRT_TREE_DIRECTORIES; ++i) {
        crt_tree_directory *d = &tree->open[i];
        if (d->path && d->length >= length && memcmp(d->path, relative, length) == 0 &&
            (d->length == length || d->path[length] == '/'))
            forget(d);
    }
}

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
    int base = start ? start->fd : tree->root_fd;
    int dir = base;
    for (char *name = path + (start ? start->length + 1 : 0), *end; dir >= 0; name = end + 1) {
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
    const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dir, leaf, create, permissions);
    if (fd >= 0) {
        *created = 1;
    } else {
        struct stat existing;
        if (errno != EEXIST || fstatat(dir, leaf, &existing, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISREG(existing.st_mode)) {
            errno = S_ISDIR(existing.st_mode) ? EISDIR : ELOOP;
            return -1;
        }
        /* Writing into a file with other links would change those as well. */
        if (existing.st_nlink > 1)
            fd = unlinkat(dir, leaf, 0) == 0 ? openat(dir, leaf, create, permissions) : -1;
        else
            fd = openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    }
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
    /* The directory, or one below it, may be held open: a directory made later under the same name
     * must not be reached through the removed one. */
    forget_below(tree, relative);
    const char *leaf;
    int dir = open_parent(tree, relative, &leaf);
    return dir < 0 ? -1 : unlinkat(dir, leaf, AT_REMOVEDIR);
}

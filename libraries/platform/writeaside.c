#define _GNU_SOURCE /* O_TMPFILE */
#include "platform/writeaside.h"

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
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/crtfile.h"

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

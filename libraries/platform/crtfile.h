/* The runtime's file functions as the payload library needs them, over POSIX. Paths are UTF-8 text
 * with "/" separators, ready for the operating system. Every descriptor is opened close-on-exec so
 * that a child process (an installer started later) inherits none of them. */
#ifndef PLATFORM_CRTFILE_H
#define PLATFORM_CRTFILE_H

#include <stdio.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a stream with a C mode text ("rb", "wb", "r+b", ...). A directory is never opened as a
 * file: the call fails with EISDIR, as the Windows runtime does. Returns none on failure. */
FILE *crt_fopen(const char *path, const char *mode);

/* The file status of a path; 0 when it exists. */
int crt_stat(const char *path, struct stat *status);

/* One directory level; the mode is left to the process's umask. 0 on success, -1 otherwise. */
int crt_mkdir(const char *path);
int crt_rmdir(const char *path);
int crt_unlink(const char *path);
int crt_chdir(const char *path);

/* The directory for temporary files: $TMPDIR when it is set and not empty, else /tmp. */
const char *crt_temp_dir(void);

/* Opens a file for reading as a descriptor (close-on-exec) and gives its status; -1 with errno set
 * when it cannot be opened or is no regular file (a directory, a device, a pipe that would block). */
int crt_open_regular(const char *path, struct stat *status);

/* Writing a file aside and putting it in place at once, so that a failed or interrupted write
 * leaves the file that was there untouched. Call crt_aside_open, write through the stream, fclose it,
 * then crt_aside_commit; or, to give up, fclose it and call crt_aside_discard. After a successful
 * open exactly one of the two must be called; both are safe on an aside whose open failed.
 * The aside file lives in the target's directory, so that the rename is atomic: an unnamed file
 * (O_TMPFILE) where the file system has them, so that a killed process leaves nothing behind, else a
 * file ".NAME.PID.XXXXXX" created exclusively (PID the writer's process id; NAME cut to 200 bytes).
 * The writer holds an exclusive flock on the aside file until it commits or gives up, so that
 * crt_aside_sweep can tell a file that a killed writer stranded from one still being written. The
 * target is the path, or the file that a symbolic link at the path names. It takes the permission
 * bits of the file that it replaces, else those that a new file gets (0666 less the umask). An
 * existing target that is no regular file (a device, a pipe) is written directly, as "wb" would; a
 * directory is refused (EISDIR). */
typedef struct crt_aside
{
    char target[4096];
    char path[4096]; /* the aside file's name; empty while it has none */
    int fd;          /* a descriptor of the aside file that holds its lock (while the path is empty,
                      * the only way to reach the unnamed file), else -1 */
    int direct;      /* the target itself is written */
} crt_aside;

/* A stream for writing the aside file; none, with errno set, when it cannot be made. */
FILE *crt_aside_open(crt_aside *aside, const char *path);
/* Puts the written aside file in place of the target; 0, or -1 with errno set (the aside file is
 * then removed). The stream must have been closed. */
int crt_aside_commit(crt_aside *aside);
/* Removes the aside file. */
void crt_aside_discard(crt_aside *aside);
/* Removes the aside files of the path (its target, as crt_aside_open finds it) that writers left
 * behind when they ended without committing or giving up, killed say: regular files of the aside
 * naming, owned by this user, whose writer process no longer exists and whose lock nobody holds.
 * Nothing else is touched: no symbolic link is followed, no other name or user's file is removed.
 * removed (when given) receives the name of each file removed. The number of files removed. */
int crt_aside_sweep(const char *path, void (*removed)(void *context, const char *name), void *context);

/* Operations on paths below a root directory. A relative path is made of "/"-separated names, none
 * of them empty, "." or ".."; the caller has made sure that it stays below the root. The root itself
 * is reached as named, but no symbolic link below it is followed, so nothing planted inside the root
 * can redirect a write or a removal outside it. The tree keeps the root and the directories last
 * used open (at most CRT_TREE_DIRECTORIES), so that many files in a few directories cost one open
 * each and a directory is reached from the nearest one held open rather than from the root.
 * A tree belongs to one thread. */
#define CRT_TREE_DIRECTORIES 16

typedef struct crt_tree_directory
{
    char *path; /* relative to the root; none for a free entry */
    size_t length;
    int fd;
    unsigned long used; /* when it was last used, for replacing the least recently used */
} crt_tree_directory;

typedef struct crt_tree
{
    const char *root; /* borrowed; must outlive the tree */
    int root_fd;      /* -1 until first needed */
    crt_tree_directory open[CRT_TREE_DIRECTORIES];
    unsigned long clock;
} crt_tree;

void crt_tree_init(crt_tree *tree, const char *root);
void crt_tree_release(crt_tree *tree);

/* The directory that holds the last name of the path, reached from the root without following a
 * symbolic link; *leaf points to that name inside relative. The descriptor belongs to the tree and
 * stays valid until the tree's next call; -1 on failure. */
int crt_parent_below(crt_tree *tree, const char *relative, const char **leaf);
/* Opens the file for writing, creating it with the permission bits when it is missing (*created
 * then tells that it is new). An existing regular file is opened as it is, NOT truncated: the caller
 * truncates it (ftruncate) once nothing else writes to it any more. An existing file with other hard
 * links is replaced by a new one, not written through. With status, the opened file's status is
 * given too (its identity tells two paths of one file apart). A descriptor (close-on-exec), or -1. */
int crt_create_below(crt_tree *tree, const char *relative, mode_t permissions, int *created, struct stat *status);
/* Creates the last directory of the path (its parent must exist); an empty path creates the root. */
int crt_mkdir_below(crt_tree *tree, const char *relative);
/* Whether the path (an empty one: the root) exists, without following a final symbolic link. */
int crt_exists_below(crt_tree *tree, const char *relative);
/* Deletes the file, or removes the directory (which must be empty; an empty path: the root). */
int crt_unlink_below(crt_tree *tree, const char *relative);
int crt_rmdir_below(crt_tree *tree, const char *relative);

#ifdef __cplusplus
}
#endif

#endif

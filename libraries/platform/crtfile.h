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

/* Operations on paths below a root directory. A relative path is made of "/"-separated names, none
 * of them empty, "." or ".."; the caller has made sure that it stays below the root. The root itself
 * is reached as named, but no symbolic link below it is followed, so nothing planted inside the root
 * can redirect a write or a removal outside it. The tree keeps the root and the directory last used
 * open, so that many files in one directory cost one open each. */
typedef struct crt_tree {
    const char *root;  /* borrowed; must outlive the tree */
    int root_fd;       /* -1 until first needed */
    char *cached_path; /* the directory behind cached_fd, relative to the root */
    int cached_fd;
} crt_tree;

void crt_tree_init(crt_tree *tree, const char *root);
void crt_tree_release(crt_tree *tree);

/* The directory that holds the last name of the path, reached from the root without following a
 * symbolic link; *leaf points to that name inside relative. The descriptor belongs to the tree and
 * stays valid until the tree's next call; -1 on failure. */
int crt_parent_below(crt_tree *tree, const char *relative, const char **leaf);
/* Opens the file for writing, truncated, creating it with the permission bits when it is missing.
 * An existing file with other hard links is replaced, not written through. *created tells whether
 * the file is new. A descriptor (close-on-exec), or -1. */
int crt_create_below(crt_tree *tree, const char *relative, mode_t permissions, int *created);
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

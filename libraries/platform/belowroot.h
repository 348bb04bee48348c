/* Safe access below a root: how unpacking and the installer reach what they write and remove. */
#ifndef PLATFORM_BELOWROOT_H
#define PLATFORM_BELOWROOT_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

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

/* Writing a file aside: how a file is replaced so that no failure or kill can damage it. */
#ifndef PLATFORM_WRITEASIDE_H
#define PLATFORM_WRITEASIDE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif

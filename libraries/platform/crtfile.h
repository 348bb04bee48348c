/* The runtime's file functions as the payload library needs them, over POSIX. Paths are UTF-8 text
 * with "/" separators, ready for the operating system. Every descriptor is opened close-on-exec so
 * that a child process (an installer started later) inherits none of them. Writing a file aside is
 * in writeaside.h, safe access below a root directory in belowroot.h. */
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
/* The same for a path relative to an open directory (AT_FDCWD: the working directory), so that a
 * caller that holds the directory has the system look up only the file's own name. */
int crt_open_regular_at(int directory, const char *path, struct stat *status);

#ifdef __cplusplus
}
#endif

#endif

/* Path functions over str records. Inside the library a path keeps "\" as its separator; only the
 * copy handed to the operating system is converted to "/". Every function that takes a path turns
 * its "/" into "\" first (the caller's record changes), except push, pop, shift and unshift. */
#ifndef PAYLOAD_PATH_H
#define PAYLOAD_PATH_H

#include <stdio.h>
#include <sys/stat.h>

#include "payload/payload_export.h"
#include "payload/str.h"

PAYLOAD_BEGIN_DECLS

#define PATH_SEPARATOR "\\"

PAYLOAD_API void path_localise(str *path);
PAYLOAD_API void path_push(str *path, const str *component);
PAYLOAD_API void path_unshift(str *path, const str *component);
PAYLOAD_API str *path_pop(str *path);
PAYLOAD_API str *path_shift(str *path);
PAYLOAD_API str *path_basename(str *path);
PAYLOAD_API str *path_dirname(str *path);
PAYLOAD_API str *path_ext(str *path);
PAYLOAD_API int path_exists(str *path);
PAYLOAD_API int path_stat(str *path, struct stat *status);
PAYLOAD_API FILE *path_fopen(str *path, const char *mode);
PAYLOAD_API int path_mkdir(str *path, int mode);
PAYLOAD_API int path_rmdir(str *path);
PAYLOAD_API int path_unlink(str *path);
PAYLOAD_API int path_chdir(str *path);
PAYLOAD_API str *path_cwd(void);
PAYLOAD_API int path_permissions(str *path);
PAYLOAD_API int path_chmod(str *path);

/* The operating system's form of a path: UTF-8 with "/" separators and no trailing separator except
 * for the root "/". A new buffer for memory_free; none for an empty path (library-internal). */
char *path_os_alloc(str *path);

PAYLOAD_END_DECLS

#endif

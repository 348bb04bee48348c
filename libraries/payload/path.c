/*
 * Connects paths held in str records to the operating system's file calls. Inside the library a
 * path uses "\" as its separator: path_localise rewrites "/" in the caller's record. path_os_alloc
 * makes a separate UTF-8 copy with "/" separators and no trailing separator. The stat, open and
 * directory calls each build that copy and release it with memory_free.
 */
#include "payload/path.h"

#include <string.h>

#include "payload/memmanage.h"
#include "platform/crtfile.h"

void path_localise(str *path)
{
    if (!path || !path->data)
        return;
    for (char *p = path->data; *p; ++p)
        if (*p == '/')
            *p = '\\';
}

void path_push(str *path, const str *component)
{
    str_push(path, component, PATH_SEPARATOR);
}

void path_unshift(str *path, const str *component)
{
    str_unshift(path, component, PATH_SEPARATOR);
}

str *path_pop(str *path)
{
    return str_pop_str(path, PATH_SEPARATOR);
}

str *path_shift(str *path)
{
    return str_shift_str(path, PATH_SEPARATOR);
}

str *path_basename(str *path)
{
    path_localise(path);
    /* Pops from a copy so the caller's path keeps its last component. Only the popped part is
       returned. */
    str *copy = str_dup(path);
    str *base = path_pop(copy);
    str_uninit(copy);
    return base;
}

str *path_dirname(str *path)
{
    path_localise(path);
    str *copy = str_dup(path);
    str_uninit(path_pop(copy));
    return copy;
}

str *path_ext(str *path)
{
    path_localise(path);
    str *copy = str_dup(path);
    /* Pops at "." instead of the path separator, working on a copy so the caller's path is
       unchanged. */
    str *ext = str_pop_str(copy, ".");
    str_uninit(copy);
    return ext;
}

char *path_os_alloc(str *path)
{
    path_localise(path);
    if (str_empty(path))
        return NULL;
    char *os = str_utf8_alloc(path);
    if (!os)
        return NULL;
    /* Turns the localised "\" back into "/" for the system. For example, "a\b\" becomes "a/b/" and
       the loop below trims it to "a/b", while a lone "/" stays. */
    size_t length = strlen(os);
    for (size_t i = 0; i < length; ++i)
        if (os[i] == '\\')
            os[i] = '/';
    /* A trailing separator names the same directory, except that the root is only a separator. */
    while (length > 1 && os[length - 1] == '/')
        os[--length] = 0;
    return os;
}

int path_stat(str *path, struct stat *status)
{
    char *os = path_os_alloc(path);
    struct stat ignored;
    /* A caller without a status buffer still gets crt_stat's result, written into a discarded
       local. An empty path gives -1. */
    int result = os ? crt_stat(os, status ? status : &ignored) : -1;
    memory_free(os);
    return result;
}

int path_exists(str *path)
{
    return path_stat(path, NULL) == 0;
}

FILE *path_fopen(str *path, const char *mode)
{
    char *os = path_os_alloc(path);
    FILE *stream = os ? crt_fopen(os, mode) : NULL;
    memory_free(os);
    return stream;
}

/* Runs one directory or file call on the operating system's form of the path; -1 for an empty path. */
static int os_call(str *path, int (*call)(const char *))
{
    char *os = path_os_alloc(path);
    int result = os ? call(os) : -1;
    memory_free(os);
    return result;
}

int path_mkdir(str *path, int mode)
{
    return os_call(path, crt_mkdir);
}

int path_rmdir(str *path)
{
    return os_call(path, crt_rmdir);
}

int path_unlink(str *path)
{
    return os_call(path, crt_unlink);
}

int path_chdir(str *path)
{
    /* Unlike the calls above, this returns 1 on success and 0 on failure or an empty path. */
    return os_call(path, crt_chdir) == 0;
}

str *path_cwd(void)
{
    return NULL;
}

int path_permissions(str *path)
{
    path_localise(path);
    return 0;
}

int path_chmod(str *path)
{
    path_localise(path);
    return 1;
}

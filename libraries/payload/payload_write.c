/* Adding files and groups, and packaging them behind the stub into a new payload file; copying
 * between streams; rewriting the custom data area of a payload file in place. */
#define _GNU_SOURCE /* O_PATH */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "payload/copypool.h"
#include "payload/memmanage.h"
#include "payload/path.h"
#include "payload/payload_internal.h"

/* Room for the scratch pointer that packaging keeps in a group record (in its reserved area) while it
 * chains the group's files: the group's last file record so far. */
#define GROUP_SCRATCH_LAST_FILE 40
/* Room for the scratch word that packaging keeps in a file record between sizing and copying: the
 * number of the search directory that holds the file. */
#define FILE_SCRATCH_FOUND 88
#define FORMAT_LIMIT UINT32_MAX
#define DIRECTORY_BUFFER_SIZE (256u << 10)
/* A search directory's descriptor before it is opened, and when it cannot be: nothing is found in a
 * directory that does not exist; where the system has no descriptor to spare (or fails otherwise),
 * files in it are looked up by their whole path as before. */
#define PLACE_UNOPENED (-2)
#define PLACE_MISSING (-3)
#define PLACE_BY_PATH (-4)
/* Directories of groups left behind stay open until the copies queued from them are back; past this
 * many (and past a sixteenth of the descriptors the process may hold, as the copies need theirs),
 * packaging waits for copies to come back before it opens more. */
#define RETIRED_MOST 64u

/* ---- adding ---- */

/* Inserts an added record under its name, replacing the record of an equal name. The map keys the
 * record by its own name field where that holds the name as it stands, so the name costs no copy; a
 * name that did not fit its field, or a record without text, is keyed as given. Records never move
 * and their names are never rewritten, so the field lasts as long as the entry. */
static int insert_record(hashmap *map, unsigned char *record, size_t name_offset, const str *name)
{
    const char *field = (const char *)record + name_offset;
    uint32_t length = str_len(name);
    int field_holds_name =
        name && name->data && length < PAYLOAD_NAME_WIDTH && strncmp(field, name->data, length) == 0 && !field[length];
    if (field_holds_name)
        return hashmap_insert_borrowed(map, field, record);
    return hashmap_insert(map, name, record);
}

uint32_t payload_add_group(payload *p, const str *name, const str *path, const str *parent, int mode, uint32_t flags)
{
    if (!p)
        return PAYLOAD_REPORTED;
    if (hashmap_has(p->groups, name))
        return PAYLOAD_DUPLICATE;
    unsigned char *record = payload_new_record(p, PAYLOAD_GROUP_RECORD_SIZE);
    if (!record)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    put_u32(record, PAYLOAD_GROUP_SIZE_FIELD, PAYLOAD_GROUP_RECORD_SIZE);
    put_u16(record, PAYLOAD_GROUP_VERSION, 1);
    put_text(record, PAYLOAD_GROUP_NAME, PAYLOAD_NAME_WIDTH, name);
    put_text(record, PAYLOAD_GROUP_PATH, PAYLOAD_PATH_WIDTH, path);
    put_text(record, PAYLOAD_GROUP_PARENT, PAYLOAD_NAME_WIDTH, parent);
    put_u32(record, PAYLOAD_GROUP_MODE, mode ? (uint32_t)mode : PAYLOAD_DEFAULT_MODE);
    put_u32(record, PAYLOAD_GROUP_FLAGS, flags);
    if (insert_record(p->groups, record, PAYLOAD_GROUP_NAME, name) != 0)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    return PAYLOAD_OK;
}

uint32_t payload_add_file(payload *p, const str *name, const str *source, const str *group, uint32_t flags)
{
    if (!p)
        return PAYLOAD_REPORTED;
    str *default_group = str_empty(group) ? str_from_cstr("default") : NULL;
    const str *group_name = default_group ? default_group : group;
    uint32_t result = PAYLOAD_OK;
    if (!hashmap_has(p->groups, group_name))
        result = payload_add_group(p, group_name, NULL, NULL, 0, 0);
    if (result == PAYLOAD_OK && hashmap_has(p->files, name))
        result = PAYLOAD_DUPLICATE;
    unsigned char *record = result == PAYLOAD_OK ? payload_new_record(p, PAYLOAD_FILE_RECORD_SIZE) : NULL;
    if (result == PAYLOAD_OK && !record)
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    if (record) {
        put_u32(record, PAYLOAD_FILE_SIZE_FIELD, PAYLOAD_FILE_RECORD_SIZE);
        put_u16(record, PAYLOAD_FILE_VERSION, 1);
        put_text(record, PAYLOAD_FILE_NAME, PAYLOAD_NAME_WIDTH, name);
        put_text(record, PAYLOAD_FILE_GROUP, PAYLOAD_NAME_WIDTH, group_name);
        put_text(record, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH, str_empty(source) ? name : source);
        put_u32(record, PAYLOAD_FILE_FLAGS, flags);
        if (insert_record(p->files, record, PAYLOAD_FILE_NAME, name) != 0)
            result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    }
    str_uninit(default_group);
    return result;
}

/* ---- packaging ---- */

/* Messages about a path and the reason. */
#define STUB_OPEN_FAILURE "Could not open stub file for read: %s: %s\n"
#define FILE_OPEN_FAILURE "Could not open payload file for read: %s: %s\n"
#define FILE_READ_FAILURE "Could not read payload file: %s: %s\n"
#define OUTPUT_OPEN_FAILURE "Could not open output file for write: %s: %s\n"
#define OUTPUT_WRITE_FAILURE "Could not write output file: %s: %s\n"
#define PAST_LIMIT "Payload would pass 4 GiB at: %s\n"

/* Packaging looks up the stub and every file and adds up their sizes before it writes a byte, so
 * that a payload past the format's 32-bit offsets, or a file that cannot be found, is refused with
 * nothing written; every file's place in the payload is known then. The files are looked up side
 * by side on the copy pool's workers first, each at the first place that may hold it; what is not
 * a regular file there is looked for again one by one, in file-map order, so the first failure in
 * that order is the one reported. Then each file's copy is queued at its place on the copy pool,
 * whose workers open the files themselves: opening many small files is most of packaging them,
 * and it goes on in parallel. A file that no longer holds the bytes it was sized with is refused.
 * The directory follows once every copy is back.
 *
 * The search directories of the group at hand are opened once, as descriptors, and each file is
 * sized and opened relative to the one that holds it: the system looks up the file's own name, not
 * its whole path, each time. */
typedef struct packaging
{
    payload *p;
    const str *output; /* the output path, for messages */
    FILE *out;
    unsigned char *out_buffer;      /* the output stream's buffer */
    uint64_t position;              /* the next data offset */
    group_run *groups;              /* the group directories, for looking files up */
    copy_pool *pool;                /* none until the sizes are known */
    uint32_t result;                /* the first failure of a copy taken back */
    uint32_t stub_found;            /* the number of the search directory that holds the stub */
    uint64_t stub_size;             /* as sizing found it */
    uint32_t *sizes;                /* each file's size as sizing found it, in file-map order */
    const unsigned char *search_of; /* the group whose files search is for (files of a group tend
                                     * to come together) */
    str *search;                    /* its search path, ";"-separated */
    char **places;                  /* the same directories in the operating system's form */
    int *place_fds;                 /* their descriptors, or PLACE_... */
    uint32_t place_count;
    uint32_t group_lookups;              /* files looked up since the group became the one at hand */
    const unsigned char *group_named_by; /* the file whose group group_of looked up last */
    unsigned char *named_group;          /* what it found */
    uint64_t submitted, taken;           /* copies (or, while sizing, look-ups) queued and taken back */
    int sizing;                          /* the pool's jobs look files up, without copying */
    /* Descriptors of directories left behind, each with the number of copies queued when it was:
     * it is closed once that many have come back. */
    int *retired;
    uint64_t *retired_at;
    uint32_t retired_count, retired_room;
} packaging;

/* ---- looking files up ---- */

static void take_back(packaging *job, const copy_job *copy);

/* How many retired directories may stay open. */
static uint32_t retired_room(void)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur / 16 >= RETIRED_MOST)
        return RETIRED_MOST;
    return (uint32_t)(limit.rlim_cur / 16);
}

/* Closes the retired directories that no copy still queued opens files in: those retired first,
 * as copies come back in the order they were queued. */
static void close_retired(packaging *job)
{
    uint32_t done = 0;
    while (done < job->retired_count && job->retired_at[done] <= job->taken)
        close(job->retired[done++]);
    if (!done)
        return;
    job->retired_count -= done;
    memmove(job->retired, job->retired + done, job->retired_count * sizeof *job->retired);
    memmove(job->retired_at, job->retired_at + done, job->retired_count * sizeof *job->retired_at);
}

/* Leaves a directory's descriptor behind: closed at once while no copy is queued from it, else once
 * the copies queued so far have come back. */
static void retire_directory(packaging *job, int fd)
{
    copy_job copy;
    while (job->pool && job->retired_count >= job->retired_room && copy_pool_take(job->pool, &copy, 1))
        take_back(job, &copy);
    if (!job->pool || job->taken == job->submitted || job->retired_count >= job->retired_room) {
        close(fd);
        return;
    }
    job->retired[job->retired_count] = fd;
    job->retired_at[job->retired_count++] = job->submitted;
}

static void release_places(packaging *job)
{
    for (uint32_t i = 0; i < job->place_count; ++i) {
        memory_free(job->places[i]);
        if (job->place_fds && job->place_fds[i] >= 0)
            retire_directory(job, job->place_fds[i]);
    }
    memory_free(job->places);
    memory_free(job->place_fds);
    job->places = NULL;
    job->place_fds = NULL;
    job->place_count = 0;
}

/* Every separator of a text as the operating system's "/", as a whole path is converted. */
static void os_separators(char *text)
{
    for (; *text; ++text)
        if (*text == '\\')
            *text = '/';
}

/* The search path's directories one by one, as find_along takes them, each in the operating
 * system's form (an empty directory as none), so that a candidate is built in a buffer instead of
 * in text records for each file. None when there is no directory or memory runs out: lookups take
 * the long way then. */
static void build_places(packaging *job)
{
    str *directories = str_dup(job->search), *directory;
    uint32_t room = 0;
    int failed = 0;
    while (!failed && directories && (directory = str_shift(directories, ";"))) {
        if (job->place_count == room) {
            room = room ? room * 2 : 8;
            char **grown = memory_allocate(room * (uint32_t)sizeof *grown);
            if (grown && job->place_count)
                memcpy(grown, job->places, job->place_count * sizeof *grown);
            if (grown) {
                memory_free(job->places);
                job->places = grown;
            }
            failed = !grown;
        }
        char *os = failed || str_empty(directory) ? NULL : str_utf8_alloc(directory);
        failed = failed || (!os && !str_empty(directory));
        if (!failed) {
            if (os)
                os_separators(os);
            job->places[job->place_count++] = os;
        }
        str_uninit(directory);
    }
    str_uninit(directories);
    if (!failed && job->place_count) {
        job->place_fds = memory_allocate(job->place_count * (uint32_t)sizeof *job->place_fds);
        failed = !job->place_fds;
        for (uint32_t i = 0; !failed && i < job->place_count; ++i)
            job->place_fds[i] = PLACE_UNOPENED;
    }
    if (failed)
        release_places(job);
}

/* The descriptor of a search directory, opened the first time a file is looked up in it; AT_FDCWD
 * for the working directory. A directory that cannot be opened holds nothing: looking up a path
 * below it fails the same way. */
static int place_descriptor(packaging *job, uint32_t index)
{
    int *fd = &job->place_fds[index];
    if (*fd != PLACE_UNOPENED)
        return *fd;
    if (!job->places[index]) {
        *fd = AT_FDCWD;
    } else if ((*fd = open(job->places[index], O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
        *fd = errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP ? PLACE_MISSING : PLACE_BY_PATH;
    }
    return *fd;
}

/* Where a file of the group is looked up: the payload's search path, then the group's path. A group
 * below other groups is looked up where unpacking puts its files first: its directory below its
 * parents' paths, in each directory of the search path and then from the working directory. */
static str *file_search_path(packaging *job, unsigned char *group)
{
    payload *p = job->p;
    str *search = str_init();
    str *group_path = text_of(group, PAYLOAD_GROUP_PATH, PAYLOAD_PATH_WIDTH);
    const str *directory = group[PAYLOAD_GROUP_PARENT] ? group_run_directory(job->groups, group) : NULL;
    if (search && !str_empty(directory)) {
        str *directories = str_dup(p->search_path);
        str *each;
        while (directories && (each = str_shift(directories, ";"))) {
            path_push(each, directory);
            str_push(search, each, ";");
            str_uninit(each);
        }
        str_uninit(directories);
        str_push(search, directory, ";");
    }
    str_push(search, p->search_path, ";");
    if (!str_empty(group_path))
        str_push(search, group_path, ";");
    str_uninit(group_path);
    return search;
}

/* Makes the search path of the group the one at hand. */
static void search_group(packaging *job, const unsigned char *group)
{
    if (job->search_of == group)
        return;
    str_uninit(job->search);
    release_places(job);
    job->search = file_search_path(job, (unsigned char *)group);
    job->search_of = group;
    job->group_lookups = 0;
    build_places(job);
}

/* The byte at index i of the directory, the separator (when one goes between) and the name. */
static char joined_byte(const char *directory, size_t directory_length, size_t separator, const char *name, size_t i)
{
    if (i < directory_length)
        return directory[i];
    return i < directory_length + separator ? '/' : name[i - directory_length - separator];
}

/* Builds in path (PATH_MAX bytes) what the operating system's form of the directory with the name
 * pushed onto it is: one separator between the two, none at the end. 0 when it does not fit; else
 * *below receives where the path goes on below the directory (empty when it names the directory). */
static int join_place(char *path, const char *directory, const char *name, const char **below)
{
    size_t directory_length = strlen(directory), name_length = strlen(name);
    size_t separator = directory_length && name_length && directory[directory_length - 1] != '/' && name[0] != '/';
    /* The separators that end the whole path go before its length is judged, as the long way
     * drops them before the system sees the path. */
    size_t length = directory_length + separator + name_length;
    while (length > 1 && joined_byte(directory, directory_length, separator, name, length - 1) == '/')
        --length;
    if (length == 0 || length >= PATH_MAX)
        return 0;
    for (size_t i = 0; i < length; ++i)
        path[i] = joined_byte(directory, directory_length, separator, name, i);
    path[length] = 0;
    size_t start = directory_length < length ? directory_length : length;
    while (directory_length && path[start] == '/')
        ++start;
    *below = path + start;
    return 1;
}

/* A source field as the operating system names it, into name (PATH_MAX bytes). A text field holds
 * UTF-8 that reads back as written (adding writes it from a text record, loading refuses anything
 * else), so its bytes are the text's. */
static void source_name(const unsigned char *record, char *name)
{
    const char *field = (const char *)record + PAYLOAD_FILE_SOURCE;
    size_t length = strnlen(field, PAYLOAD_PATH_WIDTH);
    memcpy(name, field, length);
    name[length] = 0;
    os_separators(name);
}

/* Looks a name up along a search path (none: the name itself). With *where 0, each candidate is
 * tested in turn and *where receives the number of the one found (from 1), *status its status;
 * otherwise the candidate of that number is taken as found without a test, as a lookup before found
 * it. The path, or none when nothing is found (or memory runs out). */
static str *find_along(const str *name, const str *search_path, uint32_t *where, struct stat *status)
{
    uint32_t known = *where;
    *where = 0;
    if (!search_path) {
        str *candidate = str_dup(name);
        if (candidate && (known == 1 || (!known && path_stat(candidate, status) == 0))) {
            *where = 1;
            return candidate;
        }
        str_uninit(candidate);
        return NULL;
    }
    str *directories = str_dup(search_path), *directory, *candidate = NULL;
    for (uint32_t number = 1; !candidate && (directory = str_shift(directories, ";")); ++number) {
        if (known && number != known) {
            str_uninit(directory);
            continue;
        }
        path_push(directory, name);
        if (known || path_stat(directory, status) == 0) {
            candidate = directory;
            *where = number;
        } else {
            str_uninit(directory);
        }
    }
    str_uninit(directories);
    return candidate;
}

uint32_t payload_find_file(const str *name, const str *search_path, str **found)
{
    uint32_t where = 0;
    struct stat status;
    str *candidate = find_along(name, search_path, &where, &status);
    if (!candidate)
        return PAYLOAD_NOT_FOUND;
    if (found) {
        if (!*found)
            *found = str_init();
        str_cpy(candidate, *found);
    }
    str_uninit(candidate);
    return PAYLOAD_OK;
}

/* The file record's group: none when its group field names no group. The files of a group mostly
 * come one after another: a file that names the group that the file asked about before named has
 * that group, without a lookup. */
static unsigned char *group_of(packaging *job, const unsigned char *record)
{
    if (!job->group_named_by ||
        !texts_equal(record, PAYLOAD_FILE_GROUP, job->group_named_by, PAYLOAD_FILE_GROUP, PAYLOAD_NAME_WIDTH)) {
        job->group_named_by = record;
        job->named_group = find_record_named_by(job->p->groups, record, PAYLOAD_FILE_GROUP);
    }
    return job->named_group;
}

/* The found path of a file record as a text record, for messages (the source field when it cannot
 * be built): its group's search path is built afresh, as the one at hand may be another group's by
 * then. */
static str *found_text(packaging *job, const unsigned char *record)
{
    unsigned char *group = group_of(job, record);
    str *search = group ? file_search_path(job, group) : NULL;
    str *source = text_of(record, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
    uint32_t where = get_u32(record, FILE_SCRATCH_FOUND);
    str *found = search && where ? find_along(source, search, &where, NULL) : NULL;
    str_uninit(source);
    str_uninit(search);
    return found ? found : text_of(record, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
}

/* Where a file was found: its whole path in the operating system's form, and, when its directory
 * is open, that directory's descriptor and the path below it. */
typedef struct source_place
{
    char path[PATH_MAX];
    int directory; /* a descriptor, AT_FDCWD, or PLACE_BY_PATH */
    const char *below;
} source_place;

/* Looks a candidate up: 0 and its status when it is there. */
static int stat_candidate(const source_place *place, struct stat *status)
{
    if (place->directory == PLACE_BY_PATH)
        return crt_stat(place->path, status);
    return fstatat(place->directory, place->below, status, 0);
}

/* Finds a file record's source along its group's search path, into place. With status, each
 * place is tried in turn, the number of the one found noted in the record and its status given;
 * without, the place noted is taken, or, when none is noted, the first place that may hold it is
 * taken untested and noted (only where the search directories are known). 1 when found. */
static int find_source(packaging *job, unsigned char *record, struct stat *status, source_place *place)
{
    uint32_t where = status ? 0 : get_u32(record, FILE_SCRATCH_FOUND);
    char name[PATH_MAX];
    int found = 0;
    place->directory = PLACE_BY_PATH;
    /* A group's directories are opened for its second file in a row: where the files of groups
     * come mixed, each is looked up by its whole path, as opening a directory for it would cost
     * more. */
    const int by_descriptor = job->group_lookups++ > 0;
    if (job->places) {
        source_name(record, name);
        for (uint32_t number = 1; !found && number <= job->place_count; ++number) {
            if (where && number != where)
                continue;
            const char *directory = job->places[number - 1] ? job->places[number - 1] : "";
            if (!join_place(place->path, directory, name, &place->below))
                continue;
            int fd = by_descriptor ? place_descriptor(job, number - 1) : PLACE_BY_PATH;
            if (fd == PLACE_MISSING && !where)
                continue;
            if (fd == PLACE_MISSING)
                fd = PLACE_BY_PATH; /* gone since sizing: opening it says why */
            place->directory = *place->below ? fd : PLACE_BY_PATH;
            if (!status || stat_candidate(place, status) == 0) {
                found = 1;
                where = number;
            }
        }
    } else {
        str *source = text_of(record, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
        str *candidate = find_along(source, job->search, &where, status);
        char *os = candidate ? path_os_alloc(candidate) : NULL;
        found = os && strlen(os) < PATH_MAX;
        if (found)
            memcpy(place->path, os, strlen(os) + 1);
        memory_free(os);
        str_uninit(candidate);
        str_uninit(source);
    }
    put_u32(record, FILE_SCRATCH_FOUND, found ? where : 0);
    return found;
}

/* ---- copying ---- */

/* A failed copy between streams, in the system's words. */
static uint32_t copy_failure(int write_failed, int error)
{
    return payload_message(PAYLOAD_MESSAGE_ERROR,
                           write_failed ? "error writing to file during copy: %s\n" : "error copying file: %s\n",
                           strerror(error));
}

/* Copies between two streams from their current positions and leaves both behind the bytes copied.
 * 0, or 1006 after reporting the failure. */
static uint32_t copy_stream(FILE *in, FILE *out, uint64_t count, uint64_t *copied)
{
    *copied = 0;
    off_t in_at = ftello(in);
    if (fflush(out) != 0)
        return copy_failure(1, errno);
    off_t out_at = ftello(out);
    if (in_at < 0 || out_at < 0)
        return copy_failure(0, errno);
    uint64_t in_offset = (uint64_t)in_at, out_offset = (uint64_t)out_at;
    int write_failed;
    int result =
        copy_range(fileno(in), &in_offset, fileno(out), &out_offset, count, copied, &write_failed, NULL, NULL, NULL);
    int error = errno;
    if (fseeko(in, (off_t)in_offset, SEEK_SET) != 0 || fseeko(out, (off_t)out_offset, SEEK_SET) != 0)
        result = -1;
    return result == 0 ? PAYLOAD_OK : copy_failure(write_failed, error);
}

uint32_t payload_copy_file(FILE *in, FILE *out, uint32_t count)
{
    if (!in || !out)
        return 0;
    uint64_t copied;
    if (copy_stream(in, out, count ? count : UINT64_MAX, &copied) != PAYLOAD_OK)
        return 0;
    return copied > UINT32_MAX ? UINT32_MAX : (uint32_t)copied;
}

/* ---- packaging the files ---- */

/* Refuses what would carry the payload's positions past the 32-bit offsets of the format. */
static uint32_t check_limit(uint64_t position, uint64_t more, const str *what)
{
    if (position + more > FORMAT_LIMIT)
        return payload_report_path(PAST_LIMIT, what, NULL);
    return PAYLOAD_OK;
}

/* Finds the stub along the search path: 0 and its path, else 1006 after reporting. Sizing looks
 * it up and gives its status; copying goes where sizing found it. */
static uint32_t locate_stub(packaging *job, str **found, struct stat *status)
{
    payload *p = job->p;
    *found = find_along(p->stub_file, p->search_path, &job->stub_found, status);
    return *found ? PAYLOAD_OK : payload_report_path("Could not find stub file: %s\n", p->stub_file, NULL);
}

/* Reports a failure at a found path (of the record's file; none: the stub's), with the reason when
 * the format takes one. */
static uint32_t report_found(packaging *job, const unsigned char *record, const char *format, const char *reason)
{
    str *found = NULL;
    uint32_t located = PAYLOAD_OK;
    if (record)
        found = found_text(job, record);
    else
        located = locate_stub(job, &found, NULL);
    if (located != PAYLOAD_OK)
        return located;
    uint32_t result = payload_report_path(format, found, reason);
    str_uninit(found);
    return result;
}

/* The path that a queued job opens a found file by: the record's source field where that is the
 * path below the file's directory as it stands (most files), else a copy; none when memory runs
 * out. */
static char *job_path(const source_place *place, unsigned char *record)
{
    const char *path = place->directory == PLACE_BY_PATH ? place->path : place->below;
    if (place->directory != PLACE_BY_PATH &&
        strncmp(path, (const char *)record + PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH) == 0)
        return (char *)record + PAYLOAD_FILE_SOURCE;
    const size_t length = strlen(path) + 1;
    char *copy = memory_allocate((uint32_t)length);
    if (copy)
        memcpy(copy, path, length);
    return copy;
}

/* Frees a job's path unless it is the record's source field (record none: the stub's path). */
static void release_path(const unsigned char *record, char *path)
{
    uintptr_t field = record ? (uintptr_t)(record + PAYLOAD_FILE_SOURCE) : 0, at = (uintptr_t)path;
    if (!field || at < field || at >= field + PAYLOAD_PATH_WIDTH)
        memory_free(path);
}

/* A copy taken back: the first failure is reported and becomes the result; later ones are not, as
 * packaging ends at the first. A file copied has its mode noted in its record. */
static void take_copy(packaging *job, const copy_job *copy)
{
    unsigned char *record = copy->record;
    if (job->result == PAYLOAD_OK && copy->open_error) {
        job->result =
            report_found(job, record, record ? FILE_OPEN_FAILURE : STUB_OPEN_FAILURE, strerror(copy->open_error));
    } else if (job->result == PAYLOAD_OK && copy->error && copy->write_failed) {
        job->result = payload_report_path(OUTPUT_WRITE_FAILURE, job->output, strerror(copy->error));
    } else if (job->result == PAYLOAD_OK && copy->error) {
        job->result = report_found(job, record, FILE_READ_FAILURE, strerror(copy->error));
    } else if (job->result == PAYLOAD_OK && (copy->size != copy->count || copy->copied != copy->count)) {
        job->result = report_found(job, record, "Payload file changed while it was copied: %s\n", NULL);
    } else if (job->result == PAYLOAD_OK && record) {
        put_u32(record, PAYLOAD_FILE_MODE, copy->mode & 0xFFFFu);
    }
    release_path(record, copy->path);
    ++job->taken;
    close_retired(job);
}

/* A look-up taken back (in file-map order): a regular file found at the place noted keeps the
 * place and has its size noted; anything else has none noted, and sizing one by one looks for it
 * at every place and reports what it finds. */
static void take_size(packaging *job, const copy_job *look)
{
    unsigned char *record = look->record;
    if (!look->open_error && S_ISREG(look->mode) && look->size <= UINT32_MAX)
        job->sizes[job->taken] = (uint32_t)look->size;
    else
        put_u32(record, FILE_SCRATCH_FOUND, 0);
    release_path(record, look->path);
    ++job->taken;
    close_retired(job);
}

static void take_back(packaging *job, const copy_job *copy)
{
    if (job->sizing)
        take_size(job, copy);
    else
        take_copy(job, copy);
}

/* Takes back finished copies in order; with all, waits for every copy. */
static void settle_copies(packaging *job, int all)
{
    copy_job copy;
    while (job->pool && copy_pool_take(job->pool, &copy, all))
        take_back(job, &copy);
}

static uint32_t write_bytes(packaging *job, const void *bytes, size_t count, const str *output)
{
    if (count && fwrite(bytes, 1, count, job->out) != count)
        return payload_report_path(OUTPUT_WRITE_FAILURE, output, strerror(errno));
    job->position += count;
    return PAYLOAD_OK;
}

/* Queues the copy of a file found at path (a new buffer, which the copy owns from now on, or the
 * record's source field) at the current position: the record's file (none: the stub) must hold
 * size bytes still. A path is relative to the directory descriptor when there is one (>= 0 or
 * AT_FDCWD), else opened as it stands. */
static uint32_t append_file(packaging *job, char *path, int directory, uint64_t size, unsigned char *record)
{
    if (!path) {
        settle_copies(job, 1);
        return job->result != PAYLOAD_OK ? job->result
                                         : payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    }
    copy_job copy = {.in = -1,
                     .out = fileno(job->out),
                     .out_offset = job->position,
                     .count = size,
                     .record = record,
                     .path = path,
                     .open_in = directory == PLACE_BY_PATH ? COPY_OPEN_PATH : COPY_OPEN_AT,
                     .directory = directory};
    copy_job copy_done;
    while (copy_pool_full(job->pool) && copy_pool_take(job->pool, &copy_done, 1))
        take_back(job, &copy_done);
    copy_pool_submit(job->pool, &copy);
    ++job->submitted;
    job->position += size;
    settle_copies(job, 0);
    return job->result;
}

static uint32_t package_stub(packaging *job)
{
    str *found = NULL;
    uint32_t result = locate_stub(job, &found, NULL);
    if (result == PAYLOAD_OK)
        result = append_file(job, path_os_alloc(found), PLACE_BY_PATH, job->stub_size, NULL);
    str_uninit(found);
    return result;
}

/* Adds a found file's size to the position; 1006 after reporting when it is no regular file or
 * carries the position past the format's offsets. */
static uint32_t measure_file(const struct stat *status, str *found, const char *open_failure, uint64_t *position)
{
    if (!S_ISREG(status->st_mode))
        return payload_report_path(open_failure, found,
                                   S_ISDIR(status->st_mode) ? strerror(EISDIR) : "not a regular file");
    uint32_t result = check_limit(*position, (uint64_t)status->st_size, found);
    *position += (uint64_t)status->st_size;
    return result;
}

/* Looks a file up for sizing: 0 and its status, else 1006 after reporting. */
static uint32_t size_file(packaging *job, unsigned char *record, struct stat *status, uint64_t *position)
{
    unsigned char *group = group_of(job, record);
    if (!group) {
        str *name = text_of(record, PAYLOAD_FILE_GROUP, PAYLOAD_NAME_WIDTH);
        uint32_t result = payload_report("File contains invalid group name: %s\n", name);
        str_uninit(name);
        return result;
    }
    search_group(job, group);
    source_place place;
    if (!find_source(job, record, status, &place)) {
        str *source = text_of(record, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
        uint32_t result = payload_report_path("Could not find payload file: %s\n", source, NULL);
        str_uninit(source);
        return result;
    }
    if (S_ISREG(status->st_mode) && *position + (uint64_t)status->st_size <= FORMAT_LIMIT) {
        *position += (uint64_t)status->st_size;
        return PAYLOAD_OK;
    }
    str *found = found_text(job, record);
    uint32_t result = measure_file(status, found, FILE_OPEN_FAILURE, position);
    str_uninit(found);
    return result;
}

/* Queues the look-up of a file at the first place that may hold it. A file without such a place
 * (or without a group) is queued with no path, which finds nothing: sizing one by one looks for it. */
static void queue_look_up(packaging *job, unsigned char *record)
{
    unsigned char *group = group_of(job, record);
    source_place place;
    char *path = NULL;
    int directory = PLACE_BY_PATH;
    put_u32(record, FILE_SCRATCH_FOUND, 0);
    if (group) {
        search_group(job, group);
        if (job->places && find_source(job, record, NULL, &place)) {
            directory = place.directory;
            path = job_path(&place, record);
        }
    }
    copy_job look = {.in = -1,
                     .out = -1,
                     .record = record,
                     .path = path,
                     .open_in = directory == PLACE_BY_PATH ? COPY_OPEN_PATH : COPY_OPEN_AT,
                     .directory = directory,
                     .size_only = 1};
    copy_job back;
    while (copy_pool_full(job->pool) && copy_pool_take(job->pool, &back, 1))
        take_back(job, &back);
    copy_pool_submit(job->pool, &look);
    ++job->submitted;
    settle_copies(job, 0);
}

/* Looks every file up at the first place that may hold it on the copy pool's workers, side by
 * side, and notes the size of each regular file found there (most are): sizing one by one then
 * only adds the sizes up and looks for the rest. Whether it ran: not without worker threads. */
static int look_up_files(packaging *job)
{
    if (!(job->pool = copy_pool_start(0, hashmap_count(job->p->files))))
        return 0;
    int parallel = copy_pool_parallel(job->pool);
    hashmap_cursor cursor = {0, 0};
    unsigned char *file;
    job->sizing = 1;
    while (parallel && (file = payload_next_file(job->p, &cursor, NULL)))
        queue_look_up(job, file);
    settle_copies(job, 1);
    copy_pool_stop(job->pool);
    job->pool = NULL;
    job->sizing = 0;
    close_retired(job); /* every look-up is back */
    job->submitted = job->taken = 0;
    return parallel;
}

/* Looks up the stub and every file, notes their sizes and checks that the payload they make stays
 * within the format's offsets, before a byte is written. */
static uint32_t measure(packaging *job, uint64_t directory, const str *output)
{
    uint64_t position = 0;
    str *found = NULL;
    struct stat status;
    uint32_t result = locate_stub(job, &found, &status);
    if (result == PAYLOAD_OK)
        result = measure_file(&status, found, STUB_OPEN_FAILURE, &position);
    str_uninit(found);
    job->stub_size = position;
    const int looked = result == PAYLOAD_OK && look_up_files(job);
    hashmap_cursor cursor = {0, 0};
    unsigned char *file;
    for (uint32_t i = 0; result == PAYLOAD_OK && (file = payload_next_file(job->p, &cursor, NULL)); ++i) {
        uint64_t before = position;
        if (looked && get_u32(file, FILE_SCRATCH_FOUND) && position + job->sizes[i] <= FORMAT_LIMIT)
            position += job->sizes[i];
        else
            result = size_file(job, file, &status, &position);
        job->sizes[i] = (uint32_t)(position - before);
    }
    if (result == PAYLOAD_OK)
        result = check_limit(position, directory + PAYLOAD_TRAILER_SIZE, output);
    return result;
}

static unsigned char *last_file_of(const unsigned char *group)
{
    unsigned char *file;
    memcpy(&file, group + GROUP_SCRATCH_LAST_FILE, sizeof file);
    return file;
}

static void set_last_file(unsigned char *group, unsigned char *file)
{
    memcpy(group + GROUP_SCRATCH_LAST_FILE, &file, sizeof file);
}

/* Queues the copy of the file with this index in file-map order and chains it to its group. */
static uint32_t package_file(packaging *job, unsigned char *record, uint32_t index)
{
    payload *p = job->p;
    unsigned char *group = group_of(job, record); /* sizing found it */
    search_group(job, group);
    source_place place;
    char *copy = NULL;
    int directory = PLACE_BY_PATH;
    if (find_source(job, record, NULL, &place)) {
        directory = place.directory;
        copy = job_path(&place, record);
    }
    uint32_t size = job->sizes[index];
    put_i32(record, PAYLOAD_FILE_NEXT, 0);
    put_u32(record, PAYLOAD_FILE_DATA_OFFSET, (uint32_t)job->position);
    put_u32(record, PAYLOAD_FILE_DATA_SIZE, size);
    put_u32(group, PAYLOAD_GROUP_FILE_COUNT, get_u32(group, PAYLOAD_GROUP_FILE_COUNT) + 1);
    put_u32(group, PAYLOAD_GROUP_TOTAL_SIZE, get_u32(group, PAYLOAD_GROUP_TOTAL_SIZE) + size);
    put_u32(p->trailer, PAYLOAD_TRAILER_DATA_SIZE, get_u32(p->trailer, PAYLOAD_TRAILER_DATA_SIZE) + size);
    /* Links count from the directory's start until the records are written. */
    unsigned char *last = last_file_of(group);
    int32_t link = (int32_t)(index * PAYLOAD_FILE_RECORD_SIZE);
    if (last)
        put_i32(last, PAYLOAD_FILE_NEXT, link);
    else
        put_i32(group, PAYLOAD_GROUP_FIRST_FILE, link);
    set_last_file(group, record);
    return append_file(job, copy, directory, size, record);
}

static void prepare_trailer(payload *p, uint32_t file_count, uint32_t group_count)
{
    memset(p->trailer, 0, PAYLOAD_TRAILER_SIZE);
    put_u32(p->trailer, PAYLOAD_TRAILER_SIZE_FIELD, PAYLOAD_TRAILER_SIZE);
    put_u16(p->trailer, PAYLOAD_TRAILER_VERSION, 1);
    put_u32(p->trailer, PAYLOAD_TRAILER_FILE_COUNT, file_count);
    put_u32(p->trailer, PAYLOAD_TRAILER_GROUP_COUNT, group_count);
    put_u32(p->trailer, PAYLOAD_TRAILER_CUSTOM_SIZE, (uint32_t)p->custom_data_size);
    char *magic = str_cstr_alloc(p->magic);
    if (magic)
        memcpy(p->trailer + PAYLOAD_TRAILER_MAGIC, magic, strnlen(magic, PAYLOAD_TRAILER_MAGIC_SIZE));
    memory_free(magic);
}

static uint64_t directory_size(uint32_t file_count, uint32_t group_count, uint32_t custom)
{
    return (uint64_t)file_count * PAYLOAD_FILE_RECORD_SIZE + (uint64_t)group_count * PAYLOAD_GROUP_RECORD_SIZE + custom;
}

static uint32_t write_directory(packaging *job, uint32_t file_count, unsigned char **groups, uint32_t group_count,
                                const str *output)
{
    payload *p = job->p;
    uint32_t custom = (uint32_t)p->custom_data_size;
    uint64_t directory = directory_size(file_count, group_count, custom);
    uint32_t result = check_limit(job->position, directory + PAYLOAD_TRAILER_SIZE, output);
    hashmap_cursor cursor = {0, 0};
    unsigned char *file;
    for (uint32_t i = 0; result == PAYLOAD_OK && (file = payload_next_file(p, &cursor, NULL)); ++i) {
        int32_t link = get_i32(file, PAYLOAD_FILE_NEXT);
        if (link)
            put_i32(file, PAYLOAD_FILE_NEXT, link - (int32_t)(i * PAYLOAD_FILE_RECORD_SIZE));
        put_u32(file, FILE_SCRATCH_FOUND, 0);
        result = write_bytes(job, file, PAYLOAD_FILE_RECORD_SIZE, output);
    }
    int32_t groups_start = (int32_t)((uint64_t)file_count * PAYLOAD_FILE_RECORD_SIZE);
    for (uint32_t i = 0; i < group_count && result == PAYLOAD_OK; ++i) {
        unsigned char *group = groups[i];
        int32_t position = groups_start + (int32_t)(i * PAYLOAD_GROUP_RECORD_SIZE);
        put_i32(group, PAYLOAD_GROUP_FIRST_FILE, get_i32(group, PAYLOAD_GROUP_FIRST_FILE) - position);
        put_i32(group, PAYLOAD_GROUP_NEXT, i + 1 < group_count ? (int32_t)PAYLOAD_GROUP_RECORD_SIZE : 0);
        set_last_file(group, NULL);
        result = write_bytes(job, group, PAYLOAD_GROUP_RECORD_SIZE, output);
    }
    if (result == PAYLOAD_OK)
        result = write_bytes(job, p->custom_data, custom, output);
    if (result != PAYLOAD_OK)
        return result;
    put_i32(p->trailer, PAYLOAD_TRAILER_FIRST_GROUP,
            -(int32_t)((uint64_t)group_count * PAYLOAD_GROUP_RECORD_SIZE + custom));
    put_i32(p->trailer, PAYLOAD_TRAILER_CUSTOM_OFFSET, -(int32_t)custom);
    put_u32(p->trailer, PAYLOAD_TRAILER_DIRECTORY_SIZE, (uint32_t)directory);
    return write_bytes(job, p->trailer, PAYLOAD_TRAILER_SIZE, output);
}

/* Opens the output aside (writeaside.h): the file that the output path names stays as it is until the
 * whole payload is written. What an earlier run that was killed left aside of the output goes first. */
static uint32_t open_output(packaging *job, crt_aside *aside, const str *output)
{
    str *output_path = str_dup(output);
    char *os = path_os_alloc(output_path);
    str_uninit(output_path);
    if (os)
        crt_aside_sweep(os, NULL, NULL);
    errno = 0;
    job->out = os ? crt_aside_open(aside, os) : NULL;
    int error = errno;
    memory_free(os);
    if (!job->out)
        return payload_report_path(OUTPUT_OPEN_FAILURE, output, error ? strerror(error) : "no path");
    /* The directory is written record by record: a buffer larger than the stream's own makes that
     * a few calls instead of one for every few records. */
    if ((job->out_buffer = memory_allocate(DIRECTORY_BUFFER_SIZE)))
        setvbuf(job->out, (char *)job->out_buffer, _IOFBF, DIRECTORY_BUFFER_SIZE);
    return PAYLOAD_OK;
}

uint32_t payload_package(payload *p, const str *output)
{
    if (!p)
        return PAYLOAD_REPORTED;
    group_run group_directories;
    group_run_init(&group_directories, p, NULL, 0);
    packaging job = {.p = p, .output = output, .groups = &group_directories, .result = PAYLOAD_OK};
    crt_aside aside = {.fd = -1};

    uint32_t file_count = hashmap_count(p->files), group_count = hashmap_count(p->groups);
    uint64_t directory = directory_size(file_count, group_count, (uint32_t)p->custom_data_size);
    unsigned char **groups = payload_records_in_order(p->groups);
    job.sizes = memory_allocate((file_count + 1) * (uint32_t)sizeof *job.sizes);
    job.retired_room = retired_room();
    job.retired = memory_allocate(RETIRED_MOST * (uint32_t)sizeof *job.retired);
    job.retired_at = memory_allocate(RETIRED_MOST * (uint32_t)sizeof *job.retired_at);
    if (!p->trailer)
        p->trailer = memory_allocate(PAYLOAD_TRAILER_SIZE);
    uint32_t result;
    if (!groups || !p->trailer || !job.sizes || !job.retired || !job.retired_at)
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    else if (directory > INT32_MAX)
        result = payload_report_path(PAST_LIMIT, output, NULL); /* its offsets are 32-bit */
    else
        result = measure(&job, directory, output);
    if (result == PAYLOAD_OK)
        result = open_output(&job, &aside, output);
    if (result == PAYLOAD_OK && !(job.pool = copy_pool_start(0, (uint64_t)file_count + 1)))
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    if (result == PAYLOAD_OK)
        result = package_stub(&job);
    if (result == PAYLOAD_OK) {
        prepare_trailer(p, file_count, group_count);
        for (uint32_t i = 0; i < group_count; ++i) {
            put_u32(groups[i], PAYLOAD_GROUP_FILE_COUNT, 0);
            put_u32(groups[i], PAYLOAD_GROUP_TOTAL_SIZE, 0);
            put_i32(groups[i], PAYLOAD_GROUP_FIRST_FILE, 0);
            set_last_file(groups[i], NULL);
        }
    }
    hashmap_cursor cursor = {0, 0};
    unsigned char *file;
    for (uint32_t i = 0; result == PAYLOAD_OK && (file = payload_next_file(p, &cursor, NULL)); ++i)
        result = package_file(&job, file, i);
    settle_copies(&job, 1);
    if (result == PAYLOAD_OK)
        result = job.result;
    copy_pool_stop(job.pool);
    job.pool = NULL;
    str_uninit(job.search);
    release_places(&job);
    job.taken = job.submitted; /* every copy is back */
    close_retired(&job);
    memory_free(job.retired);
    memory_free(job.retired_at);
    memory_free(job.sizes);
    group_run_release(&group_directories); /* its scratch words are cleared before records are written */
    if (result == PAYLOAD_OK && fseeko(job.out, (off_t)job.position, SEEK_SET) != 0)
        result = payload_report_path(OUTPUT_WRITE_FAILURE, output, strerror(errno));
    if (result == PAYLOAD_OK)
        result = write_directory(&job, file_count, groups, group_count, output);
    for (uint32_t i = 0; groups && i < group_count; ++i)
        set_last_file(groups[i], NULL);
    cursor = (hashmap_cursor){0, 0};
    while ((file = payload_next_file(p, &cursor, NULL)))
        put_u32(file, FILE_SCRATCH_FOUND, 0);
    if (job.out && fclose(job.out) != 0 && result == PAYLOAD_OK)
        result = payload_report_path(OUTPUT_WRITE_FAILURE, output, strerror(errno));
    memory_free(job.out_buffer);
    if (result == PAYLOAD_OK && crt_aside_commit(&aside) != 0)
        result = payload_report_path(OUTPUT_WRITE_FAILURE, output, strerror(errno));
    crt_aside_discard(&aside);
    memory_free(groups);
    return result;
}

/* ---- custom data ---- */

uint32_t payload_update_custom_data_handle(payload *p, FILE *stream)
{
    unsigned char trailer[PAYLOAD_TRAILER_SIZE];
    int64_t length = p && stream ? payload_read_trailer(p, stream, trailer) : -1;
    if (length < 0)
        return PAYLOAD_NOT_A_PAYLOAD;
    uint32_t area = get_u32(trailer, PAYLOAD_TRAILER_CUSTOM_SIZE);
    if ((int64_t)area < p->custom_data_size)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "File custom data area is too small");
    if (fseeko(stream, length - PAYLOAD_TRAILER_SIZE - area, SEEK_SET) != 0)
        return PAYLOAD_NOT_A_PAYLOAD;
    size_t count = (size_t)p->custom_data_size;
    if ((count && fwrite(p->custom_data, 1, count, stream) != count) || fflush(stream) != 0)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not write custom data\n");
    return PAYLOAD_OK;
}

uint32_t payload_update_custom_data(payload *p, const str *path)
{
    str *local = str_dup(path);
    FILE *stream = path_fopen(local, "r+b");
    str_uninit(local);
    if (!stream)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not open file");
    uint32_t result = payload_update_custom_data_handle(p, stream);
    if (fclose(stream) != 0 && result == PAYLOAD_OK)
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not write custom data\n");
    return result;
}

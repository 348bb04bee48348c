#define _GNU_SOURCE /* copy_file_range */
#include "payload/payload.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "payload/copypool.h"
#include "payload/memmanage.h"
#include "payload/path.h"
#include "platform/crtfile.h"

/* Room for the scratch pointer that packaging keeps in a group record (in its reserved area) while it
 * chains the group's files: the group's last file record so far. */
#define GROUP_SCRATCH_LAST_FILE 40
/* Room for the scratch word that packaging keeps in a file record between sizing and copying: the
 * number of the search directory that holds the file. */
#define FILE_SCRATCH_FOUND 88
/* Room for the scratch word that a run of unpacking, cleaning or packaging keeps in a group record
 * while it lasts: the group's index + 1 in the run, 0 while the run has not met it. Loading and
 * adding leave it zero, and every run clears what it set. */
#define GROUP_SCRATCH_RUN 868
#define FORMAT_LIMIT UINT32_MAX
/* Room of a block that added records are carved from. */
#define RECORD_BLOCK_ROOM (32u << 10)

/* ---- little-endian fields ---- */

static uint32_t get_u32(const unsigned char *record, size_t offset)
{
    const unsigned char *p = record + offset;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int32_t get_i32(const unsigned char *record, size_t offset)
{
    return (int32_t)get_u32(record, offset);
}

static void put_u32(unsigned char *record, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        record[offset + i] = (unsigned char)(value >> (8 * i));
}

static void put_i32(unsigned char *record, size_t offset, int32_t value)
{
    put_u32(record, offset, (uint32_t)value);
}

static void put_u16(unsigned char *record, size_t offset, uint16_t value)
{
    record[offset] = (unsigned char)value;
    record[offset + 1] = (unsigned char)(value >> 8);
}

/* A text field holds UTF-8 text only when it fits with two bytes to spare; else it stays zero. */
static void put_text(unsigned char *record, size_t offset, uint32_t width, const str *text)
{
    memset(record + offset, 0, width);
    str_utf8_cstrn(text, (char *)record + offset, width);
}

static int text_terminated(const unsigned char *record, size_t offset, uint32_t width)
{
    return memchr(record + offset, 0, width) != NULL;
}

/* A field's text as a new record, never read past the field. */
static str *text_of(const unsigned char *record, size_t offset, uint32_t width)
{
    const char *field = (const char *)record + offset;
    return str_from(field, (uint32_t)strnlen(field, width), STR_UTF8);
}

static int texts_equal(const unsigned char *a, size_t a_offset, const unsigned char *b, size_t b_offset,
                       uint32_t width)
{
    return strncmp((const char *)a + a_offset, (const char *)b + b_offset, width) == 0;
}

/* ---- messages ---- */

/* The last error message of this thread, for callers that show it to the user. */
static _Thread_local char last_error[1024];

uint32_t payload_message(int32_t level, const char *format, ...)
{
    char text[sizeof last_error];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fputs(text, stderr);
    if (level < PAYLOAD_MESSAGE_ERROR)
        return PAYLOAD_OK;
    memcpy(last_error, text, sizeof text);
    return PAYLOAD_REPORTED;
}

size_t payload_take_last_error(char *buffer, size_t size)
{
    size_t length = strlen(last_error);
    if (buffer && size > 0) {
        size_t kept = length < size ? length : size - 1;
        memcpy(buffer, last_error, kept);
        buffer[kept] = '\0';
    }
    last_error[0] = '\0';
    return length;
}

/* Reports a message whose one placeholder (%s) is a text record. The formats are the library's own
 * literals. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static uint32_t report(const char *format, const str *argument)
{
    char *text = str_utf8_alloc(argument);
    uint32_t result = payload_message(PAYLOAD_MESSAGE_ERROR, format, text ? text : "");
    memory_free(text);
    return result;
}
#pragma GCC diagnostic pop

/* ---- records in the maps ---- */

static unsigned char *find_record(hashmap *map, const str *name)
{
    hashmapiter *it = hashmap_find(map, name);
    unsigned char *record = hashmapiter_dereference(it);
    hashmapiter_uninit(it);
    return record;
}

/* The record named by a text field of a record in memory: every such field ends inside its width,
 * as adding writes it and loading checks it. */
static unsigned char *find_record_named_by(hashmap *map, const unsigned char *record, size_t offset)
{
    return hashmap_value_of_text(map, (const char *)record + offset);
}

/* Records live in blocks that the payload owns: the directory that loading read, and blocks that
 * adding files and groups fills. No record is freed on its own (one that a later record of the same
 * name replaces stays in its block); clearing frees the blocks. So a payload takes the memory of its
 * directory and its maps, and no heap overhead per record. */
typedef struct record_block {
    struct record_block *next;
    uint32_t used, room;
    unsigned char bytes[];
} record_block;

static record_block *new_block(payload *p, uint32_t room)
{
    if (room > UINT32_MAX - 64 - sizeof(record_block))
        return NULL;
    record_block *block = memory_allocate((uint32_t)sizeof(record_block) + room);
    if (!block)
        return NULL;
    block->room = room;
    block->next = p->records;
    p->records = block;
    return block;
}

/* A zero-filled record of the size; none when memory runs out. */
static unsigned char *new_record(payload *p, uint32_t size)
{
    record_block *block = p->records;
    if (!block || block->room - block->used < size)
        block = new_block(p, RECORD_BLOCK_ROOM);
    if (!block)
        return NULL;
    unsigned char *record = block->bytes + block->used;
    block->used += size;
    return record;
}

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

static void free_records(payload *p)
{
    hashmap_clear(p->groups);
    hashmap_clear(p->files);
    while (p->records) {
        record_block *next = ((record_block *)p->records)->next;
        memory_free(p->records);
        p->records = next;
    }
}

/* The map's records in iteration order, in a new array of hashmap_count entries. */
static unsigned char **records_in_order(hashmap *map)
{
    uint32_t count = hashmap_count(map);
    if ((uint64_t)count * sizeof(unsigned char *) > UINT32_MAX - 64)
        return NULL;
    unsigned char **records = memory_allocate(count * (uint32_t)sizeof(unsigned char *) + 1);
    if (!records)
        return NULL;
    hashmap_cursor cursor = {0, 0};
    void *record;
    for (uint32_t i = 0; i < count && hashmap_cursor_next(map, &cursor, &record); ++i)
        records[i] = record;
    return records;
}

/* The next file record in file-map order (of the group only, when one is given); none at the end. */
static unsigned char *next_file(const payload *p, hashmap_cursor *cursor, const unsigned char *group)
{
    void *record;
    while (hashmap_cursor_next(p->files, cursor, &record))
        if (!group || texts_equal(record, PAYLOAD_FILE_GROUP, group, PAYLOAD_GROUP_NAME, PAYLOAD_NAME_WIDTH))
            return record;
    return NULL;
}

/* ---- life cycle ---- */

payload *payload_init(const str *magic)
{
    payload *p = memory_allocate(sizeof(payload));
    if (!p)
        return NULL;
    p->stub_file = str_init();
    p->magic = magic ? str_dup(magic) : str_init();
    p->command = str_init();
    p->package_path = str_init();
    p->search_path = str_from_cstr(".");
    p->groups = hashmap_str_ptr_init(PAYLOAD_BUCKETS);
    p->files = hashmap_str_ptr_init(PAYLOAD_BUCKETS);
    if (!p->stub_file || !p->magic || !p->command || !p->package_path || !p->search_path || !p->groups ||
        !p->files) {
        payload_uninit(p);
        return NULL;
    }
    return p;
}

void payload_clear(payload *p)
{
    if (!p)
        return;
    if (p->groups && p->files)
        free_records(p);
    str_clear(p->stub_file);
    str_clear(p->command);
    str_clear(p->package_path);
    str_clear(p->search_path);
    p->flags &= ~PAYLOAD_LOADED;
    memory_free(p->trailer);
    p->trailer = NULL;
}

void payload_uninit(payload *p)
{
    if (!p)
        return;
    payload_clear(p);
    hashmap_str_ptr_uninit(p->groups);
    hashmap_str_ptr_uninit(p->files);
    str_uninit(p->stub_file);
    str_uninit(p->magic);
    str_uninit(p->command);
    str_uninit(p->package_path);
    str_uninit(p->search_path);
    memory_free(p->custom_data);
    memory_free(p);
}

void payload_set_stub_file(payload *p, const str *path)
{
    if (p)
        str_cpy(path, p->stub_file);
}

void payload_set_search_path(payload *p, const str *search_path)
{
    if (p)
        str_cpy(search_path, p->search_path);
}

void payload_set_command(payload *p, const str *group, const str *command)
{
    if (!p)
        return;
    if (str_empty(group)) {
        str_cpy(command, p->command);
        return;
    }
    unsigned char *record = find_record(p->groups, group);
    if (record)
        put_text(record, PAYLOAD_GROUP_COMMAND, PAYLOAD_PATH_WIDTH, command);
}

int payload_loaded(const payload *p)
{
    return p && (p->flags & PAYLOAD_LOADED) ? 1 : 0;
}

/* ---- adding ---- */

uint32_t payload_add_group(payload *p, const str *name, const str *path, const str *parent, int mode, uint32_t flags)
{
    if (!p)
        return PAYLOAD_REPORTED;
    if (hashmap_has(p->groups, name))
        return PAYLOAD_DUPLICATE;
    unsigned char *record = new_record(p, PAYLOAD_GROUP_RECORD_SIZE);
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
    str *default_group = str_from_cstr("default");
    const str *group_name = str_empty(group) ? default_group : group;
    uint32_t result = PAYLOAD_OK;
    if (!hashmap_has(p->groups, group_name))
        result = payload_add_group(p, group_name, NULL, NULL, 0, 0);
    if (result == PAYLOAD_OK && hashmap_has(p->files, name))
        result = PAYLOAD_DUPLICATE;
    unsigned char *record = result == PAYLOAD_OK ? new_record(p, PAYLOAD_FILE_RECORD_SIZE) : NULL;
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

/* ---- copying ---- */

static uint32_t copy_failure(int write_failed, int error)
{
    return payload_message(PAYLOAD_MESSAGE_ERROR,
                           write_failed ? "error writing to file during copy: 0X%08X\n" : "error copying file: 0X%08X\n",
                           error);
}

/* Copies between two streams from their current positions and leaves both behind the bytes copied.
 * 0, or 1006 after reporting the failure. */
static uint32_t copy_stream(FILE *in, FILE *out, uint64_t count, uint64_t *copied)
{
    *copied = 0;
    off_t in_at = ftello(in);
    if (fflush(out) != 0)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "error writing to file during copy: 0X%08X\n", errno);
    off_t out_at = ftello(out);
    if (in_at < 0 || out_at < 0)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "error copying file: 0X%08X\n", errno);
    uint64_t in_offset = (uint64_t)in_at, out_offset = (uint64_t)out_at;
    int write_failed;
    int result = copy_range(fileno(in), &in_offset, fileno(out), &out_offset, count, copied, &write_failed, NULL);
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

/* ---- group directories below a root ---- */

/* Appends a relative path read from a payload to the path built so far, folding "." and ".."; an
 * absolute path, a drive or stream name (":") or a ".." above the root is refused: 0. */
static int append_relative(str *relative, const str *piece)
{
    if (str_empty(piece))
        return 1;
    str *rest = str_dup(piece);
    if (!rest)
        return 0;
    path_localise(rest);
    int ok = rest->data[0] != '\\' && !strchr(rest->data, ':');
    str *name;
    while (ok && (name = path_shift(rest))) {
        if (strcmp(name->data, "..") == 0) {
            str *dropped = str_empty(relative) ? NULL : path_pop(relative);
            ok = dropped != NULL;
            str_uninit(dropped);
        } else if (!str_empty(name) && strcmp(name->data, ".") != 0) {
            path_push(relative, name);
        }
        str_uninit(name);
    }
    str_uninit(rest);
    return ok;
}

/* The root as the operating system names it; an empty root means the temporary directory. */
static char *root_for_os(const str *root)
{
    str *local = str_empty(root) ? str_from_utf8(crt_temp_dir()) : str_dup(root);
    char *os = path_os_alloc(local);
    str_uninit(local);
    return os;
}

static char *relative_for_os(str *relative)
{
    char *os = path_os_alloc(relative);
    if (!os && (os = memory_allocate(1)))
        os[0] = 0;
    return os;
}

enum { DIRECTORY_UNRESOLVED, DIRECTORY_ON_WALK, DIRECTORY_RESOLVED, DIRECTORY_REFUSED };

#define NO_ENTRY UINT32_MAX

/* A group's directory is kept as the part of it that is its own: the first keep bytes of another
 * group's directory (the one above it), a separator and the tail. Whole paths are only built on
 * demand, so a run holds at most the group's own path text per group, whatever the depth. Every
 * entry keeps more of the directory above it than that one keeps of its own above, so building a
 * path touches each of its bytes once. */
typedef struct group_entry {
    unsigned char *record;
    uint32_t above;  /* NO_ENTRY: the path starts at the root (keep is then 0) */
    uint32_t keep;
    uint32_t length; /* of the whole path */
    str *tail;       /* none until resolved */
    int state;
} group_entry;

typedef struct unpacking unpacking;

/* The group directories of one run of unpacking, cleaning or packaging. Each group's directory is
 * built (and, when creating, made) once, the first time a file or a child group needs it, so a run
 * costs time in proportion to its files and groups however deeply the groups nest. */
typedef struct group_run {
    payload *p;
    crt_tree *root; /* none when packaging, which builds paths only to look files up */
    int create;
    size_t limit;   /* the longest path below the root that the system can still open by name */
    group_entry *entries;
    uint32_t count, room;
    uint32_t *walk; /* the groups of the walk under way, from a group up towards its top */
    str *path;      /* the whole path of entry path_of, "\"-separated */
    uint32_t path_of;
    unpacking *unpacking; /* the unpacking whose earlier files report before this run does */
} group_run;

static void settle(unpacking *u, int all);

static void group_run_init(group_run *run, payload *p, crt_tree *root, int create)
{
    memset(run, 0, sizeof *run);
    run->p = p;
    run->root = root;
    run->create = create;
    size_t taken = root ? strlen(root->root) + 1 : 0;
    run->limit = taken < PATH_MAX ? PATH_MAX - 1 - taken : 0;
    run->path_of = NO_ENTRY;
}

static void group_run_release(group_run *run)
{
    for (uint32_t i = 0; i < run->count; ++i) {
        put_u32(run->entries[i].record, GROUP_SCRATCH_RUN, 0);
        str_uninit(run->entries[i].tail);
    }
    memory_free(run->entries);
    memory_free(run->walk);
    str_uninit(run->path);
}

/* Reports a message while unpacking or cleaning, after the files before it reported theirs;
 * packaging looks files up without a word. */
static void run_report(const group_run *run, const char *format, const str *argument)
{
    if (!run->root)
        return;
    if (run->unpacking)
        settle(run->unpacking, 1);
    report(format, argument);
}

/* The group's index in the run, entered when the run meets it first; UINT32_MAX when memory runs
 * out. */
static uint32_t run_index(group_run *run, unsigned char *group)
{
    uint32_t known = get_u32(group, GROUP_SCRATCH_RUN);
    if (known)
        return known - 1;
    if (run->count == run->room) {
        uint32_t room = run->room ? 2 * run->room : 16;
        if (room > (UINT32_MAX - 64) / sizeof(group_entry))
            return UINT32_MAX;
        group_entry *entries = memory_allocate(room * (uint32_t)sizeof(group_entry));
        uint32_t *walk = memory_allocate(room * (uint32_t)sizeof(uint32_t));
        if (!entries || !walk) {
            memory_free(entries);
            memory_free(walk);
            return UINT32_MAX;
        }
        if (run->count) {
            memcpy(entries, run->entries, run->count * sizeof(group_entry));
            memcpy(walk, run->walk, run->count * sizeof(uint32_t));
        }
        memory_free(run->entries);
        memory_free(run->walk);
        run->entries = entries;
        run->walk = walk;
        run->room = room;
    }
    run->entries[run->count] = (group_entry){group, NO_ENTRY, 0, 0, NULL, DIRECTORY_UNRESOLVED};
    put_u32(group, GROUP_SCRATCH_RUN, ++run->count);
    return run->count - 1;
}

/* The whole directory of a resolved entry, built from the back: each entry gives the bytes behind
 * the part it keeps of the one above. Valid until the next call; none when memory runs out. */
static const str *directory_path(group_run *run, uint32_t index)
{
    if (run->path_of == index)
        return run->path;
    run->path_of = NO_ENTRY;
    if (!run->path && !(run->path = str_init()))
        return NULL;
    uint32_t want = run->entries[index].length;
    char *buffer = str_buffer(run->path, want);
    if (!buffer)
        return NULL;
    buffer[want] = 0;
    for (uint32_t at = index; want > 0 && at != NO_ENTRY; at = run->entries[at].above) {
        const group_entry *entry = &run->entries[at];
        if (want <= entry->keep)
            continue;
        uint32_t own = entry->keep ? entry->keep + 1 : 0; /* where the tail starts */
        if (entry->keep)
            buffer[entry->keep] = '\\';
        if (want > own)
            memcpy(buffer + own, entry->tail->data, want - own);
        want = entry->keep;
    }
    run->path_of = index;
    return run->path;
}

/* Appends a path read from the payload below a directory of the run: 0, after reporting it, when
 * the result leaves the root or grows past what the system can open by name. */
static int add_below(const group_run *run, str *relative, const str *piece)
{
    if (!append_relative(relative, piece)) {
        run_report(run, "Payload path leaves the target directory: %s\n", piece);
        return 0;
    }
    if (str_len(relative) > run->limit) {
        run_report(run, "Payload path is too long for the target directory: %s\n", piece);
        return 0;
    }
    return 1;
}

/* How much of the directory above a path keeps: all of it, or up to the separator before the first
 * name in which the two differ. */
static uint32_t kept_of(const str *above, const str *path)
{
    const char *a = above->data ? above->data : "", *b = path->data ? path->data : "";
    uint32_t same = 0, separator = 0;
    while (a[same] && a[same] == b[same]) {
        if (a[same] == '\\')
            separator = same;
        ++same;
    }
    return !a[same] && (!b[same] || b[same] == '\\') ? same : separator;
}

/* Builds a group's directory below the directory it stands on (NO_ENTRY: the root). When creating,
 * a directory that does not exist yet is made, one level, and the group marked as having created
 * it. */
static void build_directory(group_run *run, uint32_t index, uint32_t above)
{
    run->entries[index].state = DIRECTORY_REFUSED;
    if (above != NO_ENTRY && run->entries[above].state != DIRECTORY_RESOLVED)
        return;
    const str *base = above != NO_ENTRY ? directory_path(run, above) : NULL;
    str *directory = base ? str_dup(base) : above == NO_ENTRY ? str_init() : NULL;
    str *path = text_of(run->entries[index].record, PAYLOAD_GROUP_PATH, PAYLOAD_PATH_WIDTH);
    int ok = directory && path && add_below(run, directory, path);
    str_uninit(path);
    uint32_t length = ok ? str_len(directory) : 0;
    uint32_t keep = ok && base ? kept_of(base, directory) : 0;
    uint32_t own = length > keep && keep ? keep + 1 : keep; /* where the tail starts */
    str *tail = !ok ? NULL : length > own ? str_from(directory->data + own, length - own, STR_UTF8) : str_init();
    if (!tail) {
        if (ok)
            payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
        str_uninit(directory);
        return;
    }
    while (above != NO_ENTRY && keep <= run->entries[above].keep)
        above = run->entries[above].above;
    group_entry *entry = &run->entries[index];
    entry->above = above;
    entry->keep = keep;
    entry->length = length;
    entry->tail = tail;
    entry->state = DIRECTORY_RESOLVED;
    char *below = run->create ? relative_for_os(directory) : NULL;
    if (below && !crt_exists_below(run->root, below) && crt_mkdir_below(run->root, below) == 0)
        put_u32(entry->record, PAYLOAD_GROUP_FLAGS, get_u32(entry->record, PAYLOAD_GROUP_FLAGS) | PAYLOAD_FLAG_CREATED);
    memory_free(below);
    str_uninit(directory);
}

/* A group's directory below the root: its parents' paths first, topmost first, then its own. A
 * group whose parent is missing, or whose parents lead back to itself, is treated as having no
 * parent, so each group of a cycle has the same directory whichever group a walk starts from. None
 * when the directory leaves the root or is too long, or memory runs out; else valid until the next
 * call. */
static const str *group_directory(group_run *run, unsigned char *group)
{
    uint32_t index = run_index(run, group);
    if (index == UINT32_MAX) {
        payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
        return NULL;
    }
    /* Up from the group until a group resolved before, or one that has no parent to follow. The
     * walk's groups from position cycle on form a ring: each of them stands at the top. */
    uint32_t depth = 0, cycle = UINT32_MAX, base = NO_ENTRY;
    for (uint32_t at = index; run->entries[at].state == DIRECTORY_UNRESOLVED;) {
        run->entries[at].state = DIRECTORY_ON_WALK;
        run->walk[depth++] = at;
        unsigned char *child = run->entries[at].record;
        if (!child[PAYLOAD_GROUP_PARENT])
            break;
        unsigned char *parent = find_record_named_by(run->p->groups, child, PAYLOAD_GROUP_PARENT);
        uint32_t up = parent ? run_index(run, parent) : UINT32_MAX;
        if (parent && up == UINT32_MAX) {
            for (uint32_t k = 0; k < depth; ++k)
                run->entries[run->walk[k]].state = DIRECTORY_REFUSED;
            payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
            return NULL;
        }
        if (!parent || run->entries[up].state == DIRECTORY_ON_WALK) {
            if (parent)
                for (cycle = 0; run->walk[cycle] != up; ++cycle)
                    ;
            /* The report names the parent of the group that stands at the top. */
            unsigned char *top = parent ? run->entries[up].record : child;
            str *name = text_of(top, PAYLOAD_GROUP_PARENT, PAYLOAD_NAME_WIDTH);
            run_report(run, "Payload group does not exist :%s\n", name);
            str_uninit(name);
            break;
        }
        if (run->entries[up].state != DIRECTORY_UNRESOLVED)
            base = up;
        at = up;
    }
    /* Down again, topmost first: each directory below the one it stands on. */
    for (uint32_t k = depth; k-- > 0;) {
        uint32_t above = NO_ENTRY;
        if (k + 1 < depth && k < cycle)
            above = run->walk[k + 1];
        else if (k + 1 == depth)
            above = base;
        build_directory(run, run->walk[k], above);
    }
    return run->entries[index].state == DIRECTORY_RESOLVED ? directory_path(run, index) : NULL;
}

/* The output path of a file below the root, in the operating system's form; none when it would
 * leave the root or cannot be built. */
static char *file_output(group_run *run, unsigned char *file)
{
    unsigned char *group = find_record_named_by(run->p->groups, file, PAYLOAD_FILE_GROUP);
    const str *directory = group ? group_directory(run, group) : NULL;
    if (group && !directory)
        return NULL;
    str *relative = directory ? str_dup(directory) : str_init();
    str *source = text_of(file, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
    char *below = relative && source && add_below(run, relative, source) ? relative_for_os(relative) : NULL;
    str_uninit(source);
    str_uninit(relative);
    return below;
}

/* ---- packaging ---- */

#define STUB_OPEN_FAILURE "Could not open stub file for read : %s\n"
/* Every write into the one output file takes that file's lock, so a second copy thread would only
 * wait for the first; one worker copies while the caller opens the next files. */
#define PACKAGING_THREADS 2u
#define FILE_OPEN_FAILURE "Could not open payload file for read :%s\n"

/* Packaging looks up the stub and every file and adds up their sizes before it writes a byte, so
 * that a payload past the format's 32-bit offsets, or a file that cannot be found, is refused with
 * nothing written. Then each file is opened in order and its copy queued at the position it takes,
 * on the copy pool; the directory follows once every copy is back. */
typedef struct packaging {
    payload *p;
    FILE *out;
    uint64_t position; /* the next data offset */
    group_run *groups; /* the group directories, for looking files up */
    copy_pool *pool;   /* none until the sizes are known */
    uint32_t result;   /* the first failure of a copy taken back */
    uint32_t stub_found; /* the number of the search directory that holds the stub */
    const unsigned char *search_of; /* the group whose files search is for (files of a group tend
                                     * to come together) */
    str *search;
} packaging;

/* A copy taken back: the first failure is reported and becomes the result; later ones are not, as
 * packaging ends at the first. */
static void take_copy(packaging *job, const copy_job *copy)
{
    if (job->result == PAYLOAD_OK && copy->error)
        job->result = copy_failure(copy->write_failed, copy->error);
    else if (job->result == PAYLOAD_OK && copy->copied != copy->count)
        job->result =
            payload_message(PAYLOAD_MESSAGE_ERROR, "Payload file changed while it was copied: %s\n", copy->path);
    memory_free(copy->path);
}

/* Takes back finished copies in order; with all, waits for every copy. */
static void settle_copies(packaging *job, int all)
{
    copy_job copy;
    while (job->pool && copy_pool_take(job->pool, &copy, all))
        take_copy(job, &copy);
}

/* Reports a failure of the file at hand, unless a copy before it failed: that one is the result. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static uint32_t packaging_failure(packaging *job, const char *format, const str *argument)
{
    settle_copies(job, 1);
    return job->result != PAYLOAD_OK ? job->result : report(format, argument);
}
#pragma GCC diagnostic pop

/* Refuses what would carry the payload's positions past the 32-bit offsets of the format. */
static uint32_t check_limit(packaging *job, uint64_t position, uint64_t more, const str *what)
{
    if (position + more > FORMAT_LIMIT)
        return packaging_failure(job, "Payload would pass 4 GiB at: %s\n", what);
    return PAYLOAD_OK;
}

static uint32_t write_bytes(packaging *job, const void *bytes, size_t count, const str *output)
{
    if (count && fwrite(bytes, 1, count, job->out) != count)
        return report("Could not write output file: %s\n", output);
    job->position += count;
    return PAYLOAD_OK;
}

/* Opens a found file and queues its copy at the current position, as the file is when opened:
 * *size receives its size, *mode its mode word. */
static uint32_t append_file(packaging *job, str *found, const char *open_failure, uint64_t *size, uint32_t *mode)
{
    char *os = path_os_alloc(found);
    struct stat status;
    int in = os ? crt_open_regular(os, &status) : -1;
    uint32_t result = in >= 0 ? check_limit(job, job->position, (uint64_t)status.st_size, found)
                              : packaging_failure(job, open_failure, found);
    if (result != PAYLOAD_OK) {
        if (in >= 0)
            close(in);
        memory_free(os);
        return result;
    }
    *size = (uint64_t)status.st_size;
    *mode = (uint32_t)status.st_mode & 0xFFFFu;
    copy_job copy = {.in = in, .out = fileno(job->out), .out_offset = job->position, .count = *size, .close_in = 1,
                     .path = os};
    copy_job copy_done;
    while (copy_pool_full(job->pool) && copy_pool_take(job->pool, &copy_done, 1))
        take_copy(job, &copy_done);
    copy_pool_submit(job->pool, &copy);
    job->position += *size;
    settle_copies(job, 0);
    return job->result;
}

/* Finds the stub along the search path: 0 and its path, else 1006 after reporting. Sizing looks
 * it up and gives its status; copying goes where sizing found it. */
static uint32_t locate_stub(packaging *job, str **found, struct stat *status)
{
    payload *p = job->p;
    *found = find_along(p->stub_file, p->search_path, &job->stub_found, status);
    return *found ? PAYLOAD_OK : packaging_failure(job, "Could not find stub file: %s\n", p->stub_file);
}

static uint32_t package_stub(packaging *job)
{
    str *found = NULL;
    uint32_t result = locate_stub(job, &found, NULL);
    uint64_t size;
    uint32_t mode;
    if (result == PAYLOAD_OK)
        result = append_file(job, found, STUB_OPEN_FAILURE, &size, &mode);
    str_uninit(found);
    return result;
}

/* Where a file of the group is looked up: the payload's search path, then the group's path. A group
 * below other groups is looked up where unpacking puts its files first: its directory below its
 * parents' paths, in each directory of the search path and then from the working directory. */
static str *file_search_path(packaging *job, unsigned char *group)
{
    payload *p = job->p;
    str *search = str_init();
    str *group_path = text_of(group, PAYLOAD_GROUP_PATH, PAYLOAD_PATH_WIDTH);
    const str *directory = group[PAYLOAD_GROUP_PARENT] ? group_directory(job->groups, group) : NULL;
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

/* Finds a file record's source along its group's search path: 0 and the path, else 1006 after
 * reporting. *group receives the file's group. Sizing looks the file up, gives its status and notes
 * where it was found in the record; copying goes there. */
static uint32_t locate_file(packaging *job, unsigned char *record, unsigned char **group, str **found,
                            struct stat *status)
{
    *found = NULL;
    *group = find_record_named_by(job->p->groups, record, PAYLOAD_FILE_GROUP);
    if (!*group) {
        str *name = text_of(record, PAYLOAD_FILE_GROUP, PAYLOAD_NAME_WIDTH);
        uint32_t result = packaging_failure(job, "File contains invalid group name: %s\n", name);
        str_uninit(name);
        return result;
    }
    if (job->search_of != *group) {
        str_uninit(job->search);
        job->search = file_search_path(job, *group);
        job->search_of = *group;
    }
    str *source = text_of(record, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
    uint32_t where = status ? 0 : get_u32(record, FILE_SCRATCH_FOUND);
    *found = find_along(source, job->search, &where, status);
    put_u32(record, FILE_SCRATCH_FOUND, where);
    uint32_t result = *found ? PAYLOAD_OK : packaging_failure(job, "Could not find payload file: %s\n", source);
    str_uninit(source);
    return result;
}

/* Adds a found file's size to the position; 1006 after reporting when it is no regular file or
 * carries the position past the format's offsets. */
static uint32_t measure_file(packaging *job, const struct stat *status, str *found, const char *open_failure,
                             uint64_t *position)
{
    if (!S_ISREG(status->st_mode))
        return packaging_failure(job, open_failure, found);
    uint32_t result = check_limit(job, *position, (uint64_t)status->st_size, found);
    *position += (uint64_t)status->st_size;
    return result;
}

/* Looks up the stub and every file and checks that the payload they make stays within the format's
 * offsets, before a byte is written. */
static uint32_t measure(packaging *job, uint64_t directory, const str *output)
{
    uint64_t position = 0;
    str *found = NULL;
    struct stat status;
    uint32_t result = locate_stub(job, &found, &status);
    if (result == PAYLOAD_OK)
        result = measure_file(job, &status, found, STUB_OPEN_FAILURE, &position);
    hashmap_cursor cursor = {0, 0};
    unsigned char *file;
    while (result == PAYLOAD_OK && (file = next_file(job->p, &cursor, NULL))) {
        unsigned char *group;
        str_uninit(found);
        result = locate_file(job, file, &group, &found, &status);
        if (result == PAYLOAD_OK)
            result = measure_file(job, &status, found, FILE_OPEN_FAILURE, &position);
    }
    if (result == PAYLOAD_OK)
        result = check_limit(job, position, directory + PAYLOAD_TRAILER_SIZE, output);
    str_uninit(found);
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

/* Copies the file with this index in file-map order and chains it to its group. */
static uint32_t package_file(packaging *job, unsigned char *record, uint32_t index)
{
    payload *p = job->p;
    put_i32(record, PAYLOAD_FILE_NEXT, 0);
    unsigned char *group;
    str *found = NULL;
    uint32_t result = locate_file(job, record, &group, &found, NULL);
    if (result == PAYLOAD_OK) {
        put_u32(record, PAYLOAD_FILE_DATA_OFFSET, (uint32_t)job->position);
        put_u32(group, PAYLOAD_GROUP_FILE_COUNT, get_u32(group, PAYLOAD_GROUP_FILE_COUNT) + 1);
        uint64_t size;
        uint32_t mode = 0;
        result = append_file(job, found, FILE_OPEN_FAILURE, &size, &mode);
        if (result == PAYLOAD_OK) {
            put_u32(record, PAYLOAD_FILE_MODE, mode);
            put_u32(record, PAYLOAD_FILE_DATA_SIZE, (uint32_t)size);
            put_u32(group, PAYLOAD_GROUP_TOTAL_SIZE, get_u32(group, PAYLOAD_GROUP_TOTAL_SIZE) + (uint32_t)size);
            put_u32(p->trailer, PAYLOAD_TRAILER_DATA_SIZE,
                    get_u32(p->trailer, PAYLOAD_TRAILER_DATA_SIZE) + (uint32_t)size);
            /* Links count from the directory's start until the records are written. */
            unsigned char *last = last_file_of(group);
            int32_t link = (int32_t)(index * PAYLOAD_FILE_RECORD_SIZE);
            if (last)
                put_i32(last, PAYLOAD_FILE_NEXT, link);
            else
                put_i32(group, PAYLOAD_GROUP_FIRST_FILE, link);
            set_last_file(group, record);
        }
    }
    str_uninit(found);
    return result;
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
    return (uint64_t)file_count * PAYLOAD_FILE_RECORD_SIZE + (uint64_t)group_count * PAYLOAD_GROUP_RECORD_SIZE +
           custom;
}

static uint32_t write_directory(packaging *job, uint32_t file_count, unsigned char **groups, uint32_t group_count,
                                const str *output)
{
    payload *p = job->p;
    uint32_t custom = (uint32_t)p->custom_data_size;
    uint64_t directory = directory_size(file_count, group_count, custom);
    uint32_t result = check_limit(job, job->position, directory + PAYLOAD_TRAILER_SIZE, output);
    hashmap_cursor cursor = {0, 0};
    unsigned char *file;
    for (uint32_t i = 0; result == PAYLOAD_OK && (file = next_file(p, &cursor, NULL)); ++i) {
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

/* Opens the output aside (crtfile.h): the file that the output path names stays as it is until the
 * whole payload is written. */
static uint32_t open_output(packaging *job, crt_aside *aside, const str *output)
{
    str *output_path = str_dup(output);
    char *os = path_os_alloc(output_path);
    str_uninit(output_path);
    job->out = os ? crt_aside_open(aside, os) : NULL;
    memory_free(os);
    return job->out ? PAYLOAD_OK : report("Could not open output file for write: %s\n", output);
}

uint32_t payload_package(payload *p, const str *output)
{
    if (!p)
        return PAYLOAD_REPORTED;
    group_run group_directories;
    group_run_init(&group_directories, p, NULL, 0);
    packaging job = {p, NULL, 0, &group_directories, NULL, PAYLOAD_OK, 0, NULL, NULL};
    crt_aside aside = {.fd = -1};

    uint32_t file_count = hashmap_count(p->files), group_count = hashmap_count(p->groups);
    uint64_t directory = directory_size(file_count, group_count, (uint32_t)p->custom_data_size);
    unsigned char **groups = records_in_order(p->groups);
    if (!p->trailer)
        p->trailer = memory_allocate(PAYLOAD_TRAILER_SIZE);
    uint32_t result;
    if (!groups || !p->trailer)
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    else if (directory > INT32_MAX)
        result = report("Payload would pass 4 GiB at: %s\n", output); /* its offsets are 32-bit */
    else
        result = measure(&job, directory, output);
    if (result == PAYLOAD_OK)
        result = open_output(&job, &aside, output);
    uint32_t threads = copy_pool_threads();
    if (result == PAYLOAD_OK &&
        !(job.pool = copy_pool_start(threads < PACKAGING_THREADS ? threads : PACKAGING_THREADS, (uint64_t)file_count + 1)))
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
    for (uint32_t i = 0; result == PAYLOAD_OK && (file = next_file(p, &cursor, NULL)); ++i)
        result = package_file(&job, file, i);
    settle_copies(&job, 1);
    if (result == PAYLOAD_OK)
        result = job.result;
    copy_pool_stop(job.pool);
    job.pool = NULL;
    str_uninit(job.search);
    group_run_release(&group_directories); /* its scratch words are cleared before records are written */
    if (result == PAYLOAD_OK && fseeko(job.out, (off_t)job.position, SEEK_SET) != 0)
        result = report("Could not write output file: %s\n", output);
    if (result == PAYLOAD_OK)
        result = write_directory(&job, file_count, groups, group_count, output);
    for (uint32_t i = 0; groups && i < group_count; ++i)
        set_last_file(groups[i], NULL);
    cursor = (hashmap_cursor){0, 0};
    while ((file = next_file(p, &cursor, NULL)))
        put_u32(file, FILE_SCRATCH_FOUND, 0);
    if (job.out && fclose(job.out) != 0 && result == PAYLOAD_OK)
        result = report("Could not write output file: %s\n", output);
    if (result == PAYLOAD_OK && crt_aside_commit(&aside) != 0)
        result = report("Could not write output file: %s\n", output);
    crt_aside_discard(&aside);
    memory_free(groups);
    return result;
}

/* ---- loading ---- */

/* Reads the 76-byte trailer at the end of the stream and checks its magic. The file's length, or -1
 * when the stream holds no payload with this magic. */
static int64_t read_trailer(const payload *p, FILE *stream, unsigned char *trailer)
{
    if (fseeko(stream, 0, SEEK_END) != 0)
        return -1;
    off_t length = ftello(stream);
    if (length < (off_t)PAYLOAD_TRAILER_SIZE || fseeko(stream, length - PAYLOAD_TRAILER_SIZE, SEEK_SET) != 0 ||
        fread(trailer, 1, PAYLOAD_TRAILER_SIZE, stream) != PAYLOAD_TRAILER_SIZE)
        return -1;
    /* The magic is text: it must end inside its field. */
    if (!text_terminated(trailer, PAYLOAD_TRAILER_MAGIC, PAYLOAD_TRAILER_MAGIC_SIZE))
        return -1;
    const char *magic = p->magic->data ? p->magic->data : "";
    if (strcmp(magic, (const char *)trailer + PAYLOAD_TRAILER_MAGIC) != 0)
        return -1;
    /* The directory and its custom data area must lie inside the file. */
    uint64_t directory = get_u32(trailer, PAYLOAD_TRAILER_DIRECTORY_SIZE);
    uint64_t custom = get_u32(trailer, PAYLOAD_TRAILER_CUSTOM_SIZE);
    if (PAYLOAD_TRAILER_SIZE + directory > (uint64_t)length || custom > directory || custom > INT32_MAX)
        return -1;
    return (int64_t)length;
}

typedef struct directory_walk {
    payload *p;
    unsigned char *directory; /* the records' part of the directory, read into a block of the payload */
    uint32_t size;
    uint64_t *spans;          /* each record taken: its position above its size, for the overlap check */
    uint32_t span_count, span_room;
    uint32_t files_left;      /* the trailer's file count bounds the file records taken */
    int inserting;            /* the second walk, over records found sound: into the maps */
} directory_walk;

static int span_order(const void *a, const void *b)
{
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
    return x < y ? -1 : x > y;
}

/* Whether the records taken lie apart: no byte of the directory belongs to two of them (the same
 * record met twice counts as two). */
static int records_apart(directory_walk *walk)
{
    if (walk->span_count > 1)
        qsort(walk->spans, walk->span_count, sizeof *walk->spans, span_order);
    for (uint32_t i = 1; i < walk->span_count; ++i) {
        uint64_t end = (walk->spans[i - 1] >> 32) + (walk->spans[i - 1] & UINT32_MAX);
        if (end > walk->spans[i] >> 32)
            return 0;
    }
    return 1;
}

/* A text field must end inside its width and read back as the bytes it holds: UTF-8 that cannot be
 * decoded would be read as an empty text, and bytes that decode to another text would make distinct
 * names one. */
static int text_sound(const unsigned char *record, size_t offset, uint32_t width)
{
    const char *field = (const char *)record + offset;
    size_t length = strnlen(field, width);
    if (length == width)
        return 0;
    const str view = {(char *)field, (uint32_t)length + 1};
    char decoded[PAYLOAD_PATH_WIDTH + 2];
    return str_get(&view, decoded, sizeof decoded, STR_UTF8) != 0 && memcmp(decoded, field, length + 1) == 0;
}

/* Takes the record at a position of the directory: inside the records' part, its text fields
 * sound. The record itself, where it lies, with the created bit cleared; none when it is not sound.
 * Whether records overlap is told once the walk is over. The second walk meets the same records
 * and only hands them out. */
static unsigned char *take_record(directory_walk *walk, int64_t position, uint32_t record_size,
                                  const size_t *text_offsets, const uint32_t *text_widths, size_t text_count,
                                  size_t flags_offset)
{
    if (position < 0 || (uint64_t)position + record_size > walk->size)
        return NULL;
    unsigned char *record = walk->directory + position;
    if (walk->inserting)
        return record;
    if (walk->span_count == walk->span_room)
        return NULL;
    for (size_t i = 0; i < text_count; ++i)
        if (!text_sound(record, text_offsets[i], text_widths[i]))
            return NULL;
    walk->spans[walk->span_count++] = (uint64_t)position << 32 | record_size;
    put_u32(record, flags_offset, get_u32(record, flags_offset) & ~PAYLOAD_FLAG_CREATED);
    return record;
}

static const size_t file_texts[] = {PAYLOAD_FILE_NAME, PAYLOAD_FILE_GROUP, PAYLOAD_FILE_SOURCE};
static const uint32_t file_text_widths[] = {PAYLOAD_NAME_WIDTH, PAYLOAD_NAME_WIDTH, PAYLOAD_PATH_WIDTH};
static const size_t group_texts[] = {PAYLOAD_GROUP_NAME, PAYLOAD_GROUP_PATH, PAYLOAD_GROUP_PARENT};
static const uint32_t group_text_widths[] = {PAYLOAD_NAME_WIDTH, PAYLOAD_PATH_WIDTH, PAYLOAD_NAME_WIDTH};

/* Follows a chain of count records from a position; each next one lies at the current position plus
 * the offset at next_offset, and only the last may end the chain with 0. Calls take for each. */
static int walk_chain(directory_walk *walk, int64_t position, uint32_t count, size_t next_offset,
                      int (*take)(directory_walk *, int64_t, int64_t *))
{
    for (uint32_t i = 0; i < count; ++i) {
        int64_t next;
        if (!take(walk, position, &next))
            return 0;
        if (i + 1 < count) {
            if (next == 0)
                return 0;
            position += next;
        }
    }
    return 1;
}

static int take_file(directory_walk *walk, int64_t position, int64_t *next)
{
    if (walk->files_left == 0)
        return 0;
    --walk->files_left;
    unsigned char *record = take_record(walk, position, PAYLOAD_FILE_RECORD_SIZE, file_texts, file_text_widths, 3,
                                        PAYLOAD_FILE_FLAGS);
    if (!record)
        return 0;
    *next = get_i32(record, PAYLOAD_FILE_NEXT);
    /* A loaded record's name is its field's text, which the first walk found sound. */
    return !walk->inserting || hashmap_insert_borrowed(walk->p->files, (char *)record + PAYLOAD_FILE_NAME, record) == 0;
}

static int take_group(directory_walk *walk, int64_t position, int64_t *next)
{
    unsigned char *record = take_record(walk, position, PAYLOAD_GROUP_RECORD_SIZE, group_texts, group_text_widths, 3,
                                        PAYLOAD_GROUP_FLAGS);
    if (!record)
        return 0;
    if (!walk->inserting)
        put_u32(record, GROUP_SCRATCH_RUN, 0);
    *next = get_i32(record, PAYLOAD_GROUP_NEXT);
    uint32_t count = get_u32(record, PAYLOAD_GROUP_FILE_COUNT);
    int32_t first = get_i32(record, PAYLOAD_GROUP_FIRST_FILE);
    return (uint64_t)count * PAYLOAD_FILE_RECORD_SIZE <= walk->size &&
           walk_chain(walk, first ? position + first : 0, count, PAYLOAD_FILE_NEXT, take_file) &&
           (!walk->inserting ||
            hashmap_insert_borrowed(walk->p->groups, (char *)record + PAYLOAD_GROUP_NAME, record) == 0);
}

/* Walks the group records and their files. The first walk checks every record and that no two
 * share a byte; only then, with the overlap check's memory given back, the second walk fills the
 * maps, sized from the trailer's counts: loading never holds both. 1 when the directory is sound
 * and the maps hold it, else 0 and *allocation_failed tells whether memory ran out. */
static int walk_directory(directory_walk *walk, const unsigned char *trailer, uint32_t size, int *allocation_failed)
{
    uint32_t file_count = walk->files_left, group_count = get_u32(trailer, PAYLOAD_TRAILER_GROUP_COUNT);
    int32_t first_group = get_i32(trailer, PAYLOAD_TRAILER_FIRST_GROUP);
    int64_t first = first_group ? (int64_t)size + first_group : 0;
    *allocation_failed = 0;
    if (!walk_chain(walk, first, group_count, PAYLOAD_GROUP_NEXT, take_group) || !records_apart(walk))
        return 0;
    memory_free(walk->spans);
    walk->spans = NULL;
    if (hashmap_reserve(walk->p->files, file_count) != 0 || hashmap_reserve(walk->p->groups, group_count) != 0) {
        *allocation_failed = 1;
        return 0;
    }
    walk->inserting = 1;
    walk->files_left = file_count;
    /* The same walk again; only memory can fail it now. */
    *allocation_failed = !walk_chain(walk, first, group_count, PAYLOAD_GROUP_NEXT, take_group);
    return !*allocation_failed;
}

/* Loading keeps the directory's records where they were read, in one block of the payload, and the
 * custom data in a block of its own: a loaded payload takes the directory's size and its maps. */
uint32_t payload_load_handle(payload *p, FILE *stream)
{
    if (!p)
        return PAYLOAD_NOT_A_PAYLOAD;
    payload_clear(p);
    unsigned char trailer[PAYLOAD_TRAILER_SIZE];
    int64_t length = stream ? read_trailer(p, stream, trailer) : -1;
    if (length < 0)
        return PAYLOAD_NOT_A_PAYLOAD;
    uint32_t size = get_u32(trailer, PAYLOAD_TRAILER_DIRECTORY_SIZE);
    uint32_t custom = get_u32(trailer, PAYLOAD_TRAILER_CUSTOM_SIZE);
    uint32_t file_count = get_u32(trailer, PAYLOAD_TRAILER_FILE_COUNT);
    uint32_t group_count = get_u32(trailer, PAYLOAD_TRAILER_GROUP_COUNT);
    if ((uint64_t)file_count * PAYLOAD_FILE_RECORD_SIZE + (uint64_t)group_count * PAYLOAD_GROUP_RECORD_SIZE + custom >
        size)
        return PAYLOAD_NOT_A_PAYLOAD;

    if (fseeko(stream, length - PAYLOAD_TRAILER_SIZE - size, SEEK_SET) != 0)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not seek to start of directory:");
    uint32_t records = size - custom, spans = file_count + group_count;
    record_block *block = new_block(p, records);
    void *custom_data = custom ? memory_allocate(custom) : NULL;
    directory_walk walk = {p, block ? block->bytes : NULL, records, memory_allocate(spans * 8u + 8u), 0, spans,
                           file_count, 0};
    uint32_t result = PAYLOAD_OK;
    int allocation_failed = 0;
    if (!block || (custom && !custom_data) || !walk.spans || !(p->trailer = memory_allocate(PAYLOAD_TRAILER_SIZE)))
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    else if (fread(walk.directory, 1, records, stream) != records ||
             (custom && fread(custom_data, 1, custom, stream) != custom))
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not read directory");
    if (result == PAYLOAD_OK) {
        block->used = records;
        if (!walk_directory(&walk, trailer, size, &allocation_failed))
            result = allocation_failed ? payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n")
                                       : PAYLOAD_NOT_A_PAYLOAD;
    }
    if (result == PAYLOAD_OK) {
        memcpy(p->trailer, trailer, PAYLOAD_TRAILER_SIZE);
        payload_set_custom_data(p, custom_data, (int32_t)custom);
        str_clear(p->stub_file);
        p->flags |= PAYLOAD_LOADED;
    } else {
        memory_free(custom_data);
        payload_clear(p);
    }
    memory_free(walk.spans);
    return result;
}

uint32_t payload_load(payload *p, const str *path)
{
    if (!p)
        return PAYLOAD_NOT_A_PAYLOAD;
    str *local = str_dup(path);
    FILE *stream = path_fopen(local, "rb");
    str_uninit(local);
    if (!stream)
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not open payload file");
    uint32_t result = payload_load_handle(p, stream);
    str_cpy(path, p->package_path);
    fclose(stream);
    return result;
}

/* ---- unpacking and cleaning ---- */

/* Unpacking opens every output file itself, in file-map order, so that directories, created bits,
 * refusals and their messages come exactly as one file after the other would give them; only the
 * copying of the data and the closing of the output go to the copy pool. A copy's result is taken
 * back in the same order, and before anything else is reported, so every message still comes in
 * file-map order. */
struct unpacking {
    group_run run;
    copy_pool *pool;
    int package;
    int identify;    /* copies run beside the caller: files are told apart by identity */
    uint32_t result; /* 1006 once any file failed */
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
/* The format takes the root, the path below it and the reason (the system's text for error). */
static void file_failure(unpacking *u, const char *format, const char *below, int error)
{
    payload_message(PAYLOAD_MESSAGE_ERROR, format, u->run.root->root, below,
                    error ? strerror(error) : "the setup program's data ends early");
    u->result = PAYLOAD_REPORTED;
}
#pragma GCC diagnostic pop

static void take_unpacked(unpacking *u, const copy_job *copy)
{
    if (copy->error || copy->copied != copy->count)
        file_failure(u, "Could not copy package data to: %s/%s: %s\n", copy->path, copy->error);
    else if (copy->close_error)
        file_failure(u, "Could not write output file: %s/%s: %s\n", copy->path, copy->close_error);
    memory_free(copy->path);
}

/* Takes back finished copies in order and reports their failures; with all, waits for every copy. */
static void settle(unpacking *u, int all)
{
    copy_job copy;
    while (u->pool && copy_pool_take(u->pool, &copy, all))
        take_unpacked(u, &copy);
}

/* Takes back copies, waiting, until none is left that writes the file of that identity. */
static void settle_file(unpacking *u, const struct stat *status)
{
    copy_job copy;
    while (copy_pool_writes(u->pool, status->st_dev, status->st_ino) && copy_pool_take(u->pool, &copy, 1))
        take_unpacked(u, &copy);
}

static void unpack_file(unpacking *u, unsigned char *file)
{
    char *below = file_output(&u->run, file);
    if (!below) {
        u->result = PAYLOAD_REPORTED;
        return;
    }
    uint32_t mode = get_u32(file, PAYLOAD_FILE_MODE);
    mode_t permissions = (mode & 0777) ? (mode_t)(mode & 0777) : 0666;
    int created;
    struct stat status = {0};
    int out = crt_create_below(u->run.root, below, permissions, &created, u->identify ? &status : NULL);
    if (out >= 0 && !created) {
        /* An existing file: whatever this run still copies into it goes first, then it is emptied. */
        if (u->identify)
            settle_file(u, &status);
        if (ftruncate(out, 0) != 0) {
            close(out);
            out = -1;
        }
    }
    if (out < 0) {
        const int error = errno;
        settle(u, 1);
        file_failure(u, "Could not open output file for write: %s/%s: %s\n", below, error);
        memory_free(below);
        return;
    }
    if (created)
        put_u32(file, PAYLOAD_FILE_FLAGS, get_u32(file, PAYLOAD_FILE_FLAGS) | PAYLOAD_FLAG_CREATED);
    copy_job copy = {.in = u->package,
                     .out = out,
                     .in_offset = get_u32(file, PAYLOAD_FILE_DATA_OFFSET),
                     .count = get_u32(file, PAYLOAD_FILE_DATA_SIZE),
                     .close_out = 1,
                     .device = status.st_dev,
                     .inode = status.st_ino,
                     .record = file,
                     .path = below};
    copy_job done;
    while (copy_pool_full(u->pool) && copy_pool_take(u->pool, &done, 1))
        take_unpacked(u, &done);
    copy_pool_submit(u->pool, &copy);
    settle(u, 0);
}

/* Unpacks the one file, or else every file (those of the group only, when one is given), and waits
 * for every copy: 0, or 1006 when any file failed. */
static uint32_t unpack_files(unpacking *u, unsigned char *file, const unsigned char *group)
{
    const payload *p = u->run.p;
    uint32_t jobs = file ? 1 : 0;
    hashmap_cursor cursor = {0, 0};
    while (!file && next_file(p, &cursor, group))
        ++jobs;
    u->result = PAYLOAD_OK;
    if (!(u->pool = copy_pool_start(0, jobs)))
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    u->identify = copy_pool_parallel(u->pool);
    if (file)
        unpack_file(u, file);
    cursor = (hashmap_cursor){0, 0};
    for (unsigned char *record; !file && (record = next_file(p, &cursor, group));)
        unpack_file(u, record);
    settle(u, 1);
    copy_pool_stop(u->pool);
    u->pool = NULL;
    return u->result;
}

static FILE *open_package(payload *p)
{
    str *path = str_dup(p->package_path);
    FILE *package = path_fopen(path, "rb");
    const int error = errno;
    str_uninit(path);
    if (!package) {
        char *text = str_utf8_alloc(p->package_path);
        payload_message(PAYLOAD_MESSAGE_ERROR, "Could not open package file for read: %s: %s\n", text ? text : "",
                        strerror(error));
        memory_free(text);
    }
    return package;
}

uint32_t payload_unpack_handle(payload *p, const str *name, const str *root, FILE *stream)
{
    if (!payload_loaded(p))
        return PAYLOAD_NOT_LOADED;
    char *root_os = root_for_os(root);
    crt_tree tree;
    crt_tree_init(&tree, root_os);
    unpacking u = {0};
    group_run_init(&u.run, p, &tree, 1);
    u.run.unpacking = &u;
    FILE *package = stream ? stream : NULL;
    unsigned char *file = str_empty(name) ? NULL : find_record(p->files, name);
    unsigned char *group = str_empty(name) ? NULL : find_record(p->groups, name);
    uint32_t result;
    if (!root_os) {
        result = payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    } else if (!file && !group && !str_empty(name)) {
        result = PAYLOAD_NOT_FOUND;
    } else if (!package && !(package = open_package(p))) {
        result = PAYLOAD_REPORTED;
    } else {
        u.package = fileno(package);
        /* File data is read front to back: let the kernel read ahead generously. */
        posix_fadvise(u.package, 0, 0, POSIX_FADV_SEQUENTIAL);
        uint32_t file_result = file ? unpack_files(&u, file, NULL) : PAYLOAD_OK;
        if (file && (file_result == PAYLOAD_OK || !group))
            result = file_result;
        else /* A group, or everything: every file is tried, and any failure is the run's result. */
            result = unpack_files(&u, NULL, group);
    }
    if (package && package != stream)
        fclose(package);
    group_run_release(&u.run);
    crt_tree_release(&tree);
    memory_free(root_os);
    return result;
}

uint32_t payload_unpack(payload *p, const str *name, const str *root)
{
    return payload_unpack_handle(p, name, root, NULL);
}

static void clean_file(group_run *run, unsigned char *file)
{
    if (!(get_u32(file, PAYLOAD_FILE_FLAGS) & PAYLOAD_FLAG_CREATED))
        return;
    char *below = file_output(run, file);
    if (below && *below)
        crt_unlink_below(run->root, below);
    memory_free(below);
}

/* Removes the group's directory when unpacking created it and it is empty. */
static void remove_group_directory(group_run *run, unsigned char *group)
{
    if (!(get_u32(group, PAYLOAD_GROUP_FLAGS) & PAYLOAD_FLAG_CREATED))
        return;
    const str *directory = group_directory(run, group);
    str *relative = str_dup(directory);
    char *below = relative ? relative_for_os(relative) : NULL;
    if (below)
        crt_rmdir_below(run->root, below);
    memory_free(below);
    str_uninit(relative);
}

static void clean_group(group_run *run, unsigned char *group)
{
    hashmap_cursor cursor = {0, 0};
    for (unsigned char *file; (file = next_file(run->p, &cursor, group));)
        clean_file(run, file);
    remove_group_directory(run, group);
}

typedef struct created_directory {
    unsigned char *group;
    uint32_t length;
} created_directory;

static int deeper_first(const void *a, const void *b)
{
    uint32_t x = ((const created_directory *)a)->length, y = ((const created_directory *)b)->length;
    return x < y ? 1 : x > y ? -1 : 0;
}

/* Removes every file and every group directory that unpacking created. Files go first, whatever
 * group they name (one whose group record is missing was unpacked below the root all the same);
 * then the directories, the longest paths first, so that each is met after everything below it. */
static void clean_everything(group_run *run)
{
    hashmap_cursor cursor = {0, 0};
    for (unsigned char *file; (file = next_file(run->p, &cursor, NULL));)
        clean_file(run, file);

    uint32_t group_count = hashmap_count(run->p->groups);
    if (group_count == 0)
        return;
    unsigned char **groups = records_in_order(run->p->groups);
    created_directory *created = groups && group_count < (UINT32_MAX - 64) / sizeof(created_directory)
                                     ? memory_allocate(group_count * (uint32_t)sizeof(created_directory))
                                     : NULL;
    if (!created)
        payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    uint32_t count = 0;
    for (uint32_t i = 0; created && i < group_count; ++i) {
        const str *directory = (get_u32(groups[i], PAYLOAD_GROUP_FLAGS) & PAYLOAD_FLAG_CREATED)
                                   ? group_directory(run, groups[i])
                                   : NULL;
        if (directory)
            created[count++] = (created_directory){groups[i], str_len(directory)};
    }
    if (count)
        qsort(created, count, sizeof *created, deeper_first);
    for (uint32_t i = 0; i < count; ++i)
        remove_group_directory(run, created[i].group);
    memory_free(created);
    memory_free(groups);
}

uint32_t payload_clean(payload *p, const str *name, const str *root)
{
    if (!payload_loaded(p))
        return PAYLOAD_OK;
    char *root_os = root_for_os(root);
    if (!root_os)
        return PAYLOAD_OK;
    crt_tree tree;
    crt_tree_init(&tree, root_os);
    group_run run;
    group_run_init(&run, p, &tree, 0);
    unsigned char *file = str_empty(name) ? NULL : find_record(p->files, name);
    unsigned char *group = file || str_empty(name) ? NULL : find_record(p->groups, name);
    if (file)
        clean_file(&run, file);
    else if (str_empty(name))
        clean_everything(&run);
    else if (group)
        clean_group(&run, group);
    group_run_release(&run);
    crt_tree_release(&tree);
    memory_free(root_os);
    return PAYLOAD_OK;
}

/* ---- sizes and counts ---- */

int64_t payload_size(const payload *p, const str *name, int32_t divisor)
{
    if (!payload_loaded(p) || divisor <= 0)
        return 0;
    int64_t size = 0;
    unsigned char *record;
    if (str_empty(name))
        size = p->trailer ? get_u32(p->trailer, PAYLOAD_TRAILER_DATA_SIZE) : 0;
    else if ((record = find_record(p->files, name)))
        size = get_u32(record, PAYLOAD_FILE_DATA_SIZE);
    else if ((record = find_record(p->groups, name)))
        size = get_u32(record, PAYLOAD_GROUP_TOTAL_SIZE);
    return size / divisor;
}

uint32_t payload_file_count(const payload *p)
{
    return p && p->trailer ? get_u32(p->trailer, PAYLOAD_TRAILER_FILE_COUNT) : 0;
}

uint32_t payload_group_count(const payload *p)
{
    return p && p->trailer ? get_u32(p->trailer, PAYLOAD_TRAILER_GROUP_COUNT) : 0;
}

uint32_t payload_group_file_count(const payload *p, const str *group)
{
    if (!p || !p->trailer)
        return 0;
    unsigned char *record = find_record(p->groups, group);
    return record ? get_u32(record, PAYLOAD_GROUP_FILE_COUNT) : 0;
}

/* ---- custom data ---- */

void payload_set_custom_data(payload *p, void *data, int32_t size)
{
    if (!p) {
        memory_free(data); /* the block was handed over */
        return;
    }
    if (p->custom_data != data)
        memory_free(p->custom_data);
    p->custom_data = data;
    p->custom_data_size = data && size > 0 ? size : 0;
}

void payload_custom_data(const payload *p, void **data, int32_t *size)
{
    if (data)
        *data = p ? p->custom_data : NULL;
    if (size)
        *size = p ? p->custom_data_size : 0;
}

void payload_free_custom_data(payload *p)
{
    payload_set_custom_data(p, NULL, 0);
}

uint32_t payload_update_custom_data_handle(payload *p, FILE *stream)
{
    unsigned char trailer[PAYLOAD_TRAILER_SIZE];
    int64_t length = p && stream ? read_trailer(p, stream, trailer) : -1;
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

/* What the payload library's own source files share, and nothing outside the library uses:
 * little-endian record fields, the payload's record blocks and maps, messages, and the group
 * directories of a run. The library is split by direction: payload_record.c holds the payload
 * object and its records, payload_read.c loads a payload file and answers lookups, payload_write.c
 * adds records and packages them, payload_unpack.c unpacks and cleans, payload_groups.c builds the
 * group directories that packaging, unpacking and cleaning share. */
#ifndef PAYLOAD_PAYLOAD_INTERNAL_H
#define PAYLOAD_PAYLOAD_INTERNAL_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "payload/payload.h"
#include "platform/crtfile.h"
#include "platform/writeaside.h"
#include "platform/belowroot.h"

/* Room for the scratch word that a run of unpacking, cleaning or packaging keeps in a group record
 * while it lasts: the group's index + 1 in the run, 0 while the run has not met it. Loading and
 * adding leave it zero, and every run clears what it set. */
#define GROUP_SCRATCH_RUN 868

/* ---- little-endian fields ---- */

static inline uint32_t get_u32(const unsigned char *record, size_t offset)
{
    const unsigned char *p = record + offset;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static inline int32_t get_i32(const unsigned char *record, size_t offset)
{
    return (int32_t)get_u32(record, offset);
}

static inline void put_u32(unsigned char *record, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        record[offset + i] = (unsigned char)(value >> (8 * i));
}

static inline void put_i32(unsigned char *record, size_t offset, int32_t value)
{
    put_u32(record, offset, (uint32_t)value);
}

static inline void put_u16(unsigned char *record, size_t offset, uint16_t value)
{
    record[offset] = (unsigned char)value;
    record[offset + 1] = (unsigned char)(value >> 8);
}

/* A text field holds UTF-8 text only when it fits with two bytes to spare; else it stays zero. */
static inline void put_text(unsigned char *record, size_t offset, uint32_t width, const str *text)
{
    memset(record + offset, 0, width);
    str_utf8_cstrn(text, (char *)record + offset, width);
}

static inline int text_terminated(const unsigned char *record, size_t offset, uint32_t width)
{
    return memchr(record + offset, 0, width) != NULL;
}

/* A field's text as a new record, never read past the field. */
static inline str *text_of(const unsigned char *record, size_t offset, uint32_t width)
{
    const char *field = (const char *)record + offset;
    return str_from(field, (uint32_t)strnlen(field, width), STR_UTF8);
}

static inline int texts_equal(const unsigned char *a, size_t a_offset, const unsigned char *b, size_t b_offset,
                              uint32_t width)
{
    return strncmp((const char *)a + a_offset, (const char *)b + b_offset, width) == 0;
}

/* ---- messages ---- */

/* Reports an error message whose one placeholder (%s) is a text record: 1006. The formats are the
 * library's own literals. */
uint32_t payload_report(const char *format, const str *argument);
/* Reports an error message about a path, shown as the user wrote it ("/" separators, no leading
 * "./"): the format takes the path (%s) and then, when it has a second %s, the reason (the
 * system's text for an error, as a rule). 1006. */
uint32_t payload_report_path(const char *format, const str *path, const char *reason);

/* ---- records in the maps ---- */

static inline unsigned char *find_record(hashmap *map, const str *name)
{
    hashmapiter *it = hashmap_find(map, name);
    unsigned char *record = hashmapiter_dereference(it);
    hashmapiter_uninit(it);
    return record;
}

/* The record named by a text field of a record in memory: every such field ends inside its width,
 * as adding writes it and loading checks it. */
static inline unsigned char *find_record_named_by(hashmap *map, const unsigned char *record, size_t offset)
{
    return hashmap_value_of_text(map, (const char *)record + offset);
}

/* Records live in blocks that the payload owns: the directory that loading read, and blocks that
 * adding files and groups fills. No record is freed on its own (one that a later record of the same
 * name replaces stays in its block); clearing the payload frees the blocks. So a payload takes the
 * memory of its directory and its maps, and no heap overhead per record. */
typedef struct record_block
{
    struct record_block *next;
    uint32_t used, room;
    unsigned char bytes[];
} record_block;

/* A new empty block of the room, owned by the payload from now on; none when memory runs out. */
record_block *payload_new_block(payload *p, uint32_t room);
/* A zero-filled record of the size, carved from the payload's blocks; none when memory runs out. */
unsigned char *payload_new_record(payload *p, uint32_t size);
/* The map's records in iteration order, in a new array of hashmap_count entries (memory_free it);
 * none when memory runs out. */
unsigned char **payload_records_in_order(hashmap *map);
/* The next file record in file-map order (of the group only, when one is given); none at the end.
 * Start with a zeroed cursor. */
unsigned char *payload_next_file(const payload *p, hashmap_cursor *cursor, const unsigned char *group);

/* ---- the payload file ---- */

/* Reads the trailer at the end of the stream into trailer (PAYLOAD_TRAILER_SIZE bytes) and checks
 * its magic against the payload's and that the directory lies inside the file. The file's length,
 * or -1 when the stream holds no payload with this magic. Leaves the stream's position anywhere. */
int64_t payload_read_trailer(const payload *p, FILE *stream, unsigned char *trailer);

/* ---- group directories below a root ---- */

/* A path relative to a root in the operating system's form; an empty text when it cannot be
 * converted, none when memory runs out. memory_free it. */
char *payload_relative_for_os(str *relative);

typedef struct group_entry group_entry;

/* The group directories of one run of unpacking, cleaning or packaging. Each group's directory is
 * built (and, when creating, made) once, the first time a file or a child group needs it, so a run
 * costs time in proportion to its files and groups however deeply the groups nest. group_run_init
 * first; group_run_release at the end, always, as it clears the scratch word (GROUP_SCRATCH_RUN)
 * that the run keeps in each group record it met: records must not be written out or walked by
 * another run before that. */
typedef struct group_run
{
    payload *p;
    crt_tree *root; /* none when packaging, which builds paths only to look files up */
    int create;
    size_t limit; /* the longest path below the root that the system can still open by name */
    group_entry *entries;
    uint32_t count, room;
    char *tails; /* the entries' tails, one after another */
    uint32_t tails_used, tails_room;
    uint32_t *walk; /* the groups of the walk under way, from a group up towards its top */
    str *path;      /* the whole path of entry path_of, "\"-separated */
    uint32_t path_of;
    /* Called before the run reports a message, so that what its owner did before reports first
     * (unpacking takes back the copies of earlier files); none: nothing to wait for. */
    void (*before_report)(void *owner);
    void *owner;
} group_run;

/* Starts a run over the payload's groups below the root (none: only to build paths, without a
 * word); with create, group directories that do not exist are made and marked created. */
void group_run_init(group_run *run, payload *p, crt_tree *root, int create);
void group_run_release(group_run *run);
/* A group's directory below the root: its parents' paths first, topmost first, then its own. A
 * group whose parent is missing, or whose parents lead back to itself, is treated as having no
 * parent, so each group of a cycle has the same directory whichever group a walk starts from. None
 * when the directory leaves the root or is too long, or memory runs out; else valid until the next
 * call. */
const str *group_run_directory(group_run *run, unsigned char *group);
/* The output path of a file below the root, in the operating system's form (memory_free it); none
 * when it would leave the root or cannot be built. */
char *group_run_file_output(group_run *run, unsigned char *file);

#endif

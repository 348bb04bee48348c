/* Loading: the trailer and the directory read from the end of a payload file and checked before
 * the maps take them; sizes and counts from what was loaded. */
#include <stdlib.h>
#include <string.h>

#include "payload/memmanage.h"
#include "payload/path.h"
#include "payload/payload_internal.h"

/* ---- loading ---- */

/* Reads the 76-byte trailer at the end of the stream and checks its magic. The file's length, or -1
 * when the stream holds no payload with this magic. */
int64_t payload_read_trailer(const payload *p, FILE *stream, unsigned char *trailer)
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

typedef struct directory_walk
{
    payload *p;
    unsigned char *directory; /* the records' part of the directory, read into a block of the payload */
    uint32_t size;
    uint64_t *spans; /* each record taken: its position above its size, for the overlap check */
    uint32_t span_count, span_room;
    uint32_t files_left; /* the trailer's file count bounds the file records taken */
    int inserting;       /* the second walk, over records found sound: into the maps */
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
    unsigned char *record =
        take_record(walk, position, PAYLOAD_FILE_RECORD_SIZE, file_texts, file_text_widths, 3, PAYLOAD_FILE_FLAGS);
    if (!record)
        return 0;
    *next = get_i32(record, PAYLOAD_FILE_NEXT);
    /* A loaded record's name is its field's text, which the first walk found sound. */
    return !walk->inserting || hashmap_insert_borrowed(walk->p->files, (char *)record + PAYLOAD_FILE_NAME, record) == 0;
}

static int take_group(directory_walk *walk, int64_t position, int64_t *next)
{
    unsigned char *record =
        take_record(walk, position, PAYLOAD_GROUP_RECORD_SIZE, group_texts, group_text_widths, 3, PAYLOAD_GROUP_FLAGS);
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
    int64_t length = stream ? payload_read_trailer(p, stream, trailer) : -1;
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
    record_block *block = payload_new_block(p, records);
    void *custom_data = custom ? memory_allocate(custom) : NULL;
    directory_walk walk = {
        p, block ? block->bytes : NULL, records, memory_allocate(spans * 8u + 8u), 0, spans, file_count, 0};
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

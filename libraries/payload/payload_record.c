/* The payload object: its life cycle, its records (carved from blocks it owns, found through its
 * maps), its custom data in memory, and the library's messages. */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "payload/memmanage.h"
#include "payload/path.h"
#include "payload/payload_internal.h"

/* Room of a block that added records are carved from. */
#define RECORD_BLOCK_ROOM (32u << 10)

/* ---- messages ---- */

/* The last error message of this thread, for callers that show it to the user. */
static _Thread_local char last_error[1024];

/* Where messages go instead of standard error; none: standard error. */
static payload_message_sink message_sink;
static void *message_sink_context;

void payload_set_message_sink(payload_message_sink sink, void *context)
{
    message_sink = sink;
    message_sink_context = context;
}

uint32_t payload_message(int32_t level, const char *format, ...)
{
    char text[sizeof last_error];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (message_sink)
        message_sink(message_sink_context, level, text);
    else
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
uint32_t payload_report(const char *format, const str *argument)
{
    char *text = str_utf8_alloc(argument);
    uint32_t result = payload_message(PAYLOAD_MESSAGE_ERROR, format, text ? text : "");
    memory_free(text);
    return result;
}

/* A path as the user wrote it: "/" separators, without the "./" that the search directory "."
 * puts in front. A new buffer for memory_free; none when the path is empty or memory runs out. */
static char *display_path(const str *path)
{
    str *copy = str_dup(path);
    char *os = copy ? path_os_alloc(copy) : NULL;
    str_uninit(copy);
    size_t skipped = 0;
    while (os && os[skipped] == '.' && os[skipped + 1] == '/' && os[skipped + 2])
        skipped += 2;
    if (skipped)
        memmove(os, os + skipped, strlen(os + skipped) + 1);
    return os;
}

uint32_t payload_report_path(const char *format, const str *path, const char *reason)
{
    char *text = display_path(path);
    uint32_t result = payload_message(PAYLOAD_MESSAGE_ERROR, format, text ? text : "", reason ? reason : "");
    memory_free(text);
    return result;
}
#pragma GCC diagnostic pop

/* ---- records in the maps ---- */

record_block *payload_new_block(payload *p, uint32_t room)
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
unsigned char *payload_new_record(payload *p, uint32_t size)
{
    record_block *block = p->records;
    if (!block || block->room - block->used < size)
        block = payload_new_block(p, RECORD_BLOCK_ROOM);
    if (!block)
        return NULL;
    unsigned char *record = block->bytes + block->used;
    block->used += size;
    return record;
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
unsigned char **payload_records_in_order(hashmap *map)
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
unsigned char *payload_next_file(const payload *p, hashmap_cursor *cursor, const unsigned char *group)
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
    if (!p->stub_file || !p->magic || !p->command || !p->package_path || !p->search_path || !p->groups || !p->files) {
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
    p->root_device = 0;
    p->root_inode = 0;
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

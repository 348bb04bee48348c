/* A payload: named files and groups packaged behind a stub file, read back from the end of the
 * file, unpacked below a root directory and cleaned away again.
 *
 * File layout (all integers little-endian): the stub's bytes, each file's bytes in file-record
 * order, a directory (file records of 352 bytes, group records of 872 bytes, the custom data area)
 * and a 76-byte trailer at the very end. Offsets inside the directory are relative to the record
 * that holds them; data offsets are absolute; the trailer's offsets count from the end of the
 * directory. */
#ifndef PAYLOAD_PAYLOAD_H
#define PAYLOAD_PAYLOAD_H

#include <stdint.h>
#include <stdio.h>

#include "payload/hashmap.h"
#include "payload/payload_export.h"
#include "payload/str.h"

PAYLOAD_BEGIN_DECLS

/* Result codes. */
#define PAYLOAD_OK 0u
#define PAYLOAD_NOT_FOUND 1001u
#define PAYLOAD_NOT_A_PAYLOAD 1004u
#define PAYLOAD_DUPLICATE 1005u
#define PAYLOAD_REPORTED 1006u
#define PAYLOAD_NOT_LOADED 1007u
#define PAYLOAD_CANCELLED 1008u /* an unpack that its watch stopped */

/* Messages at this level or above are errors (result 1006). */
#define PAYLOAD_MESSAGE_ERROR 0x100000

#define PAYLOAD_TRAILER_SIZE 76u
#define PAYLOAD_FILE_RECORD_SIZE 352u
#define PAYLOAD_GROUP_RECORD_SIZE 872u
#define PAYLOAD_BUCKETS 17u
#define PAYLOAD_DEFAULT_MODE 33261 /* octal 100755 */
/* Flag bit set in memory by unpacking on what it created: the output file, the group's directory. */
#define PAYLOAD_FLAG_CREATED 2u

/* Trailer fields. */
#define PAYLOAD_TRAILER_MAGIC 0
#define PAYLOAD_TRAILER_MAGIC_SIZE 8
#define PAYLOAD_TRAILER_SIZE_FIELD 8
#define PAYLOAD_TRAILER_VERSION 12
#define PAYLOAD_TRAILER_FILE_COUNT 16
#define PAYLOAD_TRAILER_GROUP_COUNT 20
#define PAYLOAD_TRAILER_DIRECTORY_SIZE 24
#define PAYLOAD_TRAILER_DATA_SIZE 28
#define PAYLOAD_TRAILER_FIRST_GROUP 32
#define PAYLOAD_TRAILER_CUSTOM_OFFSET 36
#define PAYLOAD_TRAILER_CUSTOM_SIZE 40

/* File record fields. */
#define PAYLOAD_FILE_SIZE_FIELD 0
#define PAYLOAD_FILE_VERSION 4
#define PAYLOAD_FILE_NAME 8
#define PAYLOAD_FILE_GROUP 40
#define PAYLOAD_FILE_DATA_OFFSET 72
#define PAYLOAD_FILE_DATA_SIZE 76
#define PAYLOAD_FILE_FLAGS 80
#define PAYLOAD_FILE_NEXT 84
#define PAYLOAD_FILE_MODE 92
#define PAYLOAD_FILE_SOURCE 96

/* Group record fields. */
#define PAYLOAD_GROUP_SIZE_FIELD 0
#define PAYLOAD_GROUP_VERSION 4
#define PAYLOAD_GROUP_NAME 8
#define PAYLOAD_GROUP_COMMAND 296
#define PAYLOAD_GROUP_FIRST_FILE 552
#define PAYLOAD_GROUP_NEXT 556
#define PAYLOAD_GROUP_FILE_COUNT 560
#define PAYLOAD_GROUP_FLAGS 564
#define PAYLOAD_GROUP_TOTAL_SIZE 568
#define PAYLOAD_GROUP_PATH 576
#define PAYLOAD_GROUP_PARENT 832
#define PAYLOAD_GROUP_MODE 864

#define PAYLOAD_NAME_WIDTH 32u
#define PAYLOAD_PATH_WIDTH 256u

typedef struct payload
{
    str *stub_file;
    str *magic;
    str *command;
    str *package_path;
    str *search_path;       /* directories separated by ";" */
    unsigned char *trailer; /* 76 bytes, absent until packaging or loading makes it */
    hashmap *groups;        /* name -> 872-byte group record */
    hashmap *files;         /* name -> 352-byte file record */
    uint32_t flags;         /* PAYLOAD_LOADED */
    int32_t custom_data_size;
    void *custom_data; /* from the guarded allocator, owned */
    void *records;     /* the blocks that hold the records of both maps, owned */
    /* What payload_set_unpack_watch set. */
    int (*unpack_watch)(void *context, uint64_t bytes);
    void *unpack_watch_context;
    /* The directory that the last unpack wrote below, by identity (device and inode, both 0 until
     * an unpack opened one): cleaning works only below that same directory. */
    uint64_t root_device;
    uint64_t root_inode;
} payload;

#define PAYLOAD_LOADED 1u

PAYLOAD_API payload *payload_init(const str *magic);
PAYLOAD_API void payload_uninit(payload *p);
PAYLOAD_API void payload_clear(payload *p);

PAYLOAD_API void payload_set_stub_file(payload *p, const str *path);
PAYLOAD_API void payload_set_command(payload *p, const str *group, const str *command);
PAYLOAD_API void payload_set_search_path(payload *p, const str *search_path);

PAYLOAD_API uint32_t payload_add_file(payload *p, const str *name, const str *source, const str *group, uint32_t flags);
PAYLOAD_API uint32_t payload_add_group(payload *p, const str *name, const str *path, const str *parent, int mode,
                                       uint32_t flags);

/* Looks the name up along the search path (none: the name itself); 0 and the path found, or 1001.
 * *found receives a new record when it holds none. */
PAYLOAD_API uint32_t payload_find_file(const str *name, const str *search_path, str **found);

/* Copies count bytes (0: all) from one stream to the other; the bytes copied, 0 after an error. */
PAYLOAD_API uint32_t payload_copy_file(FILE *in, FILE *out, uint32_t count);

PAYLOAD_API uint32_t payload_file_count(const payload *p);
PAYLOAD_API uint32_t payload_group_count(const payload *p);
PAYLOAD_API uint32_t payload_group_file_count(const payload *p, const str *group);

/* Writes stub, file data, directory and trailer. A file is looked up along the search path, then in
 * its group's path; a file of a group below other groups is looked up first where unpacking puts it:
 * the group's directory below its parents' paths, in each search directory, then as it stands.
 * The stub and every file are looked up and sized before the output is opened, so a missing file
 * or a payload that would pass the format's 4 GiB is refused with nothing written. The payload is
 * written aside, beside the output, and renamed into its place once complete (crt_aside_open in
 * platform/writeaside.h): whatever fails or ends the run, a file that the output path named before stays
 * as it was. Where the file system has no unnamed files, a run that is killed leaves its partial
 * output beside the output under the aside naming; the next packaging of that output removes it
 * (crt_aside_sweep). So the output's directory must be writable, not only the output file. Then the files are opened and copied at the positions that
 * sizing gave them by the copy pool's worker threads, several at once. A file that no longer holds
 * the bytes it was sized with, or changes its size while it is copied, is reported (1006). */
PAYLOAD_API uint32_t payload_package(payload *p, const str *output);
/* Loading refuses (1004) a file whose records overlap each other or the custom data area, whose
 * groups chain more files than the trailer counts, or whose text fields are not UTF-8 that reads
 * back as written; nothing is loaded then. The records stay in the block that the directory was
 * read into, and the maps key them by their own name fields: a loaded payload holds its directory's
 * size, about 26 bytes per record for its maps, and a few hundred bytes. The directory is checked
 * before the maps are made, so loading never holds the check's memory and the maps at once. */
PAYLOAD_API uint32_t payload_load(payload *p, const str *path);
PAYLOAD_API uint32_t payload_load_handle(payload *p, FILE *stream);
PAYLOAD_API int payload_loaded(const payload *p);

/* An empty root means the platform's temporary directory. A path that leaves the root, or that would
 * be longer below it than the system opens by name (PATH_MAX), is reported and not written. Each
 * group's directory is resolved once per call.
 * The calling thread makes the directories and opens (or refuses) every output file in file-map
 * order; the copying of file data goes to a small pool of threads (one per core, at most 8; none on
 * one core). Created bits, result codes and messages, in file-map order, are those of one thread
 * copying file after file. The library-internal copy_pool_force_threads (payload/copypool.h) sets
 * the thread count for tests and benchmarks. */
PAYLOAD_API uint32_t payload_unpack(payload *p, const str *name, const str *root);
PAYLOAD_API uint32_t payload_unpack_handle(payload *p, const str *name, const str *root, FILE *stream);
/* A watch on unpacking, for a caller that shows its progress or may stop it from another thread:
 * called as file data is written, with the bytes written since its last call on that thread (at
 * most 1 MiB at a time; 0 before a file is begun), on the unpacking thread and on the copy pool's
 * threads, several at once, so it must be safe to call from any thread. A non-zero answer stops
 * the unpack: no further file is begun, every copy under way ends before its next piece, and the
 * unpack returns PAYLOAD_CANCELLED once every thread is done, without a message for what it left
 * out. What it created stays recorded, so payload_clean removes it. The watch holds for every
 * later unpack of the record; none (NULL) watches nothing. */
typedef int (*payload_unpack_watch)(void *context, uint64_t bytes);
PAYLOAD_API void payload_set_unpack_watch(payload *p, payload_unpack_watch watch, void *context);
/* Removes what unpacking created with this record: with an empty name every file it created (also
 * one whose group record is missing) and then every group directory it created, deepest first.
 * The root must still be the directory that the last unpack wrote below: when the path now leads
 * elsewhere (the directory was renamed away and another, or a link, put in its place), nothing is
 * removed and the refusal is reported (1006). To be safe from such swaps altogether, pass a root
 * that names a directory descriptor held since unpacking ("/proc/self/fd/N"). */
PAYLOAD_API uint32_t payload_clean(payload *p, const str *name, const str *root);

/* The size of a file, a group or (empty name) all data, divided by the divisor; 0 for a divisor of
 * 0 or less. */
PAYLOAD_API int64_t payload_size(const payload *p, const str *name, int32_t divisor);

PAYLOAD_API void payload_set_custom_data(payload *p, void *data, int32_t size);
PAYLOAD_API void payload_custom_data(const payload *p, void **data, int32_t *size);
PAYLOAD_API void payload_free_custom_data(payload *p);
PAYLOAD_API uint32_t payload_update_custom_data(payload *p, const str *path);
PAYLOAD_API uint32_t payload_update_custom_data_handle(payload *p, FILE *stream);

/* Formats a message of at most 1024 bytes to standard error (or the sink below); 1006 at PAYLOAD_MESSAGE_ERROR or above,
 * else 0. */
PAYLOAD_API uint32_t payload_message(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Sends every message, as payload_message formats it, to the sink instead of standard error (none:
 * standard error again): a program that shows messages its own way (a prefix, a dialog) takes them
 * here. Set it before any thread of the library reports. */
typedef void (*payload_message_sink)(void *context, int32_t level, const char *text);
PAYLOAD_API void payload_set_message_sink(payload_message_sink sink, void *context);
/* Copies the last error message reported on this thread (empty when none was since the last call) into
 * buffer (cut to size - 1 bytes, always terminated) and forgets it; its full length. Call it before an
 * operation to start afresh and after a failure to learn why. */
PAYLOAD_API size_t payload_take_last_error(char *buffer, size_t size);

PAYLOAD_END_DECLS

#endif

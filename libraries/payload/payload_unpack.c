/* Unpacking a loaded payload below a root, and cleaning away what unpacking created. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "payload/copypool.h"
#include "payload/memmanage.h"
#include "payload/path.h"
#include "payload/payload_internal.h"

/* ---- unpacking and cleaning ---- */

/* The root as the operating system names it; an empty root means the temporary directory. */
static char *root_for_os(const str *root)
{
    str *local = str_empty(root) ? str_from_utf8(crt_temp_dir()) : str_dup(root);
    char *os = path_os_alloc(local);
    str_uninit(local);
    return os;
}

/* Unpacking opens every output file itself, in file-map order, so that directories, created bits,
 * refusals and their messages come exactly as one file after the other would give them; only the
 * copying of the data and the closing of the output go to the copy pool. A copy's result is taken
 * back in the same order, and before anything else is reported, so every message still comes in
 * file-map order. */
typedef struct unpacking
{
    group_run run;
    copy_pool *pool;
    int package;
    int identify;    /* copies run beside the caller: files are told apart by identity */
    uint32_t result; /* 1006 once any file failed */
    /* The payload's unpack watch (none: NULL), and whether it stopped the unpack. */
    int (*watch)(void *context, uint64_t bytes);
    void *watch_context;
    int cancelled;
} unpacking;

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
    if (copy->error == ECANCELED)
        u->cancelled = 1; /* what the watch stopped is no failure to tell */
    else if (copy->error || copy->copied != copy->count)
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

/* Lets the files before a message of the group directories report first. */
static void settle_before_report(void *owner)
{
    settle(owner, 1);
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
    if (u->watch && u->watch(u->watch_context, 0)) {
        u->cancelled = 1;
        return;
    }
    char *below = group_run_file_output(&u->run, file);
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
                     .path = below,
                     .watch = u->watch,
                     .watch_context = u->watch_context};
    copy_job done;
    while (copy_pool_full(u->pool) && copy_pool_take(u->pool, &done, 1))
        take_unpacked(u, &done);
    copy_pool_submit(u->pool, &copy);
    settle(u, 0);
}

/* Unpacks the one file, or else every file (those of the group only, when one is given), and waits
 * for every copy: 0, 1006 when any file failed, or 1008 when the watch stopped it. */
static uint32_t unpack_files(unpacking *u, unsigned char *file, const unsigned char *group)
{
    const payload *p = u->run.p;
    uint32_t jobs = file ? 1 : 0;
    hashmap_cursor cursor = {0, 0};
    while (!file && payload_next_file(p, &cursor, group))
        ++jobs;
    u->result = PAYLOAD_OK;
    if (!(u->pool = copy_pool_start(0, jobs)))
        return payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    u->identify = copy_pool_parallel(u->pool);
    if (file && !u->cancelled)
        unpack_file(u, file);
    cursor = (hashmap_cursor){0, 0};
    for (unsigned char *record; !file && !u->cancelled && (record = payload_next_file(p, &cursor, group));)
        unpack_file(u, record);
    settle(u, 1);
    copy_pool_stop(u->pool);
    u->pool = NULL;
    return u->cancelled ? PAYLOAD_CANCELLED : u->result;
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
    unpacking u = {.watch = p->unpack_watch, .watch_context = p->unpack_watch_context};
    group_run_init(&u.run, p, &tree, 1);
    u.run.before_report = settle_before_report;
    u.run.owner = &u;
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
    /* What was made is made below the root that the tree opened: cleaning checks that it still is. */
    struct stat root_status;
    if (tree.root_fd >= 0 && fstat(tree.root_fd, &root_status) == 0) {
        p->root_device = (uint64_t)root_status.st_dev;
        p->root_inode = (uint64_t)root_status.st_ino;
    }
    group_run_release(&u.run);
    crt_tree_release(&tree);
    memory_free(root_os);
    return result;
}

uint32_t payload_unpack(payload *p, const str *name, const str *root)
{
    return payload_unpack_handle(p, name, root, NULL);
}

void payload_set_unpack_watch(payload *p, payload_unpack_watch watch, void *context)
{
    if (!p)
        return;
    p->unpack_watch = watch;
    p->unpack_watch_context = context;
}

static void clean_file(group_run *run, unsigned char *file)
{
    if (!(get_u32(file, PAYLOAD_FILE_FLAGS) & PAYLOAD_FLAG_CREATED))
        return;
    char *below = group_run_file_output(run, file);
    if (below && *below)
        crt_unlink_below(run->root, below);
    memory_free(below);
}

/* Removes the group's directory when unpacking created it and it is empty. */
static void remove_group_directory(group_run *run, unsigned char *group)
{
    if (!(get_u32(group, PAYLOAD_GROUP_FLAGS) & PAYLOAD_FLAG_CREATED))
        return;
    const str *directory = group_run_directory(run, group);
    str *relative = str_dup(directory);
    char *below = relative ? payload_relative_for_os(relative) : NULL;
    if (below)
        crt_rmdir_below(run->root, below);
    memory_free(below);
    str_uninit(relative);
}

static void clean_group(group_run *run, unsigned char *group)
{
    hashmap_cursor cursor = {0, 0};
    for (unsigned char *file; (file = payload_next_file(run->p, &cursor, group));)
        clean_file(run, file);
    remove_group_directory(run, group);
}

typedef struct created_directory
{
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
    for (unsigned char *file; (file = payload_next_file(run->p, &cursor, NULL));)
        clean_file(run, file);

    uint32_t group_count = hashmap_count(run->p->groups);
    if (group_count == 0)
        return;
    unsigned char **groups = payload_records_in_order(run->p->groups);
    created_directory *created = groups && group_count < (UINT32_MAX - 64) / sizeof(created_directory)
                                     ? memory_allocate(group_count * (uint32_t)sizeof(created_directory))
                                     : NULL;
    if (!created)
        payload_message(PAYLOAD_MESSAGE_ERROR, "Could not allocate memory\n");
    uint32_t count = 0;
    for (uint32_t i = 0; created && i < group_count; ++i) {
        const str *directory = (get_u32(groups[i], PAYLOAD_GROUP_FLAGS) & PAYLOAD_FLAG_CREATED)
                                   ? group_run_directory(run, groups[i])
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
    /* The root is opened once here and everything below is reached from it; it must be the
     * directory that was unpacked into, never one that took its name since. */
    struct stat root_status;
    tree.root_fd = open(root_os, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tree.root_fd >= 0 && (p->root_device || p->root_inode) &&
        (fstat(tree.root_fd, &root_status) != 0 || (uint64_t)root_status.st_dev != p->root_device ||
         (uint64_t)root_status.st_ino != p->root_inode)) {
        const uint32_t refused = payload_message(
            PAYLOAD_MESSAGE_ERROR, "Not cleaning %s: it is no longer the directory that was unpacked into\n", root_os);
        crt_tree_release(&tree);
        memory_free(root_os);
        return refused;
    }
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

/* The group directories below a root that one run of packaging, unpacking or cleaning builds. */
#include <limits.h>
#include <string.h>

#include "payload/memmanage.h"
#include "payload/path.h"
#include "payload/payload_internal.h"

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

char *payload_relative_for_os(str *relative)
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
 * demand, so a run holds at most the group's own path text per group, whatever the depth; the tails
 * lie one after another in one block of the run, so a group costs its entry and its tail's bytes.
 * Every entry keeps more of the directory above it than that one keeps of its own above, so building
 * a path touches each of its bytes once. */
struct group_entry
{
    unsigned char *record;
    uint32_t above; /* NO_ENTRY: the path starts at the root (keep is then 0) */
    uint32_t keep;
    uint32_t length; /* of the whole path */
    uint32_t tail;   /* where the tail starts in the run's tails, once resolved */
    int state;
};

void group_run_init(group_run *run, payload *p, crt_tree *root, int create)
{
    memset(run, 0, sizeof *run);
    run->p = p;
    run->root = root;
    run->create = create;
    size_t taken = root ? strlen(root->root) + 1 : 0;
    run->limit = taken < PATH_MAX ? PATH_MAX - 1 - taken : 0;
    run->path_of = NO_ENTRY;
}

void group_run_release(group_run *run)
{
    for (uint32_t i = 0; i < run->count; ++i)
        put_u32(run->entries[i].record, GROUP_SCRATCH_RUN, 0);
    memory_free(run->entries);
    memory_free(run->tails);
    memory_free(run->walk);
    str_uninit(run->path);
}

/* Reports a message while unpacking or cleaning, after the files before it reported theirs;
 * packaging looks files up without a word. */
static void run_report(const group_run *run, const char *format, const str *argument)
{
    if (!run->root)
        return;
    if (run->before_report)
        run->before_report(run->owner);
    payload_report(format, argument);
}

/* The group's index in the run, entered when the run meets it first; UINT32_MAX when memory runs
 * out. */
static uint32_t run_index(group_run *run, unsigned char *group)
{
    uint32_t known = get_u32(group, GROUP_SCRATCH_RUN);
    if (known)
        return known - 1;
    if (run->count == run->room) {
        /* Room for every group of the payload at once: a run meets no other. */
        uint32_t groups = hashmap_count(run->p->groups);
        uint32_t room = run->room ? 2 * run->room : groups > 16 ? groups : 16;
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
    run->entries[run->count] = (group_entry){group, NO_ENTRY, 0, 0, 0, DIRECTORY_UNRESOLVED};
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
            memcpy(buffer + own, run->tails + entry->tail, want - own);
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

/* Appends a tail to the run's tails: where it starts, or NO_ENTRY when memory runs out. */
static uint32_t add_tail(group_run *run, const char *bytes, uint32_t length)
{
    if (length > run->tails_room - run->tails_used) {
        uint64_t room = run->tails_room ? 2 * (uint64_t)run->tails_room : 4096;
        while (room - run->tails_used < length)
            room *= 2;
        char *tails = room <= UINT32_MAX - 64 ? memory_allocate((uint32_t)room) : NULL;
        if (!tails)
            return NO_ENTRY;
        if (run->tails_used)
            memcpy(tails, run->tails, run->tails_used);
        memory_free(run->tails);
        run->tails = tails;
        run->tails_room = (uint32_t)room;
    }
    uint32_t at = run->tails_used;
    if (length)
        memcpy(run->tails + at, bytes, length);
    run->tails_used += length;
    return at;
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
    uint32_t tail = !ok            ? NO_ENTRY
                    : length > own ? add_tail(run, directory->data + own, length - own)
                                   : add_tail(run, "", 0);
    if (tail == NO_ENTRY) {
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
    /* Making the directory tells whether it was there: one call, where looking first took two. */
    char *below = run->create ? payload_relative_for_os(directory) : NULL;
    if (below && crt_mkdir_below(run->root, below) == 0)
        put_u32(entry->record, PAYLOAD_GROUP_FLAGS, get_u32(entry->record, PAYLOAD_GROUP_FLAGS) | PAYLOAD_FLAG_CREATED);
    memory_free(below);
    str_uninit(directory);
}

/* A group's directory below the root: its parents' paths first, topmost first, then its own. A
 * group whose parent is missing, or whose parents lead back to itself, is treated as having no
 * parent, so each group of a cycle has the same directory whichever group a walk starts from. None
 * when the directory leaves the root or is too long, or memory runs out; else valid until the next
 * call. */
const str *group_run_directory(group_run *run, unsigned char *group)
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
char *group_run_file_output(group_run *run, unsigned char *file)
{
    unsigned char *group = find_record_named_by(run->p->groups, file, PAYLOAD_FILE_GROUP);
    const str *directory = group ? group_run_directory(run, group) : NULL;
    if (group && !directory)
        return NULL;
    str *relative = directory ? str_dup(directory) : str_init();
    str *source = text_of(file, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
    char *below = relative && source && add_below(run, relative, source) ? payload_relative_for_os(relative) : NULL;
    str_uninit(source);
    str_uninit(relative);
    return below;
}

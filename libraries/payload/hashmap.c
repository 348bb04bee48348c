#include "payload/hashmap.h"

#include <string.h>
#include <sys/random.h>

#include "payload/memmanage.h"
#include "payload/str.h"

/* Entries are numbered in the order of their insertion and kept in chunks of CHUNK_ENTRIES, so that
 * growing never moves an entry and never holds two copies of the table. A chunk holds the key and
 * value words in pairs, then each entry's link to the next entry of its bucket's chain, then, in a
 * map whose keys are not text, each entry's lookup hash: such a map hashes what the caller passed,
 * which its stored copy need not reproduce (the default hash is the key's address), so the index is
 * rebuilt from the hashes taken at insertion. A string-key map hashes the text, stored or not. The
 * first chunk starts small and grows in place of itself until it is full size, so a small map stays
 * small. */
#define CHUNK_SHIFT 10u
#define CHUNK_ENTRIES (1u << CHUNK_SHIFT)
#define CHUNK_MASK (CHUNK_ENTRIES - 1u)
#define FIRST_CHUNK_ENTRIES 8u
#define PAIR_BYTES (2u * (uint32_t)sizeof(void *))
/* Keys take at most two thirds of the lookup index's slots. */
#define INDEX_ROOM(count) ((count) + (count) / 2u + 1u)
#define NO_ENTRY 0u /* links, bucket heads and index slots hold an entry's number + 1 */

/* Owned key texts of a string-key map, packed one after another. */
typedef struct text_block
{
    struct text_block *next;
    uint32_t used, room;
    char bytes[];
} text_block;

#define TEXT_BLOCK_ROOM 8192u

struct hashmap
{
    uint32_t *heads; /* per bucket, its chain's first entry */
    uint32_t bucket_count;
    uint32_t count;
    hashmap_traits *traits;
    uint32_t value_type;
    uint32_t flags;
    int32_t allocated;
    uint32_t *tails; /* per bucket, its chain's last entry: appending is O(1) */
    unsigned char **chunks;
    uint32_t chunk_slots; /* room in chunks */
    uint32_t first_room;  /* entries the first chunk holds */
    uint32_t room;        /* entries all chunks hold */
    /* Bucket order alone would make every lookup walk a chain. An open-addressing index over all
     * entries keeps inserting n keys O(n) without changing the order. */
    uint32_t *index;
    uint32_t index_size;
    /* A string-key map stores each key as its text (none for a record without text): a copy in its
     * own text blocks, or, for keys inserted with hashmap_insert_borrowed, the caller's text. */
    int string_keys;
    /* Starts the lookup hash of texts. Names read from a file could otherwise be chosen to share
     * their index slots, and every insert and lookup would walk them all. Iteration does not
     * depend on it: buckets take the unseeded bucket hash. */
    uint32_t seed;
    text_block *texts; /* the newest first */
};

struct hashmapiter
{
    uint32_t bucket;
    uint32_t entry; /* number + 1; NO_ENTRY at the end */
    hashmap *map;
};

/* A string key as a lookup sees it: its text and length, or no text. */
typedef struct text_key
{
    const char *text;
    uint32_t length;
} text_key;

/* Allocations are charged to the map by the growth of the allocator's total, so that whatever a
 * copy or release operation allocates or frees on the way is counted as well. */
static void *map_allocate(hashmap *map, uint32_t count)
{
    uint32_t before = memory_allocated();
    void *block = memory_allocate(count);
    map->allocated += (int32_t)(memory_allocated() - before);
    return block;
}

static void map_free(hashmap *map, void *block)
{
    uint32_t before = memory_allocated();
    memory_free(block);
    map->allocated -= (int32_t)(before - memory_allocated());
}

/* ---- entries ---- */

static uint32_t chunk_room(const hashmap *map, uint32_t chunk)
{
    return chunk ? CHUNK_ENTRIES : map->first_room;
}

static void **entry_words(const hashmap *map, uint32_t entry)
{
    return (void **)map->chunks[entry >> CHUNK_SHIFT] + 2u * (entry & CHUNK_MASK);
}

/* The chunk's link array (0) or hash array (1), at the entry. */
static uint32_t *entry_word32(const hashmap *map, uint32_t entry, uint32_t array)
{
    uint32_t chunk = entry >> CHUNK_SHIFT, room = chunk_room(map, chunk);
    unsigned char *bytes = map->chunks[chunk] + (size_t)room * (PAIR_BYTES + array * sizeof(uint32_t));
    return (uint32_t *)bytes + (entry & CHUNK_MASK);
}

static uint32_t *entry_next(const hashmap *map, uint32_t entry)
{
    return entry_word32(map, entry, 0);
}

static uint32_t *entry_hash(const hashmap *map, uint32_t entry)
{
    return entry_word32(map, entry, 1);
}

static uint32_t entry_bytes(const hashmap *map)
{
    return PAIR_BYTES + (map->string_keys ? 1u : 2u) * (uint32_t)sizeof(uint32_t);
}

static const void *entry_key(const hashmap *map, uint32_t entry)
{
    return entry_words(map, entry)[0];
}

static void *entry_value(const hashmap *map, uint32_t entry)
{
    return entry_words(map, entry)[1];
}

/* A chunk of room entries, zero-filled; the first chunk's entries moved into it when there are any. */
static unsigned char *new_chunk(hashmap *map, uint32_t room, const unsigned char *old, uint32_t old_room)
{
    uint32_t bytes_per_entry = entry_bytes(map);
    unsigned char *bytes = map_allocate(map, room * bytes_per_entry);
    if (bytes && old) {
        /* The pairs, then each array of 32-bit words, each at its place for the new room. */
        memcpy(bytes, old, (size_t)old_room * PAIR_BYTES);
        for (size_t at = PAIR_BYTES; at < bytes_per_entry; at += sizeof(uint32_t))
            memcpy(bytes + room * at, old + old_room * at, (size_t)old_room * sizeof(uint32_t));
    }
    return bytes;
}

/* Room for count entries in all; 0 when memory runs out. */
static int entries_reserve(hashmap *map, uint32_t count)
{
    if (count <= map->room)
        return 1;
    uint32_t chunks = (count + CHUNK_MASK) >> CHUNK_SHIFT;
    if (chunks > map->chunk_slots) {
        uint32_t slots = map->chunk_slots ? map->chunk_slots : 1;
        while (slots < chunks)
            slots *= 2;
        unsigned char **table = map_allocate(map, slots * (uint32_t)sizeof(unsigned char *));
        if (!table)
            return 0;
        if (map->chunks)
            memcpy(table, map->chunks, map->chunk_slots * sizeof(unsigned char *));
        map_free(map, map->chunks);
        map->chunks = table;
        map->chunk_slots = slots;
    }
    if (map->first_room < CHUNK_ENTRIES && count > map->first_room) {
        uint32_t room = map->first_room ? map->first_room : FIRST_CHUNK_ENTRIES;
        while (room < count && room < CHUNK_ENTRIES)
            room *= 2;
        unsigned char *first = new_chunk(map, room, map->chunks[0], map->first_room);
        if (!first)
            return 0;
        map_free(map, map->chunks[0]);
        map->chunks[0] = first;
        map->room += room - map->first_room;
        map->first_room = room;
    }
    for (uint32_t chunk = 1; chunk < chunks; ++chunk) {
        if (map->chunks[chunk])
            continue;
        if (!(map->chunks[chunk] = new_chunk(map, CHUNK_ENTRIES, NULL, 0)))
            return 0;
        map->room += CHUNK_ENTRIES;
    }
    return 1;
}

/* ---- hashing and comparing ---- */

static uint32_t bucket_hash(hashmap *map, const void *key)
{
    return map->traits->hash ? map->traits->hash(map, key) : (uint32_t)(uintptr_t)key;
}

/* Spreads the bucket hash for maps whose keys have no stronger hash of their own. */
static uint32_t mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

static text_key text_key_of(const str *s)
{
    text_key key = {s ? s->data : NULL, str_len(s)};
    return key;
}

static text_key stored_text_key(const hashmap *map, uint32_t entry)
{
    const char *text = entry_key(map, entry);
    text_key key = {text, text ? (uint32_t)strlen(text) : 0};
    return key;
}

/* FNV-1a over the whole text, from the map's seed: the bucket hash reads at most four bytes, far too
 * few for lookups. */
static uint32_t text_lookup_hash(const hashmap *map, text_key key)
{
    uint32_t h = 2166136261u ^ map->seed;
    for (uint32_t i = 0; i < key.length; ++i)
        h = (h ^ (unsigned char)key.text[i]) * 16777619u;
    return h;
}

/* The bucket hash of a text: its first four bytes for a longer text, else a fold of its bytes. */
static uint32_t text_bucket_hash(text_key key)
{
    const unsigned char *text = (const unsigned char *)key.text;
    if (!text)
        return 0;
    if (key.length > 4)
        return (uint32_t)text[0] | (uint32_t)text[1] << 8 | (uint32_t)text[2] << 16 | (uint32_t)text[3] << 24;
    uint32_t h = 0;
    for (uint32_t i = 0; i < key.length; ++i)
        h = h << 8 | (uint32_t)(int32_t)(signed char)text[i];
    return h;
}

static int texts_match(const char *stored, text_key key)
{
    if (!stored || !key.text)
        return !stored && !key.text;
    return strncmp(stored, key.text, key.length) == 0 && stored[key.length] == 0;
}

/* What a lookup needs of a key: for a string-key map its text, otherwise the caller's key word. */
typedef struct probe
{
    const void *key;
    text_key text;
    uint32_t hash;
} probe;

static probe probe_of(hashmap *map, const void *key)
{
    probe p = {key, {NULL, 0}, 0};
    if (map->string_keys) {
        p.text = text_key_of(key);
        p.hash = text_lookup_hash(map, p.text);
    } else {
        p.hash = mix(bucket_hash(map, key));
    }
    return p;
}

static int entry_matches(hashmap *map, uint32_t entry, const probe *p)
{
    const void *stored = entry_key(map, entry);
    if (map->string_keys)
        return texts_match(stored, p->text);
    return map->traits->key_equal ? map->traits->key_equal(map, stored, p->key) : stored == p->key;
}

static uint32_t entry_lookup_hash(hashmap *map, uint32_t entry)
{
    return map->string_keys ? text_lookup_hash(map, stored_text_key(map, entry)) : *entry_hash(map, entry);
}

/* ---- the lookup index ---- */

static uint32_t index_slot(uint32_t hash, uint32_t size)
{
    return (uint32_t)(((uint64_t)hash * size) >> 32);
}

static void index_place(uint32_t *index, uint32_t size, uint32_t hash, uint32_t entry)
{
    uint32_t slot = index_slot(hash, size);
    while (index[slot] != NO_ENTRY)
        slot = slot + 1 == size ? 0 : slot + 1;
    index[slot] = entry + 1;
}

/* An index with room for count keys; 0 when memory runs out. */
static int index_reserve(hashmap *map, uint32_t count)
{
    if ((uint64_t)count * 3u <= (uint64_t)map->index_size * 2u)
        return 1;
    uint64_t wanted = INDEX_ROOM((uint64_t)count);
    if (wanted < (uint64_t)map->index_size * 2u)
        wanted = (uint64_t)map->index_size * 2u;
    if (wanted < 16)
        wanted = 16;
    if (wanted > (UINT32_MAX - 64) / sizeof(uint32_t))
        return 0;
    uint32_t size = (uint32_t)wanted;
    uint32_t *index = map_allocate(map, size * (uint32_t)sizeof(uint32_t));
    if (!index)
        return 0;
    for (uint32_t entry = 0; entry < map->count; ++entry)
        index_place(index, size, entry_lookup_hash(map, entry), entry);
    map_free(map, map->index);
    map->index = index;
    map->index_size = size;
    return 1;
}

/* The entry of an equal key (number + 1), or NO_ENTRY. */
static uint32_t find_entry(hashmap *map, const probe *p)
{
    if (!map->index_size)
        return NO_ENTRY;
    for (uint32_t slot = index_slot(p->hash, map->index_size); map->index[slot] != NO_ENTRY;
         slot = slot + 1 == map->index_size ? 0 : slot + 1)
        if (entry_matches(map, map->index[slot] - 1, p))
            return map->index[slot];
    return NO_ENTRY;
}

/* ---- life cycle ---- */

hashmap *hashmap_init(uint32_t value_type, uint32_t bucket_count, hashmap_traits *traits)
{
    if (bucket_count == 0 || bucket_count > (UINT32_MAX - 64) / sizeof(uint32_t))
        return NULL;
    uint32_t before = memory_allocated();
    hashmap *map = memory_allocate(sizeof(hashmap));
    if (!map)
        return NULL;
    map->bucket_count = bucket_count;
    map->value_type = value_type;
    map->heads = memory_allocate(bucket_count * (uint32_t)sizeof(uint32_t));
    map->tails = memory_allocate(bucket_count * (uint32_t)sizeof(uint32_t));
    if (!traits) {
        traits = memory_allocate(sizeof(hashmap_traits));
        map->flags |= HASHMAP_OWNS_TRAITS;
    }
    map->traits = traits;
    map->allocated = (int32_t)(memory_allocated() - before);
    if (!map->heads || !map->tails || !map->traits) {
        hashmap_uninit(map);
        return NULL;
    }
    return map;
}

/* Releases an entry's owned key and value by the traits' rules. */
static void release_entry(hashmap *map, void *key, void *value)
{
    const hashmap_traits *traits = map->traits;
    uint32_t before = memory_allocated();
    if ((traits->flags & HASHMAP_KEYS_OWNED) && key) {
        if (traits->key_release)
            traits->key_release(map, key);
        memory_free(key);
    }
    if ((traits->flags & HASHMAP_VALUES_OWNED) && value) {
        if (traits->value_release)
            traits->value_release(map, value);
        memory_free(value);
    }
    map->allocated -= (int32_t)(before - memory_allocated());
}

void hashmap_clear(hashmap *map)
{
    if (!map || !map->heads || !map->tails)
        return;
    for (uint32_t entry = 0; entry < map->count && !map->string_keys; ++entry)
        release_entry(map, (void *)entry_key(map, entry), entry_value(map, entry));
    for (uint32_t chunk = 0; chunk < map->chunk_slots; ++chunk)
        map_free(map, map->chunks[chunk]);
    map_free(map, map->chunks);
    map->chunks = NULL;
    map->chunk_slots = 0;
    map->first_room = 0;
    map->room = 0;
    while (map->texts) {
        text_block *next = map->texts->next;
        map_free(map, map->texts);
        map->texts = next;
    }
    memset(map->heads, 0, map->bucket_count * sizeof(uint32_t));
    memset(map->tails, 0, map->bucket_count * sizeof(uint32_t));
    if (map->index)
        memset(map->index, 0, map->index_size * sizeof(uint32_t));
    map->count = 0;
}

void hashmap_uninit(hashmap *map)
{
    if (!map)
        return;
    if (map->traits)
        hashmap_clear(map);
    memory_free(map->index);
    memory_free(map->tails);
    memory_free(map->heads);
    if (map->flags & HASHMAP_OWNS_TRAITS)
        memory_free(map->traits);
    memory_free(map);
}

int hashmap_reserve(hashmap *map, uint32_t count)
{
    if (!map || count >= UINT32_MAX / 2u)
        return -1;
    return entries_reserve(map, count) && index_reserve(map, count) ? 0 : -1;
}

/* ---- inserting ---- */

/* Stores a key or value by the traits' rules: an owned copy in a block of its own, or the word.
 * What the set-up and copy operations allocate is charged to the map with the block. */
static void *store_item(hashmap *map, const void *item, uint32_t owned_flag, uint32_t size, hashmap_size_op size_op,
                        hashmap_item_op setup, hashmap_copy_op copy)
{
    if (!(map->traits->flags & owned_flag))
        return (void *)item;
    uint32_t before = memory_allocated();
    uint32_t bytes = size_op ? size_op(map, item) : size;
    void *block = memory_allocate(bytes);
    if (block) {
        if (setup)
            setup(map, block);
        if (copy)
            copy(map, block, item);
        else if (item)
            memcpy(block, item, bytes);
    }
    map->allocated += (int32_t)(memory_allocated() - before);
    return block;
}

static void *store_key(hashmap *map, const void *key)
{
    const hashmap_traits *t = map->traits;
    return store_item(map, key, HASHMAP_KEYS_OWNED, t->key_size, t->key_size_op, t->key_setup, t->key_copy);
}

static void *store_value(hashmap *map, const void *value)
{
    const hashmap_traits *t = map->traits;
    return store_item(map, value, HASHMAP_VALUES_OWNED, t->value_size, t->value_size_op, t->value_setup, t->value_copy);
}

/* A copy of a key's text in the map's text blocks; none when memory runs out. */
static const char *store_text(hashmap *map, text_key key)
{
    if (key.length > UINT32_MAX - 64 - sizeof(text_block) - 1)
        return NULL;
    uint32_t size = key.length + 1;
    text_block *block = map->texts;
    if (!block || block->room - block->used < size) {
        /* Blocks grow from small ones: most names fit their records and are never copied. */
        uint32_t room = block ? (block->room < TEXT_BLOCK_ROOM / 2 ? block->room * 2 : TEXT_BLOCK_ROOM) : 256u;
        if (room < size)
            room = size;
        if (!(block = map_allocate(map, (uint32_t)sizeof(text_block) + room)))
            return NULL;
        block->room = room;
        block->next = map->texts;
        map->texts = block;
    }
    char *text = block->bytes + block->used;
    memcpy(text, key.text, key.length);
    text[key.length] = 0;
    block->used += size;
    return text;
}

/* Replaces the value of an existing entry by the traits' rules. */
static int replace_value(hashmap *map, uint32_t entry, void *value)
{
    void **words = entry_words(map, entry);
    if (!(map->traits->flags & HASHMAP_VALUES_OWNED)) {
        words[1] = value;
        return 0;
    }
    void *stored = store_value(map, value);
    if (!stored)
        return -1;
    uint32_t before = memory_allocated();
    if (map->traits->value_release)
        map->traits->value_release(map, words[1]);
    memory_free(words[1]);
    map->allocated -= (int32_t)(before - memory_allocated());
    words[1] = stored;
    return 0;
}

/* Appends a new entry for a key that the map does not hold: the stored key and value words, the
 * bucket hash of the key and its lookup hash. Room was reserved. */
static void append_entry(hashmap *map, const void *key, void *value, uint32_t bucket_hash_value, uint32_t hash)
{
    uint32_t entry = map->count++;
    void **words = entry_words(map, entry);
    words[0] = (void *)key;
    words[1] = value;
    *entry_next(map, entry) = NO_ENTRY;
    if (!map->string_keys)
        *entry_hash(map, entry) = hash;
    uint32_t bucket = bucket_hash_value % map->bucket_count;
    if (map->tails[bucket] != NO_ENTRY)
        *entry_next(map, map->tails[bucket] - 1) = entry + 1;
    else
        map->heads[bucket] = entry + 1;
    map->tails[bucket] = entry + 1;
    index_place(map->index, map->index_size, hash, entry);
}

static int has_room_for_one_more(hashmap *map)
{
    return map->count < UINT32_MAX / 2u && entries_reserve(map, map->count + 1) && index_reserve(map, map->count + 1);
}

int hashmap_insert(hashmap *map, const void *key, void *value)
{
    if (!map)
        return -1;
    probe p = probe_of(map, key);
    uint32_t found = find_entry(map, &p);
    if (found != NO_ENTRY)
        return replace_value(map, found - 1, value);
    if (!has_room_for_one_more(map))
        return -1;
    const void *stored_key;
    void *stored_value;
    if (map->string_keys) {
        stored_key = p.text.text ? store_text(map, p.text) : NULL;
        stored_value = value;
        if (p.text.text && !stored_key)
            return -1;
        append_entry(map, stored_key, stored_value, text_bucket_hash(p.text), p.hash);
        return 0;
    }
    stored_key = store_key(map, key);
    stored_value = store_value(map, value);
    if (((map->traits->flags & HASHMAP_KEYS_OWNED) && !stored_key) ||
        ((map->traits->flags & HASHMAP_VALUES_OWNED) && !stored_value)) {
        release_entry(map, (void *)stored_key, stored_value);
        return -1;
    }
    append_entry(map, stored_key, stored_value, bucket_hash(map, key), p.hash);
    return 0;
}

int hashmap_insert_borrowed(hashmap *map, const char *key, void *value)
{
    if (!map || !map->string_keys || !key)
        return -1;
    probe p = {NULL, {key, (uint32_t)strlen(key)}, 0};
    p.hash = text_lookup_hash(map, p.text);
    uint32_t found = find_entry(map, &p);
    if (found != NO_ENTRY)
        return replace_value(map, found - 1, value);
    if (!has_room_for_one_more(map))
        return -1;
    append_entry(map, key, value, text_bucket_hash(p.text), p.hash);
    return 0;
}

void *hashmap_value_of_text(hashmap *map, const char *key)
{
    if (!map || !map->string_keys || !key)
        return NULL;
    probe p = {NULL, {key, (uint32_t)strlen(key)}, 0};
    p.hash = text_lookup_hash(map, p.text);
    uint32_t found = find_entry(map, &p);
    return found != NO_ENTRY ? entry_value(map, found - 1) : NULL;
}

int hashmap_has(hashmap *map, const void *key)
{
    if (!map)
        return 0;
    probe p = probe_of(map, key);
    return find_entry(map, &p) != NO_ENTRY;
}

uint32_t hashmap_count(const hashmap *map)
{
    return map ? map->count : 0;
}
uint32_t hashmap_bucket_count(const hashmap *map)
{
    return map ? map->bucket_count : 0;
}
uint32_t hashmap_value_type(const hashmap *map)
{
    return map ? map->value_type : 0;
}
hashmap_traits *hashmap_info(hashmap *map)
{
    return map ? map->traits : NULL;
}

int32_t hashmap_allocated(const hashmap *map)
{
    return map ? map->allocated : (int32_t)memory_allocated();
}

/* ---- string keys ---- */

uint32_t hashmap_str_hash(hashmap *map, const void *key)
{
    (void)map;
    return text_bucket_hash(text_key_of(key));
}

static int str_key_equal(hashmap *map, const void *a, const void *b)
{
    (void)map;
    return str_cmp(a, b) == 0;
}

static void str_key_copy(hashmap *map, void *destination, const void *source)
{
    (void)map;
    str_cpy(source, destination);
}

static void str_key_release(hashmap *map, void *key)
{
    (void)map;
    str_clear(key);
}

hashmap *hashmap_str_ptr_init(uint32_t bucket_count)
{
    hashmap_traits *traits = memory_allocate(sizeof(hashmap_traits));
    if (!traits)
        return NULL;
    traits->key_size = sizeof(str);
    traits->value_size = sizeof(void *);
    traits->key_equal = str_key_equal;
    traits->hash = hashmap_str_hash;
    traits->key_copy = str_key_copy;
    traits->key_release = str_key_release;
    traits->flags = HASHMAP_KEYS_OWNED;
    hashmap *map = hashmap_init(HASHMAP_STR_PTR, bucket_count, traits);
    if (!map) {
        memory_free(traits);
        return NULL;
    }
    map->string_keys = 1;
    if (getrandom(&map->seed, sizeof map->seed, GRND_NONBLOCK) != (ssize_t)sizeof map->seed)
        map->seed = mix((uint32_t)(uintptr_t)map ^ (uint32_t)(uintptr_t)&map);
    return map;
}

void hashmap_str_ptr_uninit(hashmap *map)
{
    if (!map)
        return;
    hashmap_traits *traits = map->traits;
    hashmap_uninit(map);
    memory_free(traits);
}

/* ---- iterators ---- */

static void iterator_seek(hashmapiter *it, uint32_t bucket)
{
    hashmap *map = it->map;
    while (bucket < map->bucket_count && map->heads[bucket] == NO_ENTRY)
        ++bucket;
    it->bucket = bucket;
    it->entry = bucket < map->bucket_count ? map->heads[bucket] : NO_ENTRY;
}

static hashmapiter *iterator_new(hashmap *map, uint32_t bucket, uint32_t entry)
{
    hashmapiter *it = map_allocate(map, sizeof(hashmapiter));
    if (it) {
        it->map = map;
        it->bucket = bucket;
        it->entry = entry;
    }
    return it;
}

hashmapiter *hashmapiter_init(hashmap *map)
{
    if (!map)
        return NULL;
    hashmapiter *it = iterator_new(map, 0, NO_ENTRY);
    if (it)
        iterator_seek(it, 0);
    return it;
}

hashmapiter *hashmap_begin(hashmap *map)
{
    return hashmapiter_init(map);
}

hashmapiter *hashmap_end(hashmap *map)
{
    return map ? iterator_new(map, map->bucket_count, NO_ENTRY) : NULL;
}

hashmapiter *hashmap_find(hashmap *map, const void *key)
{
    if (!map)
        return NULL;
    probe p = probe_of(map, key);
    uint32_t found = find_entry(map, &p);
    if (found == NO_ENTRY)
        return hashmap_end(map);
    uint32_t hash = map->string_keys ? text_bucket_hash(p.text) : bucket_hash(map, key);
    return iterator_new(map, hash % map->bucket_count, found);
}

hashmapiter *hashmapiter_init_from(const hashmapiter *other)
{
    return other ? iterator_new(other->map, other->bucket, other->entry) : NULL;
}

void hashmapiter_uninit(hashmapiter *it)
{
    if (it)
        map_free(it->map, it);
}

/* An iterator whose entry the map no longer holds (it was cleared) stands at the end. */
int hashmapiter_is_end(const hashmapiter *it)
{
    return !it || it->bucket >= it->map->bucket_count || (it->entry != NO_ENTRY && it->entry > it->map->count);
}

int hashmapiter_equal(const hashmapiter *a, const hashmapiter *b)
{
    if (!a || !b || a->map != b->map)
        return 0;
    if (hashmapiter_is_end(a) && hashmapiter_is_end(b))
        return 1;
    return a->bucket == b->bucket && a->entry == b->entry;
}

int hashmapiter_not_equal(const hashmapiter *a, const hashmapiter *b)
{
    return !hashmapiter_equal(a, b);
}

int hashmapiter_next(hashmapiter *it)
{
    if (!it || it->entry == NO_ENTRY || hashmapiter_is_end(it))
        return 0;
    uint32_t next = *entry_next(it->map, it->entry - 1);
    if (next != NO_ENTRY) {
        it->entry = next;
        return 1;
    }
    iterator_seek(it, it->bucket + 1);
    return !hashmapiter_is_end(it);
}

int hashmap_cursor_next(const hashmap *map, hashmap_cursor *cursor, void **value)
{
    if (!map || !cursor || cursor->bucket >= map->bucket_count || cursor->entry > map->count)
        return 0;
    uint32_t entry = cursor->entry != NO_ENTRY ? *entry_next(map, cursor->entry - 1) : map->heads[cursor->bucket];
    while (entry == NO_ENTRY) {
        if (++cursor->bucket >= map->bucket_count)
            return 0;
        entry = map->heads[cursor->bucket];
    }
    cursor->entry = entry;
    *value = entry_value(map, entry - 1);
    return 1;
}

void *hashmapiter_dereference(const hashmapiter *it)
{
    return it && it->entry != NO_ENTRY && !hashmapiter_is_end(it) ? entry_value(it->map, it->entry - 1) : NULL;
}

hashmap *hashmapiter_hashmap(const hashmapiter *it)
{
    return it ? it->map : NULL;
}

#include "payload/hashmap.h"

#include <string.h>

#include "payload/memmanage.h"
#include "payload/str.h"

typedef struct hashmap_node {
    void *key;
    void *value;
    struct hashmap_node *next;
    uint32_t lookup_hash; /* the key's hash in the lookup index */
} hashmap_node;

typedef uint32_t (*lookup_hash_op)(const void *key);

struct hashmap {
    hashmap_node **buckets;
    uint32_t bucket_count;
    uint32_t count;
    hashmap_traits *traits;
    uint32_t value_type;
    uint32_t flags;
    int32_t allocated;
    /* Bucket order alone would make every insert walk a chain. The last node of each chain and an
     * open-addressing index over all nodes keep inserting n keys O(n) without changing the order. */
    hashmap_node **tails;
    hashmap_node **index;
    uint32_t index_size; /* a power of two, at least twice the entry count */
    lookup_hash_op lookup_hash;
    /* A string-key map keeps each node together with its key record and the key's text, in blocks
     * of its own: nothing leaves a map but everything at once, so a node needs no block of its own,
     * and an entry costs its bytes and not three blocks' framing. */
    int packed_keys;
    struct node_block *blocks; /* the newest first */
};

/* A block of packed nodes. */
typedef struct node_block {
    struct node_block *next;
    uint32_t used, room;
    unsigned char bytes[];
} node_block;

#define NODE_BLOCK_ROOM 8192u

struct hashmapiter {
    uint32_t bucket;
    hashmap_node *node;
    hashmap *map;
};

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

static uint32_t bucket_hash(hashmap *map, const void *key)
{
    return map->traits->hash ? map->traits->hash(map, key) : (uint32_t)(uintptr_t)key;
}

static int keys_equal(hashmap *map, const void *stored, const void *key)
{
    return map->traits->key_equal ? map->traits->key_equal(map, stored, key) : stored == key;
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

static uint32_t lookup_hash(hashmap *map, const void *key)
{
    return map->lookup_hash ? map->lookup_hash(key) : mix(bucket_hash(map, key));
}

static int index_grow(hashmap *map)
{
    uint32_t size = map->index_size ? map->index_size * 2 : 16;
    if (size > (UINT32_MAX - 64) / sizeof(hashmap_node *))
        return 0;
    hashmap_node **index = map_allocate(map, size * (uint32_t)sizeof(hashmap_node *));
    if (!index)
        return 0;
    for (uint32_t i = 0; i < map->index_size; ++i) {
        hashmap_node *node = map->index[i];
        if (!node)
            continue;
        uint32_t slot = node->lookup_hash & (size - 1);
        while (index[slot])
            slot = (slot + 1) & (size - 1);
        index[slot] = node;
    }
    map_free(map, map->index);
    map->index = index;
    map->index_size = size;
    return 1;
}

static hashmap_node *find_node(hashmap *map, const void *key, uint32_t hash)
{
    if (!map->index_size)
        return NULL;
    for (uint32_t slot = hash & (map->index_size - 1); map->index[slot];
         slot = (slot + 1) & (map->index_size - 1)) {
        hashmap_node *node = map->index[slot];
        if (node->lookup_hash == hash && keys_equal(map, node->key, key))
            return node;
    }
    return NULL;
}

hashmap *hashmap_init(uint32_t value_type, uint32_t bucket_count, hashmap_traits *traits)
{
    if (bucket_count == 0 || bucket_count > (UINT32_MAX - 64) / sizeof(hashmap_node *))
        return NULL;
    uint32_t before = memory_allocated();
    hashmap *map = memory_allocate(sizeof(hashmap));
    if (!map)
        return NULL;
    map->bucket_count = bucket_count;
    map->value_type = value_type;
    map->buckets = memory_allocate(bucket_count * (uint32_t)sizeof(hashmap_node *));
    map->tails = memory_allocate(bucket_count * (uint32_t)sizeof(hashmap_node *));
    if (!traits) {
        traits = memory_allocate(sizeof(hashmap_traits));
        map->flags |= HASHMAP_OWNS_TRAITS;
    }
    map->traits = traits;
    map->allocated = (int32_t)(memory_allocated() - before);
    if (!map->buckets || !map->tails || !map->traits) {
        hashmap_uninit(map);
        return NULL;
    }
    return map;
}

static void release_node(hashmap *map, hashmap_node *node)
{
    const hashmap_traits *traits = map->traits;
    uint32_t before = memory_allocated();
    if (traits->flags & HASHMAP_KEYS_OWNED) {
        if (traits->key_release)
            traits->key_release(map, node->key);
        memory_free(node->key);
    }
    if (traits->flags & HASHMAP_VALUES_OWNED) {
        if (traits->value_release)
            traits->value_release(map, node->value);
        memory_free(node->value);
    }
    memory_free(node);
    map->allocated -= (int32_t)(before - memory_allocated());
}

/* Room for a packed node of the size, 8-byte aligned; none when memory runs out. */
static void *packed_node(hashmap *map, uint32_t size)
{
    size = (size + 7u) & ~7u;
    node_block *block = map->blocks;
    if (!block || block->room - block->used < size) {
        uint32_t room = size > NODE_BLOCK_ROOM ? size : NODE_BLOCK_ROOM;
        if (room > UINT32_MAX - 64 - sizeof(node_block) || !(block = map_allocate(map, (uint32_t)sizeof(node_block) + room)))
            return NULL;
        block->room = room;
        block->next = map->blocks;
        map->blocks = block;
    }
    void *node = block->bytes + block->used;
    block->used += size;
    return node;
}

void hashmap_clear(hashmap *map)
{
    if (!map || !map->buckets)
        return;
    for (uint32_t b = 0; b < map->bucket_count; ++b) {
        hashmap_node *node = map->buckets[b];
        while (node && !map->packed_keys) {
            hashmap_node *next = node->next;
            release_node(map, node);
            node = next;
        }
        map->buckets[b] = NULL;
        map->tails[b] = NULL;
    }
    while (map->blocks) {
        node_block *next = map->blocks->next;
        map_free(map, map->blocks);
        map->blocks = next;
    }
    if (map->index)
        memset(map->index, 0, map->index_size * sizeof(hashmap_node *));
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
    memory_free(map->buckets);
    if (map->flags & HASHMAP_OWNS_TRAITS)
        memory_free(map->traits);
    memory_free(map);
}

/* Stores a key or value by the traits' rules: an owned copy in a block of its own, or the word.
 * What the set-up and copy operations allocate is charged to the map with the block. */
static void *store_item(hashmap *map, const void *item, uint32_t owned_flag, uint32_t size,
                        hashmap_size_op size_op, hashmap_item_op setup, hashmap_copy_op copy)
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
    return store_item(map, value, HASHMAP_VALUES_OWNED, t->value_size, t->value_size_op, t->value_setup,
                      t->value_copy);
}

int hashmap_insert(hashmap *map, const void *key, void *value)
{
    if (!map)
        return -1;
    const hashmap_traits *traits = map->traits;
    uint32_t hash = lookup_hash(map, key);
    hashmap_node *node = find_node(map, key, hash);
    if (node) {
        if (traits->flags & HASHMAP_VALUES_OWNED) {
            void *stored = store_value(map, value);
            if (!stored)
                return -1;
            uint32_t before = memory_allocated();
            if (traits->value_release)
                traits->value_release(map, node->value);
            memory_free(node->value);
            map->allocated -= (int32_t)(before - memory_allocated());
            node->value = stored;
        } else {
            node->value = value;
        }
        return 0;
    }
    if ((uint64_t)(map->count + 1) * 2 > map->index_size && !index_grow(map))
        return -1;
    if (map->packed_keys) {
        /* The node, then the key record, then its text. */
        const str *source = key;
        uint32_t length = str_len(source);
        if (length > UINT32_MAX - 64 - sizeof(hashmap_node) - sizeof(str))
            return -1;
        node = packed_node(map, (uint32_t)(sizeof(hashmap_node) + sizeof(str)) + length + 1);
        if (!node)
            return -1;
        str *stored = (str *)(node + 1);
        char *text = (char *)(stored + 1);
        if (length)
            memcpy(text, source->data, length);
        text[length] = 0;
        stored->data = source && source->data ? text : NULL;
        stored->capacity = stored->data ? length + 1 : 0;
        node->key = stored;
        node->value = value;
        node->next = NULL;
        node->lookup_hash = hash;
    } else {
        node = map_allocate(map, sizeof(hashmap_node));
        if (!node)
            return -1;
        node->lookup_hash = hash;
        node->key = store_key(map, key);
        node->value = store_value(map, value);
    }
    if (((traits->flags & HASHMAP_KEYS_OWNED) && !node->key) ||
        ((traits->flags & HASHMAP_VALUES_OWNED) && !node->value)) {
        release_node(map, node);
        return -1;
    }
    uint32_t bucket = bucket_hash(map, key) % map->bucket_count;
    if (map->tails[bucket])
        map->tails[bucket]->next = node;
    else
        map->buckets[bucket] = node;
    map->tails[bucket] = node;
    uint32_t slot = hash & (map->index_size - 1);
    while (map->index[slot])
        slot = (slot + 1) & (map->index_size - 1);
    map->index[slot] = node;
    map->count++;
    return 0;
}

int hashmap_has(hashmap *map, const void *key)
{
    return map && find_node(map, key, lookup_hash(map, key)) != NULL;
}

uint32_t hashmap_count(const hashmap *map) { return map ? map->count : 0; }
uint32_t hashmap_bucket_count(const hashmap *map) { return map ? map->bucket_count : 0; }
uint32_t hashmap_value_type(const hashmap *map) { return map ? map->value_type : 0; }
hashmap_traits *hashmap_info(hashmap *map) { return map ? map->traits : NULL; }

int32_t hashmap_allocated(const hashmap *map)
{
    return map ? map->allocated : (int32_t)memory_allocated();
}

/* ---- string keys ---- */

uint32_t hashmap_str_hash(hashmap *map, const void *key)
{
    const str *s = key;
    if (!s || !s->data)
        return 0;
    uint32_t length = str_len(s);
    const unsigned char *text = (const unsigned char *)s->data;
    if (length > 4)
        return (uint32_t)text[0] | (uint32_t)text[1] << 8 | (uint32_t)text[2] << 16 | (uint32_t)text[3] << 24;
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i)
        h = h << 8 | (uint32_t)(int32_t)(signed char)text[i];
    return h;
}

/* FNV-1a over the whole text: the bucket hash reads at most four bytes, far too few for lookups. */
static uint32_t str_lookup_hash(const void *key)
{
    const str *s = key;
    uint32_t h = 2166136261u;
    if (s && s->data)
        for (const unsigned char *p = (const unsigned char *)s->data; *p; ++p)
            h = (h ^ *p) * 16777619u;
    return h;
}

static int str_key_equal(hashmap *map, const void *a, const void *b)
{
    return str_cmp(a, b) == 0;
}

static void str_key_copy(hashmap *map, void *destination, const void *source)
{
    str_cpy(source, destination);
}

static void str_key_release(hashmap *map, void *key)
{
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
    map->lookup_hash = str_lookup_hash;
    map->packed_keys = 1;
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
    while (bucket < map->bucket_count && !map->buckets[bucket])
        ++bucket;
    it->bucket = bucket;
    it->node = bucket < map->bucket_count ? map->buckets[bucket] : NULL;
}

static hashmapiter *iterator_new(hashmap *map, uint32_t bucket, hashmap_node *node)
{
    hashmapiter *it = map_allocate(map, sizeof(hashmapiter));
    if (it) {
        it->map = map;
        it->bucket = bucket;
        it->node = node;
    }
    return it;
}

hashmapiter *hashmapiter_init(hashmap *map)
{
    if (!map)
        return NULL;
    hashmapiter *it = iterator_new(map, 0, NULL);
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
    return map ? iterator_new(map, map->bucket_count, NULL) : NULL;
}

hashmapiter *hashmap_find(hashmap *map, const void *key)
{
    if (!map)
        return NULL;
    hashmap_node *node = find_node(map, key, lookup_hash(map, key));
    if (!node)
        return hashmap_end(map);
    return iterator_new(map, bucket_hash(map, key) % map->bucket_count, node);
}

hashmapiter *hashmapiter_init_from(const hashmapiter *other)
{
    return other ? iterator_new(other->map, other->bucket, other->node) : NULL;
}

void hashmapiter_uninit(hashmapiter *it)
{
    if (it)
        map_free(it->map, it);
}

int hashmapiter_is_end(const hashmapiter *it)
{
    return !it || it->bucket >= it->map->bucket_count;
}

int hashmapiter_equal(const hashmapiter *a, const hashmapiter *b)
{
    if (!a || !b || a->map != b->map)
        return 0;
    if (hashmapiter_is_end(a) && hashmapiter_is_end(b))
        return 1;
    return a->bucket == b->bucket && a->node == b->node;
}

int hashmapiter_not_equal(const hashmapiter *a, const hashmapiter *b)
{
    return !hashmapiter_equal(a, b);
}

int hashmapiter_next(hashmapiter *it)
{
    if (!it || !it->node || hashmapiter_is_end(it))
        return 0;
    if (it->node->next) {
        it->node = it->node->next;
        return 1;
    }
    iterator_seek(it, it->bucket + 1);
    return !hashmapiter_is_end(it);
}

void *hashmapiter_dereference(const hashmapiter *it)
{
    return it && it->node && !hashmapiter_is_end(it) ? it->node->value : NULL;
}

hashmap *hashmapiter_hashmap(const hashmapiter *it)
{
    return it ? it->map : NULL;
}

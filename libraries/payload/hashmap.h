/* Hash map with a fixed number of buckets. Iteration runs through the buckets in ascending order and
 * through each bucket in the order in which its keys were first inserted; the payload file format
 * depends on that order. How keys and values are sized, copied, compared, hashed and released is
 * told by a traits record.
 *
 * An entry costs its key and value words, a link and a slot of a lookup index (26 to 32 bytes),
 * plus an owned key's copy or text, and in a map whose keys are not text the hash it was inserted
 * under (4 bytes). Entries never move, so a key's text stays where it is until the
 * map is cleared. An iterator stays valid while entries are inserted; after hashmap_clear it only
 * reads safely (as the end, or as an entry inserted since): release it. */
#ifndef PAYLOAD_HASHMAP_H
#define PAYLOAD_HASHMAP_H

#include <stdint.h>

#include "payload/payload_export.h"

PAYLOAD_BEGIN_DECLS

typedef struct hashmap hashmap;
typedef struct hashmapiter hashmapiter;

typedef uint32_t (*hashmap_size_op)(hashmap *map, const void *item);
typedef int (*hashmap_equal_op)(hashmap *map, const void *a, const void *b);
typedef uint32_t (*hashmap_hash_op)(hashmap *map, const void *key);
typedef void (*hashmap_copy_op)(hashmap *map, void *destination, const void *source);
typedef void (*hashmap_item_op)(hashmap *map, void *item);

#define HASHMAP_KEYS_OWNED 1u
#define HASHMAP_VALUES_OWNED 2u
#define HASHMAP_OWNS_TRAITS 1u
#define HASHMAP_STR_PTR 103u

/* Missing operations mean: equality = identity of the two key words, hash = the key word itself,
 * copy = a byte copy of key size (value size) bytes. */
typedef struct hashmap_traits
{
    uint32_t key_size;
    uint32_t value_size;
    hashmap_size_op key_size_op;
    hashmap_size_op value_size_op;
    hashmap_equal_op key_equal;
    hashmap_hash_op hash;
    hashmap_copy_op key_copy;
    hashmap_copy_op value_copy;
    hashmap_item_op key_setup;
    hashmap_item_op value_setup;
    hashmap_item_op key_release;
    hashmap_item_op value_release;
    uint32_t flags; /* HASHMAP_KEYS_OWNED, HASHMAP_VALUES_OWNED */
} hashmap_traits;

/* A new map; without traits an empty traits record is made and owned. None for a bucket count of 0
 * or when allocation fails. */
PAYLOAD_API hashmap *hashmap_init(uint32_t value_type, uint32_t bucket_count, hashmap_traits *traits);
PAYLOAD_API void hashmap_uninit(hashmap *map);

/* Maps from str keys (copied and owned) to plain pointers (not owned). A key is kept as its text
 * alone, packed into blocks of the map that are freed when it is cleared; the map's traits record
 * describes the keys but is not consulted for them. */
PAYLOAD_API hashmap *hashmap_str_ptr_init(uint32_t bucket_count);
PAYLOAD_API void hashmap_str_ptr_uninit(hashmap *map);
/* The bucket hash of a str key (library-internal). */
uint32_t hashmap_str_hash(hashmap *map, const void *key);

/* Library-internal, for string-key maps:
 * - hashmap_insert_borrowed inserts under a NUL-terminated text that the map uses where it lies,
 *   without a copy: the text must stay as it is until the map is cleared or released. An equal key
 *   already held keeps its own text and takes the value.
 * - hashmap_value_of_text gives the value of an equal key, none when there is none.
 * For every map, hashmap_reserve makes room for count entries in all, so that inserting up to that
 * many allocates nothing more for entries and the index (a copied key's text or an owned copy still
 * takes its own memory). 0 on success, -1 when allocation fails or the map is none. */
int hashmap_insert_borrowed(hashmap *map, const char *key, void *value);
void *hashmap_value_of_text(hashmap *map, const char *key);
int hashmap_reserve(hashmap *map, uint32_t count);

/* Library-internal: a walk over the values in iteration order that allocates nothing, so it cannot
 * fail. A cursor starts zeroed; each call sets *value to the next value and gives 1, or gives 0 at
 * the end. The map must not be cleared during a walk. */
typedef struct hashmap_cursor
{
    uint32_t bucket;
    uint32_t entry;
} hashmap_cursor;
int hashmap_cursor_next(const hashmap *map, hashmap_cursor *cursor, void **value);

/* Inserts, or replaces the value of an equal key. 0 on success, -1 when allocation fails. */
PAYLOAD_API int hashmap_insert(hashmap *map, const void *key, void *value);
PAYLOAD_API hashmapiter *hashmap_find(hashmap *map, const void *key);
PAYLOAD_API int hashmap_has(hashmap *map, const void *key);
PAYLOAD_API uint32_t hashmap_count(const hashmap *map);
PAYLOAD_API uint32_t hashmap_bucket_count(const hashmap *map);
PAYLOAD_API uint32_t hashmap_value_type(const hashmap *map);
PAYLOAD_API hashmap_traits *hashmap_info(hashmap *map);
PAYLOAD_API void hashmap_clear(hashmap *map);
PAYLOAD_API int32_t hashmap_allocated(const hashmap *map);

/* Iterators come from the guarded allocator and are counted in the map's bytes; release each with
 * hashmapiter_uninit. */
PAYLOAD_API hashmapiter *hashmap_begin(hashmap *map);
PAYLOAD_API hashmapiter *hashmap_end(hashmap *map);
PAYLOAD_API hashmapiter *hashmapiter_init(hashmap *map);
PAYLOAD_API hashmapiter *hashmapiter_init_from(const hashmapiter *other);
PAYLOAD_API void hashmapiter_uninit(hashmapiter *iterator);
PAYLOAD_API int hashmapiter_equal(const hashmapiter *a, const hashmapiter *b);
PAYLOAD_API int hashmapiter_not_equal(const hashmapiter *a, const hashmapiter *b);
PAYLOAD_API int hashmapiter_next(hashmapiter *iterator);
PAYLOAD_API void *hashmapiter_dereference(const hashmapiter *iterator);
PAYLOAD_API hashmap *hashmapiter_hashmap(const hashmapiter *iterator);
PAYLOAD_API int hashmapiter_is_end(const hashmapiter *iterator);

PAYLOAD_END_DECLS

#endif

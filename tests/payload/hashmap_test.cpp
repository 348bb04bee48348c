// Tests of the fixed-bucket hash map: bucket hashing of str keys, iteration order (the payload file
// layout depends on it), key ownership, custom traits, iterators and memory accounting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "payload/hashmap.h"
#include "payload/memmanage.h"
#include "payload/str.h"
#include "testsupport.h"

namespace {

using testsupport::Str;

// Owns one iterator.
class Iter
{
public:
    explicit Iter(hashmapiter *it) : it_(it) {}
    ~Iter() { hashmapiter_uninit(it_); }
    Iter(const Iter &) = delete;
    Iter &operator=(const Iter &) = delete;
    hashmapiter *get() const { return it_; }

private:
    hashmapiter *it_;
};

void *word(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}
void *text_value(const char *text)
{
    return const_cast<char *>(text);
}

// Values of the whole map in iteration order.
std::vector<void *> values_in_order(hashmap *map)
{
    std::vector<void *> out;
    Iter it(hashmap_begin(map));
    if (hashmapiter_is_end(it.get()))
        return out;
    do {
        out.push_back(hashmapiter_dereference(it.get()));
    } while (hashmapiter_next(it.get()));
    return out;
}

std::vector<std::string> texts_in_order(hashmap *map)
{
    std::vector<std::string> out;
    for (void *v : values_in_order(map))
        out.emplace_back(static_cast<const char *>(v));
    return out;
}

void *find_value(hashmap *map, const void *key)
{
    Iter it(hashmap_find(map, key));
    return hashmapiter_dereference(it.get());
}

// The str key hash written out independently of the library, to predict bucket order.
uint32_t expected_str_hash(const std::string &text)
{
    if (text.size() > 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(text.data());
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint32_t h = 0;
    for (char c : text)
        h = (h << 8) | uint32_t(int32_t(static_cast<signed char>(c)));
    return h;
}

// Every test must give back exactly the memory it took.
using HashmapTest = testsupport::LeakCheckedTest;

using HashmapStrHash = HashmapTest;
using HashmapStrPtr = HashmapTest;
using HashmapIterator = HashmapTest;
using HashmapAccounting = HashmapTest;
using HashmapTraits = HashmapTest;
using HashmapScale = HashmapTest;

// ---------------------------------------------------------------------------------------------
// Creation

TEST_F(HashmapTest, ZeroBucketsGivesNoMap)
{
    EXPECT_EQ(hashmap_init(1, 0, nullptr), nullptr);
    hashmap_traits traits{};
    EXPECT_EQ(hashmap_init(1, 0, &traits), nullptr);
    // The string-key constructor must not leave its traits record behind either.
    EXPECT_EQ(hashmap_str_ptr_init(0), nullptr);
}

TEST_F(HashmapTest, StrPtrMapDescribesItself)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(hashmap_bucket_count(map), 17u);
    EXPECT_EQ(hashmap_count(map), 0u);
    EXPECT_EQ(hashmap_value_type(map), HASHMAP_STR_PTR);
    hashmap_traits *traits = hashmap_info(map);
    ASSERT_NE(traits, nullptr);
    EXPECT_EQ(traits->key_size, sizeof(str));
    EXPECT_EQ(traits->flags, HASHMAP_KEYS_OWNED);
    hashmap_str_ptr_uninit(map);
}

// Without traits the key word is both its own hash and its identity.
TEST_F(HashmapTest, DefaultTraitsUseTheKeyWord)
{
    hashmap *map = hashmap_init(7, 17, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(hashmap_value_type(map), 7u);
    ASSERT_NE(hashmap_info(map), nullptr);

    // 20, 3 and 37 share bucket 3; 1 is in bucket 1.
    ASSERT_EQ(hashmap_insert(map, word(20), word(200)), 0);
    ASSERT_EQ(hashmap_insert(map, word(3), word(30)), 0);
    ASSERT_EQ(hashmap_insert(map, word(1), word(10)), 0);
    ASSERT_EQ(hashmap_insert(map, word(37), word(370)), 0);
    EXPECT_EQ(hashmap_count(map), 4u);
    EXPECT_EQ(values_in_order(map), (std::vector<void *>{word(10), word(200), word(30), word(370)}));

    EXPECT_EQ(find_value(map, word(3)), word(30));
    EXPECT_TRUE(hashmap_has(map, word(37)));
    EXPECT_FALSE(hashmap_has(map, word(54))); // same bucket, different key
    EXPECT_FALSE(hashmap_has(map, word(2)));

    ASSERT_EQ(hashmap_insert(map, word(3), word(31)), 0);
    EXPECT_EQ(hashmap_count(map), 4u);
    EXPECT_EQ(values_in_order(map), (std::vector<void *>{word(10), word(200), word(31), word(370)}));
    hashmap_uninit(map); // also frees the traits record it made
}

// ---------------------------------------------------------------------------------------------
// Hash of str keys

TEST_F(HashmapStrHash, MatchesTheFileLayoutFigures)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);

    // Records built by hand so that bytes which are not valid UTF-8 reach the hash unchanged.
    struct Case
    {
        const char *bytes;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0},
        {"a", 0x61},
        {"abc", 0x616263},
        {"abcd", 0x61626364},
        {"abcde", 0x64636261}, // longer than four bytes: first four, little-endian
        {"abcdXYZ", 0x64636261},
        {"\xE9", 0xFFFFFFE9},  // a high byte is sign-extended
        {"a\xE9", 0xFFFFFFE9}, // ... and its sign bits cover what came before
        {"\xE9"
         "a",
         0xFFFFE961},
        {"\xE9"
         "abcd",
         0x636261E9}, // no sign extension in the long form
    };
    for (const Case &c : cases) {
        std::string buffer(c.bytes);
        str key{buffer.data(), uint32_t(buffer.size() + 1)};
        EXPECT_EQ(hashmap_str_hash(map, &key), c.hash) << "key bytes \"" << c.bytes << "\"";
    }

    str no_data{nullptr, 0};
    EXPECT_EQ(hashmap_str_hash(map, &no_data), 0u);

    std::string e9("\xE9");
    str high{e9.data(), 2};
    EXPECT_EQ(hashmap_str_hash(map, &high) % 17, 12u);
    hashmap_str_ptr_uninit(map);
}

// ---------------------------------------------------------------------------------------------
// String-key maps

// The payload's file and group maps rely on this exact order.
TEST_F(HashmapStrPtr, IteratesByBucketThenFirstInsertion)
{
    struct Case
    {
        const char *name;
        uint32_t bucket;
    };
    const Case expected[] = {{"readme", 4},   {"msi", 6},     {"default", 9}, {"sidebar", 13},
                             {"payload", 13}, {"config", 14}, {"runtime", 15}};

    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    for (const Case &c : expected) {
        Str key(c.name);
        EXPECT_EQ(hashmap_str_hash(map, key.get()) % 17, c.bucket) << c.name;
    }

    // Inserted in an order unrelated to the buckets.
    for (const char *name : {"runtime", "sidebar", "msi", "config", "payload", "readme", "default"}) {
        Str key(name);
        ASSERT_EQ(hashmap_insert(map, key.get(), text_value(name)), 0);
    }
    EXPECT_EQ(hashmap_count(map), 7u);
    EXPECT_EQ(texts_in_order(map),
              (std::vector<std::string>{"readme", "msi", "default", "sidebar", "payload", "config", "runtime"}));
    hashmap_str_ptr_uninit(map);

    // With payload first, the shared bucket keeps that order.
    map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    for (const char *name : {"payload", "config", "sidebar"}) {
        Str key(name);
        ASSERT_EQ(hashmap_insert(map, key.get(), text_value(name)), 0);
    }
    EXPECT_EQ(texts_in_order(map), (std::vector<std::string>{"payload", "sidebar", "config"}));
    hashmap_str_ptr_uninit(map);
}

TEST_F(HashmapStrPtr, KeysAreCopiedAndComparedByText)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    static const char value[] = "v";

    str *key = str_from_utf8("setup.xml");
    ASSERT_EQ(hashmap_insert(map, key, text_value(value)), 0);
    // The caller's record may change or go away; the map holds its own copy.
    str_utf8_set(key, "changed");
    EXPECT_FALSE(hashmap_has(map, key));
    str_uninit(key);

    Str probe("setup.xml");
    EXPECT_TRUE(hashmap_has(map, probe.get()));
    EXPECT_EQ(find_value(map, probe.get()), value);

    // Same first four bytes, so the same chain; the text decides.
    Str sibling("setup.ini");
    EXPECT_EQ(hashmap_str_hash(map, sibling.get()), hashmap_str_hash(map, probe.get()));
    EXPECT_FALSE(hashmap_has(map, sibling.get()));
    ASSERT_EQ(hashmap_insert(map, sibling.get(), text_value("ini")), 0);
    EXPECT_EQ(hashmap_count(map), 2u);
    EXPECT_EQ(find_value(map, probe.get()), value);
    EXPECT_STREQ(static_cast<const char *>(find_value(map, sibling.get())), "ini");

    {
        Str missing("setup");
        Iter it(hashmap_find(map, missing.get()));
        EXPECT_TRUE(hashmapiter_is_end(it.get()));
        EXPECT_EQ(hashmapiter_dereference(it.get()), nullptr);
    }
    hashmap_str_ptr_uninit(map);
}

// A record without text and the empty text both hash to 0 but are different keys.
TEST_F(HashmapStrPtr, KeyWithoutTextDiffersFromEmptyText)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    Str no_data;
    Str empty("");
    ASSERT_EQ(hashmap_insert(map, no_data.get(), text_value("none")), 0);
    ASSERT_EQ(hashmap_insert(map, empty.get(), text_value("empty")), 0);
    EXPECT_EQ(hashmap_count(map), 2u);

    Str other_no_data;
    Str other_empty("");
    EXPECT_STREQ(static_cast<const char *>(find_value(map, other_no_data.get())), "none");
    EXPECT_STREQ(static_cast<const char *>(find_value(map, other_empty.get())), "empty");
    EXPECT_EQ(texts_in_order(map), (std::vector<std::string>{"none", "empty"}));
    hashmap_str_ptr_uninit(map);
}

// Replacing keeps the entry's place; the old value still belongs to the caller.
TEST_F(HashmapStrPtr, InsertingAnExistingKeyReplacesTheValue)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    void *first = memory_allocate(16);
    void *second = memory_allocate(16);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    static const char other[] = "other";
    {
        Str a("sidebar"), b("payload"), a_again("sidebar");
        ASSERT_EQ(hashmap_insert(map, a.get(), first), 0);
        ASSERT_EQ(hashmap_insert(map, b.get(), text_value(other)), 0);
        const uint32_t blocks = memory_block_count();
        const uint32_t bytes = memory_allocated();

        ASSERT_EQ(hashmap_insert(map, a_again.get(), second), 0);
        EXPECT_EQ(hashmap_count(map), 2u);
        // No second key copy, and the old value was not released by the map.
        EXPECT_EQ(memory_block_count(), blocks);
        EXPECT_EQ(memory_allocated(), bytes);
        EXPECT_EQ(find_value(map, a.get()), second);
        EXPECT_EQ(values_in_order(map), (std::vector<void *>{second, text_value(other)}));
    }
    hashmap_str_ptr_uninit(map);
    EXPECT_EQ(memory_free(first), 16u);
    EXPECT_EQ(memory_free(second), 16u);
}

// Clearing frees the key copies but not the values, and the map stays usable. The first round
// lets the map reach its steady size, so the second must give back exactly what it took.
TEST_F(HashmapStrPtr, ClearReleasesKeysOnly)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    void *value = memory_allocate(8);
    ASSERT_NE(value, nullptr);
    const char *names[] = {"readme", "msi", "config", "sidebar"};

    uint32_t steady_bytes = 0, steady_blocks = 0;
    for (int round = 0; round < 2; ++round) {
        for (const char *name : names) {
            Str key(name);
            ASSERT_EQ(hashmap_insert(map, key.get(), value), 0);
        }
        EXPECT_EQ(hashmap_count(map), 4u);
        hashmap_clear(map);
        EXPECT_EQ(hashmap_count(map), 0u);
        if (round == 0) {
            steady_bytes = memory_allocated();
            steady_blocks = memory_block_count();
        }
    }
    EXPECT_EQ(memory_allocated(), steady_bytes);
    EXPECT_EQ(memory_block_count(), steady_blocks);
    {
        Iter begin(hashmap_begin(map)), end(hashmap_end(map));
        EXPECT_TRUE(hashmapiter_equal(begin.get(), end.get()));
        Str readme("readme");
        EXPECT_FALSE(hashmap_has(map, readme.get()));

        Str msi("msi");
        ASSERT_EQ(hashmap_insert(map, msi.get(), text_value("msi")), 0);
        EXPECT_EQ(hashmap_count(map), 1u);
        EXPECT_EQ(texts_in_order(map), std::vector<std::string>{"msi"});
    }
    hashmap_str_ptr_uninit(map);
    // The value survived both clears and the release of the map.
    EXPECT_EQ(memory_free(value), 8u);
}

// ---------------------------------------------------------------------------------------------
// Iterators

TEST_F(HashmapIterator, EmptyMapBeginsAtTheEnd)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    {
        Iter begin(hashmap_begin(map)), init(hashmapiter_init(map)), end(hashmap_end(map));
        EXPECT_TRUE(hashmapiter_equal(begin.get(), end.get()));
        EXPECT_FALSE(hashmapiter_not_equal(begin.get(), end.get()));
        EXPECT_TRUE(hashmapiter_equal(init.get(), end.get()));
        EXPECT_TRUE(hashmapiter_is_end(begin.get()));
        EXPECT_EQ(hashmapiter_dereference(begin.get()), nullptr);
        EXPECT_EQ(hashmapiter_next(begin.get()), 0);
        EXPECT_TRUE(hashmapiter_is_end(begin.get()));
        EXPECT_EQ(hashmapiter_hashmap(begin.get()), map);
    }
    hashmap_str_ptr_uninit(map);
}

TEST_F(HashmapIterator, WalksCopiesAndCompares)
{
    hashmap *map = hashmap_str_ptr_init(17);
    hashmap *other = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(other, nullptr);
    for (const char *name : {"config", "sidebar", "readme"}) { // buckets 14, 13, 4
        Str key(name);
        ASSERT_EQ(hashmap_insert(map, key.get(), text_value(name)), 0);
    }
    {
        Iter it(hashmap_begin(map));
        EXPECT_FALSE(hashmapiter_is_end(it.get()));
        EXPECT_STREQ(static_cast<const char *>(hashmapiter_dereference(it.get())), "readme");

        Iter copy(hashmapiter_init_from(it.get()));
        EXPECT_TRUE(hashmapiter_equal(it.get(), copy.get()));
        EXPECT_EQ(hashmapiter_hashmap(copy.get()), map);

        EXPECT_EQ(hashmapiter_next(it.get()), 1);
        EXPECT_TRUE(hashmapiter_not_equal(it.get(), copy.get()));
        EXPECT_STREQ(static_cast<const char *>(hashmapiter_dereference(it.get())), "sidebar");
        // The copy did not move with the original.
        EXPECT_STREQ(static_cast<const char *>(hashmapiter_dereference(copy.get())), "readme");

        EXPECT_EQ(hashmapiter_next(it.get()), 1);
        EXPECT_STREQ(static_cast<const char *>(hashmapiter_dereference(it.get())), "config");
        EXPECT_EQ(hashmapiter_next(it.get()), 0);
        EXPECT_TRUE(hashmapiter_is_end(it.get()));
        EXPECT_EQ(hashmapiter_dereference(it.get()), nullptr);
        // At the end it stays there.
        EXPECT_EQ(hashmapiter_next(it.get()), 0);
        EXPECT_TRUE(hashmapiter_is_end(it.get()));

        Iter end(hashmap_end(map));
        EXPECT_TRUE(hashmapiter_equal(it.get(), end.get()));
        // Ends of different maps are still different positions.
        Iter other_end(hashmap_end(other));
        EXPECT_FALSE(hashmapiter_equal(end.get(), other_end.get()));
        EXPECT_TRUE(hashmapiter_not_equal(end.get(), other_end.get()));

        // An iterator from find continues in map order.
        Str sidebar("sidebar");
        Iter found(hashmap_find(map, sidebar.get()));
        EXPECT_STREQ(static_cast<const char *>(hashmapiter_dereference(found.get())), "sidebar");
        Iter second(hashmap_begin(map));
        hashmapiter_next(second.get());
        EXPECT_TRUE(hashmapiter_equal(found.get(), second.get()));
        EXPECT_EQ(hashmapiter_next(found.get()), 1);
        EXPECT_STREQ(static_cast<const char *>(hashmapiter_dereference(found.get())), "config");
    }
    hashmap_str_ptr_uninit(other);
    hashmap_str_ptr_uninit(map);
}

// ---------------------------------------------------------------------------------------------
// Memory accounting

TEST_F(HashmapAccounting, WithoutMapIsTheAllocatorTotal)
{
    EXPECT_EQ(hashmap_allocated(nullptr), int32_t(memory_allocated()));
    void *block = memory_allocate(40);
    EXPECT_EQ(hashmap_allocated(nullptr), int32_t(memory_allocated()));
    memory_free(block);
}

// Every allocation the map makes (key copies and their text, nodes, iterators) is counted in
// its own bytes, and every release is taken off again.
TEST_F(HashmapAccounting, TracksNodesKeysAndIterators)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    Str a("readme.txt"), b("msi"), c("config");

    const int32_t empty_map = hashmap_allocated(map);
    const uint32_t global_empty = memory_allocated();
    ASSERT_EQ(hashmap_insert(map, a.get(), text_value("a")), 0);
    ASSERT_EQ(hashmap_insert(map, b.get(), text_value("b")), 0);
    ASSERT_EQ(hashmap_insert(map, c.get(), text_value("c")), 0);
    const int32_t filled = hashmap_allocated(map);
    EXPECT_GT(filled, empty_map);
    EXPECT_EQ(uint32_t(filled - empty_map), memory_allocated() - global_empty);

    // Replacing a value allocates nothing.
    ASSERT_EQ(hashmap_insert(map, b.get(), text_value("b2")), 0);
    EXPECT_EQ(hashmap_allocated(map), filled);

    {
        const uint32_t global = memory_allocated();
        hashmapiter *it = hashmap_begin(map);
        hashmapiter *end = hashmap_end(map);
        hashmapiter *copy = hashmapiter_init_from(it);
        hashmapiter *found = hashmap_find(map, c.get());
        EXPECT_GT(hashmap_allocated(map), filled);
        EXPECT_EQ(uint32_t(hashmap_allocated(map) - filled), memory_allocated() - global);
        hashmapiter_uninit(found);
        hashmapiter_uninit(copy);
        hashmapiter_uninit(end);
        hashmapiter_uninit(it);
        EXPECT_EQ(hashmap_allocated(map), filled);
    }

    // Whatever the map keeps after clearing, its count must still agree with the allocator's.
    hashmap_clear(map);
    EXPECT_EQ(uint32_t(hashmap_allocated(map) - empty_map), memory_allocated() - global_empty);
    hashmap_str_ptr_uninit(map);
}

// ---------------------------------------------------------------------------------------------
// Custom traits with owned keys and values

struct Pair
{
    int32_t first;
    int32_t second;
};

int g_key_setups, g_value_setups, g_key_releases, g_value_releases;

uint32_t u32_hash(hashmap *, const void *key)
{
    return *static_cast<const uint32_t *>(key);
}
int u32_equal(hashmap *, const void *a, const void *b)
{
    return *static_cast<const uint32_t *>(a) == *static_cast<const uint32_t *>(b);
}
void count_key_setup(hashmap *, void *)
{
    ++g_key_setups;
}
void count_value_setup(hashmap *, void *)
{
    ++g_value_setups;
}
void count_key_release(hashmap *, void *)
{
    ++g_key_releases;
}
void count_value_release(hashmap *, void *)
{
    ++g_value_releases;
}

TEST_F(HashmapTraits, OwnedKeysAndValuesAreCopiedAndReleased)
{
    g_key_setups = g_value_setups = g_key_releases = g_value_releases = 0;
    hashmap_traits traits{};
    traits.key_size = sizeof(uint32_t);
    traits.value_size = sizeof(Pair);
    traits.key_equal = u32_equal;
    traits.hash = u32_hash;
    traits.key_setup = count_key_setup;
    traits.value_setup = count_value_setup;
    traits.key_release = count_key_release;
    traits.value_release = count_value_release;
    traits.flags = HASHMAP_KEYS_OWNED | HASHMAP_VALUES_OWNED;

    hashmap *map = hashmap_init(5, 17, &traits);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(hashmap_info(map), &traits); // a caller's traits record is used, not copied
    const int32_t empty_map = hashmap_allocated(map);
    const uint32_t global_empty = memory_allocated();

    uint32_t k20 = 20, k3 = 3, k1 = 1;
    Pair p20{20, -20}, p3{3, -3}, p1{1, -1};
    ASSERT_EQ(hashmap_insert(map, &k20, &p20), 0);
    ASSERT_EQ(hashmap_insert(map, &k3, &p3), 0);
    ASSERT_EQ(hashmap_insert(map, &k1, &p1), 0);
    EXPECT_EQ(g_key_setups, 3);
    EXPECT_EQ(g_value_setups, 3);
    EXPECT_EQ(uint32_t(hashmap_allocated(map) - empty_map), memory_allocated() - global_empty);

    // The map holds copies: changing the caller's variables changes nothing inside.
    p3 = Pair{0, 0};
    uint32_t probe = 3;
    {
        Iter it(hashmap_find(map, &probe));
        auto *stored = static_cast<Pair *>(hashmapiter_dereference(it.get()));
        ASSERT_NE(stored, nullptr);
        EXPECT_NE(stored, &p3);
        EXPECT_EQ(stored->first, 3);
        EXPECT_EQ(stored->second, -3);
    }
    k1 = 99;
    probe = 1;
    EXPECT_TRUE(hashmap_has(map, &probe));

    // Order: bucket 1, then bucket 3 in insertion order.
    std::vector<int32_t> order;
    for (void *v : values_in_order(map))
        order.push_back(static_cast<Pair *>(v)->first);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 20, 3}));

    // Replacing an owned value releases the old one.
    Pair replacement{33, -33};
    probe = 3;
    ASSERT_EQ(hashmap_insert(map, &probe, &replacement), 0);
    EXPECT_EQ(hashmap_count(map), 3u);
    EXPECT_EQ(g_value_releases, 1);
    EXPECT_EQ(g_key_releases, 0);
    {
        Iter it(hashmap_find(map, &probe));
        auto *stored = static_cast<Pair *>(hashmapiter_dereference(it.get()));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->first, 33);
    }
    EXPECT_EQ(uint32_t(hashmap_allocated(map) - empty_map), memory_allocated() - global_empty);

    hashmap_clear(map);
    EXPECT_EQ(g_key_releases, 3);
    EXPECT_EQ(g_value_releases, 4);
    EXPECT_EQ(uint32_t(hashmap_allocated(map) - empty_map), memory_allocated() - global_empty);

    ASSERT_EQ(hashmap_insert(map, &k20, &p20), 0);
    hashmap_uninit(map); // releases the remaining entry but not the caller's traits
    EXPECT_EQ(g_key_releases, 4);
    EXPECT_EQ(g_value_releases, 5);
    EXPECT_EQ(traits.key_size, sizeof(uint32_t));
}

// Owned keys under the default hash (the key word): a lookup hashes the caller's word, which the
// stored copy does not share, so the map must keep the hash each key was inserted under, also when
// its index grows. Inserting the same keys again finds every one.
TEST_F(HashmapTraits, OwnedKeysUnderTheDefaultHashSurviveGrowth)
{
    hashmap_traits traits{};
    traits.key_size = sizeof(uint32_t);
    traits.key_equal = u32_equal;
    traits.flags = HASHMAP_KEYS_OWNED;
    hashmap *map = hashmap_init(5, 17, &traits);
    ASSERT_NE(map, nullptr);
    std::vector<uint32_t> keys(200);
    for (uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = i * 31;
    for (int round = 0; round < 2; ++round)
        for (uint32_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(hashmap_insert(map, &keys[i], word(i + 1 + round)), 0);
    EXPECT_EQ(hashmap_count(map), keys.size());
    for (uint32_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(find_value(map, &keys[i]), word(i + 2)) << i;
    hashmap_uninit(map);
}

// ---------------------------------------------------------------------------------------------
// Many keys

// Long keys with one prefix all fall into one chain; every one must still be found and the
// chain must keep first-insertion order.
TEST_F(HashmapScale, TwentyThousandKeysInOneBucket)
{
    constexpr int kCount = 20000;
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);

    std::vector<int> order(kCount);
    for (int i = 0; i < kCount; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));

    std::vector<str *> keys(kCount);
    for (int i = 0; i < kCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%05d.dat", i);
        keys[i] = str_from_utf8(name);
    }
    const uint32_t bucket = hashmap_str_hash(map, keys[0]) % 17;
    EXPECT_EQ(hashmap_str_hash(map, keys[kCount - 1]) % 17, bucket);

    for (int i : order)
        ASSERT_EQ(hashmap_insert(map, keys[i], word(uintptr_t(i) + 1)), 0) << i;
    EXPECT_EQ(hashmap_count(map), uint32_t(kCount));

    // Replace every seventh value; neither count nor position may change.
    for (int i = 0; i < kCount; i += 7)
        ASSERT_EQ(hashmap_insert(map, keys[i], word(uintptr_t(i) + 1 + kCount)), 0);
    EXPECT_EQ(hashmap_count(map), uint32_t(kCount));

    auto value_of = [&](int i) { return word(uintptr_t(i) + 1 + (i % 7 == 0 ? kCount : 0)); };
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(find_value(map, keys[i]), value_of(i)) << i;

    std::vector<void *> expected;
    for (int i : order)
        expected.push_back(value_of(i));
    EXPECT_TRUE(values_in_order(map) == expected) << "iteration does not follow insertion order";

    Str absent("file99999.dat");
    EXPECT_FALSE(hashmap_has(map, absent.get()));

    hashmap_clear(map);
    EXPECT_EQ(hashmap_count(map), 0u);
    EXPECT_FALSE(hashmap_has(map, keys[0]));
    EXPECT_FALSE(hashmap_has(map, keys[kCount - 1]));

    for (str *k : keys)
        str_uninit(k);
    hashmap_str_ptr_uninit(map);
}

// Keys spread over all buckets: the order is a stable sort of the insertion order by bucket,
// and a cleared map forgets everything it held.
TEST_F(HashmapScale, ManyKeysAcrossBucketsKeepBucketOrder)
{
    constexpr int kCount = 5000;
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);

    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) {
        // Short keys (folded hash) and long keys (prefix hash) mixed.
        char name[32];
        if (i % 3 == 0)
            std::snprintf(name, sizeof name, "%d", i);
        else
            std::snprintf(name, sizeof name, "%c%c%c%c-%d", 'a' + i % 26, 'a' + i / 26 % 26, 'A' + i % 7, '0' + i % 10,
                          i);
        names.emplace_back(name);
    }
    std::shuffle(names.begin(), names.end(), std::mt19937(777));

    std::vector<str *> keys;
    for (const std::string &n : names)
        keys.push_back(str_from_utf8(n.c_str()));

    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(hashmap_insert(map, keys[i], word(uintptr_t(i) + 1)), 0);
        ASSERT_EQ(hashmap_count(map), uint32_t(kCount));

        std::vector<int> expected_order(kCount);
        for (int i = 0; i < kCount; ++i)
            expected_order[i] = i;
        std::stable_sort(expected_order.begin(), expected_order.end(), [&](int x, int y) {
            return expected_str_hash(names[x]) % 17 < expected_str_hash(names[y]) % 17;
        });
        std::vector<void *> expected;
        for (int i : expected_order)
            expected.push_back(word(uintptr_t(i) + 1));
        EXPECT_TRUE(values_in_order(map) == expected) << "round " << round;

        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(find_value(map, keys[i]), word(uintptr_t(i) + 1)) << names[i];

        hashmap_clear(map);
        for (int i = 0; i < kCount; i += 97)
            ASSERT_FALSE(hashmap_has(map, keys[i])) << names[i] << " still found after clear";
    }

    for (str *k : keys)
        str_uninit(k);
    hashmap_str_ptr_uninit(map);
}

// ---------------------------------------------------------------------------------------------
// Borrowed keys, reserved room and the allocation-free walk (library-internal, used by payloads)

using HashmapBorrowed = HashmapTest;

// A borrowed text is the key itself: equal to a copied key of the same text, found by text, and
// an equal key inserted later, borrowed or copied, only replaces the value.
TEST_F(HashmapBorrowed, BorrowedAndCopiedKeysAreOneKeySpace)
{
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    char readme[] = "readme", sidebar[] = "sidebar", readme_again[] = "readme";
    ASSERT_EQ(hashmap_insert_borrowed(map, readme, word(1)), 0);
    Str config("config"), readme_copy("readme"), empty("");
    ASSERT_EQ(hashmap_insert(map, config.get(), word(2)), 0);
    ASSERT_EQ(hashmap_insert_borrowed(map, sidebar, word(3)), 0);
    ASSERT_EQ(hashmap_insert(map, readme_copy.get(), word(4)), 0);
    ASSERT_EQ(hashmap_insert_borrowed(map, readme_again, word(5)), 0);
    EXPECT_EQ(hashmap_count(map), 3u);
    EXPECT_EQ(find_value(map, readme_copy.get()), word(5));
    EXPECT_EQ(hashmap_value_of_text(map, "config"), word(2));
    EXPECT_EQ(hashmap_value_of_text(map, "sidebar"), word(3));
    EXPECT_EQ(hashmap_value_of_text(map, "side"), nullptr);
    EXPECT_EQ(hashmap_value_of_text(map, ""), nullptr);
    // readme 4, sidebar 13, config 14: the bucket order of copied keys.
    EXPECT_EQ(values_in_order(map), (std::vector<void *>{word(5), word(3), word(2)}));

    // The map kept the first text it was given for readme: the later one is the caller's again.
    readme_again[0] = 'X';
    EXPECT_EQ(hashmap_value_of_text(map, "readme"), word(5));

    // An empty borrowed text is an empty text, not a record without text.
    char nothing[] = "";
    ASSERT_EQ(hashmap_insert_borrowed(map, nothing, word(6)), 0);
    EXPECT_EQ(find_value(map, empty.get()), word(6));
    EXPECT_FALSE(hashmap_has(map, nullptr));

    // Only string-key maps borrow.
    hashmap *words = hashmap_init(1, 17, nullptr);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(hashmap_insert_borrowed(words, readme, word(1)), -1);
    EXPECT_EQ(hashmap_value_of_text(words, "readme"), nullptr);
    EXPECT_EQ(hashmap_count(words), 0u);
    hashmap_uninit(words);
    hashmap_str_ptr_uninit(map);
}

// After reserving room, inserting that many borrowed keys allocates nothing; the map then costs
// well under the 64 bytes per entry of a node, a key record and its text each in blocks of their own.
TEST_F(HashmapBorrowed, ReservedRoomTakesEveryInsert)
{
    constexpr uint32_t kCount = 5000;
    hashmap *map = hashmap_str_ptr_init(17);
    ASSERT_NE(map, nullptr);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < kCount; ++i)
        names.push_back("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".dat");
    const int32_t empty_map = hashmap_allocated(map);
    ASSERT_EQ(hashmap_reserve(map, kCount), 0);
    const int32_t reserved = hashmap_allocated(map);
    const uint32_t blocks = memory_block_count();
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(hashmap_insert_borrowed(map, names[i].c_str(), word(i + 1)), 0);
    EXPECT_EQ(hashmap_allocated(map), reserved);
    EXPECT_EQ(memory_block_count(), blocks);
    EXPECT_LE(reserved - empty_map, int32_t(kCount * 28 + 1024));
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(hashmap_value_of_text(map, names[i].c_str()), word(i + 1)) << names[i];
    EXPECT_EQ(hashmap_reserve(map, UINT32_MAX), -1);
    EXPECT_EQ(hashmap_reserve(nullptr, 1), -1);
    hashmap_str_ptr_uninit(map);
}

// The cursor walks what the iterators walk, in the same order, through growth of the first chunk
// and across many chunks; an iterator left over a cleared map reads as the end.
TEST_F(HashmapBorrowed, CursorFollowsIterationOrder)
{
    for (uint32_t count : {0u, 1u, 9u, 1024u, 1025u, 3000u}) {
        hashmap *map = hashmap_str_ptr_init(17);
        ASSERT_NE(map, nullptr);
        for (uint32_t i = 0; i < count; ++i) {
            Str key(std::to_string(i * 7919u % 100000u) + "-key");
            ASSERT_EQ(hashmap_insert(map, key.get(), word(i + 1)), 0);
        }
        std::vector<void *> walked;
        hashmap_cursor cursor = {0, 0};
        void *value = nullptr;
        while (hashmap_cursor_next(map, &cursor, &value))
            walked.push_back(value);
        EXPECT_FALSE(hashmap_cursor_next(map, &cursor, &value)) << "a finished walk stays finished";
        if (count > 1) {
            // A walk left over a map cleared and refilled with fewer entries ends, never reads freed room.
            hashmap_cursor stale = {0, 0};
            while (hashmap_cursor_next(map, &stale, &value) && stale.entry < count)
                ;
            hashmap_clear(map);
            Str one("one");
            ASSERT_EQ(hashmap_insert(map, one.get(), word(1)), 0);
            EXPECT_FALSE(hashmap_cursor_next(map, &stale, &value)) << count;
            hashmap_clear(map);
            for (uint32_t i = 0; i < count; ++i) {
                Str key(std::to_string(i * 7919u % 100000u) + "-key");
                ASSERT_EQ(hashmap_insert(map, key.get(), word(i + 1)), 0);
            }
        }
        EXPECT_EQ(walked, values_in_order(map)) << count;
        EXPECT_EQ(walked.size(), count);

        {
            Iter it(hashmap_begin(map));
            hashmap_clear(map);
            EXPECT_TRUE(hashmapiter_is_end(it.get())) << count;
            EXPECT_EQ(hashmapiter_dereference(it.get()), nullptr);
            EXPECT_EQ(hashmapiter_next(it.get()), 0);
        }
        hashmap_str_ptr_uninit(map);
    }
}

} // namespace

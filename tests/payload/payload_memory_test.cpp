// Tests of the memory a payload holds: loaded from a file, and as records are added.

#include "payload_fixture.h"

#include <algorithm>

namespace {

using namespace payloadfixture;

// A loaded payload holds its directory and its two maps and nothing for each record beyond them:
// the records stay where the directory was read, and the maps key them by their own name fields
// (an entry costs its two words, a link and an index slot, not a copy of its name).
TEST_F(PayloadFormatTest, LoadedPayloadHoldsItsDirectoryAndMaps)
{
    PackageSpec recipe;
    recipe.groups = {{"g", "g", ""}, {"h", "h", "g"}};
    for (size_t i = 0; i < 500; ++i)
        recipe.files.push_back({"file" + std::to_string(i), i % 2 ? "g" : "h", "f" + std::to_string(i), "x"});
    recipe.custom = std::string(1000, 'c');
    const Layout l = recipe.build();
    write_file(package_, l.bytes);
    PayloadPtr p = make_payload();
    const uint32_t before = memory_allocated();
    const int32_t maps_before = hashmap_allocated(p->files) + hashmap_allocated(p->groups);
    ASSERT_EQ(load(p.get(), package_), 0u);
    const int32_t maps = hashmap_allocated(p->files) + hashmap_allocated(p->groups) - maps_before;
    const uint32_t held = memory_allocated() - before - uint32_t(maps);
    EXPECT_LE(held, l.dir_size() + 512u) << "directory " << l.dir_size() << ", maps " << maps;
    EXPECT_GE(held, l.dir_size());
    EXPECT_LE(maps, int32_t(32 * (500 + 2) + 1024));
}

// Adding costs each record and its map entry: a name that fits its field is not copied again.
TEST_F(PayloadFormatTest, AddedRecordsCostTheirRecordsAndEntries)
{
    constexpr uint32_t kFiles = 3000;
    PayloadPtr p = make_payload();
    ASSERT_EQ(add_group(p.get(), "g", "g", ""), 0u);
    const uint32_t before = memory_allocated();
    for (uint32_t i = 0; i < kFiles; ++i)
        ASSERT_EQ(add_file(p.get(), "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".dat", "", "g"), 0u);
    const std::string long_name(40, 'n');
    ASSERT_EQ(add_file(p.get(), long_name, "src", "g"), 0u);
    const uint32_t grown = memory_allocated() - before;
    EXPECT_LE(grown, (kFiles + 1) * (PAYLOAD_FILE_RECORD_SIZE + 8u + 36u) + 8192u);
    EXPECT_NE(file_record(p.get(), long_name), nullptr) << "a name too long for its field is still found";
    EXPECT_NE(file_record(p.get(), "d7/f2997.dat"), nullptr);
}

// The most that the guarded allocator held at any call of the watch.
int note_memory(void *context, uint64_t)
{
    uint32_t *most = static_cast<uint32_t *>(context);
    *most = std::max(*most, memory_allocated());
    return 0;
}

// Unpacking holds, beyond the loaded payload, a fixed amount and for each group its entry and the
// bytes of its own path: no record of its own per group, however the groups nest.
TEST_F(PayloadFormatTest, UnpackingHoldsAnEntryAndItsPathPerGroup)
{
    constexpr size_t kGroups = 2000;
    PackageSpec recipe;
    for (size_t i = 0; i < kGroups; ++i) {
        const std::string name = "g" + std::to_string(i);
        recipe.groups.push_back({name, "d" + std::to_string(i % 100), i < 100 ? "" : "g" + std::to_string(i % 100)});
        recipe.files.push_back({"f" + std::to_string(i), name, "x", "data"});
    }
    write_file(package_, recipe.build().bytes);
    copy_pool_force_threads(1); // one thread: nothing but the unpacking thread allocates
    PayloadPtr p = make_payload();
    ASSERT_EQ(load(p.get(), package_), 0u);
    uint32_t most = 0;
    payload_set_unpack_watch(p.get(), note_memory, &most);
    const uint32_t before = memory_allocated();
    EXPECT_EQ(unpack(p.get(), "", root_.string()), 0u);
    copy_pool_force_threads(0);
    EXPECT_LE(most - before, kGroups * 48u + (32u << 10)) << "held while unpacking";
    EXPECT_EQ(memory_allocated(), before) << "all of it given back";
}

} // namespace

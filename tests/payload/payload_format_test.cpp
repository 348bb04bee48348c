// Tests of the payload file format: packages written byte by byte after the layout tables and
// loaded, the library writer's own output checked field by field, a table of hostile files that
// must load as nothing, and rewriting the custom data in place.

#include "payload_fixture.h"

namespace {

using namespace payloadfixture;

// ======================================================================================
// Reading a package written by hand
// ======================================================================================

// Records are found through their offsets, not their order: the group records are stored backwards
// and a file record that no chain reaches sits between two chained ones.
TEST_F(PayloadFormatTest, LoadsAHandWrittenPackage)
{
    // Holds the process umask at 022 for the whole test, so the permission checks after unpacking
    // do not depend on the umask the test runner was started with.
    UmaskGuard mask(022);
    PackageSpec recipe;
    // The explicit length of 11 keeps the embedded NUL and the bytes after it ("MZ stub" is 7
    // bytes, then NUL, 0x01, 0x02, 0xff), so the stub is 111 bytes with binary content before the
    // data area.
    recipe.stub = std::string("MZ stub\0\x01\x02\xff", 11) + std::string(100, 'S');
    // Each group gives name, path, parent, then flags and mode. docs is stored with flags 3 and
    // must come back as 1. tools has parent bin, so its files unpack under bin/tools. empty has no
    // path and no files.
    recipe.groups = {
        {"bin", "bin", "", 0, 0100755},
        {"docs", "docs", "", 3, 0100700}, // the created bit must not survive loading
        {"tools", "tools", "bin"},
        {"empty", "", ""},
    };
    // 300 bytes from the fixture's pattern generator, seed 1, big enough that a wrong data offset
    // would show as a content mismatch.
    const std::string deep = pattern_bytes(300, 1);
    // Each file gives name, group, source, data, flags and mode. The trailing true keeps ghost's
    // record in the image but out of every chain. readme's flags 3 must load as 1, and deep's 0x40
    // must survive unchanged.
    recipe.files = {
        {"readme", "docs", "readme.txt", "Read me first.\n", 3, 0100644},
        {"tool", "bin", "tool.sh", "#!/bin/sh\necho hi\n", 0, 0100755},
        {"ghost", "docs", "ghost.txt", "boo", 0, 0100644, true},
        {"blank", "docs", "blank.txt", "", 0, 0100644},
        {"deep", "tools", "deep.dat", deep, 0x40, 0100600},
    };
    // 18 bytes: the 15 characters of the tag, then NUL, 0x01 and 0xfe. The loaded custom data must
    // keep bytes past an embedded NUL.
    recipe.custom = std::string("<requirements/>\0\x01\xfe", 18);
    // Lays the group records out so that each group's next link is negative; the assertion that
    // follows checks this on the first group record.
    recipe.groups_backwards = true;
    // The Layout keeps the byte image together with where each record, data block and the custom
    // area landed, and the checks below compare against those positions.
    const Layout l = recipe.build();
    ASSERT_LT(get_i32(bytes_of(l.bytes), l.group_at[0] + G_NEXT), 0) << "the image should chain backwards";

    // load_image writes the bytes to a file and loads them. Here the default expectation is a
    // successful load.
    PayloadPtr p = load_image(l.bytes);
    ASSERT_EQ(payload_loaded(p.get()), 1);
    // Four of the five file records are reachable, because ghost is skipped. The public counters
    // and the internal hash maps must agree on the counts.
    EXPECT_EQ(payload_file_count(p.get()), 4u);
    EXPECT_EQ(payload_group_count(p.get()), 4u);
    EXPECT_EQ(hashmap_count(p->files), 4u);
    EXPECT_EQ(hashmap_count(p->groups), 4u);
    EXPECT_EQ(file_record(p.get(), "ghost"), nullptr) << "a record outside every chain is not read";
    EXPECT_EQ(group_file_count(p.get(), "docs"), 2u);
    EXPECT_EQ(group_file_count(p.get(), "bin"), 1u);
    EXPECT_EQ(group_file_count(p.get(), "tools"), 1u);
    EXPECT_EQ(group_file_count(p.get(), "empty"), 0u);
    // An unknown group name gives a count of 0 rather than an error.
    EXPECT_EQ(group_file_count(p.get(), "nosuch"), 0u);
    EXPECT_EQ(custom_of(p.get()), recipe.custom);

    // An empty name asks for the size of the whole package, which must equal the data size the
    // layout recorded.
    EXPECT_EQ(size_of(p.get(), "", 1), int64_t(l.data_size));
    EXPECT_EQ(size_of(p.get(), "readme", 1), 15);
    EXPECT_EQ(size_of(p.get(), "blank", 1), 0);
    EXPECT_EQ(size_of(p.get(), "deep", 1), 300);
    // A group's size is the sum of its files: docs holds readme (15 bytes) and blank (0 bytes), so
    // 15; tools holds only deep, so 300.
    EXPECT_EQ(size_of(p.get(), "docs", 1), 15);
    EXPECT_EQ(size_of(p.get(), "tools", 1), 300);

    // Each entry gives the index into recipe.files, skipping ghost at index 2, and the flags
    // expected after loading. That is 1 for readme, whose stored 3 loses bit 2.
    const struct
    {
        const char *name;
        size_t index;
        uint32_t flags;
    } files[] = {{"readme", 0, 1}, {"tool", 1, 0}, {"blank", 3, 0}, {"deep", 4, 0x40}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        // file_record returns the loaded record's raw bytes, so fields are read at their format
        // offsets exactly as they sit in the file.
        const unsigned char *r = file_record(p.get(), f.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(get_text(r, F_NAME, 32), f.name);
        EXPECT_EQ(get_text(r, F_GROUP, 32), recipe.files[f.index].group);
        EXPECT_EQ(get_text(r, F_SOURCE, 256), recipe.files[f.index].source);
        // The loader keeps each file's data offset as written, so it must equal where the layout
        // placed that file's bytes after the stub.
        EXPECT_EQ(get_u32(r, F_DATA_OFFSET), l.data_at[f.index]);
        EXPECT_EQ(get_u32(r, F_DATA_SIZE), recipe.files[f.index].data.size());
        EXPECT_EQ(get_u32(r, F_FLAGS), f.flags) << "bit 2 is cleared on load, the others kept";
        EXPECT_EQ(get_u32(r, F_MODE), recipe.files[f.index].mode);
    }
    const unsigned char *docs = group_record(p.get(), "docs");
    ASSERT_NE(docs, nullptr);
    // docs was written with flags 3; after loading only bit 1 is left.
    EXPECT_EQ(get_u32(docs, G_FLAGS), 1u);
    EXPECT_EQ(get_text(docs, G_PATH, 256), "docs");
    const unsigned char *tools = group_record(p.get(), "tools");
    ASSERT_NE(tools, nullptr);
    // The parent name is kept as text; unpacking then resolves it to the bin group's path.
    EXPECT_EQ(get_text(tools, G_PARENT, 32), "bin");

    // The data offsets lead to each file's bytes: unpacking writes them below the group paths.
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    // Each file lands below its group's path, read through the data offset checked above.
    EXPECT_EQ(read_file(root_ / "docs" / "readme.txt"), "Read me first.\n");
    EXPECT_EQ(read_file(root_ / "bin" / "tool.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_TRUE(fs::is_regular_file(root_ / "docs" / "blank.txt"));
    EXPECT_EQ(fs::file_size(root_ / "docs" / "blank.txt"), 0u) << "a file of size 0 unpacks empty";
    // deep belongs to tools, whose parent is bin, so the group paths nest and the file lands at
    // bin/tools/deep.dat.
    EXPECT_EQ(read_file(root_ / "bin" / "tools" / "deep.dat"), deep);
    // ghost's bytes are in the image, but because no chain reaches its record nothing is unpacked
    // for it.
    EXPECT_FALSE(fs::exists(root_ / "docs" / "ghost.txt"));
    // Masking with 07777 drops the file-type bits that the recorded modes carry (0100755 is a
    // regular-file type plus 0755), leaving only the permission bits.
    EXPECT_EQ(mode_of(root_ / "bin" / "tool.sh") & 07777, 0755u);
    EXPECT_EQ(mode_of(root_ / "docs" / "readme.txt") & 07777, 0644u);
    EXPECT_EQ(mode_of(root_ / "bin" / "tools" / "deep.dat") & 07777, 0600u);

    // Cleaning the whole package must undo everything unpacking made, including the nested
    // bin/tools directory, leaving the root empty.
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty()) << "cleaning removes everything unpacking created";
}

// A later record of an existing name replaces the earlier one, whose block is freed (the fixture's
// leak check would catch it otherwise).
TEST_F(PayloadFormatTest, LaterRecordOfADuplicateNameWins)
{
    PackageSpec recipe;
    // Three groups with distinct paths, so the path that later wins for the name g1 can be told
    // apart by the directory it unpacks into.
    recipe.groups = {{"g1", "first", ""}, {"g2", "second", ""}, {"g3", "third", ""}};
    // dup appears twice, first in g1 and then in g2. The second record must replace the first, and
    // x stays in g1.
    recipe.files = {{"dup", "g1", "dup.txt", "early"}, {"dup", "g2", "dup.txt", "later"}, {"x", "g1", "x.txt", "x"}};
    Layout l = recipe.build();
    // After this rename the g1 name is held by two group records, the second with path third. x, a
    // member of g1, then unpacks under the later record's path.
    l.group_text(2, G_NAME, 32, "g1"); // the last group record, without files, takes the name g1 again
    PayloadPtr p = load_image(l.bytes);
    ASSERT_EQ(payload_loaded(p.get()), 1);
    // Two names each for files and groups: the replaced records are dropped, not kept alongside.
    EXPECT_EQ(hashmap_count(p->files), 2u);
    EXPECT_EQ(hashmap_count(p->groups), 2u);
    const unsigned char *g = group_record(p.get(), "g1");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(get_text(g, G_PATH, 256), "third");
    const unsigned char *dup = file_record(p.get(), "dup");
    ASSERT_NE(dup, nullptr);
    // The surviving dup record is the later one, which is recognised by its group g2.
    EXPECT_EQ(get_text(dup, F_GROUP, 32), "g2");
    ASSERT_EQ(unpack(p.get(), "dup", root()), 0u);
    // The later record's data ("later") is the one unpacked, under g2's path second.
    EXPECT_EQ(read_file(root_ / "second" / "dup.txt"), "later");
    ASSERT_EQ(unpack(p.get(), "x", root()), 0u);
    // x still names g1, so it follows the g1 record that won, path third.
    EXPECT_EQ(read_file(root_ / "third" / "x.txt"), "x");
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

// ======================================================================================
// The library writer's layout
// ======================================================================================

TEST_F(PayloadFormatTest, WriterLaysOutFiveFilesInTwoGroups)
{
    // Sources and the stub live under src, and packaging runs with that as the working directory,
    // so every path handed to the writer is relative.
    const fs::path src = base_ / "src";
    fs::create_directories(src / "pl");
    // A 1234-byte stub; every data offset below is counted from its end.
    const std::string stub = pattern_bytes(1234, 7);
    write_file(src / "stub.bin", stub);
    // One source per payload file: its name, group, source file name, the directory below src that
    // holds it, its content and the flags it is added with.
    struct Source
    {
        const char *name, *group, *source, *dir;
        std::string data;
        uint32_t flags;
    };
    // Added out of bucket order; runtime is larger than one copy chunk.
    const std::vector<Source> sources = {
        {"config", "payload", "config.xml", "pl", "<config/>\n", 0x11},
        {"runtime", "payload", "runtime.dll", "pl", pattern_bytes(70000, 3), 0x12},
        {"msi", "", "setup.msi", "", pattern_bytes(513, 5), 0x13},
        {"sidebar", "payload", "sidebar.png", "pl", pattern_bytes(2048, 9), 0},
        {"readme", "", "readme.txt", "", "Read me\n", 1},
    };
    // Maps names back to sources so the directory records, which come in bucket order, can be
    // checked against their inputs.
    std::map<std::string, const Source *> by_name;
    for (const Source &s : sources) {
        // Files of group payload go under src/pl, matching that group's path pl, because the
        // writer looks for each source below its group's path.
        write_file(src / s.dir / s.source, s.data);
        by_name[s.name] = &s;
    }
    // Gives runtime.dll a different mode from the other sources; the check against mode_of shows
    // the writer records each source's own mode.
    fs::permissions(src / "pl" / "runtime.dll", fs::perms(0755));

    PayloadPtr p = make_payload();
    // The payload group's path is pl. Files added with an empty group fall into default.
    ASSERT_EQ(add_group(p.get(), "payload", "pl", ""), 0u);
    for (const Source &s : sources)
        ASSERT_EQ(add_file(p.get(), s.name, s.source, s.group, s.flags), 0u) << s.name;
    // 4096 bytes of custom data; these make up the last 4096 bytes of the directory before the
    // trailer.
    const std::string custom = pattern_bytes(4096, 11);
    set_custom(p.get(), custom);
    {
        Str stub_name("stub.bin");
        // The stub is named relative to the working directory used for packaging below.
        payload_set_stub_file(p.get(), stub_name.get());
    }
    {
        // The guard changes the working directory to src for this block only, so the relative stub
        // and source paths resolve while writing and the directory is restored afterwards.
        WorkingDirectoryGuard cwd(src);
        ASSERT_EQ(package(p.get(), base_ / "out.bin"), 0u);
    }
    const std::string out = read_file(base_ / "out.bin");
    const unsigned char *b = bytes_of(out);
    // The output must at least hold the stub, the trailer and the 7600-byte directory before any
    // field is read.
    ASSERT_GT(out.size(), stub.size() + kTrailer + 7600);
    EXPECT_EQ(out.substr(0, stub.size()), stub);

    // The trailer is the last kTrailer bytes of the file. All of the trailer's relative offsets
    // count from its start.
    const size_t t = out.size() - kTrailer;
    EXPECT_EQ(std::string(out, t, 8), std::string(kMagic, 8));
    EXPECT_EQ(get_u32(b, t + T_SIZE), 76u);
    EXPECT_EQ(get_u16(b, t + T_VERSION), 1u);
    EXPECT_EQ(get_u16(b, t + T_RESERVED), 0u);
    EXPECT_EQ(get_u32(b, t + T_FILES), 5u);
    EXPECT_EQ(get_u32(b, t + T_GROUPS), 2u);
    // 7600 = 5 file records × 352 + 2 group records × 872 + 4096 custom bytes = 1760 + 1744 +
    // 4096.
    EXPECT_EQ(get_u32(b, t + T_DIRECTORY), 7600u);
    // The group records sit right before the custom data: -(1744 + 4096) = -5840 from the trailer
    // start.
    EXPECT_EQ(get_i32(b, t + T_FIRST_GROUP), -5840);
    // The custom data ends right at the trailer, 4096 bytes before it.
    EXPECT_EQ(get_i32(b, t + T_CUSTOM_OFFSET), -4096);
    EXPECT_EQ(get_u32(b, t + T_CUSTOM_SIZE), 4096u);
    EXPECT_TRUE(all_zero(b, t + T_RESERVED_TAIL, 32));
    uint32_t data_size = 0;
    for (const Source &s : sources)
        data_size += uint32_t(s.data.size());
    // The data sizes are 10 + 70000 + 513 + 2048 + 8 = 72579 bytes, with no padding between files.
    EXPECT_EQ(get_u32(b, t + T_DATA), data_size);
    // The file is exactly stub, data, directory and trailer: 1234 + 72579 + 7600 + kTrailer.
    EXPECT_EQ(out.size(), stub.size() + data_size + 7600 + kTrailer);

    // Records in bucket order of 17 buckets: readme 4, msi 6, sidebar 13, config 14, runtime 15;
    // groups default 9, payload 13.
    const size_t dir = t - 7600;
    // Records are written in bucket order, so data offsets build up in this order too: readme at
    // 1234, msi at 1242, sidebar at 1755, config at 3803, runtime at 3813.
    const char *order[] = {"readme", "msi", "sidebar", "config", "runtime"};
    size_t expected_offset = stub.size();
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(order[i]);
        const size_t r = dir + i * kFileRecord;
        const Source &s = *by_name[order[i]];
        // Each file record stores its own size, 352, and version 1.
        EXPECT_EQ(get_u32(b, r + F_SIZE), 352u);
        EXPECT_EQ(get_u16(b, r + F_VERSION), 1u);
        EXPECT_EQ(get_u16(b, r + F_RESERVED), 0u);
        EXPECT_EQ(get_text(b, r + F_NAME, 32), order[i]);
        // A file added with an empty group is recorded under the group name default.
        EXPECT_EQ(get_text(b, r + F_GROUP, 32), *s.group ? s.group : "default");
        EXPECT_EQ(get_u32(b, r + F_DATA_OFFSET), expected_offset) << "data follows the stub, unpadded";
        EXPECT_EQ(get_u32(b, r + F_DATA_SIZE), s.data.size());
        EXPECT_EQ(get_u32(b, r + F_FLAGS), s.flags);
        EXPECT_EQ(get_u32(b, r + F_RESERVED2), 0u);
        // The mode field holds the source's mode cut to its low 16 bits.
        EXPECT_EQ(get_u32(b, r + F_MODE), mode_of(src / s.dir / s.source) & 0xFFFFu);
        EXPECT_EQ(get_text(b, r + F_SOURCE, 256), s.source);
        EXPECT_EQ(out.substr(get_u32(b, r + F_DATA_OFFSET), s.data.size()), s.data);
        expected_offset += s.data.size();
    }
    // Chains: default = readme, msi; payload = sidebar, config, runtime.
    const int32_t next[] = {352, 0, 352, 352, 0};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(get_i32(b, dir + i * kFileRecord + F_NEXT), next[i]) << order[i];

    const struct
    {
        const char *name, *path;
        size_t first_file;
        uint32_t count;
        int32_t next;
    } groups[] = {{"default", "", 0, 2, 872}, {"payload", "pl", 2, 3, 0}};
    for (size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE(groups[j].name);
        // The group records follow the five file records directly, 872 bytes apart.
        const size_t g = dir + 5 * kFileRecord + j * kGroupRecord;
        EXPECT_EQ(get_u32(b, g + G_SIZE), 872u);
        EXPECT_EQ(get_u16(b, g + G_VERSION), 1u);
        EXPECT_EQ(get_text(b, g + G_NAME, 32), groups[j].name);
        EXPECT_TRUE(all_zero(b, g + G_RESERVED, 256));
        EXPECT_TRUE(all_zero(b, g + G_COMMAND, 256));
        // The first-file link is relative to the group record's own start; adding it must reach
        // the expected file record.
        EXPECT_EQ(int64_t(g) + get_i32(b, g + G_FIRST_FILE), int64_t(dir + groups[j].first_file * kFileRecord));
        EXPECT_EQ(get_i32(b, g + G_NEXT), groups[j].next);
        EXPECT_EQ(get_u32(b, g + G_FILE_COUNT), groups[j].count);
        EXPECT_EQ(get_u32(b, g + G_FLAGS), 0u);
        EXPECT_EQ(get_text(b, g + G_PATH, 256), groups[j].path);
        EXPECT_EQ(get_text(b, g + G_PARENT, 32), "");
        // 33261 is octal 0100755, a regular-file type with permissions 0755.
        EXPECT_EQ(get_u32(b, g + G_MODE), 33261u);
    }
    const size_t g0 = dir + 5 * kFileRecord, g1 = g0 + kGroupRecord;
    // default holds readme (8 bytes) and msi (513 bytes), so its total is 521.
    EXPECT_EQ(get_u32(b, g0 + G_TOTAL), by_name["readme"]->data.size() + by_name["msi"]->data.size());
    // payload holds the rest: 72579 - 521 = 72058.
    EXPECT_EQ(get_u32(b, g1 + G_TOTAL), data_size - get_u32(b, g0 + G_TOTAL));
    // The custom data is stored verbatim in the 4096 bytes just before the trailer.
    EXPECT_EQ(out.substr(t - 4096, 4096), custom);

    // And the library reads its own output back.
    PayloadPtr reader = make_payload();
    // Reading the writer's own output back closes the loop: counts, chains, custom data and
    // unpacked contents must all match the sources.
    ASSERT_EQ(load(reader.get(), base_ / "out.bin"), 0u);
    EXPECT_EQ(payload_file_count(reader.get()), 5u);
    EXPECT_EQ(group_file_count(reader.get(), "payload"), 3u);
    EXPECT_EQ(custom_of(reader.get()), custom);
    ASSERT_EQ(unpack(reader.get(), "", root()), 0u);
    for (const Source &s : sources)
        EXPECT_EQ(read_file(root_ / s.dir / s.source), s.data) << s.name;
    EXPECT_EQ(clean(reader.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

// Without custom data both custom fields are 0 and the first group sits minus the group records'
// size from the directory's end; a group without files points at the directory's start.
TEST_F(PayloadFormatTest, WriterWithoutCustomDataAndWithAnEmptyGroup)
{
    const fs::path src = base_ / "src";
    fs::create_directories(src);
    // The stub is 5 bytes and a.txt is 3, so the data area starts at offset 5 and is 3 bytes long.
    write_file(src / "stub.bin", "STUB!");
    write_file(src / "a.txt", "aaa");
    Str stub_name("stub.bin");

    PayloadPtr p = make_payload();
    // Group g does not exist yet; adding the file creates it, which is why the directory holds two
    // group records.
    ASSERT_EQ(add_file(p.get(), "a", "a.txt", "g"), 0u);
    ASSERT_EQ(add_group(p.get(), "empty", "", ""), 0u);
    payload_set_stub_file(p.get(), stub_name.get());
    {
        WorkingDirectoryGuard cwd(src);
        ASSERT_EQ(package(p.get(), base_ / "out.bin"), 0u);
    }
    const std::string out = read_file(base_ / "out.bin");
    const unsigned char *b = bytes_of(out);
    const size_t t = out.size() - kTrailer;
    // One file record and two group records: 352 + 1744 = 2096 bytes.
    const uint32_t dir_size = 352 + 2 * 872;
    ASSERT_EQ(out.size(), 5 + 3 + dir_size + kTrailer);
    EXPECT_EQ(get_u32(b, t + T_DIRECTORY), dir_size);
    EXPECT_EQ(get_u32(b, t + T_CUSTOM_SIZE), 0u);
    EXPECT_EQ(get_i32(b, t + T_CUSTOM_OFFSET), 0);
    // Without custom data the groups end right at the trailer, so the first group starts 1744
    // bytes before it.
    EXPECT_EQ(get_i32(b, t + T_FIRST_GROUP), -2 * 872);
    const size_t dir = t - dir_size;
    bool seen_empty = false;
    // The test does not fix which of the two group records comes first, so it looks for the empty
    // one by name.
    for (size_t j = 0; j < 2; ++j) {
        const size_t g = dir + 352 + j * kGroupRecord;
        if (get_text(b, g + G_NAME, 32) != "empty")
            continue;
        seen_empty = true;
        EXPECT_EQ(get_u32(b, g + G_FILE_COUNT), 0u);
        EXPECT_EQ(get_u32(b, g + G_TOTAL), 0u);
        // With no files, the first-file link leads back to the start of the directory instead of
        // holding 0.
        EXPECT_EQ(int64_t(g) + get_i32(b, g + G_FIRST_FILE), int64_t(dir)) << "leads to the directory's start";
        // The link follows the record's position: 872 reaches the record after it, and 0 marks the
        // last one.
        EXPECT_EQ(get_i32(b, g + G_NEXT), j == 1 ? 0 : 872);
    }
    EXPECT_TRUE(seen_empty);

    // Nothing at all: the stub and a trailer with an empty directory, which loads as empty.
    PayloadPtr none = make_payload();
    payload_set_stub_file(none.get(), stub_name.get());
    {
        WorkingDirectoryGuard cwd(src);
        ASSERT_EQ(package(none.get(), base_ / "out.bin"), 0u);
    }
    const std::string bare = read_file(base_ / "out.bin");
    // 5 stub bytes then the trailer, so the trailer starts at offset 5.
    ASSERT_EQ(bare.size(), 5 + kTrailer);
    EXPECT_EQ(get_u32(bytes_of(bare), 5 + T_DIRECTORY), 0u);
    EXPECT_EQ(get_u32(bytes_of(bare), 5 + T_FILES), 0u);
    PayloadPtr reader = make_payload();
    // An empty directory is not refused: the load succeeds and marks the payload loaded with no
    // files.
    EXPECT_EQ(load(reader.get(), base_ / "out.bin"), 0u);
    EXPECT_EQ(payload_loaded(reader.get()), 1);
    EXPECT_EQ(payload_file_count(reader.get()), 0u);
    EXPECT_EQ(unpack(reader.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

// A text is stored only when it fits with two bytes to spare; otherwise its field stays all zero and
// the record is added all the same (under its full name).
TEST_F(PayloadFormatTest, TextFieldsKeepTwoBytesToSpare)
{
    // A 32-byte field takes at most 29 bytes of text and a 256-byte field at most 253; each table
    // lists the last length that fits and three that do not.
    const struct
    {
        size_t length;
        bool stored;
    } names[] = {{29, true}, {30, false}, {31, false}, {32, false}},
      paths[] = {{253, true}, {254, false}, {255, false}, {256, false}};

    for (const auto &c : names) {
        SCOPED_TRACE("name of " + std::to_string(c.length) + " bytes");
        PayloadPtr p = make_payload();
        // Name, group and parent all get the same length, so every 32-byte field is tested at each
        // boundary at once.
        const std::string name(c.length, 'n'), group(c.length, 'g'), parent(c.length, 'p');
        ASSERT_EQ(add_group(p.get(), group, "dir", parent), 0u);
        ASSERT_EQ(add_file(p.get(), name, "src.txt", group), 0u);
        // The record is still found under its full name even when that name was too long to store
        // in the record.
        const unsigned char *f = file_record(p.get(), name);
        const unsigned char *g = group_record(p.get(), group);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(get_text(f, F_NAME, 32), c.stored ? name : "");
        EXPECT_EQ(get_text(f, F_GROUP, 32), c.stored ? group : "");
        EXPECT_EQ(get_text(g, G_NAME, 32), c.stored ? group : "");
        EXPECT_EQ(get_text(g, G_PARENT, 32), c.stored ? parent : "");
        // A refused text must leave the whole field zero, not a cut prefix.
        if (!c.stored) {
            EXPECT_TRUE(all_zero(f, F_NAME, 64));
            EXPECT_TRUE(all_zero(g, G_NAME, 32));
            EXPECT_TRUE(all_zero(g, G_PARENT, 32));
        }
    }
    for (const auto &c : paths) {
        SCOPED_TRACE("path of " + std::to_string(c.length) + " bytes");
        PayloadPtr p = make_payload();
        const std::string text(c.length, 'x');
        ASSERT_EQ(add_group(p.get(), "g", text, ""), 0u);
        ASSERT_EQ(add_file(p.get(), "f", text, "g"), 0u);
        // The group command is the third 256-byte field checked, set through the C interface with
        // the same long text.
        Str group("g"), command(text);
        payload_set_command(p.get(), group.get(), command.get());
        const unsigned char *f = file_record(p.get(), "f");
        const unsigned char *g = group_record(p.get(), "g");
        ASSERT_NE(f, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(get_text(f, F_SOURCE, 256), c.stored ? text : "");
        EXPECT_EQ(get_text(g, G_PATH, 256), c.stored ? text : "");
        EXPECT_EQ(get_text(g, G_COMMAND, 256), c.stored ? text : "") << "group command";
        if (!c.stored) {
            EXPECT_TRUE(all_zero(f, F_SOURCE, 256));
            EXPECT_TRUE(all_zero(g, G_PATH, 256));
            EXPECT_TRUE(all_zero(g, G_COMMAND, 256));
        }
    }
}

TEST_F(PayloadFormatTest, AddingFilesAndGroups)
{
    PayloadPtr p = make_payload();
    // No source and no group: the source falls back to the file's name and the group to default.
    ASSERT_EQ(add_file(p.get(), "f", "", ""), 0u);
    const unsigned char *def = group_record(p.get(), "default");
    ASSERT_NE(def, nullptr) << "a file without group goes to default";
    // The default group is created with mode 33261 (octal 0100755) and record size 872.
    EXPECT_EQ(get_u32(def, G_MODE), 33261u);
    EXPECT_EQ(get_u32(def, G_SIZE), 872u);
    const unsigned char *f = file_record(p.get(), "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get_text(f, F_SOURCE, 256), "f") << "no source path means the name";
    EXPECT_EQ(get_text(f, F_GROUP, 32), "default");
    EXPECT_EQ(get_u32(f, F_SIZE), 352u);
    EXPECT_EQ(get_u16(f, F_VERSION), 1u);
    // A second file of the same name is refused with 1005.
    EXPECT_EQ(add_file(p.get(), "f", "", ""), 1005u);
    // Still refused with a new group. The group fresh is created before the refusal and stays.
    EXPECT_EQ(add_file(p.get(), "f", "", "fresh"), 1005u);
    EXPECT_NE(group_record(p.get(), "fresh"), nullptr) << "the group added first stays";
    // default already exists because the first file created it, so adding it by name is refused.
    EXPECT_EQ(add_group(p.get(), "default", "", ""), 1005u);
    // A name without text is a name of its own, apart from the empty text, and is refused twice.
    EXPECT_EQ(payload_add_group(p.get(), nullptr, nullptr, nullptr, 0, 0), 0u);
    // A second null name is refused too, because null counts as a name of its own.
    EXPECT_EQ(payload_add_group(p.get(), nullptr, nullptr, nullptr, 0, 0), 1005u);
    // The empty text is a separate name from null: added once, refused the second time.
    EXPECT_EQ(add_group(p.get(), "", "", ""), 0u);
    EXPECT_EQ(add_group(p.get(), "", "", ""), 1005u);
    // Null file names follow the same rule as null group names.
    EXPECT_EQ(payload_add_file(p.get(), nullptr, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(payload_add_file(p.get(), nullptr, nullptr, nullptr, 0), 1005u);
    // The last two arguments are mode and flags, stored as given: 0640 and 7.
    ASSERT_EQ(add_group(p.get(), "modes", "", "", 0640, 7), 0u);
    EXPECT_EQ(get_u32(group_record(p.get(), "modes"), G_MODE), 0640u);
    EXPECT_EQ(get_u32(group_record(p.get(), "modes"), G_FLAGS), 7u);
}

// ======================================================================================
// Hostile files that must not load
// ======================================================================================

struct HostileLoad
{
    // Label shown in the trace for each case.
    const char *what;
    // Applied to a copy of the sound layout before it is written to disk.
    std::function<void(Layout &)> mutate;
    // What load must return; 0 marks a control case that must load normally.
    uint32_t expected;
};

TEST_F(PayloadFormatTest, HostileFilesLoadAsNothing)
{
    // Texts that fill a 32- or 256-byte field completely, leaving no terminator byte.
    const std::string wide_name(32, 'x'), wide_path(256, 'y');
    const uint32_t wraps_files = 12201612; // x 352 passes 2^32 by 128
    const uint32_t wraps_groups = 4925445; // x 872 passes 2^32 by 20744
    // Every case changes one part of the sound image. The control cases show that the checks above
    // them reject only the change being made and not the package as a whole.
    const std::vector<HostileLoad> cases = {
        {"sound image (control)", [](Layout &) {}, 0},
        {"empty file", [](Layout &l) { l.bytes.clear(); }, 1004},
        {"75 bytes", [](Layout &l) { l.bytes = l.bytes.substr(l.bytes.size() - 75); }, 1004},
        {"wrong magic", [](Layout &l) { put_text(l.bytes, l.trailer, 8, "pAyLodX"); }, 1004},
        {"magic a prefix of the expected one", [](Layout &l) { put_text(l.bytes, l.trailer, 8, "pAyLod"); }, 1004},
        {"magic without terminator", [](Layout &l) { put_text(l.bytes, l.trailer, 8, "pAyLodE!"); }, 1004},
        {"directory larger than the file",
         [](Layout &l) { l.trailer_u32(T_DIRECTORY, uint32_t(l.bytes.size() - kTrailer + 1)); }, 1004},
        {"directory size 0xFFFFFFFF", [](Layout &l) { l.trailer_u32(T_DIRECTORY, 0xFFFFFFFFu); }, 1004},
        {"custom data larger than the directory", [](Layout &l) { l.trailer_u32(T_CUSTOM_SIZE, l.dir_size() + 1); },
         1004},
        {"custom data size 0xFFFFFFFF", [](Layout &l) { l.trailer_u32(T_CUSTOM_SIZE, 0xFFFFFFFFu); }, 1004},
        {"records and custom data overfill the directory",
         [](Layout &l) { l.trailer_u32(T_CUSTOM_SIZE, l.dir_size() - 3 * 352 - 2 * 872 + 1); }, 1004},
        {"first group behind the directory", [](Layout &l) { put_i32(l.bytes, l.trailer + T_FIRST_GROUP, 8); }, 1004},
        {"first group before the directory",
         [](Layout &l) { put_i32(l.bytes, l.trailer + T_FIRST_GROUP, -int32_t(l.dir_size()) - 872); }, 1004},
        {"first group record runs past the directory end",
         [](Layout &l) { put_i32(l.bytes, l.trailer + T_FIRST_GROUP, -100); }, 1004},
        {"first group offset INT32_MIN", [](Layout &l) { put_i32(l.bytes, l.trailer + T_FIRST_GROUP, INT32_MIN); },
         1004},
        {"first file before the directory",
         [](Layout &l) {
             // Points the first group's first file exactly one record before the directory's
             // start.
             put_i32(l.bytes, l.group_at[0] + G_FIRST_FILE, int32_t(l.dir_start) - int32_t(l.group_at[0]) - 352);
         },
         1004},
        {"first file behind the directory", [](Layout &l) { put_i32(l.bytes, l.group_at[0] + G_FIRST_FILE, 100000); },
         1004},
        {"first file INT32_MAX", [](Layout &l) { put_i32(l.bytes, l.group_at[0] + G_FIRST_FILE, INT32_MAX); }, 1004},
        {"next file INT32_MAX", [](Layout &l) { put_i32(l.bytes, l.file_at[0] + F_NEXT, INT32_MAX); }, 1004},
        {"next file INT32_MIN", [](Layout &l) { put_i32(l.bytes, l.file_at[0] + F_NEXT, INT32_MIN); }, 1004},
        {"next group behind the directory", [](Layout &l) { put_i32(l.bytes, l.group_at[0] + G_NEXT, 100000); }, 1004},
        {"file count 0xFFFFFFFF", [](Layout &l) { l.trailer_u32(T_FILES, 0xFFFFFFFFu); }, 1004},
        {"file count that wraps in 32 bits", [=](Layout &l) { l.trailer_u32(T_FILES, wraps_files); }, 1004},
        {"group count 0xFFFFFFFF", [](Layout &l) { l.trailer_u32(T_GROUPS, 0xFFFFFFFFu); }, 1004},
        {"group count that wraps in 32 bits", [=](Layout &l) { l.trailer_u32(T_GROUPS, wraps_groups); }, 1004},
        {"a group's file count 0xFFFFFFFF", [](Layout &l) { l.group_u32(0, G_FILE_COUNT, 0xFFFFFFFFu); }, 1004},
        {"a group's file count that wraps", [=](Layout &l) { l.group_u32(0, G_FILE_COUNT, wraps_files); }, 1004},
        {"inner 0 link in a file chain", [](Layout &l) { put_i32(l.bytes, l.file_at[0] + F_NEXT, 0); }, 1004},
        {"inner 0 link in the group chain", [](Layout &l) { put_i32(l.bytes, l.group_at[0] + G_NEXT, 0); }, 1004},
        {"file chain loops back",
         [](Layout &l) {
             // The count is raised to 3 so that the loader follows file 1's link back to file 0
             // while still inside the counted length.
             l.group_u32(0, G_FILE_COUNT, 3);
             // File 1 now links back to file 0, so the chain would repeat without end.
             put_i32(l.bytes, l.file_at[1] + F_NEXT, int32_t(l.file_at[0]) - int32_t(l.file_at[1]));
         },
         1004},
        {"group chain loops back",
         [](Layout &l) {
             // Counting three groups makes the loader follow group 1's link, which now leads back
             // to group 0.
             l.trailer_u32(T_GROUPS, 3);
             put_i32(l.bytes, l.group_at[1] + G_NEXT, int32_t(l.group_at[0]) - int32_t(l.group_at[1]));
         },
         1004},
        {"two groups share a file record",
         [](Layout &l) {
             // Group 1's first-file link now reaches the record already in group 0's chain.
             put_i32(l.bytes, l.group_at[1] + G_FIRST_FILE, int32_t(l.file_at[0]) - int32_t(l.group_at[1]));
         },
         1004},
        {"file name without terminator", [=](Layout &l) { l.file_text(0, F_NAME, 32, wide_name); }, 1004},
        {"last file name without terminator", [=](Layout &l) { l.file_text(2, F_NAME, 32, wide_name); }, 1004},
        {"file group name without terminator", [=](Layout &l) { l.file_text(1, F_GROUP, 32, wide_name); }, 1004},
        {"source path without terminator", [=](Layout &l) { l.file_text(1, F_SOURCE, 256, wide_path); }, 1004},
        {"group name without terminator", [=](Layout &l) { l.group_text(0, G_NAME, 32, wide_name); }, 1004},
        {"group path without terminator", [=](Layout &l) { l.group_text(1, G_PATH, 256, wide_path); }, 1004},
        {"parent name without terminator", [=](Layout &l) { l.group_text(0, G_PARENT, 32, wide_name); }, 1004},
        // Text that is not UTF-8 would be read as empty (a group path: the parent's directory) or
        // as other bytes (distinct names becoming one); only text that reads back as written loads.
        {"UTF-8 file names (control)",
         [](Layout &l) {
             // Valid two- and three-byte UTF-8 sequences, which must load as a control.
             l.file_text(0, F_NAME, 32, "\xC3\xB6ne");
             // The literal is split because "e" is a hex digit; written in one piece, the \xAC
             // escape would take it in as well.
             l.file_text(2, F_NAME, 32,
                         "thr\xE2\x82\xAC"
                         "e");
         },
         0},
        {"file name cut inside a sequence", [](Layout &l) { l.file_text(0, F_NAME, 32, "one\xC3"); }, 1004},
        {"file name whose bytes decode to others", [](Layout &l) { l.file_text(0, F_NAME, 32, "o\xC3ne"); }, 1004},
        {"file name of a five-byte sequence", [](Layout &l) { l.file_text(1, F_NAME, 32, "\xF8\x88\x80\x80\x80"); },
         1004},
        {"group name of a file cut inside a sequence", [](Layout &l) { l.file_text(1, F_GROUP, 32, "alpha\xE2\x82"); },
         1004},
        {"source path cut inside a sequence", [](Layout &l) { l.file_text(2, F_SOURCE, 256, "three\xF0\x9F"); }, 1004},
        {"group name cut inside a sequence", [](Layout &l) { l.group_text(0, G_NAME, 32, "alpha\xC3"); }, 1004},
        {"group path cut inside a sequence", [](Layout &l) { l.group_text(1, G_PATH, 256, "b\xC3"); }, 1004},
        {"parent name cut inside a sequence", [](Layout &l) { l.group_text(1, G_PARENT, 32, "\xE2\x82"); }, 1004},
        // Records must not overlap: a chain of records one byte apart reads a new record at every
        // byte of the directory.
        {"file records one byte apart", [](Layout &l) { put_i32(l.bytes, l.file_at[0] + F_NEXT, 1); }, 1004},
    };

    // Built once; each case works on its own copy. In the control case the package has three
    // files, custom data CUSTOM, and unpacks into a and b.
    const Layout sound = small_package().build();
    for (const HostileLoad &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the scope opens, so the payload freed at its end is part of the comparison.
        const uint32_t bytes = memory_allocated(), blocks = memory_block_count();
        {
            Layout l = sound;
            c.mutate(l);
            write_file(package_, l.bytes);
            PayloadPtr p = make_payload();
            // Custom data set before loading, with its pointer kept, shows that a failed load
            // leaves earlier state untouched rather than freeing or replacing it.
            set_custom(p.get(), "HELD!");
            void *held = nullptr;
            payload_custom_data(p.get(), &held, nullptr);

            // Load errors are written to stderr; capturing them keeps the test output quiet, and
            // the text is discarded.
            testing::internal::CaptureStderr();
            EXPECT_EQ(load(p.get(), package_), c.expected);
            testing::internal::GetCapturedStderr();
            if (c.expected != 0) {
                EXPECT_EQ(payload_loaded(p.get()), 0);
                EXPECT_EQ(payload_file_count(p.get()), 0u);
                EXPECT_EQ(payload_group_count(p.get()), 0u);
                EXPECT_EQ(hashmap_count(p->files), 0u);
                EXPECT_EQ(hashmap_count(p->groups), 0u);
                void *after = nullptr;
                payload_custom_data(p.get(), &after, nullptr);
                EXPECT_EQ(after, held) << "the custom data held before a failed load stays";
                EXPECT_EQ(custom_of(p.get()), "HELD!");
                EXPECT_EQ(size_of(p.get(), "", 1), 0);
                // After a failed load, unpacking everything returns 1007 and writes nothing.
                EXPECT_EQ(unpack(p.get(), "", root()), 1007u);
            } else {
                EXPECT_EQ(payload_file_count(p.get()), 3u);
                EXPECT_EQ(custom_of(p.get()), "CUSTOM");
                EXPECT_EQ(unpack(p.get(), "", root()), 0u);
                EXPECT_EQ(read_file(root_ / "a" / "one.txt"), "1111");
                EXPECT_EQ(read_file(root_ / "b" / "three.txt"), "333");
            }
            // Cleaning succeeds in both branches and must leave the root empty.
            EXPECT_EQ(clean(p.get(), "", root()), 0u);
            EXPECT_TRUE(snapshot(root_).empty());
            // Fixture checks that neither a successful nor a refused load wrote outside the root.
            expect_sentinel_untouched();
            expect_nothing_beside_root();
        }
        // Compared after the scope, when the payload and every block the load allocated have been
        // released.
        EXPECT_EQ(memory_allocated(), bytes) << "leak";
        EXPECT_EQ(memory_block_count(), blocks) << "leak";
    }
}

TEST_F(PayloadFormatTest, LoadingWhatIsNoFile)
{
    PayloadPtr p = make_payload();
    testing::internal::CaptureStderr();
    // A missing file gives 1006, with a message naming the failure.
    EXPECT_EQ(load(p.get(), base_ / "missing.bin"), 1006u);
    // A directory gives the same 1006 as a missing file.
    EXPECT_EQ(load(p.get(), root_), 1006u) << "a directory is not opened as a file";
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("Could not open payload file"), std::string::npos) << message;
    // A null handle gives 1004 instead, the same code as a malformed image, and leaves the payload
    // not loaded.
    EXPECT_EQ(payload_load_handle(p.get(), nullptr), 1004u);
    EXPECT_EQ(payload_loaded(p.get()), 0);
    EXPECT_EQ(payload_file_count(p.get()), 0u);
}

// An eight-byte magic fills the trailer field without terminator; such a field is refused even when
// its bytes equal the expected magic.
TEST_F(PayloadFormatTest, MagicFieldWithoutTerminatorIsRefused)
{
    PackageSpec recipe = small_package();
    // The file carries an eight-byte magic with no room for a terminator.
    recipe.magic = "pAyLodE!";
    // The reader is built to expect that same magic, so only the missing terminator can cause the
    // refusal.
    PayloadPtr p = make_payload("pAyLodE!");
    write_file(package_, recipe.build().bytes);
    EXPECT_EQ(load(p.get(), package_), 1004u);
    EXPECT_EQ(payload_loaded(p.get()), 0);
}

// What the directory can hold bounds what loading takes: records never share a byte, with each other
// or with the custom data area, and the groups' chains hold no more files than the trailer counts.
// Otherwise a file of a few hundred kilobytes could load records by the hundred thousand.
TEST_F(PayloadFormatTest, DirectoryBoundsTheRecordsLoaded)
{
    PackageSpec recipe = small_package();
    // A fourth file record in alpha that no chain reaches, placed where the cases below can link
    // to it.
    recipe.files.push_back({"four", "alpha", "four.txt", "4444", 0, 0100644, true}); // in no chain
    // 400 zero bytes of custom data give the custom area a real range inside the directory for the
    // last case.
    recipe.custom = std::string(400, '\0');
    const Layout sound = recipe.build();
    // Makes alpha's chain three files long, its last one at a position of the directory.
    const auto chain_alpha_to = [](Layout &l, size_t at) {
        l.group_u32(0, G_FILE_COUNT, 3);
        put_i32(l.bytes, l.file_at[1] + F_NEXT, int32_t(at) - int32_t(l.file_at[1]));
    };
    const std::vector<HostileLoad> cases = {
        {"the record outside every chain chained and counted (control)",
         [&](Layout &l) {
             // Chaining the extra record and raising the trailer's file count to 4 together make a
             // sound package, so each of the other cases is refused for its single difference.
             chain_alpha_to(l, l.file_at[3]);
             l.trailer_u32(T_FILES, 4);
         },
         0},
        {"the chains hold more files than the trailer counts", [&](Layout &l) { chain_alpha_to(l, l.file_at[3]); },
         1004},
        {"a file record overlaps the one before it",
         [&](Layout &l) {
             // 176 bytes, half a record, past file 1's start, so the new record shares bytes with
             // file 1.
             chain_alpha_to(l, l.file_at[1] + 176);
             l.trailer_u32(T_FILES, 4);
         },
         1004},
        {"a file record overlaps a group record",
         [&](Layout &l) {
             // Eight bytes into the first group record.
             chain_alpha_to(l, l.group_at[0] + 8);
             l.trailer_u32(T_FILES, 4);
         },
         1004},
        {"a file record lies in the custom data area",
         [&](Layout &l) {
             // The record would start at the custom data, which the directory bounds keep apart
             // from records.
             chain_alpha_to(l, l.custom_at);
             l.trailer_u32(T_FILES, 4);
         },
         1004},
    };
    for (const HostileLoad &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t bytes = memory_allocated(), blocks = memory_block_count();
        {
            Layout l = sound;
            c.mutate(l);
            // load_image checks load's result against the case's expected code.
            PayloadPtr p = load_image(l.bytes, c.expected);
            // A success loads four files and two groups; a refusal leaves both maps empty.
            EXPECT_EQ(hashmap_count(p->files), c.expected ? 0u : 4u);
            EXPECT_EQ(hashmap_count(p->groups), c.expected ? 0u : 2u);
            EXPECT_EQ(payload_loaded(p.get()), c.expected ? 0 : 1);
        }
        EXPECT_EQ(memory_allocated(), bytes) << "leak";
        EXPECT_EQ(memory_block_count(), blocks) << "leak";
    }
}

// ======================================================================================
// Rewriting the custom data in place
// ======================================================================================

struct UpdateCase
{
    // Label shown in the trace.
    const char *what;
    std::string data;                     // the record's custom data
    std::function<void(Layout &)> mutate; // applied to the file first
    // What payload_update_custom_data must return.
    uint32_t expected;
};

TEST_F(PayloadFormatTest, UpdatingCustomDataInPlace)
{
    PackageSpec recipe = small_package();
    // The package's custom area is these 16 bytes. New data may use all of it or less, but not
    // more.
    recipe.custom = "0123456789ABCDEF";
    // 16 bytes fit exactly and 17 bytes get 1006. With no data the call succeeds and writes
    // nothing, since set_custom is skipped.
    const std::vector<UpdateCase> cases = {
        {"smaller data", "NEWDATA!", [](Layout &) {}, 0},
        {"data that fills the area", "abcdefghijklmnop", [](Layout &) {}, 0},
        {"no data", "", [](Layout &) {}, 0},
        {"data larger than the area", "abcdefghijklmnopq", [](Layout &) {}, 1006},
        {"wrong magic", "NEWDATA!", [](Layout &l) { put_text(l.bytes, l.trailer, 8, "other"); }, 1004},
        {"custom size beyond the directory", "NEWDATA!",
         [](Layout &l) { l.trailer_u32(T_CUSTOM_SIZE, l.dir_size() + 8); }, 1004},
        {"directory beyond the file", "NEWDATA!",
         [](Layout &l) { l.trailer_u32(T_DIRECTORY, uint32_t(l.bytes.size())); }, 1004},
        {"custom size beyond the file", "NEWDATA!", [](Layout &l) { l.trailer_u32(T_CUSTOM_SIZE, 0xFFFFFFF0u); }, 1004},
        {"shorter than a trailer", "NEWDATA!", [](Layout &l) { l.bytes.resize(40); }, 1004},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh image per case, because successful cases rewrite the file.
        Layout l = recipe.build();
        c.mutate(l);
        write_file(package_, l.bytes);
        PayloadPtr p = make_payload();
        if (!c.data.empty())
            set_custom(p.get(), c.data);
        testing::internal::CaptureStderr();
        Str path(package_.string());
        EXPECT_EQ(payload_update_custom_data(p.get(), path.get()), c.expected);
        const std::string message = testing::internal::GetCapturedStderr();
        // A success replaces only the first data.size() bytes of the area and keeps the old bytes
        // after them; every failure must leave the file byte for byte as written.
        std::string expected = l.bytes;
        if (c.expected == 0)
            expected.replace(l.custom_at, c.data.size(), c.data);
        EXPECT_EQ(read_file(package_), expected);
        if (c.expected == 1006) {
            // A too-small area is reported on stderr as well as by the 1006 return.
            EXPECT_NE(message.find("File custom data area is too small"), std::string::npos) << message;
        }
    }

    // The stream form, and a file that cannot be opened.
    Layout l = recipe.build();
    write_file(package_, l.bytes);
    PayloadPtr p = make_payload();
    set_custom(p.get(), "XY");
    // r+b opens the existing file for reading and writing without truncating it, which the
    // in-place rewrite needs.
    FILE *stream = fopen(package_.c_str(), "r+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(payload_update_custom_data_handle(p.get(), stream), 0u);
    fclose(stream);
    // Only the first two bytes of the 16-byte area change; the old custom data keeps the rest.
    EXPECT_EQ(read_file(package_).substr(l.custom_at, 16), "XY23456789ABCDEF");
    testing::internal::CaptureStderr();
    Str missing((base_ / "missing.bin").string());
    // An update to a file that cannot be opened gives 1006, reports it, and does not create the
    // file.
    EXPECT_EQ(payload_update_custom_data(p.get(), missing.get()), 1006u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open file"), std::string::npos);
    EXPECT_FALSE(fs::exists(base_ / "missing.bin"));
}

} // namespace

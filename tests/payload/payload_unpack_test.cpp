// Tests of unpacking: paths, links and parent chains that a package names never carry a write
// outside the unpack root, cleaning removes only what unpacking made, and copying on a pool of
// threads leaves and reports exactly what one thread does.

#include "payload_fixture.h"

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <set>

namespace {

using namespace payloadfixture;

// ======================================================================================
// Unpacking stays below the root
// ======================================================================================

struct PathCase
{
    std::string what;
    std::string group_path, source;
    std::optional<std::string> parent_path; // a parent group with this path
    uint32_t expected;
    std::string lands; // for an accepted path: where the file is written, relative to the root
};

TEST_F(PayloadFormatTest, PathsThatLeaveTheRootAreRefused)
{
    const std::string keep = lib(sentinel_ / "keep.txt"); // \tmp\...\sentinel\keep.txt
    const std::string share = "\\\\" + keep.substr(1);    // \\tmp\...: //tmp/... on Linux
    const std::vector<PathCase> cases = {
        {"source climbs out with ..", "atk", "..\\..\\sentinel\\keep.txt", {}, 1006, ""},
        {"source climbs out after a subdirectory", "atk", "x\\..\\..\\..\\sentinel\\keep.txt", {}, 1006, ""},
        {"source climbs out from the root", "", "..\\sentinel\\keep.txt", {}, 1006, ""},
        {"source absolute with backslashes", "atk", keep, {}, 1006, ""},
        {"source absolute with slashes", "atk", (sentinel_ / "keep.txt").string(), {}, 1006, ""},
        {"source with a drive", "atk", "C:\\evil.txt", {}, 1006, ""},
        {"source relative to a drive", "atk", "C:evil.txt", {}, 1006, ""},
        {"source on a server share", "atk", share, {}, 1006, ""},
        {"group path climbs out", "..\\sentinel", "keep.txt", {}, 1006, ""},
        {"group path absolute", lib(sentinel_), "keep.txt", {}, 1006, ""},
        {"group path with a drive", "C:\\temp", "keep.txt", {}, 1006, ""},
        {"group path on a server share", "\\\\" + lib(sentinel_).substr(1), "keep.txt", {}, 1006, ""},
        {"parent group path climbs out", "sentinel", "keep.txt", std::string(".."), 1006, ""},
        {"parent group path absolute", "keep.txt", "x.txt", lib(sentinel_), 1006, ""},
        {"empty source path: the group directory itself", "atk", "", {}, 1006, ""},
        {"empty source and group path: the root itself", "", "", {}, 1006, ""},
        {"source folds a\\..\\b", "atk", "a\\..\\evil.txt", {}, 0, "atk/evil.txt"},
        {"source with a dot", "atk", ".\\evil.txt", {}, 0, "atk/evil.txt"},
        {"source climbs from the group into the root", "atk", "..\\evil.txt", {}, 0, "evil.txt"},
        {"group path folds", "x\\..\\atk", "evil.txt", {}, 0, "atk/evil.txt"},
    };

    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t bytes = memory_allocated(), blocks = memory_block_count();
        {
            PackageSpec recipe;
            recipe.groups = {{"okg", "okdir", ""}, {"atk", c.group_path, c.parent_path ? "up" : ""}};
            if (c.parent_path)
                recipe.groups.push_back({"up", *c.parent_path, ""});
            recipe.files = {{"ok", "okg", "ok.txt", "fine"}, {"evil", "atk", c.source, "EVIL"}};
            PayloadPtr p = load_image(recipe.build().bytes);
            ASSERT_EQ(payload_loaded(p.get()), 1) << "paths are only judged when unpacking";

            testing::internal::CaptureStderr();
            EXPECT_EQ(unpack(p.get(), "", root()), c.expected) << "unpacking everything";
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_EQ(read_file(root_ / "okdir" / "ok.txt"), "fine") << "the other files are still unpacked";
            if (c.expected != 0) {
                EXPECT_FALSE(message.empty()) << "a refusal is reported";
            } else {
                EXPECT_EQ(read_file(root_ / c.lands), "EVIL");
            }
            testing::internal::CaptureStderr();
            EXPECT_EQ(unpack(p.get(), "evil", root()), c.expected) << "unpacking the one file";
            EXPECT_EQ(unpack(p.get(), "atk", root()), c.expected) << "unpacking its group";
            testing::internal::GetCapturedStderr();
            EXPECT_FALSE(fs::exists("C:evil.txt"));
            expect_sentinel_untouched();
            expect_nothing_beside_root();

            testing::internal::CaptureStderr();
            EXPECT_EQ(clean(p.get(), "", root()), 0u);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(snapshot(root_).empty()) << "cleaning removes what unpacking created";
            expect_sentinel_untouched();
        }
        EXPECT_EQ(memory_allocated(), bytes) << "leak";
        EXPECT_EQ(memory_block_count(), blocks) << "leak";
    }
}

struct LinkCase
{
    const char *what;
    std::function<void(const fs::path &root, const fs::path &sentinel)> plant;
    bool nested; // the file's group sits below a parent group "top"
    uint32_t expected;
};

// Links planted inside the root never carry a write outside it.
TEST_F(PayloadFormatTest, LinksInsideTheRootAreNotFollowed)
{
    const std::vector<LinkCase> cases = {
        {"group directory is a link to an outside directory",
         [](const fs::path &r, const fs::path &s) { fs::create_directory_symlink(s, r / "grp"); }, false, 1006},
        {"file is a link to an outside file",
         [](const fs::path &r, const fs::path &s) {
             fs::create_directory(r / "grp");
             fs::create_symlink(s / "keep.txt", r / "grp" / "keep.txt");
         },
         false, 1006},
        {"file is a link to a missing outside file",
         [](const fs::path &r, const fs::path &s) {
             fs::create_directory(r / "grp");
             fs::create_symlink(s / "new.txt", r / "grp" / "keep.txt");
         },
         false, 1006},
        {"parent group directory is a link to an outside directory",
         [](const fs::path &r, const fs::path &s) { fs::create_directory_symlink(s, r / "top"); }, true, 1006},
        {"file is a hard link to an outside file",
         [](const fs::path &r, const fs::path &s) {
             fs::create_directory(r / "grp");
             fs::create_hard_link(s / "keep.txt", r / "grp" / "keep.txt");
         },
         false, 0},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.what);
        {
            PackageSpec recipe;
            recipe.groups = {{"grp", "grp", c.nested ? "top" : ""}};
            if (c.nested)
                recipe.groups.push_back({"top", "top", ""});
            recipe.files = {{"keep", "grp", "keep.txt", "PAYLOAD"}, {"new", "grp", "new.txt", "NEW"}};
            PayloadPtr p = load_image(recipe.build().bytes);
            c.plant(root_, sentinel_);
            const auto planted = snapshot(root_);

            testing::internal::CaptureStderr();
            EXPECT_EQ(unpack(p.get(), "", root()), c.expected);
            testing::internal::GetCapturedStderr();
            expect_sentinel_untouched();
            EXPECT_FALSE(fs::exists(sentinel_ / "grp"));
            if (c.expected == 0) {
                EXPECT_EQ(read_file(root_ / "grp" / "keep.txt"), "PAYLOAD");
            }

            testing::internal::CaptureStderr();
            EXPECT_EQ(clean(p.get(), "", root()), 0u);
            testing::internal::GetCapturedStderr();
            expect_sentinel_untouched();
            if (c.expected != 0) {
                EXPECT_EQ(snapshot(root_), planted) << "cleaning leaves the planted links alone";
            }
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::create_directory(root_);
    }
}

// A directory that unpacking created and that was replaced by a link afterwards is not followed by
// cleaning.
TEST_F(PayloadFormatTest, CleaningDoesNotFollowALinkPlantedAfterUnpacking)
{
    PackageSpec recipe;
    recipe.groups = {{"grp", "grp", ""}};
    recipe.files = {{"keep", "grp", "keep.txt", "PAYLOAD"}};
    PayloadPtr p = load_image(recipe.build().bytes);
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    ASSERT_EQ(read_file(root_ / "grp" / "keep.txt"), "PAYLOAD");
    fs::remove_all(root_ / "grp");
    fs::create_directory_symlink(sentinel_, root_ / "grp");
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    expect_sentinel_untouched();
    EXPECT_TRUE(fs::is_symlink(root_ / "grp"));
}

// The root itself renamed away after unpacking and something put under its name (a link to other
// files, or another directory holding files of the same names): cleaning by that name refuses and
// removes nothing there; through a descriptor held since unpacking it removes the unpacked files
// wherever they went.
struct SwappedRootCase
{
    const char *what;
    bool link;        // a link to a directory of theirs takes the root's name, else that directory
    bool throughHeld; // the root is given as /proc/self/fd/N of the root opened before the swap
};

void PrintTo(const SwappedRootCase &c, std::ostream *out)
{
    *out << c.what;
}

class SwappedRootTest : public PayloadFormatTest, public testing::WithParamInterface<SwappedRootCase>
{};

TEST_P(SwappedRootTest, CleaningNeverRemovesWhatTookTheRootsName)
{
    const SwappedRootCase &c = GetParam();
    PackageSpec recipe;
    recipe.groups = {{"grp", "grp", ""}};
    recipe.files = {{"keep", "grp", "keep.txt", "PAYLOAD"}};
    PayloadPtr p = load_image(recipe.build().bytes);
    const int held = open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string given = c.throughHeld ? "/proc/self/fd/" + std::to_string(held) : root();
    ASSERT_EQ(unpack(p.get(), "", given), 0u);

    const fs::path moved = base_ / "moved";
    const fs::path theirs = base_ / "theirs";
    fs::rename(root_, moved);
    fs::create_directories(theirs / "grp");
    write_file(theirs / "grp" / "keep.txt", "theirs");
    if (c.link) {
        fs::create_directory_symlink(theirs, root_);
    } else {
        fs::rename(theirs, root_);
    }
    const std::map<std::string, std::string> replacement = snapshot(root_);
    ASSERT_EQ(read_file(root_ / "grp" / "keep.txt"), "theirs");
    testing::internal::CaptureStderr();
    const uint32_t result = clean(p.get(), "", given);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot(root_), replacement) << "what took the root's name stays whole";
    EXPECT_EQ(read_file(root_ / "grp" / "keep.txt"), "theirs");
    if (c.throughHeld) {
        EXPECT_EQ(result, 0u) << message;
        EXPECT_TRUE(snapshot(moved).empty()) << "the unpacked files went where they were moved";
    } else {
        EXPECT_EQ(result, 1006u);
        EXPECT_NE(message.find("it is no longer the directory that was unpacked into"), std::string::npos) << message;
        EXPECT_EQ(read_file(moved / "grp" / "keep.txt"), "PAYLOAD");
    }
    close(held);
    if (c.link)
        fs::remove(root_);
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedRootTest,
                         testing::Values(SwappedRootCase{"LinkByName", true, false},
                                         SwappedRootCase{"DirectoryByName", false, false},
                                         SwappedRootCase{"LinkThroughTheHeldDescriptor", true, true},
                                         SwappedRootCase{"DirectoryThroughTheHeldDescriptor", false, true}),
                         [](const auto &test) { return std::string(test.param.what); });

struct ParentCase
{
    const char *what;
    std::vector<GroupSpec> groups; // the file belongs to the first
};

// Parent chains that never reach a top group end with a report instead of a hang; the file still
// lands inside the root and cleaning takes away what unpacking made.
TEST_F(PayloadFormatTest, ParentCyclesAndMissingParentsEnd)
{
    const std::vector<ParentCase> cases = {
        {"two groups are each other's parent", {{"a", "pa", "b"}, {"b", "pb", "a"}}},
        {"a group is its own parent", {{"s", "ps", "s"}}},
        {"three groups in a ring", {{"a", "pa", "c"}, {"b", "pb", "a"}, {"c", "pc", "b"}}},
        {"a missing parent", {{"m", "pm", "nosuch"}}},
    };
    for (const ParentCase &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t bytes = memory_allocated(), blocks = memory_block_count();
        {
            PackageSpec recipe;
            recipe.groups = c.groups;
            recipe.files = {{"f", c.groups[0].name, "f.txt", "data"}};
            PayloadPtr p = load_image(recipe.build().bytes);
            testing::internal::CaptureStderr();
            EXPECT_EQ(unpack(p.get(), "", root()), 0u);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_NE(message.find("Payload group does not exist :"), std::string::npos) << message;
            int found = 0;
            for (const auto &[path, what] : snapshot(root_))
                if (fs::path(path).filename() == "f.txt" && what == "f:data")
                    ++found;
            EXPECT_EQ(found, 1) << "the file lands below the root";
            testing::internal::CaptureStderr();
            EXPECT_EQ(clean(p.get(), "", root()), 0u);
            testing::internal::GetCapturedStderr();
            const auto left = snapshot(root_);
            EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : left.begin()->first);
            expect_sentinel_untouched();
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
        fs::create_directory(root_);
        EXPECT_EQ(memory_allocated(), bytes) << "leak";
        EXPECT_EQ(memory_block_count(), blocks) << "leak";
    }
}

// ======================================================================================
// Unpacking and cleaning
// ======================================================================================

// A file that cannot be written is reported with the system's reason, on a line of its own.
TEST_F(PayloadFormatTest, AnUnpackFailureSaysWhy)
{
    PackageSpec recipe;
    recipe.groups = {{"docs", "docs", ""}};
    recipe.files = {{"manual", "docs", "manual.txt", "manual"}};
    const Layout l = recipe.build();
    PayloadPtr p = load_image(l.bytes);
    fs::create_directories(root_ / "docs" / "manual.txt");
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "", root()), 1006u);
    const std::string message = testing::internal::GetCapturedStderr();
    const std::string expected =
        "Could not open output file for write: " + root() + "/docs/manual.txt: " + strerror(EISDIR) + "\n";
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
}

TEST_F(PayloadFormatTest, UnpackingByNameGroupAndEverything)
{
    PackageSpec recipe;
    recipe.groups = {{"bin", "bin", ""}, {"tools", "tools", "bin"}, {"docs", "docs", ""}};
    recipe.files = {{"tool", "bin", "tool.sh", "tool"},
                    {"plugin", "tools", "plugin.so", "plugin"},
                    {"manual", "docs", "manual.txt", "manual"}};
    const Layout l = recipe.build();

    PayloadPtr fresh = make_payload();
    EXPECT_EQ(unpack(fresh.get(), "", root()), 1007u) << "not loaded";
    EXPECT_EQ(clean(fresh.get(), "", root()), 0u);
    EXPECT_EQ(size_of(fresh.get(), "", 1), 0);

    PayloadPtr p = load_image(l.bytes);
    EXPECT_EQ(unpack(p.get(), "nosuch", root()), 1001u);
    EXPECT_TRUE(snapshot(root_).empty());

    ASSERT_EQ(unpack(p.get(), "tool", root()), 0u);
    EXPECT_EQ(snapshot(root_), (std::map<std::string, std::string>{{"bin", "d"}, {"bin/tool.sh", "f:tool"}}));

    ASSERT_EQ(unpack(p.get(), "bin", root()), 0u);
    EXPECT_FALSE(fs::exists(root_ / "bin" / "tools")) << "a group leaves out its child groups' files";

    EXPECT_EQ(clean(p.get(), "nosuch", root()), 0u);
    EXPECT_EQ(snapshot(root_).size(), 2u) << "an unknown name removes nothing";

    // A stream given by the caller is used and left open.
    FILE *stream = fopen(package_.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    {
        Str name("tools"), r(root());
        EXPECT_EQ(payload_unpack_handle(p.get(), name.get(), r.get(), stream), 0u);
    }
    EXPECT_EQ(read_file(root_ / "bin" / "tools" / "plugin.so"), "plugin");
    EXPECT_EQ(fseek(stream, 0, SEEK_SET), 0) << "the caller's stream is still open";
    fclose(stream);

    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(read_file(root_ / "docs" / "manual.txt"), "manual");
    EXPECT_EQ(clean(p.get(), "docs", root()), 0u);
    EXPECT_FALSE(fs::exists(root_ / "docs"));
    EXPECT_TRUE(fs::exists(root_ / "bin" / "tool.sh"));
    EXPECT_EQ(clean(p.get(), "tool", root()), 0u);
    EXPECT_FALSE(fs::exists(root_ / "bin" / "tool.sh"));
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

// A group directory is marked as created only when creating it worked: here its parent directory is
// missing, so a directory made there later by someone else survives cleaning.
TEST_F(PayloadFormatTest, GroupIsMarkedOnlyWhenItsDirectoryWasCreated)
{
    PackageSpec recipe;
    recipe.groups = {{"deep", "p\\q", ""}};
    recipe.files = {{"f", "deep", "f.txt", "x"}};
    PayloadPtr p = load_image(recipe.build().bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "", root()), 1006u);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(root_ / "p"));
    const unsigned char *g = group_record(p.get(), "deep");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(get_u32(g, G_FLAGS) & 2u, 0u);
    fs::create_directories(root_ / "p" / "q");
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(fs::is_directory(root_ / "p" / "q"));
}

// Cleaning everything takes away nested group directories whatever the order of the groups: here the
// parent ("readme", bucket 4) comes before its child ("config", bucket 14), so the parent's directory
// still holds the child's when it is first met.
TEST_F(PayloadFormatTest, CleaningEverythingRemovesNestedGroupDirectories)
{
    PackageSpec recipe;
    recipe.groups = {{"readme", "outer", ""}, {"config", "inner", "readme"}};
    recipe.files = {{"a", "readme", "a.txt", "a"}, {"b", "config", "b.txt", "b"}};
    PayloadPtr p = load_image(recipe.build().bytes);
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(snapshot(root_),
              (std::map<std::string, std::string>{
                  {"outer", "d"}, {"outer/a.txt", "f:a"}, {"outer/inner", "d"}, {"outer/inner/b.txt", "f:b"}}));
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The path of a chain of directories named "d", levels deep, below a directory.
fs::path nested(const fs::path &directory, size_t levels)
{
    fs::path out = directory;
    for (size_t i = 0; i < levels; ++i)
        out /= "d";
    return out;
}

struct ChainCase
{
    const char *what;
    std::string top_parent; // the parent that the topmost group of the chain names
    size_t levels;          // directories from the root down to the deepest group's
};

// However deeply groups nest, a run resolves each group's directory once: a chain whose top names a
// missing parent, or closes a ring, is reported once per run and not once per file, and every file
// lands at its depth. The chain is longer than the first table of groups that a run makes.
TEST_F(PayloadFormatTest, DeepGroupChainsAreResolvedOncePerRun)
{
    constexpr size_t kDepth = 120, kFiles = 30, kMiddle = 60;
    const std::vector<ChainCase> cases = {
        {"the top has no parent", "", kDepth},
        {"the top names a missing parent", "missing", kDepth},
        {"the top two groups are each other's parent", "g1", kDepth - 1},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.what);
        PackageSpec recipe;
        for (size_t i = 0; i < kDepth; ++i)
            recipe.groups.push_back({"g" + std::to_string(i), "d", i ? "g" + std::to_string(i - 1) : c.top_parent});
        for (size_t k = 0; k < kFiles; ++k)
            recipe.files.push_back({"f" + std::to_string(k), "g" + std::to_string(kDepth - 1),
                                    "f" + std::to_string(k) + ".txt", "data " + std::to_string(k)});
        recipe.files.push_back({"middle", "g" + std::to_string(kMiddle), "middle.txt", "middle"});
        PayloadPtr p = load_image(recipe.build().bytes);
        const size_t reports = c.top_parent.empty() ? 0 : 1;

        testing::internal::CaptureStderr();
        EXPECT_EQ(unpack(p.get(), "", root()), 0u);
        EXPECT_EQ(occurrences(testing::internal::GetCapturedStderr(), "Payload group does not exist :"), reports);
        const fs::path deepest = nested(root_, c.levels);
        for (size_t k = 0; k < kFiles; ++k)
            EXPECT_EQ(read_file(deepest / ("f" + std::to_string(k) + ".txt")), "data " + std::to_string(k)) << k;
        EXPECT_EQ(read_file(nested(root_, c.levels - (kDepth - 1 - kMiddle)) / "middle.txt"), "middle");

        testing::internal::CaptureStderr();
        EXPECT_EQ(clean(p.get(), "", root()), 0u);
        EXPECT_EQ(occurrences(testing::internal::GetCapturedStderr(), "Payload group does not exist :"), reports);
        EXPECT_TRUE(snapshot(root_).empty()) << "cleaning removes every level";
    }
}

// A group's path is folded onto its parents' directories, also where it climbs back through them:
// every file lands where the whole path leads, and cleaning removes exactly the directories that
// unpacking made.
TEST_F(PayloadFormatTest, GroupPathsFoldAcrossTheirParents)
{
    PackageSpec recipe;
    recipe.groups = {{"a", "a\\b\\c", ""}, {"b", "..\\x", "a"},   {"c", "..\\..\\y\\z", "b"}, {"d", "", "c"},
                     {"e", "..", "d"},     {"f", "z\\.\\w", "e"}, {"g", "..\\..\\..", "f"}};
    const char *groups[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (const char *group : groups)
        recipe.files.push_back({std::string("in-") + group, group, std::string(group) + ".txt", group});
    PayloadPtr p = load_image(recipe.build().bytes);
    fs::create_directories(root_ / "a" / "b");
    fs::create_directories(root_ / "a" / "y");
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(snapshot(root_), (std::map<std::string, std::string>{{"a", "d"},
                                                                   {"a/b", "d"},
                                                                   {"a/b/c", "d"},
                                                                   {"a/b/c/a.txt", "f:a"},
                                                                   {"a/b/x", "d"},
                                                                   {"a/b/x/b.txt", "f:b"},
                                                                   {"a/g.txt", "f:g"},
                                                                   {"a/y", "d"},
                                                                   {"a/y/e.txt", "f:e"},
                                                                   {"a/y/z", "d"},
                                                                   {"a/y/z/c.txt", "f:c"},
                                                                   {"a/y/z/d.txt", "f:d"},
                                                                   {"a/y/z/w", "d"},
                                                                   {"a/y/z/w/f.txt", "f:f"}}));
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_EQ(snapshot(root_), (std::map<std::string, std::string>{{"a", "d"}, {"a/b", "d"}, {"a/y", "d"}}));
}

// A directory below the root is only made while its path stays within what the system can open by
// name: a deeper group and its files are refused with a message, the others are unpacked.
TEST_F(PayloadFormatTest, PathsLongerThanTheSystemOpensAreRefused)
{
    const std::string name(200, 'n');
    constexpr size_t kDepth = 25; // 25 x 201 bytes: past 4096
    PackageSpec recipe;
    for (size_t i = 0; i < kDepth; ++i)
        recipe.groups.push_back({"g" + std::to_string(i), name, i ? "g" + std::to_string(i - 1) : ""});
    recipe.files = {{"near", "g0", "near.txt", "near"}, {"far", "g" + std::to_string(kDepth - 1), "far.txt", "far"}};
    PayloadPtr p = load_image(recipe.build().bytes);

    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "", root()), 1006u);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("Payload path is too long for the target directory"), std::string::npos) << message;
    EXPECT_EQ(read_file(root_ / name / "near.txt"), "near");
    size_t longest = 0, files = 0;
    for (const auto &[path, what] : snapshot(root_)) {
        longest = std::max(longest, (root_ / path).string().size());
        files += what[0] == 'f';
    }
    EXPECT_LT(longest, size_t(PATH_MAX));
    EXPECT_EQ(files, 1u) << "the far file is not written";
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "far", root()), 1006u);
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

// Cleaning everything removes every file that unpacking created, also one whose group record is
// missing (it was unpacked below the root itself).
TEST_F(PayloadFormatTest, CleaningEverythingRemovesFilesWithoutAGroupRecord)
{
    PackageSpec recipe;
    recipe.groups = {{"g", "gdir", ""}};
    recipe.files = {{"kept", "g", "kept.txt", "kept"}, {"lost", "g", "lost.txt", "lost"}};
    Layout l = recipe.build();
    l.file_text(1, F_GROUP, 32, "nosuch"); // still in g's chain, naming a group that does not exist
    PayloadPtr p = load_image(l.bytes);
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(snapshot(root_),
              (std::map<std::string, std::string>{{"gdir", "d"}, {"gdir/kept.txt", "f:kept"}, {"lost.txt", "f:lost"}}));
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

// Data offset and size beyond the package's end: the copy comes up short, which is an error, and the
// partial file still counts as created. A size of 0 never reads.
TEST_F(PayloadFormatTest, TruncatedPackageGivesAShortCopy)
{
    Layout l = small_package().build();
    l.file_u32(1, F_DATA_OFFSET, uint32_t(l.bytes.size() - 10));
    l.file_u32(1, F_DATA_SIZE, 100);
    l.file_u32(0, F_DATA_OFFSET, 0xFFFFFFF0u);
    l.file_u32(0, F_DATA_SIZE, 5);
    l.file_u32(2, F_DATA_OFFSET, 0xFFFFFFFFu);
    l.file_u32(2, F_DATA_SIZE, 0);
    const std::string tail = l.bytes.substr(l.bytes.size() - 10);
    PayloadPtr p = load_image(l.bytes);

    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "two", root()), 1006u);
    EXPECT_EQ(unpack(p.get(), "one", root()), 1006u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(root_ / "a" / "two.txt"), tail);
    EXPECT_TRUE(fs::exists(root_ / "a" / "one.txt"));
    EXPECT_EQ(unpack(p.get(), "three", root()), 0u);
    EXPECT_EQ(fs::file_size(root_ / "b" / "three.txt"), 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "", root()), 1006u) << "everything: some file failed";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty()) << "partial files are removed too";
}

// An empty root means the platform's temporary directory.
TEST_F(PayloadFormatTest, EmptyRootIsTheTemporaryDirectory)
{
    const fs::path tmp = base_ / "root" / "tmp";
    fs::create_directory(tmp);
    PackageSpec recipe;
    recipe.groups = {{"g", "gdir", ""}};
    recipe.files = {{"f", "g", "f.txt", "temp"}};
    PayloadPtr p = load_image(recipe.build().bytes);
    {
        EnvironmentGuard env("TMPDIR", tmp.string());
        ASSERT_EQ(unpack(p.get(), "", ""), 0u);
        EXPECT_EQ(read_file(tmp / "gdir" / "f.txt"), "temp");
        EXPECT_EQ(clean(p.get(), "", ""), 0u);
        EXPECT_TRUE(snapshot(tmp).empty());
    }
}

TEST_F(PayloadFormatTest, SizesUseSixtyFourBits)
{
    Layout l = small_package().build();
    l.trailer_u32(T_DATA, 7484446);
    l.file_u32(0, F_DATA_SIZE, 0xFFFFFFFFu);
    l.group_u32(0, G_TOTAL, 0x80000000u);
    PayloadPtr p = load_image(l.bytes);
    EXPECT_EQ(size_of(p.get(), "", 1024), 7309);
    EXPECT_EQ(size_of(p.get(), "", 1), 7484446);
    EXPECT_EQ(size_of(p.get(), "one", 1), 4294967295LL);
    EXPECT_EQ(size_of(p.get(), "one", INT32_MAX), 2);
    EXPECT_EQ(size_of(p.get(), "alpha", 1), 2147483648LL);
    EXPECT_EQ(size_of(p.get(), "alpha", 1024), 2097152);
    EXPECT_EQ(size_of(p.get(), "three", 1), 3);
    EXPECT_EQ(size_of(p.get(), "nosuch", 1), 0);
    EXPECT_EQ(size_of(p.get(), "", 0), 0);
    EXPECT_EQ(size_of(p.get(), "", -1024), 0);
    EXPECT_EQ(size_of(p.get(), "one", INT32_MIN), 0);
}

// ======================================================================================
// Copying on several threads
// ======================================================================================

// Every entry below a directory, without following links: "d" for a directory, "l:<target>" for a
// link, and for a file its size, a digest of its bytes and its permission bits.
std::map<std::string, std::string> fingerprint(const fs::path &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &[path, what] : snapshot(dir)) {
        if (what[0] != 'f') {
            out[path] = what;
            continue;
        }
        uint64_t digest = 1469598103934665603ull;
        for (size_t i = 2; i < what.size(); ++i)
            digest = (digest ^ uint8_t(what[i])) * 1099511628211ull;
        std::ostringstream text;
        text << "f:" << what.size() - 2 << ":" << std::hex << digest << ":" << std::oct
             << (mode_of(dir / path) & 07777);
        out[path] = text.str();
    }
    return out;
}

// What one run of unpacking and cleaning gives: every result code, every message (with the root
// written as <root>), the tree after unpacking and after cleaning, and the flag words of every
// record in map order.
struct UnpackOutcome
{
    std::vector<uint32_t> codes;
    std::string messages;
    std::map<std::string, std::string> unpacked, cleaned;
    std::vector<uint32_t> file_flags, group_flags;
    std::vector<std::string> sources; // each file's output name, in file-map order
};

std::vector<uint32_t> flags_in_order(hashmap *map, size_t offset)
{
    std::vector<uint32_t> out;
    hashmapiter *it = hashmap_begin(map);
    for (bool more = !hashmapiter_is_end(it); more; more = hashmapiter_next(it))
        out.push_back(get_u32(static_cast<const unsigned char *>(hashmapiter_dereference(it)), offset));
    hashmapiter_uninit(it);
    return out;
}

std::string with_root_named(std::string text, const std::string &root)
{
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
        text.replace(at, root.size(), "<root>");
    return text;
}

std::vector<std::string> sources_in_order(hashmap *map)
{
    std::vector<std::string> out;
    hashmapiter *it = hashmap_begin(map);
    for (bool more = !hashmapiter_is_end(it); more; more = hashmapiter_next(it))
        out.emplace_back(reinterpret_cast<const char *>(hashmapiter_dereference(it)) + F_SOURCE);
    hashmapiter_uninit(it);
    return out;
}

struct PoolCase
{
    const char *what;
    PackageSpec recipe;
    std::vector<std::string> names;                  // unpacked in turn; "" is everything
    std::function<void(Layout &)> bend;              // damage done to the image
    std::function<void(const fs::path &root)> plant; // what the root holds before unpacking
    // The largest file that unpacking may write (0: no limit), and the outputs that must then be
    // reported as failed, each once, in file-map order.
    rlim_t size_limit;
    std::set<std::string> failing;
};

PoolCase nested_tree()
{
    PoolCase c{
        "groups of all sizes, unpacked whole, by group and by file, then again over themselves", {}, {}, {}, {}, 0, {}};
    c.recipe.groups = {
        {"bin", "bin", ""}, {"tools", "tools", "bin"}, {"en", "en", "docs"}, {"top", "", ""}, {"docs", "docs", ""}};
    const char *groups[] = {"bin", "tools", "en", "top"};
    for (size_t i = 0; i < 48; ++i)
        c.recipe.files.push_back({"file" + std::to_string(i), groups[i % 4], "f" + std::to_string(i) + ".dat",
                                  payload_bytes(i), 0, 0100600u | (i % 3 ? 0755u : 0644u)});
    c.names = {"", "bin", "file5", "tools", ""};
    return c;
}

PoolCase many_files()
{
    PoolCase c{"more files than the pool holds at once", {}, {""}, {}, {}, 0, {}};
    c.recipe.groups = {{"a", "a", ""}, {"b", "b", ""}, {"c", "c", ""}};
    for (size_t i = 0; i < 400; ++i)
        c.recipe.files.push_back({"n" + std::to_string(i), std::string(1, char('a' + i % 3)), std::to_string(i),
                                  pattern_bytes(16384 + i % 100, unsigned(i))});
    return c;
}

PoolCase same_output()
{
    PoolCase c{"several records write the same file", {}, {"", ""}, {}, {}, 0, {}};
    c.recipe.groups = {{"g", "g", ""}, {"h", "g\\..\\g", ""}};
    c.recipe.files = {{"first", "g", "same.bin", pattern_bytes(200000, 1)},
                      {"between", "g", "other.bin", pattern_bytes(50000, 2)},
                      {"second", "h", "same.bin", pattern_bytes(30000, 3)},
                      {"third", "g", "x\\..\\same.bin", pattern_bytes(17000, 4)},
                      {"small", "h", "same.bin", "tiny"}};
    return c;
}

PoolCase failures()
{
    PoolCase c{"failures between files that work", {}, {"", "refused", "docs", ""}, {}, {}, 0, {}};
    c.recipe.groups = {{"docs", "docs", ""},     {"deep", "p\\q", ""},     {"orphan", "o", "nosuch"},
                       {"ring1", "r1", "ring2"}, {"ring2", "r2", "ring1"}, {"out", "..\\..\\out", ""},
                       {"linked", "linked", ""}, {"taken", "taken", ""}};
    c.recipe.files = {
        {"before", "docs", "before.txt", pattern_bytes(70000, 1)},
        {"refused", "docs", "..\\..\\escape.txt", pattern_bytes(30000, 2)},
        {"nodir", "deep", "lost.txt", pattern_bytes(30000, 3)},
        {"short", "docs", "short.bin", pattern_bytes(90000, 4)},
        {"parentless", "orphan", "o.txt", pattern_bytes(20000, 5)},
        {"ring", "ring1", "ring.txt", pattern_bytes(20000, 6)},
        {"climb", "out", "up.txt", "up"},
        {"link", "linked", "file.txt", pattern_bytes(40000, 7)},
        {"dir", "taken", "dir", pattern_bytes(40000, 8)},
        {"docs", "docs", "C:\\drive.txt", "drive"},
        {"after", "docs", "after.txt", pattern_bytes(50000, 9)},
    };
    // "short" claims more bytes than the package holds: a long copy that fails at its end, long
    // enough for the files after it to be under way while it runs.
    c.recipe.files.push_back({"big", "docs", "big.bin", pattern_bytes(4 << 20, 10)});
    c.bend = [](Layout &l) {
        l.file_u32(3, F_DATA_OFFSET, 0);
        l.file_u32(3, F_DATA_SIZE, uint32_t(l.bytes.size() + 1));
    };
    c.plant = [](const fs::path &root) {
        fs::create_directories(root / "linked");
        fs::create_symlink("/etc/hostname", root / "linked" / "file.txt");
        fs::create_directories(root / "taken" / "dir");
        write_file(root / "docs" / "after.txt", "an older version, longer than the new one? no, shorter");
    };
    return c;
}

// Tiny, empty, small and large files mixed, in long runs of small ones: the pool takes small
// copies in batches and large ones each on its own.
PoolCase mixed_sizes(size_t count = 600, bool with_large = true)
{
    PoolCase c{"tiny, empty, small and large files mixed", {}, {"", "small", ""}, {}, {}, 0, {}};
    c.recipe.groups = {{"small", "s", ""}, {"mixed", "m", "small"}, {"top", "", ""}};
    const char *groups[] = {"small", "mixed", "top"};
    for (size_t i = 0; i < count; ++i) {
        const size_t size = with_large && i % 97 == 0 ? (1u << 20) + i
                            : i % 7 == 0              ? 0
                            : i % 5 == 0              ? 16000 + i
                                                      : 1 + i * 37 % 3000;
        c.recipe.files.push_back({"m" + std::to_string(i), groups[i % 3], "f" + std::to_string(i),
                                  pattern_bytes(size, unsigned(i)), 0, 0100600u | (i % 2 ? 0644u : 0600u)});
    }
    return c;
}

// Outputs that cannot be written among runs of small files: a directory in a file's place (its open
// fails) and files larger than the process may write (their writes fail part of the way), small
// and large ones. The limit stays above what standard error is captured into.
PoolCase unwritable_among_small()
{
    PoolCase c{"outputs that cannot be written among small files", {}, {""}, {}, {}, 12000, {}};
    c.recipe.groups = {{"g", "g", ""}};
    for (size_t i = 0; i < 300; ++i) {
        const size_t size = i % 50 == 0 ? 200000 : i % 10 == 3 ? 14000 : 1 + i * 13 % 2000;
        const std::string source = "f" + std::to_string(i);
        c.recipe.files.push_back({"u" + std::to_string(i), "g", source, pattern_bytes(size, unsigned(i))});
        if (size > c.size_limit)
            c.failing.insert(source);
    }
    c.failing.insert({"f41", "f142", "f243"});
    c.plant = [](const fs::path &root) {
        for (const char *taken : {"f41", "f142", "f243"})
            fs::create_directories(root / "g" / taken);
    };
    return c;
}

// Sets the largest file that the process may write for as long as it lives (0: no limit), with
// the signal that a write past it raises ignored, so that the write fails instead.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t most)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        if (!most)
            return;
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{most, saved_.rlim_max};
        limited_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        EXPECT_TRUE(limited_);
    }
    ~FileSizeLimit()
    {
        if (!limited_)
            return;
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool limited_ = false;
};

UnpackOutcome unpack_with_threads(const std::string &image, const PoolCase &c, const fs::path &package,
                                  const fs::path &root, uint32_t threads)
{
    UnpackOutcome out;
    fs::create_directories(root);
    if (c.plant)
        c.plant(root);
    copy_pool_force_threads(threads);
    {
        PayloadPtr p = make_payload();
        write_file(package, image);
        EXPECT_EQ(load(p.get(), package), 0u);
        testing::internal::CaptureStderr();
        {
            FileSizeLimit limit(c.size_limit);
            for (const std::string &name : c.names)
                out.codes.push_back(unpack(p.get(), name, root.string()));
        }
        out.messages = with_root_named(testing::internal::GetCapturedStderr(), root.string());
        out.sources = sources_in_order(p->files);
        out.unpacked = fingerprint(root);
        out.file_flags = flags_in_order(p->files, F_FLAGS);
        out.group_flags = flags_in_order(p->groups, G_FLAGS);
        testing::internal::CaptureStderr();
        out.codes.push_back(clean(p.get(), "", root.string()));
        out.messages += with_root_named(testing::internal::GetCapturedStderr(), root.string());
        out.cleaned = fingerprint(root);
    }
    copy_pool_force_threads(0);
    return out;
}

// Copying on a pool of threads changes nothing that unpacking reports or leaves behind: the same
// files with the same bytes and permissions, the same created bits, the same result codes and the
// same messages in the same order, failures included, and cleaning removes the same things.
TEST_F(PayloadFormatTest, ManyThreadsUnpackExactlyAsOne)
{
    const std::vector<PoolCase> cases = {nested_tree(), many_files(),  same_output(),
                                         failures(),    mixed_sizes(), unwritable_among_small()};
    for (const PoolCase &c : cases) {
        SCOPED_TRACE(c.what);
        Layout l = c.recipe.build();
        if (c.bend)
            c.bend(l);
        const UnpackOutcome one = unpack_with_threads(l.bytes, c, package_, root_ / "one", 1);
        const UnpackOutcome many = unpack_with_threads(l.bytes, c, package_, root_ / "many", 8);
        EXPECT_EQ(many.codes, one.codes);
        EXPECT_EQ(many.messages, one.messages);
        EXPECT_EQ(many.unpacked, one.unpacked);
        EXPECT_EQ(many.file_flags, one.file_flags);
        EXPECT_EQ(many.group_flags, one.group_flags);
        EXPECT_EQ(many.cleaned, one.cleaned);
        EXPECT_FALSE(one.unpacked.empty());
        // Each output that could not be written is named once, for its own file, in file-map order.
        size_t at = 0, named = 0;
        for (const std::string &source : one.sources) {
            if (!c.failing.count(source))
                continue;
            const size_t found = one.messages.find("/g/" + source + ": ", at);
            EXPECT_NE(found, std::string::npos) << source << " in file-map order";
            at = found == std::string::npos ? at : found;
            ++named;
        }
        EXPECT_EQ(named, c.failing.size());
        if (!c.failing.empty()) {
            EXPECT_EQ(size_t(std::count(one.messages.begin(), one.messages.end(), '\n')), c.failing.size())
                << one.messages;
        }
        std::error_code ec;
        fs::remove_all(root_ / "one", ec);
        fs::remove_all(root_ / "many", ec);
    }
    EXPECT_FALSE(fs::exists(base_ / "out")) << "nothing is written above the root";
}

int stop_after_limit(void *context, uint64_t bytes)
{
    auto *seen = static_cast<std::pair<std::atomic<uint64_t>, uint64_t> *>(context);
    return (seen->first += bytes) > seen->second;
}

// A watch that stops an unpack among runs of small files, on one thread and on many: the unpack
// says nothing and gives PAYLOAD_CANCELLED, every output left on disk has its created bit, and
// cleaning removes them all.
TEST_F(PayloadFormatTest, AWatchStopsAmongSmallFilesWithWhatWasCreatedRecorded)
{
    const PoolCase c = mixed_sizes(400, false);
    const Layout l = c.recipe.build();
    write_file(package_, l.bytes);
    for (uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        const fs::path root = root_ / ("stopped" + std::to_string(threads));
        fs::create_directories(root);
        copy_pool_force_threads(threads);
        PayloadPtr p = make_payload();
        ASSERT_EQ(load(p.get(), package_), 0u);
        std::pair<std::atomic<uint64_t>, uint64_t> seen{0, l.data_size / 2};
        payload_set_unpack_watch(p.get(), stop_after_limit, &seen);
        testing::internal::CaptureStderr();
        EXPECT_EQ(unpack(p.get(), "", root.string()), PAYLOAD_CANCELLED);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        size_t on_disk = 0;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root))
            on_disk += entry.is_regular_file();
        const std::vector<uint32_t> flags = flags_in_order(p->files, F_FLAGS);
        const size_t created = size_t(
            std::count_if(flags.begin(), flags.end(), [](uint32_t f) { return (f & PAYLOAD_FLAG_CREATED) != 0; }));
        EXPECT_EQ(created, on_disk);
        EXPECT_GT(on_disk, 0u);
        EXPECT_LT(on_disk, c.recipe.files.size());
        EXPECT_EQ(clean(p.get(), "", root.string()), 0u);
        EXPECT_TRUE(fs::is_empty(root));
        copy_pool_force_threads(0);
    }
}

} // namespace

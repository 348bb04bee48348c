// Tests of TPayload: bool results and the stored last result, the remembered root of unpack and
// clean, sizes before and after loading, custom data blocks and their text, rewriting custom data in
// place, stream handles, and payload paths with characters beyond ASCII. Each test works in a
// temporary directory of its own and checks that it gave back all the guarded memory it took.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "payload/memmanage.h"
#include "payload/tpayload.h"
#include "testsupport.h"

namespace fs = std::filesystem;

// Readable failure messages for texts.
[[maybe_unused]] static void PrintTo(const TStr &s, std::ostream *os)
{
    *os << (s.hasData() ? '"' + QString(s).toStdString() + '"' : std::string("<no data>"));
}

static_assert(!std::is_copy_constructible_v<TPayload> && !std::is_copy_assignable_v<TPayload>,
              "a payload owns its record and is never copied");

namespace {

// The sample tree: files below src/, the stub beside it.
const std::string kReadme = "read me\n";
const std::string kGuide = "a longer guide text\n";
const std::string kCafe = "x\n";
const char *const kCafeName = "caf\xC3\xA9.txt"; // UTF-8
const std::string kStub = "#!stub bytes that must stay first\n";

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A TStr naming a path, made from its UTF-8 form as the program makes paths from QStrings.
TStr pathText(const fs::path &path)
{
    return TStr(QString::fromStdString(path.string()));
}

using testsupport::EnvironmentGuard;
using testsupport::WorkingDirectoryGuard;

class TPayloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        before_ = memory_allocated();
        const std::string dir = makeTempDir("tpayload_test");
        ASSERT_FALSE(dir.empty());
        dir_ = dir;
        writeFile(dir_ / "src" / "readme.txt", kReadme);
        writeFile(dir_ / "src" / "docs" / "guide.txt", kGuide);
        writeFile(dir_ / "src" / kCafeName, kCafe);
        writeFile(dir_ / "stub", kStub);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        EXPECT_EQ(memory_allocated(), before_) << "guarded memory was not given back";
    }

    TStr at(const std::string &relative) const { return pathText(dir_ / relative); }

    // Packages readme.txt and the UTF-8 named file (group "default") and guide.txt (group "docs",
    // path "docs") onto the stub, with an optional custom data text in a block of a minimum size.
    // Packaging looks files up along the search path and then in their group's path, which is
    // relative to the current directory, so it runs inside src/.
    bool package(const TStr &output, const char *custom = nullptr, int customSize = 0)
    {
        WorkingDirectoryGuard inSource(dir_ / "src");
        TPayload p;
        p.setSearchPath(TStr(".;") + pathText(dir_));
        p.setStubFile(TStr("stub"));
        bool ok = p.addGroup(TStr("docs"), TStr("docs"), TStr()) && p.addFile(TStr("readme.txt"), TStr(), TStr()) &&
                  p.addFile(TStr("guide.txt"), TStr(), TStr("docs")) &&
                  p.addFile(TStr::fromUtf8(kCafeName), TStr(), TStr());
        if (ok && custom)
            ok = p.SetCustomData(TStr(custom), customSize);
        return ok && p.package(output);
    }

    fs::path dir_;

private:
    uint32_t before_ = 0;
};

TEST_F(TPayloadTest, PackagesAndLoadsBack)
{
    ASSERT_TRUE(package(at("setup.bin")));
    EXPECT_EQ(readFile(dir_ / "setup.bin").substr(0, kStub.size()), kStub);

    TPayload p;
    ASSERT_TRUE(p.load(at("setup.bin")));
    EXPECT_TRUE(p.loaded());
    EXPECT_EQ(p.lastResult(), 0u);
    EXPECT_EQ(p.fileCount(), 3);
    EXPECT_EQ(p.groupCount(), 2);
    EXPECT_EQ(p.groupFileCount(TStr("docs")), 1);
    EXPECT_EQ(p.groupFileCount(TStr("default")), 2);
    EXPECT_EQ(p.size(TStr(), 1), qint64(kReadme.size() + kGuide.size() + kCafe.size()));
    EXPECT_EQ(p.size(TStr("guide.txt"), 1), qint64(kGuide.size()));
    EXPECT_EQ(p.size(TStr("default"), 1), qint64(kReadme.size() + kCafe.size()));

    std::map<std::string, TPayload::File> files;
    for (const TPayload::File &f : p.files())
        files[QString(f.name).toStdString()] = f;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files["guide.txt"].group, "docs");
    EXPECT_EQ(files["guide.txt"].source, "guide.txt");
    EXPECT_EQ(files["guide.txt"].size, qint64(kGuide.size()));
    EXPECT_EQ(files["readme.txt"].group, "default");
    EXPECT_EQ(files[kCafeName].size, qint64(kCafe.size()));

    std::map<std::string, TPayload::Group> groups;
    for (const TPayload::Group &g : p.groups())
        groups[QString(g.name).toStdString()] = g;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups["docs"].path, "docs");
    EXPECT_EQ(groups["docs"].fileCount, 1);
    EXPECT_EQ(groups["default"].path, "");
    EXPECT_EQ(groups["default"].size, qint64(kReadme.size() + kCafe.size()));
}

// Every bool member stores the library's result and is true exactly when it is 0.
TEST_F(TPayloadTest, StoresEveryResult)
{
    ASSERT_TRUE(package(at("setup.bin")));
    struct Case
    {
        const char *what;
        const char *magic;
        std::function<bool(TPayload &)> action;
        uint32_t result;
    };
    const std::vector<Case> cases = {
        {"load a payload", "pAyLodE", [&](TPayload &p) { return p.load(at("setup.bin")); }, PAYLOAD_OK},
        {"load a file without payload", "pAyLodE", [&](TPayload &p) { return p.load(at("stub")); },
         PAYLOAD_NOT_A_PAYLOAD},
        {"load with another magic", "other", [&](TPayload &p) { return p.load(at("setup.bin")); },
         PAYLOAD_NOT_A_PAYLOAD},
        {"load a missing file", "pAyLodE", [&](TPayload &p) { return p.load(at("missing")); }, PAYLOAD_REPORTED},
        {"load no stream", "pAyLodE", [](TPayload &p) { return p.loadHandle(nullptr); }, PAYLOAD_NOT_A_PAYLOAD},
        {"unpack before loading", "pAyLodE", [&](TPayload &p) { return p.unpack(TStr(), at("out")); },
         PAYLOAD_NOT_LOADED},
        {"unpack an unknown name", "pAyLodE",
         [&](TPayload &p) { return p.load(at("setup.bin")) && p.unpack(TStr("nothing"), at("out")); },
         PAYLOAD_NOT_FOUND},
        {"add a file twice", "pAyLodE",
         [](TPayload &p) { return p.addFile(TStr("a"), TStr(), TStr()) && p.addFile(TStr("a"), TStr(), TStr()); },
         PAYLOAD_DUPLICATE},
        {"add a group twice", "pAyLodE",
         [](TPayload &p) { return p.addGroup(TStr("g"), TStr(), TStr()) && p.addGroup(TStr("g"), TStr(), TStr()); },
         PAYLOAD_DUPLICATE},
        {"package without a stub", "pAyLodE",
         [&](TPayload &p) {
             p.setSearchPath(at(""));
             p.setStubFile(TStr("missing-stub"));
             return p.package(at("out.bin"));
         },
         PAYLOAD_REPORTED},
        {"clean before loading", "pAyLodE", [&](TPayload &p) { return p.clean(TStr(), at("out")); }, PAYLOAD_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPayload p{TStr(c.magic)};
        EXPECT_EQ(c.action(p), c.result == PAYLOAD_OK);
        EXPECT_EQ(p.lastResult(), c.result);
    }
}

TEST_F(TPayloadTest, SizeNeitherNeedsNorChangesTheLastResult)
{
    TPayload p;
    EXPECT_FALSE(p.load(at("missing")));
    ASSERT_EQ(p.lastResult(), PAYLOAD_REPORTED);
    EXPECT_EQ(p.size(TStr(""), 1024), 0);
    EXPECT_FALSE(p.loaded());
    EXPECT_EQ(p.lastResult(), PAYLOAD_REPORTED);

    ASSERT_TRUE(package(at("setup.bin")));
    ASSERT_TRUE(p.load(at("setup.bin")));
    const qint64 total = qint64(kReadme.size() + kGuide.size() + kCafe.size());
    const struct
    {
        long divisor;
        qint64 size;
    } cases[] = {{1, total}, {3, total / 3}, {1024, 0}, {0, 0}, {-1, 0}, {long(INT32_MAX) + 1, 0}, {LONG_MAX, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.divisor);
        EXPECT_EQ(p.size(TStr(), c.divisor), c.size);
    }
}

// Each object keeps the reason of its own last failure: another object's failure, on this thread
// or another one, never changes it; it can be read on another thread than the one that failed; a
// later success or unreported failure empties it.
TEST_F(TPayloadTest, KeepsTheReasonOfItsOwnLastFailure)
{
    ASSERT_TRUE(package(at("setup.bin")));
    TPayload missing;
    EXPECT_FALSE(missing.load(at("missing")));
    EXPECT_EQ(missing.lastError(), QStringLiteral("Could not open payload file"));

    // An unpack that fails on a thread of its own, below a root under a regular file.
    TPayload unpacking;
    ASSERT_TRUE(unpacking.load(at("setup.bin")));
    EXPECT_TRUE(unpacking.lastError().isEmpty());
    bool unpacked = true;
    std::thread([&] { unpacked = unpacking.unpack(TStr(), at("stub/out")); }).join();
    EXPECT_FALSE(unpacked);
    EXPECT_EQ(unpacking.lastResult(), PAYLOAD_REPORTED);
    EXPECT_FALSE(unpacking.lastError().isEmpty());
    EXPECT_FALSE(unpacking.lastError().endsWith(u'\n'));
    EXPECT_EQ(missing.lastError(), QStringLiteral("Could not open payload file"));

    // A failure on this thread that another object reported is not this object's reason.
    TPayload other;
    other.setSearchPath(at(""));
    other.setStubFile(TStr("missing-stub"));
    EXPECT_FALSE(other.package(at("out.bin")));
    ASSERT_FALSE(other.lastError().isEmpty());
    fs::create_directories(dir_ / "out");
    ASSERT_TRUE(unpacking.unpack(TStr(), at("out")));
    EXPECT_TRUE(unpacking.lastError().isEmpty());
    EXPECT_TRUE(unpacking.clean(TStr(), TStr()));

    // A failure that the library does not report leaves no earlier reason behind.
    TPayload wrong{TStr("other")};
    EXPECT_FALSE(wrong.load(at("missing")));
    EXPECT_FALSE(wrong.lastError().isEmpty());
    EXPECT_FALSE(wrong.load(at("setup.bin")));
    EXPECT_EQ(wrong.lastResult(), PAYLOAD_NOT_A_PAYLOAD);
    EXPECT_TRUE(wrong.lastError().isEmpty());
}

// clean without a root works below the root that unpack was given.
TEST_F(TPayloadTest, CleanWithoutRootCleansBelowTheRootOfUnpack)
{
    ASSERT_TRUE(package(at("setup.bin")));
    fs::create_directories(dir_ / "out");
    TPayload p;
    ASSERT_TRUE(p.load(at("setup.bin")));
    ASSERT_TRUE(p.unpack(TStr(""), at("out")));
    EXPECT_EQ(readFile(dir_ / "out" / "readme.txt"), kReadme);
    EXPECT_EQ(readFile(dir_ / "out" / "docs" / "guide.txt"), kGuide);
    EXPECT_EQ(readFile(dir_ / "out" / kCafeName), kCafe);

    ASSERT_TRUE(p.clean(TStr(""), TStr()));
    EXPECT_TRUE(fs::exists(dir_ / "out"));
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// A watch sees every byte that unpacking writes, and stops it: within a file too, with nothing
// said on standard error, and what was created is still cleaned.
TEST_F(TPayloadTest, AWatchSeesTheUnpackAndStopsIt)
{
    const std::string large(4u << 20, 'L');
    writeFile(dir_ / "src" / "large.bin", large);
    {
        WorkingDirectoryGuard inSource(dir_ / "src");
        TPayload maker;
        maker.setSearchPath(TStr(".;") + pathText(dir_));
        maker.setStubFile(TStr("stub"));
        ASSERT_TRUE(maker.addFile(TStr("readme.txt"), TStr(), TStr()) &&
                    maker.addFile(TStr("large.bin"), TStr(), TStr()) && maker.package(at("setup.bin")));
    }
    const uint64_t total = kReadme.size() + large.size();
    struct Case
    {
        const char *label;
        uint64_t stopAfter; // bytes seen before the watch answers true; UINT64_MAX: never
    } cases[] = {
        {"watched to the end", UINT64_MAX}, {"stopped before anything", 0}, {"stopped within a file", kReadme.size()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        TPayload p;
        ASSERT_TRUE(p.load(at("setup.bin")));
        std::atomic<uint64_t> seen{0};
        p.setUnpackWatch([&](uint64_t bytes) { return (seen += bytes) > c.stopAfter || c.stopAfter == 0; });
        testing::internal::CaptureStderr();
        const bool unpacked = p.unpack(TStr(), at("out"));
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.stopAfter == UINT64_MAX) {
            EXPECT_TRUE(unpacked);
            EXPECT_EQ(seen.load(), total);
            EXPECT_EQ(readFile(dir_ / "out" / "large.bin"), large);
        } else {
            EXPECT_FALSE(unpacked);
            EXPECT_EQ(p.lastResult(), PAYLOAD_CANCELLED);
            EXPECT_LT(seen.load(), total);
            EXPECT_LT(fs::exists(dir_ / "out" / "large.bin") ? fs::file_size(dir_ / "out" / "large.bin") : 0,
                      large.size());
        }
        EXPECT_EQ(said, "");
        p.setUnpackWatch(nullptr);
        EXPECT_TRUE(p.clean(TStr(), TStr()));
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    }
}

// A root made from any text, the empty one included, replaces the remembered root; only TStr()
// keeps it. An empty root is the temporary directory.
TEST_F(TPayloadTest, RemembersTheRootByItsRule)
{
    ASSERT_TRUE(package(at("setup.bin")));
    struct Case
    {
        const char *what;
        std::function<void(TPayload &, const TStr &given)> steps;
        bool inTemporary; // where readme.txt is expected: the temporary directory or the given root
    };
    const std::vector<Case> cases = {
        {"no root ever given", [](TPayload &p, const TStr &) { EXPECT_TRUE(p.unpack(TStr("readme.txt"))); }, true},
        {"the empty text replaces the root",
         [](TPayload &p, const TStr &given) {
             EXPECT_TRUE(p.unpack(TStr("guide.txt"), given));
             EXPECT_TRUE(p.unpack(TStr("readme.txt"), TStr("")));
         },
         true},
        {"TStr() keeps the root",
         [](TPayload &p, const TStr &given) {
             EXPECT_TRUE(p.unpack(TStr("guide.txt"), given));
             EXPECT_TRUE(p.unpack(TStr("readme.txt"), TStr()));
         },
         false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path temporary = dir_ / ("tmp" + std::to_string(n));
        const fs::path given = dir_ / ("given" + std::to_string(n++));
        fs::create_directories(temporary);
        fs::create_directories(given);
        EnvironmentGuard tmpdir("TMPDIR", temporary.string());
        TPayload p;
        ASSERT_TRUE(p.load(at("setup.bin")));
        c.steps(p, pathText(given));
        const fs::path expected = (c.inTemporary ? temporary : given) / "readme.txt";
        EXPECT_EQ(readFile(expected), kReadme);
        // clean without a root finds the file where the last unpack put it.
        EXPECT_TRUE(p.clean(TStr("readme.txt"), TStr()));
        EXPECT_FALSE(fs::exists(expected));
    }
}

TEST_F(TPayloadTest, MakesCustomDataBlocksFromText)
{
    struct Case
    {
        const char *what;
        TStr text;
        int minimum;
        long size;
        std::string bytes; // the block's bytes before the zero fill
    };
    const Case cases[] = {
        {"short text in a larger block", TStr("abc"), 4096, 4096, "abc"},
        {"text longer than the minimum, unterminated", TStr("abcdefgh"), 3, 8, "abcdefgh"},
        {"negative minimum", TStr("ab"), -5, 2, "ab"},
        {"characters above 127 in 8-bit form", TStr(QString::fromUtf8("\xC3\xA9")), 2, 2, "?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPayload p;
        ASSERT_TRUE(p.SetCustomData(TStr("previous block"), 100)); // replaced, and given back
        ASSERT_TRUE(p.SetCustomData(c.text, c.minimum));
        void *data = nullptr;
        long size = 0;
        p.customData(&data, &size);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(size, c.size);
        const std::string block(static_cast<const char *>(data), static_cast<size_t>(size));
        EXPECT_EQ(block.substr(0, c.bytes.size()), c.bytes);
        EXPECT_EQ(block.find_first_not_of('\0', c.bytes.size()), std::string::npos);
        EXPECT_EQ(p.customDataString(), TStr(c.bytes.c_str()));
    }
}

TEST_F(TPayloadTest, CustomDataEdgeCases)
{
    TPayload p;
    EXPECT_FALSE(p.customDataString().hasData());

    ASSERT_TRUE(p.SetCustomData(TStr(""), 0));
    void *data = reinterpret_cast<void *>(1);
    long size = -1;
    p.customData(&data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);

    // A refused size releases the block handed over and keeps the custom data.
    ASSERT_TRUE(p.SetCustomData(TStr("kept"), 0));
    const long refused[] = {-1, long(INT32_MAX) + 1};
    for (long bad : refused) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(p.SetCustomData(memory_allocate(8), bad));
        EXPECT_EQ(p.customDataString(), "kept");
    }
    p.FreeCustomData();
    EXPECT_FALSE(p.customDataString().hasData());
}

TEST_F(TPayloadTest, RewritesCustomDataInPlace)
{
    ASSERT_TRUE(package(at("setup.bin"), "<requirements/>", 64));
    const auto length = fs::file_size(dir_ / "setup.bin");
    {
        TPayload reader;
        ASSERT_TRUE(reader.load(at("setup.bin")));
        EXPECT_EQ(reader.customDataString(), "<requirements/>");
    }

    TPayload writer;
    EXPECT_FALSE(writer.unpack(TStr(), at("out"))); // a last result that the rewrite must not change
    ASSERT_TRUE(writer.SetCustomData(TStr("<r/>"), 64));
    EXPECT_EQ(writer.updateCustomData(at("setup.bin")), PAYLOAD_OK);
    ASSERT_TRUE(writer.SetCustomData(TStr("<too large/>"), 65));
    EXPECT_EQ(writer.updateCustomData(at("setup.bin")), PAYLOAD_REPORTED);
    EXPECT_EQ(writer.updateCustomData(at("missing")), PAYLOAD_REPORTED);
    EXPECT_EQ(writer.lastResult(), PAYLOAD_NOT_LOADED);

    EXPECT_EQ(fs::file_size(dir_ / "setup.bin"), length);
    TPayload reader;
    ASSERT_TRUE(reader.load(at("setup.bin")));
    EXPECT_EQ(reader.customDataString(), "<r/>");
}

TEST_F(TPayloadTest, WorksOnOpenStreams)
{
    ASSERT_TRUE(package(at("setup.bin"), "old", 16));
    fs::create_directories(dir_ / "out");
    TPayload p;
    FILE *in = std::fopen((dir_ / "setup.bin").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(p.loadHandle(in));
    EXPECT_TRUE(p.unpackHandle(TStr("docs"), at("out"), in));
    std::fclose(in);
    EXPECT_EQ(readFile(dir_ / "out" / "docs" / "guide.txt"), kGuide);
    EXPECT_TRUE(p.clean(TStr("docs"), TStr()));
    EXPECT_TRUE(fs::is_empty(dir_ / "out"));

    ASSERT_TRUE(p.SetCustomData(TStr("new"), 16));
    FILE *update = std::fopen((dir_ / "setup.bin").c_str(), "r+b");
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(p.updateCustomDataHandle(update), PAYLOAD_OK);
    std::fclose(update);
    TPayload reader;
    ASSERT_TRUE(reader.load(at("setup.bin")));
    EXPECT_EQ(reader.customDataString(), "new");
}

// Paths reach the operating system as UTF-8; a TStr made from 8-bit text has lost the characters.
TEST_F(TPayloadTest, LoadsAndUnpacksPathsBeyondAscii)
{
    const std::string name = "\xC3\x9Cn\xC3\xAF"
                             "c\xC3\xB8"
                             "d\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D.bin";
    const fs::path file = dir_ / name;
    ASSERT_TRUE(package(pathText(file)));
    ASSERT_TRUE(fs::exists(file));

    TPayload fromQString;
    EXPECT_TRUE(fromQString.load(pathText(file)));
    TPayload fromUtf8;
    EXPECT_TRUE(fromUtf8.load(TStr::fromUtf8(file.c_str())));
    TPayload fromEightBit;
    EXPECT_FALSE(fromEightBit.load(TStr(file.c_str())));

    const fs::path root = dir_ / "Ziel \xC3\xBC";
    fs::create_directories(root);
    EXPECT_TRUE(fromQString.unpack(TStr(), pathText(root)));
    EXPECT_EQ(readFile(root / "docs" / "guide.txt"), kGuide);
    EXPECT_EQ(readFile(root / kCafeName), kCafe);
}

} // namespace

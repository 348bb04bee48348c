// Tests of packaging: failures reported with every handle closed, messages at a sink, round trips
// from a source tree through a package, sources looked up along the search path, sources that
// change between sizing and copying, and the same bytes written on one thread as on many.

#include "payload_fixture.h"

#include <dlfcn.h>

#include <cstdarg>

// The library sizes every source before it copies any: to change a source in between, a test
// names it here, and the next time the source is opened by that name (the copy pool's worker, or
// the caller on one thread, opening it to copy) the change is made first, once.
namespace {
std::string changed_on_open;
std::function<void()> change_on_open;
} // namespace

extern "C" int openat(int directory, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (change_on_open && changed_on_open == path) {
        auto change = std::move(change_on_open);
        change_on_open = nullptr;
        change();
    }
    using Openat = int (*)(int, const char *, int, ...);
    static const Openat system_openat = reinterpret_cast<Openat>(dlsym(RTLD_NEXT, "openat"));
    return system_openat(directory, path, flags, mode);
}

namespace {

using namespace payloadfixture;

// ======================================================================================
// Packaging failures
// ======================================================================================

struct PackageFailure
{
    const char *what;
    std::function<void(payload *p, const fs::path &src)> prepare;
    std::string output; // relative to the test directory, or absolute
    const char *message;
    uint64_t output_limit; // the output may hold at most this many bytes afterwards
};

TEST_F(PayloadFormatTest, PackagingFailuresAreReportedAndCloseEveryHandle)
{
    const fs::path src = base_ / "src";
    fs::create_directories(src / "adir");
    write_file(src / "stub.bin", "STUB");
    write_file(src / "a.txt", "a");
    write_file(src / "plain.txt", "plain");
    const uint64_t four_gib = 1ull << 32;
    auto sparse = [](const fs::path &path, uint64_t size) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
        close(fd);
    };
    auto stub = [](payload *p, const char *name) {
        Str s(name);
        payload_set_stub_file(p, s.get());
    };
    const std::vector<PackageFailure> cases = {
        {"output below a regular file", [&](payload *p, const fs::path &) { stub(p, "stub.bin"); },
         (src / "plain.txt" / "out.bin").string(), "Could not open output file for write", 0},
        {"stub missing", [&](payload *p, const fs::path &) { stub(p, "nostub.bin"); }, "out.bin",
         "Could not find stub file", 0},
        {"stub is a directory", [&](payload *p, const fs::path &) { stub(p, "adir"); }, "out.bin",
         "Could not open stub file for read", 0},
        // Every file is looked up and sized before the first byte is written.
        {"source missing after one that is found",
         [&](payload *p, const fs::path &) {
             stub(p, "stub.bin");
             add_file(p, "a", "a.txt", "g");
             add_file(p, "m", "missing.txt", "g");
         },
         "out.bin", "Could not find payload file", 0},
        {"source is a directory",
         [&](payload *p, const fs::path &) {
             stub(p, "stub.bin");
             add_file(p, "d", "adir", "g");
         },
         "out.bin", "Could not open payload file for read", 0},
        {"source is a fifo",
         [&](payload *p, const fs::path &s) {
             ASSERT_EQ(mkfifo((s / "pipe").c_str(), 0600), 0);
             stub(p, "stub.bin");
             add_file(p, "f", "pipe", "g");
         },
         "out.bin", "Could not open payload file for read: pipe: not a regular file\n", 0},
        // The path in a message is as the user wrote it, with the system's reason.
        {"source is a directory along a search path written with /",
         [&](payload *p, const fs::path &s) {
             fs::create_directories(s / "in" / "s1" / "adir");
             write_file(s / "in" / "s1" / "stub.bin", "STUB");
             Str search("in/s1");
             payload_set_search_path(p, search.get());
             stub(p, "stub.bin");
             add_file(p, "d", "adir", "g");
         },
         "out.bin", "Could not open payload file for read: in/s1/adir: Is a directory\n", 0},
        {"group name that does not fit its field",
         [&](payload *p, const fs::path &) {
             stub(p, "stub.bin");
             add_file(p, "a", "a.txt", std::string(40, 'g'));
         },
         "out.bin", "File contains invalid group name", 0},
        {"stub of 4 GiB",
         [&](payload *p, const fs::path &s) {
             sparse(s / "big.bin", four_gib);
             stub(p, "big.bin");
         },
         "out.bin", "", 0},
        {"source of 4 GiB",
         [&](payload *p, const fs::path &s) {
             sparse(s / "big.bin", four_gib);
             stub(p, "stub.bin");
             add_file(p, "big", "big.bin", "g");
         },
         "out.bin", "Payload would pass 4 GiB", 0},
        {"two sources of 2.1 GiB",
         [&](payload *p, const fs::path &s) {
             sparse(s / "big.bin", four_gib / 2 + (100u << 20));
             sparse(s / "big2.bin", four_gib / 2 + (100u << 20));
             stub(p, "stub.bin");
             add_file(p, "big", "big.bin", "g");
             add_file(p, "big2", "big2.bin", "g");
         },
         "out.bin", "Payload would pass 4 GiB at: big2.bin\n", 0},
    };
    for (const PackageFailure &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t fds = open_descriptors();
        const fs::path output = fs::path(c.output).is_absolute() ? fs::path(c.output) : base_ / c.output;
        {
            PayloadPtr p = make_payload();
            c.prepare(p.get(), src);
            WorkingDirectoryGuard cwd(src);
            testing::internal::CaptureStderr();
            EXPECT_EQ(package(p.get(), output), 1006u);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(message.empty());
            if (*c.message) {
                EXPECT_NE(message.find(c.message), std::string::npos) << message;
            }
        }
        EXPECT_EQ(open_descriptors(), fds) << "every handle is closed";
        std::error_code ec;
        if (fs::exists(output)) {
            EXPECT_LE(fs::file_size(output), c.output_limit) << "refused before copying";
        }
        fs::remove(output, ec);
        fs::remove(src / "big.bin", ec);
        fs::remove(src / "big2.bin", ec);
        fs::remove(src / "pipe", ec);
    }

    // A device that takes no bytes: every short write is an error.
    if (fs::exists("/dev/full")) {
        const size_t fds = open_descriptors();
        PayloadPtr p = make_payload();
        stub(p.get(), "stub.bin");
        add_file(p.get(), "a", "a.txt", "g");
        set_custom(p.get(), std::string(100, 'c'));
        WorkingDirectoryGuard cwd(src);
        testing::internal::CaptureStderr();
        EXPECT_EQ(package(p.get(), "/dev/full"), 1006u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Could not write output file: /dev/full: ") + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(open_descriptors(), fds);
    }
}

// A program that shows messages its own way takes them at its sink, and nothing reaches standard
// error; a copy that fails says why in the system's words.
TEST_F(PayloadFormatTest, MessagesReachTheSinkInTheSystemsWords)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    write_file(base_ / "a.txt", "abc");
    FILE *in = std::fopen((base_ / "a.txt").c_str(), "rb");
    FILE *out = std::fopen("/dev/full", "wb");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::vector<std::string> said;
    payload_set_message_sink(
        [](void *texts, int32_t level, const char *text) {
            EXPECT_EQ(level, PAYLOAD_MESSAGE_ERROR);
            static_cast<std::vector<std::string> *>(texts)->push_back(text);
        },
        &said);
    testing::internal::CaptureStderr();
    EXPECT_EQ(payload_copy_file(in, out, 0), 0u);
    payload_set_message_sink(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(said, std::vector<std::string>{std::string("error writing to file during copy: ") +
                                             std::strerror(ENOSPC) + "\n"});
    std::fclose(in);
    std::fclose(out);
}

// ======================================================================================
// Round trip through the library
// ======================================================================================

TEST_F(PayloadFormatTest, RoundTripKeepsContentsAndPermissionBits)
{
    UmaskGuard mask(022);
    const fs::path src = base_ / "src";
    fs::create_directories(src / "bin");
    fs::create_directories(src / "docs");
    fs::create_directories(src / "tools");
    const std::string stub = pattern_bytes(4000, 2);
    write_file(src / "stub.bin", stub);
    struct Source
    {
        const char *name, *group, *source, *dir;
        std::string data;
        mode_t mode;
    };
    const std::vector<Source> sources = {
        {"readme", "", "readme.txt", "", "Read me\n", 0644},
        {"tool", "bin", "tool.sh", "bin", "#!/bin/sh\nexit 0\n", 0755},
        {"manual", "docs", "manual.txt", "docs", pattern_bytes(100000, 4), 0640},
        {"special", "docs", "special.sh", "docs", "#!/bin/sh\n", 07755},
        {"empty", "docs", "empty.txt", "docs", "", 0644},
        {"plugin", "tools", "plugin.so", "tools", pattern_bytes(777, 6), 0755},
    };
    for (const Source &s : sources) {
        write_file(src / s.dir / s.source, s.data);
        ASSERT_EQ(chmod((src / s.dir / s.source).c_str(), s.mode), 0);
    }

    PayloadPtr writer = make_payload();
    ASSERT_EQ(add_group(writer.get(), "bin", "bin", ""), 0u);
    ASSERT_EQ(add_group(writer.get(), "docs", "docs", ""), 0u);
    ASSERT_EQ(add_group(writer.get(), "tools", "tools", "bin"), 0u);
    for (const Source &s : sources)
        ASSERT_EQ(add_file(writer.get(), s.name, s.source, s.group), 0u) << s.name;
    set_custom(writer.get(), "<requirements>x</requirements>");
    {
        Str stub_name("stub.bin");
        payload_set_stub_file(writer.get(), stub_name.get());
        WorkingDirectoryGuard cwd(src);
        ASSERT_EQ(package(writer.get(), package_), 0u);
    }
    EXPECT_EQ(read_file(package_).substr(0, stub.size()), stub);

    // Already there before unpacking: a file that gets overwritten and a group directory.
    fs::create_directory(root_ / "docs");
    write_file(root_ / "docs" / "old.txt", "old");
    write_file(root_ / "readme.txt", "OLD");

    PayloadPtr p = make_payload();
    ASSERT_EQ(load(p.get(), package_), 0u);
    EXPECT_EQ(payload_file_count(p.get()), 6u);
    EXPECT_EQ(payload_group_count(p.get()), 4u);
    EXPECT_EQ(custom_of(p.get()), "<requirements>x</requirements>");
    for (const Source &s : sources) {
        const unsigned char *r = file_record(p.get(), s.name);
        ASSERT_NE(r, nullptr) << s.name;
        EXPECT_EQ(get_u32(r, F_MODE), mode_of(src / s.dir / s.source) & 0xFFFFu) << s.name;
    }

    ASSERT_EQ(unpack(p.get(), "tool", root()), 0u);
    EXPECT_EQ(read_file(root_ / "bin" / "tool.sh"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(mode_of(root_ / "bin" / "tool.sh") & 07777, 0755u) << "stays executable";
    ASSERT_EQ(unpack(p.get(), "bin", root()), 0u);
    EXPECT_FALSE(fs::exists(root_ / "bin" / "tools"));

    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    for (const Source &s : sources)
        EXPECT_EQ(read_file(root_ / (std::string(s.group) == "tools" ? "bin/tools" : s.dir) / s.source), s.data)
            << s.name;
    EXPECT_EQ(mode_of(root_ / "docs" / "manual.txt") & 07777, 0640u);
    const mode_t special = mode_of(root_ / "docs" / "special.sh");
    EXPECT_EQ(special & 07000, 0u) << "setuid, setgid and sticky are never set";
    EXPECT_EQ(special & 0777, 0755u);
    EXPECT_EQ(mode_of(root_ / "bin" / "tools" / "plugin.so") & 07777, 0755u);

    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_EQ(snapshot(root_), (std::map<std::string, std::string>{
                                   {"docs", "d"}, {"docs/old.txt", "f:old"}, {"readme.txt", "f:Read me\n"}}))
        << "exactly what unpacking created is removed";
}

struct LookupCase
{
    const char *what;
    std::string search; // the payload's search path
    std::string cwd;    // the working directory, below the test's directory
};

// A group below another is packed from where unpacking puts it: its directory below its parents'
// paths is looked up first, in each search directory and then from the working directory, so that
// a file of the same name elsewhere in the tree is not taken in its place.
TEST_F(PayloadFormatTest, NestedGroupsArePackedFromTheirDirectory)
{
    const fs::path src = base_ / "src";
    fs::create_directories(src / "top" / "sub");
    fs::create_directories(src / "sub");
    write_file(src / "x.txt", "decoy at the top");
    write_file(src / "sub" / "x.txt", "decoy below the group's own path");
    write_file(src / "top" / "sub" / "x.txt", "the file");
    write_file(src / "stub.bin", "STUB");
    const std::vector<LookupCase> cases = {
        {"from the top of the tree", ".", "src"},
        {"through a search directory", "src", ""},
        {"past a search directory that does not exist", "missing;src", ""},
        {"past a search directory that is a file", "src/x.txt;src", ""},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.what);
        PayloadPtr writer = make_payload();
        ASSERT_EQ(add_group(writer.get(), "top", "top", ""), 0u);
        ASSERT_EQ(add_group(writer.get(), "sub", "sub", "top"), 0u);
        ASSERT_EQ(add_file(writer.get(), "x", "x.txt", "sub"), 0u);
        {
            Str stub("stub.bin"), search(c.search);
            payload_set_stub_file(writer.get(), stub.get());
            payload_set_search_path(writer.get(), search.get());
            WorkingDirectoryGuard cwd(base_ / c.cwd);
            ASSERT_EQ(package(writer.get(), package_), 0u);
        }
        PayloadPtr p = make_payload();
        ASSERT_EQ(load(p.get(), package_), 0u);
        ASSERT_EQ(unpack(p.get(), "", root()), 0u);
        EXPECT_EQ(read_file(root_ / "top" / "sub" / "x.txt"), "the file");
        EXPECT_EQ(clean(p.get(), "", root()), 0u);
        EXPECT_TRUE(snapshot(root_).empty());
    }
}

struct SourceCase
{
    const char *what;
    std::string search; // the payload's search path
    std::string source; // the file's source as added
    std::string expected;
};

// A source is found along the search path however its separators are written: "\" or "/" inside
// the source and at the end of a search directory, an empty directory (the source as it stands,
// from the working directory) and text beyond ASCII. The packaged bytes tell which file was taken.
TEST_F(PayloadFormatTest, SourcesAreFoundHoweverTheirPathsAreWritten)
{
    const fs::path src = base_ / "src";
    fs::create_directories(src / "sub");
    fs::create_directories(src / "more");
    write_file(src / "stub.bin", "STUB");
    write_file(src / "more" / "stub.bin", "STUB"); // the stub is looked up along the search path too
    write_file(src / "plain.txt", "plain");
    write_file(src / "sub" / "inner.txt", "inner");
    write_file(src / "more" / "b.txt", "b in more");
    write_file(src / "b.txt", "b at the top");
    write_file(src / "donn\xc3\xa9"
                     "es.txt",
               "accented");
    const std::vector<SourceCase> cases = {
        {"a plain name", ".", "plain.txt", "plain"},
        {"below a directory, \\", ".", "sub\\inner.txt", "inner"},
        {"below a directory, /", ".", "sub/inner.txt", "inner"},
        {"a separator at the source's end", ".", "plain.txt\\", "plain"},
        {"a directory ending in /", "missing;more/", "b.txt", "b in more"},
        {"a directory ending in \\", "missing;more\\", "b.txt", "b in more"},
        {"an empty directory first", ";more", "b.txt", "b at the top"},
        {"an absolute directory", (src / "more").string(), "b.txt", "b in more"},
        {"beyond ASCII", ".",
         "donn\xc3\xa9"
         "es.txt",
         "accented"},
        {"within the length limit once the separators at its end go", "more" + std::string(4078, '/'),
         "b.txt" + std::string(20, '/'), "b in more"},
    };
    for (const SourceCase &c : cases) {
        SCOPED_TRACE(c.what);
        PayloadPtr writer = make_payload();
        ASSERT_EQ(add_file(writer.get(), "f", c.source, ""), 0u);
        {
            Str stub("stub.bin"), search(c.search);
            payload_set_stub_file(writer.get(), stub.get());
            payload_set_search_path(writer.get(), search.get());
            WorkingDirectoryGuard cwd(src);
            ASSERT_EQ(package(writer.get(), package_), 0u);
        }
        PayloadPtr p = make_payload();
        ASSERT_EQ(load(p.get(), package_), 0u);
        EXPECT_EQ(read_file(package_).substr(4, c.expected.size() + 2), c.expected + "\x60\x01")
            << "the file's bytes behind the stub, then the directory (its first record's size)";
    }
}

// The copy pool changes nothing in what packaging writes: files of every size, some small enough to
// be copied by the caller and some handed to the workers, give the same bytes with one thread as
// with many.
TEST_F(PayloadFormatTest, PackagingOnManyThreadsWritesTheSameBytes)
{
    const fs::path src = base_ / "src";
    fs::create_directories(src / "g");
    write_file(src / "stub.bin", pattern_bytes(20000, 1));
    PayloadPtr writer = make_payload();
    ASSERT_EQ(add_group(writer.get(), "g", "g", ""), 0u);
    for (size_t i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i);
        write_file(src / (i % 2 ? "g" : "") / name, payload_bytes(i));
        ASSERT_EQ(add_file(writer.get(), name, name, i % 2 ? "g" : ""), 0u);
    }
    set_custom(writer.get(), "<requirements/>");
    Str stub("stub.bin");
    payload_set_stub_file(writer.get(), stub.get());
    WorkingDirectoryGuard cwd(src);
    std::string written[2];
    for (uint32_t threads : {1u, 8u}) {
        copy_pool_force_threads(threads);
        EXPECT_EQ(package(writer.get(), package_), 0u) << threads;
        written[threads > 1] = read_file(package_);
    }
    copy_pool_force_threads(0);
    EXPECT_TRUE(written[0] == written[1]) << "the bytes differ";
    PayloadPtr p = make_payload();
    ASSERT_EQ(load(p.get(), package_), 0u);
    EXPECT_EQ(payload_file_count(p.get()), 300u);
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(read_file(root_ / "g" / "f299"), payload_bytes(299));
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
}

// Files of many nested groups, each opened below its group's directory: the directories of groups
// left behind stay open only while copies from them are queued, and the bytes are the same on one
// thread as on many.
TEST_F(PayloadFormatTest, PackagingManyGroupsOnManyThreadsWritesTheSameBytes)
{
    const fs::path src = base_ / "src";
    write_file(src / "stub.bin", "STUB");
    PayloadPtr writer = make_payload();
    ASSERT_EQ(add_group(writer.get(), "top", "top", ""), 0u);
    for (size_t group = 0; group < 150; ++group) {
        const std::string name = "g" + std::to_string(group);
        ASSERT_EQ(add_group(writer.get(), name, name, "top"), 0u);
        for (size_t i = 0; i < 3; ++i) {
            const size_t index = group * 3 + i;
            write_file(src / "top" / name / ("f" + std::to_string(i)), payload_bytes(index));
            ASSERT_EQ(add_file(writer.get(), "f" + std::to_string(index), "f" + std::to_string(i), name), 0u);
        }
    }
    Str stub("stub.bin");
    payload_set_stub_file(writer.get(), stub.get());
    WorkingDirectoryGuard cwd(src);
    std::string written[2];
    const size_t fds = open_descriptors();
    for (uint32_t threads : {1u, 4u}) {
        copy_pool_force_threads(threads);
        EXPECT_EQ(package(writer.get(), package_), 0u) << threads;
        EXPECT_EQ(open_descriptors(), fds) << "every directory is closed again";
        written[threads > 1] = read_file(package_);
    }
    copy_pool_force_threads(0);
    EXPECT_TRUE(written[0] == written[1]) << "the bytes differ";
    PayloadPtr p = make_payload();
    ASSERT_EQ(load(p.get(), package_), 0u);
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(read_file(root_ / "top" / "g149" / "f2"), payload_bytes(449));
    EXPECT_EQ(read_file(root_ / "top" / "g0" / "f0"), payload_bytes(0));
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
}

struct ChangeCase
{
    const char *what;
    std::function<void(const fs::path &file)> change;
    std::string message;
};

// A source is sized before anything is written and opened again to be copied: one that no longer
// holds the bytes it was sized with, or is no regular file by then, is reported, on one thread and
// on many, and no output is left.
TEST_F(PayloadFormatTest, ASourceChangedAfterSizingIsReported)
{
    const fs::path src = base_ / "src";
    const auto fill = [&] {
        for (int i = 0; i < 40; ++i)
            write_file(src / "top" / "sub" / ("f" + std::to_string(i)), pattern_bytes(100 + size_t(i) * 500, 3));
        write_file(src / "top" / "sub" / "x.txt", pattern_bytes(5000, 7));
    };
    write_file(src / "stub.bin", "STUB");
    const std::string found = "top/sub/x.txt";
    const std::vector<ChangeCase> cases = {
        {"grown", [](const fs::path &f) { std::ofstream(f, std::ios::app) << "more"; },
         "Payload file changed while it was copied: " + found + "\n"},
        {"shrunk", [](const fs::path &f) { fs::resize_file(f, 10); },
         "Payload file changed while it was copied: " + found + "\n"},
        {"replaced by a directory",
         [](const fs::path &f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         "Could not open payload file for read: " + found + ": " + std::strerror(EISDIR) + "\n"},
        {"replaced by a fifo",
         [](const fs::path &f) {
             fs::remove(f);
             ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
         },
         "Could not open payload file for read: " + found + ": " + std::strerror(EINVAL) + "\n"},
    };
    for (const ChangeCase &c : cases) {
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            std::error_code ec;
            fs::remove_all(src / "top", ec);
            fill();
            PayloadPtr writer = make_payload();
            ASSERT_EQ(add_group(writer.get(), "top", "top", ""), 0u);
            ASSERT_EQ(add_group(writer.get(), "sub", "sub", "top"), 0u);
            for (int i = 0; i < 20; ++i)
                ASSERT_EQ(add_file(writer.get(), "a" + std::to_string(i), "f" + std::to_string(i), "sub"), 0u);
            ASSERT_EQ(add_file(writer.get(), "x", "x.txt", "sub"), 0u);
            for (int i = 20; i < 40; ++i)
                ASSERT_EQ(add_file(writer.get(), "a" + std::to_string(i), "f" + std::to_string(i), "sub"), 0u);
            Str stub("stub.bin");
            payload_set_stub_file(writer.get(), stub.get());
            WorkingDirectoryGuard cwd(src);
            const size_t fds = open_descriptors();
            copy_pool_force_threads(threads);
            changed_on_open = "x.txt";
            change_on_open = [&] { c.change(src / found); };
            testing::internal::CaptureStderr();
            EXPECT_EQ(package(writer.get(), package_), 1006u);
            const std::string said = testing::internal::GetCapturedStderr();
            copy_pool_force_threads(0);
            EXPECT_FALSE(change_on_open) << "the source was opened to be copied";
            change_on_open = nullptr;
            EXPECT_EQ(said, c.message);
            EXPECT_FALSE(fs::exists(package_)) << "nothing is left";
            EXPECT_EQ(open_descriptors(), fds);
        }
    }
}

struct SizingCase
{
    const char *what;
    std::function<void(const fs::path &src)> change; // what stands at x.txt's first place, and after
    std::string message;                             // what packaging says; empty: it succeeds
};

// Sizing looks the files up side by side on the copy pool's workers, each at the first place that
// may hold it; what is not a regular file there is looked for again one by one along the whole
// search path. The result, the message (of the first file in file-map order) and the bytes are those
// of one thread, nothing is written on a failure, and no directory stays open.
TEST_F(PayloadFormatTest, SizingOnManyThreadsGivesWhatOneThreadGives)
{
    const fs::path src = base_ / "src";
    const fs::path first = src / "top" / "sub" / "x.txt";
    write_file(src / "stub.bin", "STUB");
    const std::vector<SizingCase> cases = {
        {"all at their first place", [](const fs::path &) {}, ""},
        {"found further along the search path",
         [&](const fs::path &s) {
             fs::remove(first);
             write_file(s / "x.txt", pattern_bytes(777, 9));
         },
         ""},
        {"missing, before another missing file",
         [&](const fs::path &s) {
             fs::remove(first);
             fs::remove(s / "top" / "sub" / "f35");
         },
         "Could not find payload file: x.txt\n"},
        {"a directory",
         [&](const fs::path &) {
             fs::remove(first);
             fs::create_directory(first);
         },
         "Could not open payload file for read: top/sub/x.txt: " + std::string(std::strerror(EISDIR)) + "\n"},
        {"a fifo",
         [&](const fs::path &) {
             fs::remove(first);
             ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
         },
         "Could not open payload file for read: top/sub/x.txt: not a regular file\n"},
    };
    for (const SizingCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(src / "top", ec);
        fs::remove(src / "x.txt", ec);
        for (int i = 0; i < 40; ++i)
            write_file(src / "top" / "sub" / ("f" + std::to_string(i)), pattern_bytes(100 + size_t(i) * 300, 3));
        write_file(first, pattern_bytes(5000, 7));
        c.change(src);
        PayloadPtr writer = make_payload();
        ASSERT_EQ(add_group(writer.get(), "top", "top", ""), 0u);
        ASSERT_EQ(add_group(writer.get(), "sub", "sub", "top"), 0u);
        for (int i = 0; i < 40; ++i) {
            if (i == 20) {
                ASSERT_EQ(add_file(writer.get(), "x", "x.txt", "sub"), 0u);
            }
            ASSERT_EQ(add_file(writer.get(), "a" + std::to_string(i), "f" + std::to_string(i), "sub"), 0u);
        }
        Str stub("stub.bin");
        payload_set_stub_file(writer.get(), stub.get());
        WorkingDirectoryGuard cwd(src);
        const size_t fds = open_descriptors();
        std::string said[2], written[2];
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(threads);
            fs::remove(package_, ec);
            copy_pool_force_threads(threads);
            testing::internal::CaptureStderr();
            EXPECT_EQ(package(writer.get(), package_), c.message.empty() ? 0u : 1006u);
            said[threads > 1] = testing::internal::GetCapturedStderr();
            copy_pool_force_threads(0);
            written[threads > 1] = fs::exists(package_) ? read_file(package_) : std::string();
            EXPECT_EQ(said[threads > 1], c.message);
            EXPECT_EQ(fs::exists(package_), c.message.empty()) << "nothing is written on a failure";
            EXPECT_EQ(open_descriptors(), fds) << "every directory is closed again";
        }
        EXPECT_TRUE(written[0] == written[1]) << "the bytes differ";
    }
}

} // namespace

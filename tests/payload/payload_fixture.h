// The fixture of the payload format tests: the layout of the file written out field by field, byte
// image helpers, calls of the library with std::string arguments, a payload written by hand after
// the layout tables (PackageSpec), and PayloadFormatTest, which gives every test a directory of its
// own and checks that nothing outside its unpack root changed, that no file handle stayed open and
// that all guarded memory came back.
//
// Shared by the test files, one per concern: the format (payload_format_test.cpp), unpacking
// safely (payload_unpack_test.cpp), packaging (payload_package_test.cpp) and the memory a payload
// holds (payload_memory_test.cpp). One fixture class for them all: gtest keeps a suite to one class.
#ifndef TESTS_PAYLOAD_PAYLOAD_FIXTURE_H
#define TESTS_PAYLOAD_PAYLOAD_FIXTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "payload/copypool.h"
#include "payload/hashmap.h"
#include "payload/memmanage.h"
#include "payload/payload.h"
#include "payload/str.h"
#include "testsupport.h"

namespace payloadfixture {

namespace fs = std::filesystem;

inline constexpr const char *kMagic = "pAyLodE";
inline constexpr size_t kTrailer = 76, kFileRecord = 352, kGroupRecord = 872;

// Field offsets written out here rather than taken from the library, so that the byte images below
// are checked against the layout and not against the code under test.
enum : size_t {
    T_MAGIC = 0,
    T_SIZE = 8,
    T_VERSION = 12,
    T_RESERVED = 14,
    T_FILES = 16,
    T_GROUPS = 20,
    T_DIRECTORY = 24,
    T_DATA = 28,
    T_FIRST_GROUP = 32,
    T_CUSTOM_OFFSET = 36,
    T_CUSTOM_SIZE = 40,
    T_RESERVED_TAIL = 44,
};
enum : size_t {
    F_SIZE = 0,
    F_VERSION = 4,
    F_RESERVED = 6,
    F_NAME = 8,
    F_GROUP = 40,
    F_DATA_OFFSET = 72,
    F_DATA_SIZE = 76,
    F_FLAGS = 80,
    F_NEXT = 84,
    F_RESERVED2 = 88,
    F_MODE = 92,
    F_SOURCE = 96,
};
enum : size_t {
    G_SIZE = 0,
    G_VERSION = 4,
    G_NAME = 8,
    G_RESERVED = 40,
    G_COMMAND = 296,
    G_FIRST_FILE = 552,
    G_NEXT = 556,
    G_FILE_COUNT = 560,
    G_FLAGS = 564,
    G_TOTAL = 568,
    G_PATH = 576,
    G_PARENT = 832,
    G_MODE = 864,
};

// ---- little-endian fields of a byte image ----

inline void put_u16(std::string &b, size_t at, uint16_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
inline void put_u32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline void put_i32(std::string &b, size_t at, int32_t v)
{
    put_u32(b, at, uint32_t(v));
}
// A text into a field, zero-filled behind it; a text as wide as the field fills it without terminator.
inline void put_text(std::string &b, size_t at, size_t width, const std::string &t)
{
    for (size_t i = 0; i < width; ++i)
        b[at + i] = i < t.size() ? t[i] : '\0';
}

inline uint32_t get_u32(const unsigned char *p, size_t at)
{
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
inline int32_t get_i32(const unsigned char *p, size_t at)
{
    return int32_t(get_u32(p, at));
}
inline uint16_t get_u16(const unsigned char *p, size_t at)
{
    return uint16_t(p[at] | p[at + 1] << 8);
}
inline std::string get_text(const unsigned char *p, size_t at, size_t width)
{
    const char *field = reinterpret_cast<const char *>(p) + at;
    return std::string(field, strnlen(field, width));
}
inline bool all_zero(const unsigned char *p, size_t at, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        if (p[at + i])
            return false;
    return true;
}
inline const unsigned char *bytes_of(const std::string &b)
{
    return reinterpret_cast<const unsigned char *>(b.data());
}

// Deterministic bytes, zeros and high bytes included.
inline std::string pattern_bytes(size_t n, unsigned seed)
{
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 23);
    }
    return out;
}

// ---- files ----

using testsupport::read_file;
using testsupport::snapshot;
using testsupport::write_file;

inline size_t open_descriptors()
{
    size_t n = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

inline mode_t mode_of(const fs::path &path)
{
    struct stat st
    {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A Linux path in the library's form: backslashes.
inline std::string lib(const fs::path &path)
{
    std::string s = path.string();
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// ---- library helpers ----

using testsupport::Str;

struct PayloadDeleter
{
    void operator()(payload *p) const { payload_uninit(p); }
};
using PayloadPtr = std::unique_ptr<payload, PayloadDeleter>;

inline PayloadPtr make_payload(const std::string &magic = kMagic)
{
    Str m(magic);
    return PayloadPtr(payload_init(m.get()));
}
inline uint32_t load(payload *p, const fs::path &file)
{
    Str path(file.string());
    return payload_load(p, path.get());
}
inline uint32_t unpack(payload *p, const std::string &name, const std::string &root)
{
    Str n(name), r(root);
    return payload_unpack(p, n.get(), r.get());
}
inline uint32_t clean(payload *p, const std::string &name, const std::string &root)
{
    Str n(name), r(root);
    return payload_clean(p, n.get(), r.get());
}
inline int64_t size_of(payload *p, const std::string &name, int32_t divisor)
{
    Str n(name);
    return payload_size(p, n.get(), divisor);
}
inline uint32_t add_group(payload *p, const std::string &name, const std::string &path, const std::string &parent,
                          int mode = 0, uint32_t flags = 0)
{
    Str n(name), pa(path), pr(parent);
    return payload_add_group(p, n.get(), pa.get(), pr.get(), mode, flags);
}
inline uint32_t add_file(payload *p, const std::string &name, const std::string &source, const std::string &group,
                         uint32_t flags = 0)
{
    Str n(name), s(source), g(group);
    return payload_add_file(p, n.get(), s.get(), g.get(), flags);
}
inline uint32_t package(payload *p, const fs::path &output)
{
    Str o(output.string());
    return payload_package(p, o.get());
}
inline uint32_t group_file_count(payload *p, const std::string &group)
{
    Str g(group);
    return payload_group_file_count(p, g.get());
}
inline void set_custom(payload *p, const std::string &bytes)
{
    void *data = memory_allocate(uint32_t(bytes.size()));
    memcpy(data, bytes.data(), bytes.size());
    payload_set_custom_data(p, data, int32_t(bytes.size()));
}
inline std::string custom_of(payload *p)
{
    void *data = nullptr;
    int32_t size = 0;
    payload_custom_data(p, &data, &size);
    return data && size > 0 ? std::string(static_cast<const char *>(data), size_t(size)) : std::string();
}

// The in-memory record of a name; none when the map does not hold it.
inline const unsigned char *record_in(hashmap *map, const std::string &name)
{
    Str key(name);
    hashmapiter *it = hashmap_find(map, key.get());
    auto *record = static_cast<const unsigned char *>(hashmapiter_dereference(it));
    hashmapiter_uninit(it);
    return record;
}
inline const unsigned char *file_record(payload *p, const std::string &name)
{
    return record_in(p->files, name);
}
inline const unsigned char *group_record(payload *p, const std::string &name)
{
    return record_in(p->groups, name);
}

class UmaskGuard
{
public:
    explicit UmaskGuard(mode_t mask) : old_(umask(mask)) {}
    ~UmaskGuard() { umask(old_); }

private:
    mode_t old_;
};

using testsupport::EnvironmentGuard;
using testsupport::WorkingDirectoryGuard;

// ---- a payload written by hand after the layout tables ----

struct FileSpec
{
    std::string name, group, source, data;
    uint32_t flags = 0;
    uint32_t mode = 0100644;
    bool orphan = false; // in the directory but in no group's chain
};

struct GroupSpec
{
    std::string name, path, parent;
    uint32_t flags = 0;
    uint32_t mode = 0100755;
};

// Where the parts of a written image lie (absolute positions in the file).
struct Layout
{
    std::string bytes;
    size_t stub_size = 0, dir_start = 0, dir_end = 0, custom_at = 0, trailer = 0;
    std::vector<size_t> file_at, group_at, data_at;
    uint32_t data_size = 0;

    uint32_t dir_size() const { return uint32_t(dir_end - dir_start); }
    void trailer_u32(size_t field, uint32_t v) { put_u32(bytes, trailer + field, v); }
    void file_u32(size_t i, size_t field, uint32_t v) { put_u32(bytes, file_at[i] + field, v); }
    void group_u32(size_t j, size_t field, uint32_t v) { put_u32(bytes, group_at[j] + field, v); }
    void file_text(size_t i, size_t field, size_t width, const std::string &t)
    {
        put_text(bytes, file_at[i] + field, width, t);
    }
    void group_text(size_t j, size_t field, size_t width, const std::string &t)
    {
        put_text(bytes, group_at[j] + field, width, t);
    }
};

struct PackageSpec
{
    std::string stub = "STUB";
    std::vector<FileSpec> files;
    std::vector<GroupSpec> groups;
    std::string custom;
    std::string magic = std::string(kMagic, 8); // with its terminator
    size_t padding = 0;                         // zero bytes at the directory's start that belong to no record
    bool groups_backwards = false;              // group records stored in reverse chain order

    Layout build() const
    {
        Layout l;
        l.bytes = stub;
        l.stub_size = stub.size();
        for (const FileSpec &f : files) {
            l.data_at.push_back(l.bytes.size());
            l.bytes += f.data;
        }
        l.dir_start = l.bytes.size();
        l.bytes.append(padding, '\0');
        for (size_t i = 0; i < files.size(); ++i) {
            l.file_at.push_back(l.bytes.size());
            l.bytes.append(kFileRecord, '\0');
        }
        const size_t group_area = l.bytes.size();
        for (size_t j = 0; j < groups.size(); ++j)
            l.group_at.push_back(group_area + (groups_backwards ? groups.size() - 1 - j : j) * kGroupRecord);
        l.bytes.append(groups.size() * kGroupRecord, '\0');
        l.custom_at = l.bytes.size();
        l.bytes += custom;
        l.dir_end = l.bytes.size();

        for (size_t i = 0; i < files.size(); ++i) {
            const FileSpec &f = files[i];
            l.file_u32(i, F_SIZE, kFileRecord);
            put_u16(l.bytes, l.file_at[i] + F_VERSION, 1);
            l.file_text(i, F_NAME, 32, f.name);
            l.file_text(i, F_GROUP, 32, f.group);
            l.file_u32(i, F_DATA_OFFSET, uint32_t(l.data_at[i]));
            l.file_u32(i, F_DATA_SIZE, uint32_t(f.data.size()));
            l.file_u32(i, F_FLAGS, f.flags);
            l.file_u32(i, F_MODE, f.mode);
            l.file_text(i, F_SOURCE, 256, f.source);
        }
        uint32_t chained = 0;
        for (size_t j = 0; j < groups.size(); ++j) {
            const GroupSpec &g = groups[j];
            std::vector<size_t> members;
            uint32_t total = 0;
            for (size_t i = 0; i < files.size(); ++i)
                if (!files[i].orphan && files[i].group == g.name) {
                    members.push_back(i);
                    total += uint32_t(files[i].data.size());
                }
            for (size_t k = 0; k + 1 < members.size(); ++k)
                put_i32(l.bytes, l.file_at[members[k]] + F_NEXT,
                        int32_t(l.file_at[members[k + 1]]) - int32_t(l.file_at[members[k]]));
            l.group_u32(j, G_SIZE, kGroupRecord);
            put_u16(l.bytes, l.group_at[j] + G_VERSION, 1);
            l.group_text(j, G_NAME, 32, g.name);
            const size_t first = members.empty() ? l.dir_start : l.file_at[members[0]];
            put_i32(l.bytes, l.group_at[j] + G_FIRST_FILE, int32_t(first) - int32_t(l.group_at[j]));
            put_i32(l.bytes, l.group_at[j] + G_NEXT,
                    j + 1 < groups.size() ? int32_t(l.group_at[j + 1]) - int32_t(l.group_at[j]) : 0);
            l.group_u32(j, G_FILE_COUNT, uint32_t(members.size()));
            l.group_u32(j, G_FLAGS, g.flags);
            l.group_u32(j, G_TOTAL, total);
            l.group_text(j, G_PATH, 256, g.path);
            l.group_text(j, G_PARENT, 32, g.parent);
            l.group_u32(j, G_MODE, g.mode);
            chained += uint32_t(members.size());
            l.data_size += total;
        }

        l.trailer = l.bytes.size();
        l.bytes.append(kTrailer, '\0');
        for (size_t i = 0; i < 8 && i < magic.size(); ++i)
            l.bytes[l.trailer + T_MAGIC + i] = magic[i];
        l.trailer_u32(T_SIZE, kTrailer);
        put_u16(l.bytes, l.trailer + T_VERSION, 1);
        l.trailer_u32(T_FILES, chained);
        l.trailer_u32(T_GROUPS, uint32_t(groups.size()));
        l.trailer_u32(T_DIRECTORY, l.dir_size());
        l.trailer_u32(T_DATA, l.data_size);
        const int32_t first_group = groups.empty() ? 0 : int32_t(l.group_at[0]) - int32_t(l.dir_end);
        put_i32(l.bytes, l.trailer + T_FIRST_GROUP, first_group);
        put_i32(l.bytes, l.trailer + T_CUSTOM_OFFSET, -int32_t(custom.size()));
        l.trailer_u32(T_CUSTOM_SIZE, uint32_t(custom.size()));
        return l;
    }
};

// A small sound payload: two groups of three files, with room in front of the records so that
// counts can be raised without the directory becoming too small for them.
inline PackageSpec small_package()
{
    PackageSpec s;
    s.stub = "STUB";
    s.groups = {{"alpha", "a", ""}, {"beta", "b", ""}};
    s.files = {
        {"one", "alpha", "one.txt", "1111"}, {"two", "alpha", "two.txt", "22"}, {"three", "beta", "three.txt", "333"}};
    s.custom = "CUSTOM";
    s.padding = 2 * kGroupRecord;
    return s;
}

// Every test gets a directory of its own: an unpack root, and beside it a sentinel directory whose
// contents must never change, whatever a package says.
class PayloadFormatTest : public testsupport::LeakCheckedTest
{
protected:
    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        start_fds_ = open_descriptors();
        const std::string dir = makeTempDir("payload-format");
        ASSERT_FALSE(dir.empty()) << std::strerror(errno);
        base_ = dir;
        root_ = base_ / "root";
        sentinel_ = base_ / "sentinel";
        package_ = base_ / "package.bin";
        fs::create_directory(root_);
        fs::create_directory(sentinel_);
        write_file(sentinel_ / "keep.txt", "keep");
        sentinel_before_ = snapshot(sentinel_);
    }

    void TearDown() override
    {
        if (!base_.empty()) {
            EXPECT_EQ(snapshot(sentinel_), sentinel_before_) << "changed outside the unpack root";
            std::error_code ec;
            fs::remove_all(base_, ec);
            EXPECT_FALSE(ec) << ec.message();
        }
        LeakCheckedTest::TearDown();
        EXPECT_EQ(open_descriptors(), start_fds_) << "a file handle was left open";
    }

    // Writes the image as the package file and loads it into a new payload.
    PayloadPtr load_image(const std::string &bytes, uint32_t expected = 0)
    {
        write_file(package_, bytes);
        PayloadPtr p = make_payload();
        EXPECT_EQ(load(p.get(), package_), expected);
        return p;
    }

    void expect_sentinel_untouched() { EXPECT_EQ(snapshot(sentinel_), sentinel_before_); }

    // Nothing appeared beside root, sentinel and the package files.
    void expect_nothing_beside_root()
    {
        for (const auto &entry : fs::directory_iterator(base_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "root" || name == "sentinel" || name == "package.bin" || name == "src" ||
                        name == "out.bin")
                << "unexpected " << entry.path();
        }
    }

    std::string root() const { return root_.string(); }

    fs::path base_, root_, sentinel_, package_;
    std::map<std::string, std::string> sentinel_before_;

private:
    size_t start_fds_ = 0;
};

// A file big enough for the copy pool's workers (small ones are copied by the caller), and sizes
// around that limit.
inline std::string payload_bytes(size_t index)
{
    static const size_t sizes[] = {0, 7, 16383, 16384, 40000, 300000};
    return pattern_bytes(sizes[index % 6] + index, unsigned(index));
}

} // namespace payloadfixture

#endif

// Tests of the payload file format and of unpacking: packages written byte by byte after the layout
// tables, the library writer's own output, a table of hostile files that must load as nothing and
// write nothing outside the unpack root, and round trips from a source tree through a package.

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

namespace {

namespace fs = std::filesystem;

// The magic loading compares the trailer against, and the default for make_payload. Taken as
// std::string(kMagic, 8), it is its seven characters plus the terminator, which fill the trailer's
// eight-byte magic field.
constexpr const char *kMagic = "pAyLodE";
// Widths in bytes of the trailer at the file's end and of one file and one group record in the
// directory. Each enum below gives field offsets within one of them. For example, the trailer's
// last field starts at 44 and takes the remaining 32 bytes.
constexpr size_t kTrailer = 76, kFileRecord = 352, kGroupRecord = 872;

// Field offsets written out here rather than taken from the library, so that the byte images below
// are checked against the layout and not against the code under test.
enum : size_t {
    // Trailer fields. T_FIRST_GROUP and T_CUSTOM_OFFSET are signed distances measured back from
    // the directory's end, which is where the trailer starts. The counts and sizes are unsigned
    // 32-bit.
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
    // File record fields. F_NEXT is a signed distance from this record to the next record of its
    // group's chain, and 0 ends the chain. The source runs to the record's end: 96 + 256 = 352.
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
    // Group record fields. G_FIRST_FILE and G_NEXT are signed distances from the group record
    // itself. The total field has eight bytes before G_PATH, of which the tests write only the low
    // four. Four bytes remain after G_MODE up to 872.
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

void put_u16(std::string &b, size_t at, uint16_t v)
{
    // Little-endian, low byte first, so 0x0160 becomes the bytes 60 01. The string must already
    // hold at + 2 bytes, since indexing never grows it.
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void put_u32(std::string &b, size_t at, uint32_t v)
{
    // Byte i takes bits 8i to 8i+7, so 352 is written as 60 01 00 00.
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
void put_i32(std::string &b, size_t at, int32_t v)
{
    // The cast keeps the two's complement bits, so -4096 is stored as 00 F0 FF FF.
    put_u32(b, at, uint32_t(v));
}
// A text into a field, zero-filled behind it; a text as wide as the field fills it without terminator.
void put_text(std::string &b, size_t at, size_t width, const std::string &t)
{
    // Exactly width bytes are written. A longer text is cut to width and a shorter one padded with
    // zeros. A text of width bytes or more therefore leaves the field without a terminator, which
    // is how the hostile cases make unterminated names.
    for (size_t i = 0; i < width; ++i)
        b[at + i] = i < t.size() ? t[i] : '\0';
}

uint32_t get_u32(const unsigned char *p, size_t at)
{
    // The inverse of put_u32. Each byte is widened to 32 bits before its shift, so the top byte
    // never passes through a signed int.
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
int32_t get_i32(const unsigned char *p, size_t at)
{
    return int32_t(get_u32(p, at));
}
uint16_t get_u16(const unsigned char *p, size_t at)
{
    // Both bytes are promoted to int, so the sum stays non-negative before it is narrowed to 16
    // bits.
    return uint16_t(p[at] | p[at + 1] << 8);
}
std::string get_text(const unsigned char *p, size_t at, size_t width)
{
    const char *field = reinterpret_cast<const char *>(p) + at;
    // strnlen stops at the first zero or at width. An unterminated field therefore reads as
    // exactly width bytes, and an all-zero field reads as the empty string.
    return std::string(field, strnlen(field, width));
}
bool all_zero(const unsigned char *p, size_t at, size_t width)
{
    // The caller must pass a range that lies inside the buffer. Returns false at the first
    // non-zero byte.
    for (size_t i = 0; i < width; ++i)
        if (p[at + i])
            return false;
    return true;
}
const unsigned char *bytes_of(const std::string &b)
{
    // The pointer is into the string's own buffer, so it stays valid only while that string lives
    // unchanged.
    return reinterpret_cast<const unsigned char *>(b.data());
}

// Deterministic bytes, zeros and high bytes included.
std::string pattern_bytes(size_t n, unsigned seed)
{
    std::string out(n, '\0');
    // The seed is scrambled once so that neighbouring seeds start far apart. The + 1 keeps seed 0
    // from starting at 0.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Each step is a linear congruential update modulo 2^32. The char conversion keeps bits 23
        // to 30 of the new state, so every byte value, 0 included, can occur.
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 23);
    }
    return out;
}

// ---- files ----

using testsupport::read_file;
using testsupport::snapshot;
using testsupport::write_file;

size_t open_descriptors()
{
    size_t n = 0;
    // Every entry of /proc/self/fd is counted, including the descriptor this iterator holds open.
    // Because every count is taken the same way, two counts compare evenly. SetUp and TearDown
    // rely on this.
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

mode_t mode_of(const fs::path &path)
{
    struct stat st
    {};
    // stat follows links, so a link reports its target's mode. A path that stat cannot reach gives
    // 0.
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A Linux path in the library's form: backslashes.
std::string lib(const fs::path &path)
{
    // Only the separator changes, so "/tmp/x/keep.txt" becomes "\tmp\x\keep.txt". The path cases
    // use this as an absolute source or group path in the form a package holds.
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
    // Lets PayloadPtr release a payload through payload_uninit when it goes out of scope. A
    // payload is therefore freed even when an ASSERT returns early, and the leak checks of each
    // case still balance.
    void operator()(payload *p) const { payload_uninit(p); }
};
using PayloadPtr = std::unique_ptr<payload, PayloadDeleter>;

PayloadPtr make_payload(const std::string &magic = kMagic)
{
    Str m(magic);
    // The magic given here is what loading later compares against.
    // MagicFieldWithoutTerminatorIsRefused passes an eight-character one.
    return PayloadPtr(payload_init(m.get()));
}
uint32_t load(payload *p, const fs::path &file)
{
    // The wrappers from here to group_file_count turn each std::string argument into a Str for the
    // length of one library call. They return the library's result code unchanged, and 0 means
    // success throughout these tests.
    Str path(file.string());
    return payload_load(p, path.get());
}
uint32_t unpack(payload *p, const std::string &name, const std::string &root)
{
    Str n(name), r(root);
    return payload_unpack(p, n.get(), r.get());
}
uint32_t clean(payload *p, const std::string &name, const std::string &root)
{
    Str n(name), r(root);
    return payload_clean(p, n.get(), r.get());
}
int64_t size_of(payload *p, const std::string &name, int32_t divisor)
{
    Str n(name);
    // The divisor is passed on as given. SizesUseSixtyFourBits shows the results for divisors of
    // 1, 1024, INT32_MAX, 0 and negative values.
    return payload_size(p, n.get(), divisor);
}
uint32_t add_group(payload *p, const std::string &name, const std::string &path, const std::string &parent,
                   int mode = 0, uint32_t flags = 0)
{
    Str n(name), pa(path), pr(parent);
    // mode and flags default to 0. AddingFilesAndGroups shows they are stored as given in G_MODE
    // and G_FLAGS.
    return payload_add_group(p, n.get(), pa.get(), pr.get(), mode, flags);
}
uint32_t add_file(payload *p, const std::string &name, const std::string &source, const std::string &group,
                  uint32_t flags = 0)
{
    Str n(name), s(source), g(group);
    return payload_add_file(p, n.get(), s.get(), g.get(), flags);
}
uint32_t package(payload *p, const fs::path &output)
{
    Str o(output.string());
    return payload_package(p, o.get());
}
uint32_t group_file_count(payload *p, const std::string &group)
{
    Str g(group);
    return payload_group_file_count(p, g.get());
}
void set_custom(payload *p, const std::string &bytes)
{
    // The block comes from the library's allocator and is handed to the payload. The tests never
    // free it themselves, and their leak checks expect the payload to release it.
    void *data = memory_allocate(uint32_t(bytes.size()));
    memcpy(data, bytes.data(), bytes.size());
    payload_set_custom_data(p, data, int32_t(bytes.size()));
}
std::string custom_of(payload *p)
{
    void *data = nullptr;
    int32_t size = 0;
    // Both the data pointer and the size come back through out parameters.
    payload_custom_data(p, &data, &size);
    // Built from the size, so zero bytes inside the custom data are kept. A null pointer or a
    // non-positive size gives the empty string.
    return data && size > 0 ? std::string(static_cast<const char *>(data), size_t(size)) : std::string();
}

// The in-memory record of a name; none when the map does not hold it.
const unsigned char *record_in(hashmap *map, const std::string &name)
{
    Str key(name);
    // Looks up the name as the map's key; the iterator also serves for a miss.
    hashmapiter *it = hashmap_find(map, key.get());
    auto *record = static_cast<const unsigned char *>(hashmapiter_dereference(it));
    // Only the iterator is released here. The record pointer from dereference is read by callers
    // while the payload lives.
    hashmapiter_uninit(it);
    return record;
}
const unsigned char *file_record(payload *p, const std::string &name)
{
    // Reaches into the payload's files map directly. The result is read with the F_ offsets above,
    // like a record from a byte image.
    return record_in(p->files, name);
}
const unsigned char *group_record(payload *p, const std::string &name)
{
    // The same lookup in the groups map; the result is read with the G_ offsets.
    return record_in(p->groups, name);
}

class UmaskGuard
{
public:
    // umask returns the previous mask, which is kept here and restored by the destructor. Tests
    // that check modes set 022, so 0755 and 0644 come out as written.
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
    // group must equal a GroupSpec's name exactly for build to chain the file. A file whose group
    // matches no GroupSpec stays outside every chain, like an orphan.
    std::string name, group, source, data;
    uint32_t flags = 0;
    // Written to F_MODE as is: a regular file with permissions 0644.
    uint32_t mode = 0100644;
    // An orphan still gets its record and its data bytes. Only the chain links and the counts pass
    // over it.
    bool orphan = false; // in the directory but in no group's chain
};

struct GroupSpec
{
    // path and parent are written verbatim into G_PATH and G_PARENT. An empty parent leaves that
    // field all zero.
    std::string name, path, parent;
    uint32_t flags = 0;
    // A regular-file mode with 0755 permissions, which is 33261 in decimal, the value the writer
    // tests expect in G_MODE.
    uint32_t mode = 0100755;
};

// Where the parts of a written image lie (absolute positions in the file).
struct Layout
{
    // The whole image: the stub, each file's data in FileSpec order, the directory, and then the
    // 76-byte trailer.
    std::string bytes;
    // dir_start to dir_end is what T_DIRECTORY counts: padding, file records, group records and
    // custom data. trailer always equals dir_end.
    size_t stub_size = 0, dir_start = 0, dir_end = 0, custom_at = 0, trailer = 0;
    // Absolute positions of FileSpec i's record, GroupSpec j's record and FileSpec i's data bytes.
    // A case can use them to rewrite one field of one record.
    std::vector<size_t> file_at, group_at, data_at;
    // The sum of the chained files' data only, which matches T_DATA. Orphans' bytes lie in the
    // image but are not counted.
    uint32_t data_size = 0;

    // Equals what build writes to T_DIRECTORY. Cases use it to write sizes just past the
    // directory.
    uint32_t dir_size() const { return uint32_t(dir_end - dir_start); }
    // These setters write into bytes at a record's position plus a field offset. Cases use them to
    // damage a copy of a built image without rebuilding it.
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
    // The stub is opaque bytes. File data start right after it, so a file's data offset is the
    // stub's length plus the data of earlier files.
    std::string stub = "STUB";
    std::vector<FileSpec> files;
    std::vector<GroupSpec> groups;
    std::string custom;
    std::string magic = std::string(kMagic, 8); // with its terminator
    size_t padding = 0;                         // zero bytes at the directory's start that belong to no record
    bool groups_backwards = false;              // group records stored in reverse chain order

    // Lays out every region first as zeros and fills the fields afterwards. The chain links are
    // distances between records, so every record's position must be known before any link is
    // written.
    Layout build() const
    {
        Layout l;
        l.bytes = stub;
        l.stub_size = stub.size();
        // Data regions follow in FileSpec order, orphans included.
        for (const FileSpec &f : files) {
            l.data_at.push_back(l.bytes.size());
            l.bytes += f.data;
        }
        l.dir_start = l.bytes.size();
        // The padding sits before the first file record. T_DIRECTORY counts it, but no record
        // covers it.
        l.bytes.append(padding, '\0');
        for (size_t i = 0; i < files.size(); ++i) {
            l.file_at.push_back(l.bytes.size());
            l.bytes.append(kFileRecord, '\0');
        }
        const size_t group_area = l.bytes.size();
        for (size_t j = 0; j < groups.size(); ++j)
            l.group_at.push_back(group_area + (groups_backwards ? groups.size() - 1 - j : j) * kGroupRecord);
        l.bytes.append(groups.size() * kGroupRecord, '\0');
        // The custom data end the directory right before the trailer. That is why T_CUSTOM_OFFSET
        // below is minus its size.
        l.custom_at = l.bytes.size();
        l.bytes += custom;
        l.dir_end = l.bytes.size();

        // Every FileSpec gets a full record, orphan or not. F_NEXT stays 0 here and is set only
        // for chain members.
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
        // How many file records the group chains reach. This is the count written to T_FILES.
        uint32_t chained = 0;
        for (size_t j = 0; j < groups.size(); ++j) {
            const GroupSpec &g = groups[j];
            std::vector<size_t> members;
            uint32_t total = 0;
            // Members are gathered in FileSpec order, which is also their chain order.
            for (size_t i = 0; i < files.size(); ++i)
                if (!files[i].orphan && files[i].group == g.name) {
                    members.push_back(i);
                    total += uint32_t(files[i].data.size());
                }
            // Each member links to the next by the distance between their records, and the last
            // member keeps 0. Adjacent records give +352.
            for (size_t k = 0; k + 1 < members.size(); ++k)
                put_i32(l.bytes, l.file_at[members[k]] + F_NEXT,
                        int32_t(l.file_at[members[k + 1]]) - int32_t(l.file_at[members[k]]));
            l.group_u32(j, G_SIZE, kGroupRecord);
            put_u16(l.bytes, l.group_at[j] + G_VERSION, 1);
            l.group_text(j, G_NAME, 32, g.name);
            // A group without members points at the directory's start, and its count of 0 says it
            // holds nothing. The library writer produces the same form.
            const size_t first = members.empty() ? l.dir_start : l.file_at[members[0]];
            put_i32(l.bytes, l.group_at[j] + G_FIRST_FILE, int32_t(first) - int32_t(l.group_at[j]));
            // Links follow j order whatever the storage order. The last group's link is 0.
            put_i32(l.bytes, l.group_at[j] + G_NEXT,
                    j + 1 < groups.size() ? int32_t(l.group_at[j + 1]) - int32_t(l.group_at[j]) : 0);
            l.group_u32(j, G_FILE_COUNT, uint32_t(members.size()));
            l.group_u32(j, G_FLAGS, g.flags);
            // The sum of the members' data sizes. For example, alpha in small_package holds "1111"
            // and "22", so its total is 6.
            l.group_u32(j, G_TOTAL, total);
            l.group_text(j, G_PATH, 256, g.path);
            l.group_text(j, G_PARENT, 32, g.parent);
            l.group_u32(j, G_MODE, g.mode);
            chained += uint32_t(members.size());
            l.data_size += total;
        }

        l.trailer = l.bytes.size();
        l.bytes.append(kTrailer, '\0');
        // At most eight bytes of magic are copied. A shorter magic leaves the rest of the field
        // zero, and a longer one is cut.
        for (size_t i = 0; i < 8 && i < magic.size(); ++i)
            l.bytes[l.trailer + T_MAGIC + i] = magic[i];
        l.trailer_u32(T_SIZE, kTrailer);
        put_u16(l.bytes, l.trailer + T_VERSION, 1);
        // Only chained files are counted. Orphans and files of unknown groups leave this count
        // below the number of file records written.
        l.trailer_u32(T_FILES, chained);
        l.trailer_u32(T_GROUPS, uint32_t(groups.size()));
        l.trailer_u32(T_DIRECTORY, l.dir_size());
        l.trailer_u32(T_DATA, l.data_size);
        // The first group in chain order, as a distance back from the directory's end. With no
        // groups the field is 0.
        const int32_t first_group = groups.empty() ? 0 : int32_t(l.group_at[0]) - int32_t(l.dir_end);
        put_i32(l.bytes, l.trailer + T_FIRST_GROUP, first_group);
        // The custom area starts custom.size() bytes before the directory's end. With no custom
        // data the offset is 0.
        put_i32(l.bytes, l.trailer + T_CUSTOM_OFFSET, -int32_t(custom.size()));
        l.trailer_u32(T_CUSTOM_SIZE, uint32_t(custom.size()));
        return l;
    }
};

// A small sound payload: two groups of three files, with room in front of the records so that
// counts can be raised without the directory becoming too small for them.
PackageSpec small_package()
{
    PackageSpec s;
    s.stub = "STUB";
    s.groups = {{"alpha", "a", ""}, {"beta", "b", ""}};
    s.files = {
        {"one", "alpha", "one.txt", "1111"}, {"two", "alpha", "two.txt", "22"}, {"three", "beta", "three.txt", "333"}};
    s.custom = "CUSTOM";
    // Worked out: the directory is 1744 bytes of padding + 3 × 352 + 2 × 872 + 6 bytes of custom
    // data = 4550 bytes. The trailer starts at 4 + 9 + 4550 = 4563, and the image is 4639 bytes
    // long.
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
        // Counted after the base class has set up and before this test opens anything. TearDown
        // compares against this count.
        start_fds_ = open_descriptors();
        const std::string dir = makeTempDir("payload-format");
        // An empty name is taken as failure and reported with errno's text.
        ASSERT_FALSE(dir.empty()) << std::strerror(errno);
        base_ = dir;
        root_ = base_ / "root";
        sentinel_ = base_ / "sentinel";
        package_ = base_ / "package.bin";
        fs::create_directory(root_);
        fs::create_directory(sentinel_);
        write_file(sentinel_ / "keep.txt", "keep");
        // Taken after keep.txt is written. Every later sentinel check compares against this state.
        sentinel_before_ = snapshot(sentinel_);
    }

    void TearDown() override
    {
        // base_ stays empty when SetUp stopped before assigning it, and then nothing is removed.
        if (!base_.empty()) {
            EXPECT_EQ(snapshot(sentinel_), sentinel_before_) << "changed outside the unpack root";
            std::error_code ec;
            fs::remove_all(base_, ec);
            EXPECT_FALSE(ec) << ec.message();
        }
        LeakCheckedTest::TearDown();
        // Counted after the directory is removed and the base class has torn down, which mirrors
        // the order SetUp counted in.
        EXPECT_EQ(open_descriptors(), start_fds_) << "a file handle was left open";
    }

    // Writes the image as the package file and loads it into a new payload.
    PayloadPtr load_image(const std::string &bytes, uint32_t expected = 0)
    {
        // Always the same package path, so a second call replaces the first image.
        write_file(package_, bytes);
        PayloadPtr p = make_payload();
        // EXPECT rather than ASSERT: the payload is returned even when loading gave another code,
        // so a case can check what a failed load left.
        EXPECT_EQ(load(p.get(), package_), expected);
        return p;
    }

    void expect_sentinel_untouched() { EXPECT_EQ(snapshot(sentinel_), sentinel_before_); }

    // Nothing appeared beside root, sentinel and the package files.
    void expect_nothing_beside_root()
    {
        // Only the test's own entries are allowed here. src and out.bin belong to the packaging
        // tests, and anything else means an unpack or clean wrote beside the root.
        for (const auto &entry : fs::directory_iterator(base_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "root" || name == "sentinel" || name == "package.bin" || name == "src" ||
                        name == "out.bin")
                << "unexpected " << entry.path();
        }
    }

    // The library takes roots as text.
    std::string root() const { return root_.string(); }

    fs::path base_, root_, sentinel_, package_;
    std::map<std::string, std::string> sentinel_before_;

private:
    size_t start_fds_ = 0;
};

// ======================================================================================
// Reading a package written by hand
// ======================================================================================

// Records are found through their offsets, not their order: the group records are stored backwards
// and a file record that no chain reaches sits between two chained ones.
TEST_F(PayloadFormatTest, LoadsAHandWrittenPackage)
{
    // With mask 022, the 0755, 0644 and 0600 checks below see the modes exactly as the records
    // hold them.
    UmaskGuard mask(022);
    PackageSpec recipe;
    // Eleven bytes including a zero, 0x01, 0x02 and 0xff, then 100 'S' bytes. The data therefore
    // start at offset 111.
    recipe.stub = std::string("MZ stub\0\x01\x02\xff", 11) + std::string(100, 'S');
    recipe.groups = {
        {"bin", "bin", "", 0, 0100755},
        {"docs", "docs", "", 3, 0100700}, // the created bit must not survive loading
        {"tools", "tools", "bin"},
        {"empty", "", ""},
    };
    // 300 bytes, with zeros and high bytes among them, for the file nested two group levels deep.
    const std::string deep = pattern_bytes(300, 1);
    recipe.files = {
        {"readme", "docs", "readme.txt", "Read me first.\n", 3, 0100644},
        {"tool", "bin", "tool.sh", "#!/bin/sh\necho hi\n", 0, 0100755},
        {"ghost", "docs", "ghost.txt", "boo", 0, 0100644, true},
        {"blank", "docs", "blank.txt", "", 0, 0100644},
        {"deep", "tools", "deep.dat", deep, 0x40, 0100600},
    };
    // 18 bytes with a zero inside. custom_of compares all of them because it goes by the size.
    recipe.custom = std::string("<requirements/>\0\x01\xfe", 18);
    recipe.groups_backwards = true;
    const Layout l = recipe.build();
    // Stored backwards, group 0's record lies behind group 1's, so its link to the next group is
    // -872.
    ASSERT_LT(get_i32(bytes_of(l.bytes), l.group_at[0] + G_NEXT), 0) << "the image should chain backwards";

    PayloadPtr p = load_image(l.bytes);
    ASSERT_EQ(payload_loaded(p.get()), 1);
    // Four files because ghost is an orphan. The four groups include empty, which has no files.
    EXPECT_EQ(payload_file_count(p.get()), 4u);
    EXPECT_EQ(payload_group_count(p.get()), 4u);
    EXPECT_EQ(hashmap_count(p->files), 4u);
    EXPECT_EQ(hashmap_count(p->groups), 4u);
    EXPECT_EQ(file_record(p.get(), "ghost"), nullptr) << "a record outside every chain is not read";
    EXPECT_EQ(group_file_count(p.get(), "docs"), 2u);
    EXPECT_EQ(group_file_count(p.get(), "bin"), 1u);
    EXPECT_EQ(group_file_count(p.get(), "tools"), 1u);
    EXPECT_EQ(group_file_count(p.get(), "empty"), 0u);
    EXPECT_EQ(group_file_count(p.get(), "nosuch"), 0u);
    EXPECT_EQ(custom_of(p.get()), recipe.custom);

    // The empty name means the whole payload: 15 + 18 + 0 + 300 = 333. ghost's 3 bytes lie in the
    // image but are left out.
    EXPECT_EQ(size_of(p.get(), "", 1), int64_t(l.data_size));
    EXPECT_EQ(size_of(p.get(), "readme", 1), 15);
    EXPECT_EQ(size_of(p.get(), "blank", 1), 0);
    EXPECT_EQ(size_of(p.get(), "deep", 1), 300);
    // docs counts readme's 15 bytes and blank's 0; ghost is not chained.
    EXPECT_EQ(size_of(p.get(), "docs", 1), 15);
    EXPECT_EQ(size_of(p.get(), "tools", 1), 300);

    const struct
    {
        const char *name;
        size_t index;
        uint32_t flags;
    } files[] = {{"readme", 0, 1}, {"tool", 1, 0}, {"blank", 3, 0}, {"deep", 4, 0x40}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const unsigned char *r = file_record(p.get(), f.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(get_text(r, F_NAME, 32), f.name);
        EXPECT_EQ(get_text(r, F_GROUP, 32), recipe.files[f.index].group);
        EXPECT_EQ(get_text(r, F_SOURCE, 256), recipe.files[f.index].source);
        // Data offsets are absolute positions in the file and load unchanged. readme's data start
        // right after the 111-byte stub.
        EXPECT_EQ(get_u32(r, F_DATA_OFFSET), l.data_at[f.index]);
        EXPECT_EQ(get_u32(r, F_DATA_SIZE), recipe.files[f.index].data.size());
        EXPECT_EQ(get_u32(r, F_FLAGS), f.flags) << "bit 2 is cleared on load, the others kept";
        EXPECT_EQ(get_u32(r, F_MODE), recipe.files[f.index].mode);
    }
    const unsigned char *docs = group_record(p.get(), "docs");
    ASSERT_NE(docs, nullptr);
    // docs was written with flags 3 and reads back 1: the same bit with value 2 is cleared on
    // groups as on files.
    EXPECT_EQ(get_u32(docs, G_FLAGS), 1u);
    EXPECT_EQ(get_text(docs, G_PATH, 256), "docs");
    const unsigned char *tools = group_record(p.get(), "tools");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(get_text(tools, G_PARENT, 32), "bin");

    // The data offsets lead to each file's bytes: unpacking writes them below the group paths.
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    // readme's group docs has no parent, so its path is used directly below the root.
    EXPECT_EQ(read_file(root_ / "docs" / "readme.txt"), "Read me first.\n");
    EXPECT_EQ(read_file(root_ / "bin" / "tool.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_TRUE(fs::is_regular_file(root_ / "docs" / "blank.txt"));
    EXPECT_EQ(fs::file_size(root_ / "docs" / "blank.txt"), 0u) << "a file of size 0 unpacks empty";
    // tools' path is placed below its parent bin's path.
    EXPECT_EQ(read_file(root_ / "bin" / "tools" / "deep.dat"), deep);
    EXPECT_FALSE(fs::exists(root_ / "docs" / "ghost.txt"));
    // Permission bits come from F_MODE. Under umask 022, 0755, 0644 and 0600 all survive.
    EXPECT_EQ(mode_of(root_ / "bin" / "tool.sh") & 07777, 0755u);
    EXPECT_EQ(mode_of(root_ / "docs" / "readme.txt") & 07777, 0644u);
    EXPECT_EQ(mode_of(root_ / "bin" / "tools" / "deep.dat") & 07777, 0600u);

    // Cleaning everything undoes this unpack, so the root must end empty.
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty()) << "cleaning removes everything unpacking created";
}

// A later record of an existing name replaces the earlier one, whose block is freed (the fixture's
// leak check would catch it otherwise).
TEST_F(PayloadFormatTest, LaterRecordOfADuplicateNameWins)
{
    PackageSpec recipe;
    recipe.groups = {{"g1", "first", ""}, {"g2", "second", ""}, {"g3", "third", ""}};
    recipe.files = {{"dup", "g1", "dup.txt", "early"}, {"dup", "g2", "dup.txt", "later"}, {"x", "g1", "x.txt", "x"}};
    Layout l = recipe.build();
    l.group_text(2, G_NAME, 32, "g1"); // the last group record, without files, takes the name g1 again
    PayloadPtr p = load_image(l.bytes);
    ASSERT_EQ(payload_loaded(p.get()), 1);
    // Three file records are chained: dup and x in g1, and dup in g2. Only two names remain,
    // because dup from g2's chain is read after g1's and replaces it.
    EXPECT_EQ(hashmap_count(p->files), 2u);
    // The group records are named g1, g2 and g1 again. The last one, with path third, replaces the
    // first.
    EXPECT_EQ(hashmap_count(p->groups), 2u);
    const unsigned char *g = group_record(p.get(), "g1");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(get_text(g, G_PATH, 256), "third");
    const unsigned char *dup = file_record(p.get(), "dup");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(get_text(dup, F_GROUP, 32), "g2");
    ASSERT_EQ(unpack(p.get(), "dup", root()), 0u);
    EXPECT_EQ(read_file(root_ / "second" / "dup.txt"), "later");
    ASSERT_EQ(unpack(p.get(), "x", root()), 0u);
    // x was chained under the first g1 record, but its group name now resolves to the g1 record
    // that survived, whose path is third.
    EXPECT_EQ(read_file(root_ / "third" / "x.txt"), "x");
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    EXPECT_TRUE(snapshot(root_).empty());
}

// ======================================================================================
// The library writer's layout
// ======================================================================================

TEST_F(PayloadFormatTest, WriterLaysOutFiveFilesInTwoGroups)
{
    const fs::path src = base_ / "src";
    fs::create_directories(src / "pl");
    // A 1234-byte stub with arbitrary bytes. The data offsets below start from its length.
    const std::string stub = pattern_bytes(1234, 7);
    write_file(src / "stub.bin", stub);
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
    std::map<std::string, const Source *> by_name;
    for (const Source &s : sources) {
        write_file(src / s.dir / s.source, s.data);
        by_name[s.name] = &s;
    }
    // runtime gets 0755, so the F_MODE check below shows that the writer takes mode bits from the
    // source file.
    fs::permissions(src / "pl" / "runtime.dll", fs::perms(0755));

    PayloadPtr p = make_payload();
    // Only payload is added as a group. Files with an empty group go to default, as
    // AddingFilesAndGroups checks.
    ASSERT_EQ(add_group(p.get(), "payload", "pl", ""), 0u);
    for (const Source &s : sources)
        ASSERT_EQ(add_file(p.get(), s.name, s.source, s.group, s.flags), 0u) << s.name;
    const std::string custom = pattern_bytes(4096, 11);
    set_custom(p.get(), custom);
    {
        Str stub_name("stub.bin");
        // The stub's name is relative and is resolved from the working directory set below.
        payload_set_stub_file(p.get(), stub_name.get());
    }
    {
        // Relative source and stub names are looked up from src while packaging.
        WorkingDirectoryGuard cwd(src);
        ASSERT_EQ(package(p.get(), base_ / "out.bin"), 0u);
    }
    const std::string out = read_file(base_ / "out.bin");
    const unsigned char *b = bytes_of(out);
    // Guards the reads below: the file must be longer than the stub, the trailer and the 7600-byte
    // directory together.
    ASSERT_GT(out.size(), stub.size() + kTrailer + 7600);
    EXPECT_EQ(out.substr(0, stub.size()), stub);

    const size_t t = out.size() - kTrailer;
    EXPECT_EQ(std::string(out, t, 8), std::string(kMagic, 8));
    EXPECT_EQ(get_u32(b, t + T_SIZE), 76u);
    EXPECT_EQ(get_u16(b, t + T_VERSION), 1u);
    EXPECT_EQ(get_u16(b, t + T_RESERVED), 0u);
    EXPECT_EQ(get_u32(b, t + T_FILES), 5u);
    EXPECT_EQ(get_u32(b, t + T_GROUPS), 2u);
    // 7600 = 5 × 352 + 2 × 872 + 4096 bytes of custom data = 1760 + 1744 + 4096.
    EXPECT_EQ(get_u32(b, t + T_DIRECTORY), 7600u);
    // -5840 = -(1744 + 4096): the group records end where the custom area begins.
    EXPECT_EQ(get_i32(b, t + T_FIRST_GROUP), -5840);
    EXPECT_EQ(get_i32(b, t + T_CUSTOM_OFFSET), -4096);
    EXPECT_EQ(get_u32(b, t + T_CUSTOM_SIZE), 4096u);
    EXPECT_TRUE(all_zero(b, t + T_RESERVED_TAIL, 32));
    uint32_t data_size = 0;
    for (const Source &s : sources)
        data_size += uint32_t(s.data.size());
    EXPECT_EQ(get_u32(b, t + T_DATA), data_size);
    // Nothing else lies in the file: no padding between the stub, the data, the directory and the
    // trailer.
    EXPECT_EQ(out.size(), stub.size() + data_size + 7600 + kTrailer);

    // Records in bucket order of 17 buckets: readme 4, msi 6, sidebar 13, config 14, runtime 15;
    // groups default 9, payload 13.
    const size_t dir = t - 7600;
    const char *order[] = {"readme", "msi", "sidebar", "config", "runtime"};
    // Data appear in record order, each block right after the previous one.
    size_t expected_offset = stub.size();
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(order[i]);
        const size_t r = dir + i * kFileRecord;
        const Source &s = *by_name[order[i]];
        EXPECT_EQ(get_u32(b, r + F_SIZE), 352u);
        EXPECT_EQ(get_u16(b, r + F_VERSION), 1u);
        EXPECT_EQ(get_u16(b, r + F_RESERVED), 0u);
        EXPECT_EQ(get_text(b, r + F_NAME, 32), order[i]);
        EXPECT_EQ(get_text(b, r + F_GROUP, 32), *s.group ? s.group : "default");
        EXPECT_EQ(get_u32(b, r + F_DATA_OFFSET), expected_offset) << "data follows the stub, unpadded";
        EXPECT_EQ(get_u32(b, r + F_DATA_SIZE), s.data.size());
        EXPECT_EQ(get_u32(b, r + F_FLAGS), s.flags);
        EXPECT_EQ(get_u32(b, r + F_RESERVED2), 0u);
        // The field holds the low 16 bits of st_mode, for example 0100755 for runtime.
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
        const size_t g = dir + 5 * kFileRecord + j * kGroupRecord;
        EXPECT_EQ(get_u32(b, g + G_SIZE), 872u);
        EXPECT_EQ(get_u16(b, g + G_VERSION), 1u);
        EXPECT_EQ(get_text(b, g + G_NAME, 32), groups[j].name);
        EXPECT_TRUE(all_zero(b, g + G_RESERVED, 256));
        EXPECT_TRUE(all_zero(b, g + G_COMMAND, 256));
        // The first file as a distance from the group record: default leads to record 0, payload
        // to record 2.
        EXPECT_EQ(int64_t(g) + get_i32(b, g + G_FIRST_FILE), int64_t(dir + groups[j].first_file * kFileRecord));
        EXPECT_EQ(get_i32(b, g + G_NEXT), groups[j].next);
        EXPECT_EQ(get_u32(b, g + G_FILE_COUNT), groups[j].count);
        EXPECT_EQ(get_u32(b, g + G_FLAGS), 0u);
        EXPECT_EQ(get_text(b, g + G_PATH, 256), groups[j].path);
        EXPECT_EQ(get_text(b, g + G_PARENT, 32), "");
        // 33261 is 0100755, the mode both groups get when none is given.
        EXPECT_EQ(get_u32(b, g + G_MODE), 33261u);
    }
    const size_t g0 = dir + 5 * kFileRecord, g1 = g0 + kGroupRecord;
    // default holds readme's 8 bytes and msi's 513, so its total is 521.
    EXPECT_EQ(get_u32(b, g0 + G_TOTAL), by_name["readme"]->data.size() + by_name["msi"]->data.size());
    EXPECT_EQ(get_u32(b, g1 + G_TOTAL), data_size - get_u32(b, g0 + G_TOTAL));
    // The custom area is the directory's last 4096 bytes, right before the trailer.
    EXPECT_EQ(out.substr(t - 4096, 4096), custom);

    // And the library reads its own output back.
    PayloadPtr reader = make_payload();
    // The reader sees what the writer wrote, with the data placed under each group's path.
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
    write_file(src / "stub.bin", "STUB!");
    write_file(src / "a.txt", "aaa");
    Str stub_name("stub.bin");

    PayloadPtr p = make_payload();
    // Group g was never added. The file still adds, and the directory below holds two groups, g
    // and empty.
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
    // 5 stub bytes + 3 data bytes + 2096 + 76 = 2180.
    ASSERT_EQ(out.size(), 5 + 3 + dir_size + kTrailer);
    EXPECT_EQ(get_u32(b, t + T_DIRECTORY), dir_size);
    EXPECT_EQ(get_u32(b, t + T_CUSTOM_SIZE), 0u);
    EXPECT_EQ(get_i32(b, t + T_CUSTOM_OFFSET), 0);
    // -1744: with no custom data, the group records end at the directory's end.
    EXPECT_EQ(get_i32(b, t + T_FIRST_GROUP), -2 * 872);
    const size_t dir = t - dir_size;
    bool seen_empty = false;
    // The test does not fix the storage order of the two groups, so it finds empty by its name.
    for (size_t j = 0; j < 2; ++j) {
        const size_t g = dir + 352 + j * kGroupRecord;
        if (get_text(b, g + G_NAME, 32) != "empty")
            continue;
        seen_empty = true;
        EXPECT_EQ(get_u32(b, g + G_FILE_COUNT), 0u);
        EXPECT_EQ(get_u32(b, g + G_TOTAL), 0u);
        EXPECT_EQ(int64_t(g) + get_i32(b, g + G_FIRST_FILE), int64_t(dir)) << "leads to the directory's start";
        // Stored first, empty links +872 to the other group; stored last, it ends the chain with
        // 0.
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
    // 5 + 76 = 81 bytes: the stub and a trailer, with no data and no directory between them.
    ASSERT_EQ(bare.size(), 5 + kTrailer);
    EXPECT_EQ(get_u32(bytes_of(bare), 5 + T_DIRECTORY), 0u);
    EXPECT_EQ(get_u32(bytes_of(bare), 5 + T_FILES), 0u);
    PayloadPtr reader = make_payload();
    // An empty directory is a valid load: loaded, with no files.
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
    // In a 32-byte field 29 bytes is the longest text stored, since 29 plus a terminator leaves
    // two bytes. In a 256-byte field the longest is 253.
    const struct
    {
        size_t length;
        bool stored;
    } names[] = {{29, true}, {30, false}, {31, false}, {32, false}},
      paths[] = {{253, true}, {254, false}, {255, false}, {256, false}};

    for (const auto &c : names) {
        SCOPED_TRACE("name of " + std::to_string(c.length) + " bytes");
        PayloadPtr p = make_payload();
        const std::string name(c.length, 'n'), group(c.length, 'g'), parent(c.length, 'p');
        // The group's name and its parent are as long as the file's name, so all three 32-byte
        // fields are tested at once.
        ASSERT_EQ(add_group(p.get(), group, "dir", parent), 0u);
        ASSERT_EQ(add_file(p.get(), name, "src.txt", group), 0u);
        const unsigned char *f = file_record(p.get(), name);
        const unsigned char *g = group_record(p.get(), group);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(get_text(f, F_NAME, 32), c.stored ? name : "");
        EXPECT_EQ(get_text(f, F_GROUP, 32), c.stored ? group : "");
        EXPECT_EQ(get_text(g, G_NAME, 32), c.stored ? group : "");
        EXPECT_EQ(get_text(g, G_PARENT, 32), c.stored ? parent : "");
        if (!c.stored) {
            // 64 bytes from F_NAME cover the name and group fields together, offsets 8 to 72.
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
        Str group("g"), command(text);
        // The group command is held to the same limit as the path, in G_COMMAND.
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
    // With neither source nor group given, the record takes its name as the source and joins
    // default.
    ASSERT_EQ(add_file(p.get(), "f", "", ""), 0u);
    const unsigned char *def = group_record(p.get(), "default");
    ASSERT_NE(def, nullptr) << "a file without group goes to default";
    EXPECT_EQ(get_u32(def, G_MODE), 33261u);
    EXPECT_EQ(get_u32(def, G_SIZE), 872u);
    const unsigned char *f = file_record(p.get(), "f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(get_text(f, F_SOURCE, 256), "f") << "no source path means the name";
    EXPECT_EQ(get_text(f, F_GROUP, 32), "default");
    EXPECT_EQ(get_u32(f, F_SIZE), 352u);
    EXPECT_EQ(get_u16(f, F_VERSION), 1u);
    // 1005 answers any name the files map already holds.
    EXPECT_EQ(add_file(p.get(), "f", "", ""), 1005u);
    // Refused again as a duplicate, yet the next line shows the group fresh was added before the
    // refusal.
    EXPECT_EQ(add_file(p.get(), "f", "", "fresh"), 1005u);
    EXPECT_NE(group_record(p.get(), "fresh"), nullptr) << "the group added first stays";
    EXPECT_EQ(add_group(p.get(), "default", "", ""), 1005u);
    // A name without text is a name of its own, apart from the empty text, and is refused twice.
    EXPECT_EQ(payload_add_group(p.get(), nullptr, nullptr, nullptr, 0, 0), 0u);
    EXPECT_EQ(payload_add_group(p.get(), nullptr, nullptr, nullptr, 0, 0), 1005u);
    EXPECT_EQ(add_group(p.get(), "", "", ""), 0u);
    EXPECT_EQ(add_group(p.get(), "", "", ""), 1005u);
    EXPECT_EQ(payload_add_file(p.get(), nullptr, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(payload_add_file(p.get(), nullptr, nullptr, nullptr, 0), 1005u);
    // Mode and flags are stored as given, 0640 and 7, without a file-type default or a mask.
    ASSERT_EQ(add_group(p.get(), "modes", "", "", 0640, 7), 0u);
    EXPECT_EQ(get_u32(group_record(p.get(), "modes"), G_MODE), 0640u);
    EXPECT_EQ(get_u32(group_record(p.get(), "modes"), G_FLAGS), 7u);
}

// ======================================================================================
// Hostile files that must not load
// ======================================================================================

struct HostileLoad
{
    // Names the case in SCOPED_TRACE output.
    const char *what;
    // Damages a copy of the sound image in place before it is written.
    std::function<void(Layout &)> mutate;
    // The load result; 0 only in the control cases.
    uint32_t expected;
};

TEST_F(PayloadFormatTest, HostileFilesLoadAsNothing)
{
    // Texts exactly as wide as the name and path fields, which put_text writes without a
    // terminator.
    const std::string wide_name(32, 'x'), wide_path(256, 'y');
    const uint32_t wraps_files = 12201612; // x 352 passes 2^32 by 128
    const uint32_t wraps_groups = 4925445; // x 872 passes 2^32 by 20744
    // Every case starts from small_package's image. The controls load with 0 and show that the
    // damage below, not the frame, is what each refused case trips on.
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
             // Group 0's first file is placed one record before the directory: dir_start - 352, as
             // a distance from the group record.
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
             // alpha's count is raised to 3, so the loop from two back to one stays within the
             // count and only the loop itself is refused.
             l.group_u32(0, G_FILE_COUNT, 3);
             put_i32(l.bytes, l.file_at[1] + F_NEXT, int32_t(l.file_at[0]) - int32_t(l.file_at[1]));
         },
         1004},
        {"group chain loops back",
         [](Layout &l) {
             // Three groups are counted, so the link from beta back to alpha is followed within
             // the count.
             l.trailer_u32(T_GROUPS, 3);
             put_i32(l.bytes, l.group_at[1] + G_NEXT, int32_t(l.group_at[0]) - int32_t(l.group_at[1]));
         },
         1004},
        {"two groups share a file record",
         [](Layout &l) {
             // beta's first file becomes alpha's first record, one. beta's count stays 1, so the
             // same record would be read by two chains.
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
             // Valid two-byte and three-byte sequences load, so each case below fails on its
             // broken sequence alone.
             l.file_text(0, F_NAME, 32, "\xC3\xB6ne");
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

    // Built once; each case damages its own copy.
    const Layout sound = small_package().build();
    for (const HostileLoad &c : cases) {
        SCOPED_TRACE(c.what);
        // Allocation totals are taken before the inner scope and compared after it, so the
        // payload's release is included.
        const uint32_t bytes = memory_allocated(), blocks = memory_block_count();
        {
            Layout l = sound;
            c.mutate(l);
            write_file(package_, l.bytes);
            PayloadPtr p = make_payload();
            // Set before loading: a refused load must leave this very block in place.
            set_custom(p.get(), "HELD!");
            void *held = nullptr;
            // A null size pointer asks for the data pointer alone.
            payload_custom_data(p.get(), &held, nullptr);

            // Standard error is captured only to keep refusal messages out of the output; its text
            // is not checked here.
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
                // A refused load leaves the payload unloaded, so unpacking answers 1007, as for a
                // payload never loaded.
                EXPECT_EQ(unpack(p.get(), "", root()), 1007u);
            } else {
                EXPECT_EQ(payload_file_count(p.get()), 3u);
                EXPECT_EQ(custom_of(p.get()), "CUSTOM");
                EXPECT_EQ(unpack(p.get(), "", root()), 0u);
                // The control images unpack under the group paths a and b.
                EXPECT_EQ(read_file(root_ / "a" / "one.txt"), "1111");
                EXPECT_EQ(read_file(root_ / "b" / "three.txt"), "333");
            }
            // Cleaning answers 0 whether or not the load was accepted, and leaves the root empty.
            EXPECT_EQ(clean(p.get(), "", root()), 0u);
            EXPECT_TRUE(snapshot(root_).empty());
            expect_sentinel_untouched();
            expect_nothing_beside_root();
        }
        EXPECT_EQ(memory_allocated(), bytes) << "leak";
        EXPECT_EQ(memory_block_count(), blocks) << "leak";
    }
}

TEST_F(PayloadFormatTest, LoadingWhatIsNoFile)
{
    PayloadPtr p = make_payload();
    testing::internal::CaptureStderr();
    // A missing file gives 1006, and so does a directory.
    EXPECT_EQ(load(p.get(), base_ / "missing.bin"), 1006u);
    EXPECT_EQ(load(p.get(), root_), 1006u) << "a directory is not opened as a file";
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("Could not open payload file"), std::string::npos) << message;
    // A null stream gives 1004, not the 1006 of a path that cannot be opened.
    EXPECT_EQ(payload_load_handle(p.get(), nullptr), 1004u);
    EXPECT_EQ(payload_loaded(p.get()), 0);
    EXPECT_EQ(payload_file_count(p.get()), 0u);
}

// An eight-byte magic fills the trailer field without terminator; such a field is refused even when
// its bytes equal the expected magic.
TEST_F(PayloadFormatTest, MagicFieldWithoutTerminatorIsRefused)
{
    PackageSpec recipe = small_package();
    // Eight bytes with no terminator, and the payload expects those same eight characters.
    recipe.magic = "pAyLodE!";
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
    recipe.files.push_back({"four", "alpha", "four.txt", "4444", 0, 0100644, true}); // in no chain
    // 400 zero bytes, enough to hold a whole 352-byte record, so the last case's record lies
    // entirely in custom data.
    recipe.custom = std::string(400, '\0');
    const Layout sound = recipe.build();
    // Makes alpha's chain three files long, its last one at a position of the directory.
    const auto chain_alpha_to = [](Layout &l, size_t at) {
        // alpha's chain becomes one, two, X. With beta's three, the chains then hold four files
        // while T_FILES still says 3.
        l.group_u32(0, G_FILE_COUNT, 3);
        put_i32(l.bytes, l.file_at[1] + F_NEXT, int32_t(at) - int32_t(l.file_at[1]));
    };
    const std::vector<HostileLoad> cases = {
        {"the record outside every chain chained and counted (control)",
         [&](Layout &l) {
             // The orphan four is chained and T_FILES raised to 4, so all four records load.
             chain_alpha_to(l, l.file_at[3]);
             l.trailer_u32(T_FILES, 4);
         },
         0},
        {"the chains hold more files than the trailer counts", [&](Layout &l) { chain_alpha_to(l, l.file_at[3]); },
         1004},
        {"a file record overlaps the one before it",
         [&](Layout &l) {
             // 176 is half of 352, so the third record starts halfway into two's record.
             chain_alpha_to(l, l.file_at[1] + 176);
             l.trailer_u32(T_FILES, 4);
         },
         1004},
        {"a file record overlaps a group record",
         [&](Layout &l) {
             // Eight bytes into alpha's group record, past its size and version fields.
             chain_alpha_to(l, l.group_at[0] + 8);
             l.trailer_u32(T_FILES, 4);
         },
         1004},
        {"a file record lies in the custom data area",
         [&](Layout &l) {
             // The record starts where the custom area starts.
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
            PayloadPtr p = load_image(l.bytes, c.expected);
            // Four files and two groups when accepted; a refused image holds nothing.
            EXPECT_EQ(hashmap_count(p->files), c.expected ? 0u : 4u);
            EXPECT_EQ(hashmap_count(p->groups), c.expected ? 0u : 2u);
            EXPECT_EQ(payload_loaded(p.get()), c.expected ? 0 : 1);
        }
        EXPECT_EQ(memory_allocated(), bytes) << "leak";
        EXPECT_EQ(memory_block_count(), blocks) << "leak";
    }
}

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
    // Worked: "x\..\..\..\sentinel\keep.txt" from root/atk goes down to x and then up three levels
    // to the test directory, landing on the sentinel, so it is refused with 1006. "..\evil.txt"
    // goes up one level only, to the root itself, and is accepted.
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
            // okg is the control. atk takes the case's path, with parent up when the case gives a
            // parent path.
            recipe.groups = {{"okg", "okdir", ""}, {"atk", c.group_path, c.parent_path ? "up" : ""}};
            if (c.parent_path)
                recipe.groups.push_back({"up", *c.parent_path, ""});
            // ok must unpack whatever happens to evil.
            recipe.files = {{"ok", "okg", "ok.txt", "fine"}, {"evil", "atk", c.source, "EVIL"}};
            PayloadPtr p = load_image(recipe.build().bytes);
            ASSERT_EQ(payload_loaded(p.get()), 1) << "paths are only judged when unpacking";

            testing::internal::CaptureStderr();
            EXPECT_EQ(unpack(p.get(), "", root()), c.expected) << "unpacking everything";
            const std::string message = testing::internal::GetCapturedStderr();
            // A refusal stops only its own file; ok is written in every case.
            EXPECT_EQ(read_file(root_ / "okdir" / "ok.txt"), "fine") << "the other files are still unpacked";
            if (c.expected != 0) {
                EXPECT_FALSE(message.empty()) << "a refusal is reported";
            } else {
                EXPECT_EQ(read_file(root_ / c.lands), "EVIL");
            }
            testing::internal::CaptureStderr();
            // Unpacking by file name and by group name give the same code as unpacking everything.
            EXPECT_EQ(unpack(p.get(), "evil", root()), c.expected) << "unpacking the one file";
            EXPECT_EQ(unpack(p.get(), "atk", root()), c.expected) << "unpacking its group";
            testing::internal::GetCapturedStderr();
            // The name is looked up in the working directory, which lies outside the root.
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
    // The library is expected to treat the file as not found.
    bool nested; // the file's group sits below a parent group "top"
    uint32_t expected;
};

// Links planted inside the root never carry a write outside it.
TEST_F(PayloadFormatTest, LinksInsideTheRootAreNotFollowed)
{
    // Every case plants its entries inside the root after loading and before unpacking.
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
             // The test expects success, with root's keep.txt reading PAYLOAD while the sentinel's
             // keep.txt still reads keep: the file behind the hard link is never written through.
             fs::create_hard_link(s / "keep.txt", r / "grp" / "keep.txt");
         },
         false, 0},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.what);
        {
            PackageSpec recipe;
            // grp names top as its parent only in the nested case.
            recipe.groups = {{"grp", "grp", c.nested ? "top" : ""}};
            if (c.nested)
                recipe.groups.push_back({"top", "top", ""});
            // keep meets the planted entries. In the missing-target case, keep.txt points at
            // sentinel/new.txt, which would appear there if the link were followed.
            recipe.files = {{"keep", "grp", "keep.txt", "PAYLOAD"}, {"new", "grp", "new.txt", "NEW"}};
            PayloadPtr p = load_image(recipe.build().bytes);
            c.plant(root_, sentinel_);
            // Recorded after planting. The refused cases compare cleaning's result with it.
            const auto planted = snapshot(root_);

            testing::internal::CaptureStderr();
            EXPECT_EQ(unpack(p.get(), "", root()), c.expected);
            testing::internal::GetCapturedStderr();
            expect_sentinel_untouched();
            // sentinel/grp would appear if a directory link were followed.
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
        // The planted entries outlive cleaning, so the root is rebuilt empty for the next case.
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
    // The directory unpacking created is replaced by a link with the same name, pointing at the
    // sentinel.
    fs::remove_all(root_ / "grp");
    fs::create_directory_symlink(sentinel_, root_ / "grp");
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    expect_sentinel_untouched();
    // The link itself survives cleaning, and so does everything behind it.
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

// gtest prints a parameter through this, so a failure names its case by what.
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
    // Opened before unpacking, so it keeps naming the original root directory through the renames
    // below.
    const int held = open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // On Linux, /proc/self/fd/N resolves through the held descriptor to that directory itself,
    // wherever it has been moved.
    const std::string given = c.throughHeld ? "/proc/self/fd/" + std::to_string(held) : root();
    ASSERT_EQ(unpack(p.get(), "", given), 0u);

    const fs::path moved = base_ / "moved";
    const fs::path theirs = base_ / "theirs";
    // After unpacking, the original root moves away, and its unpacked grp/keep.txt goes with it.
    fs::rename(root_, moved);
    fs::create_directories(theirs / "grp");
    write_file(theirs / "grp" / "keep.txt", "theirs");
    if (c.link) {
        fs::create_directory_symlink(theirs, root_);
    } else {
        fs::rename(theirs, root_);
    }
    // Whatever now holds the root's name must look exactly like this after cleaning.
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
        // By name, cleaning answers 1006 with the message below and removes nothing.
        EXPECT_EQ(result, 1006u);
        EXPECT_NE(message.find("it is no longer the directory that was unpacked into"), std::string::npos) << message;
        EXPECT_EQ(read_file(moved / "grp" / "keep.txt"), "PAYLOAD");
    }
    close(held);
    // Removes the link only, not the directory it points to.
    if (c.link)
        fs::remove(root_);
}

// Each instance is named by its label, so the four runs can be picked out in the test list.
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
            // The file belongs to the first group of the cycle or of the missing-parent case.
            recipe.files = {{"f", c.groups[0].name, "f.txt", "data"}};
            PayloadPtr p = load_image(recipe.build().bytes);
            testing::internal::CaptureStderr();
            EXPECT_EQ(unpack(p.get(), "", root()), 0u);
            const std::string message = testing::internal::GetCapturedStderr();
            // The unresolved parent is reported on standard error.
            EXPECT_NE(message.find("Payload group does not exist :"), std::string::npos) << message;
            int found = 0;
            // The whole tree is searched, because the test does not fix where a cyclic group's
            // directory lands. Exactly one copy, anywhere under the root, is required.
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
        // The root is rebuilt empty so the next case starts clean.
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
    // A directory stands where the file would be written, so opening it for writing fails with
    // EISDIR.
    fs::create_directories(root_ / "docs" / "manual.txt");
    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "", root()), 1006u);
    const std::string message = testing::internal::GetCapturedStderr();
    // The message text in full: a fixed prefix, the root joined to the path with "/", the system's
    // reason, and a newline.
    const std::string expected =
        "Could not open output file for write: " + root() + "/docs/manual.txt: " + strerror(EISDIR) + "\n";
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    // Cleaning after the failure answers 0.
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
    // A payload never loaded answers 1007 to unpack, while cleaning answers 0 and the size is 0.
    EXPECT_EQ(unpack(fresh.get(), "", root()), 1007u) << "not loaded";
    EXPECT_EQ(clean(fresh.get(), "", root()), 0u);
    EXPECT_EQ(size_of(fresh.get(), "", 1), 0);

    PayloadPtr p = load_image(l.bytes);
    // An unknown name answers 1001 and writes nothing.
    EXPECT_EQ(unpack(p.get(), "nosuch", root()), 1001u);
    EXPECT_TRUE(snapshot(root_).empty());

    ASSERT_EQ(unpack(p.get(), "tool", root()), 0u);
    // In a snapshot, "d" marks a directory and "f:" followed by the contents marks a file.
    EXPECT_EQ(snapshot(root_), (std::map<std::string, std::string>{{"bin", "d"}, {"bin/tool.sh", "f:tool"}}));

    ASSERT_EQ(unpack(p.get(), "bin", root()), 0u);
    EXPECT_FALSE(fs::exists(root_ / "bin" / "tools")) << "a group leaves out its child groups' files";

    // An unknown name answers 0 when cleaning, unlike unpacking, and removes nothing.
    EXPECT_EQ(clean(p.get(), "nosuch", root()), 0u);
    EXPECT_EQ(snapshot(root_).size(), 2u) << "an unknown name removes nothing";

    // A stream given by the caller is used and left open.
    FILE *stream = fopen(package_.c_str(), "rb");
    // Opened read-only, because unpacking only reads from the package.
    ASSERT_NE(stream, nullptr);
    {
        Str name("tools"), r(root());
        // Unpacking from the caller's stream. tools resolves below bin.
        EXPECT_EQ(payload_unpack_handle(p.get(), name.get(), r.get(), stream), 0u);
    }
    EXPECT_EQ(read_file(root_ / "bin" / "tools" / "plugin.so"), "plugin");
    EXPECT_EQ(fseek(stream, 0, SEEK_SET), 0) << "the caller's stream is still open";
    fclose(stream);

    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(read_file(root_ / "docs" / "manual.txt"), "manual");
    // Cleaning docs removes its file and its directory and leaves bin's alone.
    EXPECT_EQ(clean(p.get(), "docs", root()), 0u);
    EXPECT_FALSE(fs::exists(root_ / "docs"));
    EXPECT_TRUE(fs::exists(root_ / "bin" / "tool.sh"));
    // Cleaning one file leaves its group directory. The final clean of everything removes that
    // too.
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
    // p does not exist, so creating p\q fails; intermediate directories are not made.
    recipe.groups = {{"deep", "p\\q", ""}};
    recipe.files = {{"f", "deep", "f.txt", "x"}};
    PayloadPtr p = load_image(recipe.build().bytes);
    testing::internal::CaptureStderr();
    // The group's directory could not be made, so its file fails with 1006.
    EXPECT_EQ(unpack(p.get(), "", root()), 1006u);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(root_ / "p"));
    const unsigned char *g = group_record(p.get(), "deep");
    ASSERT_NE(g, nullptr);
    // The created mark is the bit with value 2 in the group's flags.
    EXPECT_EQ(get_u32(g, G_FLAGS) & 2u, 0u);
    // Made by someone else after unpacking: the unmarked group must not remove it.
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
    // a lands in outer and b in outer/inner, as the snapshot below shows.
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
    // The search resumes after each match, so matches never overlap: "aaa" holds "aa" once.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The path of a chain of directories named "d", levels deep, below a directory.
fs::path nested(const fs::path &directory, size_t levels)
{
    // For example, three levels below r gives r/d/d/d.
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
    // 120 groups deep, 30 files in the deepest group, and one file in g60.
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
        // One report per run when the top's parent is missing or closes a ring, and none
        // otherwise.
        const size_t reports = c.top_parent.empty() ? 0 : 1;

        testing::internal::CaptureStderr();
        EXPECT_EQ(unpack(p.get(), "", root()), 0u);
        EXPECT_EQ(occurrences(testing::internal::GetCapturedStderr(), "Payload group does not exist :"), reports);
        const fs::path deepest = nested(root_, c.levels);
        for (size_t k = 0; k < kFiles; ++k)
            EXPECT_EQ(read_file(deepest / ("f" + std::to_string(k) + ".txt")), "data " + std::to_string(k)) << k;
        // middle lies 119 - 60 = 59 levels above the deepest group, so in the first case it sits
        // 120 - 59 = 61 levels deep, one "d" for each of g0 to g60.
        EXPECT_EQ(read_file(nested(root_, c.levels - (kDepth - 1 - kMiddle)) / "middle.txt"), "middle");

        testing::internal::CaptureStderr();
        EXPECT_EQ(clean(p.get(), "", root()), 0u);
        // Cleaning is a run of its own and reports once as well.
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
    // Traced: a gives a/b/c; b (..\x below a/b/c) gives a/b/x; c (..\..\y\z below a/b/x) gives
    // a/y/z; d ("") stays at a/y/z; e (..) gives a/y; f (z\.\w) gives a/y/z/w; g (..\..\.. below
    // a/y/z/w) gives a.
    recipe.groups = {{"a", "a\\b\\c", ""}, {"b", "..\\x", "a"},   {"c", "..\\..\\y\\z", "b"}, {"d", "", "c"},
                     {"e", "..", "d"},     {"f", "z\\.\\w", "e"}, {"g", "..\\..\\..", "f"}};
    const char *groups[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (const char *group : groups)
        recipe.files.push_back({std::string("in-") + group, group, std::string(group) + ".txt", group});
    PayloadPtr p = load_image(recipe.build().bytes);
    // Made before unpacking, so cleaning must leave a, a/b and a/y in place.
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
    // Only the directories that existed before unpacking remain.
    EXPECT_EQ(snapshot(root_), (std::map<std::string, std::string>{{"a", "d"}, {"a/b", "d"}, {"a/y", "d"}}));
}

// A directory below the root is only made while its path stays within what the system can open by
// name: a deeper group and its files are refused with a message, the others are unpacked.
TEST_F(PayloadFormatTest, PathsLongerThanTheSystemOpensAreRefused)
{
    const std::string name(200, 'n');
    constexpr size_t kDepth = 25; // 25 x 201 bytes: past 4096
    PackageSpec recipe;
    // Each group is one 200-byte name placed below the previous group's.
    for (size_t i = 0; i < kDepth; ++i)
        recipe.groups.push_back({"g" + std::to_string(i), name, i ? "g" + std::to_string(i - 1) : ""});
    // near sits one level down; far sits 25 levels down, beyond the limit.
    recipe.files = {{"near", "g0", "near.txt", "near"}, {"far", "g" + std::to_string(kDepth - 1), "far.txt", "far"}};
    PayloadPtr p = load_image(recipe.build().bytes);

    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "", root()), 1006u);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("Payload path is too long for the target directory"), std::string::npos) << message;
    // g0's directory is shallow enough, so near is written.
    EXPECT_EQ(read_file(root_ / name / "near.txt"), "near");
    size_t longest = 0, files = 0;
    for (const auto &[path, what] : snapshot(root_)) {
        // The longest path among the entries made stays below PATH_MAX.
        longest = std::max(longest, (root_ / path).string().size());
        files += what[0] == 'f';
    }
    EXPECT_LT(longest, size_t(PATH_MAX));
    EXPECT_EQ(files, 1u) << "the far file is not written";
    testing::internal::CaptureStderr();
    // Asking for far alone gets the same refusal.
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
    // lost names a group that does not exist and lands at the root itself.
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
    // two: only 10 bytes remain from its offset, but 100 are claimed.
    l.file_u32(1, F_DATA_OFFSET, uint32_t(l.bytes.size() - 10));
    l.file_u32(1, F_DATA_SIZE, 100);
    // one: its offset lies far beyond the file's end.
    l.file_u32(0, F_DATA_OFFSET, 0xFFFFFFF0u);
    l.file_u32(0, F_DATA_SIZE, 5);
    // three: an offset beyond the end, but a size of 0.
    l.file_u32(2, F_DATA_OFFSET, 0xFFFFFFFFu);
    l.file_u32(2, F_DATA_SIZE, 0);
    // The 10 bytes the short copy of two can get: the image's last 10, which lie in the trailer.
    const std::string tail = l.bytes.substr(l.bytes.size() - 10);
    PayloadPtr p = load_image(l.bytes);

    testing::internal::CaptureStderr();
    EXPECT_EQ(unpack(p.get(), "two", root()), 1006u);
    EXPECT_EQ(unpack(p.get(), "one", root()), 1006u);
    testing::internal::GetCapturedStderr();
    // The short copy keeps what it read.
    EXPECT_EQ(read_file(root_ / "a" / "two.txt"), tail);
    // one's copy read nothing, yet its file was created.
    EXPECT_TRUE(fs::exists(root_ / "a" / "one.txt"));
    EXPECT_EQ(unpack(p.get(), "three", root()), 0u);
    // A size of 0 answers 0 and leaves an empty file.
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
    // tmp lies inside the root, so TearDown's checks cover what lands there.
    const fs::path tmp = base_ / "root" / "tmp";
    fs::create_directory(tmp);
    PackageSpec recipe;
    recipe.groups = {{"g", "gdir", ""}};
    recipe.files = {{"f", "g", "f.txt", "temp"}};
    PayloadPtr p = load_image(recipe.build().bytes);
    {
        // TMPDIR names the temporary directory while the guard lives.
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
    // T_DATA is the size the empty name reports.
    l.trailer_u32(T_DATA, 7484446);
    // one's size becomes the largest 32-bit value.
    l.file_u32(0, F_DATA_SIZE, 0xFFFFFFFFu);
    // alpha's total gets its top bit set.
    l.group_u32(0, G_TOTAL, 0x80000000u);
    PayloadPtr p = load_image(l.bytes);
    // 7484446 / 1024 = 7309.02, truncated to 7309.
    EXPECT_EQ(size_of(p.get(), "", 1024), 7309);
    EXPECT_EQ(size_of(p.get(), "", 1), 7484446);
    EXPECT_EQ(size_of(p.get(), "one", 1), 4294967295LL);
    // 4294967295 / 2147483647 is 2 with a remainder of 1.
    EXPECT_EQ(size_of(p.get(), "one", INT32_MAX), 2);
    // The top bit reads as 2147483648, not as a negative number.
    EXPECT_EQ(size_of(p.get(), "alpha", 1), 2147483648LL);
    EXPECT_EQ(size_of(p.get(), "alpha", 1024), 2097152);
    EXPECT_EQ(size_of(p.get(), "three", 1), 3);
    EXPECT_EQ(size_of(p.get(), "nosuch", 1), 0);
    // A divisor of 0 or any negative divisor gives 0.
    EXPECT_EQ(size_of(p.get(), "", 0), 0);
    EXPECT_EQ(size_of(p.get(), "", -1024), 0);
    EXPECT_EQ(size_of(p.get(), "one", INT32_MIN), 0);
}

// ======================================================================================
// Rewriting the custom data in place
// ======================================================================================

struct UpdateCase
{
    const char *what;
    std::string data;                     // the record's custom data
    std::function<void(Layout &)> mutate; // applied to the file first
    uint32_t expected;
};

TEST_F(PayloadFormatTest, UpdatingCustomDataInPlace)
{
    PackageSpec recipe = small_package();
    // A 16-byte custom area; new data may take it fully but not exceed it.
    recipe.custom = "0123456789ABCDEF";
    // 1006 for data too large for the area; 1004 for an image refused like a load.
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
        Layout l = recipe.build();
        c.mutate(l);
        write_file(package_, l.bytes);
        PayloadPtr p = make_payload();
        // No data set means a payload without custom data.
        if (!c.data.empty())
            set_custom(p.get(), c.data);
        testing::internal::CaptureStderr();
        Str path(package_.string());
        EXPECT_EQ(payload_update_custom_data(p.get(), path.get()), c.expected);
        const std::string message = testing::internal::GetCapturedStderr();
        std::string expected = l.bytes;
        if (c.expected == 0)
            expected.replace(l.custom_at, c.data.size(), c.data);
        EXPECT_EQ(read_file(package_), expected);
        if (c.expected == 1006) {
            // Too-large data is reported in words.
            EXPECT_NE(message.find("File custom data area is too small"), std::string::npos) << message;
        }
    }

    // The stream form, and a file that cannot be opened.
    Layout l = recipe.build();
    write_file(package_, l.bytes);
    PayloadPtr p = make_payload();
    set_custom(p.get(), "XY");
    // Opened for reading and writing, which updating in place needs.
    FILE *stream = fopen(package_.c_str(), "r+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(payload_update_custom_data_handle(p.get(), stream), 0u);
    fclose(stream);
    // "XY" overwrites the first two bytes, and the rest of the area stays.
    EXPECT_EQ(read_file(package_).substr(l.custom_at, 16), "XY23456789ABCDEF");
    testing::internal::CaptureStderr();
    Str missing((base_ / "missing.bin").string());
    EXPECT_EQ(payload_update_custom_data(p.get(), missing.get()), 1006u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open file"), std::string::npos);
    // A missing file is reported, not created.
    EXPECT_FALSE(fs::exists(base_ / "missing.bin"));
}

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
    // 2^32 bytes, one past the largest 32-bit size.
    const uint64_t four_gib = 1ull << 32;
    auto sparse = [](const fs::path &path, uint64_t size) {
        // The file gets its size through ftruncate, without its bytes being written.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
        close(fd);
    };
    auto stub = [](payload *p, const char *name) {
        // Sets the stub by a name relative to src.
        Str s(name);
        payload_set_stub_file(p, s.get());
    };
    // Every case expects 1006, a message on standard error, no open handle afterwards, and no
    // output bytes.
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
             // a is found but m is missing, so the run is refused before any output is written.
             stub(p, "stub.bin");
             add_file(p, "a", "a.txt", "g");
             add_file(p, "m", "missing.txt", "g");
         },
         "out.bin", "Could not find payload file", 0},
        {"source is a directory",
         [&](payload *p, const fs::path &) {
             stub(p, "stub.bin");
             // A directory given as a source.
             add_file(p, "d", "adir", "g");
         },
         "out.bin", "Could not open payload file for read", 0},
        // The path in a message is as the user wrote it, with the system's reason.
        {"source is a directory along a search path written with /",
         [&](payload *p, const fs::path &s) {
             // The search path is written with "/", and the source a directory found along it.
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
             // 40 characters is too long for the 32-byte field. Adding succeeds, but packaging
             // refuses.
             add_file(p, "a", "a.txt", std::string(40, 'g'));
         },
         "out.bin", "File contains invalid group name", 0},
        {"stub of 4 GiB",
         [&](payload *p, const fs::path &s) {
             // The stub alone is 4 GiB. Only a non-empty message is required.
             sparse(s / "big.bin", four_gib);
             stub(p, "big.bin");
         },
         "out.bin", "", 0},
        {"source of 4 GiB",
         [&](payload *p, const fs::path &s) {
             // A single source is 4 GiB.
             sparse(s / "big.bin", four_gib);
             stub(p, "stub.bin");
             add_file(p, "big", "big.bin", "g");
         },
         "out.bin", "Payload would pass 4 GiB", 0},
        {"two sources of 2.1 GiB",
         [&](payload *p, const fs::path &s) {
             // Each is 2^31 + 100 MiB = 2252341248 bytes. Together they pass 2^32 by 209715200,
             // and the message names the second one.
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
        // Counted before the payload is made, compared after it is released.
        const size_t fds = open_descriptors();
        // An absolute output is used as it stands; any other is placed in the test directory.
        const fs::path output = fs::path(c.output).is_absolute() ? fs::path(c.output) : base_ / c.output;
        {
            PayloadPtr p = make_payload();
            c.prepare(p.get(), src);
            WorkingDirectoryGuard cwd(src);
            testing::internal::CaptureStderr();
            EXPECT_EQ(package(p.get(), output), 1006u);
            const std::string message = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(message.empty());
            // An empty expected message requires only that something was said.
            if (*c.message) {
                EXPECT_NE(message.find(c.message), std::string::npos) << message;
            }
        }
        EXPECT_EQ(open_descriptors(), fds) << "every handle is closed";
        std::error_code ec;
        if (fs::exists(output)) {
            // Any output left must be empty.
            EXPECT_LE(fs::file_size(output), c.output_limit) << "refused before copying";
        }
        // Resets the outputs and the large files for the next case.
        fs::remove(output, ec);
        fs::remove(src / "big.bin", ec);
        fs::remove(src / "big2.bin", ec);
    }

    // A device that takes no bytes: every short write is an error.
    if (fs::exists("/dev/full")) {
        // /dev/full takes no bytes, so the first write of the stub fails.
        const size_t fds = open_descriptors();
        PayloadPtr p = make_payload();
        stub(p.get(), "stub.bin");
        add_file(p.get(), "a", "a.txt", "g");
        set_custom(p.get(), std::string(100, 'c'));
        WorkingDirectoryGuard cwd(src);
        testing::internal::CaptureStderr();
        EXPECT_EQ(package(p.get(), "/dev/full"), 1006u);
        // Exactly one message, giving the path and ENOSPC's text.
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
            // Each message arrives at error level with the sink's context pointer.
            EXPECT_EQ(level, PAYLOAD_MESSAGE_ERROR);
            static_cast<std::vector<std::string> *>(texts)->push_back(text);
        },
        &said);
    testing::internal::CaptureStderr();
    // The write to /dev/full fails, and the test expects 0 from the copy.
    EXPECT_EQ(payload_copy_file(in, out, 0), 0u);
    // With the sink set back to none, later messages reach standard error again.
    payload_set_message_sink(nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The sink received one line with the system's reason, and standard error received nothing.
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
    // With mask 022, the permission bits checked below survive unpacking unchanged.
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
    // Modes include 0640, an empty file and 07755 with its special bits.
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
        // chmod sets exactly the table's bits, which umask does not affect.
        ASSERT_EQ(chmod((src / s.dir / s.source).c_str(), s.mode), 0);
    }

    PayloadPtr writer = make_payload();
    ASSERT_EQ(add_group(writer.get(), "bin", "bin", ""), 0u);
    ASSERT_EQ(add_group(writer.get(), "docs", "docs", ""), 0u);
    // tools is placed below bin when unpacked.
    ASSERT_EQ(add_group(writer.get(), "tools", "tools", "bin"), 0u);
    for (const Source &s : sources)
        ASSERT_EQ(add_file(writer.get(), s.name, s.source, s.group), 0u) << s.name;
    set_custom(writer.get(), "<requirements>x</requirements>");
    {
        Str stub_name("stub.bin");
        payload_set_stub_file(writer.get(), stub_name.get());
        WorkingDirectoryGuard cwd(src);
        // Relative names are looked up from src.
        ASSERT_EQ(package(writer.get(), package_), 0u);
    }
    EXPECT_EQ(read_file(package_).substr(0, stub.size()), stub);

    // Already there before unpacking: a file that gets overwritten and a group directory.
    fs::create_directory(root_ / "docs");
    // A file that was there before unpacking and is not in the package.
    write_file(root_ / "docs" / "old.txt", "old");
    // readme.txt existed before and gets overwritten.
    write_file(root_ / "readme.txt", "OLD");

    PayloadPtr p = make_payload();
    ASSERT_EQ(load(p.get(), package_), 0u);
    EXPECT_EQ(payload_file_count(p.get()), 6u);
    // Four groups: bin, docs, tools, and default for readme.
    EXPECT_EQ(payload_group_count(p.get()), 4u);
    EXPECT_EQ(custom_of(p.get()), "<requirements>x</requirements>");
    for (const Source &s : sources) {
        const unsigned char *r = file_record(p.get(), s.name);
        ASSERT_NE(r, nullptr) << s.name;
        // The recorded mode is the source's st_mode cut to 16 bits.
        EXPECT_EQ(get_u32(r, F_MODE), mode_of(src / s.dir / s.source) & 0xFFFFu) << s.name;
    }

    ASSERT_EQ(unpack(p.get(), "tool", root()), 0u);
    EXPECT_EQ(read_file(root_ / "bin" / "tool.sh"), "#!/bin/sh\nexit 0\n");
    // 0755 survives for a single-file unpack.
    EXPECT_EQ(mode_of(root_ / "bin" / "tool.sh") & 07777, 0755u) << "stays executable";
    ASSERT_EQ(unpack(p.get(), "bin", root()), 0u);
    // Unpacking bin leaves out its child group tools.
    EXPECT_FALSE(fs::exists(root_ / "bin" / "tools"));

    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    for (const Source &s : sources)
        EXPECT_EQ(read_file(root_ / (std::string(s.group) == "tools" ? "bin/tools" : s.dir) / s.source), s.data)
            << s.name;
    EXPECT_EQ(mode_of(root_ / "docs" / "manual.txt") & 07777, 0640u);
    const mode_t special = mode_of(root_ / "docs" / "special.sh");
    // Special bits are stripped while the rest of 07755 stays.
    EXPECT_EQ(special & 07000, 0u) << "setuid, setgid and sticky are never set";
    EXPECT_EQ(special & 0777, 0755u);
    EXPECT_EQ(mode_of(root_ / "bin" / "tools" / "plugin.so") & 07777, 0755u);

    EXPECT_EQ(clean(p.get(), "", root()), 0u);
    // docs and old.txt existed before unpacking, so they stay. readme.txt existed too, so it
    // stays, but with its new contents.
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
    // Decoys that a lookup by the bare name, or by the group's own path alone, would pick up.
    write_file(src / "x.txt", "decoy at the top");
    write_file(src / "sub" / "x.txt", "decoy below the group's own path");
    write_file(src / "top" / "sub" / "x.txt", "the file");
    write_file(src / "stub.bin", "STUB");
    // Searching "." from src, or searching src from the test directory.
    const std::vector<LookupCase> cases = {
        {"from the top of the tree", ".", "src"},
        {"through a search directory", "src", ""},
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
            // The working directory is the test directory plus the case's cwd.
            WorkingDirectoryGuard cwd(base_ / c.cwd);
            ASSERT_EQ(package(writer.get(), package_), 0u);
        }
        PayloadPtr p = make_payload();
        ASSERT_EQ(load(p.get(), package_), 0u);
        ASSERT_EQ(unpack(p.get(), "", root()), 0u);
        // The file inside top/sub was taken, not a decoy.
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
    // For example, ";more" starts with an empty directory, which means the working directory, so
    // src/b.txt is found first.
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
        // The stub "STUB" is 4 bytes, so the data start at 4. The bytes 60 01 are 352
        // little-endian, the size of the first file record.
        EXPECT_EQ(read_file(package_).substr(4, c.expected.size() + 2), c.expected + "\x60\x01")
            << "the file's bytes behind the stub, then the directory (its first record's size)";
    }
}

// ======================================================================================
// Copying on several threads, and the memory a payload holds
// ======================================================================================

// Every entry below a directory, without following links: "d" for a directory, "l:<target>" for a
// link, and for a file its size, a digest of its bytes and its permission bits.
std::map<std::string, std::string> fingerprint(const fs::path &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &[path, what] : snapshot(dir)) {
        // Directories and links are kept as the snapshot gives them.
        if (what[0] != 'f') {
            out[path] = what;
            continue;
        }
        // A xor-then-multiply digest over each content byte. It skips the "f:" prefix, starting at
        // index 2.
        uint64_t digest = 1469598103934665603ull;
        for (size_t i = 2; i < what.size(); ++i)
            digest = (digest ^ uint8_t(what[i])) * 1099511628211ull;
        std::ostringstream text;
        // Size, digest in hex, then permission bits in octal. Two trees compare equal only when
        // all three match for every file.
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
};

std::vector<uint32_t> flags_in_order(hashmap *map, size_t offset)
{
    std::vector<uint32_t> out;
    hashmapiter *it = hashmap_begin(map);
    // Starts at begin and ends when next reports no more entries. An empty map yields no values.
    for (bool more = !hashmapiter_is_end(it); more; more = hashmapiter_next(it))
        out.push_back(get_u32(static_cast<const unsigned char *>(hashmapiter_dereference(it)), offset));
    hashmapiter_uninit(it);
    return out;
}

std::string with_root_named(std::string text, const std::string &root)
{
    // The search resumes where the replacement was put.
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
        text.replace(at, root.size(), "<root>");
    return text;
}

struct PoolCase
{
    const char *what;
    PackageSpec recipe;
    std::vector<std::string> names;                  // unpacked in turn; "" is everything
    std::function<void(Layout &)> bend;              // damage done to the image
    std::function<void(const fs::path &root)> plant; // what the root holds before unpacking
};

// A file big enough for the copy pool's workers (small ones are copied by the caller), and sizes
// around that limit.
std::string payload_bytes(size_t index)
{
    static const size_t sizes[] = {0, 7, 16383, 16384, 40000, 300000};
    // Adding index keeps every size distinct: index 9 gives 16384 + 9 = 16393, and index 3 gives
    // 16383 + 3 = 16386.
    return pattern_bytes(sizes[index % 6] + index, unsigned(index));
}

PoolCase nested_tree()
{
    PoolCase c{"groups of all sizes, unpacked whole, by group and by file, then again over themselves", {}, {}, {}, {}};
    c.recipe.groups = {
        {"bin", "bin", ""}, {"tools", "tools", "bin"}, {"en", "en", "docs"}, {"top", "", ""}, {"docs", "docs", ""}};
    const char *groups[] = {"bin", "tools", "en", "top"};
    for (size_t i = 0; i < 48; ++i)
        c.recipe.files.push_back({"file" + std::to_string(i), groups[i % 4], "f" + std::to_string(i) + ".dat",
                                  payload_bytes(i), 0, 0100600u | (i % 3 ? 0755u : 0644u)});
    // file5 lies in tools (5 % 4 = 1). The whole payload is unpacked twice, the second time over
    // the first.
    c.names = {"", "bin", "file5", "tools", ""};
    return c;
}

PoolCase many_files()
{
    PoolCase c{"more files than the pool holds at once", {}, {""}, {}, {}};
    c.recipe.groups = {{"a", "a", ""}, {"b", "b", ""}, {"c", "c", ""}};
    // 400 files of 16384 to 16483 bytes each, named by number, spread over a, b and c in turn.
    for (size_t i = 0; i < 400; ++i)
        c.recipe.files.push_back({"n" + std::to_string(i), std::string(1, char('a' + i % 3)), std::to_string(i),
                                  pattern_bytes(16384 + i % 100, unsigned(i))});
    return c;
}

PoolCase same_output()
{
    PoolCase c{"several records write the same file", {}, {"", ""}, {}, {}};
    // h's path folds back to g, so h and g share a directory.
    c.recipe.groups = {{"g", "g", ""}, {"h", "g\\..\\g", ""}};
    // first, second, third and small all write g/same.bin; third reaches it through x\..\.
    c.recipe.files = {{"first", "g", "same.bin", pattern_bytes(200000, 1)},
                      {"between", "g", "other.bin", pattern_bytes(50000, 2)},
                      {"second", "h", "same.bin", pattern_bytes(30000, 3)},
                      {"third", "g", "x\\..\\same.bin", pattern_bytes(17000, 4)},
                      {"small", "h", "same.bin", "tiny"}};
    return c;
}

PoolCase failures()
{
    PoolCase c{"failures between files that work", {}, {"", "refused", "docs", ""}, {}, {}};
    // Each group meets its own trouble: a missing parent directory, a missing parent group, a
    // ring, a path climbing out, a planted link, and a name taken by a directory.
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
    // short, at index 3, claims the whole image plus one byte from offset 0.
    c.bend = [](Layout &l) {
        l.file_u32(3, F_DATA_OFFSET, 0);
        l.file_u32(3, F_DATA_SIZE, uint32_t(l.bytes.size() + 1));
    };
    c.plant = [](const fs::path &root) {
        fs::create_directories(root / "linked");
        // A link inside the root pointing outside it, at the file that link unpacks to.
        fs::create_symlink("/etc/hostname", root / "linked" / "file.txt");
        fs::create_directories(root / "taken" / "dir");
        write_file(root / "docs" / "after.txt", "an older version, longer than the new one? no, shorter");
    };
    return c;
}

UnpackOutcome unpack_with_threads(const std::string &image, const PoolCase &c, const fs::path &package,
                                  const fs::path &root, uint32_t threads)
{
    UnpackOutcome out;
    // Each run gets its own root.
    fs::create_directories(root);
    if (c.plant)
        c.plant(root);
    // The pool's thread count is forced for this run.
    copy_pool_force_threads(threads);
    {
        PayloadPtr p = make_payload();
        write_file(package, image);
        EXPECT_EQ(load(p.get(), package), 0u);
        testing::internal::CaptureStderr();
        for (const std::string &name : c.names)
            out.codes.push_back(unpack(p.get(), name, root.string()));
        // The root is written as <root> so the messages of two runs in different roots compare.
        out.messages = with_root_named(testing::internal::GetCapturedStderr(), root.string());
        out.unpacked = fingerprint(root);
        // Flag words are read after unpacking and before cleaning.
        out.file_flags = flags_in_order(p->files, F_FLAGS);
        out.group_flags = flags_in_order(p->groups, G_FLAGS);
        testing::internal::CaptureStderr();
        out.codes.push_back(clean(p.get(), "", root.string()));
        out.messages += with_root_named(testing::internal::GetCapturedStderr(), root.string());
        out.cleaned = fingerprint(root);
    }
    // Set back to 0 before returning, so later tests do not inherit the forced count.
    copy_pool_force_threads(0);
    return out;
}

// Copying on a pool of threads changes nothing that unpacking reports or leaves behind: the same
// files with the same bytes and permissions, the same created bits, the same result codes and the
// same messages in the same order, failures included, and cleaning removes the same things.
TEST_F(PayloadFormatTest, ManyThreadsUnpackExactlyAsOne)
{
    const std::vector<PoolCase> cases = {nested_tree(), many_files(), same_output(), failures()};
    for (const PoolCase &c : cases) {
        SCOPED_TRACE(c.what);
        Layout l = c.recipe.build();
        if (c.bend)
            c.bend(l);
        // The one-thread run and the eight-thread run each get their own root below root_.
        const UnpackOutcome one = unpack_with_threads(l.bytes, c, package_, root_ / "one", 1);
        const UnpackOutcome many = unpack_with_threads(l.bytes, c, package_, root_ / "many", 8);
        EXPECT_EQ(many.codes, one.codes);
        EXPECT_EQ(many.messages, one.messages);
        EXPECT_EQ(many.unpacked, one.unpacked);
        EXPECT_EQ(many.file_flags, one.file_flags);
        EXPECT_EQ(many.group_flags, one.group_flags);
        EXPECT_EQ(many.cleaned, one.cleaned);
        // Guards against two runs that match only because both left nothing.
        EXPECT_FALSE(one.unpacked.empty());
        std::error_code ec;
        fs::remove_all(root_ / "one", ec);
        fs::remove_all(root_ / "many", ec);
    }
    EXPECT_FALSE(fs::exists(base_ / "out")) << "nothing is written above the root";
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
        // Odd indices go into the g directory and even ones to src's top.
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
        // written[0] holds the one-thread image and written[1] the eight-thread one.
        written[threads > 1] = read_file(package_);
    }
    copy_pool_force_threads(0);
    // EXPECT_TRUE keeps a failure from printing both images.
    EXPECT_TRUE(written[0] == written[1]) << "the bytes differ";
    PayloadPtr p = make_payload();
    ASSERT_EQ(load(p.get(), package_), 0u);
    EXPECT_EQ(payload_file_count(p.get()), 300u);
    ASSERT_EQ(unpack(p.get(), "", root()), 0u);
    EXPECT_EQ(read_file(root_ / "g" / "f299"), payload_bytes(299));
    EXPECT_EQ(clean(p.get(), "", root()), 0u);
}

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
    // The empty maps' own allocation, taken before loading.
    const int32_t maps_before = hashmap_allocated(p->files) + hashmap_allocated(p->groups);
    ASSERT_EQ(load(p.get(), package_), 0u);
    const int32_t maps = hashmap_allocated(p->files) + hashmap_allocated(p->groups) - maps_before;
    // Growth minus what the maps added is what loading holds besides them.
    const uint32_t held = memory_allocated() - before - uint32_t(maps);
    // Held memory lies between the directory's size and 512 bytes more.
    EXPECT_LE(held, l.dir_size() + 512u) << "directory " << l.dir_size() << ", maps " << maps;
    EXPECT_GE(held, l.dir_size());
    // At most 32 bytes per entry for 502 entries, plus 1024.
    EXPECT_LE(maps, int32_t(32 * (500 + 2) + 1024));
}

// Adding costs each record and its map entry: a name that fits its field is not copied again.
TEST_F(PayloadFormatTest, AddedRecordsCostTheirRecordsAndEntries)
{
    constexpr uint32_t kFiles = 3000;
    PayloadPtr p = make_payload();
    ASSERT_EQ(add_group(p.get(), "g", "g", ""), 0u);
    const uint32_t before = memory_allocated();
    // Names such as "d3/f13.dat" fit the 32-byte field.
    for (uint32_t i = 0; i < kFiles; ++i)
        ASSERT_EQ(add_file(p.get(), "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".dat", "", "g"), 0u);
    const std::string long_name(40, 'n');
    // 40 characters does not fit the field.
    ASSERT_EQ(add_file(p.get(), long_name, "src", "g"), 0u);
    const uint32_t grown = memory_allocated() - before;
    // Each record may cost its record size plus 44 bytes, with 8192 bytes to spare overall.
    EXPECT_LE(grown, (kFiles + 1) * (PAYLOAD_FILE_RECORD_SIZE + 8u + 36u) + 8192u);
    EXPECT_NE(file_record(p.get(), long_name), nullptr) << "a name too long for its field is still found";
    EXPECT_NE(file_record(p.get(), "d7/f2997.dat"), nullptr);
}

} // namespace

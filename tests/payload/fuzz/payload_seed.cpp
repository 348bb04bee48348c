// Writes the seed corpus of the payload fuzz target into a directory: a few sound payloads made by
// the library's writer, and copies of them bent into the shapes a hostile file takes (paths that
// leave the root, data beyond the end, a chain that loops).
//
// Usage: payload_seed <corpus-directory>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "payload/memmanage.h"
#include "payload/payload.h"
#include "payload/str.h"
#include "readfile.h"
#include "support/tempdir.h"

namespace {

// Exits the whole program with status 1 if the file cannot be opened, fully written or closed.
// Checking fclose also catches write errors that only show up when the buffer is flushed.
void write_all(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

// Reads four bytes at `at` as a little-endian number, so bytes 10 00 00 00 give 16. The caller
// must make sure `at + 3` lies inside `b`.
uint32_t get_u32(const std::string &b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Writes the same little-endian form that get_u32 reads, replacing the four bytes in place without
// growing the string.
void put_u32(std::string &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Fills exactly `width` bytes: the text followed by NUL padding, or the text cut short if it is
// longer. For example, "C:\\evil.txt" in a 256-byte field becomes 11 characters followed by 245
// zero bytes.
void put_text(std::string &b, size_t at, size_t width, const std::string &t)
{
    for (size_t i = 0; i < width; ++i)
        b[at + i] = i < t.size() ? t[i] : '\0';
}

// Absolute position of the directory's first byte.
size_t directory_start(const std::string &b)
{
    // The number 24 bytes into the final 76 bytes is a distance back from the start of those 76
    // bytes. With a size of 1000 and a stored 400, the directory starts at 1000 - 76 - 400 = 524.
    return b.size() - 76 - get_u32(b, b.size() - 76 + 24);
}

// Holds one payload from construction until destruction. Every str made for a call is released
// right after that call. Each payload names stub.bin as its stub, so that file must exist before
// packaging.
struct Builder
{
    payload *p;
    explicit Builder()
    {
        str *magic = str_from_utf8("pAyLodE");
        p = payload_init(magic);
        str_uninit(magic);
        str *stub = str_from_utf8("stub.bin");
        payload_set_stub_file(p, stub);
        str_uninit(stub);
    }
    ~Builder() { payload_uninit(p); }
    void group(const char *name, const char *path, const char *parent)
    {
        str *n = str_from_utf8(name), *pa = str_from_utf8(path), *pr = str_from_utf8(parent);
        payload_add_group(p, n, pa, pr, 0, 0);
        str_uninit(n);
        str_uninit(pa);
        str_uninit(pr);
    }
    void file(const char *name, const char *source, const char *group)
    {
        str *n = str_from_utf8(name), *s = str_from_utf8(source), *g = str_from_utf8(group);
        payload_add_file(p, n, s, g, 0);
        str_uninit(n);
        str_uninit(s);
        str_uninit(g);
    }
    void custom(const std::string &bytes)
    {
        void *data = memory_allocate(uint32_t(bytes.size()));
        memcpy(data, bytes.data(), bytes.size());
        payload_set_custom_data(p, data, int32_t(bytes.size()));
    }
    std::string package(const std::string &output)
    {
        str *o = str_from_utf8(output.c_str());
        const uint32_t result = payload_package(p, o);
        str_uninit(o);
        // Any result other than PAYLOAD_OK stops the program with the library's code. Otherwise
        // the written file is read back, so the bytes can be bent below.
        if (result != PAYLOAD_OK) {
            fprintf(stderr, "packaging %s failed: %u\n", output.c_str(), result);
            exit(1);
        }
        return read_all(output);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus-directory>\n", argv[0]);
        return 2;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    // The path is made absolute now because the chdir below would otherwise redirect relative
    // output into the temporary directory.
    const std::string corpus = argv[1][0] == '/' ? argv[1] : std::string(cwd) + "/" + argv[1];
    const std::string work = makeTempDir("payload-seed");
    if (work.empty())
        return 1;
    // The source names given to Builder are relative, so they resolve against this working
    // directory.
    if (chdir(work.c_str()) != 0)
        return 1;
    mkdir("docs", 0755);
    mkdir("bin", 0755);
    write_all("stub.bin", "#!stub\n");
    write_all("readme.txt", "Read me.\n");
    write_all("docs/manual.txt", std::string(300, 'm'));
    write_all("bin/tool.sh", "#!/bin/sh\necho tool\n");
    chmod("bin/tool.sh", 0755);
    write_all("empty.txt", "");

    std::string basic, nested;
    {
        Builder b;
        b.group("docs", "docs", "");
        b.file("readme", "readme.txt", "");
        b.file("manual", "manual.txt", "docs");
        b.file("empty", "empty.txt", "");
        b.custom("<requirements/>");
        basic = b.package(corpus + "/basic.bin");
    }
    {
        Builder b;
        b.group("bin", "bin", "");
        // An empty path nests "tools" under "bin"; the readme is filed into it below.
        b.group("tools", "", "bin");
        b.group("docs", "docs", "");
        b.file("tool", "tool.sh", "bin");
        b.file("manual", "manual.txt", "docs");
        b.file("readme", "readme.txt", "tools");
        nested = b.package(corpus + "/nested.bin");
    }
    {
        // A payload with no groups and no files.
        Builder b;
        b.package(corpus + "/bare.bin");
    }
    {
        Builder b;
        // Groups "a" and "b" name each other as parent, forming a loop.
        b.group("a", "docs", "b");
        b.group("b", "bin", "a");
        b.file("manual", "manual.txt", "a");
        b.package(corpus + "/cycle.bin");
    }

    // basic.bin's directory: readme (bucket 4), empty (13), manual (14), then the groups.
    const size_t dir = directory_start(basic);
    // Each variant starts again from an untouched copy of basic.
    std::string bent = basic;
    // Overwrites the 256-byte text field at offset 96 of the first directory record, which holds
    // readme.
    put_text(bent, dir + 96, 256, "..\\..\\sentinel\\evil.txt");
    write_all(corpus + "/dotdot.bin", bent);
    bent = basic;
    put_text(bent, dir + 96, 256, "\\tmp\\evil.txt");
    write_all(corpus + "/absolute.bin", bent);
    bent = basic;
    put_text(bent, dir + 96, 256, "C:\\evil.txt");
    write_all(corpus + "/drive.bin", bent);
    bent = basic;
    put_u32(bent, dir + 72, uint32_t(bent.size() - 5)); // data runs past the end
    put_u32(bent, dir + 76, 4096);
    write_all(corpus + "/truncated.bin", bent);
    bent = basic;
    // Sets the number 32 bytes into the final 76 bytes to 0xFFFFFF9C.
    put_u32(bent, bent.size() - 76 + 32, uint32_t(-100)); // a group record that runs past the directory
    write_all(corpus + "/straddle.bin", bent);
    bent = basic;
    // The first group record (docs) takes the second one's (default) first file as its own: two
    // chains share a record.
    put_u32(bent, dir + 3 * 352 + 552, 872 + get_u32(bent, dir + 3 * 352 + 872 + 552));
    write_all(corpus + "/shared.bin", bent);
    bent = nested;
    const size_t nested_dir = directory_start(nested);
    // Clears one field of the first record and sets a count of 2 in a group record, so the count
    // and the chain disagree.
    put_u32(bent, nested_dir + 84, 0); // a chain cut short: the count says more
    put_u32(bent, nested_dir + 3 * 352 + 560, 2);
    write_all(corpus + "/shortchain.bin", bent);

    // Returns to the caller's directory before removing the temporary one.
    if (chdir(cwd) != 0)
        return 1;
    const char *leftovers[] = {"docs/manual.txt", "bin/tool.sh", "stub.bin", "readme.txt", "empty.txt"};
    for (const char *name : leftovers)
        unlink((work + "/" + name).c_str());
    rmdir((work + "/docs").c_str());
    rmdir((work + "/bin").c_str());
    // rmdir only succeeds on empty directories, so files go first, then the subdirectories, then
    // the work directory itself.
    rmdir(work.c_str());
    return 0;
}

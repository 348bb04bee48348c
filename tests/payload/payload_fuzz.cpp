// Fuzz target: any byte string taken as a payload file. Loading it, unpacking everything below a
// fresh directory, rewriting its custom data in place and cleaning again must not crash, must hand
// back every guarded block, and must not create, change or remove anything beside that directory.

#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "payload/memmanage.h"
#include "payload/payload.h"
#include "payload/str.h"
#include "fuzz/readfile.h"
#include "support/tempdir.h"

namespace {

// One directory for the whole run: the input file, the unpack root (made afresh per input) and a
// sentinel directory beside the root that must stay empty.
std::string base_dir;

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void remove_tree(const std::string &path)
{
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void remove_base()
{
    if (!base_dir.empty())
        remove_tree(base_dir);
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "payload fuzz: %s: %s\n", what, detail.c_str());
    abort();
}

void make_base()
{
    base_dir = makeTempDir("payload-fuzz");
    if (base_dir.empty())
        fail("cannot make a directory", "payload-fuzz");
    if (mkdir((base_dir + "/sentinel").c_str(), 0755) != 0)
        fail("cannot make the sentinel", base_dir);
    atexit(remove_base);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (base_dir.empty())
        make_base();
    const std::string input = base_dir + "/input.bin", root = base_dir + "/root";
    FILE *f = fopen(input.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        fail("cannot write the input", input);
    if (mkdir(root.c_str(), 0755) != 0)
        fail("cannot make the root", root);

    const uint32_t bytes = memory_allocated(), blocks = memory_block_count();
    {
        str *magic = str_from_utf8("pAyLodE");
        str *path = str_from_utf8(input.c_str());
        str *target = str_from_utf8(root.c_str());
        str *all = str_init();
        payload *p = payload_init(magic);
        if (payload_load(p, path) == PAYLOAD_OK) {
            payload_size(p, all, 1024);
            payload_file_count(p);
            payload_group_count(p);
            payload_unpack(p, all, target);
            // The loaded custom data always fits the area it came from, and writing it back
            // changes no byte.
            if (payload_update_custom_data(p, path) != PAYLOAD_OK)
                fail("custom data of a loaded payload cannot be written back", input);
            if (read_all(input) != std::string(reinterpret_cast<const char *>(data), size))
                fail("writing the custom data back changed the file", input);
            payload_clean(p, all, target);
        } else if (payload_loaded(p) || payload_file_count(p) || payload_group_count(p)) {
            fail("a failed load left something loaded", input);
        }
        payload_uninit(p);
        str_uninit(all);
        str_uninit(target);
        str_uninit(path);
        str_uninit(magic);
    }
    if (memory_allocated() != bytes || memory_block_count() != blocks)
        fail("guarded memory not handed back", input);

    for (const std::string &name : names_in(base_dir))
        if (name != "input.bin" && name != "root" && name != "sentinel")
            fail("written beside the unpack root", name);
    if (!names_in(base_dir + "/sentinel").empty())
        fail("written into the sentinel", names_in(base_dir + "/sentinel")[0]);
    remove_tree(root);
    return 0;
}

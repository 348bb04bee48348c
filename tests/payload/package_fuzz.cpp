// Fuzz target for packaging: the input is a recipe of text lines that declares groups, files with
// their sizes and where their sources lie, custom data and a search path; the files are made in a
// fresh tree and the recipe is packaged with one copy thread and with several. Both runs must give
// the same result and the same bytes; a payload that was written must load back with every file's
// bytes, the stub and the custom data as they were, and unpack and clean below a root without a
// trace; nothing in the tree may change, and every guarded block and descriptor comes back.
//
// Recipe lines (fields separated by one space, "-" for an empty field; other lines are ignored):
//   g NAME PATH PARENT        a group
//   f NAME SOURCE GROUP SIZE WHERE
//                             a file of SIZE bytes (at most 40,000); WHERE says where its source
//                             is made: "t" below the tree, "g" below the group's path in the tree,
//                             "u" below the group's directory as unpacking makes it (its parents'
//                             paths first), anything else nowhere
//   c TEXT                    the custom data (the rest of the line)
//   p DIRS                    the search path (the rest of the line; default "tree")
//   s -                       no stub file
// Paths that are absolute or climb with ".." are refused as a whole recipe: packaging reads what
// it finds, and only the tree is there to be read.

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/readfile.h"
#include "payload/copypool.h"
#include "payload/hashmap.h"
#include "payload/memmanage.h"
#include "payload/payload.h"
#include "payload/str.h"
#include "support/tempdir.h"

namespace {

constexpr size_t kMostGroups = 8, kMostFiles = 24, kLargestFile = 40000, kMostCustom = 512;

// The tree of sources below the working directory, and beside it a directory for what is written,
// out of the reach of every lookup (no recipe path climbs with "..").
std::string base_dir, out_dir;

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
    if (!out_dir.empty())
        remove_tree(out_dir);
}

void fail(const char *what, const std::string &detail)
{
    fprintf(stderr, "package fuzz: %s: %s\n", what, detail.c_str());
    abort();
}

void write_all(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || (bytes.size() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) || fclose(f) != 0)
        fail("cannot write", path);
}

// Every entry below a directory, with the bytes of its files.
void list(const std::string &dir, const std::string &prefix, std::map<std::string, std::string> &out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out[prefix + name] = "d";
            list(path, prefix + name + "/", out);
        } else {
            out[prefix + name] = "f:" + read_all(path);
        }
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> out;
    list(dir, "", out);
    return out;
}

size_t open_descriptors()
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = line.find(' ', start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    for (std::string &field : fields)
        if (field == "-")
            field.clear();
    return fields;
}

// A path that stays where it is read from: relative, no "..", no drive.
bool stays(const std::string &path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return false;
    if (path.find(':') != std::string::npos)
        return false;
    std::string names = path;
    for (char &c : names)
        if (c == '\\' || c == ';')
            c = '/';
    size_t start = 0;
    for (;;) {
        size_t end = names.find('/', start);
        if (names.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

struct GroupLine
{
    std::string name, path, parent;
};
struct FileLine
{
    std::string name, source, group;
    size_t size;
    char where;
};
struct Recipe
{
    std::vector<GroupLine> groups;
    std::vector<FileLine> files;
    std::string custom, search = "tree";
    bool stub = true;
};

bool parse(const std::string &input, Recipe &r)
{
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        std::string line = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? input.size() : end + 1;
        if (line.size() < 2 || line[1] != ' ')
            continue;
        std::string rest = line.substr(2);
        std::vector<std::string> f = split(rest);
        switch (line[0]) {
        case 'g':
            if (f.size() >= 3 && r.groups.size() < kMostGroups)
                r.groups.push_back({f[0], f[1], f[2]});
            break;
        case 'f':
            if (f.size() >= 5 && r.files.size() < kMostFiles)
                r.files.push_back({f[0], f[1], f[2], size_t(strtoul(f[3].c_str(), nullptr, 10)) % (kLargestFile + 1),
                                   f.size() > 4 && !f[4].empty() ? f[4][0] : 'n'});
            break;
        case 'c':
            r.custom = rest.substr(0, kMostCustom);
            break;
        case 'p':
            r.search = rest;
            break;
        case 's':
            r.stub = false;
            break;
        }
    }
    for (const GroupLine &g : r.groups)
        if (!stays(g.path))
            return false;
    for (const FileLine &f : r.files)
        if (!stays(f.source))
            return false;
    return stays(r.search);
}

// A file's bytes: a number that tells it apart, then a pattern.
std::string content(size_t index, size_t size)
{
    std::string out = "#" + std::to_string(index) + "#";
    uint32_t x = uint32_t(index) * 2654435761u + 7;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += char(x >> 23);
    }
    out.resize(size);
    return out;
}

// A group's path, or with parents its directory below their paths, topmost first (a missing
// parent or a ring ends the walk).
std::string group_directory(const Recipe &r, const std::string &name, bool parents)
{
    std::string path;
    std::set<std::string> met;
    for (std::string at = name; met.insert(at).second;) {
        const GroupLine *group = nullptr;
        for (const GroupLine &g : r.groups)
            if (g.name == at && !group)
                group = &g;
        if (!group)
            break;
        if (!group->path.empty())
            path = path.empty() ? group->path : group->path + "\\" + path;
        if (!parents || group->parent.empty())
            break;
        at = group->parent;
    }
    return path;
}

// Makes a file below the tree when its path is made of plain names; its directories too.
bool make_source(const std::string &tree, const std::string &relative, const std::string &bytes)
{
    std::string path = tree;
    std::string names = relative;
    for (char &c : names)
        if (c == '\\')
            c = '/';
    size_t start = 0;
    for (;;) {
        size_t end = names.find('/', start);
        std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
            name.size() > NAME_MAX)
            return false;
        path += "/" + name;
        if (path.size() >= PATH_MAX)
            return false; // the system would not make it
        if (end == std::string::npos)
            break;
        struct stat st;
        if (mkdir(path.c_str(), 0755) != 0 && (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return false; // a file of that name was made before
        start = end + 1;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return false; // a name met twice keeps its first file
    write_all(path, bytes);
    return true;
}

struct Str
{
    explicit Str(const std::string &text) : s(str_from(text.data(), uint32_t(text.size()), STR_UTF8)) {}
    ~Str() { str_uninit(s); }
    str *s;
};

payload *writer(const Recipe &r)
{
    Str magic("pAyLodE");
    payload *p = payload_init(magic.s);
    Str search(r.search), stub("stub.bin");
    payload_set_search_path(p, search.s);
    if (r.stub)
        payload_set_stub_file(p, stub.s);
    for (const GroupLine &g : r.groups) {
        Str name(g.name), path(g.path), parent(g.parent);
        payload_add_group(p, name.s, path.s, parent.s, 0, 0);
    }
    for (const FileLine &f : r.files) {
        Str name(f.name), source(f.source), group(f.group);
        payload_add_file(p, name.s, source.s, group.s, 0);
    }
    if (!r.custom.empty()) {
        void *data = memory_allocate(uint32_t(r.custom.size()));
        memcpy(data, r.custom.data(), r.custom.size());
        payload_set_custom_data(p, data, int32_t(r.custom.size()));
    }
    return p;
}

uint32_t package_with(const Recipe &r, uint32_t threads, const std::string &output)
{
    copy_pool_force_threads(threads);
    payload *p = writer(r);
    Str out(output);
    uint32_t result = payload_package(p, out.s);
    payload_uninit(p);
    copy_pool_force_threads(0);
    return result;
}

uint32_t get_u32(const unsigned char *p, size_t at)
{
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}

// The written payload loads back whole: stub, custom data and every file's bytes as made.
void check_written(const std::string &package, const std::string &bytes, const std::string &stub, const Recipe &r,
                   const std::set<std::string> &sources, const std::string &root)
{
    if (bytes.compare(0, stub.size(), stub) != 0)
        fail("the stub is not at the start", package);
    Str magic("pAyLodE"), path(package), all(""), target(root);
    payload *p = payload_init(magic.s);
    if (payload_load(p, path.s) != PAYLOAD_OK)
        fail("a written payload does not load", package);
    void *custom = nullptr;
    int32_t custom_size = 0;
    payload_custom_data(p, &custom, &custom_size);
    if (std::string(static_cast<const char *>(custom), custom ? size_t(custom_size) : 0) != r.custom)
        fail("the custom data changed", package);
    hashmapiter *it = hashmap_begin(p->files);
    for (bool more = !hashmapiter_is_end(it); more; more = hashmapiter_next(it)) {
        const unsigned char *record = static_cast<const unsigned char *>(hashmapiter_dereference(it));
        uint64_t offset = get_u32(record, PAYLOAD_FILE_DATA_OFFSET), size = get_u32(record, PAYLOAD_FILE_DATA_SIZE);
        if (offset < stub.size() || offset + size > bytes.size() || !sources.count(bytes.substr(offset, size)))
            fail("a file's bytes are not those of a source", package);
    }
    hashmapiter_uninit(it);
    // Names that do not fit their field are written empty and load as one.
    if (hashmap_count(p->files) > payload_file_count(p) || (payload_file_count(p) && !hashmap_count(p->files)))
        fail("the file records and the count disagree", package);
    mkdir(root.c_str(), 0755);
    payload_unpack(p, all.s, target.s);
    payload_clean(p, all.s, target.s);
    payload_uninit(p);
    if (!snapshot(root).empty())
        fail("cleaning left something behind", package);
    remove_tree(root);
}

void make_base()
{
    for (std::string *dir : {&base_dir, &out_dir}) {
        *dir = makeTempDir("package-fuzz");
        if (dir->empty())
            fail("cannot make a directory", "package-fuzz");
    }
    atexit(remove_base);
    if (chdir(base_dir.c_str()) != 0)
        fail("cannot work in", base_dir);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (base_dir.empty())
        make_base();
    Recipe r;
    if (!parse(std::string(reinterpret_cast<const char *>(data), size), r))
        return 0;
    const std::string tree = base_dir + "/tree", one = out_dir + "/one.bin", many = out_dir + "/many.bin",
                      root = out_dir + "/root";
    mkdir(tree.c_str(), 0755);
    const std::string stub = "#!stub\n";
    write_all(tree + "/stub.bin", stub);
    // A file may name the stub as its source: the stub's bytes are then a source's bytes too.
    std::set<std::string> sources = {stub};
    for (size_t i = 0; i < r.files.size(); ++i) {
        const FileLine &f = r.files[i];
        if (f.where != 't' && f.where != 'g' && f.where != 'u')
            continue;
        const std::string where = f.where == 't' ? "" : group_directory(r, f.group, f.where == 'u');
        std::string bytes = content(i, f.size);
        if (make_source(tree, where.empty() ? f.source : where + "\\" + f.source, bytes))
            sources.insert(bytes);
    }
    const auto tree_before = snapshot(tree);
    const size_t descriptors = open_descriptors();
    const uint32_t bytes = memory_allocated(), blocks = memory_block_count();

    const uint32_t alone = package_with(r, 1, one), pooled = package_with(r, 4, many);
    if (alone != pooled)
        fail("one thread and several disagree on the result", std::to_string(alone) + " " + std::to_string(pooled));
    if (alone == PAYLOAD_OK) {
        const std::string written = read_all(one);
        if (read_all(many) != written)
            fail("one thread and several wrote different bytes", one);
        check_written(one, written, stub, r, sources, root);
    }
    if (memory_allocated() != bytes || memory_block_count() != blocks)
        fail("guarded memory not handed back", "");
    if (open_descriptors() != descriptors)
        fail("a descriptor was left open", "");
    if (snapshot(tree) != tree_before)
        fail("packaging changed its sources", tree);
    const auto beside = snapshot(base_dir);
    for (const auto &[path, what] : beside)
        if (path != "tree" && path.rfind("tree/", 0) != 0)
            fail("written beside the tree", path);
    remove_tree(tree);
    unlink(one.c_str());
    unlink(many.c_str());
    return 0;
}

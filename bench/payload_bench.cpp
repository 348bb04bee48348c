// Payload throughput and memory benchmark.
//
//   payload_bench [WORKDIR] [MIB]
//
// Builds a tree of MIB mebibytes (default 1024): four large files and thousands of small ones in
// ten directories. Then, measured in one run on the same disk:
//   - packaging the tree onto a stub against `cat` of the same files into one file;
//   - unpacking everything against `cp -r` of the same tree;
//   - the peak resident memory of a process that loads and unpacks the payload;
//   - load + unpack time per file for payloads of 2,500 to 20,000 small files (linearity).
// Each timing is the best of nine, taken in turns with its reference. WORKDIR (default
// ./bench-data) is removed at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "benchturns.h"
#include "payload/payload.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Text {
    explicit Text(const std::string &text) : record(str_from_utf8(text.c_str())) {}
    ~Text() { str_uninit(record); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    operator const str *() const { return record; }
    str *record;
};

struct Tree {
    std::vector<std::string> large;                      // relative to the tree root
    std::vector<std::pair<std::string, std::string>> small; // directory, file name
    uint64_t bytes = 0;
};

void writeFile(const fs::path &path, uint64_t size, std::mt19937_64 &random)
{
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    std::ofstream out(path, std::ios::binary);
    while (size > 0) {
        for (auto &word : block)
            word = random();
        uint64_t chunk = std::min<uint64_t>(size, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(chunk));
        size -= chunk;
    }
}

// Four large files take half the bytes; small files of 1 to 64 KiB take the rest.
Tree makeTree(const fs::path &root, uint64_t totalBytes, size_t smallCount)
{
    Tree tree;
    std::mt19937_64 random(42);
    fs::create_directories(root);
    uint64_t largeBytes = smallCount ? totalBytes / 2 : totalBytes;
    for (int i = 0; i < 4 && largeBytes; ++i) {
        std::string name = "large" + std::to_string(i) + ".bin";
        writeFile(root / name, largeBytes / 4, random);
        tree.large.push_back(name);
        tree.bytes += largeBytes / 4;
    }
    uint64_t smallBytes = totalBytes - tree.bytes;
    for (size_t i = 0; i < smallCount; ++i) {
        std::string dir = "d" + std::to_string(i % 10);
        std::string name = "f" + std::to_string(i) + ".dat";
        fs::create_directories(root / dir);
        uint64_t size = smallBytes / smallCount;
        writeFile(root / dir / name, size, random);
        tree.small.emplace_back(dir, name);
        tree.bytes += size;
    }
    return tree;
}

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "payload_bench: command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

void check(uint32_t result, const char *what)
{
    if (result != PAYLOAD_OK) {
        std::fprintf(stderr, "payload_bench: %s failed with %u\n", what, result);
        std::exit(1);
    }
}

// Packages the tree: one group per directory, the large files in the default group.
void package(const fs::path &root, const Tree &tree, const fs::path &stub, const fs::path &output)
{
    payload *p = payload_init(Text("pAyLodE"));
    // Files and group paths are looked up along the search path, relative to the working directory.
    fs::path previous = fs::current_path();
    fs::current_path(root);
    payload_set_search_path(p, Text(".;" + stub.parent_path().string()));
    payload_set_stub_file(p, Text(stub.filename().string()));
    for (const auto &name : tree.large)
        check(payload_add_file(p, Text(name), nullptr, nullptr, 0), "adding a file");
    for (int d = 0; d < 10 && !tree.small.empty(); ++d) {
        std::string dir = "d" + std::to_string(d);
        check(payload_add_group(p, Text(dir), Text(dir), nullptr, 0, 0), "adding a group");
    }
    for (const auto &[dir, name] : tree.small)
        check(payload_add_file(p, Text(dir + "/" + name), Text(name), Text(dir), 0), "adding a file");
    check(payload_package(p, Text(output.string())), "packaging");
    payload_uninit(p);
    fs::current_path(previous);
}

void unpack(const fs::path &package, const fs::path &target)
{
    fs::create_directories(target);
    payload *p = payload_init(Text("pAyLodE"));
    check(payload_load(p, Text(package.string())), "loading");
    check(payload_unpack(p, nullptr, Text(target.string())), "unpacking");
    payload_uninit(p);
}

// Peak resident set of a child process that loads and unpacks the payload, in KiB.
long unpackPeakKiB(const fs::path &package, const fs::path &target)
{
    pid_t child = fork();
    if (child == 0) {
        unpack(package, target);
        std::_Exit(0);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "payload_bench: unpacking child failed\n");
        std::exit(1);
    }
    return usage.ru_maxrss;
}

std::string quoted(const fs::path &path)
{
    return "'" + path.string() + "'";
}

} // namespace

int main(int argc, char **argv)
{
    fs::path work = fs::absolute(argc > 1 ? argv[1] : "bench-data");
    uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    if (mib == 0 || mib > 3500) {
        std::fprintf(stderr, "usage: payload_bench [WORKDIR] [MIB between 1 and 3500]\n");
        return 2;
    }
    fs::remove_all(work);
    fs::path tree = work / "tree", stub = work / "stub", packageFile = work / "setup.bin";
    fs::create_directories(work);
    fs::copy_file("/bin/true", stub);

    std::printf("building a tree of %llu MiB ...\n", static_cast<unsigned long long>(mib));
    Tree files = makeTree(tree, mib << 20, 4000);
    double gib = static_cast<double>(files.bytes) / (1 << 30);

    // Packaging against cat of the same files (in the same order) into one file.
    std::string list = work.string() + "/list";
    {
        std::ofstream out(list);
        for (const auto &name : files.large)
            out << (tree / name).string() << '\0';
        for (const auto &[dir, name] : files.small)
            out << (tree / dir / name).string() << '\0';
    }
    // Each output is removed before it is written again: truncating a large file costs as much as
    // writing it and would swamp both figures.
    auto [packTime, catTime] = bestOfTurns(
        {[&] { fs::remove(packageFile); }, [&] { package(tree, files, stub, packageFile); }},
        {[&] { fs::remove(work / "cat.out"); },
         [&] { run("xargs -0 cat < '" + list + "' > " + quoted(work / "cat.out")); }});
    fs::remove(work / "cat.out");

    // Unpacking against cp -r of the same tree.
    auto [unpackTime, copyTime] = bestOfTurns(
        {[&] { fs::remove_all(work / "unpacked"); }, [&] { unpack(packageFile, work / "unpacked"); }},
        {[&] { fs::remove_all(work / "copied"); },
         [&] { run("cp -r " + quoted(tree) + " " + quoted(work / "copied")); }});
    fs::remove_all(work / "copied");
    fs::remove_all(work / "unpacked");
    long peak = unpackPeakKiB(packageFile, work / "unpacked");
    fs::remove_all(work / "unpacked");

    std::printf("\n%-28s %10s %12s %10s\n", "operation", "seconds", "GiB/s", "vs ref");
    std::printf("%-28s %10.3f %12.3f %9.0f%%\n", "package (payload)", packTime, gib / packTime, 100 * catTime / packTime);
    std::printf("%-28s %10.3f %12.3f\n", "cat (reference)", catTime, gib / catTime);
    std::printf("%-28s %10.3f %12.3f %9.0f%%\n", "unpack (payload)", unpackTime, gib / unpackTime,
                100 * copyTime / unpackTime);
    std::printf("%-28s %10.3f %12.3f\n", "cp -r (reference)", copyTime, gib / copyTime);
    std::printf("peak memory of load + unpack: %.1f MiB\n", peak / 1024.0);

    // Linearity in the number of files: load + unpack of payloads of small files only.
    std::printf("\n%-10s %12s %16s\n", "files", "seconds", "microseconds/file");
    for (size_t count : {2500, 5000, 10000, 20000}) {
        fs::path smallTree = work / ("small" + std::to_string(count));
        fs::path smallPackage = work / ("small" + std::to_string(count) + ".bin");
        Tree smallFiles = makeTree(smallTree, count * 1024, count);
        package(smallTree, smallFiles, stub, smallPackage);
        double time = bestOfTurns({[&] { fs::remove_all(work / "unpacked"); },
                                   [&] { unpack(smallPackage, work / "unpacked"); }},
                                  {[] {}, [] {}})
                          .first;
        std::printf("%-10zu %12.3f %16.1f\n", count, time, 1e6 * time / count);
        fs::remove_all(smallTree);
        fs::remove(smallPackage);
    }
    fs::remove_all(work);
    return 0;
}

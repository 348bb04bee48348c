// Payload throughput and memory benchmark.
//
//   payload_bench [DIR] [MIB] [TURNS]
//
// Two trees: one of MIB mebibytes (default 1024), four large files holding half the bytes and
// 4,000 small ones in ten directories; and one of 50,000 files of 1 to 8 KiB. For each, on the disk
// that holds DIR (default: the current directory) and on tmpfs (/dev/shm, when it exists):
//   - packaging the tree onto a stub: the library with one copy thread and with the copy pool, and
//     `paytool pack` as a whole process, against `cat` of the same files into one file and
//     `tar cf`;
//   - unpacking everything: the library with one thread and with the pool, and `paytool unpack`,
//     against `tar xf` and `cp -r` of the same tree.
// Run as root, the small-file tree is measured on the disk once more with the page cache dropped
// before every run (cold). Each job runs TURNS times (default 5), taken in turns with the others so
// that all meet the same state of the disk and the page cache; its output is removed and the disk
// synced before each run, untimed. Best, median and spread are shown, and each reference's time
// over ours (above 1.00x: ours is faster), then every time in the order taken.
// Then the peak resident memory of packaging and of loading + unpacking 50,000 small files, each in
// a fresh process, and of paytool pack, list and unpack, against the payload's directory size; and
// load + unpack time per file for 2,500 to 20,000 files (linearity). The load average is shown at
// the start and the end: other work on the machine skews every figure. Everything happens in work
// directories of the benchmark's own, made below DIR and below /dev/shm and removed at the end;
// nothing else there is touched.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "benchmemory.h"
#include "benchturns.h"
#include "payload/copypool.h"
#include "payload/payload.h"

namespace fs = std::filesystem;

namespace {

struct Text
{
    explicit Text(const std::string &text) : record(str_from_utf8(text.c_str())) {}
    ~Text() { str_uninit(record); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    operator const str *() const { return record; }
    str *record;
};

constexpr int kDirectories = 10;
constexpr size_t kSmallFiles = 50000;

struct Tree
{
    std::vector<std::string> large;                         // relative to the tree root
    std::vector<std::pair<std::string, std::string>> small; // directory, file name
    uint64_t bytes = 0;
};

std::string smallDirectory(size_t i)
{
    return "d" + std::to_string(i % kDirectories);
}
std::string smallName(size_t i)
{
    return "f" + std::to_string(i) + ".dat";
}

void writeFile(const fs::path &path, uint64_t size, std::mt19937_64 &random)
{
    static std::vector<uint64_t> block(1 << 17); // 1 MiB
    std::ofstream out(path, std::ios::binary);
    while (size > 0) {
        uint64_t chunk = std::min<uint64_t>(size, block.size() * sizeof(uint64_t));
        for (size_t i = 0; i < (chunk + 7) / 8; ++i)
            block[i] = random();
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(chunk));
        size -= chunk;
    }
}

// Large files take half the bytes (all of them without small files); small files share the rest,
// or, with randomSmall, take 1 to 8 KiB each at random.
Tree makeTree(const fs::path &root, uint64_t totalBytes, size_t smallCount, int largeCount = 4,
              bool randomSmall = false)
{
    Tree tree;
    std::mt19937_64 random(42);
    fs::create_directories(root);
    uint64_t largeBytes = !largeCount ? 0 : smallCount ? totalBytes / 2 : totalBytes;
    for (int i = 0; i < largeCount && largeBytes; ++i) {
        std::string name = "large" + std::to_string(i) + ".bin";
        writeFile(root / name, largeBytes / largeCount, random);
        tree.large.push_back(name);
        tree.bytes += largeBytes / largeCount;
    }
    uint64_t smallBytes = totalBytes - tree.bytes;
    for (size_t i = 0; i < smallCount; ++i) {
        fs::create_directories(root / smallDirectory(i));
        uint64_t size = randomSmall ? 1024 + random() % (7 * 1024 + 1) : smallBytes / smallCount;
        writeFile(root / smallDirectory(i) / smallName(i), size, random);
        tree.small.emplace_back(smallDirectory(i), smallName(i));
        tree.bytes += size;
    }
    return tree;
}

void check(uint32_t result, const char *what)
{
    if (result != PAYLOAD_OK) {
        std::fprintf(stderr, "payload_bench: %s failed with %u\n", what, result);
        std::exit(1);
    }
}

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "payload_bench: command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string quoted(const fs::path &path)
{
    return "'" + path.string() + "'";
}

// Packages the tree as paytool lays a tree out: the large files in the default group, each
// directory a group of its own below it, so that a file is found at the first place looked up (its
// directory below the first search directory). The stub is found along the search path.
void package(const fs::path &root, const std::vector<std::string> &large, size_t smallCount, const fs::path &stub,
             const fs::path &output)
{
    payload *p = payload_init(Text("pAyLodE"));
    fs::path previous = fs::current_path();
    fs::current_path(root);
    payload_set_search_path(p, Text(".;" + stub.parent_path().string()));
    payload_set_stub_file(p, Text(stub.filename().string()));
    check(payload_add_group(p, Text("default"), nullptr, nullptr, 0, 0), "adding a group");
    for (const auto &name : large)
        check(payload_add_file(p, Text(name), nullptr, nullptr, 0), "adding a file");
    for (int d = 0; d < kDirectories && smallCount; ++d)
        check(payload_add_group(p, Text(smallDirectory(d)), Text(smallDirectory(d)), Text("default"), 0, 0),
              "adding a group");
    for (size_t i = 0; i < smallCount; ++i)
        check(payload_add_file(p, Text(smallDirectory(i) + "/" + smallName(i)), Text(smallName(i)),
                               Text(smallDirectory(i)), 0),
              "adding a file");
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

// ---- timing ----

// One tree to pack and unpack, and how to measure it.
struct SpeedRun
{
    const char *what;
    uint64_t mib; // of the large tree; 0: the small-file tree
    int turns;
    uint32_t pooled; // threads of the pool
    bool cold;       // every run from a dropped page cache
};

// Empties the page cache (root only), so that a run reads from the disk.
void dropCaches()
{
    if (FILE *control = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        std::fputs("3\n", control);
        std::fclose(control);
    }
}

// Works in work/speed, which it makes and removes.
void measureSpeed(const fs::path &under, const SpeedRun &how)
{
    const fs::path work = under / "speed";
    fs::path tree = work / "tree", stub = work / "stub", packageFile = work / "setup.bin";
    fs::create_directories(work);
    fs::copy_file("/bin/true", stub);
    std::printf("\n== %s, %s%s: building the tree ...\n", work.c_str(), how.what, how.cold ? ", cold cache" : "");
    std::fflush(stdout);
    Tree files = how.mib ? makeTree(tree, how.mib << 20, 4000) : makeTree(tree, 0, kSmallFiles, 0, true);
    double mibs = static_cast<double>(files.bytes) / (1 << 20);
    std::printf("%zu files, %.1f MiB\n", files.large.size() + files.small.size(), mibs);

    // The files by path for cat (zero-terminated, absolute) and for paytool (relative entries).
    const std::string list = (work / "list").string(), entries = (work / "entries").string();
    {
        std::ofstream out(list), names(entries);
        for (const auto &name : files.large) {
            out << (tree / name).string() << '\0';
            names << name << '\n';
        }
        for (const auto &[dir, name] : files.small) {
            out << (tree / dir / name).string() << '\0';
            names << dir << '/' << name << '\n';
        }
    }
    const std::function<void()> beforeEachRun = how.cold ? dropCaches : std::function<void()>();
    // Outputs are removed before they are written again: truncating a large file costs as much as
    // writing it and would swamp the figures.
    auto packJob = [&](uint32_t threads, const fs::path &output) {
        return Job{[output] { fs::remove(output); },
                   [&, threads, output] {
                       copy_pool_force_threads(threads);
                       package(tree, files.large, files.small.size(), stub, output);
                   },
                   threads > 1 ? "library, pool" : "library, 1 thread"};
    };
    const fs::path toolOutput = work / "tool.bin", catOutput = work / "cat.out", tarOutput = work / "tar.out";
    std::vector<Job> packing = {
        packJob(1, work / "one.bin"),
        packJob(how.pooled, packageFile),
        {[&] { fs::remove(toolOutput); },
         [&] {
             run("cd " + quoted(tree) + " && " + quoted(NOX_PAYTOOL) + " pack " + quoted(toolOutput) + " --stub " +
                 quoted(stub) + " --files-from '" + entries + "' > /dev/null");
         },
         "paytool pack (process)"},
        {[&] { fs::remove(catOutput); }, [&] { run("xargs -0 cat < '" + list + "' > " + quoted(catOutput)); },
         "cat (reference)"},
        {[&] { fs::remove(tarOutput); }, [&] { run("tar cf " + quoted(tarOutput) + " -C " + quoted(tree) + " ."); },
         "tar cf (reference)"}};
    copy_pool_force_threads(0);
    runInTurns(packing, how.turns, beforeEachRun);
    for (const fs::path &output : {catOutput, toolOutput, work / "one.bin"})
        fs::remove(output);
    printComparison("packaging", packing, mibs, 2);

    auto unpackJob = [&](uint32_t threads, const fs::path &target) {
        return Job{[target] { fs::remove_all(target); },
                   [&, threads, target] {
                       copy_pool_force_threads(threads);
                       unpack(packageFile, target);
                   },
                   threads > 1 ? "library, pool" : "library, 1 thread"};
    };
    const fs::path toolTarget = work / "tool", tarTarget = work / "untarred", copyTarget = work / "copied";
    std::vector<Job> unpacking = {
        unpackJob(1, work / "one"),
        unpackJob(how.pooled, work / "pooled"),
        {[&] {
             fs::remove_all(toolTarget);
             fs::create_directories(toolTarget);
         },
         [&] {
             run(quoted(NOX_PAYTOOL) + " unpack " + quoted(packageFile) + " " + quoted(toolTarget) + " > /dev/null");
         },
         "paytool unpack (process)"},
        {[&] {
             fs::remove_all(tarTarget);
             fs::create_directories(tarTarget);
         },
         [&] { run("tar xf " + quoted(tarOutput) + " -C " + quoted(tarTarget)); }, "tar xf (reference)"},
        {[&] { fs::remove_all(copyTarget); }, [&] { run("cp -r " + quoted(tree) + " " + quoted(copyTarget)); },
         "cp -r (reference)"}};
    runInTurns(unpacking, how.turns, beforeEachRun);
    printComparison("unpacking", unpacking, mibs, 2);
    copy_pool_force_threads(0);
    fs::remove_all(work);
}

// ---- memory ----

void measureMemory(const fs::path &under, size_t count)
{
    const fs::path work = under / "memory";
    fs::path tree = work / "tree", stub = work / "stub", packageFile = work / "setup.bin";
    fs::create_directories(work);
    fs::copy_file("/bin/true", stub);
    std::printf("\n== memory: %zu files of 64 bytes ...\n", count);
    std::fflush(stdout);
    makeTree(tree, count * 64, count, 0);
    const std::string self = "payload_bench", files = std::to_string(count);
    long base = benchmemory::childPeakKiB({self, "--child-nothing"});
    long pack =
        benchmemory::childPeakKiB({self, "--child-package", tree.string(), files, stub.string(), packageFile.string()});
    long load = benchmemory::childPeakKiB({self, "--child-unpack", packageFile.string(), (work / "unpacked").string()});
    payload *p = payload_init(Text("pAyLodE"));
    check(payload_load(p, Text(packageFile.string())), "loading");
    unsigned char *trailer = p->trailer;
    uint32_t directory = uint32_t(trailer[PAYLOAD_TRAILER_DIRECTORY_SIZE]) |
                         uint32_t(trailer[PAYLOAD_TRAILER_DIRECTORY_SIZE + 1]) << 8 |
                         uint32_t(trailer[PAYLOAD_TRAILER_DIRECTORY_SIZE + 2]) << 16 |
                         uint32_t(trailer[PAYLOAD_TRAILER_DIRECTORY_SIZE + 3]) << 24;
    payload_uninit(p);
    std::printf("%-28s %10s %12s %14s\n", "peak resident memory", "KiB", "above base", "bytes/file");
    std::printf("%-28s %10ld\n", "a process doing nothing", base);
    for (auto [what, kib] : {std::pair<const char *, long>{"package", pack}, {"load + unpack", load}})
        std::printf("%-28s %10ld %10ld KiB %14.0f\n", what, kib, kib - base,
                    1024.0 * double(kib - base) / double(count));

    // The tool as a whole process, against the same tool showing its help.
    {
        std::ofstream names(work / "entries");
        for (size_t i = 0; i < count; ++i)
            names << smallDirectory(i) << '/' << smallName(i) << '\n';
    }
    const fs::path unpacked = work / "tool-unpacked";
    fs::create_directories(unpacked);
    const std::string spawn = "--child-spawn", tool = NOX_PAYTOOL;
    long toolBase = benchmemory::childPeakKiB({self, spawn, ".", tool, "--help"});
    std::printf("%-28s %10ld\n", "paytool --help", toolBase);
    for (const auto &[what, arguments] : std::vector<std::pair<const char *, std::vector<std::string>>>{
             {"paytool pack",
              {"pack", (work / "tool.bin").string(), "--stub", stub.string(), "--files-from",
               (work / "entries").string()}},
             {"paytool list", {"list", packageFile.string()}},
             {"paytool unpack", {"unpack", packageFile.string(), unpacked.string()}}}) {
        std::vector<std::string> command = {self, spawn, tree.string(), tool};
        command.insert(command.end(), arguments.begin(), arguments.end());
        long kib = benchmemory::childPeakKiB(command);
        std::printf("%-28s %10ld %10ld KiB %14.0f\n", what, kib, kib - toolBase,
                    1024.0 * double(kib - toolBase) / double(count));
    }
    std::printf("%-28s %10u KiB %13.0f\n", "directory size", directory / 1024, double(directory) / double(count));
    fs::remove_all(work);
}

void measureLinearity(const fs::path &under)
{
    const fs::path work = under / "linearity";
    fs::path stub = work / "stub";
    fs::create_directories(work);
    fs::copy_file("/bin/true", stub);
    std::printf("\n%-10s %12s %16s   (load + unpack, best of 3)\n", "files", "seconds", "microseconds/file");
    for (size_t count : {2500, 5000, 10000, 20000}) {
        fs::path smallTree = work / ("small" + std::to_string(count));
        fs::path smallPackage = work / ("small" + std::to_string(count) + ".bin");
        Tree smallFiles = makeTree(smallTree, count * 1024, count, 0);
        package(smallTree, smallFiles.large, smallFiles.small.size(), stub, smallPackage);
        std::vector<Job> jobs = {
            {[&] { fs::remove_all(work / "unpacked"); }, [&] { unpack(smallPackage, work / "unpacked"); }, "unpack"}};
        runInTurns(jobs, 3);
        std::printf("%-10zu %12.3f %16.1f\n", count, best(jobs[0].times), 1e6 * best(jobs[0].times) / double(count));
        fs::remove_all(smallTree);
        fs::remove(smallPackage);
    }
    fs::remove_all(work);
}

// Runs a program in a directory, its output discarded, and prints its peak resident set in KiB.
// This process is small and fresh, so what the program's figure holds of it before exec is small
// and the same for every program; compare programs with each other.
int spawnChild(const char *directory, char **argv)
{
    pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(directory) != 0)
            std::_Exit(127);
        execv(argv[0], argv);
        std::_Exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// The child processes of the memory measurement.
int child(int argc, char **argv)
{
    std::string mode = argv[1];
    if (mode == "--child-package" && argc == 6)
        package(argv[2], {}, std::strtoull(argv[3], nullptr, 10), argv[4], argv[5]);
    else if (mode == "--child-unpack" && argc == 4)
        unpack(argv[2], argv[3]);
    else if (mode == "--child-spawn" && argc >= 4)
        return spawnChild(argv[2], argv + 3);
    else if (mode != "--child-nothing")
        return 2;
    std::printf("%ld\n", benchmemory::peakKiB());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--child-", 8) == 0)
        return child(argc, argv);
    uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    int turns = argc > 3 ? std::atoi(argv[3]) : 5;
    if (mib == 0 || mib > 3500 || turns < 1 || turns > 99) {
        std::fprintf(stderr, "usage: payload_bench [DIR] [MIB between 1 and 3500] [TURNS between 1 and 99]\n");
        return 2;
    }
    uint32_t pooled = copy_pool_default_threads();
    printLoad("at the start");
    const fs::path work = benchwork::make(argc > 1 ? argv[1] : ".", "payload-bench");
    std::printf("copy threads: 1, or the pool: %u from the cores\n", pooled);
    const fs::path shm = fs::is_directory("/dev/shm") ? benchwork::make("/dev/shm", "payload-bench") : fs::path();
    for (const SpeedRun &how : {SpeedRun{"large and small files", mib, turns, pooled, false},
                                SpeedRun{"50,000 files of 1-8 KiB", 0, turns, pooled, false}}) {
        measureSpeed(work, how);
        if (!shm.empty())
            measureSpeed(shm, how);
    }
    if (geteuid() == 0)
        measureSpeed(work, {"50,000 files of 1-8 KiB", 0, turns, pooled, true});
    else
        std::printf("\n(cold-cache runs need root to drop the page cache)\n");
    measureMemory(work, 50000);
    measureLinearity(work);
    printLoad("at the end");
    return 0;
}

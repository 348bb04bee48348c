// Payload throughput and memory benchmark.
//
//   payload_bench [--turns N] [--200k] [--cold] [DIR]
//
// The trees measured, each made by the benchmark in a work directory of its own:
//   - nested trees of 20,000 and 50,000 files (with --200k also 200,000) of 1 to 8 KiB, random
//     sizes from a fixed seed, 25 files a folder in three levels of folders, on the disk that holds
//     DIR (default: the current directory) and on tmpfs (/dev/shm, when it exists);
//   - the flat tree of 50,000 such files, 5,000 a folder, on tmpfs;
//   - a real tree: a copy of the regular files of /usr/include and /usr/share with their folders
//     (about 60,000 files and 1 GiB; links, devices and unreadable files left out), on the disk.
// Each tree is measured only where there is room for it, its package, its tar file and one output
// (about four times the tree); one that is skipped is said so.
// For each tree: packaging it onto a stub, the library with one copy thread and with the copy pool
// and `paytool pack` as a whole process, against `cat` of the same files into one file and `tar
// cf`; then unpacking everything, the library with one thread and with the pool and `paytool
// unpack`, against `tar xf` and `cp -r` of the tree. Each job runs N times (--turns, default 5),
// taken in turns with the others so that all meet the same state of the disk and the page cache;
// the output of the job before is removed and the disk synced before each run, untimed. Best,
// median and spread are shown, and each reference's time over ours (above 1.00x: ours is faster),
// then every time in the order taken. With --cold (as root) the nested 50,000 files are measured on
// the disk once more with the page cache dropped before every run; that slows the whole machine.
// Then the peak resident memory of packaging and of loading + unpacking the nested 50,000 files,
// each in a fresh process, and of paytool pack, list and unpack, against the payload's directory
// size; and load + unpack time per file for 2,500 to 20,000 nested files (linearity).
// The load average is shown at the start and the end, and at the start of each tree: other work on
// the machine skews every figure. Everything happens in work directories of the benchmark's own,
// made below DIR and below /dev/shm and removed at the end, also when a signal ends the benchmark;
// nothing else there is touched.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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

// The longest path of a file that paytool packs: the payload's name field.
constexpr size_t kNameBytes = 29;

void check(uint32_t result, const char *what)
{
    if (result != PAYLOAD_OK) {
        std::fprintf(stderr, "payload_bench: %s failed with %u\n", what, result);
        std::exit(1);
    }
}

std::string quoted(const fs::path &path)
{
    return std::string(1, '\'') + path.string() + '\'';
}

// ---- the trees ----

// A tree that the benchmark made: its files by path relative to its root, each folder's files one
// after another, and their bytes.
struct Tree
{
    std::vector<std::string> files;
    uint64_t bytes = 0;
};

// Files of 1 to 8 KiB in folders of perFolder files, the folders `levels` deep: the files fill the
// deepest folders one after another, each folder above holding as many as keep the tree even.
struct GeneratedShape
{
    const char *what;
    size_t files;
    size_t perFolder;
    int levels;
};

GeneratedShape nestedShape(size_t files)
{
    return {"nested files of 1-8 KiB, 25 a folder, three levels of folders", files, 25, 3};
}
constexpr GeneratedShape kFlatShape = {"flat files of 1-8 KiB, 5,000 a folder", 50000, 5000, 1};

// The bytes that a generated tree holds on average, before it is made.
constexpr uint64_t kGeneratedFileBytes = 1024 + 7 * 1024 / 2;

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
    if (!out.flush()) {
        std::fprintf(stderr, "payload_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The tree of the shape below root, the same at every run (the sizes and bytes come from a fixed
// seed). Folders are "d<number>" at each level, files "f<number>.dat", numbered through the tree.
Tree makeGeneratedTree(const fs::path &root, const GeneratedShape &shape)
{
    const size_t folders = (shape.files + shape.perFolder - 1) / shape.perFolder;
    const auto capacity = [&shape](size_t fanout) {
        size_t leaves = 1;
        for (int level = 0; level < shape.levels; ++level)
            leaves *= fanout;
        return leaves;
    };
    size_t fanout = 1;
    while (capacity(fanout) < folders)
        ++fanout;
    Tree tree;
    std::mt19937_64 random(42);
    std::string folder;
    for (size_t i = 0; i < shape.files; ++i) {
        if (i % shape.perFolder == 0) {
            folder.clear();
            for (size_t level = 0, leaf = i / shape.perFolder; level < size_t(shape.levels); ++level, leaf /= fanout)
                folder.insert(0, std::string(1, 'd').append(std::to_string(leaf % fanout)).append(1, '/'));
            fs::create_directories(root / folder);
        }
        const std::string path = folder + 'f' + std::to_string(i) + ".dat";
        const uint64_t size = 1024 + random() % (7 * 1024 + 1);
        writeFile(root / path, size, random);
        tree.files.push_back(path);
        tree.bytes += size;
    }
    return tree;
}

// A file of the real tree: where it is copied from, and its path in the copy.
struct RealFile
{
    fs::path source;
    std::string path;
    uint64_t size;
};

// A short name for the index-th entry of a folder: its number in base 62.
std::string shortName(size_t index)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name;
    do {
        name.insert(name.begin(), digits[index % 62]);
        index /= 62;
    } while (index > 0);
    return name;
}

// The regular files below the folder `from`, in name order, with their paths below `to` in the
// copy: each entry's name is shortened (the payload holds paths of at most 29 bytes), the shape of
// the tree and the bytes stay. Links, devices, unreadable files and files whose path would still be
// too long are counted in leftOut.
void surveyRealTree(const fs::path &from, const std::string &to, std::vector<RealFile> &files, size_t &leftOut)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(from, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end());
    size_t index = 0;
    for (const fs::directory_entry &entry : entries) {
        const fs::file_status status = entry.symlink_status(error);
        const bool folder = !error && fs::is_directory(status);
        if (error || (!folder && !fs::is_regular_file(status))) {
            ++leftOut;
            continue;
        }
        const std::string path = to + '/' + shortName(index++);
        if (folder) {
            surveyRealTree(entry.path(), path, files, leftOut);
            continue;
        }
        const uint64_t size = entry.file_size(error);
        if (error || path.size() > kNameBytes || access(entry.path().c_str(), R_OK) != 0)
            ++leftOut;
        else
            files.push_back({entry.path(), path, size});
    }
}

// The copy of what surveyRealTree found, below root. A file that cannot be copied now is left out.
Tree copyRealTree(const fs::path &root, const std::vector<RealFile> &files)
{
    Tree tree;
    fs::path folder;
    for (const RealFile &file : files) {
        const fs::path target = root / file.path;
        if (target.parent_path() != folder) {
            folder = target.parent_path();
            fs::create_directories(folder);
        }
        std::error_code error;
        if (!fs::copy_file(file.source, target, error)) {
            fs::remove(target, error);
            continue;
        }
        tree.files.push_back(file.path);
        tree.bytes += fs::file_size(target);
    }
    return tree;
}

// ---- packing and unpacking with the library ----

// Adds the group of a folder and of each folder above it that has none yet: each named by its
// path, nested below the group of the folder above it (the default group at the top), as paytool
// lays a tree out.
void addFolderGroups(payload *p, const std::string &folder)
{
    std::string parent = "default";
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = folder.find('/', start);
        const std::string name = folder.substr(0, end);
        const uint32_t result =
            payload_add_group(p, Text(name), Text(folder.substr(start, end - start)), Text(parent), 0, 0);
        if (result != PAYLOAD_DUPLICATE)
            check(result, "adding a group");
        parent = name;
    }
}

// Packages the files that the list `entries` names (paths relative to root, one a line, each
// folder's files one after another) as paytool lays a tree out: each folder a group, so that
// unpacking makes the folders again and a file is found at the first place looked up. The stub is
// found along the search path.
void package(const fs::path &root, const fs::path &entries, const fs::path &stub, const fs::path &output)
{
    payload *p = payload_init(Text("pAyLodE"));
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    payload_set_search_path(p, Text(std::string(".;") + stub.parent_path().string()));
    payload_set_stub_file(p, Text(stub.filename().string()));
    check(payload_add_group(p, Text("default"), nullptr, nullptr, 0, 0), "adding a group");
    std::ifstream in(entries);
    if (!in) {
        std::fprintf(stderr, "payload_bench: cannot read %s\n", entries.c_str());
        std::exit(1);
    }
    std::string folder = "default";
    for (std::string path; std::getline(in, path);) {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string group = slash == std::string::npos ? std::string("default") : path.substr(0, slash);
        if (group != folder) {
            folder = group;
            addFolderGroups(p, folder);
        }
        check(payload_add_file(p, Text(path), Text(name), Text(group), 0), "adding a file");
    }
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

// The paths of one measured tree in its work directory. Every job writes `output`, which the job
// before it left and its own preparation removes: one output at a time takes room.
struct Paths
{
    explicit Paths(const fs::path &directory)
        : work(directory), tree(work / "tree"), stub(work / "stub"), entries(work / "entries"),
          catList(work / "cat-list"), output(work / "output"), package(work / "setup.bin"), tarFile(work / "tree.tar")
    {}
    fs::path work, tree, stub;
    fs::path entries; // the files relative to the tree, one a line, for paytool and the library
    fs::path catList; // the same files as absolute paths ended by a zero byte, for xargs -0 cat
    fs::path output;
    fs::path package, tarFile; // what the unpacking jobs read
};

// Removes what the job before left; unpacking jobs but cp -r (which makes its target) write
// below an existing directory.
std::function<void()> freshOutput(const Paths &paths, bool asFolder)
{
    return [output = paths.output, asFolder] {
        fs::remove_all(output);
        if (asFolder)
            fs::create_directory(output);
    };
}

// The library in this process with `threads` copy threads, doing what `work` does.
Job libraryJob(const Paths &paths, bool outputFolder, uint32_t threads, void (*work)(const Paths &))
{
    return {freshOutput(paths, outputFolder),
            [paths, threads, work] {
                copy_pool_force_threads(threads);
                work(paths);
            },
            std::string("library, ") + (threads > 1 ? "pool" : "1 thread")};
}

Job libraryPack(const Paths &paths, uint32_t threads)
{
    return libraryJob(paths, false, threads, [](const Paths &at) { package(at.tree, at.entries, at.stub, at.output); });
}

Job libraryUnpack(const Paths &paths, uint32_t threads)
{
    return libraryJob(paths, true, threads, [](const Paths &at) { unpack(at.package, at.output); });
}

// A shell command as a whole process.
Job commandJob(const Paths &paths, bool outputFolder, std::string command, const char *name)
{
    return {freshOutput(paths, outputFolder), [command = std::move(command)] { benchwork::run(command); }, name};
}

Job toolPack(const Paths &paths)
{
    return commandJob(paths, false,
                      std::string("cd ") + quoted(paths.tree) + " && " + quoted(NOX_PAYTOOL) + " pack " +
                          quoted(paths.output) + " --stub " + quoted(paths.stub) + " --files-from " +
                          quoted(paths.entries) + " > /dev/null",
                      "paytool pack (process)");
}

Job catFiles(const Paths &paths)
{
    return commandJob(paths, false,
                      std::string("xargs -0 cat < ") + quoted(paths.catList) + " > " + quoted(paths.output),
                      "cat (reference)");
}

// tar of the tree into `into` (the output, or the tar file that tar xf reads).
std::string tarCreateCommand(const Paths &paths, const fs::path &into)
{
    return std::string("tar cf ") + quoted(into) + " -C " + quoted(paths.tree) + " .";
}

Job tarCreate(const Paths &paths)
{
    return commandJob(paths, false, tarCreateCommand(paths, paths.output), "tar cf (reference)");
}

Job toolUnpack(const Paths &paths)
{
    return commandJob(paths, true,
                      quoted(NOX_PAYTOOL) + " unpack " + quoted(paths.package) + " " + quoted(paths.output) +
                          " > /dev/null",
                      "paytool unpack (process)");
}

Job tarExtract(const Paths &paths)
{
    return commandJob(paths, true, std::string("tar xf ") + quoted(paths.tarFile) + " -C " + quoted(paths.output),
                      "tar xf (reference)");
}

Job copyTree(const Paths &paths)
{
    return commandJob(paths, false, std::string("cp -r ") + quoted(paths.tree) + " " + quoted(paths.output),
                      "cp -r (reference)");
}

// Empties the page cache (root only), so that a run reads from the disk.
void dropCaches()
{
    if (FILE *control = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        std::fputs("3\n", control);
        std::fclose(control);
    }
}

// A tree to measure: what it is, how many files and bytes it will hold (for the room it needs), and
// how it is made below a root.
struct TreeMaker
{
    std::string description;
    uint64_t files, bytes;
    std::function<Tree(const fs::path &)> make;
};

TreeMaker generated(const GeneratedShape &shape)
{
    return {std::to_string(shape.files).append(1, ' ').append(shape.what), shape.files,
            shape.files * kGeneratedFileBytes,
            [shape](const fs::path &root) { return makeGeneratedTree(root, shape); }};
}

// How the runs are taken.
struct Settings
{
    int turns = 5;
    uint32_t pooled = 0; // threads of the pool
};

// Whether below `under` there is room for the tree, its package, its tar file and one output of a
// job (about four times the tree, each file in whole blocks of 4 KiB); else says that it is skipped.
bool roomFor(const fs::path &under, const TreeMaker &tree)
{
    const uint64_t needed = 4 * (tree.bytes + tree.files * 4096) + (256u << 20);
    std::error_code error;
    const fs::space_info space = fs::space(under, error);
    if (!error && space.available >= needed)
        return true;
    std::printf("\n== %s, %s: skipped, it needs %.1f GiB free there, %.1f GiB are\n", under.c_str(),
                tree.description.c_str(), double(needed) / double(1u << 30),
                error ? 0.0 : double(space.available) / double(1u << 30));
    std::fflush(stdout);
    return false;
}

// Measures packing and unpacking of the tree in under/speed, which it makes and removes.
void measureSpeed(const fs::path &under, const TreeMaker &maker, const Settings &settings, bool cold = false)
{
    if (!roomFor(under, maker))
        return;
    const Paths paths(under / "speed");
    fs::create_directories(paths.work);
    fs::copy_file("/bin/true", paths.stub);
    std::printf("\n== %s, %s%s: making the tree ...\n", paths.work.c_str(), maker.description.c_str(),
                cold ? ", cold cache" : "");
    printLoad("before it");
    const Tree tree = maker.make(paths.tree);
    const double mib = static_cast<double>(tree.bytes) / (1 << 20);
    std::printf("%zu files, %.1f MiB\n", tree.files.size(), mib);
    {
        std::ofstream entries(paths.entries), catList(paths.catList);
        for (const std::string &path : tree.files) {
            entries << path << '\n';
            catList << (paths.tree / path).string() << '\0';
        }
    }
    const std::function<void()> beforeEachRun = cold ? dropCaches : std::function<void()>();

    std::vector<Job> packing = {libraryPack(paths, 1), libraryPack(paths, settings.pooled), toolPack(paths),
                                catFiles(paths), tarCreate(paths)};
    runInTurns(packing, settings.turns, beforeEachRun);
    printComparison("packing", packing, mib, 2);

    // What unpacking reads, made once more (the outputs above were removed turn by turn).
    fs::remove_all(paths.output);
    copy_pool_force_threads(settings.pooled);
    package(paths.tree, paths.entries, paths.stub, paths.package);
    benchwork::run(tarCreateCommand(paths, paths.tarFile));
    std::vector<Job> unpacking = {libraryUnpack(paths, 1), libraryUnpack(paths, settings.pooled), toolUnpack(paths),
                                  tarExtract(paths), copyTree(paths)};
    runInTurns(unpacking, settings.turns, beforeEachRun);
    printComparison("unpacking", unpacking, mib, 2);
    copy_pool_force_threads(0);
    fs::remove_all(paths.work);
}

// The real tree, when /usr/include or /usr/share holds files.
TreeMaker realTree()
{
    auto files = std::make_shared<std::vector<RealFile>>();
    size_t leftOut = 0;
    surveyRealTree("/usr/include", "i", *files, leftOut);
    surveyRealTree("/usr/share", "s", *files, leftOut);
    uint64_t bytes = 0;
    for (const RealFile &file : *files)
        bytes += file.size;
    std::string description = std::string("a copy of /usr/include and /usr/share (") + std::to_string(leftOut) +
                              " links, devices, unreadable files and paths too long left out)";
    return {description, files->size(), bytes, [files](const fs::path &root) { return copyRealTree(root, *files); }};
}

// ---- memory ----

// The size of the directory of the loaded payload, from its trailer.
uint32_t directoryBytes(const fs::path &packageFile)
{
    payload *p = payload_init(Text("pAyLodE"));
    check(payload_load(p, Text(packageFile.string())), "loading");
    const unsigned char *field = p->trailer + PAYLOAD_TRAILER_DIRECTORY_SIZE;
    const uint32_t bytes =
        uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
    payload_uninit(p);
    return bytes;
}

// Peak memory of the library and of paytool on the nested tree of `count` files, in under/memory.
void measureMemory(const fs::path &under, size_t count)
{
    const Paths paths(under / "memory");
    fs::create_directories(paths.work);
    fs::copy_file("/bin/true", paths.stub);
    const GeneratedShape shape = nestedShape(count);
    std::printf("\n== memory: %zu %s ...\n", count, shape.what);
    std::fflush(stdout);
    {
        std::ofstream entries(paths.entries);
        for (const std::string &path : makeGeneratedTree(paths.tree, shape).files)
            entries << path << '\n';
    }
    const std::string self = "payload_bench";
    const long base = benchmemory::childPeakKiB({self, "--child-nothing"});
    const long pack = benchmemory::childPeakKiB({self, "--child-package", paths.tree.string(), paths.entries.string(),
                                                 paths.stub.string(), paths.package.string()});
    const long load =
        benchmemory::childPeakKiB({self, "--child-unpack", paths.package.string(), (paths.work / "unpacked").string()});
    const uint32_t directory = directoryBytes(paths.package);
    auto show = [count](const char *what, long kib, long below) {
        std::printf("%-28s %10ld %10ld KiB %14.0f\n", what, kib, kib - below,
                    1024.0 * double(kib - below) / double(count));
    };
    std::printf("%-28s %10s %14s %14s\n", "peak resident memory", "KiB", "above base", "bytes/file");
    std::printf("%-28s %10ld\n", "a process doing nothing", base);
    show("package (library)", pack, base);
    show("load + unpack (library)", load, base);

    // The tool as a whole process, against the same tool showing its help.
    const fs::path unpacked = paths.work / "tool-unpacked";
    fs::create_directories(unpacked);
    const std::string spawn = "--child-spawn", tool = NOX_PAYTOOL;
    const long toolBase = benchmemory::childPeakKiB({self, spawn, ".", tool, "--help"});
    std::printf("%-28s %10ld\n", "paytool --help", toolBase);
    for (const auto &[what, arguments] : std::vector<std::pair<const char *, std::vector<std::string>>>{
             {"paytool pack",
              {"pack", (paths.work / "tool.bin").string(), "--stub", paths.stub.string(), "--files-from",
               paths.entries.string()}},
             {"paytool list", {"list", paths.package.string()}},
             {"paytool unpack", {"unpack", paths.package.string(), unpacked.string()}}}) {
        std::vector<std::string> command = {self, spawn, paths.tree.string(), tool};
        command.insert(command.end(), arguments.begin(), arguments.end());
        show(what, benchmemory::childPeakKiB(command), toolBase);
    }
    std::printf("%-28s %10u KiB %13.0f\n", "directory size", directory / 1024, double(directory) / double(count));
    fs::remove_all(paths.work);
}

// Load + unpack time per file as the count of nested files grows, in under/linearity.
void measureLinearity(const fs::path &under)
{
    std::printf("\n%-10s %12s %16s   (load + unpack of nested files, best of 3)\n", "files", "seconds",
                "microseconds/file");
    for (size_t count : {2500, 5000, 10000, 20000}) {
        const Paths paths(under / "linearity");
        fs::create_directories(paths.work);
        fs::copy_file("/bin/true", paths.stub);
        {
            std::ofstream entries(paths.entries);
            for (const std::string &path : makeGeneratedTree(paths.tree, nestedShape(count)).files)
                entries << path << '\n';
        }
        package(paths.tree, paths.entries, paths.stub, paths.package);
        std::vector<Job> jobs = {libraryUnpack(paths, copy_pool_default_threads())};
        runInTurns(jobs, 3);
        std::printf("%-10zu %12.3f %16.1f\n", count, best(jobs[0].times), 1e6 * best(jobs[0].times) / double(count));
        copy_pool_force_threads(0);
        fs::remove_all(paths.work);
    }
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
        package(argv[2], argv[3], argv[4], argv[5]);
    else if (mode == "--child-unpack" && argc == 4)
        unpack(argv[2], argv[3]);
    else if (mode == "--child-spawn" && argc >= 4)
        return spawnChild(argv[2], argv + 3);
    else if (mode != "--child-nothing")
        return 2;
    std::printf("%ld\n", benchmemory::peakKiB());
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: payload_bench [--turns N (1 to 99)] [--200k] [--cold] [DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--child-", 8) == 0)
        return child(argc, argv);
    Settings settings;
    bool huge = false, cold = false;
    const char *directory = ".";
    bool directoryGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--turns" && i + 1 < argc) {
            char *end = nullptr;
            const long turns = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || turns < 1 || turns > 99)
                return usage();
            settings.turns = int(turns);
        } else if (argument == "--200k") {
            huge = true;
        } else if (argument == "--cold") {
            cold = true;
        } else if (argument.rfind("--", 0) == 0 || directoryGiven || argument.empty()) {
            return usage();
        } else {
            directory = argv[i];
            directoryGiven = true;
        }
    }
    if (cold && geteuid() != 0) {
        std::fprintf(stderr, "payload_bench: --cold needs root to drop the page cache\n");
        return 2;
    }
    settings.pooled = copy_pool_default_threads();
    printLoad("at the start");
    const fs::path work = benchwork::make(directory, "payload-bench");
    std::printf("copy threads: 1, or the pool: %u from the cores; %d turns\n", settings.pooled, settings.turns);
    const fs::path shm = fs::is_directory("/dev/shm") ? benchwork::make("/dev/shm", "payload-bench") : fs::path();
    std::vector<size_t> nestedCounts = {20000, 50000};
    if (huge)
        nestedCounts.push_back(200000);
    for (size_t count : nestedCounts) {
        measureSpeed(work, generated(nestedShape(count)), settings);
        if (!shm.empty())
            measureSpeed(shm, generated(nestedShape(count)), settings);
    }
    if (!shm.empty())
        measureSpeed(shm, generated(kFlatShape), settings);
    measureSpeed(work, realTree(), settings);
    if (cold)
        measureSpeed(work, generated(nestedShape(50000)), settings, true);
    measureMemory(work, 50000);
    measureLinearity(work);
    printLoad("at the end");
    return 0;
}

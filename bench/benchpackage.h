// Installer packages for the benchmarks: a source tree of text-like files and the wixl source that
// packs it, and the small helpers that run commands on them.
#ifndef BENCH_BENCHPACKAGE_H
#define BENCH_BENCHPACKAGE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace benchpackage {

namespace fs = std::filesystem;

// Runs a shell command; a failure ends the benchmark.
inline void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench: command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

inline std::string quoted(const fs::path &path)
{
    return "'" + path.string() + "'";
}

// Letters and blanks drawn at random: compressible as text is, never as well as zeros.
inline void writeFile(const fs::path &path, uint64_t size, std::mt19937_64 &random)
{
    static const char alphabet[] = "etaoinshrdlucmfwypvbgkjqxz      \n";
    std::string block(1 << 20, ' ');
    std::ofstream out(path, std::ios::binary);
    while (size > 0) {
        for (size_t i = 0; i < block.size(); i += 8) {
            uint64_t word = random();
            for (size_t j = 0; j < 8; ++j, word >>= 8)
                block[i + j] = alphabet[(word & 0xff) % (sizeof alphabet - 1)];
        }
        uint64_t chunk = std::min<uint64_t>(size, block.size());
        out.write(block.data(), static_cast<std::streamsize>(chunk));
        size -= chunk;
    }
}

inline std::string guid(std::mt19937_64 &random)
{
    char text[40];
    uint64_t a = random(), b = random();
    std::snprintf(text, sizeof text, "{%08X-%04X-4%03X-8%03X-%012llX}", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                  unsigned(a) & 0xfff, unsigned(b >> 48) & 0xfff,
                  static_cast<unsigned long long>(b & 0xffffffffffffull));
    return text;
}

// What a tree holds: `large` files of largeSize bytes at its root, then small files of smallMin to
// smallMin + smallSpan - 1 bytes spread over `folders` folders of three levels, each folder filled
// with folderBytes bytes or its share of smallFiles files, whichever comes first.
struct TreeShape
{
    int large = 0;
    uint64_t largeSize = 0;
    int folders = 0;
    uint64_t folderBytes = UINT64_MAX;
    uint64_t smallFiles = UINT64_MAX;
    uint64_t smallMin = 1024;
    uint64_t smallSpan = 64 * 1024;
};

// Half the bytes in four large files, the rest in small files of 1 to 64 KiB in ten folders.
inline TreeShape mixedShape(uint64_t totalBytes)
{
    return {4, totalBytes / 8, 10, (totalBytes - totalBytes / 2) / 10};
}

// count files of 1 to 8 KiB, a hundred to a folder.
inline TreeShape smallFilesShape(uint64_t count)
{
    return {0, 0, int((count + 99) / 100), UINT64_MAX, count, 1024, 7 * 1024 + 1};
}

// The files of the shape below root. Calls file(folder, name, size) for each file after writing
// it; returns the bytes written.
template<typename OnFile, typename OnFolder>
uint64_t makeTree(const fs::path &root, const TreeShape &shape, std::mt19937_64 &random, OnFile file, OnFolder folder)
{
    uint64_t bytes = 0;
    auto write = [&](const fs::path &where, const std::string &name, uint64_t size) {
        fs::create_directories(root / where);
        writeFile(root / where / name, size, random);
        bytes += size;
        file(where, name, size);
    };
    folder(fs::path(), true);
    for (int i = 0; i < shape.large; ++i)
        write(fs::path(), "large" + std::to_string(i) + ".bin", shape.largeSize);
    folder(fs::path(), false);
    const uint64_t perFolder = shape.folders > 0 ? shape.smallFiles / uint64_t(shape.folders) +
                                                       (shape.smallFiles % uint64_t(shape.folders) != 0)
                                                 : 0;
    uint64_t count = 0;
    for (int d = 0; d < shape.folders; ++d) {
        const fs::path where = fs::path("d" + std::to_string(d)) / "sub" / "deeper";
        folder(where, true);
        uint64_t used = 0;
        for (uint64_t inFolder = 0; used < shape.folderBytes && inFolder < perFolder && count < shape.smallFiles;
             ++inFolder) {
            const uint64_t size =
                std::min<uint64_t>(shape.folderBytes - used, shape.smallMin + random() % shape.smallSpan);
            write(where, "f" + std::to_string(count++) + ".dat", size);
            used += size;
        }
        folder(where, false);
    }
    return bytes;
}

// The tree of mixedShape(totalBytes).
template<typename OnFile, typename OnFolder>
uint64_t makeTree(const fs::path &root, uint64_t totalBytes, std::mt19937_64 &random, OnFile file, OnFolder folder)
{
    return makeTree(root, mixedShape(totalBytes), random, file, folder);
}

// The source tree of a package below root/src and the .wxs that packs it (the product's folder
// below the program files named folderName). Built with `wixl -o NAME.msi NAME.wxs` in root.
inline uint64_t makeSources(const fs::path &root, const TreeShape &shape, const fs::path &wxs,
                            const std::string &productCode, const std::string &folderName, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::ofstream out(wxs);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           "<Product Id=\""
        << productCode << "\" Name=\"" << folderName
        << "\" Language=\"1033\" Version=\"1.0.0\" "
           "Manufacturer=\"Kavix\" UpgradeCode=\""
        << guid(random)
        << "\">\n"
           "<Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
           "<Media Id=\"1\" Cabinet=\"bench.cab\" EmbedCab=\"yes\"/>\n"
           "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">"
           "<Directory Id=\"INSTALLDIR\" Name=\""
        << folderName << "\">\n";
    std::vector<std::string> components;
    int files = 0, folders = 0;
    const fs::path source = fs::relative(root / "src", wxs.parent_path());
    const uint64_t bytes = makeTree(
        root / "src", shape, random,
        [&](const fs::path &where, const std::string &name, uint64_t) {
            out << "<File Id=\"F" << files++ << "\" Source=\"" << (source / where / name).string() << "\" Name=\""
                << name << "\"/>\n";
        },
        [&](const fs::path &where, bool opening) {
            if (opening) {
                for (const fs::path &part : where)
                    out << "<Directory Id=\"D" << folders++ << "\" Name=\"" << part.string() << "\">";
                const std::string id = "C" + std::to_string(components.size());
                components.push_back(id);
                out << "<Component Id=\"" << id << "\" Guid=\"" << guid(random) << "\">\n";
            } else {
                out << "</Component>";
                for (auto it = where.begin(); it != where.end(); ++it)
                    out << "</Directory>";
                out << "\n";
            }
        });
    out << "</Directory></Directory></Directory>\n<Feature Id=\"All\" Level=\"1\">\n";
    for (const auto &id : components)
        out << "<ComponentRef Id=\"" << id << "\"/>\n";
    out << "</Feature></Product></Wix>\n";
    std::printf("%s: %d files, %.1f MiB\n", folderName.c_str(), files, bytes / 1048576.0);
    return bytes;
}

// The package of mixedShape(totalBytes).
inline uint64_t makeSources(const fs::path &root, uint64_t totalBytes, const fs::path &wxs,
                            const std::string &productCode, const std::string &folderName, uint64_t seed)
{
    return makeSources(root, mixedShape(totalBytes), wxs, productCode, folderName, seed);
}

// Has the setup programs that the benchmark starts write below work only (home "home", registry
// "registry.sqlite3", target root "drive", temporary folder "tmp", runtime folder "run") and run
// headless, the wizard driver from pluginDir reporting to "driver" and pressing at once.
inline void isolateSetup(const fs::path &work, const char *pluginDir)
{
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("NOX_REGISTRY", (work / "registry.sqlite3").c_str(), 1);
    setenv("NOX_INSTALL_ROOT", (work / "drive").c_str(), 1);
    for (const char *name : {"TMPDIR", "TEMP", "TMP"})
        setenv(name, (work / "tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_PLUGIN_PATH", pluginDir, 1);
    setenv("QT_QPA_GENERIC_PLUGINS", "noxwizarddriver", 1);
    setenv("NOX_DRIVER_OUT", (work / "driver").c_str(), 1);
    setenv("NOX_DRIVER_PACE", "0", 1);
    // Pictures of the pages would be timed as the setup's own work.
    setenv("NOX_DRIVER_PICTURES", "0", 1);
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all);
}

} // namespace benchpackage

#endif

// Installer service throughput against msiextract.
//
//   msi_bench [WORKDIR] [MIB]
//
// Builds a package of about MIB mebibytes (default 200) with wixl: four large files and thousands
// of small ones in nested folders, text-like data that compresses to about two thirds. Then,
// measured in one run on the same disk: installing the package with MsiInstallProductW below a
// TARGETDIR against `msiextract -C` of the same package. Each timing is the best of nine, taken in
// turns. WORKDIR (default ./bench-data-msi) is removed at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <QString>

#include "benchturns.h"
#include "platform/msiproducts.h"
#include "platform/msiservice.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

const char kProductCode[] = "{5E0B7C41-2A9D-4C3E-8F61-0D2B4A6C8E10}";

void run(const std::string &command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "msi_bench: command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string quoted(const fs::path &path)
{
    return "'" + path.string() + "'";
}

// Letters and blanks drawn at random: compressible as text is, never as well as zeros.
void writeFile(const fs::path &path, uint64_t size, std::mt19937_64 &random)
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

std::string guid(std::mt19937_64 &random)
{
    char text[40];
    uint64_t a = random(), b = random();
    std::snprintf(text, sizeof text, "{%08X-%04X-4%03X-8%03X-%012llX}", unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                  unsigned(a) & 0xfff, unsigned(b >> 48) & 0xfff, static_cast<unsigned long long>(b & 0xffffffffffffull));
    return text;
}

// The source tree and the .wxs that packs it: half the bytes in four large files, the rest in
// small files of 1 to 64 KiB spread over ten folders of three levels each.
uint64_t makeSources(const fs::path &root, uint64_t totalBytes, const fs::path &wxs)
{
    std::mt19937_64 random(7);
    std::ofstream out(wxs);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           "<Product Id=\"" << kProductCode << "\" Name=\"Bench\" Language=\"1033\" Version=\"1.0.0\" "
           "Manufacturer=\"Kavix\" UpgradeCode=\"" << guid(random) << "\">\n"
           "<Package InstallerVersion=\"200\" Compressed=\"yes\"/>\n"
           "<Media Id=\"1\" Cabinet=\"bench.cab\" EmbedCab=\"yes\"/>\n"
           "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">"
           "<Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n";
    std::vector<std::string> components;
    uint64_t bytes = 0;
    int file = 0;
    auto component = [&](const fs::path &folder, const std::vector<std::pair<std::string, uint64_t>> &files) {
        std::string id = "C" + std::to_string(components.size());
        components.push_back(id);
        out << "<Component Id=\"" << id << "\" Guid=\"" << guid(random) << "\">\n";
        for (const auto &[name, size] : files) {
            fs::create_directories(root / folder);
            writeFile(root / folder / name, size, random);
            bytes += size;
            out << "<File Id=\"F" << file++ << "\" Source=\"" << (fs::path("src") / folder / name).string()
                << "\" Name=\"" << name << "\"/>\n";
        }
        out << "</Component>\n";
    };
    std::vector<std::pair<std::string, uint64_t>> large;
    for (int i = 0; i < 4; ++i)
        large.push_back({"large" + std::to_string(i) + ".bin", totalBytes / 8});
    component("", large);
    for (int d = 0; d < 10; ++d) {
        std::string name = "d" + std::to_string(d);
        out << "<Directory Id=\"D" << d << "\" Name=\"" << name << "\"><Directory Id=\"D" << d << "S\" Name=\"sub\">"
            << "<Directory Id=\"D" << d << "SS\" Name=\"deeper\">\n";
        std::vector<std::pair<std::string, uint64_t>> small;
        uint64_t share = (totalBytes - totalBytes / 2) / 10, used = 0;
        while (used < share) {
            uint64_t size = std::min<uint64_t>(share - used, 1024 + random() % (64 * 1024));
            small.push_back({"f" + std::to_string(file + small.size()) + ".dat", size});
            used += size;
        }
        component(fs::path(name) / "sub" / "deeper", small);
        out << "</Directory></Directory></Directory>\n";
    }
    out << "</Directory></Directory></Directory>\n<Feature Id=\"All\" Level=\"1\">\n";
    for (const auto &id : components)
        out << "<ComponentRef Id=\"" << id << "\"/>\n";
    out << "</Feature></Product></Wix>\n";
    std::printf("sources: %d files, %.1f MiB\n", file, bytes / 1048576.0);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    const fs::path work = fs::absolute(argc > 1 ? argv[1] : "bench-data-msi");
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
    if (mib == 0) {
        std::fprintf(stderr, "usage: %s [WORKDIR] [MIB]\n", argv[0]);
        return 2;
    }
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("NOX_REGISTRY", (work / "registry.sqlite3").c_str(), 1);
    const uint64_t bytes = makeSources(work / "src", mib << 20, work / "bench.wxs");
    run("cd " + quoted(work) + " && wixl -o bench.msi bench.wxs");
    std::printf("package: %.1f MiB\n", fs::file_size(work / "bench.msi") / 1048576.0);

    const fs::path ours = work / "installed", reference = work / "extracted";
    const QString package = QString::fromStdString((work / "bench.msi").string());
    const QString commandLine = QStringLiteral("TARGETDIR=\"%1\"").arg(QString::fromStdString(ours.string()));
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    auto [installTime, extractTime] = bestOfTurns(
        {[&] {
             fs::remove_all(ours);
             const QString key = MsiProducts::keyPath(QString::fromLatin1(kProductCode));
             RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<const WCHAR *>(key.utf16()));
         },
         [&] {
             UINT result = MsiInstallProductW(reinterpret_cast<const WCHAR *>(package.utf16()),
                                              reinterpret_cast<const WCHAR *>(commandLine.utf16()));
             if (result != 0) {
                 std::fprintf(stderr, "msi_bench: installing failed with %u\n", result);
                 std::exit(1);
             }
         }},
        {[&] {
             fs::remove_all(reference);
             fs::create_directories(reference);
         },
         [&] { run("msiextract -C " + quoted(reference) + " " + quoted(work / "bench.msi") + " > /dev/null"); }});
    const double mibs = bytes / 1048576.0;
    std::printf("install:    %.3f s  %.1f MiB/s\n", installTime, mibs / installTime);
    std::printf("msiextract: %.3f s  %.1f MiB/s\n", extractTime, mibs / extractTime);
    std::printf("install speed / msiextract speed: %.2f\n", extractTime / installTime);
    fs::remove_all(work);
    return 0;
}

// Installer service against msiextract: time and peak memory.
//
//   msi_bench [DIR] [MIB] [FILES...]
//
// Builds packages with wixl, of text-like data that compresses to about two thirds: one of about
// MIB mebibytes (default 200; 0 for none of the two) with four large files and thousands of small
// ones in nested folders, one of a single file of MIB mebibytes, and for each FILES (default: 3000
// and 20000) one of that many files of 1 to 8 KiB, a hundred to a folder. For each package, on the
// same disk:
//   - time: installing it with MsiInstallProductW below a TARGETDIR against `msiextract -C` of it,
//     taken in turns (nine turns for the mixed package, five for the others); best, median and
//     spread are shown;
//   - memory: the peak resident set (VmHWM) of one installation in a fresh process (this program
//     started again, reporting its own peak) against that of one msiextract run (read when it
//     ends), median of three each; and above the peak of each program that only starts and loads
//     its libraries (this program doing nothing; `msiextract --version`).
// Everything happens in a work directory of its own, made below DIR (default: the current
// directory) and removed at the end; nothing else in DIR is touched.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QString>

#include "benchmemory.h"
#include "benchpackage.h"
#include "benchturns.h"
#include "installer/msiproducts.h"
#include "installer/msiservice.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchpackage::quoted;
using benchpackage::run;

namespace {

// A package built for the benchmark, and where it is installed and extracted.
struct Package
{
    std::string name;
    std::string productCode;
    fs::path file;
    fs::path installed;
    fs::path extracted;
    uint64_t bytes = 0;
    int turns = 5;
};

// Builds the package of the shape in a folder of its own below work (its source tree removed once
// packed).
Package build(const fs::path &work, const std::string &name, const benchpackage::TreeShape &shape, int turns)
{
    static int count = 0;
    char code[48];
    std::snprintf(code, sizeof code, "{5E0B7C41-2A9D-4C3E-8F61-0D2B4A6C%04X}", (count++) & 0xffff);
    const fs::path folder = work / name;
    fs::create_directories(folder);
    Package package{name, code, folder / "package.msi", folder / "installed", folder / "extracted"};
    package.bytes = benchpackage::makeSources(folder, shape, folder / "package.wxs", code, name, 7);
    package.turns = turns;
    run("cd " + quoted(folder) + " && wixl -o package.msi package.wxs");
    fs::remove_all(folder / "src");
    std::printf("package: %.1f MiB\n", fs::file_size(package.file) / 1048576.0);
    return package;
}

QString wide(const fs::path &path)
{
    return QString::fromStdString(path.string());
}

// Installs the package below target; false with a message when that fails.
bool install(const fs::path &package, const fs::path &target)
{
    const QString commandLine = QStringLiteral("TARGETDIR=\"%1\"").arg(wide(target));
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    UINT result = MsiInstallProductW(Registry::wide(wide(package)), Registry::wide(commandLine));
    if (result != 0)
        std::fprintf(stderr, "msi_bench: installing failed with %u\n", result);
    return result == 0;
}

// Removes what an installation of the package left: its files and its record.
void uninstall(const Package &package)
{
    fs::remove_all(package.installed);
    const QString key = MsiProducts::keyPath(QString::fromStdString(package.productCode));
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, Registry::wide(key));
}

void emptyFolder(const fs::path &folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

void measureTime(Package &package)
{
    std::vector<Job> jobs = {
        {[&] { uninstall(package); },
         [&] {
             if (!install(package.file, package.installed))
                 std::exit(1);
         },
         "install"},
        {[&] { emptyFolder(package.extracted); },
         [&] { run("msiextract -C " + quoted(package.extracted) + " " + quoted(package.file) + " > /dev/null"); },
         "msiextract (reference)"}};
    runInTurns(jobs, package.turns);
    printComparison(("installing " + package.name).c_str(), jobs, package.bytes / 1048576.0);
}

// Peaks in KiB: of an installation and of msiextract.
struct Peaks
{
    long ours = 0;
    long reference = 0;
};

long medianOf(std::vector<long> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Peaks measureMemory(const Package &package)
{
    std::vector<long> ours, reference;
    for (int turn = 0; turn < 3; ++turn) {
        uninstall(package);
        ours.push_back(benchmemory::childPeakKiB(
            {"msi_bench", "--child-install", package.file.string(), package.installed.string()}));
        emptyFolder(package.extracted);
        reference.push_back(
            benchmemory::programPeakKiB({"msiextract", "-C", package.extracted.string(), package.file.string()}));
    }
    return {medianOf(ours), medianOf(reference)};
}

void printPeaks(const std::vector<std::pair<std::string, Peaks>> &rows, const Peaks &base)
{
    std::printf("\npeak resident memory, KiB (median of 3)\n%-34s %9s %11s %7s %11s %11s %7s\n", "", "install",
                "msiextract", "ratio", "install", "msiextract", "ratio");
    std::printf("%-34s %9s %11s %7s %11s %11s %7s\n", "", "", "", "", "above base", "above base", "");
    std::printf("%-34s %9ld %11ld %6.2fx\n", "started, no work (the base)", base.ours, base.reference,
                double(base.ours) / double(base.reference));
    for (const auto &[name, peaks] : rows) {
        const long ours = peaks.ours - base.ours, reference = peaks.reference - base.reference;
        std::printf("%-34s %9ld %11ld %6.2fx %11ld %11ld %6.2fx\n", name.c_str(), peaks.ours, peaks.reference,
                    double(peaks.ours) / double(peaks.reference), ours, reference, double(ours) / double(reference));
    }
    std::fflush(stdout);
}

// The modes of the fresh processes that measure memory: each prints its own peak.
int child(int argc, char **argv)
{
    const std::string mode = argv[1];
    if (mode == "--child-install" && argc == 4) {
        if (!install(argv[2], argv[3]))
            return 1;
    } else if (mode != "--child-nothing") {
        return 2;
    }
    std::printf("%ld\n", benchmemory::peakKiB());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--child-", 8) == 0)
        return child(argc, argv);
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
    std::vector<uint64_t> counts;
    for (int i = 3; i < argc; ++i)
        counts.push_back(std::strtoull(argv[i], nullptr, 10));
    if (argc <= 3)
        counts = {3000, 20000};
    if ((argc > 2 && mib == 0 && std::strcmp(argv[2], "0") != 0) || std::count(counts.begin(), counts.end(), 0) > 0) {
        std::fprintf(stderr, "usage: %s [DIR] [MIB] [FILES...]\n", argv[0]);
        return 2;
    }
    printLoad("at the start");
    const fs::path work = benchwork::make(argc > 1 ? argv[1] : ".", "msi-bench");
    setenv("NOX_REGISTRY", (work / "registry.sqlite3").c_str(), 1);

    std::vector<Package> packages;
    for (uint64_t count : counts)
        packages.push_back(build(work, "Small" + std::to_string(count), benchpackage::smallFilesShape(count), 5));
    if (mib > 0) {
        packages.push_back(build(work, "Bench", benchpackage::mixedShape(mib << 20), 9));
        packages.push_back(build(work, "Large", {1, mib << 20}, 5));
    }

    const Peaks base = {benchmemory::childPeakKiB({"msi_bench", "--child-nothing"}),
                        benchmemory::programPeakKiB({"msiextract", "--version"})};
    std::vector<std::pair<std::string, Peaks>> peaks;
    for (Package &package : packages) {
        measureTime(package);
        char label[80];
        std::snprintf(label, sizeof label, "%s (%.1f MiB)", package.name.c_str(), package.bytes / 1048576.0);
        peaks.emplace_back(label, measureMemory(package));
    }
    printPeaks(peaks, base);
    printLoad("at the end");
    return 0;
}

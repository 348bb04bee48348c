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

#include "benchpackage.h"
#include "benchturns.h"
#include "platform/msiproducts.h"
#include "platform/msiservice.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchpackage::quoted;
using benchpackage::run;

namespace {

const char kProductCode[] = "{5E0B7C41-2A9D-4C3E-8F61-0D2B4A6C8E10}";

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
    const uint64_t bytes = benchpackage::makeSources(work, mib << 20, work / "bench.wxs", kProductCode, "Bench", 7);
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
             RegDeleteKeyW(HKEY_LOCAL_MACHINE, Registry::wide(key));
         },
         [&] {
             UINT result = MsiInstallProductW(Registry::wide(package), Registry::wide(commandLine));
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

// Installer service throughput against msiextract.
//
//   msi_bench [DIR] [MIB]
//
// Builds a package of about MIB mebibytes (default 200) with wixl: four large files and thousands
// of small ones in nested folders, text-like data that compresses to about two thirds. Then,
// measured in one run on the same disk: installing the package with MsiInstallProductW below a
// TARGETDIR against `msiextract -C` of the same package, nine runs each, taken in turns; best,
// median and spread are shown. Everything happens in a work directory of its own, made below DIR
// (default: the current directory) and removed at the end; nothing else in DIR is touched.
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
#include "installer/msiproducts.h"
#include "installer/msiservice.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchpackage::quoted;
using benchpackage::run;

namespace {

const char kProductCode[] = "{5E0B7C41-2A9D-4C3E-8F61-0D2B4A6C8E10}";

} // namespace

int main(int argc, char **argv)
{
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
    if (mib == 0) {
        std::fprintf(stderr, "usage: %s [DIR] [MIB]\n", argv[0]);
        return 2;
    }
    printLoad("at the start");
    const fs::path work = benchwork::make(argc > 1 ? argv[1] : ".", "msi-bench");
    setenv("NOX_REGISTRY", (work / "registry.sqlite3").c_str(), 1);
    const uint64_t bytes = benchpackage::makeSources(work, mib << 20, work / "bench.wxs", kProductCode, "Bench", 7);
    run("cd " + quoted(work) + " && wixl -o bench.msi bench.wxs");
    std::printf("package: %.1f MiB\n", fs::file_size(work / "bench.msi") / 1048576.0);

    const fs::path ours = work / "installed", reference = work / "extracted";
    const QString package = QString::fromStdString((work / "bench.msi").string());
    const QString commandLine = QStringLiteral("TARGETDIR=\"%1\"").arg(QString::fromStdString(ours.string()));
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    std::vector<Job> jobs = {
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
         },
         "install"},
        {[&] {
             fs::remove_all(reference);
             fs::create_directories(reference);
         },
         [&] { run("msiextract -C " + quoted(reference) + " " + quoted(work / "bench.msi") + " > /dev/null"); },
         "msiextract (reference)"}};
    runInTurns(jobs, 9);
    printComparison("installing the package", jobs, bytes / 1048576.0);
    printLoad("at the end");
    return 0;
}

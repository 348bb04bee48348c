// A whole installation through the setup executable against the plain tools on the same files.
//
//   setup_bench [DIR] [MIB]
//
// Builds a product of about MIB mebibytes (default 500) as the sample product is built: two
// installer packages of 45 % each (wixl; text-like data, four large files and thousands of small
// ones in nested folders), a documentation tree of 10 %, the runtime script and setup.xml, packed
// behind the setup program by tools/mksetup.sh. Then, measured in one run on the same disk, five
// runs of each taken in turns (best, median and spread are shown):
//   setup:     the setup executable from start to exit (headless; the wizard driver presses Next
//              on the two documentation pages as soon as each is shown), which unpacks the
//              payload, installs both packages, runs the runtime script, copies the documentation,
//              records everything and removes what it unpacked;
//   reference: `paytool unpack` of the same executable, `msiextract` of the two packages, `cp -r`
//              of the documentation tree and `rm -rf` of what was unpacked.
// Everything happens in a work directory of its own, made below DIR (default: the current
// directory) and removed at the end; nothing else in DIR is touched.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "benchpackage.h"
#include "benchturns.h"

namespace fs = std::filesystem;
using benchpackage::quoted;
using benchpackage::run;

namespace {

constexpr int kTurns = 5;

struct Package
{
    const char *name;
    const char *code;
};
const Package kPackages[] = {{"program", "{6A1C2E3F-4B5D-4E6F-8A7B-9C0D1E2F3A41}"},
                             {"extras", "{6A1C2E3F-4B5D-4E6F-8A7B-9C0D1E2F3A42}"}};

void writeText(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        std::fprintf(stderr, "setup_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

std::string setupXml(uint64_t documentationMib)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setup>\n"
                      "  <product>Bench</product>\n  <version>1.0</version>\n"
                      "  <component>\n    <handler>msiRuntime</handler>\n    <display_name>Runtime</display_name>\n"
                      "    <role>system</role>\n    <installer>instmsi.sh</installer>\n  </component>\n";
    for (const Package &package : kPackages)
        xml += std::string("  <component>\n    <handler>msi</handler>\n    <display_name>") + package.name +
               "</display_name>\n    <ui>none</ui>\n    <installer>packages\\" + package.name +
               ".msi</installer>\n  </component>\n";
    xml += "  <component>\n    <handler>mirefoldinstaller</handler>\n    <display_name>Documentation</display_name>\n"
           "    <role>support</role>\n    <srcdir>Help</srcdir>\n    <size>" +
           std::to_string(documentationMib) + "</size>\n  </component>\n</setup>\n";
    return xml;
}

uint64_t bytesBelow(const fs::path &folder)
{
    uint64_t bytes = 0;
    if (fs::exists(folder))
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                bytes += entry.file_size();
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
    if (mib < 10) {
        std::fprintf(stderr, "usage: %s [DIR] [MIB of at least 10]\n", argv[0]);
        return 2;
    }
    printLoad("at the start");
    const fs::path work = benchwork::make(argc > 1 ? argv[1] : ".", "setup-bench");
    const fs::path stage = work / "stage";
    fs::create_directories(stage / "packages");

    // The product.
    uint64_t productBytes = 0;
    uint64_t seed = 11;
    for (const Package &package : kPackages) {
        const fs::path root = work / package.name;
        fs::create_directories(root);
        productBytes += benchpackage::makeSources(root, (mib << 20) * 45 / 100, root / "package.wxs", package.code,
                                                  package.name, seed++);
        run("cd " + quoted(root) + " && wixl -o " + quoted(stage / "packages" / (std::string(package.name) + ".msi")) +
            " package.wxs");
        fs::remove_all(root);
    }
    const uint64_t documentationBytes = (mib << 20) / 10;
    std::mt19937_64 random(seed);
    productBytes += benchpackage::makeTree(
        stage / "Help", documentationBytes, random, [](const fs::path &, const std::string &, uint64_t) {},
        [](const fs::path &, bool) {});
    fs::copy_file(NOX_SAMPLE_SOURCE "/runtime/instmsi.sh", stage / "instmsi.sh");
    writeText(stage / "setup.xml", setupXml(documentationBytes >> 20));
    const fs::path setup = work / "bench-setup";
    run(std::string(NOX_MKSETUP) + " --paytool " + quoted(NOX_PAYTOOL) + " --program " + quoted(NOX_SETUP_PROGRAM) +
        " --stage " + quoted(stage) + " --out " + quoted(setup) + " > /dev/null");
    fs::remove_all(stage);
    std::printf("product: %.1f MiB installed, setup executable %.1f MiB\n", productBytes / 1048576.0,
                fs::file_size(setup) / 1048576.0);

    // Everything that the setup writes stays below the work folder.
    const fs::path drive = work / "drive", home = work / "home", temporary = work / "tmp";
    benchpackage::isolateSetup(work, NOX_PLUGIN_DIR);

    const fs::path reference = work / "reference";
    std::vector<Job> jobs = {
        {[&] {
             for (const fs::path &folder : {drive, home, temporary, work / "driver"}) {
                 fs::remove_all(folder);
                 fs::create_directories(folder);
             }
             for (const char *suffix : {"", "-wal", "-shm", "-journal", ".install-lock"})
                 fs::remove(work / (std::string("registry.sqlite3") + suffix));
         },
         [&] { run(quoted(setup) + " > /dev/null 2>&1"); }, "setup, start to exit"},
        {[&] {
             fs::remove_all(reference);
             fs::create_directories(reference / "unpack");
             fs::create_directories(reference / "extract");
         },
         [&] {
             run(quoted(NOX_PAYTOOL) + " unpack " + quoted(setup) + " " + quoted(reference / "unpack") +
                 " > /dev/null");
             std::string extract = "msiextract -C " + quoted(reference / "extract");
             for (const Package &package : kPackages)
                 extract += " " + quoted(reference / "unpack" / "packages" / (std::string(package.name) + ".msi"));
             run(extract + " > /dev/null");
             run("cp -r " + quoted(reference / "unpack" / "Help") + " " + quoted(reference / "docs"));
             run("rm -rf " + quoted(reference / "unpack"));
         },
         "paytool+msiextract+cp+rm"}};
    runInTurns(jobs, kTurns);

    // The last setup run installed the whole product and left nothing unpacked.
    const uint64_t installed = bytesBelow(drive / "Program Files") + bytesBelow(home / "Help");
    if (installed != productBytes || !fs::is_empty(temporary)) {
        std::fprintf(stderr, "setup_bench: the setup installed %llu of %llu bytes or left files in %s\n",
                     static_cast<unsigned long long>(installed), static_cast<unsigned long long>(productBytes),
                     temporary.c_str());
        return 1;
    }
    printComparison("a whole installation (reference: the same work by hand)", jobs, productBytes / 1048576.0);
    printLoad("at the end");
    return 0;
}

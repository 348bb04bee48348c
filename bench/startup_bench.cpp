// Start-up of a setup executable against the number of its installer-package components.
//
//   startup_bench [DIR] [TURNS] [PROGRAM] [COUNTS]
//
// For 250, 500, 1,000, 2,000, 4,000 and 6,000 components (or the counts that COUNTS lists,
// separated by commas: "250,1000,4000"), each an installer package of its own
// (the sample product's small package made a distinct product for each: every code in it differs
// from package to package; all in one group), packs a setup executable with
// tools/mksetup.sh (behind PROGRAM, by default the setup program of this build: another build's
// program compares the two) and measures, TURNS times (default 3) in turns, the time from its start until
// the component page is shown (headless; the wizard driver reports each page it meets and is held
// on the first). Every handler reads its package at start-up, and each package is read in a child
// process first: this shows whether that costs more per package as the program grows (the time per
// component, and the time of each component added since the count before, are shown beside each
// time).
// Everything happens in a work directory of its own, made below DIR (default: the current
// directory) and removed at the end; nothing else in DIR is touched.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "benchpackage.h"
#include "benchturns.h"

namespace fs = std::filesystem;
using benchpackage::quoted;
using benchpackage::run;

namespace {

const std::vector<int> kComponents = {250, 500, 1000, 2000, 4000, 6000};

// The counts of a comma-separated list, each from 1 to 100,000; none when the list is not one.
std::vector<int> parseCounts(const std::string &text)
{
    std::vector<int> counts;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        char *rest = nullptr;
        const long count = std::strtol(item.c_str(), &rest, 10);
        if (item.empty() || *rest != '\0' || count < 1 || count > 100000)
            return {};
        counts.push_back(int(count));
        at = end + 1;
    }
    return counts;
}

// The sample's small package, and where each code (a braced GUID in text) stands in it.
struct SamplePackage
{
    std::string bytes;
    std::vector<size_t> codes;
};

SamplePackage samplePackage()
{
    std::ifstream in(fs::path(NOX_SAMPLE_STAGE) / "packages" / "samples.msi", std::ios::binary);
    SamplePackage sample{std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), {}};
    static const std::regex code("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    for (auto it = std::sregex_iterator(sample.bytes.begin(), sample.bytes.end(), code); it != std::sregex_iterator();
         ++it)
        sample.codes.push_back(size_t(it->position()));
    // Its product code, upgrade code and package code at least.
    if (sample.codes.size() < 3) {
        std::fprintf(stderr, "startup_bench: the sample package names %zu codes\n", sample.codes.size());
        std::exit(1);
    }
    return sample;
}

// The sample package as the number-th product: the last twelve digits of each code are mixed
// with the number (the same way for all, so that the package's codes stay apart from each other).
std::string distinctPackage(const SamplePackage &sample, int number)
{
    std::string bytes = sample.bytes;
    for (size_t at : sample.codes) {
        const size_t digits = at + 25;
        const unsigned long long value = std::stoull(bytes.substr(digits, 12), nullptr, 16) ^ (uint64_t(number) << 20);
        char text[13];
        std::snprintf(text, sizeof text, "%012llX", value & 0xffffffffffffull);
        bytes.replace(digits, 12, text);
    }
    return bytes;
}

std::string setupXml(int components)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setup><title>Bench</title><product>Bench</product>"
                      "<version>1</version>\n";
    for (int i = 1; i <= components; ++i)
        xml += "<component><handler>msi</handler><display_name>C" + std::to_string(i) +
               "</display_name><group>G</group><ui>none</ui><installer>packages\\p" + std::to_string(i) +
               ".msi</installer></component>\n";
    return xml + "</setup>\n";
}

// A stage of the sample product's top files with the given number of package components.
fs::path makeSetup(const fs::path &work, int components, const std::string &program, const SamplePackage &sample)
{
    const fs::path stage = work / "stage";
    fs::remove_all(stage);
    fs::create_directories(stage / "packages");
    for (const auto &entry : fs::directory_iterator(NOX_SAMPLE_STAGE))
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), stage / entry.path().filename());
    for (int i = 1; i <= components; ++i)
        std::ofstream(stage / "packages" / ("p" + std::to_string(i) + ".msi"), std::ios::binary)
            << distinctPackage(sample, i);
    std::ofstream(stage / "setup.xml", std::ios::binary) << setupXml(components);
    const fs::path setup = work / ("setup-" + std::to_string(components));
    run(std::string(NOX_MKSETUP) + " --paytool " + quoted(NOX_PAYTOOL) + " --program " + quoted(fs::path(program)) +
        " --stage " + quoted(stage) + " --out " + quoted(setup) + " > /dev/null");
    fs::remove_all(stage);
    return setup;
}

bool componentPageShown(const fs::path &log)
{
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("StpComponentPage") != std::string::npos;
}

// Starts the setup, waits until its component page is shown, then ends it.
void untilTheComponentPage(const fs::path &setup, const fs::path &driver)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = setup.string();
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "startup_bench: cannot start %s\n", program.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (!componentPageShown(driver / "driver.log")) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "startup_bench: %s ended before its component page\n", program.c_str());
            std::exit(1);
        }
        usleep(5000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    const int turns = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string program = argc > 3 && argv[3][0] ? argv[3] : NOX_SETUP_PROGRAM;
    const std::vector<int> counts = argc > 4 ? parseCounts(argv[4]) : kComponents;
    if (turns < 1 || !fs::is_regular_file(program) || counts.empty()) {
        std::fprintf(stderr, "usage: %s [DIR] [TURNS of at least 1] [PROGRAM or \"\"] [COUNTS: 250,1000,...]\n",
                     argv[0]);
        return 2;
    }
    printLoad("at the start");
    const fs::path work = benchwork::make(argc > 1 ? argv[1] : ".", "startup-bench");

    // Everything that the setup writes stays below the work folder.
    const fs::path home = work / "home", temporary = work / "tmp", driver = work / "driver";
    benchpackage::isolateSetup(work, NOX_PLUGIN_DIR);
    setenv("NOX_DRIVER_HOLD", (work / "never").c_str(), 1);

    const SamplePackage sample = samplePackage();
    std::vector<Job> jobs;
    for (int components : counts) {
        const fs::path setup = makeSetup(work, components, program, sample);
        jobs.push_back({[&] {
                            for (const fs::path &folder : {home, temporary, driver}) {
                                fs::remove_all(folder);
                                fs::create_directories(folder);
                            }
                        },
                        [&, setup] { untilTheComponentPage(setup, driver); },
                        std::to_string(components) + " components"});
    }
    runInTurns(jobs, turns);
    std::printf("%s: start until the component page is shown (%d turns)\n", program.c_str(), turns);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job &job = jobs[i];
        std::printf("  %-16s best %7.2f s  median %7.2f s  spread %5.1f %%  median per component %5.2f ms",
                    job.name.c_str(), best(job.times), median(job.times), spreadPercent(job.times),
                    median(job.times) * 1000 / counts[i]);
        // The cost of each component added since the count before: it stays flat when nothing
        // grows with the program's size.
        if (i > 0 && counts[i] != counts[i - 1])
            std::printf("  added since %d: %5.2f ms each", counts[i - 1],
                        (median(job.times) - median(jobs[i - 1].times)) * 1000 / (counts[i] - counts[i - 1]));
        std::printf("\n");
    }
    printLoad("at the end");
    return 0;
}

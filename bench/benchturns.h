// Timing shared by the benchmarks: jobs measured in turns, their figures, and the work directory
// of a benchmark.
#ifndef BENCH_BENCHTURNS_H
#define BENCH_BENCHTURNS_H

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/tempdir.h"

// A timed job: its own preparation runs before each run, untimed; each run's wall time is kept.
struct Job
{
    std::function<void()> prepare;
    std::function<void()> run;
    std::string name = {};
    std::vector<double> times = {};
};

// Runs every job once per turn, in turns, so that all meet the same state of the disk and the page
// cache; each run's preparation and a sync of the written data come first, untimed. With
// beforeEachRun (dropping the page cache, say), that runs after the sync, untimed too.
inline void runInTurns(std::vector<Job> &jobs, int turns, const std::function<void()> &beforeEachRun = {})
{
    using Clock = std::chrono::steady_clock;
    for (int turn = 0; turn < turns; ++turn)
        for (Job &job : jobs) {
            job.prepare();
            sync();
            if (beforeEachRun)
                beforeEachRun();
            auto start = Clock::now();
            job.run();
            job.times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
}

inline double best(const std::vector<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}
inline double worst(const std::vector<double> &times)
{
    return *std::max_element(times.begin(), times.end());
}

inline double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// How far the runs of a job lie apart: (slowest - fastest) / median, in percent. Other work on the
// machine shows here first.
inline double spreadPercent(const std::vector<double> &times)
{
    return 100 * (worst(times) - best(times)) / median(times);
}

// A table of jobs, the last references of them (one unless told) the references: best, median and
// spread of each, the throughput of the best run over mib mebibytes, and for each reference its
// time over ours (above 1.00x: ours is faster) by best and by median; then every time in the
// order taken.
inline void printComparison(const char *title, const std::vector<Job> &jobs, double mib, size_t references = 1)
{
    const size_t ours = jobs.size() - std::min(references, jobs.size());
    std::printf("\n%s\n%-26s %9s %9s %7s %9s", title, "job", "best s", "median s", "spread", "MiB/s");
    for (size_t r = ours; r < jobs.size(); ++r)
        std::printf("  vs %-14.14s", jobs[r].name.substr(0, jobs[r].name.find(' ')).c_str());
    std::printf("\n%-26s %9s %9s %7s %9s", "", "", "", "", "");
    for (size_t r = ours; r < jobs.size(); ++r)
        std::printf("  %-17s", "best    median");
    std::printf("\n");
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job &job = jobs[i];
        std::printf("%-26s %9.3f %9.3f %6.0f%% %9.1f", job.name.c_str(), best(job.times), median(job.times),
                    spreadPercent(job.times), mib / best(job.times));
        for (size_t r = ours; r < jobs.size() && i < ours; ++r)
            std::printf("  %6.2fx %7.2fx ", best(jobs[r].times) / best(job.times),
                        median(jobs[r].times) / median(job.times));
        std::printf("\n");
    }
    for (const Job &job : jobs) {
        std::printf("  %-24s", job.name.c_str());
        for (double time : job.times)
            std::printf(" %.3f", time);
        std::printf("\n");
    }
    std::fflush(stdout);
}

// The load average now, printed: other work on the machine skews every figure.
inline void printLoad(const char *when)
{
    double load[3] = {0, 0, 0};
    if (FILE *in = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(in, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = -1;
        std::fclose(in);
    }
    std::printf("load average %s: %.2f %.2f %.2f (1, 5, 15 minutes)\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
}

// ---- work directories ----

// A benchmark works in directories of its own, made below the directory that the user names and
// removed at the end, also when a failure ends the benchmark through std::exit or a signal (SIGTERM,
// SIGINT, SIGHUP) ends it. Nothing else below the named directory is ever touched.
namespace benchwork {

namespace fs = std::filesystem;

// The work directories as a signal handler reads them: fixed slots, each filled before it is
// counted, so that a signal at any moment finds whole paths.
constexpr int kSlots = 16;
inline char signalPaths[kSlots][PATH_MAX];
inline volatile sig_atomic_t signalCount = 0;

// Removes a tree below the directory parent with calls that a signal handler may make: no link is
// followed, and a directory is read again until it is empty, as a child process may still be adding
// to it. Depth is bounded by the stack that each level takes.
inline void removeTreeAt(int parent, const char *name, int depth)
{
    if (unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > 64)
        return;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(struct dirent64) char buffer[2048];
    for (int pass = 0; pass < 8 && unlinkat(parent, name, AT_REMOVEDIR) != 0; ++pass) {
        lseek(fd, 0, SEEK_SET);
        ssize_t length;
        while ((length = getdents64(fd, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < length;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                at += entry->d_reclen;
                const char *entryName = entry->d_name;
                if (std::strcmp(entryName, ".") != 0 && std::strcmp(entryName, "..") != 0)
                    removeTreeAt(fd, entryName, depth + 1);
            }
    }
    close(fd);
}

// Passes the signal on to the process's children (those the main thread started: a tool that a
// benchmark runs) and to the process groups they lead (the commands of run() with every process
// they started), and waits for the children, a second at most, so that nothing writes into the
// work directories while they are removed. Only calls that a signal handler may make.
inline void endChildren(int signal)
{
    char path[64] = "/proc/self/task/", digits[24];
    size_t length = std::strlen(path), count = 0;
    for (long pid = getpid(); pid > 0; pid /= 10)
        digits[count++] = char('0' + pid % 10);
    while (count > 0)
        path[length++] = digits[--count];
    std::memcpy(path + length, "/children", sizeof "/children");
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    char list[4096];
    const ssize_t read = fd >= 0 ? ::read(fd, list, sizeof list - 1) : -1;
    if (fd >= 0)
        close(fd);
    long child = 0;
    for (ssize_t i = 0; i < read; ++i) {
        if (list[i] >= '0' && list[i] <= '9') {
            child = child * 10 + (list[i] - '0');
        } else if (child > 0) {
            kill(pid_t(child), signal);
            kill(-pid_t(child), signal); // none when the child leads no group of its own
            child = 0;
        }
    }
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int round = 0; round < 100; ++round) {
        pid_t ended;
        while ((ended = waitpid(-1, nullptr, WNOHANG)) > 0) {}
        if (ended < 0)
            break; // no children left
        nanosleep(&pause, nullptr);
    }
}

// Removes the work directories made so far and ends the process by the signal, as it would have
// ended without the handler. The kernel may hand the signal to any thread, a copy thread of a
// library, say, while the main thread goes on making files in the directories: the signal is passed
// to the main thread, which stops making them while it removes them.
inline void removeOnSignal(int signal)
{
    if (gettid() != getpid()) {
        tgkill(getpid(), getpid(), signal);
        return;
    }
    endChildren(signal);
    for (sig_atomic_t i = 0; i < signalCount; ++i)
        removeTreeAt(AT_FDCWD, signalPaths[i], 0);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// Has the signals that end a benchmark from outside remove its work directories first; a signal
// that is ignored (nohup) stays ignored.
inline void removeOnSignals()
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action = {}, previous = {};
        if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        action.sa_handler = removeOnSignal;
        sigemptyset(&action.sa_mask);
        for (int other : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

inline std::vector<fs::path> &made()
{
    static std::vector<fs::path> directories;
    return directories;
}

// Removes every work directory made so far.
inline void removeMade()
{
    signalCount = 0;
    std::error_code ignored;
    for (const fs::path &directory : made())
        fs::remove_all(directory, ignored);
    made().clear();
}

// Makes a new directory "<prefix>-XXXXXX" below the existing directory below, and gives its
// absolute path; "" with errno set when it cannot be made. It is removed at exit.
inline fs::path tryMake(const fs::path &below, const std::string &prefix)
{
    std::error_code error;
    const fs::path base = fs::absolute(below, error);
    if (error || !fs::is_directory(base, error)) {
        errno = error ? error.value() : ENOTDIR;
        return {};
    }
    const std::string pattern = makeTempDir(prefix, base.string());
    if (pattern.empty())
        return {};
    static const bool registered = [] {
        made();
        std::atexit(removeMade); // registered after the list was made, so it runs before the list goes
        removeOnSignals();
        return true;
    }();
    (void)registered;
    made().push_back(pattern);
    if (signalCount < kSlots && pattern.size() < PATH_MAX) {
        std::memcpy(signalPaths[signalCount], pattern.c_str(), pattern.size() + 1);
        signalCount = signalCount + 1;
    }
    return pattern;
}

// As tryMake; a failure ends the benchmark.
inline fs::path make(const fs::path &below, const std::string &prefix)
{
    fs::path directory = tryMake(below, prefix);
    if (directory.empty()) {
        std::fprintf(stderr, "bench: cannot make a work directory below %s: %s\n", below.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return directory;
}

// Runs a shell command in a process group of its own, so that a signal that ends the benchmark
// reaches every process of the command (a tool that the shell or xargs started too), not only the
// shell; a command that fails ends the benchmark.
inline void run(const std::string &command)
{
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child > 0)
        setpgid(child, child); // here too, so that the group exists whichever side runs first
    pid_t waited = -1;
    while (child > 0 && (waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {}
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

} // namespace benchwork

#endif

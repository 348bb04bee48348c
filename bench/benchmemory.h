// Peak resident memory of whole processes, for the benchmarks: a mode of the benchmark itself run
// again in a fresh process, or another program.
//
// The kernel's ru_maxrss of a child does not serve: it keeps the high-water mark of the memory that
// the child shared with the benchmark before exec. A fresh process's own VmHWM (in
// /proc/<pid>/status) counts only what it mapped itself.
#ifndef BENCH_BENCHMEMORY_H
#define BENCH_BENCHMEMORY_H

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace benchmemory {

// The peak resident set in KiB of the process, read from /proc/<pid>/status; 0 when unreadable.
inline long peakKiB(const std::string &pid = "self")
{
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Runs this program again with the arguments (the first one its name, the second the mode) and
// gives the child's peak resident set in KiB, as the child itself reads it with peakKiB() and
// prints it as the only output on its standard output, which is a pipe to here. A failing child
// ends the benchmark.
inline long childPeakKiB(const std::vector<std::string> &arguments)
{
    int report[2];
    if (pipe(report) != 0) {
        std::perror("bench: pipe");
        std::exit(1);
    }
    pid_t child = fork();
    if (child == 0) {
        // A group of its own, as benchwork::run gives a command: a signal that ends the benchmark
        // also reaches a program that this child runs.
        setpgid(0, 0);
        dup2(report[1], STDOUT_FILENO);
        close(report[0]);
        close(report[1]);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    if (child > 0)
        setpgid(child, child);
    close(report[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    long kib = std::atol(text.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kib <= 0) {
        std::fprintf(stderr, "bench: child %s failed\n", arguments[1].c_str());
        std::exit(1);
    }
    return kib;
}

// Runs a program (found on PATH) with the arguments, its output discarded, and gives its peak
// resident set in KiB: it runs traced, and its VmHWM is read when its main thread stops on its way
// out, its memory still mapped. The count starts at its exec. A failing program ends the benchmark.
inline long programPeakKiB(const std::vector<std::string> &arguments)
{
    pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            std::_Exit(126);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    long kib = 0;
    // The first stop is the exec's; from there on the exit is reported and signals are passed on.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFSTOPPED(status) &&
        ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) ==
            0) {
        long signal = 0;
        while (ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void *>(signal)) == 0 &&
               waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
            signal = 0;
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
                kib = peakKiB(std::to_string(child));
            else if (WSTOPSIG(status) != SIGTRAP)
                signal = WSTOPSIG(status);
        }
    }
    if (child <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || kib <= 0) {
        if (child > 0 && !WIFEXITED(status) && !WIFSIGNALED(status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        std::fprintf(stderr, "bench: %s failed or could not be traced\n", arguments[0].c_str());
        std::exit(1);
    }
    return kib;
}

} // namespace benchmemory

#endif

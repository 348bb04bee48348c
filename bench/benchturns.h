// Timing shared by the benchmarks: two jobs measured in turns.
#ifndef BENCH_BENCHTURNS_H
#define BENCH_BENCHTURNS_H

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

// Best wall time of several runs (nine unless told) of each of two jobs, run in turns so that both
// meet the same state of the disk and the page cache; each job's own preparation runs before it,
// untimed, and the written data is synced to disk before the next timing starts.
struct Job {
    std::function<void()> prepare;
    std::function<void()> run;
};

inline std::pair<double, double> bestOfTurns(const Job &ours, const Job &reference, int turns = 9)
{
    using Clock = std::chrono::steady_clock;
    double bestOurs = 1e30, bestReference = 1e30;
    auto time = [](const Job &job, double &best) {
        job.prepare();
        sync();
        auto start = Clock::now();
        job.run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    };
    for (int turn = 0; turn < turns; ++turn) {
        time(ours, bestOurs);
        time(reference, bestReference);
    }
    return {bestOurs, bestReference};
}

#endif

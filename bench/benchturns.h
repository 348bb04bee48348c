// Timing shared by the benchmarks: jobs measured in turns.
#ifndef BENCH_BENCHTURNS_H
#define BENCH_BENCHTURNS_H

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A timed job: its own preparation runs before each run, untimed; each run's wall time is kept.
struct Job {
    std::function<void()> prepare;
    std::function<void()> run;
    std::string name = {};
    std::vector<double> times = {};
};

// Runs every job once per turn, in turns, so that all meet the same state of the disk and the page
// cache; each run's preparation and a sync of the written data come first, untimed.
inline void runInTurns(std::vector<Job> &jobs, int turns)
{
    using Clock = std::chrono::steady_clock;
    for (int turn = 0; turn < turns; ++turn)
        for (Job &job : jobs) {
            job.prepare();
            sync();
            auto start = Clock::now();
            job.run();
            job.times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
}

inline double best(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }

inline double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Best wall time of several runs (nine unless told) of each of two jobs, taken in turns.
inline std::pair<double, double> bestOfTurns(Job ours, Job reference, int turns = 9)
{
    std::vector<Job> jobs = {std::move(ours), std::move(reference)};
    runInTurns(jobs, turns);
    return {best(jobs[0].times), best(jobs[1].times)};
}

#endif

// A benchmark works in directories of its own below the directory it is given, and removes those
// alone: what the given directory held before stays, whatever it is.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "benchturns.h"

namespace {

namespace fs = std::filesystem;

class BenchWorkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        given_ = makeTempDir("bench-work");
        ASSERT_FALSE(given_.empty());
        std::ofstream(given_ / "keep.txt") << "the user's file";
        fs::create_directory(given_ / "payload-bench-kept");
    }
    void TearDown() override
    {
        benchwork::removeMade();
        std::error_code ignored;
        fs::remove_all(given_, ignored);
    }
    fs::path given_;
};

TEST_F(BenchWorkTest, RemovesOnlyTheDirectoriesItMade)
{
    const fs::path first = benchwork::tryMake(given_, "payload-bench");
    const fs::path second = benchwork::tryMake(given_, "payload-bench");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), fs::absolute(given_));
    std::ofstream(first / "output.bin") << "benchmark data";

    benchwork::removeMade();

    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(given_ / "keep.txt"));
    EXPECT_TRUE(fs::is_directory(given_ / "payload-bench-kept"));
}

// The current directory given as ".", as a user runs a benchmark where they stand.
TEST_F(BenchWorkTest, TheCurrentDirectoryKeepsItsFiles)
{
    const fs::path previous = fs::current_path();
    fs::current_path(given_);
    const fs::path made = benchwork::tryMake(".", "msi-bench");
    fs::current_path(previous);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(fs::is_directory(made));
    benchwork::removeMade();
    EXPECT_EQ(std::distance(fs::directory_iterator(given_), fs::directory_iterator()), 2);
}

TEST_F(BenchWorkTest, AMissingOrPlainFileDirectoryIsRefused)
{
    for (const fs::path &below : {given_ / "missing", given_ / "keep.txt"}) {
        EXPECT_TRUE(benchwork::tryMake(below, "bench").empty()) << below;
        EXPECT_FALSE(fs::exists(given_ / "missing")) << below;
    }
}

// Tells the test, over the pipe, "PID WORK": a process of the benchmark child and its work
// directory.
bool tellReady(int ready[2], pid_t pid, const fs::path &work)
{
    const std::string said = std::to_string(pid) + " " + work.string();
    const bool told = write(ready[1], said.data(), said.size()) == ssize_t(said.size());
    close(ready[1]);
    return told;
}

// What the benchmark child told with tellReady: {0, ""} when it told nothing.
std::pair<pid_t, fs::path> awaitReady(int ready[2])
{
    close(ready[1]);
    char buffer[4096];
    const ssize_t length = read(ready[0], buffer, sizeof buffer);
    close(ready[0]);
    if (length <= 0)
        return {0, fs::path()};
    const std::string said(buffer, size_t(length));
    return {pid_t(std::stol(said)), said.substr(said.find(' ') + 1)};
}

// A benchmark ended from outside (SIGTERM, SIGINT, SIGHUP) ends the tools it runs, removes its work
// directory (links in it removed and not followed), and still ends by that signal.
TEST_F(BenchWorkTest, ASignalThatEndsTheBenchmarkRemovesItsWorkDirectory)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            const fs::path work = benchwork::tryMake(given_, "signal-bench");
            if (work.empty())
                _exit(1);
            fs::create_directories(work / "tree" / "deep" / "deeper");
            for (int i = 0; i < 300; ++i)
                std::ofstream(work / "tree" / "deep" / (std::string("file-") + std::to_string(i))) << "data";
            fs::create_symlink(given_, work / "tree" / "link");
            // A tool that the benchmark runs, still writing when the signal comes.
            fs::create_directories(work / "tree" / "busy");
            const pid_t writer = fork();
            if (writer == 0) {
                close(ready[1]);
                const int quiet = open("/dev/null", O_WRONLY);
                if (quiet < 0 || dup2(quiet, 2) < 0)
                    _exit(127);
                execl("/bin/sh", "sh", "-c", "i=0; while :; do echo x > \"$0/f$i\"; i=$((i+1)); done",
                      (work / "tree" / "busy").c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            while (fs::is_empty(work / "tree" / "busy"))
                usleep(1000);
            if (!tellReady(ready, writer, work))
                _exit(1);
            for (;;)
                pause();
        }
        ASSERT_GT(child, 0);
        const auto [writer, work] = awaitReady(ready);
        ASSERT_GT(writer, 0);
        ASSERT_TRUE(fs::is_directory(work / "tree" / "deep"));
        ASSERT_EQ(kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(fs::exists(work));
        const bool writerEnded = kill(writer, 0) != 0 && errno == ESRCH;
        EXPECT_TRUE(writerEnded);
        if (!writerEnded)
            kill(writer, SIGKILL);
        std::stringstream kept;
        kept << std::ifstream(given_ / "keep.txt").rdbuf();
        EXPECT_EQ(kept.str(), "the user's file");
        EXPECT_TRUE(fs::is_directory(given_ / "payload-bench-kept"));
    }
}

// Whether the process has ended: gone, or a zombie that no one has reaped yet.
bool processEnded(pid_t pid)
{
    std::ifstream in(std::string("/proc/") + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    const size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] == 'Z' || stat[name + 2] == 'X';
}

// A command of benchwork::run that has started a tool of its own, still writing into the work
// directory when a signal ends the benchmark: the tool ends too, and the directory is removed.
TEST_F(BenchWorkTest, ASignalEndsTheToolsThatACommandStarted)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const fs::path work = benchwork::tryMake(given_, "run-bench");
        if (work.empty() || !tellReady(ready, getpid(), work))
            _exit(1);
        benchwork::run(std::string("cd '") + work.string() +
                       "' || exit 1; while :; do echo x > f$((i=i+1)); done 2>/dev/null & echo $! > writer.pid; wait");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const fs::path work = awaitReady(ready).second;
    ASSERT_FALSE(work.empty());
    pid_t writer = 0;
    for (int wait = 0; wait < 5000 && (writer <= 0 || !fs::exists(work / "f1")); ++wait) {
        usleep(1000);
        std::ifstream(work / "writer.pid") >> writer;
    }
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(fs::exists(work / "f1"));

    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    bool writerEnded = false;
    for (int wait = 0; wait < 2000 && !(writerEnded = processEnded(writer)); ++wait)
        usleep(1000);
    EXPECT_TRUE(writerEnded);
    if (!writerEnded)
        kill(writer, SIGKILL);
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(given_ / "keep.txt"));
}

// A signal that the kernel hands to another thread (a library's copy thread) while the main thread
// goes on making files in the work directory: the directory is still removed, and the benchmark
// ends by the signal.
TEST_F(BenchWorkTest, ASignalOnAnotherThreadStopsTheMainThreadFirst)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const fs::path work = benchwork::tryMake(given_, "thread-bench");
        if (work.empty())
            _exit(1);
        std::thread worker([&] {
            if (!tellReady(ready, gettid(), work))
                _exit(1);
            for (;;)
                pause();
        });
        for (long i = 0;; ++i)
            std::ofstream(work / (std::string("f") + std::to_string(i))) << "data";
    }
    ASSERT_GT(child, 0);
    const auto [worker, work] = awaitReady(ready);
    ASSERT_GT(worker, 0);
    for (int wait = 0; wait < 5000 && !fs::exists(work / "f100"); ++wait)
        usleep(1000);
    ASSERT_TRUE(fs::exists(work / "f100"));

    ASSERT_EQ(tgkill(child, worker, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(fs::exists(work));
}

} // namespace

// Tests of the copy pool: jobs come back in the order they were submitted whatever order they finish
// in, each with what its copy did, failures included; the files being written can be asked for; and
// the thread count follows what was forced.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "payload/copypool.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::read_file;

class CopyPoolTest : public testsupport::LeakCheckedTest
{
protected:
    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        dir_ = makeTempDir("copy-pool");
        ASSERT_FALSE(dir_.empty());
        source_ = dir_ / "source";
        std::ofstream out(source_, std::ios::binary);
        for (size_t i = 0; i < kSource; ++i)
            out.put(char(i * 7 + i / 251));
    }
    void TearDown() override
    {
        copy_pool_force_threads(0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
        LeakCheckedTest::TearDown();
    }

    static constexpr size_t kSource = 1 << 20;
    fs::path dir_, source_;
};

// Runs the jobs on a pool of that many threads, as packaging does (a job taken back whenever the
// ring is full), and gives them back in the order they came.
std::vector<copy_job> run_jobs(uint32_t threads, const std::vector<copy_job> &jobs)
{
    std::vector<copy_job> back;
    copy_pool *pool = copy_pool_start(threads, jobs.size());
    if (!pool)
        return back;
    copy_job done;
    for (const copy_job &job : jobs) {
        while (copy_pool_full(pool) && copy_pool_take(pool, &done, 1))
            back.push_back(done);
        copy_pool_submit(pool, &job);
    }
    while (copy_pool_take(pool, &done, 1))
        back.push_back(done);
    copy_pool_stop(pool);
    return back;
}

// Jobs of every size, some copied by the caller and some by workers, come back in submission order
// with their bytes written where they were asked to go; the ring is refilled as it empties.
TEST_F(CopyPoolTest, JobsComeBackInTheOrderSubmitted)
{
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const int in = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        constexpr size_t kJobs = 300;
        copy_pool *pool = copy_pool_start(threads, kJobs);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(copy_pool_parallel(pool), threads > 1);
        std::vector<uintptr_t> order;
        std::vector<uint64_t> counts;
        copy_job done;
        for (uintptr_t i = 0; i < kJobs; ++i) {
            const fs::path out = dir_ / std::to_string(i);
            copy_job job{};
            job.in = in;
            job.out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(job.out, 0);
            job.in_offset = i * 97;
            job.out_offset = i % 3;
            job.count = i % 5 == 0 ? 0 : (i * 7919) % 200000;
            job.close_out = 1;
            job.record = reinterpret_cast<void *>(i);
            counts.push_back(job.count);
            while (copy_pool_full(pool) && copy_pool_take(pool, &done, 1))
                order.push_back(reinterpret_cast<uintptr_t>(done.record));
            copy_pool_submit(pool, &job);
        }
        while (copy_pool_take(pool, &done, 1)) {
            EXPECT_EQ(done.error, 0);
            EXPECT_EQ(done.close_error, 0);
            EXPECT_EQ(done.copied, done.count);
            order.push_back(reinterpret_cast<uintptr_t>(done.record));
        }
        copy_pool_stop(pool);
        close(in);
        ASSERT_EQ(order.size(), kJobs);
        const std::string source = read_file(source_);
        for (uintptr_t i = 0; i < kJobs; ++i) {
            EXPECT_EQ(order[i], i);
            const std::string written = read_file(dir_ / std::to_string(i));
            EXPECT_EQ(written.size(), counts[i] ? i % 3 + counts[i] : 0) << i;
            if (counts[i]) {
                EXPECT_TRUE(written.substr(i % 3) == source.substr(i * 97, counts[i])) << i;
            }
        }
    }
}

// Small copies of files that the caller opened wait in batches for a worker; one the caller waits
// for comes back all the same, whether it waits after each job or after a run of them.
TEST_F(CopyPoolTest, SmallCopiesComeBackWhenTheCallerWaits)
{
    const std::string source = read_file(source_);
    for (size_t waitEvery : {size_t{1}, size_t{3}, size_t{100}}) {
        SCOPED_TRACE(waitEvery);
        const int in = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        constexpr size_t kJobs = 100;
        copy_pool *pool = copy_pool_start(4, kJobs);
        ASSERT_NE(pool, nullptr);
        std::vector<uintptr_t> order;
        copy_job done;
        const auto takeAll = [&] {
            while (copy_pool_take(pool, &done, 1)) {
                EXPECT_EQ(done.error, 0);
                EXPECT_EQ(done.copied, done.count);
                order.push_back(reinterpret_cast<uintptr_t>(done.record));
            }
        };
        for (uintptr_t i = 0; i < kJobs; ++i) {
            copy_job job{};
            job.in = in;
            job.out = open((dir_ / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(job.out, 0);
            job.in_offset = i * 31;
            job.count = 1 + i * 97 % 8000;
            job.close_out = 1;
            job.record = reinterpret_cast<void *>(i);
            while (copy_pool_full(pool) && copy_pool_take(pool, &done, 1))
                order.push_back(reinterpret_cast<uintptr_t>(done.record));
            copy_pool_submit(pool, &job);
            if ((i + 1) % waitEvery == 0)
                takeAll();
        }
        takeAll();
        copy_pool_stop(pool);
        close(in);
        ASSERT_EQ(order.size(), kJobs);
        for (uintptr_t i = 0; i < kJobs; ++i) {
            EXPECT_EQ(order[i], i);
            EXPECT_TRUE(read_file(dir_ / std::to_string(i)) == source.substr(i * 31, 1 + i * 97 % 8000)) << i;
        }
    }
}

struct FailureCase
{
    const char *what;
    bool bad_input, full_output, closed_output;
    uint64_t offset; // of the input
    int error, close_error;
    bool write_failed, short_copy;
};

// What went wrong comes back with the job: a read that fails, a write that fails, a close that
// fails, and a copy that ends early at the end of its input.
TEST_F(CopyPoolTest, FailuresComeBackWithTheirJob)
{
    const std::vector<FailureCase> cases = {
        {"input that is no descriptor", true, false, false, 0, EBADF, 0, false, true},
        {"output that takes no bytes", false, true, false, 0, ENOSPC, 0, true, true},
        {"output closed before", false, false, true, 0, EBADF, EBADF, true, true},
        {"input that ends first", false, false, false, kSource - 100, 0, 0, false, true},
    };
    for (uint32_t threads : {1u, 2u}) {
        for (const FailureCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            if (c.full_output && !fs::exists("/dev/full"))
                continue;
            const int in = c.bad_input ? -1 : open(source_.c_str(), O_RDONLY | O_CLOEXEC);
            int out = c.full_output ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                                    : open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out, 0);
            if (c.closed_output) {
                close(out);
                out = 1000; // no descriptor of this process
            }
            copy_pool *pool = copy_pool_start(threads, 2);
            ASSERT_NE(pool, nullptr);
            copy_job job{};
            job.in = in;
            job.out = out;
            job.in_offset = c.offset;
            job.count = 100000; // handed to a worker when there is one
            job.close_out = 1;
            copy_pool_submit(pool, &job);
            copy_job done;
            ASSERT_TRUE(copy_pool_take(pool, &done, 1));
            EXPECT_FALSE(copy_pool_take(pool, &done, 1)) << "one job, handed back once";
            copy_pool_stop(pool);
            if (in >= 0)
                close(in);
            EXPECT_EQ(done.error, c.error);
            EXPECT_EQ(done.close_error, c.close_error);
            EXPECT_EQ(bool(done.write_failed), c.write_failed);
            EXPECT_EQ(done.copied < done.count, c.short_copy);
        }
    }
}

// An output that can neither be spliced into nor copied to by the kernel (one opened for appending)
// is written through the buffer: the copy goes on where the other ways gave up.
TEST_F(CopyPoolTest, FallsBackToTheBufferWhereTheKernelCannotCopy)
{
    for (uint32_t threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        const int in = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        const fs::path out = dir_ / "appended";
        copy_pool *pool = copy_pool_start(threads, 2);
        ASSERT_NE(pool, nullptr);
        copy_job job{};
        job.in = in;
        job.out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(job.out, 0);
        job.in_offset = 12345;
        job.count = 300000;
        job.close_out = 1;
        copy_pool_submit(pool, &job);
        copy_job done;
        ASSERT_TRUE(copy_pool_take(pool, &done, 1));
        copy_pool_stop(pool);
        close(in);
        EXPECT_EQ(done.error, 0);
        EXPECT_EQ(done.copied, 300000u);
        EXPECT_TRUE(read_file(out) == read_file(source_).substr(12345, 300000));
    }
}

// Jobs whose inputs the workers open themselves, by path or by name below a directory descriptor,
// laid out back to back in one output as packaging lays files out: small ones are read together
// and written with one call. Each job comes back in order with what happened to its file: copied
// with its mode, missing, a directory, or holding another size than counted (not copied); the
// others' bytes stand where they belong whatever failed beside them, and a file that failed leaves
// zeros, never another file's bytes.
TEST_F(CopyPoolTest, WorkersOpenInputsAndWriteSmallOnesTogether)
{
    enum Kind { Good, Missing, Directory, Grown, Shrunk };
    std::vector<Kind> kinds;
    for (int i = 0; i < 200; ++i)
        kinds.push_back(i == 7 ? Missing : i == 50 ? Directory : i == 51 ? Grown : i == 120 ? Shrunk : Good);
    kinds.push_back(Good); // one large file among the small ones
    fs::create_directories(dir_ / "inputs" / "adir");
    std::vector<std::string> contents;
    for (size_t i = 0; i < kinds.size(); ++i) {
        std::string bytes(i + 1 == kinds.size() ? 300000 : 1 + i * 37 % 9000, char('a' + i % 26));
        contents.push_back(bytes);
        const fs::path path = dir_ / "inputs" / std::to_string(i);
        if (kinds[i] == Missing || kinds[i] == Directory)
            continue;
        std::ofstream(path, std::ios::binary) << (kinds[i] == Grown    ? bytes + "more"
                                                  : kinds[i] == Shrunk ? bytes.substr(1)
                                                                       : bytes);
        fs::permissions(path, i % 2 ? fs::perms(0640) : fs::perms(0604));
    }
    // Every other input is opened below a descriptor of its directory, by its name alone.
    const int inputs = open((dir_ / "inputs").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inputs, 0);
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const fs::path output = dir_ / "output";
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        std::vector<std::string> paths;
        for (size_t i = 0; i < kinds.size(); ++i) {
            const std::string name = kinds[i] == Directory ? std::string("adir") : std::to_string(i);
            paths.push_back(i % 2 ? name : (dir_ / "inputs" / name).string());
        }
        std::vector<copy_job> jobs;
        uint64_t offset = 0;
        for (size_t i = 0; i < kinds.size(); ++i) {
            copy_job job{};
            job.in = -1;
            job.out = out;
            job.out_offset = offset;
            job.count = contents[i].size();
            job.path = paths[i].data();
            job.open_in = i % 2 ? COPY_OPEN_AT : COPY_OPEN_PATH;
            job.directory = inputs;
            offset += job.count;
            jobs.push_back(job);
        }
        const std::vector<copy_job> back = run_jobs(threads, jobs);
        close(out);
        ASSERT_EQ(back.size(), kinds.size());
        const std::string written = read_file(output);
        offset = 0;
        for (size_t i = 0; i < kinds.size(); ++i) {
            SCOPED_TRACE(i);
            const copy_job &job = back[i];
            EXPECT_EQ(job.path, paths[i].data()) << "handed back in order";
            EXPECT_EQ(job.in, -1) << "closed by the worker";
            EXPECT_EQ(job.open_error, kinds[i] == Missing ? ENOENT : kinds[i] == Directory ? EISDIR : 0);
            const bool copied = kinds[i] == Good;
            EXPECT_EQ(job.copied, copied ? job.count : 0u);
            if (kinds[i] == Grown || kinds[i] == Shrunk) {
                EXPECT_NE(job.size, job.count);
            }
            if (copied) {
                EXPECT_EQ(job.size, job.count);
                EXPECT_EQ(job.mode & 0777, i % 2 ? 0640u : 0604u);
                EXPECT_TRUE(written.compare(offset, job.count, contents[i]) == 0) << "its bytes in its place";
            } else if (offset + job.count <= written.size()) {
                EXPECT_EQ(written.substr(offset, job.count).find_first_not_of('\0'), std::string::npos);
            }
            offset += job.count;
        }
    }
    close(inputs);
}

// Jobs that only look their files up, by path or by name below a directory descriptor, many of
// them small and queued back to back as sizing queues them: each comes back in order with its
// file's size and mode, or why it was not found (a path of none finds nothing), and nothing is
// opened or written (their output is no descriptor at all).
TEST_F(CopyPoolTest, SizeOnlyJobsLookFilesUpWithoutCopying)
{
    fs::create_directories(dir_ / "sizes" / "adir");
    const int inputs = open((dir_ / "sizes").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inputs, 0);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back(i == 9 ? "missing" : i == 60 ? "adir" : std::to_string(i));
        if (i != 9 && i != 60)
            std::ofstream(dir_ / "sizes" / names.back(), std::ios::binary) << std::string(size_t(i) * 11, 'x');
    }
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::string> paths;
        std::vector<copy_job> jobs;
        for (size_t i = 0; i < names.size(); ++i)
            paths.push_back(i % 2 ? names[i] : (dir_ / "sizes" / names[i]).string());
        for (size_t i = 0; i < names.size(); ++i) {
            copy_job job{};
            job.in = job.out = -1;
            job.path = i == 100 ? nullptr : paths[i].data();
            job.open_in = i % 2 ? COPY_OPEN_AT : COPY_OPEN_PATH;
            job.directory = inputs;
            job.size_only = 1;
            jobs.push_back(job);
        }
        const std::vector<copy_job> back = run_jobs(threads, jobs);
        ASSERT_EQ(back.size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(i);
            const copy_job &job = back[i];
            EXPECT_EQ(job.path, i == 100 ? nullptr : paths[i].data()) << "handed back in order";
            EXPECT_EQ(job.open_error, i == 9 || i == 100 ? ENOENT : 0);
            EXPECT_EQ(job.error, 0);
            EXPECT_EQ(job.copied, 0u);
            EXPECT_EQ(job.in, -1) << "nothing opened";
            if (i == 60) {
                EXPECT_TRUE(S_ISDIR(job.mode));
            } else if (i != 9 && i != 100) {
                EXPECT_TRUE(S_ISREG(job.mode));
                EXPECT_EQ(job.size, i * 11);
            }
        }
    }
    close(inputs);
}

// The files that jobs not taken back yet write are known by their identity.
TEST_F(CopyPoolTest, TellsWhichFilesAreBeingWritten)
{
    const int in = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    copy_pool *pool = copy_pool_start(2, 2);
    ASSERT_NE(pool, nullptr);
    copy_job job{};
    job.in = in;
    job.out = open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(job.out, 0);
    struct stat status
    {};
    ASSERT_EQ(fstat(job.out, &status), 0);
    job.device = status.st_dev;
    job.inode = status.st_ino;
    job.count = kSource;
    job.close_out = 1;
    copy_pool_submit(pool, &job);
    EXPECT_TRUE(copy_pool_writes(pool, status.st_dev, status.st_ino));
    EXPECT_FALSE(copy_pool_writes(pool, status.st_dev, status.st_ino + 1));
    copy_job done;
    ASSERT_TRUE(copy_pool_take(pool, &done, 1));
    EXPECT_FALSE(copy_pool_writes(pool, status.st_dev, status.st_ino)) << "taken back";
    copy_pool_stop(pool);
    close(in);
}

TEST_F(CopyPoolTest, ThreadCountFollowsWhatWasForced)
{
    const uint32_t cores = copy_pool_default_threads();
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, 8u);
    EXPECT_EQ(copy_pool_threads(), cores);
    copy_pool_force_threads(3);
    EXPECT_EQ(copy_pool_threads(), 3u);
    copy_pool *pool = copy_pool_start(0, 100);
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(copy_pool_parallel(pool));
    copy_pool_stop(pool);
    pool = copy_pool_start(0, 1);
    ASSERT_NE(pool, nullptr);
    EXPECT_FALSE(copy_pool_parallel(pool)) << "one job needs no worker";
    copy_pool_stop(pool);
    copy_pool_force_threads(1);
    pool = copy_pool_start(0, 100);
    ASSERT_NE(pool, nullptr);
    EXPECT_FALSE(copy_pool_parallel(pool));
    copy_pool_stop(pool);
    copy_pool_force_threads(0);
    EXPECT_EQ(copy_pool_threads(), cores);
}

} // namespace

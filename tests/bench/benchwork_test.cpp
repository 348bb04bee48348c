// A benchmark works in directories of its own below the directory it is given, and removes those
// alone: what the given directory held before stays, whatever it is.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchturns.h"

namespace {

namespace fs = std::filesystem;

class BenchWorkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench-work-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        given_ = pattern;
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

} // namespace

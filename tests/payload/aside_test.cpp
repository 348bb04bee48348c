// Tests of writing a file aside and putting it in place: the file that was there stays whole until
// the new one replaces it at once, giving up leaves no trace, and what is no regular file is never
// replaced.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/writeaside.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::read_file;
using testsupport::write_file;

class AsideTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string dir = makeTempDir("payload-aside");
        ASSERT_FALSE(dir.empty()) << std::strerror(errno);
        dir_ = dir;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_))
            found.insert(entry.path().filename().string());
        return found;
    }
    // Writes the text aside for the path; commits it or gives up.
    int write(const fs::path &path, const std::string &text, bool commit)
    {
        crt_aside aside;
        FILE *out = crt_aside_open(&aside, path.c_str());
        if (!out)
            return -1;
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        // The file at the path is untouched until the aside file is put in place.
        EXPECT_EQ(names().count("old"), 1u);
        if (std::fclose(out) != 0 || !written || !commit) {
            crt_aside_discard(&aside);
            return 1;
        }
        return crt_aside_commit(&aside);
    }
    fs::path dir_;
};

TEST_F(AsideTest, CommitReplacesTheFileWithItsPermissions)
{
    write_file(dir_ / "old", "the earlier bytes");
    chmod((dir_ / "old").c_str(), 0750);
    ASSERT_EQ(write(dir_ / "old", "new", true), 0);
    EXPECT_EQ(read_file(dir_ / "old"), "new");
    struct stat status;
    ASSERT_EQ(stat((dir_ / "old").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    EXPECT_EQ(names(), (std::set<std::string>{"old"}));
}

TEST_F(AsideTest, GivingUpLeavesTheFileAndNothingElse)
{
    write_file(dir_ / "old", "the earlier bytes");
    ASSERT_EQ(write(dir_ / "old", "new", false), 1);
    EXPECT_EQ(read_file(dir_ / "old"), "the earlier bytes");
    EXPECT_EQ(names(), (std::set<std::string>{"old"}));
}

TEST_F(AsideTest, ANewFileAppearsOnlyOnCommit)
{
    write_file(dir_ / "old", "");
    ASSERT_EQ(write(dir_ / "new", "new", false), 1);
    EXPECT_EQ(names(), (std::set<std::string>{"old"}));
    ASSERT_EQ(write(dir_ / "new", "new", true), 0);
    EXPECT_EQ(read_file(dir_ / "new"), "new");
    EXPECT_EQ(names(), (std::set<std::string>{"new", "old"}));
}

// A symbolic link keeps pointing where it did; the file it names is replaced.
TEST_F(AsideTest, ALinkedFileIsReplacedBehindTheLink)
{
    write_file(dir_ / "old", "the earlier bytes");
    fs::create_symlink("old", dir_ / "link");
    ASSERT_EQ(write(dir_ / "link", "new", true), 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(read_file(dir_ / "old"), "new");
    EXPECT_EQ(names(), (std::set<std::string>{"link", "old"}));
}

// A device or a pipe is written as it stands, never replaced by a file; a directory is refused.
TEST_F(AsideTest, WhatIsNoRegularFileIsNeverReplaced)
{
    write_file(dir_ / "old", "");
    crt_aside aside;
    FILE *out = crt_aside_open(&aside, "/dev/null");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::fputs("discarded", out) >= 0, true);
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(crt_aside_commit(&aside), 0);
    struct stat status;
    ASSERT_EQ(stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    fs::create_directory(dir_ / "folder");
    errno = 0;
    EXPECT_EQ(crt_aside_open(&aside, (dir_ / "folder").c_str()), nullptr);
    EXPECT_EQ(errno, EISDIR);
    crt_aside_discard(&aside);
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "old"}));
}

struct LeftAside
{
    const char *what;
    std::string name;
    void (*make)(const fs::path &path, const fs::path &dir);
    bool removed;
};

// A writer killed before it committed leaves its aside file under its process id. A sweep removes
// such a file once no process of that id exists and nobody holds its lock; it never follows a link,
// never touches another user's file, a directory or a file of another name.
TEST_F(AsideTest, SweepRemovesOnlyWhatAWriterThatIsGoneLeft)
{
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), live = std::to_string(getpid());
    const auto file = [](const fs::path &path, const fs::path &) { write_file(path, "partial"); };
    std::vector<LeftAside> cases = {
        {"left by a writer that is gone", ".out.bin." + dead + ".aB3dE9", file, true},
        {"of a writer that lives", ".out.bin." + live + ".aB3dE9", file, false},
        {"a link", ".out.bin." + dead + ".Linked",
         [](const fs::path &path, const fs::path &dir) {
             write_file(dir / "victim", "the user's");
             fs::create_symlink(dir / "victim", path);
         },
         false},
        {"a directory", ".out.bin." + dead + ".Folder",
         [](const fs::path &path, const fs::path &) { fs::create_directory(path); }, false},
        {"five letters", ".out.bin." + dead + ".aB3dE", file, false},
        {"no process id", ".out.bin.aB3dE9", file, false},
        {"a process id of 0", ".out.bin.0.aB3dE9", file, false},
        {"another output's", ".out.bin2." + dead + ".aB3dE9", file, false},
        {"not hidden", "out.bin." + dead + ".aB3dE9", file, false},
    };
    if (geteuid() == 0)
        cases.push_back({"another user's", ".out.bin." + dead + ".Others",
                         [](const fs::path &path, const fs::path &) {
                             write_file(path, "partial");
                             ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
                         },
                         false});
    for (const LeftAside &c : cases)
        c.make(dir_ / c.name, dir_);
    // A writer in another process namespace: its id means nothing here, but it holds the lock.
    const std::string locked = ".out.bin." + dead + ".Locked";
    write_file(dir_ / locked, "partial");
    const int held = open((dir_ / locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    std::set<std::string> removed;
    const int count = crt_aside_sweep(
        (dir_ / "out.bin").c_str(),
        [](void *names, const char *name) { static_cast<std::set<std::string> *>(names)->insert(name); }, &removed);
    close(held);

    std::set<std::string> kept = {locked, "victim"};
    for (const LeftAside &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(removed.count(c.name), c.removed ? 1u : 0u);
        if (!c.removed)
            kept.insert(c.name);
    }
    EXPECT_EQ(count, 1);
    EXPECT_EQ(names(), kept);
    EXPECT_EQ(read_file(dir_ / "victim"), "the user's");
}

} // namespace

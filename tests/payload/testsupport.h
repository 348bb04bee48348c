// Helpers shared by the payload tests: fixtures that check the guarded allocator gets back all it
// gave out, an owning str record, a hex dump of bytes, and scope guards for an environment variable
// and the working directory, and a fresh temporary directory.
// Header-only, so that it serves both the programs linked with the static library and those linked
// with the shared C++ library; whatever a program does not use is never compiled into it.
#ifndef TESTS_PAYLOAD_TESTSUPPORT_H
#define TESTS_PAYLOAD_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "payload/memmanage.h"
#include "payload/str.h"
#include "platform/crtassert.h"
#include "support/tempdir.h"

namespace testsupport {

// Every test must give back exactly the bytes and blocks of guarded memory it took.
class LeakCheckedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bytes_at_start_ = memory_allocated();
        blocks_at_start_ = memory_block_count();
    }

    void TearDown() override
    {
        EXPECT_EQ(memory_allocated(), bytes_at_start_) << "bytes leaked or over-freed";
        EXPECT_EQ(memory_block_count(), blocks_at_start_) << "blocks leaked or over-freed";
    }

    // What the allocator held when the test began, for tests that compare counts along the way.
    uint32_t bytes_at_start_ = 0;
    uint32_t blocks_at_start_ = 0;
};

// One report of a broken guard word, as the runtime's assertion hook received it.
struct GuardReport
{
    std::string expression;
    std::string file;
    int line;
};

// The reports of the running test. The hook is a plain function pointer without context, so the
// reports live in one place of the program.
inline std::vector<GuardReport> &guard_reports()
{
    static std::vector<GuardReport> reports;
    return reports;
}

// The leak check, with the runtime's guard reports captured for the length of each test instead of
// printed. A test reads them through reports(); with reports_are_failures, each one left at the end
// of the test fails it, so that a write past a buffer shows up when the buffer is released.
class GuardedMemoryTest : public LeakCheckedTest
{
protected:
    explicit GuardedMemoryTest(bool reports_are_failures = false) : reports_are_failures_(reports_are_failures) {}

    void SetUp() override
    {
        guard_reports().clear();
        crt_set_assert_hook(capture_report);
        LeakCheckedTest::SetUp();
    }

    void TearDown() override
    {
        crt_set_assert_hook(nullptr);
        if (reports_are_failures_) {
            for (const GuardReport &report : guard_reports())
                ADD_FAILURE() << "guard report: " << report.expression << " (" << report.file << ":" << report.line
                              << ")";
        }
        LeakCheckedTest::TearDown();
    }

    static std::vector<GuardReport> &reports() { return guard_reports(); }

private:
    static void capture_report(const char *expression, const char *file, int line)
    {
        guard_reports().push_back({expression ? expression : "", file ? file : "", line});
    }

    bool reports_are_failures_;
};

// Owns one str record for the length of a test. A std::string is taken whole, with its length, as
// UTF-8; a C string up to its terminator; no argument gives a record without data.
class Str
{
public:
    explicit Str(const char *text) : s_(str_from_utf8(text)) {}
    explicit Str(const std::string &text) : s_(str_from(text.data(), uint32_t(text.size()), STR_UTF8)) {}
    Str() : s_(str_init()) {}
    ~Str() { str_uninit(s_); }
    Str(const Str &) = delete;
    Str &operator=(const Str &) = delete;
    str *get() const { return s_; }
    // The text, or "<none>" for a record without data.
    std::string text() const { return s_ && s_->data ? std::string(s_->data) : std::string("<none>"); }

private:
    str *s_;
};

// The bytes as upper-case hex pairs separated by spaces, for failure messages that show every byte.
inline std::string hex(const void *data, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) {
        if (i)
            out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string hex(const std::vector<uint8_t> &bytes)
{
    return hex(bytes.data(), bytes.size());
}

// Sets an environment variable for the length of a scope, then restores or removes it.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char *name, const std::string &value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentGuard()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

// Works in a directory for the length of a scope. Going back is best effort: a destructor must not
// throw, and a test that cares checks the directory itself.
class WorkingDirectoryGuard
{
public:
    explicit WorkingDirectoryGuard(const std::filesystem::path &directory) : old_(std::filesystem::current_path())
    {
        std::filesystem::current_path(directory);
    }
    ~WorkingDirectoryGuard()
    {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    WorkingDirectoryGuard(const WorkingDirectoryGuard &) = delete;
    WorkingDirectoryGuard &operator=(const WorkingDirectoryGuard &) = delete;

private:
    std::filesystem::path old_;
};

// ---- files ----

inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the bytes, making the file's missing directories first.
inline void write_file(const std::filesystem::path &path, const std::string &bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Every entry below a directory, without following links: "d" for a directory, "l:<target>" for a
// symbolic link, "f:<content>" for a file.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path &dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink())
            out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "d";
        else
            out[rel] = "f:" + read_file(it->path());
    }
    return out;
}

} // namespace testsupport

#endif

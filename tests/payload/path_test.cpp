// Tests of the path functions: backslash paths inside the library, their operating-system form,
// splitting and joining, and the file-system calls made through them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "payload/memmanage.h"
#include "payload/path.h"
#include "payload/str.h"
#include "testsupport.h"

namespace {

using testsupport::Str;

// Takes over a returned record and gives its text; "<none>" for no record or no data.
std::string take(str *s)
{
    std::string out = s && s->data ? std::string(s->data) : std::string("<none>");
    str_uninit(s);
    return out;
}

// Takes the path by value and turns every '/' into '\\' while leaving existing backslashes, so
// "/tmp/x" becomes "\\tmp\\x" and "a\\b/c" becomes "a\\b\\c".
std::string to_library_form(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

using PathTest = testsupport::LeakCheckedTest;

// A fresh directory per test, removed afterwards; also restores the working directory.
class PathFileTest : public PathTest
{
protected:
    // The base SetUp runs first so its leak check covers everything this fixture allocates; a
    // failed ASSERT here ends SetUp early and leaves cwd_ empty.
    void SetUp() override
    {
        PathTest::SetUp();
        // An empty result means the directory could not be made, with errno telling why.
        dir_ = makeTempDir("payload-path");
        ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
        char cwd[PATH_MAX];
        // getcwd returns null when the working directory does not fit in PATH_MAX bytes.
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // Recorded because ChangeDirectory moves the process into the test directory, which
        // TearDown then deletes.
        cwd_ = cwd;
    }
    void TearDown() override
    {
        // Skipped when SetUp stopped before recording the directory, so chdir is never given an
        // empty path.
        if (!cwd_.empty()) {
            // Going back comes before remove_all, so the process is no longer inside the tree
            // being deleted.
            EXPECT_EQ(chdir(cwd_.c_str()), 0);
        }
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir_, ignored);
        // The base TearDown runs last, after this fixture's own cleanup.
        PathTest::TearDown();
    }

    // The operating-system path of a name inside the test directory.
    std::string os(const std::string &name = "") const { return name.empty() ? dir_ : dir_ + "/" + name; }
    // The same path as the library writes it.
    std::string lib(const std::string &name = "") const { return to_library_form(os(name)); }

    // An ASSERT inside a void helper returns only from the helper, so a failed open leaves the
    // calling test running without the file.
    void write_file(const std::string &name, const std::string &content) const
    {
        FILE *f = std::fopen(os(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    // The directory in operating-system form, with slashes; lib() gives the backslash form.
    std::string dir_;
    std::string cwd_;
};

using PathSplit = PathTest;
using PathOsForm = PathTest;
using PathStub = PathFileTest;

// ---------------------------------------------------------------------------------------------
// Separators

TEST_F(PathTest, LocaliseTurnsSlashesIntoBackslashes)
{
    // Slashes and backslashes may be mixed, a trailing separator is kept, and empty text stays
    // empty.
    const std::pair<const char *, const char *> cases[] = {
        {"D:/setup/data", "D:\\setup\\data"},
        {"/tmp/x", "\\tmp\\x"},
        {"a\\b/c/", "a\\b\\c\\"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto &[in, out] : cases) {
        Str p(in);
        path_localise(p.get());
        EXPECT_EQ(p.text(), out) << in;
    }
    // A default Str has no data; localising it must leave the data pointer null rather than
    // allocate.
    Str none;
    path_localise(none.get());
    EXPECT_EQ(none.get()->data, nullptr);
}

// Every function that takes a path first rewrites the caller's record into backslash form.
TEST_F(PathFileTest, PathTakingFunctionsLocaliseTheCallersRecord)
{
    // Every case's path lies below this regular file, so the file-system calls fail because a path
    // component is not a directory.
    write_file("file", "x");
    // Below a regular file, so every call fails without touching anything.
    const std::string slashed = os("file") + "/sub/name.txt";
    const std::string expected = to_library_form(slashed);

    struct Case
    {
        const char *name;
        std::function<void(str *)> call;
    };
    // path_chdir reports failure as 0 and success as 1, unlike the -1 of mkdir, rmdir and unlink.
    // basename, dirname and ext split only on backslashes, so "name.txt" and "txt" come out only
    // if the slashes were turned first.
    const Case cases[] = {
        {"exists", [](str *p) { EXPECT_FALSE(path_exists(p)); }},
        {"stat",
         [](str *p) {
             struct stat st;
             EXPECT_NE(path_stat(p, &st), 0);
         }},
        {"fopen", [](str *p) { EXPECT_EQ(path_fopen(p, "rb"), nullptr); }},
        {"mkdir", [](str *p) { EXPECT_EQ(path_mkdir(p, 0755), -1); }},
        {"rmdir", [](str *p) { EXPECT_EQ(path_rmdir(p), -1); }},
        {"unlink", [](str *p) { EXPECT_EQ(path_unlink(p), -1); }},
        {"chdir", [](str *p) { EXPECT_EQ(path_chdir(p), 0); }},
        {"basename", [](str *p) { EXPECT_EQ(take(path_basename(p)), "name.txt"); }},
        {"dirname", [&](str *p) { EXPECT_EQ(take(path_dirname(p)), to_library_form(os("file") + "/sub")); }},
        {"ext", [](str *p) { EXPECT_EQ(take(path_ext(p)), "txt"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record per case, so each call starts from the slashed text rather than from what
        // an earlier call left.
        Str p(slashed);
        c.call(p.get());
        // The caller's own record must hold the backslash form afterwards, not just a copy made
        // inside the call.
        EXPECT_EQ(p.text(), expected);
    }

    // A drive-letter path that does not exist on Linux is still rewritten before the lookup fails.
    Str drive("D:/setup");
    EXPECT_FALSE(path_exists(drive.get()));
    EXPECT_EQ(drive.text(), "D:\\setup");
}

// ---------------------------------------------------------------------------------------------
// Joining and cutting; these work on the text as given and do not localise it.

TEST_F(PathSplit, PushJoinsWithExactlyOneSeparator)
{
    struct Case
    {
        const char *path;
        const char *component;
        const char *result;
    };
    // Exactly one backslash ends up between the parts, whether the path ends with one, the
    // component starts with one, both do, or neither does.
    const Case cases[] = {
        {"D:\\setup", "data\\setup.xml", "D:\\setup\\data\\setup.xml"},
        {"D:\\setup\\", "\\data", "D:\\setup\\data"},
        {"D:\\setup\\", "data", "D:\\setup\\data"},
        {"D:\\setup", "\\data", "D:\\setup\\data"},
        {"\\tmp\\x", "file", "\\tmp\\x\\file"},
        {"a/b", "c/d", "a/b\\c/d"}, // no localising
    };
    for (const Case &c : cases) {
        Str p(c.path), item(c.component);
        path_push(p.get(), item.get());
        EXPECT_EQ(p.text(), c.result) << c.path << " + " << c.component;
        // The component record is only read, never changed.
        EXPECT_EQ(item.text(), c.component);
    }

    // Onto a path without text the component stands alone.
    Str empty, item("data\\setup.xml");
    // A Str with no data counts as a path without text.
    path_push(empty.get(), item.get());
    EXPECT_EQ(empty.text(), "data\\setup.xml");

    // An empty or missing component changes nothing.
    Str p("D:\\setup"), nothing(""), no_data;
    // An empty text, a record without data and a null pointer are all ignored.
    path_push(p.get(), nothing.get());
    path_push(p.get(), no_data.get());
    path_push(p.get(), nullptr);
    EXPECT_EQ(p.text(), "D:\\setup");
}

// The mirror of push: the component goes in front with the same single-separator rule.
TEST_F(PathSplit, UnshiftPutsTheComponentInFront)
{
    struct Case
    {
        const char *path;
        const char *component;
        const char *result;
    };
    const Case cases[] = {
        {"data\\setup.xml", "D:\\setup", "D:\\setup\\data\\setup.xml"},
        {"\\data", "D:\\setup\\", "D:\\setup\\data"},
        {"data", "D:\\setup\\", "D:\\setup\\data"},
        {"\\data", "D:\\setup", "D:\\setup\\data"},
    };
    for (const Case &c : cases) {
        Str p(c.path), item(c.component);
        path_unshift(p.get(), item.get());
        EXPECT_EQ(p.text(), c.result) << c.component << " + " << c.path;
    }
}

// pop cuts at the last backslash and returns the cut-off part as a new record the caller releases,
// here through take.
TEST_F(PathSplit, PopAndShiftTakeOneComponentAtATime)
{
    {
        Str p("a\\b\\c.txt");
        EXPECT_EQ(take(path_pop(p.get())), "c.txt");
        EXPECT_EQ(p.text(), "a\\b");
        EXPECT_EQ(take(path_pop(p.get())), "b");
        EXPECT_EQ(p.text(), "a");
        EXPECT_EQ(take(path_pop(p.get())), "a");
        EXPECT_TRUE(str_empty(p.get()));
        // Once the path is empty, pop has nothing to give and returns null.
        EXPECT_EQ(path_pop(p.get()), nullptr);
    }
    {
        // A separator at the very start is not a place to cut: an absolute path ends whole.
        Str p("\\tmp\\x");
        EXPECT_EQ(take(path_pop(p.get())), "x");
        EXPECT_EQ(p.text(), "\\tmp");
        // The leading backslash stays with "tmp" because a cut there would leave an empty first
        // part.
        EXPECT_EQ(take(path_pop(p.get())), "\\tmp");
        EXPECT_TRUE(str_empty(p.get()));
    }
    {
        // Slashes are not separators here.
        Str p("a/b");
        EXPECT_EQ(take(path_pop(p.get())), "a/b");
        EXPECT_TRUE(str_empty(p.get()));
    }
    {
        // shift cuts at the first backslash instead and gives the front component.
        Str p("a\\b\\c.txt");
        EXPECT_EQ(take(path_shift(p.get())), "a");
        EXPECT_EQ(p.text(), "b\\c.txt");
        EXPECT_EQ(take(path_shift(p.get())), "b");
        EXPECT_EQ(p.text(), "c.txt");
        EXPECT_EQ(take(path_shift(p.get())), "c.txt");
        EXPECT_TRUE(str_empty(p.get()));
    }
}

TEST_F(PathSplit, BasenameDirnameAndExtLeaveThePathAlone)
{
    struct Case
    {
        const char *path;
        const char *basename;
        const char *dirname; // "" means an empty result
        const char *ext;
    };
    // ext is the text after the last dot anywhere in the path, so "a.d\\b" gives "d\\b", and a
    // path with no dot gives itself whole.
    const Case cases[] = {
        {"a\\b\\c.txt", "c.txt", "a\\b", "txt"},
        {"D:\\setup\\data\\setup.xml", "setup.xml", "D:\\setup\\data", "xml"},
        {"c.txt", "c.txt", "", "txt"},                   // no separator: whole path, empty directory
        {"a\\b\\noext", "noext", "a\\b", "a\\b\\noext"}, // no dot: the whole path
        {"a.d\\b", "b", "a.d", "d\\b"},                  // a dot in a directory name counts
        {"arc.tar.gz", "arc.tar.gz", "", "gz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Str p(c.path);
        EXPECT_EQ(take(path_basename(p.get())), c.basename);
        EXPECT_EQ(p.text(), c.path);
        // Kept as a raw record because an empty result must be checked with str_empty, not by its
        // text.
        str *dir = path_dirname(p.get());
        if (*c.dirname) {
            EXPECT_EQ(take(dir), c.dirname);
        } else {
            EXPECT_TRUE(str_empty(dir));
            // An empty result is still a record that has to be released.
            str_uninit(dir);
        }
        EXPECT_EQ(p.text(), c.path);
        EXPECT_EQ(take(path_ext(p.get())), c.ext);
        EXPECT_EQ(p.text(), c.path);
    }
}

// ---------------------------------------------------------------------------------------------
// Operating-system form

TEST_F(PathOsForm, UsesSlashesAndDropsTrailingSeparators)
{
    // Any run of trailing separators is dropped, except that a lone "\\" stays as the root "/";
    // non-ASCII UTF-8 bytes pass through unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"\\tmp\\x", "/tmp/x"},
        {"\\tmp\\x\\", "/tmp/x"},
        {"\\tmp\\x\\\\", "/tmp/x"},
        {"\\", "/"},
        {"a\\b.txt", "a/b.txt"},
        {"file", "file"},
        {"\\tmp\\caf\xC3\xA9\\\xE2\x82\xAC.txt", "/tmp/caf\xC3\xA9/\xE2\x82\xAC.txt"}, // UTF-8 kept
    };
    for (const auto &[in, out] : cases) {
        Str p(in);
        // The returned buffer comes from the library allocator and goes back through memory_free,
        // so the leak check sees it returned.
        char *os = path_os_alloc(p.get());
        ASSERT_NE(os, nullptr) << in;
        EXPECT_STREQ(os, out) << in;
        memory_free(os);
    }
    Str empty(""), no_data;
    // Empty text and missing data both give null, so there is no buffer to free.
    EXPECT_EQ(path_os_alloc(empty.get()), nullptr);
    EXPECT_EQ(path_os_alloc(no_data.get()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// File system

TEST_F(PathFileTest, TempDirectoryInLibraryForm)
{
    Str p(os());
    path_localise(p.get());
    EXPECT_EQ(p.text(), lib());
    // The temporary directory is absolute, so its library form starts with a backslash.
    EXPECT_EQ(p.text()[0], '\\');
    EXPECT_TRUE(path_exists(p.get()));
}

TEST_F(PathFileTest, MakeAndRemoveDirectory)
{
    Str sub(lib("sub"));
    EXPECT_FALSE(path_exists(sub.get()));
    EXPECT_EQ(path_mkdir(sub.get(), 0755), 0);
    struct stat st;
    // Checked through ::stat directly, so the result does not rest on the library's own stat.
    ASSERT_EQ(::stat(os("sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(path_exists(sub.get()));
    ASSERT_EQ(path_stat(sub.get(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Making a directory that already exists fails.
    EXPECT_EQ(path_mkdir(sub.get(), 0755), -1); // already there

    // A trailing separator names the same directory.
    Str trailing(lib("sub") + "\\");
    // The trailing separator is dropped in the operating-system form, so this names "sub" itself.
    EXPECT_TRUE(path_exists(trailing.get()));

    // Not removable while it holds a file.
    write_file("sub/inner", "1");
    EXPECT_EQ(path_rmdir(sub.get()), -1);
    // Removed with ::unlink so the library's unlink is not part of this check.
    ASSERT_EQ(::unlink(os("sub/inner").c_str()), 0);

    EXPECT_EQ(path_rmdir(sub.get()), 0);
    EXPECT_FALSE(path_exists(sub.get()));
    // A second removal fails because the directory is gone.
    EXPECT_EQ(path_rmdir(sub.get()), -1);

    // Slash form works too, after localising.
    Str slashed(os("other"));
    EXPECT_EQ(path_mkdir(slashed.get(), 0755), 0);
    // mkdir rewrote the caller's slash-form record into library form in place.
    EXPECT_EQ(slashed.text(), lib("other"));
    EXPECT_EQ(::access(os("other").c_str(), F_OK), 0);
}

TEST_F(PathFileTest, WriteReadStatAndUnlinkAFile)
{
    Str p(lib("data.bin"));
    FILE *out = path_fopen(p.get(), "wb");
    ASSERT_NE(out, nullptr);
    // Descriptors opened through path_fopen must carry close-on-exec in both write and read mode.
    EXPECT_TRUE(fcntl(fileno(out), F_GETFD) & FD_CLOEXEC) << "written file not close-on-exec";
    // The embedded NUL and the terminator both count: 7 + 1 + 5 characters plus the terminator
    // make sizeof content 14.
    const char content[] = "payload\0bytes";
    EXPECT_EQ(std::fwrite(content, 1, sizeof content, out), sizeof content);
    std::fclose(out);

    struct stat st;
    ASSERT_EQ(path_stat(p.get(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, off_t(sizeof content));
    EXPECT_TRUE(path_exists(p.get()));

    FILE *in = path_fopen(p.get(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(fcntl(fileno(in), F_GETFD) & FD_CLOEXEC) << "read file not close-on-exec";
    // Four spare bytes, so a file longer than what was written would show up as a larger fread
    // count.
    char back[sizeof content + 4] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, in), sizeof content);
    EXPECT_EQ(std::memcmp(back, content, sizeof content), 0);
    std::fclose(in);

    EXPECT_EQ(path_unlink(p.get()), 0);
    EXPECT_FALSE(path_exists(p.get()));
    EXPECT_NE(path_stat(p.get(), &st), 0);
    EXPECT_EQ(path_unlink(p.get()), -1);
    // Opening for reading a file that is gone gives null.
    EXPECT_EQ(path_fopen(p.get(), "rb"), nullptr);
}

TEST_F(PathFileTest, NonAsciiNamesReachTheFileSystemAsUtf8)
{
    const std::string name = "caf\xC3\xA9-\xE2\x82\xAC.txt";
    Str p(lib(name));
    FILE *f = path_fopen(p.get(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // ::access with the same bytes in slash form shows the name reached the file system unchanged.
    EXPECT_EQ(::access(os(name).c_str(), F_OK), 0);
    EXPECT_TRUE(path_exists(p.get()));
    EXPECT_EQ(path_unlink(p.get()), 0);
    EXPECT_NE(::access(os(name).c_str(), F_OK), 0);
}

TEST_F(PathFileTest, OpenFailures)
{
    ASSERT_EQ(::mkdir(os("dir").c_str(), 0755), 0);
    write_file("file", "x");

    Str empty(""), no_data;
    // Missing or empty paths fail for reading and for writing alike.
    EXPECT_EQ(path_fopen(empty.get(), "rb"), nullptr);
    EXPECT_EQ(path_fopen(no_data.get(), "wb"), nullptr);

    struct Case
    {
        std::string path;
        const char *mode;
    };
    // Each case must fail: a missing file for reading, a directory in either mode, a name below a
    // regular file, and a new file inside a missing directory.
    const Case cases[] = {
        {lib("missing"), "rb"},
        {lib("dir"), "rb"}, // a directory is not a file, even for reading
        {lib("dir"), "wb"},
        {lib("file") + "\\sub", "wb"},
        {lib("file") + "\\sub", "rb"},
        {lib("missing") + "\\new", "wb"},
    };
    for (const Case &c : cases) {
        Str p(c.path);
        FILE *f = path_fopen(p.get(), c.mode);
        EXPECT_EQ(f, nullptr) << c.path << " " << c.mode;
        // Closed if a case wrongly succeeded, so the failure does not also leave a stream open.
        if (f)
            std::fclose(f);
    }
    // The failed write into "missing\\new" did not create the missing parent.
    EXPECT_EQ(::access(os("missing").c_str(), F_OK), -1);
}

TEST_F(PathFileTest, CallsBelowARegularFileFail)
{
    write_file("file", "x");
    Str p(lib("file") + "\\sub");
    struct stat st;
    EXPECT_FALSE(path_exists(p.get()));
    EXPECT_NE(path_stat(p.get(), &st), 0);
    EXPECT_EQ(path_mkdir(p.get(), 0755), -1);
    EXPECT_EQ(path_rmdir(p.get()), -1);
    EXPECT_EQ(path_unlink(p.get()), -1);
    // Here 0 from path_chdir means the change failed.
    EXPECT_EQ(path_chdir(p.get()), 0);
    // The file itself is not a directory either.
    Str file(lib("file"));
    EXPECT_EQ(path_rmdir(file.get()), -1);
    EXPECT_EQ(path_chdir(file.get()), 0);
}

TEST_F(PathFileTest, ChangeDirectory)
{
    char real[PATH_MAX];
    // realpath resolves any symbolic links in the temporary path, as getcwd reports the resolved
    // directory.
    ASSERT_NE(realpath(os().c_str(), real), nullptr);

    Str p(lib());
    EXPECT_EQ(path_chdir(p.get()), 1);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, real);

    // A relative path is taken from the new working directory.
    ASSERT_EQ(::mkdir(os("inner").c_str(), 0755), 0);
    Str relative("inner");
    // "inner" has no separator, so it is resolved against the working directory set just above.
    EXPECT_EQ(path_chdir(relative.get()), 1);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), std::string(real) + "/inner");

    Str missing(lib("missing"));
    EXPECT_EQ(path_chdir(missing.get()), 0);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A failed change leaves the working directory where it was.
    EXPECT_EQ(std::string(cwd), std::string(real) + "/inner");
}

TEST_F(PathStub, CwdPermissionsAndChmodDoNothing)
{
    // path_cwd gives null rather than a record.
    EXPECT_EQ(path_cwd(), nullptr);

    write_file("file", "x");
    ASSERT_EQ(::chmod(os("file").c_str(), 0640), 0);
    Str p(lib("file"));
    EXPECT_EQ(path_permissions(p.get()), 0);
    // chmod reports 1, yet the mode read back below is still 0640.
    EXPECT_EQ(path_chmod(p.get()), 1);
    struct stat st;
    ASSERT_EQ(::stat(os("file").c_str(), &st), 0);
    // The mask keeps the permission bits and the setuid, setgid and sticky bits and drops the file
    // type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

} // namespace

// Tests of the paytool program, run as a child process the way a user runs it: a tree with
// subdirectories packs and unpacks as it was, unpack --clean also cleans after a failure, a
// file-size limit gives a reported failure instead of a killed process, the custom command tells
// an all-zero area from text, and the command line is parsed as the usage (of one command, too)
// says.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::read_file;
using testsupport::snapshot;
using testsupport::write_file;

struct Outcome
{
    int status = -1; // the exit status, -1 when the process did not exit
    int signal = 0;  // the signal that ended it
    std::string out, err;
};

// Runs a program with the arguments in a working directory, its standard input from a file when
// one is given; a file-size limit applies to the child alone. Its output goes through two files in
// the working directory, removed afterwards.
Outcome run_program(const char *program, const std::vector<std::string> &args, const fs::path &cwd,
                    std::optional<rlim_t> file_size_limit = {}, const fs::path &input = {})
{
    const fs::path out = cwd / ".paytool-out", err = cwd / ".paytool-err";
    const pid_t child = fork();
    if (child == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        const int i = input.empty() ? 0 : open(input.c_str(), O_RDONLY);
        if (i < 0 || dup2(i, 0) < 0)
            _exit(127);
        if (file_size_limit) {
            const struct rlimit limit = {*file_size_limit, *file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        std::vector<char *> argv = {const_cast<char *>(program)};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    Outcome run;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return run;
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    run.out = read_file(out);
    run.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

Outcome paytool(const std::vector<std::string> &args, const fs::path &cwd, std::optional<rlim_t> file_size_limit = {},
                const fs::path &input = {})
{
    return run_program(PAYTOOL, args, cwd, file_size_limit, input);
}

Outcome mksetup(const fs::path &stage, const fs::path &program, const fs::path &out)
{
    return run_program("/bin/bash",
                       {MKSETUP, "--paytool", PAYTOOL, "--program", program.string(), "--stage", stage.string(),
                        "--out", out.string()},
                       stage.parent_path());
}

// The names of a directory's entries.
std::set<std::string> entries(const fs::path &directory)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Counts the regular files below a directory.
size_t files_below(const fs::path &directory)
{
    size_t count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(directory))
        count += entry.is_regular_file();
    return count;
}

std::string describe(const Outcome &run)
{
    return "status " + std::to_string(run.status) + ", signal " + std::to_string(run.signal) + "\nstdout:\n" + run.out +
           "\nstderr:\n" + run.err;
}

// Every test works in a directory of its own: "tree" to pack, "stub" to pack onto, and room beside
// them for outputs.
class PaytoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string dir = makeTempDir("paytool");
        ASSERT_FALSE(dir.empty()) << std::strerror(errno);
        base_ = dir;
        tree_ = base_ / "tree";
        fs::create_directory(tree_);
        write_file(base_ / "stub", "#!/bin/sh\nexit 0\n");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    // Packs the files of the tree, named relative to it, into base_/out.bin.
    Outcome pack(const std::vector<std::string> &files, const std::vector<std::string> &options = {},
                 std::optional<rlim_t> file_size_limit = {})
    {
        std::vector<std::string> args = {"pack", (base_ / "out.bin").string(), "--stub", (base_ / "stub").string()};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), files.begin(), files.end());
        return paytool(args, tree_, file_size_limit);
    }

    fs::path base_, tree_;
};

// A documentation folder, with files of one name at several levels, packs and unpacks as it was:
// each directory gets a group of its own, and each file is taken from its own directory.
TEST_F(PaytoolTest, TreeWithSubdirectoriesUnpacksAsItWas)
{
    const std::map<std::string, std::string> files = {
        {"index.html", "top"},
        {"docs/index.html", "docs"},
        {"docs/img/index.html", "images"},
        {"docs/img/icons/a.png", "icon"},
        {"docs/later.html", "listed after another directory"},
        {"man/man1/index.html", "section 1"},
        {"man/tool.1", "page"},
    };
    for (const auto &[path, content] : files)
        write_file(tree_ / path, content);
    // The man pages are given relative to their group's directory.
    const Outcome packed = pack({"index.html", "docs/img/index.html", "docs/index.html", "docs/img/icons/a.png",
                                 "man1/index.html@man", "tool.1@man", "docs/later.html"},
                                {"--group", "man:man"});
    ASSERT_EQ(packed.status, 0) << describe(packed);

    const fs::path out = base_ / "unpacked";
    fs::create_directory(out);
    const Outcome unpacked = paytool({"unpack", (base_ / "out.bin").string(), out.string()}, base_);
    ASSERT_EQ(unpacked.status, 0) << describe(unpacked);
    EXPECT_EQ(snapshot(out), snapshot(tree_));

    const fs::path again = base_ / "again";
    fs::create_directory(again);
    const Outcome cleaned = paytool({"unpack", "--clean", (base_ / "out.bin").string(), again.string()}, base_);
    EXPECT_EQ(cleaned.status, 0) << describe(cleaned);
    EXPECT_TRUE(fs::is_empty(again)) << describe(cleaned);
}

struct PackRefusal
{
    const char *what;
    std::vector<std::string> files, options;
    int status;
    const char *message;
};

// A file in a directory is taken from below its group's directory only: where it is missing there,
// pack says so instead of taking a file of the same name from elsewhere. A directory's group never
// takes the place of another group.
TEST_F(PaytoolTest, FilesInDirectoriesThatCannotBePackedAsTheyAreRefused)
{
    write_file(tree_ / "index.html", "top");
    write_file(tree_ / "img" / "logo.png", "not the one below docs");
    write_file(tree_ / "docs" / "index.html", "docs");
    write_file(tree_ / "gone.html", "not the one below docs");
    fs::create_symlink("nowhere", tree_ / "docs" / "gone.html");
    write_file(tree_ / "later.html", "not the one below docs");
    const std::vector<PackRefusal> cases = {
        {"missing below the tree", {"help/index.html"}, {}, 1, "cannot find"},
        {"missing below the group's path", {"img/logo.png@docs"}, {"--group", "docs:docs"}, 1, "cannot find"},
        // A directory is read once for the names it holds; what that cannot settle is looked up.
        {"a link to nothing below the tree", {"docs/index.html", "docs/gone.html"}, {}, 1, "cannot find"},
        {"missing in a directory met again after another",
         {"docs/index.html", "img/logo.png", "docs/later.html"},
         {},
         1,
         "cannot find"},
        {"the directory's group name is declared",
         {"docs/index.html"},
         {"--group", "docs:docs"},
         2,
         "which another group has"},
        {"an empty name in the path", {"docs//index.html"}, {}, 2, "empty"},
    };
    for (const PackRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = pack(c.files, c.options);
        EXPECT_EQ(run.status, c.status) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(run);
        EXPECT_FALSE(fs::exists(base_ / "out.bin"));
    }
}

// unpack --clean removes what a failed run made too: here one file cannot be written (a directory
// stands in its place), the others and their directories were written before the run failed.
TEST_F(PaytoolTest, UnpackCleanAlsoCleansAfterAFailure)
{
    write_file(tree_ / "readme.txt", "read me");
    write_file(tree_ / "docs" / "guide.txt", "guide");
    write_file(tree_ / "docs" / "img" / "figure.txt", "figure");
    const Outcome packed = pack({"readme.txt", "guide.txt@docs", "img/figure.txt@docs"}, {"--group", "docs:docs"});
    ASSERT_EQ(packed.status, 0) << describe(packed);

    const fs::path out = base_ / "unpacked";
    fs::create_directories(out / "readme.txt");
    const Outcome run = paytool({"unpack", "--clean", (base_ / "out.bin").string(), out.string()}, base_);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.err, "paytool: could not open output file for write: " + out.string() +
                           "/readme.txt: " + std::strerror(EISDIR) + "\n")
        << describe(run);
    EXPECT_EQ(snapshot(out), (std::map<std::string, std::string>{{"readme.txt", "d"}})) << describe(run);
}

struct LimitCase
{
    const char *what;
    bool unpacking; // else packing
};

// Under a file-size limit a write fails instead of ending the process: the library reports it, the
// tool fails with its result and leaves no partial output behind.
TEST_F(PaytoolTest, FileSizeLimitIsAReportedFailure)
{
    write_file(tree_ / "big.bin", std::string(1 << 20, 'b'));
    const Outcome packed = pack({"big.bin"});
    ASSERT_EQ(packed.status, 0) << describe(packed);
    const std::vector<LimitCase> cases = {{"pack", false}, {"unpack --clean", true}};
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = base_ / "unpacked", output = base_ / "limited.bin";
        fs::create_directories(out);
        const rlim_t limit = 64 * 1024;
        const Outcome run =
            c.unpacking
                ? paytool({"unpack", "--clean", (base_ / "out.bin").string(), out.string()}, base_, limit)
                : paytool({"pack", output.string(), "--stub", (base_ / "stub").string(), "big.bin"}, tree_, limit);
        EXPECT_EQ(run.signal, 0) << describe(run);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << describe(run);
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(fs::is_empty(out));
    }
}

struct CustomCase
{
    const char *what;
    std::string area;
    std::string out; // what custom prints
    bool said_none;  // whether it says that there is no custom data
};

TEST_F(PaytoolTest, CustomTellsAnAllZeroAreaFromText)
{
    write_file(tree_ / "a.txt", "a");
    const std::vector<CustomCase> cases = {
        {"text", std::string("<requirements/>") + std::string(8, '\0'), "<requirements/>\n", false},
        {"all zero", std::string(64, '\0'), "", true},
    };
    for (const CustomCase &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(base_ / "custom.bin", c.area);
        const Outcome packed = pack({"a.txt"}, {"--custom", (base_ / "custom.bin").string()});
        ASSERT_EQ(packed.status, 0) << describe(packed);
        const Outcome run = paytool({"custom", (base_ / "out.bin").string()}, base_);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err.find("has no custom data") != std::string::npos, c.said_none) << describe(run);
    }
}

struct KeptOutputCase
{
    const char *what;
    std::vector<std::string> files;
    std::optional<rlim_t> file_size_limit;
};

// A product team rebuilds its setup: when packing fails, before or while writing, the setup that
// was there stays as it was and nothing written aside is left beside it.
TEST_F(PaytoolTest, AFailedPackLeavesTheEarlierOutputAsItWas)
{
    write_file(tree_ / "big.bin", std::string(1 << 20, 'b'));
    write_file(tree_ / "huge.bin", "");
    fs::resize_file(tree_ / "huge.bin", uint64_t(4) << 30); // sparse: refused before anything is copied
    const std::vector<KeptOutputCase> cases = {
        {"a missing input", {"big.bin", "missing.bin"}, {}},
        {"past 4 GiB", {"big.bin", "huge.bin"}, {}},
        {"a write failing part of the way", {"big.bin"}, 64 * 1024},
    };
    for (const KeptOutputCase &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(base_ / "out.bin", "the earlier setup");
        const Outcome run = pack(c.files, {}, c.file_size_limit);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(read_file(base_ / "out.bin"), "the earlier setup");
        EXPECT_EQ(entries(base_), (std::set<std::string>{"out.bin", "stub", "tree"}));
    }
    const Outcome packed = pack({"big.bin"});
    ASSERT_EQ(packed.status, 0) << describe(packed);
    EXPECT_EQ(fs::file_size(base_ / "out.bin"), fs::file_size(base_ / "stub") + (1 << 20) + 352 + 872 + 76);
    EXPECT_EQ(entries(base_), (std::set<std::string>{"out.bin", "stub", "tree"}));
}

struct StubLinkCase
{
    const char *what;
    void (*link)(const fs::path &stub, const fs::path &output);
    int status;
};

// The program that the payload is appended to belongs to the user: an output that is another name
// of it never changes it.
TEST_F(PaytoolTest, TheStubIsNeverWritten)
{
    write_file(tree_ / "a.txt", "a");
    const std::string program = read_file(base_ / "stub");
    const std::vector<StubLinkCase> cases = {
        {"a hard link", [](const fs::path &stub, const fs::path &output) { fs::create_hard_link(stub, output); }, 0},
        {"a symbolic link", [](const fs::path &stub, const fs::path &output) { fs::create_symlink(stub, output); }, 2},
    };
    for (const StubLinkCase &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(base_ / "out.bin");
        c.link(base_ / "stub", base_ / "out.bin");
        const Outcome run = pack({"a.txt"});
        EXPECT_EQ(run.status, c.status) << describe(run);
        EXPECT_EQ(read_file(base_ / "stub"), program);
    }
}

// A list of more names than a command line holds (about 3.5 MB of arguments; Linux takes 2 MB
// unless the stack limit is raised) packs through --files-from, and through mksetup.sh, which hands
// paytool its list on standard input.
TEST_F(PaytoolTest, AProductOfMoreFilesThanACommandLineHoldsPacks)
{
    constexpr int kFiles = 100000, kDirectories = 100;
    const fs::path stage = base_ / "stage";
    fs::create_directories(stage);
    write_file(stage / "setup.xml", "<setup/>");
    std::ofstream list(base_ / "list.txt");
    for (int d = 0; d < kDirectories; ++d)
        fs::create_directories(stage / "docs" / ("d" + std::to_string(d)));
    for (int i = 0; i < kFiles; ++i) {
        const std::string name =
            "docs/d" + std::to_string(i % kDirectories) + "/file-" + std::to_string(1000000 + i) + ".txt";
        const int fd = open((stage / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(write(fd, name.data(), name.size()), ssize_t(name.size()));
        close(fd);
        list << name << '\n';
    }
    list.close();

    const Outcome packed = paytool({"pack", (base_ / "out.bin").string(), "--stub", (base_ / "stub").string(),
                                    "--files-from", (base_ / "list.txt").string()},
                                   stage);
    ASSERT_EQ(packed.status, 0) << describe(packed);
    fs::permissions(base_ / "stub", fs::perms::owner_all);
    write_file(base_ / "setup.tmp", "a file of the user's");
    const Outcome made = mksetup(stage, base_ / "stub", base_ / "setup");
    ASSERT_EQ(made.status, 0) << describe(made);
    EXPECT_EQ(read_file(base_ / "setup.tmp"), "a file of the user's");

    for (const auto &[payload, count] : {std::pair<std::string, size_t>{"out.bin", kFiles}, {"setup", kFiles + 1}}) {
        SCOPED_TRACE(payload);
        const fs::path out = base_ / ("unpacked-" + payload);
        fs::create_directory(out);
        const Outcome unpacked = paytool({"unpack", (base_ / payload).string(), out.string()}, base_);
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(files_below(out), count);
        const std::string last = "d99/file-1099999.txt";
        EXPECT_EQ(read_file(out / "docs" / last), "docs/" + last);
        fs::remove_all(out);
    }
}

// Entries on standard input, ended by zero bytes (find -print0), may hold any character but the
// zero byte, a line end included; an empty list packs nothing and says so.
TEST_F(PaytoolTest, FilesFromStandardInputEndedByZeroBytes)
{
    write_file(tree_ / "two\nlines.txt", "two lines");
    write_file(tree_ / "docs" / "a b.txt", "blank");
    write_file(base_ / "list", std::string("two\nlines.txt\0docs/a b.txt\0", 28));
    const std::vector<std::string> args = {
        "pack", (base_ / "out.bin").string(), "--stub", (base_ / "stub").string(), "--files-from", "-", "--null"};
    const Outcome packed = paytool(args, tree_, {}, base_ / "list");
    ASSERT_EQ(packed.status, 0) << describe(packed);
    const fs::path out = base_ / "unpacked";
    fs::create_directory(out);
    const Outcome unpacked = paytool({"unpack", (base_ / "out.bin").string(), out.string()}, base_);
    ASSERT_EQ(unpacked.status, 0) << describe(unpacked);
    EXPECT_EQ(snapshot(out), snapshot(tree_));

    write_file(base_ / "list", "");
    fs::remove(base_ / "out.bin");
    const Outcome empty = paytool(args, tree_, {}, base_ / "list");
    EXPECT_EQ(empty.status, 2) << describe(empty);
    EXPECT_FALSE(fs::exists(base_ / "out.bin"));
}

// Help for one command shows that command's part of the usage only, wherever --help stands, and
// runs nothing: a pack with --help among its arguments writes no output.
struct HelpCase
{
    std::vector<std::string> args;
    const char *shown;
};

TEST_F(PaytoolTest, HelpForOneCommandShowsItsUsageAndRunsNothing)
{
    write_file(tree_ / "a.txt", "a");
    const std::string out = (base_ / "out.bin").string(), stub = (base_ / "stub").string();
    const std::vector<HelpCase> cases = {
        {{"help", "pack"}, "paytool pack OUT"},
        {{"pack", "--help"}, "paytool pack OUT"},
        {{"pack", out, "--stub", stub, "a.txt", "-h"}, "paytool pack OUT"},
        {{"unpack", out, base_.string(), "--help"}, "paytool unpack [--clean]"},
        {{"help", "custom"}, "paytool custom PAYLOAD"},
    };
    for (const HelpCase &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome run = paytool(c.args, tree_);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out.rfind(std::string("usage:\n  ") + c.shown, 0), 0u) << describe(run);
        EXPECT_EQ(run.out.find("paytool list"), std::string::npos) << describe(run);
        EXPECT_FALSE(fs::exists(base_ / "out.bin"));
    }
    const Outcome whole = paytool({"help"}, tree_);
    EXPECT_EQ(whole.status, 0) << describe(whole);
    for (const char *command : {"pack", "list", "unpack", "clean", "custom", "--version"})
        EXPECT_NE(whole.out.find(std::string("  paytool ") + command), std::string::npos) << command;
    const Outcome unknown = paytool({"help", "nosuch"}, tree_);
    EXPECT_EQ(unknown.status, 2) << describe(unknown);
    EXPECT_NE(unknown.err.find("unknown command \"nosuch\""), std::string::npos) << describe(unknown);
}

TEST_F(PaytoolTest, VersionIsTheProjects)
{
    const Outcome run = paytool({"--version"}, tree_);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "paytool " PROJECT_VERSION "\n");
}

// Options stand anywhere among the positional arguments and "--" ends them, so a file whose name
// begins with a dash packs; a command line the tool cannot use is refused with status 2 and the
// argument named as given.
struct CommandLineCase
{
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *message;
};

TEST_F(PaytoolTest, CommandLinesAreParsedAsTheUsageSays)
{
    write_file(tree_ / "a.txt", "a");
    write_file(tree_ / "-dash.txt", "dash");
    const std::string out = (base_ / "out.bin").string(), stub = (base_ / "stub").string();
    const std::vector<CommandLineCase> cases = {
        {"options after the files", {"pack", out, "a.txt", "--stub", stub}, 0, ""},
        {"a dash file after --", {"pack", out, "--stub", stub, "--", "-dash.txt"}, 0, ""},
        {"the output after an option", {"pack", "--stub", stub, out, "a.txt"}, 2, "pack needs the output file first"},
        {"a value missing", {"pack", out, "a.txt", "--stub"}, 2, "--stub needs a value"},
        {"an unknown option", {"pack", out, "--stub", stub, "--bogus=1", "a.txt"}, 2, "unknown option --bogus=1"},
        {"a value given to a flag", {"pack", out, "--stub", stub, "--null=1", "a.txt"}, 2, "unknown option --null=1"},
        {"another command's option", {"clean", "--clean", out, base_.string()}, 2, "unknown option --clean"},
    };
    for (const CommandLineCase &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(base_ / "out.bin");
        const Outcome run = paytool(c.args, tree_);
        EXPECT_EQ(run.status, c.status) << describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(run);
        EXPECT_EQ(fs::exists(base_ / "out.bin"), c.status == 0);
    }
}

// mksetup.sh touches no file but the one it is given: a failed run leaves the earlier setup, and
// neither run touches a file named like a temporary of it.
TEST_F(PaytoolTest, MksetupWritesOnlyItsOutput)
{
    const fs::path stage = base_ / "stage";
    write_file(stage / "setup.xml", "<setup/>");
    write_file(stage / "docs" / "a-name-far-too-long-for-a-payload.txt", "long");
    fs::permissions(base_ / "stub", fs::perms::owner_all);
    write_file(base_ / "setup", "the earlier setup");
    write_file(base_ / "setup.tmp", "a file of the user's");
    const Outcome failed = mksetup(stage, base_ / "stub", base_ / "setup");
    EXPECT_NE(failed.status, 0) << describe(failed);
    EXPECT_EQ(read_file(base_ / "setup"), "the earlier setup");

    fs::rename(stage / "docs" / "a-name-far-too-long-for-a-payload.txt", stage / "docs" / "short.txt");
    const Outcome made = mksetup(stage, base_ / "stub", base_ / "setup");
    ASSERT_EQ(made.status, 0) << describe(made);
    EXPECT_EQ(read_file(base_ / "setup.tmp"), "a file of the user's");
    EXPECT_EQ(entries(base_), (std::set<std::string>{"setup", "setup.tmp", "stage", "stub", "tree"}));
    const Outcome listed = paytool({"list", (base_ / "setup").string()}, base_);
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_NE(listed.out.find("short.txt"), std::string::npos) << describe(listed);
}

// Each fault is one line of the tool's own, that says what failed and why in the system's words,
// names paths as the user wrote them, and holds no internal result number.
struct MessageCase
{
    const char *what;
    std::function<void(const fs::path &base, const fs::path &tree)> prepare;
    std::vector<std::string> args; // "OUT" and "STUB" stand for the output and the stub
    int status;
    std::string said; // the whole standard error, or with out the expected start of standard output
    bool out = false;
};

TEST_F(PaytoolTest, EachFaultIsOneLineThatSaysWhy)
{
    const auto none = [](const fs::path &, const fs::path &) {};
    const std::vector<MessageCase> cases = {
        {"a missing input",
         none,
         {"pack", "OUT", "--stub", "STUB", "missing.txt"},
         1,
         "paytool: cannot find \"missing.txt\"; looked for \"./missing.txt\"\n"},
        {"a missing input of a group with a path",
         none,
         {"pack", "OUT", "--stub", "STUB", "--group", "man:man", "tool.1@man"},
         1,
         "paytool: cannot find \"tool.1\"; looked for \"./tool.1\", \"man/tool.1\"\n"},
        {"an output that cannot be written",
         none,
         {"pack", "STUB/out.bin", "--stub", "STUB", "a.txt"},
         1,
         "paytool: could not open output file for write: STUB/out.bin: " + std::string(std::strerror(ENOTDIR)) + "\n"},
        {"a full disk",
         none,
         {"pack", "/dev/full", "--stub", "STUB", "a.txt"},
         1,
         "paytool: could not write output file: /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {"an input that cannot be read, named as written",
         [](const fs::path &, const fs::path &tree) { fs::create_directories(tree / "docs" / "d2.txt"); },
         {"pack", "OUT", "--stub", "STUB", "docs/d2.txt"},
         1,
         "paytool: could not open payload file for read: docs/d2.txt: " + std::string(std::strerror(EISDIR)) + "\n"},
        {"an unknown option where a command stands",
         none,
         {"--versio"},
         2,
         "paytool: unknown option \"--versio\"\n(paytool --help shows the usage)\n"},
        {"an unknown command",
         none,
         {"versio"},
         2,
         "paytool: unknown command \"versio\"\n(paytool --help shows the usage)\n"},
        {"one file in one group",
         none,
         {"pack", "OUT", "--stub", "STUB", "a.txt"},
         0,
         "packed 1 file in 1 group (1 byte, 0 bytes of custom data)",
         true},
        {"two files",
         none,
         {"pack", "OUT", "--stub", "STUB", "a.txt", "b.txt"},
         0,
         "packed 2 files in 1 group (3 bytes",
         true},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = base_ / "case", tree = base / "tree";
        fs::remove_all(base);
        fs::create_directories(tree);
        write_file(base / "stub", "#!/bin/sh\n");
        write_file(tree / "a.txt", "a");
        write_file(tree / "b.txt", "bb");
        c.prepare(base, tree);
        const auto replaced = [&](std::string text) {
            for (const auto &[from, to] : {std::pair<std::string, std::string>{"OUT", (base / "out.bin").string()},
                                           {"STUB", (base / "stub").string()}})
                for (size_t at; (at = text.find(from)) != std::string::npos;)
                    text.replace(at, from.size(), to);
            return text;
        };
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(replaced(arg));
        const Outcome run = paytool(args, tree);
        EXPECT_EQ(run.status, c.status) << describe(run);
        if (c.out) {
            EXPECT_EQ(run.out.rfind(c.said, 0), 0u) << describe(run);
            EXPECT_EQ(run.err, "") << describe(run);
        } else {
            EXPECT_EQ(run.err, replaced(c.said)) << describe(run);
        }
        EXPECT_EQ(run.err.find("result"), std::string::npos) << describe(run);
        if (c.status != 0) {
            EXPECT_EQ(entries(base), (std::set<std::string>{"stub", "tree"})) << describe(run);
        }
    }
}

// A pack killed where the file system has no unnamed files leaves its partial output beside OUT,
// named ".OUT.PID.XXXXXX" after its process. Whatever next works on OUT removes such a file once its
// writer is gone, and only that: a partial whose writer lives, or that another file's name, stays.
TEST_F(PaytoolTest, APartialStrandedByAKilledPackIsRemovedByTheNextRun)
{
    write_file(tree_ / "a.txt", "a");
    ASSERT_EQ(pack({"a.txt"}).status, 0);
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string stranded = ".out.bin." + std::to_string(gone) + ".aB3dE9";
    const std::string alive = ".out.bin." + std::to_string(getpid()) + ".aB3dE9";
    const std::string other = ".other.bin." + std::to_string(gone) + ".aB3dE9";
    write_file(base_ / alive, "being written");
    write_file(base_ / other, "another output's");
    const fs::path unpacked = base_ / "unpacked";
    fs::create_directory(unpacked);
    const std::vector<std::pair<const char *, std::vector<std::string>>> runs = {
        {"pack", {"pack", (base_ / "out.bin").string(), "--stub", (base_ / "stub").string(), "a.txt"}},
        {"list", {"list", (base_ / "out.bin").string()}},
        {"unpack", {"unpack", (base_ / "out.bin").string(), unpacked.string()}},
    };
    for (const auto &[what, args] : runs) {
        SCOPED_TRACE(what);
        write_file(base_ / stranded, std::string(4096, 'p'));
        const Outcome run = paytool(args, tree_);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.err, "paytool: removed \"" + stranded + "\", left beside \"" + (base_ / "out.bin").string() +
                               "\" by a pack that was interrupted\n");
        EXPECT_EQ(entries(base_), (std::set<std::string>{"out.bin", "stub", "tree", "unpacked", alive, other}));
    }
}

} // namespace

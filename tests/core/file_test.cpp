// File entries and their settings, file lists, the executable locator and the application directory
// (also of the probe program started as a separate process).
#include <gtest/gtest.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "core/noxfile.h"
#include "core/noxpluginbase.h"
#include "io/noxprocess.h"
#include "io/noxregkey.h"
#include "platform/settingsstore.h"
#include "support/registryfixture.h"

namespace {

// Adds a temporary tree for the files tests create. It also restores the working directory, which
// several tests change.
class FileTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // If the temporary directory could not be made, every created path would point nowhere, so
        // the test stops here.
        ASSERT_TRUE(fTree.isValid());
        fPreviousDirectory = QDir::currentPath();
    }
    void TearDown() override
    {
        // Restored before the base teardown, so later tests resolve relative paths and empty
        // search-path entries against the original directory.
        QDir::setCurrent(fPreviousDirectory);
        RegistryFixture::TearDown();
    }

    // Creates a file below the tree; executable or not.
    QString make(const QString &relative, bool executable)
    {
        // Parent directories are made first, so nested names such as "first/prog" work. The
        // absolute path is returned so it can be compared with what lists report.
        QString path = fTree.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // Both kinds get owner read/write and read for group and others. Only executables also get
        // execute for all three classes, which is what the locator is expected to check.
        QFile::Permissions read = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        file.setPermissions(executable ? read | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther : read);
        return QFileInfo(path).absoluteFilePath();
    }

    // Flattens a list to absolute paths in list order, so a comparison checks order as well as
    // content.
    static QStringList paths(const TNoxFileList &list)
    {
        QStringList result;
        for (const TNoxFile *file : list)
            result << file->absPath();
        return result;
    }

    QTemporaryDir fTree;
    QString fPreviousDirectory;
};

// settingsKey turns "/" and "." into "_", so "/x/a.b" gives "_x_a_b". The file reads the global
// entries "<key>_disable" and "<key>_comment". The key of "/opt/tool/v1.2/bin/run" is therefore
// "_opt_tool_v1_2_bin_run".
TEST_F(FileTest, SettingsAreGlobalEntriesNamedAfterThePath)
{
    TNoxFile probe(QStringLiteral("/x/a.b"));
    EXPECT_EQ(probe.settingsKey(), QStringLiteral("_x_a_b"));

    TNoxPluginBase::writeGlobalEntry(QStringLiteral("_opt_tool_v1.2_bin_run_disable"), QStringLiteral("1"), false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("_opt_tool_v1.2_bin_run_comment"), QStringLiteral("old"), false);
    // The dot of "v1.2" is replaced too: the entries above are not the file's.
    TNoxFile file(QStringLiteral("/opt/tool/v1.2/bin/run"));
    // With no entries of its own, the file counts as enabled and its comment is null, not empty.
    EXPECT_TRUE(file.enabled());
    EXPECT_TRUE(file.comment().isNull());

    TNoxPluginBase::writeGlobalEntry(QStringLiteral("_opt_tool_v1_2_bin_run_disable"), QStringLiteral("1"), false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("_opt_tool_v1_2_bin_run_comment"), QStringLiteral("kept"), false);
    TNoxFile configured(QStringLiteral("/opt/tool/v1.2/bin/run"));
    EXPECT_FALSE(configured.enabled());
    EXPECT_EQ(configured.comment(), QStringLiteral("kept"));
}

// The setters write straight to persistent storage with no explicit save. A separate store then
// reads the comment, and "1" for the disabled flag, in the global group.
TEST_F(FileTest, ChangedSettingsArePersistent)
{
    TNoxFile file(QStringLiteral("/srv/app"));
    file.setComment(QStringLiteral("the server"));
    file.setEnabled(false);
    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/_srv_app_comment")), QStringLiteral("the server"));
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/_srv_app_disable")), QStringLiteral("1"));
}

// add returns the new entry, or nullptr when the list already holds the same absolute path.
// "/tmp/./Tool" normalizes to "/tmp/Tool", while "/tmp/tool" differs only in case and is kept. The
// test frees the entries itself with qDeleteAll.
TEST_F(FileTest, ListsHoldEachPathOnceWithCase)
{
    TNoxFileList list;
    TNoxFile *first = list.add(QStringLiteral("/tmp/Tool"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list.add(QStringLiteral("/tmp/Tool")), nullptr);
    EXPECT_EQ(list.add(QStringLiteral("/tmp/./Tool")), nullptr) << "the same absolute path";
    EXPECT_NE(list.add(QStringLiteral("/tmp/tool")), nullptr) << "another file on this system";
    EXPECT_EQ(list.size(), 2);
    qDeleteAll(list);
}

// A list built with true keeps its entries sorted. The entry constructed with 2000 as its second
// argument sorts after the three added by path alone, although its name "alpha" would come first.
// Among those three, "alpha" precedes "beta", and "/a/beta" precedes "/z/beta".
TEST_F(FileTest, SortedListsOrderByTypeNameAndPath)
{
    TNoxFileList list(true);
    auto *late = new TNoxFile(QStringLiteral("/b/alpha"), 2000);
    list.insert(late);
    for (const char *path : {"/z/beta", "/a/beta", "/m/alpha"})
        list.add(QString::fromLatin1(path));
    EXPECT_EQ(paths(list), (QStringList{QStringLiteral("/m/alpha"), QStringLiteral("/a/beta"),
                                        QStringLiteral("/z/beta"), QStringLiteral("/b/alpha")}));
    qDeleteAll(list);
}

// The directories are searched in the order given. In "first", "prog" is not executable and
// "prog.exe" is a directory, so both are passed over. "prog.com" there links to "second/prog",
// which is listed at that first place and not again when "second" is reached. The empty entry then
// adds "current/prog", and "second" adds only "prog.pl".
TEST_F(FileTest, ExecutableSearchFollowsThePathWithItsEmptyEntry)
{
    make(QStringLiteral("first/prog"), false); // not executable: passed over
    QString current = make(QStringLiteral("current/prog"), true);
    QString script = make(QStringLiteral("second/prog.pl"), true);
    QString second = make(QStringLiteral("second/prog"), true);
    QDir().mkpath(fTree.filePath(QStringLiteral("first/prog.exe"))); // a directory is no program
    // A link to a program already on the path is listed at its first place only.
    ASSERT_TRUE(QFile::link(second, fTree.filePath(QStringLiteral("first/prog.com"))));
    // The empty search-path entry is expected to mean the working directory, so that directory
    // must be set before the search.
    QDir::setCurrent(fTree.filePath(QStringLiteral("current")));

    TNoxExecutableList list;
    TNoxExecutableLocator locator(&list, QStringLiteral("prog"));
    locator.setSearchPath(
        QStringList{fTree.filePath(QStringLiteral("first")), QString(), fTree.filePath(QStringLiteral("second"))});
    locator.search();
    EXPECT_EQ(paths(list), (QStringList{second, current, script}));
    qDeleteAll(list);
}

// Each relative target is resolved from its link's own directory, and links are followed until a
// non-link is reached. A chain ending at an executable yields that file's canonical path. A loop,
// or a link to a missing file, yields an empty list.
TEST_F(FileTest, LinksAreFollowedToTheEndOfTheirChain)
{
    // The canonical path removes any links in the temporary directory's own path, so the
    // expectation matches a fully resolved result.
    const QString real = QFileInfo(make(QStringLiteral("b/real"), true)).canonicalFilePath();
    QDir().mkpath(fTree.filePath(QStringLiteral("a")));
    const struct
    {
        const char *link;
        const char *target;
    } links[] = {
        {"a/chain", "../b/mid"}, {"b/mid", "real"}, // relative targets, each from its link's directory
        {"a/loop", "loop2"},     {"a/loop2", "loop"}, {"a/dangling", "../b/missing"},
    };
    for (const auto &l : links)
        ASSERT_TRUE(QFile::link(QLatin1String(l.target), fTree.filePath(QLatin1String(l.link))));

    const struct
    {
        const char *program;
        QStringList expected;
    } cases[] = {
        {"chain", {real}},
        {"loop", {}},
        {"dangling", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        TNoxExecutableList list;
        TNoxExecutableLocator locator(&list, QLatin1String(c.program));
        locator.setSearchPath(fTree.filePath(QStringLiteral("a")));
        locator.search();
        EXPECT_EQ(paths(list).join(u':').toStdString(), c.expected.join(u':').toStdString());
        qDeleteAll(list);
    }
}

// With no search path set, search reads PATH. The first PATH entry does not exist and contributes
// nothing, and the value read is kept as the locator's searchPath.
TEST_F(FileTest, AnEmptySearchPathIsThePathVariable)
{
    QString program = make(QStringLiteral("bin/kavix-probe"), true);
    qputenv("PATH", (fTree.filePath(QStringLiteral("nowhere")) + u':' + QFileInfo(program).absolutePath()).toUtf8());
    TNoxExecutableList list;
    TNoxExecutableLocator locator(&list, QStringLiteral("kavix-probe"));
    locator.search();
    EXPECT_EQ(paths(list), QStringList{program});
    EXPECT_EQ(locator.searchPath(), qEnvironmentVariable("PATH")) << "kept for later searches";
    qDeleteAll(list);
}

// A path is registered under the App Paths key for "prog.exe". A new locator starts with
// useAppPaths false. With it set, the registered file comes before the one found along the search
// path. Without it, only the search path counts.
TEST_F(FileTest, AppPathsAreConsultedOnlyWhenAsked)
{
    QString registered = make(QStringLiteral("elsewhere/prog"), true);
    QString onPath = make(QStringLiteral("bin/prog"), true);
    TRegKey appPaths(HKEY_LOCAL_MACHINE,
                     QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\prog.exe"));
    ASSERT_EQ(appPaths.create(), ERROR_SUCCESS);
    ASSERT_EQ(appPaths.writeString(QString(), registered), ERROR_SUCCESS);

    for (bool useAppPaths : {false, true}) {
        SCOPED_TRACE(useAppPaths);
        TNoxExecutableList list;
        TNoxExecutableLocator locator(&list, QStringLiteral("prog"));
        EXPECT_FALSE(locator.useAppPaths());
        locator.setUseAppPaths(useAppPaths);
        locator.setSearchPath(fTree.filePath(QStringLiteral("bin")));
        locator.search();
        EXPECT_EQ(paths(list), useAppPaths ? (QStringList{registered, onPath}) : (QStringList{onPath}));
        qDeleteAll(list);
    }
}

// The object name marks processes made by this factory, so the test can tell them from processes
// made another way.
TNoxProcess *makeTaggedProcess(const QString &program, QObject *parent)
{
    auto *process = new TNoxProcess(program, parent);
    process->setObjectName(QStringLiteral("tagged"));
    return process;
}

// setProgram gives found entries a process type and a description text. createProcess first looks
// for a factory by process type. With the type cleared, it falls back to the file's base name
// "runner". With no matching factory, the process is made without the tag. In every case the
// process gets the file's full path and the given parent.
TEST_F(FileTest, FoundProgramsTakeTheDescriptionAndMakeTheirProcess)
{
    QString program = make(QStringLiteral("bin/runner"), true);
    TNoxExecutableList list;
    TNoxExecutableLocator locator(&list, QStringLiteral("runner"));
    locator.setProgram(QStringLiteral("runner"), QStringLiteral("tagged-kind"), QStringLiteral("The runner"));
    locator.setSearchPath(fTree.filePath(QStringLiteral("bin")));
    locator.search();
    ASSERT_EQ(list.size(), 1);
    auto *executable = dynamic_cast<TNoxExecutable *>(list.first());
    ASSERT_NE(executable, nullptr);
    EXPECT_EQ(executable->processType(), QStringLiteral("tagged-kind"));
    EXPECT_EQ(executable->text(), QStringLiteral("The runner"));

    QObject owner;
    TNoxProcess::registerProcessFactory(QStringLiteral("tagged-kind"), makeTaggedProcess);
    // The processes made here are children of owner, so they go away when owner is destroyed at
    // the end of the test.
    TNoxProcess *process = executable->createProcess(&owner);
    EXPECT_EQ(process->objectName(), QStringLiteral("tagged"));
    EXPECT_EQ(process->program(), program);
    EXPECT_EQ(process->parent(), &owner);

    executable->setProcessType(QString());
    TNoxProcess::registerProcessFactory(QStringLiteral("runner"), makeTaggedProcess);
    EXPECT_EQ(executable->createProcess(&owner)->objectName(), QStringLiteral("tagged")) << "by base name";
    TNoxProcess::unregisterProcessFactory(QStringLiteral("runner"));
    EXPECT_NE(executable->createProcess(&owner)->objectName(), QStringLiteral("tagged"));
    // The factories are registered through static calls, so both are removed again to keep them
    // from later tests.
    TNoxProcess::unregisterProcessFactory(QStringLiteral("tagged-kind"));
    qDeleteAll(list);
}

// The expected directory is that of /proc/self/exe, the running executable, with links resolved.
// noxAppPath has no trailing slash and keeps its value after the working directory changes.
TEST_F(FileTest, TheApplicationDirectoryIsTheProgramsOwn)
{
    QString expected = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    expected = QFileInfo(expected).absolutePath();
    QString appPath = noxAppPath();
    EXPECT_EQ(QFileInfo(appPath).canonicalFilePath(), expected);
    EXPECT_FALSE(appPath.endsWith(u'/'));
    QDir::setCurrent(fTree.path());
    EXPECT_EQ(noxAppPath(), appPath) << "computed once";
}

// The probe program started in the ways a user starts a program, each time with a file of the
// program's name in the working directory that has nothing to do with it, and a file beside it
// named as the kernel names a program file that was removed.
TEST_F(FileTest, TheApplicationDirectoryIsWhereTheRunningFileIs)
{
    const QString bin = fTree.filePath(QStringLiteral("bin"));
    const QString program = QDir(bin).filePath(QStringLiteral("probe"));
    // Copies the built probe and gives the copy the probe's own permissions, so the copy can be
    // run.
    const auto install = [&](const QString &target) {
        return QFile::copy(QStringLiteral(NOX_APPPATH_PROBE), target) &&
               QFile::setPermissions(target, QFile::permissions(QStringLiteral(NOX_APPPATH_PROBE)));
    };
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(install(program));
    const QString work = QFileInfo(make(QStringLiteral("work/probe"), true)).absolutePath();
    ASSERT_TRUE(QDir().mkpath(fTree.filePath(QStringLiteral("a"))));
    ASSERT_TRUE(QDir().mkpath(fTree.filePath(QStringLiteral("b"))));
    // a/chain leads through ../b/mid to bin/probe: two links, the first with a relative target.
    ASSERT_TRUE(QFile::link(QStringLiteral("../b/mid"), fTree.filePath(QStringLiteral("a/chain"))));
    ASSERT_TRUE(QFile::link(program, fTree.filePath(QStringLiteral("b/mid"))));
    make(QStringLiteral("bin/probe (deleted)"), true);
    // The expected directory is canonical because the temporary directory's path may itself
    // contain links.
    const QString expected = QFileInfo(bin).canonicalFilePath();
    const QString installed = QDir(expected).filePath(QStringLiteral("probe"));

    // In every case the probe's first line must be the canonical "bin". The second line is what
    // executablePath reports, which is empty only when the file was replaced and the probe was
    // named without a path.
    const struct
    {
        const char *label;
        QString program;
        QStringList arguments;
        bool replaced;      // the program's file is replaced by a new copy while it runs
        QString executable; // what Kernel::executablePath() says
    } cases[] = {
        {"through a chain of links", fTree.filePath(QStringLiteral("a/chain")), {}, false, installed},
        {"by bare name along PATH", QStringLiteral("/usr/bin/env"), {QStringLiteral("probe")}, false, installed},
        // The kernel cannot tell, and a bare name tells nothing: found along PATH again.
        {"by bare name, replaced while it runs",
         QStringLiteral("/usr/bin/env"),
         {QStringLiteral("probe"), QStringLiteral("wait")},
         true,
         QString()},
        {"by its path, replaced while it runs", program, {QStringLiteral("wait")}, true, installed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // PATH holds only "bin", so "env probe" finds the copy there rather than the unrelated
        // "work/probe" in the working directory.
        environment.insert(QStringLiteral("PATH"), bin);
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(work);
        probe.start(c.program, c.arguments);
        ASSERT_TRUE(probe.waitForStarted(20000));
        // Once the probe reports "ready", a new copy is written beside the program and renamed
        // over it. This replaces the file while the probe runs. "go" then ends the probe's wait on
        // its standard input.
        if (c.replaced) {
            ASSERT_TRUE(probe.waitForReadyRead(20000));
            ASSERT_EQ(probe.readLine().trimmed(), QByteArray("ready"));
            const QString next = program + QStringLiteral(".new");
            ASSERT_TRUE(install(next));
            // rename swaps the directory entry in one step: the path always names a file, while
            // the running process keeps the file it started from.
            ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(program).constData()), 0);
            probe.write("go\n");
        }
        ASSERT_TRUE(probe.waitForFinished(20000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().constData();
        const QList<QByteArray> lines = probe.readAllStandardOutput().split('\n');
        ASSERT_GE(lines.size(), 2);
        // Compared as std::string so that a failure prints both paths.
        EXPECT_EQ(QString::fromLocal8Bit(lines.at(0)).toStdString(), expected.toStdString());
        EXPECT_EQ(QString::fromLocal8Bit(lines.at(1)).toStdString(), c.executable.toStdString());
    }
}

} // namespace

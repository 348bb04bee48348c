// The built program as separate processes: one instance per executable path whatever the
// environment of each start, a second start that ends at once (also without any display), copies at
// other paths and paths longer than 255 characters, a crash of the running instance, and a clean
// end on SIGTERM. Each test runs its own copy of the program, so that tests running at the same
// time never meet each other's instance.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <ostream>
#include <signal.h>
#include <vector>

#include "platform/instance.h"
#include "setup/stp.h"
#include "support/casename.h"
#include "support/testapplication.h"

namespace {

// Generous bounds; a test that needs them has failed.
constexpr int kStartBoundMs = 20000;
constexpr int kEndBoundMs = 20000;

const QString kProgram = QStringLiteral(NOX_SETUP_PROGRAM);

class ProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { testApplication<QCoreApplication>(); }

    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fProgram = copyTo(fDir.filePath(QStringLiteral("bin")));
        ASSERT_FALSE(fProgram.isEmpty());
        fEnvironment = QProcessEnvironment::systemEnvironment();
        fEnvironment.insert(QStringLiteral("NOX_REGISTRY"), fDir.filePath(QStringLiteral("registry.sqlite3")));
        fEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void TearDown() override
    {
        for (const auto &process : fProcesses) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kEndBoundMs);
            }
        }
        // The instance files of this test's copies, which no process uses any more.
        for (const QString &copy : std::as_const(fCopies)) {
            const QString socket = socketOf(copy);
            QFile::remove(socket);
            QFile::remove(socket.chopped(5) + QStringLiteral(".lock"));
        }
    }

    QProcess *start(const QString &program, const QProcessEnvironment &environment)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProgram(program);
        process->start();
        fProcesses.push_back(std::move(process));
        return fProcesses.back().get();
    }
    QProcess *start(const QString &program) { return start(program, fEnvironment); }

    // The environment of a session without any display, and without a platform chosen for Qt.
    QProcessEnvironment withoutDisplay() const
    {
        QProcessEnvironment environment = fEnvironment;
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        return environment;
    }

    static QString socketOf(const QString &program)
    {
        return Instance::socketPath(Instance::nameFor(QFileInfo(program).canonicalFilePath()));
    }

    // Whether the instance of program is up: its window is built and it answers on its socket.
    static bool listening(QProcess *process, const QString &program)
    {
        return QTest::qWaitFor(
                   [&] {
                       if (process->state() == QProcess::NotRunning)
                           return true;
                       QLocalSocket probe;
                       probe.connectToServer(socketOf(program));
                       const bool up = probe.waitForConnected(200);
                       probe.abort();
                       return up;
                   },
                   kStartBoundMs) &&
               process->state() == QProcess::Running;
    }

    // Ends a running instance as the system does at logout: SIGTERM. True when it ended cleanly,
    // telling that nothing was installed: cancelled, or failed when the program, which carries no
    // setup files, had already found that it has no configuration.
    static bool terminate(QProcess *process)
    {
        process->terminate();
        return process->waitForFinished(kEndBoundMs) && process->exitStatus() == QProcess::NormalExit &&
               (process->exitCode() == int(StpOutcome::Cancelled) || process->exitCode() == int(StpOutcome::Failed));
    }

    // A copy of the program at dir/setup.
    QString copyTo(const QString &dir)
    {
        const QString target = QDir(dir).filePath(QStringLiteral("setup"));
        if (!QDir().mkpath(dir) || !QFile::copy(kProgram, target))
            return QString();
        QFile::setPermissions(target, QFile::permissions(kProgram));
        fCopies.append(target);
        return target;
    }

    QTemporaryDir fDir;
    // This test's copy of the program, and every copy made.
    QString fProgram;
    QStringList fCopies;
    QProcessEnvironment fEnvironment;
    std::vector<std::unique_ptr<QProcess>> fProcesses;
};

struct SecondStartCase
{
    const char *label;
    bool display; // whether the second start has a platform to show windows on
};

void PrintTo(const SecondStartCase &c, std::ostream *out)
{
    *out << c.label;
}

class SecondStartTest : public ProgramTest, public ::testing::WithParamInterface<SecondStartCase>
{};

TEST_P(SecondStartTest, EndsAtOnceWithoutAWindow)
{
    QProcess *first = start(fProgram);
    ASSERT_TRUE(listening(first, fProgram)) << first->readAllStandardError().constData();

    QProcess *second = start(fProgram, GetParam().display ? fEnvironment : withoutDisplay());
    ASSERT_TRUE(second->waitForFinished(kEndBoundMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // Nothing of the toolkit's windowing was started: it would complain without a display.
    EXPECT_EQ(second->readAllStandardError(), QByteArray());
    EXPECT_EQ(first->state(), QProcess::Running);

    EXPECT_TRUE(terminate(first));
}

INSTANTIATE_TEST_SUITE_P(Platforms, SecondStartTest,
                         ::testing::Values(SecondStartCase{"Offscreen", true}, SecondStartCase{"NoDisplay", false}),
                         caseName<SecondStartCase>);

TEST_F(ProgramTest, StartsOfOneFileShareOneInstanceWhateverTheirEnvironment)
{
    QStringList dirs;
    for (const char *name : {"run-a", "run-b", "tmp-a", "tmp-b", "link"}) {
        dirs << fDir.filePath(QLatin1String(name));
        ASSERT_TRUE(QDir().mkpath(dirs.last()));
        ASSERT_TRUE(QFile::setPermissions(dirs.last(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QString link = QDir(dirs.at(4)).filePath(QStringLiteral("setup"));
    ASSERT_TRUE(QFile::link(fProgram, link));
    const auto environment = [this](const QString &runtime, const QString &temporary) {
        QProcessEnvironment result = fEnvironment;
        result.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        result.remove(QStringLiteral("TMPDIR"));
        if (!runtime.isEmpty())
            result.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        if (!temporary.isEmpty())
            result.insert(QStringLiteral("TMPDIR"), temporary);
        return result;
    };
    QProcess *first = start(fProgram, environment(dirs.at(0), dirs.at(2)));
    ASSERT_TRUE(listening(first, fProgram)) << first->readAllStandardError().constData();

    const struct
    {
        const char *label;
        QString program;
        QProcessEnvironment environment;
    } seconds[] = {
        {"another session's runtime and temporary directories", fProgram, environment(dirs.at(1), dirs.at(3))},
        {"neither set, as a scheduled job starts", fProgram, environment(QString(), QString())},
        {"through a link to the program", link, environment(dirs.at(0), dirs.at(2))},
    };
    for (const auto &c : seconds) {
        SCOPED_TRACE(c.label);
        QProcess *second = start(c.program, c.environment);
        ASSERT_TRUE(second->waitForFinished(kEndBoundMs)) << "the second start runs as an instance of its own";
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_EQ(second->readAllStandardError(), QByteArray());
        EXPECT_EQ(first->state(), QProcess::Running);
    }
    EXPECT_TRUE(terminate(first));
}

TEST_F(ProgramTest, ACopyAtAnotherPathRunsAsItsOwnInstance)
{
    const QString copy = copyTo(fDir.filePath(QStringLiteral("elsewhere")));
    ASSERT_FALSE(copy.isEmpty());
    QProcess *original = start(fProgram);
    ASSERT_TRUE(listening(original, fProgram));
    QProcess *other = start(copy);
    ASSERT_TRUE(listening(other, copy)) << other->readAllStandardError().constData();
    EXPECT_TRUE(terminate(other));
    EXPECT_TRUE(terminate(original));
}

TEST_F(ProgramTest, PathsThatDifferOnlyBeyond255CharactersHaveTheirOwnInstances)
{
    // Two directories below one long common part: their full paths differ only after character 255.
    QString common = fDir.path();
    while (common.size() < 300)
        common += QStringLiteral("/") + QString(60, u'd');
    const QString one = copyTo(common + QStringLiteral("/one"));
    const QString two = copyTo(common + QStringLiteral("/two"));
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(two.isEmpty());
    ASSERT_EQ(one.left(255), two.left(255));

    QProcess *first = start(one);
    ASSERT_TRUE(listening(first, one));
    QProcess *second = start(two);
    EXPECT_TRUE(listening(second, two)) << "the second path was taken for a second start of the first";
    EXPECT_TRUE(terminate(second));
    EXPECT_TRUE(terminate(first));
}

TEST_F(ProgramTest, TheGuardIsReleasedWhenTheRunningInstanceCrashes)
{
    QProcess *crashed = start(fProgram);
    ASSERT_TRUE(listening(crashed, fProgram));
    ::kill(pid_t(crashed->processId()), SIGKILL);
    ASSERT_TRUE(crashed->waitForFinished(kEndBoundMs));
    EXPECT_EQ(crashed->exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(QFile::exists(socketOf(fProgram))) << "the crash leaves its socket file behind";

    QProcess *next = start(fProgram);
    ASSERT_TRUE(listening(next, fProgram)) << "a new start runs and listens in the old socket's place";
    QProcess *second = start(fProgram);
    ASSERT_TRUE(second->waitForFinished(kEndBoundMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(next->state(), QProcess::Running);
    EXPECT_TRUE(terminate(next));
}

TEST_F(ProgramTest, TerminationEndsTheProgramCleanlyAndFreesThePath)
{
    QProcess *first = start(fProgram);
    ASSERT_TRUE(listening(first, fProgram));
    EXPECT_TRUE(terminate(first));
    EXPECT_FALSE(QFile::exists(socketOf(fProgram)));

    QProcess *again = start(fProgram);
    EXPECT_TRUE(listening(again, fProgram));
    EXPECT_TRUE(terminate(again));
}

// A machine on which the window cannot open: the program says why in one line and ends with its
// own status, instead of the toolkit's abort.
struct NoWindowCase
{
    const char *label;
    std::vector<std::pair<const char *, QString>> environment; // set; an empty value unsets
    const char *says;                                          // part of the one line
};

void PrintTo(const NoWindowCase &c, std::ostream *out)
{
    *out << c.label;
}

class NoWindowTest : public ProgramTest, public ::testing::WithParamInterface<NoWindowCase>
{};

TEST_P(NoWindowTest, SaysWhatIsMissingInOneLine)
{
    QProcessEnvironment environment = withoutDisplay();
    for (const auto &[name, value] : GetParam().environment) {
        if (value.isEmpty())
            environment.remove(QString::fromLatin1(name));
        else
            environment.insert(QString::fromLatin1(name), value);
    }
    QProcess *run = start(fProgram, environment);
    ASSERT_TRUE(run->waitForFinished(kEndBoundMs));
    EXPECT_EQ(run->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run->exitCode(), 4);
    const QList<QByteArray> lines = run->readAllStandardError().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').constData();
    EXPECT_TRUE(lines.first().startsWith("setup: ")) << lines.first().constData();
    EXPECT_TRUE(lines.first().contains(GetParam().says)) << lines.first().constData();
    // Ended before it took anything: the next start of the same file runs.
    QProcess *next = start(fProgram);
    EXPECT_TRUE(listening(next, fProgram));
    EXPECT_TRUE(terminate(next));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NoWindowTest,
    ::testing::Values(NoWindowCase{"NoDisplayNamed", {}, "DISPLAY is not set"},
                      // A display that nobody serves: the toolkit's own reason.
                      NoWindowCase{"DisplayNotAnswering",
                                   {{"DISPLAY", QStringLiteral(":7391")}, {"QT_QPA_PLATFORM", QStringLiteral("xcb")}},
                                   "could not connect to display"},
                      NoWindowCase{"PluginLibraryMissing",
                                   {{"DISPLAY", QStringLiteral(":7391")},
                                    {"QT_QPA_PLATFORM_PLUGIN_PATH", QStringLiteral(NOX_BROKEN_PLATFORMS)}},
                                   "needs libkavixabsent.so, which is missing"}),
    caseName<NoWindowCase>);

} // namespace

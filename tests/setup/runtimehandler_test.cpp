// The runtime installer handler: a shell script plays the runtime's installer, records its
// arguments and working directory, and ends with a chosen exit code or by a signal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <memory>
#include <ostream>

#include "setup/stpmanager.h"
#include "setup/stpmsiruntimehandler.h"
#include "setupfixture.h"

namespace {

// The installer's directory has a blank in its name.
const char kInstallerDir[] = "runtime dir";
const char kInstallerName[] = "instmsi.sh";

class RuntimeHandlerTest : public SetupFixture
{
protected:
    // Writes the installer script with the given last command and a configuration that names it;
    // version null leaves the parameter out. Returns the handler.
    TStpInstMsiHandler *load(const QString &ending, const char *version = nullptr, const QString &extra = QString())
    {
        writeInstaller(ending);
        QString component = QStringLiteral("<component><handler>msiRuntime</handler><installer>%1/%2</installer>")
                                .arg(QLatin1String(kInstallerDir), QLatin1String(kInstallerName));
        if (version)
            component += QStringLiteral("<version>%1</version>").arg(QString::fromUtf8(version));
        fManager = std::make_unique<TStpManager>(fWork.path());
        component += QStringLiteral("</component>") + extra;
        fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"), component));
        EXPECT_TRUE(fManager->isConfigured()) << fManager->message().toStdString();
        return qobject_cast<TStpInstMsiHandler *>(fManager->handlerAt(0));
    }
    QString installerDir() const { return fWork.filePath(QString::fromLatin1(kInstallerDir)); }
    QString installerPath() const { return installerDir() + u'/' + QString::fromLatin1(kInstallerName); }
    // The script records its argument count, each argument and its working directory.
    void writeInstaller(const QString &ending,
                        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
    {
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd -P; }"
                                              " > \"${0%/*}/record.txt\"\n") +
                               ending + u'\n';
        writeFile(QString::fromLatin1(kInstallerDir) + u'/' + QString::fromLatin1(kInstallerName), script.toUtf8());
        ASSERT_TRUE(QFile::setPermissions(installerPath(), permissions));
    }
    // What the script recorded: the count, the arguments and the directory, one per line.
    QStringList record() const
    {
        QFile file(installerDir() + QStringLiteral("/record.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Runs the handler of a component being installed, which must fail with the one fatal message;
    // the number of times it reported aborted().
    static int expectFatal(TStpHandler *handler, const QString &message)
    {
        handler->setState(STP::Installing);
        QSignalSpy messages(handler, &TStpHandler::exceptionMessage);
        QSignalSpy aborted(handler, &TStpHandler::aborted);
        EXPECT_FALSE(handler->setup());
        EXPECT_EQ(messages.size(), 1);
        const QVariant type = messages.isEmpty() ? QVariant() : messages.at(0).at(0);
        EXPECT_EQ(type.value<STP::eMessageType>(), STP::Fatal);
        EXPECT_EQ(handler->message(), message);
        return int(aborted.size());
    }

    std::unique_ptr<TStpManager> fManager;
};

struct ExitCase
{
    const char *label;
    const char *version; // null: no "version" parameter
    const char *ending;  // the script's last command
    const char *switches;
    STP::eStatus state;
    bool result;
    bool reboot;
    // The fatal message after the installer's path, or null for none.
    const char *message = nullptr;
};

void PrintTo(const ExitCase &c, std::ostream *out)
{
    *out << c.label;
}

class ExitTest : public RuntimeHandlerTest, public ::testing::WithParamInterface<ExitCase>
{};

TEST_P(ExitTest, RunsTheInstallerInItsDirectoryAndReadsItsEnd)
{
    const ExitCase &c = GetParam();
    TStpInstMsiHandler *handler = load(QString::fromUtf8(c.ending), c.version);
    ASSERT_NE(handler, nullptr);
    const QString workingDirectory = QDir::currentPath();
    QSignalSpy states(handler, &TStpHandler::stateChange);
    QSignalSpy aborted(handler, &TStpHandler::aborted);
    QSignalSpy messages(handler, &TStpHandler::exceptionMessage);

    EXPECT_EQ(handler->setup(), c.result);
    EXPECT_EQ(handler->state(), c.state);
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.at(0).at(0).value<STP::eStatus>(), c.state);
    EXPECT_EQ(aborted.size(), c.result ? 0 : 1);
    if (c.message) {
        // A failure tells what ended the installer.
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages.at(0).at(0).value<STP::eMessageType>(), STP::Fatal);
        EXPECT_EQ(handler->message(),
                  QStringLiteral("The installer ") + installerPath() + QString::fromUtf8(c.message));
    } else {
        EXPECT_EQ(messages.size(), 0);
    }
    EXPECT_EQ(fManager->needReboot(), c.reboot);
    // One argument, the switches; the installer's own directory to work in; ours unchanged.
    EXPECT_EQ(record(),
              QStringList({QStringLiteral("1"), QString::fromUtf8(c.switches), QDir(installerDir()).canonicalPath()}));
    EXPECT_EQ(QDir::currentPath(), workingDirectory);
}

const char kLong[] = "/c:msiinst /delayrebootq";

INSTANTIATE_TEST_SUITE_P(
    Ends, ExitTest,
    ::testing::Values(
        ExitCase{"Success", nullptr, "exit 0", kLong, STP::Installed, true, false},
        ExitCase{"OldVersionIsQuiet", "1.1", "exit 0", "/q", STP::Installed, true, false},
        ExitCase{"VersionTwo", "2.0", "exit 0", kLong, STP::Installed, true, false},
        ExitCase{"LaterVersion", "2.5", "exit 0", kLong, STP::Installed, true, false},
        ExitCase{"VersionThatIsNoNumber", "two", "exit 0", "/q", STP::Installed, true, false},
        // 3010 leaves the script as 194, the low byte.
        ExitCase{"RebootRequested", nullptr, "exit 3010", kLong, STP::Installed, true, true},
        ExitCase{"RebootAsLowByte", nullptr, "exit 194", kLong, STP::Installed, true, true},
        // 1603 leaves the script as 67.
        ExitCase{"FatalError", nullptr, "exit 1603", kLong, STP::Failed, false, false, " ended with exit code 67."},
        ExitCase{"ExitOne", nullptr, "exit 1", kLong, STP::Failed, false, false, " ended with exit code 1."},
        ExitCase{"Crash", nullptr, "kill -SEGV $$", kLong, STP::Failed, false, false,
                 " was ended by signal 11 (Segmentation fault)."},
        ExitCase{"Killed", nullptr, "kill -KILL $$", kLong, STP::Failed, false, false,
                 " was ended by signal 9 (Killed)."}),
    [](const auto &test) { return std::string(test.param.label); });

TEST_F(RuntimeHandlerTest, AnInstallerThatCannotBeFoundIsFatalAndLeavesTheState)
{
    // With a "root" element a file found nowhere resolves to nothing.
    fManager = std::make_unique<TStpManager>(fWork.path());
    fManager->setConfigPath(writeSetup(
        QStringLiteral("setup.xml"),
        QStringLiteral("<root>.</root><component><handler>msiRuntime</handler><installer>none.exe</installer>"
                       "</component>")));
    TStpHandler *handler = fManager->handlerAt(0);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(expectFatal(handler, QStringLiteral("Could not locate instmsi executable (none.exe)")), 0);
    EXPECT_EQ(handler->state(), STP::Installing);
}

TEST_F(RuntimeHandlerTest, AnInstallerThatCannotStartFailsTheComponent)
{
    TStpInstMsiHandler *handler = load(QStringLiteral("exit 0"));
    ASSERT_NE(handler, nullptr);
    // Without any execute permission not even root can run it.
    writeInstaller(QStringLiteral("exit 0"), QFile::ReadOwner | QFile::WriteOwner);
    handler->setState(STP::Installing);
    QSignalSpy messages(handler, &TStpHandler::exceptionMessage);
    EXPECT_FALSE(handler->setup());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).value<STP::eMessageType>(), STP::Fatal);
    // The file itself, and the system's reason.
    EXPECT_TRUE(handler->message().startsWith(
        QStringLiteral("Could not launch Microsoft Installer Runtime installation (%1): ").arg(installerPath())))
        << handler->message().toStdString();
    EXPECT_TRUE(handler->message().endsWith(QStringLiteral("Permission denied."))) << handler->message().toStdString();
    EXPECT_EQ(handler->state(), STP::Failed);
    EXPECT_TRUE(record().isEmpty());
}

TEST_F(RuntimeHandlerTest, TheWindowKeepsReactingWhileTheInstallerRuns)
{
    // The installer waits (at most ten seconds) for a file that only a timer of the event loop makes.
    TStpInstMsiHandler *handler = load(QStringLiteral("n=0\n"
                                                      "while [ ! -e go ]; do\n"
                                                      "  n=$((n + 1)); [ $n -gt 200 ] && exit 1; sleep 0.05\n"
                                                      "done\n"
                                                      "exit 0"));
    ASSERT_NE(handler, nullptr);
    const QString go = installerDir() + QStringLiteral("/go");
    QTimer::singleShot(0, [&] { QFile(go).open(QIODevice::WriteOnly); });
    EXPECT_TRUE(handler->setup());
    EXPECT_EQ(handler->state(), STP::Installed);
}

TEST_F(RuntimeHandlerTest, TheProgramClosingMeanwhileStillWaitsForTheInstaller)
{
    TStpInstMsiHandler *handler = load(QStringLiteral("n=0\n"
                                                      "while [ ! -e go ]; do\n"
                                                      "  n=$((n + 1)); [ $n -gt 200 ] && exit 1; sleep 0.05\n"
                                                      "done\n"
                                                      "exit 3010"));
    ASSERT_NE(handler, nullptr);
    const QString go = installerDir() + QStringLiteral("/go");
    // The run starts from the application's own loop, as in the program; quitting ends every event
    // loop, the handler's too, and the file then lets the installer end.
    bool result = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            QCoreApplication::quit();
            QFile(go).open(QIODevice::WriteOnly);
        });
        result = handler->setup();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(result);
    EXPECT_EQ(handler->state(), STP::Installed);
    EXPECT_TRUE(fManager->needReboot());
}

TEST_F(RuntimeHandlerTest, ASecondRunReusesTheProcessObject)
{
    TStpInstMsiHandler *handler = load(QStringLiteral("exit 0"));
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler->setup());
    writeInstaller(QStringLiteral("exit 1603"));
    EXPECT_FALSE(handler->setup());
    EXPECT_EQ(handler->state(), STP::Failed);
    EXPECT_EQ(handler->findChildren<QProcess *>().size(), 1);
    EXPECT_FALSE(handler->remove());
}

TEST_F(RuntimeHandlerTest, ARebootRequestEndsTheRunBeforeTheNextComponent)
{
    load(QStringLiteral("exit 3010"), nullptr,
         QStringLiteral("<component><handler>scripted</handler><display_name>next</display_name></component>"));
    ASSERT_EQ(fManager->handlerCount(), 2);
    EXPECT_EQ(fManager->start(), StpRunResult::Succeeded);
    EXPECT_TRUE(fManager->needReboot());
    EXPECT_EQ(fManager->handlerAt(0)->state(), STP::Installed);
    EXPECT_TRUE(TScriptedHandler::runLog().isEmpty());
}

} // namespace

// The sample product's setup executable as real processes, driven through its pages by the wizard
// driver plug-in: a whole installation with its records and clean-up; the statistics file; a
// second run over an installed product, also with a patch chosen; a second start while the first
// runs; a package that fails; a component of a handler that is not known; a cancel during a
// package, from the installer's window, from the wizard and by a stop signal; a slow unpack ended
// at once; requirements that no volume meets; a restart request; and the whole run in Japanese.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <csignal>

#include "e2efixture.h"
#include "io/noxregkey.h"
#include "platform/kernel.h"
#include "installer/msiproducts.h"
#include "installer/msiservice.h"
#include "setup/stp.h"
#include "support/testapplication.h"

namespace {

const QString kProductCode = QStringLiteral("{3D2C1B0A-5F4E-4D6C-8B7A-1029384756A1}");
const QString kSamplesCode = QStringLiteral("{4E3D2C1B-6A5F-4E7D-9C8B-2130495867B1}");
const QString kGalleryCode = QStringLiteral("{5F4E3D2C-7B6A-4F8E-AD9C-3241506978C1}");
const QString kInstallPathKey = QStringLiteral("Software\\Kavix\\Larkspan\\3.1\\Setup\\InstallPath");

const QString kComponentPage = QStringLiteral("StpComponentPage");
const QString kListPage = QStringLiteral("StpListPage");

// The files of the two packages below the product's folder, with the sources they come from.
const QList<QPair<QString, QString>> kPackageFiles = {
    {QStringLiteral("readme.txt"), QStringLiteral("larkspan/readme.txt")},
    {QStringLiteral("bin/larkspan.sh"), QStringLiteral("larkspan/bin/larkspan.sh")},
    {QStringLiteral("etc/larkspan.conf"), QStringLiteral("larkspan/etc/larkspan.conf")},
    {QStringLiteral("share/templates/default.tpl"), QStringLiteral("larkspan/share/templates/default.tpl")},
    {QStringLiteral("samples/hello/hello.lsp"), QStringLiteral("samples/hello/hello.lsp")},
    {QStringLiteral("samples/hello/readme.txt"), QStringLiteral("samples/hello/readme.txt")},
    {QStringLiteral("samples/charts/quarters.lsp"), QStringLiteral("samples/charts/quarters.lsp")},
};

QString stringValue(const QString &keyPath, const QString &name)
{
    TRegKey key(HKEY_LOCAL_MACHINE, keyPath, KEY_READ);
    QString value;
    return key.open() == ERROR_SUCCESS && key.readString(name, value, 1024) == ERROR_SUCCESS ? value : QString();
}

// Adds a last component, "Larkspan extras", of its own group, that installs the package.
void addExtras(QString &setupXml, const QString &installer)
{
    setupXml.replace(QStringLiteral("</setup>"), QStringLiteral(R"(  <component>
    <handler>msi</handler>
    <display_name>Larkspan extras</display_name>
    <group>Extras</group>
    <ui>none</ui>
    <installer>%1</installer>
  </component>
</setup>)")
                                                     .arg(installer));
}

bool installed(const QString &code, MsiProductRecord *record = nullptr)
{
    Registry::reset(); // what the setup process wrote, read as a new process would
    MsiProductRecord scratch;
    return MsiProducts::read(code, record ? record : &scratch) == ERROR_SUCCESS;
}

class SetupEndToEnd : public SetupSandbox
{
protected:
    static void SetUpTestSuite() { testApplication<QCoreApplication>(); }

    // The sample's setup, run to its end with the statistics file asked for.
    RunResult runSample(const QProcessEnvironment &env)
    {
        return run(fSetup, {QStringLiteral("-p"), QStringLiteral("stats=") + path("stats.txt")}, env);
    }

    void SetUp() override
    {
        SetupSandbox::SetUp();
        fSetup = copySetup(QStringLiteral(NOX_SAMPLE_SETUP), QStringLiteral("larkspan-setup"));
        ASSERT_FALSE(fSetup.isEmpty());
    }

    // The list page's last record: after the run, with "Done".
    static QJsonObject finalListPage(const DriverLog &log)
    {
        const QList<QJsonObject> list = log.pages(kListPage);
        return list.isEmpty() ? QJsonObject() : list.last();
    }

    QString fSetup;
};

TEST_F(SetupEndToEnd, InstallsEverythingRecordsItAndCleansUp)
{
    const QString out = path("out");
    const RunResult result = runSample(environment(out));
    ASSERT_TRUE(result.normalExit) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    // Diagnostics go to the trace, which is off: nothing of them reaches the user's terminal.
    EXPECT_FALSE(result.output.contains(QStringLiteral("defaulting to"))) << result.output.toStdString();
    const DriverLog log(out + QStringLiteral("/driver.log"));
    ASSERT_TRUE(log.exists());

    // The component page offers the four components, one group each, named from setup.xml.
    const QList<QJsonObject> chooser = log.pages(kComponentPage);
    ASSERT_FALSE(chooser.isEmpty()) << log.pageNames().join(u' ').toStdString();
    EXPECT_EQ(DriverLog::rows(chooser.first(), 0),
              QStringList({QStringLiteral("Runtime"), QStringLiteral("Program"), QStringLiteral("Samples"),
                           QStringLiteral("Documentation")}));
    EXPECT_EQ(DriverLog::rows(chooser.first(), 1),
              QStringList({QStringLiteral("Installer runtime 2.0"), QStringLiteral("Larkspan 3.1"),
                           QStringLiteral("Larkspan samples"), QStringLiteral("Larkspan documentation")}));
    EXPECT_TRUE(DriverLog::labels(chooser.first()).join(u'\n').contains(QStringLiteral("Larkspan 3.1")));

    // The list page stays after the run ("display_status" is "always") with every row and "Done".
    const QJsonObject list = finalListPage(log);
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(DriverLog::rows(list, 0),
              QStringList({QStringLiteral("Installer runtime 2.0"), QStringLiteral("Larkspan 3.1"),
                           QStringLiteral("Larkspan samples"), QStringLiteral("Larkspan documentation")}));
    EXPECT_TRUE(DriverLog::button(list, QStringLiteral("pbNext")).value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(DriverLog::label(list, QStringLiteral("fpHead")).contains(QStringLiteral("has finished installing")));

    // Both packages: every file in place with its source's bytes, and each product recorded.
    for (const auto &[installedFile, source] : kPackageFiles)
        EXPECT_EQ(contents(programFolder() + u'/' + installedFile),
                  contents(QStringLiteral(NOX_SAMPLE_SOURCE "/files/") + source))
            << installedFile.toStdString();
    MsiProductRecord record;
    ASSERT_TRUE(installed(kProductCode, &record));
    EXPECT_EQ(record.name, QStringLiteral("Larkspan"));
    EXPECT_EQ(record.version, QStringLiteral("3.1.0"));
    EXPECT_EQ(record.files.size(), 4);
    ASSERT_TRUE(installed(kSamplesCode, &record));
    EXPECT_EQ(record.files.size(), 3);

    // The runtime's installer ran with the switches of version 2.0.
    const QByteArray runtime = contents(drive() + QStringLiteral("/Windows/System32/msiruntime.txt"));
    EXPECT_TRUE(runtime.contains("switches: /c:msiinst /delayrebootq")) << runtime.toStdString();

    // The documentation tree, folders kept, in the proposed place, which the registry records.
    const QString help = home() + QStringLiteral("/Help");
    EXPECT_EQ(filesBelow(help), filesBelow(QStringLiteral(NOX_SAMPLE_SOURCE "/Help")));
    EXPECT_EQ(contents(help + QStringLiteral("/ref/cmd/larkspan.html")),
              contents(QStringLiteral(NOX_SAMPLE_SOURCE "/Help/ref/cmd/larkspan.html")));
    Registry::reset();
    EXPECT_EQ(QDir::cleanPath(stringValue(kInstallPathKey, QStringLiteral("MIREFOLD_INSTALL_LOCATION"))), help);

    // Nothing that was unpacked stays in the temporary folder.
    EXPECT_EQ(filesBelow(temporary()), QStringList());
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The setup executable alone in a folder of its own, the driver plug-in beside it, and nothing of
// the build within the loader's reach: it installs the sample, and the libraries that it maps
// are the system's only.
TEST_F(SetupEndToEnd, RunsWhereItWasNotBuilt)
{
    const QString plugins = path("plugins/generic");
    ASSERT_TRUE(QDir().mkpath(plugins));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NOX_PLUGIN_DIR "/generic/libnoxwizarddriver.so"),
                            plugins + QStringLiteral("/libnoxwizarddriver.so")));
    const QString out = path("out");
    QProcessEnvironment env = environment(out);
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), path("plugins"));
    for (const char *name : {"LD_LIBRARY_PATH", "LD_PRELOAD"})
        env.remove(QString::fromLatin1(name));

    const RunResult result = runSample(env);
    ASSERT_TRUE(result.normalExit) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_FALSE(contents(programFolder() + QStringLiteral("/readme.txt")).isEmpty());

    const DriverLog log(out + QStringLiteral("/driver.log"));
    ASSERT_TRUE(log.exists());
    const QJsonArray libraries = log.entries().first().value(QStringLiteral("libraries")).toArray();
    ASSERT_FALSE(libraries.isEmpty());
    bool driverMapped = false;
    for (const QJsonValue &library : libraries) {
        const QString file = library.toString();
        EXPECT_FALSE(file.startsWith(QStringLiteral(NOX_BUILD_DIR "/"))) << file.toStdString();
        EXPECT_FALSE(QFileInfo(file).fileName().startsWith(QStringLiteral("libnox_"))) << file.toStdString();
        driverMapped = driverMapped || file.startsWith(plugins);
    }
    EXPECT_TRUE(driverMapped);
}

// A plug-in library built against the exported interface only loads into the setup program and
// registers with the program's own manager: its classes derive from the program's framework, and
// no library of the framework is mapped beside it.
TEST_F(SetupEndToEnd, APluginLibraryLoadsAgainstTheProgramsInterface)
{
    const QString out = path("out");
    QProcessEnvironment env = environment(out);
    env.insert(QStringLiteral("NOX_DRIVER_LOAD"), QStringLiteral(NOX_TESTTASK_LIBRARY));
    const RunResult result = runSample(env);
    ASSERT_TRUE(result.normalExit) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();

    const DriverLog log(out + QStringLiteral("/driver.log"));
    QJsonObject loaded;
    for (const QJsonObject &entry : log.entries())
        if (entry.value(QStringLiteral("event")).toString() == QLatin1String("plugin"))
            loaded = entry;
    ASSERT_FALSE(loaded.isEmpty()) << result.output.toStdString();
    EXPECT_TRUE(loaded.value(QStringLiteral("loaded")).toBool()) << result.output.toStdString();
    const QJsonArray plugins = loaded.value(QStringLiteral("plugins")).toArray();
    EXPECT_TRUE(plugins.contains(QStringLiteral("Setup")));
    EXPECT_TRUE(plugins.contains(QStringLiteral("TestTask")));
    EXPECT_TRUE(loaded.value(QStringLiteral("frameworkClasses")).toBool());
    bool testTaskMapped = false;
    for (const QJsonValue &library : loaded.value(QStringLiteral("libraries")).toArray()) {
        const QString name = QFileInfo(library.toString()).fileName();
        EXPECT_FALSE(name.startsWith(QStringLiteral("libnox_"))) << name.toStdString();
        testTaskMapped = testTaskMapped || name == QLatin1String("qvz_testtask.so");
    }
    EXPECT_TRUE(testTaskMapped);
}

TEST_F(SetupEndToEnd, WritesTheStatisticsFileThatTheCommandLineNames)
{
    const QString out = path("out");
    ASSERT_EQ(runSample(environment(out)).exitCode, 0);
    // The statistics: the header, an empty line, one line of seven fields per volume.
    QFile stats(path("stats.txt"));
    ASSERT_TRUE(stats.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(stats.readAll()).split(u'\n');
    ASSERT_GE(lines.size(), 18);
    EXPECT_EQ(lines.first(), QStringLiteral("# This file contains disk file usage statistics for Larkspan 3.1"));
    EXPECT_EQ(lines.at(14), QStringLiteral("#---------------------------------------"));
    EXPECT_EQ(lines.at(15), QString());
    const QRegularExpression data(QStringLiteral(
        R"(^(\S+) (\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d) (-?\d+) (\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d) (-?\d+) (-?\d+) (\d+)$)"));
    int volumes = 0;
    bool rootListed = false;
    for (qsizetype i = 16; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        const QRegularExpressionMatch match = data.match(lines.at(i));
        ASSERT_TRUE(match.hasMatch()) << lines.at(i).toStdString();
        EXPECT_GE(match.captured(7).toInt(), 2) << "the run's samples and the last one";
        rootListed = rootListed || match.captured(1) == QLatin1String("/");
        ++volumes;
    }
    EXPECT_GE(volumes, 1);
    EXPECT_TRUE(rootListed);
}

TEST_F(SetupEndToEnd, SecondRunFindsEverythingInstalled)
{
    const QString first = path("out");
    ASSERT_EQ(runSample(environment(first)).exitCode, 0);
    ASSERT_TRUE(installed(kProductCode));
    ASSERT_TRUE(installed(kSamplesCode));
    // Taken away so that a second run of the runtime's installer would show.
    ASSERT_TRUE(QFile::remove(drive() + QStringLiteral("/Windows/System32/msiruntime.txt")));
    const QStringList installedFiles = filesBelow(drive());

    const QString second = path("out2");
    const RunResult result = runSample(environment(second));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    const DriverLog log(second + QStringLiteral("/driver.log"));
    const QJsonObject list = finalListPage(log);
    ASSERT_FALSE(list.isEmpty()) << log.pageNames().join(u' ').toStdString();
    EXPECT_EQ(DriverLog::label(list, QStringLiteral("fpHead")), QStringLiteral("Larkspan is up to date."));
    // The documentation is there: nobody is asked where to put it.
    EXPECT_TRUE(log.pages(QStringLiteral("StpGetDestinationPage")).isEmpty())
        << log.pageNames().join(u' ').toStdString();
    EXPECT_EQ(filesBelow(drive()), installedFiles) << "nothing was installed again";
    EXPECT_FALSE(QFile::exists(drive() + QStringLiteral("/Windows/System32/msiruntime.txt")));
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A component whose handler this program does not know: the run says which, on the page and on
// standard error, installs nothing and ends as for a configuration that cannot be read.
TEST_F(SetupEndToEnd, AComponentWithAnUnknownHandlerIsNamedAndEndsWithOne)
{
    // Packed unchecked: kavix-mksetup refuses a handler that it does not know.
    const QString setup = buildVariant(
        QStringLiteral("msix-setup"),
        [](QString &text) {
            text.replace(QStringLiteral("<handler>mirefoldinstaller</handler>"),
                         QStringLiteral("<handler>msix</handler>"));
        },
        {}, QStringLiteral(NOX_SAMPLE_SOURCE "/requirements.xml"), false);
    ASSERT_FALSE(setup.isEmpty());
    const QString out = path("out");
    const RunResult result = run(setup, {}, environment(out));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, int(StpOutcome::Failed)) << result.output.toStdString();
    const QString named = QStringLiteral("component \"Larkspan documentation\" names the handler \"msix\"");
    EXPECT_TRUE(result.output.contains(named)) << result.output.toStdString();
    const DriverLog log(out + QStringLiteral("/driver.log"));
    const QJsonObject list = finalListPage(log);
    ASSERT_FALSE(list.isEmpty()) << log.pageNames().join(u' ').toStdString();
    EXPECT_TRUE(DriverLog::label(list, QStringLiteral("methodMsg")).contains(named))
        << DriverLog::label(list, QStringLiteral("methodMsg")).toStdString();
    EXPECT_FALSE(installed(kProductCode));
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// An update of the program as a patch: the first run applies it after the program, and a second
// run finds it applied, so that nothing runs and the product is up to date.
TEST_F(SetupEndToEnd, SecondRunWithAPatchChosenIsUpToDate)
{
    const QString setup =
        buildVariant(QStringLiteral("update-setup"),
                     [](QString &text) {
                         text.replace(QStringLiteral("  <component>\n    <handler>mirefoldinstaller</handler>"),
                                      QStringLiteral(R"(  <component>
    <handler>msi</handler>
    <display_name>Larkspan 3.1.1 update</display_name>
    <group>Update</group>
    <ui>none</ui>
    <type>patch</type>
    <installer>packages\larkspan-update.msp</installer>
  </component>

  <component>
    <handler>mirefoldinstaller</handler>)"));
                     },
                     {QStringLiteral(NOX_E2E_FIXTURES "/larkspan-update.msp=>packages/larkspan-update.msp")});
    ASSERT_FALSE(setup.isEmpty());
    const RunResult first = run(setup, {}, environment(path("out")));
    ASSERT_TRUE(first.normalExit);
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    MsiProductRecord record;
    ASSERT_TRUE(installed(kProductCode, &record));
    EXPECT_EQ(record.patches, QStringList{QStringLiteral("{3D2C1B0A-5F4E-4D6C-8B7A-1029384756C1}")});
    EXPECT_EQ(contents(programFolder() + QStringLiteral("/readme.txt")),
              contents(QStringLiteral(NOX_E2E_SOURCE "/fixtures/larkspan-update/readme.txt")));
    // Taken away so that a second run of the runtime's installer would show.
    ASSERT_TRUE(QFile::remove(drive() + QStringLiteral("/Windows/System32/msiruntime.txt")));
    const QStringList installedFiles = filesBelow(drive());

    const QString second = path("out2");
    const RunResult result = run(setup, {}, environment(second));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    const DriverLog log(second + QStringLiteral("/driver.log"));
    EXPECT_TRUE(
        DriverLog::rows(log.pages(kComponentPage).value(0), 1).contains(QStringLiteral("Larkspan 3.1.1 update")));
    EXPECT_EQ(DriverLog::label(finalListPage(log), QStringLiteral("fpHead")), QStringLiteral("Larkspan is up to date."))
        << log.pageNames().join(u' ').toStdString();
    EXPECT_EQ(filesBelow(drive()), installedFiles) << "nothing was installed again";
    EXPECT_FALSE(QFile::exists(drive() + QStringLiteral("/Windows/System32/msiruntime.txt")));
}

// The documentation is in place and a second run goes ahead for a new component: nobody is asked
// where to put the documentation, which would not be copied there, and it stays where it is.
TEST_F(SetupEndToEnd, DocumentationInPlaceAsksForNoDestinationWhenTheRunGoesAhead)
{
    ASSERT_EQ(runSample(environment(path("out"))).exitCode, 0);
    const QString help = home() + QStringLiteral("/Help");
    ASSERT_TRUE(QFileInfo(help).isDir());
    const QString setup = buildVariant(QStringLiteral("gallery-setup"),
                                       [](QString &text) {
                                           text.replace(QStringLiteral("</setup>"), QStringLiteral(R"(  <component>
    <handler>msi</handler>
    <display_name>Larkspan gallery</display_name>
    <group>Gallery</group>
    <ui>none</ui>
    <installer>packages\gallery.msi</installer>
  </component>
</setup>)"));
                                       },
                                       {QStringLiteral(NOX_E2E_FIXTURES "/gallery.msi=>packages/gallery.msi")});
    ASSERT_FALSE(setup.isEmpty());

    const QString second = path("out2");
    const RunResult result = run(setup, {}, environment(second));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    const DriverLog log(second + QStringLiteral("/driver.log"));
    EXPECT_FALSE(log.pages(kListPage).isEmpty()) << log.pageNames().join(u' ').toStdString();
    EXPECT_TRUE(log.pages(QStringLiteral("StpMirefoldIntroPage")).isEmpty())
        << log.pageNames().join(u' ').toStdString();
    EXPECT_TRUE(log.pages(QStringLiteral("StpGetDestinationPage")).isEmpty());
    EXPECT_TRUE(installed(kGalleryCode));
    Registry::reset();
    EXPECT_EQ(QDir::cleanPath(stringValue(kInstallPathKey, QStringLiteral("MIREFOLD_INSTALL_LOCATION"))), help);
    EXPECT_EQ(filesBelow(help), filesBelow(QStringLiteral(NOX_SAMPLE_SOURCE "/Help")));
}

// The documentation is installed while its recorded folder exists: gone, a second run copies it
// again, and nothing else.
TEST_F(SetupEndToEnd, SecondRunCopiesDocumentationWhoseFolderIsGone)
{
    ASSERT_EQ(runSample(environment(path("out"))).exitCode, 0);
    const QString help = home() + QStringLiteral("/Help");
    ASSERT_TRUE(QDir(help).removeRecursively());
    ASSERT_TRUE(QFile::remove(drive() + QStringLiteral("/Windows/System32/msiruntime.txt")));

    const QString second = path("out2");
    const RunResult result = runSample(environment(second));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    const DriverLog log(second + QStringLiteral("/driver.log"));
    EXPECT_NE(DriverLog::label(finalListPage(log), QStringLiteral("fpHead")),
              QStringLiteral("Larkspan is up to date."));
    EXPECT_EQ(filesBelow(help), filesBelow(QStringLiteral(NOX_SAMPLE_SOURCE "/Help")));
}

TEST_F(SetupEndToEnd, SecondStartWhileTheFirstRunsEndsAtOnce)
{
    const QString out = path("out");
    QProcessEnvironment env = environment(out);
    const QString release = path("release");
    env.insert(QStringLiteral("NOX_DRIVER_HOLD"), release);
    QProcess *first = start(fSetup, {}, env);
    ASSERT_TRUE(first->waitForStarted(kRunBoundMs));

    // The first instance is up once its window shows a page.
    QElapsedTimer waited;
    waited.start();
    while (DriverLog(out + QStringLiteral("/driver.log")).pages().isEmpty() && waited.elapsed() < kRunBoundMs &&
           !first->waitForFinished(50)) {}
    ASSERT_EQ(first->state(), QProcess::Running) << QString::fromLocal8Bit(first->readAll()).toStdString();
    ASSERT_FALSE(DriverLog(out + QStringLiteral("/driver.log")).pages().isEmpty());

    // The second start of the same file ends with 0 before it makes a window: the driver, which
    // comes with the window system, never starts in it.
    const QString secondOut = path("out2");
    const RunResult second = run(fSetup, {}, environment(secondOut));
    EXPECT_TRUE(second.normalExit);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(QFile::exists(secondOut + QStringLiteral("/driver.log")));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_FALSE(installed(kProductCode)) << "the first run was held before installing";

    // Released, the first run installs and ends.
    QFile(release).open(QIODevice::WriteOnly);
    const RunResult firstResult = finish(first);
    EXPECT_EQ(firstResult.exitCode, 0) << firstResult.output.toStdString();
    EXPECT_TRUE(installed(kProductCode));
}

TEST_F(SetupEndToEnd, FailingPackageKeepsTheListPageWithItsError)
{
    // A third package that is no package (kavix-mksetup would refuse it: packed unchecked), and no
    // "display_status": only the failure keeps the page.
    const QString setup = buildVariant(
        QStringLiteral("failing-setup"),
        [](QString &text) {
            text.remove(QStringLiteral("<display_status>always</display_status>"));
            addExtras(text, QStringLiteral("packages\\broken.msi"));
        },
        {QStringLiteral(NOX_E2E_SOURCE "/fixtures/broken.msi=>packages/broken.msi")},
        QStringLiteral(NOX_SAMPLE_SOURCE "/requirements.xml"), false);
    ASSERT_FALSE(setup.isEmpty());
    const QString out = path("out");
    const RunResult result = run(setup, {}, environment(out));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, int(StpOutcome::Failed)) << result.output.toStdString();

    const DriverLog log(out + QStringLiteral("/driver.log"));
    const QJsonObject list = finalListPage(log);
    ASSERT_FALSE(list.isEmpty()) << log.pageNames().join(u' ').toStdString();
    const QJsonObject done = DriverLog::button(list, QStringLiteral("pbNext"));
    EXPECT_TRUE(done.value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(done.value(QStringLiteral("text")).toString(), QStringLiteral("Done"));
    // The package is named with the reason, once by the installer and once as the failure, on the
    // page and on standard error.
    const QString message = DriverLog::label(list, QStringLiteral("methodMsg"));
    EXPECT_TRUE(message.contains(
        QRegularExpression(QStringLiteral("The installation package \\S*packages/broken.msi cannot be installed\\. "))))
        << message.toStdString();
    EXPECT_TRUE(message.contains(
        QRegularExpression(QStringLiteral("The package \\S*packages.broken.msi is not a valid installer package."))))
        << message.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("broken.msi is not a valid installer package.")))
        << result.output.toStdString();
    // Both name it below the run's folder in the temporary folder, not by the descriptor path that
    // the program and the installer reach it through.
    const QString inRunFolder = QRegularExpression::escape(temporary()) + QStringLiteral("/setup-[A-Za-z0-9]{6}/");
    EXPECT_EQ(message.count(QRegularExpression(inRunFolder + QStringLiteral("packages/broken.msi"))), 2)
        << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("/proc/"))) << message.toStdString();
    EXPECT_FALSE(result.output.contains(QStringLiteral("/proc/"))) << result.output.toStdString();
    EXPECT_EQ(DriverLog::rows(list, 0).last(), QStringLiteral("Larkspan extras"));
    EXPECT_EQ(DriverLog::label(list, QStringLiteral("fpHead")),
              QStringLiteral("Larkspan Setup could not install all of the following software."));
    // The driver pressed "Done" on that page: the page had stayed for it.
    bool pressedDone = false;
    for (const QJsonObject &entry : log.entries())
        pressedDone = pressedDone || (entry.value(QStringLiteral("event")).toString() == QLatin1String("press") &&
                                      entry.value(QStringLiteral("page")).toString() == kListPage &&
                                      entry.value(QStringLiteral("button")).toString() == QLatin1String("pbNext"));
    EXPECT_TRUE(pressedDone);
    // The packages before it are installed all the same; the temporary files are gone.
    EXPECT_TRUE(installed(kProductCode));
    EXPECT_TRUE(installed(kSamplesCode));
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Files that a run names but cannot use are named with the reason, on the page and on standard
// error: a configuration that the command line names and that is missing, a package that is
// missing, a side-bar image that is no image and a requirement that is no number.
TEST_F(SetupEndToEnd, FilesThatCannotBeUsedAreNamedWithTheReason)
{
    const QString requirements = writeFile(QStringLiteral("requirements.xml"), R"(<?xml version="1.0"?>
<requirements><storage><install><peak>lots</peak></install></storage></requirements>)");
    ASSERT_FALSE(requirements.isNull());
    const QString notAnImage = writeFile(QStringLiteral("not-an-image.png"), "not a picture");
    ASSERT_FALSE(notAnImage.isNull());
    const QString setup = buildVariant(
        QStringLiteral("naming-setup"),
        [](QString &text) {
            text.replace(QStringLiteral("<sidebar>sidebar.png</sidebar>"),
                         QStringLiteral("<sidebar>art/side.png</sidebar>"));
            addExtras(text, QStringLiteral("packages\\missing.msi"));
        },
        {notAnImage + QStringLiteral("=>art/side.png")}, requirements, false);
    ASSERT_FALSE(setup.isEmpty());
    const QString out = path("out");
    const QString missingSetup = path("nowhere/setup.xml");
    const RunResult result =
        run(setup, {QStringLiteral("-p"), QStringLiteral("SETUP=") + missingSetup}, environment(out));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, int(StpOutcome::Failed)) << result.output.toStdString();

    const QStringList told = {
        QStringLiteral("Could not open file %1: No such file or directory").arg(missingSetup),
        QStringLiteral("packages/missing.msi cannot be found."),
        QStringLiteral("art/side.png cannot be shown: "),
        QStringLiteral("storage.install.peak \"lots\" is not a number of bytes; it is ignored."),
    };
    for (const QString &text : told)
        EXPECT_TRUE(result.output.contains(text)) << text.toStdString() << "\n" << result.output.toStdString();
    const DriverLog log(out + QStringLiteral("/driver.log"));
    const QJsonObject list = finalListPage(log);
    ASSERT_FALSE(list.isEmpty()) << log.pageNames().join(u' ').toStdString();
    const QString message = DriverLog::label(list, QStringLiteral("methodMsg"));
    for (const QString &text : told.mid(0, 3))
        EXPECT_TRUE(message.contains(text)) << text.toStdString() << "\n" << message.toStdString();
    // Unpacked files are named below the run's folder in the temporary folder, where the user finds
    // them, never by the descriptor path ("/proc/<pid>/fd/<n>") that the program reaches them through.
    const QString runFolder = QRegularExpression::escape(temporary()) + QStringLiteral("/setup-[A-Za-z0-9]{6}/");
    for (const QString &named : {QStringLiteral("The package %1packages/missing.msi cannot be found."),
                                 QStringLiteral("The side-bar image %1art/side.png cannot be shown: ")}) {
        const QRegularExpression where(named.arg(runFolder));
        EXPECT_TRUE(result.output.contains(where)) << where.pattern().toStdString();
        EXPECT_TRUE(message.contains(where)) << where.pattern().toStdString() << "\n" << message.toStdString();
    }
    EXPECT_FALSE(result.output.contains(QStringLiteral("/proc/"))) << result.output.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("/proc/"))) << message.toStdString();
}

// A cancel while the large package installs, from the installer's own window (its interface
// "full") or from the wizard's Cancel (interface "none"), or a stop signal at that moment: the
// package is rolled back either way. The installer's window cancels that package alone; the
// wizard's Cancel and a signal cancel the rest of the run too, and a signal ends the program.
struct CancelCase
{
    const char *label;
    const char *ui;
    const char *driverCancel; // NOX_DRIVER_CANCEL
    const char *pressedOn;    // where the driver presses Cancel (or sends the signal)
    bool restInstalled;
    int signal = 0; // NOX_DRIVER_SIGNAL: sent in place of the press
};

void PrintTo(const CancelCase &c, std::ostream *out)
{
    *out << c.label;
}

class CancelDuringAPackage : public SetupEndToEnd, public ::testing::WithParamInterface<CancelCase>
{};

TEST_P(CancelDuringAPackage, RollsItBack)
{
    const CancelCase &c = GetParam();
    // The large package first.
    const QString setup =
        buildVariant(QStringLiteral("gallery-setup"),
                     [&c](QString &text) {
                         text.remove(QStringLiteral("<display_status>always</display_status>"));
                         text.replace(QStringLiteral("  <component>\n    <handler>msiRuntime</handler>"),
                                      QStringLiteral(R"(  <component>
    <handler>msi</handler>
    <display_name>Larkspan gallery</display_name>
    <group>Gallery</group>
    <ui>%1</ui>
    <installer>packages\gallery.msi</installer>
  </component>

  <component>
    <handler>msiRuntime</handler>)")
                                          .arg(QString::fromLatin1(c.ui)));
                     },
                     {QStringLiteral(NOX_E2E_FIXTURES "/gallery.msi=>packages/gallery.msi")});
    ASSERT_FALSE(setup.isEmpty());
    const QString out = path("out");
    QProcessEnvironment env = environment(out);
    env.insert(QStringLiteral("NOX_DRIVER_CANCEL"), QString::fromLatin1(c.driverCancel));
    if (c.signal)
        env.insert(QStringLiteral("NOX_DRIVER_SIGNAL"), QString::number(c.signal));
    const RunResult result = run(setup, {}, env);
    ASSERT_TRUE(result.normalExit) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, int(StpOutcome::Cancelled)) << result.output.toStdString();

    const DriverLog log(out + QStringLiteral("/driver.log"));
    const QLatin1String event = c.signal ? QLatin1String("signal") : QLatin1String("press");
    bool cancelled = false;
    for (const QJsonObject &entry : log.entries())
        cancelled = cancelled || (entry.value(QStringLiteral("event")).toString() == event &&
                                  entry.value(QStringLiteral("page")).toString() == QLatin1String(c.pressedOn));
    ASSERT_TRUE(cancelled) << log.pageNames().join(u' ').toStdString();

    // Nothing of the package stays, and it is not recorded.
    EXPECT_FALSE(installed(kGalleryCode));
    EXPECT_FALSE(QFileInfo::exists(programFolder() + QStringLiteral("/gallery")));
    EXPECT_EQ(installed(kProductCode), c.restInstalled);
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    if (c.signal)
        return; // the program ended after the run, without waiting for "Done"
    // The failure keeps the page, with the reason.
    const QJsonObject list = finalListPage(log);
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(DriverLog::label(list, QStringLiteral("methodMsg")).count(QStringLiteral("terminate")), 1)
        << DriverLog::label(list, QStringLiteral("methodMsg")).toStdString();
    EXPECT_TRUE(DriverLog::label(list, QStringLiteral("fpHead")).contains(QStringLiteral("was cancelled")))
        << DriverLog::label(list, QStringLiteral("fpHead")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cancel, CancelDuringAPackage,
    ::testing::Values(CancelCase{"FromTheInstallersWindow", "full", "installer", "msiProgressWindow", true},
                      CancelCase{"FromTheWizard", "none", "list", "StpListPage", false},
                      CancelCase{"Terminated", "none", "list", "StpListPage", false, SIGTERM},
                      CancelCase{"Interrupted", "none", "list", "StpListPage", false, SIGINT},
                      CancelCase{"HungUpWhileTheInstallersWindowIsUp", "full", "installer", "msiProgressWindow", false,
                                 SIGHUP}),
    [](const ::testing::TestParamInfo<CancelCase> &tested) { return std::string(tested.param.label); });

// A slow medium (the unpack held to 1 MB a second, 24 MB to unpack): the window stays live, and
// Close or a stop signal on the unpack page ends the run at once, long before the unpack would
// have, with nothing left in the temporary folder.
struct SlowUnpackCase
{
    const char *label;
    int signal; // NOX_DRIVER_SIGNAL in place of Close; 0: Close
};

void PrintTo(const SlowUnpackCase &c, std::ostream *out)
{
    *out << c.label;
}

class SlowUnpack : public SetupEndToEnd, public ::testing::WithParamInterface<SlowUnpackCase>
{};

TEST_P(SlowUnpack, EndsAtOnceAndLeavesNothing)
{
    constexpr qint64 kBytes = 24'000'000;
    constexpr qint64 kBytesPerSecond = 1'000'000;
    const QString filler = writeFile(QStringLiteral("filler.bin"), QByteArray(kBytes, 'f'));
    ASSERT_FALSE(filler.isNull());
    const QString setup = buildVariant(QStringLiteral("slow-setup"), [](QString &) {},
                                       {filler + QStringLiteral("=>packages/filler.bin")});
    ASSERT_FALSE(setup.isEmpty());
    const QString out = path("out");
    QProcessEnvironment env = environment(out);
    env.insert(QStringLiteral("NOX_UNPACK_BYTES_PER_SECOND"), QString::number(kBytesPerSecond));
    env.insert(QStringLiteral("NOX_DRIVER_CANCEL"), QStringLiteral("StpUnpackPage"));
    if (GetParam().signal)
        env.insert(QStringLiteral("NOX_DRIVER_SIGNAL"), QString::number(GetParam().signal));
    const RunResult result = run(setup, {}, env);
    const qint64 ended = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(result.normalExit) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, int(StpOutcome::Cancelled)) << result.output.toStdString();

    const DriverLog log(out + QStringLiteral("/driver.log"));
    qint64 endedAt = -1;
    for (const QJsonObject &entry : log.entries()) {
        const QString event = entry.value(QStringLiteral("event")).toString();
        if ((event == QLatin1String("press") || event == QLatin1String("signal")) &&
            entry.value(QStringLiteral("page")).toString() == QLatin1String("StpUnpackPage"))
            endedAt = qint64(entry.value(QStringLiteral("ms")).toDouble());
    }
    ASSERT_GE(endedAt, 0) << "the driver acted on the unpack page, which kept the window live: "
                          << log.pageNames().join(u' ').toStdString();
    // The page was recorded (shown and unchanged for a while) during the unpack, and the program
    // ended well within the time that the rest of the unpack would have taken.
    EXPECT_LT(ended - endedAt, kBytes / kBytesPerSecond * 1000 / 2);
    EXPECT_TRUE(log.pages(kComponentPage).isEmpty());
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Ends, SlowUnpack,
                         ::testing::Values(SlowUnpackCase{"Closed", 0}, SlowUnpackCase{"Terminated", SIGTERM}),
                         [](const ::testing::TestParamInfo<SlowUnpackCase> &tested) {
                             return std::string(tested.param.label);
                         });

TEST_F(SetupEndToEnd, RequirementsBeyondTheFreeSpaceShowTheirPageAndTheUserGoesOn)
{
    // An exabyte on the temporary volume: no volume has it.
    const QString requirements = writeFile(QStringLiteral("requirements.xml"), R"(<?xml version="1.0"?>
<requirements><storage><temp><peak>1000000000000000000</peak></temp></storage></requirements>)");
    ASSERT_FALSE(requirements.isNull());
    const QString setup = buildVariant(
        QStringLiteral("greedy-setup"), [](QString &) {}, {}, requirements);
    ASSERT_FALSE(setup.isEmpty());
    const QString out = path("out");
    const RunResult result = run(setup, {}, environment(out));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();

    const DriverLog log(out + QStringLiteral("/driver.log"));
    ASSERT_FALSE(log.pageNames().isEmpty());
    EXPECT_EQ(log.pageNames().first(), QStringLiteral("StpRequirementsPage"));
    const QJsonObject page = log.pages().first();
    // Before anything is unpacked the product is not known: the title says no more than fits.
    EXPECT_EQ(page.value(QStringLiteral("title")).toString(), QStringLiteral("System Requirements"));
    EXPECT_TRUE(DriverLog::label(page, QStringLiteral("fpHead")).startsWith(QStringLiteral("The software cannot be")));
    EXPECT_TRUE(DriverLog::label(page, QStringLiteral("methodMsg")).contains(QStringLiteral("temporary volume")))
        << DriverLog::labels(page).join(u'\n').toStdString();
    EXPECT_TRUE(DriverLog::label(page, QStringLiteral("methodMsg")).contains(QStringLiteral("more than it has free")))
        << DriverLog::labels(page).join(u'\n').toStdString();
    // Only the short volume has a row: the temporary one, with its free space.
    EXPECT_TRUE(DriverLog::label(page, QStringLiteral("title")).contains(QStringLiteral("Temporary (")))
        << DriverLog::labels(page).join(u'\n').toStdString();
    EXPECT_TRUE(DriverLog::label(page, QStringLiteral("freeSpace")).endsWith(QStringLiteral(" free")));
    // Going on regardless installs the product.
    EXPECT_TRUE(installed(kProductCode));
}

TEST_F(SetupEndToEnd, RuntimeAskingForARestartEndsOnTheRebootPage)
{
    // The runtime's installer ends with 3010: installed, restart needed. It comes first, so
    // nothing after it runs before the restart.
    const QString script = writeFile(QStringLiteral("instmsi.sh"), "#!/bin/sh\nexit 3010\n",
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_FALSE(script.isNull());
    const QString setup =
        buildVariant(QStringLiteral("reboot-setup"), [](QString &) {}, {script + QStringLiteral("=>instmsi.sh")});
    ASSERT_FALSE(setup.isEmpty());
    const QString out = path("out");
    const RunResult result = run(setup, {}, environment(out));
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, int(StpOutcome::RebootRequired)) << result.output.toStdString();

    const DriverLog log(out + QStringLiteral("/driver.log"));
    ASSERT_FALSE(log.pageNames().isEmpty());
    EXPECT_EQ(log.pageNames().last(), QStringLiteral("StpRebootPage"));
    const QJsonObject reboot = log.pages().last();
    EXPECT_EQ(reboot.value(QStringLiteral("title")).toString(), QStringLiteral("Reboot Required"));
    EXPECT_TRUE(DriverLog::label(reboot, QStringLiteral("fpHead"))
                    .contains(QStringLiteral("Larkspan needs to have the system rebooted")))
        << DriverLog::labels(reboot).join(u'\n').toStdString();
    EXPECT_FALSE(installed(kProductCode)) << "the run stops at the restart request";
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The exit status tells a script how the installation ended, also when it never began.
struct ExitCase
{
    const char *label;
    // What is run: the sample, the program without any payload, or the sample with its payload's
    // data damaged.
    enum Program { Sample, WithoutPayload, DamagedPayload } program;
    const char *closeOn; // NOX_DRIVER_CANCEL: the page whose Close the driver presses, or none
    StpOutcome status;
};

void PrintTo(const ExitCase &c, std::ostream *out)
{
    *out << c.label;
}

class ExitStatusTest : public SetupEndToEnd, public ::testing::WithParamInterface<ExitCase>
{};

TEST_P(ExitStatusTest, SaysHowTheInstallationEnded)
{
    const ExitCase &c = GetParam();
    QString program = fSetup;
    if (c.program == ExitCase::WithoutPayload) {
        program = copySetup(QStringLiteral(NOX_SETUP_PROGRAM), QStringLiteral("bare-setup"));
    } else if (c.program == ExitCase::DamagedPayload) {
        // Cut in the middle of the payload behind the program (whatever the program's own size, as
        // under the sanitizers, where it outweighs the payload): the files do not unpack.
        QFile file(fSetup);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 programSize = QFileInfo(QStringLiteral(NOX_SETUP_PROGRAM)).size();
        const qint64 size = file.size();
        ASSERT_GT(size, programSize);
        ASSERT_TRUE(file.resize(programSize + (size - programSize) / 2));
        file.close();
    }
    ASSERT_FALSE(program.isEmpty());
    QProcessEnvironment env = environment(path("out"));
    if (c.closeOn)
        env.insert(QStringLiteral("NOX_DRIVER_CANCEL"), QString::fromLatin1(c.closeOn));
    const RunResult result = run(program, {}, env);
    ASSERT_TRUE(result.normalExit) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, int(c.status)) << result.output.toStdString();
    EXPECT_FALSE(installed(kProductCode));
}

INSTANTIATE_TEST_SUITE_P(
    Exits, ExitStatusTest,
    ::testing::Values(ExitCase{"NoConfiguration", ExitCase::WithoutPayload, nullptr, StpOutcome::Failed},
                      ExitCase{"DamagedPayload", ExitCase::DamagedPayload, nullptr, StpOutcome::Failed},
                      ExitCase{"ClosedOnTheComponentPage", ExitCase::Sample, "StpComponentPage",
                               StpOutcome::Cancelled}),
    [](const ::testing::TestParamInfo<ExitCase> &tested) { return std::string(tested.param.label); });

TEST_F(SetupEndToEnd, WholeRunInJapanese)
{
    const QString out = path("out");
    QProcessEnvironment env = environment(out);
    env.remove(QStringLiteral("LC_ALL"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ja_JP.UTF-8"));
    const RunResult result = run(fSetup, {}, env);
    ASSERT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    const DriverLog log(out + QStringLiteral("/driver.log"));

    // The Japanese variants of setup.xml, and the program's own texts from its catalogues.
    const QList<QJsonObject> chooser = log.pages(kComponentPage);
    ASSERT_FALSE(chooser.isEmpty());
    EXPECT_EQ(DriverLog::rows(chooser.first(), 0),
              QStringList({QStringLiteral("ランタイム"), QStringLiteral("プログラム"), QStringLiteral("サンプル"),
                           QStringLiteral("ドキュメント")}));
    EXPECT_TRUE(
        DriverLog::label(chooser.first(), QStringLiteral("fpHead")).contains(QStringLiteral("インストールする部分")));
    EXPECT_EQ(DriverLog::button(chooser.first(), QStringLiteral("pbCancel")).value(QStringLiteral("text")).toString(),
              QStringLiteral("閉じる"));
    const QJsonObject list = finalListPage(log);
    ASSERT_FALSE(list.isEmpty());
    EXPECT_TRUE(DriverLog::rows(list, 0).contains(QStringLiteral("Larkspan ドキュメント")));
    EXPECT_TRUE(installed(kProductCode));

    // The pictures stay in the build folder for a person to look at.
    const QDir shots(QStringLiteral(NOX_SCREENSHOT_DIR));
    shots.mkpath(QStringLiteral("."));
    for (const QJsonObject &page : log.pages()) {
        const QString shot = page.value(QStringLiteral("shot")).toString();
        ASSERT_FALSE(shot.isEmpty());
        const QString target = shots.filePath(QStringLiteral("e2e-ja_JP-") + shot);
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(out + u'/' + shot, target));
    }
}

// A run that ends before the installation list page: by the wizard's Close on a page after the
// unpacking, or by a signal while a page is shown. What was unpacked is removed all the same; an
// unpack directory that a killed run left in the temporary folder goes too, but not one that is
// not a setup's.
struct EndingCase
{
    const char *label;
    const char *closeOn; // NOX_DRIVER_CANCEL: the page whose Close the driver presses; null: none
    int signal;          // sent while the component page is held; 0: none
};

void PrintTo(const EndingCase &c, std::ostream *out)
{
    *out << c.label;
}

class EndingEarly : public SetupEndToEnd, public ::testing::WithParamInterface<EndingCase>
{};

TEST_P(EndingEarly, LeavesNothingUnpackedInTheTemporaryFolder)
{
    const EndingCase &c = GetParam();
    // What a killed run left (its lock file free), and a folder of that name that is someone
    // else's (no lock file).
    const QString dead = temporary() + QStringLiteral("/setup-Killed");
    ASSERT_TRUE(QDir().mkpath(dead + QStringLiteral("/packages")));
    ASSERT_FALSE(writeFile(QStringLiteral("tmp/setup-Killed/packages/larkspan.msi"), "left").isNull());
    ASSERT_FALSE(writeFile(QStringLiteral("tmp/setup-Killed/.kavix-setup.lock"), "").isNull());
    ASSERT_TRUE(QDir().mkpath(temporary() + QStringLiteral("/setup-Others")));

    const QString out = path("out");
    QProcessEnvironment env = environment(out);
    if (c.closeOn)
        env.insert(QStringLiteral("NOX_DRIVER_CANCEL"), QString::fromLatin1(c.closeOn));
    if (c.signal)
        env.insert(QStringLiteral("NOX_DRIVER_HOLD"), path("never"));
    QProcess *setup = start(fSetup, {}, env);
    ASSERT_TRUE(setup->waitForStarted(kRunBoundMs));
    if (c.signal) {
        QElapsedTimer waited;
        waited.start();
        while (DriverLog(out + QStringLiteral("/driver.log")).pages(kComponentPage).isEmpty() &&
               waited.elapsed() < kRunBoundMs && !setup->waitForFinished(50)) {}
        ASSERT_EQ(setup->state(), QProcess::Running) << QString::fromLocal8Bit(setup->readAll()).toStdString();
        const QStringList during = QDir(temporary()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(during.size(), 2) << "the run's own unpack folder and the other one: "
                                    << during.join(u' ').toStdString();
        ASSERT_EQ(::kill(pid_t(setup->processId()), c.signal), 0);
    }
    // It ends through its event loop (which removes what was unpacked), as cancelled.
    const RunResult result = finish(setup);
    ASSERT_NE(result.exitCode, -1) << "the run ended within its bound: " << result.output.toStdString();
    EXPECT_TRUE(result.normalExit);
    EXPECT_EQ(result.exitCode, int(StpOutcome::Cancelled)) << result.output.toStdString();

    const DriverLog log(out + QStringLiteral("/driver.log"));
    if (c.closeOn) {
        bool closed = false;
        for (const QJsonObject &entry : log.entries())
            closed = closed || (entry.value(QStringLiteral("event")).toString() == QLatin1String("press") &&
                                entry.value(QStringLiteral("page")).toString() == QLatin1String(c.closeOn));
        EXPECT_TRUE(closed) << log.pageNames().join(u' ').toStdString();
    }
    EXPECT_TRUE(log.pages(kListPage).isEmpty()) << "the run ended before the list page";
    EXPECT_FALSE(installed(kProductCode));
    EXPECT_EQ(QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("setup-Others")}));
}

INSTANTIATE_TEST_SUITE_P(Ends, EndingEarly,
                         ::testing::Values(EndingCase{"CloseOnTheComponentPage", "StpComponentPage", 0},
                                           EndingCase{"CloseOnTheDocumentationIntroduction", "StpMirefoldIntroPage", 0},
                                           EndingCase{"CloseOnTheDocumentationDestination", "StpGetDestinationPage", 0},
                                           EndingCase{"Terminated", nullptr, SIGTERM},
                                           EndingCase{"Interrupted", nullptr, SIGINT},
                                           EndingCase{"HungUp", nullptr, SIGHUP}),
                         [](const ::testing::TestParamInfo<EndingCase> &tested) {
                             return std::string(tested.param.label);
                         });

} // namespace

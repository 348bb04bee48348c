// One installation from the home page to the end of the program, through every page, in one
// wizard built in the program's order and driven as a user would: the requirements page shown for
// a need that no volume meets and passed by, the temporary directory page shown for "DEBUG" 100,
// the unpack page moving on by itself, one component chosen in each group, the list page running
// the chosen handlers, the reboot page, and the end of the program; and an unpack that fails, which
// keeps its page with Next disabled.
//
// The install task reads its payload from the program file that runs. So each test packs a
// payload onto a copy of this test program and runs that copy with the same test alone; there the
// test finds the payload (inPackedProgram()) and walks the pages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include "core/noxarguments.h"
#include "core/noxfile.h"
#include "ui/noxhomepage.h"
#include "pagefixture.h"

namespace {

constexpr int kBoundMs = 20000;
// The packed program runs a whole installation; its own waits are bounded by kBoundMs each.
constexpr int kProgramBoundMs = 300000;

// Two editions to choose from and a runtime, which asks for a reboot.
const char kSetup[] =
    "<product>Kavix Tools</product><version>2.0</version>"
    "<component><handler>scripted</handler><display_name>Standard</display_name><group>edition</group></component>"
    "<component><handler>scripted</handler><display_name>Professional</display_name><group>edition</group>"
    "</component>"
    "<component><handler>scripted</handler><display_name>Runtime</display_name><reboot/></component>";
// A need that no volume meets.
const char kRequirements[] =
    "<requirements><storage><install><peak>1000000000000000000</peak></install></storage></requirements>";
// What a "setup.xml" that is not this setup's would install.
const char kStraySetup[] = "<component><handler>scripted</handler><display_name>Stray</display_name></component>";

class FullRunTest : public PageFixture
{
protected:
    // Whether this process runs from a program file that carries a payload: the packed copy.
    static bool inPackedProgram()
    {
        TPayload own(TStr("pAyLodE"));
        return own.load(TStr(TStpInstallAction::payloadPath()));
    }

    // Packs the payload (the configuration, "readme.txt" in the group "data", the requirements as
    // custom data) onto a copy of this program in "bin", beside a stray "setup.xml", and runs the
    // copy with the current test alone, from "cwd", which holds another stray "setup.xml". The
    // temporary directory on offer is "offered" ($TEMP), which holds a file of someone else.
    void runPackedProgram()
    {
        writeSetup(QStringLiteral("tree/setup.xml"), QString::fromLatin1(kSetup));
        writeFile(QStringLiteral("tree/readme.txt"), "read me");
        const QString requirements = writeFile(QStringLiteral("requirements.xml"), kRequirements);
        makeDir(QStringLiteral("bin"));
        const QString program = pack(
            fWork.filePath(QStringLiteral("tree")), {QStringLiteral("setup.xml"), QStringLiteral("readme.txt@data")},
            {QStringLiteral("data:data")}, requirements, TStpInstallAction::payloadPath(), QStringLiteral("bin/setup"));
        writeSetup(QStringLiteral("bin/setup.xml"), QString::fromLatin1(kStraySetup));
        writeSetup(QStringLiteral("cwd/setup.xml"), QString::fromLatin1(kStraySetup));
        writeFile(QStringLiteral("offered/others.txt"), "someone else's");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The first candidate of the temporary-directory page that is set.
        environment.remove(QStringLiteral("TMPDIR"));
        environment.insert(QStringLiteral("TEMP"), fWork.filePath(QStringLiteral("offered")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setWorkingDirectory(fWork.filePath(QStringLiteral("cwd")));
        run.setProcessChannelMode(QProcess::MergedChannels);
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        run.start(program, {QStringLiteral("--gtest_filter=%1.%2")
                                .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
        ASSERT_TRUE(run.waitForFinished(kProgramBoundMs));
        const QByteArray output = run.readAll();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output.constData();
        EXPECT_EQ(run.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.constData();
    }

    // The program's order: the main window's wizard shows the home page, then the setup plug-in
    // comes, with the application directory as its root; the event loop does the rest. "DEBUG" is
    // set as "-p DEBUG=100" on the command line sets it.
    void startProgram()
    {
        TNoxArguments::setParameter(QStringLiteral("DEBUG=100"));
        fWidget = std::make_unique<TNoxPluginWidget>(nullptr, QStringLiteral("fpPluginWidget"));
        fWidget->setExitHandler([this](int status) { fExits << status; });
        fManager = new TNoxPluginManager;
        fWidget->setManager(fManager, false);
        QObject::connect(fManager, &TNoxPluginManager::changed, fManager, [this](TNoxPluginPage *page) {
            fShown << (page ? page->objectName() : QStringLiteral("<none>"));
        });
        QObject::connect(fWidget.get(), &TNoxPluginWidget::enableNext, fWidget.get(),
                         [this](bool enable) { fNextEnabled = enable; });
        QObject::connect(fWidget.get(), &TNoxPluginWidget::shutdown, fWidget.get(), [this] { ++fShutdowns; });
        fWidget->showHomePage();
        if (fWidget->shownPage() == static_cast<TNoxPluginPage *>(fWidget->homePage()))
            fShown << QStringLiteral("home");

        fPlugin = new TStpPlugin(fManager, QStringLiteral("Setup"));
        fPlugin->setRootPath(noxAppPath());
        fSetup = fPlugin->setupManager();
        fAction = qobject_cast<TStpInstallAction *>(fPlugin->actions().value(0));
    }

    // Waits until the wizard shows the page.
    bool reached(const char *name) const
    {
        return QTest::qWaitFor(
            [&] {
                const TNoxPluginPage *page = fManager->currentPage();
                return page && page->objectName() == QLatin1String(name) && fWidget->shownPage() == page;
            },
            kBoundMs);
    }
    // Presses Next, as the main window's button does, only while it is enabled.
    void pressNext()
    {
        ASSERT_TRUE(fNextEnabled) << "Next is disabled on " << fManager->currentPage()->objectName().toStdString();
        fWidget->next();
    }
    template<class Widget> Widget *shownWidget(const char *name) const
    {
        return fManager->currentPage()->frame()->findChild<Widget *>(QString::fromLatin1(name));
    }
    // Whether shutdown was announced, after the announcement has had every chance to come again.
    bool endedOnce()
    {
        const bool ended = QTest::qWaitFor([&] { return fShutdowns > 0; }, kBoundMs);
        QCoreApplication::processEvents();
        return ended && fShutdowns == 1;
    }
    static QStringList entries(const QString &directory)
    {
        return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QStringList fShown;
    bool fNextEnabled = false;
    int fShutdowns = 0;
    QList<int> fExits;
};

TEST_F(FullRunTest, InstallsThroughEveryPageFromTheHomePageToTheEnd)
{
    if (!inPackedProgram()) {
        runPackedProgram();
        return;
    }
    const QString offered = qEnvironmentVariable("TEMP");
    startProgram();
    ASSERT_NE(fAction->payload(), nullptr) << "the task reads the payload of the program file";
    EXPECT_FALSE(fSetup->isConfigured()) << "a setup.xml in the working or the program's directory is not this setup's";

    ASSERT_TRUE(reached("StpRequirementsPage"));
    ASSERT_NO_FATAL_FAILURE(pressNext());

    ASSERT_TRUE(reached("StpTmpPathPage"));
    EXPECT_EQ(shownWidget<QLineEdit>("pathLine")->text(), offered);
    ASSERT_NO_FATAL_FAILURE(pressNext());

    // The unpack page moves on by itself.
    ASSERT_TRUE(reached("StpComponentPage"));
    const QString unpacked = fAction->unpackDirectory();
    const QString made = fAction->unpackLocation();
    EXPECT_EQ(QFileInfo(made).absolutePath(), offered);
    EXPECT_EQ(readFile(unpacked + QStringLiteral("/data/readme.txt")), QByteArray("read me"));
    EXPECT_EQ(fSetup->rootPath(), unpacked);
    auto *list = shownWidget<QTreeWidget>("handlerlist");
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(fNextEnabled) << "nothing is chosen yet";
    for (const char *chosen : {"Professional", "Runtime"}) {
        const QList<QTreeWidgetItem *> items =
            list->findItems(QString::fromLatin1(chosen), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << chosen;
        list->setCurrentItem(items.first());
    }
    ASSERT_NO_FATAL_FAILURE(pressNext());

    // The list page runs the chosen components, cleans up and moves on by itself: a component asked
    // for a reboot.
    ASSERT_TRUE(reached("StpRebootPage"));
    EXPECT_EQ(TScriptedHandler::runLog(), QStringList({QStringLiteral("Professional"), QStringLiteral("Runtime")}));
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(entries(offered), QStringList({QStringLiteral("others.txt")}));
    EXPECT_EQ(readFile(QDir(offered).filePath(QStringLiteral("others.txt"))), QByteArray("someone else's"));
    ASSERT_NO_FATAL_FAILURE(pressNext());

    EXPECT_TRUE(endedOnce()) << fShutdowns << " announcements";
    EXPECT_EQ(fShown, QStringList({QStringLiteral("home"), QStringLiteral("StpRequirementsPage"),
                                   QStringLiteral("StpTmpPathPage"), QStringLiteral("StpUnpackPage"),
                                   QStringLiteral("StpComponentPage"), QStringLiteral("StpListPage"),
                                   QStringLiteral("StpRebootPage")}));
    EXPECT_TRUE(fExits.isEmpty());
}

// The directory chosen on the temporary-directory page is replaced by a regular file before Next:
// unpacking below it fails.
TEST_F(FullRunTest, AnUnpackThatFailsKeepsItsPageWithNextDisabled)
{
    if (!inPackedProgram()) {
        runPackedProgram();
        return;
    }
    const QString offered = qEnvironmentVariable("TEMP");
    startProgram();
    ASSERT_TRUE(reached("StpRequirementsPage"));
    ASSERT_NO_FATAL_FAILURE(pressNext());
    ASSERT_TRUE(reached("StpTmpPathPage"));
    EXPECT_EQ(shownWidget<QLineEdit>("pathLine")->text(), offered);
    ASSERT_TRUE(QDir(offered).removeRecursively());
    {
        QFile blocker(offered);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        ASSERT_EQ(blocker.write("in the way"), 10);
    }
    ASSERT_NO_FATAL_FAILURE(pressNext());

    ASSERT_TRUE(reached("StpUnpackPage"));
    auto *heading = shownWidget<QLabel>("fpHead");
    ASSERT_NE(heading, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return heading->text().startsWith(QLatin1String("There was an error")); }, kBoundMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(heading->text(), QStringLiteral("There was an error unpacking the setup files to %1. Please verify that "
                                              "that path exists and is writable. You can click 'Back' to specify a "
                                              "new path and try again.")
                                   .arg(offered));
    EXPECT_EQ(fManager->currentPage()->objectName(), QStringLiteral("StpUnpackPage"));
    EXPECT_FALSE(fNextEnabled);
    EXPECT_EQ(fShutdowns, 0);
    EXPECT_FALSE(fSetup->isConfigured());
    EXPECT_TRUE(fAction->unpackDirectory().isEmpty());
    EXPECT_EQ(readFile(offered), QByteArray("in the way"));
    EXPECT_TRUE(TScriptedHandler::runLog().isEmpty());

    // Close ends the program.
    fWidget->cancel();
    EXPECT_TRUE(endedOnce()) << fShutdowns << " announcements";
    EXPECT_EQ(fShown, QStringList({QStringLiteral("home"), QStringLiteral("StpRequirementsPage"),
                                   QStringLiteral("StpTmpPathPage"), QStringLiteral("StpUnpackPage")}));
    EXPECT_TRUE(fExits.isEmpty());
}

} // namespace

// The setup plug-in and its install task: object keys, the priority rule, the configuration named
// by "SETUP", the wizard starting the task by itself, and the page order with and without a
// payload appended to the running program (built with the payload tool, run as a real program).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTranslator>
#include <memory>
#include <ostream>

#include "embeddedcatalogues.h"
#include "io/noxresourcemonitor.h"
#include "pagefixture.h"
#include "setup/stpconfig.h"
#include "setup/stpinstallaction.h"
#include "setup/stpmanager.h"
#include "setup/stpplugin.h"
#include "setup/stprequirementspage.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"

namespace {

// Upper bound in milliseconds on each wait in this file: the wizard showing its first page, the
// payload tool packing, and the probe program running.
constexpr int kBoundMs = 20000;

// Built on the page fixture, so makePlugin(body, withWidget) writes the configuration, makes "app"
// the root path, and tears the manager, widget and payload down after each test.
class PluginTest : public PageFixture
{
protected:
    // Returns null when the plug-in has no actions, because value(0) then gives a null pointer, or
    // when its first action is not an install task.
    static TStpInstallAction *installAction(TStpPlugin *plugin)
    {
        return qobject_cast<TStpInstallAction *>(plugin->actions().value(0));
    }
    // Object names of the task's pages in the task's own order, so a test can compare the whole
    // sequence at once.
    static QStringList pageNames(const TNoxPluginAction *action)
    {
        QStringList names;
        for (const TNoxPluginPage *page : action->pages())
            names << page->objectName();
        return names;
    }
};

// No body is passed, so no configuration exists; the task must still publish its manager and
// monitors, have no payload, and hold the four pages that need none.
TEST_F(PluginTest, PublishesItsManagerTheMonitorsAndNoPayloadWithoutOne)
{
    TStpPlugin *plugin = makePlugin();
    TStpInstallAction *action = installAction(plugin);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(plugin->actions().size(), 1);
    EXPECT_EQ(action->objectName(), QStringLiteral("SetupInstallAction"));
    EXPECT_EQ(TStpManager::of(plugin), plugin->setupManager());
    EXPECT_EQ(plugin->setupManager()->parent(), plugin);
    EXPECT_EQ(plugin->setupManager()->installAction(), action);
    // makePlugin set the root path to the fixture's "app" directory, so the manager reports the
    // same string.
    EXPECT_EQ(plugin->setupManager()->rootPath(), fAppDir);
    EXPECT_EQ(plugin->value(QStringLiteral("SetupManager")), plugin->setupManager());
    EXPECT_EQ(action->value(QStringLiteral("FreeSpaceMonitors")), action->monitors());
    ASSERT_NE(action->monitors(), nullptr);
    EXPECT_FALSE(action->monitors()->isEmpty());
    EXPECT_EQ(action->monitors()->first()->sampleCount(), 2);
    EXPECT_EQ(TNoxResourceMonitor::interval(), 1000);
    EXPECT_EQ(action->value(QStringLiteral("__payload__")), nullptr);
    EXPECT_EQ(action->payload(), nullptr);
    EXPECT_EQ(action->caption(), QStringLiteral("Install Software"));
    EXPECT_FALSE(action->icon().isNull());

    // Without a payload: four pages, and the requirements page leads to the component page.
    EXPECT_EQ(pageNames(action), QStringList({QStringLiteral("StpRequirementsPage"), QStringLiteral("StpComponentPage"),
                                              QStringLiteral("StpListPage"), QStringLiteral("StpRebootPage")}));
    // Without a payload the requirements page goes straight to component selection and skips the
    // temporary-path and unpack pages.
    EXPECT_EQ(action->pages().first()->pageNames(), QStringList({QStringLiteral("StpComponentPage")}));
}

// Deleting the plug-in must remove the global registry entries published under its keys and take
// it out of the manager; the fixture's QPointer to the task then goes null, so TearDown leaves the
// payload key alone.
TEST_F(PluginTest, GoingAwayLeavesNoObjectBehindItsKeys)
{
    TStpPlugin *plugin = makePlugin();
    TStpInstallAction *action = installAction(plugin);
    // The keys are read before deletion, because nothing can be asked of the plug-in once it is
    // gone.
    const QString managerKey = plugin->objectKey(QStringLiteral("SetupManager"));
    const QString monitorsKey = action->objectKey(QStringLiteral("FreeSpaceMonitors"));
    ASSERT_NE(TNoxPluginBase::globalValue(managerKey), nullptr);
    ASSERT_NE(TNoxPluginBase::globalValue(monitorsKey), nullptr);
    delete plugin;
    EXPECT_EQ(TNoxPluginBase::globalValue(managerKey), nullptr);
    EXPECT_EQ(TNoxPluginBase::globalValue(monitorsKey), nullptr);
    EXPECT_EQ(fManager->pluginCount(), 0);
}

// Priority is 50000 when the setup plug-in is the manager's only plug-in and 1000 otherwise; the
// test calls updatePriority after each change before reading it.
TEST_F(PluginTest, TheOnlyPluginsTaskComesFirstAndSharesTheRankOtherwise)
{
    TStpPlugin *plugin = makePlugin();
    TStpInstallAction *action = installAction(plugin);
    action->updatePriority();
    EXPECT_EQ(action->priority(), 50000);

    // A second plug-in in the same manager drops the rank to 1000; deleting it restores 50000.
    auto *other = new TNoxPlugin(fManager, 0, QStringLiteral("Other"));
    action->updatePriority();
    EXPECT_EQ(action->priority(), 1000);
    delete other;
    action->updatePriority();
    EXPECT_EQ(action->priority(), 50000);

    // A plug-in with no manager and no root path set, destroyed at the end of the test before
    // TearDown runs; it ranks 1000 and reports an empty root path.
    TStpPlugin alone(nullptr, QStringLiteral("Alone"));
    installAction(&alone)->updatePriority();
    EXPECT_EQ(installAction(&alone)->priority(), 1000) << "no plug-in manager";
    EXPECT_EQ(alone.setupManager()->rootPath(), QString());
}

// makePlugin clears the setup path entry right after building the plug-in, so a configured manager
// shows the file was read during construction, before any page was shown.
TEST_F(PluginTest, TheConfigurationNamedBySetupIsThereBeforeAnyPage)
{
    TStpPlugin *plugin =
        makePlugin("<component><handler>scripted</handler><display_name>one</display_name></component>");
    TStpManager *setup = plugin->setupManager();
    ASSERT_TRUE(setup->isConfigured());
    ASSERT_EQ(setup->handlerCount(), 1);
    EXPECT_EQ(setup->handlerAt(0)->displayName(), QStringLiteral("one"));
    // The product name comes from the prefix that makePlugin puts before every configuration body.
    EXPECT_EQ(setup->readEntry(QStringLiteral("product")), QStringLiteral("Kavix Tools"));
}

// The setup plug-in's embedded Japanese catalogue, installed for the life of the object.
class JapaneseSetupTexts
{
public:
    // Looks for the catalogue named "qvz_setup". installed() is true only when that catalogue was
    // found, loaded and installed; if no catalogue matches, it stays false.
    JapaneseSetupTexts()
    {
        for (const EmbeddedCatalogue &catalogue : embeddedCatalogues()) {
            if (QLatin1String(catalogue.name) == QLatin1String("qvz_setup"))
                fInstalled = fTranslator.load(catalogue.data, catalogue.length) &&
                             QCoreApplication::installTranslator(&fTranslator);
        }
    }
    // Runs even when installation failed, so the destructor does not depend on fInstalled.
    ~JapaneseSetupTexts() { QCoreApplication::removeTranslator(&fTranslator); }
    bool installed() const { return fInstalled; }

private:
    // The translator is a member, so it stays alive for as long as it is installed.
    QTranslator fTranslator;
    bool fInstalled = false;
};

// The catalogue is installed before the plug-in exists, so any text the plug-in takes while it is
// being built is translated as well.
TEST_F(PluginTest, TheEmbeddedJapaneseCatalogueTranslatesTheSetupTexts)
{
    const JapaneseSetupTexts japanese;
    ASSERT_TRUE(japanese.installed());
    TStpPlugin *plugin = makePlugin();
    TStpInstallAction *action = installAction(plugin);
    EXPECT_EQ(action->caption(), QStringLiteral("ソフトウェアのインストール"));
    // Without a configuration the requirements page's title names only what it knows, so that it
    // fits; text variables survive the translation and are said in words elsewhere.
    EXPECT_EQ(action->pages().first()->title(), QStringLiteral("\u30b7\u30b9\u30c6\u30e0\u8981\u4ef6"));
    // The list page's title is checked in its unconfigured form, with no product version known
    // yet.
    TNoxPluginPage *list = action->findPage(QStringLiteral("StpListPage"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->title(), QStringLiteral("\u3053\u306e\u88fd\u54c1 \uff08\u30d0\u30fc\u30b8\u30e7\u30f3\u306f"
                                            "\u307e\u3060\u4e0d\u660e\uff09 \u3092\u30a4\u30f3\u30b9\u30c8\u30fc"
                                            "\u30eb\u3057\u3066\u3044\u307e\u3059"));
}

// The needs on the requirements page are told in Japanese units, terabytes included.
TEST_F(PluginTest, TheRequirementsAreToldInJapaneseUnits)
{
    const JapaneseSetupTexts japanese;
    ASSERT_TRUE(japanese.installed());
    // A peak of 3000000000000 bytes is 3 × 10^12, three terabytes in decimal units, so the text
    // must use the terabyte word rather than a smaller unit.
    TStpPlugin *plugin =
        makePlugin("<requirements><storage><system><peak>3000000000000</peak></system></storage></requirements>");
    auto *requirements = qobject_cast<TStpRequirementsPage *>(installAction(plugin)->pages().first());
    ASSERT_NE(requirements, nullptr);
    // The "system_peak" entry is read only after prepare(), which the page gets before it is
    // shown.
    requirements->prepare();
    const QString need = requirements->readEntry(QStringLiteral("system_peak"));
    EXPECT_TRUE(need.endsWith(QStringLiteral(" \u30c6\u30e9\u30d0\u30a4\u30c8"))) << need.toStdString();
}

// The wizard as the main window builds it starts the installation at once and skips the pages
// that have nothing to show.
struct StartCase
{
    const char *label;
    // A null pointer is passed straight to makePlugin, which then writes no configuration file.
    const char *components; // null: no configuration
    // Object name of the page the wizard must show first.
    const char *firstPage;
};

// Lets test output and failure messages show the case label instead of the struct's raw bytes.
void PrintTo(const StartCase &c, std::ostream *out)
{
    *out << c.label;
}

class StartTest : public PluginTest, public ::testing::WithParamInterface<StartCase>
{};

// The widget is given the manager before the plug-in is built. Showing the home page has to make
// the install task current with no further input; the wait allows up to kBoundMs.
TEST_P(StartTest, TheWizardStartsTheInstallTaskByItself)
{
    const StartCase &c = GetParam();
    TStpPlugin *plugin = makePlugin(c.components, true);
    fWidget->showHomePage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fManager->currentPage() != nullptr; }, kBoundMs));
    EXPECT_EQ(fManager->currentAction(), installAction(plugin));
    EXPECT_EQ(fManager->currentPage()->objectName(), QString::fromUtf8(c.firstPage));
    EXPECT_EQ(fWidget->shownPage(), fManager->currentPage());
}

// Only a component with a group leads to the component page. Without a configuration, or when no
// component has a group, the wizard skips straight to the list page.
INSTANTIATE_TEST_SUITE_P(
    Configurations, StartTest,
    ::testing::Values(StartCase{"WithoutConfiguration", nullptr, "StpListPage"},
                      StartCase{"WithoutGroups", "<component><handler>scripted</handler></component>", "StpListPage"},
                      StartCase{"WithAGroup", "<component><handler>scripted</handler><group>g</group></component>",
                                "StpComponentPage"}),
    [](const auto &test) { return std::string(test.param.label); });

// The page order, from the program file itself. The probe builds the plug-in as the program does;
// a copy of it gets a payload from the payload tool.
struct OrderCase
{
    const char *label;
    // True packs setup.xml behind the probe with the payload tool; false copies the probe as it
    // is.
    bool payload;
    // How the program is started: "absolute" by its path; "bare" by its name alone, found along
    // PATH, from a directory that holds another program of that name without a payload;
    // "relative" as "./setup" from its directory; "link" through a symbolic link.
    const char *start;
};

void PrintTo(const OrderCase &c, std::ostream *out)
{
    *out << c.label;
}

// Built on the plain fixture, because the plug-in runs in a separate process, the probe, and never
// in this one.
class PageOrderTest : public SetupFixture, public ::testing::WithParamInterface<OrderCase>
{};

TEST_P(PageOrderTest, HoldsThePagesInOrderAndFindsThePayloadByTheRealPath)
{
    const OrderCase &c = GetParam();
    // Path of the built probe program, given at build time.
    const QString probe = QStringLiteral(NOX_PAGEORDER_PROBE);
    const QString bin = fWork.filePath(QStringLiteral("bin"));
    const QString elsewhere = fWork.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString program = QDir(bin).filePath(QStringLiteral("setup"));
    // The packed or copied program is always bin/setup, so the expected payload path is the same
    // in every case.
    if (c.payload) {
        writeFile(QStringLiteral("tree/setup.xml"), "<setup/>");
        QProcess pack;
        pack.setWorkingDirectory(fWork.filePath(QStringLiteral("tree")));
        pack.start(QStringLiteral(NOX_PAYTOOL),
                   {QStringLiteral("pack"), program, QStringLiteral("--stub"), probe, QStringLiteral("setup.xml")});
        ASSERT_TRUE(pack.waitForFinished(kBoundMs));
        ASSERT_EQ(pack.exitCode(), 0) << pack.readAllStandardError().constData();
    } else {
        ASSERT_TRUE(QFile::copy(probe, program));
    }
    // Another program of the same name, without a payload, where a bare name would be looked for.
    ASSERT_TRUE(QFile::copy(probe, QDir(elsewhere).filePath(QStringLiteral("setup"))));

    // The child process gets its own NOX_REGISTRY file inside the work directory, the offscreen
    // platform, and a PATH that starts with bin.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOX_REGISTRY"), fWork.filePath(QStringLiteral("probe.sqlite3")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // With bin first, a bare "setup" resolves to bin/setup, even though the working directory
    // "elsewhere" holds a copy with the same name and no payload.
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    QProcess run;
    run.setProcessEnvironment(environment);
    const QString start = QString::fromUtf8(c.start);
    const QString shell = QStringLiteral("/bin/bash");
    if (start == QLatin1String("absolute")) {
        run.start(program, {});
    } else if (start == QLatin1String("bare")) {
        run.setWorkingDirectory(elsewhere);
        // exec -a sets argv[0] to plain "setup", with no directory, so the name the process was
        // started by says nothing about where it lives.
        run.start(shell, {QStringLiteral("-c"), QStringLiteral("exec -a setup setup")});
    } else if (start == QLatin1String("relative")) {
        run.setWorkingDirectory(bin);
        run.start(shell, {QStringLiteral("-c"), QStringLiteral("exec ./setup")});
    } else {
        // The link lives in "elsewhere" under a different name; the expected path is still the
        // link's target, bin/setup.
        const QString link = QDir(elsewhere).filePath(QStringLiteral("linked"));
        ASSERT_TRUE(QFile::link(program, link));
        run.start(link, {});
    }
    ASSERT_TRUE(run.waitForFinished(kBoundMs));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();

    // With a payload the temporary-path and unpack pages sit between the requirements and
    // component pages, and the requirements page leads to the temporary-path page.
    const QString expected =
        c.payload
            ? QStringLiteral("pages=StpRequirementsPage,StpTmpPathPage,StpUnpackPage,StpComponentPage,StpListPage,"
                             "StpRebootPage\nrequirements-next=StpTmpPathPage\npayload=yes\n")
            : QStringLiteral("pages=StpRequirementsPage,StpComponentPage,StpListPage,StpRebootPage\n"
                             "requirements-next=StpComponentPage\npayload=no\n");
    // The expected path is canonical, with links and relative parts resolved, so every way of
    // starting the program must report the same real file.
    EXPECT_EQ(QString::fromUtf8(run.readAllStandardOutput()),
              expected + QStringLiteral("payload-path=%1\n").arg(QFileInfo(program).canonicalFilePath()));
}

// Four of the five cases have a payload and differ only in how the program is started; the test
// names come from the labels.
INSTANTIATE_TEST_SUITE_P(Programs, PageOrderTest,
                         ::testing::Values(OrderCase{"WithoutPayload", false, "absolute"},
                                           OrderCase{"WithPayload", true, "absolute"},
                                           OrderCase{"WithPayloadStartedByBareName", true, "bare"},
                                           OrderCase{"WithPayloadStartedRelatively", true, "relative"},
                                           OrderCase{"WithPayloadThroughALink", true, "link"}),
                         [](const auto &test) { return std::string(test.param.label); });

} // namespace

// Plug-in discovery and plug-in libraries: the plug-in list from the command line and from plug-in
// directories, descriptions and drivers, the per-plug-in path setting, one initialisation per library
// file however it is reached, failures (also of broken real libraries) that leave the other
// libraries loading, and the real test module loaded through discovery and run through the wizard
// widget.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/settingsstore.h"
#include "support/messagecatcher.h"
#include "support/registryfixture.h"
#include "support/testapplication.h"
#include "ui/noxhomepage.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginlibrary.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"
#include "xml/noxxml.h"

namespace {

const QString kModuleDir = QStringLiteral(NOX_TESTTASK_DIR);

QString modulePath()
{
    return kModuleDir + QStringLiteral("/qvz_testtask.so");
}

QString canonicalModulePath()
{
    return QFileInfo(modulePath()).canonicalFilePath();
}

// A broken library (see testplugin/brokenmodule.cpp), by its canonical path.
QString brokenModulePath(const char *fileName)
{
    return QFileInfo(QStringLiteral(NOX_BROKEN_DIR "/") + QLatin1String(fileName)).canonicalFilePath();
}

// A manager with the plain arguments a test chooses in place of the application's.
class Manager : public TNoxPluginManager
{
public:
    explicit Manager(const QStringList &plain = QStringList()) { setArguments(TNoxArguments(plain)); }
};

// Creates a file in dir. A name ending in "/" makes a directory; "link:<name>=<target>" a symbolic
// link to target.
void makeEntry(const QString &dir, const QString &entryText, const QByteArray &content = QByteArray("not a library"))
{
    if (entryText.endsWith(QLatin1Char('/'))) {
        ASSERT_TRUE(QDir(dir).mkpath(entryText));
        return;
    }
    if (entryText.startsWith(QLatin1String("link:"))) {
        const QStringList parts = entryText.mid(5).split(QLatin1Char('='));
        ASSERT_TRUE(QFile::link(parts.at(1), QDir(dir).filePath(parts.at(0))));
        return;
    }
    QFile file(QDir(dir).filePath(entryText));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// How often the entry point of the library file at path has run in this process: 0 while the file
// is not loaded. Asks the dynamic loader directly, so that the toolkit's bookkeeping of the
// library is left alone; -1 when the file is loaded but exports no counter.
int initCalls(const QString &path)
{
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return 0;
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "nox_testtask_init_calls"));
    const int calls = count ? count() : -1;
    dlclose(handle);
    return calls;
}

void setPluginPaths(const QStringList &paths)
{
    TNoxPluginBase::writeGlobalListEntry(QStringLiteral("PluginPaths"), paths);
}

class DiscoveryTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        // Without plain arguments, so that managers search directories unless a test gives them a
        // command line.
        testApplication<QApplication>();
        setPluginPaths({});
    }
};

} // namespace

TEST_F(DiscoveryTest, ThePluginPathsStartWithTheConfiguredDirectories)
{
    setPluginPaths({QStringLiteral("/first"), QStringLiteral("bad\npath"), QStringLiteral("second")});
    Manager manager;
    MessageCatcher warnings;
    const int count = manager.pluginPaths();
    QStringList expected{"/first", "second", ".", "lib", "../lib"};
    expected += QCoreApplication::libraryPaths();
    expected.append(manager.applicationPath());
    EXPECT_EQ(manager.pluginPathList(), expected);
    EXPECT_EQ(count, expected.size());
    EXPECT_TRUE(warnings.warned(QStringLiteral("not usable")));
}

TEST_F(DiscoveryTest, ThePluginListComesFromTheCommandLineOrTheDirectories)
{
    const struct
    {
        const char *title;
        QStringList arguments;
        QStringList given;
        QList<QStringList> directories; // entries of each directory
        QStringList expected;           // "@<n>" stands for directory n
    } cases[] = {
        {"plain arguments win, without repeats", {"x", "y", "x"}, {}, {{"qvz_a.so"}}, {"x", "y"}},
        {"a list that is not empty is kept", {}, {"pre"}, {{"qvz_a.so"}}, {"pre"}},
        {"a library and its description give the name once", {}, {}, {{"qvz_a.xml", "qvz_a.so"}}, {"a", "@0/qvz_a.so"}},
        {"files in name order ignoring case",
         {},
         {},
         {{"qvz_Z.so", "qvz_b.xml", "qvz_a.so"}},
         {"a", "@0/qvz_a.so", "b", "@0/qvz_b.xml", "Z", "@0/qvz_Z.so"}},
        {"the first directory wins",
         {},
         {},
         {{"qvz_a.xml"}, {"qvz_a.so", "qvz_c.so"}},
         {"a", "@0/qvz_a.xml", "c", "@1/qvz_c.so"}},
        {"other entries are passed over",
         {},
         {},
         {{"qvz_.so", "qvz_d.so/", "link:qvz_l.so=qvz_g.so", "qvz_e.txt", "libqvz_f.so", "qvz_g.so"}},
         {"g", "@0/qvz_g.so"}},
        {"unusable arguments are dropped", {"bad\nname"}, {}, {{"qvz_a.so"}}, {"a", "@0/qvz_a.so"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::unique_ptr<QTemporaryDir>> dirs;
        QStringList paths;
        for (const QStringList &entries : c.directories) {
            dirs.push_back(std::make_unique<QTemporaryDir>());
            ASSERT_TRUE(dirs.back()->isValid());
            for (const QString &entry : entries)
                makeEntry(dirs.back()->path(), entry);
            paths.append(dirs.back()->path());
        }
        QStringList expected;
        for (QString item : c.expected) {
            for (int i = 0; i < paths.size(); ++i)
                item.replace(QStringLiteral("@%1").arg(i), QDir(paths.at(i)).absolutePath());
            expected.append(item);
        }
        setPluginPaths(paths);
        Manager manager(c.arguments);
        manager.pluginPaths();
        QStringList list = c.given;
        EXPECT_EQ(manager.buildPluginList(list), expected.size());
        EXPECT_EQ(list, expected);
    }
}

TEST_F(DiscoveryTest, ADescriptionDecidesTheLibraryFileAndTheTranslationModules)
{
    const struct
    {
        const char *title;
        QStringList files; // "name=content"
        const char *name;  // "@" stands for the directory
        QString resultName;
        bool configured;
        QString file; // the library file found; empty for none
        QStringList translations;
        const char *warning;
    } cases[] = {
        {"no description", {"qvz_a.so="}, "a", "qvz_a", false, "@/qvz_a.so", {"qvz_a"}, nullptr},
        {"a description without driver",
         {"qvz_a.xml=<plugin/>", "qvz_a.so="},
         "a",
         "a",
         true,
         "@/qvz_a.so",
         {"qvz_a"},
         nullptr},
        {"a description with a driver",
         {"qvz_a.xml=<plugin driver='drv'/>", "qvz_drv.so="},
         "a",
         "@/qvz_drv.so",
         true,
         "@/qvz_drv.so",
         {"qvz_a", "qvz_drv"},
         nullptr},
        {"a description given by its path",
         {"qvz_a.xml=<plugin/>", "qvz_a.so="},
         "@/qvz_a.xml",
         "@/qvz_a.xml",
         true,
         "@/qvz_a.so",
         {"qvz_a"},
         nullptr},
        {"a library given by its path has no description",
         {"qvz_a.xml=<plugin/>", "qvz_a.so="},
         "@/qvz_a.so",
         "@/qvz_a.so",
         false,
         "@/qvz_a.so",
         {"qvz_a"},
         nullptr},
        {"a document without plugin element",
         {"qvz_a.xml=<other driver='drv'/>", "qvz_a.so="},
         "a",
         "qvz_a",
         false,
         "@/qvz_a.so",
         {"qvz_a"},
         nullptr},
        {"a malformed description",
         {"qvz_a.xml=<plugin driver='drv'", "qvz_a.so="},
         "a",
         "qvz_a",
         false,
         "@/qvz_a.so",
         {"qvz_a"},
         "not a valid description"},
        {"a driver that is a path",
         {"qvz_a.xml=<plugin driver='../drv'/>", "qvz_a.so="},
         "a",
         "a",
         true,
         "",
         {"a"},
         "is not a plug-in name"},
        {"no library file", {}, "a", "qvz_a", false, "", {"qvz_a"}, nullptr},
        {"a plug-in name with a directory", {"qvz_a.so="}, "sub/a", "sub/a", false, "", {"a"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString at = QFileInfo(dir.path()).canonicalFilePath();
        for (const QString &file : c.files) {
            const qsizetype eq = file.indexOf(QLatin1Char('='));
            makeEntry(at, file.left(eq), file.mid(eq + 1).toUtf8());
        }
        auto fill = [&](QString text) { return text.replace(QLatin1Char('@'), at); };

        MessageCatcher warnings;
        TNoxPluginLibrary library(fill(QString::fromLatin1(c.name)), {at});
        // None of the files is a real library: the search is what is tested here.
        EXPECT_FALSE(library.load());
        EXPECT_EQ(library.name(), fill(c.resultName));
        EXPECT_EQ(library.configuration() != nullptr, c.configured);
        EXPECT_EQ(library.fileName(), fill(c.file));
        EXPECT_EQ(library.key(), fill(c.file));
        EXPECT_EQ(library.translations(), c.translations);
        EXPECT_FALSE(library.init(nullptr));
        if (c.warning) {
            EXPECT_TRUE(warnings.warned(QString::fromLatin1(c.warning))) << warnings.warnings.join(u'|').toStdString();
        }
    }
}

TEST_F(DiscoveryTest, OneLibraryFileIsInitialisedOnceHoweverItIsReached)
{
    // The module as a name (with its description), as a path, and through a description whose
    // driver is a link to it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    makeEntry(dir.path(), QStringLiteral("qvz_alias.xml"), "<plugin driver='linked'/>");
    makeEntry(dir.path(), QStringLiteral("link:qvz_linked.so=") + modulePath());
    setPluginPaths({kModuleDir});
    const int callsBefore = initCalls(modulePath());
    const QStringList libraryPaths = QCoreApplication::libraryPaths();

    Manager manager({QStringLiteral("testtask"), modulePath(), dir.filePath(QStringLiteral("qvz_alias.xml"))});
    EXPECT_TRUE(manager.loadPlugins());

    EXPECT_EQ(initCalls(modulePath()), callsBefore + 1);
    EXPECT_EQ(manager.pluginCount(), 1);
    EXPECT_EQ(manager.libraries().keys(), QStringList{canonicalModulePath()});
    TNoxPlugin *plugin = manager.findPlugin(QStringLiteral("TestTask"));
    ASSERT_NE(plugin, nullptr);
    // The first spelling found the description and handed it to the entry point.
    EXPECT_EQ(plugin->parameter(QStringLiteral("origin")), QStringLiteral("description"));
    EXPECT_EQ(manager.libraries().value(canonicalModulePath())->configuration()->name(), QStringLiteral("plugin"));
    // Translations are loaded for the library that was initialised only.
    EXPECT_TRUE(manager.translations().contains(QStringLiteral("qvz_testtask")));
    EXPECT_FALSE(manager.translations().contains(QStringLiteral("qvz_linked")));
    EXPECT_EQ(QCoreApplication::libraryPaths(), libraryPaths);

    // Loading again finds everything initialised already.
    EXPECT_FALSE(manager.loadPlugins());
    EXPECT_EQ(initCalls(modulePath()), callsBefore + 1);
    EXPECT_EQ(manager.libraries().size(), 1);
}

TEST_F(DiscoveryTest, ACopyWhoseEntryPointRegistersNothingIsDropped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("qvz_copy.so"));
    ASSERT_TRUE(QFile::copy(modulePath(), copy));
    setPluginPaths({kModuleDir});

    auto manager = std::make_unique<Manager>(QStringList{QStringLiteral("testtask"), copy});
    EXPECT_TRUE(manager->loadPlugins());
    // The copy is a library of its own: its entry point ran and found its plug-in's name taken.
    EXPECT_EQ(initCalls(copy), 1);
    EXPECT_EQ(manager->pluginCount(), 1);
    EXPECT_EQ(manager->libraries().keys(), QStringList{canonicalModulePath()});
    // Its entry point is not called again by a later search.
    EXPECT_FALSE(manager->loadPlugins());
    EXPECT_EQ(initCalls(copy), 1);
    // The manager goes with its plug-in; the library's code is still there for its destructor.
    manager.reset();
}

TEST_F(DiscoveryTest, TheStoredPathOfAPluginReplacesItsName)
{
    const struct
    {
        const char *item;
        const char *stored; // null: nothing stored; "@" the module
        bool loads;
        const char *warning;
    } cases[] = {
        {"other0", "@", true, nullptr},
        {"other1", nullptr, false, "Failed to load other1 from "},
        {"other2", "", false, "is not usable"},
        {"other3", "bad\npath", false, "is not usable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        if (c.stored) {
            TSettingsStore settings;
            settings.insertSearchPath(QStringLiteral("Kavix"));
            const QString value = QString::fromLatin1(c.stored).replace(QLatin1Char('@'), modulePath());
            ASSERT_TRUE(
                settings.writeEntry(QStringLiteral("/tarvo/plugins/%1/path").arg(QLatin1String(c.item)), value));
        }
        MessageCatcher warnings;
        Manager manager({QString::fromLatin1(c.item)});
        EXPECT_EQ(manager.loadPlugins(), c.loads);
        EXPECT_EQ(manager.findPlugin(QStringLiteral("TestTask")) != nullptr, c.loads);
        if (c.warning) {
            EXPECT_TRUE(warnings.warned(QString::fromLatin1(c.warning))) << warnings.warnings.join(u'|').toStdString();
        } else {
            EXPECT_TRUE(warnings.warnings.isEmpty()) << warnings.warnings.join(u'|').toStdString();
        }
    }
}

TEST_F(DiscoveryTest, ALibraryThatDoesNotLoadIsReportedAndTheOthersStillLoad)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    makeEntry(dir.path(), QStringLiteral("qvz_bad.so"));
    const QString bad = QDir(dir.path()).absoluteFilePath(QStringLiteral("qvz_bad.so"));
    setPluginPaths({dir.path(), kModuleDir});
    const QStringList libraryPaths = QCoreApplication::libraryPaths();

    MessageCatcher warnings;
    Manager manager;
    EXPECT_TRUE(manager.loadPlugins());
    const QString paths = manager.pluginPathList().join(QLatin1Char(':'));
    EXPECT_TRUE(warnings.warnings.contains(QStringLiteral("Failed to load bad from %1").arg(paths)))
        << warnings.warnings.join(u'|').toStdString();
    EXPECT_TRUE(warnings.warnings.contains(QStringLiteral("Failed to load %1 from %2").arg(bad, paths)));
    EXPECT_NE(manager.findPlugin(QStringLiteral("TestTask")), nullptr);
    EXPECT_EQ(manager.libraries().keys(), QStringList{canonicalModulePath()});
    EXPECT_EQ(QCoreApplication::libraryPaths(), libraryPaths);
}

TEST_F(DiscoveryTest, BrokenLibrariesAreReportedAndTheLibrariesAfterThemStillLoad)
{
    const struct
    {
        const char *fileName;
        const char *warning; // %1: the library's path
    } cases[] = {
        // Bound lazily, its entry point would end the process at the call into the missing function.
        {"qvz_unresolved.so", "Failed to load %1 from "},
        {"qvz_noentry.so", "TNoxPluginLibrary: %1 exports no nox_plugin_init"},
        {"qvz_throws.so", "TNoxPluginLibrary: the entry point of %1 failed: the broken module refuses to start"},
    };
    QStringList arguments;
    for (const auto &c : cases) {
        arguments << brokenModulePath(c.fileName);
        ASSERT_FALSE(arguments.last().isEmpty()) << c.fileName;
    }
    arguments << QStringLiteral("testtask");
    setPluginPaths({kModuleDir});

    MessageCatcher warnings;
    Manager manager(arguments);
    EXPECT_TRUE(manager.loadPlugins());
    for (const auto &c : cases) {
        EXPECT_TRUE(warnings.warned(QString::fromLatin1(c.warning).arg(brokenModulePath(c.fileName))))
            << c.fileName << ": " << warnings.warnings.join(u'|').toStdString();
    }
    EXPECT_NE(manager.findPlugin(QStringLiteral("TestTask")), nullptr);
    EXPECT_EQ(manager.pluginCount(), 1);
    EXPECT_EQ(manager.libraries().keys(), QStringList{canonicalModulePath()});

    // The loader's reason names the function that nothing provides.
    TNoxPluginLibrary unresolved(brokenModulePath("qvz_unresolved.so"));
    EXPECT_FALSE(unresolved.load());
    EXPECT_FALSE(unresolved.isLoaded());
    EXPECT_TRUE(unresolved.errorString().contains(QLatin1String("nox_function_that_nobody_provides")))
        << unresolved.errorString().toStdString();
}

TEST_F(DiscoveryTest, ThePluginUsesTheFrameworkLibrariesOfTheProcess)
{
    setPluginPaths({kModuleDir});
    Manager manager({QStringLiteral("testtask")});
    ASSERT_TRUE(manager.loadPlugins());
    TNoxPlugin *plugin = manager.findPlugin(QStringLiteral("TestTask"));
    ASSERT_NE(plugin, nullptr);
    // The module's objects use the framework's class information of this process, not a copy.
    EXPECT_EQ(plugin->metaObject(), &TNoxPlugin::staticMetaObject);
    ASSERT_EQ(plugin->actions().size(), 1);
    EXPECT_EQ(plugin->actions().first()->metaObject()->superClass(), &TNoxPluginAction::staticMetaObject);

    // Every framework library is mapped from one file only.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    QMap<QString, QSet<QString>> files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QString path = QString::fromLocal8Bit(line.mid(slash));
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1String("libnox_")))
            files[name].insert(path);
    }
    EXPECT_TRUE(files.contains(QStringLiteral("libnox_core.so")));
    EXPECT_TRUE(files.contains(QStringLiteral("libnox_wizard.so")));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1) << it.key().toStdString();
}

// What the README tells a program built on the framework to do: name its plug-in directory and
// let the manager search it. The example module is found there without being named.
TEST_F(DiscoveryTest, AProgramLoadsTheExampleFromItsPluginDirectory)
{
    setPluginPaths({kModuleDir});
    Manager manager;
    const int paths = manager.pluginPaths();
    ASSERT_EQ(paths, manager.pluginPathList().size());
    EXPECT_EQ(manager.pluginPathList().first(), kModuleDir);
    QStringList found;
    manager.buildPluginList(found);
    EXPECT_EQ(found.mid(0, 2), (QStringList{QStringLiteral("testtask"), modulePath()}));

    EXPECT_TRUE(manager.loadPlugins());
    EXPECT_NE(manager.findPlugin(QStringLiteral("TestTask")), nullptr);
    EXPECT_TRUE(manager.libraries().contains(canonicalModulePath()))
        << manager.libraries().keys().join(u' ').toStdString();
}

TEST_F(DiscoveryTest, TheTestTaskRunsFromTheHomePageThroughBothPagesToShutdown)
{
    setPluginPaths({kModuleDir});
    auto *manager = new Manager;
    auto *widget = new TNoxPluginWidget(nullptr, QStringLiteral("fpPluginWidget"));
    QList<int> exits;
    widget->setExitHandler([&exits](int status) { exits.append(status); });
    QStringList titles;
    int searches = 0;
    int shutdowns = 0;
    QObject::connect(widget, &TNoxPluginWidget::titleChange, widget, [&](const QString &t) { titles.append(t); });
    QObject::connect(widget, &TNoxPluginWidget::progEnd, widget, [&] { ++searches; });
    QObject::connect(widget, &TNoxPluginWidget::shutdown, widget, [&] { ++shutdowns; });

    widget->setManager(manager, true);
    ASSERT_NE(manager->findPlugin(QStringLiteral("TestTask")), nullptr);

    widget->showHomePage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return searches >= 1; }, 10000));
    auto *tasks = widget->findChild<QListWidget *>(QStringLiteral("lbTasks"));
    ASSERT_NE(tasks, nullptr);
    ASSERT_EQ(tasks->count(), 1);
    EXPECT_EQ(tasks->item(0)->text(), QStringLiteral("Test task"));
    tasks->setCurrentRow(0);

    auto shownFrame = [&] { return qobject_cast<TNoxFrame *>(widget->currentWidget()); };
    widget->next();
    ASSERT_NE(widget->shownPage(), widget->homePage());
    EXPECT_EQ(widget->shownPage()->objectName(), QStringLiteral("first"));
    EXPECT_EQ(titles.last(), QStringLiteral("Test task \u2014 first page"));
    ASSERT_NE(shownFrame()->findChild<QLabel *>(QStringLiteral("lbText")), nullptr);
    EXPECT_EQ(shownFrame()->findChild<QCheckBox *>(QStringLiteral("cbConfirm")), nullptr);

    widget->next();
    EXPECT_EQ(widget->shownPage()->objectName(), QStringLiteral("second"));
    EXPECT_EQ(titles.last(), QStringLiteral("Test task \u2014 second page"));
    EXPECT_NE(shownFrame()->findChild<QCheckBox *>(QStringLiteral("cbConfirm")), nullptr);
    EXPECT_TRUE(manager->isLastPage());

    widget->next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shutdowns > 0; }, 10000));
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(exits.isEmpty());

    delete widget;
    delete manager;
}

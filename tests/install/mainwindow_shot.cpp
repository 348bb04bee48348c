// Takes a picture of the main window with the first page of the test plug-in's task: builds the
// window as the program does (the embedded Japanese catalogues when the locale is ja_JP), loads
// the plug-in library from a directory, starts its task from the home page as a user does and
// grabs the window once the page is on screen. Beside the picture it writes a description of what
// the window shows, for the test that checks the picture.
//
// Environment: NOX_SHOT_PLUGINS  the directory of qvz_testtask.so
//              NOX_SHOT_OUTPUT   the PNG to write; the description goes to the same name + ".json"
// Exit codes: 0 written, 2 bad environment, 3 the plug-in did not load, 4 the page did not come up,
// 5 the files could not be written.
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <cstdio>

// The program's entry under another name, for its catalogue loading.
#define main setupProgramMain
#include "main.cpp"
#undef main

#include "ui/noxhomepage.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginpage.h"

namespace {

constexpr int kWaitBoundMs = 20000;

int fail(int code, const char *message)
{
    std::fprintf(stderr, "mainwindow_shot: %s\n", message);
    return code;
}

QJsonObject rectObject(const QRect &rect)
{
    return QJsonObject{{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

} // namespace

int main(int argc, char **argv)
{
    const QString pluginDir = qEnvironmentVariable("NOX_SHOT_PLUGINS");
    const QString output = qEnvironmentVariable("NOX_SHOT_OUTPUT");
    if (pluginDir.isEmpty() || output.isEmpty())
        return fail(2, "NOX_SHOT_PLUGINS and NOX_SHOT_OUTPUT must be set");

    install::registerImageCollection();
    QApplication application(argc, argv);
    std::array<QTranslator, 4> translators;
    const int catalogues = installEmbeddedCatalogues(translators);

    frmOrvaneWiz form;
    form.prepare();
    TNoxPluginWidget *wizard = form.pluginWidget();
    TNoxPluginManager *manager = wizard->manager();

    TNoxPluginBase::writeGlobalListEntry(QStringLiteral("PluginPaths"), {pluginDir});
    if (!manager->loadPlugins())
        return fail(3, "the test plug-in did not load");
    TNoxPlugin *plugin = manager->findPlugin(QStringLiteral("TestTask"));
    if (!plugin || plugin->actions().isEmpty())
        return fail(3, "the test plug-in has no task");
    // The pages name the shell's side-bar image through a parameter of their plug-in.
    plugin->setParameter(QStringLiteral("sidebar"), QStringLiteral("defsidebar.png"));
    for (TNoxPluginPage *page : plugin->findChildren<TNoxPluginPage *>())
        page->setSideBarImageKey(QStringLiteral("sidebar"));

    // The home page lists the task; the user selects it and presses Next.
    if (!QTest::qWaitFor([&] { return form.isVisible() && wizard->taskCount() > 0; }, kWaitBoundMs))
        return fail(4, "the home page did not list the task");
    wizard->selectTask(0);
    form.pbNext->click();
    auto firstPageShown = [&] {
        TNoxPluginPage *page = wizard->shownPage();
        return page && page->objectName() == QLatin1String("first") && form.isVisible();
    };
    if (!QTest::qWaitFor(firstPageShown, kWaitBoundMs) || !QTest::qWaitForWindowExposed(&form, kWaitBoundMs))
        return fail(4, "the task's first page did not come up");
    QTest::qWait(300); // the last layout and paint events

    const QImage picture = form.grab().toImage();
    const QRect sideBar(form.fpLabelPixmap->mapTo(&form, QPoint(0, 0)), form.fpLabelPixmap->size());
    const QSize minimum = form.minimumSizeHint().expandedTo(form.minimumSize());
    QJsonObject description{
        {"locale", noxLocaleName()},
        {"catalogues", catalogues},
        {"width", form.width()},
        {"height", form.height()},
        {"minimumWidth", minimum.width()},
        {"minimumHeight", minimum.height()},
        {"devicePixelRatio", picture.devicePixelRatio()},
        {"title", form.tlCaption->text()},
        {"windowTitle", form.windowTitle()},
        {"buttons", QJsonArray{form.pbCancel->text(), form.pbBack->text(), form.pbNext->text()}},
        {"sideBar", rectObject(sideBar)},
        {"sideBarImage", rectObject(QRect(QPoint(0, 0), form.fpLabelPixmap->pixmap().size()))},
        {"background", form.palette().color(QPalette::Active, QPalette::Window).name()},
        {"japaneseFonts", int(QFontDatabase::families(QFontDatabase::Japanese).size())},
    };
    QFile json(output + QStringLiteral(".json"));
    if (!picture.save(output, "PNG") || !json.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        json.write(QJsonDocument(description).toJson()) < 0)
        return fail(5, "the picture or its description could not be written");
    json.close();

    form.shutdown();
    return 0;
}

// The wizard driver: a Qt plug-in that the setup program loads when its environment asks for it
// (QT_PLUGIN_PATH naming the folder above generic/, QT_QPA_GENERIC_PLUGINS=noxwizarddriver). It
// walks through the wizard as a user would: it waits until the shown page has stayed unchanged for
// a while, takes a picture of the window, writes what the page shows to a log, and presses the
// page's button. The program itself is not changed for it.
//
// Its first log line ("start") lists the shared libraries that the program has mapped.
//
// Environment:
//   NOX_DRIVER_OUT     folder for the pictures (NN-<page>.png), the log (driver.log, one JSON
//                      object a line) and a list of the pictures with each page's title
//                      (pages.txt); the current folder when unset
//   NOX_DRIVER_PACE    milliseconds that a page must stay unchanged before the driver acts
//                      (default 400); with 0 it acts as soon as a widget is shown or enabled,
//                      rather than at its next look (every 50 ms), so that timed runs wait for the
//                      program alone
//   NOX_DRIVER_PICTURES "0": no pictures (the log only), for runs that are timed
//   NOX_DRIVER_HOLD    a file: while it does not exist the driver takes pictures but presses
//                      nothing
//   NOX_DRIVER_LOAD    a plug-in library (qvz_<name>.so) to load into the wizard's plug-in manager
//                      when the window first shows; its result is logged ("plugin")
//   NOX_DRIVER_CANCEL  "installer": press the installer's own Cancel as soon as its progress
//                      moves; "list": press the wizard's Cancel during the installation run as soon
//                      as it is enabled; a page name: press the wizard's Close on that page
//                      instead of Next
//   NOX_DRIVER_SIGNAL  a signal number: where NOX_DRIVER_CANCEL says to press a Cancel or Close,
//                      the driver sends the program this signal instead (a logout or a kill
//                      arriving at that moment)
//
// What it presses: on the component page, the first item of every group in which no item is on
// (a click on its row); on any page, Next while it is enabled, unless NOX_DRIVER_CANCEL says
// otherwise. Nothing else: a page that never enables Next holds the wizard there.
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>
#include <csignal>
#include <unistd.h>

#include "ui/noxpluginwidget.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginlibrary.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"

namespace {

constexpr int kTickMs = 50;
constexpr int kDefaultPaceMs = 400;
// After a press the page should change; when it has not after this long, the driver presses again.
constexpr int kRepressMs = 3000;

const QString kMainWindow = QStringLiteral("frmOrvaneWiz");
const QString kInstallerWindow = QStringLiteral("msiProgressWindow");
const QString kComponentPage = QStringLiteral("StpComponentPage");
const QString kListPage = QStringLiteral("StpListPage");

QJsonObject buttonState(const QAbstractButton *button)
{
    return QJsonObject{{QStringLiteral("name"), button->objectName()},
                       {QStringLiteral("text"), button->text()},
                       {QStringLiteral("enabled"), button->isEnabled()},
                       {QStringLiteral("visible"), button->isVisible()}};
}

// The visible labels below a widget, in the order they were made.
QJsonArray labelTexts(const QWidget *widget)
{
    QJsonArray texts;
    for (const QLabel *label : widget->findChildren<QLabel *>())
        if (label->isVisibleTo(widget->window()) && !label->text().isEmpty())
            texts.append(
                QJsonObject{{QStringLiteral("name"), label->objectName()}, {QStringLiteral("text"), label->text()}});
    return texts;
}

// The rows of every tree below a widget: text, depth, check state when the row has one, selection.
QJsonArray treeRows(const QWidget *widget)
{
    QJsonArray rows;
    for (QTreeWidget *tree : widget->findChildren<QTreeWidget *>()) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            const QTreeWidgetItem *item = *it;
            int depth = 0;
            for (const QTreeWidgetItem *up = item->parent(); up; up = up->parent())
                ++depth;
            QJsonObject row{{QStringLiteral("list"), tree->objectName()},
                            {QStringLiteral("text"), item->text(0)},
                            {QStringLiteral("depth"), depth},
                            {QStringLiteral("selected"), item->isSelected()}};
            if (item->flags() & Qt::ItemIsUserCheckable)
                row.insert(QStringLiteral("checked"), item->checkState(0) == Qt::Checked);
            rows.append(row);
        }
    }
    return rows;
}

// The shared libraries mapped into the process, each once, as /proc/self/maps names them.
QJsonArray mappedLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList libraries;
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            const QString file = slash < 0 ? QString() : QString::fromLocal8Bit(line.mid(slash));
            if (file.contains(QLatin1String(".so")) && !libraries.contains(file))
                libraries.append(file);
        }
    }
    return QJsonArray::fromStringList(libraries);
}

// Whether an object's class derives from the very TNoxPlugin class information that this process
// resolved (the program's), not from a second copy of the framework with the same class names.
bool madeOfFrameworkPlugin(const QObject *object)
{
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass())
        if (meta == &TNoxPlugin::staticMetaObject)
            return true;
    return false;
}

class TWizardDriver : public QObject
{
public:
    TWizardDriver()
    {
        const QString out = qEnvironmentVariable("NOX_DRIVER_OUT");
        fOut = QDir(out.isEmpty() ? QDir::currentPath() : out);
        fOut.mkpath(QStringLiteral("."));
        bool ok = false;
        fPace = qEnvironmentVariableIntValue("NOX_DRIVER_PACE", &ok);
        if (!ok || fPace < 0)
            fPace = kDefaultPaceMs;
        fHold = qEnvironmentVariable("NOX_DRIVER_HOLD");
        fPictures = qEnvironmentVariable("NOX_DRIVER_PICTURES") != QLatin1String("0");
        fCancel = qEnvironmentVariable("NOX_DRIVER_CANCEL");
        fSignal = qEnvironmentVariableIntValue("NOX_DRIVER_SIGNAL");
        log(QJsonObject{{QStringLiteral("event"), QStringLiteral("start")},
                        {QStringLiteral("pid"), qint64(getpid())},
                        {QStringLiteral("libraries"), mappedLibraries()}});
        connect(&fTimer, &QTimer::timeout, this, &TWizardDriver::tick);
        fTimer.start(kTickMs);
        if (fPace == 0)
            QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    // A page shown or a button enabled: one look once the events at hand are handled.
    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (!fLookQueued && (type == QEvent::Show || type == QEvent::EnabledChange)) {
            fLookQueued = true;
            QTimer::singleShot(0, this, [this] {
                fLookQueued = false;
                tick();
            });
        }
        return false;
    }

private:
    struct Watch
    {
        QString signature;
        qint64 since = 0;
        bool shot = false;
        qint64 pressedAt = -1;
    };

    void tick()
    {
        // A press can run the event loop again (a page's work); the driver does not act inside
        // its own press.
        if (fBusy)
            return;
        fBusy = true;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (window->objectName() == kMainWindow)
                driveWizard(window);
            else if (window->objectName() == kInstallerWindow)
                driveInstaller(window);
        }
        fBusy = false;
    }

    // Loads the plug-in library that NOX_DRIVER_LOAD names into the wizard's manager, once, and
    // logs which plug-ins the manager then has and whether the library's plug-in is made of the
    // program's framework classes.
    void loadRequestedPlugin(TNoxPluginWidget *wizard)
    {
        const QString file = qEnvironmentVariable("NOX_DRIVER_LOAD");
        if (file.isEmpty() || fLoaded || !wizard->manager())
            return;
        fLoaded = true;
        TNoxPluginManager *manager = wizard->manager();
        // Kept for the process's life, as the manager keeps the libraries that it loads itself.
        auto *library = new TNoxPluginLibrary(file);
        const bool initialised = library->load() && library->init(manager);
        QJsonArray plugins;
        bool frameworkClasses = !manager->plugins().isEmpty();
        for (TNoxPlugin *plugin : manager->plugins()) {
            plugins.append(plugin->objectName());
            frameworkClasses = frameworkClasses && madeOfFrameworkPlugin(plugin);
        }
        log(QJsonObject{{QStringLiteral("event"), QStringLiteral("plugin")},
                        {QStringLiteral("file"), file},
                        {QStringLiteral("loaded"), initialised},
                        {QStringLiteral("plugins"), plugins},
                        {QStringLiteral("frameworkClasses"), frameworkClasses},
                        {QStringLiteral("libraries"), mappedLibraries()}});
    }

    void driveWizard(QWidget *window)
    {
        auto *wizard = window->findChild<TNoxPluginWidget *>();
        if (wizard)
            loadRequestedPlugin(wizard);
        TNoxPluginPage *page = wizard ? wizard->shownPage() : nullptr;
        if (!page || !page->frame())
            return;
        const QString pageName = page->objectName();
        auto *next = window->findChild<QPushButton *>(QStringLiteral("pbNext"));
        auto *back = window->findChild<QPushButton *>(QStringLiteral("pbBack"));
        auto *cancel = window->findChild<QPushButton *>(QStringLiteral("pbCancel"));
        auto *title = window->findChild<QLabel *>(QStringLiteral("tlCaption"));
        if (!next || !back || !cancel)
            return;

        // The wizard's Cancel during the run reaches the installation as soon as it can be pressed.
        if (fCancel == QLatin1String("list") && pageName == kListPage && cancel->isEnabled() && !fCancelled) {
            fCancelled = true;
            cancelBy(cancel, pageName);
            return;
        }

        const QString signature = QStringList{pageName,
                                              title ? title->text() : QString(),
                                              next->text(),
                                              QString::number(next->isEnabled()),
                                              QString::number(back->isEnabled()),
                                              QString::number(cancel->isEnabled())}
                                      .join(u'|');
        Watch &watch = fWatch[kMainWindow];
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (watch.signature != signature)
            watch = Watch{signature, now};
        if (now - watch.since < fPace)
            return;
        if (!watch.shot) {
            watch.shot = true;
            record(window, pageName, page->frame(), {next, back, cancel});
        }
        if (!fHold.isEmpty() && !QFile::exists(fHold))
            return;
        if (watch.pressedAt >= 0 && now - watch.pressedAt < kRepressMs)
            return;
        if (pageName == kComponentPage && chooseComponents(page->frame(), pageName)) {
            watch.pressedAt = now;
            return;
        }
        if (fCancel == pageName) {
            // Once: a signal is not sent again while the program ends.
            if (cancel->isEnabled() && !fCancelled) {
                fCancelled = fSignal > 0;
                watch.pressedAt = now;
                cancelBy(cancel, pageName);
            }
        } else if (next->isEnabled()) {
            watch.pressedAt = now;
            press(next, pageName);
        }
    }

    // Switches on the first item of every group that has none on; true when it clicked one.
    bool chooseComponents(QWidget *frame, const QString &pageName)
    {
        bool clicked = false;
        for (QTreeWidget *tree : frame->findChildren<QTreeWidget *>()) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem *group = tree->topLevelItem(i);
                bool anyOn = false;
                for (int j = 0; j < group->childCount(); ++j)
                    anyOn = anyOn || group->child(j)->checkState(0) == Qt::Checked;
                if (anyOn || group->childCount() == 0)
                    continue;
                QTreeWidgetItem *item = group->child(0);
                tree->scrollToItem(item);
                const QRect rect = tree->visualItemRect(item);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
                log(QJsonObject{{QStringLiteral("event"), QStringLiteral("choose")},
                                {QStringLiteral("page"), pageName},
                                {QStringLiteral("item"), item->text(0)}});
                clicked = true;
            }
        }
        return clicked;
    }

    void driveInstaller(QWidget *window)
    {
        auto *progress = window->findChild<QProgressBar *>(QStringLiteral("progress"));
        auto *cancel = window->findChild<QPushButton *>(QStringLiteral("cancel"));
        if (!progress || progress->value() <= progress->minimum())
            return;
        Watch &watch = fWatch[kInstallerWindow];
        if (!watch.shot) {
            watch.shot = true;
            record(window, kInstallerWindow, window, {cancel});
        }
        if (fCancel == QLatin1String("installer") && cancel && cancel->isEnabled() && !fCancelled) {
            fCancelled = true;
            cancelBy(cancel, kInstallerWindow);
        }
    }

    void record(QWidget *window, const QString &pageName, QWidget *content, const QList<QPushButton *> &buttons)
    {
        const QString file = QStringLiteral("%1-%2.png").arg(++fShots, 2, 10, QChar(u'0')).arg(pageName);
        const bool saved = fPictures && window->grab().save(fOut.filePath(file));
        QJsonArray states;
        for (const QPushButton *button : buttons)
            if (button)
                states.append(buttonState(button));
        QJsonObject entry{{QStringLiteral("event"), QStringLiteral("page")},
                          {QStringLiteral("page"), pageName},
                          {QStringLiteral("shot"), saved ? file : QString()},
                          {QStringLiteral("window"), window->windowTitle()},
                          {QStringLiteral("buttons"), states},
                          {QStringLiteral("labels"), labelTexts(content)},
                          {QStringLiteral("rows"), treeRows(content)}};
        if (auto *title = window->findChild<QLabel *>(QStringLiteral("tlCaption")))
            entry.insert(QStringLiteral("title"), title->text());
        if (auto *progress = window->findChild<QLabel *>(QStringLiteral("fpProgressLabel")))
            entry.insert(QStringLiteral("progress"), progress->text());
        log(entry);
        QFile list(fOut.filePath(QStringLiteral("pages.txt")));
        if (list.open(QIODevice::WriteOnly | QIODevice::Append))
            list.write(QStringLiteral("%1  %2  \"%3\"\n")
                           .arg(file, pageName, entry.value(QStringLiteral("title")).toString())
                           .toUtf8());
    }

    // Presses the button, or sends the signal that NOX_DRIVER_SIGNAL names in its place.
    void cancelBy(QPushButton *button, const QString &pageName)
    {
        if (fSignal <= 0) {
            press(button, pageName);
            return;
        }
        log(QJsonObject{{QStringLiteral("event"), QStringLiteral("signal")},
                        {QStringLiteral("page"), pageName},
                        {QStringLiteral("signal"), fSignal}});
        ::kill(getpid(), fSignal);
    }

    void press(QPushButton *button, const QString &pageName)
    {
        log(QJsonObject{{QStringLiteral("event"), QStringLiteral("press")},
                        {QStringLiteral("page"), pageName},
                        {QStringLiteral("button"), button->objectName()},
                        {QStringLiteral("text"), button->text()}});
        button->click();
    }

    void log(QJsonObject entry)
    {
        entry.insert(QStringLiteral("ms"), QDateTime::currentMSecsSinceEpoch());
        QFile file(fOut.filePath(QStringLiteral("driver.log")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }

    QDir fOut;
    int fPace = kDefaultPaceMs;
    QString fHold;
    QString fCancel;
    int fSignal = 0;
    QTimer fTimer;
    QHash<QString, Watch> fWatch;
    int fShots = 0;
    bool fBusy = false;
    bool fLoaded = false;
    bool fPictures = true;
    bool fCancelled = false;
    bool fLookQueued = false;
};

class TWizardDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "wizarddriver.json")

public:
    // The plug-in takes no options after its key.
    QObject *create(const QString &key, const QString &) override
    {
        if (key.compare(QLatin1String("noxwizarddriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new TWizardDriver;
    }
};

} // namespace

#include "wizarddriver.moc"

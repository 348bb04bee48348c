// The plug-in manager: registration, page movement with its history, page paths, progress relay,
// deferred page work, priorities and translations.
#include "wizard/noxpluginmanager.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdlib>

#include "core/noxfile.h"
#include "core/noxresources.h"
#include "io/noxsystem.h"
#include "wizard/noxexception.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginlibrary.h"
#include "wizard/noxpluginloader.h"
#include "wizard/noxpluginpage.h"

#define NOX_SOURCE "libraries\\wizard\\noxpluginmanager"

namespace {

// The command line as the application object holds it, the program's path left out; empty without
// an application object. The toolkit has already taken its own options out.
QStringList applicationArguments()
{
    if (!QCoreApplication::instance())
        return QStringList();
    return QCoreApplication::arguments().mid(1);
}

// Reports an unresolvable page path and ends the program through handler, or by default through
// the running event loop (so that the call returns first), else at once.
void endProgram(const TNoxException &error, const TNoxPluginManager::ExitHandler &handler)
{
    qCritical("%s", error.message());
    if (handler)
        handler(1);
    else if (QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(1);
    else
        std::exit(1);
}

} // namespace

TNoxPluginManager::TNoxPluginManager(QObject *parent, const QString &name, void *context)
    : TNoxPluginBase(parent, name), fContext(context),
      fHideDefaults(readGlobalBoolEntry(QStringLiteral("UseDefaults")) != 0), fArguments(applicationArguments()),
      fLoader(std::make_unique<TNoxPluginLoader>(this))
{
    // The pointer types of the signals, for queued use and for observers that need the meta-type.
    qRegisterMetaType<TNoxPluginPage *>();
    qRegisterMetaType<TNoxPluginAction *>();
    writeGlobalEntry(QStringLiteral("LanguageCode"), noxLocaleName(), true);
    // The framework's own catalogue; not recorded, so a plug-in may not load it a second time.
    noxLoadTranslation(noxLocaleName(), QStringLiteral("noxsprt"), applicationPath());
}

TNoxPluginManager::~TNoxPluginManager()
{
    // Plug-ins are child objects and go after this body; by then they find no manager to leave.
    fCurrentAction = nullptr;
    fHistory.clear();
    // fLoader goes before the plug-ins; the libraries' code stays mapped for them.
}

QString TNoxPluginManager::paramName() const
{
    return QStringLiteral("/%1").arg(objectName());
}

TNoxPluginManager *TNoxPluginManager::manager() const
{
    return const_cast<TNoxPluginManager *>(this);
}

QString TNoxPluginManager::infoText() const
{
    QStringList texts;
    for (TNoxPlugin *plugin : fPlugins) {
        const QString text = plugin->infoText();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts.isEmpty() ? QString() : texts.join(QLatin1Char(' '));
}

TNoxPlugin *TNoxPluginManager::findPlugin(const QString &name) const
{
    for (TNoxPlugin *plugin : fPlugins) {
        if (plugin->objectName() == name)
            return plugin;
    }
    return nullptr;
}

bool TNoxPluginManager::addPlugin(TNoxPlugin *plugin)
{
    if (!NOX_ASSERT(plugin))
        return false;
    if (fPlugins.contains(plugin) || fPluginsByName.contains(plugin->objectName()))
        return false;
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("registering: %1").arg(plugin->objectName());
    fPlugins.append(plugin);
    fPluginsByName.insert(plugin->objectName(), plugin);
    return true;
}

bool TNoxPluginManager::removePlugin(TNoxPlugin *plugin)
{
    if (!plugin || !fPlugins.contains(plugin))
        return false;
    for (TNoxPluginAction *action : plugin->actions())
        forgetAction(action);
    fPlugins.removeAll(plugin);
    if (fPluginsByName.value(plugin->objectName()) == plugin)
        fPluginsByName.remove(plugin->objectName());
    return true;
}

void TNoxPluginManager::forgetAction(TNoxPluginAction *action)
{
    if (!action)
        return;
    // The history belongs to the run of the current task: without that task there is no way back.
    if (fCurrentAction == action) {
        fCurrentAction = nullptr;
        fHistory.clear();
    }
    for (TNoxPluginPage *page : action->pages())
        forgetPage(page);
}

void TNoxPluginManager::forgetPage(TNoxPluginPage *page)
{
    if (page)
        fHistory.removeAll(page);
}

void *TNoxPluginManager::setContext(void *context)
{
    void *previous = fContext;
    fContext = context;
    return previous;
}

TNoxPluginPage *TNoxPluginManager::findPage(const QString &path) const
{
    QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return nullptr;
    if (parts.size() > 3)
        throw TNoxException(QStringLiteral("Could not find page %1 in findPage").arg(path));

    TNoxPluginAction *action = fCurrentAction;
    TNoxPlugin *plugin = action ? action->plugin() : nullptr;
    if (parts.size() == 3) {
        plugin = fPluginsByName.value(parts.first());
        if (!plugin)
            throw TNoxException(QStringLiteral("Could not find plugin %1 in findPage").arg(path));
        parts.removeFirst();
    }
    if (parts.size() == 2) {
        action = plugin ? plugin->action(parts.first()) : nullptr;
        if (!action)
            throw TNoxException(QStringLiteral("Could not find action %1 in findPage").arg(path));
        parts.removeFirst();
    }
    return action ? action->findPage(parts.first()) : nullptr;
}

TNoxPluginPage *TNoxPluginManager::currentPage() const
{
    return fCurrentAction ? fCurrentAction->currentPage() : nullptr;
}

bool TNoxPluginManager::isLastPage() const
{
    return fCurrentAction ? fCurrentAction->isLastPage() : false;
}

QString TNoxPluginManager::sideBarImageName() const
{
    return fCurrentAction ? fCurrentAction->sideBarImageName() : QString();
}

QString TNoxPluginManager::applicationPath() const
{
    return noxAppPath();
}

int TNoxPluginManager::pluginPaths()
{
    return fLoader->rebuildPaths();
}

int TNoxPluginManager::buildPluginList(QStringList &list) const
{
    return fLoader->buildList(list);
}

bool TNoxPluginManager::loadPlugins()
{
    return fLoader->load();
}

const QMap<QString, TNoxPluginLibrary *> &TNoxPluginManager::libraries() const
{
    return fLoader->libraries();
}

QStringList TNoxPluginManager::pluginPathList() const
{
    return fLoader->paths();
}

bool TNoxPluginManager::removePluginName(const QString &name)
{
    return fPluginNames.removeOne(name);
}

bool TNoxPluginManager::deferSlot(QObject *receiver, const char *slot, int msec)
{
    if (!receiver || !slot || !*slot) {
        qWarning("TNoxPluginManager: deferred call of \"%s\" without a receiver is dropped", slot ? slot : "");
        return false;
    }
    QByteArray name(slot);
    if (name.startsWith('1')) // the slot code that the toolkit's SLOT() puts in front
        name.remove(0, 1);
    const QByteArray signature = QMetaObject::normalizedSignature(name.constData());
    const QMetaObject *meta = receiver->metaObject();
    const int index = meta->indexOfSlot(signature.constData());
    if (index < 0) {
        qWarning("TNoxPluginManager: %s \"%s\" has no slot \"%s\"; the deferred call is dropped", meta->className(),
                 qPrintable(receiver->objectName()), slot);
        return false;
    }
    defer(
        receiver,
        [receiver, index] {
            const QMetaMethod method = receiver->metaObject()->method(index);
            if (!method.invoke(receiver, Qt::DirectConnection))
                qWarning("TNoxPluginManager: the deferred call of %s::%s failed", receiver->metaObject()->className(),
                         method.methodSignature().constData());
        },
        msec);
    return true;
}

void TNoxPluginManager::defer(QObject *receiver, std::function<void()> work, int msec)
{
    if (!receiver || !work) {
        qWarning("TNoxPluginManager: deferred work without a receiver is dropped");
        return;
    }
    // The receiver is the timer's context: when it goes away first, nothing runs.
    QTimer::singleShot(msec, receiver, [receiver, work = std::move(work)] {
        // Deferred work runs straight from the event loop: a page path that the work cannot
        // resolve ends the program here instead of unwinding through the loop.
        try {
            work();
        } catch (const TNoxException &error) {
            auto *object = qobject_cast<TNoxPluginBase *>(receiver);
            if (TNoxPluginManager *owner = object ? object->manager() : nullptr)
                owner->failNavigation(error);
            else
                endProgram(error, ExitHandler());
        }
    });
}

void TNoxPluginManager::failNavigation(const TNoxException &error)
{
    endProgram(error, fExitHandler);
}

void TNoxPluginManager::scheduleShutdown()
{
    if (fShutdownScheduled)
        return;
    fShutdownScheduled = true;
    QTimer::singleShot(0, this, &TNoxPluginManager::doShutdown);
}

void TNoxPluginManager::cancel()
{
    if (fCurrentAction)
        fCurrentAction->cancel();
}

bool TNoxPluginManager::nextPage(TNoxPluginPage *page)
{
    if (fShutdownScheduled)
        return false;
    if (!fCurrentAction)
        return true;
    // Plug-in code may call this from anywhere, also from the event loop: an unresolvable page path
    // from the search (or from a page shown on the way) must not unwind any further.
    try {
        TNoxPluginAction *action = fCurrentAction;
        const bool searched = !page;
        TNoxPluginPage *target = page ? page : action->nextPage();
        TNoxPluginPage *leaving = action->currentPage();
        if (!target)
            return true;
        if (target == leaving) { // a page never follows itself
            if (searched)
                action->cancelLastSearch();
            return true;
        }

        // Offered first: a veto (or a receiver taking the target away, or changing the task under
        // our feet) leaves history, action, page and requests as they were.
        QPointer<TNoxPluginAction> searcher = action;
        if (!action->pageChanging(leaving, target, true) || !target || target == leaving || fCurrentAction != action) {
            if (searched && searcher)
                searcher->cancelLastSearch();
            return false;
        }

        // Implicit pages are never recorded, so Back passes over them; an action's first page
        // records a null entry, which leads Back to the home page.
        if (!leaving || !leaving->isImplicit())
            fHistory.append(leaving);
        enterActionOf(target)->setPage(target);
        return true;
    } catch (const TNoxException &error) {
        failNavigation(error);
        return false;
    }
}

bool TNoxPluginManager::previousPage()
{
    if (fShutdownScheduled || !fCurrentAction || !fCurrentAction->currentPage())
        return false;
    try {
        TNoxPluginAction *action = fCurrentAction;
        TNoxPluginPage *current = action->currentPage();
        if (fHistory.isEmpty()) {
            action->restoreRequests(current);
            return false;
        }
        TNoxPluginPage *target = fHistory.last();
        if (!action->pageChanging(current, target, false))
            return false;
        if (fCurrentAction != action)
            return false;

        // The requests that led to the page being left become pending again; those that the page
        // returned to had posted are withdrawn before it is shown, as it posts them afresh.
        action->restoreRequests(current);
        fHistory.removeLast();
        TNoxPluginAction *targetAction = enterActionOf(target);
        targetAction->withdrawRequests(target);
        targetAction->setPage(target);
        return true;
    } catch (const TNoxException &error) {
        failNavigation(error);
        return false;
    }
}

TNoxPluginAction *TNoxPluginManager::enterActionOf(TNoxPluginPage *target)
{
    TNoxPluginAction *targetAction = target ? target->action() : nullptr;
    if (targetAction && targetAction != fCurrentAction) {
        fCurrentAction = targetAction;
        emit changeAction(targetAction);
    }
    return fCurrentAction;
}

bool TNoxPluginManager::canReturnToPage() const
{
    return currentPage() && !fCurrentAction->finishFlag() && !fHistory.isEmpty() && fHistory.last();
}

void TNoxPluginManager::setReturnPage(TNoxPluginPage *page)
{
    if (!currentPage() || !page || page->action() != fCurrentAction)
        return;
    if (fHistory.isEmpty())
        fHistory.append(page);
    else
        fHistory.last() = page;
}

void TNoxPluginManager::reset()
{
    if (fCurrentAction)
        fCurrentAction->relax();
    fHistory.clear();
}

void TNoxPluginManager::updatePriorities()
{
    int total = int(fPlugins.size());
    int step = 0;
    const QString text = tr("Finding tasks...");
    emit progress(0, total, text);
    const QList<TNoxPlugin *> plugins = fPlugins; // an action may register a plug-in meanwhile
    for (TNoxPlugin *plugin : plugins) {
        const QList<TNoxPluginAction *> actions = plugin->actions();
        total += int(actions.size()) - 1;
        for (TNoxPluginAction *action : actions) {
            action->updatePriority();
            ++step;
            emit progress(step, total, text);
        }
    }
}

bool TNoxPluginManager::selectAction(TNoxPluginAction *action)
{
    bool ok = true;
    if (fCurrentAction)
        ok = fCurrentAction->relax();
    if (ok) {
        fCurrentAction = action;
        if (action)
            ok = action->initialize();
    }
    return ok;
}

void TNoxPluginManager::setHideDefaults(bool hide)
{
    fHideDefaults = hide;
    writeGlobalNumEntry(QStringLiteral("UseDefaults"), hide ? 1 : 0, true);
    emit hideDefaultChange(hide);
}

bool TNoxPluginManager::jump(const QString &path)
{
    if (fShutdownScheduled)
        return false;
    QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    TNoxPlugin *plugin = findPlugin(parts.first());
    if (!plugin)
        return false;
    parts.removeFirst();
    return plugin->jump(parts.join(QLatin1Char('.')));
}

void TNoxPluginManager::pageChanged(TNoxPluginPage *page)
{
    if (page && page->action() && page->action() != fCurrentAction)
        actionChanged(page->action());
    emit changed(page);
}

bool TNoxPluginManager::pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward)
{
    bool veto = false;
    emit changing(from, to, forward, veto);
    return !veto;
}

void TNoxPluginManager::actionChanged(TNoxPluginAction *action)
{
    selectAction(action);
}

void TNoxPluginManager::progressBegin(QObject *receiver, const char *slot)
{
    emit progBegin();
    if (receiver && slot)
        deferSlot(receiver, slot, 1);
}

void TNoxPluginManager::progressEnd(QObject *receiver, const char *slot)
{
    emit progEnd();
    if (receiver && slot)
        deferSlot(receiver, slot, 1);
}

void TNoxPluginManager::progressMessage(const QString &message)
{
    emit progMessage(message);
}

void TNoxPluginManager::progressRange(int minimum, int maximum)
{
    emit progRange(minimum, maximum);
}

void TNoxPluginManager::progressUpdate(int position)
{
    emit progUpdate(position);
}

void TNoxPluginManager::enableNext(bool enable)
{
    emit nextEnableChange(enable);
}

void TNoxPluginManager::enableBack(bool enable)
{
    emit backEnableChange(enable);
}

void TNoxPluginManager::loadTranslation(const QString &module)
{
    if (fTranslations.contains(module))
        return;
    const QString locale = noxLocaleName();
    noxLoadTranslation(locale, module, applicationPath());
    fTranslations.insert(module, locale);
}

void TNoxPluginManager::doShutdown()
{
    fShutdownScheduled = true;
    if (fShutdownEmitted)
        return;
    fShutdownEmitted = true;
    emit shutdown();
}

void TNoxPluginManager::changeButtonCaption(int button, const QString &caption)
{
    emit buttonCaption(button, caption);
}

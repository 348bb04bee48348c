// One task of a plug-in: its pages, requests and the next-page search.
#include "wizard/noxpluginaction.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QSet>

#include "io/noxsystem.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"

namespace {

// The wait cursor while a search runs, restored however the search ends (a page path that cannot be
// resolved throws through it).
class WaitCursor
{
public:
    WaitCursor() : fActive(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (fActive)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (fActive && QCoreApplication::instance())
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool fActive;
};

// A search stops after this many requests: a page that computes new names each time it refuses
// could otherwise keep it going (equal requests are tried once per search).
constexpr int kMaxSearchPasses = 1000;

int gLiveRequests = 0;
quint64 gNextRequestSerial = 1;

QList<quint64> serialsOf(const QList<SNoxPluginPageRequest *> &requests)
{
    QList<quint64> serials;
    serials.reserve(requests.size());
    for (const SNoxPluginPageRequest *request : requests)
        serials.append(request->serial);
    return serials;
}

} // namespace

SNoxPluginPageRequest::SNoxPluginPageRequest() : serial(gNextRequestSerial++)
{
    ++gLiveRequests;
}

SNoxPluginPageRequest::SNoxPluginPageRequest(const SNoxPluginPageRequest &other)
    : names(other.names), requester(other.requester), consumer(other.consumer), serial(gNextRequestSerial++)
{
    ++gLiveRequests;
}

SNoxPluginPageRequest::~SNoxPluginPageRequest()
{
    --gLiveRequests;
}

int SNoxPluginPageRequest::liveCount()
{
    return gLiveRequests;
}

TNoxPluginAction::TNoxPluginAction(TNoxPlugin *plugin, const QString &name)
    : TNoxPluginBase(plugin, name), fPlugin(plugin)
{
}

TNoxPluginAction::~TNoxPluginAction()
{
    // The plug-in is gone already when it is deleting its children.
    if (fPlugin) {
        fPlugin->removeAction(this);
        if (TNoxPluginManager *owner = fPlugin->manager())
            owner->forgetAction(this);
    }
    qDeleteAll(fPending);
    qDeleteAll(fConsumed);
    fPending.clear();
    fConsumed.clear();
    fLastSearch.clear();
    fBeforeLastSearch.clear();
}

TNoxPlugin *TNoxPluginAction::plugin() const
{
    return fPlugin.data();
}

QString TNoxPluginAction::paramName() const
{
    return QStringLiteral("%1/%2").arg(fPlugin ? fPlugin->paramName() : QString(), objectName());
}

TNoxPluginManager *TNoxPluginAction::manager() const
{
    return fPlugin ? fPlugin->manager() : nullptr;
}

TNoxPluginPage *TNoxPluginAction::nextPage()
{
    WaitCursor cursor;
    fLastSearch.clear();
    fBeforeLastSearch.clear();

    // What refusing candidates post (or post again) is meant for this search only: a leftover
    // would lead a later search astray. So a search that finds a page leaves pending only the
    // requests that were pending before it and that it neither used nor saw posted again; one that
    // finds nothing puts the pending list back as it was. The guard does that also when a page
    // path throws.
    struct Search
    {
        TNoxPluginAction *action;
        const QList<quint64> before;
        const quint64 postsBefore;
        QList<SNoxPluginPageRequest *> taken; // the last taken at the front
        bool done = false;
        ~Search()
        {
            if (!done)
                action->resetPending(before, taken);
        }
    } search{this, serialsOf(fPending), fPosts, {}, false};

    TNoxPluginPage *found = nullptr;
    if (!fCurrentPage) {
        if (!fPages.isEmpty() && fPages.first()->prepare())
            found = fPages.first();
    } else {
        fCurrentPage->updateNextPages();
    }

    // Requests already tried in this search, by requester and names: pages that refuse and name
    // each other post the same requests over and over.
    QSet<std::pair<const TNoxPluginPage *, QStringList>> tried;
    QStringList names;
    bool lastPass = false;
    for (int pass = 0; !found && !lastPass; ++pass) {
        if (pass >= kMaxSearchPasses) {
            qWarning("TNoxPluginAction %s: the next-page search was stopped after %d requests",
                     qPrintable(objectName()), kMaxSearchPasses);
            break;
        }
        if (!fPending.isEmpty()) {
            SNoxPluginPageRequest *request = fPending.takeFirst();
            search.taken.prepend(request);
            const std::pair<const TNoxPluginPage *, QStringList> key(request->requester, request->names);
            if (tried.contains(key))
                continue;
            tried.insert(key);
            names = request->names;
        } else {
            // Without a current page the names of the previous pass are tried once more.
            if (fCurrentPage)
                names = fCurrentPage->pageNames();
            lastPass = true;
        }
        for (const QString &name : std::as_const(names)) {
            TNoxPluginPage *candidate = findPage(name);
            // The page being left is never its own successor. A refusing candidate may post its
            // own following pages; they are seen on the next pass.
            if (candidate && candidate != fCurrentPage && candidate->prepare()) {
                found = candidate;
                break;
            }
        }
    }

    if (!found)
        return nullptr; // the guard puts the pending list back
    search.done = true;
    resetPending(search.before, {}, search.postsBefore);
    for (SNoxPluginPageRequest *request : std::as_const(search.taken)) {
        request->consumer = found;
        fConsumed.prepend(request);
    }
    fLastSearch = search.taken;
    fBeforeLastSearch = search.before;
    return found;
}

QString TNoxPluginAction::sideBarImageName() const
{
    noxTrace(QStringLiteral("action sideBarImageName"));
    if (fCurrentPage)
        return fCurrentPage->sideBarImageName();
    noxTrace(QStringLiteral("... returning action image: %1").arg(fSideBarImage));
    return fSideBarImage;
}

bool TNoxPluginAction::hasNextPage() const
{
    if (!fPending.isEmpty())
        return true;
    return fCurrentPage ? fCurrentPage->hasPageNames() : true;
}

bool TNoxPluginAction::isLastPage() const
{
    return fCurrentPage ? fCurrentPage->isLastPage() : false;
}

TNoxPluginPage *TNoxPluginAction::findPage(const QString &name) const
{
    if (name.contains(QLatin1Char('.')))
        return fPlugin ? fPlugin->findPage(name) : nullptr;
    return fPagesByName.value(name, nullptr);
}

bool TNoxPluginAction::addPage(TNoxPluginPage *page, int index)
{
    if (!page)
        return false;
    if (!page->objectName().isEmpty())
        fPagesByName.insert(page->objectName(), page);
    if (index < 0 || index > fPages.size())
        fPages.append(page);
    else
        fPages.insert(index, page);
    return true;
}

bool TNoxPluginAction::removePage(TNoxPluginPage *page)
{
    if (!page)
        return false;
    // Only this page's own entry: another page may have taken its name since.
    if (fPagesByName.value(page->objectName()) == page)
        fPagesByName.remove(page->objectName());
    if (fCurrentPage == page)
        fCurrentPage = nullptr;
    return fPages.removeAll(page) > 0;
}

SNoxPluginPageRequest *TNoxPluginAction::takePending(const QStringList &names, TNoxPluginPage *requester)
{
    for (auto it = fPending.begin(); it != fPending.end(); ++it) {
        SNoxPluginPageRequest *request = *it;
        if (request->requester == requester && request->names == names) {
            fPending.erase(it);
            return request;
        }
    }
    return nullptr;
}

void TNoxPluginAction::resetPending(const QList<quint64> &serials, const QList<SNoxPluginPageRequest *> &extra,
                                    quint64 postedUpTo)
{
    QHash<quint64, SNoxPluginPageRequest *> known;
    for (SNoxPluginPageRequest *request : std::as_const(fPending))
        known.insert(request->serial, request);
    for (SNoxPluginPageRequest *request : extra)
        known.insert(request->serial, request);
    fPending.clear();
    for (const quint64 serial : serials) {
        SNoxPluginPageRequest *request = known.value(serial);
        if (request && request->posted <= postedUpTo) {
            known.remove(serial);
            request->consumer = nullptr;
            fPending.append(request);
        }
    }
    qDeleteAll(known);
}

void TNoxPluginAction::postRequest(const QStringList &names, TNoxPluginPage *requester)
{
    SNoxPluginPageRequest *request = takePending(names, requester);
    if (!request) {
        request = new SNoxPluginPageRequest;
        request->names = names;
        request->requester = requester;
    }
    request->posted = ++fPosts;
    fPending.prepend(request);
}

void TNoxPluginAction::withdrawRequests(TNoxPluginPage *requester)
{
    for (auto it = fPending.begin(); it != fPending.end();) {
        if ((*it)->requester == requester) {
            delete *it;
            it = fPending.erase(it);
        } else {
            ++it;
        }
    }
}

bool TNoxPluginAction::restoreRequests(TNoxPluginPage *consumer)
{
    if (fConsumed.isEmpty())
        return false;
    for (auto it = fConsumed.begin(); it != fConsumed.end();) {
        SNoxPluginPageRequest *request = *it;
        if (request->consumer == consumer) {
            request->consumer = nullptr;
            delete takePending(request->names, request->requester); // held once
            fPending.prepend(request);
            fLastSearch.removeAll(request);
            it = fConsumed.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

void TNoxPluginAction::cancelLastSearch()
{
    QList<SNoxPluginPageRequest *> used;
    for (SNoxPluginPageRequest *request : std::as_const(fLastSearch)) {
        if (fConsumed.removeAll(request) > 0)
            used.append(request);
    }
    resetPending(fBeforeLastSearch, used);
    fLastSearch.clear();
    fBeforeLastSearch.clear();
}

void TNoxPluginAction::clearPending()
{
    qDeleteAll(fPending);
    fPending.clear();
}

bool TNoxPluginAction::initialize()
{
    clearPending();
    fCurrentPage = nullptr;
    fLastSearch.clear();
    fBeforeLastSearch.clear();
    return true;
}

bool TNoxPluginAction::pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward)
{
    return fPlugin ? fPlugin->pageChanging(from, to, forward) : true;
}

void TNoxPluginAction::buildPage(TNoxFrame *frame)
{
    if (frame && frame->page())
        frame->page()->build(frame);
}

void TNoxPluginAction::pageChanged(TNoxPluginPage *page)
{
    fCurrentPage = page;
    fLastSearch.clear();
    fBeforeLastSearch.clear();
    if (fPlugin)
        fPlugin->pageChanged(page);
}

void TNoxPluginAction::cancel()
{
    if (fCurrentPage)
        fCurrentPage->cancel();
}

bool TNoxPluginAction::relax()
{
    const QList<TNoxPluginPage *> pages = fPages;
    for (TNoxPluginPage *page : pages)
        page->relax();
    clearPending();
    fCurrentPage = nullptr;
    fLastSearch.clear();
    fBeforeLastSearch.clear();
    return true;
}

void TNoxPluginAction::updatePriority()
{
    fPriority = 0;
}

void TNoxPluginAction::enableNext(bool enable)
{
    if (TNoxPluginManager *owner = manager())
        owner->enableNext(enable);
}

void TNoxPluginAction::enableBack(bool enable)
{
    if (TNoxPluginManager *owner = manager())
        owner->enableBack(enable);
}

bool TNoxPluginAction::finish()
{
    return fFinish;
}

bool TNoxPluginAction::jump(const QString &pagePath)
{
    const QStringList parts = pagePath.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    TNoxPluginPage *target = findPage(parts.first());
    if (!target)
        return false;
    TNoxPluginManager *owner = manager();
    if (owner && owner->shutdownScheduled())
        return false; // nothing moves any more
    TNoxPluginPage *current = owner ? owner->currentPage() : nullptr;
    postRequest(parts, current);
    if (!pageChanging(current, target, true) || !target)
        return false; // the request stays posted
    if (owner)
        owner->nextPage(target);
    return true;
}

bool TNoxPluginAction::setPage(TNoxPluginPage *page)
{
    if (!page || page->action() == this)
        pageChanged(page);
    return true;
}

// One task of a plug-in: its pages, requests and the next-page search.
#include "wizard/noxpluginaction.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSet>
#include <algorithm>
#include <iterator>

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
    // The cursor is set only in a QGuiApplication, so a core-only application changes no cursor.
    WaitCursor() : fActive(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (fActive)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        // The cursor is restored only when one was set and an application still exists to restore
        // it.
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

// Incremented by both constructors and decremented by the destructor; liveCount() reads it.
int gLiveRequests = 0;
// Starts at 1 and only grows; each constructed request, copies included, draws the next value.
quint64 gNextRequestSerial = 1;

// Records a list's order by serial without keeping pointers into it, since resetPending moves and
// frees the requests.
template<class Requests> QList<quint64> serialsOf(const Requests &requests)
{
    QList<quint64> serials;
    serials.reserve(qsizetype(requests.size()));
    for (const auto &request : requests)
        serials.append(request->serial);
    return serials;
}

// Borrowed pointers; the vectors keep ownership.
template<class Requests> QList<const SNoxPluginPageRequest *> viewOf(const Requests &requests)
{
    QList<const SNoxPluginPageRequest *> view;
    view.reserve(qsizetype(requests.size()));
    for (const auto &request : requests)
        view.append(request.get());
    return view;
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
{}

TNoxPluginAction::~TNoxPluginAction()
{
    // The plug-in is gone already when it is deleting its children.
    if (fPlugin) {
        fPlugin->removeAction(this);
        if (TNoxPluginManager *owner = fPlugin->manager())
            owner->forgetAction(this);
    }
}

TNoxPlugin *TNoxPluginAction::plugin() const
{
    return fPlugin.data();
}

QString TNoxPluginAction::paramName() const
{
    // With plug-in "backup" and action "copy" this gives "/tarvo/backup/copy"; without a plug-in
    // it gives "/copy".
    return QStringLiteral("%1/%2").arg(fPlugin ? fPlugin->paramName() : QString(), objectName());
}

TNoxPluginManager *TNoxPluginAction::manager() const
{
    return fPlugin ? fPlugin->manager() : nullptr;
}

TNoxPluginPage *TNoxPluginAction::nextPage()
{
    WaitCursor cursor;
    // Dropping the previous record first means a search that fails or throws leaves
    // cancelLastSearch nothing to undo.
    fLastSearch.clear();
    fBeforeLastSearch.clear();

    // What refusing candidates post (or post again) is meant for this search only: a leftover
    // would lead a later search astray. So a search that finds a page leaves pending only the
    // requests that were pending before it and that it neither used nor saw posted again; one that
    // finds nothing, or that a page path ends, puts the pending list back as it was.
    const QList<quint64> before = serialsOf(fPending);
    // Requests posted during the search get a posted stamp above this value, and resetPending uses
    // it to drop them.
    const quint64 postsBefore = fPosts;
    RequestList taken;
    TNoxPluginPage *found = nullptr;
    try {
        found = searchRequests(taken);
    } catch (...) {
        // Rebuilds exactly the list named by before, in its order, out of what is still pending
        // and what was taken. Everything posted new during the search is freed.
        resetPending(before, std::move(taken));
        throw;
    }
    if (!found) {
        resetPending(before, std::move(taken));
        return nullptr;
    }
    // Example: pending [A (posted 3), B (posted 2)] with fPosts 5. The search takes A, a refusing
    // page posts C, the next pass takes C, and a page agrees. B stays because 2 ≤ 5. Had a page
    // re-posted B, its stamp would exceed 5 and B would be freed.
    resetPending(before, {}, postsBefore);
    // Kept so that cancelLastSearch can undo this search until pageChanged clears them.
    fLastSearch = serialsOf(taken);
    fBeforeLastSearch = before;
    for (const std::unique_ptr<SNoxPluginPageRequest> &request : taken)
        request->consumer = found;
    // The search's requests go in front as a block, in the order they were taken, so fConsumed
    // stays newest search first.
    fConsumed.insert(fConsumed.begin(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    return found;
}

TNoxPluginPage *TNoxPluginAction::searchRequests(RequestList &taken)
{
    TNoxPluginPage *found = nullptr;
    // At the start of a task the first listed page is tried before any request. With a current
    // page, updateNextPages() runs before the passes read the pending list.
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
    // Each pass takes the newest pending request. When none is left, one last pass tries the
    // current page's own pageNames(). Repeated requests still count as passes toward the cap.
    for (int pass = 0; !found && !lastPass; ++pass) {
        if (pass >= kMaxSearchPasses) {
            qWarning("TNoxPluginAction %s: the next-page search was stopped after %d requests",
                     qPrintable(objectName()), kMaxSearchPasses);
            break;
        }
        if (!fPending.empty()) {
            // The request is moved into taken before the duplicate check, so even a skipped one is
            // later restored or freed by resetPending.
            taken.push_back(std::move(fPending.front()));
            fPending.erase(fPending.begin());
            const SNoxPluginPageRequest &request = *taken.back();
            const std::pair<const TNoxPluginPage *, QStringList> key(request.requester, request.names);
            if (tried.contains(key))
                continue;
            tried.insert(key);
            names = request.names;
        } else {
            // Without a current page the names of the previous pass are tried once more.
            if (fCurrentPage)
                names = fCurrentPage->pageNames();
            lastPass = true;
        }
        for (const QString &name : std::as_const(names)) {
            // A dotted name whose plug-in or action is missing throws here, out through nextPage's
            // catch.
            TNoxPluginPage *candidate = findPage(name);
            // The page being left is never its own successor. A refusing candidate may post its
            // own following pages; they are seen on the next pass.
            if (candidate && candidate != fCurrentPage && candidate->prepare()) {
                found = candidate;
                break;
            }
        }
    }
    return found;
}

QString TNoxPluginAction::sideBarImageName() const
{
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("action sideBarImageName");
    if (fCurrentPage)
        return fCurrentPage->sideBarImageName();
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("... returning action image: %1").arg(fSideBarImage);
    return fSideBarImage;
}

bool TNoxPluginAction::hasNextPage() const
{
    if (!fPending.empty())
        return true;
    // Without a current page this is true, since the first page may still start the task.
    return fCurrentPage ? fCurrentPage->hasPageNames() : true;
}

bool TNoxPluginAction::isLastPage() const
{
    return fCurrentPage ? fCurrentPage->isLastPage() : false;
}

TNoxPluginPage *TNoxPluginAction::findPage(const QString &name) const
{
    // Dotted names resolve through the plug-in and its manager; without a plug-in they give null.
    if (name.contains(QLatin1Char('.')))
        return fPlugin ? fPlugin->findPage(name) : nullptr;
    return fPagesByName.value(name, nullptr);
}

bool TNoxPluginAction::addPage(TNoxPluginPage *page, int index)
{
    if (!page)
        return false;
    // An unnamed page is listed but can never be found by name.
    if (!page->objectName().isEmpty())
        fPagesByName.insert(page->objectName(), page);
    // An index equal to the size also appends, through insert.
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
    // Only the page pointer is cleared; requests naming this page stay pending.
    if (fCurrentPage == page)
        fCurrentPage = nullptr;
    return fPages.removeAll(page) > 0;
}

std::unique_ptr<SNoxPluginPageRequest> TNoxPluginAction::takePending(const QStringList &names,
                                                                     TNoxPluginPage *requester)
{
    for (auto it = fPending.begin(); it != fPending.end(); ++it) {
        // Equality needs the same requester pointer and the same names in the same order.
        if ((*it)->requester == requester && (*it)->names == names) {
            std::unique_ptr<SNoxPluginPageRequest> request = std::move(*it);
            fPending.erase(it);
            return request;
        }
    }
    return nullptr;
}

void TNoxPluginAction::resetPending(const QList<quint64> &serials, RequestList extra, quint64 postedUpTo)
{
    // Pools pending and extra. The requests named by serials move back in that order, and whatever
    // stays in known is freed when it goes out of scope. A serial that is missing, or that was
    // moved out already (a null entry, hence the check), is skipped.
    RequestList known = std::move(fPending);
    fPending.clear();
    known.insert(known.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    for (const quint64 serial : serials) {
        const auto it = std::find_if(known.begin(), known.end(),
                                     [serial](const auto &request) { return request && request->serial == serial; });
        // The consumer mark is cleared because extra may come from fConsumed.
        if (it != known.end() && (*it)->posted <= postedUpTo) {
            (*it)->consumer = nullptr;
            fPending.push_back(std::move(*it));
        }
    }
}

void TNoxPluginAction::postRequest(const QStringList &names, TNoxPluginPage *requester)
{
    // A repeated post reuses the equal pending request, keeping its serial, so a search's record
    // of serials still finds it.
    std::unique_ptr<SNoxPluginPageRequest> request = takePending(names, requester);
    if (!request) {
        request = std::make_unique<SNoxPluginPageRequest>();
        request->names = names;
        request->requester = requester;
    }
    // This stamp is what resetPending compares with postedUpTo.
    request->posted = ++fPosts;
    fPending.insert(fPending.begin(), std::move(request));
}

void TNoxPluginAction::withdrawRequests(TNoxPluginPage *requester)
{
    // Only pending requests are freed; consumed ones of this requester stay.
    std::erase_if(fPending, [requester](const auto &request) { return request->requester == requester; });
}

bool TNoxPluginAction::restoreRequests(TNoxPluginPage *consumer)
{
    // True is returned even when no consumed request led to consumer.
    if (fConsumed.empty())
        return false;
    for (auto it = fConsumed.begin(); it != fConsumed.end();) {
        if ((*it)->consumer != consumer) {
            ++it;
            continue;
        }
        std::unique_ptr<SNoxPluginPageRequest> request = std::move(*it);
        it = fConsumed.erase(it);
        request->consumer = nullptr;
        // The equal pending request returned here is discarded and so freed, leaving the request
        // held once.
        takePending(request->names, request->requester); // held once: the equal pending one goes
        // Keeps cancelLastSearch from looking for this request among the consumed ones.
        fLastSearch.removeAll(request->serial);
        // Each match goes to the very front, so of several matches the one met last in fConsumed
        // ends up newest.
        fPending.insert(fPending.begin(), std::move(request));
    }
    return true;
}

QList<const SNoxPluginPageRequest *> TNoxPluginAction::pendingRequests() const
{
    return viewOf(fPending);
}

QList<const SNoxPluginPageRequest *> TNoxPluginAction::consumedRequests() const
{
    return viewOf(fConsumed);
}

void TNoxPluginAction::cancelLastSearch()
{
    RequestList used;
    for (auto it = fConsumed.begin(); it != fConsumed.end();) {
        // The last search's requests are picked by serial among all consumed ones.
        if (fLastSearch.contains((*it)->serial)) {
            used.push_back(std::move(*it));
            it = fConsumed.erase(it);
        } else {
            ++it;
        }
    }
    // The default postedUpTo keeps every request of the old list, including ones re-posted since.
    // Requests posted after the search and not in that list are freed.
    resetPending(fBeforeLastSearch, std::move(used));
    fLastSearch.clear();
    fBeforeLastSearch.clear();
}

void TNoxPluginAction::clearPending()
{
    fPending.clear();
}

bool TNoxPluginAction::initialize()
{
    // Consumed requests stay, so restoreRequests can still use them.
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
    // Setting a page ends the window in which cancelLastSearch can undo the search.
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
    // Iterates a copy, so the loop is unaffected if a page's relax() changes the page list.
    const QList<TNoxPluginPage *> pages = fPages;
    for (TNoxPluginPage *page : pages)
        page->relax();
    // As in initialize, the consumed requests are kept.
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
    // Example: "P2.P3" finds P2 among this action's own pages, because the name no longer has a
    // dot. It then posts ["P2","P3"] on behalf of the manager's current page, which may belong to
    // another action.
    const QStringList parts = pagePath.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    TNoxPluginPage *target = findPage(parts.first());
    if (!target)
        return false;
    TNoxPluginManager *owner = manager();
    // The check comes before postRequest, so nothing is posted during shutdown.
    if (owner && owner->shutdownScheduled())
        return false; // nothing moves any more
    TNoxPluginPage *current = owner ? owner->currentPage() : nullptr;
    postRequest(parts, current);
    // pageChanging may swap or clear target through the reference; a veto or a cleared target ends
    // here.
    if (!pageChanging(current, target, true) || !target)
        return false; // the request stays posted
    if (owner)
        owner->nextPage(target);
    return true;
}

bool TNoxPluginAction::setPage(TNoxPluginPage *page)
{
    // Only pages whose action() is this one are applied; any other page leaves the state as it is.
    if (!page || page->action() == this)
        pageChanged(page);
    return true;
}

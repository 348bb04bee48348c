// The wizard widget: page frames in a stack, page movement, and the signals for the main window.
#include "ui/noxpluginwidget.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <climits>
#include <optional>
#include <utility>

#include "core/noxfile.h"
#include "ui/noxhomepage.h"
#include "wizard/noxexception.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginpage.h"

#define NOX_SOURCE "libraries\\ui\\noxpluginwidget"

namespace {

constexpr int kUrgentThreshold = 10000;
// Milliseconds between two positions passed on while the widget is visible: faster than a screen
// shows them, and each one costs the main window a repaint of its bar.
constexpr int kProgressInterval = 10;

} // namespace

TNoxPluginWidget::TNoxPluginWidget(QWidget *parent, const QString &name) : QStackedWidget(parent)
{
    setObjectName(name);
    init();
}

TNoxPluginWidget::TNoxPluginWidget(QWidget *parent, const QString &name, Qt::WindowFlags flags) : QStackedWidget(parent)
{
    setObjectName(name);
    setWindowFlags(flags);
    init();
}

TNoxPluginWidget::~TNoxPluginWidget()
{
    disconnect(fShownWatch); // pages that go from here on are no news
    dropConnections(fManagerConnections);
    // The home page has no parent object; its frame is a child of this widget and goes after it.
    if (TNoxFrame *frame = fHomePage->frame())
        frame->setPage(nullptr);
    delete fHomePage;
    fHomePage = nullptr;
}

void TNoxPluginWidget::init()
{
    fProgressTimer.setSingleShot(true);
    connect(&fProgressTimer, &QTimer::timeout, this, &TNoxPluginWidget::showPendingProgress);
    fHomePage = new TNoxHomePage(this);
    auto *frame = new TNoxFrame(this, fHomePage);
    fHomePage->build(frame);
    addPage(fHomePage, frame);
    setShown(fHomePage);
    if (fManager)
        connectManager();
}

int TNoxPluginWidget::taskCount() const
{
    return fHomePage->taskCount();
}

TNoxPluginPage *TNoxPluginWidget::shownPage() const
{
    return fShown.data();
}

bool TNoxPluginWidget::shutdownPending() const
{
    return fManager && fManager->shutdownScheduled();
}

void TNoxPluginWidget::setExitHandler(ExitHandler handler)
{
    fExitHandler = std::move(handler);
    if (fManager)
        fManager->setExitHandler(fExitHandler);
}

TNoxFrame *TNoxPluginWidget::pageFrame(int id) const
{
    return fFrames.value(id).data();
}

void TNoxPluginWidget::connectManager()
{
    TNoxPluginManager *m = fManager.data();
    fManagerConnections = {
        connect(m, &TNoxPluginManager::changed, this, &TNoxPluginWidget::pageChanged),
        // The target and the veto are references into the manager's frame: never queued.
        connect(m, &TNoxPluginManager::changing, this, &TNoxPluginWidget::pageChanging, Qt::DirectConnection),
        connect(fHomePage, &TNoxHomePage::taskChanged, m, &TNoxPluginManager::selectAction),
        // A position held back goes out before anything else about the progress.
        connect(m, &TNoxPluginManager::progBegin, this,
                [this] {
                    showPendingProgress();
                    fProgressShown.invalidate();
                    emit progBegin();
                }),
        connect(m, &TNoxPluginManager::progEnd, this,
                [this] {
                    showPendingProgress();
                    emit progEnd();
                }),
        connect(m, &TNoxPluginManager::progRange, this, &TNoxPluginWidget::relayProgressRange),
        connect(m, &TNoxPluginManager::progMessage, this,
                [this](const QString &message) {
                    showPendingProgress();
                    emit progMessage(message);
                }),
        connect(m, &TNoxPluginManager::progUpdate, this, &TNoxPluginWidget::relayProgressUpdate),
        connect(m, &TNoxPluginManager::nextEnableChange, this, &TNoxPluginWidget::enableNext),
        connect(m, &TNoxPluginManager::backEnableChange, this, &TNoxPluginWidget::enableBack),
        connect(m, &TNoxPluginManager::moveNext, this, &TNoxPluginWidget::next),
        connect(m, &TNoxPluginManager::moveBack, this, &TNoxPluginWidget::back),
        connect(m, &TNoxPluginManager::shutdown, this, &TNoxPluginWidget::shutdown),
        connect(m, &TNoxPluginManager::buttonCaption, this, &TNoxPluginWidget::buttonCaption),
    };
}

void TNoxPluginWidget::connectPage(TNoxPluginPage *page)
{
    if (!NOX_ASSERT(page))
        return;
    fPageConnections = {
        connect(page, &TNoxPluginPage::enableNext, this, &TNoxPluginWidget::enableNext),
        connect(page, &TNoxPluginPage::enableBack, this, &TNoxPluginWidget::enableBack),
        connect(page, &TNoxPluginPage::enableCancel, this, &TNoxPluginWidget::enableCancel),
        connect(page, &TNoxPluginPage::background, this, &TNoxPluginWidget::background),
        connect(page, &TNoxPluginPage::moveNext, this, &TNoxPluginWidget::next),
        connect(page, &TNoxPluginPage::moveBack, this, &TNoxPluginWidget::back),
    };
}

void TNoxPluginWidget::dropConnections(QList<QMetaObject::Connection> &connections)
{
    for (const QMetaObject::Connection &connection : std::as_const(connections))
        disconnect(connection);
    connections.clear();
}

void TNoxPluginWidget::addPage(TNoxPluginPage *pPage, TNoxFrame *frame)
{
    if (!NOX_ASSERT(pPage) || !frame)
        return;
    addWidget(frame);
    fFrames.insert(pPage->pageId(), frame);
}

TNoxFrame *TNoxPluginWidget::frameFor(TNoxPluginPage *page)
{
    // The frame that the page recorded when it was built, else the one stacked under its id (a page
    // whose build() does not record its frame is still built only once).
    TNoxFrame *frame = page->frame();
    if (!frame || indexOf(frame) < 0)
        frame = fFrames.value(page->pageId()).data();
    if (frame && indexOf(frame) >= 0)
        return frame;

    frame = new TNoxFrame(this, page);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    TNoxPluginAction *action = page->action();
    if (!action && fManager)
        action = fManager->currentAction();
    if (action)
        action->buildPage(frame);
    else
        page->build(frame);
    addPage(page, frame);
    return frame;
}

TNoxPluginPage *TNoxPluginWidget::leavePage(bool commit)
{
    // The page that was shown, which is not always the frame on top: a page that moves on inside
    // its showing() is left before its frame was ever raised.
    TNoxPluginPage *page = fShown.data();
    if (!page)
        return nullptr;
    setShown(nullptr);
    // What the page signals while it hides still reaches the window; a page shown from inside its
    // hiding() keeps its own connections.
    QList<QMetaObject::Connection> relays = std::exchange(fPageConnections, {});
    {
        const auto cut = qScopeGuard([&relays] { dropConnections(relays); }); // also when it throws
        page->hiding();
    }
    if (commit)
        page->commit();
    return page;
}

void TNoxPluginWidget::setShown(TNoxPluginPage *page)
{
    if (fShown == page)
        return;
    disconnect(fShownWatch);
    fShownWatch = {};
    fShown = page;
    if (page) {
        fShownWatch = connect(page, &QObject::destroyed, this, &TNoxPluginWidget::shownPageDestroyed);
        connectPage(page);
    }
}

void TNoxPluginWidget::shownPageDestroyed()
{
    // The frames of pages that are gone can never be shown again.
    for (auto it = fFrames.begin(); it != fFrames.end();) {
        TNoxFrame *frame = it.value().data();
        if (frame && frame->page()) {
            ++it;
            continue;
        }
        if (frame) {
            removeWidget(frame);
            frame->deleteLater();
        }
        it = fFrames.erase(it);
    }
    fShown = nullptr;
    fShownWatch = {};
    fPageConnections.clear(); // went with the page
    // The task cannot go on without the page it was on: it starts afresh from the home page.
    if (fManager)
        fManager->reset();
    refreshButtons();
    showPage(fHomePage, false);
}

void TNoxPluginWidget::fail(const TNoxException &error)
{
    if (fManager)
        fManager->failNavigation(error);
    else
        qCritical("%s", error.message());
}

void TNoxPluginWidget::relayProgressRange(int minimum, int maximum)
{
    // A position belongs to the range it came with, and the first one in a new range is shown at
    // once; the same range again changes nothing.
    if (fProgressMaximum != maximum || fProgressMinimum != minimum) {
        showPendingProgress();
        fProgressShown.invalidate();
    }
    fProgressMinimum = minimum;
    fProgressMaximum = maximum;
    emit progRange(minimum, maximum);
}

void TNoxPluginWidget::relayProgressUpdate(int position)
{
    fPendingPosition = position;
    fProgressPending = true;
    // A hidden wizard paints nothing, so nothing is held back; the end of the range is shown at once.
    if (!isVisible() || position >= fProgressMaximum || !fProgressShown.isValid() ||
        fProgressShown.hasExpired(kProgressInterval)) {
        showPendingProgress();
        return;
    }
    if (!fProgressTimer.isActive())
        fProgressTimer.start(int(qMax<qint64>(kProgressInterval - fProgressShown.elapsed(), 0)));
}

void TNoxPluginWidget::showPendingProgress()
{
    fProgressTimer.stop();
    if (!fProgressPending)
        return;
    fProgressPending = false;
    fProgressShown.start();
    emit progUpdate(fPendingPosition);
}

void TNoxPluginWidget::cancel()
{
    showPendingProgress();
    if (fManager)
        fManager->cancel();
}

void TNoxPluginWidget::next()
{
    movePage(Direction::Forward);
}

void TNoxPluginWidget::back()
{
    movePage(Direction::Backward);
}

void TNoxPluginWidget::movePage(Direction direction)
{
    if (!fManager || shutdownPending())
        return;
    const bool forward = direction == Direction::Forward;
    fForward = false;
    const quint64 showsBefore = fShowCount;
    QPointer<TNoxPluginPage> left;
    // The manager handles a page path that cannot be resolved itself; page code run from here
    // (hiding, commit, relax) may still throw, and nothing may unwind through the event loop.
    std::optional<TNoxException> failure;
    try {
        if (forward && fManager->isLastPage()) {
            finishTask();
        } else {
            left = leavePage(forward);
            if (forward)
                fManager->nextPage();
            else
                fManager->previousPage();
        }
    } catch (const TNoxException &error) {
        failure = error;
    }
    // A move that showed nothing leaves the page it left on top: that page is shown (connected)
    // again, without a second showing().
    if (left && !fShown && fShowCount == showsBefore)
        setShown(left);
    if (failure)
        fail(*failure);
}

void TNoxPluginWidget::finishTask()
{
    QPointer<TNoxPluginAction> action = fManager->currentAction();
    leavePage(true);
    const bool finish = action ? action->finish() : false;
    fManager->reset();
    if (finish) {
        // Nothing moves from now on, and shutdown() comes once, after the slot that pressed Next
        // has returned.
        fManager->scheduleShutdown();
        return;
    }
    showPage(fHomePage, false);
    fReturnHome = true;
    refreshButtons();
    if (fHomePage->priority() != kUrgentThreshold)
        fHomePage->setPriority(0);
    else
        findTasks();
}

void TNoxPluginWidget::closing() {}

void TNoxPluginWidget::setManager(TNoxPluginManager *manager, bool load)
{
    if (manager == fManager)
        return;
    dropConnections(fManagerConnections);
    fManager = manager;
    fLoadPlugins = load;
    if (!manager)
        return;
    if (fExitHandler)
        manager->setExitHandler(fExitHandler);
    connectManager();
    if (load)
        manager->loadPlugins();
}

void TNoxPluginWidget::setPriority(int id)
{
    fHomePage->setPriority(id);
}

void TNoxPluginWidget::selectTask(int index)
{
    fHomePage->setTask(index);
}

void TNoxPluginWidget::changeTask(TNoxPluginAction *action)
{
    if (fManager)
        fManager->selectAction(action);
    emit enableNext(action != nullptr);
    if (action) {
        fHomePage->setTask(action);
        displayTaskInfo(action);
    }
}

void TNoxPluginWidget::showPage(TNoxPluginPage *page, bool noRaise)
{
    if (!page)
        page = fHomePage;
    // Shown in place of another page: that one is left first, as Back leaves it.
    if (fShown && fShown != page)
        leavePage(false);
    const quint64 show = ++fShowCount;
    TNoxFrame *frame = frameFor(page);
    setShown(page);
    page->showing();
    if (fShowCount != show || fShown != page)
        return; // the page moved on (or finished its task) while it was being shown
    emit titleChange(page->title());
    emit imageChange(page->sideBarImageName());
    if (!noRaise && frame) {
        setCurrentWidget(frame);
        frame->setFocus();
    }
}

void TNoxPluginWidget::refreshButtons()
{
    // Back only where it leads somewhere: to a page of the task, or to the home page when the user
    // chose the task there (a task that started by itself would only start again).
    bool back = false;
    if (fManager && fManager->currentPage()) {
        const QList<TNoxPluginPage *> &history = fManager->history();
        back = fManager->canReturnToPage() ||
               (!history.isEmpty() && !history.last() && !fManager->currentAction()->finishFlag() &&
                !fHomePage->startedAutomatically());
    }
    emit enableBack(back);
    if (fManager && fManager->isLastPage()) {
        // Next is enabled once when a last page comes up, whatever the page did before.
        if (!fLastPage) {
            emit enableNext(true);
            fLastPage = true;
        }
    } else {
        fLastPage = false;
    }
}

void TNoxPluginWidget::findTasks()
{
    fHomePage->findTasks();
    if (fReturnHome) {
        if (TNoxFrame *frame = frameFor(fHomePage))
            setCurrentWidget(frame);
        fReturnHome = false;
    }
}

void TNoxPluginWidget::pageChanging(TNoxPluginPage *, TNoxPluginPage *&, bool forward, bool &)
{
    fForward = forward;
}

void TNoxPluginWidget::pageChanged(TNoxPluginPage *page)
{
    // A move that did not start in next() or back() (plug-in code calling the manager, also from a
    // page's showing()) finds the page before still shown: it is left as the move goes.
    const bool forward = fForward;
    fForward = false;
    if (fShown && fShown != (page ? page : fHomePage))
        leavePage(forward);
    refreshButtons();
    showPage(page, false);
}

void TNoxPluginWidget::showHomePage()
{
    leavePage(false);
    showPage(fHomePage, false);
}

void TNoxPluginWidget::clearStack()
{
    // A task page shown goes with its frame: it is left, and the home page shown in its place.
    if (fShown != fHomePage)
        showPage(fHomePage, false);
    TNoxFrame *home = frameFor(fHomePage);
    setCurrentWidget(home);
    for (int i = count() - 1; i >= 0; --i) {
        auto *frame = qobject_cast<TNoxFrame *>(widget(i));
        if (!frame || frame == home)
            continue;
        removeWidget(frame);
        delete frame;
    }
}

void TNoxPluginWidget::displayTaskInfo(TNoxPluginAction *action)
{
    if (!action || action->title().isEmpty()) {
        emit titleChange(tr("Welcome to the Orvane Wizard"));
        emit imageChange(QString());
    } else {
        emit titleChange(action->title());
        emit imageChange(action->sideBarImageName());
    }
}

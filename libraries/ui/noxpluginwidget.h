// The wizard widget: a stack of page frames in the middle of the main window. It owns the home
// page, holds the plug-in manager, turns Next and Back into page moves, and turns what the manager
// and the shown page report into a fixed set of signals for the main window (button states, title,
// side-bar image, progress, background work, button captions and shutdown).
//
// The main window connects to the signals and calls next(), back(), cancel(), showHomePage(),
// showPage() and setManager(manager, load); the second argument of setManager is the switch for
// loading plug-in libraries (the shell passes false, so nothing is loaded).
//
// What a page sees of it, in order, for one Next from page A to page B: A hiding(), A's signals
// cut, A commit(), the search (candidates' prepare()), B built once (build()), B's signals
// connected, B showing(), then B's title and side-bar image, then B's frame raised. Back is the
// same without commit() and without a search. While B is shown, its enableNext/enableBack/enableCancel/background
// signals reach the main window and moveNext()/moveBack() act as the buttons.
// - The main window starts hidden and shows itself when the page shown emits background(false).
//   The home page does so after its search; when that search starts a task at once (priority
//   50000 and more), the home page is left first, so the task's page must emit it.
// - A page may move on inside its showing() (emit moveNext(), or the manager's nextPage()): the
//   widget then leaves that page (hiding(), signals cut, commit()) and shows the next one; the page
//   is not raised afterwards and none of its signals reach the window any more.
// - On a page marked last (setLastPage), Next finishes the task: the page is left with commit, the
//   action is relaxed, and with the action's finish flag the program shuts down; without it the
//   wizard returns to the home page. Next is enabled once when a last page comes up.
// - When the shown page goes away (its action or plug-in deleted with it), the task is reset and
//   the home page is shown.
// - The manager's progress reaches the main window as it comes while the widget is hidden. While
//   it is visible, positions pass at most every few milliseconds (each one repaints the window's
//   bar): one that comes sooner is held back, and only the latest is shown, when the time is up,
//   before any other progress signal (a range of other bounds, a message, begin, end), on cancel(),
//   and at once when it reaches the range's maximum. The first position after begin or in a range
//   of other bounds passes at once. So the bar always shows where the work stands when it stops.
#ifndef UI_NOXPLUGINWIDGET_H
#define UI_NOXPLUGINWIDGET_H

#include "ui/noxuiexport.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStackedWidget>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <climits>

#include "wizard/noxpluginmanager.h"

class TNoxException;
class TNoxFrame;
class TNoxHomePage;
class TNoxPluginAction;
class TNoxPluginPage;

class NOX_UI_EXPORT TNoxPluginWidget : public QStackedWidget
{
    Q_OBJECT

public:
    explicit TNoxPluginWidget(QWidget *parent = nullptr, const QString &name = QString());
    TNoxPluginWidget(QWidget *parent, const QString &name, Qt::WindowFlags flags);
    ~TNoxPluginWidget() override;

    TNoxPluginManager *manager() const { return fManager.data(); }
    // Tasks listed on the home page.
    int taskCount() const;
    TNoxHomePage *homePage() const { return fHomePage; }
    // The page shown now (it may be the home page): told showing(), connected and not left since.
    // Null while a move is under way and once a finished task has left its last page.
    TNoxPluginPage *shownPage() const;
    // The frame stacked under a page id; null when there is none.
    TNoxFrame *pageFrame(int id) const;
    // The loading switch given with the manager now held.
    bool loadsPlugins() const { return fLoadPlugins; }
    // Whether shutdown is under way (the manager's shutdownScheduled()); Next and Back do nothing
    // from then on.
    bool shutdownPending() const;

    // The exit handler of the manager held now and of every manager set later (see
    // TNoxPluginManager::setExitHandler).
    using ExitHandler = TNoxPluginManager::ExitHandler;
    void setExitHandler(ExitHandler handler);

public slots:
    // The manager's cancel(): the current action cancels its current page.
    virtual void cancel();
    // On a page marked last: finishes the task. Otherwise leaves the shown page with commit and
    // asks the manager for the next page; when none is shown, the page left stays and is connected
    // again (without a second showing()).
    virtual void next();
    // Leaves the shown page without commit and steps back; when nothing else is shown the page
    // left stays and is connected again.
    virtual void back();
    virtual void closing();
    // Connects the manager (nothing when it is the one held); load asks it to load its plug-in
    // libraries.
    virtual void setManager(TNoxPluginManager *manager, bool load = true);
    virtual void setPriority(int id);
    virtual void selectTask(int index);
    virtual void changeTask(TNoxPluginAction *action);
    // A null page means the home page. A page still shown that is not this one is left first,
    // without commit. Built once on first display,
    // connected, showing(), title and side-bar image emitted, then raised and focused unless
    // noRaise; when the page moved on inside showing(), nothing after it.
    virtual void showPage(TNoxPluginPage *page, bool noRaise = false);
    virtual void refreshButtons();
    virtual void findTasks();
    // Direct connection only (references). The widget never refuses a move, and leaves another
    // receiver's veto as it is; it notes the direction for the page that it will leave.
    virtual void pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward, bool &veto);
    // refreshButtons(), then showPage(page). A page still shown (the move did not start in next()
    // or back()) is left first, with commit when the move was announced as forward.
    virtual void pageChanged(TNoxPluginPage *page);
    virtual void showHomePage();
    // Raises the home page (shown, when a task page was) and removes and deletes every other page
    // frame.
    virtual void clearStack();
    virtual void displayTaskInfo(TNoxPluginAction *action);

signals:
    // Declared for main windows; never emitted.
    void progressBegin(int minimum, int maximum, const QString &text);
    void progressUpdate(int position, const QString &text);
    void progressResize(int minimum, int maximum);
    void progressEnd();

    void enableNext(bool enable);
    void enableBack(bool enable);
    void enableCancel(bool enable);
    void titleChange(const QString &title);
    void imageChange(const QString &name);
    void background(bool on);
    void progBegin();
    void progEnd();
    void progMessage(const QString &message);
    void progRange(int minimum, int maximum);
    void progUpdate(int position);
    void shutdown();
    void buttonCaption(int button, const QString &caption);

private:
    enum class Direction { Backward, Forward };

    void init();
    // One page move, for next() and back(): forward on a page marked last finishes the task;
    // otherwise the shown page is left (committed when forward) and the manager moves. When the
    // move showed nothing, the page left is still on top and is shown (connected) again, without
    // showing(). A TNoxException from page code on the way ends the program (fail()).
    void movePage(Direction direction);
    void connectManager();
    // The manager's progress on its way to the main window (see the top of this file).
    void relayProgressRange(int minimum, int maximum);
    void relayProgressUpdate(int position);
    // Passes on the position held back, if any.
    void showPendingProgress();
    // Connects the page's signals to the widget (kept in fPageConnections).
    void connectPage(TNoxPluginPage *page);
    static void dropConnections(QList<QMetaObject::Connection> &connections);
    void addPage(TNoxPluginPage *pPage, TNoxFrame *frame);
    TNoxFrame *frameFor(TNoxPluginPage *page);
    // Hides the shown page, cuts its connections and, with commit, commits it; the page left.
    TNoxPluginPage *leavePage(bool commit);
    // Makes page the shown page: watched for deletion and its signals connected; nothing when it
    // is shown already. Null: no page is shown (leavePage() cuts the connections after hiding()).
    void setShown(TNoxPluginPage *page);
    // The shown page was deleted: its frame goes, the task is reset and the home page comes.
    void shownPageDestroyed();
    void finishTask();
    // A TNoxException from page code on the way: reported, and the program ends (the manager's).
    void fail(const TNoxException &error);

    QPointer<TNoxPluginManager> fManager;
    TNoxHomePage *fHomePage = nullptr;
    QPointer<TNoxPluginPage> fShown;
    QMetaObject::Connection fShownWatch;
    // The shown page's signals to the widget, and the manager's (made by setManager()).
    QList<QMetaObject::Connection> fPageConnections;
    QList<QMetaObject::Connection> fManagerConnections;
    bool fReturnHome = false;
    bool fLastPage = false;
    bool fLoadPlugins = false;
    // The direction of the last move that the manager announced, for a page left through it.
    bool fForward = false;
    // Counts showPage calls, so that a move can tell whether it showed a page.
    quint64 fShowCount = 0;
    QMap<int, QPointer<TNoxFrame>> fFrames;
    // The range last passed on (none yet: every position is its end), the position held back, and
    // when a position was last passed on.
    int fProgressMinimum = 0;
    int fProgressMaximum = INT_MIN;
    int fPendingPosition = 0;
    bool fProgressPending = false;
    QElapsedTimer fProgressShown;
    QTimer fProgressTimer;
    ExitHandler fExitHandler;
};

#endif

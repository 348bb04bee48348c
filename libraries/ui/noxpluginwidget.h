// The wizard widget: a stack of page frames in the middle of the main window. It owns the home
// page, holds the plug-in manager, turns Next and Back into page moves, and turns what the manager
// and the shown page report into a fixed set of signals for the main window (button states, title,
// side-bar image, progress, background work, button captions and shutdown).
//
// The main window connects to the signals and calls next(), back(), cancel(), showHomePage(),
// showPage() and setManager(manager, load); the second argument of setManager is the switch for
// loading plug-in libraries (the shell passes false, so nothing is loaded).
#ifndef NOX_UI_NOXPLUGINWIDGET_H
#define NOX_UI_NOXPLUGINWIDGET_H

#include <QMap>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <functional>

#include "wizard/noxpluginmanager.h"

class TNoxException;
class TNoxFrame;
class TNoxHomePage;
class TNoxPluginAction;
class TNoxPluginPage;

class TNoxPluginWidget : public QStackedWidget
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
    // The page of the frame on top of the stack (it may be the home page); null when none.
    TNoxPluginPage *shownPage() const;
    // The frame stacked under a page id; null when there is none.
    TNoxFrame *pageFrame(int id) const;
    // The loading switch given with the manager now held.
    bool loadsPlugins() const { return fLoadPlugins; }
    // Whether a finished task's shutdown is under way; Next and Back do nothing from then on.
    bool shutdownPending() const { return fShutdownPending; }

    // What ends the program when a page path cannot be resolved, called with status 1 after the
    // message was reported. By default QCoreApplication::exit(status) while an event loop runs,
    // else std::exit(status). Tests install their own.
    using ExitHandler = std::function<void(int status)>;
    void setExitHandler(ExitHandler handler) { fExitHandler = std::move(handler); }

public slots:
    // The manager's cancel(): the current action cancels its current page.
    virtual void cancel();
    // On a page marked last: finishes the task. Otherwise leaves the shown page with commit and
    // asks the manager for the next page; when none is shown, the page left stays and is connected
    // again.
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
    // A null page means the home page. Built once on first display, connected, showing(), title and
    // side-bar image emitted, then raised and focused unless noRaise.
    virtual void showPage(TNoxPluginPage *page, bool noRaise = false);
    virtual void refreshButtons();
    virtual void findTasks();
    // Direct connection only (references). The widget never refuses a move, and leaves another
    // receiver's veto as it is.
    virtual void pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward, bool &veto);
    virtual void pageChanged(TNoxPluginPage *page);
    virtual void showHomePage();
    // Raises the home page and removes and deletes every other page frame.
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
    void init();
    void connectManager();
    void disconnectManager();
    void connectPage(TNoxPluginPage *page);
    void disconnectPage(TNoxPluginPage *page);
    void addPage(TNoxPluginPage *pPage, TNoxFrame *frame);
    TNoxFrame *frameFor(TNoxPluginPage *page);
    // Hides the shown page, cuts its connections and, with commit, commits it; the page left.
    TNoxPluginPage *leavePage(bool commit);
    // After a move that showed nothing: the page left is still on top, so it is connected again.
    void stayOn(TNoxPluginPage *left, quint64 showsBefore);
    void finishTask();
    void fatal(const TNoxException &error);

    QPointer<TNoxPluginManager> fManager;
    TNoxHomePage *fHomePage = nullptr;
    bool fReturnHome = false;
    bool fLastPage = false;
    bool fLoadPlugins = false;
    bool fShutdownPending = false;
    // Counts showPage calls, so that a move can tell whether it showed a page.
    quint64 fShowCount = 0;
    QMap<int, QPointer<TNoxFrame>> fFrames;
    ExitHandler fExitHandler;
};

#endif

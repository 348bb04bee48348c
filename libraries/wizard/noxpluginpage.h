// One wizard page of an action, and the frame that holds its widgets.
//
// A page is not itself a widget: it owns a title, the names of the pages that may follow it and two
// flags that steer navigation, and it is driven through virtual slots (prepare, build, showing,
// hiding, commit, relax, cancel). Its widgets live in a TNoxFrame that the wizard widget stacks under
// the page's id. A page talks upwards through its action and the plug-in manager, and through its
// signals, which the wizard widget relays while the page is shown.
//
// For a plug-in author, the life of a page:
// - Construct it with its action, then add it with TNoxPluginAction::addPage(): a page that was not
//   added is never found. The fourth constructor argument names the pages that may follow it
//   ("A;B": the first that agrees comes next). A bare name is a page of the same action and is
//   skipped when there is none; a dotted name ("action.page", "plugin.action.page") whose plug-in
//   or action does not exist ends the program.
// - prepare() is asked each time the page is a candidate; false skips it. A page that skips itself
//   but wants its own successors offered calls updateNextPages() before it answers false.
//   Answering true is not being entered: a receiver of the manager's changing() may still veto
//   the move or change its target. So prepare() only decides, and leaves the manager and what the
//   plug-in works from (a setup's root path, for example) as they were; what entering the page
//   changes belongs in showing(). A page that passes itself over is never entered and may do its
//   part on the way (record a choice that it made by itself).
// - build() runs once, when the page is first shown: call the base first, then create the widgets
//   with the frame as parent. showing() runs each time the page is shown, hiding() each time it is
//   left, commit() only when it is left by Next.
// - While the page is shown its signals reach the main window: enableNext/enableBack/enableCancel
//   set the buttons, background(true) hides the window and background(false) shows it, moveNext()
//   and moveBack() act as the buttons. The window starts hidden; a task that starts by itself from
//   the home page must show it (see TNoxHomePage).
// - A page may move on inside its own showing() (emit moveNext()), for example when it has nothing
//   to ask: it is left at once (hiding(), commit()), its frame is not raised and its signals no
//   longer reach the window.
// - setLastPage(true): Next on this page finishes the task instead of moving on (the action's
//   finish flag decides between ending the program and returning to the home page).
//   setImplicit(true): Back passes over this page.
// - Long work: progressBegin("1work()") runs the page's slot work() from the event loop a moment
//   later; it must be declared among the public slots and take no argument, else a warning names
//   it at run time. progressBegin([this] { work(); }) does the same, checked by the compiler.
// - requestPages() offers pages to the next search as the newest request (for example from
//   showing()); posting the same names again counts once, and Back to the page withdraws them
//   before it is shown again.
#ifndef WIZARD_NOXPLUGINPAGE_H
#define WIZARD_NOXPLUGINPAGE_H

#include "wizard/noxwizardexport.h"

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/noxpluginbase.h"

class TNoxPlugin;
class TNoxPluginAction;
class TNoxPluginPage;

// A plain frame that knows its page. It neither owns the page nor is owned by it.
class NOX_WIZARD_EXPORT TNoxFrame : public QFrame
{
    Q_OBJECT

public:
    explicit TNoxFrame(QWidget *parent = nullptr, TNoxPluginPage *page = nullptr, const QString &name = QString(),
                       Qt::WindowFlags flags = Qt::WindowFlags());

    TNoxPluginPage *page() const;
    using QFrame::setFocus;

public slots:
    virtual void setPage(TNoxPluginPage *page);
    // Hands the focus to the page (its setFocus slot); nothing without a page.
    void setFocus();

private:
    QPointer<TNoxPluginPage> fPage;
};

class NOX_WIZARD_EXPORT TNoxPluginPage : public TNoxPluginBase
{
    Q_OBJECT

public:
    // The action (may be null) is also the parent object. pageNames: the names of the following
    // pages separated by ";", empty names dropped; null for none.
    TNoxPluginPage(TNoxPluginAction *action, const QString &name, const QString &title,
                   const char *pageNames = nullptr);
    ~TNoxPluginPage() override;

    // The action's parameter name, "/", the object name; without an action "/" and the name.
    QString paramName() const override;
    // The action's manager; null without an action.
    TNoxPluginManager *manager() const override;

    virtual QString sideBarImageKey() const { return fSideBarImageKey; }
    // The title template with its text variables expanded against the page's plug-in and white
    // space simplified; computed on every call.
    virtual QString title() const;
    virtual QString extraText() const { return fExtraText; }
    virtual TNoxPluginAction *action() const;
    // The action's plug-in; null without an action.
    virtual TNoxPlugin *plugin() const;
    // The frame handed to the last build(); null before, and once that frame is gone.
    virtual TNoxFrame *frame() const;
    // Posts the page-name list to the action as the newest request; nothing when it is empty.
    virtual void updateNextPages();
    virtual QStringList pageNames() const { return fPageNames; }
    virtual void setPageNames(const QStringList &names) { fPageNames = names; }
    virtual bool hasPageNames() const { return !fPageNames.isEmpty(); }
    virtual bool isLastPage() const { return fLastPage; }
    virtual bool isImplicit() const { return fImplicit; }
    // With an action and a plug-in, the plug-in's parameter named by the side-bar image key;
    // otherwise the key itself.
    virtual QString sideBarImageName() const;

    void setSideBarImageKey(const QString &key) { fSideBarImageKey = key; }
    void setTitle(const QString &title) { fTitle = title; }
    void setExtraText(const QString &text) { fExtraText = text; }
    // The id of the page's frame in the wizard widget's stack. Ids come from one process-wide
    // counter that starts at 1, taken when a page is first asked.
    int pageId();
    void setPageId(int id) { fPageId = id; }
    // Posts names to the action as a request of this page; withdrawRequests drops this page's
    // pending requests. Both do nothing without an action.
    void requestPages(const QStringList &names);
    void withdrawRequests();

    // progressBegin(const char*) and progressEnd(const char*) with work in place of a slot's name;
    // work runs from the event loop unless this page is gone by then.
    void progressBegin(std::function<void()> work);
    void progressEnd(std::function<void()> work);

public slots:
    // Asked each time the page is a candidate to come next; false skips it. True does not enter
    // the page (the move may be vetoed): leave the manager's state alone here, use showing().
    virtual bool prepare();
    // Records the frame and gives it this page; derived pages call this first, then create their
    // widgets with the frame as parent.
    virtual bool build(TNoxFrame *frame);
    virtual bool showing();
    virtual void visible();
    virtual bool hiding();
    virtual void relax();
    virtual void commit();
    virtual void setLastPage(bool last);
    virtual void setFocus();
    virtual void setImplicit(bool implicit);
    // Asks the manager to shut the wizard down; nothing without a manager.
    virtual void cancel();
    // Forwarded to the manager, with this page as receiver of the named slot (for example
    // "1doFindTasks()"), which then runs from the event loop. Nothing without a manager.
    virtual void progressBegin(const char *slot = nullptr);
    virtual void progressEnd(const char *slot = nullptr);
    virtual void progressMessage(const QString &message);
    virtual void progressRange(int minimum, int maximum);
    virtual void progressUpdate(int position);

signals:
    void enableNext(bool enable);
    void enableBack(bool enable);
    void enableCancel(bool enable);
    void background(bool on);
    void moveNext();
    void moveBack();

private:
    QPointer<TNoxPluginAction> fAction;
    QString fSideBarImageKey;
    QString fTitle;
    QString fExtraText;
    int fPageId = 0;
    QStringList fPageNames;
    QPointer<TNoxFrame> fFrame;
    bool fLastPage = false;
    bool fImplicit = false;
};

#endif

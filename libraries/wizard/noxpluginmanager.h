// The wizard's controller. It registers the plug-ins, knows the current action (the task being
// performed), moves forward and back between pages and keeps the history for Back, resolves page
// paths, relays progress and button requests from pages to the wizard widget through its signals,
// runs deferred page work from the event loop, asks every action to recompute its priority and loads
// translation modules once each. Plug-in libraries are found and loaded by its TNoxPluginLoader.
//
// Everything runs on the GUI thread. The "changing" signal hands references to the receivers (the
// target page and a veto flag): connect it with Qt::DirectConnection only.
//
// For a plug-in author: pages move the wizard by emitting moveNext()/moveBack() (as a press of the
// buttons) or by calling nextPage()/previousPage() here, also from a page's showing() and from its
// deferred work. Prefer the signals: they act only while the page is shown, whereas nextPage()
// moves on from whatever page is current by then. No exception leaves these calls: a page path whose
// plug-in or action does not exist is reported ("Could not find plugin/action <path> in findPage")
// and ends the program with status 1, wherever the move started. Once shutdown is under way
// (doShutdown(), or Next on a last page of a task with the finish flag), nothing moves any more.
#ifndef WIZARD_NOXPLUGINMANAGER_H
#define WIZARD_NOXPLUGINMANAGER_H

#include "wizard/noxwizardexport.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/noxarguments.h"
#include "core/noxpluginbase.h"

class TNoxException;
class TNoxPlugin;
class TNoxPluginAction;
class TNoxPluginPage;
class TNoxPluginLibrary;
class TNoxPluginLoader;

class NOX_WIZARD_EXPORT TNoxPluginManager : public TNoxPluginBase
{
    Q_OBJECT

public:
    // The wizard's buttons as changeButtonCaption() and buttonCaption() number them.
    enum WizardButton { CloseButton = 1, BackButton = 2, NextButton = 3 };

    // Reads "UseDefaults" (before the command line is parsed, so a "-p UseDefaults=..." changes the
    // entry in memory but not the flag), turns the application's "-p" arguments into global entries
    // for the run, writes "LanguageCode" persistently and loads the framework's catalogue "noxsprt".
    explicit TNoxPluginManager(QObject *parent = nullptr, const QString &name = QString(), void *context = nullptr);
    ~TNoxPluginManager() override;

    // "/" followed by the object name.
    QString paramName() const override;
    TNoxPluginManager *manager() const override;

    // The non-empty info texts of all plug-ins in registration order joined with a blank; a null text
    // when there is none.
    virtual QString infoText() const;
    // The registered plug-in of that object name, else null.
    virtual TNoxPlugin *findPlugin(const QString &name) const;

    // Registration, called by the plug-in itself. addPlugin refuses a plug-in already registered and
    // one whose name is taken; removePlugin refuses one that is not registered, and forgets the
    // plug-in's actions and pages wherever the manager still refers to them.
    bool addPlugin(TNoxPlugin *plugin);
    bool removePlugin(TNoxPlugin *plugin);
    int pluginCount() const { return int(fPlugins.size()); }
    const QList<TNoxPlugin *> &plugins() const { return fPlugins; }

    // The opaque context given at construction; setContext returns the previous one.
    void *context() const { return fContext; }
    void *setContext(void *context);

    // A page path is a page name, "action.page" or "plugin.action.page", resolved from the current
    // action and its plug-in. A path whose plug-in or action does not exist, or that has more than
    // three names, throws TNoxException; a page name that the action does not have gives null.
    TNoxPluginPage *findPage(const QString &path) const;

    TNoxPluginAction *currentAction() const { return fCurrentAction; }
    // The current action's current page; null without either (the home page is shown).
    TNoxPluginPage *currentPage() const;
    // Whether the current action's current page is marked last; false without a current action.
    bool isLastPage() const;
    // Pages left by Next, most recent last; a null entry stands for "before the action's first page".
    const QList<TNoxPluginPage *> &history() const { return fHistory; }
    // Whether Back from the current page leads to a page of the task: the last history entry is a
    // page and the current action is not finished (after a finished task there is nothing to go
    // back to). False for a null entry, which leads to the home page.
    bool canReturnToPage() const;
    // Makes Back from the current page lead to page, a page of the current action, which is then
    // shown without asking its prepare(): for a page that was passed over and must now be shown
    // (a directory chosen by itself that did not work). The last history entry is replaced.
    // Nothing without a current page.
    void setReturnPage(TNoxPluginPage *page);
    // The current action's side-bar image name; null without a current action.
    QString sideBarImageName() const;

    bool hideDefaults() const { return fHideDefaults; }
    const TNoxArguments &arguments() const { return fArguments; }

    // The application directory (noxAppPath()).
    QString applicationPath() const;

    // Translation modules loaded so far, with the locale each was loaded for.
    const QMap<QString, QString> &translations() const { return fTranslations; }

    // Plug-in libraries, found and loaded by the manager's TNoxPluginLoader. The wizard widget's
    // setManager(manager, true) calls loadPlugins(); the application shell passes false, so nothing
    // is loaded.
    //
    // pluginPaths() rebuilds the plug-in directories and returns their count
    // (TNoxPluginLoader::rebuildPaths()).
    int pluginPaths();
    // Fills list with what to load and returns its count (TNoxPluginLoader::buildList()).
    int buildPluginList(QStringList &list) const;
    // Rebuilds the plug-in paths, builds the list and tries each item as a library. A plug-in name
    // with the setting "/tarvo/plugins/<name>/path" (settings store "Kavix") is loaded from the
    // path stored there. A library that does not load is reported ("Failed to load <item> from
    // <plug-in paths joined with ':'>") and skipped. A library file is initialised once however
    // often it is reached, also by later calls: its translation modules are loaded, then its entry
    // point runs. The libraries whose entry point registered plug-ins are kept, by canonical file
    // path, for the manager's life; the others are dropped (their code stays mapped). The toolkit's
    // library paths are left alone. True when this call kept a library.
    virtual bool loadPlugins();
    // The kept libraries by canonical file path.
    const QMap<QString, TNoxPluginLibrary *> &libraries() const;
    // The plug-in directories of the last pluginPaths().
    QStringList pluginPathList() const;
    // A list of plug-in names that nothing fills: it is always empty. Kept, with removePluginName(),
    // for plug-ins written against it.
    QStringList pluginNames() const { return fPluginNames; }
    // Removes the first name equal to name; false when there is none.
    bool removePluginName(const QString &name);

    // Runs the slot of receiver named by slot after msec milliseconds from the event loop, never
    // from inside this call. The name is a slot signature, optionally with the slot code "1" in
    // front ("1doFindTasks()" or "doFindTasks()"; "(void)" counts as "()"); it must name a declared
    // slot of the receiver that takes no argument. Otherwise a warning names it and false is
    // returned. Nothing runs when the receiver is gone by then.
    static bool deferSlot(QObject *receiver, const char *slot, int msec = 1);
    // The checked form of deferSlot(): runs work after msec milliseconds from the event loop, never
    // from inside this call; nothing runs when receiver, the work's context, is gone by then.
    static void defer(QObject *receiver, std::function<void()> work, int msec = 1);

    // Used by actions and pages that go away while the manager may still refer to them.
    void forgetAction(TNoxPluginAction *action);
    void forgetPage(TNoxPluginPage *page);

    // What ends the program when a page path cannot be resolved, called with status 1 after the
    // message was reported. By default QCoreApplication::exit(status) while an event loop runs,
    // else std::exit(status). Tests install their own.
    using ExitHandler = std::function<void(int status)>;
    void setExitHandler(ExitHandler handler) { fExitHandler = std::move(handler); }
    // Reports the error as a critical message and ends the program through the exit handler.
    // Navigation calls it for a TNoxException from a page path; so does deferred page work.
    void failNavigation(const TNoxException &error);

    // Whether shutdown() was emitted or scheduled; from then on Next, Back and jumps do nothing.
    bool shutdownScheduled() const { return fShutdownScheduled; }
    // Stops all movement at once and emits shutdown() from the event loop, after the caller has
    // returned; nothing when shutdown is under way already. The wizard widget finishes a task so.
    void scheduleShutdown();

public slots:
    // The current action cancels its current page; nothing without a current action.
    void cancel();
    // Next: with page null the current action's search chooses the target. The move is offered to
    // the "changing" receivers first; only when it goes ahead is the page left recorded in the
    // history (unless implicit), the target's action made current and the target set. A vetoed
    // move leaves the requests as they were before the search. A page never follows itself: the
    // current page as target is nothing to do. True when the move went ahead or there was nothing
    // to do; false when vetoed, when a page path could not be resolved (the program is ending,
    // see failNavigation) or once shutdown is scheduled.
    bool nextPage(TNoxPluginPage *page = nullptr);
    // Back to the last page in the history; false when there is no current page, the history is
    // empty (the requests that led to the current page are pending again), the move is vetoed or
    // shutdown is scheduled. The page returned to loses its pending requests before it is shown,
    // so that it posts them afresh (from showing() or on the next Next).
    bool previousPage();
    // Relaxes the current action (which stays current) and empties the history.
    void reset();
    // Every action recomputes its priority; "progress" reports each step.
    void updatePriorities();
    // Relaxes the current action and initialises the new one, which may be null.
    bool selectAction(TNoxPluginAction *action);

    virtual void setHideDefaults(bool hide);
    // "plugin.action.page": the plug-in's jump with the rest of the path.
    virtual bool jump(const QString &path);
    virtual void pageChanged(TNoxPluginPage *page);
    virtual bool pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward);
    virtual void actionChanged(TNoxPluginAction *action);
    // Emit progBegin()/progEnd(); with a receiver and a slot name the slot runs one millisecond
    // later from the event loop (see deferSlot).
    virtual void progressBegin(QObject *receiver = nullptr, const char *slot = nullptr);
    virtual void progressEnd(QObject *receiver = nullptr, const char *slot = nullptr);
    virtual void progressMessage(const QString &message);
    virtual void progressRange(int minimum, int maximum);
    virtual void progressUpdate(int position);
    virtual void enableNext(bool enable);
    virtual void enableBack(bool enable);
    // Loads a translation module once per run, whether or not a catalogue is found.
    virtual void loadTranslation(const QString &module);
    // Emits shutdown() the first time only, and stops all movement.
    virtual void doShutdown();
    // button is a WizardButton (plug-ins pass its number).
    virtual void changeButtonCaption(int button, const QString &caption);

signals:
    // veto starts false; a receiver may set it, or replace the target page. Direct connections only.
    void changing(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward, bool &veto);
    void changed(TNoxPluginPage *page);
    void progress(int step, int total, QString text);
    void hideDefaultChange(bool hide);
    void changeAction(TNoxPluginAction *action);
    void progBegin();
    void progEnd();
    void progMessage(const QString &message);
    void progRange(int minimum, int maximum);
    void progUpdate(int position);
    void nextEnableChange(bool enable);
    void backEnableChange(bool enable);
    void moveNext();
    void moveBack();
    void shutdown();
    // button: a WizardButton.
    void buttonCaption(int button, const QString &caption);

protected:
    // Replaces the command line read at construction (subclasses that are given their own).
    void setArguments(const TNoxArguments &arguments) { fArguments = arguments; }

private:
    // The last step of a move that goes ahead: the target's action, when it has one and it is not
    // the current one, becomes current without being initialised (announced by changeAction).
    // Returns the current action, which the caller sets the target on.
    TNoxPluginAction *enterActionOf(TNoxPluginPage *target);

    QList<TNoxPlugin *> fPlugins;
    QMap<QString, TNoxPlugin *> fPluginsByName;
    void *fContext;
    TNoxPluginAction *fCurrentAction = nullptr;
    QList<TNoxPluginPage *> fHistory;
    // Declared before fArguments: the flag is read before the command line is parsed.
    bool fHideDefaults;
    TNoxArguments fArguments;
    std::unique_ptr<TNoxPluginLoader> fLoader;
    QMap<QString, QString> fTranslations;
    QStringList fPluginNames; // never filled here: see pluginNames()
    ExitHandler fExitHandler;
    bool fShutdownScheduled = false;
    bool fShutdownEmitted = false;
};

#endif

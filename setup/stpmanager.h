// The setup manager: the installer controller of the setup plug-in.
//
// It loads the setup configuration ("setup.xml", see stpconfig.h), keeps the setup parameters as
// its entries (so that {product}, {version} and the others expand in page texts), turns every
// "component" element into a handler through the factory registered for its kind, and runs the
// handlers one after the other when the installation list page calls start(), relaying their
// progress, state changes and messages as its own signals. After a run it carries out the
// configuration's post action. There is one manager per run; the setup plug-in creates it and
// publishes it under the object key "SetupManager" (find it with TStpManager::of()).
//
// Order of use: register the handler factories (before any manager builds its list), construct,
// setRootPath(), setConfigPath(); then the pages ask handlerCount()/handlerAt() and the list page
// calls start(). Everything runs on the GUI thread.
//
// Ownership: the manager owns its handlers (they are its child objects) and its configuration
// tree. Handlers and callers of shareTree() share that tree, so an element that they hold stays
// valid after the manager has moved on to another configuration.
#ifndef SETUP_STPMANAGER_H
#define SETUP_STPMANAGER_H

#include "setup/stpexport.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/noxpluginbase.h"
#include "stp.h"

class TNoxPlugin;
class TNoxXmlElement;
class TNoxXmlNode;
class TStpHandler;
class TStpInstallAction;

class STP_EXPORT TStpManager : public TNoxPluginBase
{
    Q_OBJECT

public:
    // Makes the handler of one component; the manager becomes the handler's parent.
    using HandlerFactory = TStpHandler *(*)(TStpManager *manager, TNoxXmlElement *component);

    // Loads nothing: call setConfigPath() for that.
    explicit TStpManager(const QString &rootPath, QObject *parent = nullptr, const QString &name = QString());
    ~TStpManager() override;

    // "/StpManager": the prefix of the manager's entries.
    QString paramName() const override;
    // The setup manager belongs to no plug-in manager: null.
    TNoxPluginManager *manager() const override;

    // The process-wide table of handler factories by kind. Registering a kind again replaces its
    // factory; a null factory is refused.
    static void registerHandlerFactory(const QString &kind, HandlerFactory factory);
    static const QMap<QString, HandlerFactory> &handlerFactories();

    // The manager that the plug-in publishes under "SetupManager"; null without one.
    static TStpManager *of(const TNoxPlugin *plugin);

    QString rootPath() const { return fRootPath; }
    // Makes root the root path and loads the configuration found there (setConfigPath()): the one
    // that the global entry "setup_config" names, taken below root unless absolute, else
    // "setup.xml" below root. The path handed on is absolute, so that a file of that name in the
    // working directory never stands in for it. The pages call it with the directory that the
    // payload was unpacked into.
    void loadConfigBelow(const QString &root);
    // The "setup" element of the configuration now held; null without one.
    TNoxXmlElement *configElement() const { return fConfig.get(); }
    // Whether a configuration is held.
    bool isConfigured() const { return fConfig != nullptr; }
    // Why the last configuration file could not be used (it could not be read, or a file that was
    // named is missing); empty after a load that succeeded.
    QString message() const { return fMessage; }
    // The file that the configuration now held was read from; empty without one.
    QString configPath() const { return fConfigFile; }
    // The configuration tree that node lies in, shared, when it is the one now held; null
    // otherwise. Whoever keeps an element of the configuration keeps its tree this way.
    std::shared_ptr<const TNoxXmlNode> shareTree(const TNoxXmlNode *node) const;

    // A parameter of an element of the configuration: the child named key inside the element's
    // "locale" child whose "name" is the user's locale name (noxLocaleName()), else the child
    // named key directly below the element; its text expanded with {references} resolved at the
    // element and then among the manager's entries. def when there is no such child.
    QString localisedParam(TNoxXmlElement *element, const QString &key, const QString &def);
    // localisedParam() of the first top-level element named section; def without one.
    QString configParam(const QString &section, const QString &key, const QString &def);
    // The text with every {reference} that expansion left (no configuration read yet, or it lacks
    // the value) said in words: the user never sees a brace placeholder. {product} reads "this
    // product", {version} "(version not known yet)", any other "(not known yet)"; at the start of
    // the text the words begin with a capital.
    static QString unknownInWords(const QString &text);
    // The side-bar image of the setup pages: an inline "PNG:" image as it is, else the "sidebar"
    // file found as it stands, below "root" (or the root path), or below "root" taken from the
    // application directory, read once and then given as an inline "PNG:" image from memory (so
    // that it outlives the unpacked files); an embedded image's name as it is; empty without a
    // "sidebar" parameter. A file that is missing, not a regular file (never read) or not an image
    // is named in a notice with the reason, and its name is given as it stands.
    QString sideBarImageName();
    // What the setup could do without but the user or the setup's author should know (a file named
    // on the command line that is missing, a side-bar image that cannot be shown), each naming the
    // file and the reason, once, in order. Each is also written to standard error and the trace.
    QStringList notices() const { return fNotices; }
    // The number of handlers whose component has a "group" element.
    int groupCount() const { return fGroupCount; }

    // Catalogues that the unpack page loads from the unpacked files.
    void setTranslationModules(const QStringList &modules) { fTranslationModules = modules; }
    QStringList translationModules() const { return fTranslationModules; }

    int handlerCount() const { return int(fHandlerList.size()); }
    // Null outside the list.
    TStpHandler *handlerAt(int index) const;
    // The pages that the handlers added, handler by handler in list order; with toInstallOnly,
    // those of the enabled handlers whose component is not installed (the run installs those
    // alone, so only they ask the user anything).
    QStringList handlerPageNames(bool toInstallOnly = false) const;

    void setInstallAction(TStpInstallAction *action) { fInstallAction = action; }
    TStpInstallAction *installAction() const { return fInstallAction; }
    // path as a message should name it: a path inside the unpack directory, which the program
    // reaches through the descriptor that it holds ("/proc/<pid>/fd/<n>", the install action's
    // unpackDirectory()), names the same file below the folder where that directory was made
    // (unpackLocation()); any other path is returned as it stands. For messages only: the result
    // is never used to reach a file.
    QString displayPath(const QString &path) const;

    // Set by cancel(); handlers consult it during their work. Never reset.
    bool cancelPending() const { return fCancelPending; }
    // Whether a run is under way; the handler list cannot change meanwhile.
    bool isRunning() const { return fRunning; }
    // How the installation ended (StpOutcome), the program's exit status. Cancelled until a run
    // or a page records another: a program that ends before the installation is over was
    // cancelled. start() records the run's outcome; pages record failures before the run.
    StpOutcome outcome() const { return fOutcome; }
    void setOutcome(StpOutcome outcome) { fOutcome = outcome; }

public slots:
    // Loads the configuration: the path, else the global entry "setup_config", else "setup.xml";
    // a relative path that does not exist as it stands is taken below the root path. When no file
    // is there, nothing changes: the configuration and the handlers stay; message() then names
    // the missing file unless it was the default "setup.xml" (a written warning too). A file that
    // cannot be opened, read, decoded or parsed, that has no "setup" element, or that names a
    // handler kind without a registered factory, leaves the manager without configuration and
    // handlers, with message() telling why (a parse error with its line and column; the component
    // and the kind that is not known). Otherwise the setup parameters become entries and the
    // handler list is rebuilt.
    // Refused while a run is under way.
    virtual void setConfigPath(const QString &path);
    // Runs the installation and returns StpRunResult::Succeeded when every handler that ran succeeded,
    // StpRunResult::Failed when one failed, StpRunResult::NothingToDo when there was nothing to do (every product
    // component is installed, or there is none, and no enabled component of another role tells
    // that it is missing). Emits progressUpdate(0, total weight of the components not installed),
    // then runs, in list order and until a handler asks for a reboot or a cancel is pending, every
    // enabled handler whose component is not installed, relaying its signals meanwhile (a chosen
    // component that a cancel kept from starting makes the run fail); a handler whose setup() fails
    // ends in the failed state (stateChange(Failed) is relayed when the handler did not emit it).
    // The post action runs afterwards in every case. Records the outcome: failed when a component failed,
    // cancelled when components failed only through the user's cancel (or a cancel is pending
    // and not every chosen component was installed), a reboot request when one was made,
    // installed otherwise.
    virtual StpRunResult start();
    // Does nothing: a run stops through cancel().
    virtual void abort();
    void setNeedReboot();
    bool needReboot() const;
    // Passes a handler's request to hide (true) or show (false) the main window on as
    // sigBackground(), unless the window is in that state already.
    virtual void background(bool enable);
    void setRootPath(const QString &path);
    // Deletes the handlers and makes one per "component" element of the configuration through the
    // factory of its kind; a kind without factory drops the component. Refused while a run is
    // under way.
    virtual void rebuildHandlerList();
    virtual void cancel();

signals:
    // Declared for listeners; nothing emits them.
    void aborting();
    void aborted();
    void finished(STP::eStatus status);

    void progressUpdate(int position, int max);
    void progressMessage(const QString &message);
    void sigBackground(bool enable);
    void stateChange(STP::eStatus state, TStpHandler *handler);
    void exceptionMessage(STP::eMessageType mtype, TStpHandler *handler);
    void enableCancel(bool enable);

protected:
    // Deletes every handler and sets the group count to 0.
    virtual void clearHandlers();
    // Reads the regular file at path as a setup configuration: at most StpConfig::MaxFileBytes, in the
    // encoding that it declares, parsed into a new tree. The "setup" element, or null with the
    // reason in error, which names the file as shownPath (displayPath()) when that is given.
    static std::unique_ptr<TNoxXmlElement> loadConfiguration(const QString &path, QString *error,
                                                             const QString &shownPath = QString());

private:
    // The text of the component's "handler" element, "default" without one.
    static QString componentKind(TNoxXmlElement *component);
    // Whether every component of the configuration held, read from path, has a registered kind;
    // when one has not, message() names the component and its kind.
    bool knowsEveryHandler(const QString &path);
    bool refuseWhileRunning(const char *what) const;
    static QString sideBarFile(const QString &image, const QString &root);
    void addNotice(const QString &text);
    void storeSetupParameters();
    void runPostAction();

    std::shared_ptr<TNoxXmlElement> fConfig;
    QString fConfigFile;
    QStringList fNotices;
    // The side-bar parameter and root last resolved, and the image name they gave.
    QString fSideBarKey;
    QString fSideBarImage;
    QList<TStpHandler *> fHandlerList;
    bool fCancelPending = false;
    QString fMessage;
    bool fNeedReboot = false;
    // The window's state as last known: true while it is hidden.
    bool fBackground = true;
    bool fRunning = false;
    StpOutcome fOutcome = StpOutcome::Cancelled;
    QString fRootPath;
    int fGroupCount = 0;
    QStringList fTranslationModules;
    TStpInstallAction *fInstallAction = nullptr;
};

#endif

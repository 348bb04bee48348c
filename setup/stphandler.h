// The base of every setup handler, and the handler of kind "default".
//
// A handler installs one "component" of the setup configuration. The setup manager makes one per
// component through the factory registered for the component's kind and owns it (it is the
// handler's parent object); handlers are deleted when the manager rebuilds its list. The base
// answers what the manager and the pages ask of every component (name, description, group, style,
// role, weight, state), looks parameters up with their locale variants, resolves file parameters,
// turns installer error codes into texts and reports through its signals.
//
// Writing a handler kind:
//   - derive from TStpHandler, pass the kind name to the base constructor and, for error codes of
//     your own, call addErrorTable() in the constructor (tables are searched in the order added);
//   - override setup() (and status() when the system can tell whether the component is installed;
//     the base answers NotInstalled, so the manager always runs such a handler); end setup() with
//     setState(Installed) or setState(Failed) and return whether it succeeded;
//   - report progress through progressUpdate()/progressMessage() and problems through
//     reportMessage(); a fatal message calls abort() at once;
//   - a handler with pages of its own calls addPage() from its constructor for each;
//   - write a factory "TStpHandler *make(TStpManager *, TNoxXmlElement *)" and register it under
//     the kind with TStpManager::registerHandlerFactory() before any manager builds its list.
// The base setup() fails, so a component of kind "default" always counts as failed in a run.
#ifndef SETUP_STPHANDLER_H
#define SETUP_STPHANDLER_H

#include "setup/stpexport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "stp.h"

class TNoxPluginAction;
class TNoxPluginPage;
class TNoxXmlElement;
class TNoxXmlNode;
class TStpManager;

// One entry of an error table. A table is an array of entries ended by one whose code is 0; the
// texts are marked with QT_TRANSLATE_NOOP("TStpHandler", ...) and translated when looked up.
struct STP_EXPORT StpErrorText
{
    unsigned int code;
    const char *text;
};

class STP_EXPORT TStpHandler : public QObject
{
    Q_OBJECT

public:
    // component: the component element, which belongs to the manager's configuration (the handler
    // keeps that configuration alive for as long as it exists). manager: also the parent object.
    // kind: the object name.
    TStpHandler(TNoxXmlElement *component, TStpManager *manager, const char *kind);
    ~TStpHandler() override;

    // The component's state; the base cannot tell and answers NotInstalled.
    virtual STP::eStatus status();
    // Whether status() tells the component's real state, so that NotInstalled means that it is
    // missing; the base cannot tell. The manager runs a component that tells it is missing, whatever
    // its role.
    virtual bool tellsStatus() const;
    // Records the state and emits stateChange().
    virtual void setState(STP::eStatus state);
    // The state last set by setState() or abort().
    STP::eStatus state() const { return fState; }
    virtual TNoxXmlElement *element() const { return fElement; }
    virtual QString displayName() const;
    virtual QString group() const;
    virtual QString description() const;
    // The style from the "ui" parameter, else the "style" attribute of the first "ui" element,
    // else full; read once and kept.
    virtual StpHandlerStyle style();
    // The role from the "role" parameter; read once and kept.
    virtual StpHandlerRole role();
    // The component's share of the run's progress total; the base has none.
    virtual int weight() const;
    // The parameter's text from the user's locale variant, else from the component itself,
    // expanded (TStpManager::localisedParam); def when neither has it.
    virtual QString param(const QString &key, const QString &def) const;
    // Adds the handler's own wizard pages (through addPage()); the base has none. A constructor
    // cannot reach an override, so a handler with pages calls its own addPages() in its
    // constructor.
    virtual void addPages();

    bool enabled() const { return fEnabled; }
    bool isAborted() const { return fAborted; }
    // Whether the last setup() failed because the user cancelled it (in the installer's own
    // window, for example) rather than because something went wrong.
    bool cancelledByUser() const { return fCancelledByUser; }
    TStpManager *manager() const { return fManager; }
    // The text of the last reported message.
    QString message() const { return fMessage; }
    // Whether the component has a "group" element (any text); the component page is shown when
    // any handler has one.
    bool hasGroup() const;
    // The object names of the pages that addPage() added, in that order.
    QStringList pageNames() const { return fPageNames; }

    // Stores the text as the message and emits exceptionMessage(); a fatal message then calls
    // abort(). The text, after the component's display name, goes to the trace, and an error or
    // fatal one to standard error as well.
    void reportMessage(STP::eMessageType type, const QString &text);
    // Resolves a file parameter. When the program carries a payload ("__payload__" on the install
    // action), only the unpack directory is looked in: the name below it, then below the "root"
    // text taken below it; a name that leads out of it (absolute, or through "..") is not found,
    // and before unpacking nothing is. Without a payload, the first that exists of: the name
    // against the application directory, against the manager's root path, against the
    // configuration's "root" text, and against that text taken below the root path. Either way,
    // without a "root" element the first candidate below the root is the answer whether it exists
    // or not; with one and nothing found, the empty text. "\" in the name and the root text
    // separates directories as "/" does.
    QString findFile(const QString &name) const;
    // A path as the handler's messages name it: TStpManager::displayPath(), the path as it stands
    // without a manager. Never used to reach the file.
    QString displayPath(const QString &path) const;
    // The text for an installer error code: from the error tables, then from the system's message
    // texts, else "Unknown error code: (<code>)".
    QString errorText(unsigned int code) const;
    void addErrorTable(const StpErrorText *table);
    // Adds the page at the end of the action's pages and remembers its object name. When the action
    // has a page of that name already (added by an earlier handler of the component), that page
    // stays and the new one is deleted.
    void addPage(TNoxPluginAction *action, TNoxPluginPage *page);

public slots:
    // Installs the component; true on success. The base fails.
    virtual bool setup();
    // Removes the component; the base cannot.
    virtual bool remove();
    // Sets the aborted flag, emits aborting() and records Failed without emitting stateChange().
    virtual void abort();
    virtual void enable(bool on);

signals:
    void progressUpdate(int position, int max);
    void aborting();
    void aborted();
    void progressMessage(const QString &message);
    void exceptionMessage(STP::eMessageType mtype, TStpHandler *handler);
    // true asks to hide the main window (an installer shows its own), false to show it again.
    void background(bool enable);
    void enableCancel(bool enable);
    void stateChange(STP::eStatus state, TStpHandler *handler);

protected:
    // Derived handlers record a cancel by the user when their setup() ends because of one.
    void setCancelledByUser(bool cancelled) { fCancelledByUser = cancelled; }

private:
    TNoxXmlElement *fElement;
    // The configuration tree that fElement lies in, shared with the manager.
    std::shared_ptr<const TNoxXmlNode> fTree;
    TStpManager *fManager;
    STP::eStatus fState = STP::NotInstalled;
    QString fMessage;
    bool fAborted = false;
    bool fCancelledByUser = false;
    bool fEnabled = true;
    std::optional<StpHandlerStyle> fStyle; // none until style() first runs
    std::optional<StpHandlerRole> fRole;
    QList<const StpErrorText *> fErrorTables;
    QStringList fPageNames;
};

// Registers the kind "default", whose handlers are plain TStpHandler objects.
STP_EXPORT void registerDefaultHandler();

#endif

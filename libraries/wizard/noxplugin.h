// One plug-in: a named object that belongs to the plug-in manager (its parent object), registers
// itself with it when constructed, keeps a list of actions (its tasks) and string parameters, and
// relays page movement from its actions to the manager.
//
// For a plug-in author: a library's entry point (nox_plugin_init, see TNoxPluginLibrary)
// constructs the plug-in with the manager; construction registers it, and a name that is taken
// already is refused (check manager->findPlugin(name) == plugin). Then come the actions (each
// added with addAction) and their pages (each added with TNoxPluginAction::addPage). The module in
// tests/wizard/testplugin is a complete example.
#ifndef WIZARD_NOXPLUGIN_H
#define WIZARD_NOXPLUGIN_H

#include "wizard/noxwizardexport.h"

#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "core/noxpluginbase.h"
#include "wizard/noxpluginmanager.h"

class TNoxPluginAction;
class TNoxPluginPage;

class NOX_WIZARD_EXPORT TNoxPlugin : public TNoxPluginBase
{
    Q_OBJECT

public:
    // The manager becomes the parent object; the plug-in then registers itself. A second plug-in of
    // the same name is not registered (the first one stays).
    TNoxPlugin(TNoxPluginManager *manager, int flags, const QString &name);
    // Leaves the manager; the actions go with the plug-in as its child objects.
    ~TNoxPlugin() override;

    // "/tarvo/" followed by the object name.
    QString paramName() const override;
    TNoxPluginManager *manager() const override;

    // A text that the home page shows in place of its own explanation; null here.
    virtual QString infoText() const;
    // The first action of that object name (case-sensitive), else null.
    virtual TNoxPluginAction *action(const QString &name) const;
    virtual void actionChanged(TNoxPluginAction *action);
    virtual void setParameter(const QString &name, const QString &value);
    // The parameter's value; a null text when it was never set.
    virtual QString parameter(const QString &name) const;
    virtual int flags() const;
    // The manager's addPlugin / removePlugin with this plug-in; false without a manager.
    virtual bool registerPlugin();
    virtual bool unregisterPlugin();

    const QList<TNoxPluginAction *> &actions() const { return fActions; }
    // Appends the action unless it is in the list already.
    void addAction(TNoxPluginAction *action);
    bool removeAction(TNoxPluginAction *action);
    // When the first "."-separated name of path names an action, removes that name from path and
    // returns the action; otherwise null, path unchanged.
    TNoxPluginAction *actionFromPath(QString &path) const;
    // The manager's findPage (which may throw TNoxException); null without a manager.
    TNoxPluginPage *findPage(const QString &path) const;
    static QPixmap pixmap(const QString &name);

public slots:
    // "action.page": that action's jump with the rest of the path; false when the path is empty or
    // names no action.
    virtual bool jump(const QString &path);
    virtual void pageChanged(TNoxPluginPage *page);
    virtual bool pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward);

private:
    // Null once the manager is gone.
    QPointer<TNoxPluginManager> fManager;
    QList<TNoxPluginAction *> fActions;
    QMap<QString, QString> fParameters;
    int fFlags;
};

#endif

// One plug-in with its actions and parameters.
#include "wizard/noxplugin.h"

#include <QStringList>

#include "core/noxresources.h"
#include "wizard/noxpluginaction.h"

TNoxPlugin::TNoxPlugin(TNoxPluginManager *manager, int flags, const QString &name)
    : TNoxPluginBase(manager, name), fManager(manager), fFlags(flags)
{
    // The qualified call runs this class's registration and not an override. Its result is
    // dropped: a plug-in whose name is taken stays alive but unregistered.
    TNoxPlugin::registerPlugin();
}

TNoxPlugin::~TNoxPlugin()
{
    // Also qualified. Once the manager is gone, fManager is null and nothing happens.
    TNoxPlugin::unregisterPlugin();
}

QString TNoxPlugin::paramName() const
{
    // For example, the object name "backup" gives "/tarvo/backup".
    return QStringLiteral("/tarvo/%1").arg(objectName());
}

TNoxPluginManager *TNoxPlugin::manager() const
{
    return fManager.data();
}

QString TNoxPlugin::infoText() const
{
    return QString();
}

TNoxPluginAction *TNoxPlugin::action(const QString &name) const
{
    // A linear search in the order of addition, so with two actions of one name the one added
    // first wins.
    for (TNoxPluginAction *candidate : fActions) {
        if (candidate->objectName() == name)
            return candidate;
    }
    return nullptr;
}

void TNoxPlugin::actionChanged(TNoxPluginAction *action)
{
    if (fManager)
        fManager->actionChanged(action);
}

void TNoxPlugin::setParameter(const QString &name, const QString &value)
{
    fParameters.insert(name, value);
}

QString TNoxPlugin::parameter(const QString &name) const
{
    return fParameters.value(name, QString());
}

int TNoxPlugin::flags() const
{
    return fFlags;
}

bool TNoxPlugin::registerPlugin()
{
    return fManager ? fManager->addPlugin(this) : false;
}

bool TNoxPlugin::unregisterPlugin()
{
    return fManager ? fManager->removePlugin(this) : false;
}

void TNoxPlugin::addAction(TNoxPluginAction *action)
{
    // Null and an action already listed are ignored, so the list never holds a duplicate.
    if (action && !fActions.contains(action))
        fActions.append(action);
}

bool TNoxPlugin::removeAction(TNoxPluginAction *action)
{
    // Only the list entry goes; the action object is not deleted.
    return fActions.removeAll(action) > 0;
}

TNoxPluginAction *TNoxPlugin::actionFromPath(QString &path) const
{
    // Empty parts are dropped, so "copy..P2" with an action "copy" returns it and rewrites path to
    // "P2". A path of only dots gives no parts and null.
    QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return nullptr;
    TNoxPluginAction *found = action(parts.first());
    if (found) {
        parts.removeFirst();
        path = parts.join(QLatin1Char('.'));
    }
    return found;
}

TNoxPluginPage *TNoxPlugin::findPage(const QString &path) const
{
    return fManager ? fManager->findPage(path) : nullptr;
}

QPixmap TNoxPlugin::pixmap(const QString &name)
{
    return noxLoadPixmap(name);
}

bool TNoxPlugin::jump(const QString &path)
{
    // For "copy.P2.P3": "copy" picks the action, which then gets jump("P2.P3"). Empty parts are
    // dropped as in actionFromPath.
    QStringList parts = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    TNoxPluginAction *target = action(parts.first());
    if (!target)
        return false;
    parts.removeFirst();
    return target->jump(parts.join(QLatin1Char('.')));
}

void TNoxPlugin::pageChanged(TNoxPluginPage *page)
{
    if (fManager)
        fManager->pageChanged(page);
}

// to is passed by reference, so the manager may replace the destination or clear it.
bool TNoxPlugin::pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward)
{
    // Without a manager nobody can object.
    return fManager ? fManager->pageChanging(from, to, forward) : true;
}

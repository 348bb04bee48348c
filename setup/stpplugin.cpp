// The setup plug-in.
#include "stpplugin.h"

#include "setup_images.h"
#include "stpconfig.h"
#include "stpinstallaction.h"
#include "stpmanager.h"

TStpPlugin::TStpPlugin(TNoxPluginManager *manager, const QString &name) : TNoxPlugin(manager, 0, name)
{
    qvz_setup::registerImageCollection();
    const QString configPath = readGlobalEntry(StpEntry::SetupPath);
    fManager = new TStpManager(manager ? manager->applicationPath() : QString(), this);
    setValue(StpKey::SetupManager, fManager);
    auto *action = new TStpInstallAction(this);
    addAction(action);
    fManager->setInstallAction(action);
    // A program that carries a payload installs what the payload holds: the unpack page loads its
    // configuration. Before that, only one that "SETUP" names explicitly comes first; a
    // "setup.xml" that happens to lie in the working or the program's directory is not this
    // setup's.
    if (!configPath.isEmpty() || !action->payload())
        fManager->setConfigPath(configPath);
}

TStpPlugin::~TStpPlugin()
{
    // The manager goes with the plug-in (its child); the object registry must not lead to it.
    if (value(StpKey::SetupManager) == fManager)
        setValue(StpKey::SetupManager, nullptr);
}

void TStpPlugin::setRootPath(const QString &path)
{
    fManager->setRootPath(path);
}

void TStpPlugin::setTranslationModules(const QStringList &modules)
{
    fManager->setTranslationModules(modules);
}

void TStpPlugin::rebuildHandlerList()
{
    fManager->rebuildHandlerList();
}

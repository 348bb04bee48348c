// The setup plug-in: the plug-in built into the setup program. It creates the setup manager and
// publishes it under "SetupManager", and offers the one task "Install Software"
// (TStpInstallAction).
//
// It needs a QGuiApplication (the task's icon is a pixmap). Start-up, in this order: register the
// handler factories (registerDefaultHandler() and the others), construct the plug-in with the
// wizard's plug-in manager, then setRootPath() with the application directory.
#ifndef SETUP_STPPLUGIN_H
#define SETUP_STPPLUGIN_H

#include "setup/stpexport.h"

#include <QString>
#include <QStringList>

#include "wizard/noxplugin.h"

class TStpManager;

class STP_EXPORT TStpPlugin : public TNoxPlugin
{
    Q_OBJECT

public:
    // Registers with the plug-in manager (its parent), registers the setup images, creates the
    // setup manager with the application directory as its root path (empty without a plug-in
    // manager), publishes it, adds the install action and points the manager at the configuration
    // named by the global entry "SETUP". Without that entry, a program without payload lets the
    // manager look in its default places; a program with a payload loads nothing here, and the
    // unpack page loads the payload's configuration.
    TStpPlugin(TNoxPluginManager *manager, const QString &name);
    ~TStpPlugin() override;

    TStpManager *setupManager() const { return fManager; }
    void setRootPath(const QString &path);
    void setTranslationModules(const QStringList &modules);
    void rebuildHandlerList();

private:
    TStpManager *fManager = nullptr;
};

#endif

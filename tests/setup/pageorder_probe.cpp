// Builds the setup plug-in as the program does and prints what its install task holds, so that a
// test can run it as the program file of a payload:
//   pages=<page object names in order>
//   requirements-next=<the requirements page's following pages>
//   payload=yes|no          whether "__payload__" is published
//   payload-path=<the file that the task read the payload from>
#include <QApplication>
#include <QStringList>
#include <cstdio>

#include "payload/tpayload.h"
#include "setup/stpconfig.h"
#include "setup/stphandler.h"
#include "setup/stpinstallaction.h"
#include "setup/stpplugin.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    registerDefaultHandler();
    auto *manager = new TNoxPluginManager;
    auto *plugin = new TStpPlugin(manager, QStringLiteral("Setup"));
    auto *action = qobject_cast<TStpInstallAction *>(plugin->actions().value(0));
    if (!action)
        return 1;
    QStringList pages;
    for (const TNoxPluginPage *page : action->pages())
        pages << page->objectName();
    std::printf("pages=%s\n", qPrintable(pages.join(u',')));
    std::printf("requirements-next=%s\n", qPrintable(action->pages().value(0)->pageNames().join(u',')));
    std::printf("payload=%s\n", action->value(StpKey::Payload) ? "yes" : "no");
    std::printf("payload-path=%s\n", qPrintable(TStpInstallAction::payloadPath()));
    delete manager;
    return 0;
}

// A handler kind for tests, "scripted", whose behaviour its component element describes:
//   <status>4</status>         what status() answers (default 0, not installed)
//   <weight>30</weight>        weight() (default 0)
//   <disabled/>                the handler starts disabled
//   <tells/>                   tellsStatus(): its status is the component's real state
//   <message type="2">t</message>  reported in order during setup()
//   <background>true</background>  requested during setup()
//   <reboot/>                  asks the manager for a reboot during setup()
//   <result>fail</result>      setup() fails after setState(Failed); "quiet-fail" fails without
//                              a word; "user-cancel" fails as the user's cancel in the
//                              installer's window; "cancel" sets the manager's cancel flag (the
//                              wizard's Cancel) and fails; anything else succeeds with
//                              setState(Installed)
//   <reload>path</reload>      asks the manager to load another configuration during setup()
// Every setup() emits progressUpdate(50, 100) and progressMessage(<display name>) first and
// appends the display name to runLog().
#ifndef TESTS_SETUP_SCRIPTEDHANDLER_H
#define TESTS_SETUP_SCRIPTEDHANDLER_H

#include <QStringList>

#include "setup/stphandler.h"

class TScriptedHandler : public TStpHandler
{
    Q_OBJECT

public:
    static constexpr const char *Kind = "scripted";

    TScriptedHandler(TNoxXmlElement *component, TStpManager *manager);

    STP::eStatus status() override;
    bool tellsStatus() const override;
    int weight() const override;

    // Display names of the handlers whose setup() ran, in order, across all handlers.
    static QStringList &runLog();
    // Registers "scripted" beside the real kinds (which are registered too).
    static void registerKinds();

public slots:
    bool setup() override;

private:
    QString script(const char *name) const;
};

#endif

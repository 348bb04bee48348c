// The test task plug-in: one plug-in "TestTask" with one task of two pages, built by the library's
// entry point. Each page shows a small frame; the second is the last one and finishes the program.
#ifndef TESTS_WIZARD_TESTPLUGIN_TESTTASK_H
#define TESTS_WIZARD_TESTPLUGIN_TESTTASK_H

#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginlibrary.h"
#include "wizard/noxpluginpage.h"

class TNoxXmlElement;

// The task. Its priority lists it among the urgent tasks of the home page without starting it.
class TTestTaskAction : public TNoxPluginAction
{
    Q_OBJECT

public:
    static constexpr int Priority = 20000;
    explicit TTestTaskAction(TNoxPlugin *plugin);
    void updatePriority() override;
};

// A page with a label and, when asked for, a check box.
class TTestTaskPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    TTestTaskPage(TNoxPluginAction *action, const QString &name, const QString &title, const QString &text,
                  const char *pageNames, bool withCheckBox);
    bool build(TNoxFrame *frame) override;

private:
    QString fText;
    bool fWithCheckBox;
};

// The entry point: constructs the plug-in with its task and pages. False, with nothing left behind,
// without a manager or when the manager already has a plug-in of that name.
NOX_PLUGIN_EXPORT bool nox_plugin_init(TNoxPluginManager *manager, TNoxXmlElement *configuration);
// How often the entry point of this copy of the library has run.
NOX_PLUGIN_EXPORT int nox_testtask_init_calls();

#endif

// The documentation installer's welcome page, added by the documentation handler.
//
// Object name "StpMirefoldIntroPage"; following page "StpGetDestinationPage". Title and welcome
// text expand {product} and {version} from the setup manager's entries; the side-bar image is the
// setup manager's. The setup manager is looked up once, at construction, under "SetupManager" on
// the page's plug-in. The page is always shown.
#ifndef SETUP_STPDOCINTROPAGE_H
#define SETUP_STPDOCINTROPAGE_H

#include "setup/stpexport.h"

#include "stpnoticepage.h"

class STP_EXPORT TStpMirefoldIntroPage : public TStpNoticePage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpMirefoldIntroPage(TNoxPluginAction *action);

    QString title() const override;

public slots:
    // The heading "fpHead" with the welcome text (formatted), in the layout "mainLayout".
    bool build(TNoxFrame *frame) override;
    // Shows the window and enables Next.
    bool showing() override;

protected:
    QString headingText() const override;
};

#endif

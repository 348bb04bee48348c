// The documentation introduction page.
#include "stpdocintropage.h"

#include <QLabel>

#include "io/noxsystem.h"
#include "stpconfig.h"
#include "stpmanager.h"
#include "stppage.h"

TStpMirefoldIntroPage::TStpMirefoldIntroPage(TNoxPluginAction *action)
    : TStpNoticePage(action, StpPageName::DocIntro, tr("{product} {version} Installer"),
                     StpPageName::DocDestination.data())
{}

QString TStpMirefoldIntroPage::title() const
{
    return noxStripWhiteSpace(StpPage::inWords(tr("{product} {version} Installer"), setupManager()), 1);
}

QString TStpMirefoldIntroPage::headingText() const
{
    return tr("Welcome to the {product} installer.<p>This utility will guide you through the process of installing "
              "your documentation. If you choose to not install the documentation, you can read it directly off "
              "the CD, or access it from our external website. For further details on these choices, please refer "
              "to the installation guide provided as a PDF on the Larkspan CD.<p>Click Next to install the "
              "{product}.");
}

bool TStpMirefoldIntroPage::build(TNoxFrame *frame)
{
    // The base must build the heading before its format can be switched; rich text makes the <p>
    // marks in headingText() break paragraphs instead of showing as text.
    TStpNoticePage::build(frame);
    // The welcome text is formatted.
    heading()->setTextFormat(Qt::RichText);
    return true;
}

bool TStpMirefoldIntroPage::showing()
{
    TStpNoticePage::showing();
    // Next is enabled every time the page shows, since the page asks nothing of the user before
    // going on.
    emit enableNext(true);
    return true;
}

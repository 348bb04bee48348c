// The rules shared by the setup pages.
#include "stppage.h"

#include "core/noxvariables.h"
#include "stpmanager.h"
#include "wizard/noxpluginpage.h"

namespace StpPage {

QString sideBarImageName(const TNoxPluginPage *page, TStpManager *manager)
{
    // The qualified call runs the base rule directly, so a page whose own override calls this
    // function does not end up calling itself again.
    return manager ? manager->sideBarImageName() : page->TNoxPluginPage::sideBarImageName();
}

QString inWords(const QString &text, TNoxPluginBase *object, bool walkAncestors)
{
    // Expansion comes first, so unknownInWords() sees only the references that expansion could not
    // fill.
    return TStpManager::unknownInWords(noxExpandVariables(text, object, walkAncestors));
}

QString inWords(const QString &text, TNoxXmlNode *node, TNoxPluginBase *object)
{
    return TStpManager::unknownInWords(noxExpandConditions(text, node, object, false));
}

} // namespace StpPage

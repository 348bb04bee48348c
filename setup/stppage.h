// The rules that every setup page follows beyond its layout (StpPageLayout): which side-bar image
// it shows, and how its texts name the product and its version.
#ifndef SETUP_STPPAGE_H
#define SETUP_STPPAGE_H

#include "setup/stpexport.h"

#include <QString>

class TNoxPluginBase;
class TNoxPluginPage;
class TNoxXmlNode;
class TStpManager;

namespace StpPage {

// The side-bar image of a setup page: the setup manager's (TStpManager::sideBarImageName());
// without a manager, the page base's own rule, as a page without an image of its own shows the
// one that its wizard gives.
STP_EXPORT QString sideBarImageName(const TNoxPluginPage *page, TStpManager *manager);

// text with its {name} references expanded from object's entries (the global entries without an
// object; with walkAncestors, also from its plug-in ancestors' entries), then each reference that
// is still unknown said in words (TStpManager::unknownInWords()): the user never sees a brace
// placeholder.
STP_EXPORT QString inWords(const QString &text, TNoxPluginBase *object, bool walkAncestors = false);
// The same with the references looked up first as paths below node (a configuration element),
// then in object's entries; names may then hold ".", "=", "(" and ")". Without node and object
// every reference is said in words.
STP_EXPORT QString inWords(const QString &text, TNoxXmlNode *node, TNoxPluginBase *object);

} // namespace StpPage

#endif

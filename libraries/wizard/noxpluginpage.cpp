// One wizard page of an action, and its frame.
#include "wizard/noxpluginpage.h"

#include "core/noxvariables.h"
#include "io/noxsystem.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginmanager.h"

namespace {

// The next page id to hand out; shared by all pages of the process.
int gNextPageId = 1;

} // namespace

TNoxFrame::TNoxFrame(QWidget *parent, TNoxPluginPage *page, const QString &name, Qt::WindowFlags flags)
    : QFrame(parent, flags), fPage(page)
{
    if (!name.isEmpty())
        setObjectName(name);
}

TNoxPluginPage *TNoxFrame::page() const
{
    return fPage.data();
}

void TNoxFrame::setPage(TNoxPluginPage *page)
{
    fPage = page;
}

void TNoxFrame::setFocus()
{
    if (fPage)
        fPage->setFocus();
}

// The page list is Latin-1 text separated by semicolons with empty parts dropped, so "dir;;copy"
// gives the two names dir and copy, which updateNextPages() later posts as requests.
TNoxPluginPage::TNoxPluginPage(TNoxPluginAction *action, const QString &name, const QString &title,
                               const char *pageNames)
    : TNoxPluginBase(action, name), fAction(action), fTitle(title)
{
    if (pageNames)
        fPageNames = QString::fromLatin1(pageNames).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

TNoxPluginPage::~TNoxPluginPage()
{
    // When the action is deleting its children it is gone already and needs no word.
    if (fAction) {
        // The action drops the page first, then the manager removes every history entry of it, so
        // Back can never lead to a deleted page.
        fAction->removePage(this);
        if (TNoxPluginManager *owner = fAction->manager())
            owner->forgetPage(this);
    }
}

QString TNoxPluginPage::paramName() const
{
    if (!fAction)
        return QStringLiteral("/%1").arg(objectName());
    // The page's settings path nests under its action's, so an action path "/setup/install" and a
    // page named "dir" give "/setup/install/dir".
    return QStringLiteral("%1/%2").arg(fAction->paramName(), objectName());
}

TNoxPluginManager *TNoxPluginPage::manager() const
{
    return fAction ? fAction->manager() : nullptr;
}

QString TNoxPluginPage::title() const
{
    // Variables in the stored title are expanded against the page's plug-in before white space is
    // stripped.
    return noxStripWhiteSpace(noxExpandVariables(fTitle, plugin(), false), 1);
}

TNoxPluginAction *TNoxPluginPage::action() const
{
    return fAction.data();
}

TNoxPlugin *TNoxPluginPage::plugin() const
{
    return fAction ? fAction->plugin() : nullptr;
}

TNoxFrame *TNoxPluginPage::frame() const
{
    return fFrame.data();
}

void TNoxPluginPage::updateNextPages()
{
    // Without page names nothing is posted, so requests already pending stay as they are.
    if (!fPageNames.isEmpty())
        requestPages(fPageNames);
}

QString TNoxPluginPage::sideBarImageName() const
{
    // With a plug-in the key names a parameter whose value is returned; without one the key itself
    // is returned.
    if (TNoxPlugin *owner = plugin())
        return owner->parameter(fSideBarImageKey);
    return fSideBarImageKey;
}

int TNoxPluginPage::pageId()
{
    // Ids are handed out on first call, not at construction, so they count up in the order pages
    // are first asked, starting at 1, and never 0.
    if (fPageId == 0)
        fPageId = gNextPageId++;
    return fPageId;
}

void TNoxPluginPage::requestPages(const QStringList &names)
{
    if (fAction)
        fAction->postRequest(names, this);
}

void TNoxPluginPage::withdrawRequests()
{
    if (fAction)
        fAction->withdrawRequests(this);
}

bool TNoxPluginPage::prepare()
{
    return true;
}

bool TNoxPluginPage::build(TNoxFrame *frame)
{
    // Links both ways: the page keeps the frame, and the frame forwards focus to this page.
    fFrame = frame;
    if (frame)
        frame->setPage(this);
    return true;
}

bool TNoxPluginPage::showing()
{
    return true;
}

void TNoxPluginPage::visible() {}

bool TNoxPluginPage::hiding()
{
    return true;
}

void TNoxPluginPage::relax() {}

void TNoxPluginPage::commit() {}

void TNoxPluginPage::setLastPage(bool last)
{
    fLastPage = last;
}

void TNoxPluginPage::setFocus() {}

void TNoxPluginPage::setImplicit(bool implicit)
{
    fImplicit = implicit;
}

void TNoxPluginPage::cancel()
{
    // Cancelling a page shuts the whole wizard down: shutdown() is emitted once and Next, Back and
    // jumps stop.
    if (TNoxPluginManager *owner = manager())
        owner->doShutdown();
}

void TNoxPluginPage::progressBegin(const char *slot)
{
    // The page itself is the receiver, so the slot must be a declared argument-less slot of the
    // page; it runs one millisecond later.
    if (TNoxPluginManager *owner = manager())
        owner->progressBegin(this, slot);
}

void TNoxPluginPage::progressEnd(const char *slot)
{
    if (TNoxPluginManager *owner = manager())
        owner->progressEnd(this, slot);
}

void TNoxPluginPage::progressBegin(std::function<void()> work)
{
    if (TNoxPluginManager *owner = manager()) {
        // progBegin() is emitted now, while the work runs later from the event loop; without a
        // manager the work is dropped.
        owner->progressBegin();
        TNoxPluginManager::defer(this, std::move(work));
    }
}

void TNoxPluginPage::progressEnd(std::function<void()> work)
{
    if (TNoxPluginManager *owner = manager()) {
        owner->progressEnd();
        TNoxPluginManager::defer(this, std::move(work));
    }
}

void TNoxPluginPage::progressMessage(const QString &message)
{
    if (TNoxPluginManager *owner = manager())
        owner->progressMessage(message);
}

void TNoxPluginPage::progressRange(int minimum, int maximum)
{
    if (TNoxPluginManager *owner = manager())
        owner->progressRange(minimum, maximum);
}

void TNoxPluginPage::progressUpdate(int position)
{
    if (TNoxPluginManager *owner = manager())
        owner->progressUpdate(position);
}

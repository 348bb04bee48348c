// Lets the user choose among alternative components; shown only when a component of the
// configuration has a "group" element.
//
// Object name "StpComponentPage"; following pages: those that the handlers add (the documentation
// pages), then "StpListPage". The setup manager is looked up once, at construction, under
// "SetupManager" on the page's plug-in.
//
// When first shown, the page loads the configuration again from the unpack root when the program
// carries a payload (the global entry "setup_config", else "setup.xml", taken below the root
// unless absolute), and lists every handler as a radio item below one item per group; components
// without a "group" element form the group "all". The items of a group are
// alternatives: switching one on switches the others off, and an item cannot be switched off
// except by switching on another one of its group. Selecting an item shows its component's
// description and switches it on; "Next >" is disabled until every group has an item switched
// on (until then, selecting a group's own row asks for one in each group). Leaving
// the page by "Next >" enables the handler whose item is on in each group and disables every other
// handler. The texts come from the configuration's "chooser" section ("heading", "message").
#ifndef SETUP_STPCOMPONENTPAGE_H
#define SETUP_STPCOMPONENTPAGE_H

#include "setup/stpexport.h"

#include <QMap>
#include <QPointer>

#include "stphandlerrows.h"
#include "wizard/noxpluginpage.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class TStpHandler;
class TStpManager;

class STP_EXPORT TStpComponentPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpComponentPage(TNoxPluginAction *action);

    // "Please choose components for {product} {version}" with the setup's values.
    QString title() const override;
    // The setup manager's side-bar image (StpPage::sideBarImageName()).
    QString sideBarImageName() const override;
    // Posts the pages that the chosen handlers whose components are not installed add, followed by
    // "StpListPage"; only "StpListPage" when they add none.
    void updateNextPages() override;

public slots:
    // Disables Next; without grouped components the page posts its following pages and answers
    // false, else true.
    bool prepare() override;
    // Loads the configuration again and builds the list.
    bool build(TNoxFrame *frame) override;
    // "< Back" is enabled only when the temporary-directory page was shown before.
    bool showing() override;
    bool hiding() override;
    // Makes the items afresh from the setup manager's handlers, all switched off.
    virtual void reload();
    // Does nothing.
    virtual void start();
    // Enables the handlers whose items are on and disables the others.
    void commit() override;
    // A handler's item shows its description and is switched on; Next is enabled once every group
    // has an item on.
    virtual void selectionChanged(QTreeWidgetItem *item);

private:
    // Whether every group has an item switched on (false without groups).
    bool everyGroupChosen() const;
    // The item of a handler that still exists; null without one.
    QTreeWidgetItem *rowOf(TStpHandler *handler) const;
    // Switches the item on and the other items of its group off.
    void switchOn(QTreeWidgetItem *item);
    // A click on an item's indicator, or Space on it: chosen as a selection would choose it.
    void itemChanged(QTreeWidgetItem *item, int column);

    QPointer<QLabel> fHeading;
    QPointer<QLabel> fMessage;
    QPointer<QTreeWidget> fHandlerList;
    TStpManager *fManager;
    TStpHandlerRows fRows;
    QMap<QString, QTreeWidgetItem *> fGroupRows;
    // Set while the page itself switches items, so that their changes are not taken as clicks.
    bool fSwitching = false;
};

#endif

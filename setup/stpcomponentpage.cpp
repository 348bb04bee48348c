// The component page.
#include "stpcomponentpage.h"

#include <QHash>
#include <QLabel>
#include <QProxyStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/noxresources.h"
#include "core/noxvariables.h"
#include "stpconfig.h"
#include "stphandler.h"
#include "stpinstallaction.h"
#include "stplistpage.h"
#include "stpmanager.h"
#include "stppage.h"
#include "stppagelayout.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"

namespace {

const QString kAllGroup = QStringLiteral("all");
const QString kGroupImage = QStringLiteral("setup_ok.png");

// Draws the check indicators of a list as radio buttons: the items of a group are alternatives.
class TRadioItemStyle : public QProxyStyle
{
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element == PE_IndicatorItemViewItemCheck ? PE_IndicatorRadioButton : element, option,
                                   painter, widget);
    }
};

} // namespace

TStpComponentPage::TStpComponentPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, StpPageName::Component, tr("Please choose components for {product} {version}"),
                     StpPageName::List.data()),
      fManager(TStpManager::of(plugin()))
{}

QString TStpComponentPage::title() const
{
    return StpPage::inWords(tr("Please choose components for {product} {version}"), fManager);
}

QString TStpComponentPage::sideBarImageName() const
{
    return StpPage::sideBarImageName(this, fManager);
}

void TStpComponentPage::updateNextPages()
{
    // The pages of the chosen components that are not installed yet: a component that will not be
    // installed (documentation whose folder is there) asks nothing of the user.
    if (fManager)
        setPageNames(fManager->handlerPageNames(true) << StpPageName::List);
    TNoxPluginPage::updateNextPages();
}

bool TStpComponentPage::prepare()
{
    if (TNoxPluginAction *owner = action())
        owner->enableNext(false);
    if (!fManager || fManager->groupCount() == 0) {
        updateNextPages();
        return false;
    }
    return true;
}

bool TStpComponentPage::build(TNoxFrame *frame)
{
    // The configuration again, from where the payload was unpacked. Without a payload nothing was
    // unpacked, and the configuration that the manager holds stays.
    auto *install = qobject_cast<TStpInstallAction *>(action());
    const QString root = install ? install->unpackRoot() : QString();
    if (fManager && !root.isEmpty())
        fManager->loadConfigBelow(root);

    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    const QString heading =
        fManager ? fManager->configParam(StpConfig::Chooser, StpConfig::Heading, StpConfig::ChooserHeadingDefault)
                 : QString(StpConfig::ChooserHeadingDefault);
    fHeading = StpPageLayout::addLabel(layout, QStringLiteral("fpHead"), QSizePolicy::Preferred, QSizePolicy::Minimum,
                                       noxExpandVariables(heading, plugin(), false));

    fHandlerList = new QTreeWidget(frame);
    fHandlerList->setObjectName(QStringLiteral("handlerlist"));
    // The list takes the room that the page has; the texts above and below keep theirs.
    fHandlerList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    fHandlerList->setColumnCount(1);
    fHandlerList->setHeaderLabels({QStringLiteral("items")});
    fHandlerList->setHeaderHidden(true);
    fHandlerList->setSortingEnabled(false);
    // The style goes with the frame, after the list that uses it.
    auto *style = new TRadioItemStyle;
    style->setParent(frame);
    fHandlerList->setStyle(style);
    layout->addWidget(fHandlerList, 1);

    const QString message =
        fManager ? fManager->configParam(StpConfig::Chooser, StpConfig::Message, StpConfig::ChooserMessageDefault)
                 : QString(StpConfig::ChooserMessageDefault);
    fMessage = StpPageLayout::addLabel(layout, QStringLiteral("methodMsg"), QSizePolicy::Preferred,
                                       QSizePolicy::Minimum, message);

    connect(fHandlerList, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (const QList<QTreeWidgetItem *> selected = fHandlerList->selectedItems(); !selected.isEmpty())
            selectionChanged(selected.first());
    });
    connect(fHandlerList, &QTreeWidget::itemChanged, this, &TStpComponentPage::itemChanged);
    reload();
    return true;
}

bool TStpComponentPage::showing()
{
    const TNoxPluginAction *owner = action();
    emit enableBack(owner && owner->readBoolEntry(StpEntry::TmpPathShown) != 0);
    // Back on the page, the choices made before still hold.
    emit enableNext(everyGroupChosen());
    return true;
}

bool TStpComponentPage::hiding()
{
    return true;
}

void TStpComponentPage::reload()
{
    if (!fHandlerList)
        return;
    fHandlerList->clear();
    fRows.clear();
    fGroupRows.clear();
    if (!fManager)
        return;
    // The items are made apart from the list and handed to it at once: one by one, each insertion
    // into a shown list would cost the view work that grows with the rows it already holds. Walking
    // the handlers backwards and turning the lists round afterwards lists them in their order
    // within each group, and each group where its last handler stands.
    QList<QTreeWidgetItem *> groups;
    QHash<QTreeWidgetItem *, QList<QTreeWidgetItem *>> children;
    QHash<int, QIcon> stateIcons;
    for (int i = fManager->handlerCount() - 1; i >= 0; --i) {
        TStpHandler *handler = fManager->handlerAt(i);
        QString group = handler->group();
        if (group.isEmpty())
            group = kAllGroup;
        QTreeWidgetItem *groupRow = fGroupRows.value(group);
        if (!groupRow) {
            groupRow = new QTreeWidgetItem(QStringList(group));
            groupRow->setIcon(0, QIcon(noxLoadPixmap(kGroupImage)));
            groupRow->setFlags(groupRow->flags() & ~Qt::ItemIsUserCheckable);
            groups.append(groupRow);
            fGroupRows.insert(group, groupRow);
        }
        auto *row = new QTreeWidgetItem(QStringList(handler->displayName()));
        const int state = handler->status();
        auto icon = stateIcons.find(state);
        if (icon == stateIcons.end()) {
            const QString image = TStpListPage::stateImageName(state);
            icon = stateIcons.insert(state, image.isNull() ? QIcon() : QIcon(noxLoadPixmap(image)));
        }
        if (!icon->isNull())
            row->setIcon(0, *icon);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        children[groupRow].append(row);
        fRows.insert(handler, row);
    }
    std::reverse(groups.begin(), groups.end());
    for (QTreeWidgetItem *groupRow : groups) {
        QList<QTreeWidgetItem *> &rows = children[groupRow];
        std::reverse(rows.begin(), rows.end());
        groupRow->addChildren(rows);
    }
    fHandlerList->addTopLevelItems(groups);
    for (QTreeWidgetItem *groupRow : groups)
        groupRow->setExpanded(true);
}

void TStpComponentPage::start() {}

void TStpComponentPage::commit()
{
    if (!fManager)
        return;
    for (int i = fManager->handlerCount() - 1; i >= 0; --i) {
        TStpHandler *handler = fManager->handlerAt(i);
        if (const QTreeWidgetItem *row = rowOf(handler))
            handler->enable(row->checkState(0) == Qt::Checked);
    }
}

void TStpComponentPage::selectionChanged(QTreeWidgetItem *item)
{
    const TStpHandler *handler = fRows.handler(item);
    if (handler) {
        if (fMessage)
            fMessage->setText(handler->description());
        switchOn(item);
    }
    // Nothing chosen in a group would install nothing of it: Next waits for one in each.
    const bool chosen = everyGroupChosen();
    if (!handler && !chosen && fMessage)
        fMessage->setText(tr("Please choose one item in each group."));
    emit enableNext(chosen);
}

bool TStpComponentPage::everyGroupChosen() const
{
    if (fGroupRows.isEmpty())
        return false;
    for (const QTreeWidgetItem *group : fGroupRows) {
        bool on = false;
        for (int i = 0; i < group->childCount() && !on; ++i)
            on = group->child(i)->checkState(0) == Qt::Checked;
        if (!on)
            return false;
    }
    return true;
}

QTreeWidgetItem *TStpComponentPage::rowOf(TStpHandler *handler) const
{
    return fHandlerList ? fRows.item(handler) : nullptr;
}

void TStpComponentPage::switchOn(QTreeWidgetItem *item)
{
    QTreeWidgetItem *group = item->parent();
    if (!group)
        return;
    fSwitching = true;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem *sibling = group->child(i);
        sibling->setCheckState(0, sibling == item ? Qt::Checked : Qt::Unchecked);
    }
    fSwitching = false;
}

void TStpComponentPage::itemChanged(QTreeWidgetItem *item, int column)
{
    // A click switches an item on and its group's other items off; a click on the item that is
    // on leaves it on, as a radio button stays on. The view does not select a row whose
    // indicator was clicked, so the choice is taken here as a selection would take it.
    if (fSwitching || column != 0 || !fRows.isHandlerRow(item))
        return;
    selectionChanged(item);
}

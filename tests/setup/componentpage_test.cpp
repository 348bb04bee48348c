// The component page: one radio item per component below one item per group ("all" for the
// components without one), the items of a group excluding each other, what leaving the page
// enables, when the page is shown and which pages follow it, its texts, the configuration loaded
// again from the unpack root, and a choice carried through the wizard into the installation.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <ostream>

#include "pagefixture.h"
#include "setup/stpcomponentpage.h"
#include "setup/stppagelayout.h"
#include "wizard/noxpluginaction.h"
#include "xml/noxxml.h"

namespace {

// The upper bound, in milliseconds, for waiting on the wizard in the installation test.
constexpr int kBoundMs = 20000;

// A handler kind whose handlers add a page of their own, as the documentation handler does.
class TPagedHandler : public TStpHandler
{
public:
    // Each TPagedHandler built adds its own page, "ExtraPage", to the manager's install action.
    // That is why rebuilding the handler list is checked for duplicates below.
    TPagedHandler(TNoxXmlElement *component, TStpManager *manager) : TStpHandler(component, manager, "paged")
    {
        TNoxPluginAction *action = manager->installAction();
        addPage(action, new TNoxPluginPage(action, QStringLiteral("ExtraPage"), QStringLiteral("Extra")));
    }
    // <status>4</status>: installed, as documentation whose recorded folder exists.
    STP::eStatus status() override
    {
        // Only the text "4" counts as installed; any other status text counts as not installed.
        return element()->find(QStringLiteral("status"))->text() == QLatin1String("4") ? STP::Installed
                                                                                       : STP::NotInstalled;
    }
};

class ComponentPageTest : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // Registers the "paged" kind, so a <handler>paged</handler> in a test body builds a
        // TPagedHandler. The cast gives the lambda the base pointer as its return type.
        TStpManager::registerHandlerFactory(QStringLiteral("paged"), [](TStpManager *manager, TNoxXmlElement *element) {
            return static_cast<TStpHandler *>(new TPagedHandler(element, manager));
        });
    }

    // The plug-in with the body and the component page built in fFrame.
    void buildPage(const char *body)
    {
        // Because these ASSERTs only return from buildPage, every caller checks HasFatalFailure()
        // before going on.
        makePlugin(body);
        fPage = page<TStpComponentPage>("StpComponentPage");
        ASSERT_NE(fPage, nullptr);
        fFrame = std::make_unique<TNoxFrame>();
        ASSERT_TRUE(fPage->build(fFrame.get()));
        // The list is found by its object name "handlerlist" inside the built frame.
        fList = fFrame->findChild<QTreeWidget *>(QStringLiteral("handlerlist"));
        ASSERT_NE(fList, nullptr);
    }
    void TearDown() override
    {
        // The frame is released before the fixture's own teardown runs.
        fFrame.reset();
        PageFixture::TearDown();
    }

    QString label(const char *name) const
    {
        const auto *found = fFrame->findChild<QLabel *>(QString::fromLatin1(name));
        // A missing label gives "<no label>", so the failure shows that value instead of crashing.
        return found ? found->text() : QStringLiteral("<no label>");
    }
    // The item of a component by its display name.
    QTreeWidgetItem *item(const char *name) const
    {
        const QList<QTreeWidgetItem *> found =
            fList->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
        // Only an item with a parent, that is a component row rather than a group row, and only a
        // single exact match counts. Anything else gives nullptr.
        return found.size() == 1 && found.first()->parent() ? found.first() : nullptr;
    }
    // "group[name name ...]" per group in order, an item that is on marked with "*".
    QString tree() const
    {
        // For kLanguages with "ja" on, the result is "all[tools installed] lang[en ja*]".
        QStringList groups;
        for (int i = 0; i < fList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *group = fList->topLevelItem(i);
            QStringList names;
            for (int j = 0; j < group->childCount(); ++j) {
                const QTreeWidgetItem *row = group->child(j);
                names << row->text(0) + (row->checkState(0) == Qt::Checked ? QStringLiteral("*") : QString());
            }
            groups << group->text(0) + QLatin1Char('[') + names.join(QLatin1Char(' ')) + QLatin1Char(']');
        }
        return groups.join(QLatin1Char(' '));
    }
    QStringList enabledHandlers() const
    {
        // Names are listed in the setup's handler order, not in the order they were switched on.
        QStringList names;
        for (int i = 0; i < fSetup->handlerCount(); ++i) {
            if (fSetup->handlerAt(i)->enabled())
                names << fSetup->handlerAt(i)->displayName();
        }
        return names;
    }

    TStpComponentPage *fPage = nullptr;
    std::unique_ptr<TNoxFrame> fFrame;
    QTreeWidget *fList = nullptr;
};

// Four components. "en" and "ja" are in the group "lang"; "tools" and "installed" have no group,
// so they land in "all"; "installed" has status 4.
const char kLanguages[] = "<component><handler>scripted</handler><display_name>en</display_name><group>lang</group>"
                          "<description>English texts</description></component>"
                          "<component><handler>scripted</handler><display_name>tools</display_name>"
                          "<description>The tools</description></component>"
                          "<component><handler>scripted</handler><display_name>installed</display_name>"
                          "<status>4</status></component>"
                          "<component><handler>scripted</handler><display_name>ja</display_name><group>lang</group>"
                          "<description>Japanese texts</description></component>";

TEST_F(ComponentPageTest, ListsEachGroupWithItsComponentsAllSwitchedOff)
{
    buildPage(kLanguages);
    if (HasFatalFailure())
        return;
    // Each group stands where its last component does; components keep their order within it.
    EXPECT_EQ(tree(), QStringLiteral("all[tools installed] lang[en ja]"));
    // Group rows are expanded, show the ok icon and cannot be checked themselves.
    for (int i = 0; i < fList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *group = fList->topLevelItem(i);
        EXPECT_TRUE(group->isExpanded());
        EXPECT_EQ(imageOf(group->icon(0)), QStringLiteral("setup_ok.png"));
        EXPECT_FALSE(group->flags() & Qt::ItemIsUserCheckable);
    }
    // A component's icon follows its status: "installed" shows ok and "tools" shows uninstalled.
    EXPECT_EQ(imageOf(item("tools")->icon(0)), QStringLiteral("setup_uninstalled.png"));
    EXPECT_EQ(imageOf(item("installed")->icon(0)), QStringLiteral("setup_ok.png"));
    EXPECT_TRUE(item("en")->flags() & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(fList->isHeaderHidden());
    EXPECT_EQ(label("fpHead"), QStringLiteral("Please choose which components you would like Setup to install"));
    EXPECT_EQ(label("methodMsg"), QStringLiteral("Choose components from the list above."));
    EXPECT_EQ(fPage->title(), QStringLiteral("Please choose components for Kavix Tools 2.0"));
}

TEST_F(ComponentPageTest, TheItemsOfAGroupExcludeEachOther)
{
    buildPage(kLanguages);
    if (HasFatalFailure())
        return;
    // The spy records each enableNext emission together with its bool argument.
    QSignalSpy next(fPage, &TNoxPluginPage::enableNext);

    // Selecting an item switches it on and tells what it is; Next waits for the group "all".
    fList->setCurrentItem(item("en"));
    EXPECT_EQ(tree(), QStringLiteral("all[tools installed] lang[en* ja]"));
    EXPECT_EQ(label("methodMsg"), QStringLiteral("English texts"));
    // Selecting "en" emits exactly once, with false, because "all" still has nothing on.
    ASSERT_EQ(next.size(), 1);
    EXPECT_FALSE(next.first().at(0).toBool());

    // A click on another item of the group switches the first one off.
    item("ja")->setCheckState(0, Qt::Checked);
    // Checking "ja" switches "en" off, as with radio buttons.
    EXPECT_EQ(tree(), QStringLiteral("all[tools installed] lang[en ja*]"));
    // A click on the item that is on leaves it on.
    item("ja")->setCheckState(0, Qt::Unchecked);
    // Unchecking the item that is on is undone, so each group always keeps the one it has.
    EXPECT_EQ(tree(), QStringLiteral("all[tools installed] lang[en ja*]"));

    // The group "all" is a group like any other.
    item("tools")->setCheckState(0, Qt::Checked);
    // Selecting "installed" switches it on and "tools" off in the group "all".
    fList->setCurrentItem(item("installed"));
    EXPECT_EQ(tree(), QStringLiteral("all[tools installed*] lang[en ja*]"));

    // With an item on in every group, selecting a group item keeps Next on and changes nothing.
    next.clear();
    // Top-level item 1 is the "lang" group row. Selecting it clears the message and emits Next
    // once, now true.
    fList->setCurrentItem(fList->topLevelItem(1));
    EXPECT_EQ(tree(), QStringLiteral("all[tools installed*] lang[en ja*]"));
    EXPECT_EQ(label("methodMsg"), QString());
    ASSERT_EQ(next.size(), 1);
    EXPECT_TRUE(next.first().at(0).toBool());
}

// Next stays off until every group has an item on: a group's own row chooses nothing, and the
// page asks for one in each group.
TEST_F(ComponentPageTest, NextWaitsForAnItemInEveryGroup)
{
    buildPage(kLanguages);
    if (HasFatalFailure())
        return;
    QSignalSpy next(fPage, &TNoxPluginPage::enableNext);

    // A group's own row emits false, and the message asks for one item per group.
    fList->setCurrentItem(fList->topLevelItem(1));
    ASSERT_EQ(next.size(), 1);
    EXPECT_FALSE(next.last().at(0).toBool());
    EXPECT_EQ(label("methodMsg"), QStringLiteral("Please choose one item in each group."));

    fList->setCurrentItem(item("ja"));
    EXPECT_FALSE(next.last().at(0).toBool()) << "the group \"all\" has none on";
    fList->setCurrentItem(fList->topLevelItem(0));
    EXPECT_FALSE(next.last().at(0).toBool());

    fList->setCurrentItem(item("tools"));
    EXPECT_TRUE(next.last().at(0).toBool());
    EXPECT_EQ(label("methodMsg"), QStringLiteral("The tools"));
    // Coming back to the page, the choices still hold.
    next.clear();
    // showing() emits enableNext again from the choices already held, so returning to the page
    // keeps Next on.
    fPage->showing();
    ASSERT_FALSE(next.isEmpty());
    EXPECT_TRUE(next.last().at(0).toBool());
}

// Every way of choosing an item switches it on, tells what it is and enables Next once it is the
// last group's.
struct ChoiceCase
{
    const char *label;
    // Each Way is one user action that must choose "ja".
    enum Way { ClickOnTheIndicator, ClickOnTheText, SpaceOnTheCurrentItem, ArrowDown } way;
};

// Prints a case as its label in gtest's messages.
void PrintTo(const ChoiceCase &c, std::ostream *out)
{
    *out << c.label;
}

class ChoiceTest : public ComponentPageTest, public ::testing::WithParamInterface<ChoiceCase>
{
protected:
    // Where the item's indicator or its text is drawn, in the list's viewport.
    QPoint pointOn(QTreeWidgetItem *row, bool indicator) const
    {
        // For the text, the point is 20 pixels in from the row's right edge, away from the
        // indicator. For the indicator, the style is asked where it draws it, using an option
        // built like the view's own.
        const QRect rect = fList->visualItemRect(row);
        if (!indicator)
            return QPoint(rect.right() - 20, rect.center().y());
        QStyleOptionViewItem option;
        option.initFrom(fList->viewport());
        option.rect = rect;
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = row->text(0);
        option.checkState = row->checkState(0);
        return fList->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, fList).center();
    }
};

TEST_P(ChoiceTest, SwitchesTheItemOnAndEnablesNext)
{
    buildPage(kLanguages);
    if (HasFatalFailure())
        return;
    // The frame is shown and exposed so that mouse clicks and key presses land on real geometry.
    fFrame->resize(400, 300);
    fFrame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fFrame.get()));
    // "tools" is switched on before the spy starts, so the "ja" action is the last choice needed
    // and its emission must be true.
    item("tools")->setCheckState(0, Qt::Checked);
    QSignalSpy next(fPage, &TNoxPluginPage::enableNext);

    QTreeWidgetItem *row = item("ja");
    switch (GetParam().way) {
    case ChoiceCase::ClickOnTheIndicator:
    case ChoiceCase::ClickOnTheText:
        QTest::mouseClick(fList->viewport(), Qt::LeftButton, {},
                          pointOn(row, GetParam().way == ChoiceCase::ClickOnTheIndicator));
        break;
    case ChoiceCase::SpaceOnTheCurrentItem:
        fList->setFocus();
        // NoUpdate moves the current index without selecting, so only the Space key chooses the
        // item.
        fList->selectionModel()->setCurrentIndex(fList->indexFromItem(row), QItemSelectionModel::NoUpdate);
        QTest::keyClick(fList, Qt::Key_Space);
        break;
    case ChoiceCase::ArrowDown:
        fList->setFocus();
        // Starting at "en", Down moves the current item to "ja", and that move alone must choose
        // it.
        fList->selectionModel()->setCurrentIndex(fList->indexFromItem(item("en")), QItemSelectionModel::NoUpdate);
        QTest::keyClick(fList, Qt::Key_Down);
        break;
    }
    EXPECT_EQ(tree(), QStringLiteral("all[tools* installed] lang[en ja*]"));
    EXPECT_EQ(label("methodMsg"), QStringLiteral("Japanese texts"));
    ASSERT_FALSE(next.isEmpty());
    EXPECT_TRUE(next.last().at(0).toBool());
}

// Test names are taken from each case's label.
INSTANTIATE_TEST_SUITE_P(Ways, ChoiceTest,
                         ::testing::Values(ChoiceCase{"ClickOnTheIndicator", ChoiceCase::ClickOnTheIndicator},
                                           ChoiceCase{"ClickOnTheText", ChoiceCase::ClickOnTheText},
                                           ChoiceCase{"SpaceOnTheCurrentItem", ChoiceCase::SpaceOnTheCurrentItem},
                                           ChoiceCase{"ArrowDown", ChoiceCase::ArrowDown}),
                         [](const auto &test) { return std::string(test.param.label); });

TEST_F(ComponentPageTest, TheListTakesThePagesFreeRoom)
{
    buildPage(kLanguages);
    if (HasFatalFailure())
        return;
    fFrame->resize(500, 420);
    fFrame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fFrame.get()));
    const auto *heading = fFrame->findChild<QLabel *>(QStringLiteral("fpHead"));
    const auto *message = fFrame->findChild<QLabel *>(QStringLiteral("methodMsg"));
    ASSERT_TRUE(heading && message);
    // The texts keep their own height at the top and at the bottom; the list fills what lies between.
    const int gap = StpPageLayout::Spacing + 1;
    EXPECT_LE(heading->geometry().top(), StpPageLayout::Margin + 1);
    EXPECT_LE(fList->geometry().top() - heading->geometry().bottom(), gap);
    EXPECT_LE(message->geometry().top() - fList->geometry().bottom(), gap);
    EXPECT_GE(message->geometry().bottom(), fFrame->height() - StpPageLayout::Margin - 2);
    // The message keeps at most three lines, while the list takes more than half the frame.
    EXPECT_LE(message->height(), 3 * message->fontMetrics().lineSpacing());
    EXPECT_GT(fList->height(), fFrame->height() / 2);
}

struct CommitCase
{
    const char *label;
    // Names are switched on in this order; a later name in the same group replaces an earlier one.
    std::vector<const char *> switchedOn;
    QStringList enabled;
};

void PrintTo(const CommitCase &c, std::ostream *out)
{
    *out << c.label;
}

class CommitTest : public ComponentPageTest, public ::testing::WithParamInterface<CommitCase>
{};

TEST_P(CommitTest, LeavingEnablesExactlyTheChosenComponents)
{
    const CommitCase &c = GetParam();
    buildPage(kLanguages);
    if (HasFatalFailure())
        return;
    for (const char *name : c.switchedOn)
        item(name)->setCheckState(0, Qt::Checked);
    // All four handlers are still enabled until commit() runs.
    EXPECT_EQ(enabledHandlers().size(), 4) << "nothing changes before the page is left";
    fPage->commit();
    EXPECT_EQ(enabledHandlers(), c.enabled);
}

// ChangedMind switches on "en", then "installed", then "ja": "ja" replaces "en", leaving
// "installed" and "ja", listed in the setup's order. With nothing chosen, commit enables none.
INSTANTIATE_TEST_SUITE_P(
    Choices, CommitTest,
    ::testing::Values(
        CommitCase{"NothingChosen", {}, {}},
        CommitCase{"OnePerGroup", {"ja", "tools"}, {QStringLiteral("tools"), QStringLiteral("ja")}},
        CommitCase{"ChangedMind", {"en", "installed", "ja"}, {QStringLiteral("installed"), QStringLiteral("ja")}},
        CommitCase{"OneGroupOnly", {"en"}, {QStringLiteral("en")}}),
    [](const auto &test) { return std::string(test.param.label); });

struct PrepareCase
{
    const char *label;
    const char *body;
    bool shown;
    // For a shown page, these are the names posted after updateNextPages().
    QStringList posted; // the names that a skipped page posts
};

void PrintTo(const PrepareCase &c, std::ostream *out)
{
    *out << c.label;
}

class PrepareTest : public ComponentPageTest, public ::testing::WithParamInterface<PrepareCase>
{};

TEST_P(PrepareTest, ShownOnlyForGroupsAndFollowedByTheHandlersPages)
{
    const PrepareCase &c = GetParam();
    makePlugin(c.body);
    auto *componentPage = page<TStpComponentPage>("StpComponentPage");
    QSignalSpy next(fManager, &TNoxPluginManager::nextEnableChange);
    // prepare() reports whether the page is shown, and either way it first emits nextEnableChange
    // once with false.
    EXPECT_EQ(componentPage->prepare(), c.shown);
    ASSERT_EQ(next.size(), 1);
    EXPECT_FALSE(next.first().at(0).toBool());
    if (c.shown) {
        // A shown page posts nothing until updateNextPages() is called. A skipped page has posted
        // its following pages by now.
        EXPECT_TRUE(fAction->pendingRequests().isEmpty());
        componentPage->updateNextPages(); // as Next asks of the page shown
    }
    ASSERT_FALSE(fAction->pendingRequests().isEmpty());
    EXPECT_EQ(fAction->pendingRequests().first()->names, c.posted);
}

// ExtraPage follows only when a "paged" component takes part. An installed "paged" component posts
// no ExtraPage, and a null body means no configuration at all.
INSTANTIATE_TEST_SUITE_P(
    Bodies, PrepareTest,
    ::testing::Values(
        PrepareCase{
            "NoGroup", "<component><handler>scripted</handler></component>", false, {QStringLiteral("StpListPage")}},
        PrepareCase{"NoGroupWithAHandlersPage",
                    "<component><handler>scripted</handler></component><component><handler>paged</handler></component>",
                    false,
                    {QStringLiteral("ExtraPage"), QStringLiteral("StpListPage")}},
        PrepareCase{"AGroup",
                    "<component><handler>scripted</handler><group>g</group></component>",
                    true,
                    {QStringLiteral("StpListPage")}},
        PrepareCase{"AGroupWithAHandlersPage",
                    "<component><handler>paged</handler><group>g</group></component>",
                    true,
                    {QStringLiteral("ExtraPage"), QStringLiteral("StpListPage")}},
        PrepareCase{"AnInstalledComponentAsksNothing",
                    "<component><handler>paged</handler><status>4</status></component>"
                    "<component><handler>scripted</handler></component>",
                    false,
                    {QStringLiteral("StpListPage")}},
        PrepareCase{"NoConfiguration", nullptr, false, {QStringLiteral("StpListPage")}}),
    [](const auto &test) { return std::string(test.param.label); });

// A component's pages follow only when it is chosen; changing one's mind takes them away again.
TEST_F(ComponentPageTest, OnlyTheChosenComponentsPagesFollow)
{
    buildPage("<component><handler>scripted</handler><display_name>plain</display_name><group>g</group></component>"
              "<component><handler>paged</handler><display_name>with pages</display_name><group>g</group></component>");
    if (HasFatalFailure())
        return;
    // Switching to "with pages" puts ExtraPage before StpListPage, and switching back to "plain"
    // takes it away again.
    const struct
    {
        const char *chosen;
        QStringList posted;
    } steps[] = {
        {"plain", {QStringLiteral("StpListPage")}},
        {"with pages", {QStringLiteral("ExtraPage"), QStringLiteral("StpListPage")}},
        {"plain", {QStringLiteral("StpListPage")}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.chosen);
        item(step.chosen)->setCheckState(0, Qt::Checked);
        fPage->commit(); // Next leaves the page, then asks it for its following pages
        fPage->updateNextPages();
        ASSERT_FALSE(fAction->pendingRequests().isEmpty());
        EXPECT_EQ(fAction->pendingRequests().first()->names, step.posted);
        fAction->relax();
    }
}

// Every load of the configuration makes the handlers again; their pages are in the task once.
TEST_F(ComponentPageTest, ReloadingTheConfigurationKeepsOneOfEachHandlersPage)
{
    buildPage("<component><handler>paged</handler><group>g</group></component>");
    if (HasFatalFailure())
        return;
    // Each rebuild constructs new handlers, and with them the "paged" handler's page, yet the task
    // must keep one ExtraPage.
    for (int i = 0; i < 3; ++i)
        fSetup->rebuildHandlerList();
    int extras = 0;
    for (const TNoxPluginPage *page : fAction->pages())
        extras += page->objectName() == QLatin1String("ExtraPage") ? 1 : 0;
    EXPECT_EQ(extras, 1);
    EXPECT_EQ(fSetup->handlerPageNames(), QStringList({QStringLiteral("ExtraPage")}));
}

TEST_F(ComponentPageTest, TheChooserSectionGivesTheTextsInTheUsersLocale)
{
    buildPage("<chooser><heading>Pick the parts of {product}</heading><message>One per group.</message>"
              "<locale name=\"de_DE\"><heading>Teile</heading></locale></chooser>"
              "<component><handler>scripted</handler><group>g</group></component>");
    if (HasFatalFailure())
        return;
    // {product} in the heading is replaced, and the expected texts are the section's default ones,
    // not the de_DE heading.
    EXPECT_EQ(label("fpHead"), QStringLiteral("Pick the parts of Kavix Tools"));
    EXPECT_EQ(label("methodMsg"), QStringLiteral("One per group."));
}

TEST_F(ComponentPageTest, BackIsOfferedOnlyWhenTheTemporaryDirectoryPageWasShown)
{
    makePlugin("<component><handler>scripted</handler><group>g</group></component>");
    auto *componentPage = page<TStpComponentPage>("StpComponentPage");
    QSignalSpy back(componentPage, &TNoxPluginPage::enableBack);
    componentPage->showing();
    // The first showing() runs without the entry and emits false; after the entry is written as
    // "1", the second emits true.
    fAction->writeEntry(StpEntry::TmpPathShown, QStringLiteral("1"));
    componentPage->showing();
    ASSERT_EQ(back.size(), 2);
    EXPECT_FALSE(back.at(0).at(0).toBool());
    EXPECT_TRUE(back.at(1).at(0).toBool());
}

struct ReloadCase
{
    const char *label;
    // The global entry "setup_config": null for none, "<abs>" for an absolute path to "other.xml".
    const char *config;
    const char *firstComponent;
};

void PrintTo(const ReloadCase &c, std::ostream *out)
{
    *out << c.label;
}

class ReloadTest : public ComponentPageTest, public ::testing::WithParamInterface<ReloadCase>
{};

TEST_P(ReloadTest, WithAPayloadTheConfigurationComesAgainFromTheUnpackRoot)
{
    const ReloadCase &c = GetParam();
    makePlugin("<component><handler>scripted</handler><display_name>before</display_name><group>g</group>"
               "</component>");
    // The unpack root is "tmp" in the work directory; its configuration names "unpacked".
    const QString root = fWork.filePath(QStringLiteral("tmp"));
    publishUnpacked(root, QStringLiteral("<component><handler>scripted</handler><display_name>unpacked</display_name>"
                                         "<group>g</group></component>"));
    if (HasFatalFailure())
        return;
    // "tmp/sub/alt.xml" is what the relative entry "sub/alt.xml" must resolve to below the root.
    writeSetup(QStringLiteral("tmp/sub/alt.xml"), QStringLiteral("<component><handler>scripted</handler>"
                                                                 "<display_name>relative</display_name></component>"));
    const QString other =
        writeSetup(QStringLiteral("other.xml"), QStringLiteral("<component><handler>scripted</handler>"
                                                               "<display_name>absolute</display_name>"
                                                               "</component>"));
    // Without a config value, no entry is written, and the default configuration from the root is
    // used.
    if (c.config)
        TNoxPluginBase::writeGlobalEntry(StpEntry::ConfigPath, QLatin1String(c.config) == QLatin1String("<abs>")
                                                                   ? other
                                                                   : QString::fromUtf8(c.config));
    fPage = page<TStpComponentPage>("StpComponentPage");
    fFrame = std::make_unique<TNoxFrame>();
    ASSERT_TRUE(fPage->build(fFrame.get()));
    // The handler list is replaced rather than added to: one handler, named after the chosen file.
    EXPECT_EQ(fSetup->rootPath(), root);
    ASSERT_EQ(fSetup->handlerCount(), 1);
    EXPECT_EQ(fSetup->handlerAt(0)->displayName(), QString::fromUtf8(c.firstComponent));
}

INSTANTIATE_TEST_SUITE_P(Paths, ReloadTest,
                         ::testing::Values(ReloadCase{"DefaultName", nullptr, "unpacked"},
                                           ReloadCase{"RelativeBelowTheRoot", "sub/alt.xml", "relative"},
                                           ReloadCase{"Absolute", "<abs>", "absolute"}),
                         [](const auto &test) { return std::string(test.param.label); });

TEST_F(ComponentPageTest, WithoutAPayloadTheConfigurationHeldStays)
{
    // A temporary path holding a setup.xml is written before the plug-in is made.
    TNoxPluginBase::writeGlobalEntry(StpEntry::TmpPath, fWork.filePath(QStringLiteral("tmp")));
    writeSetup(QStringLiteral("tmp/setup.xml"), QStringLiteral("<component><handler>scripted</handler>"
                                                               "<display_name>stray</display_name></component>"));
    makePlugin("<component><handler>scripted</handler><display_name>held</display_name><group>g</group></component>");
    const TStpHandler *held = fSetup->handlerAt(0);
    fPage = page<TStpComponentPage>("StpComponentPage");
    fFrame = std::make_unique<TNoxFrame>();
    ASSERT_TRUE(fPage->build(fFrame.get()));
    EXPECT_EQ(fSetup->rootPath(), fAppDir);
    ASSERT_EQ(fSetup->handlerCount(), 1);
    // The handler object itself is unchanged, so building the page did not reload the
    // configuration.
    EXPECT_EQ(fSetup->handlerAt(0), held);
}

// Through the wizard: the page comes first, and only the chosen component is installed.
TEST_F(ComponentPageTest, TheChoiceDecidesWhatTheInstallationRuns)
{
    makePlugin(kLanguages, true);
    fWidget->showHomePage();
    // Waits up to kBoundMs for the wizard to show its first page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fManager->currentPage() != nullptr; }, kBoundMs));
    fPage = page<TStpComponentPage>("StpComponentPage");
    ASSERT_EQ(fManager->currentPage(), fPage);
    fList = fPage->frame()->findChild<QTreeWidget *>(QStringLiteral("handlerlist"));
    ASSERT_NE(fList, nullptr);
    fFrame.reset(); // the wizard's frame is not the test's
    // Selecting an item chooses it: "ja" in "lang" and "installed" in "all".
    for (const QString &name : {QStringLiteral("ja"), QStringLiteral("installed")})
        fList->setCurrentItem(fList->findItems(name, Qt::MatchExactly | Qt::MatchRecursive).value(0));
    fWidget->next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fAction->finishFlag(); }, kBoundMs));
    // Although "installed" was chosen in its group, only "ja" appears in the run log.
    EXPECT_EQ(TScriptedHandler::runLog(), QStringList({QStringLiteral("ja")}));
}

} // namespace

// The plug-in model without widgets: the manager's start, registration, page paths, the actions'
// next-page search with its requests, Next and Back with their history, vetoes, priorities,
// deferred page work and the pages' own behaviour.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "core/noxresources.h"
#include "platform/settingsstore.h"
#include "support/registryfixture.h"
#include "support/scriptedwizard.h"
#include "wizard/noxexception.h"

namespace {

// Global entries live for the whole process; the start test needs the first manager of it.
bool gManagerBuilt = false;

// A null page is written "-", the mark that the walk tables and describe use for a null history
// entry or a request no page has consumed.
QString nameOf(const TNoxPluginPage *page)
{
    return page ? page->objectName() : QStringLiteral("-");
}

QStringList namesOf(const QList<TNoxPluginPage *> &pages)
{
    // Null entries are kept, so a history that starts with a null page reads "-" first.
    QStringList names;
    for (const TNoxPluginPage *page : pages)
        names.append(nameOf(page));
    return names;
}

// A request as "names>consumer" (requester left out) or "requester:names>consumer".
QStringList describe(const QList<const SNoxPluginPageRequest *> &requests, bool withRequester = true)
{
    // For example, P1's request for A and B, consumed by B, reads "P1:A,B>B"; still pending it
    // reads "P1:A,B>-", and without the requester "A,B>-".
    QStringList out;
    for (const SNoxPluginPageRequest *r : requests) {
        QString text = r->names.join(QLatin1Char(',')) + QLatin1Char('>') + nameOf(r->consumer);
        if (withRequester)
            text.prepend(nameOf(r->requester) + QLatin1Char(':'));
        out.append(text);
    }
    return out;
}

} // namespace

// Runs first in the file, so that it also holds when all tests share one process.
TEST(PageIds, OneCounterFromOneInTheOrderPagesAreAsked)
{
    TNoxPluginPage p(nullptr, QStringLiteral("P"), QString());
    TNoxPluginPage q(nullptr, QStringLiteral("Q"), QString());
    // Ids are handed out on the first pageId call, not at construction: q, made after p, is asked
    // first and gets 1, p gets 2, q asked again still gives 1, and r, asked third, gets 3.
    EXPECT_EQ(q.pageId(), 1);
    EXPECT_EQ(p.pageId(), 2);
    EXPECT_EQ(q.pageId(), 1);
    TNoxPluginPage r(nullptr, QStringLiteral("R"), QString());
    EXPECT_EQ(r.pageId(), 3);
}

class ManagerStartTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        // An application object must exist before any manager is constructed, so each test makes
        // sure of one after the registry fixture is set up.
        RegistryFixture::SetUp();
        ensureApplication();
    }
};

TEST_F(ManagerStartTest, ReadsUseDefaultsBeforeTheCommandLineAndStoresTheLanguage)
{
    // The expectations depend on what the first manager of the process reads at start; once any
    // test has built a manager, this one is skipped.
    if (gManagerBuilt)
        GTEST_SKIP() << "needs the first manager of the process";
    {
        // Written in its own scope, so this store is destroyed before the manager is constructed
        // and reads the entry.
        TSettingsStore settings;
        settings.insertSearchPath(QStringLiteral("/Kavix"));
        ASSERT_TRUE(settings.writeEntry(QStringLiteral("/tarvo/global/UseDefaults"), QStringLiteral("1")));
    }
    TNoxPluginManager manager;
    // Every test that builds a manager sets the flag, so a later start test skips itself.
    gManagerBuilt = true;

    // The command line says "-p UseDefaults=0": it changes the entry, not the flag read before it.
    EXPECT_TRUE(manager.hideDefaults());
    // Both entries are read back through the process-wide global entries.
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("UseDefaults")), QStringLiteral("0"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("WizardTestParameter")), QStringLiteral("on"));
    ASSERT_EQ(manager.arguments().count(), 1);
    EXPECT_EQ(manager.arguments().argument(0), QStringLiteral("plain"));

    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    // A second store is opened after the manager's start to see what it wrote: the language code
    // must equal noxLocaleName().
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/LanguageCode"), QString()), noxLocaleName());
    // The manager's parameter path is the root, while plug-ins and their actions nest below
    // "/tarvo".
    EXPECT_EQ(manager.paramName(), QStringLiteral("/"));
}

TEST_F(ManagerStartTest, SetHideDefaultsIsPersistentAndAnnounced)
{
    TNoxPluginManager manager;
    gManagerBuilt = true;
    // The spy is attached before the call, so the single emission and its argument, true here, are
    // captured.
    QSignalSpy spy(&manager, &TNoxPluginManager::hideDefaultChange);
    manager.setHideDefaults(true);
    EXPECT_TRUE(manager.hideDefaults());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    // The flag is written back under the global key that the start test seeds, so a later manager
    // would start with defaults hidden.
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/UseDefaults"), QString()), QStringLiteral("1"));
}

TEST_F(ManagerStartTest, LoadingOfPluginLibrariesIsAHookThatLoadsNothing)
{
    TNoxPluginManager manager;
    gManagerBuilt = true;
    // Loading reports false and leaves both the plug-in list and the library list empty.
    EXPECT_FALSE(manager.loadPlugins());
    EXPECT_EQ(manager.pluginCount(), 0);
    EXPECT_TRUE(manager.libraries().isEmpty());
}

class WizardModelTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ensureApplication();
        // Each test gets a fresh manager with plug-in "Plug" and action "Act", which logs into
        // log; TearDown deletes only the manager, and the plug-in and action go with it.
        manager = new TNoxPluginManager;
        gManagerBuilt = true;
        plugin = new ScriptedPlugin(manager, QStringLiteral("Plug"));
        action = new ScriptedAction(plugin, QStringLiteral("Act"), &log);
    }
    void TearDown() override
    {
        delete manager;
        RegistryFixture::TearDown();
    }

    // Both helpers go through nameOf, so a missing current page compares as "-".
    QStringList history() const { return namesOf(manager->history()); }
    QString current() const { return nameOf(manager->currentPage()); }

    CallLog log;
    TNoxPluginManager *manager = nullptr;
    ScriptedPlugin *plugin = nullptr;
    ScriptedAction *action = nullptr;
};

TEST_F(WizardModelTest, RegistrationRefusesASecondPluginOfTheSameName)
{
    // The twin's constructor tries a name already taken and is refused: the count stays 1, lookup
    // still returns the first plug-in, a second registerPlugin fails too, yet the twin keeps its
    // manager pointer.
    auto *twin = new ScriptedPlugin(manager, QStringLiteral("Plug"));
    EXPECT_EQ(manager->pluginCount(), 1);
    EXPECT_EQ(manager->findPlugin(QStringLiteral("Plug")), plugin);
    EXPECT_FALSE(twin->registerPlugin());
    EXPECT_EQ(twin->manager(), manager);

    // Without a manager, registering and unregistering both fail, but the path is still "/tarvo/"
    // plus the name; an action's path adds its own name below its plug-in's.
    ScriptedPlugin orphan(nullptr, QStringLiteral("Orphan"));
    EXPECT_EQ(orphan.manager(), nullptr);
    EXPECT_FALSE(orphan.registerPlugin());
    EXPECT_FALSE(orphan.unregisterPlugin());
    EXPECT_EQ(orphan.paramName(), QStringLiteral("/tarvo/Orphan"));
    EXPECT_EQ(action->paramName(), QStringLiteral("/tarvo/Plug/Act"));
}

TEST_F(WizardModelTest, APluginThatGoesAwayIsForgottenByTheManager)
{
    auto *other = new ScriptedPlugin(manager, QStringLiteral("Other"));
    auto *act2 = new ScriptedAction(other, QStringLiteral("Act2"), &log);
    act2->page(QStringLiteral("Q"));
    // Act2 of Other is current with Q shown, so deleting Other must clear the current action, the
    // history and Other's registration.
    ASSERT_TRUE(manager->selectAction(act2));
    ASSERT_TRUE(manager->nextPage());
    ASSERT_EQ(current(), QStringLiteral("Q"));
    delete other;
    EXPECT_EQ(manager->pluginCount(), 1);
    EXPECT_EQ(manager->currentAction(), nullptr);
    EXPECT_EQ(manager->findPlugin(QStringLiteral("Other")), nullptr);
    EXPECT_TRUE(manager->history().isEmpty());
    // With the history cleared, Back has nothing to return to.
    EXPECT_FALSE(manager->previousPage());
}

TEST_F(WizardModelTest, PagePathsResolveFromTheCurrentAction)
{
    // One part names a page of the current action, two an action of the current plug-in and its
    // page, three plug-in, action and page; outer dots are ignored, so ".P1." finds P1. A missing
    // page gives null ("Q" belongs to another action); a missing plug-in or action, or four parts,
    // throws.
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    auto *other = new ScriptedPlugin(manager, QStringLiteral("Other"));
    auto *act2 = new ScriptedAction(other, QStringLiteral("Act2"), &log);
    ScriptedPage *q = act2->page(QStringLiteral("Q"));
    manager->selectAction(action);

    const struct
    {
        const char *path;
        TNoxPluginPage *page;
    } found[] = {
        {"P1", p1},        {"Act.P1", p1}, {"Plug.Act.P1", p1},   {"Other.Act2.Q", q}, {".P1.", p1},
        {"nope", nullptr}, {"", nullptr},  {"Act.nope", nullptr}, {"Q", nullptr},
    };
    for (const auto &c : found)
        EXPECT_EQ(manager->findPage(QString::fromLatin1(c.path)), c.page) << c.path;

    const struct
    {
        const char *path;
        const char *message;
    } thrown[] = {
        {"a.b.c", "Could not find plugin a.b.c in findPage"},
        {"Nope.P1", "Could not find action Nope.P1 in findPage"},
        {"Plug.Nope.P1", "Could not find action Plug.Nope.P1 in findPage"},
        {"Act2.Q", "Could not find action Act2.Q in findPage"},
        {"w.x.y.z", "Could not find page w.x.y.z in findPage"},
    };
    // Each path must throw a TNoxException with exactly the listed message. "Act2.Q" throws
    // because two parts look the action up in the current plug-in Plug, not in Other.
    for (const auto &c : thrown) {
        try {
            manager->findPage(QString::fromLatin1(c.path));
            ADD_FAILURE() << "no exception for " << c.path;
        } catch (const TNoxException &error) {
            EXPECT_STREQ(error.message(), c.message);
        }
    }
}

TEST_F(WizardModelTest, FirstSearchTakesTheFirstPageAndTheNextConsumesItsRequest)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"), "P2");
    ScriptedPage *p2 = action->page(QStringLiteral("P2"));
    manager->selectAction(action);

    // With no current page the search returns the first page and neither posts nor consumes a
    // request.
    EXPECT_EQ(action->nextPage(), p1);
    EXPECT_TRUE(action->pendingRequests().isEmpty());
    EXPECT_TRUE(action->consumedRequests().isEmpty());
    // Once P1 is current, its names "P2" enter the search as a request from P1; taking P2 marks it
    // consumed with P2 as consumer and leaves nothing pending.
    action->setPage(p1);
    EXPECT_EQ(action->nextPage(), p2);
    EXPECT_EQ(describe(action->consumedRequests()), QStringList{QStringLiteral("P1:P2>P2")});
    EXPECT_TRUE(action->pendingRequests().isEmpty());
}

TEST_F(WizardModelTest, RefusingCandidatesHandTheSearchToTheirSuccessors)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"), "A;B");
    ScriptedPage *a = action->page(QStringLiteral("A"), "D");
    ScriptedPage *b = action->page(QStringLiteral("B"));
    ScriptedPage *d = action->page(QStringLiteral("D"));
    manager->selectAction(action);
    action->setPage(p1);

    // A refuses, so the search moves to B, the next name of the same request, and B consumes it.
    a->accepts = false;
    EXPECT_EQ(action->nextPage(), b);
    EXPECT_EQ(describe(action->consumedRequests()), QStringList{QStringLiteral("P1:A,B>B")});

    // Restoring what B consumed and withdrawing P1's requests empties the pending list, so the
    // next search starts from P1's names alone.
    action->restoreRequests(b);
    action->withdrawRequests(p1);
    ASSERT_TRUE(action->pendingRequests().isEmpty());

    // A now refuses but posts "D", and B refuses without posting; the search goes on to A's
    // request and stops at D, so both consumed requests name D as consumer.
    a->postsWhenRefusing = true;
    b->accepts = false;
    EXPECT_EQ(action->nextPage(), d);
    EXPECT_EQ(describe(action->consumedRequests()), (QStringList{QStringLiteral("P1:A,B>D"), QStringLiteral("A:D>D")}));
}

TEST_F(WizardModelTest, ASearchThatFindsNothingChangesNothing)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    action->page(QStringLiteral("P2"));
    manager->selectAction(action);
    action->setPage(p1);
    // The action's nextPage only searches and does not move, so p1 stays current while the first
    // search consumes this request.
    action->postRequest({QStringLiteral("P2")}, p1);
    ASSERT_NE(action->nextPage(), nullptr);
    const QStringList consumed = describe(action->consumedRequests());

    // The second search has no unconsumed request and returns null, leaving the consumed list, the
    // current page and hasNextPage as they were.
    EXPECT_EQ(action->nextPage(), nullptr);
    EXPECT_EQ(describe(action->consumedRequests()), consumed);
    EXPECT_EQ(action->currentPage(), p1);
    EXPECT_FALSE(action->hasNextPage());
}

TEST_F(WizardModelTest, JumpPostsAllNamesAndMovesToTheFirst)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    action->page(QStringLiteral("P2"));
    ScriptedPage *p3 = action->page(QStringLiteral("P3"));
    manager->selectAction(action);
    // Reaching P1 first gives the jump a page to leave and a history entry to add.
    ASSERT_TRUE(manager->nextPage());

    // Unknown or empty names, an empty path and an unknown plug-in all fail before any request is
    // posted.
    EXPECT_FALSE(action->jump(QStringLiteral("nope")));
    EXPECT_FALSE(action->jump(QString()));
    EXPECT_FALSE(manager->jump(QString()));
    EXPECT_FALSE(manager->jump(QStringLiteral("Nope.Act.P3")));
    EXPECT_TRUE(action->pendingRequests().isEmpty());

    // After plug-in and action, "P3.P2" are page names: the jump moves to the first, P3, leaves
    // one pending request from P1 naming both, and pushes P1 after the null start entry.
    EXPECT_TRUE(manager->jump(QStringLiteral("Plug.Act.P3.P2")));
    EXPECT_EQ(action->currentPage(), p3);
    EXPECT_EQ(describe(action->pendingRequests()), QStringList{QStringLiteral("P1:P3,P2>-")});
    EXPECT_EQ(history(), (QStringList{QStringLiteral("-"), QStringLiteral("P1")}));
    (void)p1;
}

TEST_F(WizardModelTest, SetPageIgnoresAPageOfAnotherAction)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    auto *act2 = new ScriptedAction(plugin, QStringLiteral("Act2"), &log);
    ScriptedPage *q = act2->page(QStringLiteral("Q"));
    manager->selectAction(action);
    action->setPage(p1);
    // A page of another action is reported as set, but the current page stays p1.
    EXPECT_TRUE(action->setPage(q));
    EXPECT_EQ(action->currentPage(), p1);

    // With no current page, isLastPage is false and cancel reaches no page, so nothing is logged.
    action->setPage(nullptr);
    EXPECT_FALSE(action->isLastPage());
    action->cancel();
    EXPECT_EQ(log.only(QStringLiteral("cancel")), QStringList());
}

TEST_F(WizardModelTest, NextWithoutACurrentActionDoesNothing)
{
    action->page(QStringLiteral("P1"));
    QSignalSpy changed(manager, &TNoxPluginManager::changed);
    // Without a selected action, Next reports true yet emits no changed signal and records no
    // history.
    EXPECT_TRUE(manager->nextPage());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(manager->history().isEmpty());
    EXPECT_FALSE(manager->previousPage());
}

// One walk through an action with a table of pages: each step is Next or Back, and after it the
// current page and the history are as the table says.
struct Walk
{
    const char *title;
    struct Page
    {
        const char *name;
        // Names separated by ";", or null for none.
        const char *names;
        bool accepts;
        bool postsWhenRefusing;
        // An implicit page is shown but not pushed onto the history when left, so Back skips it.
        bool implicit;
    };
    std::vector<Page> pages;
    struct Step
    {
        char move; // 'n' Next, 'b' Back
        const char *current;
        const char *history; // names joined with ",", "-" for a null entry
    };
    std::vector<Step> steps;
};

TEST_F(WizardModelTest, NextAndBackFollowRequestsAndHistory)
{
    // Example, "refusing pages post their successors in turn": P1 asks for A and B; A refuses and
    // posts C; B refuses silently; C, reached through A's request, refuses and posts D; D accepts.
    // Only P1 is pushed, giving "-,P1". The first Next of each walk pushes the null start page.
    const std::vector<Walk> walks = {
        {"straight line",
         {{"P1", "P2", true, false, false}, {"P2", "P3", true, false, false}, {"P3", nullptr, true, false, false}},
         {{'n', "P1", "-"},
          {'n', "P2", "-,P1"},
          {'n', "P3", "-,P1,P2"},
          {'n', "P3", "-,P1,P2"},
          {'b', "P2", "-,P1"},
          {'b', "P1", "-"},
          {'b', "-", ""},
          {'b', "-", ""},
          {'n', "P1", "-"}}},
        {"first page refuses without successors",
         {{"P1", "P2", false, false, false}, {"P2", nullptr, true, false, false}},
         {{'n', "-", ""}}},
        {"first page refuses and posts its successors",
         {{"P1", "P2", false, true, false}, {"P2", nullptr, true, false, false}},
         {{'n', "P2", "-"}, {'b', "-", ""}}},
        {"refusing pages post their successors in turn",
         {{"P1", "A;B", true, false, false},
          {"A", "C", false, true, false},
          {"B", nullptr, false, false, false},
          {"C", "D", false, true, false},
          {"D", nullptr, true, false, false}},
         {{'n', "P1", "-"}, {'n', "D", "-,P1"}, {'b', "P1", "-"}, {'n', "D", "-,P1"}}},
        {"implicit pages stay out of the history",
         {{"P1", "P2", true, false, false}, {"P2", "P3", true, false, true}, {"P3", nullptr, true, false, false}},
         {{'n', "P1", "-"}, {'n', "P2", "-,P1"}, {'n', "P3", "-,P1"}, {'b', "P1", "-"}, {'b', "-", ""}}},
        {"dotted names reach the same action",
         {{"P1", "Act.P3;P2", true, false, false},
          {"P2", nullptr, true, false, false},
          {"P3", nullptr, true, false, false}},
         {{'n', "P1", "-"}, {'n', "P3", "-,P1"}}},
    };
    for (const Walk &walk : walks) {
        SCOPED_TRACE(walk.title);
        // Each walk gets its own plug-in, named after its title so none clash; reset clears the
        // previous walk's history, and deleting the plug-in afterwards removes it before the next
        // walk.
        auto *walkPlugin = new ScriptedPlugin(manager, QString::fromLatin1(walk.title));
        auto *walkAction = new ScriptedAction(walkPlugin, QStringLiteral("Act"), &log);
        for (const Walk::Page &pageScript : walk.pages) {
            ScriptedPage *page = walkAction->page(QString::fromLatin1(pageScript.name), pageScript.names);
            page->accepts = pageScript.accepts;
            page->postsWhenRefusing = pageScript.postsWhenRefusing;
            page->setImplicit(pageScript.implicit);
        }
        manager->reset();
        ASSERT_TRUE(manager->selectAction(walkAction));
        int index = 0;
        for (const Walk::Step &step : walk.steps) {
            if (step.move == 'n')
                manager->nextPage();
            else
                manager->previousPage();
            // The step index points a mismatch at its row in the table.
            EXPECT_EQ(current(), QString::fromLatin1(step.current)) << "step " << index;
            EXPECT_EQ(history().join(QLatin1Char(',')), QString::fromLatin1(step.history)) << "step " << index;
            ++index;
        }
        delete walkPlugin;
    }
}

TEST_F(WizardModelTest, BackPutsRequestsBackAndWithdrawsThoseOfThePageReturnedTo)
{
    // P1 asks for A and B; A refuses and posts D; B refuses; two Nexts thus reach D through P1's
    // and A's requests.
    action->page(QStringLiteral("P1"), "A;B");
    ScriptedPage *a = action->page(QStringLiteral("A"), "D");
    ScriptedPage *b = action->page(QStringLiteral("B"));
    action->page(QStringLiteral("D"));
    a->accepts = false;
    a->postsWhenRefusing = true;
    b->accepts = false;
    manager->selectAction(action);
    manager->nextPage();
    manager->nextPage();
    ASSERT_EQ(current(), QStringLiteral("D"));

    // After Back, only A's request is pending, without consumer, and nothing stays consumed.
    ASSERT_TRUE(manager->previousPage());
    EXPECT_EQ(current(), QStringLiteral("P1"));
    // P1's own request is withdrawn (P1 posts it again); A's comes back, unmarked.
    EXPECT_EQ(describe(action->pendingRequests()), QStringList{QStringLiteral("A:D>-")});
    EXPECT_TRUE(action->consumedRequests().isEmpty());
}

TEST_F(WizardModelTest, BackWithAnEmptyHistoryPutsTheRequestsBackAndStays)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"), "P2");
    ScriptedPage *p2 = action->page(QStringLiteral("P2"));
    manager->selectAction(action);
    manager->nextPage();
    manager->nextPage();
    ASSERT_EQ(current(), QStringLiteral("P2"));
    manager->reset(); // empties the history; the consumed requests stay
    // The page is set again because reset dropped it; the history stays empty.
    action->setPage(p2);

    // Back has no page to return to and reports false, yet it still puts P1's consumed request
    // back as pending, and the page stays P2.
    EXPECT_FALSE(manager->previousPage());
    EXPECT_EQ(current(), QStringLiteral("P2"));
    EXPECT_EQ(describe(action->pendingRequests()), QStringList{QStringLiteral("P1:P2>-")});
    (void)p1;
}

TEST_F(WizardModelTest, AVetoedNextChangesNeitherHistoryNorActionNorRequests)
{
    action->page(QStringLiteral("P1"), "Other.Act2.Q");
    auto *other = new ScriptedPlugin(manager, QStringLiteral("Other"));
    auto *act2 = new ScriptedAction(other, QStringLiteral("Act2"), &log);
    act2->page(QStringLiteral("Q"));
    manager->selectAction(action);
    manager->nextPage();
    ASSERT_EQ(current(), QStringLiteral("P1"));

    // The receiver needs a direct connection so the veto is set while nextPage waits for it.
    bool refuse = true;
    QObject::connect(
        manager, &TNoxPluginManager::changing, manager,
        [&refuse](TNoxPluginPage *, TNoxPluginPage *&, bool, bool &veto) { veto = refuse; }, Qt::DirectConnection);
    QSignalSpy changed(manager, &TNoxPluginManager::changed);
    QSignalSpy switched(manager, &TNoxPluginManager::changeAction);

    // Although the target Q lies in another action, the veto leaves action, page, history and
    // requests untouched and emits neither changed nor changeAction.
    EXPECT_FALSE(manager->nextPage());
    EXPECT_EQ(manager->currentAction(), action);
    EXPECT_EQ(current(), QStringLiteral("P1"));
    EXPECT_EQ(history(), QStringList{QStringLiteral("-")});
    EXPECT_TRUE(action->consumedRequests().isEmpty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(switched.count(), 0);

    refuse = false;
    EXPECT_TRUE(manager->nextPage());
    EXPECT_EQ(manager->currentAction(), act2);
    EXPECT_EQ(current(), QStringLiteral("Q"));
    // Crossing into Act2 pushes P1, consumes P1's request with Q as consumer and announces the
    // switch once.
    EXPECT_EQ(history(), (QStringList{QStringLiteral("-"), QStringLiteral("P1")}));
    EXPECT_EQ(describe(action->consumedRequests()), QStringList{QStringLiteral("P1:Other.Act2.Q>Q")});
    EXPECT_EQ(switched.count(), 1);

    // Back crosses into the first action again.
    EXPECT_TRUE(manager->previousPage());
    EXPECT_EQ(manager->currentAction(), action);
    EXPECT_EQ(current(), QStringLiteral("P1"));
}

TEST_F(WizardModelTest, AChangingReceiverMayReplaceTheTarget)
{
    action->page(QStringLiteral("P1"), "P2");
    action->page(QStringLiteral("P2"));
    ScriptedPage *p3 = action->page(QStringLiteral("P3"));
    manager->selectAction(action);
    manager->nextPage();
    // The target is passed by reference, so a receiver can redirect the move; this one does so
    // only going forward, sending Next from P1 to P3 instead of P2.
    QObject::connect(
        manager, &TNoxPluginManager::changing, manager,
        [p3](TNoxPluginPage *, TNoxPluginPage *&to, bool forward, bool &) {
            if (forward)
                to = p3;
        },
        Qt::DirectConnection);
    EXPECT_TRUE(manager->nextPage());
    EXPECT_EQ(current(), QStringLiteral("P3"));
}

TEST_F(WizardModelTest, SelectResetAndCancelDriveTheCurrentAction)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    auto *act2 = new ScriptedAction(plugin, QStringLiteral("Act2"), &log);
    ASSERT_TRUE(manager->selectAction(action));
    manager->nextPage();
    ASSERT_TRUE(manager->selectAction(act2));
    // Selecting initializes the action and Next prepares P1; switching relaxes the old action,
    // then its page, before initializing Act2, and the old action is left without a current page.
    EXPECT_EQ(log.entries, (QStringList{"initialize:Act", "prepare:P1", "relax:Act", "relax:P1", "initialize:Act2"}));
    EXPECT_EQ(action->currentPage(), nullptr);

    manager->selectAction(action);
    manager->nextPage();
    QSignalSpy shutdown(manager, &TNoxPluginManager::shutdown);
    // Cancel reaches the current page's cancel once and announces shutdown once.
    manager->cancel();
    EXPECT_EQ(log.count(QStringLiteral("cancel:P1")), 1);
    EXPECT_EQ(shutdown.count(), 1);

    // reset keeps the selected action but drops the current page and the history.
    manager->reset();
    EXPECT_EQ(manager->currentAction(), action);
    EXPECT_EQ(manager->currentPage(), nullptr);
    EXPECT_TRUE(manager->history().isEmpty());
    (void)p1;
}

TEST_F(WizardModelTest, PrioritiesAreUpdatedWithProgress)
{
    new ScriptedAction(plugin, QStringLiteral("Act2"), &log, 7);
    new ScriptedAction(plugin, QStringLiteral("Act3"), &log, 9);
    QSignalSpy progress(manager, &TNoxPluginManager::progress);
    manager->updatePriorities();
    // Four signals come: (0,1) first, then one per action with the total 3, all with the same
    // message.
    ASSERT_EQ(progress.count(), 4);
    const int expected[][2] = {{0, 1}, {1, 3}, {2, 3}, {3, 3}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(progress.at(i).at(0).toInt(), expected[i][0]) << i;
        EXPECT_EQ(progress.at(i).at(1).toInt(), expected[i][1]) << i;
        EXPECT_EQ(progress.at(i).at(2).toString(), QStringLiteral("Finding tasks..."));
    }
    // Act2 keeps the priority it was created with, 7, and updatePriority runs once per action, in
    // order.
    EXPECT_EQ(plugin->actions().at(1)->priority(), 7);
    EXPECT_EQ(log.only(QStringLiteral("updatePriority")),
              (QStringList{"updatePriority:Act", "updatePriority:Act2", "updatePriority:Act3"}));
}

TEST_F(WizardModelTest, DeferredWorkRunsFromTheEventLoopOnce)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    // All four spellings must resolve to work(): with or without the leading "1", with "(void)"
    // and with spaces.
    const char *names[] = {"1work()", "work()", "1work(void)", "work ( )"};
    for (const char *slot : names) {
        SCOPED_TRACE(slot);
        log.entries.clear();
        QSignalSpy begin(manager, &TNoxPluginManager::progBegin);
        // progBegin is emitted at once; the call to work() is queued.
        manager->progressBegin(p1, slot);
        EXPECT_EQ(begin.count(), 1);
        EXPECT_EQ(log.count(QStringLiteral("work:P1")), 0); // not from inside the call
        EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(QStringLiteral("work:P1")) > 0; }, 5000));
        // One more round of events checks that the call is not repeated.
        QCoreApplication::processEvents();
        EXPECT_EQ(log.count(QStringLiteral("work:P1")), 1);
    }

    // The page's own forms name the page as receiver; progressEnd defers the same way.
    log.entries.clear();
    QSignalSpy end(manager, &TNoxPluginManager::progEnd);
    // Given only a name, the page itself is the receiver.
    p1->progressEnd("1work()");
    EXPECT_EQ(end.count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(QStringLiteral("work:P1")) == 1; }, 5000));
}

// The compiler-checked form: the same signals, the work deferred the same way, and nothing for a
// page that is gone by then.
TEST_F(WizardModelTest, DeferredFunctorsRunFromTheEventLoopWhileTheirPageLives)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    ScriptedPage *p2 = action->page(QStringLiteral("P2"));
    QSignalSpy begin(manager, &TNoxPluginManager::progBegin);
    QSignalSpy end(manager, &TNoxPluginManager::progEnd);
    // Each call emits its signal at once and holds its functor until the event loop runs.
    p1->progressBegin([p1] { p1->work(); });
    p2->progressEnd([p2] { p2->work(); });
    EXPECT_EQ(begin.count(), 1);
    EXPECT_EQ(end.count(), 1);
    EXPECT_EQ(log.only(QStringLiteral("work")), QStringList()) << "not from inside the call";
    // Deleting p1 before the loop runs drops its work, while p2's runs once.
    delete p1;
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(QStringLiteral("work:P2")) == 1; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.only(QStringLiteral("work")), QStringList{QStringLiteral("work:P2")});
}

TEST_F(WizardModelTest, ASlotNameThatDoesNotResolveIsReportedNotRun)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    // Names that must not resolve: an unknown slot, a wrong parameter list, the "2" code, and text
    // after the parentheses.
    const char *names[] = {"1nosuch()", "work(int)", "2work()", "1relax()x"};
    for (const char *slot : names) {
        SCOPED_TRACE(slot);
        MessageCatcher catcher;
        QSignalSpy begin(manager, &TNoxPluginManager::progBegin);
        // The signal is still emitted; only the call is dropped, with a warning naming the slot
        // and the page's class.
        p1->progressBegin(slot);
        EXPECT_EQ(begin.count(), 1);
        EXPECT_TRUE(catcher.warned(QString::fromLatin1(slot)))
            << catcher.warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(catcher.warned(QStringLiteral("ScriptedPage")));
    }
    // A null receiver is refused at once.
    EXPECT_FALSE(TNoxPluginManager::deferSlot(nullptr, "1work()"));
    // The short wait lets any queued call run before the log is checked.
    QTest::qWait(20);
    EXPECT_EQ(log.only(QStringLiteral("work")), QStringList());
}

TEST_F(WizardModelTest, DeferredWorkOfAPageThatWentAwayDoesNotRun)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    ScriptedPage *p2 = action->page(QStringLiteral("P2"));
    p1->progressBegin("1work()");
    p2->progressBegin("1work()");
    // p2's work runs and p1's does not; the action also forgets the deleted page.
    delete p1;
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.count(QStringLiteral("work:P2")) == 1; }, 5000));
    EXPECT_EQ(log.count(QStringLiteral("work:P1")), 0);
    EXPECT_EQ(action->pageCount(), 1);
    EXPECT_EQ(action->findPage(QStringLiteral("P1")), nullptr);
}

TEST_F(WizardModelTest, APageWithoutActionNeedsNone)
{
    // Without an action the path is "/" plus the name, there is no manager or plug-in, and
    // progress calls, updateNextPages and deferred work reach nothing.
    ScriptedPage lone(nullptr, QStringLiteral("Lone"), &log, "a;;b;");
    EXPECT_EQ(lone.paramName(), QStringLiteral("/Lone"));
    EXPECT_EQ(lone.manager(), nullptr);
    EXPECT_EQ(lone.plugin(), nullptr);
    lone.progressBegin("1work()");
    lone.progressEnd();
    lone.progressMessage(QStringLiteral("x"));
    lone.progressRange(0, 1);
    lone.progressUpdate(1);
    lone.cancel();
    lone.updateNextPages();
    lone.setSideBarImageKey(QStringLiteral("side.png"));
    // With no plug-in to look the key up in, the key itself is the image name.
    EXPECT_EQ(lone.sideBarImageName(), QStringLiteral("side.png"));
    QTest::qWait(20);
    // Only the page's own cancel is logged; its deferred work() never ran.
    EXPECT_EQ(log.entries, QStringList{QStringLiteral("cancel:Lone")});
}

TEST_F(WizardModelTest, PageNamesTitleAndSideBarImage)
{
    ScriptedPage *page = action->page(QStringLiteral("P1"), "a;;b;");
    // Empty pieces between and after the separators are dropped.
    EXPECT_EQ(page->pageNames(), (QStringList{"a", "b"}));
    EXPECT_TRUE(page->hasPageNames());
    // updateNextPages posts the names as one pending request from P1, which withdrawRequests
    // removes.
    page->updateNextPages();
    EXPECT_EQ(describe(action->pendingRequests()), QStringList{QStringLiteral("P1:a,b>-")});
    page->withdrawRequests();
    EXPECT_TRUE(action->pendingRequests().isEmpty());

    ScriptedPage *quiet = action->page(QStringLiteral("P2"));
    EXPECT_FALSE(quiet->hasPageNames());
    quiet->updateNextPages();
    EXPECT_TRUE(action->pendingRequests().isEmpty());

    plugin->writeEntry(QStringLiteral("product"), QStringLiteral("Widget"));
    // "{product}" becomes the plug-in's entry, runs of spaces collapse to one, and the ends are
    // trimmed.
    page->setTitle(QStringLiteral("  Install   {product}  now "));
    EXPECT_EQ(page->title(), QStringLiteral("Install Widget now"));
    EXPECT_EQ(page->paramName(), QStringLiteral("/tarvo/Plug/Act/P1"));

    page->setSideBarImageKey(QStringLiteral("sidebar"));
    // With an action, the key is looked up among the plug-in's parameters; while unset, the name
    // is empty.
    EXPECT_EQ(page->sideBarImageName(), QString());
    plugin->setParameter(QStringLiteral("sidebar"), QStringLiteral("side.png"));
    EXPECT_EQ(page->sideBarImageName(), QStringLiteral("side.png"));
    // The manager gives the current page's image if there is one, else the current action's, else
    // an empty name.
    EXPECT_EQ(manager->sideBarImageName(), QString()); // no current action
    manager->selectAction(action);
    action->setSideBarImage(QStringLiteral("action.png"));
    EXPECT_EQ(manager->sideBarImageName(), QStringLiteral("action.png"));
    action->setPage(page);
    EXPECT_EQ(manager->sideBarImageName(), QStringLiteral("side.png"));
}

TEST_F(WizardModelTest, EveryRequestIsFreedWithItsAction)
{
    // liveCount counts existing request objects, so comparing it after deleting the manager shows
    // whether any were left.
    const int before = SNoxPluginPageRequest::liveCount();
    action->page(QStringLiteral("P1"), "A;B");
    ScriptedPage *a = action->page(QStringLiteral("A"), "D");
    action->page(QStringLiteral("B"), "P1");
    action->page(QStringLiteral("D"));
    a->accepts = false;
    a->postsWhenRefusing = true;
    manager->selectAction(action);
    manager->nextPage();
    manager->nextPage();
    // A request without requester joins the pending list next to the two consumed by the Nexts.
    action->postRequest({QStringLiteral("D")}, nullptr);
    ASSERT_FALSE(action->consumedRequests().isEmpty());
    ASSERT_FALSE(action->pendingRequests().isEmpty());

    delete manager; // the plug-in and its action go with it
    manager = nullptr;
    EXPECT_EQ(SNoxPluginPageRequest::liveCount(), before);
}

// Requests that a search leaves behind are read by every later search: none may lead it to a page
// that nobody asked for now, least of all back to the page being left.
TEST_F(WizardModelTest, NoLeftoverRequestLeadsALaterSearchAstray)
{
    // P1 -> A; A refuses and hands on to B; B refuses too: the Next that finds nothing leaves no
    // request of A behind, and once B accepts, B is not its own successor.
    {
        // Each block builds and deletes its own plug-in, so its pages cannot reach the other
        // block.
        auto *own = new ScriptedPlugin(manager, QStringLiteral("Own"));
        auto *task = new ScriptedAction(own, QStringLiteral("Act"), &log);
        task->page(QStringLiteral("P1"), "A");
        ScriptedPage *a = task->page(QStringLiteral("A"), "B");
        ScriptedPage *b = task->page(QStringLiteral("B"));
        a->accepts = false;
        a->postsWhenRefusing = true;
        b->accepts = false;
        ASSERT_TRUE(manager->selectAction(task));
        // The second Next takes P1's request to A, A refuses and posts B, B refuses: nothing is
        // found, and A's request must not stay pending.
        manager->nextPage();
        manager->nextPage();
        EXPECT_EQ(current(), QStringLiteral("P1"));
        EXPECT_EQ(describe(task->pendingRequests()), QStringList());

        b->accepts = true;
        // Once B accepts, Next reaches it; Next from B finds nothing, since no leftover request
        // leads anywhere, and Back returns to P1.
        manager->nextPage();
        EXPECT_EQ(current(), QStringLiteral("B"));
        manager->nextPage();
        EXPECT_EQ(current(), QStringLiteral("B"));
        EXPECT_EQ(history(), (QStringList{"-", "P1"}));
        ASSERT_TRUE(manager->previousPage());
        EXPECT_EQ(current(), QStringLiteral("P1"));
        delete own;
    }
    // P1 -> A or C; A refuses and hands on to D. When C is taken, A's hand-over is not kept for
    // later, also when it was pending already (put back by Back) and A posted it again.
    {
        auto *own = new ScriptedPlugin(manager, QStringLiteral("Own"));
        auto *task = new ScriptedAction(own, QStringLiteral("Act"), &log);
        // P1 names A then C; A refuses and posts D; D is reachable only through A's request.
        task->page(QStringLiteral("P1"), "A;C");
        ScriptedPage *a = task->page(QStringLiteral("A"), "D");
        ScriptedPage *c = task->page(QStringLiteral("C"));
        task->page(QStringLiteral("D"));
        a->accepts = false;
        a->postsWhenRefusing = true;
        ASSERT_TRUE(manager->selectAction(task));
        manager->nextPage();
        // C is taken after A refused, and A's request for D, posted during that search, is not
        // kept.
        manager->nextPage();
        ASSERT_EQ(current(), QStringLiteral("C"));
        EXPECT_EQ(describe(task->pendingRequests()), QStringList());
        manager->nextPage();
        EXPECT_EQ(current(), QStringLiteral("C"));

        // C now refuses, so A's request leads to D; Back from D puts that request back as pending.
        ASSERT_TRUE(manager->previousPage());
        c->accepts = false;
        manager->nextPage();
        ASSERT_EQ(current(), QStringLiteral("D"));
        ASSERT_TRUE(manager->previousPage());
        ASSERT_EQ(describe(task->pendingRequests()), QStringList{"A:D>-"});
        // With C accepting again, A posts the same request once more and C is taken: neither the
        // restored nor the new one may stay, so the following Next stays on C.
        c->accepts = true;
        manager->nextPage();
        ASSERT_EQ(current(), QStringLiteral("C"));
        EXPECT_EQ(describe(task->pendingRequests()), QStringList());
        manager->nextPage();
        EXPECT_EQ(current(), QStringLiteral("C"));
        delete own;
    }
}

TEST_F(WizardModelTest, ASearchThatFindsNothingPutsThePendingRequestsBack)
{
    // P1 posted a request of its own before Next (as pages do when shown); the search finds
    // nothing and leaves it as it was, without what the refusing candidates posted meanwhile.
    ScriptedPage *p1 = action->page(QStringLiteral("P1"), "A");
    ScriptedPage *a = action->page(QStringLiteral("A"), "B");
    ScriptedPage *b = action->page(QStringLiteral("B"));
    a->accepts = false;
    a->postsWhenRefusing = true;
    b->accepts = false;
    manager->selectAction(action);
    manager->nextPage();
    // P1 posts a request for B of its own, as a page does when shown.
    p1->requestPages({QStringLiteral("B")});
    const QStringList before = describe(action->pendingRequests());
    ASSERT_EQ(before, QStringList{"P1:B>-"});

    // A refuses and posts B, B refuses: nothing is found, the pending list is exactly as before
    // and nothing is consumed.
    EXPECT_EQ(action->nextPage(), nullptr);
    EXPECT_EQ(describe(action->pendingRequests()), before);
    EXPECT_TRUE(action->consumedRequests().isEmpty());

    b->accepts = true;
    // Once B accepts, the same request leads straight to B.
    ASSERT_TRUE(manager->nextPage());
    EXPECT_EQ(current(), QStringLiteral("B"));
}

TEST_F(WizardModelTest, PendingRequestsStayBoundedWhateverPagesPost)
{
    // Refusing pages that each name two others: every pass used to post two requests for the one
    // it took, until the search gave up after a thousand; the requests stayed behind.
    action->page(QStringLiteral("P1"), "A");
    // A names B and C, B names C and A, C names A and B; all refuse and post, so every search
    // meets a cycle.
    for (const char *name : {"A", "B", "C"}) {
        const char *names = name[0] == 'A' ? "B;C" : name[0] == 'B' ? "C;A" : "A;B";
        ScriptedPage *page = action->page(QString::fromLatin1(name), names);
        page->accepts = false;
        page->postsWhenRefusing = true;
    }
    manager->selectAction(action);
    manager->nextPage();
    // Taken after the first Next, with P1 current, as the count to return to.
    const int live = SNoxPluginPageRequest::liveCount();
    MessageCatcher catcher;
    for (int press = 0; press < 5; ++press)
        manager->nextPage();
    EXPECT_EQ(current(), QStringLiteral("P1"));
    EXPECT_TRUE(action->pendingRequests().isEmpty());
    EXPECT_EQ(SNoxPluginPageRequest::liveCount(), live);
    EXPECT_FALSE(catcher.warned(QStringLiteral("stopped"))) << "each request is tried once per search";
    // A may be prepared at most four times per press.
    EXPECT_LE(log.count(QStringLiteral("prepare:A")), 5 * 4);

    // A page that posts the same request again and again holds it once.
    ScriptedPage *p1 = static_cast<ScriptedPage *>(action->findPage(QStringLiteral("P1")));
    // Three identical posts from P1 are held once; another name list from P1 is held separately,
    // and posting the first list again adds nothing.
    for (int i = 0; i < 3; ++i)
        p1->requestPages({QStringLiteral("A"), QStringLiteral("B")});
    action->postRequest({QStringLiteral("C")}, p1);
    p1->requestPages({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_EQ(describe(action->pendingRequests()), (QStringList{"P1:A,B>-", "P1:C>-"}));
}

TEST_F(WizardModelTest, AVetoLeavesThePendingRequestsAsTheyWere)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"));
    ScriptedPage *a = action->page(QStringLiteral("A"), "B");
    action->page(QStringLiteral("B"));
    a->accepts = false;
    a->postsWhenRefusing = true;
    manager->selectAction(action);
    manager->nextPage();
    ASSERT_EQ(current(), QStringLiteral("P1"));
    // What P1 posted when it was shown: the only way on.
    p1->requestPages({QStringLiteral("A")});

    bool refuse = true;
    QObject::connect(
        manager, &TNoxPluginManager::changing, manager,
        [&refuse](TNoxPluginPage *, TNoxPluginPage *&, bool, bool &veto) { veto = refuse; }, Qt::DirectConnection);
    // The veto leaves P1's request pending as it was, nothing consumed and no request from A
    // behind.
    EXPECT_FALSE(manager->nextPage());
    EXPECT_EQ(current(), QStringLiteral("P1"));
    EXPECT_EQ(describe(action->pendingRequests()), QStringList{"P1:A>-"});
    EXPECT_TRUE(action->consumedRequests().isEmpty());

    refuse = false;
    // Allowed, the search goes from P1 to A, which refuses and posts B, then to B, consuming both
    // requests with B as consumer.
    EXPECT_TRUE(manager->nextPage());
    EXPECT_EQ(current(), QStringLiteral("B"));
    EXPECT_EQ(describe(action->consumedRequests()), (QStringList{"P1:A>B", "A:B>B"}));
}

TEST_F(WizardModelTest, APageIsNeverItsOwnSuccessor)
{
    // P1 names itself first, so the search skips it for P2; P2 names only itself, so Next from P2
    // finds nothing and stays.
    ScriptedPage *p1 = action->page(QStringLiteral("P1"), "P1;P2");
    ScriptedPage *p2 = action->page(QStringLiteral("P2"), "P2");
    manager->selectAction(action);
    manager->nextPage();
    manager->nextPage();
    EXPECT_EQ(current(), QStringLiteral("P2"));
    manager->nextPage();
    EXPECT_EQ(current(), QStringLiteral("P2"));
    EXPECT_EQ(history(), (QStringList{"-", "P1"}));

    // Asked for the page it is on, the manager does not move.
    QSignalSpy changed(manager, &TNoxPluginManager::changed);
    // Asking for the current page reports true without moving, emitting changed or pushing
    // history.
    EXPECT_TRUE(manager->nextPage(p2));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(history(), (QStringList{"-", "P1"}));
    (void)p1;
}

TEST_F(WizardModelTest, OnceShutdownIsUnderWayNothingMovesAndItIsAnnouncedOnce)
{
    for (const bool scheduled : {false, true}) {
        SCOPED_TRACE(scheduled ? "scheduleShutdown()" : "a page's cancel()");
        log.entries.clear();
        TNoxPluginManager m;
        auto *own = new ScriptedPlugin(&m, QStringLiteral("Own"));
        auto *task = new ScriptedAction(own, QStringLiteral("Act"), &log);
        ScriptedPage *p1 = task->page(QStringLiteral("P1"), "P2");
        task->page(QStringLiteral("P2"));
        ASSERT_TRUE(m.selectAction(task));
        ASSERT_TRUE(m.nextPage());
        QSignalSpy shutdown(&m, &TNoxPluginManager::shutdown);
        if (scheduled) {
            // Scheduling twice announces once, and only later from the event loop.
            m.scheduleShutdown();
            m.scheduleShutdown();
            EXPECT_EQ(shutdown.count(), 0); // not from inside the call
        } else {
            // A page's cancel announces shutdown at once.
            m.cancel();
            EXPECT_EQ(shutdown.count(), 1);
        }
        EXPECT_TRUE(m.shutdownScheduled());

        // Deferred work of the page still runs, and moves nothing.
        p1->onWork = [&m](ScriptedPage *) { m.nextPage(); };
        p1->progressBegin("1work()");
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.count(QStringLiteral("work:P1")) > 0; }, 5000));
        // While shutdown is under way every move reports false, and page, history and pending
        // requests stay.
        EXPECT_FALSE(m.nextPage());
        EXPECT_FALSE(m.jump(QStringLiteral("Own.Act.P2")));
        EXPECT_FALSE(task->jump(QStringLiteral("P2")));
        EXPECT_FALSE(m.previousPage());
        EXPECT_EQ(nameOf(m.currentPage()), QStringLiteral("P1"));
        EXPECT_EQ(namesOf(m.history()), QStringList{"-"});
        EXPECT_TRUE(task->pendingRequests().isEmpty());

        // A second cancel and an explicit shutdown, even after the event loop runs, emit no second
        // shutdown signal.
        m.cancel();
        m.doShutdown();
        QTest::qWait(20);
        EXPECT_EQ(shutdown.count(), 1);
    }
}

// A page path that names no plug-in or action is a programming error of a plug-in: it is
// reported and ends the program wherever the move started, and never unwinds through the event
// loop (which would abort the process).
TEST_F(WizardModelTest, AnUnresolvablePagePathEndsTheProgramWhereverTheMoveStarts)
{
    ScriptedPage *p1 = action->page(QStringLiteral("P1"), "Nope.P2");
    QList<int> exits;
    // The handler records the exit status instead of ending the test process, so each case can
    // check for exactly one exit with status 1.
    manager->setExitHandler([&exits](int status) { exits.append(status); });
    manager->selectAction(action);
    // The first Next reaches P1; the next one follows "Nope.P2", which names no action.
    ASSERT_TRUE(manager->nextPage());

    // Plug-in code calling Next itself.
    {
        MessageCatcher catcher;
        // Next neither throws nor succeeds: it reports a critical message, asks to exit with 1,
        // stays on P1 and leaves no request pending.
        EXPECT_NO_THROW(EXPECT_FALSE(manager->nextPage()));
        EXPECT_EQ(exits, QList<int>{1});
        EXPECT_EQ(catcher.criticals, QStringList{"Could not find action Nope.P2 in findPage"});
        EXPECT_EQ(current(), QStringLiteral("P1"));
        EXPECT_TRUE(action->pendingRequests().isEmpty());
    }

    // From the event loop, as deferred page work.
    const struct
    {
        const char *title;
        // Each move runs as p1's deferred work, so the failure arises inside the event loop.
        std::function<void(ScriptedPage *)> move;
        const char *message;
    } starts[] = {
        {"the manager's Next", [this](ScriptedPage *) { manager->nextPage(); },
         "Could not find action Nope.P2 in findPage"},
        {"the action's search", [this](ScriptedPage *) { action->nextPage(); },
         "Could not find action Nope.P2 in findPage"},
        {"a page path of its own", [](ScriptedPage *page) { page->plugin()->findPage(QStringLiteral("a.b.c")); },
         "Could not find plugin a.b.c in findPage"},
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(start.title);
        exits.clear();
        MessageCatcher catcher;
        p1->onWork = start.move;
        p1->progressBegin("1work()");
        // The wait ends once the exit handler is called; each start must give exactly one exit and
        // one critical message and leave page and requests as they were.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !exits.isEmpty(); }, 5000));
        EXPECT_EQ(exits, QList<int>{1});
        EXPECT_EQ(catcher.criticals, QStringList{QString::fromLatin1(start.message)});
        EXPECT_EQ(current(), QStringLiteral("P1"));
        EXPECT_TRUE(action->pendingRequests().isEmpty());
    }
}

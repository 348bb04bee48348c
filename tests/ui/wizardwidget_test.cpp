// The wizard widget and the home page, headless: page movement through the widget, the task list
// by priority level with its fall-back and automatic start, finishing a task, the signals for the
// main window, and the mended faults (vetoed and empty moves, unresolvable page paths, repeated
// searches, Next after an empty search).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <tuple>

#include "support/registryfixture.h"
#include "support/scriptedwizard.h"
#include "ui/noxhomepage.h"
#include "ui/noxpluginwidget.h"

namespace {

// The main label's text for the urgent, recommended and all levels; the tests compare the label
// with these word for word.
const QString kUrgentText =
    QStringLiteral("Orvane has determined that the following actions need to be performed urgently. Please select one "
                   "and click 'Next'. To see other possible actions, select an option at the bottom of the dialog.");
const QString kRecommendedText = QStringLiteral(
    "Orvane recommends that the following tasks be completed. Please select one and click 'Next'. To see "
    "other possible tasks or to see only urgent tasks, please select an option at the bottom of the dialog.");
const QString kAllText = QStringLiteral(
    "Orvane can help to complete the following tasks. To view recommended tasks or tasks that Orvane has "
    "determined are in urgent need of completion, please select an option at the bottom of the dialog.");

// A manager that counts the requests to load plug-in libraries.
class CountingManager : public TNoxPluginManager
{
public:
    int loads = 0;
    // Loads nothing and answers false; the test only counts how often the widget asks, e.g. once
    // for two setManager calls with the same manager.
    bool loadPlugins() override
    {
        ++loads;
        return false;
    }
};

// One wizard as the main window builds it: a manager without parent and the widget holding it
// with loading switched off. Every signal of the widget is written to events.
struct Wizard
{
    Wizard()
    {
        // Made without a parent, so the destructor deletes it itself.
        manager = new TNoxPluginManager;
        widget = new TNoxPluginWidget(nullptr, QStringLiteral("fpPluginWidget"));
        // Keeps each exit status instead of ending the process, so a test can check the status the
        // widget asked for, such as 1 for a page path that cannot be resolved.
        widget->setExitHandler([this](int status) { exits.append(status); });
        // false: the manager is not asked to load plug-in libraries, so the tasks are only those
        // the tests build on the plug-in below.
        widget->setManager(manager, false);
        // The default owner of the tasks that task() makes.
        plugin = new ScriptedPlugin(manager, QStringLiteral("Plug"));
        // Recording begins only here, so signals the widget sent while it was being set up are not
        // in events.
        record();
    }
    ~Wizard()
    {
        // The widget goes before the manager it was given.
        delete widget;
        delete manager;
    }
    Wizard(const Wizard &) = delete;
    Wizard &operator=(const Wizard &) = delete;

    // Each connection has the widget as its context, so it ends with the widget. Booleans are
    // written as 0 or 1, e.g. enableNext(true) is recorded as next:1.
    void record()
    {
        auto *w = widget;
        auto add = [this](const QString &event) { events.append(event); };
        QObject::connect(w, &TNoxPluginWidget::enableNext, w,
                         [add](bool on) { add(QStringLiteral("next:%1").arg(on)); });
        QObject::connect(w, &TNoxPluginWidget::enableBack, w,
                         [add](bool on) { add(QStringLiteral("back:%1").arg(on)); });
        QObject::connect(w, &TNoxPluginWidget::enableCancel, w,
                         [add](bool on) { add(QStringLiteral("cancel:%1").arg(on)); });
        QObject::connect(w, &TNoxPluginWidget::titleChange, w,
                         [add](const QString &t) { add(QStringLiteral("title:") + t); });
        QObject::connect(w, &TNoxPluginWidget::imageChange, w, [add](const QString &i) {
            // A null image is written as <null> so that it differs from an empty one, e.g. a task
            // without a side-bar image gives image:<null>.
            add(i.isNull() ? QStringLiteral("image:<null>") : QStringLiteral("image:") + i);
        });
        QObject::connect(w, &TNoxPluginWidget::background, w,
                         [add](bool on) { add(QStringLiteral("background:%1").arg(on)); });
        QObject::connect(w, &TNoxPluginWidget::progBegin, w, [add] { add(QStringLiteral("progBegin")); });
        QObject::connect(w, &TNoxPluginWidget::progEnd, w, [add] { add(QStringLiteral("progEnd")); });
        QObject::connect(w, &TNoxPluginWidget::progMessage, w,
                         [add](const QString &m) { add(QStringLiteral("progMessage:") + m); });
        QObject::connect(w, &TNoxPluginWidget::progRange, w,
                         [add](int a, int b) { add(QStringLiteral("progRange:%1,%2").arg(a).arg(b)); });
        QObject::connect(w, &TNoxPluginWidget::progUpdate, w,
                         [add](int p) { add(QStringLiteral("progUpdate:%1").arg(p)); });
        QObject::connect(w, &TNoxPluginWidget::shutdown, w, [add] { add(QStringLiteral("shutdown")); });
        // The button is written as its number: NextButton appears as caption:3:Done in the
        // pass-through test.
        QObject::connect(w, &TNoxPluginWidget::buttonCaption, w,
                         [add](int b, const QString &c) { add(QStringLiteral("caption:%1:%2").arg(b).arg(c)); });
    }

    ScriptedAction *task(const QString &name, int priority, ScriptedPlugin *owner = nullptr)
    {
        // Tasks go to the wizard's plug-in unless another owner is given; each one writes to this
        // wizard's call log, and updatePriority() sets the priority given here.
        return new ScriptedAction(owner ? owner : plugin, name, &log, priority);
    }

    // "home", a page's name, or "none".
    QString shown() const
    {
        // none when the widget shows no page.
        TNoxPluginPage *page = widget->shownPage();
        if (!page)
            return QStringLiteral("none");
        // The home page is named by its role rather than its object name, because the tests
        // compare with home.
        return page == widget->homePage() ? QStringLiteral("home") : page->objectName();
    }

    int count(const QString &event) const { return int(events.count(event)); }
    QStringList only(const QString &prefix) const { return entriesStartingWith(events, prefix); }
    // A null text when no event has the prefix, which callers check with isEmpty().
    QString last(const QString &prefix) const
    {
        const QStringList all = only(prefix);
        return all.isEmpty() ? QString() : all.last();
    }

    // Waits (with a generous bound) until the home page has finished n searches in all.
    bool searched(int n) const
    {
        // Counts the progEnd entries in events, so clearing events starts the count again: after a
        // clear, searched(1) waits for the next search. qWaitFor runs the event loop while it
        // waits and gives false after 10 seconds.
        return QTest::qWaitFor([&] { return count(QStringLiteral("progEnd")) >= n; }, 10000);
    }
    // Shows the home page as the main window does and lets its first search run.
    bool start()
    {
        widget->showHomePage();
        // One more than the searches already recorded, e.g. 1 for a fresh wizard, so an earlier
        // search cannot satisfy the wait.
        return searched(count(QStringLiteral("progEnd")) + 1);
    }
    // Lets pending timers and events run for a while, for checks that nothing more happens.
    static void drain() { QTest::qWait(50); }

    // Chooses the first task of the home page's list and presses Next.
    void enterFirstTask()
    {
        // Choosing the row makes the task current and enables Next, which next() needs before it
        // starts the task.
        child<QListWidget>("lbTasks")->setCurrentRow(0);
        widget->next();
    }

    // Looks up a child of the widget by object name and type; null when there is none.
    template<typename T> T *child(const char *name) const { return widget->findChild<T *>(QString::fromLatin1(name)); }
    QStringList listed() const
    {
        QStringList out;
        auto *list = child<QListWidget>("lbTasks");
        // The texts in list order, which is the order the home page gave the tasks.
        for (int i = 0; i < list->count(); ++i)
            out.append(list->item(i)->text());
        return out;
    }

    // Written by the scripted actions and pages as call:name, separate from events, which holds
    // the widget's signals.
    CallLog log;
    QStringList events;
    // The statuses passed to the exit handler, in order.
    QList<int> exits;
    TNoxPluginManager *manager = nullptr;
    TNoxPluginWidget *widget = nullptr;
    ScriptedPlugin *plugin = nullptr;
};

class WizardWidgetTest : public RegistryFixture
{
protected:
    // The registry fixture goes first so that the registry points at the test's own database
    // before any wizard object exists; the application must exist before the widget is made.
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ensureApplication();
        wizard = std::make_unique<Wizard>();
    }
    void TearDown() override
    {
        // The wizard is deleted while the fixture's registry is still in place.
        wizard.reset();
        RegistryFixture::TearDown();
    }
    std::unique_ptr<Wizard> wizard;
};

} // namespace

TEST_F(WizardWidgetTest, TheHomePageIsStackedFirstWithoutActionOrName)
{
    TNoxHomePage *home = wizard->widget->homePage();
    // The home page's frame is the one the widget holds for the home page's id.
    EXPECT_EQ(wizard->widget->pageFrame(home->pageId()), home->frame());
    EXPECT_EQ(wizard->shown(), QStringLiteral("home"));
    EXPECT_EQ(home->action(), nullptr);
    EXPECT_EQ(home->paramName(), QStringLiteral("/"));
    EXPECT_EQ(home->manager(), wizard->manager);
    EXPECT_EQ(home->title(), QStringLiteral("Welcome to the Kavix Orvane Wizard"));
    // Off because Wizard passed false to setManager.
    EXPECT_FALSE(wizard->widget->loadsPlugins());
}

TEST_F(WizardWidgetTest, TheTaskListFallsBackThroughThePriorityLevels)
{
    // Each case: the task priorities, the threshold the home page settles on, the tasks listed,
    // the level button checked (0 urgent, 1 recommended, 2 all) and which buttons are enabled.
    // E.g. {10000, 9999} settles at 10000 and lists T0 alone, so a priority equal to the threshold
    // is listed; {500} falls all the way to the all level at 1000 and still lists nothing.
    const struct
    {
        std::vector<int> priorities;
        int threshold;
        QStringList listed;
        int checked;
        std::array<bool, 3> enabled;
        QString text;
    } cases[] = {
        {{20000, 6000}, 10000, {"T0"}, 0, {true, true, true}, kUrgentText},
        {{10000, 9999}, 10000, {"T0"}, 0, {true, true, true}, kUrgentText},
        {{6000, 200}, 5000, {"T0"}, 1, {false, true, true}, kRecommendedText},
        {{1000, 3000, 999}, 1000, {"T0", "T1"}, 2, {false, false, true}, kAllText},
        {{500}, 1000, {}, 2, {false, false, true}, kAllText},
        {{}, 1000, {}, 2, {false, false, true}, kAllText},
    };
    // Indexed like checked and enabled.
    const char *buttons[] = {"rbUrgent", "rbRecom", "rbAll"};
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(index++);
        // A wizard of its own for each case, so tasks and recorded events do not carry over.
        Wizard w;
        for (size_t i = 0; i < c.priorities.size(); ++i)
            w.task(QStringLiteral("T%1").arg(i), c.priorities[i]);
        ASSERT_TRUE(w.start());
        EXPECT_EQ(w.widget->homePage()->priority(), c.threshold);
        EXPECT_EQ(w.listed(), c.listed);
        EXPECT_EQ(w.widget->taskCount(), c.listed.size());
        // Only the level reached is checked, and the buttons above it are disabled, e.g. a
        // fall-back to recommended disables rbUrgent alone.
        for (int id = 0; id < 3; ++id) {
            auto *button = w.child<QAbstractButton>(buttons[id]);
            EXPECT_EQ(button->isChecked(), id == c.checked) << buttons[id];
            EXPECT_EQ(button->isEnabled(), c.enabled[id]) << buttons[id];
        }
        EXPECT_EQ(w.child<QLabel>("mainLabel")->text(), c.text);
        // Nothing is selected, so Next stays off; the window is shown after the search.
        EXPECT_EQ(w.widget->homePage()->currentTask(), nullptr);
        EXPECT_EQ(w.last(QStringLiteral("next:")), QStringLiteral("next:0"));
        EXPECT_EQ(w.last(QStringLiteral("background:")), QStringLiteral("background:0"));
        // The welcome title is emitted exactly once in all.
        EXPECT_EQ(w.count(QStringLiteral("title:Welcome to the Kavix Orvane Wizard")), 1);
        EXPECT_EQ(w.shown(), QStringLiteral("home"));
    }
}

TEST_F(WizardWidgetTest, APluginTextReplacesTheExplanationInBoldRed)
{
    wizard->task(QStringLiteral("T0"), 20000);
    wizard->plugin->info = QStringLiteral("Read this first.");
    ASSERT_TRUE(wizard->start());
    auto *label = wizard->child<QLabel>("mainLabel");
    // The plug-in's text takes the place of the level's explanation.
    EXPECT_EQ(label->text(), QStringLiteral("Read this first."));
    EXPECT_TRUE(label->font().bold());
    EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::Window), QColor(Qt::white));

    // With the text cleared, a new search started by another level brings back the explanation;
    // searched(2) counts the first search too, since events were not cleared.
    wizard->plugin->info.clear();
    wizard->child<QAbstractButton>("rbAll")->click();
    ASSERT_TRUE(wizard->searched(2));
    EXPECT_EQ(label->text(), kAllText);
    EXPECT_FALSE(label->font().bold());
}

TEST_F(WizardWidgetTest, ChoosingATaskMakesItCurrentAndNextStartsIt)
{
    ScriptedAction *t0 = wizard->task(QStringLiteral("T0"), 20000);
    ScriptedAction *t1 = wizard->task(QStringLiteral("T1"), 20000);
    t1->setTitle(QStringLiteral("Second task"));
    t1->setSideBarImage(QStringLiteral("second.png"));
    t0->page(QStringLiteral("A1"));
    t1->page(QStringLiteral("B1"));
    ASSERT_TRUE(wizard->start());
    ASSERT_EQ(wizard->listed(), (QStringList{"T0", "T1"}));

    wizard->events.clear();
    // Choosing a row makes the action current at once, before any Next.
    wizard->child<QListWidget>("lbTasks")->setCurrentRow(1);
    EXPECT_EQ(wizard->manager->currentAction(), t1);
    EXPECT_EQ(wizard->child<QLabel>("taskDescription")->text(), QStringLiteral("About T1"));
    // Title, then image, then Next on, in that order.
    EXPECT_EQ(wizard->events, (QStringList{"title:Second task", "image:second.png", "next:1"}));

    wizard->events.clear();
    // -1 clears the choice: the description asks for a task and Next goes off.
    wizard->widget->selectTask(-1);
    EXPECT_EQ(wizard->child<QLabel>("taskDescription")->text(), QStringLiteral("Please select a task"));
    EXPECT_EQ(wizard->events, QStringList{"next:0"});

    // A task without title shows the wizard's welcome and no side-bar image.
    wizard->events.clear();
    wizard->child<QListWidget>("lbTasks")->setCurrentRow(0);
    EXPECT_EQ(wizard->events, (QStringList{"title:Welcome to the Orvane Wizard", "image:<null>", "next:1"}));

    // Starts the chosen task: its first page is shown and prepared once.
    wizard->widget->next();
    EXPECT_EQ(wizard->shown(), QStringLiteral("A1"));
    EXPECT_EQ(wizard->manager->currentAction(), t0);
    EXPECT_EQ(wizard->log.only(QStringLiteral("showing")), QStringList{"showing:A1"});
}

TEST_F(WizardWidgetTest, ATaskOfPriority50000StartsAtOnceAndOnlyOnce)
{
    // Both are at or above the automatic priority; only the first listed starts, and the second
    // never runs, so Q1 is never prepared.
    ScriptedAction *first = wizard->task(QStringLiteral("First"), 60000);
    ScriptedAction *second = wizard->task(QStringLiteral("Second"), 50000);
    first->page(QStringLiteral("P1"), "P2");
    first->page(QStringLiteral("P2"));
    second->page(QStringLiteral("Q1"));

    // Two requests for a search in one turn of the event loop join into one.
    wizard->widget->showHomePage();
    // A second request right after the first; the single updatePriority:First below shows that
    // they joined into one search.
    wizard->widget->findTasks();
    // The automatic start comes through the event loop, so the test waits for P1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->shown() == QStringLiteral("P1"); }, 10000));
    // Time for any second start or search to show up before the counts are checked.
    Wizard::drain();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
    EXPECT_EQ(wizard->manager->currentAction(), first);
    EXPECT_EQ(wizard->log.count(QStringLiteral("updatePriority:First")), 1);
    EXPECT_EQ(wizard->log.count(QStringLiteral("showing:P1")), 1);
    EXPECT_EQ(wizard->log.count(QStringLiteral("prepare:Q1")), 0);
    // The started task stays listed beside the other.
    EXPECT_EQ(wizard->listed(), (QStringList{"First", "Second"}));
}

TEST_F(WizardWidgetTest, TheLevelButtonsSearchOnlyWhenTheLevelChanges)
{
    wizard->task(QStringLiteral("T0"), 6000);
    wizard->task(QStringLiteral("T1"), 1500);
    ASSERT_TRUE(wizard->start());
    // T0 at 6000 makes the home page settle at the recommended level, 5000.
    ASSERT_EQ(wizard->widget->homePage()->priority(), 5000);

    // Level 1 is the recommended level already shown, so no search runs and updatePriority:T0
    // stays at 1.
    wizard->widget->setPriority(1);
    Wizard::drain();
    EXPECT_EQ(wizard->log.count(QStringLiteral("updatePriority:T0")), 1);
    EXPECT_TRUE(wizard->child<QAbstractButton>("rbRecom")->isChecked());

    // A different level searches again, and T1 at 1500 is listed now.
    wizard->child<QAbstractButton>("rbAll")->click();
    ASSERT_TRUE(wizard->searched(2));
    EXPECT_EQ(wizard->log.count(QStringLiteral("updatePriority:T0")), 2);
    EXPECT_EQ(wizard->listed(), (QStringList{"T0", "T1"}));
    EXPECT_TRUE(wizard->child<QAbstractButton>("rbAll")->isChecked());
}

TEST_F(WizardWidgetTest, TheSearchReportsItsProgress)
{
    // Twelve tasks, two more than the range of 10 that the search first announces.
    for (int i = 0; i < 12; ++i)
        wizard->task(QStringLiteral("T%1").arg(i), 20000);
    ASSERT_TRUE(wizard->start());
    QStringList expected{"progBegin", "progMessage:Updating task list...", "progRange:0,10"};
    // Each task gives one position; past 10 the range grows to the position first, e.g.
    // progRange:0,11 then progUpdate:11.
    for (int i = 1; i <= 12; ++i) {
        if (i > 10)
            expected.append(QStringLiteral("progRange:0,%1").arg(i));
        expected.append(QStringLiteral("progUpdate:%1").arg(i));
    }
    expected.append(QStringLiteral("progEnd"));
    EXPECT_EQ(wizard->only(QStringLiteral("prog")), expected);

    // The next search starts from the count of the last one; fall-back passes add up.
    for (TNoxPluginAction *action : wizard->plugin->actions())
        static_cast<ScriptedAction *>(action)->scriptedPriority = 0;
    wizard->events.clear();
    wizard->widget->findTasks();
    ASSERT_TRUE(wizard->searched(1));
    const QStringList ranges = wizard->only(QStringLiteral("progRange"));
    ASSERT_FALSE(ranges.isEmpty());
    // Three passes over 12 tasks: the range starts at the last count, 12, and the positions run on
    // to 36 instead of starting again at each pass.
    EXPECT_EQ(ranges.first(), QStringLiteral("progRange:0,12"));
    EXPECT_EQ(ranges.last(), QStringLiteral("progRange:0,36"));
    EXPECT_EQ(wizard->last(QStringLiteral("progUpdate")), QStringLiteral("progUpdate:36"));
}

// Walks of a task through the widget: each step presses Next or Back and names the page then shown.
TEST_F(WizardWidgetTest, NextAndBackMoveBetweenTheHomePageAndTheTaskPages)
{
    // Each walk: the task's pages as name, the names of its following pages, prepare()'s answer,
    // whether a refusal posts the following pages, and whether the page is implicit; then the keys
    // pressed and the page shown after each. E.g. in the implicit walk Back from P3 skips P2 and
    // shows P1.
    const struct
    {
        const char *title;
        std::vector<std::tuple<const char *, const char *, bool, bool, bool>>
            pages;         // name, names, accepts, posts, implicit
        const char *steps; // n / b
        QStringList shown;
    } walks[] = {
        {"first page refuses",
         {{"P1", "P2", false, false, false}, {"P2", nullptr, true, false, false}},
         "nn",
         {"home", "home"}},
        {"first page refuses and posts its successors",
         {{"P1", "P2", false, true, false}, {"P2", nullptr, true, false, false}},
         "nb",
         {"P2", "home"}},
        {"two passes through refusing pages",
         {{"P1", "A;B", true, false, false},
          {"A", "D", false, true, false},
          {"B", nullptr, false, false, false},
          {"D", nullptr, true, false, false}},
         "nnbn",
         {"P1", "D", "P1", "D"}},
        {"implicit page skipped by Back",
         {{"P1", "P2", true, false, false}, {"P2", "P3", true, false, true}, {"P3", nullptr, true, false, false}},
         "nnnbb",
         {"P1", "P2", "P3", "P1", "home"}},
        {"back to the first page and home",
         {{"P1", "P2", true, false, false}, {"P2", "P3", true, false, false}, {"P3", nullptr, true, false, false}},
         "nnnbbbbn",
         {"P1", "P2", "P3", "P2", "P1", "home", "home", "P1"}},
    };
    for (const auto &walk : walks) {
        SCOPED_TRACE(walk.title);
        Wizard w;
        // 20000 lists the task without starting it by itself.
        ScriptedAction *task = w.task(QStringLiteral("Task"), 20000);
        for (const auto &[name, names, accepts, posts, implicit] : walk.pages) {
            ScriptedPage *page = task->page(QString::fromLatin1(name), names);
            page->accepts = accepts;
            page->postsWhenRefusing = posts;
            page->setImplicit(implicit);
        }
        ASSERT_TRUE(w.start());
        // Chosen, not started: the walk's first n starts it.
        w.child<QListWidget>("lbTasks")->setCurrentRow(0);
        QStringList shown;
        for (const char *step = walk.steps; *step; ++step) {
            w.events.clear();
            if (*step == 'n')
                w.widget->next();
            else
                w.widget->back();
            shown.append(w.shown());
            // Back is on exactly while a task page is shown.
            const QString back = w.last(QStringLiteral("back:"));
            // Steps that emit no back event are not checked.
            if (!back.isEmpty()) {
                EXPECT_EQ(back, shown.last() == QStringLiteral("home") ? "back:0" : "back:1");
            }
            // Returning home searches again; the Next that follows needs the task chosen again.
            if (shown.last() == QStringLiteral("home") && w.count(QStringLiteral("progBegin"))) {
                ASSERT_TRUE(w.searched(1));
                w.child<QListWidget>("lbTasks")->setCurrentRow(0);
            }
        }
        EXPECT_EQ(shown, walk.shown);
    }
}

// Back is offered only where it leads somewhere: not on the first page of a task that started by
// itself (its home page would start it again), and not once the task is finished.
TEST_F(WizardWidgetTest, BackIsOnlyOfferedWhereItLeadsSomewhere)
{
    const struct
    {
        const char *title;
        int priority;    // 50000 starts the task by itself
        int nexts;       // Next presses after the task's first page is shown
        bool finishOnP2; // the task is marked finished before P2 is reached (as the list page does)
        const char *shown;
        const char *back;
    } cases[] = {
        {"first page of a task that started by itself", 50000, 0, false, "P1", "back:0"},
        {"its second page", 50000, 1, false, "P2", "back:1"},
        {"first page of a task chosen on the home page", 20000, 0, false, "P1", "back:1"},
        {"a page after the task finished", 50000, 1, true, "P2", "back:0"},
        {"after returning to a page by Back", 50000, 2, false, "P2", "back:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        Wizard w;
        ScriptedAction *task = w.task(QStringLiteral("Task"), c.priority);
        task->page(QStringLiteral("P1"), "P2");
        task->page(QStringLiteral("P2"), "P3");
        task->page(QStringLiteral("P3"));
        ASSERT_TRUE(w.start());
        // Tasks below the automatic priority are started by hand.
        if (c.priority < TNoxHomePage::AutomaticPriority)
            w.enterFirstTask();
        // An automatic start comes from the event loop, so both kinds wait for P1.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shown() == QStringLiteral("P1"); }, 10000));
        if (c.finishOnP2)
            task->setFinish(true);
        // At most one Next here; the case with two does Next, then Next and Back, and ends on P2
        // reached by Back.
        for (int i = 0; i < c.nexts && i < 1; ++i)
            w.widget->next();
        if (c.nexts == 2) {
            w.widget->next();
            w.widget->back();
        }
        EXPECT_EQ(w.shown(), QString::fromLatin1(c.shown));
        EXPECT_EQ(w.last(QStringLiteral("back:")), QString::fromLatin1(c.back));
    }
}

TEST_F(WizardWidgetTest, ALastPageWithFinishShutsDownOnceFromTheEventLoop)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"));
    p1->setLastPage(true);
    task->setFinish(true);
    ASSERT_TRUE(wizard->start());
    wizard->child<QListWidget>("lbTasks")->setCurrentRow(0);

    wizard->events.clear();
    wizard->widget->next();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));
    EXPECT_EQ(wizard->count(QStringLiteral("next:1")), 1); // entering a last page enables Next once
    // A refresh does not enable Next a second time.
    wizard->widget->refreshButtons();
    EXPECT_EQ(wizard->count(QStringLiteral("next:1")), 1);

    wizard->log.entries.clear();
    wizard->widget->next();
    EXPECT_EQ(wizard->count(QStringLiteral("shutdown")), 0); // not from inside the slot
    // The action relaxes before its page, after the page has been hidden and committed.
    EXPECT_EQ(wizard->log.entries, (QStringList{"hiding:P1", "commit:P1", "relax:Task", "relax:P1"}));
    // Presses after the finishing Next change nothing: P1 is neither shown nor hidden again.
    wizard->widget->next();
    wizard->widget->back();
    // The shutdown arrives from the event loop, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->count(QStringLiteral("shutdown")) > 0; }, 10000));
    Wizard::drain();
    // Exactly once, however many presses followed.
    EXPECT_EQ(wizard->count(QStringLiteral("shutdown")), 1);
    EXPECT_TRUE(wizard->widget->shutdownPending());
    // Counts since the log was cleared, so a 0 means P1 was never shown again.
    EXPECT_EQ(wizard->log.count(QStringLiteral("showing:P1")), 0);
    EXPECT_EQ(wizard->log.count(QStringLiteral("hiding:P1")), 1);
}

TEST_F(WizardWidgetTest, ALastPageWithoutFinishReturnsHomeAtTheUrgentLevel)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 6000);
    task->page(QStringLiteral("P1"))->setLastPage(true);
    ASSERT_TRUE(wizard->start());
    // T0 at 6000 makes the home page settle at the recommended level, 5000.
    ASSERT_EQ(wizard->widget->homePage()->priority(), 5000);
    wizard->enterFirstTask();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));

    wizard->events.clear();
    wizard->widget->next();
    EXPECT_EQ(wizard->shown(), QStringLiteral("home"));
    // The home page offers no Back.
    EXPECT_EQ(wizard->last(QStringLiteral("back:")), QStringLiteral("back:0"));
    ASSERT_TRUE(wizard->searched(1));
    Wizard::drain();
    // One search, from the urgent level down again.
    EXPECT_EQ(wizard->count(QStringLiteral("progEnd")), 1);
    // Two updates in all: the first search and the one after the return, which starts again at the
    // urgent level and falls to 5000.
    EXPECT_EQ(wizard->log.count(QStringLiteral("updatePriority:Task")), 2);
    EXPECT_EQ(wizard->widget->homePage()->priority(), 5000);
    // Urgent stays disabled after the fall-back.
    EXPECT_FALSE(wizard->child<QAbstractButton>("rbUrgent")->isEnabled());
    EXPECT_EQ(wizard->count(QStringLiteral("shutdown")), 0);
    // Nothing is chosen after the search: Next is off, so the last task does not start again.
    EXPECT_EQ(wizard->widget->homePage()->currentTask(), nullptr);
    EXPECT_EQ(wizard->last(QStringLiteral("next:")), QStringLiteral("next:0"));
}

TEST_F(WizardWidgetTest, ReturningHomeWithAnAutomaticTaskStartsItOnce)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 50000);
    task->page(QStringLiteral("P1"))->setLastPage(true);
    ASSERT_TRUE(wizard->start());
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));

    wizard->widget->next(); // finish clear: home, which starts the task again
    // Two searches: the first one and the one after the return.
    ASSERT_TRUE(wizard->searched(2));
    Wizard::drain();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
    EXPECT_EQ(wizard->count(QStringLiteral("progEnd")), 2);
    // Shown at each start, but hidden only by the Next that finished the task.
    EXPECT_EQ(wizard->log.count(QStringLiteral("showing:P1")), 2);
    EXPECT_EQ(wizard->log.count(QStringLiteral("hiding:P1")), 1);
}

TEST_F(WizardWidgetTest, APageShownAgainKeepsItsFrame)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"));
    ASSERT_TRUE(wizard->start());
    wizard->enterFirstTask();
    TNoxFrame *frame = p1->frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(wizard->widget->pageFrame(p1->pageId()), frame);
    EXPECT_EQ(frame->page(), p1);
    EXPECT_EQ(frame->frameStyle(), int(QFrame::Panel | QFrame::Raised));

    // Back from the task's first page goes home and searches again.
    wizard->widget->back();
    ASSERT_TRUE(wizard->searched(2));
    wizard->enterFirstTask();
    // The same frame, and build() ran only once: the page was only shown again.
    EXPECT_EQ(p1->frame(), frame);
    EXPECT_EQ(wizard->log.count(QStringLiteral("build:P1")), 1);
    EXPECT_EQ(wizard->log.count(QStringLiteral("showing:P1")), 2);

    // Frames removed from the stack are built afresh when their page comes again.
    wizard->widget->clearStack();
    EXPECT_EQ(wizard->shown(), QStringLiteral("home"));
    // Only the home page's frame is left in the stack.
    EXPECT_EQ(wizard->widget->count(), 1);
    EXPECT_EQ(p1->frame(), nullptr);
    // Shown directly, not through Next, and a new frame is built for it.
    wizard->widget->showPage(p1);
    EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
    EXPECT_EQ(wizard->log.count(QStringLiteral("build:P1")), 2);
}

TEST_F(WizardWidgetTest, ShowingAPageEmitsItsTitleAndImage)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"));
    // Runs of spaces are reduced and the ends trimmed, as the expected title:First page shows.
    p1->setTitle(QStringLiteral("  First   page "));
    // The image is found through this key among the plug-in's parameters.
    p1->setSideBarImageKey(QStringLiteral("side"));
    wizard->plugin->setParameter(QStringLiteral("side"), QStringLiteral("first.png"));
    ASSERT_TRUE(wizard->start());
    wizard->child<QListWidget>("lbTasks")->setCurrentRow(0);
    wizard->events.clear();
    wizard->widget->next();
    // Back comes on first, since a task page is now shown.
    EXPECT_EQ(wizard->events, (QStringList{"back:1", "title:First page", "image:first.png"}));
}

TEST_F(WizardWidgetTest, SetManagerConnectsOnceAndLoadsOnlyWhenAsked)
{
    CountingManager first;
    CountingManager second;
    TNoxPluginWidget widget;
    int messages = 0;
    QObject::connect(&widget, &TNoxPluginWidget::progMessage, &widget, [&messages] { ++messages; });

    // The same manager twice: loaded once, and its signals connected once, since one message
    // counts one.
    widget.setManager(&first, true);
    widget.setManager(&first, true);
    EXPECT_EQ(first.loads, 1);
    EXPECT_TRUE(widget.loadsPlugins());
    first.progressMessage(QStringLiteral("x"));
    EXPECT_EQ(messages, 1);

    // Switching cuts the first manager off; the second, given false, is not loaded.
    widget.setManager(&second, false);
    EXPECT_EQ(second.loads, 0);
    EXPECT_FALSE(widget.loadsPlugins());
    first.progressMessage(QStringLiteral("x"));
    EXPECT_EQ(messages, 1);
    second.progressMessage(QStringLiteral("x"));
    EXPECT_EQ(messages, 2);
}

TEST_F(WizardWidgetTest, TheManagersReportsPassThrough)
{
    TNoxPluginManager *m = wizard->manager;
    m->progressBegin();
    m->progressMessage(QStringLiteral("working"));
    m->progressRange(3, 9);
    m->progressUpdate(4);
    m->progressEnd();
    m->enableNext(true);
    m->enableBack(false);
    // NextButton is written as 3 in the caption event.
    m->changeButtonCaption(TNoxPluginManager::NextButton, QStringLiteral("Done"));
    m->doShutdown();
    EXPECT_EQ(wizard->events, (QStringList{"progBegin", "progMessage:working", "progRange:3,9", "progUpdate:4",
                                           "progEnd", "next:1", "back:0", "caption:3:Done", "shutdown"}));
}

// While the wizard is visible, positions that come faster than a screen shows them are held back:
// never more than one per interval, and the latest always shown (when the time is up, before any
// other progress signal, at the range's end), so the bar ends on the real position.
TEST_F(WizardWidgetTest, AVisibleWizardPassesProgressOnAtMostEveryFewMilliseconds)
{
    // The interval that the bound below assumes between relayed positions.
    constexpr int kIntervalMs = 10;
    TNoxPluginManager *m = wizard->manager;
    // Holding back applies only while the widget is visible.
    wizard->widget->show();
    ASSERT_TRUE(wizard->widget->isVisible());
    m->progressRange(0, 1000);
    QElapsedTimer clock;
    clock.start();
    // 999 positions as fast as the loop runs.
    for (int position = 1; position < 1000; ++position)
        m->progressUpdate(position);
    const qint64 elapsed = clock.elapsed();
    const QStringList relayed = wizard->only(QStringLiteral("progUpdate"));
    ASSERT_FALSE(relayed.isEmpty());
    // The first position after the range is relayed at once.
    EXPECT_EQ(relayed.first(), QStringLiteral("progUpdate:1"));
    // At most one per full interval plus the first, e.g. 25 ms allows 3.
    EXPECT_LE(relayed.size(), elapsed / kIntervalMs + 1);
    // Some of the positions were held back.
    EXPECT_LT(relayed.size(), 999);

    // Held back: the latest position comes before the message, and an unchanged range holds nothing.
    m->progressRange(0, 1000);
    m->progressMessage(QStringLiteral("next"));
    EXPECT_EQ(wizard->events.mid(wizard->events.size() - 3),
              (QStringList{"progRange:0,1000", "progUpdate:999", "progMessage:next"}));

    // What happens after a held position, and the events expected at the end of the record.
    struct Case
    {
        const char *name;
        std::function<void()> after;
        QStringList tail;
    };
    const Case cases[] = {
        {"the time is up", [] {}, {"progUpdate:7"}},
        {"a range of other bounds", [m] { m->progressRange(0, 2000); }, {"progUpdate:7", "progRange:0,2000"}},
        {"the end", [m] { m->progressEnd(); }, {"progUpdate:7", "progEnd"}},
        {"cancel", [this] { wizard->widget->cancel(); }, {"progUpdate:7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m->progressRange(0, 1000);
        // 7 comes right after 6, so at least 7 is held back; each way must still deliver it.
        m->progressUpdate(6);
        m->progressUpdate(7);
        c.after();
        // Waits until 7 arrives, whatever releases it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return wizard->only(QStringLiteral("progUpdate")).last() == QStringLiteral("progUpdate:7"); }, 5000));
        // Compared by the tail: 7 comes before the range or end that released it, and last after
        // cancel.
        EXPECT_EQ(wizard->events.mid(wizard->events.size() - c.tail.size()), c.tail);
    }

    // The range's end is shown at once, however soon it comes, and so is the first position after
    // begin or in a range of other bounds.
    m->progressRange(0, 1000);
    m->progressUpdate(8);
    // 1000 is the range's end and is relayed at once, even right after 8.
    m->progressUpdate(1000);
    EXPECT_EQ(wizard->events.last(), QStringLiteral("progUpdate:1000"));
    // Other bounds: 9 is relayed at once.
    m->progressRange(0, 500);
    m->progressUpdate(9);
    EXPECT_EQ(wizard->events.last(), QStringLiteral("progUpdate:9"));
    m->progressBegin();
    m->progressUpdate(10);
    EXPECT_EQ(wizard->events.last(), QStringLiteral("progUpdate:10"));
}

TEST_F(WizardWidgetTest, AShownPagesSignalsReachTheWidgetAndALeftPagesDoNot)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"), "P2");
    ScriptedPage *p2 = task->page(QStringLiteral("P2"));
    ASSERT_TRUE(wizard->start());
    wizard->enterFirstTask();

    wizard->events.clear();
    // Signals of the shown page are passed on in the order they were sent.
    emit p1->enableNext(false);
    emit p1->enableBack(true);
    emit p1->enableCancel(false);
    emit p1->background(true);
    EXPECT_EQ(wizard->events, (QStringList{"next:0", "back:1", "cancel:0", "background:1"}));

    emit p1->moveNext(); // as a press of Next
    EXPECT_EQ(wizard->shown(), QStringLiteral("P2"));
    wizard->events.clear();
    // P1 has been left, so its signal no longer reaches the widget.
    emit p1->background(false);
    EXPECT_TRUE(wizard->events.isEmpty());
    // P2's moveBack acts as a press of Back.
    emit p2->moveBack();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
}

TEST_F(WizardWidgetTest, APageThatFindsNoSuccessorStaysConnected)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"));
    ASSERT_TRUE(wizard->start());
    wizard->enterFirstTask();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));

    // P1 names no following page: it stays shown and is not shown again, though it was committed
    // once.
    wizard->widget->next();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
    wizard->events.clear();
    // Still connected: its signal is passed on.
    emit p1->background(false);
    EXPECT_EQ(wizard->events, QStringList{"background:0"});
    EXPECT_EQ(wizard->log.count(QStringLiteral("showing:P1")), 1);
    EXPECT_EQ(wizard->log.count(QStringLiteral("commit:P1")), 1);

    // Back on the home page has no history to go to: the home page stays connected.
    wizard->widget->back();
    // The first Back went home from P1 and started a search; events were cleared, so 1.
    ASSERT_TRUE(wizard->searched(1));
    // The second Back is pressed on the home page itself.
    wizard->widget->back();
    EXPECT_EQ(wizard->shown(), QStringLiteral("home"));
    wizard->events.clear();
    emit wizard->widget->homePage()->enableNext(true);
    EXPECT_EQ(wizard->events, QStringList{"next:1"});
}

TEST_F(WizardWidgetTest, AVetoedMoveKeepsThePageItLeft)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"), "P2");
    task->page(QStringLiteral("P2"));
    ASSERT_TRUE(wizard->start());
    wizard->enterFirstTask();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));
    // A direct connection sets veto before the move is decided; every move is vetoed.
    QObject::connect(
        wizard->manager, &TNoxPluginManager::changing, wizard->manager,
        [](TNoxPluginPage *, TNoxPluginPage *&, bool, bool &veto) { veto = true; }, Qt::DirectConnection);

    for (int press = 0; press < 2; ++press) {
        if (press == 0)
            wizard->widget->next();
        else
            wizard->widget->back();
        EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
        EXPECT_EQ(wizard->manager->currentPage(), p1);
        // The history is unchanged: still only its single null entry.
        EXPECT_EQ(wizard->manager->history(), QList<TNoxPluginPage *>{nullptr});
        wizard->events.clear();
        // P1 stays connected after a vetoed move.
        emit p1->enableCancel(true);
        EXPECT_EQ(wizard->events, QStringList{"cancel:1"});
    }
    EXPECT_EQ(wizard->log.count(QStringLiteral("showing:P2")), 0);
}

TEST_F(WizardWidgetTest, AnUnresolvablePagePathEndsTheProgram)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    // The path's first part names no action of the wizard.
    ScriptedPage *p1 = task->page(QStringLiteral("P1"), "Nope.P2");
    ASSERT_TRUE(wizard->start());
    wizard->enterFirstTask();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));

    // Catches from here on, so only the messages of this Next are compared.
    MessageCatcher catcher;
    wizard->widget->next();
    // The exit handler records status 1 instead of the process ending.
    EXPECT_EQ(wizard->exits, QList<int>{1});
    EXPECT_EQ(catcher.criticals, QStringList{"Could not find action Nope.P2 in findPage"});
    // No override cursor is left set.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The same from the event loop: a page's deferred work moving on.
    p1->onWork = [](ScriptedPage *page) { emit page->moveNext(); };
    // Starts P1's work slot through the deferred path, so its moveNext comes from the event loop.
    p1->progressBegin("1work()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->exits.size() == 2; }, 10000));
    EXPECT_EQ(wizard->exits, (QList<int>{1, 1}));
}

TEST_F(WizardWidgetTest, ATwoPageTaskRunsFromTheHomePageToShutdown)
{
    // 50000: the task starts by itself once the home page has searched.
    ScriptedAction *task = wizard->task(QStringLiteral("Install"), 50000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"), "P2");
    ScriptedPage *p2 = task->page(QStringLiteral("P2"));
    p2->setLastPage(true);
    // Each page starts its work from the event loop when shown and moves on when it is done.
    for (ScriptedPage *page : {p1, p2}) {
        page->onShowing = [](ScriptedPage *p) {
            emit p->background(false);
            p->progressBegin("1work()");
        };
        // On the last page the task is marked finished before moving on, so that its Next ends in
        // shutdown rather than a return home.
        page->onWork = [task](ScriptedPage *p) {
            p->progressEnd();
            if (p->isLastPage())
                task->setFinish(true);
            emit p->moveNext();
        };
    }

    QEventLoop loop;
    // Ends the loop with 0 at shutdown; 2 means the bound ran out.
    QObject::connect(wizard->widget, &TNoxPluginWidget::shutdown, &loop, [&loop] { loop.exit(0); });
    QTimer::singleShot(20000, &loop, [&loop] { loop.exit(2); }); // a bound, not a measurement
    wizard->widget->showHomePage();
    ASSERT_EQ(loop.exec(), 0);

    // The whole run in order: the action relaxes before its pages, after the last commit.
    EXPECT_EQ(wizard->log.entries,
              (QStringList{"updatePriority:Install", "initialize:Install", "prepare:P1", "build:P1", "showing:P1",
                           "work:P1", "hiding:P1", "commit:P1", "prepare:P2", "build:P2", "showing:P2", "work:P2",
                           "hiding:P2", "commit:P2", "relax:Install", "relax:P1", "relax:P2"}));
    EXPECT_EQ(wizard->only(QStringLiteral("title:")),
              (QStringList{"title:Welcome to the Kavix Orvane Wizard", "title:Welcome to the Orvane Wizard", "title:P1",
                           "title:P2"}));
    EXPECT_EQ(wizard->count(QStringLiteral("shutdown")), 1);
    // This shutdown does not go through the exit handler.
    EXPECT_EQ(wizard->exits, QList<int>{});
}

// A page that moves on while it is being shown (as a page does that has nothing to ask) is left
// itself: hidden, committed and cut off, before the next page is shown; the page before it is
// left once.
TEST_F(WizardWidgetTest, APageThatMovesOnInsideShowingIsTheOneLeft)
{
    // Both ways end on P3; they differ in when P3 is prepared: after P2 is left for moveNext(),
    // before it for the manager's nextPage().
    const struct
    {
        const char *title;
        std::function<void(ScriptedPage *)> moveOn;
        QStringList calls;
    } ways[] = {
        {"moveNext()",
         [](ScriptedPage *p) { emit p->moveNext(); },
         {"hiding:P1", "commit:P1", "prepare:P2", "build:P2", "showing:P2", "hiding:P2", "commit:P2", "prepare:P3",
          "build:P3", "showing:P3"}},
        {"the manager's nextPage()",
         [](ScriptedPage *p) { p->manager()->nextPage(); },
         {"hiding:P1", "commit:P1", "prepare:P2", "build:P2", "showing:P2", "prepare:P3", "hiding:P2", "commit:P2",
          "build:P3", "showing:P3"}},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.title);
        Wizard w;
        ScriptedAction *task = w.task(QStringLiteral("Task"), 20000);
        ScriptedPage *p1 = task->page(QStringLiteral("P1"), "P2");
        ScriptedPage *p2 = task->page(QStringLiteral("P2"), "P3");
        ScriptedPage *p3 = task->page(QStringLiteral("P3"));
        p2->onShowing = way.moveOn;
        ASSERT_TRUE(w.start());
        w.enterFirstTask();
        ASSERT_EQ(w.shown(), QStringLiteral("P1"));

        w.log.entries.clear();
        w.events.clear();
        w.widget->next();
        EXPECT_EQ(w.shown(), QStringLiteral("P3"));
        EXPECT_EQ(w.widget->currentWidget(), p3->frame());
        EXPECT_EQ(w.log.entries, way.calls);
        EXPECT_EQ(w.only(QStringLiteral("title:")), QStringList{"title:P3"});
        // P2 is in the history although it moved on by itself.
        EXPECT_EQ(w.manager->history(), (QList<TNoxPluginPage *>{nullptr, p1, p2}));

        // The page that moved on reaches neither the window nor the wizard any more.
        w.events.clear();
        emit p2->enableNext(false);
        emit p2->background(true);
        // Not even P2's moveBack has an effect.
        emit p2->moveBack();
        EXPECT_TRUE(w.events.isEmpty()) << w.events.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(w.shown(), QStringLiteral("P3"));
        // The page now shown is connected.
        emit p3->enableNext(false);
        EXPECT_EQ(w.events, QStringList{"next:0"});
    }
}

// A task page whose page, action or plug-in is deleted while it is shown: the wizard returns to
// the home page, which lists what is left, and the task starts afresh when chosen again.
TEST_F(WizardWidgetTest, WhenTheShownPageGoesAwayTheWizardReturnsHome)
{
    for (const char *what : {"page", "action", "plugin"}) {
        SCOPED_TRACE(what);
        Wizard w;
        // A plug-in of the task's own, so deleting it leaves the wizard's plug-in in place.
        auto *own = new ScriptedPlugin(w.manager, QStringLiteral("Own"));
        ScriptedAction *task = w.task(QStringLiteral("Task"), 20000, own);
        task->page(QStringLiteral("P1"), "P2");
        ScriptedPage *p2 = task->page(QStringLiteral("P2"));
        ASSERT_TRUE(w.start());
        w.enterFirstTask();
        w.widget->next();
        ASSERT_EQ(w.shown(), QStringLiteral("P2"));
        w.events.clear();
        // Deleted while P2 is shown.
        if (QLatin1String(what) == QLatin1String("page"))
            delete p2;
        else if (QLatin1String(what) == QLatin1String("action"))
            delete task;
        else
            delete own;
        EXPECT_EQ(w.shown(), QStringLiteral("home"));
        EXPECT_EQ(w.widget->currentWidget(), w.widget->homePage()->frame());
        EXPECT_EQ(w.manager->currentPage(), nullptr);
        // The history is emptied, not left pointing at deleted pages.
        EXPECT_TRUE(w.manager->history().isEmpty());
        EXPECT_EQ(w.last(QStringLiteral("back:")), QStringLiteral("back:0"));
        EXPECT_EQ(w.count(QStringLiteral("title:Welcome to the Kavix Orvane Wizard")), 1);
        ASSERT_TRUE(w.searched(1));
        Wizard::drain();
        for (int i = 0; i < w.widget->count(); ++i) { // no empty frame stays
            auto *frame = qobject_cast<TNoxFrame *>(w.widget->widget(i));
            EXPECT_TRUE(frame && frame->page()) << i;
        }

        // Only the page was deleted: the task is listed and starts at P1 with a new history.
        if (QLatin1String(what) == QLatin1String("page")) {
            ASSERT_EQ(w.listed(), QStringList{"Task"});
            w.enterFirstTask();
            EXPECT_EQ(w.shown(), QStringLiteral("P1"));
            EXPECT_EQ(w.manager->history(), QList<TNoxPluginPage *>{nullptr});
        } else {
            EXPECT_EQ(w.listed(), QStringList());
            // Nothing is listed, so Next stays on the home page.
            w.widget->next();
            EXPECT_EQ(w.shown(), QStringLiteral("home"));
        }
    }
}

TEST_F(WizardWidgetTest, AfterCancelNothingMovesAndShutdownComesOnce)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"), "P2");
    task->page(QStringLiteral("P2"));
    ASSERT_TRUE(wizard->start());
    wizard->enterFirstTask();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));

    wizard->widget->cancel(); // the page's cancel() asks for shutdown
    EXPECT_EQ(wizard->count(QStringLiteral("shutdown")), 1);
    EXPECT_TRUE(wizard->widget->shutdownPending());

    // Work that the page had started finishes and moves on: nothing moves.
    p1->onWork = [](ScriptedPage *p) { emit p->moveNext(); };
    p1->progressBegin("1work()");
    // Waits until the work has run and asked to move on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->log.count(QStringLiteral("work:P1")) > 0; }, 10000));
    // Presses after cancel, each of which must do nothing.
    wizard->widget->next();
    wizard->widget->back();
    wizard->widget->cancel();
    Wizard::drain();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
    EXPECT_EQ(wizard->log.count(QStringLiteral("prepare:P2")), 0);
    EXPECT_EQ(wizard->log.count(QStringLiteral("hiding:P1")), 0);
    // Still one shutdown.
    EXPECT_EQ(wizard->count(QStringLiteral("shutdown")), 1);
}

// Requests that a page posts when it is shown: a vetoed Next and a Back to the page leave them.
TEST_F(WizardWidgetTest, RequestsPostedWhenShownSurviveAVetoAndBack)
{
    ScriptedAction *task = wizard->task(QStringLiteral("Task"), 20000);
    ScriptedPage *p1 = task->page(QStringLiteral("P1"));
    task->page(QStringLiteral("P2"));
    // P1 asks for P2 each time it is shown; it names no following pages of its own.
    p1->onShowing = [](ScriptedPage *p) { p->requestPages({QStringLiteral("P2")}); };
    ASSERT_TRUE(wizard->start());
    wizard->enterFirstTask();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));

    bool refuse = true;
    QObject::connect(
        wizard->manager, &TNoxPluginManager::changing, wizard->manager,
        [&refuse](TNoxPluginPage *, TNoxPluginPage *&, bool, bool &veto) { veto = refuse; }, Qt::DirectConnection);
    // Vetoed: P1 stays, and its request must survive.
    wizard->widget->next();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P1"));
    refuse = false;
    wizard->widget->next();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P2"));

    // Back shows P1 again, which runs onShowing and asks for P2 once more.
    wizard->widget->back();
    ASSERT_EQ(wizard->shown(), QStringLiteral("P1"));
    wizard->widget->next();
    EXPECT_EQ(wizard->shown(), QStringLiteral("P2"));
    EXPECT_EQ(wizard->log.count(QStringLiteral("showing:P1")), 2);
}

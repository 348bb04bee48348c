// The installation list page as the wizard drives it: the rows and their state images, the
// heading and the messages after a run, whether the page stays or moves on (to the end of the
// program or to the reboot page), the buttons, the progress, the monitors, cancelling, the
// clean-up of the unpacked files and the root path, and a run without any configuration.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <ostream>

#include "io/noxresourcemonitor.h"
#include "pagefixture.h"
#include "setup/stplistpage.h"
#include "setup/stplistview.h"
#include "setup/stprebootpage.h"

namespace {

// Upper bound, in milliseconds, for waiting until the wizard's run is over.
constexpr int kBoundMs = 20000;

class ListPageTest : public PageFixture
{
protected:
    // Starts the install task in the wizard and waits until the list page's run is over.
    void run(const char *body)
    {
        // A null body means the run has no configuration, as the NoConfiguration case relies on.
        makePlugin(body, true);
        runWizard();
    }
    void runWizard()
    {
        fListPage = page<TStpListPage>("StpListPage");
        ASSERT_NE(fListPage, nullptr);
        // The spies are made before the home page is shown, so the list page's very first
        // enableNext and enableCancel are caught.
        fNext = std::make_unique<QSignalSpy>(fListPage, &TNoxPluginPage::enableNext);
        fCancel = std::make_unique<QSignalSpy>(fListPage, &TNoxPluginPage::enableCancel);
        fBackground = std::make_unique<QSignalSpy>(fListPage, &TNoxPluginPage::background);
        // What the manager passes on to the window from the moment the list page is shown (its
        // first signal), past the home page's own progress.
        QObject::connect(fListPage, &TNoxPluginPage::enableNext, fListPage, [this] {
            if (fRange)
                return;
            fCaptions = std::make_unique<QSignalSpy>(fManager, &TNoxPluginManager::buttonCaption);
            fRange = std::make_unique<QSignalSpy>(fManager, &TNoxPluginManager::progRange);
            fPosition = std::make_unique<QSignalSpy>(fManager, &TNoxPluginManager::progUpdate);
        });
        fWidget->showHomePage();
        // ASSERT inside a helper returns only from the helper. Callers therefore check
        // HasFatalFailure() before using the page.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fAction->finishFlag(); }, kBoundMs));
        // fRange is still null unless the list page emitted enableNext, meaning it was shown at
        // least once.
        ASSERT_NE(fRange, nullptr);
    }

    QString label(const char *name) const
    {
        const auto *found = fListPage->frame()->findChild<QLabel *>(QString::fromLatin1(name));
        // A missing label yields a placeholder text, so a wrong object name shows up as a readable
        // mismatch.
        return found ? found->text() : QStringLiteral("<no label>");
    }
    QTreeWidget *list() const { return fListPage->frame()->findChild<QTreeWidget *>(QStringLiteral("handlerlist")); }
    // "name:image" per row, in order.
    QStringList rows() const
    {
        QStringList shown;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *row = list()->topLevelItem(i);
            shown << row->text(0) + QLatin1Char(':') + imageOf(row->icon(0));
        }
        return shown;
    }
    // The page stays when all of the following hold. The list page is still current and no
    // shutdown is scheduled. Its last enableNext was true and its last enableCancel false.
    // background was emitted, and its last value was false, which is the value that shows the
    // window.
    bool stays() const
    {
        return fManager->currentPage() == fListPage && !fManager->shutdownScheduled() &&
               fNext->constLast().at(0).toBool() && !fCancel->constLast().at(0).toBool() && !fBackground->isEmpty() &&
               !fBackground->constLast().at(0).toBool();
    }

    TStpListPage *fListPage = nullptr;
    // The button spies watch the list page; captions, progress range and position watch the
    // manager, from the list page's first enableNext on.
    std::unique_ptr<QSignalSpy> fNext, fCancel, fBackground, fCaptions, fRange, fPosition;
};

struct RunCase
{
    const char *label;
    const char *body; // null: no configuration
    QStringList rows;
    const char *heading;
    const char *message;
    // "stay", "end" (the program shuts down) or "reboot" (the reboot page is shown).
    const char *outcome;
    StpOutcome status; // the program's exit status
};

void PrintTo(const RunCase &c, std::ostream *out)
{
    *out << c.label;
}

class RunTest : public ListPageTest, public ::testing::WithParamInterface<RunCase>
{};

// The outcome follows from the cases below. A run ends the program when only warnings came and
// display_status is not "always" in any letter case. An error or fatal message, a failed or
// cancelled component, or "always" keeps the page. A pending reboot moves on to the reboot page.
TEST_P(RunTest, ShowsTheStatesAndMessagesAndStaysOnlyWhenItMust)
{
    const RunCase &c = GetParam();
    run(c.body);
    // run() may have stopped on a fatal assertion; the page fields are not valid then.
    if (HasFatalFailure())
        return;
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(label("fpHead"), QString::fromUtf8(c.heading));
    EXPECT_EQ(label("methodMsg"), QString::fromUtf8(c.message));
    EXPECT_EQ(fSetup->outcome(), c.status);

    const QString outcome = QString::fromLatin1(c.outcome);
    if (outcome == QLatin1String("stay")) {
        EXPECT_TRUE(stays());
        EXPECT_TRUE(fListPage->isLastPage());
        // "Done" ends the program.
        fWidget->next();
        EXPECT_TRUE(fManager->shutdownScheduled());
    } else if (outcome == QLatin1String("end")) {
        EXPECT_TRUE(fManager->shutdownScheduled());
        EXPECT_TRUE(fBackground->isEmpty()) << "the window was never asked to show";
    } else {
        ASSERT_NE(fManager->currentPage(), nullptr);
        EXPECT_EQ(fManager->currentPage()->objectName(), QStringLiteral("StpRebootPage"));
        EXPECT_FALSE(fListPage->isLastPage());
        EXPECT_FALSE(fManager->shutdownScheduled());
    }
}

// Headings for runs that end after work was done: all components succeeded, at least one failed,
// or the run was cancelled.
constexpr char kFinished[] = "Kavix Tools Setup has finished installing the following software.";
constexpr char kFailed[] = "Kavix Tools Setup could not install all of the following software.";
constexpr char kCancelled[] =
    "The installation of Kavix Tools was cancelled: not all of the following software was installed.";

// Rows list only components that are shown: quiet, silent and disabled components get no row.
// Their failures and messages still count: a failing quiet handler makes the run Failed, and a
// silent handler's warning is shown. After a reboot request or a cancel, later components keep the
// uninstalled image, because they are never started. Messages appear in arrival order, one per
// line. A repeated text appears once. A missing side-bar image adds a message but does not keep
// the page.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunTest,
    ::testing::Values(
        RunCase{"NothingToDo",
                "<component><handler>scripted</handler><display_name>core</display_name>"
                "<status>4</status></component>",
                {QStringLiteral("core:setup_ok.png")},
                "Kavix Tools is up to date.",
                "",
                "end",
                StpOutcome::Installed},
        RunCase{"NothingToDoButAlwaysShown",
                "<display_status>ALWAYS</display_status><component><handler>scripted</handler>"
                "<display_name>core</display_name><status>4</status></component>",
                {QStringLiteral("core:setup_ok.png")},
                "Kavix Tools is up to date.",
                "",
                "stay",
                StpOutcome::Installed},
        RunCase{"AlwaysInAnyCase",
                "<display_status>aLwAyS</display_status><component><handler>scripted</handler>"
                "<display_name>core</display_name></component>",
                {QStringLiteral("core:setup_ok.png")},
                kFinished,
                "core",
                "stay",
                StpOutcome::Installed},
        RunCase{"OtherDisplayStatus",
                "<display_status>never</display_status><component><handler>scripted</handler>"
                "<display_name>core</display_name></component>",
                {QStringLiteral("core:setup_ok.png")},
                kFinished,
                "core",
                "end",
                StpOutcome::Installed},
        RunCase{"WarningsOnly",
                "<component><handler>scripted</handler><display_name>core</display_name>"
                "<message type=\"1\">The disk is slow</message></component>",
                {QStringLiteral("core:setup_ok.png")},
                kFinished,
                "The disk is slow",
                "end",
                StpOutcome::Installed},
        RunCase{"AnError",
                "<component><handler>scripted</handler><display_name>core</display_name>"
                "<message type=\"2\">Could not register</message></component>",
                {QStringLiteral("core:setup_ok.png")},
                kFinished,
                "Could not register",
                "stay",
                StpOutcome::Installed},
        RunCase{"AFatalMessage",
                "<component><handler>scripted</handler><display_name>core</display_name>"
                "<message type=\"3\">Gave up</message></component>",
                {QStringLiteral("core:setup_ok.png")},
                kFinished,
                "Gave up",
                "stay",
                StpOutcome::Installed},
        RunCase{"MessagesInArrivalOrder",
                "<component><handler>scripted</handler><display_name>one</display_name>"
                "<message type=\"1\">first</message></component>"
                "<component><handler>scripted</handler><display_name>two</display_name>"
                "<message type=\"2\">second</message></component>",
                {QStringLiteral("one:setup_ok.png"), QStringLiteral("two:setup_ok.png")},
                kFinished,
                "first\nsecond",
                "stay",
                StpOutcome::Installed},
        RunCase{"AFailedComponent",
                "<component><handler>scripted</handler><display_name>core</display_name>"
                "<result>fail</result></component>"
                "<component><handler>scripted</handler><display_name>extra</display_name></component>",
                {QStringLiteral("core:setup_fail.png"), QStringLiteral("extra:setup_ok.png")},
                kFailed,
                "extra",
                "stay",
                StpOutcome::Failed},
        RunCase{"AFailingQuietHandler",
                "<component><handler>scripted</handler><display_name>shown</display_name></component>"
                "<component><handler>scripted</handler><display_name>hidden</display_name><ui>quiet</ui>"
                "<result>quiet-fail</result></component>",
                {QStringLiteral("shown:setup_ok.png")},
                kFailed,
                "hidden",
                "stay",
                StpOutcome::Failed},
        RunCase{"ASilentHandlersMessage",
                "<component><handler>scripted</handler><display_name>shown</display_name></component>"
                "<component><handler>scripted</handler><display_name>hidden</display_name><ui>silent</ui>"
                "<message type=\"1\">from the silent one</message></component>"
                "<component><handler>scripted</handler><display_name>off</display_name><disabled/></component>",
                {QStringLiteral("shown:setup_ok.png")},
                kFinished,
                "from the silent one",
                "end",
                StpOutcome::Installed},
        RunCase{"RebootPending",
                "<component><handler>scripted</handler><display_name>runtime</display_name><reboot/></component>"
                "<component><handler>scripted</handler><display_name>later</display_name></component>",
                {QStringLiteral("runtime:setup_ok.png"), QStringLiteral("later:setup_uninstalled.png")},
                "Kavix Tools Setup needs the computer to be restarted before it can install the rest of the "
                "following software.",
                "runtime",
                "reboot",
                StpOutcome::RebootRequired},
        // The same message twice is shown once; after the cancel nothing further starts.
        RunCase{"CancelledWithTheSameMessageTwice",
                "<component><handler>scripted</handler><display_name>one</display_name>"
                "<message type=\"3\">You have chosen to terminate the installation.</message>"
                "<message type=\"3\">You have chosen to terminate the installation.</message>"
                "<result>cancel</result></component>"
                "<component><handler>scripted</handler><display_name>two</display_name>"
                "<message type=\"3\">You have chosen to terminate the "
                "installation.</message><result>fail</result></component>",
                {QStringLiteral("one:setup_fail.png"), QStringLiteral("two:setup_uninstalled.png")},
                kCancelled,
                "You have chosen to terminate the installation.",
                "stay",
                StpOutcome::Cancelled},
        RunCase{"AMissingSideBarImageIsNamed",
                "<sidebar>/nonexistent/side.png</sidebar>"
                "<component><handler>scripted</handler><display_name>core</display_name></component>",
                {QStringLiteral("core:setup_ok.png")},
                kFinished,
                "The side-bar image /nonexistent/side.png cannot be shown: File not found",
                "end",
                StpOutcome::Installed},
        RunCase{"NoConfiguration",
                nullptr,
                {},
                "Setup could not install the software.",
                "No setup configuration was found, so nothing was installed.",
                "stay",
                StpOutcome::Failed}),
    [](const auto &test) { return std::string(test.param.label); });

TEST_F(ListPageTest, AConfigurationThatCannotBeReadIsAFailureThatSaysWhy)
{
    // The setup path entry names a truncated XML file, which the manager cannot read.
    TNoxPluginBase::writeGlobalEntry(StpEntry::SetupPath,
                                     writeFile(QStringLiteral("broken/setup.xml"), "<setup><comp"));
    makePlugin(nullptr, true);
    // Both checks run before the wizard, so the failure is known before the page is shown.
    ASSERT_FALSE(fSetup->isConfigured());
    ASSERT_FALSE(fSetup->message().isEmpty());
    runWizard();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(stays());
    EXPECT_EQ(label("fpHead"), QStringLiteral("Setup could not install the software."));
    // The page shows the manager's own reason as its message, and no scripted handler is run.
    EXPECT_EQ(label("methodMsg"), fSetup->message());
    EXPECT_TRUE(TScriptedHandler::runLog().isEmpty());
    // No configuration tells the product's name: the title says so in words.
    EXPECT_EQ(fListPage->title(), QStringLiteral("Installing this product (version not known yet)"));
}

TEST_F(ListPageTest, ButtonsProgressAndMonitorsDuringTheRun)
{
    makePlugin("<component><handler>scripted</handler><display_name>a</display_name><weight>30</weight></component>"
               "<component><handler>scripted</handler><display_name>b</display_name><weight>20</weight></component>",
               true);
    // The monitors must exist before the run, so their sample counts cover the whole run.
    TNoxFreeDiskSpaceMonitorCollection *monitors = fAction->monitors();
    ASSERT_FALSE(monitors->isEmpty());
    runWizard();
    if (HasFatalFailure())
        return;
    // Handlers run in configuration order.
    EXPECT_EQ(TScriptedHandler::runLog(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));

    // Showing disables every button and renames Next and Close.
    ASSERT_GE(fNext->size(), 1);
    EXPECT_FALSE(fNext->first().at(0).toBool());
    ASSERT_GE(fCancel->size(), 1);
    EXPECT_FALSE(fCancel->first().at(0).toBool());
    // Exactly two caption changes are made when the page is shown, and no more after it.
    ASSERT_EQ(fCaptions->size(), 2);
    EXPECT_EQ(fCaptions->at(0), QVariantList({3, QStringLiteral("Done")}));
    EXPECT_EQ(fCaptions->at(1), QVariantList({1, QStringLiteral("Cancel")}));

    // 10 of 100 before the manager's own progress: 0 of the total weight, then each handler's.
    ASSERT_GE(fRange->size(), 2);
    EXPECT_EQ(fRange->at(0), QVariantList({0, 100}));
    EXPECT_EQ(fPosition->at(0), QVariantList({10}));
    EXPECT_EQ(fRange->at(1), QVariantList({0, 50}));
    EXPECT_EQ(fPosition->at(1), QVariantList({0}));
    EXPECT_EQ(fRange->size(), 4);

    // One sample for each progress report that changes the range or enters another twentieth of
    // it (three: both handlers report 50 of 100) and the last one after the run, besides any of the
    // timer's.
    for (const TNoxFreeDiskSpaceMonitor *monitor : std::as_const(*monitors))
        EXPECT_GE(monitor->sampleCount(), 4) << monitor->path().toStdString();

    // An installer's report for every file: within one twentieth of the range, one sample; each
    // further twentieth, and each change of the range, one more (going back too).
    const TNoxFreeDiskSpaceMonitor *monitor = monitors->first();
    // With a maximum of 100000, one twentieth is 5000. The cases work out as follows. Positions 0
    // to 4999 lie in one twentieth: 1 sample. 5000 to 14999 enter two more: 2. A new maximum of
    // 200000 is a range change: 1. Going back from 14999 to 10001 at 100000 changes the range
    // again but stays within 10000 to 14999: 1.
    const struct
    {
        int from, to, max, samples;
    } reports[] = {{0, 5000, 100000, 1}, {5000, 15000, 100000, 2}, {0, 1, 200000, 1}, {14999, 10000, 100000, 1}};
    for (const auto &report : reports) {
        const int before = monitor->sampleCount();
        // The loop stops before reaching to. A negative step walks positions downwards, to show
        // that going back is sampled the same way.
        const int step = report.from <= report.to ? 1 : -1;
        for (int position = report.from; position != report.to; position += step)
            fListPage->progUpdate(position, report.max);
        EXPECT_EQ(monitor->sampleCount() - before, report.samples) << report.from << ".." << report.to;
    }

    // The last component worked on is highlighted; the list is the page's, not the user's.
    ASSERT_NE(list()->currentItem(), nullptr);
    EXPECT_EQ(list()->currentItem()->text(0), QStringLiteral("b"));
    // The list cannot be used. The view also reports a fixed 10 by 10 size hint, whatever rows it
    // holds.
    EXPECT_FALSE(list()->isEnabled());
    EXPECT_NE(qobject_cast<TStpListView *>(list()), nullptr);
    EXPECT_EQ(list()->sizeHint(), QSize(10, 10));
    EXPECT_EQ(fListPage->title(), QStringLiteral("Installing Kavix Tools 2.0"));
}

TEST_F(ListPageTest, CancelDuringTheRunOnlyAsksTheHandlersToStopAndEndsTheProgramAfterIt)
{
    makePlugin("<component><handler>scripted</handler><display_name>core</display_name>"
               "<message type=\"2\">stopped</message></component>",
               true);
    bool shutdownDuringRun = true;
    // The slot runs when the manager enters Installing, in the middle of the run. It cancels the
    // way the button would, and records at once whether that cancel already scheduled a shutdown.
    QObject::connect(fSetup, &TStpManager::stateChange, fSetup, [&](STP::eStatus state) {
        if (state == STP::Installing) {
            fWidget->cancel(); // as the Cancel button would during the run
            shutdownDuringRun = fManager->shutdownScheduled();
        }
    });
    runWizard();
    if (HasFatalFailure())
        return;
    // The cancel is only recorded as pending on the manager; the run still finishes, and the page
    // then stays.
    EXPECT_TRUE(fSetup->cancelPending());
    EXPECT_FALSE(shutdownDuringRun);
    ASSERT_TRUE(stays());
    // The run is over: closing the window now ends the program.
    QSignalSpy shutdown(fManager, &TNoxPluginManager::shutdown);
    // Once the run is over, the same cancel ends the program, and shutdown is emitted exactly
    // once.
    fWidget->cancel();
    EXPECT_TRUE(fManager->shutdownScheduled());
    EXPECT_EQ(shutdown.size(), 1);
}

TEST_F(ListPageTest, ARowFollowsItsComponentsStateAndAnUnknownStateShowsNoImage)
{
    makePlugin("<component><handler>scripted</handler><display_name>core</display_name></component>"
               "<component><handler>scripted</handler><display_name>docs</display_name></component>");
    auto *listPage = page<TStpListPage>("StpListPage");
    TNoxFrame frame;
    // The page is built into its own frame without running the wizard, so the rows can be driven
    // by hand through stateChange().
    ASSERT_TRUE(listPage->build(&frame));
    auto *view = frame.findChild<QTreeWidget *>(QStringLiteral("handlerlist"));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->topLevelItemCount(), 2);
    EXPECT_EQ(frame.findChild<QLabel *>(QStringLiteral("fpHead"))->text(),
              QStringLiteral("Kavix Tools Setup is preparing to install the following software. Please wait..."));
    EXPECT_EQ(frame.findChild<QLabel *>(QStringLiteral("methodMsg"))->text(),
              QStringLiteral("Preparing to install..."));

    QTreeWidgetItem *docs = view->topLevelItem(1);
    EXPECT_EQ(imageOf(docs->icon(0)), QStringLiteral("setup_uninstalled.png"));
    struct Step
    {
        int state;
        const char *image;
    };
    // Each state maps to one image: 2 installing, 3 pending, 1 uninstalled, 5 fail and 4 ok. State
    // 7 leaves the row with no image. Each change also makes the changed row the current item.
    for (const Step step :
         {Step{2, "setup_installing.png"}, Step{3, "setup_pending.png"}, Step{1, "setup_uninstalled.png"},
          Step{5, "setup_fail.png"}, Step{7, ""}, Step{4, "setup_ok.png"}}) {
        listPage->stateChange(STP::eStatus(step.state), fSetup->handlerAt(1));
        EXPECT_EQ(imageOf(docs->icon(0)), QString::fromLatin1(step.image)) << "state " << step.state;
        // The list is disabled; the images keep their colours.
        const QIcon icon = docs->icon(0);
        // The list is disabled, yet the icons keep their colours: the disabled pixmap must equal
        // the normal one.
        if (!icon.isNull()) {
            EXPECT_EQ(icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage(),
                      icon.pixmap(QSize(16, 16), QIcon::Normal).toImage());
        }
        EXPECT_EQ(view->currentItem(), docs);
    }
    // A change for one handler touches only that handler's row.
    EXPECT_EQ(imageOf(view->topLevelItem(0)->icon(0)), QStringLiteral("setup_uninstalled.png"));

    // Handlers made afresh are not the rows' handlers, even at the same address.
    fSetup->rebuildHandlerList();
    listPage->stateChange(STP::Failed, fSetup->handlerAt(1));
    // The row still shows setup_ok.png from the last step above, so the Failed change from the
    // rebuilt handler was not applied.
    EXPECT_EQ(imageOf(docs->icon(0)), QStringLiteral("setup_ok.png"));
}

// However many messages a run brings, the page keeps its size: they scroll below the list.
TEST_F(ListPageTest, ManyMessagesScrollInsideThePage)
{
    QByteArray body = "<component><handler>scripted</handler><display_name>core</display_name>";
    // Forty warnings are joined by newlines, so the label holds 39 of them.
    for (int i = 0; i < 40; ++i)
        body += "<message type=\"1\">Warning number " + QByteArray::number(i) + " about the installation</message>";
    body += "</component>";
    run(body.constData());
    if (HasFatalFailure())
        return;
    TNoxFrame *frame = fListPage->frame();
    ASSERT_EQ(label("methodMsg").count(QLatin1Char('\n')), 39);
    const QSize pageSize(500, 400);
    // With forty messages, the frame's minimum height stays under half the page height, 200 of
    // 400. It also reports less than 400 for a width of 500, where it supports height-for-width.
    EXPECT_LT(frame->minimumSizeHint().height(), pageSize.height() / 2);
    if (frame->hasHeightForWidth()) {
        EXPECT_LT(frame->heightForWidth(pageSize.width()), pageSize.height());
    }
    fWidget->resize(pageSize);
    fWidget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fWidget.get()));
    EXPECT_EQ(fWidget->size(), pageSize);
    auto *area = frame->findChild<QScrollArea *>(QStringLiteral("methodMsgArea"));
    ASSERT_NE(area, nullptr);
    // Shown at 500 by 400, the window keeps its size. The messages scroll inside methodMsgArea,
    // and the list keeps a visible height.
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the messages scroll";
    EXPECT_GT(list()->height(), 0);
}

// Rich text in a handler's message is shown as it is, never interpreted.
TEST_F(ListPageTest, MessagesAreShownAsPlainText)
{
    // The XML parser turns the escaped entities into literal tags, so the message text reaches the
    // label as "<b>not bold</b>".
    run("<component><handler>scripted</handler><display_name>core</display_name>"
        "<message type=\"2\">&lt;b&gt;not bold&lt;/b&gt;</message></component>");
    if (HasFatalFailure())
        return;
    const auto *message = fListPage->frame()->findChild<QLabel *>(QStringLiteral("methodMsg"));
    EXPECT_EQ(message->text(), QStringLiteral("<b>not bold</b>"));
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
}

TEST_F(ListPageTest, WithAPayloadTheUnpackRootIsTheRootAndTheUnpackedFilesGo)
{
    makePlugin("<component><handler>scripted</handler><display_name>core</display_name></component>", true);
    const QString root = fWork.filePath(QStringLiteral("tmp"));
    writeFile(QStringLiteral("tmp/someone-elses.txt"), "stays");
    // The published payload must already be on disk for the run, as the readme check confirms.
    publishUnpacked(root, QString());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("/data/readme.txt")));
    runWizard();
    if (HasFatalFailure())
        return;
    // With a payload, the unpack directory becomes the root path.
    EXPECT_EQ(fSetup->rootPath(), root);
    // After the run, the unpacked configuration and data are removed, while a file that was there
    // before the unpacking stays. Nothing needed attention, so the program ends.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/setup.xml")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/data")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/someone-elses.txt")));
    EXPECT_TRUE(fManager->shutdownScheduled());
}

// After the run the private directory that this run unpacked into goes with what was unpacked,
// and the statistics file that "stats" names is written.
TEST_F(ListPageTest, AfterTheRunThePrivateUnpackDirectoryGoesAndTheStatisticsAreWritten)
{
    // The test opens this path exactly as given, so the file is expected under that literal name,
    // space and %1 included.
    const QString statistics = fWork.filePath(QStringLiteral("usage %1.txt"));
    TNoxPluginBase::writeGlobalEntry(StpEntry::Stats, statistics);
    makePlugin("<component><handler>scripted</handler><display_name>core</display_name></component>", true);
    const QString parent = fWork.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(parent));
    // makeUnpackDirectory() returns the path used for the run. unpackLocation() tells where the
    // directory was actually made, and that is what must be gone afterwards.
    const QString privateDirectory = fAction->makeUnpackDirectory(parent);
    ASSERT_FALSE(privateDirectory.isEmpty());
    const QString made = fAction->unpackLocation();
    publishUnpacked(privateDirectory, QString());
    if (HasFatalFailure())
        return;
    runWizard();
    if (HasFatalFailure())
        return;
    // The made directory is removed and unpackDirectory() becomes null. The shared parent
    // survives. The statistics file begins with '#'.
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_TRUE(fAction->unpackDirectory().isNull());
    EXPECT_TRUE(QDir(parent).exists());
    QFile written(statistics);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith('#'));
}

// Messages name a file inside the private unpack directory where that directory was made; only
// that directory's own path is mapped, and nothing once it is removed.
TEST_F(ListPageTest, MessagesNameUnpackedFilesWhereTheirDirectoryWasMade)
{
    makePlugin("<component><handler>scripted</handler><display_name>core</display_name></component>", true);
    const QString parent = fWork.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(parent));
    const QString held = fAction->makeUnpackDirectory(parent);
    // Only the path that makeUnpackDirectory() returned is mapped back to unpackLocation(), both
    // the path itself and paths below it after a slash.
    ASSERT_TRUE(held.startsWith(QStringLiteral("/proc/"))) << held.toStdString();
    const QString made = fAction->unpackLocation();
    const struct
    {
        QString path, shown;
    } cases[] = {
        {held, made},
        {held + QStringLiteral("/packages/a.msi"), made + QStringLiteral("/packages/a.msi")},
        {held + QStringLiteral("0/a.msi"), held + QStringLiteral("0/a.msi")}, // another descriptor
        {parent + QStringLiteral("/a.msi"), parent + QStringLiteral("/a.msi")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fSetup->displayPath(c.path), c.shown) << c.path.toStdString();
    fAction->removeUnpackDirectory();
    // Once the directory is removed, displayPath() leaves paths unchanged.
    EXPECT_EQ(fSetup->displayPath(held + QStringLiteral("/a.msi")), held + QStringLiteral("/a.msi"));
}

TEST_F(ListPageTest, WithoutAPayloadTheRootPathIgnoresTheTemporaryDirectory)
{
    // Without a payload, a configured temporary path is not used as the root; the root stays the
    // application directory.
    TNoxPluginBase::writeGlobalEntry(StpEntry::TmpPath, fWork.filePath(QStringLiteral("elsewhere")));
    run("<component><handler>scripted</handler><display_name>core</display_name></component>");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(fSetup->rootPath(), fAppDir);
    EXPECT_TRUE(fManager->shutdownScheduled());
}

TEST_F(ListPageTest, TheRebootPageEndsTheProgram)
{
    makePlugin("<component><handler>scripted</handler><display_name>runtime</display_name><reboot/></component>", true);
    auto *reboot = page<TStpRebootPage>("StpRebootPage");
    // The reboot page's background signal is counted from before the run, so a single show is
    // checked.
    QSignalSpy shown(reboot, &TNoxPluginPage::background);
    QSignalSpy back(fWidget.get(), &TNoxPluginWidget::enableBack);
    runWizard();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(fManager->currentPage(), reboot);
    // The installation is over: there is nothing to go back to.
    ASSERT_FALSE(back.isEmpty());
    // After the run, back is disabled: the last enableBack the widget sent is false.
    EXPECT_FALSE(back.last().at(0).toBool());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown.first().at(0).toBool()) << "the reboot page shows the window";
    EXPECT_TRUE(reboot->isLastPage());
    EXPECT_TRUE(fAction->finishFlag());
    // The reboot page is the last page, so next schedules the shutdown.
    fWidget->next();
    EXPECT_TRUE(fManager->shutdownScheduled());
}

} // namespace

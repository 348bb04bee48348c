// The main window, headless: how it is built, its side bar, progress and button slots, showing and
// centring, and how it ends the program: shutdown() inside the event loop (also while hidden),
// Close and the close box through the current page, and other windows that close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <ostream>

#include "frmorvanewiz.h"
#include "install_images.h"
#include "support/registryfixture.h"
#include "support/scriptedwizard.h"
#include "ui/noxhomepage.h"
#include "ui/noxpluginwidget.h"

namespace {

// Generous bounds for waits; a test that needs them has failed.
constexpr int kWaitBoundMs = 10000;

// The name of a table case in the test's name.
template<typename Case> std::string caseName(const ::testing::TestParamInfo<Case> &test)
{
    return test.param.label;
}

// A page whose cancel() is recorded but does not end the program (as a page does while it lets
// running work stop first).
class StubbornPage : public ScriptedPage
{
    Q_OBJECT

public:
    StubbornPage(TNoxPluginAction *action, const QString &name, CallLog *log) : ScriptedPage(action, name, log)
    {
        action->addPage(this);
    }
    void cancel() override { refused += 1; }
    int refused = 0;
};

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class FormTest : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ensureApplication();
        install::registerImageCollection();
        form = std::make_unique<frmOrvaneWiz>();
        form->prepare();
    }
    void TearDown() override
    {
        // The manager has no parent and outlives the window, as in the program.
        TNoxPluginManager *manager = form->pluginWidget()->manager();
        form.reset();
        delete manager;
        RegistryFixture::TearDown();
    }

    TNoxPluginWidget *wizard() const { return form->pluginWidget(); }
    TNoxPluginManager *manager() const { return wizard()->manager(); }

    // The home page's first search has run and shown the window (it does so last).
    bool settle() const
    {
        return QTest::qWaitFor([&] { return form->isVisible(); }, kWaitBoundMs);
    }

    // A task "Task" listed among all tasks with the pages "one" (then "two") and "two"; "one" shows
    // the embedded image "nox.png" in the side bar. With stubborn, "one" ignores cancel().
    ScriptedAction *addTask(bool stubborn = false)
    {
        auto *plugin = new ScriptedPlugin(manager(), QStringLiteral("Plug"));
        plugin->setParameter(QStringLiteral("bar"), QStringLiteral("nox.png"));
        auto *task = new ScriptedAction(plugin, QStringLiteral("Task"), &log, 1000);
        TNoxPluginPage *first = nullptr;
        if (stubborn) {
            stubbornPage = new StubbornPage(task, QStringLiteral("one"), &log);
            stubbornPage->setPageNames({QStringLiteral("two")});
            first = stubbornPage;
        } else {
            first = task->page(QStringLiteral("one"), "two");
        }
        first->setSideBarImageKey(QStringLiteral("bar"));
        pageTwo = task->page(QStringLiteral("two"));
        return task;
    }

    // Starts the task listed by the home page's search as a user does: select it, press Next.
    bool startTask()
    {
        if (wizard()->taskCount() != 1)
            return false;
        wizard()->selectTask(0);
        form->pbNext->click();
        return QTest::qWaitFor([&] { return shown() == QLatin1String("one"); }, kWaitBoundMs);
    }

    QString shown() const
    {
        TNoxPluginPage *page = wizard()->shownPage();
        return page ? page->objectName() : QString();
    }

    // Runs the application's event loop, starting with step, until something ends it. False when
    // it still ran after the bound (then it is ended here). Timers that a step starts take the form
    // as their context, so that none outlives the test.
    bool runLoop(const std::function<void()> &step)
    {
        bool timedOut = false;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        bound.start(kWaitBoundMs);
        QTimer::singleShot(0, form.get(), step);
        QCoreApplication::exec();
        return !timedOut;
    }

    std::unique_ptr<frmOrvaneWiz> form;
    CallLog log;
    StubbornPage *stubbornPage = nullptr;
    ScriptedPage *pageTwo = nullptr;
};

// The window keeps its size from page to page, whatever a page holds: a long page scrolls, and a
// long title is cut.
TEST_F(FormTest, KeepsOneSizeAndALongPageScrolls)
{
    addTask();
    pageTwo->onShowing = [](ScriptedPage *page) {
        if (page->frame()->layout())
            return;
        auto *layout = new QVBoxLayout(page->frame());
        auto *text = new QLabel(QStringLiteral("line\n").repeated(120), page->frame());
        text->setWordWrap(true);
        layout->addWidget(text);
    };
    pageTwo->setTitle(QStringLiteral("A title far longer than any window is wide, ").repeated(8));
    ASSERT_TRUE(settle());
    const QSize first = form->size();
    ASSERT_TRUE(startTask());
    EXPECT_EQ(form->size(), first);
    auto *area = form->findChild<QScrollArea *>(QStringLiteral("fpPageArea"));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "a short page does not scroll";

    form->pbNext->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == QLatin1String("two"); }, kWaitBoundMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), first);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "the long page scrolls inside the window";
    EXPECT_LE(form->size().height(), form->screen()->availableGeometry().height());

    form->pbBack->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == QLatin1String("one"); }, kWaitBoundMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), first);
}

TEST_F(FormTest, PrepareBuildsTheWindowHiddenAndOnlyOnce)
{
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->objectName(), QStringLiteral("frmOrvaneWiz"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Kavix Orvane"));
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->pbCancel->text(), QStringLiteral("Close"));
    EXPECT_EQ(form->pbBack->text(), QStringLiteral("< Back"));
    EXPECT_EQ(form->pbNext->text(), QStringLiteral("Next >"));
    EXPECT_TRUE(form->pbCancel->isEnabled());
    EXPECT_FALSE(form->pbBack->isEnabled());
    EXPECT_FALSE(form->pbNext->isEnabled());
    EXPECT_TRUE(form->pbNext->isDefault());
    ASSERT_NE(manager(), nullptr);
    EXPECT_FALSE(wizard()->loadsPlugins());
    EXPECT_EQ(wizard()->shownPage(), wizard()->homePage());

    TNoxPluginManager *first = manager();
    form->prepare();
    form->init();
    EXPECT_EQ(form->findChildren<TNoxPluginWidget *>().size(), 1);
    EXPECT_EQ(form->findChildren<QPushButton *>(QStringLiteral("pbNext")).size(), 1);
    EXPECT_EQ(manager(), first);
    EXPECT_FALSE(form->isVisible());
}

// The keyboard reaches the page first: its first control has the focus when the window comes up,
// and Tab goes through the page's controls, then the page area, then Close, Back and Next.
TEST_F(FormTest, TabGoesThroughThePageThenTheButtons)
{
    ASSERT_TRUE(settle());
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(wizard()->homePage()->frame()->isAncestorOf(focus)) << focus->objectName().toStdString();

    QStringList stops;
    for (QWidget *widget = form->nextInFocusChain(); widget != form.get(); widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus)
            stops << (wizard()->isAncestorOf(widget) ? QStringLiteral("page") : widget->objectName());
    }
    stops.removeDuplicates();
    EXPECT_EQ(stops, QStringList({QStringLiteral("page"), QStringLiteral("fpPageArea"), QStringLiteral("pbCancel"),
                                  QStringLiteral("pbBack"), QStringLiteral("pbNext")}));
}

TEST_F(FormTest, KeepsItsGivenNameAndIsAlwaysATopLevelWindow)
{
    frmOrvaneWiz named(nullptr, QStringLiteral("custom"), Qt::Widget);
    named.prepare();
    EXPECT_EQ(named.objectName(), QStringLiteral("custom"));
    EXPECT_TRUE(named.isWindow());
    delete named.pluginWidget()->manager();
}

TEST_F(FormTest, IsBuiltByPrepareAlsoWhenShownBefore)
{
    frmOrvaneWiz early;
    early.show();
    early.prepare();
    ASSERT_NE(early.pluginWidget(), nullptr);
    EXPECT_NE(early.pbNext, nullptr);
    EXPECT_FALSE(early.isVisible()) << "built, it waits for a page to show it";
    delete early.pluginWidget()->manager();
}

// Before prepare() there are no controls: the wizard's slots find none and change nothing.
TEST_F(FormTest, SlotsBeforeItIsBuiltChangeNothing)
{
    frmOrvaneWiz unbuilt;
    EXPECT_EQ(unbuilt.pbNext, nullptr);
    EXPECT_EQ(unbuilt.fpProgress, nullptr);
    EXPECT_EQ(unbuilt.pluginWidget(), nullptr);
    unbuilt.setImage(QStringLiteral("nox.png"));
    unbuilt.setTitle(QStringLiteral("one"));
    unbuilt.progressBegin();
    unbuilt.progressMessage(QStringLiteral("Copying"));
    unbuilt.progressRange(0, 10);
    unbuilt.progressUpdate(5);
    unbuilt.progressEnd();
    unbuilt.setButtonCaption(3, QStringLiteral("Stop"));
    unbuilt.showPage(nullptr);
    unbuilt.cancel();
    EXPECT_TRUE(unbuilt.findChildren<QWidget *>().isEmpty());
}

struct SideBarCase
{
    const char *label;
    QString name;       // "<file>" stands for a PNG file of 20 by 30 pixels written by the test
    QSize expected;     // an empty size: no image at all
    bool blank = false; // the expected image is filled with the window's background colour
};

void PrintTo(const SideBarCase &c, std::ostream *out)
{
    *out << c.label;
}

class SideBarTest : public FormTest, public ::testing::WithParamInterface<SideBarCase>
{};

TEST_P(SideBarTest, ShowsTheNamedImage)
{
    const SideBarCase &c = GetParam();
    QString name = c.name;
    QTemporaryDir files;
    if (name == QLatin1String("<file>")) {
        name = files.filePath(QStringLiteral("side.png"));
        QImage picture(20, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkBlue);
        ASSERT_TRUE(picture.save(name));
    }
    form->setImage(QStringLiteral("nox.png")); // something else first, so that each case replaces it
    form->setImage(name);
    const QPixmap shown = form->fpLabelPixmap->pixmap();
    if (c.expected.isEmpty()) {
        EXPECT_TRUE(shown.isNull());
        return;
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), c.expected);
    if (c.blank) {
        const QColor background = form->palette().color(QPalette::Active, QPalette::Window);
        const QImage pixels = shown.toImage();
        EXPECT_EQ(pixels.pixelColor(0, 0), background);
        EXPECT_EQ(pixels.pixelColor(162, 9), background);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, SideBarTest,
                         ::testing::Values(SideBarCase{"Null", QString(), QSize(163, 10), true},
                                           SideBarCase{"Empty", QStringLiteral(""), QSize(163, 10), true},
                                           SideBarCase{"Embedded", QStringLiteral("nox.png"), QSize(34, 34)},
                                           SideBarCase{"EmbeddedIsCaseSensitive", QStringLiteral("NOX.PNG"), QSize()},
                                           SideBarCase{"File", QStringLiteral("<file>"), QSize(20, 30)},
                                           SideBarCase{"Unknown", QStringLiteral("no-such-image.png"), QSize()}),
                         caseName<SideBarCase>);

struct ProgressCase
{
    const char *label;
    int minimum, maximum;
    int position;     // -1: no update
    int steps, value; // what the bar shows
};

void PrintTo(const ProgressCase &c, std::ostream *out)
{
    *out << c.label;
}

class ProgressTest : public FormTest, public ::testing::WithParamInterface<ProgressCase>
{};

TEST_P(ProgressTest, CountsStepsFromTheMinimum)
{
    const ProgressCase &c = GetParam();
    form->progressRange(c.minimum, c.maximum);
    if (c.position >= 0)
        form->progressUpdate(c.position);
    EXPECT_EQ(form->fpProgress->minimum(), 0);
    EXPECT_EQ(form->fpProgress->maximum(), c.steps);
    EXPECT_EQ(form->fpProgress->value(), c.value);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ProgressTest,
                         ::testing::Values(ProgressCase{"MinimumAboveMaximumCountsFromZero", 5, 3, -1, 3, -1},
                                           ProgressCase{"MinimumAboveMaximumThenUpdate", 5, 3, 2, 3, 2},
                                           ProgressCase{"Offset", 10, 20, 15, 10, 5},
                                           ProgressCase{"AtTheEnd", 10, 20, 20, 10, 10},
                                           ProgressCase{"NegativeMinimum", -5, 5, 0, 10, 5}),
                         caseName<ProgressCase>);

TEST_F(FormTest, ProgressShowsAndHidesTheLabelAndBar)
{
    ASSERT_TRUE(settle());
    form->progressBegin();
    EXPECT_TRUE(form->fpProgressLabel->isVisible());
    EXPECT_TRUE(form->fpProgress->isVisible());
    form->progressMessage(QStringLiteral("Copying"));
    EXPECT_EQ(form->fpProgressLabel->text(), QStringLiteral("Copying"));
    form->progressEnd();
    EXPECT_FALSE(form->fpProgressLabel->isVisible());
    EXPECT_FALSE(form->fpProgress->isVisible());
    EXPECT_TRUE(form->fpProgressLabel->text().isEmpty());
}

TEST_F(FormTest, ProgressMessageRepaintsAtOnceOnlyWhenTheTextChanges)
{
    ASSERT_TRUE(settle());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->progressBegin();
    QCoreApplication::processEvents();
    PaintCounter counter(form->fpProgressLabel);

    form->progressMessage(QStringLiteral("Copying a.txt"));
    EXPECT_GE(counter.paints, 1) << "a new text is painted before the call returns";
    counter.paints = 0;
    form->progressMessage(QStringLiteral("Copying a.txt"));
    EXPECT_EQ(counter.paints, 0);
}

TEST_F(FormTest, ButtonCaptionsByNumber)
{
    const struct
    {
        int button;
        const char *cancel, *back, *next;
    } cases[] = {
        {0, "Close", "< Back", "Next >"}, {4, "Close", "< Back", "Next >"}, {-1, "Close", "< Back", "Next >"},
        {1, "Stop", "< Back", "Next >"},  {2, "Close", "Stop", "Next >"},   {3, "Close", "< Back", "Stop"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        form->pbCancel->setText(QStringLiteral("Close"));
        form->pbBack->setText(QStringLiteral("< Back"));
        form->pbNext->setText(QStringLiteral("Next >"));
        form->setButtonCaption(c.button, QStringLiteral("Stop"));
        EXPECT_EQ(form->pbCancel->text(), QLatin1String(c.cancel));
        EXPECT_EQ(form->pbBack->text(), QLatin1String(c.back));
        EXPECT_EQ(form->pbNext->text(), QLatin1String(c.next));
    }
}

TEST_F(FormTest, ShowingAgainCentresAgainAndKeepsTheSizeItHas)
{
    ASSERT_TRUE(settle());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    auto centredAt = [&](const QSize &size) {
        return QPoint(screen.x() + (screen.width() - size.width()) / 2,
                      screen.y() + (screen.height() - size.height()) / 2);
    };
    const QSize laidOut = form->size();
    EXPECT_GE(laidOut.width(), form->minimumSizeHint().width());
    EXPECT_GE(laidOut.height(), form->minimumSizeHint().height());
    EXPECT_EQ(form->geometry().topLeft(), centredAt(laidOut));

    // The user makes it larger and moves it away; the next page that shows it again centres it
    // at that size.
    const QSize larger = laidOut + QSize(40, 30);
    form->resize(larger);
    form->move(screen.topLeft());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->size() == larger; }, kWaitBoundMs));
    form->background(true);
    EXPECT_FALSE(form->isVisible());
    form->background(false);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), larger);
    EXPECT_EQ(form->geometry().topLeft(), centredAt(larger));
    form->background(false);
    EXPECT_EQ(form->size(), larger);
    EXPECT_EQ(form->geometry().topLeft(), centredAt(larger));
}

TEST_F(FormTest, FollowsTheWizard)
{
    addTask();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(startTask());
    EXPECT_EQ(form->tlCaption->text(), QStringLiteral("one"));
    EXPECT_EQ(form->fpLabelPixmap->pixmap().size(), QSize(34, 34));
    EXPECT_TRUE(form->pbBack->isEnabled());

    manager()->changeButtonCaption(3, QStringLiteral("Install"));
    EXPECT_EQ(form->pbNext->text(), QStringLiteral("Install"));
    manager()->progressBegin();
    EXPECT_TRUE(form->fpProgress->isVisible());
    manager()->progressRange(100, 104);
    manager()->progressMessage(QStringLiteral("Working"));
    manager()->progressUpdate(102);
    EXPECT_EQ(form->fpProgress->maximum(), 4);
    EXPECT_EQ(form->fpProgress->value(), 2);
    EXPECT_EQ(form->fpProgressLabel->text(), QStringLiteral("Working"));
    manager()->progressEnd();
    EXPECT_FALSE(form->fpProgress->isVisible());
    emit wizard()->shownPage()->enableCancel(false);
    EXPECT_FALSE(form->pbCancel->isEnabled());
    emit wizard()->shownPage()->enableCancel(true);

    form->pbNext->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == QLatin1String("two"); }, kWaitBoundMs));
    EXPECT_EQ(form->tlCaption->text(), QStringLiteral("two"));
    EXPECT_EQ(form->fpLabelPixmap->pixmap().size(), QSize(163, 10)) << "page two names no image: the blank side bar";

    form->pbBack->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == QLatin1String("one"); }, kWaitBoundMs));
    EXPECT_EQ(form->tlCaption->text(), QStringLiteral("one"));
}

TEST_F(FormTest, ShutdownEndsTheLoopWhileTheWindowIsHidden)
{
    ASSERT_TRUE(settle());
    form->background(true);
    ASSERT_FALSE(form->isVisible());
    EXPECT_TRUE(runLoop([&] { form->shutdown(); }));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FormTest, AFinishedTaskEndsTheLoop)
{
    ScriptedAction *task = addTask();
    task->setFinish(true);
    pageTwo->setLastPage(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(startTask());
    form->pbNext->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == QLatin1String("two"); }, kWaitBoundMs));
    EXPECT_TRUE(runLoop([&] { form->pbNext->click(); }));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(log.count(QStringLiteral("commit:two")), 1);
}

TEST_F(FormTest, AnotherWindowClosingLastDoesNotEndTheProgram)
{
    ASSERT_TRUE(settle());
    form->background(true);
    QWidget other;
    bool ranOn = false;
    EXPECT_TRUE(runLoop([&] {
        other.show();
        QTimer::singleShot(0, form.get(), [&] {
            other.close();
            QTimer::singleShot(100, form.get(), [&] {
                ranOn = true;
                form->shutdown();
            });
        });
    }));
    EXPECT_TRUE(ranOn) << "the loop ended when the other window closed";
}

// How Close and the close box end, or do not end, the program: the current page decides; with
// nothing to cancel (the home page) the program ends.
struct CloseCase
{
    const char *label;
    bool closeBox; // the window's close box rather than the Close button
    bool onTask;   // a task's page is on screen rather than the home page
    bool stubborn; // that page ignores cancel()
    bool ends;
};

void PrintTo(const CloseCase &c, std::ostream *out)
{
    *out << c.label;
}

class CloseTest : public FormTest, public ::testing::WithParamInterface<CloseCase>
{};

TEST_P(CloseTest, GoesThroughTheCurrentPage)
{
    const CloseCase &c = GetParam();
    if (c.onTask)
        addTask(c.stubborn);
    ASSERT_TRUE(settle());
    if (c.onTask) {
        ASSERT_TRUE(startTask());
    }

    bool ranOn = false;
    const bool ended = runLoop([&] {
        if (c.closeBox)
            form->windowHandle()->close(); // what the window system does for the close box
        else
            form->pbCancel->click();
        QTimer::singleShot(100, form.get(), [&] {
            ranOn = true;
            form->shutdown();
        });
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(!ranOn, c.ends);
    if (c.onTask && !c.stubborn) {
        EXPECT_EQ(log.count(QStringLiteral("cancel:one")), 1);
    }
    if (c.stubborn) {
        EXPECT_EQ(stubbornPage->refused, 1);
        EXPECT_EQ(shown(), QStringLiteral("one"));
    }
}

INSTANTIATE_TEST_SUITE_P(Triggers, CloseTest,
                         ::testing::Values(CloseCase{"ButtonOnAPage", false, true, false, true},
                                           CloseCase{"ButtonOnAPageThatRefuses", false, true, true, false},
                                           CloseCase{"ButtonOnTheHomePage", false, false, false, true},
                                           CloseCase{"CloseBoxOnAPage", true, true, false, true},
                                           CloseCase{"CloseBoxOnAPageThatRefuses", true, true, true, false},
                                           CloseCase{"CloseBoxOnTheHomePage", true, false, false, true}),
                         caseName<CloseCase>);

TEST_F(FormTest, TheCloseBoxLeavesTheWindowOpenWhenThePageRefuses)
{
    addTask(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(startTask());
    form->windowHandle()->close();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(stubbornPage->refused, 1);
}

} // namespace

#include "form_test.moc"

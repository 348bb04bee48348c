// The main window: building it, and turning the wizard widget's signals into its controls.
#include "frmorvanewiz.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <limits>

#include "core/noxresources.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxpluginmanager.h"

namespace {

// The blank side bar: wide enough to hold the column, low enough to leave its height to the page
// (as low as the side-bar label's minimum height in the form).
constexpr int kBlankSideBarWidth = 163;
constexpr int kBlankSideBarHeight = 10;

// How long progressUpdate lets the event loop run at most.
constexpr int kProgressEventTime = 3000;

// The nearest widget before widget in its window's focus chain that Tab stops at; widget itself
// when there is none.
QWidget *tabStopBefore(QWidget *widget)
{
    QWidget *before = widget->previousInFocusChain();
    while (before != widget && !(before->focusPolicy() & Qt::TabFocus))
        before = before->previousInFocusChain();
    return before;
}

} // namespace

// The form's part is value-initialised: every control pointer is null until init() builds them.
frmOrvaneWiz::frmOrvaneWiz(QWidget *parent, const QString &name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags | Qt::Window), Ui::frmOrvaneWiz()
{
    setObjectName(name);
}

frmOrvaneWiz::~frmOrvaneWiz() = default;

void frmOrvaneWiz::prepare()
{
    // Whether the window is built, rather than whether it was laid out: a show() before prepare()
    // lays it out but builds nothing.
    if (fpPluginWidget)
        return;
    setUpLayout();
    init();
    center();
}

void frmOrvaneWiz::setUpLayout()
{
    if (QLayout *own = layout())
        own->activate();
}

void frmOrvaneWiz::init()
{
    // A second build would make a second manager and wizard, both connected to the controls.
    if (fpPluginWidget)
        return;

    // The form quits the application itself (shutdown()); a window of a page, or of an external
    // program's dialog, that closes last while the form is hidden must not end the program.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    setupUi(this);
    // The form file makes the page area before the wizard widget inside it, so the area would
    // come first in the tab order and take the focus from the home page's first control. Tab goes
    // through the page's controls, then the area, then the buttons.
    if (QWidget *lastOfPage = tabStopBefore(pbCancel); lastOfPage != fpPageArea)
        QWidget::setTabOrder(lastOfPage, fpPageArea);
    setWindowIcon(noxLoadPixmap(QStringLiteral("nox.png")));
    setImage(QString());
    // Two lines, so that the space for a two-line progress message is there from the start. Set
    // here: the translation tools skip a text of blanks in a form file.
    fpProgressLabel->setText(tr(" \n "));

    // No parent: the manager lives until the process ends, after the window.
    auto *manager = new TNoxPluginManager(nullptr, QString(), nullptr);
    // The program's plug-ins are registered in code; no library is loaded from the plug-in paths.
    fpPluginWidget->setManager(manager, false);

    TNoxPluginWidget *wizard = fpPluginWidget;
    connect(pbBack, &QPushButton::clicked, wizard, &TNoxPluginWidget::back);
    connect(pbNext, &QPushButton::clicked, wizard, &TNoxPluginWidget::next);
    connect(pbCancel, &QPushButton::clicked, this, &frmOrvaneWiz::cancel);
    // The close box reaches cancel() through closeEvent(): the application's "last window closed"
    // also comes when some other window is the last to close, and must not cancel the page then.
    connect(wizard, &TNoxPluginWidget::enableBack, pbBack, &QWidget::setEnabled);
    connect(wizard, &TNoxPluginWidget::enableNext, pbNext, &QWidget::setEnabled);
    connect(wizard, &TNoxPluginWidget::enableCancel, pbCancel, &QWidget::setEnabled);
    connect(wizard, &TNoxPluginWidget::imageChange, this, &frmOrvaneWiz::setImage);
    connect(wizard, &TNoxPluginWidget::titleChange, this, &frmOrvaneWiz::setTitle);
    connect(wizard, &TNoxPluginWidget::progBegin, this, &frmOrvaneWiz::progressBegin);
    connect(wizard, &TNoxPluginWidget::progEnd, this, &frmOrvaneWiz::progressEnd);
    connect(wizard, &TNoxPluginWidget::progMessage, this, &frmOrvaneWiz::progressMessage);
    connect(wizard, &TNoxPluginWidget::progRange, this, &frmOrvaneWiz::progressRange);
    connect(wizard, &TNoxPluginWidget::progUpdate, this, &frmOrvaneWiz::progressUpdate);
    connect(wizard, &TNoxPluginWidget::background, this, &frmOrvaneWiz::background);
    connect(wizard, &TNoxPluginWidget::buttonCaption, this, &frmOrvaneWiz::setButtonCaption);
    connect(wizard, &TNoxPluginWidget::shutdown, this, &frmOrvaneWiz::shutdown);

    background(true);
    fpPluginWidget->showHomePage();
    fLaidOut = true;
}

void frmOrvaneWiz::cancel()
{
    if (!fpPluginWidget)
        return;
    TNoxPluginManager *manager = fpPluginWidget->manager();
    if (manager && manager->currentPage())
        fpPluginWidget->cancel();
    else
        shutdown();
}

void frmOrvaneWiz::showPage(TNoxPluginPage *page)
{
    showPage(page, false);
}

void frmOrvaneWiz::showPage(TNoxPluginPage *page, bool noRaise)
{
    if (fpPluginWidget)
        fpPluginWidget->showPage(page, noRaise);
}

void frmOrvaneWiz::show()
{
    if (!fLaidOut) {
        fLaidOut = true;
        setUpLayout();
    }
    center();
    QMainWindow::show();
}

void frmOrvaneWiz::setImage(const QString &name)
{
    if (!fpLabelPixmap)
        return;
    QPixmap pixmap;
    if (name.isEmpty()) {
        pixmap = QPixmap(kBlankSideBarWidth, kBlankSideBarHeight);
        pixmap.fill(palette().color(QPalette::Active, QPalette::Window));
    } else {
        pixmap = noxLoadPixmap(name);
        if (pixmap.isNull())
            pixmap = QPixmap(name);
    }
    fpLabelPixmap->setPixmap(pixmap);
}

void frmOrvaneWiz::setTitle(const QString &title)
{
    if (tlCaption)
        tlCaption->setText(title);
}

void frmOrvaneWiz::progressBegin()
{
    if (!fpProgress)
        return;
    fpProgressLabel->show();
    fpProgress->show();
}

void frmOrvaneWiz::progressEnd()
{
    if (!fpProgress)
        return;
    fpProgressLabel->hide();
    fpProgress->hide();
    fpProgressLabel->setText(QStringLiteral(""));
}

void frmOrvaneWiz::progressMessage(const QString &message)
{
    if (!fpProgressLabel || fpProgressLabel->text() == message)
        return;
    fpProgressLabel->setText(message);
    fpProgressLabel->repaint();
}

void frmOrvaneWiz::progressRange(int minimum, int maximum)
{
    if (!fpProgress)
        return;
    if (minimum > maximum)
        minimum = 0;
    fProgressMin = minimum;
    // Wide ranges are kept exact: the step count is computed in 64 bits and held at the bar's limit.
    const qint64 steps = std::clamp<qint64>(qint64(maximum) - minimum, 0, std::numeric_limits<int>::max());
    fpProgress->setRange(0, int(steps));
}

void frmOrvaneWiz::progressUpdate(int position)
{
    if (!fpProgress)
        return;
    const qint64 steps = std::clamp<qint64>(qint64(position) - fProgressMin, std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max());
    fpProgress->setValue(int(steps));
    QCoreApplication::processEvents(QEventLoop::AllEvents, kProgressEventTime);
}

void frmOrvaneWiz::background(bool on)
{
    if (on)
        hide();
    else
        show();
}

void frmOrvaneWiz::shutdown()
{
    // From now on every close of the window goes ahead, also the close box's that may be under way.
    fShuttingDown = true;
    close();
    // The loop ends once control is back in it: from a slot of this loop as from a close box's
    // cancel(). Asked before the loop has started, the loop ends as soon as it starts.
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, &QCoreApplication::quit, Qt::QueuedConnection);
}

void frmOrvaneWiz::center()
{
    setUpLayout();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->geometry();
    QRect rect = geometry();
    rect.moveTo(desktop.x() + (desktop.width() - rect.width()) / 2,
                desktop.y() + (desktop.height() - rect.height()) / 2);
    setGeometry(rect);
}

void frmOrvaneWiz::setButtonCaption(int button, const QString &caption)
{
    QPushButton *target = nullptr;
    switch (button) {
    case TNoxPluginManager::CloseButton:
        target = pbCancel;
        break;
    case TNoxPluginManager::BackButton:
        target = pbBack;
        break;
    case TNoxPluginManager::NextButton:
        target = pbNext;
        break;
    default:
        return;
    }
    if (target)
        target->setText(caption);
}

void frmOrvaneWiz::closeEvent(QCloseEvent *event)
{
    // Only shutdown() closes the window. Any other close (the close box, a session that ends) asks
    // the current page, as the Close button does, and the window stays unless that leads to
    // shutdown().
    if (!fShuttingDown) {
        cancel();
        if (!fShuttingDown) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

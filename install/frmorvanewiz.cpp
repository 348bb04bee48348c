// The main window: building it, and turning the wizard widget's signals into its controls.
#include "frmorvanewiz.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/noxresources.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxpluginmanager.h"

namespace {

// The blank side bar: wide enough to hold the column, low enough to leave its height to the page.
constexpr int kBlankSideBarWidth = 163;
constexpr int kBlankSideBarHeight = 10;

// The room of the pages. The window is as large as this needs and keeps that size from page to
// page: what a page cannot show in it scrolls.
constexpr QSize kPageAreaSize(500, 420);

// How long progressUpdate lets the event loop run at most.
constexpr int kProgressEventTime = 3000;

} // namespace

frmOrvaneWiz::frmOrvaneWiz(QWidget *parent, const QString &name, Qt::WindowFlags flags)
    : QMainWindow(parent, flags | Qt::Window)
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

    auto *mainWidget = new QWidget(this);
    mainWidget->setObjectName(QStringLiteral("mainWidget"));
    setCentralWidget(mainWidget);
    mainLayout = new QVBoxLayout(mainWidget);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setContentsMargins(11, 11, 11, 11);
    mainLayout->setSpacing(6);

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("frmOrvaneWiz"));
    setWindowIcon(noxLoadPixmap(QStringLiteral("nox.png")));
    resize(100, 450);
    setWindowTitle(tr("Kavix Orvane"));

    auto *progLayout = new QVBoxLayout;
    progLayout->setObjectName(QStringLiteral("progLayout"));
    progLayout->setContentsMargins(0, 0, 0, 0);
    progLayout->setSpacing(0);

    fpProgressLabel = new QLabel(mainWidget);
    fpProgressLabel->setObjectName(QStringLiteral("fpProgressLabel"));
    fpProgressLabel->setEnabled(true);
    fpProgressLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    fpProgressLabel->setMinimumSize(10, 10);
    // Two lines, so that the space for a two-line progress message is there from the start.
    fpProgressLabel->setText(tr(" \n "));
    fpProgressLabel->setWordWrap(true);
    fpProgressLabel->setAlignment(Qt::AlignBottom | Qt::AlignLeft);

    fpProgress = new QProgressBar(mainWidget);
    fpProgress->setObjectName(QStringLiteral("fpProgress"));
    fpProgress->setEnabled(true);
    fpProgress->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    fpProgress->setTextVisible(false);

    tlCaption = new QLabel(mainWidget);
    tlCaption->setObjectName(QStringLiteral("tlCaption"));
    // A long title is cut at the window's edge rather than widening the window.
    tlCaption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont captionFont = tlCaption->font();
    captionFont.setPointSize(14);
    captionFont.setBold(true);
    tlCaption->setFont(captionFont);
    tlCaption->setFrameShape(QFrame::NoFrame);
    tlCaption->setText(tr("Welcome to the Orvane Wizard"));

    fpTopLine = new QFrame(mainWidget);
    fpTopLine->setObjectName(QStringLiteral("fpTopLine"));
    fpTopLine->setFrameShape(QFrame::HLine);
    fpTopLine->setFrameShadow(QFrame::Sunken);

    Layout47 = new QHBoxLayout;
    Layout47->setObjectName(QStringLiteral("Layout47"));
    fpLayoutLeft = new QVBoxLayout;
    fpLayoutLeft->setObjectName(QStringLiteral("fpLayoutLeft"));
    fpLayoutButtons = new QHBoxLayout;
    fpLayoutButtons->setObjectName(QStringLiteral("fpLayoutButtons"));
    for (QBoxLayout *box : {static_cast<QBoxLayout *>(Layout47), static_cast<QBoxLayout *>(fpLayoutLeft),
                            static_cast<QBoxLayout *>(fpLayoutButtons)}) {
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
    }

    fpLabelPixmap = new QLabel(mainWidget);
    fpLabelPixmap->setObjectName(QStringLiteral("fpLabelPixmap"));
    fpLabelPixmap->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Its width follows the image; a tall image is cut rather than making the window taller.
    fpLabelPixmap->setMinimumHeight(kBlankSideBarHeight);
    fpLabelPixmap->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setImage(QString());
    fpLabelPixmap->setScaledContents(false);

    auto *sideBarSpacer = new QSpacerItem(10, 20, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // No parent: the manager lives until the process ends, after the window.
    auto *manager = new TNoxPluginManager(nullptr, QString(), nullptr);

    fpPluginWidget = new TNoxPluginWidget(mainWidget, QStringLiteral("fpPluginWidget"));
    // The program's plug-ins are registered in code; no library is loaded from the plug-in paths.
    fpPluginWidget->setManager(manager, false);
    fpPluginWidget->setFrameShadow(QFrame::Plain);
    fpPluginWidget->setLineWidth(0);
    fpPluginWidget->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    fpPageArea = new QScrollArea(mainWidget);
    fpPageArea->setObjectName(QStringLiteral("fpPageArea"));
    fpPageArea->setFrameShape(QFrame::NoFrame);
    fpPageArea->setWidgetResizable(true);
    fpPageArea->setMinimumSize(kPageAreaSize);
    fpPageArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    fpPageArea->setWidget(fpPluginWidget);

    fpBotLine = new QFrame(mainWidget);
    fpBotLine->setObjectName(QStringLiteral("fpBotLine"));
    fpBotLine->setFrameShape(QFrame::HLine);
    fpBotLine->setFrameShadow(QFrame::Sunken);

    pbCancel = new QPushButton(tr("Close"), mainWidget);
    pbCancel->setObjectName(QStringLiteral("pbCancel"));
    auto *buttonSpacer = new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    pbBack = new QPushButton(tr("< Back"), mainWidget);
    pbBack->setObjectName(QStringLiteral("pbBack"));
    pbBack->setEnabled(false);
    pbNext = new QPushButton(tr("Next >"), mainWidget);
    pbNext->setObjectName(QStringLiteral("pbNext"));
    pbNext->setDefault(true);

    auto *rightLayout = new QVBoxLayout;
    rightLayout->setObjectName(QStringLiteral("rightLayout"));
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(fpPageArea);
    rightLayout->addWidget(fpProgressLabel);
    rightLayout->addWidget(fpProgress);

    fpLayoutLeft->addWidget(fpLabelPixmap);
    fpLayoutLeft->addItem(sideBarSpacer);
    fpLayoutLeft->addLayout(progLayout);

    Layout47->addLayout(fpLayoutLeft);
    Layout47->addLayout(rightLayout);

    fpLayoutButtons->addWidget(pbCancel);
    fpLayoutButtons->addItem(buttonSpacer);
    fpLayoutButtons->addWidget(pbBack);
    fpLayoutButtons->addWidget(pbNext);

    mainLayout->addWidget(tlCaption);
    mainLayout->addWidget(fpTopLine);
    mainLayout->addLayout(Layout47);
    mainLayout->addWidget(fpBotLine);
    mainLayout->addLayout(fpLayoutButtons);

    pbNext->setEnabled(false);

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
    case 1:
        target = pbCancel;
        break;
    case 2:
        target = pbBack;
        break;
    case 3:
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

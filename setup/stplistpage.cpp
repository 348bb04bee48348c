// The installation list page.
#include "stplistpage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QtDebug>

#include "core/noxresources.h"
#include "io/noxresourcemonitor.h"
#include "payload/tpayload.h"
#include "stpconfig.h"
#include "stphandler.h"
#include "stpinstallaction.h"
#include "stplistview.h"
#include "stpmanager.h"
#include "stpstatistics.h"
#include "stppage.h"
#include "stppagelayout.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginmanager.h"
#include "xml/noxxml.h"

namespace {

// The monitors' samples at progress reports within one progress range, at most (one each time the
// bar enters another part).
constexpr qint64 kSamplesPerRange = 20;

// The progress shown before the setup manager reports its own.
constexpr int kStartPosition = 10;
constexpr int kStartMaximum = 100;

} // namespace

TStpListPage::TStpListPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, StpPageName::List, tr("Installing {product} {version}"), StpPageName::Reboot.data()),
      fManager(TStpManager::of(plugin()))
{}

QString TStpListPage::title() const
{
    return StpPage::inWords(tr("Installing {product} {version}"), fManager ? fManager->configElement() : nullptr,
                            fManager);
}

QString TStpListPage::sideBarImageName() const
{
    return StpPage::sideBarImageName(this, fManager);
}

QString TStpListPage::stateImageName(int state)
{
    switch (state) {
    case STP::NotInstalled:
    case STP::Uninstalled:
        return QStringLiteral("setup_uninstalled.png");
    case STP::Installing:
        return QStringLiteral("setup_installing.png");
    case STP::Pending:
        return QStringLiteral("setup_pending.png");
    case STP::Installed:
        return QStringLiteral("setup_ok.png");
    case STP::Failed:
        return QStringLiteral("setup_fail.png");
    }
    return QString();
}

bool TStpListPage::build(TNoxFrame *frame)
{
    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    fHeading = StpPageLayout::addLabel(
        layout, QStringLiteral("fpHead"), QSizePolicy::Preferred, QSizePolicy::Preferred,
        StpPage::inWords(tr("{product} Setup is preparing to install the following software. Please wait..."),
                         fManager ? fManager->configElement() : nullptr, plugin()));

    fHandlerList = new TStpListView(frame, QStringLiteral("handlerlist"));
    fHandlerList->setFrameShape(QFrame::NoFrame);
    // The list looks like part of the page: its base is the page's background in every state.
    // Disabled, it still reads as an enabled list would.
    QPalette palette = fHandlerList->palette();
    const QColor background = palette.color(QPalette::Active, QPalette::Window);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, background);
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    fHandlerList->setPalette(palette);
    fHandlerList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    fHandlerList->setColumnCount(1);
    fHandlerList->setHeaderLabels({QStringLiteral("items")});
    fHandlerList->setHeaderHidden(true);
    fHandlerList->setSortingEnabled(false);
    fHandlerList->setRootIsDecorated(false);
    // Nothing in the list can be selected or changed by the user.
    fHandlerList->setEnabled(false);
    layout->addWidget(fHandlerList, 1);

    // However many messages a run brings, they scroll in their area below the list.
    fMessage = StpPageLayout::addScrollingLabel(layout, QStringLiteral("methodMsg"), tr("Preparing to install..."));
    reload();
    return true;
}

bool TStpListPage::showing()
{
    // The run works below the unpack root. Without a payload nothing was unpacked: the manager
    // keeps the root path that its configuration was found below.
    auto *install = qobject_cast<TStpInstallAction *>(action());
    if (fManager && install) {
        if (const QString root = install->unpackRoot(); !root.isEmpty())
            fManager->setRootPath(root);
    }
    emit enableNext(false);
    emit enableBack(false);
    emit enableCancel(false);
    if (TNoxPluginManager *owner = manager()) {
        owner->changeButtonCaption(TNoxPluginManager::NextButton, tr("Done"));
        owner->changeButtonCaption(TNoxPluginManager::CloseButton, tr("Cancel"));
    }
    start();
    return true;
}

bool TStpListPage::hiding()
{
    return true;
}

void TStpListPage::reload()
{
    if (!fHandlerList)
        return;
    fHandlerList->clear();
    fRows.clear();
    if (!fManager)
        return;
    // The rows go to the list at once: one by one, each insertion into a shown list would cost the
    // view work that grows with the rows it already holds.
    QList<QTreeWidgetItem *> rows;
    for (int i = 0; i < fManager->handlerCount(); ++i) {
        TStpHandler *handler = fManager->handlerAt(i);
        const StpHandlerStyle style = handler->style();
        if (!handler->enabled() || style == StpHandlerStyle::Quiet || style == StpHandlerStyle::Silent)
            continue;
        auto *row = new QTreeWidgetItem(QStringList(handler->displayName()));
        setRowState(row, handler->status());
        rows.append(row);
        fRows.insert(handler, row);
    }
    fHandlerList->addTopLevelItems(rows);
}

void TStpListPage::start()
{
    fRunning = true;
    fSampled = {-1, -1};
    if (fMessage)
        fMessage->setText(QString());
    progressBegin([this] { _startImpl(); });
}

void TStpListPage::progUpdate(int pos, int max)
{
    progressRange(0, max);
    progressUpdate(pos);
    // An installer reports every file it copies, and a sample of every volume costs several system
    // calls for each volume: the monitors sample when the range changes and when the bar enters
    // another twentieth of it (their timer samples besides).
    const std::pair<int, qint64> sampled{max, max > 0 ? qint64(pos) * kSamplesPerRange / max : pos};
    if (sampled == fSampled)
        return;
    fSampled = sampled;
    if (TNoxFreeDiskSpaceMonitorCollection *collection = monitors())
        collection->tick();
}

void TStpListPage::progMessage(const QString &message)
{
    if (fMessage) {
        fMessage->setText(message);
        fMessage->repaint();
    }
    QCoreApplication::processEvents();
}

void TStpListPage::stateChange(STP::eStatus state, TStpHandler *handler)
{
    if (state == STP::Failed)
        fStay = true;
    if (QTreeWidgetItem *row = rowOf(handler)) {
        setRowState(row, state);
        // The component being worked on is the one highlighted.
        fHandlerList->setCurrentItem(row);
    }
}

void TStpListPage::cancel()
{
    if (!fRunning) {
        TNoxPluginPage::cancel();
        return;
    }
    if (fManager)
        fManager->cancel();
}

void TStpListPage::exceptionMessage(STP::eMessageType type, TStpHandler *handler)
{
    if (handler)
        appendMessage(handler->message());
    if (type == STP::Error || type == STP::Fatal)
        fStay = true;
}

void TStpListPage::_startImpl()
{
    TNoxFreeDiskSpaceMonitorCollection *collection = monitors();
    if (collection)
        collection->start();
    fStay = false;
    progressMessage(QStringLiteral("starting..."));
    progUpdate(kStartPosition, kStartMaximum);

    // Without a configuration (none found, or it could not be read) there is nothing to run,
    // and the installation has failed rather than found everything in place.
    const bool configured = fManager && fManager->isConfigured();
    StpRunResult result = StpRunResult::Failed;
    if (configured) {
        const QList<QMetaObject::Connection> relays = {
            connect(fManager, &TStpManager::progressUpdate, this, &TStpListPage::progUpdate),
            connect(fManager, &TStpManager::progressMessage, this, &TStpListPage::progMessage),
            connect(fManager, &TStpManager::sigBackground, this, &TStpListPage::background),
            connect(fManager, &TStpManager::stateChange, this, &TStpListPage::stateChange),
            connect(fManager, &TStpManager::exceptionMessage, this, &TStpListPage::exceptionMessage),
            connect(fManager, &TStpManager::enableCancel, this, &TStpListPage::enableCancel),
        };
        progressMessage(tr("Installing..."));
        result = fManager->start();
        for (const QMetaObject::Connection &relay : relays)
            disconnect(relay);
    } else {
        const QString why = fManager ? fManager->message() : QString();
        appendMessage(why.isEmpty() ? tr("No setup configuration was found, so nothing was installed.") : why);
        if (fManager)
            fManager->setOutcome(StpOutcome::Failed);
    }
    if (result == StpRunResult::Failed)
        fStay = true;
    progressEnd();

    if (TNoxPluginAction *owner = action())
        owner->setFinish(true);
    if (fHeading)
        fHeading->setText(heading(configured, result));
    setLastPage(!(fManager && fManager->needReboot()));
    if (fManager) {
        // The side-bar image is kept in memory before its file goes with the unpacked ones; then the
        // files that the setup named but did without are told.
        fManager->sideBarImageName();
        for (const QString &notice : fManager->notices())
            appendMessage(notice);
    }
    removeUnpackedFiles();
    fRunning = false;

    if (fStay || configurationAsksToStay()) {
        emit enableNext(true);
        emit enableBack(false);
        emit enableCancel(false);
        emit background(false);
    } else {
        emit moveNext();
    }
    if (collection) {
        collection->stop();
        collection->tick();
        writeStatistics(*collection);
    }
}

QTreeWidgetItem *TStpListPage::rowOf(TStpHandler *handler) const
{
    return fHandlerList ? fRows.item(handler) : nullptr;
}

void TStpListPage::setRowState(QTreeWidgetItem *row, int state)
{
    // The list is disabled, and a state shows in its colours all the same. One icon a state, shared
    // by the rows: each image is read once.
    auto icon = fStateIcons.find(state);
    if (icon == fStateIcons.end()) {
        QIcon made;
        if (const QString image = stateImageName(state); !image.isNull()) {
            const QPixmap pixmap = noxLoadPixmap(image);
            made.addPixmap(pixmap, QIcon::Normal);
            made.addPixmap(pixmap, QIcon::Disabled);
        }
        icon = fStateIcons.insert(state, made);
    }
    row->setIcon(0, *icon);
}

void TStpListPage::appendMessage(const QString &text)
{
    // Several components may report the same (a cancel reaches each of them): each text once.
    if (!fMessages.contains(text))
        fMessages.append(text);
    if (fMessage)
        fMessage->setText(fMessages.join(QLatin1Char('\n')));
}

QString TStpListPage::heading(bool configured, StpRunResult result) const
{
    if (!configured)
        return tr("Setup could not install the software.");
    QString text = tr("{product} Setup has finished installing the following software.");
    if (result == StpRunResult::NothingToDo)
        text = tr("{product} is up to date.");
    else if (fManager->outcome() == StpOutcome::Cancelled)
        text = tr("The installation of {product} was cancelled: not all of the following software was installed.");
    else if (fManager->outcome() == StpOutcome::Failed)
        text = tr("{product} Setup could not install all of the following software.");
    else if (fManager->outcome() == StpOutcome::RebootRequired)
        text = tr("{product} Setup needs the computer to be restarted before it can install the rest of the "
                  "following software.");
    return StpPage::inWords(text, fManager->configElement(), fManager);
}

bool TStpListPage::configurationAsksToStay() const
{
    if (!fManager)
        return false;
    const QString value = fManager->readEntry(StpConfig::DisplayStatus);
    return !value.isEmpty() && value.compare(StpConfig::DisplayStatusAlways, Qt::CaseInsensitive) == 0;
}

TNoxFreeDiskSpaceMonitorCollection *TStpListPage::monitors() const
{
    return TStpInstallAction::monitorsOf(action());
}

void TStpListPage::removeUnpackedFiles()
{
    // The clean-up cannot fail in a way that changes the installation's outcome.
    if (auto *install = qobject_cast<TStpInstallAction *>(action()))
        install->removeUnpackedFiles();
}

void TStpListPage::writeStatistics(const QList<TNoxFreeDiskSpaceMonitor *> &monitors)
{
    const QString path = readGlobalEntry(StpEntry::Stats);
    if (path.isEmpty())
        return;
    // {product} and {version} of the header are the setup manager's entries.
    if (!StpStatistics::write(path, monitors, fManager))
        qWarning("Setup: cannot write the statistics file %s", qPrintable(path));
}

// The unpack page.
#include "stpunpackpage.h"

#include <QFileInfo>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "core/noxresources.h"
#include "core/noxvariables.h"
#include "io/noxsystem.h"
#include "payload/tpayload.h"
#include "platform/kernel.h"
#include "stpconfig.h"
#include "stpinstallaction.h"
#include "stpmanager.h"
#include "stppagelayout.h"
#include "stpunpackjob.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginmanager.h"

namespace {

// How often the progress of an unpack under way is shown, and the steps of its bar.
constexpr int kProgressIntervalMs = 100;
constexpr int kProgressSteps = 1000;

} // namespace

TStpUnpackPage::TStpUnpackPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, StpPageName::Unpack, tr("Unpacking software "), StpPageName::Component.data()),
      fManager(TStpManager::of(plugin())), fJob(new TStpUnpackJob(this))
{
    setImplicit(true);
    connect(fJob, &TStpUnpackJob::finished, this, &TStpUnpackPage::unpacked);
    fProgress.setInterval(kProgressIntervalMs);
    connect(&fProgress, &QTimer::timeout, this, &TStpUnpackPage::showProgress);
}

bool TStpUnpackPage::isUnpacking() const
{
    return fJob->isRunning();
}

void TStpUnpackPage::stopUnpacking()
{
    fProgress.stop();
    fJob->stop();
}

bool TStpUnpackPage::prepare()
{
    return true;
}

bool TStpUnpackPage::build(TNoxFrame *frame)
{
    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    fHead = StpPageLayout::addLabel(layout, QStringLiteral("fpHead"), QSizePolicy::Expanding, QSizePolicy::Preferred,
                                    noxExpandVariables(tr("Unpacking software"), plugin(), false));
    fMessage = StpPageLayout::addLabel(layout, QStringLiteral("methodMsg"), QSizePolicy::Expanding,
                                       QSizePolicy::Preferred, QString());
    layout->addStretch();
    return true;
}

bool TStpUnpackPage::showing()
{
    emit background(false);
    // Nothing to go on to until the files are there.
    emit enableNext(false);
    if (fHead)
        fHead->setText(noxExpandVariables(tr("Unpacking software"), plugin(), false));
    if (fMessage)
        fMessage->clear();
    progressBegin([this] { unpack(); });
    return true;
}

bool TStpUnpackPage::hiding()
{
    // Left while the files come (the program ends, or the wizard goes elsewhere): nothing of them
    // stays.
    if (fJob->isRunning()) {
        stopUnpacking();
        progressEnd();
        if (auto *install = qobject_cast<TStpInstallAction *>(action()))
            install->removeUnpackedFiles();
    }
    return true;
}

void TStpUnpackPage::cancel()
{
    stopUnpacking();
    TNoxPluginPage::cancel();
}

void TStpUnpackPage::unpack()
{
    // The user may have left the page, or closed the program, before the work came round.
    const TNoxPluginManager *wizard = manager();
    if (!action() || action()->currentPage() != this || (wizard && wizard->shutdownScheduled())) {
        progressEnd();
        return;
    }

    TPayload *carried = TStpInstallAction::payloadOf(action());
    auto *install = qobject_cast<TStpInstallAction *>(action());
    if (!carried) {
        progressEnd();
        emit moveNext();
        return;
    }
    // "tmp_path" still names the earlier unpack directory when nobody chose again since: that
    // directory goes, its parent stays.
    const QString earlier = install ? install->unpackDirectory() : QString();
    const QString chosen = readGlobalEntry(StpEntry::TmpPath);
    const QString parent = !earlier.isEmpty() && QFileInfo(chosen).absoluteFilePath() == earlier
                               ? QFileInfo(install->unpackLocation()).absolutePath()
                               : chosen;
    const QString shownPath = QFileInfo(parent.isEmpty() ? Kernel::tempDirectory() : parent).absoluteFilePath();
    if (!install || (!carried->loaded() && !carried->load(TStr(TStpInstallAction::payloadPath())))) {
        progressEnd();
        fail(shownPath, install ? carried->lastError() : QString());
        return;
    }

    // What an earlier showing unpacked goes first; a configuration read from there is read again
    // from the new place.
    carried->clean(TStr(), TStr());
    QString reason;
    const QString destination = install->makeUnpackDirectory(parent, &reason);
    if (destination.isEmpty()) {
        progressEnd();
        fail(shownPath, reason);
        return;
    }
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("asking payload to unpack to: %1").arg(destination);
    // The installation is not over yet, whatever an earlier attempt recorded.
    if (fManager)
        fManager->setOutcome(StpOutcome::Cancelled);
    // On a thread of its own: the window goes on showing the progress and hearing the user.
    fShownPath = shownPath;
    fEarlier = earlier;
    fDestination = destination;
    fJob->start(carried, destination);
    showProgress();
    fProgress.start();
}

void TStpUnpackPage::showProgress()
{
    const qint64 total = fJob->bytesTotal();
    progressRange(0, kProgressSteps);
    progressUpdate(total > 0 ? int(fJob->bytesDone() * kProgressSteps / total) : 0);
}

void TStpUnpackPage::unpacked(bool succeeded, const QString &reason)
{
    fProgress.stop();
    TPayload *carried = TStpInstallAction::payloadOf(action());
    auto *install = qobject_cast<TStpInstallAction *>(action());
    if (!succeeded) {
        if (carried)
            carried->clean(TStr(), TStr());
        if (install)
            install->removeUnpackDirectory();
        progressEnd();
        fail(fShownPath, reason);
        return;
    }
    const QString destination = fDestination;
    writeGlobalEntry(StpEntry::TmpPath, destination);

    if (fManager) {
        if (!fManager->isConfigured() || (!fEarlier.isEmpty() && fManager->rootPath() == fEarlier))
            fManager->loadConfigBelow(destination);
        QStringList missing;
        for (const QString &module : fManager->translationModules()) {
            if (!noxLoadTranslation(noxLocaleName(), module, destination))
                missing << module;
        }
        fManager->setTranslationModules(missing);
    }
    // The files are there: the progress display ends with them.
    progressEnd();
    emit moveNext();
}

void TStpUnpackPage::fail(const QString &directory, const QString &reason)
{
    if (fManager)
        fManager->setOutcome(StpOutcome::Failed);
    if (fHead)
        fHead->setText(tr("There was an error unpacking the setup files to %1. Please verify that that path exists and "
                          "is writable. You can click 'Back' to specify a new path and try again.")
                           .arg(directory));
    if (fMessage)
        fMessage->setText(reason);
    emit enableNext(false);
    // Back shows the temporary-directory page, also when it chose the directory by itself and was
    // passed over: choosing by itself again would only pick the same directory.
    if (TNoxPluginManager *wizard = manager()) {
        if (TNoxPluginPage *choose = action() ? action()->findPage(StpPageName::TmpPath) : nullptr) {
            wizard->setReturnPage(choose);
            emit enableBack(true);
        }
    }
}

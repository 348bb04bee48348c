// The unpack page.
#include "stpunpackpage.h"

#include <QFileInfo>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

#include "core/noxresources.h"
#include "core/noxvariables.h"
#include "io/noxsystem.h"
#include "payload/payload.h"
#include "payload/tpayload.h"
#include "platform/kernel.h"
#include "stpconfig.h"
#include "stpinstallaction.h"
#include "stpmanager.h"
#include "stppagelayout.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginmanager.h"

namespace {

// Why the payload library's last operation on this thread failed, as it reported it; empty when it
// reported nothing. Called before an operation, it forgets what an earlier one reported.
QString takePayloadError()
{
    char text[1024];
    payload_take_last_error(text, sizeof text);
    return QString::fromUtf8(text).trimmed();
}

} // namespace

TStpUnpackPage::TStpUnpackPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpUnpackPage"), tr("Unpacking software "), "StpComponentPage"),
      fManager(TStpManager::of(plugin()))
{
    setImplicit(true);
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

void TStpUnpackPage::unpack()
{
    progressEnd();
    // The user may have left the page, or closed the program, before the work came round.
    const TNoxPluginManager *wizard = manager();
    if (!action() || action()->currentPage() != this || (wizard && wizard->shutdownScheduled()))
        return;

    TPayload *carried = TStpInstallAction::payloadOf(action());
    auto *install = qobject_cast<TStpInstallAction *>(action());
    if (!carried) {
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
    takePayloadError();
    if (!install || (!carried->loaded() && !carried->load(TStr(TStpInstallAction::payloadPath())))) {
        fail(shownPath, takePayloadError());
        return;
    }

    // What an earlier showing unpacked goes first; a configuration read from there is read again
    // from the new place.
    carried->clean(TStr(), TStr());
    QString reason;
    const QString destination = install->makeUnpackDirectory(parent, &reason);
    if (destination.isEmpty()) {
        fail(shownPath, reason);
        return;
    }
    noxTrace(QStringLiteral("asking payload to unpack to: %1").arg(destination));
    takePayloadError();
    if (!carried->unpack(TStr(), TStr(destination))) {
        reason = takePayloadError();
        carried->clean(TStr(), TStr());
        install->removeUnpackDirectory();
        fail(shownPath, reason);
        return;
    }
    writeGlobalEntry(StpEntry::TmpPath, destination);

    if (fManager) {
        // Unpacked: the installation is not over yet, whatever an earlier attempt recorded.
        fManager->setOutcome(StpOutcomeCancelled);
        if (!fManager->isConfigured() || (!earlier.isEmpty() && fManager->rootPath() == earlier))
            fManager->loadConfigBelow(destination);
        QStringList missing;
        for (const QString &module : fManager->translationModules()) {
            if (!noxLoadTranslation(noxLocaleName(), module, destination))
                missing << module;
        }
        fManager->setTranslationModules(missing);
    }
    emit moveNext();
}

void TStpUnpackPage::fail(const QString &directory, const QString &reason)
{
    if (fManager)
        fManager->setOutcome(StpOutcomeFailed);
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
        if (TNoxPluginPage *choose = action() ? action()->findPage(QStringLiteral("StpTmpPathPage")) : nullptr) {
            wizard->setReturnPage(choose);
            emit enableBack(true);
        }
    }
}

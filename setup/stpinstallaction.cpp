// The install task.
#include "stpinstallaction.h"

#include <QCoreApplication>
#include <utility>

#include "core/noxresources.h"
#include "core/noxvariables.h"
#include "io/noxresourcemonitor.h"
#include "io/noxsystem.h"
#include "payload/tpayload.h"
#include "platform/kernel.h"
#include "stpcomponentpage.h"
#include "stpconfig.h"
#include "stplistpage.h"
#include "stpmanager.h"
#include "stpplugin.h"
#include "stprebootpage.h"
#include "stprequirementspage.h"
#include "stptmppathpage.h"
#include "stpunpackpage.h"
#include "wizard/noxpluginmanager.h"

namespace {

constexpr int kOnlyPluginPriority = 50000;
constexpr int kSharedPriority = 1000;
constexpr int kMonitorIntervalMs = 1000;
const char kPayloadMagic[] = "pAyLodE";

} // namespace

TStpInstallAction::TStpInstallAction(TStpPlugin *plugin)
    : TNoxPluginAction(plugin, QStringLiteral("SetupInstallAction")), fPlugin(plugin),
      fPayloadKey(objectKey(StpKey::Payload)), fMonitorsKey(objectKey(StpKey::FreeSpaceMonitors))
{
    setCaption(noxExpandVariables(tr("Install Software"), plugin, false));
    setTitle(TStpManager::unknownInWords(
        noxExpandVariables(tr("Welcome to {product} {version} Setup"), TStpManager::of(plugin), false)));
    setDescription(noxExpandVariables(tr("Install Software"), plugin, false));
    setHelpText(tr("no help yet"));
    setIcon(noxLoadPixmap(QStringLiteral("setup.png")));

    fMonitors = new TNoxFreeDiskSpaceMonitorCollection;
    fMonitors->tick();
    setValue(StpKey::FreeSpaceMonitors, fMonitors);
    fMonitors->tick();
    TNoxFreeDiskSpaceMonitorCollection::setInterval(kMonitorIntervalMs);

    const QString path = payloadPath();
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("stpinstall payload at %1").arg(path);
    auto *requirements = new TStpRequirementsPage(this);
    addPage(requirements, -1);

    fPayload = new TPayload(TStr(kPayloadMagic));
    if (!path.isEmpty() && fPayload->load(TStr(path))) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("stpinstall payload loaded");
        setValue(StpKey::Payload, fPayload);
        addPage(new TStpTmpPathPage(this), -1);
        addPage(new TStpUnpackPage(this), -1);
        requirements->setPageNames({StpPageName::TmpPath});
    } else {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("stpinstall payload not loaded");
        delete fPayload;
        fPayload = nullptr;
    }
    addPage(new TStpComponentPage(this), -1);
    addPage(new TStpListPage(this), -1);
    addPage(new TStpRebootPage(this), -1);

    // However the program ends through its event loop, what was unpacked goes with it.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &TStpInstallAction::removeUnpackedFiles);
}

TStpInstallAction::~TStpInstallAction()
{
    // The object registry must not lead to what goes away here. The keys are those of the
    // construction: while the plug-in deletes its children the action's name no longer leads there.
    for (const auto &[key, object] :
         {std::pair<QString, void *>(fPayloadKey, fPayload), std::pair<QString, void *>(fMonitorsKey, fMonitors)}) {
        if (globalValue(key) == object)
            setGlobalValue(key, nullptr);
    }
    stopUnpacking();
    // The object registry cannot be asked here (see above): the action's own payload is cleaned.
    if (fPayload) {
        fPayload->clean(TStr(), TStr());
        delete fPayload;
    }
    removeUnpackDirectory();
    // The collection lists its monitors without owning them; the action owns both.
    qDeleteAll(*fMonitors);
    delete fMonitors;
}

TPayload *TStpInstallAction::payloadOf(const TNoxPluginAction *action)
{
    return action ? static_cast<TPayload *>(action->value(StpKey::Payload)) : nullptr;
}

TNoxFreeDiskSpaceMonitorCollection *TStpInstallAction::monitorsOf(const TNoxPluginAction *action)
{
    return action ? static_cast<TNoxFreeDiskSpaceMonitorCollection *>(action->value(StpKey::FreeSpaceMonitors))
                  : nullptr;
}

QString TStpInstallAction::unpackRoot() const
{
    if (!payload())
        return QString();
    return readGlobalEntry(StpEntry::TmpPath);
}

QString TStpInstallAction::payloadPath()
{
    return Kernel::executablePath();
}

QString TStpInstallAction::makeUnpackDirectory(const QString &parent, QString *error)
{
    const QString base = parent.isEmpty() ? Kernel::tempDirectory() : parent;
    if (!fUnpackDirectory.make(base, error))
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("stpinstall cannot make an unpack directory in %1").arg(base);
    return fUnpackDirectory.path();
}

void TStpInstallAction::removeUnpackDirectory()
{
    fUnpackDirectory.remove();
}

void TStpInstallAction::stopUnpacking()
{
    // The unpack runs on a thread of its own and writes through the payload: it ends before the
    // payload cleans up.
    for (TStpUnpackPage *unpack : findChildren<TStpUnpackPage *>(Qt::FindDirectChildrenOnly))
        unpack->stopUnpacking();
}

void TStpInstallAction::removeUnpackedFiles()
{
    stopUnpacking();
    // Every file and directory that unpacking created below the unpack root; what was there
    // before stays.
    TPayload *carried = payload();
    if (!carried)
        carried = fPayload;
    if (carried)
        carried->clean(TStr(), TStr());
    removeUnpackDirectory();
}

void TStpInstallAction::updatePriority()
{
    const TNoxPluginManager *owner = manager();
    setPriority(owner && owner->pluginCount() == 1 ? kOnlyPluginPriority : kSharedPriority);
}

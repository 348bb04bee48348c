// The install task.
#include "stpinstallaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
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
// The name of an unpack directory; mkdtemp() replaces the X's.
const char kUnpackDirectoryPattern[] = "setup-XXXXXX";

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
    noxTrace(QStringLiteral("stpinstall payload at %1").arg(path));
    auto *requirements = new TStpRequirementsPage(this);
    addPage(requirements, -1);

    fPayload = new TPayload(TStr(kPayloadMagic));
    if (!path.isEmpty() && fPayload->load(TStr(path))) {
        noxTrace(QStringLiteral("stpinstall payload loaded"));
        setValue(StpKey::Payload, fPayload);
        addPage(new TStpTmpPathPage(this), -1);
        addPage(new TStpUnpackPage(this), -1);
        requirements->setPageNames({QStringLiteral("StpTmpPathPage")});
    } else {
        noxTrace(QStringLiteral("stpinstall payload not loaded"));
        delete fPayload;
        fPayload = nullptr;
    }
    addPage(new TStpComponentPage(this), -1);
    addPage(new TStpListPage(this), -1);
    addPage(new TStpRebootPage(this), -1);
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
    if (fPayload) {
        fPayload->clean(TStr(), TStr());
        delete fPayload;
    }
    removeUnpackDirectory();
    // The collection lists its monitors without owning them; the action owns both.
    qDeleteAll(*fMonitors);
    delete fMonitors;
}

QString TStpInstallAction::unpackRoot() const
{
    if (!value(StpKey::Payload))
        return QString();
    return readGlobalEntry(StpEntry::TmpPath);
}

QString TStpInstallAction::payloadPath()
{
    return Kernel::executablePath();
}

QString TStpInstallAction::makeUnpackDirectory(const QString &parent, QString *error)
{
    removeUnpackDirectory();
    const QString base = parent.isEmpty() ? Kernel::tempDirectory() : parent;
    QByteArray pattern = QFile::encodeName(QDir::cleanPath(QFileInfo(base).absoluteFilePath() + QLatin1Char('/') +
                                                           QLatin1String(kUnpackDirectoryPattern)));
    // mkdtemp makes the directory with mode 0700 and never reuses an existing name or link.
    if (!::mkdtemp(pattern.data())) {
        if (error)
            *error = qt_error_string(errno);
        noxTrace(QStringLiteral("stpinstall cannot make an unpack directory in %1").arg(base));
        return QString();
    }
    fUnpackDirectory = QFile::decodeName(pattern);
    noxTrace(QStringLiteral("stpinstall unpack directory %1").arg(fUnpackDirectory));
    return fUnpackDirectory;
}

void TStpInstallAction::removeUnpackDirectory()
{
    if (fUnpackDirectory.isEmpty())
        return;
    const QFileInfo info(fUnpackDirectory);
    // Only the directory itself: should a link have taken its place, the link's target is left
    // alone. removeRecursively() removes links inside without following them.
    if (info.isDir() && !info.isSymLink() && !QDir(fUnpackDirectory).removeRecursively())
        noxTrace(QStringLiteral("stpinstall could not remove all of %1").arg(fUnpackDirectory));
    fUnpackDirectory.clear();
}

void TStpInstallAction::updatePriority()
{
    const TNoxPluginManager *owner = manager();
    setPriority(owner && owner->pluginCount() == 1 ? kOnlyPluginPriority : kSharedPriority);
}

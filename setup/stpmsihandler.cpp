// The "msi" handler.
// GLib's headers first: they name members "signals", which Qt's headers define.
#include "installer/msiprobe.h"

#include "stpmsihandler.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "io/noxsystem.h"
#include "installer/msipatchinfo.h"
#include "installer/msiservice.h"
#include "installer/msiuserinterface.h"
#include "stpconfig.h"
#include "stpmanager.h"

namespace {

const StpErrorText kInstallerErrors[] = {
    {ERROR_INSTALL_USEREXIT,
     QT_TRANSLATE_NOOP("TStpHandler",
                       "You have chosen to terminate the installation. Please click 'Done' to exit Setup.")},
    {ERROR_PRODUCT_VERSION,
     QT_TRANSLATE_NOOP("TStpHandler", "Another version of this product is already installed. Installation of this "
                                      "version cannot continue. To configure or remove the existing version of this "
                                      "product, use Add/Remove Programs in Control Panel.")},
    {ERROR_PATCH_TARGET_NOT_FOUND,
     QT_TRANSLATE_NOOP("TStpHandler", "Windows installer could not find an installed product to patch.")},
    {ERROR_SUCCESS_REBOOT_REQUIRED, QT_TRANSLATE_NOOP("TStpHandler", "A restart is required to complete the install.")},
    {0, nullptr},
};

// The messages that the installer passes to the external interface.
constexpr DWORD kMessageFilter = INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING |
                                 INSTALLLOGMODE_USER | INSTALLLOGMODE_INFO | INSTALLLOGMODE_ACTIONSTART |
                                 INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_PROGRESS;
static_assert(kMessageFilter == 0x71F);

// Packages probed at the same time, each in a child of its own, at most.
constexpr int kProbesAtOnce = 4;

// The threads that probe the packages ahead of their handlers' first use. Never destroyed: a probe
// under way when the program ends ends with it.
QThreadPool &probePool()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kProbesAtOnce));
        return threads;
    }();
    return *pool;
}

// The product code's query; the code is the first field of the one row.
constexpr char16_t kProductCodeQuery[] = u"SELECT Value from Property WHERE Property='ProductCode'";
// The record buffer, in characters with the terminator.
constexpr DWORD kProductCodeChars = 1024;

const WCHAR *wide(const QString &text)
{
    return reinterpret_cast<const WCHAR *>(text.utf16());
}

// No command line at all when the parameter is missing.
const WCHAR *wideOrNone(const QString &text)
{
    return text.isNull() ? nullptr : wide(text);
}

// The package's product code; empty when the package cannot be opened or read.
QString readProductCode(const QString &package)
{
    MSIHANDLE database = 0;
    MSIHANDLE view = 0;
    MSIHANDLE record = 0;
    QString code;
    if (MsiOpenDatabaseW(wide(package), MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
        MsiGetDatabaseState(database) != MSIDBSTATE_ERROR &&
        MsiDatabaseOpenViewW(database, kProductCodeQuery, &view) == ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        WCHAR buffer[kProductCodeChars];
        DWORD chars = kProductCodeChars;
        if (MsiRecordGetStringW(record, 1, buffer, &chars) == ERROR_SUCCESS)
            code = QString::fromUtf16(buffer, std::min(chars, kProductCodeChars - 1));
    }
    MsiCloseHandle(record);
    MsiCloseHandle(view);
    MsiCloseHandle(database);
    return code;
}

// Progress arithmetic saturates instead of overflowing.
int clamped(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// The fields 1 to 4 of a progress text ("1: 2 2: 4096"), into fields[0] to fields[3]; fields that
// the text does not name stay as they are. A piece "N:" chooses field N for the numbers after it;
// a piece that is not a decimal number reads as 0. False for a text without pieces, or one that
// chooses a field other than 1 to 4.
bool parseProgressFields(const QString &text, std::array<int, 4> &fields)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression selector(QStringLiteral("\\A(\\d+):"));
    const QStringList pieces = text.split(blanks, Qt::SkipEmptyParts);
    int current = 0;
    for (const QString &piece : pieces) {
        const QRegularExpressionMatch choice = selector.match(piece);
        bool ok = false;
        if (choice.hasMatch()) {
            const int field = choice.capturedView(1).toInt(&ok);
            if (!ok || field < 1 || field > int(fields.size()))
                return false;
            current = field - 1;
        } else {
            const int value = piece.toInt(&ok, 10);
            fields[current] = ok ? value : 0;
        }
    }
    return !pieces.isEmpty();
}

TStpHandler *makeMsiHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpMsiHandler(component, manager);
}

} // namespace

TStpMsiHandler::TStpMsiHandler(TNoxXmlElement *component, TStpManager *manager) : TStpHandler(component, manager, "msi")
{
    addErrorTable(kInstallerErrors);
    startProbe();
}

TStpMsiHandler::~TStpMsiHandler()
{
    // A probe not started yet is not needed any more; one under way is waited for, so that no
    // probe runs on once the program tears down what it uses.
    auto queued = ProbeState::Queued;
    if (fProbeState && !fProbeState->compare_exchange_strong(queued, ProbeState::Dropped))
        awaitProbe();
}

void TStpMsiHandler::startProbe()
{
    const QString package = findFile(param(StpConfig::Installer, QString()));
    if (package.isEmpty() || !QFileInfo(package).isFile())
        return;
    auto state = std::make_shared<std::atomic<ProbeState>>(ProbeState::Queued);
    auto probe = std::make_shared<std::packaged_task<void()>>([package, state] {
        auto queued = ProbeState::Queued;
        if (state->compare_exchange_strong(queued, ProbeState::Running))
            MsiProbe::readsSafely(package);
    });
    fProbe = probe->get_future();
    fProbeState = std::move(state);
    probePool().start([probe] { (*probe)(); });
}

void TStpMsiHandler::awaitProbe()
{
    // The verdict (and the reading for installing) is then kept for the package as long as it is
    // unchanged: the package is not read a second time.
    if (fProbe.valid())
        fProbe.get();
}

STP::eStatus TStpMsiHandler::status()
{
    awaitProbe();
    if (param(StpConfig::PackageType, StpConfig::PackageTypeInstall) == StpConfig::PackageTypePatch) {
        MsiPatchInfo::Codes codes{fPatchCode, fPatchProducts};
        if (codes.patch.isEmpty()) {
            if (MsiPatchInfo::read(findFile(param(StpConfig::Installer, QString())), &codes) != ERROR_SUCCESS)
                return STP::NotInstalled;
            fPatchCode = codes.patch;
            fPatchProducts = codes.products;
        }
        return MsiPatchInfo::state(codes) == INSTALLSTATE_DEFAULT ? STP::Installed : STP::NotInstalled;
    }
    if (fProductCode.isEmpty())
        fProductCode = readProductCode(findFile(param(StpConfig::Installer, QString())));
    if (fProductCode.isEmpty())
        return STP::NotInstalled;
    return MsiQueryProductStateW(wide(fProductCode)) == INSTALLSTATE_DEFAULT ? STP::Installed : STP::NotInstalled;
}

int TStpMsiHandler::weight() const
{
    return 100;
}

int TStpMsiHandler::externalUiHandler(void *context, unsigned int messageType, const char16_t *message)
{
    auto *handler = static_cast<TStpMsiHandler *>(context);
    if (!handler)
        return 0;
    return handler->msiMessage(messageType, message ? QString::fromUtf16(message) : QString());
}

int TStpMsiHandler::cancelOnlyHandler(void *context, unsigned int, const char16_t *)
{
    const auto *handler = static_cast<const TStpMsiHandler *>(context);
    return handler && handler->cancelPending() ? IDCANCEL : 0;
}

bool TStpMsiHandler::tellsStatus() const
{
    return true;
}

bool TStpMsiHandler::setup()
{
    awaitProbe();
    resetProgress();
    const QString type = param(StpConfig::PackageType, StpConfig::PackageTypeInstall);
    const bool patch = type == StpConfig::PackageTypePatch;
    if (!patch && type != StpConfig::PackageTypeInstall) {
        setState(STP::Failed);
        reportMessage(STP::Fatal,
                      tr("The package type \"%1\" is not known: it must be \"install\" or \"patch\".").arg(type));
        return false;
    }

    // Without the installer's own interface its messages come here, and "Cancel" is the only way
    // for the user to stop it: enabled for as long as the call runs.
    const bool external = style() != StpHandlerStyle::Full;
    INSTALLUI_HANDLERW previous = nullptr;
    if (external) {
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        previous = MsiSetExternalUIW(&TStpMsiHandler::externalUiHandler, kMessageFilter, this);
        emit background(false);
        emit enableCancel(true);
    } else {
        MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
        // The installer's own window shows everything; only a cancel of the whole run (a stop
        // signal while the wizard's window is hidden) is passed to it.
        previous = MsiSetExternalUIW(&TStpMsiHandler::cancelOnlyHandler, INSTALLLOGMODE_PROGRESS, this);
        emit background(true);
    }

    const QString package = findFile(param(StpConfig::Installer, QString()));
    fPackageFolder = package.isEmpty() ? QString() : QFileInfo(package).absolutePath() + u'/';
    const QString commandLine = param(StpConfig::CommandLine, QString());
    const UINT result = patch ? MsiApplyPatchW(wide(package), nullptr, INSTALLTYPE_DEFAULT, wideOrNone(commandLine))
                              : MsiInstallProductW(wide(package), wideOrNone(commandLine));

    if (external)
        emit enableCancel(false);
    MsiSetExternalUIW(previous, 0, nullptr);
    return finish(result);
}

bool TStpMsiHandler::finish(unsigned int result)
{
    setCancelledByUser(result == ERROR_INSTALL_USEREXIT);
    switch (result) {
    case ERROR_SUCCESS:
        setState(STP::Installed);
        return true;
    case ERROR_SUCCESS_REBOOT_REQUIRED:
    case ERROR_SUCCESS_REBOOT_INITIATED:
        // The product is installed; it only takes effect after a restart.
        setState(STP::Installed);
        if (manager())
            manager()->setNeedReboot();
        reportMessage(STP::Warning, errorText(result));
        return true;
    default:
        setState(STP::Failed);
        reportMessage(STP::Fatal, failureText(result));
        return false;
    }
}

QString TStpMsiHandler::failureText(unsigned int result) const
{
    switch (result) {
    case ERROR_INSTALL_PACKAGE_OPEN_FAILED:
    case ERROR_INSTALL_PACKAGE_INVALID:
    case ERROR_PATCH_PACKAGE_OPEN_FAILED:
    case ERROR_PATCH_PACKAGE_INVALID:
        break;
    default:
        return errorText(result);
    }
    // The package is named, and why it could not be used.
    const QString written = param(StpConfig::Installer, QString());
    const QString package = findFile(written);
    const QString shown = displayPath(package);
    if (package.isEmpty() || !QFileInfo::exists(package))
        return tr("The package %1 cannot be found.").arg(package.isEmpty() ? written : shown);
    if (result == ERROR_INSTALL_PACKAGE_INVALID || result == ERROR_PATCH_PACKAGE_INVALID)
        return tr("The package %1 is not a valid installer package.").arg(shown);
    return tr("The package %1 could not be opened: %2").arg(shown, errorText(result));
}

void TStpMsiHandler::abort() {}

void TStpMsiHandler::resetProgress()
{
    fStepping = false;
    fPosition = 0;
    fStep = 1;
    fTotal = 100;
    fForward = true;
    fScript = false;
}

void TStpMsiHandler::advance(int ticks)
{
    fPosition = clamped(qint64(fPosition) + ticks);
    emit progressUpdate(fPosition, fTotal);
}

bool TStpMsiHandler::cancelPending() const
{
    return manager() && manager()->cancelPending();
}

int TStpMsiHandler::msiMessage(unsigned int type, const QString &text)
{
    // The installer names files by the paths it was given; the user reads where they are.
    const QString shown = displayPath(fPackageFolder);
    const QString msg =
        fPackageFolder.isEmpty() || shown == fPackageFolder ? text : QString(text).replace(fPackageFolder, shown);
    // The message kind sits in the top byte, the dialog flags (buttons, icon) below it.
    const int flags = int(type & 0x00FFFFFFu);
    switch (type & 0xFF000000u) {
    case INSTALLMESSAGE_FATALEXIT:
        return msiFatalExit(msg, flags);
    case INSTALLMESSAGE_ERROR:
        return msiError(msg, flags);
    case INSTALLMESSAGE_WARNING:
        return msiWarning(msg, flags);
    case INSTALLMESSAGE_USER:
        return msiUser(msg);
    case INSTALLMESSAGE_INFO:
        return msiInfo(msg);
    case INSTALLMESSAGE_FILESINUSE:
        return msiFilesInUse(msg);
    case INSTALLMESSAGE_RESOLVESOURCE:
        return msiResolveSource(msg);
    case INSTALLMESSAGE_OUTOFDISKSPACE:
        return msiOutOfDiskSpace(msg);
    case INSTALLMESSAGE_ACTIONSTART:
        return msiActionStart(msg);
    case INSTALLMESSAGE_ACTIONDATA:
        return msiActionData(msg);
    case INSTALLMESSAGE_PROGRESS:
        return msiProgress(msg);
    case INSTALLMESSAGE_COMMONDATA:
        return msiCommonData(msg);
    case INSTALLMESSAGE_INITIALIZE:
        return msiInitialize();
    case INSTALLMESSAGE_TERMINATE:
        return msiTerminate();
    case INSTALLMESSAGE_SHOWDIALOG:
        return msiShowDialog();
    default:
        return 0;
    }
}

int TStpMsiHandler::msiFatalExit(const QString &message, int)
{
    reportMessage(STP::Fatal, message);
    return IDOK;
}

int TStpMsiHandler::msiError(const QString &message, int)
{
    reportMessage(STP::Error, message);
    return IDOK;
}

int TStpMsiHandler::msiWarning(const QString &message, int)
{
    reportMessage(STP::Warning, message);
    return IDOK;
}

int TStpMsiHandler::msiUser(const QString &)
{
    return IDOK;
}

int TStpMsiHandler::msiInfo(const QString &)
{
    return IDOK;
}

int TStpMsiHandler::msiFilesInUse(const QString &)
{
    return 0;
}

int TStpMsiHandler::msiResolveSource(const QString &)
{
    return 0;
}

int TStpMsiHandler::msiOutOfDiskSpace(const QString &)
{
    return IDOK;
}

int TStpMsiHandler::msiActionStart(const QString &)
{
    return IDOK;
}

int TStpMsiHandler::msiActionData(const QString &)
{
    if (fStepping)
        advance(fStep);
    return IDOK;
}

int TStpMsiHandler::msiProgress(const QString &message)
{
    std::array<int, 4> field{};
    if (parseProgressFields(message, field)) {
        const int value = field[1];
        switch (field[0]) {
        case 0: // reset
            fForward = field[2] == 0;
            fTotal = value;
            fPosition = fForward ? 0 : fTotal;
            // The script that the previous reset announced is written: its bar ends full.
            emit progressUpdate(fScript ? fTotal : fPosition, fTotal);
            fScript = field[3] == 1;
            break;
        case 1: // action information
            fStepping = field[2] != 0;
            if (fStepping)
                fStep = fForward ? value : clamped(-qint64(value));
            break;
        case 2: // progress report
            if (fTotal != 0)
                advance(fForward ? value : clamped(-qint64(value)));
            break;
        case 3: // total addition
            fTotal = clamped(qint64(fTotal) + value);
            emit progressUpdate(fPosition, fTotal);
            break;
        default:
            emit progressUpdate(fPosition, fTotal);
            break;
        }
    }
    return cancelPending() ? IDCANCEL : IDOK;
}

int TStpMsiHandler::msiCommonData(const QString &)
{
    return IDOK;
}

int TStpMsiHandler::msiInitialize()
{
    return IDOK;
}

int TStpMsiHandler::msiTerminate()
{
    return IDOK;
}

int TStpMsiHandler::msiShowDialog()
{
    return IDOK;
}

void registerMsiHandler()
{
    // The package library's warnings go to the trace, shown only while it is switched on; the
    // style "full" shows the installer's own progress window.
    MsiUserInterface::attach(noxTrace);
    // Before any package is opened: the children that read the packages are then forked from a
    // process of the program's size at start, however many packages it opens later.
    MsiProbe::startServer();
    TStpManager::registerHandlerFactory(StpConfig::KindInstallerPackage, makeMsiHandler);
}

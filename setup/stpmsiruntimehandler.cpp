// The "msiRuntime" handler.
#include "stpmsiruntimehandler.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <cmath>
#include <cstring>

#include "io/noxsystem.h"
#include "platform/kernel.h"
#include "stpconfig.h"
#include "stpmanager.h"

namespace {

// Below this version the installer only knows the quiet switch.
constexpr double kDelayRebootVersion = 2.0;

TStpHandler *makeInstMsiHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpInstMsiHandler(component, manager);
}

} // namespace

TStpInstMsiHandler::TStpInstMsiHandler(TNoxXmlElement *component, TStpManager *manager)
    : TStpHandler(component, manager, "msiRuntime")
{}

QString TStpInstMsiHandler::switchesFor(const QString &version)
{
    bool ok = false;
    double number = version.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        number = 0;
    return number < kDelayRebootVersion ? QStringLiteral("/q") : QStringLiteral("/c:msiinst /delayrebootq");
}

bool TStpInstMsiHandler::setup()
{
    const QString configured = param(StpConfig::Installer, QString());
    QString installer = findFile(configured);
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("installer: %1").arg(installer);
    installer = Kernel::shortPathName(installer);
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("installer short: %1").arg(installer);
    const QString version = param(StpConfig::RuntimeVersion, StpConfig::RuntimeVersionDefault);
    if (installer.isEmpty()) {
        // The name as configured: the resolved one is empty.
        reportMessage(STP::Fatal, tr("Could not locate instmsi executable (%1)").arg(configured));
        return false;
    }
    const QString switches = switchesFor(version);

    if (!fProcess) {
        fProcess = new QProcess(this);
        fProcess->setStandardInputFile(QProcess::nullDevice());
        fProcess->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    const QFileInfo program(installer);
    const QString directory = program.absolutePath();
    // The full path: a bare file name would be looked up along PATH, not in the working directory.
    fProcess->setProgram(program.absoluteFilePath());
    fProcess->setArguments({switches});
    fProcess->setWorkingDirectory(directory);
    qCDebug(noxTraceCategory).noquote()
        << QStringLiteral("instmsi: running >>>%1<<<").arg(QStringList{program.fileName(), switches}.join(u"---"));

    // Waits in an event loop of its own, which ends when the child has ended or could not start.
    QEventLoop loop;
    bool failedToStart = false;
    bool ended = false;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    connect(fProcess, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failedToStart = true;
            loop.quit();
        }
    });
    connect(fProcess, &QProcess::finished, &loop, [&](int code, QProcess::ExitStatus status) {
        ended = true;
        exitCode = code;
        exitStatus = status;
        loop.quit();
    });
    fProcess->start();
    if (!failedToStart && !ended)
        loop.exec();
    // The program is closing (its quit ends every event loop): the installer is still waited for,
    // never left half way.
    if (!failedToStart && !ended)
        fProcess->waitForFinished(-1);

    if (failedToStart) {
        reportMessage(STP::Fatal, tr("Could not launch Microsoft Installer Runtime installation (%1): %2.")
                                      .arg(displayPath(program.absoluteFilePath()), fProcess->errorString()));
        setState(STP::Failed);
    } else if (exitStatus != QProcess::NormalExit) {
        // A process that a signal ended reports the signal's number as its code.
        reportMessage(STP::Fatal, tr("The installer %1 was ended by signal %2 (%3).")
                                      .arg(displayPath(program.absoluteFilePath()))
                                      .arg(exitCode)
                                      .arg(QString::fromLocal8Bit(strsignal(exitCode))));
        setState(STP::Failed);
    } else if (exitCode == ExitSuccess) {
        setState(STP::Installed);
    } else if (exitCode == ExitRebootRequired || exitCode == ExitRebootRequiredLowByte) {
        if (manager())
            manager()->setNeedReboot();
        setState(STP::Installed);
    } else {
        reportMessage(
            STP::Fatal,
            tr("The installer %1 ended with exit code %2.").arg(displayPath(program.absoluteFilePath())).arg(exitCode));
        setState(STP::Failed);
    }
    if (state() == STP::Failed) {
        emit aborted();
        return false;
    }
    return true;
}

bool TStpInstMsiHandler::remove()
{
    return false;
}

void TStpInstMsiHandler::abort() {}

void registerInstMsiHandler()
{
    TStpManager::registerHandlerFactory(StpConfig::KindInstallerRuntime, makeInstMsiHandler);
}

// The program's entry: one instance per executable path, then the application is built in a fixed
// order, runs its event loop and is torn down again.
#include <QApplication>
#include <QByteArray>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QTranslator>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

#include "core/noxfile.h"
#include "core/noxresources.h"
#include "displaycheck.h"
#include "embeddedcatalogues.h"
#include "frmorvanewiz.h"
#include "install_images.h"
#include "platform/instance.h"
#include "platform/kernel.h"
#include "installer/msiservice.h"
#include "io/noxsystem.h"
#include "setup/stpdochandler.h"
#include "setup/stphandler.h"
#include "setup/stpmanager.h"
#include "setup/stpmsihandler.h"
#include "setup/stpmsiruntimehandler.h"
#include "setup/stpplugin.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxpluginmanager.h"

namespace {

// What a second start sends to the running instance, and how long it waits for each step.
constexpr char kRaiseRequest[] = "raise\n";
constexpr int kRaiseTimeoutMs = 1000;
// How often a stop signal that came during the installation looks whether the run is over.
constexpr int kEndAfterRunPollMs = 50;

// A second start asks the running instance to bring its window to the front. Best effort: nothing
// happens when it does not listen or does not answer in time. No application object exists here,
// so only the blocking calls of the socket are used.
void askToRaise(const QString &instanceName)
{
    const QString path = Instance::socketPath(instanceName);
    if (path.isEmpty())
        return;
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::WriteOnly);
    if (!socket.waitForConnected(kRaiseTimeoutMs))
        return;
    socket.write(kRaiseRequest, qint64(sizeof kRaiseRequest - 1));
    socket.waitForBytesWritten(kRaiseTimeoutMs);
    socket.disconnectFromServer();
}

// Brings a shown window to the front. A hidden window stays hidden: the program hides it while an
// installer shows its own windows, and only a page may show it again.
void bringToFront(QWidget *window)
{
    if (!window || !window->isVisible())
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

// Listens for the requests of later starts and brings the window to the front for each. Null when
// no socket can be made (the program then runs without it).
std::unique_ptr<QLocalServer> listenForRaise(QWidget *window, const QString &instanceName)
{
    const QString path = Instance::socketPath(instanceName);
    if (path.isEmpty())
        return nullptr;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind by an instance that crashed: this process holds the instance lock,
    // so no other instance of this path is listening there.
    QLocalServer::removeServer(path);
    if (!server->listen(path))
        return nullptr;
    QLocalServer *listener = server.get();
    QPointer<QWidget> target(window);
    QObject::connect(listener, &QLocalServer::newConnection, listener, [listener, target] {
        while (QLocalSocket *client = listener->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            auto answer = [client, target] {
                // A request is one short line; anything longer is not one of ours.
                const QByteArray request = client->read(64);
                if (request.startsWith(QByteArray(kRaiseRequest).trimmed()))
                    bringToFront(target.data());
                client->disconnectFromServer();
            };
            QObject::connect(client, &QLocalSocket::readyRead, client, answer);
            if (client->bytesAvailable() > 0)
                answer();
        }
    });
    return server;
}

// Loads the toolkit's own Japanese catalogue (the texts of its dialogs, such as the folder chooser's
// "Look in:" and "Choose") from the system's package of the toolkit's translations, and installs it,
// when the user's locale is "ja_JP" exactly. Installed before the program's catalogues, which are
// then asked first. Without that package the toolkit's texts stay in English.
bool installToolkitCatalogue(QTranslator &translator)
{
    if (noxLocaleName() != QLatin1String("ja_JP"))
        return false;
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator.load(QStringLiteral("qtbase_ja"), directory)) {
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("The toolkit's catalogue qtbase_ja.qm is not in %1").arg(directory);
        return false;
    }
    return QCoreApplication::installTranslator(&translator);
}

// Loads the embedded Japanese catalogues into the translators and installs each right after it
// is loaded, in the catalogues' order, when the user's locale is "ja_JP" exactly. The number of
// catalogues installed.
int installEmbeddedCatalogues(std::array<QTranslator, 4> &translators)
{
    if (noxLocaleName() != QLatin1String("ja_JP"))
        return 0;
    int installed = 0;
    const auto catalogues = embeddedCatalogues();
    for (size_t i = 0; i < translators.size() && i < catalogues.size(); ++i) {
        if (!translators[i].load(catalogues[i].data, catalogues[i].length))
            continue;
        // A catalogue without messages is installed as well; the toolkit then answers false, but
        // the translator is in place.
        QCoreApplication::installTranslator(&translators[i]);
        ++installed;
    }
    return installed;
}

// SIGTERM, SIGINT and SIGHUP: the handler only writes to a pipe, and the event loop (also the one
// that an installation under way runs) reads it and calls the given slot.
class StopSignals
{
public:
    template<typename Slot> StopSignals(QObject *receiver, Slot slot)
    {
        if (pipe2(sPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            sPipe[0] = sPipe[1] = -1;
            return;
        }
        fNotifier = std::make_unique<QSocketNotifier>(sPipe[0], QSocketNotifier::Read);
        QObject::connect(fNotifier.get(), &QSocketNotifier::activated, receiver, [slot] {
            char drained[16];
            while (read(sPipe[0], drained, sizeof drained) > 0) {}
            slot();
        });
        struct sigaction action = {};
        action.sa_handler = &StopSignals::handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : kSignals)
            sigaction(signal, &action, nullptr);
    }
    ~StopSignals()
    {
        if (sPipe[0] < 0)
            return;
        for (int signal : kSignals)
            std::signal(signal, SIG_DFL);
        fNotifier.reset();
        close(sPipe[0]);
        close(sPipe[1]);
        sPipe[0] = sPipe[1] = -1;
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    static void handler(int)
    {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] ssize_t written = write(sPipe[1], &byte, 1);
        errno = saved;
    }
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static inline int sPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> fNotifier;
};

} // namespace

int main(int argc, char **argv)
{
    // One instance per executable path: the real path of the file that runs, so that starts
    // through links to it share its guard. The name keeps the whole path, however long, so that
    // two executables never share a guard. A second start ends at once, before anything of the
    // toolkit exists, after asking the running instance to show its window.
    const QString instanceName = Instance::nameFor(Kernel::executablePath());
    if (!Instance::acquire(instanceName)) {
        askToRaise(instanceName);
        return 0;
    }
    // An installation that an earlier run left unfinished (killed, or the power lost) is rolled
    // back before anything is installed again; what cannot be undone is reported as a warning.
    MsiRecoverInterruptedInstallation();

    install::registerImageCollection();
    registerDefaultHandler();
    registerMirefoldHandler();
    registerInstMsiHandler();
    registerMsiHandler();

    // Destroyed in the reverse order of their declaration when main returns: the raise listener, the
    // signal pipe, the form, the translators from the fourth to the first, the toolkit's translator,
    // the application directory and the application object.
    // A machine without a display, or without what the toolkit needs to open a window, is told so
    // in one line instead of the toolkit's abort.
    const QString missing = missingWindowSystem();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "setup: %s\n", missing.toLocal8Bit().constData());
        return kExitNoWindowSystem;
    }
    std::optional<PlatformStartGuard> platformStart(std::in_place);
    QApplication application(argc, argv);
    platformStart.reset();
    const QString appPath = noxAppPath();
    QTranslator toolkitTranslator;
    installToolkitCatalogue(toolkitTranslator);
    std::array<QTranslator, 4> translators;
    installEmbeddedCatalogues(translators);

    auto form = std::make_unique<frmOrvaneWiz>(nullptr, QString(), Qt::Window);
    form->prepare();
    // The plug-in manager owns the setup plug-in and, like the manager, it lives until the process
    // ends.
    auto *setup = new TStpPlugin(form->pluginWidget()->manager(), QStringLiteral("Setup"));
    setup->setRootPath(appPath);

    frmOrvaneWiz *window = form.get();
    // A stop signal (a logout, a shutdown, Ctrl+C) ends the program; during the installation it is
    // the Cancel of the run first: the package under way rolls back, nothing further starts, and
    // the program ends once the run is over.
    TStpManager *setupManager = setup->setupManager();
    QTimer endAfterRun;
    endAfterRun.setInterval(kEndAfterRunPollMs);
    QObject::connect(&endAfterRun, &QTimer::timeout, window, [window, setupManager] {
        if (!setupManager->isRunning())
            window->shutdown();
    });
    const StopSignals stopSignals(window, [window, setupManager, &endAfterRun] {
        // Also when no run is under way: one that would start before the program has ended
        // installs nothing.
        setupManager->cancel();
        if (setupManager->isRunning())
            endAfterRun.start();
        else
            window->shutdown();
    });
    // Listening last: a later start that reaches this instance finds it complete.
    const std::unique_ptr<QLocalServer> raiseListener = listenForRaise(window, instanceName);

    const int result = application.exec();
    // The installation's outcome is the exit status (StpOutcome), for scripts that run Setup.
    return result != 0 ? result : int(setup->setupManager()->outcome());
}

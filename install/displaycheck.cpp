#include "displaycheck.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageLogContext>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// The libraries that the X11 platform plug-in needs beyond the toolkit's core, with the Debian 12
// packages that provide them.
constexpr struct
{
    const char *library;
    const char *package;
} kPluginLibraries[] = {
    {"libQt6XcbQpa.so.6", "libqt6gui6"},
    {"libQt6Gui.so.6", "libqt6gui6"},
    {"libQt6DBus.so.6", "libqt6dbus6"},
    {"libxcb.so.1", "libxcb1"},
    {"libxcb-icccm.so.4", "libxcb-icccm4"},
    {"libxcb-image.so.0", "libxcb-image0"},
    {"libxcb-keysyms.so.1", "libxcb-keysyms1"},
    {"libxcb-randr.so.0", "libxcb-randr0"},
    {"libxcb-render.so.0", "libxcb-render0"},
    {"libxcb-render-util.so.0", "libxcb-render-util0"},
    {"libxcb-shape.so.0", "libxcb-shape0"},
    {"libxcb-shm.so.0", "libxcb-shm0"},
    {"libxcb-sync.so.1", "libxcb-sync1"},
    {"libxcb-xfixes.so.0", "libxcb-xfixes0"},
    {"libxcb-xkb.so.1", "libxcb-xkb1"},
    {"libxcb-util.so.1", "libxcb-util1"},
    {"libxkbcommon.so.0", "libxkbcommon0"},
    {"libxkbcommon-x11.so.0", "libxkbcommon-x11-0"},
    {"libX11.so.6", "libx11-6"},
    {"libX11-xcb.so.1", "libx11-xcb1"},
    {"libSM.so.6", "libsm6"},
    {"libICE.so.6", "libice6"},
    {"libEGL.so.1", "libegl1"},
    {"libGLX.so.0", "libglx0"},
    {"libOpenGL.so.0", "libopengl0"},
    {"libfontconfig.so.1", "libfontconfig1"},
    {"libfreetype.so.6", "libfreetype6"},
};

// The platform the toolkit will pick: the first of QT_QPA_PLATFORM's list ("name:options;other"),
// or xcb, Debian's default.
QByteArray chosenPlatform()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(';').first().split(':').first().trimmed();
    return platform.isEmpty() ? QByteArrayLiteral("xcb") : platform;
}

// The X11 platform plug-in that the toolkit will load: from QT_QPA_PLATFORM_PLUGIN_PATH when that
// folder has one, as the toolkit looks there first, else from the toolkit's plug-in folder.
QString platformPlugin()
{
    const QString name = QStringLiteral("/libqxcb.so");
    const QString override = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!override.isEmpty() && QFileInfo::exists(override + name))
        return override + name;
    return QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms") + name;
}

// Why the X11 platform plug-in cannot be loaded, or an empty text when it can.
QString pluginLoadFailure()
{
    const QString plugin = platformPlugin();
    if (!QFileInfo::exists(plugin))
        return QStringLiteral("the toolkit's X11 platform plug-in %1 is missing (Debian package libqt6gui6)")
            .arg(plugin);
    void *handle = dlopen(QFile::encodeName(plugin).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        dlclose(handle);
        return QString();
    }
    // "libxkbcommon-x11.so.0: cannot open shared object file: No such file or directory"
    const QString error = QString::fromLocal8Bit(dlerror());
    const QString library = error.section(u':', 0, 0).trimmed();
    const QString package = packageOfLibrary(library);
    if (error.contains(QLatin1String("cannot open shared object file")) && !library.isEmpty())
        return QStringLiteral("the toolkit's X11 platform plug-in needs %1, which is missing%2")
            .arg(library, package.isEmpty() ? QString() : QStringLiteral(" (Debian package %1)").arg(package));
    return QStringLiteral("the toolkit's X11 platform plug-in cannot be loaded: %1").arg(error);
}

// The platform plug-in's messages while the application object is made: the first is the reason
// when the toolkit gives up; when it does not, all are printed once the guard ends.
QByteArrayList gQpaMessages;
QtMessageHandler gPrevious = nullptr;

void fatalPlatformMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray text = message.toLocal8Bit();
    if (type != QtFatalMsg) {
        // The platform plug-in says why before the toolkit gives up ("could not connect to display
        // :9"); that reason is kept for the one line, other messages pass on.
        if (context.category && qstrncmp(context.category, "qt.qpa", 6) == 0) {
            gQpaMessages.append(text);
            return;
        }
        gPrevious(type, context, message);
        return;
    }
    const QByteArray reason = gQpaMessages.isEmpty() ? text.split('\n').first() : gQpaMessages.first();
    std::fprintf(stderr, "setup: the window cannot be opened: %s\n", reason.constData());
    std::fflush(stderr);
    _exit(kExitNoWindowSystem);
}

} // namespace

QString packageOfLibrary(const QString &library)
{
    for (const auto &entry : kPluginLibraries)
        if (library == QLatin1String(entry.library))
            return QString::fromLatin1(entry.package);
    return QString();
}

QString missingWindowSystem()
{
    if (chosenPlatform() != "xcb")
        return QString();
    if (qgetenv("DISPLAY").isEmpty())
        return QStringLiteral("no display: DISPLAY is not set (start the setup in a graphical session, "
                              "or under xvfb-run)");
    const QString failure = pluginLoadFailure();
    return failure.isEmpty() ? QString() : QStringLiteral("no window system: ") + failure;
}

PlatformStartGuard::PlatformStartGuard()
{
    gPrevious = qInstallMessageHandler(fatalPlatformMessage);
}

PlatformStartGuard::~PlatformStartGuard()
{
    qInstallMessageHandler(gPrevious);
    for (const QByteArray &message : std::as_const(gQpaMessages))
        std::fprintf(stderr, "%s\n", message.constData());
    gQpaMessages.clear();
}

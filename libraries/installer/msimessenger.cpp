#include "installer/msimessenger.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>
#include <ctime>

#include "installer/msiprogressview.h"

namespace {

// Ticks must fit the int of the receivers, with room to spare.
constexpr qint64 kMaxTicks = qint64(1) << 30;
// Events of the calling thread run at least this often while the installation works.
constexpr qint64 kPumpMilliseconds = 15;

bool onGuiThread()
{
    // By the class's name: the service links no widgets.
    return QCoreApplication::instance() && QCoreApplication::instance()->inherits("QApplication") &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The framework's trace (off unless switched on): what a run warned of and why it failed.
Q_LOGGING_CATEGORY(gTrace, "kavix.trace", QtInfoMsg)

} // namespace

MsiMessenger::MsiMessenger(const MsiUiSettings &settings) : fSettings(settings) {}

MsiMessenger::~MsiMessenger() = default;

bool MsiMessenger::showsWindow() const
{
    return fSettings.level != INSTALLUILEVEL_NONE && onGuiThread();
}

int MsiMessenger::send(UINT type, const QString &text)
{
    if (!fSettings.handler || !(fSettings.filter & (1u << (type >> 24))))
        return 0;
    return fSettings.handler(fSettings.context, type, reinterpret_cast<const WCHAR *>(text.utf16()));
}

void MsiMessenger::answer(int answer)
{
    if (answer == IDCANCEL || (fWindow && fWindow->cancelRequested()))
        fCancelled = true;
}

bool MsiMessenger::progressReset(qint64 totalBytes)
{
    fShift = 0;
    while ((totalBytes >> fShift) > kMaxTicks)
        ++fShift;
    fTicksSent = 0;
    const qint64 ticks = totalBytes >> fShift;
    int handled = send(INSTALLMESSAGE_PROGRESS, QStringLiteral("1: 0 2: %1 3: 0 4: 0").arg(ticks));
    if (!handled && showsWindow()) {
        if (!fWindow)
            fWindow = MsiProgressView::open(fCaption);
        if (fWindow)
            fWindow->setTotal(int(ticks));
    }
    answer(handled);
    return processEvents();
}

namespace {

// The local time of day as "HH:mm:ss", from the C library: QTime's formatting would set up the
// locale and calendar machinery for three numbers.
QString timeOfDay()
{
    const time_t now = time(nullptr);
    struct tm local = {};
    char text[16] = "00:00:00";
    if (localtime_r(&now, &local))
        strftime(text, sizeof text, "%H:%M:%S", &local);
    return QString::fromLatin1(text);
}

} // namespace

bool MsiMessenger::actionStart(const QString &action, const QString &description)
{
    const QString text = QStringLiteral("Action %1: %2. %3").arg(timeOfDay(), action, description);
    int handled = send(INSTALLMESSAGE_ACTIONSTART, text);
    if (!handled && fWindow)
        fWindow->setAction(description);
    answer(handled);
    return processEvents();
}

bool MsiMessenger::actionData(const QString &text)
{
    int handled = send(INSTALLMESSAGE_ACTIONDATA, text);
    if (!handled && fWindow)
        fWindow->setDetail(text);
    answer(handled);
    return processEvents();
}

bool MsiMessenger::wantsActionData() const
{
    return fWindow || (fSettings.handler && (fSettings.filter & (1u << (INSTALLMESSAGE_ACTIONDATA >> 24))));
}

bool MsiMessenger::progressTo(qint64 bytesDone)
{
    const qint64 increment = (bytesDone >> fShift) - fTicksSent;
    if (increment > 0) {
        fTicksSent += increment;
        int handled = send(INSTALLMESSAGE_PROGRESS, QStringLiteral("1: 2 2: %1").arg(increment));
        if (!handled && fWindow)
            fWindow->advance(int(increment));
        answer(handled);
    }
    return processEvents();
}

bool MsiMessenger::processEvents()
{
    // The first report runs the events at once, later ones when some time has passed.
    if ((!fSincePump.isValid() || fSincePump.elapsed() >= kPumpMilliseconds) && QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QCoreApplication::processEvents();
        fSincePump.restart();
    }
    answer(0);
    return !fCancelled;
}

bool MsiMessenger::warning(const QString &text)
{
    qCDebug(gTrace, "installer service warning: %s", qUtf8Printable(text));
    int handled = send(INSTALLMESSAGE_WARNING | MB_ICONWARNING, text);
    if (!handled && fWindow)
        fWindow->setDetail(text);
    answer(handled);
    return processEvents();
}

void MsiMessenger::error(const QString &text)
{
    qCDebug(gTrace, "installer service error: %s", qUtf8Printable(text));
    int handled = send(INSTALLMESSAGE_ERROR | MB_ICONERROR, text);
    if (!handled && fWindow)
        fWindow->setDetail(text);
}

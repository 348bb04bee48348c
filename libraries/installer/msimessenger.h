// The installer's reports during one installation: each goes to the external callback when its
// filter takes the message type, and to the internal interface (the progress window) when there is
// no callback for it or the callback leaves it unhandled. Progress is counted in bytes and sent as
// ticks that fit an int: a reset with the total, then increments that add up to it.
#ifndef INSTALLER_MSIMESSENGER_H
#define INSTALLER_MSIMESSENGER_H

#include "installer/installerexport.h"

#include <QElapsedTimer>
#include <QString>
#include <memory>

#include "installer/msiservice.h"

class MsiProgressView;

struct NOX_INSTALLER_EXPORT MsiUiSettings
{
    INSTALLUILEVEL level = INSTALLUILEVEL_DEFAULT;
    INSTALLUI_HANDLERW handler = nullptr;
    DWORD filter = 0;
    void *context = nullptr;
};

class NOX_INSTALLER_EXPORT MsiMessenger
{
public:
    explicit MsiMessenger(const MsiUiSettings &settings);
    ~MsiMessenger();
    MsiMessenger(const MsiMessenger &) = delete;
    MsiMessenger &operator=(const MsiMessenger &) = delete;

    // The product's name, for the window's title.
    void setCaption(const QString &caption) { fCaption = caption; }

    // Each answers false once the installation is to be cancelled (and from then on).
    bool progressReset(qint64 totalBytes);
    bool actionStart(const QString &action, const QString &description);
    bool actionData(const QString &text);
    // Whether action data reaches anyone (the callback's filter takes it, or a window shows it):
    // its text need not be made otherwise.
    bool wantsActionData() const;
    // bytesDone counts from the reset; a value below the last one sends nothing.
    bool progressTo(qint64 bytesDone);
    // Lets the calling thread's Qt events run (at most every few milliseconds).
    bool processEvents();
    bool cancelled() const { return fCancelled; }

    // Something the user should know that does not stop the installation (what it leaves undone
    // or unused, what a recovery had to leave); false once it is to be cancelled.
    bool warning(const QString &text);
    // An error that ends the installation; the answer does not matter.
    void error(const QString &text);

private:
    // The callback's answer, or 0 when it has none for this type.
    int send(UINT type, const QString &text);
    bool showsWindow() const;
    void answer(int answer);

    MsiUiSettings fSettings;
    QString fCaption;
    std::unique_ptr<MsiProgressView> fWindow;
    QElapsedTimer fSincePump;
    int fShift = 0; // bytes to ticks
    qint64 fTicksSent = 0;
    bool fCancelled = false;
};

#endif

// What the internal interface shows an installation's progress on. The service itself links no
// widgets, so that a program without a user interface loads none: a program that has one provides
// the window (MsiProgressWindow::provide(), library nox_installer_window) before it installs.
// Without a provided window, the internal interface shows nothing.
#ifndef INSTALLER_MSIPROGRESSVIEW_H
#define INSTALLER_MSIPROGRESSVIEW_H

#include "installer/installerexport.h"

#include <QString>
#include <memory>

class NOX_INSTALLER_EXPORT MsiProgressView
{
public:
    // Makes and shows a view with the caption as its title.
    using Factory = std::unique_ptr<MsiProgressView> (*)(const QString &caption);

    virtual ~MsiProgressView() = default;

    virtual void setAction(const QString &text) = 0;
    virtual void setDetail(const QString &text) = 0;
    virtual void setTotal(int ticks) = 0;
    virtual void advance(int ticks) = 0;
    virtual bool cancelRequested() const = 0;

    // The factory of the views that installations show from now on; call it on the thread that
    // installs, before it does.
    static void provide(Factory factory);
    // A new view, shown; none while no factory was provided.
    static std::unique_ptr<MsiProgressView> open(const QString &caption);
};

#endif

// The installer's own small progress window, shown by the internal interface: the current action,
// the current file (wrapped over up to three lines, breaking after a folder's separators rather
// than inside a name; a longer text loses its middle), a progress bar and a Cancel button. A library of its own (nox_installer_window),
// so that the service loads no widgets where nothing is shown: a program that installs with the
// internal interface calls provide() first, on its thread that runs the QApplication.
#ifndef INSTALLER_MSIPROGRESSWINDOW_H
#define INSTALLER_MSIPROGRESSWINDOW_H

#include "installer/installerexport.h"

#include <QWidget>

#include "installer/msiprogressview.h"

class QLabel;
class QProgressBar;
class QPushButton;

class NOX_INSTALLER_EXPORT MsiProgressWindow : public QWidget, public MsiProgressView
{
    Q_OBJECT

public:
    explicit MsiProgressWindow(const QString &caption);

    // Has installations from now on show this window (MsiProgressView::provide).
    static void provide();

    void setAction(const QString &text) override;
    void setDetail(const QString &text) override;
    void setTotal(int ticks) override;
    void advance(int ticks) override;
    bool cancelRequested() const override { return fCancelRequested; }

private:
    QLabel *fAction;
    QLabel *fDetail;
    QProgressBar *fProgress;
    QPushButton *fCancel;
    bool fCancelRequested = false;
};

#endif

// The installer's own small progress window, shown by the internal interface: the current action,
// the current file, a progress bar and a Cancel button.
#ifndef INSTALLER_MSIPROGRESSWINDOW_H
#define INSTALLER_MSIPROGRESSWINDOW_H

#include "installer/installerexport.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class NOX_INSTALLER_EXPORT MsiProgressWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MsiProgressWindow(const QString &caption);

    void setAction(const QString &text);
    void setDetail(const QString &text);
    void setTotal(int ticks);
    void advance(int ticks);
    bool cancelRequested() const { return fCancelRequested; }

private:
    QLabel *fAction;
    QLabel *fDetail;
    QProgressBar *fProgress;
    QPushButton *fCancel;
    bool fCancelRequested = false;
};

#endif

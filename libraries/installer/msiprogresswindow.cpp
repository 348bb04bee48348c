#include "installer/msiprogresswindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

MsiProgressWindow::MsiProgressWindow(const QString &caption)
    : fAction(new QLabel(this)), fDetail(new QLabel(this)), fProgress(new QProgressBar(this)),
      fCancel(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("msiProgressWindow"));
    setWindowTitle(caption);
    fAction->setObjectName(QStringLiteral("action"));
    fDetail->setObjectName(QStringLiteral("detail"));
    fProgress->setObjectName(QStringLiteral("progress"));
    fCancel->setObjectName(QStringLiteral("cancel"));
    fDetail->setTextFormat(Qt::PlainText);
    fAction->setTextFormat(Qt::PlainText);
    fDetail->setMinimumWidth(360);
    fProgress->setRange(0, 0);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(fAction);
    layout->addWidget(fDetail);
    layout->addWidget(fProgress);
    layout->addWidget(fCancel, 0, Qt::AlignRight);
    connect(fCancel, &QPushButton::clicked, this, [this] {
        fCancelRequested = true;
        fCancel->setEnabled(false);
    });
}

void MsiProgressWindow::provide()
{
    MsiProgressView::provide([](const QString &caption) -> std::unique_ptr<MsiProgressView> {
        auto window = std::make_unique<MsiProgressWindow>(caption);
        window->show();
        return window;
    });
}

void MsiProgressWindow::setAction(const QString &text)
{
    fAction->setText(text);
}

void MsiProgressWindow::setDetail(const QString &text)
{
    fDetail->setText(fDetail->fontMetrics().elidedText(text, Qt::ElideMiddle, fDetail->width()));
}

void MsiProgressWindow::setTotal(int ticks)
{
    fProgress->setRange(0, ticks);
    fProgress->setValue(0);
}

void MsiProgressWindow::advance(int ticks)
{
    fProgress->setValue(qMin(fProgress->maximum(), fProgress->value() + ticks));
}

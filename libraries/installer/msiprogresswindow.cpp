#include "installer/msiprogresswindow.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The detail label: its least width in pixels, and the lines that the window keeps room for.
constexpr int kDetailWidth = 360;
constexpr int kDetailLines = 3;

// The text within the width: whole folder names in its middle give way to "…", so that the start
// (the file's name) and the end of its folder stay readable; a text without enough folders to give
// way loses characters from its middle instead.
QString shortenedDetail(const QString &text, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QStringList parts = text.split(QLatin1Char('/'));
    for (qsizetype drop = 1; drop <= parts.size() - 2; ++drop) {
        const qsizetype first = (parts.size() - drop) / 2;
        const QString candidate = (parts.mid(0, first) + QStringList(QString(QChar(0x2026))) + parts.mid(first + drop))
                                      .join(QLatin1Char('/'));
        if (metrics.horizontalAdvance(candidate) <= width)
            return candidate;
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

} // namespace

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
    fDetail->setMinimumWidth(kDetailWidth);
    // The detail wraps rather than being cut, in room for its lines that the window keeps.
    fDetail->setWordWrap(true);
    fDetail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fDetail->setMinimumHeight(fDetail->fontMetrics().lineSpacing() * kDetailLines);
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
    // Wrapping leaves part of each line empty: the text is held to a little less than its lines.
    const int width = qMax(fDetail->width(), kDetailWidth);
    QString shown = shortenedDetail(text, fDetail->fontMetrics(), width * (kDetailLines - 1) + width / 2);
    // A folder breaks across lines after its separators, never inside a name: a zero-width space
    // after each separator is where a line may end.
    shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    shown.replace(QLatin1Char('\\'), QStringLiteral("\\\u200B"));
    fDetail->setText(shown);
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

// The shared layout of the setup pages.
#include "stppagelayout.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace StpPageLayout {

QVBoxLayout *mainLayout(QWidget *frame)
{
    auto *layout = new QVBoxLayout(frame);
    layout->setObjectName(QStringLiteral("mainLayout"));
    layout->setContentsMargins(Margin, Margin, Margin, Margin);
    layout->setSpacing(Spacing);
    return layout;
}

QLabel *addLabel(QVBoxLayout *layout, const QString &name, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical,
                 const QString &text)
{
    // The label's parent is the layout's widget, so it belongs to the page's frame from the start
    // and goes with it.
    auto *label = new QLabel(layout->parentWidget());
    label->setObjectName(name);
    // Plain text keeps a "<" in configured or installer text from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QSizePolicy policy(horizontal, vertical);
    // setWordWrap() above gives the label a height-for-width flag; a fresh QSizePolicy would drop
    // it, and the layout would then not give the wrapped lines their height.
    policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
    label->setSizePolicy(policy);
    label->setText(text);
    layout->addWidget(label);
    return label;
}

QLabel *addScrollingLabel(QVBoxLayout *layout, const QString &name, const QString &text, int stretch)
{
    auto *area = new QScrollArea(layout->parentWidget());
    area->setObjectName(name + QStringLiteral("Area"));
    area->setFrameShape(QFrame::NoFrame);
    // A resizable widget with no horizontal scroll bar keeps the label as wide as the area, so it
    // wraps its words and only scrolls down.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QLabel *label = addLabel(layout, name, QSizePolicy::Preferred, QSizePolicy::Preferred, text);
    // addLabel() appended the label to the layout; it is taken out again so that the area can hold
    // it instead.
    layout->removeWidget(label);
    area->setWidget(label);
    // The label and the area look like part of the page.
    area->viewport()->setAutoFillBackground(false);
    label->setAutoFillBackground(false);
    layout->addWidget(area, stretch);
    return label;
}

} // namespace StpPageLayout

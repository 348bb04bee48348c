// The shared layout of the setup pages.
#include "stppagelayout.h"

#include <QLabel>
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

QLabel *addLabel(QVBoxLayout *layout, const QString &name, QSizePolicy::Policy horizontal,
                 QSizePolicy::Policy vertical, const QString &text)
{
    auto *label = new QLabel(layout->parentWidget());
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QSizePolicy policy(horizontal, vertical);
    policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
    label->setSizePolicy(policy);
    label->setText(text);
    layout->addWidget(label);
    return label;
}

} // namespace StpPageLayout

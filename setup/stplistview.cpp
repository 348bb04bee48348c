// The installation list.
#include "stplistview.h"

namespace {

// The list's size hint in both directions, in pixels: small, so the layout alone decides how large
// the list is.
constexpr int kMinimalSide = 10;

} // namespace

TStpListView::TStpListView(QWidget *parent, const QString &name, Qt::WindowFlags flags) : QTreeWidget(parent)
{
    if (!name.isEmpty())
        setObjectName(name);
    if (flags)
        setWindowFlags(flags);
}

QSize TStpListView::sizeHint() const
{
    ensurePolished();
    return QSize(kMinimalSide, kMinimalSide);
}

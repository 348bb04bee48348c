// The rows of a handler list.
#include "stphandlerrows.h"

#include "stphandler.h"

void TStpHandlerRows::insert(TStpHandler *handler, QTreeWidgetItem *item)
{
    // A second insert for the same handler replaces its row, while its earlier item still maps to
    // it in fHandlers.
    fItems.insert(handler, Row{handler, item});
    fHandlers.insert(item, handler);
}

void TStpHandlerRows::clear()
{
    fItems.clear();
    fHandlers.clear();
}

QTreeWidgetItem *TStpHandlerRows::item(const TStpHandler *handler) const
{
    const Row row = fItems.value(handler);
    // The QPointer goes null when its handler is destroyed, so a newer handler at the same address
    // gets no item.
    return row.handler && row.handler == handler ? row.item : nullptr;
}

TStpHandler *TStpHandlerRows::handler(const QTreeWidgetItem *item) const
{
    // An unknown item and one whose handler was destroyed both give null.
    return fHandlers.value(item);
}

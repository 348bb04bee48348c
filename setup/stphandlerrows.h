// Which item of a list shows which handler, for the pages that list the setup manager's handlers.
// A handler that went away may leave its address to a newer one: the row of the old handler is
// then nobody's, so that the newer handler never takes over an item that was not made for it.
// The items belong to their list; clear() the rows whenever the list is cleared.
#ifndef SETUP_STPHANDLERROWS_H
#define SETUP_STPHANDLERROWS_H

#include "setup/stpexport.h"

#include <QHash>
#include <QPointer>

class QTreeWidgetItem;
class TStpHandler;

class STP_EXPORT TStpHandlerRows
{
public:
    void insert(TStpHandler *handler, QTreeWidgetItem *item);
    void clear();
    // The item of a handler that still exists; null without one.
    QTreeWidgetItem *item(const TStpHandler *handler) const;
    // The handler of an item while it exists; null otherwise.
    TStpHandler *handler(const QTreeWidgetItem *item) const;
    // Whether the item was made for a handler, whether or not that handler still exists.
    bool isHandlerRow(const QTreeWidgetItem *item) const { return fHandlers.contains(item); }

private:
    struct Row
    {
        QPointer<TStpHandler> handler;
        QTreeWidgetItem *item = nullptr;
    };

    QHash<const TStpHandler *, Row> fItems;
    QHash<const QTreeWidgetItem *, QPointer<TStpHandler>> fHandlers;
};

#endif

// The list of components on the installation list page: a tree of rows that asks its layout for
// no more than a minimal size, so that it takes the room that the layout gives it and never
// pushes the labels around it out of the page.
#ifndef SETUP_STPLISTVIEW_H
#define SETUP_STPLISTVIEW_H

#include "setup/stpexport.h"

#include <QTreeWidget>

class STP_EXPORT TStpListView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit TStpListView(QWidget *parent = nullptr, const QString &name = QString(),
                          Qt::WindowFlags flags = Qt::WindowFlags());

    // 10 by 10, once the widget is polished.
    QSize sizeHint() const override;
};

#endif

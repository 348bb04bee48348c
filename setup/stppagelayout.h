// The layout that every setup page shares: a vertical layout "mainLayout" on the page's frame with
// margin 6 and spacing 6, holding a heading label "fpHead" above the page's main widget and a
// message label "methodMsg" below it. Both labels wrap their words, sit at the top left and show
// their text as plain text (it comes from the configuration and the installers).
#ifndef SETUP_STPPAGELAYOUT_H
#define SETUP_STPPAGELAYOUT_H

#include "setup/stpexport.h"

#include <QSizePolicy>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace StpPageLayout {

inline constexpr int Margin = 6;
inline constexpr int Spacing = 6;

// The page's main layout on frame.
STP_EXPORT QVBoxLayout *mainLayout(QWidget *frame);
// A label named name, a child of the layout's widget, appended to the layout. The size policy has
// no stretch and keeps the label's own height-for-width flag.
STP_EXPORT QLabel *addLabel(QVBoxLayout *layout, const QString &name, QSizePolicy::Policy horizontal,
                            QSizePolicy::Policy vertical, const QString &text);

// addLabel() in a frameless area of its own, named name + "Area", that scrolls when the text is
// longer than the room the page gives it: a long text never makes the page taller. The area is
// appended to the layout with the stretch given.
STP_EXPORT QLabel *addScrollingLabel(QVBoxLayout *layout, const QString &name, const QString &text, int stretch = 0);

} // namespace StpPageLayout

#endif

// Images by name, the user's locale name, and translation catalogues loaded from the l10n
// directory.
#ifndef CORE_NOXRESOURCES_H
#define CORE_NOXRESOURCES_H

#include "core/noxcoreexport.h"

#include <QImage>
#include <QPixmap>
#include <QString>

// The image for a name: "PNG:" followed by the bytes of a PNG file as hexadecimal text (white
// space anywhere) is decoded; any other non-empty name is asked of the registered embedded image
// collections in registration order. A null image when nothing is found.
NOX_CORE_EXPORT QImage noxLoadImage(const QString &name);

// noxLoadImage as a pixmap; null when nothing is found. Like every QPixmap, it needs a
// QGuiApplication; noxLoadImage does not.
NOX_CORE_EXPORT QPixmap noxLoadPixmap(const QString &name);

// "ll_CC" from the user's language and country (for example "ja_JP"; "en_US" for the C locale).
// Computed on the first call and kept for the rest of the process.
NOX_CORE_EXPORT QString noxLocaleName();

// Loads the catalogue "<module>.<locale>.qm" from "<directory>/l10n" with QTranslator's default
// search rules and installs it into the application, where it stays (owned by the application
// object) until the application ends. A trailing ".dll" of the module, or ".so" (plug-in libraries
// here are qvz_<name>.so), is dropped, exactly in those lower-case letters. False, with nothing
// installed, when the catalogue cannot be loaded or there is no application object.
NOX_CORE_EXPORT bool noxLoadTranslation(const QString &locale, const QString &module, const QString &directory);

#endif

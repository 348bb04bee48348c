// The installer's command line: PROPERTY=value pairs separated by blanks. A value runs to the next
// blank outside quotes; a quoted part keeps its blanks, and "" inside it stands for one quote.
#ifndef INSTALLER_MSICOMMANDLINE_H
#define INSTALLER_MSICOMMANDLINE_H

#include "installer/installerexport.h"

#include <QHash>
#include <QString>

namespace MsiCommandLine {

// The properties (a repeated name keeps its last value). False, with *properties left alone, for a
// pair without a name or "=", a name that is not a property name, or an unterminated quote.
NOX_INSTALLER_EXPORT bool parse(const QString &text, QHash<QString, QString> *properties);

// Whether the name is a public property name, one that the command line may set: letters, digits,
// "_" and ".", beginning with a letter or "_", without lower-case letters.
NOX_INSTALLER_EXPORT bool isPublicName(const QString &name);

} // namespace MsiCommandLine

#endif

// Texts for the user made where nothing may be translated: the package readers run in the probe's
// forked child process (msiprobe.h), where no translator is safe to use. A reader makes its text
// with MsiText::make from a source marked QT_TRANSLATE_NOOP("MsiPackage", ...) and its arguments;
// it gets the English text at once, as every reader's caller expects. The child then recalls the
// text behind the English one it hands back and sends it whole (source and arguments), and the
// caller's process renders it in the user's language with translated().
//
//     *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The file %1 is missing."), {name});
//     ...
//     out << MsiText::recall(*error);     // in the child
//     in >> text; text.translated();      // in the caller
#ifndef INSTALLER_MSITEXT_H
#define INSTALLER_MSITEXT_H

#include "installer/installerexport.h"

#include <QList>
#include <QString>
#include <QStringList>

class QDataStream;

class NOX_INSTALLER_EXPORT MsiText
{
public:
    // An empty text.
    MsiText() = default;

    // The English text: source with %1, %2, ... replaced by the arguments in one pass (markers
    // within an argument stay as they are). The text is remembered, with arguments that were
    // themselves made here, for recall() in this thread; the memory is bounded, and a text
    // forgotten is recalled as plain English.
    static QString make(const char *source, const QStringList &arguments = {});

    // The text that make() rendered as english in this thread; a text made elsewhere (a library's
    // message, a file name) comes back as itself, untranslated. A caller that shows a reader's
    // error in its own process shows recall(error).translated().
    static MsiText recall(const QString &english);

    bool isEmpty() const { return fSource.isEmpty(); }

    // The text in English, as make() rendered it.
    QString english() const;

    // The text in the language of the translators the program has installed (context
    // "MsiPackage"), its arguments translated the same way.
    QString translated() const;

    friend NOX_INSTALLER_EXPORT QDataStream &operator<<(QDataStream &out, const MsiText &text);
    friend NOX_INSTALLER_EXPORT QDataStream &operator>>(QDataStream &in, MsiText &text);

private:
    QString render(bool translate) const;
    bool readFrom(QDataStream &in, int depth); // false, with the stream's status set, when damaged

    QString fSource;
    bool fLiteral = true; // a text that is shown as it is, never translated
    QList<MsiText> fArguments;
};

#endif

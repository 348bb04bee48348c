/*
 * Parses a command line of NAME=value pairs into a table of properties, and checks whether a name
 * is one that the command line may set.
 */
#include "installer/msicommandline.h"

namespace MsiCommandLine {

namespace {

// Only these four characters end a value; any other whitespace becomes part of the value.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Only ASCII letters and "_" may begin a name; digits and "." may follow. "1A" and ".A" are
// refused.
bool isNameChar(QChar c, bool first)
{
    if (c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return true;
    return !first && ((c >= u'0' && c <= u'9') || c == u'.');
}

} // namespace

bool isPublicName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // For example, "INSTALLDIR" and "MY_DIR.2" pass, while "InstallDir" fails on its first
        // lower-case letter.
        if (!isNameChar(name[i], i == 0) || (name[i] >= u'a' && name[i] <= u'z'))
            return false;
    }
    return true;
}

bool parse(const QString &text, QHash<QString, QString> *properties)
{
    QHash<QString, QString> found;
    qsizetype i = 0;
    const qsizetype end = text.size();
    for (;;) {
        while (i < end && isBlank(text[i]))
            ++i;
        if (i == end)
            break;
        qsizetype nameStart = i;
        while (i < end && isNameChar(text[i], i == nameStart))
            ++i;
        // "=x" stops with no name, "A" ends the text before any "=", and "A-b=1" stops at "-".
        if (i == nameStart || i == end || text[i] != u'=')
            return false;
        QString name = text.mid(nameStart, i - nameStart);
        ++i;
        QString value;
        while (i < end && !isBlank(text[i])) {
            if (text[i] != u'"') {
                value += text[i++];
                continue;
            }
            // For A="x ""y""" z, the value becomes x "y" z.
            for (++i;; ++i) {
                if (i == end)
                    return false;
                if (text[i] == u'"') {
                    if (i + 1 < end && text[i + 1] == u'"') {
                        value += u'"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i];
            }
        }
        // A repeated name replaces the earlier value, so "A=1 A=2" keeps 2.
        found.insert(name, value);
    }
    *properties = found;
    return true;
}

} // namespace MsiCommandLine

/*
 * Splits a command line into plain arguments and "name=value" parameters with a two-state scan.
 * parseArgument carries the state from one item to the next, so an option whose "p" ends it takes
 * the following item as its parameter. Parameters go both to the global entries and to a
 * process-wide table that givenParameter() reads. That table is shared by every instance and
 * outlives them all.
 */
#include "core/noxarguments.h"

#include "core/noxpluginbase.h"

#include <QHash>

TNoxArguments::TNoxArguments(int argc, const char *const *argv)
{
    if (argc <= 0 || !argv)
        return;
    // Each constructor starts its own scan in 'n', so a final "-p" with no item after it sets
    // nothing.
    char state = 'n';
    for (int i = 1; i < argc; ++i) {
        if (argv[i])
            parseArgument(QString::fromLocal8Bit(argv[i]), state);
    }
}

TNoxArguments::TNoxArguments(const QStringList &arguments)
{
    char state = 'n';
    for (const QString &argument : arguments)
        parseArgument(argument, state);
}

int TNoxArguments::count() const
{
    return int(fArguments.size());
}

QString TNoxArguments::argument(int index) const
{
    if (index < 0 || index >= fArguments.size())
        return QString();
    return fArguments.at(index);
}

void TNoxArguments::parseArgument(const QString &argument, char &state)
{
    switch (state) {
    case 'n':
        if (argument.startsWith(u'-')) {
            // Option letters other than "p" are passed over; the first "p" decides.
            qsizetype p = argument.indexOf(u'p', 1);
            if (p < 0)
                return;
            // Example: "-xpfoo=1" finds "p" at index 2 and parses "foo=1". "-xp" has its "p" at
            // the end, so it leaves the state 'p' for the next item. "-x" has no "p" and is
            // dropped entirely.
            if (p + 1 < argument.size())
                setParameter(argument.mid(p + 1));
            else
                state = 'p';
        } else {
            fArguments.append(argument);
        }
        break;
    case 'p':
        setParameter(argument);
        state = 'n';
        break;
    default:
        break;
    }
}

namespace {

QHash<QString, QString> &givenParameters()
{
    // Function-local static: it is built on first use, so it exists before any static call to
    // setParameter or givenParameter.
    static QHash<QString, QString> given;
    return given;
}

} // namespace

void TNoxArguments::setParameter(const QString &text)
{
    QRegularExpressionMatch match = parameterPattern().match(text);
    if (!match.hasMatch())
        return;
    // The entry and the table get the same captured name and value, so a later parameter of the
    // same name replaces both.
    TNoxPluginBase::writeGlobalEntry(match.captured(1), match.captured(2), false);
    givenParameters().insert(match.captured(1), match.captured(2));
}

QString TNoxArguments::givenParameter(const QString &name)
{
    return givenParameters().value(name);
}

void TNoxArguments::forgetGivenParameters()
{
    givenParameters().clear();
}

const QRegularExpression &TNoxArguments::parameterPattern()
{
    // "-" is escaped so that it cannot be read as a range after the class \w.
    static const QRegularExpression pattern(QStringLiteral("([\\w\\-_]+)=(.+)"),
                                            QRegularExpression::UseUnicodePropertiesOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

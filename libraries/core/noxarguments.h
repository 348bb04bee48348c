// The program's command line: "-p name=value" parameters become global entries for the run (not
// persistent), and the arguments that do not begin with "-" are kept in order as plain arguments.
#ifndef CORE_NOXARGUMENTS_H
#define CORE_NOXARGUMENTS_H

#include "core/noxcoreexport.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

class NOX_CORE_EXPORT TNoxArguments
{
public:
    // Parses the vector from its second item; the first is the program's path. Items are 8-bit texts
    // in the locale's encoding; a null item is passed over.
    TNoxArguments(int argc, const char *const *argv);
    // Parses every item of the list, the first included.
    explicit TNoxArguments(const QStringList &arguments);

    // The plain arguments.
    int count() const;
    // The plain argument at index; a null text when index is out of range.
    QString argument(int index) const;

    // Examines one argument. In state 'n' an argument beginning with "-" is scanned for its first "p"
    // after the "-": text after that "p" is a parameter; a "p" that ends the argument makes the state
    // 'p'. Any other argument is a plain one. In state 'p' the argument is a parameter and the state
    // goes back to 'n'. Any other state does nothing.
    void parseArgument(const QString &argument, char &state);

    // Sets the global entry named by the first "name=value" found in the text to value (everything
    // after the first "=" behind the name); a text without one sets nothing. The value is also
    // kept as given (givenParameter()).
    static void setParameter(const QString &text);
    // The value that the last parameter of that name set in this run, however the entry was
    // changed since; a null text when no parameter named it. Pages use it to tell a choice made on
    // the command line from a value that the run or an earlier run stored.
    static QString givenParameter(const QString &name);
    // For tests in one process: forgets every given parameter (the entries stay).
    static void forgetGivenParameters();

    // The parameter pattern: a name of Unicode word characters, "-" and "_", "=", and a non-empty
    // value that runs to the end of the text, line breaks included.
    static const QRegularExpression &parameterPattern();

private:
    QStringList fArguments;
};

#endif

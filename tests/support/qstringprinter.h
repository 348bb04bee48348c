// Texts in GoogleTest's failure messages as text rather than bytes: "<null>" for a null text, else
// the text in quotes. One inline definition for every test program (a second PrintTo(QString) in a
// test file would make the call ambiguous).
#ifndef TESTS_SUPPORT_QSTRINGPRINTER_H
#define TESTS_SUPPORT_QSTRINGPRINTER_H

#include <QString>
#include <ostream>
#include <string>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << (text.isNull() ? std::string("<null>") : '"' + text.toStdString() + '"');
}

#endif

// The user's locale for the test process.
#ifndef TESTS_SUPPORT_USERLOCALE_H
#define TESTS_SUPPORT_USERLOCALE_H

#include <QtGlobal>

// Sets only LC_ALL (LC_MESSAGES and LANG are removed). Call it before anything asks for the locale:
// the locale name is computed once per process, so one test process sees one locale (ctest runs each
// test in a process of its own).
inline void setUserLocale(const char *value)
{
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANG");
    qputenv("LC_ALL", value);
}

#endif

// The one QCoreApplication of an io test program, which the Qt objects under test need for their
// event loop and timers.
#ifndef TESTS_IO_QTAPP_H
#define TESTS_IO_QTAPP_H

#include <QCoreApplication>

// Makes the application on first use. It is never deleted: tests and the objects they leave behind
// may still use it, and it lives until the program ends. The name is that of the program that uses
// this header.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "io_process_tests";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

#endif

// libmsi trusts the packages it reads, and a damaged one can crash it. Before the service reads a
// package in the caller's process, a child process reads it the same way: the summary information,
// every table column by column, and for an installation the tables and cabinet directories that
// installing reads. Only a package that the child reads to the end without crashing is opened here.
#ifndef PLATFORM_MSIPROBE_H
#define PLATFORM_MSIPROBE_H

#include <QString>

namespace MsiProbe {

enum class Use {
    Query,   // opened for views
    Install, // installed or applied as a patch: its files' tables and cabinets are read as well
};

// Whether reading the package ran to its end in a child process (read errors do not count: the
// caller meets them again itself). False when the child crashed or ran out of time.
bool readsSafely(const QString &path, Use use);

} // namespace MsiProbe

#endif

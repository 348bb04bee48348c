// libmsi trusts the packages it reads, and a damaged one can crash it. Before the service reads a
// package in the caller's process, a child process reads it the same way: the summary information,
// then every table column by column for views, or the tables and cabinet directories that
// installing reads. Only a package that the child reads to the end without crashing is opened here.
#ifndef PLATFORM_MSIPROBE_H
#define PLATFORM_MSIPROBE_H

#include <QString>

namespace MsiProbe {

enum class Use {
    Query,   // opened for views
    Install, // installed or applied as a patch: the tables and cabinets that installing reads
};

// Whether reading the package ran to its end in a child process (read errors do not count: the
// caller meets them again itself). False when the child crashed, ran out of time (5 minutes) or
// needed more than 1 GiB of memory beyond what it inherited.
bool readsSafely(const QString &path, Use use);

} // namespace MsiProbe

#endif

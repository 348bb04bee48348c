// One instance per executable path: an exclusive lock on a per-user lock file named by a hash of
// the instance name. The kernel drops the lock when the process ends, however it ends.
#ifndef PLATFORM_INSTANCE_H
#define PLATFORM_INSTANCE_H

#include <QString>

namespace Instance {

// The instance name of an executable: its full path, lower-cased, with every backslash removed.
QString nameFor(const QString &executablePath);

// Takes the lock for the name and holds it for the rest of the process. False when another process
// holds it; true also when no lock could be made at all (the program then runs unguarded).
bool acquire(const QString &name);

// The per-user local socket through which a second start may ask the running instance to raise
// its window.
QString socketPath(const QString &name);

} // namespace Instance

#endif

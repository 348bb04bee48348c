// One instance per executable path: an exclusive lock on a per-user lock file named by a hash of
// the instance name. The kernel drops the lock when the process ends, however it ends; an instance
// that ends normally (returning from main or calling exit()) also removes its lock file, so that the
// directory does not keep one file per executable ever run. A start counts only a lock on the file
// that the path names when it has the lock, so that a start racing with an ending instance never
// holds a lock on a removed file while a third start takes a new one.
//
// The lock files and sockets of a user live in /tmp/kavix-<uid>, where <uid> is the effective user
// id. The place depends on nothing else, so every start of the same user (from a login session, su
// or a scheduled job, whatever their environment says) meets the same lock; the runtime directory
// of a session is not used because it comes and goes with sessions and is named by the
// environment. The directory is made private (0700) when it is created. It is used only when it is
// a real directory owned by the user: a link there, or a directory that belongs to someone else, is
// refused with a warning and the program runs unguarded, as it does whenever no lock can be made.
// A directory of the user's that others may enter is first made private again, and a lock file in
// it that is not a plain file of the user's is refused as well.
#ifndef PLATFORM_INSTANCE_H
#define PLATFORM_INSTANCE_H

#include "platform/platformexport.h"

#include <QString>

namespace Instance {

// The instance name of an executable: its full path, lower-cased, with every backslash removed.
// Empty for an empty path: an executable that cannot be named has no guard.
NOX_PLATFORM_EXPORT QString nameFor(const QString &executablePath);

// Takes the lock for the name and holds it until release() or the process's end. False when another
// process holds it; true also when no lock could be made at all (the program then runs unguarded)
// and for an empty name. The first lock taken registers release() to run at exit().
NOX_PLATFORM_EXPORT bool acquire(const QString &name);

// Removes the lock file of the lock that acquire() took, then drops the lock; nothing when none is
// held.
NOX_PLATFORM_EXPORT void release();

// The per-user local socket through which a second start may ask the running instance to raise
// its window. Null when the per-user directory cannot be used, and for an empty name.
NOX_PLATFORM_EXPORT QString socketPath(const QString &name);

// For tests in one process: a function called once per attempt between the lock file's open and its
// lock (null: none), to play the instances that end and start in between.
NOX_PLATFORM_EXPORT void setBeforeLockHook(void (*hook)());

// For tests in one process: the directory in which the per-user directory is made, in place of
// /tmp. A null string restores /tmp.
NOX_PLATFORM_EXPORT void setBaseDirectory(const QString &directory);

} // namespace Instance

#endif

// The private directory "setup-XXXXXX" that one run unpacks its payload into, inside the chosen
// temporary directory, and the clean-up of such directories that dead runs left behind.
//
// A run marks its directory as its own and as alive: the directory holds the lock file
// ".kavix-setup.lock", on which the running process keeps an exclusive flock (close-on-exec, so
// that no installer started later inherits it). The kernel drops the lock when the process ends,
// however it ends, so a directory whose lock can be taken belongs to a run that is gone.
//
// make() first removes, below the same parent, the directories of dead runs of this user
// (removeDeadRuns()), then makes the new one. remove() removes it again with whatever it holds;
// the destructor calls remove(). Nothing here follows a symbolic link: every removal walks the tree
// through directory descriptors opened without following links, so a link inside a directory, or
// a link that took a directory's place, is removed (or left) as a link and its target stays whole.
#ifndef SETUP_STPUNPACKDIRECTORY_H
#define SETUP_STPUNPACKDIRECTORY_H

#include "setup/stpexport.h"

#include <QLatin1StringView>
#include <QString>

class STP_EXPORT TStpUnpackDirectory
{
public:
    // The name of the lock file inside an unpack directory.
    static constexpr QLatin1StringView LockFileName{".kavix-setup.lock"};

    TStpUnpackDirectory() = default;
    ~TStpUnpackDirectory();
    TStpUnpackDirectory(const TStpUnpackDirectory &) = delete;
    TStpUnpackDirectory &operator=(const TStpUnpackDirectory &) = delete;

    // Removes a directory made before (remove()) and the directories of dead runs below parent,
    // then makes a new directory of a unique name inside parent, that only the user may enter
    // (mode 0700), holding its lock file, locked. False when it cannot be made, with the system's
    // reason in error when given; nothing is left behind then.
    bool make(const QString &parent, QString *error = nullptr);
    // The absolute path of the directory that make() made and that was not removed since; null
    // otherwise.
    QString path() const { return fPath; }
    // Removes the directory with everything in it and drops its lock; nothing when there is none.
    // A link that took the directory's place is left alone. False when something could not be
    // removed (the directory is forgotten all the same).
    bool remove();

    // Removes the unpack directories of dead runs directly below parent: entries named
    // "setup-XXXXXX" (six letters or digits) that are real directories of this user and hold a lock
    // file of this user that nobody holds. Anything else (another owner, no lock file, another name,
    // a link, a run that is alive) is left alone. The number of directories removed.
    static int removeDeadRuns(const QString &parent);

private:
    QString fPath;
    int fLock = -1;
};

#endif

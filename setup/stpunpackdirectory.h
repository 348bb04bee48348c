// The private directory "setup-XXXXXX" that one run unpacks its payload into, inside the chosen
// temporary directory, and the clean-up of what dead runs left there.
//
// The temporary directory must be one that no other user can change: owned by the user or by
// root, and writable by nobody else unless it has the sticky bit (isPrivateParent()). Whoever owns
// a directory, or may write into it without the sticky bit, can rename the run's directory away
// and put one of their own in its place; make() refuses such a parent.
//
// The run's directory is opened once, when it is made, and held open until it is removed. path()
// names it through that descriptor ("/proc/<pid>/fd/<n>"): every later access, by the program and
// by the processes it starts (an installer started from there, a forked helper), reaches the
// directory that was made, whatever has been renamed or linked in its place since. The path holds
// only for processes of the same user. After remove() the descriptor stays open on the removed
// directory until the next make() or the destructor, so that its number is not given to another
// file meanwhile: a late use of the old path (a second clean-up) finds an empty removed directory
// where nothing can be made, never another directory.
//
// A run marks its directory as its own and as alive: the directory holds the lock file
// ".kavix-setup.lock", on which the running process keeps an exclusive flock (close-on-exec, so
// that no installer started later inherits it). The kernel drops the lock when the process ends,
// however it ends, so a directory whose lock can be taken belongs to a run that is gone. The lock
// file is the first thing put into the directory and the last taken out of it.
//
// make() first removes, below the same parent, what dead runs of this user left
// (removeDeadRuns()), then makes the new one. remove() removes it again with whatever it holds;
// the destructor calls remove(). Nothing here follows a symbolic link: every removal walks the tree
// through directory descriptors opened without following links, so a link inside a directory, or
// a link that took a directory's place, is removed (or left) as a link and its target stays whole.
// The walk holds at most a fixed number of directories open: a subtree deeper than that is moved
// up to the top of the directory being removed and removed from there, so that no depth exhausts
// the stack or the descriptors, and the time taken grows with the number of entries only.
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
    // The name of the file that checks whether a directory takes new files (mkstemp() replaces the
    // X's); the checker creates it exclusively and removes it at once.
    static constexpr QLatin1StringView ProbeFilePattern{".kavix-setup-probe-XXXXXX"};
    // What a run leaves only when it is killed in the middle of a step (an unpack directory
    // without its lock file, a probe file) is taken for a dead run's once it is this old; a live
    // run takes far less than that for such a step.
    static constexpr int LeftoverSeconds = 300;

    TStpUnpackDirectory() = default;
    ~TStpUnpackDirectory();
    TStpUnpackDirectory(const TStpUnpackDirectory &) = delete;
    TStpUnpackDirectory &operator=(const TStpUnpackDirectory &) = delete;

    // Whether directory may hold unpack directories: it is a directory owned by the user or by
    // root, and neither its group nor others may write into it unless it has the sticky bit.
    // reason receives why not, when given.
    static bool isPrivateParent(const QString &directory, QString *reason = nullptr);

    // Removes a directory made before (remove()) and what dead runs left below parent, then makes
    // a new directory of a unique name inside parent, that only the user may enter (mode 0700),
    // holding its lock file, locked. False when parent is no private parent (isPrivateParent()) or
    // the directory cannot be made, with the reason in error when given; nothing is left behind.
    bool make(const QString &parent, QString *error = nullptr);
    // The directory that make() made and that was not removed since, named through the descriptor
    // that this object holds ("/proc/<pid>/fd/<n>"); null otherwise. Use it for every access.
    QString path() const { return fPath; }
    // Where the directory was made ("<parent>/setup-XXXXXX", absolute), for messages and for
    // finding its parent; null when there is none. Never use it to reach the files.
    QString location() const { return fLocation; }
    // Removes the directory with everything in it and drops its lock; nothing when there is none.
    // The removal goes through the held descriptor; a link or another directory that took the
    // directory's name is left alone. False when something could not be removed (the directory
    // is forgotten all the same).
    bool remove();

    // Removes, directly below parent, what dead runs of this user left: entries named
    // "setup-XXXXXX" (six letters or digits) that are real directories of this user and either
    // hold a lock file of this user that nobody holds, or hold no lock file and were last changed
    // LeftoverSeconds or more ago; and probe files (ProbeFilePattern) of this user, empty, last
    // changed that long ago. Anything else (another owner, another name, a link, a lock file that
    // is a link, a run that is alive or may be starting) is left alone. The number of entries
    // removed.
    static int removeDeadRuns(const QString &parent);

private:
    QString fPath;
    QString fLocation;
    int fParent = -1;
    int fDirectory = -1;
    int fLock = -1;
    int fRetired = -1; // the directory that remove() removed, kept open (see above)
};

#endif

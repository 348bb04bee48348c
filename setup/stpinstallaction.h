// The setup plug-in's one task, "Install Software": the pages of an installation in their fixed
// order, the payload appended to the running program, and the free-disk-space monitors.
//
// Object values that it publishes on itself: "FreeSpaceMonitors" (the monitor collection, always)
// and "__payload__" (the TPayload, only when the program file carries a payload).
//
// The payload is unpacked into a directory of this run's own (makeUnpackDirectory()), made inside
// the temporary directory that the user or the temporary-directory page chose. Whoever cleans up
// after the installation calls removeUnpackedFiles(). The action does so itself when the
// application's event loop ends (however the program is closed: a page's Close, the window's close
// box, a signal that ends the loop) and when it is destroyed, so that nothing unpacked outlives the
// run; the directories of runs that died without that are removed by the next run's
// makeUnpackDirectory() (TStpUnpackDirectory).
//
// Pages, in order: requirements; with a payload the temporary-directory and unpack pages; then the
// component, installation list and reboot pages. Each page's prepare() and its list of following
// pages decide which of them are shown; handlers may add pages of their own at the end.
#ifndef SETUP_STPINSTALLACTION_H
#define SETUP_STPINSTALLACTION_H

#include "setup/stpexport.h"

#include <QString>

#include "stpunpackdirectory.h"
#include "wizard/noxpluginaction.h"

class TNoxFreeDiskSpaceMonitorCollection;
class TPayload;
class TStpPlugin;

class STP_EXPORT TStpInstallAction : public TNoxPluginAction
{
    Q_OBJECT

public:
    // The plug-in must publish its setup manager before: the pages look it up here. The action
    // does not add itself to the plug-in.
    explicit TStpInstallAction(TStpPlugin *plugin);
    // Removes what the payload unpacked and the unpack directory, then frees the payload and the
    // monitors.
    ~TStpInstallAction() override;

    TStpPlugin *setupPlugin() const { return fPlugin; }
    // The payload published under "__payload__": the program file's own unless something else was
    // published there since; null when the program file carries none.
    TPayload *payload() const { return payloadOf(this); }
    // The collection published under "FreeSpaceMonitors": the action's own unless replaced there.
    TNoxFreeDiskSpaceMonitorCollection *monitors() const { return monitorsOf(this); }
    // The same entries of any action, for pages that may serve another one; null without action.
    static TPayload *payloadOf(const TNoxPluginAction *action);
    static TNoxFreeDiskSpaceMonitorCollection *monitorsOf(const TNoxPluginAction *action);
    // The directory that the setup's files were unpacked into: the global entry "tmp_path" while a
    // payload is published under "__payload__". Empty without a payload (nothing was unpacked, so
    // the setup manager keeps its own root path) and while the entry is empty.
    QString unpackRoot() const;

    // The file that holds the payload: the running program, by its real path, whatever argument 0
    // says.
    static QString payloadPath();

    // Makes a new directory of a unique name inside parent (the platform's temporary directory
    // when parent is empty), that only the user may enter (mode 0700), marked as this living run's
    // own, and returns the path that reaches it through the descriptor held since it was made
    // (TStpUnpackDirectory::path()): every access to the unpacked files, by the program or by the
    // installers it starts, goes through that path, so that no rename or link in the temporary
    // directory can put other files in their place. Unpacking below it neither overwrites nor
    // follows through links the files of others in a shared parent. A directory made before is
    // removed first (removeUnpackDirectory()), and so is what dead runs left in parent. Null when
    // it cannot be made (also when others can change parent), with the reason in error when given.
    QString makeUnpackDirectory(const QString &parent, QString *error = nullptr);
    // The directory that makeUnpackDirectory() made and that was not removed since, as that
    // returned it; null otherwise.
    QString unpackDirectory() const { return fUnpackDirectory.path(); }
    // Where that directory was made ("<parent>/setup-XXXXXX"), for messages and for finding its
    // parent; never used to reach the files. Null when there is none.
    QString unpackLocation() const { return fUnpackDirectory.location(); }
    // Removes the unpack directory with whatever is still in it, without following links out of it,
    // and forgets it; nothing when there is none. Call it after the payload's clean(), which
    // removes what unpacking created.
    void removeUnpackDirectory();

public slots:
    // Stops an unpack under way, then the payload's clean() (what unpacking created), then
    // removeUnpackDirectory(). Safe to call at any time and more than once.
    void removeUnpackedFiles();
    // 50000 when the setup plug-in is the plug-in manager's only plug-in, so that the wizard starts
    // the installation at once; 1000 otherwise.
    void updatePriority() override;

private:
    // Stops the unpack of any of the action's unpack pages and waits for it.
    void stopUnpacking();

    TStpPlugin *fPlugin;
    const QString fPayloadKey;
    const QString fMonitorsKey;
    TPayload *fPayload = nullptr;
    TNoxFreeDiskSpaceMonitorCollection *fMonitors = nullptr;
    TStpUnpackDirectory fUnpackDirectory;
};

#endif

// Chooses the directory that the payload is unpacked into and publishes it as the global entry
// "tmp_path" (persistent). The install action has the page only when the program carries a
// payload.
//
// prepare() looks through the candidates (Candidates) for the first existing directory that no
// other user can change (owned by the user or root, not writable by others unless sticky: others
// could put their own programs in place of the unpacked ones), that takes new files, where programs
// can be started (the runtime installer is started from there) and that has room for the payload; when it finds one it publishes it and skips itself, posting its
// following page. A directory given on the command line ("-p tmp_path=DIR") takes the candidates'
// place: used when it passes the same checks, else shown on the page with the reason. Only when
// there is no usable directory (or the global entry "DEBUG" is 100 or more) is the page shown: the
// user types or browses for a directory, which is checked on every change; Next is enabled only
// for a usable one. Leaving the page, by Next or Back, publishes what the line edit holds.
//
// The messages name the product from the setup configuration once it is known and speak of "the
// software" before; the program calls itself "Setup".
//
// Room needed: the global entry "min_free_space" in kilobytes, else the size of the whole payload
// ("__payload__" on the action). The install action's entry "tmp_path_shown" (persistent) records
// whether the user was asked.
//
// Object name "StpTmpPathPage"; following page "StpUnpackPage". Widgets: "fpHead", "lblFile",
// "pathLine", "pbBrowse", "fileMsg" in the layout "mainLayout".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPTMPPATHPAGE_H
#define SETUP_STPTMPPATHPAGE_H

#include "setup/stpexport.h"

#include <QLatin1StringView>
#include <QPointer>
#include <QString>

#include "wizard/noxpluginpage.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TStpManager;

class STP_EXPORT TStpTmpPathPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The outcome of checking a directory, as pathChange() shows it.
    enum PathCode {
        PathUsable = 0,     // exists, takes new files, enough room
        PathUnusable = 1,   // empty, missing, not a directory, or new files cannot be made in it
        PathTooSmall = 5,   // usable but with less free space than needed
        PathNoPrograms = 6, // takes files, but programs there cannot be started (mounted noexec)
        PathShared = 7      // others can change it (TStpUnpackDirectory::isPrivateParent())
    };

    // Where prepare() looks, in order: ";" separates the items, %NAME% references are replaced by
    // the environment. Items that expand to nothing or to a relative path are passed over.
    static constexpr QLatin1StringView Candidates{"%TMPDIR%;%TEMP%;%TMP%;/tmp;/var/tmp"};
    // For tests: another candidate list in place of Candidates; a null text restores it.
    static void setCandidates(const QString &candidates);
    // For tests: the check whether programs can be started below a directory, in place of
    // Kernel::programsCanRun(); null restores it.
    static void setProgramCheck(bool (*check)(const QString &directory));

    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpTmpPathPage(TNoxPluginAction *action);

    // The directory chosen by prepare() or by browsing.
    QString path() const { return fPath; }
    // The room needed, in kilobytes, as the last prepare() worked it out.
    qint64 requiredSpace() const { return fRequired; }

    // The first candidate that is usable with required kilobytes free (any free space for 0);
    // empty when there is none.
    static QString findLocation(qint64 required);
    // Checks a directory for required kilobytes; freeKilobytes receives its free space when it is
    // usable.
    static PathCode checkPath(const QString &path, qint64 required, qint64 *freeKilobytes = nullptr);
    // Whether new files can be made in the directory: a probe file of a new random name
    // (TStpUnpackDirectory::ProbeFilePattern) is created exclusively (never one that exists, so a
    // file of that kind made by someone else neither blocks the probe nor is touched) and removed
    // again.
    static bool acceptsFiles(const QString &directory);

public slots:
    // Works out the room needed and checks the directory given on the command line, else looks for
    // a candidate; with a usable one, publishes it and posts the following page. Disables Next when
    // there is none. True when the user is to be asked.
    bool prepare() override;
    bool build(TNoxFrame *frame) override;
    // Shows the window, checks the path and puts it into the line edit.
    bool showing() override;
    // Publishes the line edit's text as "tmp_path" and keeps it as the path.
    bool hiding() override;
    // Asks for a directory (chooseDirectory()); a cancelled chooser keeps the path.
    void browsePath();
    // Checks the path, shows the outcome in "fileMsg" and enables Next only for a usable path.
    void pathChange(const QString &path);

protected:
    // The directory chooser, starting at start; an empty answer means it was cancelled.
    virtual QString chooseDirectory(const QString &start);

private:
    // The message text with "{package}" and "{application}" filled in (see above) and the text
    // variables of the plug-in expanded.
    QString withNames(const QString &text) const;

    TStpManager *fManager;
    QPointer<QLabel> fHead;
    QPointer<QLabel> fFileMsg;
    QPointer<QLineEdit> fPathLine;
    QPointer<QPushButton> fBrowse;
    QString fPath;
    qint64 fRequired = 0;
};

#endif

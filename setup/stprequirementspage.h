// The first page of the installation: compares the disk space that a requirements document asks
// for with the free space of the monitored volumes ("FreeSpaceMonitors" on the action), and is
// shown only when a need is not met. It then lists the volumes that lack space, in red, says what
// is missing, and checks again on every tick of the monitors' shared timer while it is shown, so
// that the user can free space and watch the page change. Next stays enabled: the user may go on
// regardless. With a payload the install action makes it lead to "StpTmpPathPage".
//
// The requirements document: the "requirements" element of the XML text in the payload's custom
// data area (up to its first zero byte), else the "requirements" element of the setup
// configuration when the setup manager holds one. Below it, "storage.install.peak" (bytes needed on
// some volume), "storage.system.peak" (on the volume of the system directory) and
// "storage.temp.peak" (on the volume of the temporary directory); a missing, empty or non-numeric
// value needs nothing. The system and temporary needs are taken from a volume in that order, and
// the installation need from what they leave.
//
// Entries of the page: "system_volume_path" and "temp_volume_path" (set at construction),
// "install_peak", "system_peak" and "temp_peak" (the needs as texts), "system_short", "temp_short"
// and "install_short" (how much each lacks) and "install_volume_path" (the volume with the most
// room for the installation), set by each check. A volume that lacks space for the system or the
// temporary need is listed; so is, while no volume can take the installation, the one where it
// falls short by the least.
//
// Object name "StpRequirementsPage"; following page "StpComponentPage". Widgets: "fpHead" and
// "methodMsg" in the layout "mainLayout", and one row per volume with the labels "title" and
// "freeSpace" around a progress bar of the share in use.
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPREQUIREMENTSPAGE_H
#define SETUP_STPREQUIREMENTSPAGE_H

#include "setup/stpexport.h"

#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "io/noxnumberformatter.h"
#include "wizard/noxpluginpage.h"

class QLabel;
class QProgressBar;
class TNoxFreeDiskSpaceMonitor;
class TNoxFreeDiskSpaceMonitorCollection;
class TNoxXmlElement;
class TNoxXmlNode;
class TStpManager;

class STP_EXPORT TStpRequirementsPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpRequirementsPage(TNoxPluginAction *action);
    ~TStpRequirementsPage() override;

    // The title with the setup manager's text variables ({product}, {version}) expanded; before
    // they are known, a shorter title that names what is.
    QString title() const override;
    // The setup manager's side-bar image (StpPage::sideBarImageName()).
    QString sideBarImageName() const override;

    // The requirements element held; null until one was found.
    TNoxXmlElement *requirements() const { return fRequirements; }
    // The texts that the last check composed.
    QString headingText() const { return fHeadingText; }
    QString messageText() const { return fMessageText; }

    // The need named by path below the requirements element, in bytes: 0 when it is missing, empty,
    // not a number or negative (problem, when given, then says why the value is ignored); a number
    // beyond the 64-bit range counts as the largest one.
    qint64 peak(const QString &path, QString *problem = nullptr) const;
    // What was wrong with the requirements document (each naming the file it came from), in the
    // order found; each is also written to standard error and the trace, and shown below the
    // message when the page is shown.
    QStringList problems() const { return fProblems; }

public slots:
    // Looks for the requirements while none are held. Shown exactly when a need is not met;
    // otherwise the page posts its following pages and answers false.
    bool prepare() override;
    bool build(TNoxFrame *frame) override;
    // Starts the re-checks on the monitors' timer, shows the message, enables Next and shows the
    // window.
    bool showing() override;
    // Stops the re-checks.
    bool hiding() override;
    virtual void loadRequirements();
    // Refreshes the row of the monitor that sent updated().
    void monitorTick();
    // Samples every volume, compares needs and free space, shows the volumes that lack space and
    // composes the texts; true when every need is met.
    bool checkRequirements();

private:
    struct Row
    {
        QPointer<QWidget> row;
        QPointer<QProgressBar> bar;
        QPointer<QLabel> freeSpace;
    };

    TNoxFreeDiskSpaceMonitorCollection *monitors() const;
    // A text of the configuration's "requirements" section, else def, with the variables expanded.
    QString sectionText(const QString &key, const QString &def) const;
    // Of the texts that name the product and its version, the product alone, or neither, the one
    // that names what the setup manager knows, expanded.
    QString knownText(const QString &full, const QString &productOnly, const QString &neither) const;
    // The heading of a page whose needs are not met.
    QString shortHeading() const;
    void showRow(const TNoxFreeDiskSpaceMonitor *monitor);
    void reportProblem(const QString &problem);

    const QString fTitleTemplate;
    TStpManager *fManager;
    QPointer<QLabel> fHead;
    QPointer<QLabel> fMessage;
    QMap<const TNoxFreeDiskSpaceMonitor *, Row> fRows;
    // The element, and what keeps it alive: the document read from the payload, or the setup
    // manager's configuration tree.
    TNoxXmlElement *fRequirements = nullptr;
    std::unique_ptr<TNoxXmlNode> fDocument;
    std::shared_ptr<const TNoxXmlNode> fConfigTree;
    // The file that the requirements came from: the program (its payload) or the configuration.
    QString fSource;
    QStringList fProblems;
    QString fMessageText;
    QString fHeadingText;
    TNoxNumberFormatter fNeedFormatter;
    TNoxNumberFormatter fFreeFormatter;
    QMetaObject::Connection fTimerConnection;
};

#endif

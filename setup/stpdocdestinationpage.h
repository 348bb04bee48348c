// Lets the user choose the directory that the documentation is copied to; added by the
// documentation handler.
//
// Object name "StpGetDestinationPage"; following page "StpListPage". Title and texts expand
// {product} and {version} from the setup manager's entries; the side-bar image is the setup
// manager's. The setup manager is looked up once, at construction, under "SetupManager" on the
// page's plug-in.
//
// Each time the page is shown it proposes anew the directory "Help" inside the product family's
// install location (HKEY_LOCAL_MACHINE, key "Software\Kavix\Larkspan\{version}\Setup\InstallPath",
// string value "LARKSPAN_INSTALL_LOCATION"), or inside the home directory when that value is
// missing, not absolute or names no writable directory. "&Change" opens a directory dialog. Every
// choice is checked: a directory that cannot be written to, or whose volume has less room than the
// install action's entry "src_size" (megabytes) asks for, is refused in red, Next is disabled and
// the proposal becomes the destination again (the label still shows the refused choice); a
// directory that is not empty is accepted with a warning in red. Leaving the page, either way,
// stores the destination as the install action's entry "destination_path" (persistent), which the
// handler copies to. Paths are shown as plain text, never read as markup.
#ifndef SETUP_STPDOCDESTINATIONPAGE_H
#define SETUP_STPDOCDESTINATIONPAGE_H

#include "setup/stpexport.h"

#include <QDir>
#include <QPointer>
#include <QString>

#include "wizard/noxpluginpage.h"

class QLabel;
class QPushButton;
class TStpManager;

class STP_EXPORT TStpGetDestinationPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpGetDestinationPage(TNoxPluginAction *action);

    QString title() const override;
    // The setup manager's side-bar image (StpPage::sideBarImageName()).
    QString sideBarImageName() const override;

    // The destination's absolute path, with native separators.
    QString destinationPath() const;
    // The proposal (see above): the absolute path of "Help" inside the install location or the
    // home directory.
    virtual QString defaultDestination();
    // Whether the volume of path has at least required megabytes free; free receives what it has
    // (0 when that cannot be read).
    virtual bool hasEnoughSpace(const QString &path, long required, quint32 &free);

public slots:
    // Proposes the default destination; true.
    bool prepare() override;
    // The heading "fpHead", the destination label "destIndicator" with the "&Change" button
    // "fpPushButton", and the message label "fpMsg".
    bool build(TNoxFrame *frame) override;
    // Proposes the default destination and checks it.
    bool showing() override;
    // Stores the destination as "destination_path".
    bool hiding() override;
    // The destination becomes d, without a check and without newDestination().
    virtual void setDestination(const QString &d);
    // The directory dialog ("getdestination"); a chosen directory becomes the destination and is
    // checked. A cancelled dialog changes nothing.
    virtual void changeDestination();
    // Checks d, shows the outcome in "fpMsg" and enables Next when d is acceptable; an unacceptable
    // d puts the proposal back as the destination. Whether d is acceptable.
    virtual bool validateDestination(const QString &d);

signals:
    // A new destination to show and check.
    void newDestination(const QString &d);

private:
    void showMessage(const QString &text);

    QPointer<TNoxFrame> fFrame;
    QLabel *fHead = nullptr;
    QLabel *fMessage = nullptr;
    QPushButton *fChange = nullptr;
    QDir fDestination;
    TStpManager *fManager;
};

#endif

// The documentation destination page.
#include "stpdocdestinationpage.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QtDebug>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/noxvariables.h"
#include "io/noxregkey.h"
#include "io/noxsystem.h"
#include "stpconfig.h"
#include "stpmanager.h"
#include "stppage.h"
#include "stppagelayout.h"
#include "wizard/noxpluginaction.h"

namespace {

// The string value read under the expanded install-path key; when it is missing or cannot be read,
// the home directory is used instead.
const char kInstallLocationValue[] = "LARKSPAN_INSTALL_LOCATION";
// The directory appended to the install location or home directory to form the proposal.
const char kDestinationName[] = "Help";
// The unit passed to noxDiskFree, so that free space comes back in megabytes, the unit of
// "src_size".
constexpr long kMegabyte = 1024 * 1024;

QString red(const QString &text)
{
    // Wraps text for the rich-text message label; callers escape any path they put inside it.
    return QStringLiteral("<font color=red>") + text + QStringLiteral("</font>");
}

// A directory that exists, or could be made, and can be written to.
bool isWritableDirectory(const QString &path)
{
    const QFileInfo info(path);
    return (!info.exists() || info.isDir()) && noxIsWritableDir(path, false);
}

// Why files cannot be made in path (an existing directory, or one that can be made there): the
// system's error number; 0 when they can. A directory made for the test is removed again.
int unwritableReason(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const QFileInfo info(path);
    if (info.exists())
        return !info.isDir() ? ENOTDIR : ::access(name.constData(), W_OK | X_OK) == 0 ? 0 : errno;
    // A missing path is probed by making it; the error number of a failed mkdir, such as ENOENT
    // for a missing parent, is the reason.
    if (::mkdir(name.constData(), 0700) != 0)
        return errno;
    ::rmdir(name.constData());
    return 0;
}

} // namespace

TStpGetDestinationPage::TStpGetDestinationPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, StpPageName::DocDestination, tr("Select destination for {product} {version}"),
                     StpPageName::List.data()),
      fManager(TStpManager::of(plugin()))
{}

QString TStpGetDestinationPage::title() const
{
    return noxStripWhiteSpace(StpPage::inWords(tr("Select destination for {product} {version}"), fManager), 1);
}

QString TStpGetDestinationPage::sideBarImageName() const
{
    return StpPage::sideBarImageName(this, fManager);
}

QString TStpGetDestinationPage::destinationPath() const
{
    // absolutePath() resolves a relative destination against the current directory before the
    // separators are made native.
    return QDir::toNativeSeparators(fDestination.absolutePath());
}

void TStpGetDestinationPage::setDestination(const QString &d)
{
    fDestination.setPath(d);
}

bool TStpGetDestinationPage::prepare()
{
    // The proposal is set before build(), so the indicator label made there starts out showing it.
    setDestination(defaultDestination());
    return true;
}

bool TStpGetDestinationPage::build(TNoxFrame *frame)
{
    fFrame = frame;
    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    fHead =
        StpPageLayout::addLabel(layout, QStringLiteral("fpHead"), QSizePolicy::Expanding, QSizePolicy::Preferred,
                                StpPage::inWords(tr("Select the directory where you would like to install the "
                                                    "{product}.  You must have permission to write to this directory."),
                                                 fManager));

    auto *select = new QHBoxLayout;
    select->setObjectName(QStringLiteral("selectDestLayout"));
    select->setSpacing(6);
    layout->addLayout(select);
    auto *indicatorLayout = new QVBoxLayout;
    auto *caption = new QLabel(StpPage::inWords(tr("Install the {product} to:"), fManager), frame);
    indicatorLayout->addWidget(caption);
    auto *indicator = new QLabel(destinationPath(), frame);
    indicator->setObjectName(QStringLiteral("destIndicator"));
    indicator->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // A path is text: a directory named like markup must show as it is.
    indicator->setTextFormat(Qt::PlainText);
    indicatorLayout->addWidget(indicator);
    select->addLayout(indicatorLayout);
    select->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    fChange = new QPushButton(tr("&Change"), frame);
    fChange->setObjectName(QStringLiteral("fpPushButton"));
    select->addWidget(fChange);
    connect(fChange, &QPushButton::clicked, this, &TStpGetDestinationPage::changeDestination);

    // Slots run in connection order, so the check runs before the label's text changes; the label
    // then shows d even when the check has put the proposal back.
    connect(this, &TStpGetDestinationPage::newDestination, this, &TStpGetDestinationPage::validateDestination);
    connect(this, &TStpGetDestinationPage::newDestination, indicator, &QLabel::setText);

    fMessage = StpPageLayout::addLabel(layout, QStringLiteral("fpMsg"), QSizePolicy::Expanding, QSizePolicy::Preferred,
                                       QString());
    // The outcome of the check is formatted (a refusal shows in red).
    fMessage->setTextFormat(Qt::RichText);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    return true;
}

bool TStpGetDestinationPage::showing()
{
    // The registry is read again on every show, so a choice made on an earlier visit is replaced
    // by the proposal.
    setDestination(defaultDestination());
    emit newDestination(destinationPath());
    return true;
}

bool TStpGetDestinationPage::hiding()
{
    if (TNoxPluginAction *owner = action())
        owner->writeEntry(StpEntry::DestinationPath, destinationPath(), true);
    return true;
}

QString TStpGetDestinationPage::defaultDestination()
{
    // noxExpandVariables fills {version} in the key from the manager's entries.
    const QString path = noxExpandVariables(QString(StpConfig::DocInstallPathKey), fManager, false);
    TRegKey key(HKEY_LOCAL_MACHINE, path, KEY_READ);
    QString directory;
    if (key.open() != ERROR_SUCCESS || key.readString(QString::fromLatin1(kInstallLocationValue), directory,
                                                      StpConfig::DocInstallLocationMaxChars) != ERROR_SUCCESS) {
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("Can't read LARKSPAN_INSTALL_LOCATION registry entry; defaulting to homedir");
        directory = QDir::homePath();
    } else if (!QDir::isAbsolutePath(directory) || !isWritableDirectory(directory)) {
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("%1: destination does not exist or is not writable; defaulting to homedir")
                   .arg(directory);
        directory = QDir::homePath();
    }
    // Example: a location of /opt/app gives /opt/app/Help.
    return QDir(directory).absoluteFilePath(QString::fromLatin1(kDestinationName));
}

void TStpGetDestinationPage::changeDestination()
{
    QFileDialog dialog(fFrame, tr("Select writable destination..."), destinationPath());
    dialog.setObjectName(QStringLiteral("getdestination"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // A cancelled dialog, or one accepted with nothing selected, leaves both the destination and
    // the message untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty())
        return;
    // absoluteFilePath() pins a relative answer to the current directory before it is stored and
    // checked.
    setDestination(QFileInfo(chosen).absoluteFilePath());
    emit newDestination(destinationPath());
}

bool TStpGetDestinationPage::validateDestination(const QString &d)
{
    const TNoxPluginAction *owner = action();
    // Without an action the required size is 0, so any writable directory passes the space check.
    const long required = owner ? owner->readBoolEntry(StpEntry::SourceSize) : 0;
    // d is escaped because the message label reads rich text; a directory named "<b>" then shows
    // literally.
    const QString shown = d.toHtmlEscaped();
    quint32 free = 0;
    bool valid = true;
    if (!isWritableDirectory(d)) {
        // Asked only after the combined check has failed; a reason of 0 here means the probe
        // itself passed, and it is reported as a permission problem.
        const int reason = unwritableReason(d);
        // Only a refusal is a matter of permission; anything else (a full disk, a file in the way)
        // is said as the system says it.
        if (reason == 0 || reason == EACCES || reason == EPERM)
            showMessage(red(tr("You do not have permission to write to %1").arg(shown)));
        else
            showMessage(red(tr("You cannot write to %1: %2").arg(shown, qt_error_string(reason).toHtmlEscaped())));
        valid = false;
    } else if (!hasEnoughSpace(d, required, free)) {
        // The numbers go in first: a product name is never read for placeholders.
        const QString text = tr("The path is on a filesystem which does not have enough free space to accommodate "
                                "the {product}. The filesystem has %2 MB free; %3 MB are required.")
                                 .arg(free)
                                 .arg(required);
        showMessage(red(StpPage::inWords(text, fManager)));
        valid = false;
    } else if (QFileInfo::exists(d) && !noxIsDirEmpty(QDir(d))) {
        showMessage(red(tr("The directory %1 is not empty.  Select Next if you would like to install to this "
                           "destination anyway, or Change to choose an alternate destination.")
                            .arg(shown)));
    } else {
        showMessage(QString());
    }
    if (!valid)
        setDestination(defaultDestination());
    emit enableNext(valid);
    return valid;
}

bool TStpGetDestinationPage::hasEnoughSpace(const QString &path, long required, quint32 &free)
{
    free = noxDiskFree(path, kMegabyte);
    // Equal amounts pass, so 500 MB free meets 500 MB required; since free is 0 when it cannot be
    // read, any positive requirement then fails.
    return required <= long(free);
}

void TStpGetDestinationPage::showMessage(const QString &text)
{
    // Guards calls made before build() has created the label.
    if (fMessage)
        fMessage->setText(text);
}

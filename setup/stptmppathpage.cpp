// The temporary-directory page.
#include "stptmppathpage.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "core/noxarguments.h"
#include "core/noxvariables.h"
#include "io/noxsystem.h"
#include "payload/tpayload.h"
#include "platform/kernel.h"
#include "stpconfig.h"
#include "stpinstallaction.h"
#include "stpmanager.h"
#include "stppagelayout.h"
#include "stpunpackdirectory.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"

namespace {

constexpr int kLabelWidth = 100;
constexpr int kGap = 10;
// A default QString is null, so until setCandidates() is called findLocation() uses Candidates; an
// empty but non-null text leaves no candidates at all.
QString &candidateOverride()
{
    static QString candidates;
    return candidates;
}

// Null means checkPath() falls back to Kernel::programsCanRun(); a test sets it through
// setProgramCheck().
bool (*sProgramCheck)(const QString &) = nullptr;

// Free space in kilobytes; 0 when it cannot be read.
qint64 freeKilobytes(const QString &path)
{
    // A failed read gives 0 rather than an error, so with a positive requirement an unreadable
    // filesystem counts as too small.
    double bytes = 0;
    if (!noxDiskSpace(path, &bytes, nullptr))
        return 0;
    return noxTruncateToInt64(bytes / 1024);
}

} // namespace

TStpTmpPathPage::TStpTmpPathPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, StpPageName::TmpPath, tr("Please choose a directory for temporary files"),
                     StpPageName::Unpack.data()),
      fManager(TStpManager::of(plugin()))
{}

// The override is static, shared by every page and every later findLocation() call until it is
// reset with a null text.
void TStpTmpPathPage::setCandidates(const QString &candidates)
{
    candidateOverride() = candidates;
}

void TStpTmpPathPage::setProgramCheck(bool (*check)(const QString &directory))
{
    sProgramCheck = check;
}

// The cheap existence check comes first, so no probe is attempted on a path that is not a
// directory.
bool TStpTmpPathPage::acceptsFiles(const QString &directory)
{
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        return false;
    // Created exclusively under a fresh random name: another process probing at the same moment,
    // or files that others placed, never make a writable directory look unusable. A probe file
    // that a killed run left is removed by a later run's sweep (TStpUnpackDirectory).
    QByteArray probe =
        QFile::encodeName(QDir(directory).filePath(QLatin1String(TStpUnpackDirectory::ProbeFilePattern)));
    // mkostemp fills the pattern's trailing random part in place, which is why probe must be a
    // writable buffer; after success probe holds the created name that is unlinked below.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    // Any failure to create the probe, whether from permission, a read-only mount or a full disk,
    // counts as not writable.
    if (fd < 0) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmppath findLocation %1 is not writable").arg(directory);
        return false;
    }
    ::close(fd);
    ::unlink(probe.constData());
    // Failures of close or unlink do not change the answer: the file could be made, which is all
    // that is asked.
    return true;
}

// The order of checks decides the code: a full directory that others may write into reports
// PathShared, and no probe file is made in a directory that others control. freeSpace is set only
// when every earlier check passed, so callers start it at 0.
TStpTmpPathPage::PathCode TStpTmpPathPage::checkPath(const QString &path, qint64 required, qint64 *freeSpace)
{
    // An empty path would stand for the working directory: it is no choice at all.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return PathUnusable;
    // Others who can change the directory could put their own files in place of the unpacked ones.
    if (QString why; !TStpUnpackDirectory::isPrivateParent(path, &why)) {
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("tmppath findLocation %1 can be changed by other users: %2").arg(path, why);
        return PathShared;
    }
    if (!acceptsFiles(path))
        return PathUnusable;
    // An installed test hook takes precedence over the real kernel check.
    if (!(sProgramCheck ? sProgramCheck : &Kernel::programsCanRun)(path))
        return PathNoPrograms;
    const qint64 available = freeKilobytes(path);
    if (freeSpace)
        *freeSpace = available;
    // Both sides are kilobytes: 2048 free against 4096 required gives PathTooSmall, and a required
    // 0 accepts even 0 free.
    return available < required ? PathTooSmall : PathUsable;
}

// Works in two passes: the whole list is expanded, cleaned and deduplicated first, then each
// directory is checked in list order until one is usable.
QString TStpTmpPathPage::findLocation(qint64 required)
{
    QStringList candidates;
    const QString list = candidateOverride().isNull() ? QString(Candidates) : candidateOverride();
    for (const QString &item : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmppath findlocation looking at %1").arg(item);
        const QString expanded = noxExpandEnvironment(item);
        // A variable that is not set stays as written, a relative path would depend on the
        // working directory: neither names a temporary directory.
        if (expanded.isEmpty() || QDir::isRelativePath(expanded))
            continue;
        // Cleaning makes "/tmp/" and "/tmp" the same text, so when TMPDIR is "/tmp/" that
        // directory is checked only once.
        const QString candidate = QDir::cleanPath(expanded);
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmppath findlocation expanded %1").arg(candidate);
        if (!candidates.contains(candidate))
            candidates << candidate;
    }
    // Only the first usable candidate is returned; the other outcomes just leave a trace, and
    // PathShared is already traced inside checkPath().
    for (const QString &candidate : candidates) {
        qint64 available = 0;
        const PathCode code = checkPath(candidate, required, &available);
        if (code == PathUsable)
            return candidate;
        if (code == PathTooSmall)
            qCDebug(noxTraceCategory).noquote()
                << QStringLiteral("tmppath findLocation %1 does not have enough space %2")
                       .arg(candidate)
                       .arg(available);
        if (code == PathNoPrograms)
            qCDebug(noxTraceCategory).noquote()
                << QStringLiteral("tmppath findLocation %1 cannot run programs").arg(candidate);
    }
    // The result is a null string; prepare() treats any empty result as "ask the user".
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("Can't find a good path");
    return QString();
}

bool TStpTmpPathPage::prepare()
{
    // The entry is read as a number here; 0 or less, including when it is unset, falls back to the
    // payload's size.
    fRequired = readGlobalBoolEntry(StpEntry::MinFreeSpace);
    if (fRequired <= 0) {
        const TPayload *carried = TStpInstallAction::payloadOf(action());
        // Without a payload the requirement is 0, so any existing private, writable directory is
        // enough.
        fRequired = carried ? carried->size(TStr(), 1024) : 0;
    }
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmp path free min: %1").arg(fRequired);

    // A directory given on the command line is the user's choice: used when it is usable, else
    // shown with the reason, never replaced by a candidate.
    const QString given = TNoxArguments::givenParameter(StpEntry::TmpPath);
    bool ask = false;
    if (!given.isNull()) {
        fPath = given;
        // fPath keeps the given text even when it fails, so the page shows that directory with its
        // reason instead of a candidate.
        ask = checkPath(given, fRequired) != PathUsable;
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmp path given: %1").arg(fPath);
    } else {
        fPath = findLocation(fRequired);
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmp path suggested: %1").arg(fPath);
        ask = fPath.isEmpty();
    }
    if (!ask) {
        updateNextPages();
        writeGlobalEntry(StpEntry::TmpPath, fPath, true);
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmp path using: %1").arg(fPath);
    } else {
        // action() may be null, so Next is disabled only when there is an action to disable it on.
        if (action())
            action()->enableNext(false);
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("tmp path prompting: %1").arg(fPath);
    }
    if (action())
        action()->writeNumEntry(StpEntry::TmpPathShown, ask ? 1 : 0, true);
    // With DEBUG at 100 or more the page is shown even though a usable path was already published
    // and Next stays enabled.
    return ask || readGlobalBoolEntry(StpEntry::Debug) >= 100;
}

bool TStpTmpPathPage::build(TNoxFrame *frame)
{
    // Widgets are parented to frame; the QPointer fields become null if the frame deletes them,
    // which is why later methods test them.
    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    fHead = StpPageLayout::addLabel(
        layout, QStringLiteral("fpHead"), QSizePolicy::Expanding, QSizePolicy::Preferred,
        noxExpandVariables(
            tr("Setup needs to unpack some files to begin installing software. None of the common temporary areas on "
               "your system is writable or has enough space to unpack these files. These files will be removed from "
               "your system once the software has been installed. Please choose a directory that Setup can use to "
               "store temporary files."),
            plugin(), false));
    layout->addSpacing(kGap);

    auto *row = new QHBoxLayout;
    auto *label = new QLabel(tr("Temporary Directory:"), frame);
    label->setObjectName(QStringLiteral("lblFile"));
    label->setMinimumWidth(kLabelWidth);
    row->addWidget(label);
    fPathLine = new QLineEdit(fPath, frame);
    fPathLine->setObjectName(QStringLiteral("pathLine"));
    label->setBuddy(fPathLine);
    row->addWidget(fPathLine);
    fBrowse = new QPushButton(tr("Browse..."), frame);
    fBrowse->setObjectName(QStringLiteral("pbBrowse"));
    row->addWidget(fBrowse);
    layout->addLayout(row);
    layout->addSpacing(kGap);

    fFileMsg = StpPageLayout::addLabel(layout, QStringLiteral("fileMsg"), QSizePolicy::Expanding,
                                       QSizePolicy::Preferred, QString());
    layout->addStretch();

    // Every edit, including setText() from showing() and browsePath(), re-runs the check and
    // updates Next.
    connect(fPathLine, &QLineEdit::textChanged, this, &TStpTmpPathPage::pathChange);
    connect(fBrowse, &QPushButton::clicked, this, &TStpTmpPathPage::browsePath);
    return true;
}

bool TStpTmpPathPage::showing()
{
    emit background(false);
    // Checked directly, so the message and Next reflect fPath even when no line edit was built.
    pathChange(fPath);
    if (fPathLine)
        fPathLine->setText(fPath);
    return true;
}

bool TStpTmpPathPage::hiding()
{
    // Whatever the line edit holds is published, usable or not, since Back also leaves the page
    // this way.
    if (fPathLine)
        fPath = fPathLine->text();
    writeGlobalEntry(StpEntry::TmpPath, fPath, true);
    return true;
}

void TStpTmpPathPage::pathChange(const QString &path)
{
    // available stays 0 unless the check got as far as measuring space, which only PathTooSmall
    // and PathUsable reach.
    qint64 available = 0;
    const PathCode code = checkPath(path, fRequired, &available);
    QString message;
    switch (code) {
    case PathUsable:
        message = tr("The path you have entered is writable and contains enough space to install {package}");
        break;
    case PathUnusable:
        message = tr("The path you have entered is incomplete or cannot be created.");
        break;
    case PathNoPrograms:
        message = tr("The path you have entered is on a filesystem where programs cannot be started (it is mounted "
                     "\"noexec\"), so the installers that {application} unpacks there could not run. Please choose "
                     "another directory.");
        break;
    case PathShared:
        message = tr("The path you have entered can be changed by other users: it belongs to another user, or "
                     "others may write into it and it is not protected by the sticky bit. They could replace the "
                     "files that {application} unpacks there. Please choose another directory.");
        break;
    case PathTooSmall:
        message = tr("The path you have entered is on a filesystem which does not have enough free space for "
                     "{application} to unpack the files required to install {package}. The filesystem has %1 free "
                     "kilobytes but %2 are required.")
                      .arg(QString::number(available), QString::number(fRequired));
        break;
    }
    if (fFileMsg)
        fFileMsg->setText(withNames(message));
    // Only a usable path enables Next, so the user cannot go forward from any other outcome.
    emit enableNext(code == PathUsable);
}

QString TStpTmpPathPage::withNames(const QString &text) const
{
    QString expanded = noxExpandVariables(text, plugin(), false);
    // Before unpacking no configuration names the product yet.
    const QString product = fManager ? fManager->readEntry(StpConfig::Product) : QString();
    expanded.replace(QLatin1String("{application}"), tr("Setup"));
    // A missing manager and an empty product name both give "the software".
    expanded.replace(QLatin1String("{package}"), product.isEmpty() ? tr("the software") : product);
    return expanded;
}

void TStpTmpPathPage::browsePath()
{
    // The chooser starts at the current path; an empty answer leaves fPath and the line edit
    // unchanged.
    const QString chosen = chooseDirectory(fPath);
    if (chosen.isEmpty())
        return;
    fPath = chosen;
    // Setting the text triggers pathChange() through textChanged, so the new choice is checked at
    // once.
    if (fPathLine)
        fPathLine->setText(fPath);
}

QString TStpTmpPathPage::chooseDirectory(const QString &start)
{
    // Links are resolved, so that the directory checked is the one that is used.
    return QFileDialog::getExistingDirectory(frame(), tr("Choose a directory"), start, QFileDialog::ShowDirsOnly);
}

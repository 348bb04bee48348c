// The requirements page.
#include "stprequirementspage.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/noxvariables.h"
#include "io/noxresourcemonitor.h"
#include "io/noxsystem.h"
#include "payload/tpayload.h"
#include "stpconfig.h"
#include "stpinstallaction.h"
#include "stpmanager.h"
#include "stppage.h"
#include "stppagelayout.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "xml/noxxml.h"

namespace {

// Compares the disk-space needs of a requirements document with the free space that the action's
// volume monitors report, and shows the page only while some need is unmet. prepare() loads the
// document once, from the payload's custom data or else from the setup manager's configuration,
// and then runs checkRequirements(). build() makes one row per monitored volume, and showing()
// ties checkRequirements() to the monitors' shared timer until hiding() unties it. Each check
// writes the needs and shortfalls as page entries, which the message texts then expand, and shows
// only the rows of volumes that lack space. Problems with the document are collected without
// duplicates and appended to the message.
constexpr int kTitleWidth = 100;
constexpr int kFreeSpaceWidth = 120;
// Each unit list names bytes through terabytes, so a list of any other length is rejected.
constexpr int kUnitCount = 5;
const char kInstallPeak[] = "storage.install.peak";
const char kSystemPeak[] = "storage.system.peak";
const char kTempPeak[] = "storage.temp.peak";
// Style of the free-space label of a volume that lacks room; each check clears it again once the
// volume has enough.
const char kShortStyle[] = "color: #FF0000";

// The five unit texts of a ":"-separated list; the untranslated list when a translation does not
// give five.
QStringList unitTexts(const QString &translated, const char *source)
{
    // Example: a translation that drops one unit splits into four pieces, so the five untranslated
    // texts are used instead.
    QStringList units = translated.split(QLatin1Char(':'));
    if (units.size() != kUnitCount)
        units = QString::fromLatin1(source).split(QLatin1Char(':'));
    return units;
}

} // namespace

TStpRequirementsPage::TStpRequirementsPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, StpPageName::Requirements, tr("System Requirements for {product} {version}"),
                     StpPageName::Component.data()),
      fTitleTemplate(tr("System Requirements for {product} {version}")), fManager(TStpManager::of(plugin())),
      fNeedFormatter(2, -1), fFreeFormatter(2, -1)
{
    // Marked for translation but kept as the untranslated source, so that unitTexts() can fall
    // back on it.
    static const char plural[] = QT_TR_NOOP("%1 bytes free:%1 kilobytes free:%1 megabytes free:%1 gigabytes free:"
                                            "%1 terabytes free");
    static const char singular[] = QT_TR_NOOP("%1 byte free:%1 kilobyte free:%1 megabyte free:%1 gigabyte free:"
                                              "%1 terabyte free");
    // Free space gets the "free" wording for the rows; the needs below use the plain unit texts
    // for the entries in the message.
    fFreeFormatter.setUnits(unitTexts(tr(plural), plural), unitTexts(tr(singular), singular));
    static const char needPlural[] = QT_TR_NOOP("%1 bytes:%1 kilobytes:%1 megabytes:%1 gigabytes:%1 terabytes");
    static const char needSingular[] = QT_TR_NOOP("%1 byte:%1 kilobyte:%1 megabyte:%1 gigabyte:%1 terabyte");
    fNeedFormatter.setUnits(unitTexts(tr(needPlural), needPlural), unitTexts(tr(needSingular), needSingular));
    // Written once; build() and checkRequirements() compare monitor paths with these to caption
    // rows and to decide which volume a system or temporary need falls on.
    writeEntry(QStringLiteral("system_volume_path"), noxSystemDirectory());
    writeEntry(QStringLiteral("temp_volume_path"), noxTempDirectory());
}

TStpRequirementsPage::~TStpRequirementsPage() = default;

QString TStpRequirementsPage::title() const
{
    return knownText(fTitleTemplate, tr("System Requirements for {product}"), tr("System Requirements"));
}

QString TStpRequirementsPage::knownText(const QString &full, const QString &productOnly, const QString &neither) const
{
    // Until the configuration is read the product or its version may be unknown (or a
    // configuration may leave them empty): a text then names what is known rather than saying in
    // words what is not, so that it reads well and fits.
    const auto known = [this](const char *name) {
        return fManager && !fManager->readEntry(QLatin1String(name)).trimmed().isEmpty();
    };
    // Example: product "Foo" with an empty version picks productOnly; an empty product picks
    // neither, whatever the version.
    const QString &text = !known("product") ? neither : known("version") ? full : productOnly;
    return noxStripWhiteSpace(StpPage::inWords(text, fManager), 1);
}

QString TStpRequirementsPage::shortHeading() const
{
    return sectionText(
        StpConfig::Heading,
        knownText(tr("{product} {version} cannot be installed at this time because the following resources on this "
                     "computer are not sufficient:"),
                  tr("{product} cannot be installed at this time because the following resources on this computer "
                     "are not sufficient:"),
                  tr("The software cannot be installed at this time because the following resources on this "
                     "computer are not sufficient:")));
}

QString TStpRequirementsPage::sideBarImageName() const
{
    return StpPage::sideBarImageName(this, fManager);
}

TNoxFreeDiskSpaceMonitorCollection *TStpRequirementsPage::monitors() const
{
    // Null when the action has no monitors; every caller checks for that.
    return TStpInstallAction::monitorsOf(action());
}

bool TStpRequirementsPage::prepare()
{
    // Once an element is held, later calls skip the lookup; without one, each prepare() tries
    // again.
    if (!fRequirements)
        loadRequirements();
    // Without any requirements nothing is checked, and the page is skipped.
    if (fRequirements && !checkRequirements())
        return true;
    updateNextPages();
    return false;
}

void TStpRequirementsPage::loadRequirements()
{
    // The payload is tried first; its document takes precedence over the configuration.
    const TPayload *carried = TStpInstallAction::payloadOf(action());
    if (carried) {
        void *data = nullptr;
        long size = 0;
        carried->customData(&data, &size);
        // Text up to the first zero byte; an area of zeros holds no document. Of a longer text than
        // any document may be, no more is copied than it takes to tell.
        const size_t length = data && size > 0 ? ::strnlen(static_cast<const char *>(data),
                                                           size_t(qMin<qint64>(size, StpConfig::MaxFileBytes + 1)))
                                               : 0;
        // Example: a 40-byte text followed by zeros gives a 40-byte array; data with no zero byte
        // is cut at the limit plus one, which the next test rejects as too large.
        const QByteArray text(static_cast<const char *>(data), qsizetype(length));
        // Set before any report, so that every problem found here names the program as its source.
        fSource = TStpInstallAction::payloadPath();
        if (text.size() > StpConfig::MaxFileBytes) {
            reportProblem(tr("it is larger than %1 bytes.").arg(StpConfig::MaxFileBytes));
        } else if (!text.isEmpty()) {
            // An unnamed element as the root, so that the lookup goes by name.
            auto document = std::make_unique<TNoxXmlElement>(nullptr, QString());
            // The text is parsed from memory through a read-only buffer.
            QBuffer input;
            input.setData(text);
            input.open(QIODevice::ReadOnly);
            QString error;
            TNoxXmlNode *found =
                document->parse(&input, &error) ? document->findPath(StpConfig::Requirements) : TNoxXmlNode::nullNode();
            // The parser's error text is reported whatever the lookup found.
            if (!error.isEmpty())
                reportProblem(tr("it cannot be read: %1").arg(error));
            // A failed parse or a missing path yields the null node, which is not an element, so
            // nothing is kept.
            if (found->nodeType() == NoxXmlTypeElement) {
                fRequirements = static_cast<TNoxXmlElement *>(found);
                // The parsed document is kept only when it supplies the element, since
                // fRequirements points into it; the configuration tree no longer backs the element
                // and is released.
                fDocument = std::move(document);
                fConfigTree.reset();
            }
        }
    }
    // Fallback when there is no payload or its text held no usable requirements element.
    if (!fRequirements && fManager && fManager->configElement()) {
        TNoxXmlNode *found = fManager->configElement()->find(StpConfig::Requirements);
        if (found->nodeType() == NoxXmlTypeElement) {
            fRequirements = static_cast<TNoxXmlElement *>(found);
            // Holds a share of the tree that contains the element, as fDocument does for the
            // payload's document.
            fConfigTree = fManager->shareTree(found);
            fSource = fManager->configPath();
        }
    }
    // A value that is not a number of bytes needs nothing; the document's author learns of it.
    for (const char *path : {kInstallPeak, kSystemPeak, kTempPeak}) {
        QString problem;
        // Only the problem text is wanted here; each check reads the value again.
        peak(QLatin1String(path), &problem);
        if (!problem.isEmpty())
            reportProblem(problem);
    }
}

qint64 TStpRequirementsPage::peak(const QString &path, QString *problem) const
{
    if (!fRequirements)
        return 0;
    TNoxXmlNode *found = fRequirements->findPath(path);
    // A missing path comes back as a null node rather than a null pointer.
    if (found->isNull())
        return 0;
    // Conditional parts of the text are expanded against the manager before the number is read.
    const QString text = noxExpandConditions(found->text(), found, fManager, true).trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    // Example: "-5" parses as a whole number, is reported and counts as 0.
    if (ok && whole < 0 && problem)
        *problem = tr("%1 \"%2\" is negative; it is ignored.").arg(path, text);
    if (ok)
        return qMax<qint64>(whole, 0);
    // Numbers beyond 64 bits, or written with a fraction or an exponent.
    const double value = text.toDouble(&ok);
    // Example: "1.5e9" fails as a whole number but reads as a double, giving 1500000000; "2GB"
    // fails both and is reported.
    if (problem && (!ok || std::isnan(value)))
        *problem = tr("%1 \"%2\" is not a number of bytes; it is ignored.").arg(path, text);
    else if (problem && value < 0)
        *problem = tr("%1 \"%2\" is negative; it is ignored.").arg(path, text);
    // Zero, negatives and NaN all need nothing; only the reported message differs.
    if (!ok || std::isnan(value) || value <= 0)
        return 0;
    return noxTruncateToInt64(value);
}

void TStpRequirementsPage::reportProblem(const QString &problem)
{
    const QString text = tr("The requirements document in %1: %2").arg(fSource, problem);
    // The same lookups run on every prepare(), so an identical text is reported only once.
    if (fProblems.contains(text))
        return;
    qWarning().noquote() << text;
    qCDebug(noxTraceCategory).noquote() << text;
    fProblems.append(text);
}

QString TStpRequirementsPage::sectionText(const QString &key, const QString &def) const
{
    // Without a manager the default text is used, and the plug-in's entries fill the variables.
    const QString text = fManager ? fManager->configParam(StpConfig::Requirements, key, def) : def;
    // The manager holds {product} and {version}; the plug-in's entries fill what it lacks.
    return StpPage::inWords(text, fManager ? static_cast<TNoxPluginBase *>(fManager) : plugin(), true);
}

bool TStpRequirementsPage::build(TNoxFrame *frame)
{
    TNoxPluginPage::build(frame);
    // A rebuild starts with no rows, so widgets from an earlier build are not looked up by
    // monitor.
    fRows.clear();
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    fHead = StpPageLayout::addLabel(layout, QStringLiteral("fpHead"), QSizePolicy::Preferred, QSizePolicy::Minimum,
                                    shortHeading());

    const QString systemVolume = readEntry(QStringLiteral("system_volume_path"));
    const QString tempVolume = readEntry(QStringLiteral("temp_volume_path"));
    if (TNoxFreeDiskSpaceMonitorCollection *collection = monitors()) {
        for (TNoxFreeDiskSpaceMonitor *monitor : *collection) {
            auto *row = new QWidget(frame);
            auto *box = new QHBoxLayout(row);
            box->setContentsMargins(0, 0, 0, 0);
            const QString path = monitor->path();
            QString caption = path;
            // Example: when the system and temporary directories share one volume, its row reads
            // "System & Temporary (path)".
            if (path == systemVolume && path == tempVolume)
                caption = tr("System & Temporary (%1)").arg(path);
            else if (path == systemVolume)
                caption = tr("System (%1)").arg(path);
            else if (path == tempVolume)
                caption = tr("Temporary (%1)").arg(path);
            auto *title = new QLabel(caption, row);
            title->setObjectName(QStringLiteral("title"));
            title->setMinimumWidth(kTitleWidth);
            box->addWidget(title);
            auto *bar = new QProgressBar(row);
            bar->setRange(0, 100);
            box->addWidget(bar);
            auto *freeSpace = new QLabel(row);
            freeSpace->setObjectName(QStringLiteral("freeSpace"));
            freeSpace->setMinimumWidth(kFreeSpaceWidth);
            box->addWidget(freeSpace);
            // UniqueConnection keeps a monitor from being connected twice when the page is built
            // again.
            connect(monitor, &TNoxResourceMonitor::updated, this, &TStpRequirementsPage::monitorTick,
                    Qt::UniqueConnection);
            // The row widgets are held through QPointer, so later lookups see null once they are
            // destroyed.
            fRows.insert(monitor, Row{row, bar, freeSpace});
            layout->addWidget(row);
        }
    }

    // The expanding spacer pushes the message to the bottom of the frame.
    layout->addItem(new QSpacerItem(10, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    fMessage = StpPageLayout::addLabel(layout, QStringLiteral("methodMsg"), QSizePolicy::Preferred,
                                       QSizePolicy::Minimum, sectionText(StpConfig::Message, QStringLiteral("...")));

    // A fresh sample before the first check, so that the rows and texts start from current values.
    if (TNoxFreeDiskSpaceMonitorCollection *collection = monitors())
        collection->tick();
    checkRequirements();
    return true;
}

bool TStpRequirementsPage::showing()
{
    // The earlier connection is dropped first, so showing the page twice does not run the check
    // twice per tick.
    QObject::disconnect(fTimerConnection);
    if (QTimer *timer = TNoxResourceMonitor::timer())
        fTimerConnection = connect(timer, &QTimer::timeout, this, &TStpRequirementsPage::checkRequirements);
    if (fMessage)
        fMessage->setText(fMessageText);
    // The page informs; it never holds the user back.
    emit enableNext(true);
    emit background(false);
    return true;
}

bool TStpRequirementsPage::hiding()
{
    QObject::disconnect(fTimerConnection);
    return true;
}

void TStpRequirementsPage::monitorTick()
{
    // Only updates from a disk-space monitor are handled; other senders are ignored.
    if (const auto *monitor = qobject_cast<const TNoxFreeDiskSpaceMonitor *>(sender()))
        showRow(monitor);
}

void TStpRequirementsPage::showRow(const TNoxFreeDiskSpaceMonitor *monitor)
{
    const Row row = fRows.value(monitor);
    // A monitor without a row, or whose widgets were destroyed, is skipped.
    if (!row.bar || !row.freeSpace)
        return;
    // The share in use; a volume without a known size shows none.
    const double total = monitor->currentValue();
    // currentValue() serves as the volume's size and lastValue() as its free space: size 500 with
    // 125 free gives 100 - 25 = 75 percent in use.
    const double used = total > 0 ? 100.0 - 100.0 * (monitor->lastValue() / total) : 0.0;
    // Truncated, then clamped to the bar's range of 0 to 100.
    row.bar->setValue(int(qBound(0.0, std::trunc(used), 100.0)));
    row.freeSpace->setText(fFreeFormatter.format(monitor->lastValue()));
}

bool TStpRequirementsPage::checkRequirements()
{
    TNoxFreeDiskSpaceMonitorCollection *collection = monitors();
    // Every volume is sampled first, so the comparison uses current free space.
    if (collection)
        collection->tick();

    qint64 install = peak(QLatin1String(kInstallPeak));
    qint64 system = peak(QLatin1String(kSystemPeak));
    qint64 temp = peak(QLatin1String(kTempPeak));
    // install drops to 0 once it is placed; the original need is kept to judge which volumes are
    // large enough.
    const qint64 installPeak = install;
    writeEntry(QStringLiteral("install_peak"), fNeedFormatter.format(install));
    writeEntry(QStringLiteral("system_peak"), fNeedFormatter.format(system));
    writeEntry(QStringLiteral("temp_peak"), fNeedFormatter.format(temp));

    const QString systemVolume = readEntry(QStringLiteral("system_volume_path"));
    const QString tempVolume = readEntry(QStringLiteral("temp_volume_path"));
    // How much each open need lacks on the volume it was last measured against.
    qint64 systemShort = system;
    qint64 tempShort = temp;
    // Takes a need from the volume's free space when it fits there; true when it does not.
    const auto take = [](qint64 &free, qint64 &need, qint64 &lack) {
        // Example: with 4 GB free and a 10 GB need, the lack is 6 GB and free and need stay as
        // they were, so the next volume is tried; with 12 GB free, 2 GB remain and the need
        // becomes 0.
        if (free < need) {
            lack = need - free;
            return true;
        }
        free -= need;
        need = 0;
        return false;
    };
    // The installation may go to any volume large enough: when none can hold it, the one with the
    // most room left after the other needs is where it falls short by the least.
    const TNoxFreeDiskSpaceMonitor *installCandidate = nullptr;
    QSet<const TNoxFreeDiskSpaceMonitor *> lackingVolumes;
    qint64 installCandidateFree = -1;
    bool installCandidateLargeEnough = false;
    if (collection) {
        for (const TNoxFreeDiskSpaceMonitor *monitor : *collection) {
            const QString path = monitor->path();
            qint64 free = noxTruncateToInt64(monitor->lastValue());
            bool lacking = false;
            // An empty system path matches every volume; once the need is taken it is 0, and no
            // later volume is charged with it.
            if ((systemVolume.isEmpty() || systemVolume == path) && system)
                lacking = take(free, system, systemShort) || lacking;
            if ((tempVolume.isEmpty() || tempVolume == path) && temp)
                lacking = take(free, temp, tempShort) || lacking;
            // Large enough is judged by the volume's size, not its free space, so freeing space
            // can still make it fit.
            const bool largeEnough = monitor->currentValue() >= double(installPeak);
            // The installation goes on the first volume that still has room after the system and
            // temporary needs.
            if (install && largeEnough && free >= install) {
                free -= install;
                install = 0;
            }
            // A large-enough volume always beats one that is too small; among equals, the one with
            // more free space left wins.
            if ((largeEnough && !installCandidateLargeEnough) ||
                (largeEnough == installCandidateLargeEnough && free > installCandidateFree)) {
                installCandidate = monitor;
                // A volume smaller than the need lacks at least the difference.
                installCandidateFree = qMin(free, noxTruncateToInt64(monitor->currentValue()));
                installCandidateLargeEnough = largeEnough;
            }
            if (lacking)
                lackingVolumes.insert(monitor);
        }
    }
    // Example: a 10 GB need with 7 GB left on the best candidate lacks 3 GB; a negative remainder
    // counts as 0.
    const qint64 installShort = installCandidate ? install - qMax<qint64>(installCandidateFree, 0) : install;
    writeEntry(QStringLiteral("install_short"), fNeedFormatter.format(installShort));
    writeEntry(QStringLiteral("install_volume_path"), installCandidate ? installCandidate->path() : QString());
    writeEntry(QStringLiteral("system_short"), fNeedFormatter.format(systemShort));
    writeEntry(QStringLiteral("temp_short"), fNeedFormatter.format(tempShort));
    if (collection) {
        // The volumes that lack space are listed, and the one where the installation falls short.
        for (const TNoxFreeDiskSpaceMonitor *monitor : *collection) {
            // The candidate is listed only while the installation remains unplaced.
            const bool lacking = lackingVolumes.contains(monitor) || (install && monitor == installCandidate);
            const Row row = fRows.value(monitor);
            if (row.row)
                row.row->setVisible(lacking);
            if (row.freeSpace)
                row.freeSpace->setStyleSheet(lacking ? QLatin1String(kShortStyle) : QString());
        }
    }

    // The needs still above 0 are those that no volume could take.
    const bool met = !install && !system && !temp;
    if (met) {
        fHeadingText = sectionText(
            StpConfig::Heading, knownText(tr("The system meets the requirements for installing {product} {version}."),
                                          tr("The system meets the requirements for installing {product}."),
                                          tr("The system meets the requirements for installing the software.")));
        fMessageText.clear();
    } else {
        QString message;
        // Each piece is expanded against the page's entries written above, such as
        // {install_short}.
        const auto add = [&](const QString &piece) { message += noxExpandVariables(piece, this, false); };
        if (install && installCandidate)
            add(tr("\n{install_peak} of disk space are required for installation of the software and there are "
                   "no volumes on this system that have enough free space available: {install_volume_path}, the "
                   "volume with the most, lacks {install_short}. "));
        else if (install)
            add(tr("\n{install_peak} of disk space are required for installation of the software and there are "
                   "no volumes on this system that have enough free space available. "));
        if (system)
            add(tr("\n{system_peak} of disk space are required on the system volume ( {system_volume_path} ), "
                   "{system_short} more than it has free. "));
        if (temp)
            add(tr("\n{temp_peak} of disk space are required on the temporary volume ( {temp_volume_path} ), "
                   "{temp_short} more than it has free. "));
        add(tr("\n\nIf you free space now, this page will be updated to show the results. Note that due to "
               "rounding errors and other factors the installation system may require more disk space than "
               "requested here. You can continue the installation without addressing these requirements but "
               "the installation may fail as a result."));
        // The document's problems follow the advice, each after a blank line.
        for (const QString &problem : std::as_const(fProblems))
            message += QLatin1String("\n\n") + problem;
        fMessageText = message;
        fHeadingText = shortHeading();
    }
    // The labels exist only after build(); until then the texts are only kept for later.
    if (fHead)
        fHead->setText(fHeadingText);
    if (fMessage)
        fMessage->setText(fMessageText);
    return met;
}

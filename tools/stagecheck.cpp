// First: GLib's headers (below the installer's) name members "signals", which Qt's headers define.
#include "installer/msiprobe.h"

#include "stagecheck.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cmath>

#include "core/noxresources.h"
#include "core/noxvariables.h"
#include "installer/msipatch.h"
#include "installer/msipatchinfo.h"
#include "installer/msiproducts.h"
#include "setup/stpconfig.h"
#include "setup/stpdochandler.h"
#include "setup/stphandler.h"
#include "setup/stp.h"
#include "setup/stpmanager.h"
#include "setup/stpmsihandler.h"
#include "setup/stpmsiruntimehandler.h"
#include "xml/noxxml.h"

namespace {

// The longest name that a payload's 32-byte name fields take (see paytool).
constexpr int kNameBytes = 29;

// The dotted paths of the requirements page's three needs, in bytes.
const char *const kPeaks[] = {"storage.install.peak", "storage.system.peak", "storage.temp.peak"};

// Wraps a text in double quotes for messages; quote marks inside the text are left as they are.
QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

// Whether a text reads as a number the way Setup reads one: a whole number, or one with a fraction
// or an exponent.
bool isNumber(const QString &text)
{
    // Tries a 64-bit whole number first, then a double. For example "20000000000000000000" is too
    // large for toLongLong but passes as a double. Texts that parse as infinity or NaN are
    // rejected by the isfinite test.
    bool ok = false;
    text.toLongLong(&ok);
    if (ok)
        return true;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

// The manager's setup.xml reader, which the checker uses as it stands.
class ConfigReader : public TStpManager
{
public:
    using TStpManager::loadConfiguration;
    using TStpManager::TStpManager;
};

} // namespace

// The stage is made absolute and cleaned so that listStage can cut exactly fStage.size() + 1
// characters off each path the iterator yields. An empty requirements path means there is no
// requirements document to check.
StageCheck::StageCheck(const QString &stage, const QString &requirements)
    : fStage(QDir::cleanPath(QFileInfo(stage).absoluteFilePath())), fRequirements(requirements)
{}

// Problems are kept in the order they are found; the flag is true for errors and false for
// warnings.
void StageCheck::error(const QString &text)
{
    fProblems.append({true, text});
}

void StageCheck::warning(const QString &text)
{
    fProblems.append({false, text});
}

// Clears earlier problems first, so a second run reports only its own. listStage must come before
// checkNames and every resolve call, because both read fFiles and fFolders. The handlers must be
// registered before checkComponent looks up kinds in handlerFactories.
QList<StageCheck::Problem> StageCheck::run()
{
    fProblems.clear();
    // Nothing else can be checked without a stage folder, so this is the only problem reported.
    if (!QFileInfo(fStage).isDir()) {
        error(QStringLiteral("%1: the stage is not a folder").arg(fStage));
        return fProblems;
    }
    listStage();
    checkNames();

    // The kinds that the program registers at its start; registering builds no handler.
    registerDefaultHandler();
    registerMirefoldHandler();
    registerInstMsiHandler();
    registerMsiHandler();

    const QString configPath = fStage + u'/' + StpConfig::FileName;
    TStpManager manager(fStage);
    std::shared_ptr<TNoxXmlElement> setup;
    // fFiles holds only regular files, with symbolic links left out. So a setup.xml that is a link
    // or a folder counts as missing here.
    if (!fFiles.contains(StpConfig::FileName)) {
        error(QStringLiteral("%1: the stage holds no setup.xml (a regular file at its top)").arg(fStage));
    } else {
        QString why;
        // Reached through ConfigReader, which makes the manager's loader callable here. On failure
        // it returns null and leaves the reason in why.
        setup = ConfigReader::loadConfiguration(configPath, &why);
        if (!setup)
            error(why);
    }
    if (setup) {
        // The setup parameters become the manager's entries, so that {product} and {version}
        // expand as on the user's machine.
        for (const QLatin1StringView name : StpConfig::SetupParameters)
            manager.writeEntry(name, setup->find(name)->text());
        // A root that cleans to "." is the stage top itself. Clearing it stops resolve from trying
        // the same path twice under the root.
        fRoot = QDir::cleanPath(StpConfig::localPath(setup->find(StpConfig::Root)->text()));
        if (fRoot == u'.')
            fRoot.clear();
        checkComponents(manager, setup.get());
        checkSideBar(manager, setup.get());
        // Peaks written in setup.xml are checked as well as those in a separate requirements
        // document, each under its own label.
        TNoxXmlNode *requirements = setup->find(StpConfig::Requirements);
        if (!requirements->isNull())
            checkPeaks(requirements, &manager, configPath + QStringLiteral(": <requirements>"));
    }
    // Runs even when setup.xml is missing or broken, because the requirements document is read on
    // its own.
    checkRequirementsFile(manager);
    return fProblems;
}

void StageCheck::listStage()
{
    // As kavix-mksetup packs: regular files and folders, symbolic links neither taken nor followed.
    QDirIterator it(fStage, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (info.isSymLink())
            continue;
        // Turns the absolute path into one relative to the stage. For example, with stage
        // /tmp/stage, /tmp/stage/doc/a.txt becomes doc/a.txt.
        const QString relative = info.filePath().mid(fStage.size() + 1);
        if (info.isDir())
            fFolders.insert(relative);
        else if (info.isFile())
            fFiles.insert(relative);
    }
}

// The set keeps a top folder that holds many files from being reported once per file. Names are
// measured in UTF-8 bytes, so "é" counts as 2.
void StageCheck::checkNames()
{
    // Each folder at the top is a group of its own name, each folder below it that holds a file a
    // group named by the folders joined from the top.
    QSet<QString> reported;
    const auto folderNameTooLong = [&](const QString &folder) {
        if (folder.toUtf8().size() <= kNameBytes || reported.contains(folder))
            return;
        reported.insert(folder);
        error(QStringLiteral("%1/%2: the folder's name in the setup, %3, takes %4 bytes; at most %5 fit")
                  .arg(fStage, folder, quoted(folder))
                  .arg(folder.toUtf8().size())
                  .arg(kNameBytes));
    };
    QStringList folders(fFolders.cbegin(), fFolders.cend());
    folders.sort();
    // Top folders are checked even when empty. Deeper folders are checked only through the files
    // they hold. Sorting keeps the report order stable from run to run.
    for (const QString &folder : std::as_const(folders)) {
        if (!folder.contains(u'/'))
            folderNameTooLong(folder);
    }
    QStringList files(fFiles.cbegin(), fFiles.cend());
    files.sort();
    for (const QString &file : std::as_const(files)) {
        const qsizetype slash = file.indexOf(u'/');
        if (slash < 0) {
            // A file at the top has no group folder, so its whole name must fit.
            if (file.toUtf8().size() > kNameBytes)
                error(QStringLiteral("%1/%2: the name takes %3 bytes; a file at the top of the stage may take at "
                                     "most %4")
                          .arg(fStage, file)
                          .arg(file.toUtf8().size())
                          .arg(kNameBytes));
            continue;
        }
        const QString folder = file.left(slash);
        const QString below = file.mid(slash + 1);
        if (below.toUtf8().size() > kNameBytes)
            error(QStringLiteral("%1/%2: its path below %3 takes %4 bytes; at most %5 fit")
                      .arg(fStage, file, folder)
                      .arg(below.toUtf8().size())
                      .arg(kNameBytes));
        folderNameTooLong(file.left(file.lastIndexOf(u'/')));
    }
}

// Returns the plain child first, with an empty label, then one entry per <locale> that sets the
// key, labelled with the locale name. checkComponent relies on this order to tell whether a plain
// value exists. Each value is expanded with the manager's entries, so {product} and {version} are
// replaced.
QList<std::pair<QString, QString>> StageCheck::parameterValues(TStpManager &manager, TNoxXmlElement *component,
                                                               const QString &key) const
{
    QList<std::pair<QString, QString>> values;
    TNoxXmlNode *plain = component->find(key);
    if (!plain->isNull())
        values.append({QString(), noxExpandConditions(plain->text(), component, &manager, true)});
    for (TNoxXmlNode *locale : *component) {
        if (locale->name() != StpConfig::Locale)
            continue;
        TNoxXmlNode *variant = locale->find(key);
        if (!variant->isNull())
            values.append({QStringLiteral(" (locale %1)").arg(locale->attribute(StpConfig::LocaleName)),
                           noxExpandConditions(variant->text(), component, &manager, true)});
    }
    return values;
}

QString StageCheck::resolve(const QString &name, bool folder, QString *why) const
{
    const QString file = StpConfig::localPath(name);
    if (QDir::isAbsolutePath(file)) {
        *why = QStringLiteral("is an absolute path; Setup takes its files from the setup's own files only");
        return QString();
    }
    QStringList candidates{QDir::cleanPath(file)};
    if (!fRoot.isEmpty())
        candidates.append(QDir::cleanPath(fRoot + u'/' + file));
    const QSet<QString> &packed = folder ? fFolders : fFiles;
    for (const QString &candidate : std::as_const(candidates)) {
        // cleanPath has already folded inner "..", so only paths leading out of the stage still
        // start with it. For example, a/../../x becomes ../x and is skipped.
        if (candidate == QLatin1String("..") || candidate.startsWith(QLatin1String("../")))
            continue;
        if (packed.contains(candidate))
            return candidate;
    }
    // The reason is worked out from the first candidate only, the path taken from the stage top.
    const QFileInfo there(fStage + u'/' + candidates.first());
    if (there.isSymLink())
        *why = QStringLiteral("is a symbolic link in the stage, which is not packed");
    else if (folder && there.isFile())
        *why = QStringLiteral("is a file in the stage, not a folder");
    else if (!folder && there.isDir())
        *why = QStringLiteral("is a folder in the stage, not a file");
    else
        *why = fRoot.isEmpty() ? QStringLiteral("is not in the stage")
                               : QStringLiteral("is not in the stage, nor below its root %1").arg(quoted(fRoot));
    return QString();
}

// Uses two passes. Whether any component has a <group> must be known before the first one is
// checked, because a missing group is reported only when others have one.
void StageCheck::checkComponents(TStpManager &manager, TNoxXmlElement *setup)
{
    bool anyGroup = false;
    int count = 0;
    for (auto it = setup->begin(StpConfig::Component); !it.atEnd(); ++it) {
        anyGroup = anyGroup || !it.element()->find(StpConfig::Group)->isNull();
        ++count;
    }
    if (count == 0)
        warning(QStringLiteral("%1/setup.xml: no <component>: the setup installs nothing").arg(fStage));
    int index = 0;
    for (auto it = setup->begin(StpConfig::Component); !it.atEnd(); ++it) {
        TNoxXmlElement *component = it.element();
        // Component numbers start at 1. The display name is added to the label only when it is not
        // empty.
        const QString name = manager.localisedParam(component, StpConfig::DisplayName, QString());
        const QString where = QStringLiteral("%1/setup.xml: component %2%3")
                                  .arg(fStage)
                                  .arg(++index)
                                  .arg(name.isEmpty() ? QString() : u' ' + quoted(name));
        checkComponent(manager, component, where, anyGroup);
    }
}

void StageCheck::checkComponent(TStpManager &manager, TNoxXmlElement *component, const QString &where,
                                bool othersHaveGroups)
{
    TNoxXmlNode *handler = component->find(StpConfig::Handler);
    const QString kind = handler->isNull() ? QString(StpConfig::KindDefault) : handler->text();
    // An unknown kind stops the checks for this component, since its other fields would not be
    // used.
    if (!TStpManager::handlerFactories().contains(kind)) {
        QStringList known = TStpManager::handlerFactories().keys();
        // "default" is left out of the list because the next test rejects it anyway.
        known.removeAll(StpConfig::KindDefault);
        error(QStringLiteral("%1: the handler %2 is not known (Setup drops the component); known: %3")
                  .arg(where, quoted(kind), known.join(QStringLiteral(", "))));
        return;
    }
    if (kind == StpConfig::KindDefault) {
        error(QStringLiteral("%1: %2: the kind \"default\" installs nothing and always fails")
                  .arg(where, handler->isNull() ? QStringLiteral("no <handler>") : QStringLiteral("<handler>default")));
        return;
    }
    if (othersHaveGroups && component->find(StpConfig::Group)->isNull())
        warning(QStringLiteral("%1: no <group>: it joins the group \"all\"").arg(where));
    for (const auto &[from, word] : parameterValues(manager, component, StpConfig::Ui)) {
        // styleCode answers Full for any word it does not know. So Full from a word other than
        // "full" means Setup fell back. An empty <ui> is not reported.
        if (StpConfig::styleCode(word) == StpHandlerStyle::Full && word != QLatin1String("full") && !word.isEmpty())
            warning(QStringLiteral("%1: <ui>%2%3 is not none, full, quiet or silent: Setup takes full")
                        .arg(where, word, from));
    }
    for (const auto &[from, word] : parameterValues(manager, component, StpConfig::Role)) {
        // roleCode likewise falls back to Product. Unlike <ui>, an empty word is not exempt here.
        if (StpConfig::roleCode(word) == StpHandlerRole::Product && word != QLatin1String("product"))
            warning(QStringLiteral("%1: <role>%2%3 is not none, system, support or product: Setup takes product")
                        .arg(where, word, from));
    }

    if (kind == StpConfig::KindDocumentation) {
        // Read directly, without locale variants, as the handler reads them.
        TNoxXmlNode *source = component->find(StpConfig::SourceDirectory);
        // An absent or empty <srcdir> falls back to the default folder, which must also be packed.
        const QString folder =
            source->isNull() || source->text().isEmpty() ? QString(StpConfig::SourceDirectoryDefault) : source->text();
        QString why;
        if (resolve(folder, true, &why).isNull())
            error(QStringLiteral("%1: <srcdir>%2 %3").arg(where, folder, why));
        const QString size = component->find(StpConfig::SourceSize)->text().trimmed();
        bool ok = false;
        // <size> is optional. When given, it must be a base-10 integer from 0 to MaxSourceSize
        // after trimming, so " 12 " passes and "1.5" or "-3" fail.
        const int megabytes = size.toInt(&ok, 10);
        if (!size.isEmpty() && (!ok || megabytes < 0 || megabytes > TStpMirefoldHandler::MaxSourceSize))
            error(QStringLiteral("%1: <size>%2 is not a whole number of megabytes from 0 to %3")
                      .arg(where, size)
                      .arg(TStpMirefoldHandler::MaxSourceSize));
        return;
    }

    // Users of every other locale get the value directly below the component.
    const auto installers = parameterValues(manager, component, StpConfig::Installer);
    // Because the plain value always comes first, a first entry with a locale label means the
    // plain <installer> is missing, even if every locale sets one.
    if (installers.isEmpty() || !installers.first().first.isEmpty() || installers.first().second.isEmpty())
        error(QStringLiteral("%1: no <installer>").arg(where));
    bool patch = false;
    // A single patch <type>, plain or in any locale, makes every installer of the component be
    // checked as a patch.
    if (kind == StpConfig::KindInstallerPackage) {
        for (const auto &[from, type] : parameterValues(manager, component, StpConfig::PackageType)) {
            if (type == StpConfig::PackageTypePatch)
                patch = true;
            else if (type != StpConfig::PackageTypeInstall)
                error(QStringLiteral("%1: <type>%2%3 is neither install nor patch").arg(where, type, from));
        }
    } else {
        // Runtime kinds give a <version> instead of a <type>. It is trimmed and must pass
        // isNumber.
        for (const auto &[from, version] : parameterValues(manager, component, StpConfig::RuntimeVersion)) {
            if (!isNumber(version.trimmed()))
                error(QStringLiteral("%1: <version>%2%3 is not a number").arg(where, version, from));
        }
    }
    for (const auto &[from, installer] : installers) {
        // Empty values are skipped, since a missing plain value has already been reported.
        if (installer.isEmpty())
            continue;
        QString why;
        const QString found = resolve(installer, false, &why);
        const QString what = QStringLiteral("%1: <installer>%2%3").arg(where, installer, from);
        if (found.isNull())
            error(what + u' ' + why);
        else if (kind == StpConfig::KindInstallerPackage)
            checkPackage(fStage + u'/' + found, patch, what);
        else if (!QFileInfo(fStage + u'/' + found).isExecutable())
            error(what + QStringLiteral(" is not executable (Setup starts it as a program)"));
    }
}

void StageCheck::checkPackage(const QString &path, bool patch, const QString &where)
{
    MsiProbe::PackageReading reading;
    // This fails only when the file cannot be opened at all. A file that opens but is not a
    // package shows up as reading.read being false.
    if (!MsiProbe::readForInstall(path, &reading)) {
        error(QStringLiteral("%1 cannot be read as a package").arg(where));
        return;
    }
    // The service's own tests (MsiInstallProductW, MsiApplyPatchW): a package has a product code and
    // version; a patch names the products it patches and its own code, and carries files of its own
    // or transforms (a standard patch).
    const QString because = reading.error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reading.error);
    // The product code is upper-cased before it is tested, so a lower-case code still passes.
    if (!patch) {
        const QHash<QString, QString> &properties = reading.package.properties();
        if (!reading.read)
            error(QStringLiteral("%1 is not an installer package%2").arg(where, because));
        else if (!MsiProducts::isProductCode(properties.value(QStringLiteral("ProductCode")).toUpper()) ||
                 properties.value(QStringLiteral("ProductVersion")).isEmpty())
            error(QStringLiteral("%1 has no valid ProductCode and ProductVersion").arg(where));
        return;
    }
    // The patch tests run in order, and only the first one that fails is reported.
    MsiPatchInfo::Codes codes;
    if (!reading.read)
        error(QStringLiteral("%1 is not a patch package%2").arg(where, because));
    else if (!MsiPatchInfo::parse(reading.summaryTemplate, reading.summaryRevision, &codes))
        error(QStringLiteral("%1 is not a patch: it names no product to patch, or has no valid patch code").arg(where));
    else if (MsiPatch::formOf(reading.package, reading.summaryLastAuthor) == MsiPatch::Form::Nothing)
        error(QStringLiteral("%1 is not a patch: it carries no files and no transforms").arg(where));
}

void StageCheck::checkSideBar(TStpManager &manager, TNoxXmlElement *setup)
{
    // The sidebar value is expanded like other parameters. An empty result means the setup has no
    // side bar.
    const QString image = noxExpandXml(StpConfig::SideBar, setup, &manager);
    if (image.isEmpty())
        return;
    const QString where = QStringLiteral("%1/setup.xml: <sidebar>").arg(fStage);
    // A "PNG:" prefix marks image data written into setup.xml itself. Such an image is decoded
    // with the program's own loader, not taken from a file.
    if (image.startsWith(QLatin1String("PNG:"))) {
        if (noxLoadImage(image).isNull())
            error(where + QStringLiteral(" holds an inline image that is not a PNG image"));
        return;
    }
    QString why;
    const QString found = resolve(image, false, &why);
    if (found.isNull()) {
        error(QStringLiteral("%1%2 %3").arg(where, image, why));
        return;
    }
    QImageReader reader(fStage + u'/' + found);
    // QImageReader's errorString gives the reason for the message, such as an unsupported format.
    if (reader.read().isNull())
        error(QStringLiteral("%1%2 does not load as an image: %3").arg(where, image, reader.errorString()));
}

void StageCheck::checkRequirementsFile(TStpManager &manager)
{
    if (fRequirements.isEmpty())
        return;
    QFile file(fRequirements);
    // The message gives "not a regular file" for folders and missing paths, and the open error
    // otherwise.
    if (!QFileInfo(fRequirements).isFile() || !file.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("%1: the requirements document cannot be read: %2")
                  .arg(fRequirements,
                       QFileInfo(fRequirements).isFile() ? file.errorString() : QStringLiteral("not a regular file")));
        return;
    }
    // Reads one byte past the limit, so an oversized file is caught without reading all of it. A
    // file of exactly MaxFileBytes passes.
    const QByteArray text = file.read(StpConfig::MaxFileBytes + 1);
    if (text.size() > StpConfig::MaxFileBytes) {
        error(QStringLiteral("%1: the requirements document is larger than %2 bytes")
                  .arg(fRequirements)
                  .arg(StpConfig::MaxFileBytes));
        return;
    }
    // Setup reads the payload's custom data up to its first zero byte.
    if (text.contains('\0')) {
        error(QStringLiteral("%1: the requirements document holds a zero byte; Setup reads no further")
                  .arg(fRequirements));
        return;
    }
    // The text is parsed from memory, the same bytes that were size-checked and tested for zero
    // bytes.
    TNoxXmlElement document(nullptr, QString());
    QBuffer input;
    input.setData(text);
    input.open(QIODevice::ReadOnly);
    if (const TNoxXmlParseResult parsed = document.parse(&input); !parsed) {
        error(QStringLiteral("%1: %2").arg(fRequirements, parsed.message()));
        return;
    }
    TNoxXmlNode *requirements = document.findPath(StpConfig::Requirements);
    // A missing path or a non-element node both mean Setup would find no requirements.
    if (requirements->nodeType() != NoxXmlTypeElement) {
        error(QStringLiteral("%1: no <requirements> element: Setup would check no disk space").arg(fRequirements));
        return;
    }
    checkPeaks(requirements, &manager, fRequirements);
}

void StageCheck::checkPeaks(TNoxXmlNode *requirements, TStpManager *manager, const QString &where)
{
    // Each peak is optional. A missing one is skipped, and a present one must expand and trim to a
    // number. Its own node serves as the context for conditions.
    for (const char *path : kPeaks) {
        TNoxXmlNode *found = requirements->findPath(QLatin1String(path));
        if (found->isNull())
            continue;
        const QString text = noxExpandConditions(found->text(), found, manager, true).trimmed();
        if (!isNumber(text))
            error(QStringLiteral("%1: %2 is %3, not a number of bytes").arg(where, QLatin1String(path), quoted(text)));
    }
}

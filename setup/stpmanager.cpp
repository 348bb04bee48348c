// The setup manager.
#include "stpmanager.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QWidget>
#include <QtDebug>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/noxfile.h"
#include "core/noximagecollection.h"
#include "core/noxresources.h"
#include "core/noxvariables.h"
#include "io/noxregkey.h"
#include "io/noxsystem.h"
#include "stpconfig.h"
#include "stphandler.h"
#include "stpinstallaction.h"
#include "wizard/noxplugin.h"
#include "xml/noxxml.h"

namespace {

// A function-local static is made on the first call, so a factory registered during static
// initialisation finds the table ready whatever order the program's static objects are made in.
QMap<QString, TStpManager::HandlerFactory> &factoryTable()
{
    // Built on first use and kept for the whole process.
    static QMap<QString, TStpManager::HandlerFactory> table;
    return table;
}

// Whether the program's windows are all hidden: then the wizard runs in the background.
bool windowsHidden()
{
    // Without a QApplication there are no widgets to show, so the wizard counts as running in the
    // background.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Only normal windows and dialogs count; visible tool windows, pop-ups and the like are
    // ignored, and an empty list of top-level widgets also gives true.
    return std::none_of(windows.begin(), windows.end(), [](const QWidget *window) {
        const Qt::WindowType type = window->windowType();
        return (type == Qt::Window || type == Qt::Dialog) && window->isVisible();
    });
}

} // namespace

TStpManager::TStpManager(const QString &rootPath, QObject *parent, const QString &name)
    : TNoxPluginBase(parent, name), fRootPath(rootPath)
{}

TStpManager::~TStpManager()
{
    // The handlers go before the tree that they refer into.
    clearHandlers();
}

QString TStpManager::paramName() const
{
    return QStringLiteral("/StpManager");
}

TNoxPluginManager *TStpManager::manager() const
{
    return nullptr;
}

void TStpManager::registerHandlerFactory(const QString &kind, HandlerFactory factory)
{
    // A null factory is ignored; registering a second factory under the same kind replaces the
    // first, as QMap::insert does.
    if (!factory)
        return;
    factoryTable().insert(kind, factory);
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("TStpManager registered handler factory: %1, %2")
                                               .arg(kind)
                                               .arg(reinterpret_cast<quintptr>(factory));
}

const QMap<QString, TStpManager::HandlerFactory> &TStpManager::handlerFactories()
{
    return factoryTable();
}

TStpManager *TStpManager::of(const TNoxPlugin *plugin)
{
    if (!plugin)
        return nullptr;
    // The cast is static and unchecked: whatever object the plug-in holds under the setup-manager
    // key is taken to be a TStpManager.
    return static_cast<TStpManager *>(plugin->value(StpKey::SetupManager));
}

// Walks up from node to the root of its tree and hands out the shared configuration only when that
// root is the loaded one, so the caller can keep the tree alive after fConfig is replaced; a null
// node, a node of another tree or no configuration gives null.
std::shared_ptr<const TNoxXmlNode> TStpManager::shareTree(const TNoxXmlNode *node) const
{
    if (!node || !fConfig)
        return nullptr;
    const TNoxXmlNode *top = node;
    // The loop stops at the node whose parent is a null node, so at the root parent() must return
    // such an object, not a null pointer.
    while (!top->parent()->isNull())
        top = top->parent();
    return top == fConfig.get() ? fConfig : nullptr;
}

// Looks for the key first under the Locale child whose locale-name attribute equals the user's
// locale, then directly under the element, and otherwise returns def; the found text has its
// conditions expanded against the element and this manager.
QString TStpManager::localisedParam(TNoxXmlElement *element, const QString &key, const QString &def)
{
    if (!element || element->isNull())
        return def;
    const TNoxDomFilterList userLocale(QStringLiteral("%1=%2").arg(StpConfig::LocaleName, noxLocaleName()));
    // A lookup that matches nothing gives a null node rather than a null pointer, which is why the
    // chain needs no check between its steps.
    TNoxXmlNode *found = element->find(StpConfig::Locale, userLocale)->find(key);
    if (found->isNull())
        found = element->find(key);
    if (found->isNull())
        return def;
    return noxExpandConditions(found->text(), element, this, true);
}

// Only an element can carry parameters: a missing section or a node of another type gives def.
QString TStpManager::configParam(const QString &section, const QString &key, const QString &def)
{
    if (!fConfig)
        return def;
    TNoxXmlNode *found = fConfig->find(section);
    if (found->nodeType() != NoxXmlTypeElement)
        return def;
    return localisedParam(static_cast<TNoxXmlElement *>(found), key, def);
}

// Each {name} reference (letters, hyphens and underscores) is replaced by words for a value not
// known yet, and the text between references is copied as it is. Example: "{product} Setup" gives
// "This product Setup", because nothing but blanks precedes the reference.
QString TStpManager::unknownInWords(const QString &text)
{
    static const QRegularExpression reference(QStringLiteral("\\{([-_a-zA-Z]+)\\}"));
    QString out;
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(done, match.capturedStart() - done);
        const QString name = match.captured(1);
        QString words = name == QLatin1String("product")   ? tr("this product")
                        : name == QLatin1String("version") ? tr("(version not known yet)")
                                                           : tr("(not known yet)");
        // Raising the first letter only when the output so far is blank keeps a sentence that
        // opens with a reference capitalised.
        if (out.trimmed().isEmpty() && !words.isEmpty())
            words[0] = words[0].toUpper();
        out += words;
        done = match.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

// Resolves the configured image to a file and, once it reads, returns "PNG:" followed by the hex
// of the image encoded again as PNG, so the result no longer needs the file; a value already in
// that form is returned as it is, and an empty one gives a null text.
QString TStpManager::sideBarImageName()
{
    const QString image = fConfig ? noxExpandXml(StpConfig::SideBar, fConfig.get(), this) : QString();
    if (image.startsWith(QLatin1String("PNG:")))
        return image;
    if (image.isEmpty())
        return QString();
    // The configuration's root entry takes precedence over the manager's root path.
    QString root = StpConfig::localPath(readEntry(StpConfig::Root));
    if (root.isEmpty())
        root = fRootPath;
    // A file is read once and kept in memory: the pages after the clean-up (the reboot page) show
    // it after the unpacked files are gone.
    const QString key = image + QLatin1Char('\n') + root;
    // Image and root together key the cached result, so a change of either resolves the file
    // afresh; the same pair returns whatever was kept, including a path that failed to read, which
    // is then not retried.
    if (key == fSideBarKey)
        return fSideBarImage;
    fSideBarKey = key;
    fSideBarImage = sideBarFile(image, root);
    // An image registered with the image collection under this name is used by name and never read
    // from disk.
    if (!ImageCollection::findRegistered(fSideBarImage).isNull())
        return fSideBarImage;
    // Before the payload is unpacked its files are not there yet: asked again once they are.
    if (!QFileInfo::exists(fSideBarImage) && fInstallAction && fInstallAction->payload() &&
        fInstallAction->unpackDirectory().isEmpty()) {
        // Clearing the key makes the next call resolve and read the image again.
        fSideBarKey.clear();
        return fSideBarImage;
    }
    // Only a regular file is read: a pipe or a device could block or never end.
    const QFileInfo info(fSideBarImage);
    QImageReader reader;
    // A path that does not exist still goes to the reader so that its error string names the
    // failure; an existing file that is not regular leaves the reader without a file name, which
    // the message below uses to tell the cases apart.
    if (!info.exists() || info.isFile())
        reader.setFileName(fSideBarImage);
    const QImage loaded = reader.read();
    if (loaded.isNull()) {
        const QString reason = reader.fileName().isEmpty() ? tr("it is not a regular file") : reader.errorString();
        addNotice(tr("The side-bar image %1 cannot be shown: %2").arg(displayPath(fSideBarImage), reason));
        return fSideBarImage;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // When encoding fails, the file path stays as the result.
    if (loaded.save(&buffer, "PNG"))
        fSideBarImage = QLatin1String("PNG:") + QString::fromLatin1(png.toHex());
    return fSideBarImage;
}

// Tries the image path as given (relative to the working directory); with no root, it returns the
// path under the application directory without checking it; with a root, it tries the path under
// the root, then under that root taken relative to the application directory, and otherwise
// returns the path as given.
QString TStpManager::sideBarFile(const QString &image, const QString &root)
{
    const QString sideBar = StpConfig::localPath(image);
    if (QFileInfo(sideBar).isFile())
        return sideBar;
    if (root.isEmpty())
        return QDir(noxAppPath()).absoluteFilePath(sideBar);
    for (const QString &candidate : {QDir(root).absoluteFilePath(sideBar),
                                     QDir(QDir(noxAppPath()).absoluteFilePath(root)).absoluteFilePath(sideBar)}) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return sideBar;
}

// Shows a path inside the unpack directory as if it lay under the unpack location. Example: with
// directory "/tmp/u1" and location "/media/disk", "/tmp/u1/setup.xml" gives
// "/media/disk/setup.xml", "/tmp/u1" gives "/media/disk", and "/tmp/u12/x" stays as it is because
// the next character is not a slash.
QString TStpManager::displayPath(const QString &path) const
{
    if (!fInstallAction)
        return path;
    const QString held = fInstallAction->unpackDirectory();
    const QString location = fInstallAction->unpackLocation();
    if (held.isEmpty() || location.isEmpty() || !path.startsWith(held))
        return path;
    if (path.size() == held.size())
        return location;
    return path.at(held.size()) == u'/' ? location + path.mid(held.size()) : path;
}

// Each call logs the text, but the notices list keeps each text only once.
void TStpManager::addNotice(const QString &text)
{
    qWarning().noquote() << text;
    qCDebug(noxTraceCategory).noquote() << text;
    if (!fNotices.contains(text))
        fNotices.append(text);
}

TStpHandler *TStpManager::handlerAt(int index) const
{
    // An index out of range gives null instead of failing.
    return index >= 0 && index < fHandlerList.size() ? fHandlerList.at(index) : nullptr;
}

QStringList TStpManager::handlerPageNames(bool toInstallOnly) const
{
    QStringList names;
    for (TStpHandler *handler : fHandlerList) {
        // A handler without pages is not asked for its status: that may wait for its package to be
        // read, which goes on meanwhile while the other handlers' pages are shown.
        const QStringList pages = handler->pageNames();
        // With toInstallOnly, enabled() is tested before status(), so a disabled handler is not
        // asked for its status either.
        if (!pages.isEmpty() && (!toInstallOnly || (handler->enabled() && handler->status() != STP::Installed)))
            names += pages;
    }
    return names;
}

// The root path is set first because setConfigPath looks under it for a name that does not exist
// as given.
void TStpManager::loadConfigBelow(const QString &root)
{
    setRootPath(root);
    QString config = readGlobalEntry(StpEntry::ConfigPath);
    if (config.isEmpty())
        config = StpConfig::FileName;
    setConfigPath(QDir(root).absoluteFilePath(config));
}

// Picks the file from the given path, the global config-path entry, or the default name, in that
// order, and tries a name that does not exist as given under the root path; a file that cannot be
// used leaves a null configuration, the reason in fMessage and an empty handler list.
void TStpManager::setConfigPath(const QString &path)
{
    if (refuseWhileRunning("setConfigPath"))
        return;
    QString file = path;
    if (file.isEmpty())
        file = readGlobalEntry(StpEntry::ConfigPath);
    if (file.isEmpty())
        file = StpConfig::FileName;
    if (!QFileInfo::exists(file)) {
        const QString named = file;
        file = QDir(fRootPath).absoluteFilePath(file);
        // No file: the configuration and the handlers that refer into it stay as they are. A file
        // that the command line named is missed, and the user is told which.
        if (!QFileInfo::exists(file)) {
            // Only the default name, neither given nor taken from the global entry, goes missing
            // without a message.
            if (named != QLatin1String(StpConfig::FileName) || !path.isEmpty()) {
                fMessage = tr("Could not open file %1: %2").arg(displayPath(named), qt_error_string(ENOENT));
                addNotice(fMessage);
            }
            return;
        }
    }

    // Cleared before loading, so that the message holds only this load's failure.
    fMessage.clear();
    fConfig = loadConfiguration(file, &fMessage, displayPath(file));
    if (fConfig) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("Found a configuration, setting parameters.");
        // The parameters are written before the handler check, so they remain written even when
        // the check then drops the configuration.
        storeSetupParameters();
        // A component that this program cannot install makes the configuration unusable: running
        // without it would report an installation that left it out.
        if (!knowsEveryHandler(displayPath(file)))
            fConfig.reset();
    }
    // The absolute file path is kept only while a configuration is in use.
    fConfigFile = fConfig ? QFileInfo(file).absoluteFilePath() : QString();
    if (!fConfig) {
        qWarning().noquote() << fMessage;
        qCDebug(noxTraceCategory).noquote() << fMessage;
    }
    // Runs after every load, so a failed load also removes the previous handlers.
    rebuildHandlerList();
}

// shownPath replaces the real path in messages. On success the result is the setup element alone,
// owned by the caller.
std::unique_ptr<TNoxXmlElement> TStpManager::loadConfiguration(const QString &path, QString *error,
                                                               const QString &shownPath)
{
    const QString shown = shownPath.isEmpty() ? path : shownPath;
    QFile file(path);
    // Only a regular file: a directory cannot be read, and a pipe or a device could block or
    // never end.
    const QFileInfo info(path);
    QString reason;
    if (info.isDir())
        reason = qt_error_string(EISDIR);
    else if (!info.isFile())
        reason = tr("it is not a regular file");
    else if (!file.open(QIODevice::ReadOnly))
        reason = file.errorString();
    if (!reason.isNull()) {
        *error = tr("Could not open file %1: %2").arg(shown, reason);
        return nullptr;
    }
    // Reading one byte past the limit tells a file of exactly the limit, which is accepted, from a
    // larger one, without reading all of it. Example: with a limit of 1000, a read of 1001 bytes
    // refuses the file.
    const QByteArray bytes = file.read(StpConfig::MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = tr("The setup configuration %1 cannot be read: %2").arg(shown, file.errorString());
        return nullptr;
    }
    if (bytes.size() > StpConfig::MaxFileBytes) {
        *error = tr("The setup configuration %1 is larger than %2 bytes.").arg(shown).arg(StpConfig::MaxFileBytes);
        return nullptr;
    }
    // The parser applies the document's byte-order mark or declared encoding (UTF-8 when neither
    // says), and reports where a document that cannot be read breaks off.
    QBuffer input;
    input.setData(bytes);
    input.open(QIODevice::ReadOnly);
    // A nameless top element receives the parsed document, so that the setup element is found
    // among its children.
    TNoxXmlElement top(nullptr, QString());
    if (const TNoxXmlParseResult parsed = top.parse(&input); !parsed) {
        *error = tr("The setup configuration %1 cannot be read: %2").arg(shown, parsed.message());
        return nullptr;
    }
    // takeFirst detaches the setup element from top, which is destroyed on return, and the
    // unique_ptr below takes ownership of it.
    TNoxXmlNode *setup = top.takeFirst(StpConfig::Setup);
    if (setup->isNull()) {
        *error = tr("The setup configuration %1 has no \"%2\" element.").arg(shown, StpConfig::Setup);
        return nullptr;
    }
    return std::unique_ptr<TNoxXmlElement>(static_cast<TNoxXmlElement *>(setup));
}

QString TStpManager::componentKind(TNoxXmlElement *component)
{
    TNoxXmlNode *kindElement = component->find(StpConfig::Handler);
    // A component without a handler element gets the default kind; an empty handler element gives
    // an empty kind.
    return kindElement->isNull() ? QString(StpConfig::KindDefault) : kindElement->text();
}

// Stops at the first component whose kind has no registered factory and names it by its localised
// display name or, without one, by its position counted from 1. Example: a nameless third
// component is "number 3".
bool TStpManager::knowsEveryHandler(const QString &path)
{
    const QMap<QString, HandlerFactory> &factories = handlerFactories();
    int number = 0;
    for (auto it = fConfig->begin(StpConfig::Component); !it.atEnd(); ++it) {
        ++number;
        const QString kind = componentKind(it.element());
        if (factories.contains(kind))
            continue;
        // Named as the component page would show it.
        QString name = localisedParam(it.element(), StpConfig::DisplayName, QString()).trimmed();
        if (name.isEmpty())
            name = tr("number %1").arg(number);
        fMessage = tr("The setup configuration %1 cannot be used: its component \"%2\" names the handler \"%3\", "
                      "which this program does not know.")
                       .arg(path, name, kind);
        return false;
    }
    return true;
}

void TStpManager::storeSetupParameters()
{
    // Every listed parameter is written, even when the configuration lacks the element of that
    // name.
    for (const QLatin1StringView name : StpConfig::SetupParameters)
        writeEntry(name, fConfig->find(name)->text());
}

// Refused during a run, since start() iterates over the list. One handler is made per component,
// in document order, by the factory of its kind; a missing factory or a null handler adds nothing,
// and the handlers that have a group are counted.
void TStpManager::rebuildHandlerList()
{
    if (refuseWhileRunning("rebuildHandlerList"))
        return;
    clearHandlers();
    if (!fConfig)
        return;
    const QMap<QString, HandlerFactory> &factories = handlerFactories();
    for (auto it = fConfig->begin(StpConfig::Component); !it.atEnd(); ++it) {
        TNoxXmlElement *component = it.element();
        const QString kind = componentKind(component);
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("instantiating handler: %1").arg(kind);
        const HandlerFactory factory = factories.value(kind);
        if (!factory)
            continue;
        TStpHandler *handler = factory(this, component);
        if (!handler)
            continue;
        fHandlerList.append(handler);
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("adding handler: %1 to fHandlerList").arg(kind);
        if (handler->hasGroup())
            ++fGroupCount;
    }
}

void TStpManager::clearHandlers()
{
    // The member is emptied before any handler is deleted, so nothing reached from a handler's
    // destructor sees a half-deleted list.
    const QList<TStpHandler *> handlers = std::exchange(fHandlerList, {});
    qDeleteAll(handlers);
    fGroupCount = 0;
}

bool TStpManager::refuseWhileRunning(const char *what) const
{
    if (fRunning)
        qWarning("TStpManager: %s refused while the installation runs", what);
    return fRunning;
}

// Counts products and installed products, and enabled, not-installed other components that tell
// their status; the progress total is the weight of each handler not installed. Example: weights
// 10, 20 and 5 with the second installed give a total of 15.
StpRunResult TStpManager::start()
{
    if (refuseWhileRunning("start"))
        return StpRunResult::Failed;
    fRunning = true;
    int products = 0;
    int installedProducts = 0;
    // Components of another role that tell they are missing (documentation whose folder is gone).
    int missingOthers = 0;
    int total = 0;
    for (TStpHandler *handler : std::as_const(fHandlerList)) {
        const bool installed = handler->status() == STP::Installed;
        if (handler->role() == StpHandlerRole::Product) {
            ++products;
            installedProducts += installed ? 1 : 0;
        } else if (!installed && handler->enabled() && handler->tellsStatus()) {
            ++missingOthers;
        }
        if (!installed)
            total += handler->weight();
    }
    emit progressUpdate(0, total);

    StpRunResult result = StpRunResult::Succeeded;
    bool failedOnItsOwn = false;
    // A chosen component that a cancel kept from starting.
    bool leftOut = false;
    // Nothing runs when every product is installed and no other component is missing; the outcome
    // is then Installed, or RebootRequired when a reboot is already needed.
    if (products == installedProducts && missingOthers == 0) {
        result = StpRunResult::NothingToDo;
    } else {
        // Pages may have shown or hidden the window since the last request; a handler's request is
        // weighed against what the user sees now.
        fBackground = windowsHidden();
        for (TStpHandler *handler : std::as_const(fHandlerList)) {
            // No further handler starts once a reboot is needed.
            if (needReboot())
                break;
            if (!handler->enabled() || handler->status() == STP::Installed)
                continue;
            // After a cancel (the user's, or a stop signal) nothing further starts.
            if (fCancelPending) {
                leftOut = true;
                break;
            }
            const QList<QMetaObject::Connection> relays = {
                connect(handler, &TStpHandler::progressUpdate, this, &TStpManager::progressUpdate),
                connect(handler, &TStpHandler::progressMessage, this, &TStpManager::progressMessage),
                connect(handler, &TStpHandler::background, this, &TStpManager::background),
                connect(handler, &TStpHandler::stateChange, this, &TStpManager::stateChange),
                connect(handler, &TStpHandler::exceptionMessage, this, &TStpManager::exceptionMessage),
                connect(handler, &TStpHandler::enableCancel, this, &TStpManager::enableCancel),
            };
            // shown follows the last state that the handler announced, so Failed is set again only
            // when the handler announced none.
            STP::eStatus shown = STP::Installing;
            const QMetaObject::Connection watch =
                connect(handler, &TStpHandler::stateChange, this, [&shown](STP::eStatus state) { shown = state; });
            handler->setState(STP::Installing);
            // Cancel is disabled before each handler starts; only the handler's own relayed
            // request enables it.
            emit enableCancel(false);
            if (!handler->setup()) {
                result = StpRunResult::Failed;
                // One handler that fails while no cancel is pending and that was not cancelled by
                // the user makes the outcome Failed rather than Cancelled.
                failedOnItsOwn = failedOnItsOwn || !(fCancelPending || handler->cancelledByUser());
                // A failed component never stays shown as being installed, also when its handler
                // did not say so (or only recorded it in abort()).
                if (shown != STP::Failed)
                    handler->setState(STP::Failed);
            }
            // The watch must be cut before shown, which it captures by reference, goes out of
            // scope at the end of the iteration.
            disconnect(watch);
            for (const QMetaObject::Connection &relay : relays)
                disconnect(relay);
        }
    }
    fRunning = false;
    // A component left out by a cancel makes the run fail even when every handler that ran
    // succeeded.
    if (leftOut)
        result = StpRunResult::Failed;
    if (result == StpRunResult::Failed)
        fOutcome = failedOnItsOwn ? StpOutcome::Failed : StpOutcome::Cancelled;
    else
        fOutcome = needReboot() ? StpOutcome::RebootRequired : StpOutcome::Installed;
    // The post action runs after every run, including one with nothing to do.
    runPostAction();
    return result;
}

// Copies one string value, under the same name, from one HKEY_LOCAL_MACHINE key to another as the
// configuration's post action names them; nothing is written unless both keys open and the value
// reads.
void TStpManager::runPostAction()
{
    if (!fConfig)
        return;
    // A missing Post, PostAction or move element leaves a null node at the end of the chain.
    TNoxXmlNode *move = fConfig->find(StpConfig::Post)->find(StpConfig::PostAction)->find(StpConfig::MoveRegistryValue);
    if (move->isNull())
        return;
    const QString source = noxExpandXml(StpConfig::MoveSource, move, this);
    const QString destination = noxExpandXml(StpConfig::MoveDestination, move, this);
    const QString name = noxExpandXml(StpConfig::MoveValue, move, this);
    if (source.isEmpty() || destination.isEmpty())
        return;
    // Only keys that exist take part: the destination is not created, and the source value stays.
    TRegKey from(HKEY_LOCAL_MACHINE, source, KEY_ALL_ACCESS);
    TRegKey to(HKEY_LOCAL_MACHINE, destination, KEY_ALL_ACCESS);
    if (from.open() != ERROR_SUCCESS || to.open() != ERROR_SUCCESS)
        return;
    QString value;
    if (from.readString(name, value, StpConfig::MoveValueMaxChars) == ERROR_SUCCESS)
        to.writeString(name, value);
}

// The manager has nothing of its own to stop; a run is stopped through cancel().
void TStpManager::abort() {}

void TStpManager::setNeedReboot()
{
    fNeedReboot = true;
}

bool TStpManager::needReboot() const
{
    return fNeedReboot;
}

void TStpManager::background(bool enable)
{
    // A signal goes out only on a change, measured from what start() found the windows to be.
    if (enable == fBackground)
        return;
    fBackground = enable;
    emit sigBackground(enable);
}

void TStpManager::setRootPath(const QString &path)
{
    // Takes effect for the configuration and side-bar lookups made afterwards.
    fRootPath = path;
}

void TStpManager::cancel()
{
    // Only sets the flag: start() checks it before each further handler.
    fCancelPending = true;
}

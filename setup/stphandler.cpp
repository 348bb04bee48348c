// The handler base and the "default" kind.
#include "stphandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtDebug>

#include "core/noxfile.h"
#include "io/noxsystem.h"
#include "platform/kernel.h"
#include "stpconfig.h"
#include "stpinstallaction.h"
#include "stpmanager.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginpage.h"
#include "xml/noxxml.h"

namespace {

// The code-0 entry ends the table for errorText(), so a code of 0 can never be looked up in any
// table.
const StpErrorText kBaseErrors[] = {
    {2, QT_TRANSLATE_NOOP("TStpHandler", "The specified installer could not be found.")},
    {0, nullptr},
};

// Registered under the kind "default" by registerDefaultHandler(); the handler it makes has the
// base's failing setup() and no pages.
TStpHandler *makeDefaultHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpHandler(component, manager, "default");
}

} // namespace

// With a null manager the handler has no parent and no shared tree, param() answers every key's
// default and findFile() searches only the application directory.
TStpHandler::TStpHandler(TNoxXmlElement *component, TStpManager *manager, const char *kind)
    : QObject(manager), fElement(component), fTree(manager ? manager->shareTree(component) : nullptr), fManager(manager)
{
    setObjectName(QString::fromLatin1(kind));
    // The base table is added first, so for a code that it shares with a derived handler's table
    // (2, for example), the base text wins.
    addErrorTable(kBaseErrors);
}

TStpHandler::~TStpHandler() = default;

STP::eStatus TStpHandler::status()
{
    return STP::NotInstalled;
}

void TStpHandler::setState(STP::eStatus state)
{
    fState = state;
    emit stateChange(state, this);
}

QString TStpHandler::displayName() const
{
    return param(StpConfig::DisplayName, QString());
}

QString TStpHandler::group() const
{
    return param(StpConfig::Group, QString());
}

QString TStpHandler::description() const
{
    return param(StpConfig::Description, QString());
}

StpHandlerStyle TStpHandler::style()
{
    // The style is worked out on the first call only, so a later change to the "ui" parameter or
    // element is not seen.
    if (!fStyle) {
        QString word = param(StpConfig::Ui, QString());
        if (word.isEmpty() && fElement)
            word = fElement->find(StpConfig::Ui)->attribute(StpConfig::UiStyle);
        fStyle = StpConfig::styleCode(word);
    }
    return *fStyle;
}

StpHandlerRole TStpHandler::role()
{
    // Cached like the style: the "role" parameter is read once.
    if (!fRole)
        fRole = StpConfig::roleCode(param(StpConfig::Role, QString()));
    return *fRole;
}

int TStpHandler::weight() const
{
    return 0;
}

QString TStpHandler::param(const QString &key, const QString &def) const
{
    return fManager ? fManager->localisedParam(fElement, key, def) : def;
}

bool TStpHandler::tellsStatus() const
{
    return false;
}

void TStpHandler::addPages() {}

bool TStpHandler::hasGroup() const
{
    // Only the presence of a "group" element counts; an empty one still makes this true.
    return fElement && !fElement->isNull() && !fElement->find(StpConfig::Group)->isNull();
}

void TStpHandler::reportMessage(STP::eMessageType type, const QString &text)
{
    // Stored before the signal, so slots that read message() get this text.
    fMessage = text;
    // Errors reach standard error too, for a fault report; every message reaches the trace.
    const QString line = QStringLiteral("%1: %2").arg(displayName(), text);
    qCDebug(noxTraceCategory).noquote() << line;
    if (type == STP::Error || type == STP::Fatal)
        qWarning().noquote() << line;
    // For a fatal message the signal goes out before abort(), so listeners see the message before
    // aborting().
    emit exceptionMessage(type, this);
    if (type == STP::Fatal)
        abort();
}

namespace {

// candidate when it lies inside directory (after "." and ".." are resolved); empty otherwise.
QString inside(const QString &directory, const QString &candidate)
{
    // cleanPath() resolves "." and ".."; for example, with directory "/tmp/setup-ab",
    // "/tmp/setup-ab/../etc/x" becomes "/tmp/etc/x" and is rejected.
    const QString base = QDir::cleanPath(directory);
    const QString path = QDir::cleanPath(candidate);
    // The added "/" keeps "/tmp/setup-abc/x" from passing for "/tmp/setup-ab" and rejects the
    // directory itself.
    return path.startsWith(base + u'/') ? path : QString();
}

} // namespace

QString TStpHandler::displayPath(const QString &path) const
{
    return fManager ? fManager->displayPath(path) : path;
}

QString TStpHandler::findFile(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    const QString file = StpConfig::localPath(name);
    TNoxXmlElement *config = fManager ? fManager->configElement() : nullptr;
    // Without a configuration element the null node stands in, so each later test takes the path
    // of having no "root" element.
    TNoxXmlNode *root = config ? config->find(StpConfig::Root) : TNoxXmlNode::nullNode();
    const QString rootText = root->isNull() ? QString() : StpConfig::localPath(root->text());

    // The files of a program that carries a payload come from the payload: a file that happens to
    // lie beside the downloaded program, or anywhere else outside the unpack directory, never
    // takes a payload file's place.
    TStpInstallAction *install = fManager ? fManager->installAction() : nullptr;
    if (install && install->payload()) {
        const QString unpacked = install->unpackDirectory();
        // Before makeUnpackDirectory() succeeds there is nowhere to look, so every name is
        // unfound.
        if (unpacked.isEmpty())
            return QString();
        // absoluteFilePath() keeps an absolute name as it is, so such a name passes only when it
        // already lies below the unpack directory.
        const QString direct = inside(unpacked, QDir(unpacked).absoluteFilePath(file));
        // Without a "root" element the direct candidate is the answer even when missing; an
        // escaping name gives the empty text here.
        if (root->isNull() || (!direct.isEmpty() && QFileInfo::exists(direct)))
            return QDir::toNativeSeparators(direct);
        const QString below = inside(unpacked, QDir(unpacked).absoluteFilePath(rootText + u'/' + file));
        return !below.isEmpty() && QFileInfo::exists(below) ? QDir::toNativeSeparators(below) : QString();
    }

    const QString rootPath = fManager ? fManager->rootPath() : QString();
    // The application directory comes first, so a file there hides one of the same name below the
    // root path.
    for (const QString &candidate :
         {QDir(noxAppPath()).absoluteFilePath(file), QDir(rootPath).absoluteFilePath(file)}) {
        if (QFileInfo::exists(candidate))
            return QDir::toNativeSeparators(candidate);
    }
    // Without a "root" element the root-path candidate is returned whether or not it exists.
    if (root->isNull())
        return QDir::toNativeSeparators(QDir(rootPath).absoluteFilePath(file));
    // A relative root text is tried first against the current directory, then below the manager's
    // root path.
    for (const QString &candidate : {QDir(rootText).absoluteFilePath(file),
                                     QDir(QDir(rootPath).absoluteFilePath(rootText)).absoluteFilePath(file)}) {
        if (QFileInfo::exists(candidate))
            return QDir::toNativeSeparators(candidate);
    }
    return QString();
}

QString TStpHandler::errorText(unsigned int code) const
{
    // Tables are searched in the order they were added; the first entry with the code wins.
    for (const StpErrorText *table : fErrorTables) {
        for (const StpErrorText *entry = table; entry->code != 0; ++entry) {
            if (entry->code == code)
                return QCoreApplication::translate("TStpHandler", entry->text);
        }
    }
    const QString system = Kernel::errorMessage(code);
    if (!system.isEmpty())
        return system;
    // For example, a code found in no table and with no system text gives "Unknown error code:
    // (12345)" for 12345.
    return tr("Unknown error code: (%1)").arg(code);
}

void TStpHandler::addErrorTable(const StpErrorText *table)
{
    if (table)
        fErrorTables.append(table);
}

void TStpHandler::addPage(TNoxPluginAction *action, TNoxPluginPage *page)
{
    if (!action || !page)
        return;
    // A handler made again (the configuration was loaded again) finds its pages in place: the
    // action keeps one page of a name.
    const QString name = page->objectName();
    // On a name clash the new page is deleted, yet its name is still recorded below, so
    // pageNames() lists the page that stayed.
    if (action->findPage(name))
        delete page;
    else
        action->addPage(page, -1);
    fPageNames.append(name);
}

bool TStpHandler::setup()
{
    return false;
}

bool TStpHandler::remove()
{
    return false;
}

void TStpHandler::abort()
{
    // The flag is set before the signal, so slots see isAborted() as true; the state changes
    // afterwards without emitting stateChange().
    fAborted = true;
    emit aborting();
    fState = STP::Failed;
}

void TStpHandler::enable(bool on)
{
    fEnabled = on;
}

void registerDefaultHandler()
{
    TStpManager::registerHandlerFactory(StpConfig::KindDefault, makeDefaultHandler);
}

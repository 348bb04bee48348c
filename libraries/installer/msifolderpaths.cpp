/*
 * Keeps the rows of an installer package's Directory table and turns each folder into a path below
 * the target root. add() stores the rows. resolve() walks up from a key to the first folder whose
 * path is cached, standard or a root, then walks down again and caches every path it builds. Each
 * built path goes through account(), which checks it against the per-path and total limits.
 * resolved() lists every key with its path, or with a null string where resolve() never reached
 * it.
 */
#include "installer/msifolderpaths.h"

#include <pwd.h>
#include <unistd.h>

#include <QList>
#include <QSet>

#include "installer/msitext.h"

namespace {

// Longest file or folder name in bytes, as the file system takes it.
constexpr qsizetype kMaxNameBytes = 255;
// Longest path below the root in characters, leaving room for the root within the system's limit.
constexpr qsizetype kMaxPathChars = 3072;
// All paths that one package resolves, in characters: deep folder chains cannot exhaust memory.
constexpr qsizetype kMaxTotalPathChars = qsizetype(1) << 25;

// The folder below the root that holds the current user's folders.
QString userFolder()
{
    // If getpwuid finds no entry, name stays empty, isPlainName refuses it, and the folder becomes
    // "Users/User". The same fallback applies to a user name that contains "/".
    QString name;
    if (const passwd *entry = getpwuid(getuid()))
        name = QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("Users/") + (MsiFolderPaths::isPlainName(name) ? name : QStringLiteral("User"));
}

} // namespace

bool MsiFolderPaths::isPlainName(const QString &name)
{
    // The limit is counted in UTF-8 bytes, not characters: 100 characters that take three bytes
    // each make 300 bytes and fail.
    if (name.isEmpty() || name == u"." || name == u".." || name.toUtf8().size() > kMaxNameBytes)
        return false;
    for (QChar c : name) {
        // Both separators are refused, so the name stays one component on either kind of system.
        // So are control characters below 0x20 and DEL.
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString MsiFolderPaths::standardFolder(const QString &property)
{
    // Both tables are built on the first call and shared afterwards.
    static const QHash<QString, QString> common = {
        {QStringLiteral("ProgramFilesFolder"), QStringLiteral("Program Files")},
        {QStringLiteral("ProgramFiles64Folder"), QStringLiteral("Program Files")},
        {QStringLiteral("CommonFilesFolder"), QStringLiteral("Program Files/Common Files")},
        {QStringLiteral("CommonFiles64Folder"), QStringLiteral("Program Files/Common Files")},
        {QStringLiteral("WindowsFolder"), QStringLiteral("Windows")},
        {QStringLiteral("SystemFolder"), QStringLiteral("Windows/System32")},
        {QStringLiteral("System64Folder"), QStringLiteral("Windows/System32")},
        {QStringLiteral("System16Folder"), QStringLiteral("Windows/System")},
        {QStringLiteral("FontsFolder"), QStringLiteral("Windows/Fonts")},
        {QStringLiteral("TempFolder"), QStringLiteral("Windows/Temp")},
        {QStringLiteral("CommonAppDataFolder"), QStringLiteral("ProgramData")},
    };
    static const QHash<QString, QString> perUser = {
        {QStringLiteral("AppDataFolder"), QStringLiteral("AppData/Roaming")},
        {QStringLiteral("LocalAppDataFolder"), QStringLiteral("AppData/Local")},
        {QStringLiteral("PersonalFolder"), QStringLiteral("Documents")},
        {QStringLiteral("MyPicturesFolder"), QStringLiteral("Pictures")},
        {QStringLiteral("DesktopFolder"), QStringLiteral("Desktop")},
        {QStringLiteral("FavoritesFolder"), QStringLiteral("Favorites")},
        {QStringLiteral("StartMenuFolder"), QStringLiteral("Start Menu")},
        {QStringLiteral("ProgramMenuFolder"), QStringLiteral("Start Menu/Programs")},
        {QStringLiteral("StartupFolder"), QStringLiteral("Start Menu/Programs/Startup")},
        {QStringLiteral("AdminToolsFolder"), QStringLiteral("Start Menu/Programs/Administrative Tools")},
        {QStringLiteral("SendToFolder"), QStringLiteral("SendTo")},
        {QStringLiteral("TemplateFolder"), QStringLiteral("Templates")},
        {QStringLiteral("RecentFolder"), QStringLiteral("Recent")},
        {QStringLiteral("NetHoodFolder"), QStringLiteral("NetHood")},
        {QStringLiteral("PrintHoodFolder"), QStringLiteral("PrintHood")},
    };
    // The root of the target, whatever name the package's row gives it.
    if (property == u"WindowsVolume")
        return QStringLiteral("");
    // The common table is checked before the per-user one. Only per-user entries get the user
    // folder in front: "DesktopFolder" gives "Users/<name>/Desktop".
    auto found = common.constFind(property);
    if (found != common.constEnd())
        return *found;
    found = perUser.constFind(property);
    // A null string, not "", for an unknown name, so that callers can tell it apart from
    // WindowsVolume's "".
    return found == perUser.constEnd() ? QString() : userFolder() + u'/' + *found;
}

bool MsiFolderPaths::add(const QString &key, const QString &parent, QString name, QString *error)
{
    // A parent that is empty or the key itself makes the row a root.
    const bool root = parent.isEmpty() || parent == key;
    // "." names the parent folder itself; a root's own name is never used.
    if (name == u".")
        name.clear();
    else if (!root && !isPlainName(name)) {
        *error = MsiText::make(
            QT_TRANSLATE_NOOP("MsiPackage", "The folder name \"%1\" of the folder \"%2\" is not valid."), {name, key});
        return false;
    }
    // Adding the same key again replaces the earlier row.
    fFolders.insert(key, Folder{parent, name, root});
    return true;
}

bool MsiFolderPaths::account(const QString &path, QString *error)
{
    // The total grows before the check and is not undone on failure, so the same path counted
    // twice counts twice.
    fPathChars += path.size();
    if (path.size() > kMaxPathChars || fPathChars > kMaxTotalPathChars) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The path \"%1\" is too long."), {path.left(200)});
        return false;
    }
    return true;
}

bool MsiFolderPaths::resolve(const QString &start, QString *path, QString *error)
{
    // Walked upwards without recursion to the first folder whose path is known or fixed, then down
    // again, each folder's path being its parent's and its own name.
    QList<QString> chain;
    QSet<QString> seen;
    QString key = start;
    QString base;
    for (;;) {
        auto known = fPaths.constFind(key);
        if (known != fPaths.constEnd()) {
            base = *known;
            break;
        }
        auto folder = fFolders.constFind(key);
        if (folder == fFolders.constEnd()) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The folder \"%1\" is not in the Directory table."),
                                   {key});
            return false;
        }
        // TARGETDIR is kept out of the standard table so that it always resolves to the root, "".
        QString standard = key == u"TARGETDIR" ? QString() : standardFolder(key);
        if (!standard.isNull() || key == u"TARGETDIR" || folder->root) {
            base = standard.isNull() ? QStringLiteral("") : standard;
            fPaths.insert(key, base);
            break;
        }
        // The loop check comes after the stopping checks, so with A→B→A the walk stops when A is
        // reached the second time.
        if (seen.contains(key)) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The folder \"%1\" is its own parent."), {key});
            return false;
        }
        seen.insert(key);
        chain.append(key);
        key = folder->parent;
    }
    // Example: chain [C, B], where the base is "Program Files", B's name is "App" and C's name is
    // "." (stored as ""). B becomes "Program Files/App", and C gets the same path.
    for (qsizetype i = chain.size() - 1; i >= 0; --i) {
        const QString &name = fFolders.constFind(chain[i])->name;
        if (!name.isEmpty())
            base = base.isEmpty() ? name : base + u'/' + name;
        // Every path on the way is counted, not only the final one.
        if (!account(base, error))
            return false;
        fPaths.insert(chain[i], base);
    }
    *path = base;
    return true;
}

QHash<QString, QString> MsiFolderPaths::resolved() const
{
    QHash<QString, QString> folders;
    folders.reserve(fFolders.size());
    // fPaths.value gives a null string for a key that was never resolved.
    for (auto it = fFolders.cbegin(); it != fFolders.cend(); ++it)
        folders.insert(it.key(), fPaths.value(it.key()));
    return folders;
}

#include "installer/msipackage.h"

#include <pwd.h>
#include <unistd.h>

#include <QSet>
#include <algorithm>

#include "installer/msiglib.h"

namespace {

// No table may hold more rows than this: a package's tables live in memory while it installs.
constexpr int kMaxRows = 1 << 20;
// Longest file or folder name in bytes, as the file system takes it.
constexpr qsizetype kMaxNameBytes = 255;
// Longest path below the root in characters, leaving room for the root within the system's limit.
constexpr qsizetype kMaxPathChars = 3072;
// All paths that one package resolves, in characters: deep folder chains cannot exhaust memory.
constexpr qsizetype kMaxTotalPathChars = qsizetype(1) << 25;

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.toUtf8().size() > kMaxNameBytes)
        return false;
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// The long target name of a DefaultDir or FileName value: "target[:source]", each "short|long".
QString longName(const QString &value)
{
    QString target = value.section(u':', 0, 0);
    qsizetype bar = target.indexOf(u'|');
    return bar < 0 ? target : target.mid(bar + 1);
}

// The folder below the root that holds the current user's folders.
QString userFolder()
{
    QString name;
    if (const passwd *entry = getpwuid(getuid()))
        name = QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("Users/") + (isPlainName(name) ? name : QStringLiteral("User"));
}

bool tooMany(int rows, const char *table, QString *error)
{
    if (rows < kMaxRows)
        return false;
    *error = QStringLiteral("The %1 table has more than %2 rows.").arg(QLatin1String(table)).arg(kMaxRows);
    return true;
}

} // namespace

QString MsiPackage::standardFolder(const QString &property)
{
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
    auto found = common.constFind(property);
    if (found != common.constEnd())
        return *found;
    found = perUser.constFind(property);
    return found == perUser.constEnd() ? QString() : userFolder() + u'/' + *found;
}

bool MsiPackage::read(LibmsiDatabase *db, QString *error)
{
    error->clear();
    fProperties.clear();
    fFiles.clear();
    fMedia.clear();
    fFolders.clear();
    fDirectories.clear();
    fLeftOut.clear();
    return readProperties(db, error) && readMedia(db, error) && readFiles(db, error) && readLeftOut(db, error);
}

bool MsiPackage::readLeftOut(LibmsiDatabase *db, QString *error)
{
    // The tables whose rows ask for more than files and folders, each with what its rows are.
    static const std::pair<const char *, const char *> tables[] = {
        {"Registry", "registry entries"},
        {"RemoveRegistry", "registry removals"},
        {"IniFile", "INI file entries"},
        {"Shortcut", "shortcuts"},
        {"ServiceInstall", "services"},
        {"ServiceControl", "service controls"},
        {"Environment", "environment variables"},
        {"CustomAction", "custom actions"},
        {"LaunchCondition", "launch conditions"},
        {"Condition", "feature conditions"},
        {"RemoveFile", "file removals"},
        {"DuplicateFile", "duplicated files"},
        {"MoveFile", "moved files"},
        {"Font", "font registrations"},
        {"SelfReg", "self-registrations"},
        {"TypeLib", "type libraries"},
        {"Class", "COM classes"},
        {"ProgId", "program identifiers"},
        {"Extension", "file extensions"},
        {"Upgrade", "upgrades of other versions"},
    };
    auto holdsRows = [&](const QByteArray &sql, bool *rows) {
        bool missing = false;
        *rows = false;
        return MsiGlib::forEachRow(
            db, sql.constData(), nullptr,
            [&](LibmsiRecord *) {
                *rows = true;
                return false;
            },
            error, &missing);
    };
    // Only the tables that the package has are asked about: the library warns of every other.
    QSet<QString> present;
    bool missing = false;
    if (!MsiGlib::forEachRow(
            db, "SELECT `Name` FROM `_Tables`", nullptr,
            [&](LibmsiRecord *row) {
                present.insert(MsiGlib::text(row, 1));
                return !tooMany(int(present.size()), "_Tables", error);
            },
            error, &missing) ||
        !error->isEmpty())
        return false;
    for (const auto &[table, what] : tables) {
        bool rows = false;
        if (!present.contains(QLatin1String(table)))
            continue;
        if (!holdsRows(QByteArray("SELECT * FROM `") + table + '`', &rows))
            return false;
        if (rows)
            fLeftOut.append(QStringLiteral("%1 (%2)").arg(QLatin1String(what), QLatin1String(table)));
    }
    // Every component is installed, whatever its condition says.
    bool conditions = false;
    if (present.contains(QStringLiteral("Component")) &&
        !holdsRows("SELECT `Component` FROM `Component` WHERE `Condition` <> ''", &conditions))
        return false;
    if (conditions)
        fLeftOut.append(QStringLiteral("component conditions (Component)"));
    return true;
}

bool MsiPackage::readProperties(LibmsiDatabase *db, QString *error)
{
    int rows = 0;
    bool missing = false;
    bool read = MsiGlib::forEachRow(
        db, "SELECT `Property`, `Value` FROM `Property`", nullptr,
        [&](LibmsiRecord *row) {
            fProperties.insert(MsiGlib::text(row, 1), MsiGlib::text(row, 2));
            return !tooMany(++rows, "Property", error);
        },
        error, &missing);
    return read && error->isEmpty();
}

bool MsiPackage::readMedia(LibmsiDatabase *db, QString *error)
{
    bool missing = false;
    bool read = MsiGlib::forEachRow(
        db, "SELECT `DiskId`, `LastSequence`, `Cabinet` FROM `Media`", nullptr,
        [&](LibmsiRecord *row) {
            MsiPackageMedia media;
            media.diskId = MsiGlib::integer(row, 1, 0);
            media.lastSequence = MsiGlib::integer(row, 2, 0);
            media.cabinet = MsiGlib::text(row, 3);
            bool embedded = media.cabinet.startsWith(u'#');
            if (!media.cabinet.isEmpty() && !isPlainName(embedded ? media.cabinet.mid(1) : media.cabinet)) {
                *error = QStringLiteral("The cabinet name \"%1\" is not valid.").arg(media.cabinet);
                return false;
            }
            fMedia.append(media);
            return !tooMany(int(fMedia.size()), "Media", error);
        },
        error, &missing);
    if (!read || !error->isEmpty())
        return false;
    std::stable_sort(fMedia.begin(), fMedia.end(), [](const MsiPackageMedia &a, const MsiPackageMedia &b) {
        return a.lastSequence < b.lastSequence;
    });
    return true;
}

bool MsiPackage::readFiles(LibmsiDatabase *db, QString *error)
{
    // The files first: a package without a File table installs nothing and needs no folders.
    struct Row
    {
        QString key, component, name;
        int sequence;
    };
    QList<Row> rows;
    bool missing = false;
    bool read = MsiGlib::forEachRow(
        db, "SELECT `File`, `Component_`, `FileName`, `Sequence` FROM `File`", nullptr,
        [&](LibmsiRecord *row) {
            Row file{MsiGlib::text(row, 1), MsiGlib::text(row, 2), longName(MsiGlib::text(row, 3)),
                     MsiGlib::integer(row, 4, 0)};
            if (!isPlainName(file.name)) {
                *error =
                    QStringLiteral("The file name \"%1\" of the file \"%2\" is not valid.").arg(file.name, file.key);
                return false;
            }
            rows.append(file);
            return !tooMany(int(rows.size()), "File", error);
        },
        error, &missing);
    if (!read || !error->isEmpty())
        return false;
    // The empty folders that components ask for, by folder key.
    QList<std::pair<QString, QString>> created;
    read = MsiGlib::forEachRow(
        db, "SELECT `Directory_`, `Component_` FROM `CreateFolder`", nullptr,
        [&](LibmsiRecord *row) {
            created.append({MsiGlib::text(row, 1), MsiGlib::text(row, 2)});
            return !tooMany(int(created.size()), "CreateFolder", error);
        },
        error, &missing);
    if (!read || !error->isEmpty())
        return false;
    if (rows.isEmpty() && created.isEmpty())
        return true;

    struct Directory
    {
        QString parent, name; // name "" stands for the parent folder itself
        bool root;
    };
    QHash<QString, Directory> directories;
    read = MsiGlib::forEachRow(
        db, "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`", nullptr,
        [&](LibmsiRecord *row) {
            QString key = MsiGlib::text(row, 1);
            QString parent = MsiGlib::text(row, 2);
            QString name = longName(MsiGlib::text(row, 3));
            bool root = parent.isEmpty() || parent == key;
            if (name == u".")
                name.clear();
            else if (!root && !isPlainName(name)) {
                *error = QStringLiteral("The folder name \"%1\" of the folder \"%2\" is not valid.").arg(name, key);
                return false;
            }
            directories.insert(key, Directory{parent, name, root});
            fDirectories.insert(key, QString());
            return !tooMany(int(directories.size()), "Directory", error);
        },
        error);
    if (!read || !error->isEmpty())
        return false;

    // Each folder's path below the root: a standard folder where the key names one, the root for a
    // root row, else its parent's path and its own name. Walked upwards without recursion.
    QHash<QString, QString> paths;
    qsizetype pathChars = 0;
    auto account = [&](const QString &path) {
        pathChars += path.size();
        if (path.size() > kMaxPathChars || pathChars > kMaxTotalPathChars) {
            *error = QStringLiteral("The path \"%1\" is too long.").arg(path.left(200));
            return false;
        }
        return true;
    };
    auto resolve = [&](const QString &start, QString *path) {
        QList<QString> chain;
        QSet<QString> seen;
        QString key = start;
        QString base;
        for (;;) {
            auto known = paths.constFind(key);
            if (known != paths.constEnd()) {
                base = *known;
                break;
            }
            auto directory = directories.constFind(key);
            if (directory == directories.constEnd()) {
                *error = QStringLiteral("The folder \"%1\" is not in the Directory table.").arg(key);
                return false;
            }
            QString standard = key == u"TARGETDIR" ? QString() : standardFolder(key);
            if (!standard.isNull() || key == u"TARGETDIR" || directory->root) {
                base = standard.isNull() ? QStringLiteral("") : standard;
                paths.insert(key, base);
                fDirectories.insert(key, base);
                break;
            }
            if (seen.contains(key)) {
                *error = QStringLiteral("The folder \"%1\" is its own parent.").arg(key);
                return false;
            }
            seen.insert(key);
            chain.append(key);
            key = directory->parent;
        }
        for (qsizetype i = chain.size() - 1; i >= 0; --i) {
            const QString &name = directories[chain[i]].name;
            if (!name.isEmpty())
                base = base.isEmpty() ? name : base + u'/' + name;
            if (!account(base))
                return false;
            paths.insert(chain[i], base);
            fDirectories.insert(chain[i], base);
        }
        *path = base;
        return true;
    };

    QHash<QString, QString> components;
    read = MsiGlib::forEachRow(
        db, "SELECT `Component`, `Directory_` FROM `Component`", nullptr,
        [&](LibmsiRecord *row) {
            QString path;
            if (!resolve(MsiGlib::text(row, 2), &path))
                return false;
            components.insert(MsiGlib::text(row, 1), path);
            return !tooMany(int(components.size()), "Component", error);
        },
        error);
    if (!read || !error->isEmpty())
        return false;

    QSet<QString> declared;
    for (const auto &[key, component] : created) {
        QString path;
        if (!components.contains(component)) {
            *error = QStringLiteral("The folder \"%1\" belongs to the unknown component \"%2\".").arg(key, component);
            return false;
        }
        if (!resolve(key, &path))
            return false;
        if (!declared.contains(path))
            fFolders.append(path);
        declared.insert(path);
    }

    QHash<QString, const Row *> targets; // by the path without case
    QSet<QString> keys;
    for (const Row &row : rows) {
        // Extraction names a file by its key: a second row of one key would leave one file unwritten.
        if (keys.contains(row.key)) {
            *error = QStringLiteral("Two files have the key \"%1\".").arg(row.key);
            return false;
        }
        keys.insert(row.key);
        auto component = components.constFind(row.component);
        if (component == components.constEnd()) {
            *error =
                QStringLiteral("The file \"%1\" belongs to the unknown component \"%2\".").arg(row.key, row.component);
            return false;
        }
        MsiPackageFile file;
        file.key = row.key;
        file.name = row.name;
        file.directory = *component;
        file.sequence = row.sequence;
        if (!account(file.relativePath()))
            return false;
        // Packages often hold such pairs in components that exclusive conditions choose between;
        // every component is installed here, so both would be.
        const QString folded = file.relativePath().toCaseFolded();
        if (const Row *other = targets.value(folded)) {
            if (other->component == row.component)
                *error = QStringLiteral("The files \"%1\" and \"%2\" of the component \"%3\" are both installed as "
                                        "\"%4\".")
                             .arg(other->key, row.key, row.component, file.relativePath());
            else
                *error = QStringLiteral("The components \"%1\" and \"%2\" both install the file \"%3\"; the "
                                        "installer installs every component, whatever its condition, and cannot "
                                        "install both.")
                             .arg(other->component, row.component, file.relativePath());
            return false;
        }
        targets.insert(folded, &row);
        auto medium =
            std::lower_bound(fMedia.cbegin(), fMedia.cend(), file.sequence,
                             [](const MsiPackageMedia &m, int sequence) { return m.lastSequence < sequence; });
        file.media = medium == fMedia.cend() ? -1 : int(medium - fMedia.cbegin());
        fFiles.append(file);
    }
    std::stable_sort(fFiles.begin(), fFiles.end(),
                     [](const MsiPackageFile &a, const MsiPackageFile &b) { return a.sequence < b.sequence; });
    return true;
}

QDataStream &operator<<(QDataStream &out, const MsiPackage &package)
{
    out << package.fProperties << qint64(package.fFiles.size());
    for (const MsiPackageFile &file : package.fFiles)
        out << file.key << file.name << file.directory << qint32(file.sequence) << qint32(file.media);
    out << qint64(package.fMedia.size());
    for (const MsiPackageMedia &media : package.fMedia)
        out << qint32(media.diskId) << qint32(media.lastSequence) << media.cabinet;
    return out << package.fFolders << package.fDirectories << package.fLeftOut;
}

QDataStream &operator>>(QDataStream &in, MsiPackage &package)
{
    package = MsiPackage();
    qint64 count = 0;
    auto checkCount = [&] {
        if (count < 0 || count > kMaxRows)
            in.setStatus(QDataStream::ReadCorruptData);
    };
    in >> package.fProperties >> count;
    checkCount();
    // The files of a folder share its name, as they did where the package was read.
    QSet<QString> directories;
    for (qint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        MsiPackageFile file;
        qint32 sequence = 0, media = 0;
        in >> file.key >> file.name >> file.directory >> sequence >> media;
        file.directory = *directories.insert(file.directory);
        file.sequence = sequence;
        file.media = media;
        package.fFiles.append(file);
    }
    in >> count;
    checkCount();
    for (qint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        MsiPackageMedia media;
        qint32 diskId = 0, lastSequence = 0;
        in >> diskId >> lastSequence >> media.cabinet;
        media.diskId = diskId;
        media.lastSequence = lastSequence;
        package.fMedia.append(media);
    }
    in >> package.fFolders >> package.fDirectories >> package.fLeftOut;
    for (const MsiPackageFile &file : package.fFiles) {
        if (file.media < -1 || file.media >= package.fMedia.size())
            in.setStatus(QDataStream::ReadCorruptData);
    }
    return in;
}

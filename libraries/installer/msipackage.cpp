#include "installer/msipackage.h"

#include <QIODevice>
#include <QSet>
#include <algorithm>
#include <cstring>

#include "installer/msifolderpaths.h"
#include "installer/msiglib.h"
#include "installer/msitext.h"

namespace {

// No table may hold more rows than this: a package's tables live in memory while it installs.
constexpr int kMaxRows = 1 << 20;

// The long target name of a DefaultDir or FileName value: "target[:source]", each "short|long".
QString longName(const QString &value)
{
    QStringView target = value;
    if (const qsizetype colon = target.indexOf(u':'); colon >= 0)
        target = target.left(colon);
    if (const qsizetype bar = target.indexOf(u'|'); bar >= 0)
        target = target.mid(bar + 1);
    return target.size() == value.size() ? value : target.toString();
}

bool tooMany(int rows, const char *table, QString *error)
{
    if (rows < kMaxRows)
        return false;
    *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The %1 table has more than %2 rows."),
                           {QLatin1String(table), QString::number(kMaxRows)});
    return true;
}

// The path without case, as the file system that packages are made for compares names. ASCII text,
// the usual case, folds without the general tables, which take longer than reading the file's row.
QString withoutCase(const QString &path)
{
    QString folded(path.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(folded.data());
    const char16_t *from = reinterpret_cast<const char16_t *>(path.utf16());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = from[i];
        if (c >= 0x80)
            return path.toCaseFolded();
        to[i] = c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
    }
    return folded;
}

// The medium that carries the file of this sequence number, of media sorted by their last sequence;
// -1 when none does.
int mediumOf(const QList<MsiPackageMedia> &media, int sequence)
{
    auto medium = std::lower_bound(media.cbegin(), media.cend(), sequence,
                                   [](const MsiPackageMedia &m, int wanted) { return m.lastSequence < wanted; });
    return medium == media.cend() ? -1 : int(medium - media.cbegin());
}

} // namespace

// A row of the File table, its name checked.
struct MsiPackage::FileRow
{
    QString key, component, name;
    int sequence;
};

// A row of the CreateFolder table: an empty folder, by its key, that a component asks for.
struct MsiPackage::FolderRow
{
    QString directory, component;
};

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
            if (!media.cabinet.isEmpty() &&
                !MsiFolderPaths::isPlainName(embedded ? media.cabinet.mid(1) : media.cabinet)) {
                *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The cabinet name \"%1\" is not valid."),
                                       {media.cabinet});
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
    QList<FileRow> files;
    QList<FolderRow> created;
    if (!readFileTable(db, &files, error) || !readCreateFolderTable(db, &created, error))
        return false;
    if (files.isEmpty() && created.isEmpty())
        return true;
    MsiFolderPaths folders;
    QHash<QString, QString> components;
    bool read = readDirectoryTable(db, &folders, error) && readComponentTable(db, &folders, &components, error) &&
                addFolders(created, components, &folders, error) && addFiles(files, components, &folders, error);
    fDirectories = folders.resolved();
    return read;
}

bool MsiPackage::readFileTable(LibmsiDatabase *db, QList<FileRow> *rows, QString *error)
{
    bool missing = false;
    bool read = MsiGlib::forEachRow(
        db, "SELECT `File`, `Component_`, `FileName`, `Sequence` FROM `File`", nullptr,
        [&](LibmsiRecord *row) {
            FileRow file{MsiGlib::text(row, 1), MsiGlib::text(row, 2), longName(MsiGlib::text(row, 3)),
                         MsiGlib::integer(row, 4, 0)};
            if (!MsiFolderPaths::isPlainName(file.name)) {
                *error = MsiText::make(
                    QT_TRANSLATE_NOOP("MsiPackage", "The file name \"%1\" of the file \"%2\" is not valid."),
                    {file.name, file.key});
                return false;
            }
            rows->append(file);
            return !tooMany(int(rows->size()), "File", error);
        },
        error, &missing);
    return read && error->isEmpty();
}

bool MsiPackage::readCreateFolderTable(LibmsiDatabase *db, QList<FolderRow> *rows, QString *error)
{
    bool missing = false;
    bool read = MsiGlib::forEachRow(
        db, "SELECT `Directory_`, `Component_` FROM `CreateFolder`", nullptr,
        [&](LibmsiRecord *row) {
            rows->append(FolderRow{MsiGlib::text(row, 1), MsiGlib::text(row, 2)});
            return !tooMany(int(rows->size()), "CreateFolder", error);
        },
        error, &missing);
    return read && error->isEmpty();
}

bool MsiPackage::readDirectoryTable(LibmsiDatabase *db, MsiFolderPaths *folders, QString *error)
{
    bool read = MsiGlib::forEachRow(
        db, "SELECT `Directory`, `Directory_Parent`, `DefaultDir` FROM `Directory`", nullptr,
        [&](LibmsiRecord *row) {
            return folders->add(MsiGlib::text(row, 1), MsiGlib::text(row, 2), longName(MsiGlib::text(row, 3)), error) &&
                   !tooMany(int(folders->size()), "Directory", error);
        },
        error);
    return read && error->isEmpty();
}

bool MsiPackage::readComponentTable(LibmsiDatabase *db, MsiFolderPaths *folders, QHash<QString, QString> *components,
                                    QString *error)
{
    bool read = MsiGlib::forEachRow(
        db, "SELECT `Component`, `Directory_` FROM `Component`", nullptr,
        [&](LibmsiRecord *row) {
            QString path;
            if (!folders->resolve(MsiGlib::text(row, 2), &path, error))
                return false;
            components->insert(MsiGlib::text(row, 1), path);
            return !tooMany(int(components->size()), "Component", error);
        },
        error);
    return read && error->isEmpty();
}

bool MsiPackage::addFolders(const QList<FolderRow> &rows, const QHash<QString, QString> &components,
                            MsiFolderPaths *folders, QString *error)
{
    QSet<QString> declared;
    for (const FolderRow &row : rows) {
        QString path;
        if (!components.contains(row.component)) {
            *error = MsiText::make(
                QT_TRANSLATE_NOOP("MsiPackage", "The folder \"%1\" belongs to the unknown component \"%2\"."),
                {row.directory, row.component});
            return false;
        }
        if (!folders->resolve(row.directory, &path, error))
            return false;
        if (!declared.contains(path))
            fFolders.append(path);
        declared.insert(path);
    }
    return true;
}

bool MsiPackage::addFiles(const QList<FileRow> &rows, const QHash<QString, QString> &components,
                          MsiFolderPaths *folders, QString *error)
{
    QHash<QString, const FileRow *> targets; // by the path without case
    QSet<QString> keys;
    targets.reserve(rows.size());
    keys.reserve(rows.size());
    fFiles.reserve(rows.size());
    for (const FileRow &row : rows) {
        // Extraction names a file by its key: a second row of one key would leave one file unwritten.
        if (keys.contains(row.key)) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Two files have the key \"%1\"."), {row.key});
            return false;
        }
        keys.insert(row.key);
        auto component = components.constFind(row.component);
        if (component == components.constEnd()) {
            *error = MsiText::make(
                QT_TRANSLATE_NOOP("MsiPackage", "The file \"%1\" belongs to the unknown component \"%2\"."),
                {row.key, row.component});
            return false;
        }
        MsiPackageFile file;
        file.key = row.key;
        file.name = row.name;
        file.directory = *component;
        file.sequence = row.sequence;
        const QString path = file.relativePath();
        if (!folders->account(path, error))
            return false;
        // Packages often hold such pairs in components that exclusive conditions choose between;
        // every component is installed here, so both would be.
        const QString folded = withoutCase(path);
        if (const FileRow *other = targets.value(folded)) {
            if (other->component == row.component)
                *error = MsiText::make(
                    QT_TRANSLATE_NOOP("MsiPackage",
                                      "The files \"%1\" and \"%2\" of the component \"%3\" are both installed as "
                                      "\"%4\"."),
                    {other->key, row.key, row.component, path});
            else
                *error = MsiText::make(
                    QT_TRANSLATE_NOOP("MsiPackage",
                                      "The components \"%1\" and \"%2\" both install the file \"%3\"; the "
                                      "installer installs every component, whatever its condition, and cannot "
                                      "install both."),
                    {other->component, row.component, path});
            return false;
        }
        targets.insert(folded, &row);
        file.media = mediumOf(fMedia, file.sequence);
        fFiles.append(file);
    }
    // Package tools write the rows in that order already.
    auto bySequence = [](const MsiPackageFile &a, const MsiPackageFile &b) { return a.sequence < b.sequence; };
    if (!std::is_sorted(fFiles.cbegin(), fFiles.cend(), bySequence))
        std::stable_sort(fFiles.begin(), fFiles.end(), bySequence);
    return true;
}

namespace {

// The files travel as one block: per file a fixed record (the lengths of its key and name, its
// folder's index into the list of folders that travels beside it, its sequence and medium), then
// the key's and the name's UTF-16 text. It goes from one process of the program to another on the
// same machine, in that machine's byte order. Decoding tens of thousands of files string by string
// through the stream took longer than reading them from the tables.
struct FileRecord
{
    qint32 keyLength, nameLength, folder, sequence, media;
};

void appendText(QByteArray *block, const QString &text)
{
    block->append(reinterpret_cast<const char *>(text.constData()), text.size() * qsizetype(sizeof(QChar)));
}

// The text of the length at *at in the block, moved past; false when the block holds less.
bool takeText(const QByteArray &block, qsizetype *at, qint32 length, QString *text)
{
    const qsizetype bytes = qsizetype(length) * qsizetype(sizeof(QChar));
    if (length < 0 || bytes > block.size() - *at)
        return false;
    *text = QString(reinterpret_cast<const QChar *>(block.constData() + *at), length);
    *at += bytes;
    return true;
}

// A list of texts as the stream writes it, its count checked first: the stream's own reading
// reserves room for the count it reads, whatever it is, before it reads a single text.
void readTexts(QDataStream &in, QStringList *texts)
{
    texts->clear();
    quint32 count = 0;
    in >> count;
    // Each text takes its length at least.
    if (in.status() != QDataStream::Ok || !in.device() || count > in.device()->bytesAvailable() / 4) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    texts->reserve(count);
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i)
        in >> texts->emplace_back();
}

} // namespace

QDataStream &operator<<(QDataStream &out, const MsiPackage &package)
{
    QStringList folders;
    QHash<QString, qint32> folderIndex;
    QByteArray block;
    for (const MsiPackageFile &file : package.fFiles) {
        auto folder = folderIndex.constFind(file.directory);
        if (folder == folderIndex.constEnd()) {
            folder = folderIndex.insert(file.directory, qint32(folders.size()));
            folders.append(file.directory);
        }
        const FileRecord record{qint32(file.key.size()), qint32(file.name.size()), *folder, qint32(file.sequence),
                                qint32(file.media)};
        block.append(reinterpret_cast<const char *>(&record), sizeof record);
        appendText(&block, file.key);
        appendText(&block, file.name);
    }
    out << package.fProperties << qint64(package.fFiles.size()) << folders << block << qint64(package.fMedia.size());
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
    QStringList folders;
    QByteArray block;
    in >> package.fProperties >> count;
    readTexts(in, &folders);
    in >> block;
    checkCount();
    // The files of a folder share its name, as they did where the package was read.
    qsizetype at = 0;
    package.fFiles.reserve(in.status() == QDataStream::Ok ? qMin(count, block.size() / qsizetype(sizeof(FileRecord)))
                                                          : 0);
    for (qint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        FileRecord record;
        MsiPackageFile file;
        if (block.size() - at < qsizetype(sizeof record)) {
            in.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        memcpy(&record, block.constData() + at, sizeof record);
        at += sizeof record;
        if (record.folder < 0 || record.folder >= folders.size() ||
            !takeText(block, &at, record.keyLength, &file.key) ||
            !takeText(block, &at, record.nameLength, &file.name)) {
            in.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        file.directory = folders[record.folder];
        file.sequence = record.sequence;
        file.media = record.media;
        package.fFiles.append(std::move(file));
    }
    if (at != block.size())
        in.setStatus(QDataStream::ReadCorruptData);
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
    readTexts(in, &package.fFolders);
    in >> package.fDirectories;
    readTexts(in, &package.fLeftOut);
    for (const MsiPackageFile &file : package.fFiles) {
        if (file.media < -1 || file.media >= package.fMedia.size())
            in.setStatus(QDataStream::ReadCorruptData);
    }
    return in;
}

// paytool: builds a payload onto a stub file, lists it, unpacks it and rewrites its custom data,
// through TPayload as the setup program uses it. Messages go to standard error; the exit status is
// 0 on success, 1 on failure and 2 for a command line that cannot be used.
#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "payload/memmanage.h"
#include "payload/payload.h"
#include "payload/tpayload.h"
#include "platform/writeaside.h"

namespace {

const char kPackUsage[] =
    "  paytool pack OUT --stub FILE [--search DIRS] [--group NAME[:PATH[:PARENT]]]...\n"
    "               [--custom FILE] [--files-from LIST [--null]] FILE[@GROUP]...\n"
    "      Writes OUT: the stub FILE followed by the files and their directory. OUT is written\n"
    "      aside and renamed into place once complete: when pack fails, a file OUT that was\n"
    "      there before stays as it was, and the stub is never changed. A pack killed where\n"
    "      the file system has no unnamed files leaves \".OUT.PID.XXXXXX\" beside OUT; the next\n"
    "      pack, list or unpack of OUT removes it once process PID is gone.\n"
    "      --search DIRS   directories separated by \";\" in which the files are looked up\n"
    "                      (default \".\"); a file of a group with a PATH is also looked up in\n"
    "                      PATH, relative to the current directory, so run pack from the top of\n"
    "                      the tree\n"
    "      --group ...     declares a group: its directory PATH (relative, below the parent's\n"
    "                      directory when unpacking) and its PARENT, a group declared before\n"
    "      --custom FILE   the custom data area takes FILE's bytes\n"
    "      --files-from LIST  also the FILE[@GROUP] entries in the file LIST (\"-\": standard\n"
    "                      input), one a line, or ended by a zero byte with --null (find\n"
    "                      -print0); for products of more files than a command line holds\n"
    "      FILE[@GROUP]    a file by its relative path, which is also its name in the payload\n"
    "                      (at most 29 bytes); GROUP (after the last \"@\") defaults to \"default\".\n"
    "                      Each directory in the path gets a group of its own, named\n"
    "                      GROUP/DIRECTORY (just DIRECTORY for the default group), nested below\n"
    "                      GROUP, so that unpacking makes the directories again; a file in a\n"
    "                      directory is looked up below GROUP's directory in each search\n"
    "                      directory, then in the current directory\n";
const char kListUsage[] = "  paytool list PAYLOAD\n"
                          "      Shows the groups, the files, the custom data size and the total size.\n";
const char kUnpackUsage[] =
    "  paytool unpack [--clean] PAYLOAD DIR [NAME]\n"
    "      Unpacks everything, the group NAME or the file NAME below the existing directory DIR\n"
    "      and says how much it wrote. --clean then removes again what was unpacked, also when\n"
    "      unpacking failed part of the way. Files are written under their final names: an\n"
    "      unpack that was interrupted (killed, or the machine stopped) can leave files cut\n"
    "      short that look complete, so it must be repeated.\n";
const char kCleanUsage[] =
    "  paytool clean PAYLOAD DIR [NAME]\n"
    "      Removes what unpacking created below DIR. Only the process that unpacked knows what it\n"
    "      created, so on its own this removes nothing; use unpack --clean.\n";
const char kCustomUsage[] =
    "  paytool custom PAYLOAD [--set FILE]\n"
    "      Prints the custom data as text, or rewrites it in place with FILE's bytes (zero-filled\n"
    "      to the size of the area, which cannot grow).\n";
const char kHelpUsage[] = "  paytool --help | help [COMMAND] | COMMAND --help\n"
                          "      Shows this usage, or only that of the command.\n"
                          "  paytool --version\n";

// Room for texts in the payload's fixed fields: two bytes of each field stay spare.
constexpr int kNameBytes = 29;
constexpr int kPathBytes = 253;

enum Status { Success = 0, Failure = 1, UsageError = 2 };

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

int fail(const QString &message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "paytool: %s\n", message.toUtf8().constData());
    return Failure;
}

// "1 file", "2 files".
QString counted(qint64 count, const char *one, const char *many)
{
    return QString("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// The payload library reports its failures itself; the tool says each in a line of its own, after
// the context of the call under way where the message does not name what failed.
struct LibraryReports
{
    QString context;
    int count = 0;
};

LibraryReports &libraryReports()
{
    static LibraryReports reports;
    return reports;
}

void reportLibraryMessage(void *, int32_t, const char *text)
{
    QString message = QString::fromUtf8(text).trimmed();
    if (!message.isEmpty())
        message[0] = message[0].toLower();
    LibraryReports &reports = libraryReports();
    ++reports.count;
    fail(reports.context.isEmpty() ? message : reports.context + ": " + message);
}

// Starts library calls whose messages are said after the context ("": they name what failed).
void calling(const QString &context = QString())
{
    libraryReports() = {context, 0};
}

// A library call failed: what the library reported since calling() has been said; a result that it
// did not report is said in words after what failed.
int failAfter(uint32_t result, const QString &what)
{
    if (libraryReports().count > 0)
        return Failure;
    switch (result) {
    case PAYLOAD_NOT_FOUND:
        return fail(what + ": not found");
    case PAYLOAD_NOT_A_PAYLOAD:
        return fail(what + ": not a payload");
    case PAYLOAD_NOT_LOADED:
        return fail(what + ": no payload loaded");
    default:
        return fail(what);
    }
}

int usage(const QString &message)
{
    std::fprintf(stderr, "paytool: %s\n(paytool --help shows the usage)\n", message.toUtf8().constData());
    return UsageError;
}

QString quoted(const QString &text)
{
    return '"' + text + '"';
}

// Reports what is wrong with a relative path (UTF-8) that is to be stored in the payload, or ""
// when nothing is. Inside a payload "\" separates names, and unpacking refuses to leave its root.
QString relativePathProblem(QByteArrayView path, int maxBytes)
{
    if (path.isEmpty())
        return "is empty";
    if (path.size() > maxBytes)
        return QString("is longer than %1 bytes").arg(maxBytes);
    if (path.startsWith('/'))
        return "is not a relative path";
    if (path.contains('\\') || path.contains(':'))
        return "contains \"\\\" or \":\"";
    for (qsizetype start = 0; start <= path.size();) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0)
            end = path.size();
        if (path.sliced(start, end - start) == "..")
            return "contains \"..\"";
        start = end + 1;
    }
    return QString();
}

// Paths on the command line reach the library as text in which "\" is a separator.
bool osPathUsable(const QString &path, const char *what, int *status)
{
    if (path.isEmpty() || path.contains('\\')) {
        *status = usage(QString("%1 %2 is empty or contains \"\\\"").arg(what, quoted(path)));
        return false;
    }
    return true;
}

bool readWholeFile(const QString &path, QByteArray *bytes, int *status)
{
    QFile file(path);
    QFileInfo info(path);
    if (!info.isFile()) {
        *status = fail(QString("%1 is not a readable file").arg(quoted(path)));
        return false;
    }
    if (info.size() > INT32_MAX) {
        *status = fail(QString("%1 is too large for a custom data area").arg(quoted(path)));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *status = fail(QString("cannot read %1: %2").arg(quoted(path), file.errorString()));
        return false;
    }
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *status = fail(QString("cannot read %1: %2").arg(quoted(path), file.errorString()));
        return false;
    }
    return true;
}

// A block from the guarded allocator of size bytes (at least the bytes' length), zero-filled behind
// them, as TPayload takes custom data.
void *customBlock(const QByteArray &bytes, qsizetype size)
{
    void *block = memory_allocate(static_cast<uint32_t>(size));
    if (block && !bytes.isEmpty())
        std::memcpy(block, bytes.constData(), static_cast<size_t>(bytes.size()));
    return block;
}

// A pack that was killed where the file system has no unnamed files leaves its partial output
// beside its output; whatever next works on that output removes such leftovers whose writer is gone.
void removeStrandedPartials(const QString &path)
{
    const auto said = [](void *output, const char *name) {
        std::fflush(stdout);
        std::fprintf(stderr, "paytool: removed %s, left beside %s by a pack that was interrupted\n",
                     quoted(QString::fromUtf8(name)).toUtf8().constData(),
                     quoted(*static_cast<const QString *>(output)).toUtf8().constData());
    };
    crt_aside_sweep(path.toUtf8().constData(), said, const_cast<QString *>(&path));
}

bool loadPayload(TPayload &p, const QString &path, int *status)
{
    if (!osPathUsable(path, "payload", status))
        return false;
    removeStrandedPartials(path);
    if (!QFileInfo(path).isFile()) {
        *status = fail(QString("%1 is not a readable file").arg(quoted(path)));
        return false;
    }
    const QString reading = "cannot read the payload of " + quoted(path);
    calling(reading);
    if (!p.load(TStr(path))) {
        *status = p.lastResult() == PAYLOAD_NOT_A_PAYLOAD ? fail(QString("%1 holds no payload").arg(quoted(path)))
                                                          : failAfter(p.lastResult(), reading);
        return false;
    }
    return true;
}

// ---- pack ----

struct PackOptions
{
    QString output, stub, search = ".", custom, filesFrom;
    bool null = false;
    QStringList groups, files;
};

// The pack command line after parsing: OUT, the options and the FILE[@GROUP] entries.
int parsePack(const QCommandLineParser &parser, const QStringList &args, PackOptions *options)
{
    // OUT stands first, before any option.
    if (args.size() < 2 || args[1].startsWith("--"))
        return usage("pack needs the output file first");
    const QStringList positional = parser.positionalArguments();
    options->output = positional.value(0);
    options->files = positional.mid(1);
    // A value option given twice takes its last value.
    options->stub = parser.value("stub");
    options->search = parser.value("search");
    options->custom = parser.value("custom");
    options->filesFrom = parser.value("files-from");
    options->null = parser.isSet("null");
    options->groups = parser.values("group");
    if (options->stub.isEmpty())
        return usage("pack needs --stub FILE");
    if (options->files.isEmpty() && options->filesFrom.isEmpty())
        return usage("pack needs at least one file");
    if (options->null && options->filesFrom.isEmpty())
        return usage("--null applies to --files-from");
    if (options->search.split(';', Qt::SkipEmptyParts).isEmpty())
        return usage("--search names no directory");
    return Success;
}

// The stub as the library finds it: a path relative to the first directory of the search path, so
// that a stub anywhere (an absolute path, say) is found there and nowhere else.
bool stubAlongSearchPath(const PackOptions &options, QString *stub, int *status)
{
    const QFileInfo stubInfo(options.stub);
    if (!stubInfo.isFile()) {
        *status = fail(QString("stub %1 is not a readable file").arg(quoted(options.stub)));
        return false;
    }
    for (const QString &directory : options.search.split(';', Qt::SkipEmptyParts)) {
        const QFileInfo info(directory);
        if (!info.isDir())
            continue;
        *stub = QDir(info.canonicalFilePath()).relativeFilePath(stubInfo.canonicalFilePath());
        if (stub->contains('\\')) {
            *status = fail(QString("stub path %1 contains \"\\\"").arg(quoted(*stub)));
            return false;
        }
        return true;
    }
    *status = fail(QString("no directory of the search path %1 exists").arg(quoted(options.search)));
    return false;
}

// Whether files exist (as access(F_OK) tells), answered from one listing of their directory: the
// files of a directory mostly come one after another, and reading the directory once costs less
// than a lookup of each file, which the library makes again when it sizes the file. A directory is
// listed the first time it is asked about; one asked about again after another, one that cannot be
// read, and a name that the listing does not tell to be there for certain (a link, an entry of no
// known kind) are looked up name by name, so that the listings of a tree cost one pass over it.
class FileFinder
{
public:
    // Whether the name exists in the directory ("": the current directory).
    bool exists(const QByteArray &directory, const QByteArray &name)
    {
        if (directory != fDirectory || !fValid) {
            fDirectory = directory;
            fValid = true;
            fNames.clear();
            fState = fListedBefore.contains(directory) ? LookUp : list();
            fListedBefore.insert(directory);
        }
        if (fState == Missing)
            return false;
        const auto entry = fNames.constFind(name);
        if (fState == Listed && entry == fNames.constEnd())
            return false;
        if (fState == Listed && !entry.value())
            return true;
        const QByteArray path = directory.isEmpty() ? name : directory + '/' + name;
        return access(path.constData(), F_OK) == 0;
    }

private:
    enum State { Listed, Missing, LookUp };
    // A larger directory is not held in memory: its files are looked up one by one.
    static constexpr qsizetype kMostListed = 8192;

    // Reads the directory's names, each with whether it must still be looked up.
    State list()
    {
        const int fd = open(fDirectory.isEmpty() ? "." : fDirectory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT || errno == ENOTDIR ? Missing : LookUp;
        // Names are looked up in it only where it may be searched.
        struct stat status;
        DIR *dir = fstatat(fd, ".", &status, 0) == 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            close(fd);
            return LookUp;
        }
        errno = 0;
        const dirent *entry;
        while (fNames.size() <= kMostListed && (entry = readdir(dir)))
            fNames.insert(QByteArray(entry->d_name), entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN);
        const bool complete = errno == 0 && fNames.size() <= kMostListed;
        closedir(dir);
        if (!complete)
            fNames.clear();
        return complete ? Listed : LookUp;
    }

    QByteArray fDirectory;
    bool fValid = false;
    State fState = LookUp;
    QHash<QByteArray, bool> fNames;
    QSet<QByteArray> fListedBefore;
};

// The groups that pack has added: those declared with --group, those that files name and one for
// each directory of a file's path.
struct Groups
{
    struct Group
    {
        QString path, parent;
        bool forDirectory;
    };
    QHash<QString, Group> known;
    // The directory of the file added last, with its top group (as UTF-8), the directory that the
    // top group unpacks to and the group of the directory: the files of a directory mostly come one
    // after another, and then its groups are not looked at again. Nothing else is kept per
    // directory: the groups that known holds tell a directory met before.
    QByteArray lastTop, lastDirectory, lastTopDirectory;
    TStr lastGroupText;
    // The search directories as UTF-8; the same followed by the current directory (""); where each
    // group's files without a directory are looked up.
    QList<QByteArray> search, searchThenHere;
    QHash<QString, QList<QByteArray>> placesOf;
    FileFinder finder;
};

constexpr char kDefaultGroup[] = "default";

// The directory of a group as unpacking builds it: its parents' paths first. A group that was not
// added (the default group before any file named it) stands at the root.
QString groupDirectory(const Groups &groups, const QString &name)
{
    QStringList parts;
    // Parents are added before their children, so the walk ends.
    for (auto it = groups.known.constFind(name); it != groups.known.constEnd(); it = groups.known.constFind(it->parent))
        if (!it->path.isEmpty())
            parts.prepend(it->path);
    return parts.join('/');
}

// Gives each directory of a file's path its group, nested below the file's group top, so that
// unpacking makes the directories again: "DIR" and "DIR/SUB" for the default group, "GROUP/DIR" and
// "GROUP/DIR/SUB" for another. *group receives the group of the last directory.
bool addDirectoryGroups(TPayload &p, Groups &groups, const QString &top, const QString &directory, QString *group,
                        int *status)
{
    // A directory met before has its group, and the groups above it were placed and checked with it.
    const auto groupName = [&top](const QString &path) { return top == kDefaultGroup ? path : top + '/' + path; };
    const qsizetype slash = directory.lastIndexOf('/');
    const auto placed = groups.known.constFind(groupName(directory));
    if (placed != groups.known.constEnd() && placed->forDirectory && placed->path == directory.mid(slash + 1) &&
        placed->parent == (slash < 0 ? top : groupName(directory.left(slash))) && groups.known.contains(top)) {
        *group = placed.key();
        return true;
    }
    if (!groups.known.contains(top)) {
        // The file's group exists before its directories are placed below it.
        if (!p.addGroup(TStr(top), TStr(), TStr()) && p.lastResult() != PAYLOAD_DUPLICATE) {
            *status = failAfter(p.lastResult(), "cannot add group " + quoted(top));
            return false;
        }
        groups.known.insert(top, {QString(), QString(), false});
    }
    QString parent = top;
    const QStringList names = directory.split('/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString path = names.mid(0, i + 1).join('/');
        const QString name = groupName(path);
        if (name.toUtf8().size() > kNameBytes) {
            *status = usage(QString("the group of directory %1 would be named %2, longer than %3 bytes")
                                .arg(quoted(path), quoted(name))
                                .arg(kNameBytes));
            return false;
        }
        const auto it = groups.known.constFind(name);
        if (it != groups.known.constEnd()) {
            if (!it->forDirectory || it->path != names[i] || it->parent != parent) {
                *status = usage(QString("the group of directory %1 would be named %2, which another group has")
                                    .arg(quoted(path), quoted(name)));
                return false;
            }
        } else {
            if (!p.addGroup(TStr(name), TStr(names[i]), TStr(parent))) {
                *status = failAfter(p.lastResult(), "cannot add group " + quoted(name));
                return false;
            }
            groups.known.insert(name, {names[i], parent, true});
        }
        parent = name;
    }
    *group = parent;
    return true;
}

// Whether one of the places (directories; "" the current one) holds the path below it; else says
// where the file was looked for, so that a missing file is named before anything is written.
bool foundInPlaces(Groups &groups, const QList<QByteArray> &places, const QByteArray &below, const QByteArray &file,
                   int *status)
{
    const qsizetype slash = below.lastIndexOf('/');
    const QByteArray belowDirectory = slash < 0 ? QByteArray() : below.left(slash);
    const QByteArray name = below.mid(slash + 1);
    for (const QByteArray &place : places) {
        const QByteArray directory = place.isEmpty()            ? belowDirectory
                                     : belowDirectory.isEmpty() ? place
                                                                : place + '/' + belowDirectory;
        if (groups.finder.exists(directory, name))
            return true;
    }
    QStringList looked;
    for (const QByteArray &place : places)
        looked << quoted(QString::fromUtf8(place.isEmpty() ? below : place + '/' + below));
    *status = fail(QString("cannot find %1; looked for %2").arg(quoted(QString::fromUtf8(file)), looked.join(", ")));
    return false;
}

// A file in a directory is looked up below its group's directory: in each search directory, then
// in the current one. Where none holds it, the library would go on to look for its bare name
// elsewhere and could take another file of that name, so the file must be found here.
bool foundBelowGroup(Groups &groups, const QByteArray &topDirectory, const QByteArray &file, int *status)
{
    const QByteArray below = topDirectory.isEmpty() ? file : topDirectory + '/' + file;
    return foundInPlaces(groups, groups.searchThenHere, below, file, status);
}

// A file without a directory is looked up where the library looks for it: below its group's
// directory (in each search directory, then in the current one) when the group has a parent, then
// in each search directory, then in the group's path.
bool foundForGroup(Groups &groups, const QString &group, const QByteArray &file, int *status)
{
    auto places = groups.placesOf.constFind(group);
    if (places == groups.placesOf.constEnd()) {
        QList<QByteArray> list;
        const auto known = groups.known.constFind(group);
        if (known != groups.known.constEnd() && !known->parent.isEmpty()) {
            const QByteArray directory = groupDirectory(groups, group).toUtf8();
            for (const QByteArray &place : std::as_const(groups.searchThenHere))
                list << (place.isEmpty() ? directory : place + '/' + directory);
        }
        list << groups.search;
        if (known != groups.known.constEnd() && !known->path.isEmpty())
            list << known->path.toUtf8();
        places = groups.placesOf.insert(group, list);
    }
    return foundInPlaces(groups, *places, file, file, status);
}

// A text as the library keeps it, made from its UTF-8 form (cheaper than from UTF-16).
TStr utf8Text(const QByteArray &bytes)
{
    return TStr(bytes.constData(), static_cast<long>(bytes.size()), STR_UTF8);
}

// Says why a file could not be added: 2 for a name given twice, else 1.
int addFileFailure(const TPayload &p, const QByteArray &file)
{
    return p.lastResult() == PAYLOAD_DUPLICATE
               ? usage(QString("file %1 is given twice").arg(quoted(QString::fromUtf8(file))))
               : failAfter(p.lastResult(), "cannot add file " + quoted(QString::fromUtf8(file)));
}

// Adds one FILE[@GROUP] entry (UTF-8), with the groups of its directories. The entry is worked on
// as the bytes that the library stores; texts are made of it only for its directory's groups and
// for messages.
bool addFileEntry(TPayload &p, Groups &groups, const QByteArray &item, int *status)
{
    const qsizetype at = item.lastIndexOf('@');
    const QByteArray fileText = at < 0 ? item : item.left(at);
    const QByteArrayView groupBytes = at < 0 ? QByteArrayView() : QByteArrayView(item).sliced(at + 1);
    const QString problem = relativePathProblem(fileText, kNameBytes);
    if (!problem.isEmpty()) {
        *status = usage(QString("file %1 %2").arg(quoted(QString::fromUtf8(fileText)), problem));
        return false;
    }
    for (qsizetype start = 0; start <= fileText.size();) {
        qsizetype end = fileText.indexOf('/', start);
        if (end < 0)
            end = fileText.size();
        if (end == start || QByteArrayView(fileText).sliced(start, end - start) == ".") {
            *status = usage(
                QString("file %1 has an empty or \".\" name in its path").arg(quoted(QString::fromUtf8(fileText))));
            return false;
        }
        start = end + 1;
    }
    if (at >= 0 && (groupBytes.isEmpty() || groupBytes.size() > kNameBytes)) {
        *status = usage(QString("group of %1 is empty or longer than %2 bytes")
                            .arg(quoted(QString::fromUtf8(item)))
                            .arg(kNameBytes));
        return false;
    }
    const qsizetype slash = fileText.lastIndexOf('/');
    const QByteArrayView topText = groupBytes.isEmpty() ? QByteArrayView(kDefaultGroup) : groupBytes;
    if (slash >= 0) {
        const QByteArrayView directory = QByteArrayView(fileText).first(slash);
        if (topText != groups.lastTop || directory != groups.lastDirectory) {
            const QString top = QString::fromUtf8(topText);
            QString group;
            if (!addDirectoryGroups(p, groups, top, QString::fromUtf8(directory), &group, status))
                return false;
            groups.lastTop = topText.toByteArray();
            groups.lastDirectory = directory.toByteArray();
            groups.lastTopDirectory = groupDirectory(groups, top).toUtf8();
            groups.lastGroupText = utf8Text(group.toUtf8());
        }
        if (!foundBelowGroup(groups, groups.lastTopDirectory, fileText, status))
            return false;
        if (!p.addFile(utf8Text(fileText), utf8Text(fileText.mid(slash + 1)), groups.lastGroupText)) {
            *status = addFileFailure(p, fileText);
            return false;
        }
        return true;
    }
    const QString group = QString::fromUtf8(groupBytes);
    if (!foundForGroup(groups, group.isEmpty() ? QString(kDefaultGroup) : group, fileText, status))
        return false;
    if (!p.addFile(utf8Text(fileText), utf8Text(fileText), utf8Text(groupBytes.toByteArray()))) {
        *status = addFileFailure(p, fileText);
        return false;
    }
    // A group that a file names is made when it is missing, with no path (a file in a directory
    // has its directory's group, made with the directory).
    const QString named = group.isEmpty() ? QString(kDefaultGroup) : group;
    if (!groups.known.contains(named))
        groups.known.insert(named, {QString(), QString(), false});
    return true;
}

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The entries of a list file, read one at a time so that a list of any length costs no more memory
// than its longest entry: lines, or entries that a zero byte ends.
class EntryList
{
public:
    EntryList() = default;
    EntryList(const EntryList &) = delete;
    EntryList &operator=(const EntryList &) = delete;
    ~EntryList()
    {
        if (fIn && fIn != stdin)
            std::fclose(fIn);
        std::free(fLine);
    }

    // path "-" reads standard input.
    bool open(const QString &path, bool null, int *status)
    {
        fPath = path;
        fEnd = null ? '\0' : '\n';
        fIn = path == "-" ? stdin : std::fopen(path.toUtf8().constData(), "rb");
        if (!fIn)
            *status = fail(
                QString("cannot read the list %1: %2").arg(quoted(path), QString::fromLocal8Bit(std::strerror(errno))));
        return fIn != nullptr;
    }

    // The next entry that is not empty, as UTF-8; false at the end (*status stays) or after a
    // failure.
    bool next(QByteArray *entry, int *status)
    {
        ssize_t length;
        while ((length = getdelim(&fLine, &fRoom, fEnd, fIn)) >= 0) {
            ++fNumber;
            if (length > 0 && fLine[length - 1] == fEnd)
                --length;
            if (length == 0)
                continue;
            *entry = QByteArray(fLine, length);
            if (entry->contains('\0') || (!isAscii(*entry) && QString::fromUtf8(*entry).toUtf8() != *entry)) {
                *status = usage(QString("entry %1 of %2 is not UTF-8 text").arg(fNumber).arg(quoted(fPath)));
                return false;
            }
            return true;
        }
        if (std::ferror(fIn))
            *status = fail(QString("cannot read the list %1").arg(quoted(fPath)));
        return false;
    }

private:
    QString fPath;
    FILE *fIn = nullptr;
    char *fLine = nullptr;
    size_t fRoom = 0;
    char fEnd = '\n';
    long fNumber = 0;
};

int pack(const QCommandLineParser &parser, const QStringList &args)
{
    PackOptions options;
    int status = parsePack(parser, args, &options);
    if (status != Success)
        return status;
    if (!osPathUsable(options.output, "output", &status) || !osPathUsable(options.stub, "stub", &status))
        return status;

    TPayload p;
    Groups groups;
    for (const QString &item : options.groups) {
        const QStringList parts = item.split(':');
        const QString name = parts.value(0), path = parts.value(1), parent = parts.value(2);
        if (parts.size() > 3 || name.isEmpty())
            return usage(QString("group %1 is not NAME[:PATH[:PARENT]]").arg(quoted(item)));
        if (name.toUtf8().size() > kNameBytes)
            return usage(QString("group name %1 is longer than %2 bytes").arg(quoted(name)).arg(kNameBytes));
        const QString problem = path.isEmpty() ? QString() : relativePathProblem(path.toUtf8(), kPathBytes);
        if (!problem.isEmpty())
            return usage(QString("group path %1 %2").arg(quoted(path), problem));
        if (!parent.isEmpty() && !groups.known.contains(parent))
            return usage(
                QString("parent %1 of group %2 is not a group declared before it").arg(quoted(parent), quoted(name)));
        if (!p.addGroup(TStr(name), TStr(path), TStr(parent)))
            return p.lastResult() == PAYLOAD_DUPLICATE ? usage(QString("group %1 is declared twice").arg(quoted(name)))
                                                       : failAfter(p.lastResult(), "cannot add group " + quoted(name));
        groups.known.insert(name, {path, parent, false});
    }

    for (const QString &searched : options.search.split(';', Qt::SkipEmptyParts))
        groups.search << searched.toUtf8();
    groups.searchThenHere = groups.search;
    groups.searchThenHere << QByteArray();
    for (const QString &item : options.files)
        if (!addFileEntry(p, groups, item.toUtf8(), &status))
            return status;
    if (!options.filesFrom.isEmpty()) {
        EntryList list;
        if (!list.open(options.filesFrom, options.null, &status))
            return status;
        bool added = !options.files.isEmpty();
        QByteArray item;
        while (list.next(&item, &status)) {
            if (!addFileEntry(p, groups, item, &status))
                return status;
            added = true;
        }
        if (status != Success)
            return status;
        if (!added)
            return usage("pack needs at least one file; " + quoted(options.filesFrom) + " names none");
    }

    if (!options.custom.isEmpty()) {
        QByteArray bytes;
        if (!readWholeFile(options.custom, &bytes, &status))
            return status;
        if (!bytes.isEmpty()) {
            void *block = customBlock(bytes, bytes.size());
            if (!block || !p.SetCustomData(block, static_cast<long>(bytes.size())))
                return fail("cannot hold the custom data in memory");
        }
    }

    QString stub;
    if (!stubAlongSearchPath(options, &stub, &status))
        return status;
    const QFileInfo outputInfo(options.output);
    if (outputInfo.exists() && outputInfo.canonicalFilePath() == QFileInfo(options.stub).canonicalFilePath())
        return usage("the output must not be the stub itself");
    p.setStubFile(TStr(stub));
    p.setSearchPath(TStr(options.search));
    removeStrandedPartials(options.output);
    // The library writes aside: a failure leaves OUT as it was. Its messages name the paths.
    calling();
    if (!p.package(TStr(options.output)))
        return failAfter(p.lastResult(), "cannot write " + quoted(options.output));
    // The result runs as the stub did.
    if (!QFile::setPermissions(options.output, QFileInfo(options.stub).permissions()))
        return fail("cannot give " + quoted(options.output) + " the stub's permissions");

    // What was packed, as packaging left it in the records: reading the output back would cost as
    // much as writing its directory did. Every file's bytes count in its group's total.
    qint64 dataSize = 0;
    p.forEachGroup([&dataSize](const TPayload::Group &g) { dataSize += g.size; });
    void *data = nullptr;
    long customSize = 0;
    p.customData(&data, &customSize);
    print(QString("packed %1 in %2 (%3, %4 of custom data) onto %5: %6\n")
              .arg(counted(p.fileCount(), "file", "files"), counted(p.groupCount(), "group", "groups"),
                   counted(dataSize, "byte", "bytes"), counted(customSize, "byte", "bytes"), quoted(options.stub),
                   quoted(options.output)));
    return Success;
}

// ---- list ----

int list(const QCommandLineParser &parser, const QStringList &)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage("list takes one payload");
    TPayload p;
    int status;
    if (!loadPayload(p, positional[0], &status))
        return status;

    // One record at a time: a listing holds no copy of the directory.
    print(QString("groups (%1):\n").arg(p.groupCount()));
    p.forEachGroup([](const TPayload::Group &g) {
        QString line = QString("  %1  path %2").arg(QString(g.name), quoted(g.path));
        if (!g.parent.isEmpty())
            line += "  parent " + QString(g.parent);
        print(line +
              QString("  %1  %2\n").arg(counted(g.fileCount, "file", "files"), counted(g.size, "byte", "bytes")));
    });
    print(QString("files (%1):\n").arg(p.fileCount()));
    p.forEachFile([](const TPayload::File &f) {
        QString line = QString("  %1  group %2").arg(QString(f.name), QString(f.group));
        if (f.source != f.name)
            line += "  path " + quoted(f.source);
        print(line + "  " + counted(f.size, "byte", "bytes") + "\n");
    });
    void *data = nullptr;
    long customSize = 0;
    p.customData(&data, &customSize);
    print("custom data: " + counted(customSize, "byte", "bytes") + "\n");
    print("total size: " + counted(p.size(TStr()), "byte", "bytes") + "\n");
    return Success;
}

// ---- unpack and clean ----

// What a directory holds, one relative path a line, directories marked with "/".
void showTree(const QString &directory)
{
    QStringList entries;
    const QDir base(QFileInfo(directory).absoluteFilePath());
    QDirIterator it(base.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << base.relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? "/" : "");
    }
    entries.sort();
    print(QString("%1 holds %2\n")
              .arg(quoted(directory),
                   entries.isEmpty() ? QString("nothing") : counted(entries.size(), "entry:", "entries:")));
    for (const QString &entry : entries)
        print("  " + entry + "\n");
}

int unpackOrClean(const QCommandLineParser &parser, const QStringList &args, bool unpacking)
{
    const QStringList positional = parser.positionalArguments();
    const bool thenClean = unpacking && parser.isSet("clean");
    if (positional.size() < 2 || positional.size() > 3)
        return usage(QString("%1 takes a payload, a directory and an optional name").arg(args[0]));
    const QString &directory = positional[1];
    const QString name = positional.value(2);
    int status;
    if (!osPathUsable(directory, "directory", &status))
        return status;
    if (!QFileInfo(directory).isDir())
        return fail(QString("%1 is not an existing directory").arg(quoted(directory)));
    TPayload p;
    if (!loadPayload(p, positional[0], &status))
        return status;

    const QString cleaning = "cannot clean " + quoted(directory);
    if (!unpacking) {
        calling(cleaning);
        p.clean(TStr(name), TStr(directory));
        std::fprintf(stderr, "paytool: clean removes only what this process unpacked (see unpack --clean)\n");
        showTree(directory);
        return Success;
    }
    int result = Success;
    calling(); // the messages name the paths
    if (!p.unpack(TStr(name), TStr(directory))) {
        if (p.lastResult() == PAYLOAD_NOT_FOUND)
            return fail(QString("the payload has no file or group named %1").arg(quoted(name)));
        result = failAfter(p.lastResult(), "cannot unpack into " + quoted(directory));
    } else {
        // What was unpacked, as the payload's directory tells it: walking the output again would
        // cost as much as writing it did.
        const QString files = name.isEmpty() ? counted(p.fileCount(), "file", "files") + ", " : QString();
        print(QString("unpacked %1 into %2: %3%4\n")
                  .arg(name.isEmpty() ? QString("everything") : quoted(name), quoted(directory), files,
                       counted(p.size(TStr(name)), "byte", "bytes")));
    }
    if (thenClean) {
        // Also after a failure: what the failed run made is known only to this process. No root:
        // clean works below the root that unpack was given.
        calling(cleaning);
        if (!p.clean(TStr(name), TStr()))
            return failAfter(p.lastResult(), cleaning);
        print("cleaned what was unpacked\n");
        showTree(directory);
    }
    return result;
}

// ---- custom ----

int custom(const QCommandLineParser &parser, const QStringList &)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return usage("custom takes one payload");
    const QString payloadPath = positional.value(0), setFrom = parser.value("set");
    if (payloadPath.isEmpty())
        return usage("custom needs a payload");
    TPayload p;
    int status;
    if (!loadPayload(p, payloadPath, &status))
        return status;

    void *data = nullptr;
    long area = 0;
    p.customData(&data, &area);
    if (setFrom.isEmpty()) {
        // An area that begins with a zero byte (all zero, as a rule) holds no text.
        const TStr text = p.customDataString();
        if (!text.isEmpty())
            print(QString(text.ascii()) + "\n");
        else
            std::fprintf(stderr, "paytool: %s has no custom data\n", quoted(payloadPath).toUtf8().constData());
        return Success;
    }

    QByteArray bytes;
    if (!readWholeFile(setFrom, &bytes, &status))
        return status;
    if (bytes.size() > area)
        return fail(QString("%1 holds %2 bytes; the custom data area of %3 holds %4")
                        .arg(quoted(setFrom))
                        .arg(bytes.size())
                        .arg(quoted(payloadPath))
                        .arg(area));
    if (area == 0)
        return Success; // nothing to write into an area of no bytes
    // The whole area is rewritten, so nothing of the earlier data stays behind the new bytes.
    void *block = customBlock(bytes, area);
    if (!block || !p.SetCustomData(block, area))
        return fail("cannot hold the custom data in memory");
    const QString rewriting = "cannot rewrite the custom data of " + quoted(payloadPath);
    calling(rewriting);
    const uint32_t result = p.updateCustomData(TStr(payloadPath));
    if (result != PAYLOAD_OK)
        return failAfter(result, rewriting);
    print(QString("custom data of %1 rewritten with %2 of %3\n")
              .arg(quoted(payloadPath), counted(bytes.size(), "byte", "bytes"), quoted(setFrom)));
    return Success;
}

int unpack(const QCommandLineParser &parser, const QStringList &args)
{
    return unpackOrClean(parser, args, true);
}

int clean(const QCommandLineParser &parser, const QStringList &args)
{
    return unpackOrClean(parser, args, false);
}

// ---- commands ----

// A command: its name, its part of the usage text, its options, and what runs it with the parsed
// command line and the arguments as given (the command first).
struct Command
{
    const char *name;
    const char *usage;
    QList<QCommandLineOption> options;
    int (*run)(const QCommandLineParser &parser, const QStringList &args);
};

// An option that takes a value. The usage text describes the options, so the parser keeps no
// description; the value name is what a complaint about a missing value calls it.
QCommandLineOption valueOption(const QString &name, const QString &defaultValue = QString(),
                               const QString &valueName = "a value")
{
    return QCommandLineOption(name, QString(), valueName, defaultValue);
}

const QList<Command> &commands()
{
    static const QList<Command> table = {
        {"pack",
         kPackUsage,
         {valueOption("stub"), valueOption("search", "."), valueOption("group"), valueOption("custom"),
          valueOption("files-from"), QCommandLineOption("null")},
         pack},
        {"list", kListUsage, {}, list},
        {"unpack", kUnpackUsage, {QCommandLineOption("clean")}, unpack},
        {"clean", kCleanUsage, {}, clean},
        {"custom", kCustomUsage, {valueOption("set", QString(), "a file")}, custom},
    };
    return table;
}

// The whole usage, or only a command's part of it.
int showUsage(const char *commandUsage = nullptr)
{
    std::fputs("usage:\n", stdout);
    if (commandUsage) {
        std::fputs(commandUsage, stdout);
        return Success;
    }
    for (const Command &command : commands())
        std::fputs(command.usage, stdout);
    std::fputs(kHelpUsage, stdout);
    return Success;
}

const Command *findCommand(const QString &name)
{
    for (const Command &command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

// The parser's complaint in the words of the usage text, naming the argument as it was given.
int parseFailure(const QCommandLineParser &parser, const Command &command, const QStringList &args)
{
    for (const QCommandLineOption &option : command.options)
        if (!option.valueName().isEmpty() && args.last() == "--" + option.names().constFirst())
            return usage(args.last() + " needs " + option.valueName());
    const QStringList unknown = parser.unknownOptionNames();
    for (const QString &arg : args) {
        if (!arg.startsWith('-'))
            continue;
        const QString name = arg.mid(arg.startsWith("--") ? 2 : 1).section('=', 0, 0);
        const auto isFlag = [&name](const QCommandLineOption &option) {
            return option.valueName().isEmpty() && option.names().contains(name);
        };
        const bool flagWithValue =
            arg.contains('=') && std::any_of(command.options.begin(), command.options.end(), isFlag);
        if ((!unknown.isEmpty() && name == unknown.constFirst()) || flagWithValue)
            return usage("unknown option " + arg);
    }
    return usage(parser.errorText());
}

// Options may stand anywhere among the positional arguments, which keep their order; "--" ends the
// options. A word after a single dash is a long option as well ("-help").
int runCommand(const Command &command, const QStringList &args)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    parser.addOption(help);
    parser.addOptions(command.options);
    const bool parsed = parser.parse(QStringList{QString("paytool ") + command.name} + args.mid(1));
    if (parser.isSet(help))
        return showUsage(command.usage);
    if (!parsed)
        return parseFailure(parser, command, args);
    return command.run(parser, args);
}

// "help", "help COMMAND" (and the same with --help or -h).
int help(const QStringList &args)
{
    if (args.size() > 2)
        return usage("help takes one command");
    if (args.size() == 1)
        return showUsage();
    const Command *command = findCommand(args[1]);
    return command ? showUsage(command->usage) : usage("unknown command " + quoted(args[1]));
}

} // namespace

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails with EFBIG instead of ending the process, so the library
    // reports the failure and pack removes its partial output.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        // Paths reach the library as UTF-8; bytes that are not UTF-8 would not come back unchanged.
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg.toUtf8() != QByteArray(argv[i]))
            return usage(QString("argument %1 is not UTF-8 text").arg(i));
        args << arg;
    }
    if (args.isEmpty())
        return usage("no command given");
    payload_set_message_sink(reportLibraryMessage, nullptr);
    const QString &command = args[0];
    if (command == "--help" || command == "-h" || command == "help")
        return help(args);
    if (command == "--version") {
        print(QString("paytool %1\n").arg(PAYTOOL_VERSION));
        return Success;
    }
    const Command *known = findCommand(command);
    if (known)
        return runCommand(*known, args);
    return usage((command.startsWith('-') ? "unknown option " : "unknown command ") + quoted(command));
}

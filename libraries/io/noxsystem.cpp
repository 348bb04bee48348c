/*
 * Gathers stateless helpers that mostly wrap Kernel calls (environment expansion, disk space, the
 * system and temporary directories, the command line) and Qt's file and string classes; no call
 * keeps state for the next one. Disk-space readings come from Kernel::diskSpace and are either
 * scaled into saturated 32-bit unit counts or handed out as doubles. The writability helpers probe
 * the file system by creating entries and then removing them. The time helpers turn Qt moments
 * into counts of 100 ns ticks since 1601.
 */
#include "io/noxsystem.h"

#include <QChar>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>

#include "platform/kernel.h"

Q_LOGGING_CATEGORY(noxTraceCategory, "kavix.trace", QtInfoMsg)

void noxTrace(const QString &message)
{
    // noquote() keeps QDebug from wrapping the QString in quotes and escaping it.
    qCDebug(noxTraceCategory).noquote() << message;
}

QString noxStripWhiteSpace(const QString &text, int flags)
{
    // Flag 2 is tested first, so flags 3 removes every run instead of collapsing it: "a  b" gives
    // "ab".
    if (flags & 2) {
        // Unicode white space, as QChar::isSpace sees it, not only the ASCII kinds.
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
        // The copy is needed because remove() changes the string in place and text is const.
        return QString(text).remove(whiteSpace);
    }
    if (flags & 1)
        return text.simplified();
    return text;
}

QString noxExpandEnvironment(const QString &text)
{
    // The expansion had to fit a buffer of 1024 characters, its terminator included.
    constexpr qsizetype longest = 1023;
    QString expanded = Kernel::expandEnvironment(text);
    // A 1024-character expansion is not truncated: the original, unexpanded text comes back
    // instead.
    return expanded.size() > longest ? text : expanded;
}

quint32 noxDiskFreeBytes(quint64 bytes, long unit)
{
    // A zero unit would divide by zero, and a negative one would become a huge unsigned divisor.
    if (unit <= 0)
        return 0;
    quint64 units = bytes / quint64(unit);
    // For example, 10 GiB with a unit of 1024 gives 10485760, while 2^43 bytes with a unit of 1
    // saturates at 0xFFFFFFFF.
    return units > std::numeric_limits<quint32>::max() ? std::numeric_limits<quint32>::max() : quint32(units);
}

quint32 noxDiskFree(const QString &path, long unit)
{
    quint64 available = 0;
    if (!Kernel::diskSpace(path, &available, nullptr))
        return 0;
    return noxDiskFreeBytes(available, unit);
}

bool noxDiskSpace(const QString &path, double *freeBytes, double *totalBytes)
{
    quint64 available = 0;
    quint64 total = 0;
    // On failure the out-parameters are left untouched, so callers keep the values they started
    // with.
    if (!Kernel::diskSpace(path, &available, &total))
        return false;
    if (freeBytes)
        *freeBytes = double(available);
    if (totalBytes)
        *totalBytes = double(total);
    return true;
}

QString noxSystemDirectory()
{
    QString directory = Kernel::systemDirectory();
    // An empty answer becomes a null string without asking volumeOf.
    return directory.isEmpty() ? QString() : Kernel::volumeOf(directory);
}

QString noxTempDirectory()
{
    QString directory = Kernel::tempDirectory();
    return directory.isEmpty() ? QString() : Kernel::volumeOf(directory);
}

QString noxCommandLineArgs(int index)
{
    QStringList arguments = Kernel::commandLine();
    // The bounds check comes first because QStringList::at() must not be given an index outside
    // the list.
    if (index < 0 || index >= arguments.size())
        return QString();
    return arguments.at(index);
}

bool noxIsValidPath(const QString &path)
{
    Q_UNUSED(path);
    return true;
}

bool noxIsWritableFile(const QString &path, bool keep)
{
    if (path.isEmpty())
        return false;
    QFileInfo info(path);
    // An existing entry is judged by its permissions alone, without opening it.
    if (info.exists())
        return info.isWritable();
    // NewOnly: never truncate (and then remove) a file that appeared since the check, nor write
    // through a dangling link.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    // With keep, an empty file is left behind.
    if (!keep)
        file.remove();
    return true;
}

bool noxIsWritableDir(const QString &path, bool keep)
{
    if (path.isEmpty())
        return false;
    QFileInfo info(path);
    if (info.exists())
        return info.isWritable();
    // QDir::mkdir does not create parents, so a path whose parent is missing gives false.
    QDir parent(info.absolutePath());
    QString name = info.fileName();
    // A path ending in "/" has an empty fileName() and is refused here.
    if (name.isEmpty() || !parent.mkdir(name))
        return false;
    if (!keep)
        parent.rmdir(name);
    return true;
}

bool noxIsDirEmpty(const QDir &dir)
{
    // Hidden and system entries (dot files, sockets, dangling links) make a directory non-empty.
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

namespace {

// A name is taken by anything at that path, a dangling symbolic link included.
bool pathTaken(const QString &path)
{
    QFileInfo info(path);
    // exists() follows a link and is false for a dangling one; isSymLink() reports the link
    // itself.
    return info.exists() || info.isSymLink();
}

} // namespace

bool noxUniqueFileName(const QString &dir, QString &name, const QString &pattern, int &counter, int max)
{
    QDir directory(dir);
    // An empty dir is refused because QDir("") would stand for the current directory.
    if (dir.isEmpty() || !directory.exists())
        return false;
    while (counter <= max) {
        // For example, with name "log.txt", pattern "log%1.txt" and counter 0, "log.txt" is tried
        // first, then "log1.txt". With an empty name, counter 0 tries "log0.txt".
        QString candidate = counter == 0 && !name.isEmpty()
                                ? name
                                : QString(pattern).replace(QLatin1String("%1"), QString::number(counter));
        // An empty candidate, from an empty pattern, counts as taken, so an empty name is never
        // returned.
        bool taken = candidate.isEmpty() || pathTaken(directory.absoluteFilePath(candidate));
        // Raising the counter past INT_MAX would overflow, and with max equal to INT_MAX the loop
        // test would never end it; this counter value therefore decides alone.
        if (counter == std::numeric_limits<int>::max()) {
            // No further counter value exists: this candidate is the last one.
            if (taken)
                return false;
            name = candidate;
            return true;
        }
        // The counter is raised on success too, so a later call continues after the name found.
        ++counter;
        if (!taken) {
            name = candidate;
            return true;
        }
    }
    return false;
}

bool noxSamePath(const QString &a, const QString &b)
{
    // No "." or ".." is resolved: "a/./b" and "a/b" differ.
    return a.toLower().replace(u'\\', u'/') == b.toLower().replace(u'\\', u'/');
}

QStringList noxSplitArguments(const QString &text)
{
    enum class State { Between, Word, Quoted };
    QStringList arguments;
    QString word;
    State state = State::Between;
    auto endWord = [&] {
        if (!word.isEmpty())
            arguments.append(word);
        word.clear();
        state = State::Between;
    };
    for (QChar c : text) {
        bool blank = c == u' ' || c == u'\t';
        bool quote = c == u'"';
        switch (state) {
        case State::Between:
            // A quote opens a quoted word only between words; inside an unquoted word it stays a
            // character, so a"b gives a"b.
            if (quote) {
                state = State::Quoted;
            } else if (!blank) {
                word += c;
                state = State::Word;
            }
            break;
        case State::Word:
            if (blank)
                endWord();
            else
                word += c;
            break;
        case State::Quoted:
            // The closing quote ends the word at once: "ab"cd gives ab and cd. An empty pair ""
            // adds nothing, because endWord drops empty words.
            if (quote)
                endWord();
            else
                word += c;
            break;
        }
    }
    // An unclosed quote still yields its text: "a b gives the one argument a b.
    if (!word.isEmpty())
        arguments.append(word);
    return arguments;
}

bool noxMakePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // cleanPath collapses ".", ".." and doubled separators, so the loop below compares clean
    // paths.
    QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    if (absolute == QLatin1String("/"))
        return false;
    // The missing directories from the deepest up to the first one whose parent exists.
    QStringList missing;
    // prepend puts the shallowest level first, so each mkdir's parent already exists. For /a/b/c
    // with only /a existing, the list is /a/b, then /a/b/c.
    for (QString at = absolute; at != QLatin1String("/") && !QFileInfo(at).isDir(); at = QFileInfo(at).path())
        missing.prepend(at);
    bool made = false;
    for (const QString &directory : std::as_const(missing)) {
        QFileInfo info(directory);
        // The result returned is that of the last level, the target itself.
        made = QDir(info.path()).mkdir(info.fileName());
    }
    return made;
}

QString noxWrapText(const QString &text, unsigned width)
{
    QString result;
    QString word;
    quint64 lineLength = 0;
    for (QChar c : text) {
        switch (c.category()) {
        case QChar::Separator_Space:
            // The line so far plus the pending word is compared with width; at or over it, the
            // word starts a new line counted as the word and its space. With width 10 and "hello
            // world foo ", hello leaves a length of 6, world (6+5=11) wraps and leaves 6, and foo
            // (6+3=9) stays and leaves 10.
            if (lineLength + quint64(word.size()) >= width) {
                result += u'\n';
                lineLength = quint64(word.size()) + 1;
            } else {
                lineLength += quint64(word.size()) + 1;
            }
            result += word;
            result += c;
            word.clear();
            break;
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        // Control characters such as tab and newline force a break; the character itself is
        // replaced by "\n".
        case QChar::Other_Control:
            result += word;
            word.clear();
            result += u'\n';
            lineLength = 0;
            break;
        default:
            word += c;
            break;
        }
    }
    if (!word.isEmpty()) {
        // The last word gets the same width test, but no trailing space.
        if (lineLength + quint64(word.size()) >= width)
            result += u'\n';
        result += word;
    }
    return result;
}

QString noxRegionName(int region)
{
    switch (region) {
    case -1:
        return QStringLiteral("beta");
    case 1:
        return QStringLiteral("americas");
    case 2:
        return QStringLiteral("emea");
    case 3:
        return QStringLiteral("asia-pacific");
    default:
        return QStringLiteral("unknown");
    }
}

int noxRegionNumber(const QString &word)
{
    // The comparison is case-sensitive; any other word gives 0, which noxRegionName turns into
    // "unknown".
    if (word == QLatin1String("americas"))
        return 1;
    if (word == QLatin1String("emea"))
        return 2;
    if (word == QLatin1String("asia-pacific"))
        return 3;
    if (word == QLatin1String("beta"))
        return -1;
    return 0;
}

quint64 noxFileTime(const QDateTime &time)
{
    // Milliseconds from 1601-01-01 to 1970-01-01, and 100 ns ticks per millisecond.
    constexpr qint64 epochOffset = 11644473600000LL;
    constexpr quint64 ticksPerMillisecond = 10000;
    if (!time.isValid())
        return 0;
    qint64 msecs = time.toMSecsSinceEpoch();
    // Before 1601 the unsigned sum below would wrap, so 0 is returned.
    if (msecs < -epochOffset)
        return 0;
    quint64 since1601 = quint64(msecs) + quint64(epochOffset);
    // The multiplication is checked against max / 10000 first and saturates instead of wrapping.
    // For 1970-01-01, 11644473600000 ms gives 116444736000000000 ticks.
    if (since1601 > std::numeric_limits<quint64>::max() / ticksPerMillisecond)
        return std::numeric_limits<quint64>::max();
    return since1601 * ticksPerMillisecond;
}

quint32 noxCurrentTime()
{
    // The low 32 bits wrap every 2^32 ticks, about 429.5 seconds.
    return quint32(noxFileTime(QDateTime::currentDateTimeUtc()) & 0xFFFFFFFFu);
}

qint64 noxTruncateToInt64(double value)
{
    // 2^63 is exact as a double; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(value))
        return 0;
    // qint64's maximum, 2^63-1, has no exact double, so anything from 2^63 up saturates instead of
    // being converted out of range. -2^63 itself fits and gives the same minimum.
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

QString noxFormatBytes(double bytes)
{
    // For example, 1536.7 gives "1536 bytes" and NaN gives "0 bytes".
    return QStringLiteral("%1 bytes").arg(noxTruncateToInt64(bytes));
}

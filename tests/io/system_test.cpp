// Tests of the framework's system services: white space, environment expansion, free disk space
// against statvfs, the system and temporary volumes, the process's arguments, writability and
// emptiness checks in temporary directories, unique names, path comparison, argument splitting,
// directory creation, wrapping, region codes, file times and byte counts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "io/noxsystem.h"
#include "support/qstringprinter.h"

namespace {

// Creates an empty file; true on success.
bool touch(const QString &path)
{
    // QFile opens for writing, which creates a missing file and truncates an existing one; the
    // file is closed when the QFile leaves scope, so the result reflects only whether the open
    // succeeded.
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// The caller-available and total bytes of the file system that holds path.
bool statSpace(const QString &path, quint64 *available, quint64 *total)
{
    // statvfs fills f_bavail with the blocks an unprivileged caller may use and f_frsize with the
    // block size; both products are taken in quint64 so large volumes do not overflow.
    struct statvfs status;
    if (statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    *available = quint64(status.f_bavail) * status.f_frsize;
    *total = quint64(status.f_blocks) * status.f_frsize;
    // The outputs are written only on success, so callers keep their own values when the path
    // cannot be read.
    return true;
}

// Other processes write to the same volume while the test runs: a reading is accepted when it
// lies within the readings taken before and after it, widened by this margin.
constexpr quint64 spaceMargin = 64ull << 20;

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv
{
public:
    // Whether the variable was set and its old value are captured before qputenv overwrites them,
    // so the destructor can put back exactly what was there.
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    // A variable that was unset before is removed again rather than set to an empty value, which
    // tests that read it would see differently.
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name string must outlive the object; every use here passes
    // a string literal.
    const char *name_;
    // Separates "was unset" from "was set to empty", which old_ alone cannot tell apart because
    // qgetenv returns an empty array for both.
    bool had_;
    QByteArray old_;
};

// Gives each test a fresh temporary directory that QTemporaryDir removes, with everything in it,
// when the fixture is destroyed.
class SystemTest : public ::testing::Test
{
protected:
    // Creating the temporary directory can fail; asserting here stops the test before any case
    // writes to an invalid path.
    void SetUp() override { ASSERT_TRUE(temp_.isValid()); }
    // Only joins the name onto the temporary directory; nothing is created, so missing paths can
    // be built with it.
    QString path(const QString &name) const { return temp_.filePath(name); }

    QTemporaryDir temp_;
};

} // namespace

// Judged by the cases, flag 2 removes every white-space character, flag 1 trims the ends and turns
// each inner run into one space (" a \n b " gives "a b"), 3 acts like 2, and 0 and 4 change
// nothing.
TEST(SystemServices, StripWhiteSpaceFollowsFlags)
{
    const QString text = QStringLiteral(" a \n b ");
    struct Case
    {
        QString text;
        int flags;
        QString expected;
    };
    const std::vector<Case> cases = {
        {text, 2, QStringLiteral("ab")},
        {text, 1, QStringLiteral("a b")},
        {text, 3, QStringLiteral("ab")},
        {text, 0, text},
        {text, 4, text},
        {QStringLiteral("\ta\t\tb\r\n"), 1, QStringLiteral("a b")},
        // Non-ASCII white space counts as white space too.
        {QStringLiteral("a") + QChar(0x00A0) + QStringLiteral("b") + QChar(0x2003) + QStringLiteral("c"), 2,
         QStringLiteral("abc")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxStripWhiteSpace(c.text, c.flags), c.expected) << c.text.toStdString() << " flags " << c.flags;
}

// The reference is 23 characters and expands to 1000, so 23 trailing characters give a
// 1023-character result, which is kept, while 24 give 1024 and the text is returned unexpanded; an
// unset variable stays as written.
TEST(SystemServices, ExpandEnvironmentKeepsTextThatWouldNotFit)
{
    // The 1000-character value is removed again when the test ends, so no later test sees it.
    ScopedEnv env("NOX_SYSTEM_TEST_VALUE", QByteArray(1000, 'x'));
    const QString reference = QStringLiteral("%NOX_SYSTEM_TEST_VALUE%");
    struct Case
    {
        QString text;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a%NOX_SYSTEM_TEST_VALUE%b"), QStringLiteral("a") + QString(1000, u'x') + QStringLiteral("b")},
        {QStringLiteral("%NOX_SYSTEM_TEST_UNSET%\\tmp"), QStringLiteral("%NOX_SYSTEM_TEST_UNSET%\\tmp")},
        // 1023 characters still fit, 1024 do not.
        {reference + QString(23, u'y'), QString(1000, u'x') + QString(23, u'y')},
        {reference + QString(24, u'y'), reference + QString(24, u'y')},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxExpandEnvironment(c.text), c.expected) << c.text.left(40).toStdString();
}

// The byte count is divided by the unit with the remainder dropped (5000 / 1024 gives 4) and
// clamped to the quint32 maximum: 4 TiB / 1024 is 2^32, one more than fits, so it clamps; a zero
// or negative unit yields 0.
TEST(SystemServices, DiskFreeBytesDividesAndSaturates)
{
    constexpr quint64 tebibyte = 1ull << 40;
    constexpr quint32 most = std::numeric_limits<quint32>::max();
    struct Case
    {
        quint64 bytes;
        long unit;
        quint32 expected;
    };
    const std::vector<Case> cases = {
        {5000, 1024, 4},
        {0, 1, 0},
        {most, 1, most},
        {quint64(most) + 1, 1, most},
        {4 * tebibyte - 1024, 1024, most},
        {4 * tebibyte, 1024, most},
        {5 * tebibyte, 1024, most}, // wrapped to 1 TiB's worth before
        {5 * tebibyte, 1048576, 5 << 20},
        {std::numeric_limits<quint64>::max(), std::numeric_limits<long>::max(), 2},
        {5000, 0, 0},
        {5000, -1024, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxDiskFreeBytes(c.bytes, c.unit), c.expected) << c.bytes << " / " << c.unit;
}

// Each unit is checked against statvfs readings taken just before and after the call, so a
// concurrent writer can move free space only within that bracket plus the margin.
TEST_F(SystemTest, DiskFreeMatchesTheVolume)
{
    // A path that does not exist yet counts for the volume of its nearest existing ancestor.
    const QString missing = path(QStringLiteral("not/yet/there"));
    for (long unit : {1L, 1024L, 1048576L}) {
        quint64 before = 0, after = 0, total = 0;
        ASSERT_TRUE(statSpace(temp_.path(), &before, &total));
        quint64 free = noxDiskFree(missing, unit);
        ASSERT_TRUE(statSpace(temp_.path(), &after, &total));
        // The bounds are divided by the unit the same way the function divides, so they compare in
        // the same units as its result.
        quint64 low = std::min(before, after) / quint64(unit);
        quint64 high = std::max(before, after) / quint64(unit);
        // The 64 MiB margin is scaled too: at a unit of 1048576 it becomes 64.
        quint64 margin = spaceMargin / quint64(unit);
        // The lower bound is capped at the quint32 maximum because at unit 1 a volume with more
        // than about 4 GiB free reports the clamped value, which would otherwise fail the check.
        EXPECT_GE(free + margin, std::min<quint64>(low, 0xFFFFFFFFu)) << "unit " << unit;
        EXPECT_LE(free, std::min<quint64>(high + margin, 0xFFFFFFFFu)) << "unit " << unit;
    }
    // A zero unit and an unreadable (empty) path both give 0 rather than failing.
    EXPECT_EQ(noxDiskFree(temp_.path(), 0), 0u);
    EXPECT_EQ(noxDiskFree(QString(), 1024), 0u);
}

// Unlike noxDiskFree, noxDiskSpace reports unclamped doubles, so the total can be compared exactly
// with statvfs, since a volume's size does not change while the test runs.
TEST_F(SystemTest, DiskSpaceMatchesTheVolume)
{
    quint64 before = 0, after = 0, total = 0;
    double free = -1, reportedTotal = -1;
    ASSERT_TRUE(statSpace(temp_.path(), &before, &total));
    ASSERT_TRUE(noxDiskSpace(temp_.path(), &free, &reportedTotal));
    ASSERT_TRUE(statSpace(temp_.path(), &after, &total));
    EXPECT_EQ(reportedTotal, double(total));
    EXPECT_GE(free + double(spaceMargin), double(std::min(before, after)));
    EXPECT_LE(free, double(std::max(before, after) + spaceMargin));

    // A failed reading leaves the outputs alone; null outputs are allowed.
    free = reportedTotal = -1;
    // The outputs are preset to -1 so the checks below can show that a failed reading writes
    // nothing to them.
    EXPECT_FALSE(noxDiskSpace(QString(), &free, &reportedTotal));
    EXPECT_EQ(free, -1);
    EXPECT_EQ(reportedTotal, -1);
    // Null output pointers are accepted; only the success result is reported.
    EXPECT_TRUE(noxDiskSpace(temp_.path(), nullptr, nullptr));
}

namespace {

// The device that holds a path; 0 when it cannot be read.
dev_t deviceOf(const QString &path)
{
    // st_dev identifies the file system holding the path, so two paths share a volume exactly when
    // their devices match.
    struct stat status;
    // 0 stands for failure, so callers must treat a 0 device as unreadable, never as a real match.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : 0;
}

// Whether volume is the root of the file system that holds directory: on its device, and either
// "/" or a mount point (its parent lies on another device).
::testing::AssertionResult isVolumeHolding(const QString &volume, const QString &directory)
{
    dev_t device = deviceOf(volume);
    // The volume must be an absolute path, readable, and on the same device as the directory; the
    // device == 0 check keeps two unreadable paths from matching each other.
    if (!volume.startsWith(u'/') || device == 0 || device != deviceOf(directory))
        return ::testing::AssertionFailure()
               << '"' << volume.toStdString() << "\" does not hold " << directory.toStdString();
    // A non-root volume must be a mount point: its parent lies on another device. If "/home"
    // shares a device with "/", it is an ordinary directory, not the volume's root.
    if (volume != QLatin1String("/") && deviceOf(QFileInfo(volume).path()) == device)
        return ::testing::AssertionFailure() << '"' << volume.toStdString() << "\" is no mount point";
    return ::testing::AssertionSuccess();
}

} // namespace

// The system directory must be the root of whatever file system holds /usr.
TEST_F(SystemTest, SystemAndTempDirectoriesAreVolumesHoldingThem)
{
    EXPECT_TRUE(isVolumeHolding(noxSystemDirectory(), QStringLiteral("/usr")));

    // The temporary directory: the test's own, one not made yet below it, and one on /dev/shm when
    // that is a file system of its own (a tmpfs, where "/" would be wrong).
    QStringList temporaries{temp_.path(), path(QStringLiteral("not/yet"))};
    // QTemporaryDir fills in the trailing X characters to make a unique name; the case is kept
    // only if /dev/shm lies on another device from /dev, i.e. is a file system of its own.
    QTemporaryDir shm(QStringLiteral("/dev/shm/nox-XXXXXX"));
    if (shm.isValid() && deviceOf(shm.path()) != deviceOf(QStringLiteral("/dev")))
        temporaries << shm.path();
    for (const QString &directory : temporaries) {
        // TMPDIR is switched for one iteration at a time and restored at the end of each, so every
        // directory is judged alone.
        ScopedEnv env("TMPDIR", QFile::encodeName(directory));
        QString existing = directory;
        // stat fails on a path that does not exist, so the comparison walks up to the nearest
        // existing ancestor, e.g. from "not/yet" to the test's directory.
        while (!QFileInfo::exists(existing))
            existing = QFileInfo(existing).path();
        EXPECT_TRUE(isVolumeHolding(noxTempDirectory(), existing));
    }
}

TEST(SystemServices, CommandLineArgsStartWithTheExecutable)
{
    // Index 0 is compared through canonical paths with /proc/self/exe so that symlinks and
    // relative launch paths do not matter.
    QString first = noxCommandLineArgs(0);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(QFileInfo(first).canonicalFilePath(), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    // Every out-of-range index, negative or too large, must give a null QString, not just an empty
    // one.
    for (int index : {-1, 100000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        EXPECT_TRUE(noxCommandLineArgs(index).isNull()) << index;
}

TEST_F(SystemTest, IsWritableFileCreatesAndRemovesItsProbe)
{
    ASSERT_TRUE(touch(path(QStringLiteral("plain"))));
    struct Case
    {
        QString path;
        bool keep;
        bool writable;
        bool existsAfter;
    };
    // keep decides whether a file the probe created is left behind; a file that existed before
    // stays in either case, and a failed probe leaves nothing.
    const std::vector<Case> cases = {
        {path(QStringLiteral("plain")), false, true, true},
        {path(QStringLiteral("probe")), false, true, false},
        {path(QStringLiteral("kept")), true, true, true},
        {path(QStringLiteral("plain/below")), false, false, false},
        {path(QStringLiteral("missing/file")), true, false, false},
        {QString(), true, false, false},
    };
    // The file check runs after each call so it shows whether the probe was cleaned up or kept.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(noxIsWritableFile(c.path, c.keep), c.writable);
        EXPECT_EQ(QFileInfo(c.path).isFile(), c.existsAfter);
    }
}

TEST_F(SystemTest, IsWritableDirCreatesAndRemovesItsProbe)
{
    ASSERT_TRUE(touch(path(QStringLiteral("plain"))));
    struct Case
    {
        QString path;
        bool keep;
        bool writable;
        bool dirAfter;
    };
    // A directory that was created is removed unless keep is set, and an existing directory
    // survives the probe.
    const std::vector<Case> cases = {
        {temp_.path(), false, true, true},
        {path(QStringLiteral("probe")), false, true, false},
        {path(QStringLiteral("kept")), true, true, true},
        {path(QStringLiteral("plain/below")), true, false, false},
        // Only the last level is made.
        {path(QStringLiteral("missing/dir")), true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(noxIsWritableDir(c.path, c.keep), c.writable);
        EXPECT_EQ(QFileInfo(c.path).isDir(), c.dirAfter);
    }
}

// Entries starting with a dot, both files and directories, must count, so a listing that hid them
// would wrongly report these directories as empty.
TEST_F(SystemTest, IsDirEmptySeesEveryEntry)
{
    struct Case
    {
        const char *content; // entry to create, "" for none; a trailing "/" makes a directory
        bool empty;
    };
    const std::vector<Case> cases = {
        {"", true}, {".hidden", false}, {".hiddendir/", false}, {"file", false}, {"dir/", false}};
    // Each case gets a numbered directory of its own, so entries from one case cannot spoil
    // another.
    int n = 0;
    for (const Case &c : cases) {
        QString dir = path(QString::number(n++));
        ASSERT_TRUE(QDir().mkdir(dir));
        QString entry = QString::fromLatin1(c.content);
        // A trailing "/" in the content means a directory, created under the name without the
        // slash.
        if (entry.endsWith(u'/')) {
            ASSERT_TRUE(QDir(dir).mkdir(entry.chopped(1)));
        } else if (!entry.isEmpty()) {
            ASSERT_TRUE(touch(QDir(dir).filePath(entry)));
        }
        EXPECT_EQ(noxIsDirEmpty(QDir(dir)), c.empty) << c.content;
    }
}

// Traced through the cases: with counter 0 and a non-empty name the name itself is tried first,
// then the pattern with each counter until one is free; on success counter ends one past the
// number used, e.g. tmp, tmp1 and tmp2 taken gives tmp3 and 4.
TEST_F(SystemTest, UniqueFileNameTriesThePatternUpToTheMaximum)
{
    struct Case
    {
        QStringList existing;
        QString name;
        int counter;
        int max;
        bool found;
        QString nameAfter;
        int counterAfter;
    };
    const QString tmp = QStringLiteral("tmp");
    // With a maximum of 2 the search tries tmp, tmp1 and tmp2, stops at counter 3, and leaves the
    // name unchanged; a counter that starts above the maximum fails without any try.
    const std::vector<Case> cases = {
        {{}, tmp, 0, 100, true, tmp, 1},
        {{tmp}, tmp, 0, 100, true, QStringLiteral("tmp1"), 2},
        {{tmp, QStringLiteral("tmp1"), QStringLiteral("tmp2")}, tmp, 0, 100, true, QStringLiteral("tmp3"), 4},
        {{tmp, QStringLiteral("tmp1"), QStringLiteral("tmp2")}, tmp, 0, 2, false, tmp, 3},
        // A directory of that name takes the name as well.
        {{QStringLiteral("tmp/")}, tmp, 0, 100, true, QStringLiteral("tmp1"), 2},
        {{}, QString(), 0, 100, true, QStringLiteral("tmp0"), 1},
        {{}, tmp, 5, 100, true, QStringLiteral("tmp5"), 6},
        {{}, tmp, 101, 100, false, tmp, 101},
    };
    int n = 0;
    for (const Case &c : cases) {
        QString dir = path(QString::number(n++));
        ASSERT_TRUE(QDir().mkdir(dir));
        for (const QString &entry : c.existing) {
            if (entry.endsWith(u'/')) {
                ASSERT_TRUE(QDir(dir).mkdir(entry.chopped(1)));
            } else {
                ASSERT_TRUE(touch(QDir(dir).filePath(entry)));
            }
        }
        QString name = c.name;
        int counter = c.counter;
        SCOPED_TRACE("case " + std::to_string(n - 1));
        EXPECT_EQ(noxUniqueFileName(dir, name, QStringLiteral("tmp%1"), counter, c.max), c.found);
        EXPECT_EQ(name, c.nameAfter);
        EXPECT_EQ(counter, c.counterAfter);
    }

    // A missing directory fails without using up any counter value.
    QString name = tmp;
    int counter = 0;
    EXPECT_FALSE(noxUniqueFileName(path(QStringLiteral("missing")), name, QStringLiteral("tmp%1"), counter, 100));
    EXPECT_EQ(counter, 0);
}

// Case and separator kind are ignored, but a trailing separator is not: "C:\Temp" and "c:/temp/"
// differ.
TEST(SystemServices, SamePathIgnoresCaseAndSeparatorKind)
{
    struct Case
    {
        const char *a;
        const char *b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"C:\\Temp\\", "c:/temp/", true},
        {"C:\\Temp", "c:/temp/", false},
        {"/tmp/Setup", "/TMP/setup", true},
        {"/tmp/a", "/tmp/b", false},
        {"", "", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxSamePath(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.a << " vs " << c.b;
}

// A quote groups only at the start of an argument and ends at the next quote; quotes inside an
// argument stay literal ("d\"e"), an empty pair yields no argument, and an unterminated quote runs
// to the end with its spaces kept.
TEST(SystemServices, SplitArgumentsHandlesQuotes)
{
    struct Case
    {
        QString text;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a \"b c\" d\"e"), {QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d\"e")}},
        {QStringLiteral("  one\t\ttwo  "), {QStringLiteral("one"), QStringLiteral("two")}},
        {QStringLiteral("a \"\" b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("\"unterminated  quote"), {QStringLiteral("unterminated  quote")}},
        {QStringLiteral("x\"y z\""), {QStringLiteral("x\"y"), QStringLiteral("z\"")}},
        {QStringLiteral("\"a\"b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QString(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxSplitArguments(c.text), c.expected) << c.text.toStdString();
}

// Existing directories count as success, "." and ".." parts are allowed, and a plain file anywhere
// in the path makes the call fail.
TEST_F(SystemTest, MakePathCreatesMissingParents)
{
    ASSERT_TRUE(touch(path(QStringLiteral("plain"))));
    struct Case
    {
        QString path;
        bool made;
    };
    const std::vector<Case> cases = {
        {path(QStringLiteral("a/b/c")), true},
        {path(QStringLiteral("a/b")), true},
        {path(QStringLiteral("a/b/./../e")), true},
        {temp_.path(), true},
        {QStringLiteral("/"), true},
        {path(QStringLiteral("plain")), false},
        {path(QStringLiteral("plain/below/deeper")), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(noxMakePath(c.path), c.made) << c.path.toStdString();
        // After each call the path must be a directory exactly when success was reported, so a
        // failed call must not leave partial directories at that path.
        EXPECT_EQ(QFileInfo(c.path).isDir(), c.made) << c.path.toStdString();
    }
}

// A line breaks after the space that ends its last fitting word, and that space stays at the end
// of the line: "aa bb " is exactly 6 characters, so "cc" moves to the next line.
TEST(SystemServices, WrapTextBreaksAtSpaces)
{
    struct Case
    {
        QString text;
        unsigned width;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("aaa bbb"), 5, QStringLiteral("aaa \nbbb")},
        {QStringLiteral("aa bb cc"), 6, QStringLiteral("aa bb \ncc")},
        {QStringLiteral("aa bb cc"), 20, QStringLiteral("aa bb cc")},
        // Line feeds and tabs start a new line.
        {QStringLiteral("ab\ncd\tef"), 20, QStringLiteral("ab\ncd\nef")},
        {QStringLiteral("one two") + QChar(0x2028) + QStringLiteral("three"), 20, QStringLiteral("one two\nthree")},
        {QString(), 5, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxWrapText(c.text, c.width), c.expected) << c.text.toStdString() << " width " << c.width;
}

// Names must match exactly, with no case folding or trimming; anything else maps to 0, and
// unlisted numbers, 0 among them, map to "unknown".
TEST(SystemServices, RegionNamesAndNumbers)
{
    struct Case
    {
        int number;
        const char *name;
    };
    const std::vector<Case> known = {{-1, "beta"}, {1, "americas"}, {2, "emea"}, {3, "asia-pacific"}};
    for (const Case &c : known) {
        EXPECT_EQ(noxRegionName(c.number), QString::fromLatin1(c.name));
        EXPECT_EQ(noxRegionNumber(QString::fromLatin1(c.name)), c.number);
    }
    for (int other : {0, 4, -2, std::numeric_limits<int>::max()})
        EXPECT_EQ(noxRegionName(other), QStringLiteral("unknown")) << other;
    for (const char *other : {"Americas", "EMEA", "unknown", "", " beta"})
        EXPECT_EQ(noxRegionNumber(QString::fromLatin1(other)), 0) << other;
}

// The 2000 case shows the tick size: one millisecond adds 10000 ticks, so ticks are 100 ns. Dates
// before the start and an invalid QDateTime give 0.
TEST(SystemServices, FileTimeCountsFrom1601)
{
    struct Case
    {
        QDateTime time;
        quint64 ticks;
    };
    const std::vector<Case> cases = {
        {QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC), 0},
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), 116444736000000000ull},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 1), Qt::UTC), 125911584000010000ull},
        {QDateTime(QDate(1500, 1, 1), QTime(0, 0), Qt::UTC), 0},
        {QDateTime(), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxFileTime(c.time), c.ticks) << c.time.toString(Qt::ISODateWithMs).toStdString();
    // The low 32 bits of the 1970 value.
    EXPECT_EQ(quint32(noxFileTime(cases[1].time)), 0xD53E8000u);
}

// Fractions are dropped toward zero, values beyond the qint64 range clamp to its ends, NaN gives
// 0, and large counts stay in bytes without being scaled to a larger unit.
TEST(SystemServices, FormatBytesTruncatesAndClamps)
{
    struct Case
    {
        double bytes;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {0, "0 bytes"},
        {1.9, "1 bytes"},
        {-1.9, "-1 bytes"},
        {5368709120.0, "5368709120 bytes"},
        {1e30, "9223372036854775807 bytes"},
        {-1e30, "-9223372036854775808 bytes"},
        {std::numeric_limits<double>::infinity(), "9223372036854775807 bytes"},
        {std::nan(""), "0 bytes"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noxFormatBytes(c.bytes), QString::fromLatin1(c.expected)) << c.bytes;
}

// The trace writes nothing until its category is switched on, and then each text as given.
TEST(SystemServices, TraceGoesToItsCategoryOnlyWhenSwitchedOn)
{
    // Static because the handler lambda must capture nothing to convert to a QtMessageHandler
    // function pointer, yet it needs somewhere to store messages.
    static QStringList traced;
    traced.clear();
    // The previous handler is kept and reinstalled below, so later tests log as before.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            traced.append(QString::fromLatin1(context.category) + u' ' + message);
        });
    noxTrace(QStringLiteral("hidden"));
    // Debug output of the trace category starts switched off.
    EXPECT_FALSE(noxTraceCategory().isDebugEnabled());
    // The rule switches on debug messages for the trace category only; the empty rules two calls
    // later return to the default, where it is off.
    QLoggingCategory::setFilterRules(QStringLiteral("kavix.trace.debug=true"));
    noxTrace(QStringLiteral("shown \"as is\""));
    QLoggingCategory::setFilterRules(QString());
    noxTrace(QStringLiteral("hidden again"));
    qInstallMessageHandler(previous);
    // Only the message sent while switched on arrives, prefixed by its category name and with its
    // quotes passed through unchanged.
    EXPECT_EQ(traced, QStringList({QStringLiteral("kavix.trace shown \"as is\"")}));
}

// What the project writes to the trace is formatted only while the trace is switched on.
TEST(SystemServices, TraceFormatsNothingWhileSwitchedOff)
{
    int formatted = 0;
    const auto text = [&formatted] {
        ++formatted;
        return QStringLiteral("costly");
    };
    // qCDebug tests the category before evaluating the stream, so text() must not run while debug
    // output is off.
    qCDebug(noxTraceCategory).noquote() << text();
    EXPECT_EQ(formatted, 0);
    QLoggingCategory::setFilterRules(QStringLiteral("kavix.trace.debug=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    qCDebug(noxTraceCategory).noquote() << text();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // The count rises only for the call made while the category was on.
    EXPECT_EQ(formatted, 1);
}

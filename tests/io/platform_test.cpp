// The platform stand-ins: the registry store, the settings store over it, and the kernel services.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

#include "platform/instance.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/settingsstore.h"
#include "registryfixture.h"

namespace {

using RegistryTest = RegistryFixture;

TEST_F(RegistryTest, CreatesNestedKeysAndOpensThemAgainWithoutRegardToCase)
{
    DWORD disposition = 0;
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\Setup"), &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    key = create(HKEY_CURRENT_USER, QStringLiteral("software\\KAVIX\\setup"), &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);

    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("SOFTWARE\\kavix")), 0, KEY_READ, &opened), ERROR_SUCCESS);
    EXPECT_EQ(subKeyNames(opened), QStringList{QStringLiteral("Setup")}); // the case it was written with
    RegCloseKey(opened);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Kavix")), 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, BadHandlesAndArgumentsGiveCodesNotCrashes)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Handles"));
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    DWORD size = 0;
    HKEY result = nullptr;
    struct Case {
        const char *what;
        LONG code;
    } cases[] = {
        {"closed handle", RegQueryValueExW(key, w(QStringLiteral("x")), nullptr, nullptr, nullptr, &size)},
        {"closed twice", RegCloseKey(key)},
        {"null handle", RegSetValueExW(nullptr, w(QStringLiteral("x")), 0, REG_SZ, nullptr, 0)},
        {"made-up handle", RegOpenKeyExW(reinterpret_cast<HKEY>(uintptr_t(0x7777)), nullptr, 0, KEY_READ, &result)},
        {"leading separator", RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("\\Software")), 0, KEY_READ, &result)},
        {"no result pointer", RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software")), 0, KEY_READ, nullptr)},
    };
    const LONG expected[] = {ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE,
                             ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].code, expected[i]);
    }
}

TEST_F(RegistryTest, ValuesKeepTheirTypeBytesAndReportTheSizeWhenTheBufferIsSmall)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Values"));
    ASSERT_EQ(setString(key, QStringLiteral("Path"), QStringLiteral("/opt/kavix")), ERROR_SUCCESS);
    DWORD number = 0x01020304;
    ASSERT_EQ(RegSetValueExW(key, w(QStringLiteral("Count")), 0, REG_DWORD, reinterpret_cast<BYTE *>(&number), 4),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, w(QStringLiteral("PATH")), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, DWORD((10 + 1) * 2)); // UTF-16 with its terminator

    std::vector<BYTE> small(6, 0xAB);
    DWORD smallSize = DWORD(small.size());
    EXPECT_EQ(RegQueryValueExW(key, w(QStringLiteral("Path")), nullptr, &type, small.data(), &smallSize), ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, size);
    EXPECT_EQ(small, std::vector<BYTE>(6, 0xAB)) << "a buffer that is too small stays untouched";

    std::vector<char16_t> text(11);
    DWORD textSize = DWORD(text.size() * 2);
    ASSERT_EQ(RegQueryValueExW(key, w(QStringLiteral("Path")), nullptr, &type, reinterpret_cast<BYTE *>(text.data()),
                               &textSize),
              ERROR_SUCCESS);
    EXPECT_EQ(QString::fromUtf16(text.data()), QStringLiteral("/opt/kavix"));

    DWORD read = 0, readSize = 4;
    EXPECT_EQ(RegQueryValueExW(key, w(QStringLiteral("count")), nullptr, &type, reinterpret_cast<BYTE *>(&read), &readSize),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    EXPECT_EQ(RegQueryValueExW(key, w(QStringLiteral("missing")), nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, w(QStringLiteral("missing"))), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValuesEnumerateInWritingOrderAndSubkeysByName)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Order"));
    for (const char *name : {"zeta", "Alpha", "mid"})
        setString(key, QString::fromLatin1(name), QStringLiteral("1"));
    setString(key, QStringLiteral("ALPHA"), QStringLiteral("rewritten")); // keeps its place and its case
    EXPECT_EQ(valueNames(key), (QStringList{QStringLiteral("zeta"), QStringLiteral("Alpha"), QStringLiteral("mid")}));

    for (const char *name : {"b", "C", "a"})
        RegCloseKey(create(key, QString::fromLatin1(name)));
    EXPECT_EQ(subKeyNames(key), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("C")}));

    WCHAR name[3];
    DWORD chars = 3;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 3;
    EXPECT_EQ(RegEnumValueW(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyExW(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // Deleting index 0 over and over reaches every value.
    int deleted = 0;
    for (;;) {
        WCHAR first[64];
        DWORD firstChars = 64;
        if (RegEnumValueW(key, 0, first, &firstChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        ASSERT_EQ(RegDeleteValueW(key, first), ERROR_SUCCESS);
        ++deleted;
    }
    EXPECT_EQ(deleted, 3);
    RegCloseKey(key);
}

TEST_F(RegistryTest, InfoReportsCountsAndLongestNamesAndData)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Info"));
    setString(key, QStringLiteral("abcd"), QStringLiteral("xyz"));
    setString(key, QStringLiteral("a"), QStringLiteral("longer value"));
    RegCloseKey(create(key, QStringLiteral("child-key")));
    DWORD subKeys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &longestKey, nullptr, &values, &longestName,
                               &longestData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(longestKey, 9u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(longestName, 4u);
    EXPECT_EQ(longestData, DWORD((12 + 1) * 2));
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeysKeepsRootsAndParentsAndMarksOpenHandles)
{
    HKEY parent = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Tree"));
    HKEY child = create(parent, QStringLiteral("Child"));
    setString(child, QStringLiteral("v"), QStringLiteral("1"));

    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Tree"))), ERROR_ACCESS_DENIED)
        << "a key with subkeys is not deleted";
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, nullptr), ERROR_ACCESS_DENIED) << "a root is never deleted";
    EXPECT_EQ(RegDeleteKeyW(parent, w(QStringLiteral("child"))), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, w(QStringLiteral("child"))), ERROR_FILE_NOT_FOUND);

    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(child, w(QStringLiteral("v")), nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, AccessMaskAndReadOnlyRootsRefuseWrites)
{
    RegCloseKey(create(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Locked")));
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Locked")), 0, KEY_READ, &reader), ERROR_SUCCESS);
    EXPECT_EQ(setString(reader, QStringLiteral("v"), QStringLiteral("1")), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);

    Registry::setReadOnly(HKEY_LOCAL_MACHINE, true);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\New")), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Locked")), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS) << "opening an existing key is a read";
    EXPECT_EQ(setString(key, QStringLiteral("v"), QStringLiteral("1")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Locked"))), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    HKEY user = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Free"));
    EXPECT_EQ(setString(user, QStringLiteral("v"), QStringLiteral("1")), ERROR_SUCCESS) << "other roots stay writable";
    RegCloseKey(user);
}

TEST_F(RegistryTest, ValuesSurviveReopeningTheDatabase)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Persist"));
    setString(key, QStringLiteral("kept"), QStringLiteral("yes"));
    reopen();
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "handles do not outlive the store";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Persist")), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key), QStringList{QStringLiteral("kept")});
    RegCloseKey(key);
}

// Two processes writing at the same time: every value of both arrives.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kValues = 150;
    std::vector<pid_t> children;
    for (char prefix : {'a', 'b'}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Registry::reset();
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                HKEY key = nullptr;
                if (RegCreateKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Shared")), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
                    ++failures;
                    continue;
                }
                QString name = QStringLiteral("%1%2").arg(QLatin1Char(prefix)).arg(i);
                failures += setString(key, name, name) != ERROR_SUCCESS;
                failures += setString(key, QStringLiteral("last"), name) != ERROR_SUCCESS;
                RegCloseKey(key);
            }
            _exit(failures ? 1 : 0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Shared")), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key).size(), 2 * kValues + 1);
    RegCloseKey(key);
}

class SettingsStoreTest : public RegistryTest
{
protected:
    static QString readUserValue(HKEY root, const QString &path, const QString &name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, w(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return QString();
        std::vector<char16_t> text(256);
        DWORD size = DWORD(text.size() * 2);
        LONG result = RegQueryValueExW(key, w(name), nullptr, nullptr, reinterpret_cast<BYTE *>(text.data()), &size);
        RegCloseKey(key);
        return result == ERROR_SUCCESS ? QString::fromUtf16(text.data()) : QString();
    }
};

TEST_F(SettingsStoreTest, KeysMapBelowSoftwareAndTheSearchPath)
{
    for (const char *searchPath : {"/Kavix", "Kavix"}) {
        SCOPED_TRACE(searchPath);
        TSettingsStore settings;
        settings.insertSearchPath(QString::fromLatin1(searchPath));
        ASSERT_TRUE(settings.writeEntry(QStringLiteral("/tarvo/global/LanguageCode"), QStringLiteral("ja_JP")));
        EXPECT_EQ(readUserValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\tarvo\\global"),
                                QStringLiteral("LanguageCode")),
                  QStringLiteral("ja_JP"));
        EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/LanguageCode")), QStringLiteral("ja_JP"));
    }
}

TEST_F(SettingsStoreTest, ReadsFallBackToTheMachineAndTellNullFromEmpty)
{
    HKEY machine = create(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\tarvo\\global"));
    setString(machine, QStringLiteral("UseDefaults"), QStringLiteral("machine"));
    setString(machine, QStringLiteral("Empty"), QString());
    RegCloseKey(machine);

    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/UseDefaults")), QStringLiteral("machine"));
    settings.writeEntry(QStringLiteral("/tarvo/global/UseDefaults"), QStringLiteral("user"));
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/UseDefaults")), QStringLiteral("user"));

    QString empty = settings.readEntry(QStringLiteral("/tarvo/global/Empty"));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    bool found = true;
    EXPECT_TRUE(settings.readEntry(QStringLiteral("/tarvo/global/Missing"), QString(), &found).isNull());
    EXPECT_FALSE(found);
}

TEST_F(SettingsStoreTest, AFailedWriteIsSilent)
{
    Registry::setReadOnly(HKEY_CURRENT_USER, true);
    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    EXPECT_FALSE(settings.writeEntry(QStringLiteral("/tarvo/global/X"), QStringLiteral("1")));
    EXPECT_TRUE(settings.readEntry(QStringLiteral("/tarvo/global/X")).isNull());
}

TEST_F(SettingsStoreTest, AValueWrittenInAnotherProcessIsReadHere)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry::reset();
        TSettingsStore settings;
        settings.insertSearchPath(QStringLiteral("/Kavix"));
        _exit(settings.writeEntry(QStringLiteral("/tarvo/plugins/demo/path"), QStringLiteral("/opt/demo")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    reopen();
    EXPECT_EQ(readUserValue(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\tarvo\\plugins\\demo"),
                            QStringLiteral("path")),
              QStringLiteral("/opt/demo"));
}

// ---- kernel services ----

TEST(KernelTest, ExpandsSetVariablesAndKeepsEverythingElse)
{
    qputenv("NOX_TEST_A", "alpha");
    qputenv("NOX_TEST_EMPTY", "");
    qunsetenv("NOX_TEST_UNSET");
    struct {
        const char *text;
        const char *expanded;
    } cases[] = {
        {"%NOX_TEST_A%\\tmp", "alpha\\tmp"},
        {"x%NOX_TEST_EMPTY%y", "xy"},
        {"%NOX_TEST_UNSET%", "%NOX_TEST_UNSET%"},
        {"100%", "100%"},
        {"%%NOX_TEST_A%", "%alpha"},
        {"a%NOX_TEST_UNSET%NOX_TEST_A%", "a%NOX_TEST_UNSETalpha"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Kernel::expandEnvironment(QString::fromLatin1(c.text)), QString::fromLatin1(c.expanded));
    }
}

TEST(KernelTest, AVolumeIsTheMountRootOfTheNearestExistingAncestor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString volume = Kernel::volumeOf(dir.path());
    EXPECT_TRUE(volume.startsWith(u'/'));
    EXPECT_TRUE(dir.path().startsWith(volume == QLatin1String("/") ? volume : volume + u'/') ||
                QFileInfo(dir.path()).canonicalFilePath().startsWith(volume));
    EXPECT_EQ(Kernel::volumeOf(dir.filePath(QStringLiteral("missing/deeper/file"))), volume);
    EXPECT_EQ(Kernel::volumeOf(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(Kernel::volumeOf(QStringLiteral("/proc/self")), QStringLiteral("/proc"));
    EXPECT_TRUE(Kernel::volumeOf(QString()).isNull());

    QStringList volumes = Kernel::volumes();
    EXPECT_FALSE(volumes.isEmpty());
    QStringList sorted = volumes;
    sorted.sort();
    EXPECT_EQ(volumes, sorted);
    EXPECT_FALSE(volumes.contains(QStringLiteral("/proc"))) << "only real file systems";
}

TEST(KernelTest, DiskSpaceIsThatOfThePathsVolume)
{
    QTemporaryDir dir;
    quint64 freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(Kernel::diskSpace(dir.filePath(QStringLiteral("not-yet")), &freeBytes, &totalBytes));
    struct statvfs status;
    ASSERT_EQ(statvfs(QFile::encodeName(Kernel::volumeOf(dir.path())).constData(), &status), 0);
    EXPECT_EQ(totalBytes, quint64(status.f_blocks) * status.f_frsize);
    quint64 expectedFree = quint64(status.f_bavail) * status.f_frsize;
    EXPECT_NEAR(double(freeBytes), double(expectedFree), 256.0 * 1024 * 1024) << "free space moves a little";
}

TEST(KernelTest, LocaleComesFromTheFirstVariableSet)
{
    struct {
        const char *lcAll, *lcMessages, *lang, *language, *country;
    } cases[] = {
        {"ja_JP.UTF-8", "de_DE", "fr_FR", "ja", "JP"},
        {nullptr, "de_DE@euro", "fr_FR", "de", "DE"},
        {nullptr, nullptr, "fr_CA.UTF-8", "fr", "CA"},
        {nullptr, nullptr, "C.UTF-8", "en", "US"},
        {"POSIX", nullptr, "fr_FR", "en", "US"},
        {nullptr, nullptr, nullptr, "en", "US"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        for (auto [name, value] : {std::pair{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}})
            value ? qputenv(name, value) : qunsetenv(name);
        EXPECT_EQ(Kernel::localeLanguage(), QString::fromLatin1(c.language));
        EXPECT_EQ(Kernel::localeCountry(), QString::fromLatin1(c.country));
    }
}

TEST(KernelTest, ProcessDirectoriesAndTexts)
{
    QStringList arguments = Kernel::commandLine();
    ASSERT_FALSE(arguments.isEmpty());
    EXPECT_TRUE(arguments.first().endsWith(QStringLiteral("platform_tests")));
    EXPECT_TRUE(QFileInfo(Kernel::executablePath()).isFile());
    EXPECT_EQ(QFileInfo(Kernel::executablePath()).fileName(), QStringLiteral("platform_tests"));

    qputenv("TMPDIR", "/var/tmp");
    EXPECT_EQ(Kernel::tempDirectory(), QStringLiteral("/var/tmp"));
    qputenv("TMPDIR", "");
    EXPECT_EQ(Kernel::tempDirectory(), QStringLiteral("/tmp"));
    EXPECT_EQ(Kernel::systemDirectory(), QStringLiteral("/usr"));

    EXPECT_FALSE(Kernel::errorMessage(ERROR_FILE_NOT_FOUND).isEmpty());
    EXPECT_FALSE(Kernel::errorMessage(ERROR_KEY_DELETED).isEmpty());
    EXPECT_TRUE(Kernel::errorMessage(123456).isNull());
    EXPECT_EQ(Kernel::shortPathName(QStringLiteral("/a b/c")), QStringLiteral("/a b/c"));
}

} // namespace

// ---- single instance ----

namespace {

// Runs acquire() in a child process; its exit status says what it got (0 taken, 1 refused).
int acquireInChild(const QString &name, bool stayAlive, pid_t *pid = nullptr)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        bool taken = Instance::acquire(name);
        char answer = taken ? 't' : 'r';
        (void)!write(ready[1], &answer, 1);
        if (stayAlive)
            pause();
        _exit(taken ? 0 : 1);
    }
    char answer = 0;
    (void)!read(ready[0], &answer, 1);
    close(ready[0]);
    close(ready[1]);
    if (pid)
        *pid = child;
    if (!stayAlive) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    return answer == 't' ? 0 : 1;
}

} // namespace

TEST(InstanceTest, OneProcessPerNameAndTheLockGoesWithTheProcess)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    QString name = Instance::nameFor(QStringLiteral("/opt/Kavix/Setup\\x"));
    EXPECT_EQ(name, QStringLiteral("/opt/kavix/setupx"));

    pid_t holder = 0;
    ASSERT_EQ(acquireInChild(name, true, &holder), 0);
    EXPECT_EQ(acquireInChild(name, false), 1) << "a second start of the same path is refused";
    EXPECT_EQ(acquireInChild(Instance::nameFor(QStringLiteral("/opt/other/setup")), false), 0)
        << "a copy at another path runs";

    kill(holder, SIGKILL); // a crash: the kernel releases the lock
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(acquireInChild(name, false), 0);
    EXPECT_TRUE(Instance::socketPath(name).startsWith(runtime.path()));
    EXPECT_NE(Instance::socketPath(name), Instance::socketPath(QStringLiteral("/opt/other/setup")));
}

// The platform stand-ins: the registry store, the settings store over it, and the kernel services.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/instance.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/settingsstore.h"
#include "support/registryfixture.h"

namespace {

using RegistryTest = RegistryFixture;

// Paths match without regard to case at every level, so the second create with other case reports
// REG_OPENED_EXISTING_KEY. The same path under HKEY_LOCAL_MACHINE is not found, so each root is a
// tree of its own.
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
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("SOFTWARE\\kavix")), 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeyNames(opened), QStringList{QStringLiteral("Setup")}); // the case it was written with
    RegCloseKey(opened);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Kavix")), 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);
}

// The codes are gathered while the array is built. A braced initialiser runs its elements left to
// right, so the closed handle is queried before it is closed a second time, and each case meets
// the state the one before it left.
TEST_F(RegistryTest, BadHandlesAndArgumentsGiveCodesNotCrashes)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Handles"));
    // Closed at once: from here on, key is a handle the store no longer knows.
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    DWORD size = 0;
    HKEY result = nullptr;
    struct Case
    {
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
    // These codes follow the order of the cases. The four bad handles give ERROR_INVALID_HANDLE;
    // the path with a leading separator and the missing result pointer give
    // ERROR_INVALID_PARAMETER. The made-up handle is passed with a null subkey, so only the handle
    // can be at fault there.
    const LONG expected[] = {ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE,    ERROR_INVALID_HANDLE,
                             ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].code, expected[i]);
    }
}

// Value names also match without regard to case ("PATH", "count"). A REG_SZ size counts UTF-16
// units with the terminator, in bytes: the ten-character path gives (10 + 1) * 2 = 22.
TEST_F(RegistryTest, ValuesKeepTheirTypeBytesAndReportTheSizeWhenTheBufferIsSmall)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Values"));
    ASSERT_EQ(setString(key, QStringLiteral("Path"), QStringLiteral("/opt/kavix")), ERROR_SUCCESS);
    // Four distinct bytes, so reading the DWORD back checks that all four arrive in their order.
    DWORD number = 0x01020304;
    ASSERT_EQ(RegSetValueExW(key, w(QStringLiteral("Count")), 0, REG_DWORD, reinterpret_cast<BYTE *>(&number), 4),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // A null data pointer asks for the type and size only.
    ASSERT_EQ(RegQueryValueExW(key, w(QStringLiteral("PATH")), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, DWORD((10 + 1) * 2)); // UTF-16 with its terminator

    // Six bytes are fewer than the 22 needed. The call must fail with ERROR_MORE_DATA, set
    // smallSize to 22, and leave the 0xAB fill as it was.
    std::vector<BYTE> small(6, 0xAB);
    DWORD smallSize = DWORD(small.size());
    EXPECT_EQ(RegQueryValueExW(key, w(QStringLiteral("Path")), nullptr, &type, small.data(), &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, size);
    EXPECT_EQ(small, std::vector<BYTE>(6, 0xAB)) << "a buffer that is too small stays untouched";

    // Eleven char16_t are exactly the 22 bytes reported, so the terminator arrives too and
    // fromUtf16 stops at it.
    std::vector<char16_t> text(11);
    DWORD textSize = DWORD(text.size() * 2);
    ASSERT_EQ(RegQueryValueExW(key, w(QStringLiteral("Path")), nullptr, &type, reinterpret_cast<BYTE *>(text.data()),
                               &textSize),
              ERROR_SUCCESS);
    EXPECT_EQ(QString::fromUtf16(text.data()), QStringLiteral("/opt/kavix"));

    DWORD read = 0, readSize = 4;
    EXPECT_EQ(
        RegQueryValueExW(key, w(QStringLiteral("count")), nullptr, &type, reinterpret_cast<BYTE *>(&read), &readSize),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(read, number);
    // A missing value gives ERROR_FILE_NOT_FOUND both for a read and for a deletion.
    EXPECT_EQ(RegQueryValueExW(key, w(QStringLiteral("missing")), nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, w(QStringLiteral("missing"))), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// Values of any size, a megabyte too (a product's list of files), read back byte for byte, also
// when rewritten with more or fewer bytes or none.
TEST_F(RegistryTest, ValuesOfEverySizeReadBackAsWrittenAlsoWhenRewritten)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Sizes"));
    // The bytes depend on the index and on a seed, and the seed (size % 7) differs for every size
    // in the list. For 5000 the seed is 2, so byte 0 is 2 and byte 1 is (131 + 2) % 251 = 133.
    auto bytes = [](size_t size, int seed) {
        std::vector<BYTE> data(size);
        for (size_t i = 0; i < size; ++i)
            data[i] = BYTE((i * 131 + size_t(seed)) % 251);
        return data;
    };
    // The sizes grow to a megabyte and then shrink to 3 and 0. Each write therefore replaces a
    // longer or shorter value under the same name, and the final empty value still exists.
    for (size_t size : {size_t(0), size_t(1), size_t(5000), size_t(1) << 20, size_t(3), size_t(0)}) {
        SCOPED_TRACE(size);
        const std::vector<BYTE> written = bytes(size, int(size % 7));
        ASSERT_EQ(RegSetValueExW(key, w(QStringLiteral("Data")), 0, REG_BINARY, written.data(), DWORD(size)),
                  ERROR_SUCCESS);
        // The buffer is one byte larger than the value, so the call cannot fail for room and
        // readSize must come back as the exact size. The spare byte is dropped before comparing.
        std::vector<BYTE> read(size + 1, 0xEE);
        DWORD type = 0, readSize = DWORD(read.size());
        ASSERT_EQ(RegQueryValueExW(key, w(QStringLiteral("Data")), nullptr, &type, read.data(), &readSize),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_BINARY);
        ASSERT_EQ(readSize, DWORD(size));
        read.resize(size);
        EXPECT_TRUE(read == written);
    }
    // Six writes under one name leave one value.
    EXPECT_EQ(valueNames(key), QStringList{QStringLiteral("Data")});
    RegCloseKey(key);
}

// Values enumerate in the order of their first writing. Subkeys come sorted without regard to
// case, so "C" follows "b".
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

    // A buffer of three characters cannot hold "zeta" with its terminator, so index 0 gives
    // ERROR_MORE_DATA. chars is set again before each call because the call takes it as the
    // buffer's size.
    WCHAR name[3];
    DWORD chars = 3;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 3;
    // Index 3 is one past the last of the three values and of the three subkeys.
    EXPECT_EQ(RegEnumValueW(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyExW(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // Deleting index 0 over and over reaches every value.
    int deleted = 0;
    // After each deletion the remaining values move down, so index 0 reaches the next one. The
    // fourth read fails and ends the loop.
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

// The longest names are counted in characters without a terminator ("child-key" is 9, "abcd" is
// 4). The longest data is counted in bytes with the terminator: "longer value" has 12 characters,
// so (12 + 1) * 2 = 26.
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

// A key with subkeys and a root (a null subkey) both refuse deletion with ERROR_ACCESS_DENIED. A
// child is deleted once by a name of other case; a second time it is not found. The handle still
// open on it then reads ERROR_KEY_DELETED, yet closing it succeeds.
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

// Writes are refused in two ways. One is a handle opened with KEY_READ. The other is a root that
// Registry::setReadOnly has marked: there create and delete fail, but an existing key still opens,
// even when asking for KEY_ALL_ACCESS, and a write through that handle is refused.
TEST_F(RegistryTest, AccessMaskAndReadOnlyRootsRefuseWrites)
{
    RegCloseKey(create(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Locked")));
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Locked")), 0, KEY_READ, &reader),
              ERROR_SUCCESS);
    EXPECT_EQ(setString(reader, QStringLiteral("v"), QStringLiteral("1")), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);

    Registry::setReadOnly(HKEY_LOCAL_MACHINE, true);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\New")), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Locked")), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS)
        << "opening an existing key is a read";
    EXPECT_EQ(setString(key, QStringLiteral("v"), QStringLiteral("1")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, w(QStringLiteral("Software\\Locked"))), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    HKEY user = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Free"));
    EXPECT_EQ(setString(user, QStringLiteral("v"), QStringLiteral("1")), ERROR_SUCCESS) << "other roots stay writable";
    RegCloseKey(user);
}

// After reopen, the handles made before are unknown (closing one gives ERROR_INVALID_HANDLE),
// while the key and its value are found again by path.
TEST_F(RegistryTest, ValuesSurviveReopeningTheDatabase)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Persist"));
    setString(key, QStringLiteral("kept"), QStringLiteral("yes"));
    reopen();
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "handles do not outlive the store";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Persist")), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key), QStringList{QStringLiteral("kept")});
    RegCloseKey(key);
}

// Two processes writing at the same time: every value of both arrives.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    // Each child writes kValues names of its own and rewrites "last" on every round, so the key
    // must end with 2 * 150 + 1 = 301 names.
    constexpr int kValues = 150;
    std::vector<pid_t> children;
    for (char prefix : {'a', 'b'}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child resets its Registry state before any call. The parent later reads what
            // both children wrote, so each child must reach the same store.
            Registry::reset();
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                HKEY key = nullptr;
                if (RegCreateKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Shared")), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
                    // A failed create is counted and its round skipped. The child still tries the
                    // remaining rounds and reports through its exit status.
                    ++failures;
                    continue;
                }
                QString name = QStringLiteral("%1%2").arg(QLatin1Char(prefix)).arg(i);
                // A failed write adds 1, because the comparison gives a bool that counts as 0 or
                // 1.
                failures += setString(key, name, name) != ERROR_SUCCESS;
                failures += setString(key, QStringLiteral("last"), name) != ERROR_SUCCESS;
                RegCloseKey(key);
            }
            // _exit ends the child without the static destructors and atexit handlers it inherited
            // from the test process; only the exit status reports back.
            _exit(failures ? 1 : 0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that crashed or exited with 1 fails here, before the count is checked.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Shared")), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key).size(), 2 * kValues + 1);
    RegCloseKey(key);
}

class SettingsStoreTest : public RegistryTest
{
protected:
    // Reads a string straight through the registry calls, past the settings store, to see where
    // the store put a value. Any failure gives a null QString: a missing key, a missing value, or
    // one longer than the buffer's 256 UTF-16 units.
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

// With or without a leading slash, the search path becomes the key below Software under
// HKEY_CURRENT_USER. The entry's path adds the keys below that, and its last part is the value
// name.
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

// A value found only under HKEY_LOCAL_MACHINE is read while the user has none; once the user's
// value is written, it wins. An empty string reads back empty but not null, and a missing entry
// reads null with found set to false.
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
    // Starts true, so the check below shows that readEntry set it.
    bool found = true;
    EXPECT_TRUE(settings.readEntry(QStringLiteral("/tarvo/global/Missing"), QString(), &found).isNull());
    EXPECT_FALSE(found);
}

TEST_F(SettingsStoreTest, AFailedWriteIsSilent)
{
    // The user's root refuses writes: writeEntry reports false, and afterwards there is no value
    // to read.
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
        // As in the test above, the child resets its Registry state before writing.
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
    // Unset here in case the environment of the run has it.
    qunsetenv("NOX_TEST_UNSET");
    // Only set variables are replaced, an empty one by nothing. A name that is not a set variable
    // gives back only its opening %, and its closing % may open the next name. In
    // "a%NOX_TEST_UNSET%NOX_TEST_A%" the second % starts NOX_TEST_A, giving
    // "a%NOX_TEST_UNSETalpha"; likewise "%%NOX_TEST_A%" gives "%alpha".
    struct
    {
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

// Mount tables as the kernel writes them, and what their volumes are. The devices: 8:1 the root
// disk, 8:2 a second disk, 0:xx memory and kernel file systems.
TEST(KernelTest, VolumesOfMountTables)
{
    // Each case gives a mount table in the format of /proc/self/mountinfo. Its fields are: mount
    // id, parent id, device major:minor, the root within the file system, the mount point,
    // options, and optional fields ending at "-". After those come the file system type, the
    // source and the super options.
    struct Case
    {
        const char *label;
        const char *mountInfo;
        // It stands in for "/" when the table lists none, and mounts of that device elsewhere
        // belong to "/" (/build, /mnt/v).
        QString rootDevice; // the device of "/" as stat() gives it
        // Mount points that are files name no volume. A path there resolves through another mount
        // of the same device when one exists (/etc/hostname on 8:2 gives /data); otherwise it
        // resolves to the mount above it (/etc/hosts gives "/").
        QStringList files;  // mount points that are files
        // Sorted. A device mounted at several points is one volume, named by its shortest mount
        // point (/h, not /home or /srv/users).
        QStringList volumes;
        // A path is matched on whole components (/tmpx is on "/"). Kernel file systems such as
        // proc, sysfs and devtmpfs hold no volume. A mount under one made later over its parent is
        // hidden: /mnt/a/file gives /mnt.
        std::vector<std::pair<QString, QString>> pathVolumes;
    } cases[] = {
        {"a desktop: /tmp on tmpfs is a volume of its own; kernel file systems are none",
         "21 26 0:20 / /proc rw - proc proc rw\n"
         "22 26 0:21 / /sys rw - sysfs sysfs rw\n"
         "23 22 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
         "24 26 0:5 / /dev rw - devtmpfs udev rw\n"
         "25 24 0:23 / /dev/shm rw shared:4 - tmpfs tmpfs rw\n"
         "26 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
         "27 26 8:2 / /home rw shared:2 master:1 - ext4 /dev/sda2 rw\n"
         "28 26 0:24 / /tmp rw - tmpfs tmpfs rw\n"
         "29 26 0:25 / /run rw - tmpfs tmpfs rw\n"
         "30 29 0:26 / /run/user/1000 rw - tmpfs tmpfs rw\n",
         QStringLiteral("8:1"),
         {},
         {"/", "/dev/shm", "/home", "/run", "/run/user/1000", "/tmp"},
         {{"/tmp", "/tmp"},
          {"/tmp/nox-a/b", "/tmp"},
          {"/tmpx", "/"},
          {"/home/u/file", "/home"},
          {"/run/user/1000/x", "/run/user/1000"},
          {"/run/lock", "/run"},
          {"/proc/self/fd", "/"},
          {"/sys/fs/cgroup/x", "/"},
          {"/dev/null", "/"},
          {"/dev/shm/sem", "/dev/shm"},
          {"/usr/bin", "/"}}},
        {"a device mounted twice is one volume, named by its shortest mount point",
         "26 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "27 26 8:2 / /home rw - ext4 /dev/sda2 rw\n"
         "28 26 8:2 /u /srv/users rw - ext4 /dev/sda2 rw\n"
         "29 26 8:2 /u /h rw - ext4 /dev/sda2 rw\n"
         "30 26 8:1 /var /mnt/v rw - ext4 /dev/sda1 rw\n",
         QStringLiteral("8:1"),
         {},
         {"/", "/h"},
         {{"/home/u", "/h"}, {"/srv/users/x", "/h"}, {"/h", "/h"}, {"/mnt/v/log", "/"}}},
        {"a chroot whose root is no mount point: the table lists no \"/\", the root's device stands in",
         "412 35 0:21 / /proc rw - proc proc rw\n"
         "413 35 0:5 / /dev rw - devtmpfs udev rw\n"
         "414 413 0:25 / /dev/pts rw - devpts devpts rw\n"
         "415 35 0:21 / /sys rw - sysfs sysfs rw\n",
         QStringLiteral("254:0"),
         {},
         {"/"},
         {{"/tmp/nox-a", "/"}, {"/proc/1", "/"}, {"/dev/shm", "/"}, {"/", "/"}}},
        {"a chroot with the root's own device bound inside it: still one volume \"/\"",
         "412 35 0:21 / /proc rw - proc proc rw\n"
         "413 35 254:0 /srv/cache /build rw - ext4 /dev/vda rw\n"
         "414 35 8:2 / /data rw - xfs /dev/sdb rw\n",
         QStringLiteral("254:0"),
         {},
         {"/", "/data"},
         {{"/build/x", "/"}, {"/data/x", "/data"}}},
        {"an empty or unreadable table: only \"/\"", "", QStringLiteral("8:1"), {}, {"/"}, {{"/any/path", "/"}}},
        {"mounts over mounts: the top of a stack is seen, a mount under a later one is hidden; the "
         "table need not list parents first",
         "22 28 0:21 / /proc rw - proc proc rw\n"
         "26 24 0:24 / /dev/shm rw - tmpfs tmpfs rw\n"
         "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
         "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
         "31 26 0:28 / /dev/shm rw - tmpfs tmpfs rw\n"
         "32 28 8:3 / /mnt/a rw - ext4 /dev/sdc rw\n"
         "33 28 0:40 / /mnt rw - tmpfs tmpfs rw\n"
         "34 28 0:41 / /var/tmp rw - tmpfs tmpfs rw\n"
         "35 34 0:42 / /var/tmp/x rw - tmpfs tmpfs rw\n"
         "36 34 0:43 / /var/tmp rw - tmpfs tmpfs rw\n",
         QStringLiteral("254:0"),
         {},
         {"/", "/dev/shm", "/mnt", "/var/tmp"},
         {{"/dev/shm/a", "/dev/shm"}, {"/mnt/a/file", "/mnt"}, {"/var/tmp/x/y", "/var/tmp"}}},
        {"files bound over files (a container's /etc/hosts) name no volume",
         "100 90 0:50 / / rw - overlay overlay rw\n"
         "101 100 8:1 /containers/c1/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
         "102 100 8:2 /containers/c1/hostname /etc/hostname rw - ext4 /dev/sda2 rw\n"
         "103 100 8:2 /volumes/data /data rw - ext4 /dev/sda2 rw\n",
         QStringLiteral("0:50"),
         {"/etc/hosts", "/etc/hostname"},
         {"/", "/data"},
         {{"/etc/hosts", "/"}, {"/etc/hostname", "/data"}, {"/etc", "/"}}},
        {"escaped mount points; file systems unknown here hold files, autofs and the like do not; "
         "lines that do not parse are skipped",
         "26 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "27 26 8:17 / /media/my\\040disk rw - vfat /dev/sdb1 rw\n"
         "28 26 0:60 / /srv/new rw - bcachefs /dev/sdc rw\n"
         "29 26 0:61 / /net rw - autofs systemd-1 rw\n"
         "30 26 0:62 / /remote rw - fuse.sshfs host: rw\n"
         "garbage line\n"
         "31 26 8:5 / /no-dash rw ext4 /dev/sda5 rw\n"
         "x 26 8:6 / /bad-id rw - ext4 /dev/sda6 rw\n"
         "33 26 8 / /bad-device rw - ext4 /dev/sda7 rw\n"
         "34 26 8:8 / relative rw - ext4 /dev/sda8 rw\n"
         "35 26 8:9 / /un/../clean rw - ext4 /dev/sda9 rw\n"
         "36 26 8:10 / /short - ext4\n",
         QStringLiteral("8:1"),
         {},
         {"/", "/media/my disk", "/remote", "/srv/new"},
         {{"/media/my disk/a", "/media/my disk"},
          {"/net/share", "/"},
          {"/no-dash", "/"},
          {"/clean", "/"},
          {"relative", QString()}}},
    };
    // Lines that do not parse are skipped: a line with no "-" field, an id that is not a number, a
    // device without a colon, a relative or unclean mount point (/un/../clean), or too few fields.
    // A \040 in a mount point reads as a space.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The predicate returns false for the mount points listed in files and true for every
        // other.
        Kernel::VolumeTable table(QByteArray(c.mountInfo), c.rootDevice,
                                  [&c](const QString &point) { return !c.files.contains(point); });
        const QStringList volumes = table.volumes();
        EXPECT_EQ(volumes, c.volumes);
        // A relative path such as "relative" gets a null QString.
        for (const auto &[path, volume] : c.pathVolumes)
            EXPECT_EQ(table.volumeOf(path), volume) << path.toStdString();
        // One canonical form: every volume is its own volume.
        for (const QString &volume : volumes)
            EXPECT_EQ(table.volumeOf(volume), volume) << volume.toStdString();
    }
}

// The device that holds a path; 0 when it cannot be read.
dev_t deviceOf(const QString &path)
{
    struct stat status;
    // stat follows links, so a link reports the device of its target.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : 0;
}

// Directories of this machine that lie on a volume: a new one in the temporary directory, and one on
// /dev/shm when that is a file system of its own (a tmpfs, apart from the root's on most machines).
std::vector<std::unique_ptr<QTemporaryDir>> directoriesOnVolumes()
{
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    // /dev/shm is tested only when stat reads it, its device differs from that of /dev, and this
    // user may write there; otherwise the temporary directory alone is tested.
    dev_t shm = deviceOf(QStringLiteral("/dev/shm"));
    if (shm != 0 && shm != deviceOf(QStringLiteral("/dev")) && access("/dev/shm", W_OK) == 0)
        dirs.push_back(std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/nox-XXXXXX")));
    return dirs;
}

// Checks the live table of this machine. volumes() is sorted, holds "/" and leaves out kernel file
// systems. Each volume is its own volume and a directory, and every volume except "/" is on a
// device other than its parent directory's.
TEST(KernelTest, AVolumeIsTheMountRootOfTheNearestExistingAncestor)
{
    const QStringList volumes = Kernel::volumes();
    EXPECT_TRUE(volumes.contains(QStringLiteral("/")));
    QStringList sorted = volumes;
    sorted.sort();
    EXPECT_EQ(volumes, sorted);
    EXPECT_FALSE(volumes.contains(QStringLiteral("/proc"))) << "kernel file systems hold no files";
    for (const QString &volume : volumes) {
        SCOPED_TRACE(volume.toStdString());
        EXPECT_EQ(Kernel::volumeOf(volume), volume);
        EXPECT_TRUE(QFileInfo(volume).isDir());
        if (volume != QLatin1String("/")) {
            EXPECT_NE(deviceOf(volume), deviceOf(QFileInfo(volume).path())) << "a mount point";
        }
    }

    // The volume is on the device that holds the path (or its nearest existing ancestor), and is
    // one of the list.
    for (const auto &dir : directoriesOnVolumes()) {
        ASSERT_TRUE(dir->isValid());
        SCOPED_TRACE(dir->path().toStdString());
        QString volume = Kernel::volumeOf(dir->path());
        EXPECT_TRUE(volumes.contains(volume)) << volume.toStdString();
        EXPECT_EQ(deviceOf(volume), deviceOf(dir->path())) << volume.toStdString();
        // The nearest existing ancestor decides, so a path that does not exist yet resolves to the
        // volume of the directory above it.
        EXPECT_EQ(Kernel::volumeOf(dir->filePath(QStringLiteral("missing/deeper/file"))), volume);
    }
    EXPECT_EQ(Kernel::volumeOf(QStringLiteral("/")), QStringLiteral("/"));
    // A relative path resolves against the current directory. This one does not exist, so its
    // nearest existing ancestor is the current directory itself.
    EXPECT_EQ(Kernel::volumeOf(QStringLiteral("relative/missing")), Kernel::volumeOf(QDir::currentPath()));
    EXPECT_EQ(Kernel::volumeOf(QStringLiteral("/proc/self")), QStringLiteral("/")) << "the volume that holds /proc";
    // A null path gives a null QString, not "/".
    EXPECT_TRUE(Kernel::volumeOf(QString()).isNull());
}

// The path need not exist. Total space must be f_blocks * f_frsize exactly. Free space is compared
// with f_bavail * f_frsize, the space open to users without privilege, within 256 MiB, since other
// processes write in the meantime.
TEST(KernelTest, DiskSpaceIsThatOfThePathsVolume)
{
    for (const auto &dir : directoriesOnVolumes()) {
        ASSERT_TRUE(dir->isValid());
        SCOPED_TRACE(dir->path().toStdString());
        quint64 freeBytes = 0, totalBytes = 0;
        ASSERT_TRUE(Kernel::diskSpace(dir->filePath(QStringLiteral("not-yet")), &freeBytes, &totalBytes));
        struct statvfs status;
        ASSERT_EQ(statvfs(QFile::encodeName(dir->path()).constData(), &status), 0);
        EXPECT_EQ(totalBytes, quint64(status.f_blocks) * status.f_frsize);
        quint64 expectedFree = quint64(status.f_bavail) * status.f_frsize;
        EXPECT_NEAR(double(freeBytes), double(expectedFree), 256.0 * 1024 * 1024) << "free space moves a little";
    }
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. The codeset (.UTF-8) and the modifier
// (@euro) are dropped. "C.UTF-8", "POSIX" and no variable at all give en and US, and a POSIX
// LC_ALL is taken over a LANG of fr_FR.
TEST(KernelTest, LocaleComesFromTheFirstVariableSet)
{
    struct
    {
        const char *lcAll, *lcMessages, *lang, *language, *country;
    } cases[] = {
        {"ja_JP.UTF-8", "de_DE", "fr_FR", "ja", "JP"}, {nullptr, "de_DE@euro", "fr_FR", "de", "DE"},
        {nullptr, nullptr, "fr_CA.UTF-8", "fr", "CA"}, {nullptr, nullptr, "C.UTF-8", "en", "US"},
        {"POSIX", nullptr, "fr_FR", "en", "US"},       {nullptr, nullptr, nullptr, "en", "US"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        // Each variable is set or unset for every case, so nothing from the case before remains.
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
    // The first argument is the path the test binary was started with.
    EXPECT_TRUE(arguments.first().endsWith(QStringLiteral("platform_tests")));
    EXPECT_TRUE(QFileInfo(Kernel::executablePath()).isFile());
    EXPECT_EQ(QFileInfo(Kernel::executablePath()).fileName(), QStringLiteral("platform_tests"));

    // TMPDIR is taken when set; an empty one falls back to /tmp.
    qputenv("TMPDIR", "/var/tmp");
    EXPECT_EQ(Kernel::tempDirectory(), QStringLiteral("/var/tmp"));
    qputenv("TMPDIR", "");
    EXPECT_EQ(Kernel::tempDirectory(), QStringLiteral("/tmp"));
    EXPECT_EQ(Kernel::systemDirectory(), QStringLiteral("/usr"));

    EXPECT_FALSE(Kernel::errorMessage(ERROR_FILE_NOT_FOUND).isEmpty());
    EXPECT_FALSE(Kernel::errorMessage(ERROR_KEY_DELETED).isEmpty());
    EXPECT_FALSE(Kernel::errorMessage(ERROR_INSTALL_FAILURE).isEmpty()) << "the installer service's results too";
    EXPECT_FALSE(Kernel::errorMessage(ERROR_PATCH_TARGET_NOT_FOUND).isEmpty());
    // An unknown code gives a null QString, not an empty one.
    EXPECT_TRUE(Kernel::errorMessage(123456).isNull());
    // The short name of a path is the path itself, spaces included.
    EXPECT_EQ(Kernel::shortPathName(QStringLiteral("/a b/c")), QStringLiteral("/a b/c"));
}

} // namespace

// ---- single instance ----

namespace {

// Runs acquire() in a child process; its exit status says what it got (0 taken, 1 refused).
int acquireInChild(const QString &name, bool stayAlive, pid_t *pid = nullptr)
{
    // The pipe makes the parent wait until the child has called acquire and written its answer,
    // 't' or 'r'. The result comes from that byte, not from the exit status, so it is known even
    // while the child stays alive.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        bool taken = Instance::acquire(name);
        char answer = taken ? 't' : 'r';
        (void)!write(ready[1], &answer, 1);
        // A holder pauses, keeping what it took, until the caller kills it.
        if (stayAlive)
            pause();
        _exit(taken ? 0 : 1);
    }
    char answer = 0;
    (void)!read(ready[0], &answer, 1);
    // Both ends are closed in the parent; the child's copies end with the child.
    close(ready[0]);
    close(ready[1]);
    if (pid)
        *pid = child;
    // Only a child that exits on its own is reaped here; the caller reaps a holder after killing
    // it.
    if (!stayAlive) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    return answer == 't' ? 0 : 1;
}

// Instance files below a temporary directory in place of /tmp, for one test.
class InstanceTest : public ::testing::Test
{
protected:
    // Instance files go below a fresh temporary directory for each test, so tests and runs do not
    // meet.
    void SetUp() override
    {
        ASSERT_TRUE(fBase.isValid());
        Instance::setBaseDirectory(fBase.path());
    }
    void TearDown() override { Instance::setBaseDirectory(QString()); }

    // Where the per-user directory is made.
    QString userDirectory() const { return fBase.filePath(QStringLiteral("kavix-%1").arg(geteuid())); }
    // Uses lstat, so a link reports itself and not its target; gives 0 when the path cannot be
    // read.
    static mode_t modeOf(const QString &path)
    {
        struct stat status;
        return lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
    }

    QTemporaryDir fBase;
};

// Collects the warnings of this process while it lives.
class WarningLog
{
public:
    // The previous handler is kept to be put back. The instance is reached through a static
    // pointer, since a Qt message handler is a plain function with no context.
    WarningLog() : fPrevious(qInstallMessageHandler(&WarningLog::handler)) { sLog = this; }
    ~WarningLog()
    {
        qInstallMessageHandler(fPrevious);
        sLog = nullptr;
    }
    QString text;

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Only warnings are kept, and no message is passed on to the previous handler while the
        // log lives.
        if (sLog && type == QtWarningMsg)
            sLog->text += message + u'\n';
    }
    static inline WarningLog *sLog = nullptr;
    QtMessageHandler fPrevious;
};

} // namespace

TEST_F(InstanceTest, OneProcessPerNameAndTheLockGoesWithTheProcess)
{
    // The name folds to lower case and drops the backslash in "Setup\x", giving "setupx".
    QString name = Instance::nameFor(QStringLiteral("/opt/Kavix/Setup\\x"));
    EXPECT_EQ(name, QStringLiteral("/opt/kavix/setupx"));

    pid_t holder = 0;
    // The holder stays alive, so its lock is held for the checks that follow.
    ASSERT_EQ(acquireInChild(name, true, &holder), 0);
    // The per-user directory is made private: a directory with mode 0700.
    EXPECT_EQ(modeOf(userDirectory()), mode_t(S_IFDIR | 0700));
    EXPECT_EQ(acquireInChild(name, false), 1) << "a second start of the same path is refused";
    EXPECT_EQ(acquireInChild(Instance::nameFor(QStringLiteral("/opt/other/setup")), false), 0)
        << "a copy at another path runs";

    kill(holder, SIGKILL); // a crash: the kernel releases the lock
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(acquireInChild(name, false), 0);
    EXPECT_TRUE(Instance::socketPath(name).startsWith(userDirectory() + u'/'));
    EXPECT_NE(Instance::socketPath(name), Instance::socketPath(QStringLiteral("/opt/other/setup")));
    // An empty name is taken, and its socket path is null.
    EXPECT_TRUE(Instance::acquire(QString())) << "an executable without a name has no guard";
    EXPECT_TRUE(Instance::socketPath(QString()).isNull());
}

TEST_F(InstanceTest, OnlyAPrivateDirectoryOfTheUsersOwnIsUsed)
{
    // Each plant prepares the per-user place or the lock file before the first start. The table
    // says whether the place is refused; when it is, the start runs unguarded with a warning
    // naming the reason.
    enum Plant { LinkToOwnDirectory, FileInPlace, OpenDirectory, LinkAsLockFile, ForeignDirectory, ForeignLockFile };
    const struct
    {
        const char *label;
        Plant plant;
        bool guarded;        // a second start is refused while the first runs
        const char *warning; // part of the warning, when the place is refused
    } cases[] = {
        {"a link to a directory of the user's", LinkToOwnDirectory, false, "is not a directory"},
        {"a file in the directory's place", FileInPlace, false, "is not a directory"},
        {"a directory of the user's open to everyone is made private", OpenDirectory, true, nullptr},
        {"a link in the lock file's place", LinkAsLockFile, false, "is a link"},
        {"a directory of another user", ForeignDirectory, false, "belongs to another user"},
        {"a lock file of another user", ForeignLockFile, false, "is not a file of this user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const bool foreign = c.plant == ForeignDirectory || c.plant == ForeignLockFile;
        // Handing a path to another user needs root, so the two foreign cases are skipped
        // otherwise. The note is printed in gtest's manner but is not reported to gtest.
        if (foreign && geteuid() != 0) {
            std::printf("[ SKIPPED  ] %s: only root can give a directory to another user\n", c.label);
            continue;
        }
        // A new base for each case, so no plant remains for the next one.
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        Instance::setBaseDirectory(base.path());
        const QString place = base.filePath(QStringLiteral("kavix-%1").arg(geteuid()));
        const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
        const QString name = Instance::nameFor(base.filePath(QStringLiteral("setup")));
        // The lock file is named as the socket is (and makes the private directory when asked).
        const auto lockFile = [&] {
            return Instance::socketPath(name).replace(QLatin1String(".sock"), QLatin1String(".lock"));
        };
        switch (c.plant) {
        case LinkToOwnDirectory:
            ASSERT_TRUE(QDir().mkpath(elsewhere));
            ASSERT_EQ(chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
            ASSERT_TRUE(QFile::link(elsewhere, place));
            break;
        case FileInPlace: {
            QFile file(place);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            break;
        }
        case OpenDirectory:
            ASSERT_TRUE(QDir().mkpath(place));
            ASSERT_EQ(chmod(QFile::encodeName(place).constData(), 0777), 0);
            break;
        case LinkAsLockFile:
            // Left there while the directory was open to others; it leads to a file to be made.
            ASSERT_TRUE(QFile::link(elsewhere, lockFile()));
            break;
        case ForeignLockFile: {
            QFile file(lockFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Given to uid and gid 65534, an id other than root's, and root is the only user that
            // runs this case.
            ASSERT_EQ(fchown(file.handle(), 65534, 65534), 0);
            break;
        }
        case ForeignDirectory:
            ASSERT_TRUE(QDir().mkpath(place));
            ASSERT_EQ(chmod(QFile::encodeName(place).constData(), 0700), 0);
            // The same for the directory, with mode 0700 so that only its owner is wrong.
            ASSERT_EQ(chown(QFile::encodeName(place).constData(), 65534, 65534), 0);
            break;
        }

        // Made before the first start, so its warnings are caught.
        WarningLog warnings;
        // The first start runs even when the place is refused.
        EXPECT_TRUE(Instance::acquire(name)) << "the first start runs";
        // A second start in a child is refused only where the guard works.
        EXPECT_EQ(acquireInChild(name, false), c.guarded ? 1 : 0);
        if (c.warning) {
            EXPECT_TRUE(warnings.text.contains(QLatin1String(c.warning))) << warnings.text.toStdString();
            EXPECT_TRUE(warnings.text.contains(QLatin1String("runs without its single-instance guard")));
        } else {
            EXPECT_TRUE(warnings.text.isEmpty()) << warnings.text.toStdString();
            // An open directory of the user's own is narrowed to 0700 without a warning.
            EXPECT_EQ(modeOf(place), mode_t(S_IFDIR | 0700));
        }
        EXPECT_TRUE(!QFileInfo::exists(elsewhere) || QDir(elsewhere).isEmpty()) << "nothing is made through a link";
        // Checked for the four directory plants only: where the place is refused, the socket path
        // is empty.
        if (c.plant != LinkAsLockFile && c.plant != ForeignLockFile) {
            EXPECT_EQ(Instance::socketPath(name).isEmpty(), !c.guarded);
        }
    }
}

namespace {

// What a child does after acquire(): how it ends, and whether it is still to hold the lock.
enum class Ending { Exit, Killed, Release };

// Runs acquire() in a child that then ends as asked; true when the child took the lock.
bool acquireAndEnd(const QString &name, Ending ending)
{
    // Like acquireInChild, but the child ends as asked after reporting. A child that releases does
    // so before writing its answer.
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        const bool taken = Instance::acquire(name);
        if (ending == Ending::Release)
            Instance::release();
        const char answer = taken ? 't' : 'r';
        (void)!write(ready[1], &answer, 1);
        // std::exit runs the atexit handlers and static destructors, as returning from main does
        // and _exit does not. The test expects the lock file to be removed on that way out.
        if (ending == Ending::Exit)
            std::exit(0); // as main() returning does
        // Killed and Release children wait here until the parent's SIGKILL.
        pause();
        _exit(0);
    }
    char answer = 0;
    (void)!read(ready[0], &answer, 1);
    close(ready[0]);
    close(ready[1]);
    if (ending != Ending::Exit)
        kill(child, SIGKILL);
    // Every child is reaped, so the next start meets no holder.
    waitpid(child, nullptr, 0);
    return answer == 't';
}

} // namespace

TEST_F(InstanceTest, AnInstanceThatEndsRemovesItsLockFile)
{
    const QString name = Instance::nameFor(fBase.filePath(QStringLiteral("setup")));
    const QString lockFile = Instance::socketPath(name).replace(QLatin1String(".sock"), QLatin1String(".lock"));
    const struct
    {
        const char *label;
        Ending ending;
        bool fileLeft;
    } cases[] = {
        {"an instance that exits removes its file", Ending::Exit, false},
        {"one that releases its lock removes it at once", Ending::Release, false},
        {"a killed instance leaves its file, which the next start takes", Ending::Killed, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with no lock file, so fileLeft speaks of this case only; the killed
        // case leaves one behind.
        QFile::remove(lockFile);
        EXPECT_TRUE(acquireAndEnd(name, c.ending));
        EXPECT_EQ(QFileInfo::exists(lockFile), c.fileLeft);
        // The next start runs even over a file that a killed holder left, since the lock died with
        // the holder.
        EXPECT_EQ(acquireInChild(name, false), 0) << "the next start runs";
    }
}

TEST_F(InstanceTest, AStartWhoseFileWasReplacedBeforeItsLockDefersToTheNewHolder)
{
    // Between this start's open and its lock, the instance before it ends (removing the file) and
    // a third start makes a new file and locks it. The lock on the removed file guards nothing:
    // the third start runs, this one must not.
    static QByteArray sLockFile;
    static int sThirdStart = -1;
    const QString name = Instance::nameFor(fBase.filePath(QStringLiteral("setup")));
    sLockFile = QFile::encodeName(Instance::socketPath(name).replace(QLatin1String(".sock"), QLatin1String(".lock")));
    Instance::setBeforeLockHook([] {
        // The hook clears itself first, so it runs once.
        Instance::setBeforeLockHook(nullptr);
        unlink(sLockFile.constData());
        // O_EXCL ensures this is a new file, not the one that the start under test opened.
        sThirdStart = open(sLockFile.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(sThirdStart, 0);
        // No one holds the new file, so the lock is taken at once.
        ASSERT_EQ(flock(sThirdStart, LOCK_EX | LOCK_NB), 0);
    });
    EXPECT_FALSE(Instance::acquire(name));
    // Cleared again in case the hook never ran, so later tests start without it.
    Instance::setBeforeLockHook(nullptr);
    // Closing releases the third start's lock.
    close(sThirdStart);
}

// TRegKey over the registry store: opening on demand, typed values, enumeration, subkeys and paths,
// and deleting trees whatever the cached counts say.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>
#include <functional>

#include "io/noxregkey.h"
#include "platform/registry.h"
#include "platform/settingsstore.h"
#include "registrydatabase.h"
#include "support/registryfixture.h"

namespace {

// Test fixture built on RegistryFixture. It adds only a helper that checks whether a key can be
// opened, so tests can confirm what exists without touching the key under test.
class RegKeyTest : public RegistryFixture
{
protected:
    // Uses its own TRegKey with KEY_READ, so probing a path never reuses or changes the handle of
    // the key being tested. A path counts as existing only when open() returns ERROR_SUCCESS.
    static bool exists(HKEY root, const QString &path)
    {
        TRegKey key(root, path, KEY_READ);
        return key.open() == ERROR_SUCCESS;
    }
};

// Collects the framework's assertion warnings.
QStringList gWarnings;
// Appends every message whatever its type, so a test that installs this handler counts all output
// from the calls it wraps, not only warnings.
void collectWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    gWarnings << message;
}

// Checks the lifecycle of a key. Opening a missing key fails with ERROR_FILE_NOT_FOUND and leaves
// the key closed. create() leaves it open. A plain open() keeps the current handle, while
// open(true) swaps in a new one. close() succeeds again on a key that is already closed.
TEST_F(RegKeyTest, OpensOnceUnlessAskedToReopen)
{
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix"));
    EXPECT_EQ(key.open(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.isOpen());
    // ASSERT rather than EXPECT, because the handle comparisons below mean nothing without an open
    // key.
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    HKEY first = key.handle();
    EXPECT_EQ(key.open(), ERROR_SUCCESS);
    EXPECT_EQ(key.handle(), first);
    // Passing true forces a reopen, so the handle must differ from the one create() produced.
    EXPECT_EQ(key.open(true), ERROR_SUCCESS);
    EXPECT_NE(key.handle(), first);
    EXPECT_EQ(key.close(), ERROR_SUCCESS);
    EXPECT_EQ(key.close(), ERROR_SUCCESS);
}

// Values written as "Location" and "Count" are read back as "location" and "COUNT", so lookups
// here ignore letter case. The non-ASCII path shows that text round-trips unchanged.
TEST_F(RegKeyTest, TypedValuesRoundTrip)
{
    TRegKey key(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Values"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    EXPECT_EQ(key.writeString(QStringLiteral("Location"), QStringLiteral("/opt/ラークスパン")), ERROR_SUCCESS);
    EXPECT_EQ(key.writeDword(QStringLiteral("Count"), 42), ERROR_SUCCESS);
    // The bytes contain zeros, so the memcmp proves binary data is stored whole and not cut at the
    // first zero.
    const char bytes[] = {1, 0, 2, 0};
    EXPECT_EQ(key.writeBinary(QStringLiteral("Blob"), bytes, 4), ERROR_SUCCESS);

    QString text;
    DWORD number = 0;
    char blob[4] = {};
    EXPECT_EQ(key.readString(QStringLiteral("location"), text, 260), ERROR_SUCCESS);
    EXPECT_EQ(text, QStringLiteral("/opt/ラークスパン"));
    EXPECT_EQ(key.readDword(QStringLiteral("COUNT"), number), ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(key.readBinary(QStringLiteral("Blob"), blob, 4), ERROR_SUCCESS);
    EXPECT_EQ(memcmp(blob, bytes, 4), 0);
    // A value that never existed and a value removed by deleteValue both report
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(key.readString(QStringLiteral("missing"), text, 260), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.deleteValue(QStringLiteral("Blob")), ERROR_SUCCESS);
    EXPECT_EQ(key.readBinary(QStringLiteral("Blob"), blob, 4), ERROR_FILE_NOT_FOUND);
}

// The size passed to readString counts the terminator. Ten characters fail with size 10
// (ERROR_MORE_DATA) and succeed with 11. The failed read leaves the output string as it was.
TEST_F(RegKeyTest, ReadStringHonoursTheBufferAndNeverNeedsATerminator)
{
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Strings"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    key.writeString(QStringLiteral("ten"), QStringLiteral("0123456789"));
    QString value = QStringLiteral("unchanged");
    EXPECT_EQ(key.readString(QStringLiteral("ten"), value, 10), ERROR_MORE_DATA);
    EXPECT_EQ(value, QStringLiteral("unchanged"));
    EXPECT_EQ(key.readString(QStringLiteral("ten"), value, 11), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("0123456789"));

    // Data written without a terminator, or with several, reads as its text.
    const char16_t bare[] = {u'a', u'b'};
    // 'c' followed by three zero code units. It reads back as "c", so every trailing terminator is
    // dropped, not just one.
    const char16_t padded[] = {u'c', 0, 0, 0};
    // writeBinary stores raw bytes, so readString here meets text that writeString did not format.
    // bare is 4 bytes, two code units with no terminator, and reads as "ab".
    key.writeBinary(QStringLiteral("bare"), bare, sizeof bare);
    key.writeBinary(QStringLiteral("padded"), padded, sizeof padded);
    EXPECT_EQ(key.readString(QStringLiteral("bare"), value, 260), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("ab"));
    EXPECT_EQ(key.readString(QStringLiteral("padded"), value, 260), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("c"));
}

// "abc" with its terminator is 4 UTF-16 units, which is 8 bytes, and "name" is 4 characters. The
// checks are lower bounds on the lengths the key reports after a single write.
TEST_F(RegKeyTest, WritesRaiseTheLongestNameAndData)
{
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Longest"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    key.writeString(QStringLiteral("name"), QStringLiteral("abc"));
    EXPECT_GE(key.longestValueData(), 8u);
    EXPECT_GE(key.longestValueName(), 4u);
}

// Counts are -1 until the key is opened. They are filled from the stored key on open, here 2
// values and 1 subkey. Changing the path resets them to -1.
TEST_F(RegKeyTest, CountsComeFromTheKeyWhenItIsOpened)
{
    TRegKey writer(HKEY_CURRENT_USER, QStringLiteral("Software\\Counts"));
    ASSERT_EQ(writer.create(), ERROR_SUCCESS);
    writer.writeString(QStringLiteral("a"), QStringLiteral("1"));
    writer.writeString(QStringLiteral("b"), QStringLiteral("2"));
    // Default-constructed; createSubKey sets it up as the child. It is closed right away so only
    // the stored key remains.
    TRegKey child;
    writer.createSubKey(QStringLiteral("child"), child);
    child.close();

    // A separate object opened after the writes, so its counts come from the store and not from
    // the writer object.
    TRegKey reader(HKEY_CURRENT_USER, QStringLiteral("Software\\Counts"), KEY_READ);
    EXPECT_EQ(reader.valueCount(), -1);
    ASSERT_EQ(reader.open(), ERROR_SUCCESS);
    EXPECT_EQ(reader.valueCount(), 2);
    EXPECT_EQ(reader.subKeyCount(), 1);
    QString name;
    DWORD type = 0;
    // Index 1 yields "b", the second value written. Index 2 is past both values and gives
    // ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(reader.enumValue(1, name, &type, 260), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("b"));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(reader.enumValue(2, name, &type, 260), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reader.enumSubKey(0, name, 260), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("child"));
    // After setPath the cached counts no longer describe the key, so valueCount goes back to -1.
    reader.setPath(QStringLiteral("Software"));
    EXPECT_EQ(reader.valueCount(), -1);
}

// Checks createPath in two cases. An empty path succeeds without opening the leaf. A multi-level
// path creates every level and hands back the leaf closed, with a path relative to its parent.
TEST_F(RegKeyTest, CreatePathMakesEachLevelAndLeavesTheLeafReopenable)
{
    TRegKey top(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix"));
    ASSERT_EQ(top.create(), ERROR_SUCCESS);
    TRegKey leaf;
    // Empty path: success, and the leaf stays closed.
    EXPECT_EQ(top.createPath(QString(), leaf), ERROR_SUCCESS);
    EXPECT_FALSE(leaf.isOpen());
    // The doubled backslash before Setup makes an empty segment. The exists checks show it is
    // skipped, so Setup sits directly under 2.0.
    ASSERT_EQ(top.createPath(QStringLiteral("Larkspan\\2.0\\\\Setup"), leaf), ERROR_SUCCESS);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan")));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan\\2.0")));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan\\2.0\\Setup")));
    EXPECT_FALSE(leaf.isOpen());
    EXPECT_EQ(leaf.path(), QStringLiteral("Setup"));
    // The level above stays open as the leaf's root, so the leaf can be opened again through it.
    ASSERT_EQ(leaf.open(), ERROR_SUCCESS);
    EXPECT_EQ(leaf.writeString(QStringLiteral("InstallPath"), QStringLiteral("/opt/doc")), ERROR_SUCCESS);
    // Opened by its full path from the root, to confirm the write made through the leaf reached
    // the same stored key.
    TRegKey check(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan\\2.0\\Setup"));
    QString value;
    ASSERT_EQ(check.open(), ERROR_SUCCESS);
    EXPECT_EQ(check.readString(QStringLiteral("InstallPath"), value, 260), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("/opt/doc"));
}

// root caches its counts at create(), when nothing is below it. A second object then adds subkeys
// (C and c differ only in case) and two values. deleteValues and deleteTree must still remove
// everything.
TEST_F(RegKeyTest, DeleteTreeRemovesEverythingBelowEvenWithStaleCounts)
{
    TRegKey root(HKEY_CURRENT_USER, QStringLiteral("Software\\Doomed"));
    ASSERT_EQ(root.create(), ERROR_SUCCESS); // counts cached now: nothing below
    {
        TRegKey other(HKEY_CURRENT_USER, QStringLiteral("Software\\Doomed"));
        ASSERT_EQ(other.create(), ERROR_SUCCESS);
        TRegKey leaf;
        for (const char *path : {"a\\deep\\er", "b", "C\\x", "c\\y"}) {
            other.createPath(QString::fromLatin1(path), leaf);
            leaf.close();
        }
        other.writeString(QStringLiteral("v1"), QStringLiteral("1"));
        other.writeString(QStringLiteral("v2"), QStringLiteral("2"));
    }
    // The cached count is still 0 even though subkeys now exist, so the delete calls below cannot
    // rely on it.
    EXPECT_EQ(root.subKeyCount(), 0);
    EXPECT_EQ(root.deleteValues(), ERROR_SUCCESS);
    QString name;
    // A null type pointer is accepted. ERROR_NO_MORE_ITEMS at index 0 means no value is left.
    EXPECT_EQ(root.enumValue(0, name, nullptr, 260), ERROR_NO_MORE_ITEMS) << "every value, not the cached count";
    root.deleteTree();
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, QStringLiteral("Software\\Doomed")));
    // deleteTree removes the key itself but not its parent.
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, QStringLiteral("Software")));
}

// With an empty path the key stands for the root itself. deleteTree on it must leave the root's
// children in place.
TEST_F(RegKeyTest, DeleteTreeNeverDeletesARoot)
{
    TRegKey child(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kept"));
    ASSERT_EQ(child.create(), ERROR_SUCCESS);
    TRegKey root(HKEY_LOCAL_MACHINE, QString());
    root.deleteTree();
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kept")));
}

// deleteKey returns true only when the named key is gone afterward. An empty name gives false. A
// key with a child below it is removed with that child. A refused delete gives false.
TEST_F(RegKeyTest, DeleteKeyReportsWhetherTheKeyIsGone)
{
    TRegKey parent(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Parent"));
    ASSERT_EQ(parent.create(), ERROR_SUCCESS);
    TRegKey leaf;
    parent.createPath(QStringLiteral("gone\\below"), leaf);
    leaf.close();
    EXPECT_FALSE(parent.deleteKey(QString()));
    EXPECT_TRUE(parent.deleteKey(QStringLiteral("gone")));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Parent\\gone")));

    parent.createPath(QStringLiteral("locked\\below"), leaf);
    leaf.close();
    // Writes to this root fail while the store is read-only. It is switched back before the exists
    // check so the rest of the fixture sees a writable store.
    Registry::setReadOnly(HKEY_LOCAL_MACHINE, true);
    EXPECT_FALSE(parent.deleteKey(QStringLiteral("locked"))) << "a key that could not be deleted is not reported gone";
    Registry::setReadOnly(HKEY_LOCAL_MACHINE, false);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Parent\\locked\\below")));
}

// Calls readString on a key that was never opened. It returns ERROR_INVALID_HANDLE and produces
// exactly one assertion message.
TEST_F(RegKeyTest, OperationsOnAClosedKeyWarnAndReturnTheRegistrysCode)
{
    // gWarnings is global, so it is cleared before the handler is installed.
    gWarnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Closed"));
    QString value;
    LONG result = key.readString(QStringLiteral("x"), value, 260);
    // The previous handler is restored straight after the call, so only messages from readString
    // are collected.
    qInstallMessageHandler(previous);
    EXPECT_EQ(result, ERROR_INVALID_HANDLE);
    ASSERT_EQ(gWarnings.size(), 1);
    // Only the start of the message is compared; the text that follows the opening parenthesis is
    // not checked.
    EXPECT_TRUE(gWarnings.first().startsWith(QStringLiteral("ASSERT: \"fhKey\" in libraries\\io\\noxregkey (")));
}

// With search path "/Kavix", the settings entry "/tarvo/global/stats" is stored as value "stats"
// under Software\Kavix\tarvo\global in HKEY_CURRENT_USER. The test reads it through TRegKey, then
// writes back through the key.
TEST_F(RegKeyTest, SettingsAndKeysSeeTheSameValues)
{
    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    ASSERT_TRUE(settings.writeEntry(QStringLiteral("/tarvo/global/stats"), QStringLiteral("/tmp/stats.txt")));
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\tarvo\\global"));
    QString value;
    ASSERT_EQ(key.open(), ERROR_SUCCESS);
    EXPECT_EQ(key.readString(QStringLiteral("stats"), value, 1024), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("/tmp/stats.txt"));

    EXPECT_EQ(key.writeString(QStringLiteral("DEBUG"), QStringLiteral("100")), ERROR_SUCCESS);
    // The fixture's reopen runs between the key's write and the settings read, so the read does
    // not follow the write directly.
    reopen();
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/DEBUG")), QStringLiteral("100"));
}

// Another process deletes the key that an object holds open and puts a new key of the same name
// in its place: the object reaches the new key neither by its handle nor by its path.
TEST_F(RegKeyTest, AKeyDeletedByAnotherProcessIsNeverReachedAgain)
{
    // stale is left open on "old". The forked child deletes "old" and creates a new key of the
    // same name holding one value. Afterward the test checks that stale never touches the new key.
    TRegKey parent(HKEY_CURRENT_USER, QStringLiteral("Software\\Identity"));
    ASSERT_EQ(parent.create(), ERROR_SUCCESS);
    TRegKey stale;
    ASSERT_EQ(parent.createSubKey(QStringLiteral("old"), stale), ERROR_SUCCESS);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The forked child calls Registry::reset before it opens any key.
        Registry::reset();
        TRegKey other(HKEY_CURRENT_USER, QStringLiteral("Software\\Identity"));
        TRegKey replacement(HKEY_CURRENT_USER, QStringLiteral("Software\\Identity\\old"));
        // The steps are chained with &&, so the first failure stops the chain. _exit skips atexit
        // handlers and stdio flushing in the child. The exit code is 0 only if all four steps
        // succeeded.
        _exit(other.create() == ERROR_SUCCESS && other.deleteKey(QStringLiteral("old")) &&
                      replacement.create() == ERROR_SUCCESS &&
                      replacement.writeString(QStringLiteral("kept"), QStringLiteral("1")) == ERROR_SUCCESS
                  ? 0
                  : 1);
    }
    int status = 0;
    // Requires a normal exit with status 0, so a failure inside the child fails the test here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    QString name;
    // Every operation through the stale handle reports ERROR_KEY_DELETED, and deleteKey reports
    // false. None of them reaches the replacement.
    EXPECT_EQ(stale.writeString(QStringLiteral("v"), QStringLiteral("lost")), ERROR_KEY_DELETED);
    EXPECT_EQ(stale.readString(QStringLiteral("kept"), name, 260), ERROR_KEY_DELETED);
    EXPECT_EQ(stale.enumValue(0, name, nullptr, 260), ERROR_KEY_DELETED);
    EXPECT_EQ(stale.deleteValues(), ERROR_KEY_DELETED);
    EXPECT_FALSE(stale.deleteKey(QStringLiteral("inner")));
    stale.deleteTree();
    // The replacement keeps exactly its one value and no subkeys. So "v" was never written to it,
    // and stale.deleteTree did not remove it.
    TRegKey replacement(HKEY_CURRENT_USER, QStringLiteral("Software\\Identity\\old"), KEY_READ);
    ASSERT_EQ(replacement.open(), ERROR_SUCCESS);
    EXPECT_EQ(replacement.valueCount(), 1);
    EXPECT_EQ(replacement.subKeyCount(), 0);
}

// Names and texts come back code unit by code unit: a leading byte-order mark and unpaired
// surrogates are kept, so names that differ only there stay apart.
TEST_F(RegKeyTest, NamesAndTextsComeBackAsWritten)
{
    // The four names are: BOM plus "a", plain "a", "a" plus a lone high surrogate, and "A" plus a
    // lone low surrogate. Each value's text is BOM plus its name.
    const QStringList names = {QChar(0xFEFF) + QStringLiteral("a"), QStringLiteral("a"),
                               QStringLiteral("a") + QChar(0xD800), QStringLiteral("A") + QChar(0xDC00)};
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Exact"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    TRegKey sub;
    for (const QString &name : names) {
        ASSERT_EQ(key.writeString(name, QChar(0xFEFF) + name), ERROR_SUCCESS);
        ASSERT_EQ(key.createSubKey(name, sub), ERROR_SUCCESS);
        sub.close();
    }
    QStringList values, subKeys;
    QString name, text;
    // The loop ends at the first result that is not success. Comparing the collected list with
    // names checks both the count and the order in which values were written.
    for (int i = 0; key.enumValue(i, name, nullptr, 260) == ERROR_SUCCESS; ++i) {
        values << name;
        EXPECT_EQ(key.readString(name, text, 260), ERROR_SUCCESS);
        EXPECT_EQ(text, QChar(0xFEFF) + name);
    }
    for (int i = 0; key.enumSubKey(i, name, 260) == ERROR_SUCCESS; ++i)
        subKeys << name;
    EXPECT_EQ(values, names);
    // Subkeys are compared after sorting both lists, so their enumeration order is not relied on.
    QStringList sorted = names;
    sorted.sort();
    subKeys.sort();
    EXPECT_EQ(subKeys, sorted);
}

// The registry reads a name up to its first NUL: a name holding one would reach the value or key
// named by what comes before it.
TEST_F(RegKeyTest, NamesHoldingANulAreRefused)
{
    // "a", then NUL, then "b". A value "a" and a subkey "a" are created first so that any call cut
    // short at the NUL would land on them. Both are checked to be intact at the end.
    const QString cut = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\Nul"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    ASSERT_EQ(key.writeString(QStringLiteral("a"), QStringLiteral("kept")), ERROR_SUCCESS);
    TRegKey other;
    ASSERT_EQ(key.createSubKey(QStringLiteral("a"), other), ERROR_SUCCESS);
    other.close();

    QString text;
    DWORD number = 0;
    char bytes[4] = {};
    // Each call runs while the array is initialized, in the order listed. The loop then expects
    // ERROR_INVALID_PARAMETER from each, and SCOPED_TRACE names the operation in any failure.
    const struct
    {
        const char *operation;
        LONG result;
    } cases[] = {
        {"write a string", key.writeString(cut, QStringLiteral("lost"))},
        {"read a string", key.readString(cut, text, 260)},
        {"write a number", key.writeDword(cut, 1)},
        {"read a number", key.readDword(cut, number)},
        {"write bytes", key.writeBinary(cut, "x", 1)},
        {"read bytes", key.readBinary(cut, bytes, sizeof bytes)},
        {"delete a value", key.deleteValue(cut)},
        {"open a subkey", key.openSubKey(cut, other)},
        {"create a subkey", key.createSubKey(cut, other)},
        {"create a path", key.createPath(cut + QStringLiteral("\\below"), other)},
        {"open by path", TRegKey(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\Nul\\") + cut).open()},
        {"create by path", TRegKey(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\Nul\\") + cut).create()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.result, ERROR_INVALID_PARAMETER);
    }
    // deleteKey returns a bool, so it is checked separately from the error codes.
    EXPECT_FALSE(key.deleteKey(cut));

    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    // A settings entry holding a NUL is refused on write, read and remove. A search path holding a
    // NUL also refuses writes.
    EXPECT_FALSE(settings.writeEntry(QStringLiteral("/Nul/") + cut, QStringLiteral("lost")));
    bool found = true;
    // found starts as true so the test can see readEntry set it to false.
    EXPECT_TRUE(settings.readEntry(QStringLiteral("/Nul/") + cut, QString(), &found).isNull());
    EXPECT_FALSE(found);
    EXPECT_FALSE(settings.removeEntry(QStringLiteral("/Nul/") + cut));
    TSettingsStore cutPath;
    cutPath.insertSearchPath(QStringLiteral("/Kavix") + QChar(0) + QStringLiteral("/Nul"));
    EXPECT_FALSE(cutPath.writeEntry(QStringLiteral("/a"), QStringLiteral("lost")));

    // Nothing was written, created or removed under the truncated name: "a" still reads "kept",
    // and the counts are 1 value and 1 subkey.
    EXPECT_EQ(key.readString(QStringLiteral("a"), text, 260), ERROR_SUCCESS);
    EXPECT_EQ(text, QStringLiteral("kept"));
    TRegKey check(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\Nul"), KEY_READ);
    ASSERT_EQ(check.open(), ERROR_SUCCESS);
    EXPECT_EQ(check.valueCount(), 1);
    EXPECT_EQ(check.subKeyCount(), 1);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix\\Nul\\a")));
}

// The delete loops read names into buffers as long as the key's longest name, so the longest names
// that the registry allows are deleted like any other; longer ones are refused when written.
TEST_F(RegKeyTest, DeleteLoopsReachNamesOfEveryAllowedLength)
{
    // Names use exactly the longest lengths Registry allows. One more character is refused with
    // ERROR_INVALID_PARAMETER for both a value name and a subkey name.
    const QString longestValue(Registry::kMaxValueNameChars, u'v');
    const QString longestKey(Registry::kMaxKeyNameChars, u'k');
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Long"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    for (const QString &name : {QStringLiteral("short"), QString(1024, u'm'), longestValue})
        ASSERT_EQ(key.writeString(name, QStringLiteral("1")), ERROR_SUCCESS);
    EXPECT_EQ(key.writeString(longestValue + u'v', QStringLiteral("1")), ERROR_INVALID_PARAMETER);
    TRegKey leaf;
    // Two longest-named levels under one key, plus a longest-named child under "a". This way both
    // deleteKey and deleteTree must each read a name of the maximum length.
    for (const QString &path : {longestKey + u'\\' + longestKey, QStringLiteral("a\\") + longestKey}) {
        ASSERT_EQ(key.createPath(path, leaf), ERROR_SUCCESS);
        leaf.close();
    }
    EXPECT_EQ(key.createSubKey(longestKey + u'k', leaf), ERROR_INVALID_PARAMETER);

    // Removes the short value, the 1024-character value and the longest-named value.
    EXPECT_EQ(key.deleteValues(), ERROR_SUCCESS);
    QString name;
    EXPECT_EQ(key.enumValue(0, name, nullptr, 260), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(key.deleteKey(longestKey));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, QStringLiteral("Software\\Long\\") + longestKey));
    key.deleteTree();
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, QStringLiteral("Software\\Long")));
}

// A damaged store ends the delete loops with its error, never with "done".
TEST_F(RegKeyTest, DeleteLoopsStopAtAStorageFailure)
{
    {
        TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Damaged"));
        ASSERT_EQ(key.create(), ERROR_SUCCESS);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(key.writeString(QStringLiteral("value%1").arg(i), QString(100, u'x')), ERROR_SUCCESS);
        TRegKey leaf;
        ASSERT_EQ(key.createPath(QStringLiteral("below\\deeper"), leaf), ERROR_SUCCESS);
    }
    reopen();
    // Damages the pages of the named table and index in the database file that backs the store.
    damagePages(databasePath(), {QStringLiteral("vals"), QStringLiteral("sqlite_autoindex_vals_1")});

    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Damaged"));
    ASSERT_EQ(key.open(), ERROR_SUCCESS);
    // deleteValues stops with ERROR_BADDB and does not report success. The parent's deleteKey
    // returns false, and deleteTree leaves the key in place.
    EXPECT_EQ(key.deleteValues(), ERROR_BADDB);
    TRegKey parent(HKEY_CURRENT_USER, QStringLiteral("Software"));
    ASSERT_EQ(parent.open(), ERROR_SUCCESS);
    EXPECT_FALSE(parent.deleteKey(QStringLiteral("Damaged")));
    key.deleteTree();
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, QStringLiteral("Software\\Damaged")));
}

} // namespace

// TRegKey over the registry store: opening on demand, typed values, enumeration, subkeys and paths,
// and deleting trees whatever the cached counts say.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "io/noxregkey.h"
#include "platform/registry.h"
#include "platform/settingsstore.h"
#include "registryfixture.h"

namespace {

class RegKeyTest : public RegistryFixture
{
protected:
    static bool exists(HKEY root, const QString &path)
    {
        TRegKey key(root, path, KEY_READ);
        return key.open() == ERROR_SUCCESS;
    }
};

// Collects the framework's assertion warnings.
QStringList gWarnings;
void collectWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    gWarnings << message;
}

TEST_F(RegKeyTest, OpensOnceUnlessAskedToReopen)
{
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Kavix"));
    EXPECT_EQ(key.open(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.isOpen());
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    HKEY first = key.handle();
    EXPECT_EQ(key.open(), ERROR_SUCCESS);
    EXPECT_EQ(key.handle(), first);
    EXPECT_EQ(key.open(true), ERROR_SUCCESS);
    EXPECT_NE(key.handle(), first);
    EXPECT_EQ(key.close(), ERROR_SUCCESS);
    EXPECT_EQ(key.close(), ERROR_SUCCESS);
}

TEST_F(RegKeyTest, TypedValuesRoundTrip)
{
    TRegKey key(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Values"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    EXPECT_EQ(key.writeString(QStringLiteral("Location"), QStringLiteral("/opt/ラークスパン")), ERROR_SUCCESS);
    EXPECT_EQ(key.writeDword(QStringLiteral("Count"), 42), ERROR_SUCCESS);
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
    EXPECT_EQ(key.readString(QStringLiteral("missing"), text, 260), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.deleteValue(QStringLiteral("Blob")), ERROR_SUCCESS);
    EXPECT_EQ(key.readBinary(QStringLiteral("Blob"), blob, 4), ERROR_FILE_NOT_FOUND);
}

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
    const char16_t padded[] = {u'c', 0, 0, 0};
    key.writeBinary(QStringLiteral("bare"), bare, sizeof bare);
    key.writeBinary(QStringLiteral("padded"), padded, sizeof padded);
    EXPECT_EQ(key.readString(QStringLiteral("bare"), value, 260), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("ab"));
    EXPECT_EQ(key.readString(QStringLiteral("padded"), value, 260), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("c"));
}

TEST_F(RegKeyTest, WritesRaiseTheLongestNameAndData)
{
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Longest"));
    ASSERT_EQ(key.create(), ERROR_SUCCESS);
    key.writeString(QStringLiteral("name"), QStringLiteral("abc"));
    EXPECT_GE(key.longestValueData(), 8u);
    EXPECT_GE(key.longestValueName(), 4u);
}

TEST_F(RegKeyTest, CountsComeFromTheKeyWhenItIsOpened)
{
    TRegKey writer(HKEY_CURRENT_USER, QStringLiteral("Software\\Counts"));
    ASSERT_EQ(writer.create(), ERROR_SUCCESS);
    writer.writeString(QStringLiteral("a"), QStringLiteral("1"));
    writer.writeString(QStringLiteral("b"), QStringLiteral("2"));
    TRegKey child;
    writer.createSubKey(QStringLiteral("child"), child);
    child.close();

    TRegKey reader(HKEY_CURRENT_USER, QStringLiteral("Software\\Counts"), KEY_READ);
    EXPECT_EQ(reader.valueCount(), -1);
    ASSERT_EQ(reader.open(), ERROR_SUCCESS);
    EXPECT_EQ(reader.valueCount(), 2);
    EXPECT_EQ(reader.subKeyCount(), 1);
    QString name;
    DWORD type = 0;
    EXPECT_EQ(reader.enumValue(1, name, &type, 260), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("b"));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(reader.enumValue(2, name, &type, 260), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reader.enumSubKey(0, name, 260), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("child"));
    reader.setPath(QStringLiteral("Software"));
    EXPECT_EQ(reader.valueCount(), -1);
}

TEST_F(RegKeyTest, CreatePathMakesEachLevelAndLeavesTheLeafReopenable)
{
    TRegKey top(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix"));
    ASSERT_EQ(top.create(), ERROR_SUCCESS);
    TRegKey leaf;
    EXPECT_EQ(top.createPath(QString(), leaf), ERROR_SUCCESS);
    EXPECT_FALSE(leaf.isOpen());
    ASSERT_EQ(top.createPath(QStringLiteral("Larkspan\\2.0\\\\Setup"), leaf), ERROR_SUCCESS);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan")));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan\\2.0")));
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan\\2.0\\Setup")));
    EXPECT_FALSE(leaf.isOpen());
    EXPECT_EQ(leaf.path(), QStringLiteral("Setup"));
    // The level above stays open as the leaf's root, so the leaf can be opened again through it.
    ASSERT_EQ(leaf.open(), ERROR_SUCCESS);
    EXPECT_EQ(leaf.writeString(QStringLiteral("InstallPath"), QStringLiteral("/opt/doc")), ERROR_SUCCESS);
    TRegKey check(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kavix\\Larkspan\\2.0\\Setup"));
    QString value;
    ASSERT_EQ(check.open(), ERROR_SUCCESS);
    EXPECT_EQ(check.readString(QStringLiteral("InstallPath"), value, 260), ERROR_SUCCESS);
    EXPECT_EQ(value, QStringLiteral("/opt/doc"));
}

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
    EXPECT_EQ(root.subKeyCount(), 0);
    EXPECT_EQ(root.deleteValues(), ERROR_SUCCESS);
    QString name;
    EXPECT_EQ(root.enumValue(0, name, nullptr, 260), ERROR_NO_MORE_ITEMS) << "every value, not the cached count";
    root.deleteTree();
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, QStringLiteral("Software\\Doomed")));
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, QStringLiteral("Software")));
}

TEST_F(RegKeyTest, DeleteTreeNeverDeletesARoot)
{
    TRegKey child(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kept"));
    ASSERT_EQ(child.create(), ERROR_SUCCESS);
    TRegKey root(HKEY_LOCAL_MACHINE, QString());
    root.deleteTree();
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Kept")));
}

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
    Registry::setReadOnly(HKEY_LOCAL_MACHINE, true);
    EXPECT_FALSE(parent.deleteKey(QStringLiteral("locked"))) << "a key that could not be deleted is not reported gone";
    Registry::setReadOnly(HKEY_LOCAL_MACHINE, false);
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Parent\\locked\\below")));
}

TEST_F(RegKeyTest, OperationsOnAClosedKeyWarnAndReturnTheRegistrysCode)
{
    gWarnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    TRegKey key(HKEY_CURRENT_USER, QStringLiteral("Software\\Closed"));
    QString value;
    LONG result = key.readString(QStringLiteral("x"), value, 260);
    qInstallMessageHandler(previous);
    EXPECT_EQ(result, ERROR_INVALID_HANDLE);
    ASSERT_EQ(gWarnings.size(), 1);
    EXPECT_TRUE(gWarnings.first().startsWith(QStringLiteral("ASSERT: \"fhKey\" in libraries\\io\\noxregkey (")));
}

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
    reopen();
    EXPECT_EQ(settings.readEntry(QStringLiteral("/tarvo/global/DEBUG")), QStringLiteral("100"));
}

} // namespace

// Global entries over memory and the settings store, object entries, the list encoding, the object
// registry and the assertion warning. The entry stores are process-wide and never cleared, so every
// test uses keys of its own.
#include <gtest/gtest.h>

#include <QStringList>
#include <QtGlobal>
#include <limits>

#include "core/noxpluginbase.h"
#include "platform/settingsstore.h"
#include "support/registryfixture.h"

namespace {

// A plug-in object whose parameter name the test chooses, and may change.
class TestObject : public TNoxPluginBase
{
public:
    // Passes parent and name on to the base, which sets the QObject parent and object name that
    // the object-entries test checks; param becomes the parameter name that objectKey and the
    // object entry methods put in front of each key.
    explicit TestObject(const QString &param, QObject *parent = nullptr, const QString &name = QString())
        : TNoxPluginBase(parent, name), fParam(param)
    {}
    // Returns the public field, so a test can move an object's entries to another key prefix by
    // assigning fParam between calls.
    QString paramName() const override { return fParam; }
    // Returns no manager, and none of these tests asks for one.
    TNoxPluginManager *manager() const override { return nullptr; }
    QString fParam;
};

// Adds two helpers that go to a fresh TSettingsStore directly instead of through TNoxPluginBase,
// so a test can fill the store before a read or check what a persistent write left there.
class PluginBaseTest : public RegistryFixture
{
protected:
    // Reads key straight from the settings store with a null default; found, when given, reports
    // whether the store held the key, which lets a test tell an absent value from an empty one.
    static QString stored(const QString &key, bool *found = nullptr)
    {
        TSettingsStore settings;
        settings.insertSearchPath(QStringLiteral("/Kavix"));
        return settings.readEntry(key, QString(), found);
    }
    // ASSERT_TRUE stops the test at once if the store refuses the write, so no later expectation
    // runs against a value that was never stored.
    static void store(const QString &key, const QString &value)
    {
        TSettingsStore settings;
        settings.insertSearchPath(QStringLiteral("Kavix"));
        ASSERT_TRUE(settings.writeEntry(key, value));
    }
};

// Global keys: a key that starts with "/" is used as it stands, and any other key, the empty key
// included, gets "/tarvo/global/" in front, so "a/b" becomes "/tarvo/global/a/b".
TEST_F(PluginBaseTest, KeyRules)
{
    struct Case
    {
        const char *key;
        const char *global;
    } cases[] = {
        {"x", "/tarvo/global/x"}, {"/tarvo/global/x", "/tarvo/global/x"}, {"/x", "/x"},
        {"", "/tarvo/global/"},   {"a/b", "/tarvo/global/a/b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TNoxPluginBase::globalKey(QString::fromUtf8(c.key)), QString::fromUtf8(c.global)) << c.key;

    // objectKey joins the parameter name and the key with "/", so an empty parameter name leaves
    // just "/x".
    TestObject plugin(QStringLiteral("/tarvo/Setup"));
    TestObject manager(QStringLiteral("/StpManager"));
    TestObject unnamed{QString()};
    EXPECT_EQ(plugin.objectKey(QStringLiteral("SetupManager")), QStringLiteral("/tarvo/Setup/SetupManager"));
    EXPECT_EQ(manager.objectKey(QStringLiteral("x")), QStringLiteral("/StpManager/x"));
    EXPECT_EQ(unnamed.objectKey(QStringLiteral("x")), QStringLiteral("/x"));

    // x and /tarvo/global/x are one entry.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("keyRulesSame"), QStringLiteral("1"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/tarvo/global/keyRulesSame")), QStringLiteral("1"));
    // A null key is turned into "/tarvo/global/" like any other relative key, so it names a real
    // entry that can be read back.
    TNoxPluginBase::writeGlobalEntry(QString(), QStringLiteral("empty key"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/tarvo/global/")), QStringLiteral("empty key"));
}

// Only the first read of a key goes to the settings store; its answer, a value or its absence, is
// then kept in memory for the rest of the process.
TEST_F(PluginBaseTest, SettingsStoreIsAskedOncePerKey)
{
    // Stored before the first read: seen, and kept when the store changes later.
    store(QStringLiteral("/tarvo/global/askedOnceBefore"), QStringLiteral("stored"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("askedOnceBefore")), QStringLiteral("stored"));
    store(QStringLiteral("/tarvo/global/askedOnceBefore"), QStringLiteral("changed"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("askedOnceBefore")), QStringLiteral("stored"));

    // Missing at the first read: null, and the null answer is kept too.
    EXPECT_TRUE(TNoxPluginBase::readGlobalEntry(QStringLiteral("/askedOnce/missing")).isNull());
    // This write goes straight to the store after the miss, so readGlobalEntry does not see it
    // because the kept null answer is used instead.
    store(QStringLiteral("/askedOnce/missing"), QStringLiteral("late"));
    EXPECT_TRUE(TNoxPluginBase::readGlobalEntry(QStringLiteral("/askedOnce/missing")).isNull());
}

// Without the third argument a write stays in memory and hides the stored value; with true the
// value also goes to the settings store.
TEST_F(PluginBaseTest, TransientWritesShadowAndPersistentWritesReachTheStore)
{
    store(QStringLiteral("/tarvo/global/shadowed"), QStringLiteral("stored"));
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("shadowed"), QStringLiteral("run only"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("shadowed")), QStringLiteral("run only"));
    // The memory-only write left the stored value as it was.
    EXPECT_EQ(stored(QStringLiteral("/tarvo/global/shadowed")), QStringLiteral("stored"));

    TNoxPluginBase::writeGlobalEntry(QStringLiteral("/persisted/value"), QStringLiteral("kept"), true);
    EXPECT_EQ(stored(QStringLiteral("/persisted/value")), QStringLiteral("kept"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/persisted/value")), QStringLiteral("kept"));

    // The same data seen as a registry key of the current user.
    TNoxPluginBase::writeGlobalNumEntry(QStringLiteral("UseDefaultsTest"), 1, true);
    // A persistent number write stores its decimal text under the full global key.
    EXPECT_EQ(stored(QStringLiteral("/tarvo/global/UseDefaultsTest")), QStringLiteral("1"));
}

// While the store refuses writes under HKEY_CURRENT_USER, the persistent write neither throws nor
// reports anything, and the value still lands in memory.
TEST_F(PluginBaseTest, FailedPersistentWriteIsSilentAndKeepsTheValue)
{
    Registry::setReadOnly(HKEY_CURRENT_USER, true);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("readOnlyStore"), QStringLiteral("memory"), true);
    Registry::setReadOnly(HKEY_CURRENT_USER, false);
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("readOnlyStore")), QStringLiteral("memory"));
    bool found = true;
    // found starts out true, so the check below proves that the read set it to false.
    stored(QStringLiteral("/tarvo/global/readOnlyStore"), &found);
    EXPECT_FALSE(found);

    // A key that names no settings value at all.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("/"), QStringLiteral("root"), true);
    // "/" is kept in memory and read back even though it names no settings value.
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/")), QStringLiteral("root"));
}

// A missing entry reads as a null QString, while a present empty one reads as empty but not null,
// whether it came from memory, from the settings store or from a list with no items.
TEST_F(PluginBaseTest, NullAndEmptyStayDistinct)
{
    EXPECT_TRUE(TNoxPluginBase::readGlobalEntry(QStringLiteral("nullEmpty.missing")).isNull());

    TNoxPluginBase::writeGlobalEntry(QStringLiteral("nullEmpty.memory"), QLatin1String(""));
    QString memory = TNoxPluginBase::readGlobalEntry(QStringLiteral("nullEmpty.memory"));
    EXPECT_TRUE(memory.isEmpty());
    EXPECT_FALSE(memory.isNull());

    store(QStringLiteral("/tarvo/global/nullEmpty.stored"), QLatin1String(""));
    QString fromStore = TNoxPluginBase::readGlobalEntry(QStringLiteral("nullEmpty.stored"));
    EXPECT_TRUE(fromStore.isEmpty());
    EXPECT_FALSE(fromStore.isNull());

    // A written list without items is present, and empty.
    TNoxPluginBase::writeGlobalListEntry(QStringLiteral("nullEmpty.list"), QStringList());
    QString list = TNoxPluginBase::readGlobalEntry(QStringLiteral("nullEmpty.list"));
    EXPECT_FALSE(list.isNull());
    EXPECT_TRUE(list.isEmpty());
    // Read as a list, the empty text gives no items, not one empty item.
    EXPECT_TRUE(TNoxPluginBase::readGlobalListEntry(QStringLiteral("nullEmpty.list")).isEmpty());
}

// readGlobalBoolEntry returns an int: the text parsed as a plain decimal int, or 0 when it is not
// one, so "true", hexadecimal, a fraction, trailing letters and the out-of-range "2147483648" all
// give 0, as does a missing key.
TEST_F(PluginBaseTest, IntegerAndNumberEncodings)
{
    struct IntCase
    {
        const char *text;
        int value;
    } ints[] = {
        {"true", 0},       {"2", 2},    {"0", 0},   {"", 0},      {"-7", -7}, {"2147483647", 2147483647},
        {"2147483648", 0}, {"0x10", 0}, {"1.5", 0}, {"12abc", 0},
    };
    int i = 0;
    for (const IntCase &c : ints) {
        QString key = QStringLiteral("int.%1").arg(i++);
        TNoxPluginBase::writeGlobalEntry(key, QString::fromUtf8(c.text));
        EXPECT_EQ(TNoxPluginBase::readGlobalBoolEntry(key), c.value) << c.text;
    }
    EXPECT_EQ(TNoxPluginBase::readGlobalBoolEntry(QStringLiteral("int.missing")), 0);

    // A long is written as its decimal text and reads back as the same int.
    TNoxPluginBase::writeGlobalNumEntry(QStringLiteral("int.long"), -42L);
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("int.long")), QStringLiteral("-42"));
    EXPECT_EQ(TNoxPluginBase::readGlobalBoolEntry(QStringLiteral("int.long")), -42);

    // As the texts below show, doubles are written with six significant digits in fixed or
    // exponent form, so 1234567.0 is stored as "1.23457e+06" and reads back as 1234570.
    struct DoubleCase
    {
        double value;
        const char *text;
    } doubles[] = {{0.5, "0.5"}, {1234567.0, "1.23457e+06"}, {-3.0, "-3"}, {1e-7, "1e-07"}};
    i = 0;
    for (const DoubleCase &c : doubles) {
        QString key = QStringLiteral("double.%1").arg(i++);
        TNoxPluginBase::writeGlobalDoubleEntry(key, c.value);
        EXPECT_EQ(TNoxPluginBase::readGlobalEntry(key), QString::fromUtf8(c.text));
        // The read is compared with the parsed text rather than c.value, because the six-digit
        // text can lose precision.
        EXPECT_DOUBLE_EQ(TNoxPluginBase::readGlobalNumEntry(key), QString::fromUtf8(c.text).toDouble());
    }
    // Text that is not a finite number reads as 0.
    const char *notNumbers[] = {"abc", "", "1e999", "nan", "inf"};
    i = 0;
    for (const char *text : notNumbers) {
        QString key = QStringLiteral("double.bad%1").arg(i++);
        TNoxPluginBase::writeGlobalEntry(key, QString::fromUtf8(text));
        // Overflow ("1e999"), NaN and infinity read as 0 just like non-numeric text.
        EXPECT_EQ(TNoxPluginBase::readGlobalNumEntry(key), 0.0) << text;
    }
}

// Items are joined with ":", and each ":", "!", "{" and "}" inside an item is written as "!{code}"
// with the character's decimal code; a persistent list write puts the same text into the settings
// store.
TEST_F(PluginBaseTest, ListsEscapeTheirSeparators)
{
    struct Case
    {
        QStringList written;
        QString text;
        QStringList read;
    } cases[] = {
        {{QStringLiteral("a:b"), QStringLiteral("c!d")},
         QStringLiteral("a!{58}b:c!{33}d"),
         {QStringLiteral("a:b"), QStringLiteral("c!d")}},
        {{QString(), QStringLiteral("x")}, QStringLiteral(":x"), {QStringLiteral("x")}},
        {{QStringLiteral("{}")}, QStringLiteral("!{123}!{125}"), {QStringLiteral("{}")}},
        // An escape written as an item is escaped itself and comes back as written.
        {{QStringLiteral("!{58}")}, QStringLiteral("!{33}!{123}58!{125}"), {QStringLiteral("!{58}")}},
        {{QStringLiteral("/usr/lib/kavix"), QStringLiteral("ラーク")},
         QStringLiteral("/usr/lib/kavix:ラーク"),
         {QStringLiteral("/usr/lib/kavix"), QStringLiteral("ラーク")}},
    };
    // A null item becomes an empty field and empty fields are dropped on reading, so {null, "x"}
    // is written as ":x" and reads back as {"x"}.
    int i = 0;
    for (const Case &c : cases) {
        QString key = QStringLiteral("list.%1").arg(i++);
        TNoxPluginBase::writeGlobalListEntry(key, c.written, true);
        EXPECT_EQ(TNoxPluginBase::readGlobalEntry(key), c.text);
        EXPECT_EQ(stored(TNoxPluginBase::globalKey(key)), c.text);
        // The list read back differs from the one written only where an item was empty.
        EXPECT_EQ(TNoxPluginBase::readGlobalListEntry(key), c.read);
    }
    EXPECT_TRUE(TNoxPluginBase::readGlobalListEntry(QStringLiteral("list.missing")).isEmpty());
}

// A "!{digits}" run becomes the UTF-16 unit with that decimal value: leading zeros are allowed,
// and any value past 65535, even one too large for an integer, gives U+0000. An empty or signed
// run, digits from other scripts, or a "{" with no "!" before it stay as text.
TEST_F(PluginBaseTest, UnescapeChecksTheCode)
{
    struct Case
    {
        QString text;
        QString item;
    } cases[] = {
        {QStringLiteral("!{058}"), QStringLiteral(":")},
        {QStringLiteral("a!{65}!{66}b"), QStringLiteral("aABb")},
        {QStringLiteral("!{65535}"), QString(QChar(char16_t(0xFFFF)))},
        {QStringLiteral("x!{65536}y"), QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y")},
        {QStringLiteral("!{99999999999999999999}"), QString(QChar(u'\0'))},
        {QStringLiteral("!{}"), QStringLiteral("!{}")},
        {QStringLiteral("!{-1}"), QStringLiteral("!{-1}")},
        {QStringLiteral("{58}"), QStringLiteral("{58}")},
        // Digits of other scripts are not codes.
        {QStringLiteral("!{\u0665\u0668}"), QStringLiteral("!{\u0665\u0668}")},
        // A surrogate pair is kept; a lone surrogate is replaced.
        {QStringLiteral("!{55357}!{56832}"), QStringLiteral("\U0001F600")},
        {QStringLiteral("!{55357}z"), QStringLiteral("\uFFFDz")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TNoxPluginBase::unescapeListItem(c.text), c.item) << qPrintable(c.text);

    // A null string stays null in both directions, and an empty one stays empty but not null.
    EXPECT_TRUE(TNoxPluginBase::unescapeListItem(QString()).isNull());
    EXPECT_TRUE(TNoxPluginBase::escapeListItem(QString()).isNull());
    EXPECT_FALSE(TNoxPluginBase::unescapeListItem(QLatin1String("")).isNull());
    EXPECT_FALSE(TNoxPluginBase::escapeListItem(QLatin1String("")).isNull());
}

// Object entries live under objectKey(key), which is worked out from paramName() on each call, so
// assigning fParam moves later reads and writes to the new prefix.
TEST_F(PluginBaseTest, ObjectEntriesUseTheCurrentParameterName)
{
    QObject parent;
    TestObject object(QStringLiteral("/objEntries/first"), &parent, QStringLiteral("First"));
    EXPECT_EQ(object.parent(), &parent);
    EXPECT_EQ(object.objectName(), QStringLiteral("First"));

    // This is the only write that passes true, and the only one the settings store is checked for.
    object.writeEntry(QStringLiteral("text"), QStringLiteral("t"), true);
    object.writeNumEntry(QStringLiteral("flag"), 1);
    object.writeDoubleEntry(QStringLiteral("size"), 2.5);
    object.writeListEntry(QStringLiteral("list"), {QStringLiteral("a:b")});
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/objEntries/first/text")), QStringLiteral("t"));
    EXPECT_EQ(stored(QStringLiteral("/objEntries/first/text")), QStringLiteral("t"));
    EXPECT_EQ(object.readBoolEntry(QStringLiteral("flag")), 1);
    // readNumEntry returns the double that writeDoubleEntry wrote.
    EXPECT_EQ(object.readNumEntry(QStringLiteral("size")), 2.5);
    EXPECT_EQ(object.readListEntry(QStringLiteral("list")), QStringList{QStringLiteral("a:b")});
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/objEntries/first/list")), QStringLiteral("a!{58}b"));

    object.fParam = QStringLiteral("/objEntries/second");
    // The entry written under the first prefix is not found under the second.
    EXPECT_TRUE(object.readEntry(QStringLiteral("text")).isNull());
    object.writeEntry(QStringLiteral("text"), QStringLiteral("u"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/objEntries/second/text")), QStringLiteral("u"));

    // A parameter name without a leading "/" falls under the global prefix.
    object.fParam = QStringLiteral("relative");
    object.writeEntry(QStringLiteral("text"), QStringLiteral("v"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/tarvo/global/relative/text")), QStringLiteral("v"));
}

// The registry maps global keys to pointers: a later set under the same key replaces the earlier
// pointer, "x" and "/tarvo/global/x" are the same key, and a key that was never set gives nullptr.
TEST_F(PluginBaseTest, ObjectRegistryHoldsPointersPerKey)
{
    int first = 1, second = 2;
    EXPECT_EQ(TNoxPluginBase::globalValue(QStringLiteral("registry.never")), nullptr);
    TNoxPluginBase::setGlobalValue(QStringLiteral("registry.shared"), &first);
    EXPECT_EQ(TNoxPluginBase::globalValue(QStringLiteral("/tarvo/global/registry.shared")), &first);
    TNoxPluginBase::setGlobalValue(QStringLiteral("registry.shared"), &second);
    EXPECT_EQ(TNoxPluginBase::globalValue(QStringLiteral("registry.shared")), &second);

    TestObject plugin(QStringLiteral("/tarvo/RegistrySetup"));
    TestObject other(QStringLiteral("/tarvo/RegistryOther"));
    // setValue uses the same objectKey as the object entries, so the pointer can be found globally
    // under "/tarvo/RegistrySetup/SetupManager" but not under another object's prefix.
    plugin.setValue(QStringLiteral("SetupManager"), &first);
    EXPECT_EQ(plugin.value(QStringLiteral("SetupManager")), &first);
    EXPECT_EQ(other.value(QStringLiteral("SetupManager")), nullptr);
    EXPECT_EQ(TNoxPluginBase::globalValue(QStringLiteral("/tarvo/RegistrySetup/SetupManager")), &first);

    // The registry is not an entry store and never reaches the settings store.
    EXPECT_TRUE(plugin.readEntry(QStringLiteral("SetupManager")).isNull());
}

// Filled by collectWarnings while it is the installed Qt message handler, and cleared at the start
// of the test that uses it.
QStringList gWarnings;
// Records the text of every message, whatever its type and context.
void collectWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    gWarnings << message;
}

// NOX_ASSERT yields its condition and, only when the condition is false, logs "ASSERT: "expr" in
// NOX_SOURCE (line)" and carries on without aborting.
TEST(NoxAssertTest, WarnsAndCarriesOn)
{
    gWarnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    void *page = nullptr;
// NOX_SOURCE is defined only around these uses and gives the source name shown in the message.
#define NOX_SOURCE "libraries\\ui\\noxpluginwidget"
    // __LINE__ + 1 is the line of the failing NOX_ASSERT just below, which the message has to
    // quote.
    int line = __LINE__ + 1;
    bool held = NOX_ASSERT(page);
    // This runs after the first warning was collected, so the condition holds and nothing more is
    // logged, which keeps the count at 1.
    bool heldTrue = NOX_ASSERT(gWarnings.size() == 1);
#undef NOX_SOURCE
    // Put back before any checks run, so later Qt messages go to the earlier handler again.
    qInstallMessageHandler(previous);
    EXPECT_FALSE(held);
    EXPECT_TRUE(heldTrue);
    ASSERT_EQ(gWarnings.size(), 1);
    EXPECT_EQ(gWarnings.first(), QStringLiteral("ASSERT: \"page\" in libraries\\ui\\noxpluginwidget (%1)").arg(line));
}

} // namespace

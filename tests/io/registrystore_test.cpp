// The registry store under attack: handles to deleted keys, deletions racing with creations in
// other processes, damaged databases, names that are hard to keep apart or too long, the file's
// permissions, and a crowd of writers of which one is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QHash>
#include <QThread>
#include <functional>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "registrydatabase.h"
#include "support/registryfixture.h"

namespace {

using RegistryStoreTest = RegistryFixture;

// Runs work in a child process, as another program using the same registry would.
bool inAnotherProcess(const std::function<bool()> &work)
{
    // After fork, the child resets the registry, so it opens the database afresh instead of using
    // connections and handles copied from the parent.
    pid_t child = fork();
    if (child == 0) {
        Registry::reset();
        // _exit skips the atexit handlers and static destructors that the forked copy shares with
        // the test, and passes work's result on as exit status 0 or 1.
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    // This succeeds only when fork worked, waitpid returns this child, and the child exited
    // normally with status 0. A crash or a signal counts as failure.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Has the same signature as inAnotherProcess, so a test can run the same work in either place.
bool inThisProcess(const std::function<bool()> &work)
{
    return work();
}

TEST_F(RegistryStoreTest, AHandleToADeletedKeyNeverReachesANewerKey)
{
    const struct
    {
        const char *where;
        bool (*run)(const std::function<bool()> &);
    } places[] = {{"this process", inThisProcess}, {"another process", inAnotherProcess}};
    for (const auto &place : places) {
        SCOPED_TRACE(place.where);
        // Each place builds its own Software\Identity and removes it again at the end.
        HKEY parent = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Identity"));
        HKEY stale = create(parent, QStringLiteral("old")); // the newest key, whose id a store could give again
        // The deletion and the re-creation go through paths, never through stale. Whatever happens
        // to stale's key therefore has to be found by the store when stale is used, not by the
        // handle.
        ASSERT_TRUE(place.run([] {
            HKEY newer = nullptr;
            return RegDeleteKeyW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Identity\\old"))) == ERROR_SUCCESS &&
                   RegCreateKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Identity\\new")), 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &newer, nullptr) == ERROR_SUCCESS;
        }));

        // These are scratch outputs. Each call in the array runs while the array is being built,
        // in the order listed, and only its result is kept for comparison.
        WCHAR name[64];
        DWORD chars = 64, size = 0, count = 0;
        HKEY opened = nullptr;
        const struct
        {
            const char *operation;
            LONG result;
        } cases[] = {
            {"set value", setString(stale, QStringLiteral("v"), QStringLiteral("lost"))},
            {"query value", RegQueryValueExW(stale, w(QStringLiteral("v")), nullptr, nullptr, nullptr, &size)},
            {"delete value", RegDeleteValueW(stale, w(QStringLiteral("v")))},
            {"enumerate values", RegEnumValueW(stale, 0, name, &chars, nullptr, nullptr, nullptr, nullptr)},
            {"enumerate subkeys", RegEnumKeyExW(stale, 0, name, &chars, nullptr, nullptr, nullptr, nullptr)},
            {"query information", RegQueryInfoKeyW(stale, nullptr, nullptr, nullptr, &count, nullptr, nullptr, &count,
                                                   nullptr, nullptr, nullptr, nullptr)},
            {"create subkey", RegCreateKeyExW(stale, w(QStringLiteral("sub")), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                              &opened, nullptr)},
            {"open itself", RegOpenKeyExW(stale, nullptr, 0, KEY_READ, &opened)},
            {"delete itself", RegDeleteKeyW(stale, nullptr)},
        };
        // Every operation through stale is refused with ERROR_KEY_DELETED, including opening and
        // deleting the key itself by passing a null subkey.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.operation);
            EXPECT_EQ(c.result, ERROR_KEY_DELETED);
        }
        // The parent lists only "new". Neither the set value nor the create subkey through stale
        // left anything behind, and "new" holds no values or subkeys that it could have taken over
        // from "old".
        EXPECT_EQ(subKeyNames(parent), QStringList{QStringLiteral("new")});
        HKEY newer = create(parent, QStringLiteral("new"));
        EXPECT_EQ(valueNames(newer), QStringList());
        EXPECT_EQ(subKeyNames(newer), QStringList());
        RegCloseKey(newer);
        RegCloseKey(stale);
        RegCloseKey(parent);
        // Both keys are deleted by path, so the next place starts without Software\Identity.
        ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Identity\\new"))), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Identity"))), ERROR_SUCCESS);
    }
}

// Another process holds the database's write lock with a change that it has not committed yet
// while this one makes a call; the call must see that change, never the state before it.
TEST_F(RegistryStoreTest, ACallChecksAndChangesInOneTransaction)
{
    const struct
    {
        const char *what;
        const char *change; // by the other process; "last" is the newest key, Software\Race\leaf
        std::function<LONG(HKEY parent, HKEY leaf)> call;
        LONG expected;
        int keysLeft; // below Software\Race
    } cases[] = {
        {"a subkey created under a key being deleted", "DELETE FROM keys WHERE id = (SELECT max(id) FROM keys)",
         [](HKEY, HKEY leaf) {
             HKEY key = nullptr;
             return RegCreateKeyExW(leaf, w(QStringLiteral("child")), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr);
         },
         ERROR_KEY_DELETED, 0},
        {"a value written to a key being deleted", "DELETE FROM keys WHERE id = (SELECT max(id) FROM keys)",
         [](HKEY, HKEY leaf) { return setString(leaf, QStringLiteral("v"), QStringLiteral("lost")); },
         ERROR_KEY_DELETED, 0},
        {"a key deleted while a subkey is created under it",
         "INSERT INTO keys(parent, name, folded) SELECT max(id), X'0063', X'0063' FROM keys",
         [](HKEY parent, HKEY) { return RegDeleteKeyW(parent, w(QStringLiteral("leaf"))); }, ERROR_ACCESS_DENIED, 2},
    };
    // In the first two cases the other process deletes leaf, the newest key, so the call must fail
    // as if leaf were gone and no keys are left below it. In the third case the other process adds
    // a subkey under leaf, so deleting leaf is refused, and leaf and that subkey make the 2 keys
    // left.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HKEY parent = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Race"));
        HKEY leaf = create(parent, QStringLiteral("leaf"));
        RegistryDatabase other(databasePath());
        // BEGIN IMMEDIATE takes the write lock at once, so the call cannot write anything until
        // the commit.
        ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
        ASSERT_EQ(other.exec(c.change), SQLITE_OK);
        LONG result = -1;
        // The call runs on a thread because it blocks on the lock. result is written by reference
        // and read only after join.
        std::thread call([&] { result = c.call(parent, leaf); });
        // The call now waits for the lock; should it be slower than this, it would meet the
        // committed change and pass either way.
        QThread::msleep(200);
        // The commit releases the lock, and the call then meets the state as it stands after the
        // change.
        ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
        call.join();
        EXPECT_EQ(result, c.expected);
        // No key or value may be left pointing at a key that has been removed.
        EXPECT_EQ(other.orphans(), QStringList());
        // The subquery picks one key, and counting the ids above it covers Race and everything
        // under it, which is why the expected count is keysLeft plus one.
        EXPECT_EQ(other.rows("SELECT count(*) FROM keys WHERE id > (SELECT id FROM keys WHERE parent = 2)").value(0),
                  QString::number(c.keysLeft + 1)); // Race itself and what is below it
        RegCloseKey(leaf);
        // What is below Software\Race goes for the next case.
        ASSERT_EQ(other.exec("DELETE FROM keys WHERE id > (SELECT id FROM keys WHERE parent ="
                             " (SELECT id FROM keys WHERE parent = 2))"),
                  SQLITE_OK);
        RegCloseKey(parent);
        ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Race"))), ERROR_SUCCESS);
    }
}

// A database that the store cannot read answers with a storage error that the message table
// explains, never with a result that a caller would take for an empty or missing key.
// A batch stores its calls together or none of them: a call that fails inside it changes nothing
// and keeps the others, a batch ended without commit() (or inside one that is) stores nothing, and
// a handle opened in a batch that was not stored reaches no key afterwards, not even a newer key
// that is given the same id.
TEST_F(RegistryStoreTest, ABatchStoresItsCallsTogetherOrNone)
{
    const QString path = QStringLiteral("Software\\Batch");
    // Opening the key by path can fail. In that case "(no key)" is returned, so a missing key can
    // never pass for a key that has no values.
    const auto names = [&] {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, w(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return QStringList{QStringLiteral("(no key)")};
        const QStringList found = valueNames(key);
        RegCloseKey(key);
        return found;
    };
    {
        Registry::Batch batch;
        HKEY key = create(HKEY_CURRENT_USER, path);
        EXPECT_EQ(setString(key, QStringLiteral("a"), QStringLiteral("1")), ERROR_SUCCESS);
        // A call that fails inside the batch returns its own error and does not undo a or b.
        EXPECT_EQ(RegDeleteValueW(key, w(QStringLiteral("missing"))), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(setString(key, QStringLiteral("b"), QStringLiteral("2")), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(batch.commit(), ERROR_SUCCESS);
    }
    // After a reopen the names come from the database, the way a new process would see them.
    reopen();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // Declared outside the batches, so the handle outlives them and can be tried afterwards.
    HKEY lost = nullptr;
    {
        Registry::Batch outer;
        HKEY key = create(HKEY_CURRENT_USER, path);
        EXPECT_EQ(setString(key, QStringLiteral("c"), QStringLiteral("3")), ERROR_SUCCESS);
        RegCloseKey(key);
        {
            Registry::Batch inner;
            lost = create(HKEY_CURRENT_USER, path + QStringLiteral("\\sub"));
            // The inner commit succeeds, but the outer batch ends without committing, so neither
            // batch is stored.
            EXPECT_EQ(inner.commit(), ERROR_SUCCESS);
        }
    }
    // The value c from the outer batch is gone, and a and b remain.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    HKEY parent = create(HKEY_CURRENT_USER, path);
    // The sub key created in the inner batch was not stored either.
    EXPECT_EQ(subKeyNames(parent), QStringList());
    HKEY newer = create(parent, QStringLiteral("newer"));
    // A handle from a batch that was not stored is refused with ERROR_INVALID_HANDLE, and nothing
    // reaches newer, even though newer may have been given the id that sub had.
    EXPECT_EQ(setString(lost, QStringLiteral("v"), QStringLiteral("lost")), ERROR_INVALID_HANDLE);
    EXPECT_EQ(valueNames(newer), QStringList());
    // Calls after the batches are stored alone again.
    EXPECT_EQ(setString(newer, QStringLiteral("v"), QStringLiteral("kept")), ERROR_SUCCESS);
    // The reopen shows that the write made after the batches reached the database on its own.
    reopen();
    HKEY again = create(HKEY_CURRENT_USER, path + QStringLiteral("\\newer"));
    EXPECT_EQ(valueNames(again), QStringList{QStringLiteral("v")});
    RegCloseKey(again);
}

TEST_F(RegistryStoreTest, StorageFailuresAreNeverOrdinaryResults)
{
    WCHAR name[256];
    DWORD chars = 256, size = 0, count = 0;
    HKEY opened = nullptr;
    const QString damaged = QStringLiteral("Software\\Damaged");
    // The call first opens Software\Damaged. If that open fails, its error is returned instead, so
    // a value call on a damaged file must give the expected code whichever step fails.
    auto onDamaged = [&](const std::function<LONG(HKEY)> &call) {
        HKEY key = nullptr;
        LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, w(damaged), 0, KEY_ALL_ACCESS, &key);
        if (result == ERROR_SUCCESS) {
            result = call(key);
            RegCloseKey(key);
        }
        return result;
    };
    const std::vector<std::pair<const char *, std::function<LONG()>>> calls = {
        {"query a value",
         [&] {
             return onDamaged([&](HKEY k) {
                 return RegQueryValueExW(k, w(QStringLiteral("value7")), nullptr, nullptr, nullptr, &size);
             });
         }},
        {"enumerate values",
         [&] {
             return onDamaged(
                 [&](HKEY k) { return RegEnumValueW(k, 0, name, &(chars = 256), nullptr, nullptr, nullptr, nullptr); });
         }},
        {"query the values' information",
         [&] {
             return onDamaged([&](HKEY k) {
                 return RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &count, nullptr, nullptr, &count, nullptr,
                                         nullptr, nullptr, nullptr);
             });
         }},
        {"set a value",
         [&] {
             return onDamaged([&](HKEY k) { return setString(k, QStringLiteral("value7"), QStringLiteral("x")); });
         }},
        {"delete a value",
         [&] { return onDamaged([&](HKEY k) { return RegDeleteValueW(k, w(QStringLiteral("value7"))); }); }},
        {"open a key", [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, w(damaged), 0, KEY_READ, &opened); }},
        {"create a key",
         [&] {
             return RegCreateKeyExW(HKEY_CURRENT_USER, w(damaged + QStringLiteral("\\new")), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &opened, nullptr);
         }},
        {"delete a key", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, w(damaged + QStringLiteral("\\key7"))); }},
        {"enumerate subkeys",
         [&] { return RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &(chars = 256), nullptr, nullptr, nullptr, nullptr); }},
        {"query the subkeys' information",
         [&] {
             return RegQueryInfoKeyW(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, &count, nullptr, nullptr, &count,
                                     nullptr, nullptr, nullptr, nullptr);
         }},
    };
    // The names must match the labels in calls exactly, since a case selects calls by comparing
    // these strings.
    const QStringList valueCalls = {QStringLiteral("query a value"), QStringLiteral("enumerate values"),
                                    QStringLiteral("query the values' information"), QStringLiteral("set a value"),
                                    QStringLiteral("delete a value")};
    const QStringList keyCalls = {QStringLiteral("open a key"), QStringLiteral("create a key"),
                                  QStringLiteral("delete a key"), QStringLiteral("enumerate subkeys"),
                                  QStringLiteral("query the subkeys' information")};
    const struct
    {
        const char *damage;
        std::function<void(const QString &path)> apply;
        QStringList calls;
        LONG expected;
    } cases[] = {
        {"pages of the values overwritten",
         [](const QString &path) {
             // Overwrites the vals table together with its automatic index.
             damagePages(path, {QStringLiteral("vals"), QStringLiteral("sqlite_autoindex_vals_1")});
         },
         valueCalls, ERROR_BADDB},
        {"pages of the key index overwritten",
         [](const QString &path) { damagePages(path, {QStringLiteral("sqlite_autoindex_keys_1")}); }, keyCalls,
         ERROR_BADDB},
        {"a value name cut inside a character",
         [](const QString &path) { RegistryDatabase(path).exec("UPDATE vals SET name = X'00'"); },
         {QStringLiteral("enumerate values")},
         ERROR_BADDB},
        {"a key name cut inside a character",
         [](const QString &path) { RegistryDatabase(path).exec("UPDATE keys SET name = X'00' WHERE parent = 2"); },
         {QStringLiteral("enumerate subkeys")},
         ERROR_BADDB},
        {"no database at all",
         [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             // 8192 filler bytes and no database header, so the file is present but unreadable.
             file.write(QByteArray(8192, char(0xA5)));
         },
         valueCalls + keyCalls, ERROR_BADDB},
        {"a database below a regular file",
         [this](const QString &) {
             // Once file exists as a regular file, the path below it cannot be created. That has
             // to surface as an I/O failure rather than as a damaged database.
             QFile(fDir.filePath(QStringLiteral("file"))).open(QIODevice::WriteOnly);
             qputenv("NOX_REGISTRY", fDir.filePath(QStringLiteral("file/registry.sqlite3")).toUtf8());
         },
         valueCalls + keyCalls, ERROR_REGISTRY_IO_FAILED},
    };

    // Enough values and keys to fill pages of their own, kept as a pristine copy.
    HKEY key = create(HKEY_CURRENT_USER, damaged);
    // 300 rounds create 300 values of 100 characters each and 300 subkeys, so the table and the
    // index that damagePages targets span whole pages.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(setString(key, QStringLiteral("value%1").arg(i), QString(100, u'x')), ERROR_SUCCESS);
        RegCloseKey(create(key, QStringLiteral("key%1").arg(i)));
    }
    RegCloseKey(key);
    // The reopen closes the database, so every page is in the main file before it is copied.
    // damagePages needs the same.
    reopen();
    const QString pristine = fDir.filePath(QStringLiteral("pristine.sqlite3"));
    ASSERT_TRUE(QFile::copy(databasePath(), pristine));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.damage);
        // Each case starts with the registry closed and NOX_REGISTRY restored, because the last
        // case changes it. The -wal and -shm files are removed so that no old log is applied on
        // top of the fresh copy.
        reopen();
        qputenv("NOX_REGISTRY", databasePath().toUtf8());
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(databasePath() + QLatin1String(suffix));
        ASSERT_TRUE(QFile::copy(pristine, databasePath()));
        c.apply(databasePath());
        for (const auto &[operation, call] : calls) {
            // A case checks only the calls that its damage can reach.
            if (!c.calls.contains(QLatin1String(operation)))
                continue;
            SCOPED_TRACE(operation);
            LONG result = call();
            EXPECT_EQ(result, c.expected);
            // Every code returned needs a text from Kernel::errorMessage, so the failure can be
            // explained to a user.
            EXPECT_FALSE(Kernel::errorMessage(uint32_t(result)).isEmpty());
        }
    }
}

// A store that another process keeps locked is reported, once, and not waited on access after
// access; once it is free again the store works as before.
TEST_F(RegistryStoreTest, AStoreThatStaysBusyIsReportedNotWaitedOn)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Held"));
    ASSERT_EQ(setString(key, QStringLiteral("before"), QStringLiteral("1")), ERROR_SUCCESS);
    // A lambda used as a QtMessageHandler cannot capture anything, so it reaches the list through
    // a static. clear() makes the list start empty.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings << text;
        });
    {
        RegistryDatabase holder(databasePath());
        // The exclusive transaction locks the store out of the database for as long as it lasts.
        ASSERT_EQ(holder.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        // All twenty writes fail with ERROR_BUSY while the lock is held.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(setString(key, QStringLiteral("held%1").arg(i), QStringLiteral("x")), ERROR_BUSY) << i;
        holder.exec("COMMIT");
    }
    // The previous handler is put back before the checks, so later output reaches it again.
    qInstallMessageHandler(previous);
    // Over all twenty refusals exactly one warning has this text, and it names the database path.
    EXPECT_EQ(warnings.filter(QStringLiteral("stays busy: another process holds it")).size(), 1)
        << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.join(u'\n').contains(databasePath()));
    // Once the holder commits, writes succeed again on the same handle.
    EXPECT_EQ(setString(key, QStringLiteral("after"), QStringLiteral("2")), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, EveryStorageErrorHasAText)
{
    // Each storage error that the store can return needs its own message.
    for (LONG code : {ERROR_NOT_ENOUGH_MEMORY, ERROR_DISK_FULL, ERROR_BUSY, ERROR_BADDB, ERROR_REGISTRY_IO_FAILED}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(Kernel::errorMessage(uint32_t(code)).isEmpty());
    }
}

// Names that a conversion through UTF-8 or case folding would merge: unpaired surrogates (also
// after a letter that folding changes) and a leading byte-order mark.
TEST_F(RegistryStoreTest, NamesStayAsWrittenAndDistinct)
{
    // Unpaired high and low surrogates, names that differ only by case next to different low
    // surrogates, a surrogate before a letter, a byte-order mark in front, the plain name and a
    // surrogate pair. Every one must stay a separate name.
    const QString names[] = {
        QStringLiteral("a") + QChar(0xD800),   QStringLiteral("a") + QChar(0xDBFF),
        QStringLiteral("a") + QChar(0xDC00),   QStringLiteral("A") + QChar(0xDC01),
        QStringLiteral("A") + QChar(0xDC02),   QChar(0xDC02) + QStringLiteral("A"),
        QChar(0xFEFF) + QStringLiteral("a"),   QStringLiteral("a"),
        QString::fromUtf8("\xF0\x90\x90\x80"), // a letter outside the basic plane, as a pair
    };
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Names"));
    QStringList written;
    for (const QString &name : names) {
        // Each name is used for a value and a subkey, and the value's data is the index of its
        // name.
        ASSERT_EQ(setString(key, name, QString::number(written.size())), ERROR_SUCCESS);
        RegCloseKey(create(key, name));
        written << name;
    }
    // Values come back in the order they were written. Subkeys are compared after sorting, because
    // their enumeration order is not compared here.
    EXPECT_EQ(valueNames(key), written);
    QStringList sorted = subKeyNames(key);
    std::sort(sorted.begin(), sorted.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(sorted, written);
    for (int i = 0; i < int(std::size(names)); ++i) {
        SCOPED_TRACE(i);
        // 8 char16_t, or 16 bytes, is plenty for the short numbers stored, and the zero fill ends
        // the string.
        char16_t text[8] = {};
        DWORD size = sizeof text;
        ASSERT_EQ(RegQueryValueExW(key, w(names[i]), nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(QString::fromUtf16(text), QString::number(i));
    }
    // Case still does not tell names apart, around an unpaired surrogate too.
    EXPECT_EQ(setString(key, QStringLiteral("a") + QChar(0xDC01), QStringLiteral("again")), ERROR_SUCCESS);
    EXPECT_EQ(setString(key, QString::fromUtf8("\xF0\x90\x90\xA8"), QStringLiteral("again")), ERROR_SUCCESS);
    // Neither write added a name, so the count is still the number of names.
    EXPECT_EQ(valueNames(key).size(), int(std::size(names)));
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, NamesLongerThanThePlatformAllowsAreRefused)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Lengths"));
    // A name exactly at the limit is accepted, and one more character is refused.
    const QString longestKey = QString(Registry::kMaxKeyNameChars, u'k');
    const QString longestValue = QString(Registry::kMaxValueNameChars, u'v');
    const QString tooLongKey = longestKey + u'k';
    const QString tooLongValue = longestValue + u'v';
    DWORD size = 0;
    HKEY opened = nullptr;
    const struct
    {
        const char *what;
        std::function<LONG()> call;
        LONG expected;
    } cases[] = {
        {"create the longest key",
         [&] { return RegCreateKeyExW(key, w(longestKey), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr); },
         ERROR_SUCCESS},
        {"create a longer key",
         [&] { return RegCreateKeyExW(key, w(tooLongKey), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"create a longer key below a short one",
         [&] {
             // The longer name is the second part of the path. The refusal must leave the short
             // first part uncreated as well.
             return RegCreateKeyExW(key, w(QStringLiteral("short\\") + tooLongKey), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &opened, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"open a longer key", [&] { return RegOpenKeyExW(key, w(tooLongKey), 0, KEY_READ, &opened); },
         ERROR_INVALID_PARAMETER},
        {"delete a longer key", [&] { return RegDeleteKeyW(key, w(tooLongKey)); }, ERROR_INVALID_PARAMETER},
        {"set the longest value", [&] { return setString(key, longestValue, QStringLiteral("1")); }, ERROR_SUCCESS},
        {"set a longer value", [&] { return setString(key, tooLongValue, QStringLiteral("1")); },
         ERROR_INVALID_PARAMETER},
        {"query a longer value",
         [&] { return RegQueryValueExW(key, w(tooLongValue), nullptr, nullptr, nullptr, &size); },
         ERROR_INVALID_PARAMETER},
        {"delete a longer value", [&] { return RegDeleteValueW(key, w(tooLongValue)); }, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
        if (c.expected == ERROR_SUCCESS)
            RegCloseKey(opened);
    }
    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // The one subkey is the longest key and the one value is the longest value. Nothing else was
    // created.
    EXPECT_EQ(subKeys, 1u) << "nothing of a refused path is created";
    EXPECT_EQ(values, 1u);
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, AnEnumerationReportsTheBufferItNeeds)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Sizes"));
    const QString name = QStringLiteral("twelve-chars");
    // The value and the subkey have the same twelve-character name, so both enumerations are
    // measured against one length.
    setString(key, name, QStringLiteral("1"));
    RegCloseKey(create(key, name));
    const struct
    {
        const char *what;
        LONG (*enumerate)(HKEY, WCHAR *, DWORD *);
    } cases[] = {
        {"values",
         [](HKEY k, WCHAR *n, DWORD *c) { return RegEnumValueW(k, 0, n, c, nullptr, nullptr, nullptr, nullptr); }},
        {"subkeys",
         [](HKEY k, WCHAR *n, DWORD *c) { return RegEnumKeyExW(k, 0, n, c, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WCHAR> buffer(32, u'#');
        // A size equal to the name length leaves one character too few for the terminator.
        DWORD chars = DWORD(name.size()); // no room for the terminator
        ASSERT_EQ(c.enumerate(key, buffer.data(), &chars), ERROR_MORE_DATA);
        // The required size, 12 + 1 = 13, is written back and includes the terminator.
        EXPECT_EQ(chars, DWORD(name.size() + 1));
        EXPECT_EQ(buffer, std::vector<WCHAR>(32, u'#')) << "the buffer stays untouched";
        // With chars now 13, the call succeeds and sets chars to 12, the length without the
        // terminator. The next line uses that as the string's length.
        ASSERT_EQ(c.enumerate(key, buffer.data(), &chars), ERROR_SUCCESS);
        EXPECT_EQ(QString(reinterpret_cast<const QChar *>(buffer.data()), chars), name);
    }
    RegCloseKey(key);
}

TEST_F(RegistryStoreTest, TheDatabaseIsReadableByItsOwnerAlone)
{
    // Under umask 022, new files get 0644 and new directories 0755, so finding 0600 and 0700 shows
    // that the store sets these modes itself.
    mode_t previous = umask(022);
    const struct
    {
        const char *where;
        const char *variable;
        QString value;
        QString file;
        QStringList createdDirectories;
    } cases[] = {
        {"named by the environment",
         "NOX_REGISTRY",
         fDir.filePath(QStringLiteral("a/b/registry.sqlite3")),
         fDir.filePath(QStringLiteral("a/b/registry.sqlite3")),
         {fDir.filePath(QStringLiteral("a")), fDir.filePath(QStringLiteral("a/b"))}},
        {"in the configuration directory",
         "XDG_CONFIG_HOME",
         fDir.filePath(QStringLiteral("config")),
         fDir.filePath(QStringLiteral("config/kavix/registry.sqlite3")),
         {fDir.filePath(QStringLiteral("config")), fDir.filePath(QStringLiteral("config/kavix"))}},
    };
    // The caller's configuration directory is kept so it can be put back afterwards.
    QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        // After the reset, the next call works out the database path afresh from the environment.
        reopen();
        // NOX_REGISTRY is removed, so in the second case only XDG_CONFIG_HOME decides where the
        // database goes.
        qunsetenv("NOX_REGISTRY");
        qputenv(c.variable, c.value.toUtf8());
        HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Private"));
        EXPECT_EQ(setString(key, QStringLiteral("secret"), QStringLiteral("1")), ERROR_SUCCESS);
        RegCloseKey(key);
        auto mode = [](const QString &path) {
            struct stat status
            {};
            // When stat fails, 01000 is returned. It lies outside 0777, so a missing file or
            // directory can never match an expected mode.
            return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 01000u;
        };
        for (const QString &directory : c.createdDirectories)
            EXPECT_EQ(mode(directory), 0700u) << qPrintable(directory);
        // The -wal and -shm files must exist too and have the same mode as the database file.
        for (const char *suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(mode(c.file + QLatin1String(suffix)), 0600u) << suffix;
    }
    // The database is closed before the environment goes back, so the fixture's TearDown finds the
    // registry closed.
    reopen();
    if (previousConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", previousConfig);
    umask(previous);
}

// A database that an earlier build left readable by others is narrowed to its owner when opened.
TEST_F(RegistryStoreTest, AnExistingDatabaseOpenToOthersIsNarrowedToItsOwner)
{
    HKEY key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Private"));
    EXPECT_EQ(setString(key, QStringLiteral("secret"), QStringLiteral("1")), ERROR_SUCCESS);
    RegCloseKey(key);
    // The reopen closes the database so its files can be opened up as an older version might have
    // left them.
    reopen();
    const QString path = databasePath();
    for (const char *suffix : {"", "-wal", "-shm"})
        chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(), 0644);
    // This call opens the database again, and the modes must be narrowed at that point.
    key = create(HKEY_CURRENT_USER, QStringLiteral("Software\\Private"));
    RegCloseKey(key);
    for (const char *suffix : {"", "-wal", "-shm"}) {
        struct stat status
        {};
        // A -wal or -shm file that does not exist at this point is skipped.
        if (stat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &status) == 0) {
            EXPECT_EQ(status.st_mode & 0777, 0600u) << suffix;
        }
    }
}

// A database of the first layout (names as text, roots below 0) is carried over: what any root
// reaches keeps its names and values; keys that no root reaches are dropped.
TEST_F(RegistryStoreTest, ADatabaseOfTheFirstLayoutIsCarriedOver)
{
    {
        // In the old layout the names are text. The key Lost has parent 77, which no row holds, so
        // no root reaches it or its value.
        RegistryDatabase old(databasePath());
        ASSERT_EQ(
            old.exec("CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
                     " folded TEXT NOT NULL, UNIQUE(parent, folded));"
                     "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL REFERENCES keys(id) ON DELETE"
                     " CASCADE, name TEXT NOT NULL, folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
                     " UNIQUE(key, folded));"
                     "INSERT INTO keys VALUES(1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root'),"
                     " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'), (8, 2, 'Software', 'software'),"
                     " (9, 8, 'Kävix', 'kävix'), (10, 77, 'Lost', 'lost');"
                     "INSERT INTO vals VALUES(1, 9, 'Zeta', 'zeta', 1, X'7A00'), (2, 9, 'Ähm', 'ähm', 4, X'01000000'),"
                     " (3, 10, 'gone', 'gone', 1, X'00');"),
            SQLITE_OK);
    }
    HKEY key = nullptr;
    // The key is opened with a different case, including a non-ASCII letter, and must still be
    // found.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w(QStringLiteral("software\\KÄVIX")), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // The carried-over names keep the case they were written with.
    EXPECT_EQ(valueNames(key), (QStringList{QStringLiteral("Zeta"), QStringLiteral("Ähm")}));
    DWORD number = 0, size = 4, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, w(QStringLiteral("ähm")), nullptr, &type, reinterpret_cast<BYTE *>(&number), &size),
              ERROR_SUCCESS);
    // The second value reads back with its type and number, so the carry-over moved each value's
    // type and data along with its name.
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, w(QStringLiteral("Software\\Kävix"))), ERROR_SUCCESS);
    RegCloseKey(create(HKEY_CURRENT_USER, QStringLiteral("Software\\Newer")));
    // Creating Newer after the delete must not give it the id that Kävix had, or the old handle
    // would reach Newer.
    EXPECT_EQ(setString(key, QStringLiteral("v"), QStringLiteral("1")), ERROR_KEY_DELETED)
        << "the id of a carried-over key is not given again either";
    RegCloseKey(key);
    RegistryDatabase check(databasePath());
    // After the carry-over the database records version 1.
    EXPECT_EQ(check.rows("PRAGMA user_version"), QStringList{QStringLiteral("1")});
    EXPECT_EQ(check.orphans(), QStringList());
    // No values are left: the two values of Kävix went with that key, and the value of the
    // unreachable key was dropped.
    EXPECT_EQ(check.rows("SELECT count(*) FROM vals"), QStringList{QStringLiteral("0")});
}

// Several processes create, write and delete keys below one parent at once, each in a subtree of
// its own and all in one shared subtree that they also delete; one of them is killed in the middle.
// Each logs what the registry acknowledged. Afterwards every acknowledged write is there, every
// acknowledged deletion is gone, nothing is orphaned and the database is sound.
TEST_F(RegistryStoreTest, ConcurrentWritersAndAKilledOneLoseNothingAcknowledged)
{
    constexpr int kWorkers = 4;
    constexpr int kRounds = 30;
    // The victim is never given a last round; it runs until the test kills it.
    constexpr int kVictim = kWorkers - 1; // runs until it is killed
    constexpr int kAcknowledgedBeforeKill = 30;
    const QString top = QStringLiteral("Software\\Torture");
    auto logPath = [this](int worker) { return fDir.filePath(QStringLiteral("worker%1.log").arg(worker)); };

    std::vector<pid_t> children;
    const pid_t test = getpid();
    for (int worker = 0; worker < kWorkers; ++worker) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child != 0) {
            children.push_back(child);
            continue;
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a test that failed
        // If the test ended between fork and prctl, the child has already been reparented and
        // exits here instead.
        if (getppid() != test)
            _exit(1);
        // Each worker opens the database in its own process, the way another program would.
        Registry::reset();
        FILE *log = fopen(qPrintable(logPath(worker)), "a");
        auto acknowledge = [log](char what, int round) {
            fprintf(log, "%c %d\n", what, round);
            // Each line is flushed the moment it is written, so everything logged has been handed
            // to the file before the next call. A kill can still cut off only the line being
            // written.
            fflush(log);
        };
        const QString own = top + QStringLiteral("\\w%1").arg(worker);
        const QString shared = top + QStringLiteral("\\shared");
        bool sound = true;
        // The victim loops until it is killed; the other workers stop after kRounds.
        for (int round = 0; worker == kVictim || round < kRounds; ++round) {
            // In its own subtree: a key with one value, and the key of two rounds before deleted.
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, w(own + QStringLiteral("\\k%1").arg(round)), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS ||
                setString(key, QStringLiteral("v"), QString::number(round)) != ERROR_SUCCESS) {
                sound = false;
            } else {
                // W is logged only after both the creation and the write succeeded.
                acknowledge('W', round);
            }
            RegCloseKey(key);
            // On rounds 2, 5, 8 and so on, the key of two rounds before is deleted: round 2
            // deletes k0 and round 5 deletes k3. So k1, k2, k4 and the others stay.
            if (round % 3 == 2) {
                if (RegDeleteKeyW(HKEY_CURRENT_USER, w(own + QStringLiteral("\\k%1").arg(round - 2))) == ERROR_SUCCESS)
                    acknowledge('D', round - 2);
                else
                    sound = false;
            }
            // In the shared subtree, through a handle to it: subkeys with a value each, while the
            // others delete the subtree. Only a deletion by another process may stand in the way.
            HKEY parent = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, w(shared), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent,
                                nullptr) != ERROR_SUCCESS)
                sound = false;
            for (int subkey = 0; subkey < 3; ++subkey) {
                LONG created =
                    RegCreateKeyExW(parent, w(QStringLiteral("w%1r%2c%3").arg(worker).arg(round).arg(subkey)), 0,
                                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
                // ERROR_KEY_DELETED is excused, because another worker may delete the shared key
                // between this worker's creation of it and these calls.
                sound = sound && (created == ERROR_SUCCESS || created == ERROR_KEY_DELETED);
                if (created == ERROR_SUCCESS) {
                    LONG written = setString(key, QStringLiteral("h"), QString::number(round));
                    sound = sound && (written == ERROR_SUCCESS || written == ERROR_KEY_DELETED);
                    RegCloseKey(key);
                }
            }
            // The workers take turns: even workers delete on even rounds and odd workers on odd
            // rounds.
            if (round % 2 == worker % 2) {
                // Deletes the shared subtree, its subkeys first; a subkey that another process adds
                // meanwhile keeps it.
                WCHAR name[64];
                // The guard stops the loop after 100 deletions in case other workers keep adding
                // subkeys.
                for (int guard = 0; guard < 100; ++guard) {
                    DWORD chars = 64;
                    // The loop always asks for index 0, because each deletion moves the next
                    // subkey to the front.
                    LONG found = RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
                    if (found != ERROR_SUCCESS) {
                        sound = sound && (found == ERROR_NO_MORE_ITEMS || found == ERROR_KEY_DELETED);
                        break;
                    }
                    LONG removed = RegDeleteKeyW(parent, name);
                    // ERROR_FILE_NOT_FOUND means another worker deleted that subkey first.
                    sound = sound && (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND ||
                                      removed == ERROR_KEY_DELETED);
                }
                // A null subkey deletes the shared key itself. ERROR_ACCESS_DENIED means a subkey
                // was added in the meantime.
                LONG removed = RegDeleteKeyW(parent, nullptr);
                sound = sound &&
                        (removed == ERROR_SUCCESS || removed == ERROR_KEY_DELETED || removed == ERROR_ACCESS_DENIED);
            }
            RegCloseKey(parent);
        }
        fclose(log);
        // The exit status tells the parent whether any call failed in a way that nothing could
        // excuse.
        _exit(sound ? 0 : 1);
    }

    auto acknowledged = [&](int worker) {
        QFile file(logPath(worker));
        QList<QByteArray> lines;
        if (file.open(QIODevice::ReadOnly))
            lines = file.readAll().split('\n');
        if (!lines.isEmpty())
            lines.removeLast(); // after the last newline: empty, or a line cut by the kill
        return lines;
    };
    // Kill the victim once it has done some work, while the others still run.
    int victimStatus = 0;
    // The test waits until the victim has logged 30 lines, or stops waiting early if the victim
    // has already ended.
    while (acknowledged(kVictim).size() < kAcknowledgedBeforeKill &&
           waitpid(children[kVictim], &victimStatus, WNOHANG) == 0)
        QThread::msleep(5);
    kill(children[kVictim], SIGKILL);
    for (int worker = 0; worker < kWorkers; ++worker) {
        SCOPED_TRACE(worker);
        int status = 0;
        // waitpid returns each child's pid once that child has ended.
        ASSERT_EQ(waitpid(children[worker], &status, 0), children[worker]);
        if (worker == kVictim)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a call failed that nothing could excuse";
    }

    // The reopen makes the checks read the database as a new process would.
    reopen();
    for (int worker = 0; worker < kWorkers; ++worker) {
        SCOPED_TRACE(worker);
        QHash<int, bool> present; // round -> whether its key should be there
        int lastWritten = -1;
        for (const QByteArray &line : acknowledged(worker)) {
            int round = line.mid(2).toInt();
            // The last line logged for a round decides: a W followed by a D means the key must be
            // gone.
            present[round] = line.startsWith('W');
            lastWritten = line.startsWith('W') ? round : lastWritten;
        }
        // The victim may have been killed deleting a key after the deletion but before its log.
        if (worker == kVictim && lastWritten % 3 == 2 && present.value(lastWritten - 2))
            present.remove(lastWritten - 2);
        // Other workers must have logged every round. For the victim, deletions add lines of their
        // own, so its 30 lines hold fewer rounds than that, and half of 30 serves as the bound.
        EXPECT_GE(present.size(), worker == kVictim ? kAcknowledgedBeforeKill / 2 : kRounds);
        for (auto it = present.cbegin(); it != present.cend(); ++it) {
            SCOPED_TRACE(it.key());
            HKEY key = nullptr;
            QString path = top + QStringLiteral("\\w%1\\k%2").arg(worker).arg(it.key());
            LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, w(path), 0, KEY_READ, &key);
            // A key still marked present must open, and a deleted one must give
            // ERROR_FILE_NOT_FOUND.
            EXPECT_EQ(opened, it.value() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
            if (opened != ERROR_SUCCESS)
                continue;
            EXPECT_EQ(valueNames(key), QStringList{QStringLiteral("v")});
            char16_t text[16] = {};
            // Two bytes are held back so the last char16_t stays zero and fromUtf16 finds the end
            // of the string.
            DWORD size = sizeof text - 2;
            EXPECT_EQ(
                RegQueryValueExW(key, w(QStringLiteral("v")), nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size),
                ERROR_SUCCESS);
            EXPECT_EQ(QString::fromUtf16(text), QString::number(it.key()));
            RegCloseKey(key);
        }
    }
    reopen();
    // The reopen before this closes the store's own connection, so the raw check sees the settled
    // file.
    RegistryDatabase check(databasePath());
    EXPECT_EQ(check.rows("PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(check.rows("PRAGMA foreign_key_check"), QStringList());
    // Integrity, foreign keys and orphans are all checked on the file that the killed worker and
    // the others wrote together.
    EXPECT_EQ(check.orphans(), QStringList());
}

} // namespace

// Direct access to the registry's database file, for tests that inspect it, race with the store or
// damage it as a failing disk or an interrupted copy would.
#ifndef TESTS_IO_REGISTRYDATABASE_H
#define TESTS_IO_REGISTRYDATABASE_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

class RegistryDatabase
{
public:
    explicit RegistryDatabase(const QString &path)
    {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &fDatabase), SQLITE_OK);
        sqlite3_busy_timeout(fDatabase, 30000);
        exec("PRAGMA foreign_keys=ON");
    }
    ~RegistryDatabase() { sqlite3_close(fDatabase); }
    RegistryDatabase(const RegistryDatabase &) = delete;
    RegistryDatabase &operator=(const RegistryDatabase &) = delete;

    int exec(const char *sql) { return sqlite3_exec(fDatabase, sql, nullptr, nullptr, nullptr); }

    // Every row of a query, its columns joined by "|".
    QStringList rows(const char *sql)
    {
        QStringList result;
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(fDatabase, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(statement); ++i)
                columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
            result << columns.join(u'|');
        }
        sqlite3_finalize(statement);
        return result;
    }

    // Keys whose parent is gone and values whose key is gone: none in a sound database.
    QStringList orphans()
    {
        return rows("SELECT 'key ' || id FROM keys WHERE parent IS NOT NULL AND parent NOT IN (SELECT id FROM keys)"
                    " UNION ALL SELECT 'value ' || id FROM vals WHERE key NOT IN (SELECT id FROM keys)");
    }

private:
    sqlite3 *fDatabase = nullptr;
};

// Overwrites the pages that hold the named tables and indexes with bytes that no page begins with.
// The store must have closed the database first (Registry::reset), so that every page is in the
// file rather than in a write-ahead log.
inline void damagePages(const QString &path, const QStringList &objects)
{
    QList<qint64> pages;
    int pageSize = 0;
    {
        RegistryDatabase database(path);
        pageSize = database.rows("PRAGMA page_size").value(0).toInt();
        for (const QString &object : objects)
            for (const QString &page :
                 database.rows(QStringLiteral("SELECT pageno FROM dbstat WHERE name = '%1'").arg(object).toUtf8()))
                pages << page.toLongLong();
    }
    ASSERT_GT(pageSize, 0);
    ASSERT_FALSE(pages.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    for (qint64 page : pages) {
        ASSERT_TRUE(file.seek((page - 1) * pageSize));
        ASSERT_EQ(file.write(QByteArray(pageSize, char(0xA5))), pageSize);
    }
}

#endif

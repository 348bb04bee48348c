// Points the registry at a database of its own in a temporary directory for the length of a test.
#ifndef TESTS_SUPPORT_REGISTRYFIXTURE_H
#define TESTS_SUPPORT_REGISTRYFIXTURE_H

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/registry.h"
#include "support/qstringprinter.h"

inline const WCHAR *w(const QString &text)
{
    return reinterpret_cast<const WCHAR *>(text.utf16());
}

class RegistryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        qputenv("NOX_REGISTRY", databasePath().toUtf8());
        Registry::reset();
    }
    void TearDown() override
    {
        Registry::reset();
        qunsetenv("NOX_REGISTRY");
    }

    // Forgets every handle and reopens the database on the next call, as a new process would.
    static void reopen() { Registry::reset(); }

    QString databasePath() const { return fDir.filePath(QStringLiteral("registry.sqlite3")); }

    static HKEY create(HKEY root, const QString &path, DWORD *disposition = nullptr)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, w(path), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                  disposition),
                  ERROR_SUCCESS);
        return key;
    }

    static LONG setString(HKEY key, const QString &name, const QString &value)
    {
        return RegSetValueExW(key, w(name), 0, REG_SZ, reinterpret_cast<const BYTE *>(w(value)),
                              DWORD(value.size() + 1) * 2);
    }

    // Every name an enumeration gives, from index 0 until it stops succeeding. The call is given the
    // index, a buffer of 256 characters and the buffer's size, which it replaces by the name's length.
    template<typename Enumerate> static QStringList enumeratedNames(Enumerate enumerate)
    {
        QStringList names;
        WCHAR name[256];
        for (DWORD i = 0;; ++i) {
            DWORD chars = 256;
            if (enumerate(i, name, &chars) != ERROR_SUCCESS)
                break;
            names << QString(reinterpret_cast<const QChar *>(name), chars);
        }
        return names;
    }

    static QStringList valueNames(HKEY key)
    {
        return enumeratedNames([key](DWORD i, WCHAR *name, DWORD *chars) {
            return RegEnumValueW(key, i, name, chars, nullptr, nullptr, nullptr, nullptr);
        });
    }

    static QStringList subKeyNames(HKEY key)
    {
        return enumeratedNames([key](DWORD i, WCHAR *name, DWORD *chars) {
            return RegEnumKeyExW(key, i, name, chars, nullptr, nullptr, nullptr, nullptr);
        });
    }

    QTemporaryDir fDir;
};

#endif

// Points the registry at a database of its own in a temporary directory for the length of a test.
#ifndef TESTS_IO_REGISTRYFIXTURE_H
#define TESTS_IO_REGISTRYFIXTURE_H

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "platform/registry.h"

class RegistryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        qputenv("NOX_REGISTRY", fDir.filePath(QStringLiteral("registry.sqlite3")).toUtf8());
        Registry::reset();
    }
    void TearDown() override
    {
        Registry::reset();
        qunsetenv("NOX_REGISTRY");
    }

    // Forgets every handle and reopens the database on the next call, as a new process would.
    static void reopen() { Registry::reset(); }

    QTemporaryDir fDir;
};

inline const WCHAR *w(const QString &text)
{
    return reinterpret_cast<const WCHAR *>(text.utf16());
}

#endif

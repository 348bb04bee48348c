// What the setup tests share: a registry of their own, one offscreen widget application, a
// temporary directory with helpers that write and read files there, environment variables restored
// after the test, and the handler kinds (the real ones and "scripted") registered once.
#ifndef TESTS_SETUP_SETUPFIXTURE_H
#define TESTS_SETUP_SETUPFIXTURE_H

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <optional>
#include <utility>

#include "scriptedhandler.h"
#include "support/registryfixture.h"
#include "support/testapplication.h"
#include "support/userlocale.h"

class SetupFixture : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_TRUE(fWork.isValid());
        testApplication<QApplication>();
        static const bool registered = (TScriptedHandler::registerKinds(), true);
        (void)registered;
        TScriptedHandler::runLog().clear();
    }
    void TearDown() override
    {
        // The first value each variable had, the last changed first.
        for (auto it = fSavedEnvironment.crbegin(); it != fSavedEnvironment.crend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
        RegistryFixture::TearDown();
    }

    // Sets an environment variable, or unsets it when value is empty, until the test ends. The
    // test may change the variable again directly; its value before this first call comes back.
    void setEnvironment(const char *name, const std::optional<QByteArray> &value)
    {
        fSavedEnvironment.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    // Writes bytes to a file below the work directory (making its directory) and returns its
    // absolute path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = fWork.filePath(name);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }
    // A configuration: "<setup>" + body + "</setup>" in UTF-8.
    QString writeSetup(const QString &name, const QString &body)
    {
        return writeFile(
            name, (QStringLiteral("<?xml version=\"1.0\"?>\n<setup>") + body + QStringLiteral("</setup>\n")).toUtf8());
    }
    // A directory below the work directory, made with its parents; its absolute path.
    QString makeDir(const QString &name)
    {
        const QString path = fWork.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    // The contents of a file; "<unreadable>" when it cannot be read.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir fWork;

private:
    QList<std::pair<const char *, std::optional<QByteArray>>> fSavedEnvironment;
};

#endif

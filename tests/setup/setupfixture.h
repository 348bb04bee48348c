// What the setup tests share: a registry of their own, one offscreen widget application, a
// temporary directory with a helper that writes files into it, and the handler kinds (the real
// ones and "scripted") registered once.
#ifndef TESTS_SETUP_SETUPFIXTURE_H
#define TESTS_SETUP_SETUPFIXTURE_H

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "../io/registryfixture.h"
#include "scriptedhandler.h"

// The application, made on first use and kept for the whole test program.
inline QApplication *setupTestApp()
{
    if (!qApp) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "setup_tests";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication *>(qApp);
}

// The user's locale for this process: only LC_ALL is set. The locale name is computed once per
// process; ctest runs each test in a process of its own.
inline void setUserLocale(const char *value)
{
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANG");
    qputenv("LC_ALL", value);
}

class SetupFixture : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_TRUE(fWork.isValid());
        setupTestApp();
        static const bool registered = (TScriptedHandler::registerKinds(), true);
        (void)registered;
        TScriptedHandler::runLog().clear();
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

    QTemporaryDir fWork;
};

#endif

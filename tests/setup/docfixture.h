// What the documentation tests share: the setup plug-in of the page tests, whose manager holds one
// documentation component, and a documentation tree to copy.
#ifndef TESTS_SETUP_DOCFIXTURE_H
#define TESTS_SETUP_DOCFIXTURE_H

#include <QDirIterator>
#include <QMap>
#include <QString>

#include "io/noxregkey.h"
#include "pagefixture.h"
#include "setup/stpdochandler.h"

class DocFixture : public PageFixture
{
protected:
    // The plug-in and a configuration of product "Kavix Docs" version 7.1 whose one component is
    // of the documentation kind with the given children. The setup manager's root is the work
    // directory, where the documentation trees are written. The handler.
    TStpMirefoldHandler *load(const QString &children, const QString &setupChildren = QString())
    {
        makePlugin();
        fSetup->setRootPath(fWork.path());
        fSetup->setConfigPath(writeSetup(QStringLiteral("setup.xml"),
                                         QStringLiteral("<product>Kavix Docs</product><version>7.1</version>") +
                                             setupChildren +
                                             QStringLiteral("<component><handler>mirefoldinstaller</handler>") +
                                             children + QStringLiteral("</component>")));
        EXPECT_TRUE(fSetup->isConfigured()) << fSetup->message().toStdString();
        return qobject_cast<TStpMirefoldHandler *>(fSetup->handlerAt(0));
    }

    // The install location key of version 7.1.
    static QString installPathKey() { return QStringLiteral("Software\\Kavix\\Larkspan\\7.1\\Setup\\InstallPath"); }
    // A string value of the install location key; null when it cannot be read.
    static QString installValue(const QString &name)
    {
        TRegKey key(HKEY_LOCAL_MACHINE, installPathKey(), KEY_READ);
        QString value;
        if (key.open() != ERROR_SUCCESS || key.readString(name, value, 1024) != ERROR_SUCCESS)
            return QString();
        return value;
    }

    // Every entry below root, links not followed: relative path -> file contents, "<dir>" for a
    // directory, "<link>" for a symbolic link, "<other>" for anything else.
    static QMap<QString, QByteArray> tree(const QString &root)
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        const QDir base(root);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            QByteArray content;
            if (info.isSymLink()) {
                content = "<link>";
            } else if (info.isDir()) {
                content = "<dir>";
            } else if (info.isFile()) {
                content = readFile(path);
            } else {
                content = "<other>";
            }
            entries.insert(base.relativeFilePath(path), content);
        }
        return entries;
    }

    // A documentation tree below the work directory: a hidden file, an empty file, a file of three
    // blocks (the last one short), nested and hidden directories and an empty one; six blocks in
    // all. Its absolute path.
    QString writeTree(const QString &name)
    {
        writeFile(name + QStringLiteral("/.hidden"), "secret\n");
        writeFile(name + QStringLiteral("/empty.txt"), QByteArray());
        writeFile(name + QStringLiteral("/index.html"), QByteArray(2 * 4096 + 10, 'i'));
        writeFile(name + QStringLiteral("/Nested/deeper/leaf.txt"), "leaf");
        writeFile(name + QStringLiteral("/Nested/.dotdir/x"), "x");
        QDir(fWork.path()).mkpath(name + QStringLiteral("/emptydir"));
        return fWork.filePath(name);
    }
    static constexpr int kTreeBlocks = 6;

    void setDestination(const QString &path) { fAction->writeEntry(QStringLiteral("destination_path"), path, true); }
};

#endif

// Folder paths below the target root as a package's Directory table gives them: standard folders,
// roots, "." rows, and the rows that must be refused (bad names, loops, unknown parents, paths longer
// than a target may hold).
#include <gtest/gtest.h>

#include "installer/msifolderpaths.h"

namespace {

// A table shaped like those that package tools write, with a loop and an orphan beside it.
MsiFolderPaths sampleFolders()
{
    const char *rows[][3] = {
        {"TARGETDIR", "", "SourceDir"},
        {"ProgramFilesFolder", "TARGETDIR", "PFiles"},
        {"INSTALLDIR", "ProgramFilesFolder", "Kavix App"},
        {"SAME", "INSTALLDIR", "."},
        {"BIN", "SAME", "bin"},
        {"SELF", "SELF", "../ignored"}, // its own parent: a root, whose name is never used
        {"LOOPA", "LOOPB", "a"},
        {"LOOPB", "LOOPA", "b"},
        {"ORPHAN", "NOWHERE", "o"},
    };
    MsiFolderPaths folders;
    QString error;
    for (const auto &row : rows)
        EXPECT_TRUE(
            folders.add(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]), QString::fromLatin1(row[2]), &error))
            << error.toStdString();
    return folders;
}

TEST(MsiFolderPaths, ResolvesEachKeyOrSaysWhyNot)
{
    struct Case
    {
        const char *key;
        const char *path;  // expected path, when it resolves
        const char *error; // else the expected error
    };
    const Case cases[] = {
        {"TARGETDIR", "", nullptr},
        {"ProgramFilesFolder", "Program Files", nullptr},
        {"INSTALLDIR", "Program Files/Kavix App", nullptr},
        {"SAME", "Program Files/Kavix App", nullptr},
        {"BIN", "Program Files/Kavix App/bin", nullptr},
        {"SELF", "", nullptr},
        {"LOOPA", nullptr, "The folder \"LOOPA\" is its own parent."},
        {"ORPHAN", nullptr, "The folder \"NOWHERE\" is not in the Directory table."},
        {"MISSING", nullptr, "The folder \"MISSING\" is not in the Directory table."},
    };
    MsiFolderPaths folders = sampleFolders();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        QString path, error;
        EXPECT_EQ(folders.resolve(QString::fromLatin1(c.key), &path, &error), c.path != nullptr);
        EXPECT_EQ(path, QString::fromLatin1(c.path));
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
    // Every key is listed; those that never resolved have a null folder, the root an empty one.
    const QHash<QString, QString> resolved = folders.resolved();
    EXPECT_EQ(resolved.size(), folders.size());
    EXPECT_FALSE(resolved.value(QStringLiteral("TARGETDIR")).isNull());
    EXPECT_EQ(resolved.value(QStringLiteral("BIN")), QStringLiteral("Program Files/Kavix App/bin"));
    EXPECT_TRUE(resolved.value(QStringLiteral("LOOPA")).isNull());
    EXPECT_TRUE(resolved.contains(QStringLiteral("ORPHAN")));
    EXPECT_TRUE(resolved.value(QStringLiteral("ORPHAN")).isNull());
}

TEST(MsiFolderPaths, RefusesNamesThatLeaveTheirFolder)
{
    for (const char *name : {"..", "a/../..", "..\\..\\x", "tab\there", ""}) {
        SCOPED_TRACE(name);
        MsiFolderPaths folders;
        QString error;
        EXPECT_FALSE(
            folders.add(QStringLiteral("BAD"), QStringLiteral("TARGETDIR"), QString::fromLatin1(name), &error));
        EXPECT_EQ(error, QStringLiteral("The folder name \"%1\" of the folder \"BAD\" is not valid.")
                             .arg(QString::fromLatin1(name)));
        EXPECT_EQ(folders.size(), 0);
    }
    EXPECT_FALSE(MsiFolderPaths::isPlainName(QString(256, u'n')));
    EXPECT_TRUE(MsiFolderPaths::isPlainName(QString(255, u'n')));
}

TEST(MsiFolderPaths, BoundsEachPathAndAllPathsTogether)
{
    // Twenty nested folders of 200 characters: too long for any target, refused on the way down.
    MsiFolderPaths deep;
    QString error;
    ASSERT_TRUE(deep.add(QStringLiteral("TARGETDIR"), QString(), QStringLiteral("SourceDir"), &error));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(deep.add(QStringLiteral("D%1").arg(i),
                             i ? QStringLiteral("D%1").arg(i - 1) : QStringLiteral("TARGETDIR"),
                             QString(200, QChar(u'a' + i)), &error));
    QString path;
    EXPECT_FALSE(deep.resolve(QStringLiteral("D19"), &path, &error));
    // The message shows the path cut short: the first folder's name, 200 characters.
    EXPECT_EQ(error, QStringLiteral("The path \"%1\" is too long.").arg(QString(200, u'a')));

    // Paths that are each short enough still may not take more memory together than one package may.
    MsiFolderPaths many;
    const QString each(3000, u'p');
    qsizetype total = 0;
    while (many.account(each, &error))
        total += each.size();
    EXPECT_EQ(total, (qsizetype(1) << 25) / each.size() * each.size());
    EXPECT_EQ(error, QStringLiteral("The path \"%1\" is too long.").arg(each.left(200)));
}

TEST(MsiFolderPaths, StandardFoldersLieBelowTheRoot)
{
    EXPECT_EQ(MsiFolderPaths::standardFolder(QStringLiteral("WindowsVolume")), QStringLiteral(""));
    EXPECT_FALSE(MsiFolderPaths::standardFolder(QStringLiteral("WindowsVolume")).isNull());
    EXPECT_EQ(MsiFolderPaths::standardFolder(QStringLiteral("SystemFolder")), QStringLiteral("Windows/System32"));
    EXPECT_TRUE(MsiFolderPaths::standardFolder(QStringLiteral("INSTALLDIR")).isNull());
    const QString appData = MsiFolderPaths::standardFolder(QStringLiteral("AppDataFolder"));
    EXPECT_TRUE(appData.startsWith(QStringLiteral("Users/")) && appData.endsWith(QStringLiteral("/AppData/Roaming")))
        << appData.toStdString();
    EXPECT_EQ(appData.count(u'/'), 3);
}

} // namespace

// Empty folders that a package declares for its components (its CreateFolder table): made below
// the root, recorded with the product, and removed again when the run that made them is undone.
#include "msitestsupport.h"

using namespace MsiTest;

namespace {

class MsiFolderTest : public MsiFixture
{
protected:
    // Applies the steps to a copy of the sample 1.0 package, written to folders/folders.msi in the
    // work folder; each caller asserts that the returned path is not empty.
    QString withFolders(const QList<QStringList> &steps)
    {
        return editedPackage(samplePackage("1.0"), fWork.filePath(QStringLiteral("folders/folders.msi")), steps);
    }
};

// Adds folder LOGS, named logs, below INSTALLDIR; the cases pair it with CreateFolder rows that
// name it.
const QStringList kLogs = {"-q", "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
                                 "('LOGS', 'INSTALLDIR', 'logs')"};

// One -q step that inserts a CreateFolder row, for example createFolder("LOGS", "C_Tool") names
// folder LOGS for component C_Tool.
QStringList createFolder(const char *directory, const char *component)
{
    return {"-q", QStringLiteral("INSERT INTO `CreateFolder` (`Directory_`, `Component_`) VALUES ('%1', '%2')")
                      .arg(QLatin1String(directory), QLatin1String(component))};
}

TEST_F(MsiFolderTest, DeclaredFoldersAreMadeRecordedAndUndone)
{
    struct Case
    {
        const char *name;
        QList<QStringList> steps;
        // Listed in sorted order, since the expected paths are built in this order and compared
        // with the sorted record.
        QStringList folders; // below the root
    };
    // Of 'cache|Cache Files' the long name after the bar is the folder made on disk. The third
    // case names LOGS for two components and also INSTALLDIR, which holds files too, yet each
    // folder appears once in the record.
    const Case cases[] = {
        {"a logs folder beside the program's files",
         {kLogs, createFolder("LOGS", "C_Readme")},
         {"Program Files/Kavix Sample/logs"}},
        {"the folder of a component without files",
         {{"-q", "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
                 "('CACHE', 'SETTINGSDIR', 'cache|Cache Files')"},
          {"-q", "INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`) VALUES "
                 "('C_Cache', '{66C6A7B2-0D1E-4F2A-9B3C-4D5E6F708192}', 'CACHE', 0)"},
          createFolder("CACHE", "C_Cache")},
         {"ProgramData/Kavix Sample/Cache Files"}},
        {"the folder of the component's own files, and a second row of one folder",
         {kLogs, createFolder("INSTALLDIR", "C_Readme"), createFolder("LOGS", "C_Tool"),
          createFolder("LOGS", "C_Large")},
         {"Program Files/Kavix Sample", "Program Files/Kavix Sample/logs"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // removeProduct clears the product of the previous case, so each case starts with no
        // product installed.
        removeProduct();
        const QString package = withFolders(c.steps);
        ASSERT_FALSE(package.isEmpty());

        // Cancelling at the RegisterProduct action start undoes a run whose folders are already
        // made, so the root itself must be gone afterwards.
        answerFor = [](const Message &message, int) {
            return message.text.contains("RegisterProduct") ? IDCANCEL : IDOK;
        };
        EXPECT_EQ(install(package), UINT(ERROR_INSTALL_USEREXIT));
        EXPECT_FALSE(QFileInfo::exists(fRoot)) << "the folders that the run made are gone";

        answerFor = nullptr;
        ASSERT_EQ(install(package), 0u);
        QStringList expected;
        for (const QString &folder : c.folders) {
            EXPECT_TRUE(QFileInfo(path(folder)).isDir()) << folder.toStdString();
            expected.append(path(folder));
        }
        // The order in which the record lists folders is not checked, so it is sorted before the
        // comparison.
        QStringList recorded = record().folders;
        recorded.sort();
        EXPECT_EQ(recorded, expected);

        // A second run finds the product complete and leaves everything as it is.
        const QMap<QString, QByteArray> installed = snapshot(fRoot);
        EXPECT_EQ(install(package), 0u);
        EXPECT_EQ(snapshot(fRoot), installed);
        EXPECT_EQ(MsiQueryProductStateW(w(kProductCode)), INSTALLSTATE_DEFAULT);
    }
}

// The logs folder and the user's log exist before the runs: the cancelled run must leave both as
// they were, yet the completed run still lists logs among the product's folders.
TEST_F(MsiFolderTest, AFolderThatWasThereStaysWithItsFilesWhenTheRunIsUndone)
{
    const QString package = withFolders({kLogs, createFolder("LOGS", "C_Readme")});
    ASSERT_TRUE(writeBytes(path("Program Files/Kavix Sample/logs/today.log"), "the user's log"));
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    answerFor = [](const Message &message, int) { return message.text.contains("RegisterProduct") ? IDCANCEL : IDOK; };
    EXPECT_EQ(install(package), UINT(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(snapshot(fRoot), before);

    answerFor = nullptr;
    ASSERT_EQ(install(package), 0u);
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/logs/today.log")), "the user's log");
    EXPECT_EQ(record().folders, QStringList{path("Program Files/Kavix Sample/logs")});
}

TEST_F(MsiFolderTest, ADeclaredFolderOfAnUnknownComponentMakesThePackageInvalid)
{
    // C_Nowhere is in no Component row, so the run is refused before the root is made.
    const QString package = withFolders({kLogs, createFolder("LOGS", "C_Nowhere")});
    EXPECT_EQ(install(package), UINT(ERROR_INSTALL_PACKAGE_INVALID));
    EXPECT_FALSE(QFileInfo::exists(fRoot));
}

} // namespace

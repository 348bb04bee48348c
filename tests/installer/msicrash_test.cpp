// Installations and patches killed in a child process at each step, as a power loss would end them:
// the next call of the service, in this process, or the recovery that a program runs at its start,
// puts the files, folders and product records back as they were. Journals that are damaged or
// hostile never lead recovery outside the root or to a user's file.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "msitestsupport.h"
#include "platform/registry.h"

using namespace MsiTest;

namespace {

class MsiCrashTest : public MsiFixture
{
protected:
    // Runs an installation or patch in the child, which must kill itself at the point.
    void runKilled(const QString &operation, const QString &package, const QString &point)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NOX_REGISTRY"), databasePath());
        environment.insert(QStringLiteral("NOX_INSTALL_ROOT"), fRoot);
        environment.insert(QStringLiteral("NOX_MSI_KILL_AT"), point);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(MSI_CRASH_CHILD), {operation, package});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "the child ran through with " << child.readAllStandardOutput().toStdString();
        reopen(); // the registry as the child left it
    }

    // The product's record as text; without one, whether its key is there.
    static QString registryState()
    {
        MsiProductRecord found;
        const LONG result = MsiProducts::read(kProductCode, &found);
        if (result != ERROR_SUCCESS) {
            HKEY key = nullptr;
            const LONG opened =
                RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(MsiProducts::keyPath(kProductCode)), 0, KEY_READ, &key);
            if (key)
                RegCloseKey(key);
            return QStringLiteral("no record (%1), key %2").arg(result).arg(opened);
        }
        return QStringList{found.name,
                           found.version,
                           found.installLocation,
                           found.targetRoot,
                           found.files.join(u','),
                           found.patches.join(u','),
                           found.folders.join(u',')}
            .join(u'|');
    }

    QStringList stagingFolders() const
    {
        return QDir(fRoot).entryList({QStringLiteral(".kavix-install-*")},
                                     QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    QString stagingPath() const
    {
        const QStringList folders = stagingFolders();
        return folders.size() == 1 ? path(folders.first()) : QString();
    }

    // A root with a file of the user's where the product puts its readme, and a folder of theirs.
    void prepareUserFiles()
    {
        ASSERT_TRUE(writeBytes(path("Program Files/Kavix Sample/readme.txt"), "the user's own readme"));
        ASSERT_TRUE(QDir().mkpath(path("Program Files/Other")));
    }

    static bool appendText(const QString &file, const QByteArray &text)
    {
        QFile out(file);
        return out.open(QIODevice::Append) && out.write(text) == text.size();
    }
};

// How the next call comes: a state query, a program's start, an installation, a patch.
enum class Next { Query, ProgramStart, Install, Patch };

TEST_F(MsiCrashTest, AKilledRunIsRolledBackByTheNextCall)
{
    struct Case
    {
        const char *operation; // "install" (onto the user's files or into a new root) or "patch"
        const char *point;
        bool userFiles;
        Next next;
    };
    const Case cases[] = {
        {"install", "extracting", false, Next::Query},   {"install", "extracting:4", true, Next::ProgramStart},
        {"install", "placed", true, Next::Install},      {"install", "placed:3", false, Next::Patch},
        {"install", "aside", true, Next::Query},         {"install", "registered", true, Next::ProgramStart},
        {"install", "registered", false, Next::Install}, {"patch", "extracting", false, Next::Query},
        {"patch", "aside", false, Next::ProgramStart},   {"patch", "aside:2", true, Next::Install},
        {"patch", "placed:3", false, Next::Query},       {"patch", "registered", true, Next::Patch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " killed at " + c.point + " then the next call " +
                     std::to_string(int(c.next)));
        removeProduct();
        if (c.userFiles)
            prepareUserFiles();
        const bool patching = QLatin1String(c.operation) == QLatin1String("patch");
        if (patching) {
            ASSERT_EQ(install(samplePackage("1.0")), 0u);
        }
        const QMap<QString, QByteArray> before = snapshot(fRoot);
        const bool rootExisted = QFileInfo::exists(fRoot);
        const QString recordBefore = registryState();

        runKilled(QString::fromLatin1(c.operation), patching ? fixture("sample.msp") : samplePackage("1.0"),
                  QString::fromLatin1(c.point));
        ASSERT_EQ(stagingFolders().size(), 1) << "the killed run left its staging folder";
        ASSERT_NE(snapshot(fRoot), before);

        switch (c.next) {
        case Next::Query:
            EXPECT_EQ(state(), patching ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN);
            break;
        case Next::ProgramStart:
            EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u);
            break;
        case Next::Install:
            EXPECT_EQ(install(fWork.filePath("missing.msi")), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
            break;
        case Next::Patch:
            EXPECT_EQ(patch(fWork.filePath("missing.msp")), UINT(ERROR_PATCH_PACKAGE_OPEN_FAILED));
            break;
        }
        EXPECT_EQ(snapshot(fRoot), before);
        EXPECT_EQ(QFileInfo::exists(fRoot), rootExisted);
        EXPECT_EQ(registryState(), recordBefore);
        EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
        EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u) << "nothing is left to recover";
    }
    // And the product installs and patches as usual afterwards.
    removeProduct();
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_EQ(patch(fixture("sample.msp")), 0u);
}

// Killed once everything was written and marked complete: the next call finishes the run.
TEST_F(MsiCrashTest, ARunKilledAfterItCompletedIsFinished)
{
    prepareUserFiles();
    runKilled(QStringLiteral("install"), samplePackage("1.0"), QStringLiteral("completed"));
    EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
    EXPECT_TRUE(stagingFolders().isEmpty());
    for (const auto &[relative, source] : kSampleFiles)
        EXPECT_EQ(readBytes(path(relative)), sourceBytes("1.0", source)) << relative.toStdString();

    runKilled(QStringLiteral("patch"), fixture("sample.msp"), QStringLiteral("completed"));
    EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u);
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/readme.txt")), sourceBytes("patch", "readme.txt"));
    EXPECT_EQ(record().patches, QStringList{kPatchCode});
}

TEST_F(MsiCrashTest, OnlyTheHolderOfTheInstallationLockRecovers)
{
    UINT during = 0;
    answerFor = [&](const Message &message, int) {
        if (message.kind() == 9 && !during)
            during = MsiRecoverInterruptedInstallation();
        return IDOK;
    };
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_EQ(during, UINT(ERROR_INSTALL_ALREADY_RUNNING));
    EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// A killed run whose journal is then damaged or turned against the user: recovery writes and
// removes nothing outside the root, follows no link and deletes no file of the user's.
TEST_F(MsiCrashTest, DamagedOrHostileJournalsNeverHarmTheUsersFiles)
{
    const QString keep = fOutside + QStringLiteral("/keep.txt");
    struct stat kept;
    ASSERT_EQ(stat(QFile::encodeName(keep).constData(), &kept), 0);
    const QByteArray keepInode = QByteArray::number(qulonglong(kept.st_ino));
    const QByteArray outside = QFile::encodeName(fOutside).toPercentEncoding();
    const QString readme = QStringLiteral("Program Files/Kavix Sample/readme.txt");

    struct Case
    {
        const char *name;
        const char *point;
        // Changes the staging folder (or the root) after the kill.
        std::function<void(const QString &staging)> tamper;
        bool recovers; // whether recovery can complete
    };
    const Case cases[] = {
        {"a journal cut in its last record", "aside",
         [](const QString &staging) {
             // Cut inside the record of the readme that was moved aside: recovery cannot know where
             // the file belongs and keeps it.
             const QByteArray journal = readBytes(staging + QStringLiteral("/journal"));
             const qsizetype record = journal.indexOf("F Program%20Files%2FKavix%20Sample%2Freadme.txt ");
             ASSERT_GT(record, 0);
             ASSERT_TRUE(QFile(staging + QStringLiteral("/journal")).resize(record + 10));
         },
         false},
        {"records that lead outside the root", "aside",
         [&](const QString &staging) {
             ASSERT_TRUE(appendText(staging + "/journal", "F ..%2Foutside%2Fkeep.txt replaced-1 " + keepInode +
                                                              "\n"
                                                              "F " +
                                                              outside + "%2Fkeep.txt replaced-2 " + keepInode +
                                                              "\n"
                                                              "D ..%2Foutside\n"));
         },
         true},
        {"a record through a link below the root", "aside",
         [&](const QString &staging) {
             ASSERT_TRUE(QFile::link(fOutside, path("Program Files/Other/escape")));
             ASSERT_TRUE(appendText(staging + "/journal", "D Program%20Files%2FOther%2Fescape\n"
                                                          "F Program%20Files%2FOther%2Fescape%2Fkeep.txt replaced-77 " +
                                                              keepInode + "\n"));
         },
         true},
        {"the user's file where the run had placed one", "placed:2",
         [&](const QString &) {
             ASSERT_TRUE(QFile::remove(path("Program Files/Kavix Sample/bin/tool.dat")));
             ASSERT_TRUE(writeBytes(path("Program Files/Kavix Sample/bin/tool.dat"), "the user's tool"));
         },
         true},
        {"the staging folder turned into a link", "aside",
         [&](const QString &staging) {
             ASSERT_TRUE(QDir().rename(staging, fWork.filePath("moved")));
             ASSERT_TRUE(QFile::link(fOutside, staging));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removeProduct();
        QDir(fWork.filePath("moved")).removeRecursively();
        prepareUserFiles();
        runKilled(QStringLiteral("install"), samplePackage("1.0"), QString::fromLatin1(c.point));
        const QString staging = stagingPath();
        ASSERT_FALSE(staging.isEmpty());
        c.tamper(staging);

        EXPECT_EQ(MsiRecoverInterruptedInstallation(), c.recovers ? 0u : UINT(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
        // The user's readme is back in place, or kept in the staging folder that recovery could
        // not finish; never gone.
        QList<QByteArray> readmes{readBytes(path(readme))};
        for (const QString &name : QDir(staging).entryList(QDir::Files | QDir::Hidden))
            readmes.append(readBytes(staging + u'/' + name));
        for (const QString &name : QDir(fWork.filePath("moved")).entryList(QDir::Files))
            readmes.append(readBytes(fWork.filePath("moved/") + name));
        EXPECT_TRUE(readmes.contains("the user's own readme"));
        if (QLatin1String(c.point) == QLatin1String("placed:2")) {
            EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/bin/tool.dat")), "the user's tool");
        }
        if (c.recovers) {
            EXPECT_EQ(readBytes(path(readme)), "the user's own readme");
            EXPECT_TRUE(stagingFolders().isEmpty());
        } else {
            // What recovery could not finish stays for the next try, and installing waits for it.
            EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_FAILURE));
            EXPECT_EQ(messagesOf(INSTALLMESSAGE_ERROR >> 24).size(), 1);
            QFile::remove(staging);
            QDir(staging).removeRecursively();
            QFile::remove(databasePath() + QStringLiteral(".install-pending"));
        }
        EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
    }
}

} // namespace

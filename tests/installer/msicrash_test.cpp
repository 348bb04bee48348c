// Installations and patches killed in a child process at each step, as a power loss would end them:
// the next call of the service, in this process, or the recovery that a program runs at its start,
// puts the files, folders and product records back as they were. Journals that are damaged or
// hostile never lead recovery outside the root or to a user's file.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <thread>

#include "installer/msiinstalllock.h"
#include "io/registrydatabase.h"
#include "msitestsupport.h"
#include "platform/kernel.h"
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

    QString pendingList() const { return databasePath() + QStringLiteral(".install-pending"); }

    // The files that recovery set damaged data aside in.
    QStringList setAsideFiles() const
    {
        return QDir(QFileInfo(databasePath()).path())
            .entryList({QStringLiteral("registry.sqlite3.install-pending.damaged-*")},
                       QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // One warning of the last call: it names a set-aside file that is there, the staging folder
    // (when given) and says what to do with the replaced files.
    void expectSetAsideWarning(const QString &staging)
    {
        const QList<Message> warnings = messagesOf(INSTALLMESSAGE_WARNING >> 24);
        ASSERT_EQ(warnings.size(), 1);
        const QString text = warnings.first().text;
        EXPECT_TRUE(text.contains(QStringLiteral("set aside"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("put each back where it belongs by hand"))) << text.toStdString();
        if (!staging.isEmpty()) {
            EXPECT_TRUE(text.contains(staging)) << text.toStdString();
        }
        bool named = false;
        for (const QString &file : setAsideFiles())
            named = named || text.contains(QFileInfo(databasePath()).path() + u'/' + file);
        EXPECT_TRUE(named) << text.toStdString();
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
        {"install", "extracting", false, Next::Query},
        {"install", "extracting:4", true, Next::ProgramStart},
        {"install", "placed", true, Next::Install},
        {"install", "placed:3", false, Next::Patch},
        {"install", "aside", true, Next::Query},
        {"install", "registered", true, Next::ProgramStart},
        {"install", "registered", false, Next::Install},
        {"patch", "extracting", false, Next::Query},
        {"patch", "aside", false, Next::ProgramStart},
        {"patch", "aside:2", true, Next::Install},
        {"patch", "placed:3", false, Next::Query},
        {"patch", "registered", true, Next::Patch},
        // Missing folders are journalled, then each outermost one is moved into place whole.
        {"install", "moving", false, Next::Query},
        {"install", "moving", true, Next::Install},
        {"install", "moved", false, Next::ProgramStart},
        {"install", "moved:2", true, Next::Patch},
        {"install", "moved:3", true, Next::Query},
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

// Killed once a folder was moved into place whole: what the user wrote into it since stays, the
// moved file that the user replaced too; the rest of the run goes, links in the staging tree
// included, and nothing is followed.
TEST_F(MsiCrashTest, TheUsersFilesInAMovedFolderSurviveTheRollback)
{
    runKilled(QStringLiteral("install"), samplePackage("1.0"), QStringLiteral("moved"));
    const QString staging = stagingPath();
    ASSERT_FALSE(staging.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(path("Program Files/Kavix Sample/data/large.bin")));
    ASSERT_TRUE(writeBytes(path("Program Files/Kavix Sample/data/mine.txt"), "the user's"));
    ASSERT_TRUE(QFile::remove(path("Program Files/Kavix Sample/bin/tool.dat")));
    ASSERT_TRUE(writeBytes(path("Program Files/Kavix Sample/bin/tool.dat"), "the user's tool"));
    ASSERT_TRUE(QFile::link(fOutside, staging + QStringLiteral("/tree/ProgramData/Kavix Sample/outside")));
    ASSERT_TRUE(QFile::link(fOutside, staging + QStringLiteral("/tree/outside")));

    EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u);
    EXPECT_EQ(snapshot(fRoot),
              (QMap<QString, QByteArray>{{"Program Files", "folder"},
                                         {"Program Files/Kavix Sample", "folder"},
                                         {"Program Files/Kavix Sample/bin", "folder"},
                                         {"Program Files/Kavix Sample/bin/tool.dat", "the user's tool"},
                                         {"Program Files/Kavix Sample/data", "folder"},
                                         {"Program Files/Kavix Sample/data/mine.txt", "the user's"}}));
    EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
    EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
    EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u) << "nothing is left to recover";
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
        bool recovers; // whether recovery can undo the run, else it sets the run's entry aside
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

        EXPECT_EQ(install(fWork.filePath("missing.msi")), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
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
        EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
        if (c.recovers) {
            EXPECT_EQ(readBytes(path(readme)), "the user's own readme");
            EXPECT_TRUE(stagingFolders().isEmpty());
            EXPECT_TRUE(messagesOf(INSTALLMESSAGE_WARNING >> 24).isEmpty());
        } else {
            // The damaged run is set aside, untouched, with a warning that names its staging
            // folder; installing goes on.
            expectSetAsideWarning(staging);
            EXPECT_EQ(install(samplePackage("1.0")), 0u);
            EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
        }
        EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral(".install-pending")));
    }
}

// Damaged recovery data never blocks installing: the list or the entry is set aside, with a
// warning that tells where the user's replaced files are, and is never followed.
TEST_F(MsiCrashTest, DamagedRecoveryDataIsSetAsideAndInstallingGoesOn)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &staging)> damage;
        bool namesStaging; // whether the warning can name the staging folder
    };
    const auto rewriteList = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray list = readBytes(pendingList());
        ASSERT_TRUE(list.contains(from));
        list.replace(from, to);
        QFile::remove(pendingList());
        ASSERT_TRUE(writeBytes(pendingList(), list));
    };
    const Case cases[] = {
        {"the list is a link",
         [&](const QString &) {
             ASSERT_TRUE(QFile::remove(pendingList()));
             ASSERT_TRUE(QFile::link(fOutside + QStringLiteral("/keep.txt"), pendingList()));
         },
         false},
        {"the list is a folder",
         [&](const QString &) {
             ASSERT_TRUE(QFile::remove(pendingList()));
             ASSERT_TRUE(QDir().mkpath(pendingList() + QStringLiteral("/inner")));
         },
         false},
        {"an entry with a relative root",
         [&](const QString &) { rewriteList(QFile::encodeName(fRoot).toPercentEncoding(), "drive"); }, false},
        {"a staging name with one damaged byte",
         [&](const QString &) { rewriteList(".kavix-install-", ".kavix-instal!-"); }, false},
        {"replaced files but no journal",
         [&](const QString &staging) { ASSERT_TRUE(QFile::remove(staging + QStringLiteral("/journal"))); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removeProduct();
        prepareUserFiles();
        runKilled(QStringLiteral("install"), samplePackage("1.0"), QStringLiteral("aside"));
        const QString staging = stagingPath();
        ASSERT_FALSE(staging.isEmpty());
        const qsizetype setAsideBefore = setAsideFiles().size();
        c.damage(staging);

        EXPECT_EQ(install(fWork.filePath("missing.msi")), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
        expectSetAsideWarning(c.namesStaging ? staging : QString());
        EXPECT_EQ(setAsideFiles().size(), setAsideBefore + 1);
        EXPECT_FALSE(QFileInfo::exists(pendingList()) || QFileInfo(pendingList()).isSymLink());
        EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
        // Nothing was followed: the user's readme waits in the staging folder, as the warning says.
        QList<QByteArray> kept;
        for (const QString &name : QDir(staging).entryList({QStringLiteral("replaced-*")}, QDir::Files))
            kept.append(readBytes(staging + u'/' + name));
        EXPECT_TRUE(kept.contains("the user's own readme"));

        EXPECT_EQ(install(samplePackage("1.0")), 0u);
        EXPECT_TRUE(messagesOf(INSTALLMESSAGE_WARNING >> 24).isEmpty()) << "set aside once only";
        EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
    }
}

// Undoing reads the run's changes back from its journal. A journal that cannot be read back by
// then undoes nothing and removes nothing: the staging folder stays with the user's replaced file,
// and the next call sets its entry aside with a warning that names the folder, as after a kill.
TEST_F(MsiCrashTest, AJournalThatCannotBeReadBackWhenUndoingKeepsTheStagingFolder)
{
    prepareUserFiles();
    answerFor = [&](const Message &message, int) {
        if (!message.text.contains("RegisterProduct"))
            return IDOK;
        const QString journal = stagingPath() + QStringLiteral("/journal");
        EXPECT_TRUE(QFile::remove(journal));
        EXPECT_TRUE(QFile::link(fOutside + QStringLiteral("/keep.txt"), journal));
        return IDCANCEL;
    };
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_USEREXIT));
    answerFor = nullptr;
    const QString staging = stagingPath();
    ASSERT_FALSE(staging.isEmpty());
    QList<QByteArray> kept;
    for (const QString &name : QDir(staging).entryList({QStringLiteral("replaced-*")}, QDir::Files))
        kept.append(readBytes(staging + u'/' + name));
    EXPECT_EQ(kept, QList<QByteArray>{"the user's own readme"});
    EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));

    EXPECT_EQ(install(fWork.filePath("missing.msi")), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
    expectSetAsideWarning(staging);
    EXPECT_EQ(QDir(staging).entryList({QStringLiteral("replaced-*")}, QDir::Files).size(), 1)
        << "setting the entry aside moves nothing";
}

// A run killed on a volume that is absent at the next call: its entry waits, with a warning that
// names the root, and is undone once the volume is back.
TEST_F(MsiCrashTest, ARunOnAnAbsentVolumeIsUndoneWhenItReturns)
{
    const QString volume = fWork.filePath(QStringLiteral("volume"));
    const QString away = fWork.filePath(QStringLiteral("volume-away"));
    fRoot = volume + QStringLiteral("/drive");
    qputenv("NOX_INSTALL_ROOT", fRoot.toUtf8());
    struct Case
    {
        const char *point;
        bool userFiles; // else the run created the root
        Next whileAbsent;
    };
    const Case cases[] = {
        {"aside", true, Next::Install},
        {"placed:3", false, Next::Query},
        {"registered", true, Next::ProgramStart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        removeProduct();
        ASSERT_TRUE(QDir().mkpath(volume));
        if (c.userFiles)
            prepareUserFiles();
        const QMap<QString, QByteArray> before = snapshot(volume);
        const QString recordBefore = registryState();
        runKilled(QStringLiteral("install"), samplePackage("1.0"), QString::fromLatin1(c.point));
        ASSERT_TRUE(QDir().rename(volume, away));

        switch (c.whileAbsent) {
        case Next::Install: {
            EXPECT_EQ(install(fWork.filePath("missing.msi")), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
            const QList<Message> warnings = messagesOf(INSTALLMESSAGE_WARNING >> 24);
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().text.contains(volume)) << warnings.first().text.toStdString();
            break;
        }
        case Next::Query:
            EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
            break;
        default:
            EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u);
            break;
        }
        EXPECT_EQ(registryState(), recordBefore) << "the record is restored at once";
        EXPECT_TRUE(QFileInfo::exists(databasePath() + QStringLiteral(".install-waiting")));

        ASSERT_TRUE(QDir().rename(away, volume));
        EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u);
        EXPECT_EQ(snapshot(volume), before);
        EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral(".install-waiting")));
        EXPECT_EQ(registryState(), recordBefore);
    }

    // A run that had completed keeps its record while its root is away, and is finished later.
    removeProduct();
    runKilled(QStringLiteral("install"), samplePackage("1.0"), QStringLiteral("completed"));
    ASSERT_TRUE(QDir().rename(volume, away));
    EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
    EXPECT_TRUE(QFileInfo::exists(databasePath() + QStringLiteral(".install-waiting")));
    ASSERT_TRUE(QDir().rename(away, volume));
    EXPECT_EQ(stagingFolders().size(), 1);
    EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u);
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral(".install-waiting")));
    for (const auto &[relative, source] : kSampleFiles)
        EXPECT_EQ(readBytes(path(relative)), sourceBytes("1.0", source)) << relative.toStdString();
}

// A state query that finds nothing to recover takes no lock, and an installation waits a little
// for a lock held only for a recovery; another installation is still refused at once.
TEST_F(MsiCrashTest, QueriesAndRecoveriesDoNotRefuseAnInstallation)
{
    {
        MsiInstallLock installing;
        ASSERT_EQ(installing.acquire(MsiInstallLock::Installation), MsiInstallLock::Acquired);
        EXPECT_EQ(MsiRecoverInterruptedInstallation(), 0u) << "nothing to recover: no lock taken";
        EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
        EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_ALREADY_RUNNING));
    }
    auto recovering = std::make_unique<MsiInstallLock>();
    ASSERT_EQ(recovering->acquire(MsiInstallLock::Recovery), MsiInstallLock::Acquired);
    std::thread release([&] {
        QThread::msleep(300);
        recovering.reset();
    });
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    release.join();
    EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
}

// The first call of a program finds the registry's folder missing: the installation lock beside
// the registry and the folder of the cached packages are made there all the same.
TEST_F(MsiCrashTest, AFirstInstallationMakesTheRegistrysFolders)
{
    const QString registry = fWork.filePath(QStringLiteral("new/folders/registry.sqlite3"));
    qputenv("NOX_REGISTRY", registry.toUtf8());
    reopen();
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_TRUE(QFileInfo(registry + QStringLiteral(".install-lock")).isFile());
    EXPECT_EQ(QDir(registry + QStringLiteral(".packages")).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
    qputenv("NOX_REGISTRY", databasePath().toUtf8());
    reopen();
}

// A patch whose record cannot be written nor put back (the registry refuses every write of a value
// meanwhile): the files come back, the pending list stays, and the next call restores the record,
// so that the patch applies again.
TEST_F(MsiCrashTest, ARecordThatCannotBeRestoredIsRestoredByTheNextCall)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    {
        RegistryDatabase database(databasePath());
        for (const char *change : {"INSERT", "UPDATE"})
            ASSERT_EQ(database.exec("CREATE TRIGGER refuse_" + QByteArray(change) + " BEFORE " + change +
                                    " ON vals BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                      SQLITE_OK);
        EXPECT_EQ(patch(fixture("sample.msp")), UINT(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(snapshot(fRoot), before) << "the files come back";
        EXPECT_TRUE(QFileInfo::exists(pendingList())) << "the record is not restored yet";
        const QList<Message> errors = messagesOf(INSTALLMESSAGE_ERROR >> 24);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().text.endsWith(Kernel::errorMessage(ERROR_BADDB) + QStringLiteral(" (error 1009)")))
            << errors.first().text.toStdString();
        EXPECT_EQ(database.exec("DROP TRIGGER refuse_INSERT; DROP TRIGGER refuse_UPDATE"), SQLITE_OK);
    }
    EXPECT_EQ(patch(fixture("sample.msp")), 0u);
    EXPECT_EQ(record().patches, QStringList{kPatchCode});
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/readme.txt")), sourceBytes("patch", "readme.txt"));
    EXPECT_FALSE(QFileInfo::exists(pendingList()));
}

// A patch whose record is refused half-way (the registry refuses every other value once the patch
// code is in the record's Patches): the record is written whole or not at all, so the one before
// stays as it was, the files come back and nothing is left for the next call to restore.
TEST_F(MsiCrashTest, ARecordRefusedHalfWayStaysAsItWas)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    const auto hex = [](const QString &text, QSysInfo::Endian order) {
        QByteArray bytes;
        for (QChar c : text) {
            const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
            bytes += order == QSysInfo::BigEndian ? QByteArray{&high, 1} + low : QByteArray{&low, 1} + high;
        }
        return bytes.toHex();
    };
    const QByteArray patches = hex(QStringLiteral("Patches"), QSysInfo::BigEndian);
    const QByteArray code = hex(kPatchCode, QSysInfo::LittleEndian);
    {
        RegistryDatabase database(databasePath());
        for (const char *change : {"INSERT", "UPDATE"})
            ASSERT_EQ(database.exec("CREATE TRIGGER refuse_" + QByteArray(change) + " BEFORE " + change +
                                    " ON vals WHEN NEW.name <> X'" + patches +
                                    "' AND EXISTS (SELECT 1 FROM vals WHERE name = X'" + patches +
                                    "' AND instr(data, X'" + code +
                                    "') > 0) BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                      SQLITE_OK);
        EXPECT_EQ(patch(fixture("sample.msp")), UINT(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(snapshot(fRoot), before) << "the files come back";
        EXPECT_FALSE(QFileInfo::exists(pendingList())) << "nothing is left to restore";
        EXPECT_EQ(record().patches, QStringList());
        EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
        EXPECT_EQ(database.exec("DROP TRIGGER refuse_INSERT; DROP TRIGGER refuse_UPDATE"), SQLITE_OK);
    }
    EXPECT_EQ(patch(fixture("sample.msp")), 0u);
    EXPECT_EQ(record().patches, QStringList{kPatchCode});
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/readme.txt")), sourceBytes("patch", "readme.txt"));
}

// The registry's failures reach the user in words, the number after them for a fault report.
TEST_F(MsiCrashTest, RegistryFailuresAreReportedInWords)
{
    QSet<QString> texts;
    for (LONG code : {ERROR_BUSY, ERROR_DISK_FULL, ERROR_REGISTRY_IO_FAILED, ERROR_BADDB}) {
        SCOPED_TRACE(code);
        const QString text = MsiProducts::errorText(code);
        const QString number = QStringLiteral(" (error %1)").arg(code);
        EXPECT_TRUE(text.endsWith(number)) << text.toStdString();
        EXPECT_GT(text.size(), number.size() + 10) << text.toStdString();
        texts.insert(text.chopped(number.size()));
    }
    EXPECT_EQ(texts.size(), 4) << "each failure has words of its own";
}

} // namespace

// Installing the sample packages and patch below a target root of the test's own.
// GLib's headers first: they use names that the toolkit defines as macros.
#include "installer/msicabinet.h"

#include <sys/stat.h>

#include <QRegularExpression>

#include "installer/msipatchinfo.h"
#include "msitestsupport.h"
#include "platform/registry.h"

using namespace MsiTest;

namespace {

// expectInstalled compares every sample file with the sources of one version and requires an
// installed product; expectUntouched requires an unchanged root, an unchanged outside folder and
// no product.
class MsiInstallTest : public MsiFixture
{
protected:
    void expectInstalled(const QString &version)
    {
        for (const auto &[relative, source] : kSampleFiles)
            EXPECT_EQ(readBytes(path(relative)), sourceBytes(version, source)) << relative.toStdString();
        EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
    }

    // Nothing of the product: the root as it was before, nothing outside, no record.
    void expectUntouched(const QMap<QString, QByteArray> &before)
    {
        EXPECT_EQ(snapshot(fRoot), before);
        EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
        EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
    }
};

// A cabinet that cannot be extracted: a full disk names the folder that it filled, not the cabinet.
TEST(MsiCabinetFailure, AFullDiskIsNoDamagedCabinet)
{
    // failureMessage takes the cabinet name, the folder being filled and the GError:
    // G_IO_ERROR_NO_SPACE blames the folder's disk, any other code the cabinet, and the error's
    // own text follows a colon in both.
    const struct
    {
        GQuark domain;
        int code;
        const char *message;
    } cases[] = {
        {G_IO_ERROR, G_IO_ERROR_NO_SPACE, "The disk that holds /stage/files is full: No space left on device"},
        {G_IO_ERROR, G_IO_ERROR_FAILED, "The cabinet #data.cab is damaged: No space left on device"},
    };
    for (const auto &c : cases) {
        GError *error = g_error_new_literal(c.domain, c.code, "No space left on device");
        EXPECT_EQ(MsiCabinet::failureMessage(QStringLiteral("#data.cab"), QStringLiteral("/stage/files"), error),
                  QString::fromUtf8(c.message));
        g_error_free(error);
    }
}

TEST_F(MsiInstallTest, InstallsEveryFileBelowTheRootAndRecordsTheProduct)
{
    EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    expectInstalled("1.0");

    MsiProductRecord found = record();
    EXPECT_EQ(found.name, QStringLiteral("Kavix Sample"));
    EXPECT_EQ(found.version, QStringLiteral("1.0.0"));
    EXPECT_EQ(found.targetRoot, fRoot);
    EXPECT_EQ(found.installLocation, fRoot) << "the files span two standard folders";
    QStringList expected;
    for (const auto &[relative, source] : kSampleFiles)
        expected.append(path(relative));
    // The order of the recorded files is not checked here, so both lists are sorted.
    std::sort(found.files.begin(), found.files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.files, expected);
    EXPECT_TRUE(found.patches.isEmpty());

    // Only the product's folders at the root: the staging folder is gone.
    EXPECT_EQ(QDir(fRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"Program Files", "ProgramData"}));
}

TEST_F(MsiInstallTest, ReportsOneResetAndProgressThatAddsUpToIt)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    // The reset carries the total in field 2; each report has field 1 equal to 2 and its byte
    // count in field 2.
    const QRegularExpression reset(QStringLiteral("\\A1: 0 2: (\\d+) 3: 0 4: 0\\z"));
    const QRegularExpression report(QStringLiteral("\\A1: 2 2: (\\d+)\\z"));
    // total stays -1 until the single reset; done sums the reports and may never exceed total.
    qint64 total = -1, done = 0;
    for (const Message &message : messagesOf(INSTALLMESSAGE_PROGRESS >> 24)) {
        if (auto match = reset.match(message.text); match.hasMatch()) {
            EXPECT_EQ(total, -1) << "a second reset";
            total = match.captured(1).toLongLong();
        } else if (match = report.match(message.text); match.hasMatch()) {
            EXPECT_NE(total, -1) << "a report before the reset";
            EXPECT_GT(match.captured(1).toLongLong(), 0);
            done += match.captured(1).toLongLong();
            EXPECT_LE(done, total);
        } else {
            ADD_FAILURE() << "unexpected progress text " << message.text.toStdString();
        }
    }
    // The total must equal the summed sizes of the sample files' sources, and the reports must add
    // up to it exactly.
    qint64 bytes = 0;
    for (const auto &[relative, source] : kSampleFiles)
        bytes += sourceBytes("1.0", source).size();
    EXPECT_EQ(total, bytes);
    EXPECT_EQ(done, total);

    // Two action starts, InstallFiles and then RegisterProduct; the first must carry an hh:mm:ss
    // time and the fixed text.
    QList<Message> actions = messagesOf(INSTALLMESSAGE_ACTIONSTART >> 24);
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\\AAction \\d\\d:\\d\\d:\\d\\d: InstallFiles\\. Copying new files\\z"))
            .match(actions[0].text)
            .hasMatch())
        << actions[0].text.toStdString();
    EXPECT_TRUE(actions[1].text.contains(QStringLiteral(": RegisterProduct. ")));
    // One ActionData message per sample file, naming the file, its folder and its size;
    // large.bin's size is 8 << 20 = 8388608, and the text keeps two spaces after each comma.
    QList<Message> files = messagesOf(INSTALLMESSAGE_ACTIONDATA >> 24);
    ASSERT_EQ(files.size(), kSampleFiles.size());
    QStringList named;
    for (const Message &file : files)
        named.append(file.text);
    EXPECT_TRUE(named.contains(QStringLiteral("File: large.bin,  Directory: %1,  Size: %2")
                                   .arg(path("Program Files/Kavix Sample/data"))
                                   .arg(8 << 20)))
        << named.join(u'\n').toStdString();
    EXPECT_TRUE(messagesOf(INSTALLMESSAGE_ERROR >> 24).isEmpty());
}

TEST_F(MsiInstallTest, TargetDirOnTheCommandLineChoosesTheRoot)
{
    // The chosen root holds a space and quotes; inside a quoted property value each quote is
    // doubled, so my "chosen" root is passed as my ""chosen"" root.
    const QString chosen = fWork.filePath(QStringLiteral("my \"chosen\" root"));
    ASSERT_EQ(
        install(samplePackage("1.0"), QStringLiteral("TARGETDIR=\"%1\"").arg(QString(chosen).replace("\"", "\"\""))),
        0u);
    EXPECT_EQ(readBytes(chosen + QStringLiteral("/Program Files/Kavix Sample/readme.txt")),
              sourceBytes("1.0", "readme.txt"));
    // The default root is never created when TARGETDIR moves the product elsewhere.
    EXPECT_FALSE(QFileInfo::exists(fRoot));
    EXPECT_EQ(record().targetRoot, chosen);
}

TEST_F(MsiInstallTest, CommandLineErrorsComeFirst)
{
    // A property without a value and a relative root are command-line errors, a missing file a
    // package that cannot be opened, a null package a bad parameter; none of them creates the
    // root.
    EXPECT_EQ(install(samplePackage("1.0"), QStringLiteral("TARGETDIR")), UINT(ERROR_INVALID_COMMAND_LINE));
    EXPECT_EQ(install(samplePackage("1.0"), QStringLiteral("TARGETDIR=relative/root")),
              UINT(ERROR_INVALID_COMMAND_LINE));
    EXPECT_EQ(install(fWork.filePath("missing.msi")), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED));
    EXPECT_EQ(MsiInstallProductW(nullptr, nullptr), UINT(ERROR_INVALID_PARAMETER));
    expectUntouched({});
}

TEST_F(MsiInstallTest, TheSameVersionAgainWritesNothingAndAnotherVersionIsRefused)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QString readme = path("Program Files/Kavix Sample/readme.txt");
    // The user's change to the readme survives both the same-version run, which returns 0 without
    // writing, and the refused 2.0 run.
    ASSERT_TRUE(writeBytes(readme, "changed by the user"));
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_EQ(install(samplePackage("2.0")), UINT(ERROR_PRODUCT_VERSION));
    EXPECT_EQ(snapshot(fRoot), before);
    EXPECT_EQ(record().version, QStringLiteral("1.0.0"));
}

TEST_F(MsiInstallTest, RebootForceInstallsAndAsksForARestart)
{
    // REBOOT=Force still installs every 2.0 file but returns ERROR_SUCCESS_REBOOT_REQUIRED instead
    // of 0.
    EXPECT_EQ(install(samplePackage("2.0"), QStringLiteral("REBOOT=Force")), UINT(ERROR_SUCCESS_REBOOT_REQUIRED));
    expectInstalled("2.0");
}

// Cancelling at each message in turn, until the installation runs through: every cancelled run
// leaves the root as it was, the file that the product overwrites included.
TEST_F(MsiInstallTest, CancelAtAnyMessageLeavesNothingBehind)
{
    // A user file where the product puts its readme and an unrelated empty folder: the first must
    // come back after each cancel, the second must stay.
    const QString readme = path("Program Files/Kavix Sample/readme.txt");
    ASSERT_TRUE(writeBytes(readme, "the user's own readme"));
    ASSERT_TRUE(QDir().mkpath(path("Program Files/Other")));
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    int cancelAt = 1;
    UINT result = 0;
    for (; cancelAt < 200; ++cancelAt) {
        // The second callback argument numbers the messages of a run; the run is cancelled at
        // message cancelAt, and 200 bounds the search.
        answerFor = [cancelAt](const Message &, int number) { return number == cancelAt ? IDCANCEL : IDOK; };
        result = install(samplePackage("1.0"));
        // The first run that is not cancelled ends the loop, and it must be the complete install,
        // so cancelAt is the first number at which no cancel took effect.
        if (result != ERROR_INSTALL_USEREXIT)
            break;
        SCOPED_TRACE(cancelAt);
        expectUntouched(before);
    }
    EXPECT_EQ(result, 0u);
    EXPECT_GE(cancelAt, 9) << "reset, two actions, five files and a report at least";
    expectInstalled("1.0");
}

// A folder that is missing below the root arrives whole, with everything in it; a folder that is
// there keeps itself and the user's files in it, and only the product's files are moved into it.
// Cancelled once the files are in place, each root is as it was, the replaced readme back.
TEST_F(MsiInstallTest, MissingFoldersArriveWholeAndExistingOnesKeepTheirEntries)
{
    struct Case
    {
        const char *name;
        QStringList existing; // folders there before, each with a file of the user's
        bool readmeThere;     // whether the user's readme is where the product puts its own
    };
    const Case cases[] = {
        {"a new root", {}, false},
        {"the product's folder there", {"Program Files/Kavix Sample"}, true},
        {"a folder inside it there", {"Program Files/Kavix Sample/bin/plugins"}, false},
        {"every folder there",
         {"Program Files/Kavix Sample/bin/plugins", "Program Files/Kavix Sample/data", "ProgramData/Kavix Sample"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        removeProduct();
        QDir(fRoot).removeRecursively();
        // Inode of each folder there before and of each of its ancestors below the root, so that
        // after the install a replaced folder of the same name shows up.
        QMap<QString, ino_t> inodes;
        for (const QString &folder : c.existing) {
            ASSERT_TRUE(writeBytes(path(folder + QStringLiteral("/mine.txt")), "the user's"));
            // Walks up by QFileInfo::path: for a/b/c it visits a/b/c, a/b and a, then path() gives
            // . and the walk ends.
            for (QString f = folder; !f.isEmpty(); f = QFileInfo(f).path() == u"." ? QString() : QFileInfo(f).path()) {
                struct stat status;
                ASSERT_EQ(stat(QFile::encodeName(path(f)).constData(), &status), 0);
                inodes.insert(f, status.st_ino);
            }
        }
        if (c.readmeThere) {
            ASSERT_TRUE(writeBytes(path("Program Files/Kavix Sample/readme.txt"), "the user's own readme"));
        }
        const QMap<QString, QByteArray> before = snapshot(fRoot);

        // Cancelled at RegisterProduct, when the product's files are already in place.
        answerFor = [](const Message &message, int) {
            return message.text.contains("RegisterProduct") ? IDCANCEL : IDOK;
        };
        EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_USEREXIT));
        expectUntouched(before);

        answerFor = nullptr;
        ASSERT_EQ(install(samplePackage("1.0")), 0u);
        expectInstalled("1.0");
        // The same inode after the run means the existing folder was kept and the product's files
        // were moved into it.
        for (auto it = inodes.cbegin(); it != inodes.cend(); ++it) {
            struct stat status;
            ASSERT_EQ(stat(QFile::encodeName(path(it.key())).constData(), &status), 0);
            EXPECT_EQ(status.st_ino, it.value()) << it.key().toStdString() << " was replaced";
        }
        for (const QString &folder : c.existing)
            EXPECT_EQ(readBytes(path(folder + QStringLiteral("/mine.txt"))), "the user's");
        // No hidden staging entry matching the install pattern may remain at the root.
        EXPECT_TRUE(
            QDir(fRoot).entryList({QStringLiteral(".kavix-install-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
        // Compared without sorting, against the order of kSampleFiles.
        QStringList recorded = record().files;
        QStringList expected;
        for (const auto &[relative, source] : kSampleFiles)
            expected.append(path(relative));
        EXPECT_EQ(recorded, expected) << "the files are recorded in the package's order";
    }
}

TEST_F(MsiInstallTest, CancelOnTheFirstProgressMessage)
{
    // Kind 10 is INSTALLMESSAGE_PROGRESS >> 24; cancelling the first one must end the run before a
    // second progress message.
    answerFor = [](const Message &message, int) { return message.kind() == 10 ? IDCANCEL : IDOK; };
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(messagesOf(10).size(), 1);
    expectUntouched({});
    EXPECT_FALSE(QFileInfo::exists(fRoot)) << "the root that the installation created is removed again";
}

TEST_F(MsiInstallTest, WriteFailuresReportAnErrorAndUndoEverything)
{
    // prepare shapes the root before each run; commandLine is empty unless the case moves the
    // root.
    struct Case
    {
        const char *name;
        std::function<void(MsiInstallTest &)> prepare;
        QString commandLine;
    };
    const QString blocker = fWork.filePath(QStringLiteral("a file"));
    ASSERT_TRUE(writeBytes(blocker, "not a folder"));
    // A TARGETDIR below a regular file, a folder in the place of large.bin beside a user readme
    // that must be kept, and a file named bin where a folder goes.
    const Case cases[] = {
        {"root below a file", [](MsiInstallTest &) {}, QStringLiteral("TARGETDIR=\"%1/sub\"").arg(blocker)},
        {"folder where a file goes",
         [](MsiInstallTest &t) {
             ASSERT_TRUE(QDir().mkpath(t.path("Program Files/Kavix Sample/data/large.bin/inside")));
             ASSERT_TRUE(writeBytes(t.path("Program Files/Kavix Sample/readme.txt"), "kept"));
         },
         QString()},
        {"file where a folder goes",
         [](MsiInstallTest &t) { ASSERT_TRUE(writeBytes(t.path("Program Files/Kavix Sample/bin"), "in the way")); },
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(fRoot).removeRecursively();
        c.prepare(*this);
        const QMap<QString, QByteArray> before = snapshot(fRoot);
        EXPECT_EQ(install(samplePackage("1.0"), c.commandLine), UINT(ERROR_INSTALL_FAILURE));
        expectUntouched(before);
        ASSERT_EQ(messagesOf(INSTALLMESSAGE_ERROR >> 24).size(), 1);
        EXPECT_FALSE(messagesOf(INSTALLMESSAGE_ERROR >> 24).first().text.isEmpty());
    }
}

TEST_F(MsiInstallTest, ARegistrationThatFailsUndoesTheFiles)
{
    // The hive is read-only only for this run and is turned back right after it, before the
    // checks.
    Registry::setReadOnly(HKEY_LOCAL_MACHINE, true);
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_FAILURE));
    Registry::setReadOnly(HKEY_LOCAL_MACHINE, false);
    expectUntouched({});
    // Both action starts were reported, so RegisterProduct failed after InstallFiles had placed
    // the files, and those files must be gone.
    EXPECT_EQ(messagesOf(INSTALLMESSAGE_ACTIONSTART >> 24).size(), 2) << "the files were in place before";
}

// The package is cached while its files are written: a copy that fails undoes them, and the
// error names the cache.
TEST_F(MsiInstallTest, ACacheThatCannotBeWrittenUndoesTheFiles)
{
    // A regular file where the package cache goes makes the copy fail.
    ASSERT_TRUE(writeBytes(databasePath() + QStringLiteral(".packages"), "a file in the way"));
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_FAILURE));
    expectUntouched({});
    const QList<Message> errors = messagesOf(INSTALLMESSAGE_ERROR >> 24);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().text.contains(databasePath() + QStringLiteral(".packages")))
        << errors.first().text.toStdString();
    ASSERT_TRUE(QFile::remove(databasePath() + QStringLiteral(".packages")));
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    expectInstalled("1.0");
}

TEST_F(MsiInstallTest, OneInstallationAtATime)
{
    UINT nested = 0;
    answerFor = [&](const Message &message, int) {
        // Kind 8 is INSTALLMESSAGE_ACTIONSTART >> 24; at the first one, while the outer run is
        // going, a nested install and a patch must both be refused, and nested becoming nonzero
        // keeps this to one time.
        if (message.kind() == 8 && !nested) {
            nested = MsiInstallProductW(w(samplePackage("2.0")), nullptr);
            EXPECT_EQ(MsiApplyPatchW(w(fixture("sample.msp")), nullptr, 0, nullptr),
                      UINT(ERROR_INSTALL_ALREADY_RUNNING));
        }
        return IDOK;
    };
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_EQ(nested, UINT(ERROR_INSTALL_ALREADY_RUNNING));
    expectInstalled("1.0");
}

// A package opened for views from the callback, while the extraction thread runs: the child that
// reads it first is forked only once the extraction has ended, and nothing waits on the other.
TEST_F(MsiInstallTest, PackagesOpenFromTheCallbackWhileFilesAreExtracted)
{
    int opened = 0;
    answerFor = [&](const Message &message, int) {
        MSIHANDLE db = 0;
        // Kind 9 is INSTALLMESSAGE_ACTIONDATA >> 24, one per extracted file; each open of the 2.0
        // package must succeed, so opened ends equal to the file count.
        if (message.kind() == 9 && MsiOpenDatabaseW(w(samplePackage("2.0")), MSIDBOPEN_READONLY, &db) == 0) {
            ++opened;
            MsiCloseHandle(db);
        }
        return IDOK;
    };
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_EQ(opened, kSampleFiles.size());
    expectInstalled("1.0");
}

class MsiPatchTest : public MsiInstallTest
{
protected:
    QString samplePatch() const { return fixture(QStringLiteral("sample.msp")); }
};

TEST_F(MsiPatchTest, APatchWithoutItsProductFindsNoTarget)
{
    // No product is installed, so the patch has no target and the root stays absent.
    EXPECT_EQ(patch(samplePatch()), UINT(ERROR_PATCH_TARGET_NOT_FOUND));
    expectUntouched({});
}

TEST_F(MsiPatchTest, ReplacesTheInstalledFilesAndRecordsThePatch)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    ASSERT_EQ(patch(samplePatch()), 0u);
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/readme.txt")), sourceBytes("patch", "readme.txt"));
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/bin/tool.dat")), sourceBytes("patch", "tool.dat"));
    // extra.dat arrives with the patch, while large.bin keeps its 1.0 bytes.
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/bin/extra.dat")), sourceBytes("patch", "extra.dat"));
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/data/large.bin")), sourceBytes("1.0", "large.bin"));
    MsiProductRecord found = record();
    EXPECT_EQ(found.patches, QStringList{kPatchCode});
    EXPECT_EQ(found.files.size(), kSampleFiles.size() + 1);
    EXPECT_TRUE(found.files.contains(path("Program Files/Kavix Sample/bin/extra.dat")));
    EXPECT_EQ(found.version, QStringLiteral("1.0.0"));
    // Three ActionData messages, one for each file that the patch writes.
    EXPECT_EQ(messagesOf(INSTALLMESSAGE_ACTIONDATA >> 24).size(), 3);

    // Applied once: a second time writes nothing.
    ASSERT_TRUE(writeBytes(path("Program Files/Kavix Sample/readme.txt"), "changed"));
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    // With the patch already recorded, REBOOT=Force gives 0 rather than the reboot result, and the
    // changed readme stays changed.
    EXPECT_EQ(patch(samplePatch(), QStringLiteral("REBOOT=Force")), 0u);
    EXPECT_EQ(snapshot(fRoot), before);
}

TEST_F(MsiPatchTest, ACancelledPatchRestoresTheProduct)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    const MsiProductRecord installed = record();
    answerFor = [](const Message &message, int) {
        // Cancels at the action start whose text contains Register, after the patched files are in
        // place.
        return message.kind() == 8 && message.text.contains("Register") ? IDCANCEL : IDOK;
    };
    EXPECT_EQ(patch(samplePatch()), UINT(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(snapshot(fRoot), before);
    EXPECT_TRUE(record().patches.isEmpty());
    EXPECT_EQ(record().files, installed.files);

    answerFor = nullptr;
    // Applied for real, the same patch with REBOOT=Force returns ERROR_SUCCESS_REBOOT_REQUIRED.
    EXPECT_EQ(patch(samplePatch(), QStringLiteral("REBOOT=Force")), UINT(ERROR_SUCCESS_REBOOT_REQUIRED));
    EXPECT_EQ(record().patches, QStringList{kPatchCode});
}

// A patch counts as applied once every installed product that it names records its code.
TEST_F(MsiPatchTest, TellsWhetherThePatchIsApplied)
{
    MsiPatchInfo::Codes codes;
    // read fills in the patch code and the list of product codes that the patch names.
    ASSERT_EQ(MsiPatchInfo::read(samplePatch(), &codes), UINT(ERROR_SUCCESS));
    EXPECT_EQ(codes.patch, kPatchCode);
    EXPECT_EQ(codes.products, QStringList{kProductCode});
    EXPECT_EQ(MsiPatchInfo::state(codes), INSTALLSTATE_UNKNOWN) << "no product to patch";

    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_EQ(MsiPatchInfo::state(codes), INSTALLSTATE_UNKNOWN) << "the product without the patch";
    ASSERT_EQ(patch(samplePatch()), 0u);
    EXPECT_EQ(MsiPatchInfo::state(codes), INSTALLSTATE_DEFAULT);

    // A product that the patch names beside it, not installed, does not count.
    MsiPatchInfo::Codes wider = codes;
    // An extra product code that is not installed is passed over, so the state stays installed; a
    // patch code that the product has not recorded gives unknown.
    wider.products.append(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
    EXPECT_EQ(MsiPatchInfo::state(wider), INSTALLSTATE_DEFAULT);
    MsiPatchInfo::Codes other = codes;
    other.patch = QStringLiteral("{00000000-0000-4000-8000-000000000002}");
    EXPECT_EQ(MsiPatchInfo::state(other), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiPatchTest, ReadsCodesOnlyFromAPatch)
{
    MsiPatchInfo::Codes codes;
    // A product package, a text file, a missing path and a folder are each refused, and codes
    // keeps its empty patch code.
    EXPECT_EQ(MsiPatchInfo::read(samplePackage("2.0"), &codes), UINT(ERROR_PATCH_PACKAGE_INVALID));
    const QString text = fWork.filePath("text.msp");
    ASSERT_TRUE(writeBytes(text, "no database"));
    EXPECT_NE(MsiPatchInfo::read(text, &codes), UINT(ERROR_SUCCESS));
    EXPECT_EQ(MsiPatchInfo::read(fWork.filePath("missing.msp"), &codes), UINT(ERROR_PATCH_PACKAGE_OPEN_FAILED));
    EXPECT_EQ(MsiPatchInfo::read(fWork.path(), &codes), UINT(ERROR_PATCH_PACKAGE_OPEN_FAILED));
    EXPECT_TRUE(codes.patch.isEmpty()) << "nothing is taken from what is no patch";

    // parse takes a product list separated by ; and a patch code; a list without any valid code,
    // or a patch code that is too short, fails.
    EXPECT_FALSE(MsiPatchInfo::parse(QStringLiteral("not a code;"), kPatchCode, &codes));
    EXPECT_FALSE(MsiPatchInfo::parse(kProductCode, QStringLiteral("{short}"), &codes));
    // Lower case, blank and non-code entries and a repeated code give one product code equal to
    // kProductCode, and the text after the patch code, here {obsoleted}, is ignored.
    ASSERT_TRUE(MsiPatchInfo::parse(kProductCode.toLower() + QStringLiteral(" ; x;") + kProductCode,
                                    kPatchCode.toLower() + QStringLiteral("{obsoleted}"), &codes));
    EXPECT_EQ(codes.products, QStringList{kProductCode});
    EXPECT_EQ(codes.patch, kPatchCode);
}

TEST_F(MsiPatchTest, RefusesWhatIsNoPatch)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    EXPECT_EQ(patch(samplePackage("2.0")), UINT(ERROR_PATCH_PACKAGE_INVALID)) << "a package names no product to patch";
    // A copy of the patch whose summary step puts "not a code" where a code belongs.
    const QString noCode = editedPackage(samplePatch(), fWork.filePath("nocode.msp"),
                                         {{"-s", "Patch", "Kavix", kProductCode, "not a code"}});
    EXPECT_EQ(patch(noCode), UINT(ERROR_PATCH_PACKAGE_INVALID));
    const QString text = fWork.filePath("text.msp");
    ASSERT_TRUE(writeBytes(text, "no database"));
    EXPECT_EQ(patch(text), UINT(ERROR_PATCH_PACKAGE_INVALID));
    EXPECT_EQ(patch(fWork.filePath("missing.msp")), UINT(ERROR_PATCH_PACKAGE_OPEN_FAILED));
    // An unterminated quote in REBOOT is a command-line error.
    EXPECT_EQ(patch(samplePatch(), QStringLiteral("REBOOT=\"")), UINT(ERROR_INVALID_COMMAND_LINE));
    // MsiApplyPatchW with a package path and INSTALLTYPE_DEFAULT, or install type 1 without a
    // package, is refused as a bad parameter.
    EXPECT_EQ(MsiApplyPatchW(w(samplePatch()), w(samplePackage("1.0")), INSTALLTYPE_DEFAULT, nullptr),
              UINT(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiApplyPatchW(w(samplePatch()), nullptr, 1, nullptr), UINT(ERROR_INVALID_PARAMETER));
    // None of the refusals changed the installed files or recorded a patch.
    EXPECT_EQ(snapshot(fRoot), before);
    EXPECT_TRUE(record().patches.isEmpty());
}

} // namespace

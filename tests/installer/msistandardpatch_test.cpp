// Patches made the standard way: the changes carried as transforms in sub-storages of the patch, the
// files in a cabinet stream of it. Those that cannot be applied are refused and never recorded.
// GLib's headers first: they use names that the toolkit defines as macros.
#include <libmsi.h>

#include "installer/msipackagecache.h"
#include "installer/msistorage.h"
#include "installer/msitransform.h"
#include "msipatchwriter.h"
#include "msitestsupport.h"

using namespace MsiTest;

namespace {

// Sets the summary information's "last saved by" of a package: the list of a patch's transforms.
bool setLastAuthor(const QString &package, const QString &transforms)
{
    GError *error = nullptr;
    LibmsiDatabase *db =
        libmsi_database_new(QFile::encodeName(package).constData(), LIBMSI_DB_FLAGS_TRANSACT, nullptr, &error);
    bool done = db != nullptr;
    if (done) {
        LibmsiSummaryInfo *summary = libmsi_summary_info_new(db, 1, &error);
        done = summary &&
               libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_LASTAUTHOR, transforms.toUtf8().constData(),
                                              &error) &&
               libmsi_summary_info_persist(summary, &error) && libmsi_database_commit(db, &error);
        if (summary)
            g_object_unref(summary);
        g_object_unref(db);
    }
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return done;
}

const QString kStandardPatchCode = QStringLiteral("{9C1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");
// The files of the sample, as msiextract puts them, below the root: the common application data
// is a folder of its own there.
QString installedPath(const QString &extracted)
{
    return extracted.startsWith(u"Program Files/") ? extracted : QStringLiteral("ProgramData/") + extracted;
}

// The names that the service gives table and other streams are those of the packages libmsi
// writes: the transforms that the tests write are read with the same names, so they are checked
// against a package here.
TEST(MsiStorageNames, AreThoseOfThePackagesThatLibmsiWrites)
{
    QString error;
    GRef<GsfInfile> package = MsiStorage::open(samplePackage("1.0"), &error);
    ASSERT_TRUE(package) << error.toStdString();
    for (const char *table : {"File", "Media", "Property", "_StringPool", "_StringData"}) {
        const QByteArray name = MsiStorage::encodedName(QString::fromLatin1(table), true);
        QByteArray data;
        EXPECT_TRUE(MsiStorage::readStream(package.get(), name, 1 << 20, &data, &error)) << table;
        EXPECT_FALSE(data.isEmpty()) << table;
        EXPECT_EQ(MsiStorage::tableName(name), QString::fromLatin1(table));
    }
    QByteArray cabinet;
    EXPECT_TRUE(MsiStorage::readStream(package.get(), MsiStorage::encodedName(QStringLiteral("sample.cab"), false),
                                       16 << 20, &cabinet, &error));
    EXPECT_EQ(cabinet, packageStream(samplePackage("1.0"), "sample.cab"));
    EXPECT_TRUE(MsiStorage::tableName(MsiStorage::encodedName(QStringLiteral("sample.cab"), false)).isNull());
}

class MsiStandardPatchTest : public MsiFixture
{
protected:
    QString samplePatch() const { return fixture(QStringLiteral("sample.msp")); }

    // The standard patch from 1.0 to 2.1, as the platform's tools make one: the upgrade's transform
    // and the patch's own, which moves every changed or added file to a medium of the patch's cabinet.
    QString standardPatch(const QString &name, const QString &targetCode = kProductCode,
                          const QString &targetVersion = QStringLiteral("1.0.0"),
                          const QString &cabinetStream = QStringLiteral("PATCH.cab"),
                          const std::function<void(MsiPatchWriter::Patch &)> &change = {})
    {
        QList<QStringList> steps = {{"-q", "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES "
                                           "(2, 1006, '#PATCH.cab')"}};
        const QStringList keys = {"F_Readme", "F_Tool", "F_Added", "F_Plugin", "F_Large", "F_Settings"};
        for (qsizetype i = 0; i < keys.size(); ++i)
            steps.append(
                {"-q",
                 QStringLiteral("UPDATE `File` SET `Sequence` = %1 WHERE `File` = '%2'").arg(1001 + i).arg(keys[i])});
        const QString patched = editedPackage(samplePackage("2.1"), fWork.filePath(name + ".patched.msi"), steps);
        const int validation = MsiTransform::ValidateProduct | MsiTransform::ValidateUpdate | MsiTransform::NewEqual;
        MsiPatchWriter::Patch patch;
        patch.products = kProductCode;
        patch.patchCode = kStandardPatchCode;
        patch.transforms = {
            {"Upgrade", samplePackage("1.0"), samplePackage("2.1"), targetCode, targetVersion, validation, {}, {}},
            {"#Upgrade", samplePackage("2.1"), patched, targetCode, targetVersion, validation, {}, {}},
        };
        patch.cabinetStream = cabinetStream;
        patch.cabinet = packageStream(samplePackage("2.1"), "sample.cab");
        if (change)
            change(patch);
        const QString scratch = fWork.filePath(name + ".scratch");
        const QString path = fWork.filePath(name);
        EXPECT_FALSE(patched.isEmpty());
        EXPECT_FALSE(patch.cabinet.isEmpty());
        EXPECT_TRUE(QDir().mkpath(scratch) && MsiPatchWriter::write(patch, path, scratch));
        return path;
    }

    // The files of a package as msiextract extracts them, by their path below the root.
    QMap<QString, QByteArray> extracted(const QString &package)
    {
        const QString folder = fWork.filePath(QFileInfo(package).fileName() + ".extracted");
        QProcess extract;
        extract.start(QStringLiteral(MSIEXTRACT), {QStringLiteral("-C"), folder, package});
        EXPECT_TRUE(extract.waitForFinished(60000) && extract.exitCode() == 0);
        QMap<QString, QByteArray> files;
        const QMap<QString, QByteArray> entries = snapshot(folder);
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (entry.value() != "folder")
                files.insert(installedPath(entry.key()), entry.value());
        }
        return files;
    }

    QString errorText() const
    {
        QStringList texts;
        for (const Message &message : messagesOf(INSTALLMESSAGE_ERROR >> 24))
            texts.append(message.text);
        return texts.join(u'\n');
    }
};

// A patch without files of its own, with or without transforms, changes nothing: refused each time
// with the reason, never recorded, so that it is not taken for applied.
TEST_F(MsiStandardPatchTest, APatchThatCannotBeAppliedIsRefusedAndNeverRecorded)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    const struct
    {
        const char *name;
        const char *transforms;
        const char *reason;
    } cases[] = {
        {"transforms.msp", ":Upgrade;:#Upgrade", "The transform Upgrade that it names is not in it."},
        {"empty.msp", "", "no files and no transforms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString edited = editedPackage(samplePatch(), fWork.filePath(c.name), {{"-q", "DROP TABLE `File`"}});
        ASSERT_FALSE(edited.isEmpty());
        ASSERT_TRUE(setLastAuthor(edited, QString::fromUtf8(c.transforms)));
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(patch(edited), UINT(ERROR_PATCH_PACKAGE_INVALID));
            EXPECT_TRUE(errorText().contains(QString::fromUtf8(c.reason))) << errorText().toStdString();
        }
        EXPECT_EQ(snapshot(fRoot), before);
        EXPECT_TRUE(record().patches.isEmpty());
    }
}

// A standard patch made from 1.0 and 2.1 turns the installed 1.0 into 2.1: each file replaced or
// added as msiextract extracts it from 2.1, the patch and the new version recorded; applied once.
// Its own transform also adds a table that installing does not read, as patches do (PatchPackage).
TEST_F(MsiStandardPatchTest, AppliesItsTransformsAndInstallsTheFilesThatTheyChange)
{
    auto table = [](const char *name) { return MsiStorage::encodedName(QString::fromLatin1(name), true); };
    const QString patchPath =
        standardPatch(QStringLiteral("upgrade.msp"), kProductCode, QStringLiteral("1.0.0"), QStringLiteral("PATCH.cab"),
                      [&](MsiPatchWriter::Patch &patch) {
                          MsiPatchWriter::Transform &own = patch.transforms[1];
                          own.poolStrings = {QStringLiteral("PatchPackage"), QStringLiteral("PatchId"),
                                             QStringLiteral("Media_"), kStandardPatchCode};
                          own.replaced.insert(table("_Tables"), QByteArray("\x01\x01\x01\x00", 4));
                          own.replaced.insert(table("_Columns"), QByteArray("\x01\x04\x01\x00\x01\x80\x02\x00\x26\xdd"
                                                                            "\x01\x04\x01\x00\x02\x80\x03\x00\x02\x8d",
                                                                            20));
                          own.replaced.insert(table("PatchPackage"), QByteArray("\x01\x02\x04\x00\x02\x80", 6));
                      });
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    ASSERT_EQ(patch(patchPath), 0u) << errorText().toStdString();
    const QMap<QString, QByteArray> expected = extracted(samplePackage("2.1"));
    ASSERT_EQ(expected.size(), kSampleFiles.size() + 1);
    for (auto file = expected.cbegin(); file != expected.cend(); ++file)
        EXPECT_TRUE(readBytes(path(file.key())) == file.value()) << file.key().toStdString();
    MsiProductRecord found = record();
    EXPECT_EQ(found.patches, QStringList{kStandardPatchCode});
    EXPECT_EQ(found.version, QStringLiteral("2.1.0"));
    EXPECT_TRUE(found.files.contains(path("Program Files/Kavix Sample/bin/added.dat")));
    EXPECT_EQ(found.files.size(), kSampleFiles.size() + 1);
    EXPECT_EQ(messagesOf(INSTALLMESSAGE_ACTIONDATA >> 24).size(), expected.size());

    const QMap<QString, QByteArray> patched = snapshot(fRoot);
    EXPECT_EQ(patch(patchPath), 0u);
    EXPECT_EQ(snapshot(fRoot), patched);
    EXPECT_EQ(record().patches, QStringList{kStandardPatchCode});
}

// Cancelled while it registers, a standard patch leaves the product as it was, unpatched.
TEST_F(MsiStandardPatchTest, ACancelledStandardPatchLeavesTheProductAsItWas)
{
    const QString patchPath = standardPatch(QStringLiteral("cancelled.msp"));
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    answerFor = [](const Message &message, int) {
        return message.kind() == 8 && message.text.contains("Register") ? IDCANCEL : IDOK;
    };
    EXPECT_EQ(patch(patchPath), UINT(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(snapshot(fRoot), before);
    EXPECT_TRUE(record().patches.isEmpty());
    EXPECT_EQ(record().version, QStringLiteral("1.0.0"));
}

// Transforms made for another product or version, a product without its cached package, and a
// patch without the cabinet that its files are on: refused with the reason, nothing written.
TEST_F(MsiStandardPatchTest, APatchThatDoesNotFitIsRefusedWithTheReason)
{
    const QString otherCode = QStringLiteral("{00000000-4D5E-4F60-8172-93A4B5C6D7E8}");
    const struct
    {
        const char *name;
        QString targetCode;
        const char *targetVersion;
        const char *cabinet;
        bool dropCache;
        UINT result;
        const char *reason;
    } cases[] = {
        {"other-product.msp", otherCode, "1.0.0", "PATCH.cab", false, ERROR_PATCH_TARGET_NOT_FOUND,
         "It is made for the product {00000000-4D5E-4F60-8172-93A4B5C6D7E8}."},
        {"other-version.msp", kProductCode, "2.0.0", "PATCH.cab", false, ERROR_PATCH_TARGET_NOT_FOUND,
         "It is made for the version 2.0.0 of the product, not for 1.0.0."},
        {"no-cache.msp", kProductCode, "1.0.0", "PATCH.cab", true, ERROR_PATCH_TARGET_NOT_FOUND,
         "was installed without a cached package"},
        {"no-cabinet.msp", kProductCode, "1.0.0", "OTHER.cab", false, ERROR_PATCH_PACKAGE_INVALID,
         "the patch does not carry its cabinet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString patchPath = standardPatch(QString::fromUtf8(c.name), c.targetCode,
                                                QString::fromUtf8(c.targetVersion), QString::fromUtf8(c.cabinet));
        removeProduct();
        ASSERT_EQ(install(samplePackage("1.0")), 0u);
        if (c.dropCache) {
            ASSERT_TRUE(QFile::remove(MsiPackageCache::path(kProductCode)));
        }
        const QMap<QString, QByteArray> before = snapshot(fRoot);
        EXPECT_EQ(patch(patchPath), c.result);
        EXPECT_TRUE(errorText().contains(QString::fromUtf8(c.reason))) << errorText().toStdString();
        EXPECT_EQ(snapshot(fRoot), before);
        EXPECT_TRUE(record().patches.isEmpty());
    }
}

// Each installed product keeps its package's database without the cabinets; a cancelled
// installation keeps none, and one left by an undone installation goes with the next one.
TEST_F(MsiStandardPatchTest, TheCachedPackageComesAndGoesWithTheProductRecord)
{
    const QString cached = MsiPackageCache::path(kProductCode);
    answerFor = [](const Message &message, int) {
        return message.kind() == 8 && message.text.contains("Register") ? IDCANCEL : IDOK;
    };
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_USEREXIT));
    EXPECT_FALSE(QFileInfo::exists(cached));

    answerFor = nullptr;
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    ASSERT_TRUE(QFileInfo::exists(cached));
    EXPECT_FALSE(packageTable(cached, "File").isEmpty());
    EXPECT_EQ(packageTable(cached, "File"), packageTable(samplePackage("1.0"), "File"));
    EXPECT_TRUE(packageStream(cached, "sample.cab").isEmpty()) << "the cabinet is not cached";
    EXPECT_LT(QFileInfo(cached).size(), 1 << 20);

    // The record goes (as when an interrupted installation is undone): the next installation
    // removes the cached package that is left, and a copy that a killed run left unfinished; a
    // folder in the cache is none of its files and stays.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, w(MsiProducts::keyPath(kProductCode)));
    ASSERT_TRUE(writeBytes(cached + QStringLiteral(".new"), "cut short"));
    ASSERT_TRUE(QDir().mkpath(MsiPackageCache::folder() + QStringLiteral("/a folder")));
    const QString otherCode = QStringLiteral("{00000000-4D5E-4F60-8172-93A4B5C6D7E8}");
    const QString other = editedPackage(samplePackage("1.0"), fWork.filePath("other.msi"),
                                        {{"-q", QStringLiteral("UPDATE `Property` SET `Value` = '%1' WHERE "
                                                               "`Property` = 'ProductCode'")
                                                    .arg(otherCode)}});
    ASSERT_EQ(install(other, QStringLiteral("TARGETDIR=") + fWork.filePath("other-root")), 0u);
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_FALSE(QFileInfo::exists(cached + QStringLiteral(".new")));
    EXPECT_TRUE(QFileInfo(MsiPackageCache::folder() + QStringLiteral("/a folder")).isDir());
    EXPECT_TRUE(QFileInfo::exists(MsiPackageCache::path(otherCode)));
}

// Damaged transforms are refused with what is wrong in them, before anything is written or
// recorded: the string pool, rows cut short or naming more columns or strings than there are, new
// columns of a table that installing reads, binary deltas, the summary information.
TEST_F(MsiStandardPatchTest, ADamagedTransformIsRefusedWithWhatIsWrong)
{
    auto table = [](const char *name) { return MsiStorage::encodedName(QString::fromLatin1(name), true); };
    // A new column of the File table, numbered 9: its table and name are string 1 ("File").
    const QByteArray newColumn("\x01\x04\x01\x00\x09\x80\x01\x00\x04\x81", 10);
    const struct
    {
        const char *name;
        QByteArray stream;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"pool.msp", table("_StringPool"), QByteArray("\x01\x02\x03", 3), "Its string pool is malformed."},
        {"short.msp", table("File"), QByteArray("\x00\x00\x01", 3), "The changes of the table File end within a row."},
        {"columns.msp", table("File"), QByteArray("\x01\x0f", 2),
         "A change of the table File names 15 columns; it has 8."},
        {"string.msp", table("File"), QByteArray("\x00\x00\xff\x7f", 4), "names the string 32767"},
        {"newcolumn.msp", table("_Columns"), newColumn, "It changes the columns of the table File."},
        {"delta.msp", table("Patch"), QByteArray("\x00\x00\x01\x00", 4), "changes files by binary deltas"},
        {"summary.msp", "\x05SummaryInformation", "damaged", "Its summary information is malformed."},
    };
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString patchPath = standardPatch(QString::fromUtf8(c.name), kProductCode, QStringLiteral("1.0.0"),
                                                QStringLiteral("PATCH.cab"), [&](MsiPatchWriter::Patch &patch) {
                                                    patch.transforms[0].poolStrings = {QStringLiteral("File")};
                                                    patch.transforms[0].replaced.insert(c.stream, c.bytes);
                                                });
        EXPECT_EQ(patch(patchPath), UINT(ERROR_PATCH_PACKAGE_INVALID));
        EXPECT_TRUE(errorText().contains(QString::fromUtf8(c.reason))) << errorText().toStdString();
        EXPECT_EQ(snapshot(fRoot), before);
        EXPECT_TRUE(record().patches.isEmpty());
    }
}

} // namespace

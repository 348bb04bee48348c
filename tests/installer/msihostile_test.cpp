// Damaged and hostile packages: each gets a clear result, and nothing is written, neither below
// the target root nor outside it.
#include <libgcab.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QtEndian>
#include <cstring>

#include "msitestsupport.h"

using namespace MsiTest;

namespace {

// Each case here expects no entry below fRoot, only keep.txt in fOutside and no product state;
// expectNothingWritten checks all three.
class MsiHostileTest : public MsiFixture
{
protected:
    // Applies the steps to a copy of sample 1.0 at edited/edited.msi in the work folder, the same
    // path for every case.
    QString edited(const QList<QStringList> &steps)
    {
        return editedPackage(samplePackage("1.0"), fWork.filePath(QStringLiteral("edited/edited.msi")), steps);
    }

    // A cabinet written with libgcab, one entry per (name, content).
    bool writeCabinet(const QString &path, const QList<std::pair<QByteArray, QByteArray>> &entries)
    {
        // All entries go into one uncompressed folder, so names and contents are stored exactly as
        // given, separators in the names included.
        GCabCabinet *cabinet = gcab_cabinet_new();
        GCabFolder *folder = gcab_folder_new(GCAB_COMPRESSION_NONE);
        for (const auto &[name, content] : entries) {
            GBytes *bytes = g_bytes_new(content.constData(), gsize(content.size()));
            GCabFile *file = gcab_file_new_with_bytes(name.constData(), bytes);
            gcab_folder_add_file(folder, file, FALSE, nullptr, nullptr);
            g_object_unref(file);
            g_bytes_unref(bytes);
        }
        gcab_cabinet_add_folder(cabinet, folder, nullptr);
        GFile *target = g_file_new_for_path(QFile::encodeName(path).constData());
        GFileOutputStream *out = g_file_replace(target, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, nullptr);
        // The && chain stops at the first failure: no stream, a failed write or a failed close
        // each give false, and the stream is released in every case.
        bool written = out &&
                       gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(out), nullptr, nullptr, nullptr, nullptr) &&
                       g_output_stream_close(G_OUTPUT_STREAM(out), nullptr, nullptr);
        if (out)
            g_object_unref(out);
        g_object_unref(target);
        g_object_unref(folder);
        g_object_unref(cabinet);
        return written;
    }

    void expectNothingWritten()
    {
        // The root must have no entries at all, not even empty folders; the second snapshot only
        // builds the failure text.
        EXPECT_TRUE(snapshot(fRoot).isEmpty()) << "below the root: " << snapshot(fRoot).keys().join(", ").toStdString();
        EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
        EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
    }
};

TEST_F(MsiHostileTest, DamagedTablesAndCabinetsAreRefusedBeforeAnythingIsWritten)
{
    // The package's own cabinet stream, asserted to be over 8 MiB; two damaged copies are cut from
    // it, its first half and its first 30 bytes.
    const QByteArray cabinet = packageStream(samplePackage("1.0"), QStringLiteral("sample.cab"));
    ASSERT_GT(cabinet.size(), 8 << 20);
    const QString halfCabinet = fWork.filePath(QStringLiteral("half.cab"));
    ASSERT_TRUE(writeBytes(halfCabinet, cabinet.left(cabinet.size() / 2)));
    const QString headerOnly = fWork.filePath(QStringLiteral("header.cab"));
    ASSERT_TRUE(writeBytes(headerOnly, cabinet.left(30)));

    // Twenty nested folders of 200 characters each: a path longer than any target may be.
    QStringList deep{QStringLiteral("UPDATE `Component` SET `Directory_`='D19' WHERE `Component`='C_Tool'")};
    // D0 sits below INSTALLDIR and each Di below D(i-1), named by 200 repeats of one letter from a
    // to t; with one separator each that is 20 × 201 = 4020 characters below INSTALLDIR, and
    // C_Tool is moved into D19.
    for (int i = 0; i < 20; ++i)
        deep.append(QStringLiteral("INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES "
                                   "('D%1', '%2', '%3')")
                        .arg(i)
                        .arg(i ? QStringLiteral("D%1").arg(i - 1) : QStringLiteral("INSTALLDIR"))
                        .arg(QString(200, QChar(u'a' + i))));
    // Each SQL text becomes its own -q step.
    QList<QStringList> deepSteps;
    for (const QString &sql : deep)
        deepSteps.append({"-q", sql});

    struct Case
    {
        const char *name;
        QList<QStringList> steps;
        UINT result;
    };
    // Ghost belongs to C_Readme and %1 is its sequence: with 5 the cabinet has no entry for it,
    // with 99 it falls after every Media row.
    const QString fileSql =
        QStringLiteral("INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, "
                       "`Sequence`) VALUES ('Ghost', 'C_Readme', 'ghost.txt', 5, 512, %1)");
    // Rule breaks in the tables (unsafe names, case clashes, loops, missing folder or product
    // code, a cabinet path with ..) end as ERROR_INSTALL_PACKAGE_INVALID; missing or cut data,
    // including a # stream that is absent, ends as ERROR_INSTALL_FAILURE.
    const Case cases[] = {
        {"a file that the cabinet lacks", {{"-q", fileSql.arg(5)}}, ERROR_INSTALL_FAILURE},
        {"a file beyond every medium", {{"-q", fileSql.arg(99)}}, ERROR_INSTALL_FAILURE},
        {"a file named ..",
         {{"-q", "UPDATE `File` SET `FileName`='..' WHERE `File`='F_Readme'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        // The platform that packages are made for takes names that differ only in case for one.
        {"two files whose names differ only in case",
         {{"-q", fileSql.arg(5).replace("ghost.txt", "README.TXT")}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"two folders whose names differ only in case",
         {{"-q", "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('BIN2', "
                 "'INSTALLDIR', 'BIN')"},
          {"-q", "UPDATE `Component` SET `Directory_`='BIN2' WHERE `Component`='C_Plugin'"},
          {"-q", "UPDATE `File` SET `FileName`='TOOL.DAT' WHERE `File`='F_Plugin'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a file name with a path",
         {{"-q", "UPDATE `File` SET `FileName`='x|../../../escape' WHERE `File`='F_Readme'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a file name with backslashes",
         {{"-q", "UPDATE `File` SET `FileName`='..\\..\\escape' WHERE `File`='F_Tool'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a folder named ..",
         {{"-q", "UPDATE `Directory` SET `DefaultDir`='..' WHERE `Directory`='BIN'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a folder name with a path",
         {{"-q", "UPDATE `Directory` SET `DefaultDir`='a/../../..' WHERE `Directory`='DATA'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"folders in a loop",
         {{"-q", "UPDATE `Directory` SET `Directory_Parent`='PLUGINS' WHERE `Directory`='BIN'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a component in no folder",
         {{"-q", "UPDATE `Component` SET `Directory_`='NOWHERE' WHERE `Component`='C_Tool'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"folders too deep", deepSteps, ERROR_INSTALL_PACKAGE_INVALID},
        {"no product code",
         {{"-q", "DELETE FROM `Property` WHERE `Property`='ProductCode'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a cabinet beside the package outside its folder",
         {{"-q", "UPDATE `Media` SET `Cabinet`='../sample.cab'"}},
         ERROR_INSTALL_PACKAGE_INVALID},
        {"a cabinet that is not there", {{"-q", "UPDATE `Media` SET `Cabinet`='#nothing.cab'"}}, ERROR_INSTALL_FAILURE},
        {"a cabinet cut in half", {{"-a", "sample.cab", halfCabinet}}, ERROR_INSTALL_FAILURE},
        {"a cabinet cut after its header", {{"-a", "sample.cab", headerOnly}}, ERROR_INSTALL_FAILURE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString package = edited(c.steps);
        ASSERT_FALSE(package.isEmpty());
        EXPECT_EQ(install(package), c.result);
        expectNothingWritten();
        // Whatever the result, each case must report exactly one error message, and its text must
        // not be empty.
        const QList<Message> errors = messagesOf(INSTALLMESSAGE_ERROR >> 24);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_FALSE(errors.first().text.isEmpty());
    }
}

// A cabinet directory that claims 4 GiB for each of a thousand files and holds no data: refused
// for want of space before anything is written (or, on a disk of more than 4 TiB, when the data is
// not there), and nothing stays.
TEST_F(MsiHostileTest, ACabinetClaimingMoreThanItHoldsWritesNothing)
{
    constexpr int kFiles = 1000;
    // The File table as exported text; checking its first line guards the rows appended below.
    QByteArray fileTable = packageTable(samplePackage("1.0"), QStringLiteral("File"));
    ASSERT_TRUE(fileTable.startsWith("File\t"));
    QList<QByteArray> keys{"F_Readme", "F_Tool", "F_Plugin", "F_Large", "F_Settings"};
    for (int i = 0; i < kFiles; ++i) {
        keys.append("Claim" + QByteArray::number(i));
        // Each row fills the eight File columns in order: key, component C_Readme, claimN.dat,
        // size 0, empty version and language, attributes 512 and sequence 5.
        fileTable += keys.last() + "\tC_Readme\tclaim" + QByteArray::number(i) + ".dat\t0\t\t\t512\t5\n";
    }
    QByteArray entries;
    for (const QByteArray &key : keys) {
        // A 16-byte file entry followed by its NUL-terminated name, which is the File key; only
        // its first four bytes, the size, are set.
        QByteArray entry(16, '\0');
        qToLittleEndian<quint32>(0xFFFFFFFFu, entry.data()); // uncompressed size; offsets all 0
        entries += entry + key + '\0';
    }
    // A 36-byte header plus one 8-byte folder entry; every field not set below stays zero.
    QByteArray cabinet(36 + 8, '\0');
    memcpy(cabinet.data(), "MSCF", 4);
    // Offset 8 holds the size of the whole cabinet, header plus entries, and offset 36 points the
    // folder's data at that same end, so no data follows.
    qToLittleEndian<quint32>(quint32(cabinet.size() + entries.size()), cabinet.data() + 8);
    qToLittleEndian<quint32>(36 + 8, cabinet.data() + 16); // the first file entry
    cabinet[24] = 3;                                       // format 1.3
    cabinet[25] = 1;
    qToLittleEndian<quint16>(1, cabinet.data() + 26); // one folder
    // Offset 28 holds the entry count: 5 package files plus 1000 claims, 1005 entries.
    qToLittleEndian<quint16>(quint16(keys.size()), cabinet.data() + 28);
    qToLittleEndian<quint32>(quint32(cabinet.size() + entries.size()), cabinet.data() + 36); // its data
    cabinet += entries;
    const QString claiming = fWork.filePath(QStringLiteral("claiming.cab"));
    ASSERT_TRUE(writeBytes(claiming, cabinet));
    const QString table = fWork.filePath(QStringLiteral("File.idt"));
    ASSERT_TRUE(writeBytes(table, fileTable));
    // The crafted cabinet takes the place of sample.cab, and the File table with the claim rows is
    // imported from File.idt.
    const QString package = edited({{"-a", "sample.cab", claiming}, {"-i", table}});
    ASSERT_FALSE(package.isEmpty());

    EXPECT_EQ(install(package), UINT(ERROR_INSTALL_FAILURE));
    expectNothingWritten();
    const QList<Message> errors = messagesOf(INSTALLMESSAGE_ERROR >> 24);
    ASSERT_EQ(errors.size(), 1);
    struct statvfs volume;
    ASSERT_EQ(statvfs(QFile::encodeName(fWork.path()).constData(), &volume), 0);
    // The claims total 1000 × 4294967295 bytes, about 4.3 × 10^12; only when the work folder's
    // volume has less free space must the error speak of space.
    if (quint64(volume.f_bavail) * volume.f_frsize < kFiles * quint64(0xFFFFFFFFu)) {
        EXPECT_TRUE(errors.first().text.contains(QStringLiteral("not enough space")))
            << errors.first().text.toStdString();
    }
}

TEST_F(MsiHostileTest, WhatIsNoPackageIsRefused)
{
    // Three files that are no package: 100000 bytes of x, the first 4096 bytes of a real package,
    // and an empty file.
    const QString text = fWork.filePath(QStringLiteral("text.msi"));
    ASSERT_TRUE(writeBytes(text, QByteArray(100000, 'x')));
    const QString truncated = fWork.filePath(QStringLiteral("truncated.msi"));
    ASSERT_TRUE(writeBytes(truncated, readBytes(samplePackage("1.0")).left(4096)));
    const QString empty = fWork.filePath(QStringLiteral("empty.msi"));
    ASSERT_TRUE(writeBytes(empty, QByteArray()));
    for (const QString &package : {text, truncated, empty}) {
        EXPECT_EQ(install(package), UINT(ERROR_INSTALL_PACKAGE_INVALID)) << package.toStdString();
        expectNothingWritten();
    }
    // A folder cannot be opened as a package file, which gives a different result from content
    // that is no package.
    EXPECT_EQ(install(fWork.path()), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED)) << "a folder";
    // The root user can read a file without permissions, so the unreadable case only runs for
    // other users.
    if (getuid() != 0) {
        // An empty permission set leaves no read bit for anyone.
        ASSERT_TRUE(QFile(text).setPermissions(QFileDevice::Permissions()));
        EXPECT_EQ(install(text), UINT(ERROR_INSTALL_PACKAGE_OPEN_FAILED)) << "unreadable";
    }
    expectNothingWritten();
}

// Damaged bytes anywhere in a package: a few of these crash libmsi when it reads the tables. The
// caller's process survives every one, and what does not install leaves nothing behind.
TEST_F(MsiHostileTest, DamagedBytesNeverCrashTheCaller)
{
    // The fixture patch-files.msi is damaged in 150 rounds by PackageDamager, each round writing
    // its next copy over damaged.msi.
    const QByteArray original = readBytes(fixture(QStringLiteral("patch-files.msi")));
    ASSERT_GT(original.size(), 40000);
    const QString package = fWork.filePath(QStringLiteral("damaged.msi"));
    PackageDamager damager(original);
    QMap<UINT, int> results;
    for (int round = 0; round < 150; ++round) {
        ASSERT_TRUE(writeBytes(package, damager.next()));

        // Reading the ProductCode through the database API exercises the table reader outside an
        // install; the three handles start at 0 and are closed after whichever step stopped.
        MSIHANDLE db = 0, view = 0, record = 0;
        if (MsiOpenDatabaseW(w(package), MSIDBOPEN_READONLY, &db) == 0) {
            if (MsiDatabaseOpenViewW(db, w("SELECT Value from Property WHERE Property='ProductCode'"), &view) == 0 &&
                MsiViewExecute(view, 0) == 0 && MsiViewFetch(view, &record) == 0) {
                WCHAR buffer[1024];
                DWORD chars = 1024;
                MsiRecordGetStringW(record, 1, buffer, &chars);
            }
            MsiCloseHandle(record);
            MsiCloseHandle(view);
            MsiCloseHandle(db);
        }

        const UINT result = install(package);
        // Results are counted per code so that the end can require at least one round refused as
        // invalid.
        ++results[result];
        // The trace carries the round number for the checks that follow it in this round.
        SCOPED_TRACE(round);
        // A round that still installs is cleaned up, files and product key, so the next round
        // starts with no product.
        if (result == 0) {
            QDir(fRoot).removeRecursively();
            const QString key = MsiProducts::keyPath(QStringLiteral("{7A1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}"));
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, w(key));
            continue;
        }
        // Any round that does not install must fail with one of these two codes and leave the root
        // empty.
        EXPECT_TRUE(result == ERROR_INSTALL_FAILURE || result == ERROR_INSTALL_PACKAGE_INVALID) << result;
        EXPECT_TRUE(snapshot(fRoot).isEmpty());
    }
    EXPECT_GT(results.value(ERROR_INSTALL_PACKAGE_INVALID), 0);
}

// The entry names climb with .. or start at the root, written with the cabinet's separator; both
// must land in the product folder under their FileName.
TEST_F(MsiHostileTest, CabinetEntryNamesNeverBecomePaths)
{
    const QString cabinet = fWork.filePath(QStringLiteral("evil.cab"));
    // Cabinets keep "\\" as their separator.
    ASSERT_TRUE(writeCabinet(cabinet, {{"..\\..\\escape.txt", "up"}, {"\\tmp\\absolute.txt", "absolute"}}));
    // Medium 2 reads evil.cab from inside the package for sequences 6 and 7; each File key equals
    // its cabinet entry's name, and FileName gives the name on disk.
    const QString package = edited({
        {"-a", "evil.cab", cabinet},
        {"-q", "INSERT INTO `Media` (`DiskId`, `LastSequence`, `Cabinet`) VALUES (2, 7, '#evil.cab')"},
        {"-q", "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, `Sequence`) VALUES "
               "('..\\..\\escape.txt', 'C_Readme', 'escape.txt', 2, 512, 6)"},
        {"-q", "INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Attributes`, `Sequence`) VALUES "
               "('\\tmp\\absolute.txt', 'C_Readme', 'absolute.txt', 8, 512, 7)"},
    });
    // The work folder's entries before the run, plus drive, sorted: the only entries the folder
    // may hold after it.
    QStringList work = QDir(fWork.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    work.append("drive");
    work.sort();
    ASSERT_EQ(install(package), 0u);
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/escape.txt")), "up");
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/absolute.txt")), "absolute");
    EXPECT_EQ(QDir(fWork.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), work) << "nothing beside the root";
    // The absolute entry name must not reach /tmp either.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/absolute.txt")));
}

TEST_F(MsiHostileTest, CabinetsBesideThePackageAreRead)
{
    // A cabinet name without # is read from a file beside the package; before that file exists the
    // run fails and writes nothing.
    const QString package = edited({{"-q", "UPDATE `Media` SET `Cabinet`='sample.cab'"}});
    EXPECT_EQ(install(package), UINT(ERROR_INSTALL_FAILURE)) << "the cabinet is not there yet";
    expectNothingWritten();
    // The package's own cabinet stream is written beside it as sample.cab, after which the same
    // package installs.
    ASSERT_TRUE(writeBytes(QFileInfo(package).dir().filePath("sample.cab"),
                           packageStream(samplePackage("1.0"), QStringLiteral("sample.cab"))));
    EXPECT_EQ(install(package), 0u);
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/data/large.bin")), sourceBytes("1.0", "large.bin"));
}

// A linked folder on the target path, wherever it points: refused, with the link named.
TEST_F(MsiHostileTest, ALinkedFolderOnTheWayIsNamedInTheError)
{
    // Three link targets: the outside folder, a folder below the root, and a path that does not
    // exist.
    ASSERT_TRUE(QDir().mkpath(path("Elsewhere")));
    for (const QString &target : {fOutside, path("Elsewhere"), fWork.filePath("nothing there")}) {
        SCOPED_TRACE(target.toStdString());
        // Removes the previous round's link; on the first round there is nothing to remove.
        QFile::remove(path("Program Files"));
        ASSERT_TRUE(QFile::link(target, path("Program Files")));
        const QMap<QString, QByteArray> before = snapshot(fRoot);
        EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_FAILURE));
        EXPECT_EQ(snapshot(fRoot), before);
        const QList<Message> errors = messagesOf(INSTALLMESSAGE_ERROR >> 24);
        ASSERT_EQ(errors.size(), 1);
        // The error must name the link's own path and must not carry the system's "Not a
        // directory" text.
        EXPECT_TRUE(errors.first().text.contains(
            QStringLiteral("a symbolic link is in the way at %1,").arg(path("Program Files"))))
            << errors.first().text.toStdString();
        EXPECT_FALSE(errors.first().text.contains(QStringLiteral("Not a directory")));
    }
    // After all three rounds the outside folder is unchanged and no product is recorded.
    EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
    EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiHostileTest, LinksPlantedBelowTheRootAreNeverFollowed)
{
    // A linked folder on the way: refused, and nothing reaches the folder it points to.
    ASSERT_TRUE(QDir().mkpath(fRoot));
    // Program Files is a link to the outside folder, below a root that already exists.
    ASSERT_TRUE(QFile::link(fOutside, path("Program Files")));
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(snapshot(fRoot), before);
    EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
    EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);

    // A linked file where a file goes: the link itself is replaced, and put back on cancel.
    ASSERT_TRUE(QFile::remove(path("Program Files")));
    ASSERT_TRUE(QDir().mkpath(path("Program Files/Kavix Sample")));
    // readme.txt is a link to keep.txt outside, inside a real product folder.
    ASSERT_TRUE(QFile::link(fOutside + "/keep.txt", path("Program Files/Kavix Sample/readme.txt")));
    const QMap<QString, QByteArray> linked = snapshot(fRoot);
    // Cancelled at RegisterProduct, the run has replaced readme.txt already, and undoing it must
    // put the same link back.
    answerFor = [](const Message &message, int) { return message.text.contains("RegisterProduct") ? IDCANCEL : IDOK; };
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(snapshot(fRoot), linked);
    answerFor = nullptr;
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    // The completed run leaves a regular file where the link was while keep.txt outside keeps its
    // content, so the write never went through the link.
    EXPECT_FALSE(QFileInfo(path("Program Files/Kavix Sample/readme.txt")).isSymLink());
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/readme.txt")), sourceBytes("1.0", "readme.txt"));
    EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
}

// A missing folder that someone makes while the files are extracted, as a link or a folder of
// their own: the folder of the run is not moved onto it, and what they made stays as it is.
TEST_F(MsiHostileTest, AFolderMadeWhileExtractingIsNeitherReplacedNorFollowed)
{
    // ProgramData is missing when each run starts; one maker puts a link to the outside folder
    // there, the other real folders down to the product's folder.
    const QString made = path("ProgramData");
    const std::function<bool()> makers[] = {
        [&] { return QFile::link(fOutside, made); },
        [&] { return QDir().mkpath(made + QStringLiteral("/Kavix Sample")); },
    };
    for (const auto &make : makers) {
        // Each round starts with no product and no root.
        removeProduct();
        QDir(fRoot).removeRecursively();
        bool planted = false;
        // planted is held by reference, so answerFor is reset before the round ends; make() runs
        // once, at the first ActionData message.
        answerFor = [&](const Message &message, int) {
            if (message.kind() == INSTALLMESSAGE_ACTIONDATA >> 24 && !planted)
                planted = make();
            return IDOK;
        };
        EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_FAILURE));
        ASSERT_TRUE(planted);
        answerFor = nullptr;
        const QMap<QString, QByteArray> left = snapshot(fRoot);
        // Either the link is left as it was made, or exactly the two folders of the second maker,
        // with nothing of the run inside.
        EXPECT_TRUE(left.value("ProgramData").startsWith("link to") ||
                    left ==
                        (QMap<QString, QByteArray>{{"ProgramData", "folder"}, {"ProgramData/Kavix Sample", "folder"}}))
            << left.keys().join(u',').toStdString();
        EXPECT_LE(left.size(), 2);
        EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
        EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
        // QFile::remove only removes the link; folders are cleared by removeRecursively at the
        // start of a round.
        QFile::remove(made);
    }
}

} // namespace

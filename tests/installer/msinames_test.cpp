// Names as the platform that packages are made for sees them (its file system ignores case), the
// folders that command-line properties choose, and the reasons that every refusal gives.
#include <unistd.h>

#include "installer/msiprobe.h"

#include <QLoggingCategory>
#include <algorithm>

#include "msitestsupport.h"

using namespace MsiTest;

namespace {

// The names package's product code; its registry key is deleted before each case and at tear-down,
// and a refused installation must leave it unregistered.
const QString kNamesCode = QStringLiteral("{7C1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");

// The names package's files below the work folder when it installs as built, with their sources.
const QList<std::pair<QString, QString>> kNamesFiles = {
    {QStringLiteral("drive/Program Files/App/one.txt"), QStringLiteral("one.txt")},
    {QStringLiteral("drive/Program Files/App/two.txt"), QStringLiteral("two.txt")},
    {QStringLiteral("drive/Program Files/App/bin/three.txt"), QStringLiteral("three.txt")},
    {QStringLiteral("drive/Windows/System32/std.dll"), QStringLiteral("std.txt")},
    {QStringLiteral("drive/Windows/System32/sys.dll"), QStringLiteral("sys.txt")},
    {QStringLiteral("drive/Tools/tool.txt"), QStringLiteral("tool.txt")},
};

class MsiNamesTest : public MsiFixture
{
protected:
    void TearDown() override
    {
        // Runs before the base tear-down so that a record written by any test's installation of
        // the names package does not outlast that test.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, w(MsiProducts::keyPath(kNamesCode)));
        MsiFixture::TearDown();
    }

    QString names() const { return fixture(QStringLiteral("names.msi")); }

    // The INSTALLMESSAGE constants keep the message kind in their top byte, and messagesOf takes
    // that kind alone: INSTALLMESSAGE_ERROR, 0x01000000, becomes 1.
    QStringList textsOf(UINT kind) const
    {
        QStringList texts;
        for (const Message &message : messagesOf(kind >> 24))
            texts.append(message.text);
        return texts;
    }
};

// Everything below the work folder but the test's own files.
QMap<QString, QByteArray> workSnapshot(const QString &work)
{
    // Entries whose path starts with "package" are dropped: the edited package, a cabinet put
    // beside it and spanning.cab are set up by the test, so they must not count as written by the
    // installation.
    QMap<QString, QByteArray> entries = snapshot(work);
    for (auto it = entries.begin(); it != entries.end();) {
        if (it.key().startsWith(u"package"))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

// Each case runs on a fresh work folder and a fresh registry, with the names package as built or
// as a copy that its edits change. The installation's result, its errors or warnings, and what it
// wrote are compared with the case. A refusal must leave the work folder, the outside folder and
// the registry as they were.
TEST_F(MsiNamesTest, PackagesInstallAsOnAFileSystemThatIgnoresCase)
{
    const QByteArray cabinet = packageStream(names(), QStringLiteral("names.cab"));
    // Byte 30 must exist before it is changed below; more than 100 bytes is well past it.
    ASSERT_GT(cabinet.size(), 100);
    QByteArray spanning = cabinet;
    // Only this copy is changed; the unchanged cabinet is still written for a "package/names.cab"
    // existing entry.
    spanning[30] = char(spanning[30] | 0x02); // "continued in the next cabinet"

    struct Case
    {
        const char *name;
        QList<QStringList> edits; // msibuild steps on a copy of the names package
        QStringList existing;     // below the work folder: "x/" a folder, "x>target" a link, else a file
        QString commandLine;      // %W stands for the work folder, %R for the root
        // Zero expects success and makes `says` look in the warnings; any other value makes it
        // look in the errors and also requires one error, nothing written and no registered
        // product.
        UINT result;
        QList<std::pair<QString, QString>> files; // below the work folder, with their sources
        QStringList says;                         // in the error when it fails, else in the warnings
    };
    // Adds a second component in INSTALLDIR whose key file is ONE.TXT, which is the same path as
    // one.txt on a file system that ignores case. The package must be refused as invalid even
    // though the condition 'NOT SUNNY' could leave the component out.
    const QString componentSql =
        QStringLiteral("INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, "
                       "`Condition`, `KeyPath`) VALUES ('C_Alt', '{A7C6A7B2-0D1E-4F2A-9B3C-4D5E6F708192}', "
                       "'INSTALLDIR', 0, 'NOT SUNNY', 'F_Alt')");
    const QString fileSql = QStringLiteral("INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, "
                                           "`Attributes`, `Sequence`) VALUES ('F_Alt', 'C_Alt', 'ONE.TXT', 5, 512, 9)");
    // Takes the list by value and returns the changed copy. Only paths change, never sources:
    // "drive/Program Files/App/bin/three.txt" with "drive/Program Files/App/bin" -> "drive/Bin"
    // becomes "drive/Bin/three.txt".
    auto replaced = [](QList<std::pair<QString, QString>> files, const QString &from, const QString &to) {
        for (auto &[path, source] : files)
            path.replace(from, to);
        return files;
    };
    // In the second case, the full one.txt path is replaced before its folder, because the folder
    // replacement would no longer match "Program Files/App/one.txt" afterwards. In the third case,
    // drive/Windows is the exact name, so it is used. Neither tools folder is exact, so "TOOLS"
    // wins: 'T' sorts below 't'.
    const Case cases[] = {
        {"as built: one folder for App and APP, and for System32 and system32; the volume at the root",
         {},
         {},
         {},
         0,
         kNamesFiles,
         {"registry entries (Registry)", "custom actions (CustomAction)", "launch conditions (LaunchCondition)"}},
        {"folders and a file of other cases already there",
         {},
         {"drive/PROGRAM FILES/app/ONE.TXT", "drive/windows/SYSTEM32/", "drive/tools/"},
         {},
         0,
         replaced(replaced(replaced(replaced(kNamesFiles, "Program Files/App/one.txt", "PROGRAM FILES/app/ONE.TXT"),
                                    "Program Files/App", "PROGRAM FILES/app"),
                           "Windows/System32", "windows/SYSTEM32"),
                  "drive/Tools", "drive/tools"),
         {"registry entries (Registry)"}},
        {"folders there that differ only in case: the exact name, else the lowest of them",
         {},
         {"drive/tools/", "drive/TOOLS/", "drive/windows/", "drive/Windows/", "drive/WINDOWS/"},
         {},
         0,
         replaced(kNamesFiles, "drive/Tools", "drive/TOOLS"),
         {"registry entries (Registry)"}},
        {"a link of another case on the way",
         {},
         {"drive/program files>outside"},
         {},
         ERROR_INSTALL_FAILURE,
         {},
         {"a symbolic link is in the way at %R/program files"}},
        {"INSTALLDIR outside the root and BINDIR below it",
         {},
         {},
         "INSTALLDIR=\"%W/else where\" BINDIR=%R/Bin",
         0,
         // APP is the first folder of its name below the root now.
         replaced(replaced(replaced(kNamesFiles, "drive/Program Files/App/bin", "drive/Bin"),
                           "drive/Program Files/App/one.txt", "else where/one.txt"),
                  "Program Files/App/two.txt", "Program Files/APP/two.txt"),
         {}},
        {"a chosen folder inside another one outside the root",
         {},
         {},
         "INSTALLDIR=%W/else BINDIR=%W/else/b",
         0,
         replaced(replaced(replaced(kNamesFiles, "drive/Program Files/App/bin", "else/b"),
                           "drive/Program Files/App/one.txt", "else/one.txt"),
                  "Program Files/App/two.txt", "Program Files/APP/two.txt"),
         {}},
        {"a chosen folder below the root meets a link of another case",
         {},
         {"drive/apps>outside"},
         "INSTALLDIR=%R/Apps/Mine",
         ERROR_INSTALL_FAILURE,
         {},
         {"a symbolic link is in the way at %R/apps"}},
        {"a chosen folder that is no absolute path",
         {},
         {},
         "INSTALLDIR=relative/folder",
         ERROR_INVALID_COMMAND_LINE,
         {},
         {"INSTALLDIR=relative/folder"}},
        {"properties that change nothing",
         {},
         {},
         "ALLUSERS=1 FOO=bar INSTALLDIR=",
         0,
         kNamesFiles,
         {"properties ALLUSERS, FOO, INSTALLDIR of the command line"}},
        {"a component condition",
         {{"-q", "UPDATE `Component` SET `Condition`='SUNNY' WHERE `Component`='C_Two'"}},
         {},
         {},
         0,
         kNamesFiles,
         {"launch conditions (LaunchCondition), component conditions (Component)"}},
        {"a cabinet beside the package in another case",
         {{"-q", "UPDATE `Media` SET `Cabinet`='NAMES.CAB'"}},
         {"package/names.cab"},
         {},
         0,
         kNamesFiles,
         {}},
        {"two components that install one path",
         {{"-q", componentSql}, {"-q", fileSql}},
         {},
         {},
         ERROR_INSTALL_PACKAGE_INVALID,
         {},
         {"\"C_One\" and \"C_Alt\" both install the file \"Program Files/App/ONE.TXT\""}},
        {"an uncompressed package",
         {{"-q", "UPDATE `Media` SET `Cabinet`=''"}},
         {},
         {},
         ERROR_INSTALL_FAILURE,
         {},
         {"the package is uncompressed"}},
        {"a cabinet continued in the next",
         {{"-a", "names.cab", "%W/package/spanning.cab"}},
         {},
         {},
         ERROR_INSTALL_FAILURE,
         {},
         {"files continue from one cabinet into the next"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the work folder also removes the outside folder, so it and keep.txt are made
        // again before the check that nothing escaped the root.
        QDir(fWork.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(fOutside));
        ASSERT_TRUE(writeBytes(fOutside + "/keep.txt", "outside"));
        // Without this, a product recorded by the previous successful case would still be
        // registered when the next case installs.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, w(MsiProducts::keyPath(kNamesCode)));
        // Takes the text by value, so the case's own strings stay unexpanded.
        auto expand = [&](QString text) { return text.replace("%W", fWork.path()).replace("%R", fRoot); };
        // Written in every case, but only the spanning case's edit adds it to the package; its
        // path starts with "package", so snapshots ignore it.
        ASSERT_TRUE(writeBytes(fWork.filePath("package/spanning.cab"), spanning));
        QString package = names();
        // Every part of every edit step is expanded first, so a step can name a file below the
        // work folder through %W. An empty result means the copy could not be made.
        if (!c.edits.isEmpty()) {
            QList<QStringList> steps;
            for (const QStringList &step : c.edits) {
                QStringList expanded;
                for (const QString &part : step)
                    expanded.append(expand(part));
                steps.append(expanded);
            }
            package = editedPackage(names(), fWork.filePath("package/names.msi"), steps);
            ASSERT_FALSE(package.isEmpty());
        }
        for (const QString &entry : c.existing) {
            // For a link, the text before '>' is where the link goes, and the text after it is its
            // target below the work folder.
            const QString at = fWork.filePath(entry.section(u'>', 0, 0));
            if (entry.contains(u'>')) {
                // The parent folders are made first, so the link can be made even when its folder
                // does not exist yet.
                ASSERT_TRUE(QDir().mkpath(QFileInfo(at).path()));
                ASSERT_TRUE(QFile::link(fWork.filePath(entry.section(u'>', 1)), at));
            } else if (entry.endsWith(u'/')) {
                ASSERT_TRUE(QDir().mkpath(at));
            } else {
                // An entry ending in ".cab" gets the package's real cabinet, so the package can
                // install from it; any other file gets marker bytes that show whether the
                // installation overwrote it.
                ASSERT_TRUE(writeBytes(at, entry.endsWith(u".cab") ? cabinet : QByteArray("the user's")));
            }
        }
        // Taken after the existing entries are made, so they count as already there rather than as
        // written by the installation.
        const QMap<QString, QByteArray> before = workSnapshot(fWork.path());

        EXPECT_EQ(install(package, expand(c.commandLine)), c.result);

        const QStringList errors = textsOf(INSTALLMESSAGE_ERROR);
        const QStringList warnings = textsOf(INSTALLMESSAGE_WARNING);
        // c.result selects where the reason must appear: errors when the installation fails,
        // warnings when it succeeds.
        const QString said = (c.result ? errors : warnings).join(u'\n');
        for (const QString &part : c.says)
            EXPECT_TRUE(said.contains(expand(part))) << said.toStdString();
        EXPECT_EQ(snapshot(fOutside), (QMap<QString, QByteArray>{{"keep.txt", "outside"}}));
        if (c.result != 0) {
            EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
            // The refusal's one error must give its own reason, not an error about a file that
            // could not be opened.
            EXPECT_FALSE(said.contains("could not be opened")) << said.toStdString();
            EXPECT_EQ(workSnapshot(fWork.path()), before) << "nothing written";
            EXPECT_EQ(MsiQueryProductStateW(w(kNamesCode)), INSTALLSTATE_UNKNOWN);
            continue;
        }
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        // Exactly one warning lists what is left out, even when a case has several kinds of things
        // to name.
        EXPECT_EQ(warnings.filter("does not carry out").size(), 1) << "one warning names what is left out";
        MsiProductRecord installed;
        ASSERT_EQ(MsiProducts::read(kNamesCode, &installed), ERROR_SUCCESS);
        QStringList expected;
        // Each expected file must hold its source's bytes, and its full path must also be in the
        // product's record.
        for (const auto &[file, source] : c.files) {
            EXPECT_EQ(readBytes(fWork.filePath(file)), sourceBytes("names", source)) << file.toStdString();
            expected.append(fWork.filePath(file));
        }
        // Both lists are sorted, so the record may list its files in any order.
        expected.sort();
        QStringList recorded = installed.files;
        recorded.sort();
        EXPECT_EQ(recorded, expected);
        // Nothing else was written: each file and folder now there was there before or is on the way
        // to an installed file.
        for (const QString &entry : workSnapshot(fWork.path()).keys()) {
            // An entry counts when it is an installed file or one of its folders. The appended '/'
            // keeps "drive/Tool" from matching "drive/Tools/tool.txt".
            const bool onTheWay = std::any_of(expected.cbegin(), expected.cend(), [&](const QString &file) {
                return file == fWork.filePath(entry) || file.startsWith(fWork.filePath(entry) + u'/');
            });
            EXPECT_TRUE(onTheWay || before.contains(entry)) << entry.toStdString();
        }
    }
}

// The probe's child reads the cabinets' directories once, and the installation trusts what it read
// until it extracts: a cabinet beside the package that changed since then is checked again, and a
// file that it no longer holds fails the installation rather than going missing.
TEST_F(MsiNamesTest, ACabinetChangedSinceTheProbeIsCheckedAgain)
{
    // Names the cabinet in lower case, so it is read from the file beside the package rather than
    // from the package's own stream.
    const QString package = editedPackage(names(), fWork.filePath("package/names.msi"),
                                          {{"-q", "UPDATE `Media` SET `Cabinet`='names.cab'"}});
    ASSERT_FALSE(package.isEmpty());
    const QString beside = fWork.filePath("package/names.cab");
    ASSERT_TRUE(writeBytes(beside, packageStream(names(), QStringLiteral("names.cab"))));
    usleep(50000); // beyond the tick of the clock that stamps files: the probe's reading is kept
    // The probe reads the package and its cabinet here, while the cabinet still holds the
    // package's files.
    ASSERT_TRUE(MsiProbe::readsSafely(package));
    // Another product's cabinet: none of the package's files is in it.
    ASSERT_TRUE(writeBytes(beside, packageStream(samplePackage("1.0"), QStringLiteral("sample.cab"))));
    // Taken after the cabinet is replaced, so that change counts as already there.
    const QMap<QString, QByteArray> before = workSnapshot(fWork.path());

    EXPECT_EQ(install(package), UINT(ERROR_INSTALL_FAILURE));

    const QStringList errors = textsOf(INSTALLMESSAGE_ERROR);
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().contains("cannot be found in the cabinet names.cab")) << errors.first().toStdString();
    EXPECT_EQ(workSnapshot(fWork.path()), before) << "nothing written";
    EXPECT_EQ(MsiQueryProductStateW(w(kNamesCode)), INSTALLSTATE_UNKNOWN);
}

TEST_F(MsiNamesTest, TheTraceListsWhatIsLeftOut)
{
    // Static because the handler below is a lambda with no captures, which is what allows it to
    // convert to a QtMessageHandler. It is cleared because a static keeps its contents from an
    // earlier run.
    static QStringList traced;
    traced.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("kavix.trace.debug=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (QByteArray(context.category) == "kavix.trace")
                traced.append(text);
        });
    const UINT result = install(names());
    // The handler and the filter rules are put back before any ASSERT, which returns at once on
    // failure and would otherwise leave them in place.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_EQ(result, 0u);
    // Only one trace line may carry the warning, and it must name what the names package leaves
    // out.
    const QStringList warned = traced.filter("installer service warning");
    ASSERT_EQ(warned.size(), 1) << traced.join(u'\n').toStdString();
    EXPECT_TRUE(warned.first().contains("registry entries (Registry)")) << warned.first().toStdString();

    // A package that holds nothing left out warns of nothing.
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    // The sample package contains nothing that is left out, so its installation must report no
    // warning.
    EXPECT_TRUE(messagesOf(INSTALLMESSAGE_WARNING >> 24).isEmpty());
}

// The folders that the installation's command line chose hold the product: its patches follow them.
TEST_F(MsiNamesTest, APatchFollowsTheChosenFolders)
{
    const QString elsewhere = fWork.filePath(QStringLiteral("elsewhere"));
    // Only INSTALLDIR is chosen. The lines below show that settings.ini still goes below the
    // root's ProgramData, and that no Program Files folder is made.
    ASSERT_EQ(install(samplePackage("1.0"), QStringLiteral("INSTALLDIR=%1").arg(elsewhere)), 0u);
    EXPECT_EQ(readBytes(elsewhere + "/bin/tool.dat"), sourceBytes("1.0", "tool.dat"));
    EXPECT_EQ(readBytes(path("ProgramData/Kavix Sample/settings.ini")), sourceBytes("1.0", "settings.ini"));
    EXPECT_FALSE(QFileInfo::exists(path("Program Files")));

    ASSERT_EQ(patch(fixture(QStringLiteral("sample.msp"))), 0u);
    EXPECT_EQ(readBytes(elsewhere + "/readme.txt"), sourceBytes("patch", "readme.txt"));
    EXPECT_EQ(readBytes(elsewhere + "/bin/extra.dat"), sourceBytes("patch", "extra.dat"));
    EXPECT_FALSE(QFileInfo::exists(path("Program Files"))) << "nothing patched in the default folder";
    // The record lists the patched file at its chosen path, which shows the patch took its folders
    // from the record.
    EXPECT_TRUE(record().files.contains(elsewhere + "/bin/extra.dat"));

    // A record whose chosen folder would lead out of the root is not followed.
    MsiProductRecord damaged = record();
    damaged.patches.clear();
    damaged.chosenFolders = {QStringLiteral("Program Files/../..\t/tmp")};
    ASSERT_EQ(MsiProducts::write(damaged), ERROR_SUCCESS);
    // The whole work folder is compared, because this failure makes no copy of the package that
    // should be ignored.
    const QMap<QString, QByteArray> before = snapshot(fWork.path());
    EXPECT_EQ(patch(fixture(QStringLiteral("sample.msp"))), UINT(ERROR_INSTALL_FAILURE));
    EXPECT_EQ(snapshot(fWork.path()), before);
    // The refused patch reports exactly one error.
    EXPECT_EQ(textsOf(INSTALLMESSAGE_ERROR).size(), 1);
}

// Every failure says why before it returns, once.
TEST_F(MsiNamesTest, EveryFailureSaysWhy)
{
    // No file is made here; this path is only used as a package or patch that does not exist.
    const QString missing = fWork.filePath(QStringLiteral("missing.msi"));
    struct Case
    {
        const char *name;
        std::function<UINT()> run;
        UINT result;
        QString says;
    };
    const Case cases[] = {
        {"a missing package", [&] { return install(missing); }, ERROR_INSTALL_PACKAGE_OPEN_FAILED, missing},
        {"a malformed command line", [&] { return install(samplePackage("1.0"), "TARGETDIR"); },
         ERROR_INVALID_COMMAND_LINE, "\"TARGETDIR\" is not valid"},
        {"a relative TARGETDIR", [&] { return install(samplePackage("1.0"), "TARGETDIR=relative/root"); },
         ERROR_INVALID_COMMAND_LINE, "TARGETDIR=relative/root"},
        {"a patch without its product", [&] { return patch(fixture("sample.msp")); }, ERROR_PATCH_TARGET_NOT_FOUND,
         kProductCode},
        {"a missing patch", [&] { return patch(missing); }, ERROR_PATCH_PACKAGE_OPEN_FAILED, missing},
        {"a malformed patch command line", [&] { return patch(fixture("sample.msp"), "REBOOT=\""); },
         ERROR_INVALID_COMMAND_LINE, "REBOOT=\""},
        {"no package", [] { return MsiInstallProductW(nullptr, nullptr); }, ERROR_INVALID_PARAMETER,
         "No installation package"},
        {"a patch with an installation package",
         [&] {
             // A patch must come alone, so giving an installation package as the second argument
             // is refused as an invalid parameter.
             return MsiApplyPatchW(w(fixture("sample.msp")), w(samplePackage("1.0")), INSTALLTYPE_DEFAULT, nullptr);
         },
         ERROR_INVALID_PARAMETER, "patch package alone"},
        {"another version installed",
         [&] {
             // The first installation must succeed inside the case. Installing 2.0 over it must
             // then fail, and the error must name the installed version as (1.0.0).
             EXPECT_EQ(install(samplePackage("1.0")), 0u);
             return install(samplePackage("2.0"));
         },
         ERROR_PRODUCT_VERSION, "(1.0.0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in every case, so the count of exactly one error covers only this case's call.
        fMessages.clear();
        EXPECT_EQ(c.run(), c.result);
        const QStringList errors = textsOf(INSTALLMESSAGE_ERROR);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().contains(c.says)) << errors.first().toStdString();
    }
}

} // namespace

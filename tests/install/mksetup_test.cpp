// tools/mksetup.sh as a product team runs it: stages derived from the sample product, each damaged
// in one way, are refused before anything is written, with every problem named; the tool's
// options behave as a Linux tool's.
#include <gtest/gtest.h>

// First: GLib's headers name members "signals", which Qt's headers define.
#include "installer/msipatchwriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "support/casename.h"
#include "support/qstringprinter.h"

namespace fs = std::filesystem;

namespace {

struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the script named by MKSETUP through /bin/bash and waits at most 120000 ms, which is two
// minutes. A run that times out or does not exit normally returns with status -1 and both streams
// empty, so any expectation on an exit code of 0, 1 or 2 fails. Output is read only after the
// process has finished.
Outcome mksetup(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("/bin/bash"), QStringList{QStringLiteral(MKSETUP)} + args);
    Outcome run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A file that cannot be opened reads as "(missing)" rather than as empty bytes, so a deleted
// output never compares equal to the "an earlier setup" placeholder.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// A failed ASSERT_TRUE here records a fatal failure and returns from this helper only; the calling
// test carries on. QFile does not create folders, so the parent folder must already exist.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A copy of the sample's stage and requirements document, with setup.xml as text to edit.
struct Stage
{
    QString dir;
    QString requirements;
    // The in-memory text of setup.xml. Edits made through replace() reach the disk only when
    // MksetupTest::pack() writes this text back.
    QString xml;

    // The assertion makes a damage fail loudly when its target text is absent, instead of leaving
    // the stage undamaged and the test meaningless. QString::replace changes every occurrence, not
    // only the first.
    void replace(const char *from, const char *to)
    {
        ASSERT_TRUE(xml.contains(QString::fromUtf8(from))) << from;
        xml.replace(QString::fromUtf8(from), QString::fromUtf8(to));
    }
    // Writes straight into the stage. A write to setup.xml here would be overwritten by pack(),
    // which writes xml last.
    void write(const char *relative, const QByteArray &bytes)
    {
        writeFile(dir + u'/' + QString::fromUtf8(relative), bytes);
    }
    // Puts a standard patch of the samples package in its place: transforms (when withTransforms;
    // one that turns it into the Larkspan package, which the check does not apply) and a cabinet
    // stream, no tables of its own.
    void writeStandardPatch(bool withTransforms)
    {
        // samples.msi is about to be replaced, so the transform is built from a copy kept in a
        // scratch folder. QTemporaryDir deletes that folder when this method returns.
        QTemporaryDir scratch;
        const QString samples = dir + QStringLiteral("/packages/samples.msi");
        const QString copy = scratch.filePath(QStringLiteral("samples.msi"));
        ASSERT_TRUE(scratch.isValid() && QFile::copy(samples, copy));
        MsiPatchWriter::Patch patch;
        // Fixed codes. The products value is reused below as the transform's product.
        patch.products = QStringLiteral("{6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");
        patch.patchCode = QStringLiteral("{8B1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");
        // Without transforms the patch carries only the cabinet below. The PatchCarriesNothing
        // case expects the tool to refuse that patch.
        if (withTransforms)
            patch.transforms = {{QStringLiteral("Upgrade"),
                                 copy,
                                 dir + QStringLiteral("/packages/larkspan.msi"),
                                 patch.products,
                                 QStringLiteral("1.0.0"),
                                 0,
                                 {},
                                 {}}};
        patch.cabinetStream = QStringLiteral("PATCH.cab");
        // The cabinet is only these four bytes, so it names no files.
        patch.cabinet = "MSCF";
        ASSERT_TRUE(MsiPatchWriter::write(patch, samples, scratch.path()));
    }
};

struct DamageCase
{
    // Also matched by name in the hiding set of EveryProblemOfAStageIsNamed, so renaming a case
    // means updating that set.
    std::string label;
    std::function<void(Stage &)> damage;
    std::vector<const char *> messages; // each must be named on standard error
};

// gtest prints a test parameter in its failure messages through PrintTo. Printing the label keeps
// those messages readable, where the std::function member would otherwise be dumped as bytes.
void PrintTo(const DamageCase &c, std::ostream *out)
{
    *out << c.label;
}

// Written over files that must be an installer package or an image, so that their names are right
// but their content is wrong.
const char kTextFile[] = "This is not an installer package.\n";

// Each case damages its own fresh copy of the stage. Each message is matched as a substring of
// standard error. The byte counts in the last two cases count the path below Help: "guide/" is 6
// bytes and the file name is 38, giving 44.
const std::vector<DamageCase> kDamages = {
    {"MalformedSetupXml",
     [](Stage &s) { s.replace("</setup>", "</setpu>"); },
     {"setup.xml cannot be read: line 80, column 3: mismatched tag"}},
    {"InstallerNamesAMissingPackage",
     [](Stage &s) { s.replace("packages\\samples.msi", "packages\\sample.msi"); },
     {"component 3 \"Larkspan samples\": <installer>packages\\sample.msi is not in the stage"}},
    {"UnknownHandler",
     [](Stage &s) { s.replace("<handler>msiRuntime</handler>", "<handler>msiruntime</handler>"); },
     {"component 1 \"Installer runtime 2.0\": the handler \"msiruntime\" is not known"}},
    {"NoHandler",
     [](Stage &s) { s.replace("<handler>mirefoldinstaller</handler>", ""); },
     {"component 4 \"Larkspan documentation\": no <handler>: the kind \"default\" installs nothing"}},
    {"NoInstaller",
     [](Stage &s) { s.replace("<installer>packages\\larkspan.msi</installer>", ""); },
     {"component 2 \"Larkspan 3.1\": no <installer>"}},
    {"TextFileNamedMsi",
     [](Stage &s) { s.write("packages/larkspan.msi", kTextFile); },
     {"<installer>packages\\larkspan.msi is not an installer package"}},
    {"PackageGivenAsPatch",
     [](Stage &s) {
         // Declares the ordinary samples package as a patch, so the check of the package's kind is
         // what fails.
         s.replace("<installer>packages\\samples.msi", "<type>patch</type><installer>packages\\samples.msi");
     },
     {"<installer>packages\\samples.msi is not a patch"}},
    {"StandardPatchGivenAsPackage",
     [](Stage &s) { s.writeStandardPatch(true); },
     {"<installer>packages\\samples.msi has no valid ProductCode and ProductVersion"}},
    {"PatchCarriesNothing",
     [](Stage &s) {
         // The patch has no transforms and is declared as a patch, so only the "carries nothing"
         // check can fail. The two steps touch different files, so their order does not matter.
         s.writeStandardPatch(false);
         s.replace("<installer>packages\\samples.msi", "<type>patch</type><installer>packages\\samples.msi");
     },
     {"<installer>packages\\samples.msi is not a patch: it carries no files and no transforms"}},
    {"UnknownPackageType",
     [](Stage &s) { s.replace("<ui>none</ui>", "<ui>none</ui><type>update</type>"); },
     {"component 2 \"Larkspan 3.1\": <type>update is neither install nor patch"}},
    {"MissingSourceFolder",
     [](Stage &s) { s.replace("<srcdir>Help</srcdir>", "<srcdir>Manual</srcdir>"); },
     {"<srcdir>Manual is not in the stage"}},
    {"SizeInWords",
     [](Stage &s) { s.replace("<size>1</size>", "<size>one</size>"); },
     {"<size>one is not a whole number of megabytes"}},
    {"MissingSideBar",
     [](Stage &s) { QFile::remove(s.dir + QStringLiteral("/sidebar.png")); },
     {"<sidebar>sidebar.png is not in the stage"}},
    {"SideBarIsNoImage",
     [](Stage &s) { s.write("sidebar.png", kTextFile); },
     {"<sidebar>sidebar.png does not load as an image"}},
    {"RuntimeInstallerNotExecutable",
     [](Stage &s) {
         // Leaves the owner only read and write, with no execute bit for anyone.
         QFile::setPermissions(s.dir + QStringLiteral("/instmsi.sh"), QFile::ReadOwner | QFile::WriteOwner);
     },
     {"<installer>instmsi.sh is not executable"}},
    {"RuntimeVersionInWords",
     [](Stage &s) { s.replace("<version>2.0</version>", "<version>two</version>"); },
     {"<version>two is not a number"}},
    {"RequirementsInWords",
     [](Stage &s) {
         // The temp peak is a valid number, so only storage.install.peak is named. This file lies
         // beside the stage, not in it.
         writeFile(s.requirements, "<requirements><storage><install><peak>four megabytes</peak></install>"
                                   "<temp><peak>2097152</peak></temp></storage></requirements>");
     },
     {"requirements.xml: storage.install.peak is \"four megabytes\", not a number of bytes"}},
    {"MalformedRequirements",
     [](Stage &s) { writeFile(s.requirements, "<requirements><storage></requirements>"); },
     {"requirements.xml: line 1, column 26: mismatched tag"}},
    {"NameTooLong",
     [](Stage &s) { s.write("Help/guide/a-name-far-too-long-for-a-payload.html", "<html/>"); },
     {"/stage/Help/guide/a-name-far-too-long-for-a-payload.html: its path below Help takes 44 bytes"}},
    {"FolderNameTooLong",
     [](Stage &s) {
         // QFile does not create folders, so the folder is made first. Its name in the setup is
         // "Help/" (5 bytes) plus 26 bytes, which gives the 31 in the message.
         QDir().mkpath(s.dir + QStringLiteral("/Help/a-folder-name-far-too-long"));
         s.write("Help/a-folder-name-far-too-long/x.html", "<html/>");
     },
     {"/stage/Help/a-folder-name-far-too-long: the folder's name in the setup, "
      "\"Help/a-folder-name-far-too-long\", takes 31 bytes"}},
};

class MksetupTest : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary folder holding a copy of the sample stage, with
    // requirements.xml beside it rather than inside it. A placeholder output is also written
    // there, so a refused run can be shown to have left it untouched.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        stage_.dir = dir_.filePath(QStringLiteral("stage"));
        stage_.requirements = dir_.filePath(QStringLiteral("requirements.xml"));
        // SAMPLE_STAGE names the sample's stage folder. The destination does not exist yet, so
        // fs::copy creates it.
        fs::copy(SAMPLE_STAGE, stage_.dir.toStdString(), fs::copy_options::recursive);
        fs::copy_file(SAMPLE_SOURCE "/requirements.xml", stage_.requirements.toStdString());
        stage_.xml = QString::fromUtf8(readFile(stage_.dir + QStringLiteral("/setup.xml")));
        out_ = dir_.filePath(QStringLiteral("product-setup"));
        writeFile(out_, "an earlier setup");
    }

    // Writes the edited setup.xml before running, so the damage must be applied before this call.
    // The fixed argument list points at the fixture's stage, requirements and output.
    Outcome pack()
    {
        writeFile(stage_.dir + QStringLiteral("/setup.xml"), stage_.xml.toUtf8());
        return mksetup({QStringLiteral("--paytool"), QStringLiteral(PAYTOOL), QStringLiteral("--program"),
                        QStringLiteral(SETUP_PROGRAM), QStringLiteral("--stage"), stage_.dir, QStringLiteral("--out"),
                        out_, QStringLiteral("--requirements"), stage_.requirements});
    }

    // Declared first, so it is constructed before the other members use its path. Its destruction
    // removes the stage and the output.
    QTemporaryDir dir_;
    Stage stage_;
    QString out_;
};

class DamagedStage : public MksetupTest, public ::testing::WithParamInterface<DamageCase>
{};

TEST_P(DamagedStage, IsRefusedBeforeAnythingIsWritten)
{
    GetParam().damage(stage_);
    const Outcome run = pack();
    // Exit status 1 is a refusal. Option errors use 2, as the MksetupOptions cases show.
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    for (const char *message : GetParam().messages)
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(message))) << message << "\n" << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("was not packed"))) << run.err.toStdString();
    // The earlier output must survive byte for byte.
    EXPECT_EQ(readFile(out_), "an earlier setup");
    // Hidden entries are listed too, so any temporary file the tool leaves beside the output makes
    // the list longer than these three.
    EXPECT_EQ(
        QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{QStringLiteral("product-setup"), QStringLiteral("requirements.xml"), QStringLiteral("stage")}));
}

// One instance runs for each entry of kDamages, with caseName<DamageCase> passed as the name
// generator.
INSTANTIATE_TEST_SUITE_P(EachMistake, DamagedStage, ::testing::ValuesIn(kDamages), caseName<DamageCase>);

// Every problem is listed, not only the first.
TEST_F(MksetupTest, EveryProblemOfAStageIsNamed)
{
    std::vector<const char *> messages;
    for (const DamageCase &c : kDamages) {
        // Left out: a setup.xml or document that does not parse hides the rest of it, a component
        // of an unknown kind has no parameters to check, and some mistakes replace others.
        static const std::set<std::string> hiding = {"MalformedSetupXml",
                                                     "MalformedRequirements",
                                                     "SideBarIsNoImage",
                                                     "PackageGivenAsPatch",
                                                     "NoHandler",
                                                     "RuntimeInstallerNotExecutable",
                                                     "RuntimeVersionInWords",
                                                     "NoInstaller",
                                                     "StandardPatchGivenAsPackage",
                                                     "PatchCarriesNothing"};
        // A skipped case's message could be missing for a reason other than the tool stopping at
        // the first problem.
        if (hiding.count(c.label))
            continue;
        // All remaining damages are applied to the same stage in list order. Because replace()
        // asserts that its target text is present, two cases that edit the same text cannot both
        // be kept here.
        c.damage(stage_);
        messages.insert(messages.end(), c.messages.begin(), c.messages.end());
    }
    const Outcome run = pack();
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    for (const char *message : messages)
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(message))) << message << "\n" << run.err.toStdString();
    EXPECT_EQ(readFile(out_), "an earlier setup");
}

// What may be intended is a warning: the setup is made.
TEST_F(MksetupTest, AComponentWithoutAGroupIsAWarning)
{
    // Removes both group entries, the second in Japanese. Each must be present, or replace()
    // asserts.
    stage_.replace("<group>Samples</group>", "");
    stage_.replace("<group>サンプル</group>", "");
    const Outcome run = pack();
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("warning: ")));
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("component 3 \"Larkspan samples\": no <group>: it joins the group \"all\"")))
        << run.err.toStdString();
    // Warnings alone must not be reported as errors, and the exit status stays 0.
    EXPECT_FALSE(run.err.contains(QStringLiteral("error: "))) << run.err.toStdString();
    EXPECT_NE(readFile(out_), "an earlier setup");
}

// A standard patch (transforms and a cabinet stream, no tables of its own) is a patch as the
// installer service reads one.
TEST_F(MksetupTest, AStandardPatchIsPackedAsAPatch)
{
    // The full patch with transforms, declared as a patch, unlike the StandardPatchGivenAsPackage
    // and PatchCarriesNothing cases.
    stage_.writeStandardPatch(true);
    stage_.replace("<installer>packages\\samples.msi", "<type>patch</type><installer>packages\\samples.msi");
    const Outcome run = pack();
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("error: "))) << run.err.toStdString();
    EXPECT_NE(readFile(out_), "an earlier setup");
}

struct OptionCase
{
    std::string label;
    QStringList args;
    int status;
    // An empty string matches any output, because QString::contains("") is true.
    const char *out; // on standard output
    const char *err; // on standard error
};

void PrintTo(const OptionCase &c, std::ostream *out)
{
    *out << c.label;
}

class MksetupOptions : public ::testing::TestWithParam<OptionCase>
{};

TEST_P(MksetupOptions, BehaveAsALinuxToolsOptions)
{
    // Placeholders are swapped for build paths at run time, since the case table is built before
    // any test runs.
    QStringList args = GetParam().args;
    args.replaceInStrings(QStringLiteral("@PAYTOOL@"), QStringLiteral(PAYTOOL));
    args.replaceInStrings(QStringLiteral("@PROGRAM@"), QStringLiteral(SETUP_PROGRAM));
    args.replaceInStrings(QStringLiteral("@STAGE@"), QStringLiteral(SAMPLE_STAGE));
    const Outcome run = mksetup(args);
    EXPECT_EQ(run.status, GetParam().status) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QString::fromUtf8(GetParam().out))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(GetParam().err))) << run.err.toStdString();
}

// Help works with no other option, while Version is given --paytool. An output folder that does
// not exist is a refusal (1); an unknown option or a value left out is a usage error (2).
INSTANTIATE_TEST_SUITE_P(
    Options, MksetupOptions,
    ::testing::Values(
        OptionCase{"Help", {QStringLiteral("--help")}, 0, "usage: mksetup.sh [--paytool PAYTOOL]", ""},
        OptionCase{"Version",
                   {QStringLiteral("--paytool"), QStringLiteral("@PAYTOOL@"), QStringLiteral("--version")},
                   0,
                   "mksetup.sh " PROJECT_VERSION "\n",
                   ""},
        OptionCase{"OutputFolderMissing",
                   {QStringLiteral("--paytool"), QStringLiteral("@PAYTOOL@"), QStringLiteral("--program"),
                    QStringLiteral("@PROGRAM@"), QStringLiteral("--stage"), QStringLiteral("@STAGE@"),
                    QStringLiteral("--out"), QStringLiteral("/nonexistent/dir/x")},
                   1,
                   "",
                   "mksetup.sh: the folder /nonexistent/dir of the output /nonexistent/dir/x does not exist\n"},
        OptionCase{"UnknownOption", {QStringLiteral("--stages")}, 2, "", "unknown argument --stages"},
        OptionCase{"MissingValue", {QStringLiteral("--stage")}, 2, "", "--stage needs a value"}),
    caseName<OptionCase>);

} // namespace

// The temporary-directory page: the candidates it tries and the one it publishes, when it asks the
// user, the checks of a typed or chosen directory (who owns it and may write into it among them)
// with their messages and the Next button, and what leaving the page publishes.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/noxarguments.h"
#include "io/noxsystem.h"
#include "pagefixture.h"
#include "platform/kernel.h"
#include "setup/stptmppathpage.h"
#include "setup/stpunpackdirectory.h"
#include "wizard/noxpluginaction.h"

namespace {

// The variables the page reads candidates from. SetUp unsets each through setEnvironment, so the
// machine's own values do not leak in and all three come back after the test, even after a test's
// direct qputenv.
const char *const kVariables[] = {"TMPDIR", "TEMP", "TMP"};
// Hidden names too: the probe file's name starts with a dot.
constexpr QDir::Filters kEveryEntry = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// A page whose directory chooser answers what the test says.
class ScriptedChooserPage : public TStpTmpPathPage
{
public:
    using TStpTmpPathPage::TStpTmpPathPage;
    // What chooseDirectory() returns. An empty string plays a cancelled dialog.
    QString answer;
    // Each start directory the page opened the chooser with, in call order.
    QStringList starts;

protected:
    // Replaces the real dialog, so no window waits for a user during a test.
    QString chooseDirectory(const QString &start) override
    {
        starts << start;
        return answer;
    }
};

class TmpPathPageTest : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // Only "fallback" is created; "var" is a path that does not exist. So when no variable
        // gives a usable directory, the expected winner is "fallback".
        for (const char *name : kVariables)
            setEnvironment(name, std::nullopt);
        // The machine's shared directories are never probed: two fallbacks of the test's own stand
        // in for /tmp and /var/tmp.
        TStpTmpPathPage::setCandidates(
            QStringLiteral("%TMPDIR%;%TEMP%;%TMP%;%1;%2")
                .arg(makeDir(QStringLiteral("fallback")), fWork.filePath(QStringLiteral("var"))));
        makePlugin();
        fPage = new ScriptedChooserPage(fAction);
        fAction->addPage(fPage, 1);
    }
    void TearDown() override
    {
        // The frame is deleted first, while the page it was built for still exists. The static
        // candidates, the program check and any given "tmp_path" parameter are then reset, so the
        // next test starts from the defaults.
        delete fFrame;
        TStpTmpPathPage::setCandidates(QString());
        TStpTmpPathPage::setProgramCheck(nullptr);
        TNoxArguments::forgetGivenParameters();
        PageFixture::TearDown();
    }

    TNoxFrame *build()
    {
        // Kept in fFrame so that TearDown deletes it, and so that message() and line() find the
        // page's widgets.
        fFrame = new TNoxFrame(nullptr, fPage);
        EXPECT_TRUE(fPage->build(fFrame));
        return fFrame;
    }
    QString message() const { return fFrame->findChild<QLabel *>(QStringLiteral("fileMsg"))->text(); }
    QLineEdit *line() const { return fFrame->findChild<QLineEdit *>(QStringLiteral("pathLine")); }
    // The names of the pending requests that the page posted.
    QList<QStringList> posted() const
    {
        QList<QStringList> names;
        // Pending requests may come from other pages of the action. Only the ones this page posted
        // count here.
        for (const SNoxPluginPageRequest *request : fAction->pendingRequests()) {
            if (request->requester == fPage)
                names << request->names;
        }
        return names;
    }

    ScriptedChooserPage *fPage = nullptr;
    TNoxFrame *fFrame = nullptr;
};

// Which candidate prepare() takes, from environments and directories that the case sets up.
struct CandidateCase
{
    const char *label;
    // Decoding, as set() does below: "-" leaves the variable unset; "=" sends the rest as written,
    // so "=/proc/self" gives /proc/self and "=" gives an empty value; anything else is joined to
    // the work directory, so "a" gives <work>/a.
    const char *tmpdir; // relative to the work directory; "-" unset; "=" as written
    const char *temp;
    const char *expected; // relative to the work directory ("fallback": where /tmp stands)
};

void PrintTo(const CandidateCase &c, std::ostream *out)
{
    *out << c.label;
}

class CandidateTest : public TmpPathPageTest, public ::testing::WithParamInterface<CandidateCase>
{};

TEST_P(CandidateTest, PublishesTheFirstUsableCandidateAndSkipsThePage)
{
    const CandidateCase &c = GetParam();
    makeDir(QStringLiteral("a"));
    makeDir(QStringLiteral("b"));
    writeFile(QStringLiteral("file"), "not a directory");
    // The working directory is set to the work directory below. An unexpanded "%TEMP%" would
    // therefore name an existing directory there, yet it must never be chosen.
    makeDir(QStringLiteral("%TEMP%")); // an unset name stays as written: never a candidate
    // With the work directory as current directory, a relative "a" resolves to a real directory.
    // That makes its refusal in RelativeTmpdirIsPassedOver meaningful.
    ASSERT_TRUE(QDir::setCurrent(fWork.path()));
    const auto set = [this](const char *name, const char *value) {
        if (QByteArray(value) == "-")
            return;
        const QString text = QString::fromUtf8(value);
        qputenv(name, (text.startsWith(u'=') ? text.mid(1) : fWork.filePath(text)).toUtf8());
    };
    set("TMPDIR", c.tmpdir);
    set("TEMP", c.temp);

    // False means the page is not shown. The chosen path is published as the global "tmp_path",
    // the page records "tmp_path_shown" as "0", and it posts one request naming StpUnpackPage.
    EXPECT_FALSE(fPage->prepare());
    const QString expected = fWork.filePath(QString::fromUtf8(c.expected));
    EXPECT_EQ(fPage->path(), expected);
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("tmp_path")), expected);
    EXPECT_EQ(fAction->readEntry(QStringLiteral("tmp_path_shown")), QStringLiteral("0"));
    EXPECT_EQ(posted(), QList<QStringList>({{QStringLiteral("StpUnpackPage")}}));
    // "a" is checked in every case, including the ones that pass it over, so a probe file left
    // behind by any candidate would show.
    EXPECT_TRUE(QDir(fWork.filePath(QStringLiteral("a"))).isEmpty(kEveryEntry)) << "the probe file is removed";
}

INSTANTIATE_TEST_SUITE_P(Environments, CandidateTest,
                         ::testing::Values(CandidateCase{"TmpdirFirst", "a", "b", "a"},
                                           CandidateCase{"TempWithoutTmpdir", "-", "b", "b"},
                                           CandidateCase{"MissingTmpdir", "missing", "b", "b"},
                                           CandidateCase{"TmpdirNamesAFile", "file", "b", "b"},
                                           CandidateCase{"TmpdirTakesNoFiles", "=/proc/self", "b", "b"},
                                           CandidateCase{"TrailingSlashIsCleaned", "a/", "-", "a"},
                                           CandidateCase{"RelativeTmpdirIsPassedOver", "=a", "-", "fallback"},
                                           CandidateCase{"EmptyTmpdir", "=", "b", "b"},
                                           CandidateCase{"NoVariables", "-", "-", "fallback"}),
                         [](const auto &test) { return std::string(test.param.label); });

TEST_F(TmpPathPageTest, AProbeNameInUseIsLeftAloneAndAnotherIsTried)
{
    const QString dir = makeDir(QStringLiteral("a"));
    // An existing file with the probe's first name must survive untouched. The page must still
    // take the directory, with no other entry left behind.
    writeFile(QStringLiteral("a/tmp.txt"), "keep me");
    qputenv("TMPDIR", dir.toUtf8());
    EXPECT_FALSE(fPage->prepare());
    EXPECT_EQ(fPage->path(), dir);
    QFile kept(QDir(dir).filePath(QStringLiteral("tmp.txt")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    EXPECT_EQ(QDir(dir).entryList(kEveryEntry), QStringList({QStringLiteral("tmp.txt")}));
}

TEST_F(TmpPathPageTest, ADirectoryThatTakesNoFilesIsNoCandidate)
{
    // Root writes into the directory despite its mode, so the refusal could not be tested.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into any directory";
    const QString locked = makeDir(QStringLiteral("locked"));
    // Read and search, but no write, for the owner.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString open = makeDir(QStringLiteral("open"));
    qputenv("TMPDIR", locked.toUtf8());
    qputenv("TEMP", open.toUtf8());
    EXPECT_FALSE(fPage->prepare());
    EXPECT_EQ(fPage->path(), open);
    // Write permission comes back so that the temporary directory can be removed after the test.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(TmpPathPageTest, TheRoomNeededComesFromTheEntryElseFromThePayload)
{
    qputenv("TMPDIR", makeDir(QStringLiteral("a")).toUtf8());
    fPage->prepare();
    // Three sources in turn: nothing gives 0. A payload of 10 * 1024 + 5 bytes gives 10, whole
    // kilobytes rounded down. A "min_free_space" entry of 50000 is taken as is, ahead of the
    // payload.
    EXPECT_EQ(fPage->requiredSpace(), 0) << "no entry, no payload";

    writeFile(QStringLiteral("tree/big.bin"), QByteArray(10 * 1024 + 5, 'b'));
    publishPayload(pack(fWork.filePath(QStringLiteral("tree")), {QStringLiteral("big.bin")}));
    fPage->prepare();
    EXPECT_EQ(fPage->requiredSpace(), 10);

    TNoxPluginBase::writeGlobalEntry(QStringLiteral("min_free_space"), QStringLiteral("50000"));
    fPage->prepare();
    EXPECT_EQ(fPage->requiredSpace(), 50000);
}

TEST_F(TmpPathPageTest, WithoutRoomAnywhereThePageAsksWithNextDisabled)
{
    // The largest value an int holds, asked as the room needed. The test only makes sense when the
    // work volume has less free room than that.
    const qint64 most = std::numeric_limits<int>::max();
    if (noxDiskFree(fWork.path(), 1024) >= most)
        GTEST_SKIP() << "the work directory has more room than any entry can ask for";
    qputenv("TMPDIR", fWork.path().toUtf8());
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("min_free_space"), QString::number(most));
    QSignalSpy next(fManager, &TNoxPluginManager::nextEnableChange);

    // True means the page is shown. No path is taken, nothing is posted, and Next is disabled
    // through exactly one nextEnableChange(false).
    EXPECT_TRUE(fPage->prepare());
    EXPECT_EQ(fPage->path(), QString());
    EXPECT_EQ(fAction->readEntry(QStringLiteral("tmp_path_shown")), QStringLiteral("1"));
    EXPECT_TRUE(posted().isEmpty());
    ASSERT_EQ(next.size(), 1);
    EXPECT_FALSE(next.first().first().toBool());

    // A directory on a volume with too little room: the message gives both numbers.
    build();
    QSignalSpy enable(fPage, &TNoxPluginPage::enableNext);
    // Setting the text runs the check through the line's change signal. The message must name the
    // free figure, smaller than the need, and the full need.
    line()->setText(fWork.path());
    const QRegularExpression tooSmall(
        QStringLiteral(
            "^The path you have entered is on a filesystem which does not have enough free space for Setup to unpack "
            "the files required to install the software\\. The filesystem has (\\d+) free kilobytes but %1 are "
            "required\\.$")
            .arg(most));
    const QRegularExpressionMatch match = tooSmall.match(message());
    ASSERT_TRUE(match.hasMatch()) << qPrintable(message());
    EXPECT_LT(match.captured(1).toLongLong(), most);
    ASSERT_EQ(enable.size(), 1);
    EXPECT_FALSE(enable.first().first().toBool());
}

TEST_F(TmpPathPageTest, TheDebugLevelShowsThePageAfterPublishingTheCandidate)
{
    const QString dir = makeDir(QStringLiteral("a"));
    qputenv("TMPDIR", dir.toUtf8());
    // With "DEBUG" at 100 the page is shown even though the candidate is usable, and the candidate
    // is still published. At 99 the page is skipped again.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("DEBUG"), QStringLiteral("100"));
    EXPECT_TRUE(fPage->prepare());
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("tmp_path")), dir);
    EXPECT_EQ(fAction->readEntry(QStringLiteral("tmp_path_shown")), QStringLiteral("0"));
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("DEBUG"), QStringLiteral("99"));
    EXPECT_FALSE(fPage->prepare());
}

// The check of a typed path: its message and the Next button.
struct TypedCase
{
    const char *label;
    // Empty, absolute, or joined to the work directory, as the test body builds it.
    const char *path; // absolute, or relative to the work directory; "" empty
    bool usable;
};

void PrintTo(const TypedCase &c, std::ostream *out)
{
    *out << c.label;
}

class TypedPathTest : public TmpPathPageTest, public ::testing::WithParamInterface<TypedCase>
{};

TEST_P(TypedPathTest, ShowsTheOutcomeAndEnablesNextOnlyForAUsableDirectory)
{
    const TypedCase &c = GetParam();
    makeDir(QStringLiteral("dir"));
    makeDir(QStringLiteral("with %1 and {package}"));
    writeFile(QStringLiteral("file"), "x");
    ASSERT_TRUE(QDir::setCurrent(fWork.path())); // an empty path would be this directory
    build();
    QSignalSpy enable(fPage, &TNoxPluginPage::enableNext);
    const QString given = QString::fromUtf8(c.path);
    // An empty text stays empty rather than becoming the work directory.
    const QString path = given.isEmpty() || given.startsWith(u'/') ? given : fWork.filePath(given);
    // An absolute case must name an existing directory, so that its refusal comes from the check
    // and not from its absence.
    ASSERT_TRUE(!given.startsWith(u'/') || QFileInfo(given).isDir()) << "an absolute case names a directory";
    // Called directly, so exactly one enableNext must follow.
    fPage->pathChange(path);
    EXPECT_EQ(message(),
              c.usable ? QStringLiteral(
                             "The path you have entered is writable and contains enough space to install the software")
                       : QStringLiteral("The path you have entered is incomplete or cannot be created."));
    ASSERT_EQ(enable.size(), 1);
    EXPECT_EQ(enable.first().first().toBool(), c.usable);
}

// Only an existing directory that takes files passes. "dir/new" could be made and is still
// refused, and placeholders in a directory name are not substituted.
INSTANTIATE_TEST_SUITE_P(Paths, TypedPathTest,
                         ::testing::Values(TypedCase{"Usable", "dir", true},
                                           TypedCase{"UsableWithPlaceholdersInTheName", "with %1 and {package}", true},
                                           TypedCase{"Empty", "", false}, TypedCase{"Missing", "missing", false},
                                           TypedCase{"MissingBelowADirectory", "dir/new", false},
                                           TypedCase{"AFile", "file", false},
                                           TypedCase{"BelowAFile", "file/sub", false},
                                           // An existing directory where nobody, root included, makes files.
                                           TypedCase{"ExistingButTakesNoFiles", "/proc/self", false}),
                         [](const auto &test) { return std::string(test.param.label); });

TEST_F(TmpPathPageTest, BuildsItsWidgetsInTheSharedLayout)
{
    build();
    expectSharedLayout(fFrame);
    auto *head = fFrame->findChild<QLabel *>(QStringLiteral("fpHead"));
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->wordWrap());
    EXPECT_TRUE(head->text().startsWith(QStringLiteral("Setup needs to unpack some files")));
    EXPECT_TRUE(head->text().endsWith(
        QStringLiteral("Please choose a directory that Setup can use to store temporary files.")));
    EXPECT_EQ(fFrame->findChild<QLabel *>(QStringLiteral("lblFile"))->text(), QStringLiteral("Temporary Directory:"));
    // The label's minimum width is part of the layout that is checked.
    EXPECT_EQ(fFrame->findChild<QLabel *>(QStringLiteral("lblFile"))->minimumWidth(), 100);
    EXPECT_EQ(fFrame->findChild<QPushButton *>(QStringLiteral("pbBrowse"))->text(), QStringLiteral("Browse..."));
    EXPECT_NE(line(), nullptr);
    EXPECT_TRUE(fFrame->findChild<QLabel *>(QStringLiteral("fileMsg"))->wordWrap());
    EXPECT_EQ(fPage->objectName(), QStringLiteral("StpTmpPathPage"));
    EXPECT_EQ(fPage->title(), QStringLiteral("Please choose a directory for temporary files"));
    EXPECT_EQ(fPage->pageNames(), QStringList({QStringLiteral("StpUnpackPage")}));
}

TEST_F(TmpPathPageTest, ShowingChecksThePathAndLeavingPublishesWhatWasTyped)
{
    const QString first = makeDir(QStringLiteral("first"));
    const QString typed = makeDir(QStringLiteral("typed"));
    qputenv("TMPDIR", first.toUtf8());
    fPage->prepare();
    build();
    QSignalSpy background(fPage, &TNoxPluginPage::background);
    QSignalSpy enable(fPage, &TNoxPluginPage::enableNext);
    // Showing asks for the foreground with background(false), fills the line with the prepared
    // path, and its last enableNext is true because that path is usable.
    fPage->showing();
    EXPECT_EQ(background.size(), 1);
    EXPECT_FALSE(background.first().first().toBool());
    EXPECT_EQ(line()->text(), first);
    EXPECT_TRUE(enable.last().first().toBool());

    line()->setText(typed);
    // Leaving succeeds and publishes the typed directory in place of the prepared candidate.
    EXPECT_TRUE(fPage->hiding());
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("tmp_path")), typed);
    // Coming back shows what was used, not the first suggestion.
    fPage->showing();
    EXPECT_EQ(line()->text(), typed);
}

TEST_F(TmpPathPageTest, ACancelledChooserKeepsThePath)
{
    const QString first = makeDir(QStringLiteral("first"));
    const QString chosen = makeDir(QStringLiteral("chosen"));
    qputenv("TMPDIR", first.toUtf8());
    fPage->prepare();
    build();
    fPage->showing();

    fPage->answer = QString();
    // The chooser opens at the current path; an empty answer changes neither the path nor the
    // line.
    fFrame->findChild<QPushButton *>(QStringLiteral("pbBrowse"))->click();
    EXPECT_EQ(fPage->starts, QStringList({first}));
    EXPECT_EQ(fPage->path(), first);
    EXPECT_EQ(line()->text(), first);

    fPage->answer = chosen;
    // Called directly with an answer: the path and the line take the chosen directory, and it is
    // checked at once, so the message reports it usable.
    fPage->browsePath();
    EXPECT_EQ(fPage->path(), chosen);
    EXPECT_EQ(line()->text(), chosen);
    EXPECT_EQ(
        message(),
        QStringLiteral("The path you have entered is writable and contains enough space to install the software"));
}

TEST_F(TmpPathPageTest, ProbeFilesThatOthersPlacedNeitherBlockTheProbeNorAreTouched)
{
    // Every name that a counting probe would try is taken.
    const QString dir = makeDir(QStringLiteral("a"));
    writeFile(QStringLiteral("a/tmp.txt"), "taken");
    // 102 names in all are taken, "tmp.txt" and "tmp0.txt" to "tmp100.txt". The probe must still
    // find a free name and remove only its own file.
    for (int i = 0; i <= 100; ++i)
        writeFile(QStringLiteral("a/tmp%1.txt").arg(i), "taken");
    const QStringList before = QDir(dir).entryList(kEveryEntry);
    qputenv("TMPDIR", dir.toUtf8());
    EXPECT_FALSE(fPage->prepare());
    EXPECT_EQ(fPage->path(), dir);
    EXPECT_EQ(QDir(dir).entryList(kEveryEntry), before) << "the probe is removed, nothing else";
    EXPECT_EQ(readFile(QDir(dir).filePath(QStringLiteral("tmp7.txt"))), QByteArray("taken"));
}

// Directories where programs cannot be started, as a file system mounted noexec is: the test's
// stand-in for the mount option.
bool noProgramsBelowNoexec(const QString &directory)
{
    // Answers false, meaning programs cannot run, for any path containing "noexec", so
    // "<work>/noexec" is refused and "<work>/exec" passes. setProgramCheck installs it in place of
    // the page's own check, and TearDown removes it.
    return !directory.contains(QLatin1String("noexec"));
}

TEST_F(TmpPathPageTest, ACandidateWhereProgramsCannotStartIsPassedOver)
{
    TStpTmpPathPage::setProgramCheck(&noProgramsBelowNoexec);
    qputenv("TMPDIR", makeDir(QStringLiteral("noexec")).toUtf8());
    qputenv("TEMP", makeDir(QStringLiteral("exec")).toUtf8());
    EXPECT_FALSE(fPage->prepare());
    EXPECT_EQ(fPage->path(), fWork.filePath(QStringLiteral("exec")));

    // Chosen by hand, it is refused with the reason.
    build();
    QSignalSpy enable(fPage, &TNoxPluginPage::enableNext);
    line()->setText(fWork.filePath(QStringLiteral("noexec")));
    EXPECT_EQ(message(), QStringLiteral("The path you have entered is on a filesystem where programs cannot be started "
                                        "(it is mounted \"noexec\"), so the installers that Setup unpacks there could "
                                        "not run. Please choose another directory."));
    ASSERT_FALSE(enable.isEmpty());
    EXPECT_FALSE(enable.last().first().toBool());
}

TEST(ProgramsCanRun, FollowsTheMountOption)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // The build's temporary directory must allow programs, since the tests run from there.
    EXPECT_EQ(Kernel::programsCanRun(work.path()), true) << "the build's temporary directory runs the tests";
    // A mount of this machine that is noexec, when there is one.
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    ASSERT_TRUE(mounts.open(QIODevice::ReadOnly));
    // Each line of the mount table is device, mount point, type and options, separated by blanks.
    // The first mount whose options include noexec and whose mount point is a directory must be
    // refused. A machine with none checks only the first expectation.
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 3 && fields[3].split(',').contains("noexec") &&
            QFileInfo(QString::fromLocal8Bit(fields[1])).isDir()) {
            EXPECT_FALSE(Kernel::programsCanRun(QString::fromLocal8Bit(fields[1]))) << fields[1].toStdString();
            return;
        }
    }
}

// Who owns a directory and who may write into it: one that others can change is refused by the
// page, with the reason, and by the unpack directory, whose owner or writers could otherwise put
// their own programs in place of the unpacked ones.
struct OwnerCase
{
    const char *label;
    mode_t mode;
    bool otherOwner; // belongs to another user (only root makes that)
    bool usable;
};

void PrintTo(const OwnerCase &c, std::ostream *out)
{
    *out << c.label;
}

class OwnerTest : public TmpPathPageTest, public ::testing::WithParamInterface<OwnerCase>
{};

TEST_P(OwnerTest, OnlyADirectoryThatOthersCannotChangeIsUsed)
{
    const OwnerCase &c = GetParam();
    // Giving a directory to another user needs root.
    if (c.otherOwner && ::geteuid() != 0)
        GTEST_SKIP() << "only root makes files of another user";
    const QString dir = makeDir(QStringLiteral("candidate"));
    const QByteArray encoded = QFile::encodeName(dir);
    ASSERT_EQ(::chmod(encoded.constData(), c.mode), 0);
    if (c.otherOwner) {
        // Owner and group become another user's ids, never the test's own.
        ASSERT_EQ(::chown(encoded.constData(), 65534, 65534), 0);
    }
    qputenv("TMPDIR", encoded);

    // The static check and the candidate search both take 0 as the room needed. A refused
    // directory is reported as PathShared, and the search then falls back to "fallback".
    EXPECT_EQ(TStpTmpPathPage::checkPath(dir, 0), c.usable ? TStpTmpPathPage::PathUsable : TStpTmpPathPage::PathShared);
    EXPECT_EQ(TStpTmpPathPage::findLocation(0), c.usable ? dir : fWork.filePath(QStringLiteral("fallback")));
    build();
    fPage->pathChange(dir);
    EXPECT_EQ(message().startsWith(QStringLiteral("The path you have entered can be changed by other users")),
              !c.usable)
        << message().toStdString();

    // The unpack step checks the same rule. In a usable directory it makes exactly one entry; in a
    // refused one it makes nothing and its reason names other users.
    TStpUnpackDirectory run;
    QString reason;
    EXPECT_EQ(run.make(dir, &reason), c.usable) << reason.toStdString();
    EXPECT_EQ(reason.contains(QStringLiteral("can be changed by other users")), !c.usable) << reason.toStdString();
    EXPECT_EQ(QDir(dir).entryList(kEveryEntry).size(), c.usable ? 1 : 0) << "nothing made in a refused one";
}

// Write for anyone but the owner refuses the directory, by group (0770) or by others alone (0703).
// The sticky bit makes 01777 usable, but only when the directory is the test's own. Another user's
// directory is refused even at 0755.
INSTANTIATE_TEST_SUITE_P(Owners, OwnerTest,
                         ::testing::Values(OwnerCase{"OwnPrivate", 0700, false, true},
                                           OwnerCase{"OwnReadableByAll", 0755, false, true},
                                           OwnerCase{"OwnWritableByAllWithStickyBit", 01777, false, true},
                                           OwnerCase{"OwnWritableByAll", 0777, false, false},
                                           OwnerCase{"OwnWritableByTheGroup", 0770, false, false},
                                           OwnerCase{"OwnWritableByOthersOnly", 0703, false, false},
                                           OwnerCase{"AnotherUsers", 0755, true, false},
                                           OwnerCase{"AnotherUsersWithStickyBit", 01777, true, false}),
                         [](const auto &test) { return std::string(test.param.label); });

// A directory given on the command line ("-p tmp_path=DIR").
struct GivenCase
{
    const char *label;
    const char *given;  // below the work directory
    bool asked;         // the page is shown
    const char *reason; // the start of the message shown, when asked
};

void PrintTo(const GivenCase &c, std::ostream *out)
{
    *out << c.label;
}

class GivenPathTest : public TmpPathPageTest, public ::testing::WithParamInterface<GivenCase>
{};

TEST_P(GivenPathTest, IsUsedWhenUsableElseShownWithTheReason)
{
    const GivenCase &c = GetParam();
    TStpTmpPathPage::setProgramCheck(&noProgramsBelowNoexec);
    qputenv("TMPDIR", makeDir(QStringLiteral("candidate")).toUtf8());
    makeDir(QStringLiteral("chosen"));
    makeDir(QStringLiteral("noexec"));
    const QString given = fWork.filePath(QString::fromUtf8(c.given));
    // Plays "-p tmp_path=DIR". The given path is kept even when it is refused, and the page is
    // then shown with the reason instead of switching to the usable "candidate".
    TNoxArguments::setParameter(QStringLiteral("tmp_path=") + given);

    EXPECT_EQ(fPage->prepare(), c.asked);
    EXPECT_EQ(fPage->path(), given) << "never replaced by a candidate";
    EXPECT_EQ(fAction->readEntry(QStringLiteral("tmp_path_shown")), QLatin1String(c.asked ? "1" : "0"));
    if (!c.asked) {
        EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("tmp_path")), given);
        EXPECT_EQ(posted(), QList<QStringList>({{QStringLiteral("StpUnpackPage")}}));
        return;
    }
    build();
    fPage->showing();
    EXPECT_EQ(line()->text(), given);
    EXPECT_TRUE(message().startsWith(QString::fromUtf8(c.reason))) << message().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, GivenPathTest,
    ::testing::Values(GivenCase{"Usable", "chosen", false, ""},
                      GivenCase{"Missing", "missing", true, "The path you have entered is incomplete"},
                      GivenCase{"ProgramsCannotStart", "noexec", true,
                                "The path you have entered is on a filesystem where programs cannot be started"}),
    [](const auto &test) { return std::string(test.param.label); });

// The messages never show a brace placeholder: the product once the configuration names it,
// "the software" before.
struct NamesCase
{
    const char *label;
    const char *product; // the setup manager's entry; "" none yet
    const char *path;    // below the work directory
    const char *expected;
};

void PrintTo(const NamesCase &c, std::ostream *out)
{
    *out << c.label;
}

class MessageNamesTest : public TmpPathPageTest, public ::testing::WithParamInterface<NamesCase>
{};

TEST_P(MessageNamesTest, SayWhatIsNotKnownInWords)
{
    const NamesCase &c = GetParam();
    TStpTmpPathPage::setProgramCheck(&noProgramsBelowNoexec);
    makeDir(QStringLiteral("dir"));
    makeDir(QStringLiteral("noexec"));
    // An empty product makes the messages say "the software"; a named product replaces it. No
    // message may keep a brace placeholder.
    fSetup->writeEntry(QStringLiteral("product"), QString::fromUtf8(c.product));
    build();
    fPage->pathChange(fWork.filePath(QString::fromUtf8(c.path)));
    EXPECT_EQ(message(), QString::fromUtf8(c.expected));
    EXPECT_FALSE(message().contains(u'{'));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageNamesTest,
    ::testing::Values(
        NamesCase{"UsableBeforeTheProductIsKnown", "", "dir",
                  "The path you have entered is writable and contains enough space to install the software"},
        NamesCase{"UsableOnceTheProductIsKnown", "Kavix Tools", "dir",
                  "The path you have entered is writable and contains enough space to install Kavix Tools"},
        NamesCase{"NoPrograms", "", "noexec",
                  "The path you have entered is on a filesystem where programs cannot be started (it is mounted "
                  "\"noexec\"), so the installers that Setup unpacks there could not run. Please choose another "
                  "directory."}),
    [](const auto &test) { return std::string(test.param.label); });

} // namespace

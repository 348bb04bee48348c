// The unpack page with a real payload: the wizard reaches it and moves on once the files are
// unpacked below a private directory of the run inside the chosen one, with the setup manager
// configured from there; the clean-up removes everything; files of others in the shared directory
// are neither overwritten nor followed; a failed unpack keeps the page with its error and Next
// disabled and leaves nothing behind; showing the page again replaces what it unpacked before;
// a directory put in place of the run's own is neither read nor cleaned.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "pagefixture.h"
#include "core/noxfile.h"
#include "setup/stpconfig.h"
#include "setup/stphandler.h"
#include "setup/stptmppathpage.h"
#include "setup/stpunpackpage.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginaction.h"

namespace {

constexpr int kBoundMs = 20000;

class UnpackPageTest : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        fShared = makeDir(QStringLiteral("shared"));
        setEnvironment("TMPDIR", fShared.toUtf8());
        writeSetup(
            QStringLiteral("tree/setup.xml"),
            QStringLiteral("<product>Kavix Tools</product><version>2.0</version>"
                           "<component><handler>scripted</handler><display_name>one</display_name></component>"));
        writeFile(QStringLiteral("tree/readme.txt"), "read me");
        writeFile(QStringLiteral("tree/docs/guide.txt"), "the guide");
        fPayloadFile =
            pack(fWork.filePath(QStringLiteral("tree")),
                 {QStringLiteral("setup.xml"), QStringLiteral("readme.txt"), QStringLiteral("guide.txt@docs")},
                 {QStringLiteral("docs:docs")});
    }
    void TearDown() override
    {
        delete fFrame;
        PageFixture::TearDown();
    }

    // The task as it is with a payload: requirements, temporary directory, unpack; the unpack page
    // then leads to an inert page, "Stop".
    void makeTask(bool withWizard)
    {
        makePlugin(nullptr, withWizard);
        publishPayload(fPayloadFile);
        fTmpPage = new TStpTmpPathPage(fAction);
        fUnpack = new TStpUnpackPage(fAction);
        fAction->addPage(fTmpPage, 1);
        fAction->addPage(fUnpack, 2);
        fAction->pages().first()->setPageNames({QStringLiteral("StpTmpPathPage")});
        fUnpack->setPageNames({QStringLiteral("Stop")});
        fAction->addPage(new TNoxPluginPage(fAction, QStringLiteral("Stop"), QStringLiteral("stop")), -1);
    }
    // The unpack page as the action's current page, built, its signals watched.
    void showUnpackPage()
    {
        fFrame = new TNoxFrame(nullptr, fUnpack);
        ASSERT_TRUE(fUnpack->build(fFrame));
        fManager->selectAction(fAction);
        fAction->setPage(fUnpack);
        ASSERT_EQ(fManager->currentPage(), fUnpack);
    }
    // Runs the unpack as the event loop does and waits until it has ended (the page moved on, or
    // failed).
    void unpackNow()
    {
        fUnpack->unpack();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fUnpack->isUnpacking(); }, kBoundMs));
    }
    QString heading() const { return fFrame->findChild<QLabel *>(QStringLiteral("fpHead"))->text(); }
    QString reason() const { return fFrame->findChild<QLabel *>(QStringLiteral("methodMsg"))->text(); }
    QStringList sharedEntries() const
    {
        return QDir(fShared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Unpacks, which must fail below directory: the page stays with the error and Next disabled,
    // and nothing is configured or left as the run's directory.
    void expectUnpackToFail(const QString &directory)
    {
        QSignalSpy next(fUnpack, &TNoxPluginPage::enableNext);
        QSignalSpy move(fUnpack, &TNoxPluginPage::moveNext);
        unpackNow();
        EXPECT_TRUE(move.isEmpty());
        ASSERT_FALSE(next.isEmpty());
        EXPECT_FALSE(next.last().first().toBool());
        EXPECT_EQ(heading(),
                  QStringLiteral("There was an error unpacking the setup files to %1. Please verify that that path "
                                 "exists and is writable. You can click 'Back' to specify a new path and try again.")
                      .arg(directory));
        EXPECT_EQ(fAction->unpackDirectory(), QString());
        EXPECT_FALSE(fSetup->isConfigured());
    }

    QString fShared;
    QString fPayloadFile;
    TStpTmpPathPage *fTmpPage = nullptr;
    TStpUnpackPage *fUnpack = nullptr;
    TNoxFrame *fFrame = nullptr;
};

TEST_F(UnpackPageTest, UnpacksBelowAPrivateDirectoryConfiguresTheManagerAndMovesOn)
{
    // Files of others in the shared directory: one under a name of the payload, one a link that
    // leads out of it.
    const QString victim = writeFile(QStringLiteral("victim.txt"), "not yours");
    ASSERT_TRUE(QFile::link(victim, QDir(fShared).filePath(QStringLiteral("setup.xml"))));
    writeFile(QStringLiteral("shared/readme.txt"), "someone else's");
    makeTask(true);
    TStpManager *setup = fSetup;
    setup->setTranslationModules({QStringLiteral("nomodule")});
    QSignalSpy background(fWidget.get(), &TNoxPluginWidget::background);

    fWidget->showHomePage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fManager->currentPage() && fManager->currentPage()->objectName() == QLatin1String("Stop"); },
        kBoundMs));
    EXPECT_FALSE(background.isEmpty()) << "the unpack page shows the window";
    EXPECT_FALSE(background.last().first().toBool());

    const QString own = fAction->unpackDirectory();
    ASSERT_FALSE(own.isEmpty());
    const QString made = fAction->unpackLocation();
    EXPECT_EQ(QFileInfo(made).absolutePath(), fShared);
    struct stat status
    {};
    ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(readFile(QDir(own).filePath(QStringLiteral("readme.txt"))), QByteArray("read me"));
    EXPECT_EQ(readFile(QDir(own).filePath(QStringLiteral("docs/guide.txt"))), QByteArray("the guide"));
    EXPECT_TRUE(QFileInfo(QDir(own).filePath(QStringLiteral("setup.xml"))).isFile());
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("tmp_path")), own);

    ASSERT_TRUE(setup->isConfigured());
    EXPECT_EQ(setup->rootPath(), own);
    ASSERT_EQ(setup->handlerCount(), 1);
    EXPECT_EQ(setup->handlerAt(0)->displayName(), QStringLiteral("one"));
    EXPECT_EQ(setup->readEntry(QStringLiteral("product")), QStringLiteral("Kavix Tools"));
    EXPECT_EQ(setup->translationModules(), QStringList({QStringLiteral("nomodule")})) << "no catalogue was there";

    // The clean-up after the run.
    fPayload->clean(TStr(), TStr());
    fAction->removeUnpackDirectory();
    EXPECT_EQ(fAction->unpackDirectory(), QString());
    EXPECT_EQ(sharedEntries(), QStringList({QStringLiteral("readme.txt"), QStringLiteral("setup.xml")}));
    EXPECT_EQ(readFile(victim), QByteArray("not yours"));
    EXPECT_EQ(readFile(QDir(fShared).filePath(QStringLiteral("readme.txt"))), QByteArray("someone else's"));
}

TEST_F(UnpackPageTest, BuildsTheSharedLayout)
{
    makeTask(false);
    showUnpackPage();
    expectSharedLayout(fFrame);
    auto *head = fFrame->findChild<QLabel *>(QStringLiteral("fpHead"));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->text(), QStringLiteral("Unpacking software"));
    EXPECT_TRUE(head->wordWrap());
    EXPECT_EQ(head->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_NE(fFrame->findChild<QLabel *>(QStringLiteral("methodMsg")), nullptr);
    EXPECT_EQ(fUnpack->objectName(), QStringLiteral("StpUnpackPage"));
    EXPECT_EQ(fUnpack->title(), QStringLiteral("Unpacking software"));
    EXPECT_TRUE(fUnpack->isImplicit());
    EXPECT_TRUE(fUnpack->prepare());
    EXPECT_EQ(TStpUnpackPage(fAction).pageNames(), QStringList({QStringLiteral("StpComponentPage")}));
}

// Where unpacking cannot go: the page stays with the error, Next disabled, nothing left behind.
TEST_F(UnpackPageTest, ADirectoryThatCannotBeMadeKeepsThePage)
{
    makeTask(false);
    const QString blocker = writeFile(QStringLiteral("blocker"), "a file");
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), blocker + QStringLiteral("/below"));
    showUnpackPage();
    ASSERT_NO_FATAL_FAILURE(expectUnpackToFail(blocker + QStringLiteral("/below")));
    EXPECT_FALSE(reason().isEmpty()) << "the system's reason";
    EXPECT_EQ(readFile(blocker), QByteArray("a file"));
}

TEST_F(UnpackPageTest, APayloadThatCannotBeReadKeepsThePageAndLeavesNothing)
{
    makeTask(false);
    ASSERT_TRUE(QFile::remove(fPayloadFile));
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    ASSERT_NO_FATAL_FAILURE(expectUnpackToFail(fShared));
    EXPECT_EQ(sharedEntries(), QStringList()) << "the run's directory went again";
    // The payload's own report, with the system's reason.
    EXPECT_TRUE(reason().contains(fPayloadFile)) << reason().toStdString();
    EXPECT_TRUE(reason().contains(QString::fromLocal8Bit(strerror(ENOENT)))) << reason().toStdString();

    // Shown again, the page starts with its own heading.
    fUnpack->showing();
    EXPECT_EQ(heading(), QStringLiteral("Unpacking software"));
    EXPECT_EQ(reason(), QString());
}

// The temporary-directory page chose the directory by itself and was passed over; after a failed
// unpack, Back shows it so that the user can choose another.
TEST_F(UnpackPageTest, AfterAFailureBackShowsTheTemporaryDirectoryPage)
{
    makeTask(true);
    ASSERT_TRUE(QFile::remove(fPayloadFile));
    QSignalSpy back(fWidget.get(), &TNoxPluginWidget::enableBack);
    fWidget->showHomePage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto *head =
                fUnpack->frame() ? fUnpack->frame()->findChild<QLabel *>(QStringLiteral("fpHead")) : nullptr;
            return head && head->text().startsWith(QStringLiteral("There was an error"));
        },
        kBoundMs));
    ASSERT_EQ(fManager->currentPage(), fUnpack);
    ASSERT_FALSE(back.isEmpty());
    EXPECT_TRUE(back.last().first().toBool());

    fWidget->back();
    EXPECT_EQ(fManager->currentPage(), fTmpPage);
    EXPECT_EQ(fWidget->shownPage(), fTmpPage);
    EXPECT_FALSE(back.last().first().toBool()) << "the page before it started the task by itself";
}

TEST_F(UnpackPageTest, ShowingAgainReplacesWhatWasUnpackedBefore)
{
    makeTask(false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    QSignalSpy move(fUnpack, &TNoxPluginPage::moveNext);
    unpackNow();
    ASSERT_EQ(move.size(), 1);
    const QString first = fAction->unpackDirectory();
    const QString firstMade = fAction->unpackLocation();
    ASSERT_EQ(fSetup->rootPath(), first);

    // "tmp_path" names the first directory now; nobody chose again.
    unpackNow();
    ASSERT_EQ(move.size(), 2);
    const QString second = fAction->unpackDirectory();
    EXPECT_NE(second, first);
    EXPECT_NE(fAction->unpackLocation(), firstMade);
    EXPECT_EQ(QFileInfo(fAction->unpackLocation()).absolutePath(), fShared);
    EXPECT_EQ(sharedEntries(), QStringList({QFileInfo(fAction->unpackLocation()).fileName()}));
    EXPECT_EQ(fSetup->rootPath(), second);
    EXPECT_TRUE(fSetup->isConfigured());
    EXPECT_EQ(readFile(QDir(second).filePath(QStringLiteral("readme.txt"))), QByteArray("read me"));
}

TEST_F(UnpackPageTest, AConfigurationOfItsOwnIsLeftAlone)
{
    makeTask(false);
    TStpManager *setup = fSetup;
    setup->setConfigPath(writeSetup(QStringLiteral("own/setup.xml"), QStringLiteral("<product>Own</product>")));
    ASSERT_TRUE(setup->isConfigured());
    setup->setRootPath(fWork.filePath(QStringLiteral("own")));
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    unpackNow();
    EXPECT_FALSE(fAction->unpackDirectory().isEmpty()) << "the payload is unpacked all the same";
    EXPECT_EQ(setup->rootPath(), fWork.filePath(QStringLiteral("own")));
    EXPECT_EQ(setup->readEntry(QStringLiteral("product")), QStringLiteral("Own"));
}

TEST_F(UnpackPageTest, WorkThatComesRoundAfterThePageWasLeftDoesNothing)
{
    makeTask(false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    fAction->setPage(nullptr);
    QSignalSpy move(fUnpack, &TNoxPluginPage::moveNext);
    fUnpack->unpack();
    EXPECT_TRUE(move.isEmpty());
    EXPECT_EQ(sharedEntries(), QStringList());
}

TEST_F(UnpackPageTest, TheRemovalDoesNotFollowLinksOutOfTheDirectory)
{
    makeTask(false);
    const QString outside = fWork.filePath(QStringLiteral("outside"));
    writeFile(QStringLiteral("outside/kept.txt"), "kept");
    const QString own = fAction->makeUnpackDirectory(fShared);
    ASSERT_FALSE(own.isEmpty());
    const QString made = fAction->unpackLocation();
    ASSERT_TRUE(QFile::link(outside, QDir(own).filePath(QStringLiteral("link"))));
    writeFile(QStringLiteral("shared/%1/left/over.txt").arg(QFileInfo(made).fileName()), "left over");
    fAction->removeUnpackDirectory();
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(readFile(QDir(outside).filePath(QStringLiteral("kept.txt"))), QByteArray("kept"));

    // A directory that was replaced by a link: the link's target stays whole.
    ASSERT_FALSE(fAction->makeUnpackDirectory(QString()).isEmpty());
    const QString again = fAction->unpackLocation();
    EXPECT_EQ(QFileInfo(again).absolutePath(), fShared) << "the temporary directory when none is chosen";
    ASSERT_TRUE(QDir(again).removeRecursively());
    ASSERT_TRUE(QFile::link(outside, again));
    fAction->removeUnpackDirectory();
    EXPECT_EQ(readFile(QDir(outside).filePath(QStringLiteral("kept.txt"))), QByteArray("kept"));
}

TEST_F(UnpackPageTest, WhatWasUnpackedGoesWhenTheEventLoopEnds)
{
    makeTask(true);
    fWidget->showHomePage();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fManager->currentPage() && fManager->currentPage()->objectName() == QLatin1String("Stop"); },
        kBoundMs));
    const QString own = fAction->unpackDirectory();
    const QString made = fAction->unpackLocation();
    ASSERT_TRUE(QFileInfo::exists(QDir(own).filePath(QStringLiteral("docs/guide.txt"))));

    // However the program ends, it ends through the event loop.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(fAction->unpackDirectory(), QString());
    EXPECT_EQ(sharedEntries(), QStringList());
}

// A slow medium: the unpack runs beside the window's thread, which stays free and shows the
// progress; each way of ending it stops it long before its end and leaves nothing.
struct SlowUnpackCase
{
    const char *label;
    enum Ending { Stopped, Cancelled, LeftThePage, EventLoopEnded } ending;
};

void PrintTo(const SlowUnpackCase &c, std::ostream *out)
{
    *out << c.label;
}

class SlowUnpackTest : public UnpackPageTest, public ::testing::WithParamInterface<SlowUnpackCase>
{
protected:
    void SetUp() override
    {
        UnpackPageTest::SetUp();
        // 8 MiB at 1 MiB a second: eight seconds unless it is stopped.
        writeFile(QStringLiteral("tree/large.bin"), QByteArray(8 << 20, 'x'));
        fPayloadFile = pack(fWork.filePath(QStringLiteral("tree")),
                            {QStringLiteral("setup.xml"), QStringLiteral("readme.txt"), QStringLiteral("large.bin")});
        setEnvironment("NOX_UNPACK_BYTES_PER_SECOND", QByteArray::number(1 << 20));
    }
};

TEST_P(SlowUnpackTest, TheWindowStaysFreeAndAnEndingStopsItAtOnce)
{
    makeTask(false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    QSignalSpy progress(fManager, &TNoxPluginManager::progUpdate);
    QSignalSpy move(fUnpack, &TNoxPluginPage::moveNext);
    QSignalSpy shutdown(fManager, &TNoxPluginManager::shutdown);

    fUnpack->unpack();
    ASSERT_TRUE(fUnpack->isUnpacking()) << "unpack() came back while the files are still coming";
    // The folder by its name: the held descriptor's path names the removed folder as long as the
    // action keeps it open.
    const QString own = fAction->unpackLocation();
    ASSERT_FALSE(own.isEmpty());
    // The window's thread goes on: the progress moves while the file is written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !progress.isEmpty() && progress.last().first().toInt() > 0; }, kBoundMs));
    EXPECT_TRUE(fUnpack->isUnpacking());

    switch (GetParam().ending) {
    case SlowUnpackCase::Stopped:
        fUnpack->stopUnpacking();
        fAction->removeUnpackedFiles();
        break;
    case SlowUnpackCase::Cancelled:
        fUnpack->cancel();
        EXPECT_FALSE(shutdown.isEmpty()) << "Close ends the program";
        fAction->removeUnpackedFiles();
        break;
    case SlowUnpackCase::LeftThePage:
        fUnpack->hiding();
        break;
    case SlowUnpackCase::EventLoopEnded:
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        break;
    }
    EXPECT_FALSE(fUnpack->isUnpacking());
    QCoreApplication::processEvents();
    EXPECT_TRUE(move.isEmpty()) << "a stopped unpack does not go on";
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_EQ(sharedEntries(), QStringList());
    EXPECT_EQ(fAction->unpackDirectory(), QString());
}

INSTANTIATE_TEST_SUITE_P(Endings, SlowUnpackTest,
                         ::testing::Values(SlowUnpackCase{"Stopped", SlowUnpackCase::Stopped},
                                           SlowUnpackCase{"ClosedOnThePage", SlowUnpackCase::Cancelled},
                                           SlowUnpackCase{"PageLeft", SlowUnpackCase::LeftThePage},
                                           SlowUnpackCase{"EventLoopEnded", SlowUnpackCase::EventLoopEnded}),
                         [](const auto &test) { return std::string(test.param.label); });

// The progress display ends once the files are there, not before.
TEST_F(UnpackPageTest, TheProgressEndsWhenTheFilesAreThere)
{
    makeTask(false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    QSignalSpy ended(fManager, &TNoxPluginManager::progEnd);
    QSignalSpy move(fUnpack, &TNoxPluginPage::moveNext);
    bool filesThere = false;
    QObject::connect(fManager, &TNoxPluginManager::progEnd, [&] {
        filesThere = QFileInfo::exists(QDir(fAction->unpackDirectory()).filePath(QStringLiteral("docs/guide.txt")));
    });
    unpackNow();
    ASSERT_EQ(move.size(), 1);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_TRUE(filesThere);
}

// The files that setup.xml names, in a program that carries a payload: from the unpack directory
// only, whatever lies beside the program.
struct PayloadFileCase
{
    const char *label;
    const char *name;            // "@app": the file name of this program, which lies beside it
    const char *expected;        // below the unpack directory; "" not found
    bool placeInUnpackDirectory; // a file named "@app" is put into the unpack directory as well
};

void PrintTo(const PayloadFileCase &c, std::ostream *out)
{
    *out << c.label;
}

class PayloadFileTest : public UnpackPageTest, public ::testing::WithParamInterface<PayloadFileCase>
{};

TEST_P(PayloadFileTest, ComesFromTheUnpackDirectoryOnly)
{
    const PayloadFileCase &c = GetParam();
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ASSERT_TRUE(QFileInfo::exists(QDir(noxAppPath()).filePath(program)));
    makeTask(false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    unpackNow();
    const QString own = fAction->unpackDirectory();
    ASSERT_FALSE(own.isEmpty());
    ASSERT_EQ(fSetup->handlerCount(), 1);
    if (c.placeInUnpackDirectory)
        writeFile(QStringLiteral("shared/%1/%2").arg(QFileInfo(fAction->unpackLocation()).fileName(), program),
                  "from the payload");
    QString name = QString::fromUtf8(c.name);
    name.replace(QLatin1String("@app"), program).replace(QLatin1String("@work"), fWork.path());
    QString expected = QString::fromUtf8(c.expected);
    expected.replace(QLatin1String("@app"), program);
    EXPECT_EQ(fSetup->handlerAt(0)->findFile(name), expected.isEmpty() ? QString() : QDir(own).filePath(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Names, PayloadFileTest,
    ::testing::Values(PayloadFileCase{"Unpacked", "readme.txt", "readme.txt", false},
                      PayloadFileCase{"UnpackedInAFolder", "docs\\guide.txt", "docs/guide.txt", false},
                      // Not in the payload: the unpack-directory candidate, missing, is the answer.
                      PayloadFileCase{"OnlyBesideTheProgram", "@app", "@app", false},
                      PayloadFileCase{"BesideTheProgramAndUnpacked", "@app", "@app", true},
                      PayloadFileCase{"AbsoluteNameOutside", "@work/tree/readme.txt", "", false},
                      PayloadFileCase{"LeadsOutThroughTheParent", "../../tree/readme.txt", "", false}),
    [](const auto &test) { return std::string(test.param.label); });

// Someone who may rename entries in the temporary directory moves the run's directory away and
// puts something of theirs under its name, holding files of the payload's names: the files that the
// setup reads and starts are still the unpacked ones, and the clean-up removes those (where they
// were moved to), never the replacement's.
enum class Replacement {
    Folder,      // a folder of theirs
    LinkToFolder // a link to a folder of theirs
};

struct SwapCase
{
    const char *label;
    Replacement replacement;
};

void PrintTo(const SwapCase &c, std::ostream *out)
{
    *out << c.label;
}

class SwapTest : public UnpackPageTest, public ::testing::WithParamInterface<SwapCase>
{};

TEST_P(SwapTest, WhatTookTheDirectorysPlaceIsNeitherReadNorRemoved)
{
    const SwapCase &c = GetParam();
    makeTask(false);
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), fShared);
    showUnpackPage();
    unpackNow();
    const QString own = fAction->unpackDirectory();
    const QString made = fAction->unpackLocation();
    ASSERT_FALSE(own.isEmpty());
    ASSERT_EQ(fSetup->handlerCount(), 1);

    const QString theirs = makeDir(QStringLiteral("theirs"));
    for (const char *name : {"setup.xml", "readme.txt", "docs/guide.txt"})
        writeFile(QStringLiteral("theirs/") + QLatin1String(name), "theirs");
    const QString moved = fWork.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(made, moved));
    if (c.replacement == Replacement::Folder) {
        ASSERT_TRUE(QDir().rename(theirs, made));
    } else {
        ASSERT_TRUE(QFile::link(theirs, made));
    }

    EXPECT_EQ(readFile(QDir(own).filePath(QStringLiteral("readme.txt"))), QByteArray("read me"));
    EXPECT_EQ(readFile(fSetup->handlerAt(0)->findFile(QStringLiteral("docs\\guide.txt"))), QByteArray("the guide"));

    fAction->removeUnpackedFiles();
    for (const char *name : {"setup.xml", "readme.txt", "docs/guide.txt"})
        EXPECT_EQ(readFile(QDir(made).filePath(QLatin1String(name))), QByteArray("theirs")) << name;
    EXPECT_EQ(QFileInfo(made).isSymLink(), c.replacement == Replacement::LinkToFolder);
    EXPECT_EQ(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList())
        << "the run's own files went";
}

INSTANTIATE_TEST_SUITE_P(Replacements, SwapTest,
                         ::testing::Values(SwapCase{"Folder", Replacement::Folder},
                                           SwapCase{"LinkToFolder", Replacement::LinkToFolder}),
                         [](const auto &test) { return std::string(test.param.label); });

TEST_F(UnpackPageTest, BeforeUnpackingNoFileOfThePayloadIsFound)
{
    makeTask(false);
    writeSetup(QStringLiteral("conf/setup.xml"), QStringLiteral("<component><handler>scripted</handler></component>"));
    fSetup->setConfigPath(fWork.filePath(QStringLiteral("conf/setup.xml")));
    ASSERT_EQ(fSetup->handlerCount(), 1);
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(fSetup->handlerAt(0)->findFile(program), QString());
}

} // namespace

// The documentation pages: the introduction page, and the destination page's proposal, checks,
// messages, directory dialog and the destination that it hands to the handler.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <climits>
#include <ostream>

#include "docfixture.h"
#include "io/noxsystem.h"
#include "setup/stpdocdestinationpage.h"
#include "setup/stpdocintropage.h"

namespace {

// Fixture for both documentation pages. SetUp loads a configuration of size 3 and points HOME at a
// fresh directory, so the home-based proposal is predictable. It then finds both pages by object
// name. fFrame stays null until build(), so label() may only be used after build().
class DocPagesTest : public DocFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first because makeDir, setEnvironment, load and fWork below come
        // from the base fixture.
        DocFixture::SetUp();
        fHome = makeDir(QStringLiteral("home"));
        // With HOME here, whenever no install location qualifies the page proposes fHome +
        // "/Help", which is what homeProposal() returns.
        setEnvironment("HOME", fHome.toUtf8());
        // A fatal failure inside SetUp stops the test body from running, so the tests can
        // dereference fIntro and fPage without checks.
        ASSERT_NE(load(QStringLiteral("<size>3</size>")), nullptr);
        fIntro = qobject_cast<TStpMirefoldIntroPage *>(fAction->findPage(QStringLiteral("StpMirefoldIntroPage")));
        fPage = qobject_cast<TStpGetDestinationPage *>(fAction->findPage(QStringLiteral("StpGetDestinationPage")));
        ASSERT_NE(fIntro, nullptr);
        ASSERT_NE(fPage, nullptr);
    }
    void TearDown() override
    {
        // fFrame is null when a test never calls build(), and deleting null does nothing; it is
        // freed before the base fixture tears down.
        delete fFrame;
        DocFixture::TearDown();
    }

    // Builds the destination page into a frame of its own.
    void build()
    {
        // The frame has no parent, so the fixture owns it and TearDown deletes it.
        fFrame = new TNoxFrame(nullptr, fPage);
        ASSERT_TRUE(fPage->build(fFrame));
    }
    // Returns null when the built frame has no QLabel of that object name; the tests dereference
    // the result directly, so the name must exist.
    QLabel *label(const char *name) const { return fFrame->findChild<QLabel *>(QString::fromLatin1(name)); }
    // Records LARKSPAN_INSTALL_LOCATION for version 7.1.
    static void setInstallLocation(const QString &directory)
    {
        // KEY_ALL_ACCESS is requested because the key is created if absent and then written.
        TRegKey key(HKEY_LOCAL_MACHINE, installPathKey(), KEY_ALL_ACCESS);
        ASSERT_EQ(key.create(), ERROR_SUCCESS);
        ASSERT_EQ(key.writeString(QStringLiteral("LARKSPAN_INSTALL_LOCATION"), directory), ERROR_SUCCESS);
    }
    // For example, an fHome of ".../home" gives the proposal ".../home/Help".
    QString homeProposal() const { return fHome + QStringLiteral("/Help"); }

    QString fHome;
    TStpMirefoldIntroPage *fIntro = nullptr;
    TStpGetDestinationPage *fPage = nullptr;
    TNoxFrame *fFrame = nullptr;
};

TEST_F(DocPagesTest, TheIntroductionWelcomesToTheProduct)
{
    EXPECT_EQ(fIntro->title(), QStringLiteral("Kavix Docs 7.1 Installer"));
    EXPECT_EQ(fIntro->pageNames(), QStringList({QStringLiteral("StpGetDestinationPage")}));
    EXPECT_EQ(fIntro->sideBarImageName(), fSetup->sideBarImageName());
    EXPECT_TRUE(fIntro->prepare());
    TNoxFrame frame(nullptr, fIntro);
    ASSERT_TRUE(fIntro->build(&frame));
    ASSERT_NO_FATAL_FAILURE(expectSharedLayout(&frame));
    auto *head = frame.findChild<QLabel *>(QStringLiteral("fpHead"));
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->wordWrap());
    EXPECT_TRUE(head->text().startsWith(QStringLiteral("Welcome to the Kavix Docs installer.<p>This utility")));
    EXPECT_TRUE(head->text().endsWith(QStringLiteral("<p>Click Next to install the Kavix Docs.")));

    QStringList order;
    QObject::connect(fIntro, &TNoxPluginPage::background,
                     [&](bool on) { order << QStringLiteral("background %1").arg(on); });
    QObject::connect(fIntro, &TNoxPluginPage::enableNext, [&](bool on) { order << QStringLiteral("next %1").arg(on); });
    EXPECT_TRUE(fIntro->showing());
    EXPECT_EQ(order, QStringList({QStringLiteral("background 0"), QStringLiteral("next 1")}));
    EXPECT_TRUE(fIntro->hiding());
}

// One row of the proposal table, naming the registry value to record and whether the page should
// adopt it.
struct ProposalCase
{
    const char *label;
    const char *location; // the registry value, relative to the work directory; null: none
    bool taken;           // whether the proposal lies in that location
};

// gtest calls this to print a parameter, so a failure names its label rather than a dump of raw
// bytes.
void PrintTo(const ProposalCase &c, std::ostream *out)
{
    *out << c.label;
}

class ProposalTest : public DocPagesTest, public ::testing::WithParamInterface<ProposalCase>
{};

// Sets up a regular "file" and an existing "products" directory, then checks that both
// defaultDestination() and prepare() pick the install location plus "/Help" only for the cases
// marked taken.
TEST_P(ProposalTest, ProposesHelpInTheInstallLocationElseInTheHomeDirectory)
{
    const ProposalCase &c = GetParam();
    writeFile(QStringLiteral("file"), "a regular file");
    ASSERT_TRUE(QDir().mkpath(fWork.filePath(QStringLiteral("products"))));
    QString location;
    // A null location means no registry value at all. "" is not null, so the Empty case writes an
    // empty value.
    if (c.location) {
        location = QString::fromUtf8(c.location);
        // "/products" becomes fWork.path() + "/products", but "products" stays relative; the
        // RelativePath case then expects the home proposal.
        if (location.startsWith(u'/'))
            location = fWork.path() + location;
        setInstallLocation(location);
    }
    // For example, WritableDirectory expects "<work>/products/Help", while ARegularFile falls back
    // to "<home>/Help".
    const QString expected = c.taken ? location + QStringLiteral("/Help") : homeProposal();
    EXPECT_EQ(fPage->defaultDestination(), expected);
    EXPECT_TRUE(fPage->prepare());
    // prepare() must leave destinationPath() equal to the proposal that defaultDestination()
    // computed.
    EXPECT_EQ(fPage->destinationPath(), expected);
    // The writability probe leaves nothing behind.
    EXPECT_FALSE(QFileInfo::exists(fWork.filePath(QStringLiteral("missing"))));
}

// The test names come from each label, so a failing case reads like
// "Locations/ProposalTest.X/BelowARegularFile".
INSTANTIATE_TEST_SUITE_P(Locations, ProposalTest,
                         ::testing::Values(ProposalCase{"NoValue", nullptr, false},
                                           ProposalCase{"WritableDirectory", "/products", true},
                                           ProposalCase{"DirectoryThatCanBeMade", "/missing", true},
                                           ProposalCase{"BelowARegularFile", "/file/products", false},
                                           ProposalCase{"ARegularFile", "/file", false},
                                           ProposalCase{"RelativePath", "products", false},
                                           ProposalCase{"Empty", "", false}),
                         [](const auto &test) { return std::string(test.param.label); });

// One chosen path, the size the page must find room for, the expected message template and whether
// Next ends up enabled.
struct CheckCase
{
    const char *label;
    const char *path;    // relative to the work directory
    int sourceSize;      // megabytes; INT_MAX for more than any volume has
    const char *message; // "%1" the path (escaped), "%2" the free megabytes, "%3" the size; "" none
    bool valid;
};

void PrintTo(const CheckCase &c, std::ostream *out)
{
    *out << c.label;
}

class CheckTest : public DocPagesTest, public ::testing::WithParamInterface<CheckCase>
{};

// The templates hold placeholders that the test fills in; kPermission takes only %1, and kNoRoom
// takes only %2 and %3.
const char kPermission[] = "<font color=red>You do not have permission to write to %1</font>";
const char kNotADirectory[] = "<font color=red>You cannot write to %1: Not a directory</font>";
const char kNotEmpty[] = "<font color=red>The directory %1 is not empty.  Select Next if you would like to install to "
                         "this destination anyway, or Change to choose an alternate destination.</font>";
const char kNoRoom[] = "<font color=red>The path is on a filesystem which does not have enough free space to "
                       "accommodate the Kavix Docs. The filesystem has %2 MB free; %3 MB are required.</font>";

// Checks a choice as if it had arrived from the dialog: one enableNext with the verdict, the
// message shown, the indicator text, and which destination the page keeps.
TEST_P(CheckTest, ShowsTheOutcomeAndSetsNext)
{
    const CheckCase &c = GetParam();
    // The layout: a regular file, a directory with a visible file, one with only a dot-file, one
    // whose name holds markup and an ampersand, and an empty directory. "missing" is never
    // created.
    writeFile(QStringLiteral("file"), "a regular file");
    writeFile(QStringLiteral("full/page.html"), "documentation");
    writeFile(QStringLiteral("hidden/.page"), "documentation");
    writeFile(QStringLiteral("<b>bold</b> & co/page.html"), "documentation");
    ASSERT_TRUE(QDir().mkpath(fWork.filePath(QStringLiteral("empty"))));
    // src_size is the required megabytes. INT_MAX is larger than any free space, which drives the
    // NoRoom case.
    fAction->writeNumEntry(QStringLiteral("src_size"), c.sourceSize);
    build();
    EXPECT_TRUE(fPage->showing());
    QSignalSpy next(fPage, &TNoxPluginPage::enableNext);

    // As a choice in the dialog arrives.
    const QString path = fWork.filePath(QString::fromUtf8(c.path));
    // setDestination() alone updates nothing on screen, so the test also emits newDestination to
    // run the check the way the dialog does.
    fPage->setDestination(path);
    emit fPage->newDestination(path);
    // Exactly one enableNext must follow one arriving choice.
    ASSERT_EQ(next.size(), 1);
    EXPECT_EQ(next.at(0).at(0).toBool(), c.valid);
    EXPECT_EQ(fPage->validateDestination(path), c.valid);
    // With message "" every replace finds nothing, so the expected text stays empty. %1 is
    // HTML-escaped because fpMsg shows rich text: "<b>bold</b> & co" is expected as
    // "&lt;b&gt;bold&lt;/b&gt; &amp; co". %2 is the free space from noxDiskFree with a unit of
    // 1024 * 1024.
    const QString message = QString::fromUtf8(c.message)
                                .replace(QStringLiteral("%1"), path.toHtmlEscaped())
                                .replace(QStringLiteral("%2"), QString::number(noxDiskFree(path, 1024 * 1024)))
                                .replace(QStringLiteral("%3"), QString::number(c.sourceSize));
    EXPECT_EQ(label("fpMsg")->text(), message);
    // The label shows the choice as plain text; a refused choice gives way to the proposal.
    EXPECT_EQ(label("destIndicator")->text(), path);
    EXPECT_EQ(label("destIndicator")->textFormat(), Qt::PlainText);
    // A not-empty directory only warns and stays chosen. A refused path reverts destinationPath()
    // to the home proposal, even though the indicator still shows the refused text.
    EXPECT_EQ(fPage->destinationPath(), c.valid ? path : homeProposal());
    // Neither checking nor validating "missing" may leave that directory behind.
    EXPECT_FALSE(QFileInfo::exists(fWork.filePath(QStringLiteral("missing"))));
}

// The three not-empty cases warn but stay valid. Only a file in the way or a lack of room refuses
// the choice.
INSTANTIATE_TEST_SUITE_P(Choices, CheckTest,
                         ::testing::Values(CheckCase{"EmptyDirectory", "empty", 3, "", true},
                                           CheckCase{"DirectoryThatCanBeMade", "missing", 3, "", true},
                                           CheckCase{"NotEmpty", "full", 3, kNotEmpty, true},
                                           CheckCase{"OnlyAHiddenFile", "hidden", 3, kNotEmpty, true},
                                           CheckCase{"MarkupInTheName", "<b>bold</b> & co", 3, kNotEmpty, true},
                                           // A file in the way is no matter of permission: the system's reason.
                                           CheckCase{"BelowARegularFile", "file/docs", 3, kNotADirectory, false},
                                           CheckCase{"ARegularFile", "file", 3, kNotADirectory, false},
                                           CheckCase{"NoRoom", "empty", INT_MAX, kNoRoom, false}),
                         [](const auto &test) { return std::string(test.param.label); });

// A directory that refuses new files for want of permission says so.
TEST_F(DocPagesTest, ADirectoryWithoutWritePermissionSaysSo)
{
    // Root ignores directory permission bits, so the refusal cannot be produced.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into every directory";
    const QString path = fWork.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(path));
    // Owner read and execute without write makes creating a file inside the directory fail.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
    fAction->writeNumEntry(QStringLiteral("src_size"), 3);
    build();
    EXPECT_FALSE(fPage->validateDestination(path));
    // %1 is inserted unescaped here because the path "locked" contains no markup.
    EXPECT_EQ(label("fpMsg")->text(), QString::fromLatin1(kPermission).replace(QStringLiteral("%1"), path));
    // Owner write is given back only after the checks.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Verifies the static texts, then that each showing() recomputes the proposal (overriding an
// earlier choice) and each hiding() stores destination_path.
TEST_F(DocPagesTest, EachShowingProposesAgainAndEachLeavingStoresTheDestination)
{
    build();
    EXPECT_EQ(fPage->title(), QStringLiteral("Select destination for Kavix Docs 7.1"));
    EXPECT_EQ(fPage->pageNames(), QStringList({QStringLiteral("StpListPage")}));
    EXPECT_EQ(fPage->sideBarImageName(), fSetup->sideBarImageName());
    auto *head = label("fpHead");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->text(), QStringLiteral("Select the directory where you would like to install the Kavix Docs.  You "
                                           "must have permission to write to this directory."));
    auto *change = fFrame->findChild<QPushButton *>(QStringLiteral("fpPushButton"));
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->text(), QStringLiteral("&Change"));

    // The spy is attached before showing(), so it counts the single enableNext that showing()
    // emits.
    QSignalSpy next(fPage, &TNoxPluginPage::enableNext);
    EXPECT_TRUE(fPage->showing());
    EXPECT_EQ(label("destIndicator")->text(), homeProposal());
    ASSERT_EQ(next.size(), 1);
    EXPECT_TRUE(next.at(0).at(0).toBool());
    const QString chosen = fWork.filePath(QStringLiteral("chosen"));
    fPage->setDestination(chosen);
    // The page's path changes while the indicator keeps the proposal; hiding() must still store
    // the new path.
    EXPECT_EQ(label("destIndicator")->text(), homeProposal()) << "setDestination() alone shows nothing";
    EXPECT_TRUE(fPage->hiding());
    EXPECT_EQ(fAction->readEntry(QStringLiteral("destination_path")), chosen);

    ASSERT_TRUE(QDir().mkpath(fWork.filePath(QStringLiteral("products"))));
    // Once an install location exists, the next showing() proposes "<work>/products/Help" in place
    // of the earlier "chosen".
    setInstallLocation(fWork.filePath(QStringLiteral("products")));
    EXPECT_TRUE(fPage->showing());
    EXPECT_EQ(fPage->destinationPath(), fWork.filePath(QStringLiteral("products/Help")));
    EXPECT_EQ(label("destIndicator")->text(), fWork.filePath(QStringLiteral("products/Help")));
    EXPECT_TRUE(fPage->hiding());
    EXPECT_EQ(fAction->readEntry(QStringLiteral("destination_path")), fWork.filePath(QStringLiteral("products/Help")));
}

// Opens the directory dialog twice, once cancelled and once accepted on a non-empty "chosen dir",
// and checks the destination, the indicator, enableNext and the warning.
TEST_F(DocPagesTest, TheDirectoryDialogChangesTheDestinationUnlessCancelled)
{
    build();
    EXPECT_TRUE(fPage->showing());
    const QString chosen = fWork.filePath(QStringLiteral("chosen dir"));
    writeFile(QStringLiteral("chosen dir/page.html"), "documentation");
    QSignalSpy next(fPage, &TNoxPluginPage::enableNext);

    // Answers the dialog once it is shown; what it looked like on opening.
    QString title;
    QString start;
    // changeDestination() blocks in the dialog's own event loop, so the answer is queued as a
    // zero-delay timer that fires inside that loop.
    const auto answer = [&](bool accept) {
        QTimer::singleShot(0, [&, accept] {
            auto *dialog = fFrame->findChild<QFileDialog *>();
            // If no QFileDialog child appears, any modal dialog is rejected so the blocked call
            // returns instead of hanging the test.
            if (!dialog) {
                ADD_FAILURE() << "no directory dialog";
                if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                    modal->reject();
                return;
            }
            EXPECT_EQ(dialog->objectName(), QStringLiteral("getdestination"));
            EXPECT_EQ(dialog->parentWidget(), fFrame);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
            title = dialog->windowTitle();
            // The opening directory and title are recorded for the checks after
            // changeDestination() returns.
            start = dialog->directory().absolutePath();
            if (accept) {
                dialog->selectFile(chosen);
                static_cast<QDialog *>(dialog)->accept();
            } else {
                dialog->reject();
            }
        });
    };

    // Cancelling must leave the proposal in place and emit no enableNext.
    answer(false);
    fPage->changeDestination();
    EXPECT_EQ(title, QStringLiteral("Select writable destination..."));
    EXPECT_EQ(start, fHome) << "the proposal does not exist yet: the dialog opens in its parent";
    EXPECT_EQ(fPage->destinationPath(), homeProposal());
    EXPECT_TRUE(next.isEmpty());

    // Accepting "chosen dir", which holds page.html, switches the destination and emits one
    // enableNext of true. It also shows the not-empty warning, with %1 unescaped because the name
    // has no markup.
    answer(true);
    fPage->changeDestination();
    EXPECT_EQ(fPage->destinationPath(), chosen);
    EXPECT_EQ(label("destIndicator")->text(), chosen);
    ASSERT_EQ(next.size(), 1);
    EXPECT_TRUE(next.at(0).at(0).toBool());
    EXPECT_EQ(label("fpMsg")->text(), QString::fromUtf8(kNotEmpty).replace(QStringLiteral("%1"), chosen));
}

} // namespace

// The documentation copy handler: its pages and size, the copy of a documentation tree with its
// progress, cancel and registry record, and what it refuses to read or write.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/noxfile.h"
#include "docfixture.h"
#include "wizard/noxpluginpage.h"

namespace {

// Adds loadTree to the documentation fixture. Its components name no source directory, so the
// handler copies the tree "Help" below the work directory, the default that the
// "DefaultFoundNowhere" source case expects.
class DocHandlerTest : public DocFixture
{
protected:
    // The handler for the tree "Help" of the work directory, copying to the destination.
    TStpMirefoldHandler *loadTree(const QString &destination, const QString &children = QString())
    {
        TStpMirefoldHandler *handler = load(children);
        // The destination is written only when a handler came back, so a failed load surfaces at
        // the caller's null check instead of in setDestination.
        if (handler)
            setDestination(destination);
        return handler;
    }
};

// The "size" child of 42 reaches the "src_size" entry as text. The handler's two pages are
// appended at the end of the action's page list in the order pageNames gives. A fresh handler
// reports NotInstalled and has nothing to remove.
TEST_F(DocHandlerTest, AddsItsTwoPagesAndTheSourceSize)
{
    TStpMirefoldHandler *handler = load(QStringLiteral("<size>42</size>"));
    ASSERT_NE(handler, nullptr);
    const QStringList pages = {QStringLiteral("StpMirefoldIntroPage"), QStringLiteral("StpGetDestinationPage")};
    EXPECT_EQ(handler->pageNames(), pages);
    EXPECT_EQ(fSetup->handlerPageNames(), pages);
    // Guards the indexing below: with fewer than two pages, size() - 2 would fall outside the
    // list.
    ASSERT_GE(fAction->pages().size(), 2);
    EXPECT_EQ(fAction->pages().at(fAction->pages().size() - 2)->objectName(), pages.at(0));
    EXPECT_EQ(fAction->pages().last()->objectName(), pages.at(1));
    EXPECT_EQ(fAction->findPage(pages.at(1)), fAction->pages().last());
    EXPECT_EQ(fAction->readEntry(QStringLiteral("src_size")), QStringLiteral("42"));
    EXPECT_EQ(handler->status(), STP::NotInstalled);
    EXPECT_FALSE(handler->remove());
}

// One row of the size table: the "size" child as written, the megabytes and block total the
// handler derives from it, and how many blocks make one unit of the progress bar.
struct SizeCase
{
    const char *label;
    const char *children;
    // Megabytes after validation: a missing, non-numeric, negative or oversized value falls back
    // to 500, while 0 is kept.
    int megabytes;
    // Blocks for the whole copy, 256 per megabyte: 2 gives 512, 4 gives 1024 and 500 gives 128000.
    quint64 total;
    // Blocks per unit of the bar, never below one: 128000 blocks at 128 a unit make 1000 units,
    // while 0, 512 or 1024 blocks stay at one block a unit.
    quint64 perUnit;
};

// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const SizeCase &c, std::ostream *out)
{
    *out << c.label;
}

class SizeTest : public DocHandlerTest, public ::testing::WithParamInterface<SizeCase>
{};

TEST_P(SizeTest, SetsTheProgressScale)
{
    // For "Missing" the children are empty, so no size element exists and the default of 500
    // applies.
    TStpMirefoldHandler *handler = load(QString::fromUtf8(GetParam().children));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getSrcSize(), GetParam().megabytes);
    EXPECT_EQ(fAction->readEntry(QStringLiteral("src_size")), QString::number(GetParam().megabytes));
    EXPECT_EQ(handler->blocksTotal(), GetParam().total);
    EXPECT_EQ(handler->blocksPerUnit(), GetParam().perUnit);
}

// The name generator turns each label into the test's name, so a failure reads e.g.
// "Sizes/SizeTest.Negative".
INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest,
                         ::testing::Values(SizeCase{"Missing", "", 500, 128000, 128},
                                           SizeCase{"Two", "<size>2</size>", 2, 512, 1},
                                           SizeCase{"Four", "<size>4</size>", 4, 1024, 1},
                                           SizeCase{"Zero", "<size>0</size>", 0, 0, 1},
                                           SizeCase{"NoNumber", "<size>big</size>", 500, 128000, 128},
                                           SizeCase{"Negative", "<size>-3</size>", 500, 128000, 128},
                                           SizeCase{"BeyondTheLimit", "<size>99999999999</size>", 500, 128000, 128}),
                         [](const auto &test) { return std::string(test.param.label); });

// The six-block tree is copied with a size of two megabytes, so the total is 512 and every block
// is its own unit and its own report.
TEST_F(DocHandlerTest, CopiesTheWholeTreeWithProgressAndRecordsTheLocation)
{
    const QString source = writeTree(QStringLiteral("Help"));
    const QString destination = fWork.filePath(QStringLiteral("installed/Help"));
    // Only the parent is made here; the handler must create the "Help" directory itself.
    ASSERT_TRUE(QDir().mkpath(fWork.filePath(QStringLiteral("installed"))));
    TStpMirefoldHandler *handler = loadTree(destination, QStringLiteral("<size>2</size>"));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->sourcePath(), source);
    // The spies are attached before setup so that they catch every signal of the run.
    QSignalSpy progress(handler, &TStpHandler::progressUpdate);
    QSignalSpy background(handler, &TStpHandler::background);
    QSignalSpy cancel(handler, &TStpHandler::enableCancel);
    QSignalSpy states(handler, &TStpHandler::stateChange);

    ASSERT_TRUE(handler->setup()) << handler->lastMessage().toStdString();
    // Comparing the whole maps checks names, kinds and contents at once. The lines after it name
    // the hidden file, the empty file and the empty directory so that these cases fail by name.
    EXPECT_EQ(tree(destination), tree(source));
    EXPECT_TRUE(tree(destination).contains(QStringLiteral(".hidden")));
    EXPECT_EQ(tree(destination).value(QStringLiteral("empty.txt")), QByteArray());
    EXPECT_EQ(tree(destination).value(QStringLiteral("emptydir")), QByteArray("<dir>"));
    // One signal per block, an empty file adds none; the scale of two megabytes is one block a unit.
    EXPECT_EQ(handler->blocksDone(), quint64(kTreeBlocks));
    ASSERT_EQ(progress.size(), kTreeBlocks);
    // The reports count 1 to 6 against the fixed total of 512: .hidden is one block, index.html
    // three, leaf.txt and x one each, and empty.txt none.
    for (int i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress.at(i).at(0).toInt(), i + 1);
        EXPECT_EQ(progress.at(i).at(1).toInt(), 512);
    }
    // A run emits background(false) once, enableCancel(true) once and exactly one state change, to
    // Installed.
    ASSERT_EQ(background.size(), 1);
    EXPECT_FALSE(background.at(0).at(0).toBool());
    ASSERT_EQ(cancel.size(), 1);
    EXPECT_TRUE(cancel.at(0).at(0).toBool());
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.at(0).at(0).value<STP::eStatus>(), STP::Installed);
    EXPECT_EQ(handler->destinationPath(), destination);
    // The registry value under the 7.1 install key is the destination exactly as it was given.
    EXPECT_EQ(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")), destination);
}

// A tree larger than its "size" raises the total ahead of the copy: the bar shows the end only at
// the end, and the run reports about as often as one whose size was right.
TEST_F(DocHandlerTest, ASourceLargerThanItsSizeRaisesTheTotal)
{
    constexpr int kBlocks = 4000;
    // One file of 4000 whole blocks, and nothing else in the tree.
    writeFile(QStringLiteral("Help/big.bin"), QByteArray(kBlocks * TStpMirefoldHandler::BlockSize, 'b'));
    const struct
    {
        const char *size;
        int reports; // at most
        bool grown;  // the tree is larger than its size
    } cases[] = {{"16", 1001, false}, {"0", 2100, true}, {"1", 2100, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        TStpMirefoldHandler *handler = loadTree(fWork.filePath(QStringLiteral("out")),
                                                QStringLiteral("<size>%1</size>").arg(QString::fromLatin1(c.size)));
        ASSERT_NE(handler, nullptr);
        QSignalSpy progress(handler, &TStpHandler::progressUpdate);
        ASSERT_TRUE(handler->setup()) << handler->lastMessage().toStdString();
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_LE(progress.size(), c.reports);
        // Every report but the last stays below its total, so the bar never shows full before the
        // copy ends.
        for (qsizetype i = 0; i + 1 < progress.size(); ++i)
            EXPECT_LT(progress.at(i).at(0).toInt(), progress.at(i).at(1).toInt()) << "report " << i;
        // Only a raised total has to end exactly full; with "16" the run ends at 4000 of 4096.
        if (c.grown) {
            EXPECT_EQ(progress.last().at(0).toInt(), progress.last().at(1).toInt()) << "full at the end";
        }
        // All 4000 blocks are counted, whatever the size said.
        EXPECT_EQ(handler->blocksDone(), quint64(kBlocks));
    }
}

TEST_F(DocHandlerTest, ASecondRunStartsItsProgressAgain)
{
    writeTree(QStringLiteral("Help"));
    TStpMirefoldHandler *handler = loadTree(fWork.filePath(QStringLiteral("out")), QStringLiteral("<size>0</size>"));
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(handler->setup());
    // The spy is attached after the first run, so it sees the second run alone.
    QSignalSpy progress(handler, &TStpHandler::progressUpdate);
    ASSERT_TRUE(handler->setup());
    ASSERT_FALSE(progress.isEmpty());
    // The second run starts at 1, not 7, and blocksDone is 6, not 12: the counters restart with
    // each setup.
    EXPECT_EQ(progress.first().at(0).toInt(), 1);
    EXPECT_EQ(handler->blocksDone(), quint64(kTreeBlocks));
}

class CancelTest : public DocHandlerTest, public ::testing::WithParamInterface<int>
{};

// The manager is cancelled from inside the progress slot right after the given report. Because
// size 2 gives one block a unit, blocksDone must equal that report count: no further block may
// start.
TEST_P(CancelTest, ACancelStopsBeforeTheNextBlockAndRecordsNothing)
{
    const int blocks = GetParam();
    writeTree(QStringLiteral("Help"));
    const QString destination = fWork.filePath(QStringLiteral("out"));
    TStpMirefoldHandler *handler = loadTree(destination, QStringLiteral("<size>2</size>"));
    ASSERT_NE(handler, nullptr);
    int seen = 0;
    QObject::connect(handler, &TStpHandler::progressUpdate, [&] {
        // This counts reports, not blocks; the two agree here only because size 2 puts each block
        // in a unit of its own.
        if (++seen == blocks)
            fSetup->cancel();
    });
    QSignalSpy messages(handler, &TStpHandler::exceptionMessage);
    QSignalSpy states(handler, &TStpHandler::stateChange);

    // The run returns false, emits one Fatal exception message and one Failed state, and the
    // message names the destination so the user can remove the partial copy.
    EXPECT_FALSE(handler->setup());
    EXPECT_EQ(handler->blocksDone(), quint64(blocks));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).value<STP::eMessageType>(), STP::Fatal);
    EXPECT_EQ(
        handler->message(),
        QStringLiteral("Copy failed: aborted\n\nYou may want to remove any files copied to %1.").arg(destination));
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.at(0).at(0).value<STP::eStatus>(), STP::Failed);
    EXPECT_EQ(handler->state(), STP::Failed);
    // What was copied stays; the location is not recorded.
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral("/.hidden")));
    EXPECT_TRUE(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")).isNull());
}

INSTANTIATE_TEST_SUITE_P(AfterBlocks, CancelTest, ::testing::Values(1, 2, 5));

// Within one large file, too, nothing after the block at which the cancel came is written.
TEST_F(DocHandlerTest, ACancelWithinAFileWritesNoFurtherBlock)
{
    // Size 0 gives one block a unit, as the size table shows, so the third report is the third
    // block of big.bin, the tree's only file.
    constexpr int kCancelAfter = 3;
    writeFile(QStringLiteral("Help/big.bin"), QByteArray(100 * TStpMirefoldHandler::BlockSize, 'b'));
    const QString destination = fWork.filePath(QStringLiteral("out"));
    TStpMirefoldHandler *handler = loadTree(destination, QStringLiteral("<size>0</size>"));
    ASSERT_NE(handler, nullptr);
    int seen = 0;
    QObject::connect(handler, &TStpHandler::progressUpdate, [&] {
        if (++seen == kCancelAfter)
            fSetup->cancel();
    });
    EXPECT_FALSE(handler->setup());
    EXPECT_EQ(handler->blocksDone(), quint64(kCancelAfter));
    // The target holds exactly three whole blocks, so the fourth block was never written.
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/big.bin")).size(),
              qint64(kCancelAfter) * TStpMirefoldHandler::BlockSize);
}

// The component is installed while the registry records a directory that exists.
TEST_F(DocHandlerTest, IsInstalledOnlyWhileTheRecordedDirectoryExists)
{
    writeTree(QStringLiteral("Help"));
    const QString destination = fWork.filePath(QStringLiteral("out/Help"));
    ASSERT_TRUE(QDir().mkpath(fWork.filePath(QStringLiteral("out"))));
    TStpMirefoldHandler *handler = loadTree(destination);
    ASSERT_NE(handler, nullptr);
    // The handler says it can report a status. That status follows the registry record and the
    // directory, checked on each call.
    EXPECT_TRUE(handler->tellsStatus());
    EXPECT_EQ(handler->status(), STP::NotInstalled) << "nothing recorded";
    ASSERT_TRUE(handler->setup()) << handler->lastMessage().toStdString();
    EXPECT_EQ(handler->status(), STP::Installed);
    // Removing the directory and leaving the registry alone turns the status back to NotInstalled.
    ASSERT_TRUE(QDir(destination).removeRecursively());
    EXPECT_EQ(handler->status(), STP::NotInstalled) << "the recorded directory is gone";
    // A regular file at the recorded path does not count as installed either.
    writeFile(QStringLiteral("out/Help"), "a file in its place");
    EXPECT_EQ(handler->status(), STP::NotInstalled);
}

// A copy whose location cannot be recorded (the registry cannot be written) is a failure that says
// why: a later run would not know of it.
TEST_F(DocHandlerTest, ALocationThatCannotBeRecordedFailsWithTheReason)
{
    writeTree(QStringLiteral("Help"));
    TStpMirefoldHandler *handler = loadTree(fWork.filePath(QStringLiteral("out")));
    ASSERT_NE(handler, nullptr);
    // A regular file named "blocker" makes every path below it impossible to create.
    writeFile(QStringLiteral("blocker"), "a file where the registry's folder should be");
    // NOX_REGISTRY puts the registry database below the blocker, so the copy itself succeeds and
    // recording its location fails.
    qputenv("NOX_REGISTRY", fWork.filePath(QStringLiteral("blocker/registry.sqlite3")).toUtf8());
    Registry::reset();
    QSignalSpy states(handler, &TStpHandler::stateChange);

    EXPECT_FALSE(handler->setup());
    // The variable is restored and the registry reset before any ASSERT, since a failing ASSERT
    // returns at once and would leave the blocked path for the tests that follow.
    qputenv("NOX_REGISTRY", databasePath().toUtf8());
    Registry::reset();
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last().at(0).value<STP::eStatus>(), STP::Failed);
    EXPECT_TRUE(handler->message().startsWith(
        QStringLiteral("The documentation was copied to %1, but its location could not be recorded in the registry: ")
            .arg(fWork.filePath(QStringLiteral("out")))))
        << handler->message().toStdString();
    // The message begins with the destination and goes on with the registry's own text, which is
    // what makes it this long.
    EXPECT_GT(handler->message().size(), 100) << "with the registry's reason";
}

TEST_F(DocHandlerTest, TheLocationIsRecordedOnlyAfterACompleteCopy)
{
    writeTree(QStringLiteral("Help"));
    // A regular file as the destination's parent makes creating the destination fail with the
    // system's "Not a directory".
    writeFile(QStringLiteral("blocker"), "a file where the destination's parent should be");
    TStpMirefoldHandler *handler = loadTree(fWork.filePath(QStringLiteral("blocker/Help")));
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->setup());
    EXPECT_EQ(handler->message(),
              QStringLiteral("Copy failed: %1: Not a directory").arg(fWork.filePath(QStringLiteral("blocker/Help"))));
    // The failed copy records nothing under the install key.
    EXPECT_TRUE(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")).isNull());

    // The same handler, given a usable destination after the failure, copies the tree and then
    // records its location.
    setDestination(fWork.filePath(QStringLiteral("out")));
    EXPECT_TRUE(handler->setup());
    EXPECT_EQ(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")), fWork.filePath(QStringLiteral("out")));
}

struct SourceCase
{
    // Used as the test name and by PrintTo.
    const char *label;
    const char *children;    // of the component, after the "root" element when root is set
    bool root;               // a "root" element, so that a file found nowhere resolves to nothing
    const char *messageName; // the name in the message, relative to the work directory when relative
};

void PrintTo(const SourceCase &c, std::ostream *out)
{
    *out << c.label;
}

class SourceTest : public DocHandlerTest, public ::testing::WithParamInterface<SourceCase>
{};

TEST_P(SourceTest, AMissingSourceFailsWithoutCopyingAnything)
{
    const SourceCase &c = GetParam();
    const QString destination = fWork.filePath(QStringLiteral("out"));
    // The root element is passed as a setup child, ahead of the component, which is where load
    // places it.
    TStpMirefoldHandler *handler =
        load(QString::fromUtf8(c.children), c.root ? QStringLiteral("<root>.</root>") : QString());
    ASSERT_NE(handler, nullptr);
    setDestination(destination);
    QSignalSpy states(handler, &TStpHandler::stateChange);

    EXPECT_FALSE(handler->setup());
    const QString name = QString::fromUtf8(c.messageName);
    // With a root element, a relative name appears as written; without one, the name is resolved
    // below the work directory, which load made the manager's root path.
    EXPECT_EQ(handler->message(), QStringLiteral("Copy failed: %1: No such file or directory")
                                      .arg(QDir::isAbsolutePath(name) || !c.root ? fWork.filePath(name) : name));
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states.at(0).at(0).value<STP::eStatus>(), STP::Failed);
    // A missing source stops the run before the destination is created.
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")).isNull());
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceTest,
                         ::testing::Values(SourceCase{"FoundNowhere", "<srcdir>Manuals</srcdir>", true, "Manuals"},
                                           SourceCase{"DefaultFoundNowhere", "", true, "Help"},
                                           SourceCase{"MissingBelowTheRootPath", "<srcdir>Manuals</srcdir>", false,
                                                      "Manuals"}),
                         [](const auto &test) { return std::string(test.param.label); });

TEST_F(DocHandlerTest, TheProgramsOwnDirectoryIsNeverTheSource)
{
    // "." names the program's own directory, which exists, yet sourcePath stays null and the
    // message shows "." as written.
    TStpMirefoldHandler *handler = load(QStringLiteral("<srcdir>.</srcdir>"));
    ASSERT_NE(handler, nullptr);
    // Guards the point of the test: the refusal does not come from a missing directory.
    ASSERT_TRUE(QFileInfo(noxAppPath()).isDir());
    EXPECT_TRUE(handler->sourcePath().isNull());
    setDestination(fWork.filePath(QStringLiteral("out")));
    EXPECT_FALSE(handler->setup());
    EXPECT_EQ(handler->message(), QStringLiteral("Copy failed: .: No such file or directory"));
    EXPECT_FALSE(QFileInfo::exists(fWork.filePath(QStringLiteral("out"))));
}

TEST_F(DocHandlerTest, ADestinationThatIsNoAbsolutePathIsRefused)
{
    writeTree(QStringLiteral("Help"));
    // Both a null path and a relative one are refused with the same message and the path quoted.
    for (const QString &destination : {QString(), QStringLiteral("relative/Help")}) {
        TStpMirefoldHandler *handler = loadTree(destination);
        ASSERT_NE(handler, nullptr);
        EXPECT_FALSE(handler->setup());
        EXPECT_EQ(handler->message(),
                  QStringLiteral("Copy failed: The destination \"%1\" is not an absolute path").arg(destination));
        // Deleting the manager makes the next load build a fresh one; the old handler pointer is
        // not used after this.
        delete fManager;
        fManager = nullptr;
    }
    // No "relative" directory appears in the current working directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
}

TEST_F(DocHandlerTest, ADestinationOutsideAsciiKeepsItsCharacters)
{
    const QString source = writeTree(QStringLiteral("Help"));
    // Accented Latin letters, CJK characters and one character beyond the Basic Multilingual
    // Plane, which UTF-16 stores as a surrogate pair. All of them must survive in the file names
    // and in the registry value.
    const QString destination = fWork.filePath(QStringLiteral("Dokumentation \u00e9t\u00e9 \u6587\u66f8 \U0001F4D6"));
    TStpMirefoldHandler *handler = loadTree(destination);
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(handler->setup()) << handler->lastMessage().toStdString();
    EXPECT_TRUE(QFileInfo(destination).isDir());
    EXPECT_EQ(tree(destination), tree(source));
    EXPECT_EQ(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")), destination);
}

TEST_F(DocHandlerTest, LinksAreFollowedOnlyInsideTheTreeAndNeverRoundALoop)
{
    const QString source = writeTree(QStringLiteral("Help"));
    writeFile(QStringLiteral("private.txt"), "not documentation");
    // "loop" leads back to the tree's own root.
    ASSERT_EQ(symlink(".", qPrintable(source + QStringLiteral("/loop"))), 0);
    // "../.." from Nested/deeper is the tree's root again, so walking it would loop.
    ASSERT_EQ(symlink("../..", qPrintable(source + QStringLiteral("/Nested/deeper/up"))), 0);
    // "inner" leads to a directory inside the tree, and "start.html" below leads to a file inside
    // it.
    ASSERT_EQ(symlink("Nested/deeper", qPrintable(source + QStringLiteral("/inner"))), 0);
    ASSERT_EQ(symlink("index.html", qPrintable(source + QStringLiteral("/start.html"))), 0);
    // "outside.txt" and "parent" leave the tree; "dangling" leads to nothing, and the test expects
    // it to be reported as leading outside.
    ASSERT_EQ(symlink("../private.txt", qPrintable(source + QStringLiteral("/outside.txt"))), 0);
    ASSERT_EQ(symlink("..", qPrintable(source + QStringLiteral("/parent"))), 0);
    ASSERT_EQ(symlink("nowhere", qPrintable(source + QStringLiteral("/dangling"))), 0);
    const QString destination = fWork.filePath(QStringLiteral("out"));
    TStpMirefoldHandler *handler = loadTree(destination);
    ASSERT_NE(handler, nullptr);
    QStringList reported;
    // Every report is a Warning, and the run still succeeds and records its location.
    QObject::connect(handler, &TStpHandler::exceptionMessage, [&](STP::eMessageType type, TStpHandler *from) {
        EXPECT_EQ(type, STP::Warning);
        reported << from->message();
    });

    ASSERT_TRUE(handler->setup()) << handler->lastMessage().toStdString();
    const QMap<QString, QByteArray> copied = tree(destination);
    // Links inside the tree are copied as what they lead to; no link is written.
    EXPECT_EQ(copied.value(QStringLiteral("start.html")), QByteArray(2 * 4096 + 10, 'i'));
    EXPECT_EQ(copied.value(QStringLiteral("inner")), QByteArray("<dir>"));
    EXPECT_EQ(copied.value(QStringLiteral("inner/leaf.txt")), QByteArray("leaf"));
    EXPECT_FALSE(copied.values().contains(QByteArray("<link>")));
    // None of these paths has an entry in the copy.
    for (const char *left : {"loop", "Nested/deeper/up", "inner/up", "outside.txt", "parent", "dangling"})
        EXPECT_FALSE(copied.contains(QString::fromLatin1(left))) << left;
    // The expected list follows the walk's order, with names compared without regard to case
    // ("loop" < "Nested" < "outside.txt"). "inner/up" is reported under the link's path because
    // Nested/deeper's contents are walked through "inner".
    const QString outside = QStringLiteral(" was not copied: it leads outside the documentation.");
    const QString back = QStringLiteral(" was not copied: it leads back into a directory being copied.");
    const QString once = QStringLiteral(" was not copied: that directory is copied once, under another name.");
    // "inner" comes first in name order and takes the folder it leads to; its own place is left.
    EXPECT_EQ(
        reported,
        QStringList({source + QStringLiteral("/dangling") + outside, source + QStringLiteral("/inner/up") + back,
                     source + QStringLiteral("/loop") + back, source + QStringLiteral("/Nested/deeper") + once,
                     source + QStringLiteral("/outside.txt") + outside, source + QStringLiteral("/parent") + outside}));
    EXPECT_EQ(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")), destination);
}

// Several links to one folder copy it once, however many there are.
TEST_F(DocHandlerTest, AFolderThatManyLinksLeadToIsCopiedOnce)
{
    const QString source = fWork.filePath(QStringLiteral("Help"));
    writeFile(QStringLiteral("Help/shared/page.html"), "shared");
    // z0 to z19 sort after "shared", so the real folder is met first and keeps its own name, and
    // each link is dropped.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(symlink("shared", qPrintable(source + QStringLiteral("/z%1").arg(i))), 0);
    const QString destination = fWork.filePath(QStringLiteral("out"));
    TStpMirefoldHandler *handler = loadTree(destination);
    ASSERT_NE(handler, nullptr);
    ASSERT_TRUE(handler->setup()) << handler->lastMessage().toStdString();
    EXPECT_EQ(tree(destination),
              (QMap<QString, QByteArray>{{QStringLiteral("shared"), QByteArray("<dir>")},
                                         {QStringLiteral("shared/page.html"), QByteArray("shared")}}));
    // The folder's one small file counts a single block, though twenty-one paths lead to it.
    EXPECT_EQ(handler->blocksDone(), 1u);
}

TEST_F(DocHandlerTest, AFifoFailsTheCopyWithoutBlockingIt)
{
    const QString source = writeTree(QStringLiteral("Help"));
    // Opening a FIFO for reading waits for a writer, so this test finishes only if the handler
    // checks the kind of entry before opening it.
    ASSERT_EQ(mkfifo(qPrintable(source + QStringLiteral("/Nested/pipe")), 0644), 0);
    TStpMirefoldHandler *handler = loadTree(fWork.filePath(QStringLiteral("out")));
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->setup());
    EXPECT_EQ(handler->message(), QStringLiteral("Copy failed: %1/Nested/pipe is not a regular file").arg(source));
    EXPECT_TRUE(installValue(QStringLiteral("MIREFOLD_INSTALL_LOCATION")).isNull());

    // Also as a single file, and through a link inside the tree.
    EXPECT_FALSE(handler->copyFile(source + QStringLiteral("/Nested/pipe"), fWork.filePath(QStringLiteral("pipe"))));
    EXPECT_EQ(handler->lastMessage(), QStringLiteral("%1/Nested/pipe is not a regular file").arg(source));
    // The first FIFO is removed so that copyDir meets only the new one. "pipe-link" sorts before
    // "z-pipe", so the message names the link.
    ASSERT_EQ(unlink(qPrintable(source + QStringLiteral("/Nested/pipe"))), 0);
    ASSERT_EQ(mkfifo(qPrintable(source + QStringLiteral("/z-pipe")), 0644), 0);
    ASSERT_EQ(symlink("z-pipe", qPrintable(source + QStringLiteral("/pipe-link"))), 0);
    EXPECT_FALSE(handler->copyDir(source, fWork.filePath(QStringLiteral("out2"))));
    EXPECT_EQ(handler->lastMessage(), QStringLiteral("%1/pipe-link is not a regular file").arg(source));
}

TEST_F(DocHandlerTest, NothingIsWrittenThroughLinksInTheDestination)
{
    const QString source = writeTree(QStringLiteral("Help"));
    const QString outside = fWork.filePath(QStringLiteral("outside"));
    writeFile(QStringLiteral("outside/index.html"), "outside index");
    writeFile(QStringLiteral("outside/hidden"), "outside hidden");
    const QString destination = fWork.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(destination));
    // A link and a hard link in place of files, and a link in place of a directory.
    const auto at = [](const QString &directory, const char *name) {
        return QFile::encodeName(directory + u'/' + QLatin1String(name));
    };
    ASSERT_EQ(symlink(at(outside, "index.html").constData(), at(destination, "index.html").constData()), 0);
    // A hard link shares outside/hidden's data, so writing into ".hidden" in place would change
    // the outside file.
    ASSERT_EQ(link(at(outside, "hidden").constData(), at(destination, ".hidden").constData()), 0);
    // "Nested" is a link to the outside directory, standing where a directory has to be created.
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), at(destination, "Nested").constData()), 0);
    TStpMirefoldHandler *handler = loadTree(destination);
    ASSERT_NE(handler, nullptr);

    EXPECT_FALSE(handler->setup());
    // The link standing for "Nested" is refused as not a directory rather than followed.
    EXPECT_EQ(handler->message(), QStringLiteral("Copy failed: %1/Nested: Not a directory").arg(destination));
    // Both outside files keep their contents, the hard-linked one included.
    EXPECT_EQ(tree(outside), (QMap<QString, QByteArray>{{QStringLiteral("index.html"), "outside index"},
                                                        {QStringLiteral("hidden"), "outside hidden"}}));
    // The files before it were replaced by copies of their own.
    EXPECT_EQ(tree(destination).value(QStringLiteral("index.html")), QByteArray(2 * 4096 + 10, 'i'));
    EXPECT_EQ(tree(destination).value(QStringLiteral(".hidden")), QByteArray("secret\n"));
}

TEST_F(DocHandlerTest, ADestinationInsideTheSourceIsNotCopiedIntoItself)
{
    const QString source = writeTree(QStringLiteral("Help"));
    // The snapshot is taken before the destination exists inside the source, so it is what a
    // complete copy must hold.
    const QMap<QString, QByteArray> before = tree(source);
    const QString destination = source + QStringLiteral("/Nested/copy");
    TStpMirefoldHandler *handler = loadTree(destination);
    ASSERT_NE(handler, nullptr);
    QStringList reported;
    QObject::connect(handler, &TStpHandler::exceptionMessage,
                     [&](STP::eMessageType, TStpHandler *from) { reported << from->message(); });

    ASSERT_TRUE(handler->setup()) << handler->lastMessage().toStdString();
    // The destination, met during the walk, is skipped with exactly one warning, and the run still
    // succeeds.
    EXPECT_EQ(reported, QStringList({destination + QStringLiteral(" was not copied: it is the destination.")}));
    // Everything but the copy itself.
    EXPECT_EQ(tree(destination), before);
}

TEST_F(DocHandlerTest, ADestinationThatHoldsTheSourceNeverOverwritesIt)
{
    const QString source = writeTree(QStringLiteral("docs/Help"));
    // The inner Help means that copying into "docs" would place a copied directory at docs/Help,
    // which is the source itself.
    writeFile(QStringLiteral("docs/Help/Help/index.html"), "the inner index");
    const QMap<QString, QByteArray> before = tree(source);
    for (const QString &destination : {source, fWork.filePath(QStringLiteral("docs"))}) {
        TStpMirefoldHandler *handler = load(QStringLiteral("<srcdir>docs/Help</srcdir>"));
        ASSERT_NE(handler, nullptr);
        setDestination(destination);
        EXPECT_FALSE(handler->setup());
        EXPECT_EQ(handler->message(), QStringLiteral("Copy failed: %1 is a directory of the documentation itself")
                                          .arg(destination == source ? source : destination + QStringLiteral("/Help")));
        // The source is unchanged in both cases, so the refusal comes before any write.
        EXPECT_EQ(tree(source), before);
        delete fManager;
        fManager = nullptr;
    }
}

TEST_F(DocHandlerTest, CopyFileReplacesTheTargetWithTheSourcesContents)
{
    TStpMirefoldHandler *handler = load(QString());
    ASSERT_NE(handler, nullptr);
    // 4097 bytes is two blocks, one of them a single byte. The 9000-byte target is longer, so it
    // must be truncated, not overwritten in part.
    const QString source = writeFile(QStringLiteral("a.txt"), QByteArray(4097, 'a'));
    const QString target = writeFile(QStringLiteral("b.txt"), QByteArray(9000, 'b'));
    QSignalSpy progress(handler, &TStpHandler::progressUpdate);
    ASSERT_TRUE(handler->copyFile(source, target)) << handler->lastMessage().toStdString();
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray(4097, 'a'));
    // Two blocks within the first step of the bar: one report.
    ASSERT_GT(handler->blocksPerUnit(), 2u);
    EXPECT_EQ(progress.size(), 1);

    // A missing source fails with the system's text after the source path.
    EXPECT_FALSE(handler->copyFile(fWork.filePath(QStringLiteral("none.txt")), target));
    EXPECT_EQ(handler->lastMessage(),
              QStringLiteral("%1: No such file or directory").arg(fWork.filePath(QStringLiteral("none.txt"))));
    // A target whose directory is missing fails the same way, naming the target.
    EXPECT_FALSE(handler->copyFile(source, fWork.filePath(QStringLiteral("no/dir/b.txt"))));
    EXPECT_EQ(handler->lastMessage(),
              QStringLiteral("%1: No such file or directory").arg(fWork.filePath(QStringLiteral("no/dir/b.txt"))));
}

// Every length comes out whole and counts its blocks, whether the kernel copies the file (one file
// system) or refuses and the data is read and written (from a tmpfs, where one is mounted).
TEST_F(DocHandlerTest, FilesOfEveryLengthAreCopiedWholeWithinAndAcrossFileSystems)
{
    constexpr qint64 kBlock = TStpMirefoldHandler::BlockSize;
    constexpr qint64 kMiB = 1024 * 1024;
    TStpMirefoldHandler *handler = load(QString());
    ASSERT_NE(handler, nullptr);
    // /dev/shm is usually a separate tmpfs, which makes the copy cross file systems. When the
    // directory cannot be made, only the work directory is tried.
    QTemporaryDir shared(QStringLiteral("/dev/shm/dochandler-XXXXXX"));
    QStringList places{fWork.path()};
    if (shared.isValid())
        places << shared.path();
    for (const QString &place : std::as_const(places)) {
        for (const qint64 size :
             {qint64(0), qint64(1), kBlock, kBlock + 1, kMiB, kMiB + 1, 2 * kMiB + 3 * kBlock + 5}) {
            SCOPED_TRACE(QStringLiteral("%1 bytes from %2").arg(size).arg(place).toStdString());
            QByteArray data(size, Qt::Uninitialized);
            for (qint64 i = 0; i < size; ++i)
                data[i] = char(i * 31 % 251);
            const QString source = place + QStringLiteral("/source.bin");
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(data), size);
            file.close();
            const quint64 before = handler->blocksDone();
            const QString target = fWork.filePath(QStringLiteral("copy.bin"));
            ASSERT_TRUE(handler->copyFile(source, target)) << handler->lastMessage().toStdString();
            // Blocks are counted by rounding up: 0 bytes is 0 blocks, BlockSize + 1 is 2.
            EXPECT_EQ(handler->blocksDone() - before, quint64((size + kBlock - 1) / kBlock));
            QFile copy(target);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            // Compared with == inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
            EXPECT_TRUE(copy.readAll() == data);
        }
    }
}

// A file that changes while it is copied: what grew past its length when opened is copied too,
// and one that shrank ends where it ends now.
TEST_F(DocHandlerTest, AFileThatGrowsOrShrinksDuringItsCopyIsCopiedAsItEnds)
{
    TStpMirefoldHandler *handler = load(QString());
    ASSERT_NE(handler, nullptr);
    // Three mebibytes, so the change comes while most of the file is still to be copied.
    const QByteArray start(3 * 1024 * 1024, 's');
    struct Case
    {
        const char *name;
        QByteArray change;
        bool append;
        QByteArray expected;
    };
    const Case cases[] = {
        {"grows", QByteArray(5000, 'g'), true, start + QByteArray(5000, 'g')},
        {"shrinks", QByteArray(100, 'n'), false, QByteArray(100, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(QStringLiteral("changing.bin"), start);
        const QString target = fWork.filePath(QStringLiteral("changing.copy"));
        bool changed = false;
        const QMetaObject::Connection change = QObject::connect(handler, &TStpHandler::progressUpdate, [&] {
            // std::exchange returns the old value, so only the first report changes the source.
            if (std::exchange(changed, true))
                return;
            QFile file(source);
            // Append adds 5000 bytes after the end; Truncate empties the file and writes 100 new
            // bytes.
            ASSERT_TRUE(file.open(c.append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(c.change), c.change.size());
        });
        ASSERT_TRUE(handler->copyFile(source, target)) << handler->lastMessage().toStdString();
        // Disconnected because the lambda refers to this iteration's locals, which die when the
        // loop moves on.
        QObject::disconnect(change);
        ASSERT_TRUE(changed);
        QFile copy(target);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        // Growing keeps all 3 MiB plus the 5000 bytes; shrinking leaves only the 100 new bytes.
        EXPECT_TRUE(copy.readAll() == c.expected);
    }
}

// A report each time the bar moves, not each block: every report samples every volume.
TEST_F(DocHandlerTest, ProgressIsReportedWhenTheBarMoves)
{
    TStpMirefoldHandler *handler = load(QString());
    ASSERT_NE(handler, nullptr);
    // With the default size this is 128, and the file below is exactly three units of blocks.
    const quint64 perStep = handler->blocksPerUnit();
    ASSERT_GT(perStep, 1u);
    const QString source =
        writeFile(QStringLiteral("big.bin"), QByteArray(qsizetype(3 * perStep * TStpMirefoldHandler::BlockSize), 'x'));
    QSignalSpy progress(handler, &TStpHandler::progressUpdate);
    ASSERT_TRUE(handler->copyFile(source, fWork.filePath(QStringLiteral("big.copy"))));
    QList<int> positions;
    for (const QList<QVariant> &report : std::as_const(progress))
        positions << report.at(0).toInt();
    // One report at 0 and one each time a unit is crossed, not one per block: positions 0, 1, 2,
    // 3.
    EXPECT_EQ(positions, QList<int>({0, 1, 2, 3}));
}

TEST_F(DocHandlerTest, AnUnreadableFileNamesItselfAndTheSystemsReason)
{
    // Root ignores permission bits, so mode 0 would not make the file unreadable.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const QString source = writeTree(QStringLiteral("Help"));
    ASSERT_EQ(chmod(qPrintable(source + QStringLiteral("/index.html")), 0), 0);
    TStpMirefoldHandler *handler = loadTree(fWork.filePath(QStringLiteral("out")));
    ASSERT_NE(handler, nullptr);
    EXPECT_FALSE(handler->setup());
    // The message names the file, followed by the system's text for the refused open.
    EXPECT_EQ(handler->message(), QStringLiteral("Copy failed: %1/index.html: Permission denied").arg(source));
}

} // namespace

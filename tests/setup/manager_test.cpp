// The setup manager: loading the configuration (missing, broken, foreign and encoded files), the
// handler list, the installation run with its results and relays, the window requests, the post
// action against the registry, section texts and the side-bar image.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QWidget>
#include <memory>
#include <ostream>
#include <sys/stat.h>

#include "core/noxfile.h"
#include "io/noxregkey.h"
#include "setup/stpconfig.h"
#include "setup/stphandler.h"
#include "setup/stpmanager.h"
#include "setupfixture.h"
#include "support/messagecatcher.h"
#include "xml/noxxml.h"

namespace {

// Every test gets a fresh TStpManager whose root path is the fixture's work directory. The
// SetupFixture helpers (writeSetup, writeFile, fWork) write the configuration files into that same
// directory, so relative names in a configuration resolve below the directory the files were
// written to.
class ManagerTest : public SetupFixture
{
protected:
    // The base SetUp runs first so that fWork exists before its path is handed to the manager's
    // constructor; swapping the two lines would give the manager the path of an unprepared
    // fixture.
    void SetUp() override
    {
        SetupFixture::SetUp();
        fManager = std::make_unique<TStpManager>(fWork.path());
    }

    // Reads the handlers by index from 0 to handlerCount() - 1. The result shows both which
    // handlers the manager built and their order, so tests compare it with a whole QStringList to
    // check both at once.
    QStringList displayNames() const
    {
        QStringList names;
        for (int i = 0; i < fManager->handlerCount(); ++i)
            names << fManager->handlerAt(i)->displayName();
        return names;
    }

    // Owned by the fixture and rebuilt for each test, so no handler list or configuration carries
    // over from one test to the next.
    std::unique_ptr<TStpManager> fManager;
};

// A scripted component with a display name and script elements.
QString scripted(const QString &name, const QString &script = QString())
{
    // The two-argument arg() fills %1 and %2 in one pass, so a percent sign inside the name is not
    // substituted again. An empty script leaves the component with only its handler and display
    // name; scripted("A", "<reboot/>") gives a scripted component A whose extra child is
    // <reboot/>.
    return QStringLiteral("<component><handler>scripted</handler><display_name>%1</display_name>%2</component>")
        .arg(name, script);
}

// One configuration covers four handler kinds. The first component has no handler element, two
// installer elements and a {product} reference in its name. The component nested inside the
// unknown element must not produce a handler, so exactly four handlers are expected.
TEST_F(ManagerTest, LoadsTheParametersAndOneHandlerPerKnownComponentInOrder)
{
    fManager->setConfigPath(writeSetup(
        QStringLiteral("setup.xml"),
        QStringLiteral("<title>T</title><product>Kavix Tools</product><version>2.0</version>"
                       "<component><display_name>{product} core</display_name><installer>a.msi</installer>"
                       "<installer>b.msi</installer></component>"
                       "<component><handler>msi</handler><display_name>package</display_name></component>"
                       "<component><handler>mirefoldinstaller</handler><display_name>docs</display_name></component>"
                       "<component><handler>msiRuntime</handler><display_name>runtime</display_name></component>"
                       "<unknown><component/></unknown>")));
    // ASSERT rather than EXPECT because the rest dereferences handlerAt() results; the message is
    // streamed so that a failed load shows its reason.
    ASSERT_TRUE(fManager->isConfigured()) << fManager->message().toStdString();
    EXPECT_EQ(fManager->message(), QString());
    EXPECT_EQ(fManager->readEntry(QStringLiteral("product")), QStringLiteral("Kavix Tools"));
    // QString equality does not tell a null string from an empty one, so this only checks that a
    // missing entry reads back as empty.
    EXPECT_EQ(fManager->readEntry(QStringLiteral("sidebar")), QString(QLatin1String(""))) << "missing: empty";
    // The configuration's version is also published as a global entry under the manager's section,
    // so it can be read without the manager instance.
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("/StpManager/version")), QStringLiteral("2.0"));

    // The first name already has {product} replaced by the product entry's text, and nothing from
    // the unknown element appears.
    EXPECT_EQ(displayNames(), QStringList({QStringLiteral("Kavix Tools core"), QStringLiteral("package"),
                                           QStringLiteral("docs"), QStringLiteral("runtime")}));
    // objectName() carries the handler kind; a component without a handler element gets the kind
    // "default".
    QStringList kinds;
    for (int i = 0; i < fManager->handlerCount(); ++i)
        kinds << fManager->handlerAt(i)->objectName();
    EXPECT_EQ(kinds, QStringList({QStringLiteral("default"), QStringLiteral("msi"), QStringLiteral("mirefoldinstaller"),
                                  QStringLiteral("msiRuntime")}));
    EXPECT_EQ(fManager->groupCount(), 0);
    // With two installer elements, param() answers the first one, a.msi.
    EXPECT_EQ(fManager->handlerAt(0)->param(QStringLiteral("installer"), QString()), QStringLiteral("a.msi"));
    // The msi component declares no weight element, yet it reports 100.
    EXPECT_EQ(fManager->handlerAt(1)->weight(), 100);
    // Both ends out of range, -1 and handlerCount(), answer nullptr rather than failing.
    EXPECT_EQ(fManager->handlerAt(-1), nullptr);
    EXPECT_EQ(fManager->handlerAt(fManager->handlerCount()), nullptr);
}

// A component whose handler this program does not know makes the configuration unusable, named
// with its handler, rather than vanishing from the installation.
TEST_F(ManagerTest, AnUnknownHandlerMakesTheConfigurationUnusable)
{
    // Each case appends one component after a valid scripted component A, which shows that one bad
    // component rejects the whole file even when an earlier one was usable. The second case has an
    // empty handler and no display name, so it is named by its position: it is the second
    // component, hence "number 2", and its handler shows as an empty quoted string.
    const struct
    {
        const char *component;
        const char *named;
    } cases[] = {
        {"<component><handler>msix</handler><group>g</group><display_name>Store app</display_name></component>",
         "component \"Store app\" names the handler \"msix\""},
        {"<component><handler/></component>", "component \"number 2\" names the handler \"\""},
    };
    // The same manager and the same file name are reused for both cases; writeSetup overwrites
    // setup.xml each time.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.component);
        const QString file = writeSetup(QStringLiteral("setup.xml"),
                                        QStringLiteral("<component><handler>scripted</handler><display_name>A</"
                                                       "display_name></component>") +
                                            QString::fromUtf8(c.component));
        // The catcher is created before the load so that the warning emitted while loading is
        // recorded; the check below requires the same naming text in the warnings as in message().
        const MessageCatcher messages;
        fManager->setConfigPath(file);
        EXPECT_FALSE(fManager->isConfigured());
        // Rejection drops everything, no handlers and no groups, even though the first case
        // declares a group.
        EXPECT_EQ(fManager->handlerCount(), 0);
        EXPECT_EQ(fManager->groupCount(), 0);
        EXPECT_TRUE(fManager->message().contains(QString::fromUtf8(c.named))) << fManager->message().toStdString();
        // The message also names the configuration file by its path.
        EXPECT_TRUE(fManager->message().contains(file));
        EXPECT_TRUE(messages.warned(QString::fromUtf8(c.named))) << messages.warnings.join(u'\n').toStdString();
    }
}

// An empty path makes the manager search: first the file named by the global entry setup_config,
// relative to the root path, then the default name setup.xml below the root path.
TEST_F(ManagerTest, FindsTheFileByGlobalEntryThenDefaultNameBelowTheRootPath)
{
    // Nothing anywhere: nothing changes.
    fManager->setConfigPath(QString());
    // With neither a global entry nor a setup.xml in the work directory, the search finds nothing
    // and says nothing: message() stays empty.
    EXPECT_FALSE(fManager->isConfigured());
    EXPECT_EQ(fManager->message(), QString());

    writeSetup(QStringLiteral("setup.xml"), scripted(QStringLiteral("default name")));
    fManager->setConfigPath(QString());
    // Only the default-named file exists at this point, so it is the one loaded.
    EXPECT_EQ(displayNames(), QStringList({QStringLiteral("default name")}));

    writeSetup(QStringLiteral("other/named.xml"), scripted(QStringLiteral("global entry")));
    // The global entry holds a relative path, resolved below the root path. Once set, it wins over
    // the setup.xml that still lies in the work directory.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("setup_config"), QStringLiteral("other/named.xml"));
    fManager->setConfigPath(QString());
    EXPECT_EQ(displayNames(), QStringList({QStringLiteral("global entry")}));

    // A file that the global entry names and that is missing is told by its name; the
    // configuration stays.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("setup_config"), QStringLiteral("/nonexistent/setup.xml"));
    // loadConfigBelow() takes the root directory explicitly and follows the same global entry,
    // which now names an absolute path that does not exist.
    fManager->loadConfigBelow(fWork.path());
    // The global entry is state shared beyond this manager, so it is cleared straight after the
    // load to keep it from reaching later loads.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("setup_config"), QString());
    EXPECT_EQ(fManager->message(),
              QStringLiteral("Could not open file /nonexistent/setup.xml: No such file or directory"));
    // The failed search leaves the handlers of the previous successful load in place.
    EXPECT_EQ(displayNames(), QStringList({QStringLiteral("global entry")}));
}

TEST_F(ManagerTest, AMissingFileKeepsTheConfigurationAndTheHandlersThatReferIntoIt)
{
    fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"), scripted(QStringLiteral("kept"))));
    // QPointer turns null if the handler object is deleted, so the comparison after the failed
    // load can tell a kept handler from one that was destroyed and rebuilt.
    QPointer<TStpHandler> handler = fManager->handlerAt(0);
    // Kept as a raw pointer only to compare identity; it is never dereferenced.
    TNoxXmlElement *config = fManager->configElement();
    ASSERT_TRUE(handler);

    const QString missing = fWork.filePath(QStringLiteral("missing.xml"));
    // Unlike the broken files tested further down, a path naming a missing file does not discard
    // the loaded configuration.
    fManager->setConfigPath(missing);

    // The file that was named is told missing, by its name.
    const QString told = QStringLiteral("Could not open file %1: No such file or directory").arg(missing);
    EXPECT_EQ(fManager->message(), told);
    // notices() holds the same text as its only entry.
    EXPECT_EQ(fManager->notices(), QStringList({told}));
    EXPECT_EQ(fManager->configElement(), config);
    EXPECT_TRUE(fManager->isConfigured());
    // ASSERT so that the handler is known to be the same live object before it is dereferenced
    // below.
    ASSERT_EQ(fManager->handlerAt(0), handler.data());
    EXPECT_EQ(handler->displayName(), QStringLiteral("kept"));
}

// shareTree(element) hands out shared ownership of the whole configuration tree that contains the
// element; the pointer it returns is the root, equal to configElement().
TEST_F(ManagerTest, ATreeSharedByItsHoldersOutlivesTheConfiguration)
{
    fManager->setConfigPath(writeSetup(QStringLiteral("one.xml"), scripted(QStringLiteral("first"))));
    TNoxXmlElement *component = fManager->handlerAt(0)->element();
    // Holding this keeps the first tree alive across the reload below, and that is what keeps the
    // raw component pointer valid.
    std::shared_ptr<const TNoxXmlNode> held = fManager->shareTree(component);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held.get(), fManager->configElement());

    fManager->setConfigPath(writeSetup(QStringLiteral("two.xml"), scripted(QStringLiteral("second"))));
    // The reload replaced the handlers even though the old tree is still held.
    EXPECT_EQ(displayNames(), QStringList({QStringLiteral("second")}));
    // The first tree stays whole for as long as it is held.
    EXPECT_EQ(component->find(QStringLiteral("display_name"))->text(), QStringLiteral("first"));
    // shareTree() only recognises elements of the configuration the manager currently holds, so an
    // element of the old tree answers nullptr even though that tree is still alive.
    EXPECT_EQ(fManager->shareTree(component), nullptr) << "no longer the configuration held";

    // A standalone element with no parent belongs to no configuration, so it answers nullptr, as
    // nullptr itself does.
    TNoxXmlElement foreign(nullptr, QStringLiteral("component"));
    EXPECT_EQ(fManager->shareTree(&foreign), nullptr);
    EXPECT_EQ(fManager->shareTree(nullptr), nullptr);
}

// Files that are found but give no configuration: the manager then holds none, and no handlers.
struct BrokenCase
{
    // Used as the test-name suffix and as the printed case name.
    const char *label;
    // The markers "@directory" and "@pipe" are checked by the test, which then puts a directory or
    // a named pipe at the path instead of writing the bytes.
    QByteArray bytes;    // empty: a directory in the file's place
    // Only a substring is required because the rest of the message comes from the parser or the
    // file system.
    const char *message; // a part of the message
};

// Without this overload gtest would print the struct's raw bytes in failure output; the label is
// enough to identify the case.
void PrintTo(const BrokenCase &c, std::ostream *out)
{
    *out << c.label;
}

// ManagerTest supplies the manager and helpers, WithParamInterface supplies GetParam().
class BrokenFileTest : public ManagerTest, public ::testing::WithParamInterface<BrokenCase>
{};

TEST_P(BrokenFileTest, CountsAsNoConfigurationAndSaysWhy)
{
    const BrokenCase &c = GetParam();
    // A good configuration is loaded first so the test can show that a broken file discards it,
    // unlike a missing file.
    fManager->setConfigPath(writeSetup(QStringLiteral("good.xml"), scripted(QStringLiteral("old"))));
    ASSERT_EQ(fManager->handlerCount(), 1);
    // Watched through QPointer so the test sees the old handler actually destroyed, not merely
    // removed from the list.
    QPointer<TStpHandler> old = fManager->handlerAt(0);

    QString path = fWork.filePath(QStringLiteral("broken.xml"));
    // QByteArray compares its content with the C string, so the marker text picks the branch.
    if (c.bytes == "@directory") {
        ASSERT_TRUE(QDir().mkpath(path));
    } else if (c.bytes == "@pipe") {
        // Nobody writes to it: opening it for reading would wait for ever.
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        // writeFile writes the bytes unwrapped, so a case can break the top element or the
        // encoding itself.
        writeFile(QStringLiteral("broken.xml"), c.bytes);
    }
    fManager->setConfigPath(path);

    // Every broken kind leads to the same state: no configuration element, no handlers and no
    // groups.
    EXPECT_FALSE(fManager->isConfigured());
    EXPECT_EQ(fManager->configElement(), nullptr);
    EXPECT_EQ(fManager->handlerCount(), 0);
    EXPECT_FALSE(old) << "the old handlers went with the old configuration";
    EXPECT_EQ(fManager->groupCount(), 0);
    EXPECT_TRUE(fManager->message().contains(QString::fromUtf8(c.message))) << fManager->message().toStdString();
    // Whatever the cause, the message names the file by its path.
    EXPECT_TRUE(fManager->message().contains(path)) << "names the file";
    // With no configuration, start() has nothing to run.
    EXPECT_EQ(fManager->start(), StpRunResult::NothingToDo) << "nothing to run";
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    ::testing::Values(
        BrokenCase{"NotWellFormed",
                   "<?xml version=\"1.0\"?>\n<setup>\n  <component><handler>scripted</component>\n</setup>\n",
                   "line 3, column"},
        BrokenCase{"Truncated", "<setup><component><handler>scripted</handler></component>", "broken.xml"},
        BrokenCase{"TopElementIsNotSetup", "<install><component/></install>", "\"setup\""},
        BrokenCase{"Directory", "@directory", "broken.xml: Is a directory"},
        BrokenCase{"Pipe", "@pipe", "broken.xml: it is not a regular file"},
        BrokenCase{"UnsupportedEncoding", "<?xml version=\"1.0\" encoding=\"X-NO-SUCH-CODE\"?><setup/>", "encoding"},
        BrokenCase{"LoneSurrogateInUtf16", QByteArray("\xff\xfe<\0s\0\x00\xdc<\0", 10), "line 1, column"},
        BrokenCase{"CutOffUtf16", QByteArray("\xff\xfe<\0s\0/\0>\0x", 9), "line 1, column"},
        BrokenCase{"ExternalEntity",
                   "<?xml version=\"1.0\"?><!DOCTYPE setup [<!ENTITY e SYSTEM \"/etc/passwd\">]><setup>&e;</setup>",
                   "line 1"}),
    [](const auto &test) { return std::string(test.param.label); });

// The size check comes before parsing: the file starts like a configuration but is one byte over
// StpConfig::MaxFileBytes, and the message quotes that limit.
TEST_F(ManagerTest, AFileAboveTheSizeLimitIsNotRead)
{
    const QString path = fWork.filePath(QStringLiteral("huge.xml"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write("<setup>") > 0);
        // resize() grows the file to exactly one byte past the limit. The inner block closes the
        // QFile so the full size is on disk before the manager opens it.
        ASSERT_TRUE(file.resize(StpConfig::MaxFileBytes + 1));
    }
    fManager->setConfigPath(path);
    EXPECT_FALSE(fManager->isConfigured());
    EXPECT_TRUE(fManager->message().contains(QString::number(StpConfig::MaxFileBytes)));
}

// The XML declaration's encoding applies.
struct EncodingCase
{
    const char *label;
    const char *encoding; // written into the declaration; null: none
    const char *codec;    // the bytes are written in this encoding
    // When true the encoder writes a byte order mark before the text.
    bool byteOrderMark;
};

void PrintTo(const EncodingCase &c, std::ostream *out)
{
    *out << c.label;
}

class EncodingTest : public ManagerTest, public ::testing::WithParamInterface<EncodingCase>
{};

// Both a top-level entry and a component's display name carry é and ½. These are encoded
// differently in UTF-8, Latin-1 and UTF-16, so a wrong decoding shows up as a mismatch.
TEST_P(EncodingTest, TextsArriveAsWritten)
{
    const EncodingCase &c = GetParam();
    const QString text = QStringLiteral("Caf\u00e9 \u00bd");
    // Without an encoding the document gets no declaration at all, leaving the reader to its
    // default.
    QString document = c.encoding
                           ? QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(QLatin1String(c.encoding))
                           : QString();
    document += QStringLiteral("<setup><product>%1</product>%2</setup>\n").arg(text, scripted(text));
    // isValid() is false for codec names QStringEncoder does not know; the assertion keeps the
    // test from handing the manager an empty or wrong file.
    QStringEncoder encoder(c.codec, c.byteOrderMark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    ASSERT_TRUE(encoder.isValid());
    // writeFile returns the file's path, which goes straight to setConfigPath.
    fManager->setConfigPath(writeFile(QStringLiteral("setup.xml"), encoder.encode(document)));
    ASSERT_TRUE(fManager->isConfigured()) << fManager->message().toStdString();
    EXPECT_EQ(fManager->readEntry(QStringLiteral("product")), text);
    EXPECT_EQ(displayNames(), QStringList({text}));
}

// The declared name is matched without regard to case. The last case declares UTF-16 but has no
// byte order mark and big-endian bytes, and it must still load with the same texts.
INSTANTIATE_TEST_SUITE_P(Encodings, EncodingTest,
                         ::testing::Values(EncodingCase{"Undeclared", nullptr, "UTF-8", false},
                                           EncodingCase{"Utf8WithMark", "UTF-8", "UTF-8", true},
                                           EncodingCase{"Latin1", "ISO-8859-1", "ISO-8859-1", false},
                                           EncodingCase{"Latin1LowerCase", "iso-8859-1", "ISO-8859-1", false},
                                           EncodingCase{"Utf16WithMark", "UTF-16", "UTF-16LE", true},
                                           EncodingCase{"Utf16BigEndianWithoutMark", "UTF-16", "UTF-16BE", false}),
                         [](const auto &test) { return std::string(test.param.label); });

// What expansion could not fill is said in words: the user never sees a brace placeholder.
TEST_F(ManagerTest, UnknownValuesAreSaidInWords)
{
    // At the start of a sentence {product} becomes "This product", elsewhere "this product".
    // {version} becomes "(version not known yet)" and {install_peak} becomes "(not known yet)".
    // Braces around text with spaces are not a reference and stay, and empty text stays empty.
    const struct
    {
        const char *text;
        const char *shown;
    } cases[] = {
        {"{product} {version} cannot be installed", "This product (version not known yet) cannot be installed"},
        {"Installing {product} {version}", "Installing this product (version not known yet)"},
        {"Free: {install_peak}.", "Free: (not known yet)."},
        {"Kavix Tools 2.0 {not a reference}", "Kavix Tools 2.0 {not a reference}"},
        {"", ""},
    };
    // unknownInWords is static, so it works without any configuration loaded.
    for (const auto &c : cases)
        EXPECT_EQ(TStpManager::unknownInWords(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

// start(): results and which handlers run.
struct RunCase
{
    const char *label;
    const char *components;
    // The integer value of start()'s result. The cases use 0 where something failed or was
    // cancelled, 1 where handlers ran without failure or cancel, and 2 where nothing ran.
    int result;
    // Display names of the handlers that ran, in running order, as TScriptedHandler::runLog()
    // records them.
    QStringList ran;
    int total; // of progressUpdate(0, total)
    StpOutcome outcome;
};

void PrintTo(const RunCase &c, std::ostream *out)
{
    *out << c.label;
}

class RunTest : public ManagerTest, public ::testing::WithParamInterface<RunCase>
{};

TEST_P(RunTest, RunsWhatIsToDoAndAnswersTheResult)
{
    const RunCase &c = GetParam();
    fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"), QString::fromUtf8(c.components)));
    ASSERT_TRUE(fManager->isConfigured()) << fManager->message().toStdString();
    // The spy is made after loading so it sees only the signals of start().
    QSignalSpy progress(fManager.get(), &TStpManager::progressUpdate);

    // Compared as int so the table can list plain numbers.
    EXPECT_EQ(int(fManager->start()), c.result);
    EXPECT_EQ(TScriptedHandler::runLog(), c.ran);
    // Even a run with nothing to do emits at least the opening progressUpdate(0, total).
    ASSERT_GE(progress.size(), 1);
    EXPECT_EQ(progress.first(), QVariantList({0, c.total}));
    EXPECT_EQ(fManager->outcome(), c.outcome);
}

const char kScript[] = "<handler>scripted</handler>";

// In DisabledHandlersWeighButDoNotRun, A (30) runs and disabled B (20) still counts, but C (40,
// status 4) does not, so the total is 30 + 20 = 50. In ProductInstalledSystemComponentNot the
// total is S's 7, although nothing runs. A failure lets later handlers run, while a reboot request
// or the wizard's cancel stops them. A failure outranks both a reboot and a cancel. A component
// without a role is a product, a support component runs only when it tells it is missing and is
// not disabled, and the default kind fails without entering the run log.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunTest,
    ::testing::Values(
        RunCase{"NoComponents", "", 2, {}, 0, StpOutcome::Installed},
        RunCase{"ProductInstalledSystemComponentNot",
                "<component><handler>scripted</handler><display_name>P</display_name><status>4</status><weight>5</"
                "weight></component>"
                "<component><handler>scripted</handler><display_name>S</display_name><role>system</role><weight>7</"
                "weight></component>",
                2,
                {},
                7,
                StpOutcome::Installed},
        RunCase{"ProductNotInstalledSystemComponentInstalled",
                "<component><handler>scripted</handler><display_name>S</display_name><role>system</role><status>4</"
                "status></component>"
                "<component><handler>scripted</handler><display_name>P</display_name><role>product</role></component>",
                1,
                {"P"},
                0,
                StpOutcome::Installed},
        RunCase{"WithoutRoleAComponentIsAProduct",
                "<component><handler>scripted</handler><display_name>A</display_name></component>",
                1,
                {"A"},
                0,
                StpOutcome::Installed},
        RunCase{"OnlySupportComponentsIsNothingToDo",
                "<component><handler>scripted</handler><display_name>A</display_name><role>support</role></component>",
                2,
                {},
                0,
                StpOutcome::Installed},
        RunCase{"AFailureDoesNotStopTheOthers",
                "<component><handler>scripted</handler><display_name>A</display_name><result>fail</result></component>"
                "<component><handler>scripted</handler><display_name>B</display_name></component>",
                0,
                {"A", "B"},
                0,
                StpOutcome::Failed},
        RunCase{"ARebootStopsBeforeTheNextHandler",
                "<component><handler>scripted</handler><display_name>A</display_name><reboot/></component>"
                "<component><handler>scripted</handler><display_name>B</display_name></component>",
                1,
                {"A"},
                0,
                StpOutcome::RebootRequired},
        RunCase{"ARebootAfterAFailure",
                "<component><handler>scripted</handler><display_name>A</display_name><result>fail</result><reboot/></"
                "component>"
                "<component><handler>scripted</handler><display_name>B</display_name></component>",
                0,
                {"A"},
                0,
                StpOutcome::Failed},
        RunCase{"DisabledHandlersWeighButDoNotRun",
                "<component><handler>scripted</handler><display_name>A</display_name><weight>30</weight></component>"
                "<component><handler>scripted</handler><display_name>B</display_name><weight>20</weight><disabled/></"
                "component>"
                "<component><handler>scripted</handler><display_name>C</display_name><weight>40</weight><status>4</"
                "status><role>system</role></component>",
                1,
                {"A"},
                50,
                StpOutcome::Installed},
        RunCase{"ASupportComponentThatTellsItIsMissingRuns",
                "<component><handler>scripted</handler><display_name>P</display_name><status>4</status></component>"
                "<component><handler>scripted</handler><display_name>D</display_name><role>support</role><tells/></"
                "component>",
                1,
                {"D"},
                0,
                StpOutcome::Installed},
        RunCase{"ADisabledMissingComponentLeavesNothingToDo",
                "<component><handler>scripted</handler><display_name>P</display_name><status>4</status></component>"
                "<component><handler>scripted</handler><display_name>D</display_name><role>support</role><tells/>"
                "<disabled/></component>",
                2,
                {},
                0,
                StpOutcome::Installed},
        RunCase{"TheUsersCancelInAnInstallersWindow",
                "<component><handler>scripted</handler><display_name>A</display_name><result>user-cancel</result></"
                "component>"
                "<component><handler>scripted</handler><display_name>B</display_name></component>",
                0,
                {"A", "B"},
                0,
                StpOutcome::Cancelled},
        RunCase{
            "TheWizardsCancel",
            "<component><handler>scripted</handler><display_name>A</display_name><result>cancel</result></component>",
            0,
            {"A"},
            0,
            StpOutcome::Cancelled},
        RunCase{
            "AfterTheWizardsCancelNothingFurtherStarts",
            "<component><handler>scripted</handler><display_name>A</display_name><result>cancel</result></component>"
            "<component><handler>scripted</handler><display_name>B</display_name></component>",
            0,
            {"A"},
            0,
            StpOutcome::Cancelled},
        RunCase{"AFailureBesideACancelIsAFailure",
                "<component><handler>scripted</handler><display_name>A</display_name><result>fail</result></component>"
                "<component><handler>scripted</handler><display_name>B</display_name><result>user-cancel</result></"
                "component>",
                0,
                {"A", "B"},
                0,
                StpOutcome::Failed},
        RunCase{"TheDefaultKindFails",
                "<component><display_name>D</display_name></component>"
                "<component><handler>scripted</handler><display_name>A</display_name></component>",
                0,
                {"A"},
                0,
                StpOutcome::Failed}),
    [](const auto &test) { return std::string(test.param.label); });

// All three scripted handlers end in failure, each in a different way. A warns and then fails, B
// fails quietly, and C sends a fatal message and then fails quietly. The spies on the manager
// count only what the manager relays.
TEST_F(ManagerTest, RelaysTheRunningHandlersSignalsAndOnlyWhileItRuns)
{
    fManager->setConfigPath(writeSetup(
        QStringLiteral("setup.xml"),
        scripted(QStringLiteral("A"), QStringLiteral("<message type=\"1\">note</message><result>fail</result>")) +
            scripted(QStringLiteral("B"), QStringLiteral("<result>quiet-fail</result>")) +
            scripted(QStringLiteral("C"),
                     QStringLiteral("<message type=\"3\">stop</message><result>quiet-fail</result>"))));
    TStpHandler *a = fManager->handlerAt(0);
    TStpHandler *b = fManager->handlerAt(1);
    TStpHandler *c = fManager->handlerAt(2);
    QSignalSpy progress(fManager.get(), &TStpManager::progressUpdate);
    QSignalSpy messages(fManager.get(), &TStpManager::progressMessage);
    QSignalSpy states(fManager.get(), &TStpManager::stateChange);
    QSignalSpy exceptions(fManager.get(), &TStpManager::exceptionMessage);
    QSignalSpy cancels(fManager.get(), &TStpManager::enableCancel);

    // Any one failure makes the whole run Failed.
    EXPECT_EQ(fManager->start(), StpRunResult::Failed);

    EXPECT_EQ(progress.size(), 4); // the total, then one from each handler
    // Index 1 is A's own update, passed on unchanged after the manager's total at index 0.
    EXPECT_EQ(progress.at(1), QVariantList({50, 100}));
    // One progress message per handler; the second comes from B and carries its display name.
    EXPECT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.at(1).first().toString(), QStringLiteral("B"));
    // One enableCancel per handler, the first of them disabling cancel.
    EXPECT_EQ(cancels.size(), 3);
    EXPECT_EQ(cancels.first(), QVariantList({false}));
    // Only A and C sent messages, so there are two exceptions; B's quiet failure adds none.
    ASSERT_EQ(exceptions.size(), 2);
    // The script's type 1 arrives as STP::Warning and type 3 as STP::Fatal, and each relayed
    // exception carries the sending handler as its second argument.
    EXPECT_EQ(exceptions.at(0).at(0).value<STP::eMessageType>(), STP::Warning);
    EXPECT_EQ(exceptions.at(0).at(1).value<TStpHandler *>(), a);
    EXPECT_EQ(exceptions.at(1).at(0).value<STP::eMessageType>(), STP::Fatal);

    // Each handler: installing, then failed - also B, which failed without a word, and C, whose
    // fatal message only recorded the state.
    QList<std::pair<TStpHandler *, STP::eStatus>> seen;
    // Each stateChange carries the status first and the handler second; they are paired
    // handler-first here to match the expected list.
    for (const QVariantList &state : std::as_const(states))
        seen.append({state.at(1).value<TStpHandler *>(), state.at(0).value<STP::eStatus>()});
    EXPECT_EQ(seen, (QList<std::pair<TStpHandler *, STP::eStatus>>{{a, STP::Installing},
                                                                   {a, STP::Failed},
                                                                   {b, STP::Installing},
                                                                   {b, STP::Failed},
                                                                   {c, STP::Installing},
                                                                   {c, STP::Failed}}));
    // C's own state also ended Failed, not only the relayed one.
    EXPECT_EQ(c->state(), STP::Failed);

    // After the run the handlers speak for themselves only.
    emit a->progressUpdate(1, 2);
    emit a->progressMessage(QStringLiteral("late"));
    a->setState(STP::Installed);
    a->reportMessage(STP::Error, QStringLiteral("late"));
    emit a->enableCancel(true);
    EXPECT_EQ(progress.size(), 4);
    EXPECT_EQ(messages.size(), 3);
    EXPECT_EQ(states.size(), 6);
    EXPECT_EQ(exceptions.size(), 2);
    EXPECT_EQ(cancels.size(), 3);
}

// A's script asks to reload other.xml during the run. The run still goes through both A and B of
// the original list, and the first handler object survives.
TEST_F(ManagerTest, TheHandlerListStaysWhileARunLasts)
{
    const QString other = writeSetup(QStringLiteral("other.xml"), scripted(QStringLiteral("other")));
    fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"),
                                       scripted(QStringLiteral("A"), QStringLiteral("<reload>%1</reload>").arg(other)) +
                                           scripted(QStringLiteral("B"))));
    QPointer<TStpHandler> first = fManager->handlerAt(0);

    // Both scripted handlers succeed, so the run as a whole succeeds.
    EXPECT_EQ(fManager->start(), StpRunResult::Succeeded);

    EXPECT_EQ(TScriptedHandler::runLog(), QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(first);
    // After the run the list is still the original one, so the reload request did not take effect
    // afterwards either.
    EXPECT_EQ(displayNames(), QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_FALSE(fManager->isRunning());
    // Once isRunning() is false, loading other.xml directly does replace the list.
    fManager->setConfigPath(other);
    EXPECT_EQ(displayNames(), QStringList({QStringLiteral("other")}));
}

// background(true) asks to hide the window and background(false) to show it. After construction
// the manager treats the window as hidden, so it passes on a request only when it changes that
// state.
TEST_F(ManagerTest, WindowRequestsAfterConstructionPassOnlyAChange)
{
    QSignalSpy requests(fManager.get(), &TStpManager::sigBackground);
    fManager->background(true);
    EXPECT_EQ(requests.size(), 0) << "the window starts hidden";
    fManager->background(false);
    // A repeat of the same request is not passed on again.
    fManager->background(false);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first(), QVariantList({false}));
}

struct WindowCase
{
    const char *label;
    // Whether a real top-level widget is shown while the run starts.
    bool windowShown;
    // Text of the component's background element: "true" asks to hide, "false" to show.
    const char *request;
    // Whether exactly one sigBackground is expected.
    bool passed;
};

void PrintTo(const WindowCase &c, std::ostream *out)
{
    *out << c.label;
}

class WindowTest : public ManagerTest, public ::testing::WithParamInterface<WindowCase>
{};

// A package that shows its own interface asks to hide the window; the request is weighed against
// what the window really is when the run starts.
TEST_P(WindowTest, AHandlersRequestIsWeighedAgainstTheWindowsRealState)
{
    // Cases with the same request differ only in this widget's visibility. A request passes only
    // when it differs from the window's real state, not from the manager's assumed hidden start;
    // hiding a shown window passes, even though it would be no change against that assumption.
    const WindowCase &c = GetParam();
    QWidget window;
    if (c.windowShown)
        window.show();
    fManager->setConfigPath(writeSetup(
        QStringLiteral("setup.xml"),
        scripted(QStringLiteral("A"), QStringLiteral("<background>%1</background>").arg(QLatin1String(c.request)))));
    QSignalSpy requests(fManager.get(), &TStpManager::sigBackground);
    // start()'s result is not checked; only the number of passed requests matters here.
    fManager->start();
    EXPECT_EQ(requests.size(), c.passed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTest,
                         ::testing::Values(WindowCase{"HideAShownWindow", true, "true", true},
                                           WindowCase{"HideAHiddenWindow", false, "true", false},
                                           WindowCase{"ShowAHiddenWindow", false, "false", true},
                                           WindowCase{"ShowAShownWindow", true, "false", false}),
                         [](const auto &test) { return std::string(test.param.label); });

// The post action "moveRegistryValue" against the registry stand-in.
const QString kSourceKey = QStringLiteral("Software\\Kavix\\Larkspan\\2.0\\Setup\\InstallPath");
// kSourceKey equals SOURCE_KEY with {version} filled from the configuration's version 2.0, and
// kDestinationKey equals DESTINATION_KEY. The test therefore creates exactly the keys the expanded
// action names.
const QString kDestinationKey = QStringLiteral("Software\\Kavix\\Mirefold");

struct PostCase
{
    const char *label;
    const char *fields;  // children of "moveRegistryValue"
    bool sourceValue;    // the source key holds "LOCATION"
    bool destinationKey; // the destination key exists
    const char *copied;  // what the destination holds afterwards; null: nothing
};

void PrintTo(const PostCase &c, std::ostream *out)
{
    *out << c.label;
}

class PostActionTest : public ManagerTest, public ::testing::WithParamInterface<PostCase>
{};

TEST_P(PostActionTest, CopiesTheValueOrDoesNothingSilently)
{
    const PostCase &c = GetParam();
    const QString location = QStringLiteral("/opt/kavix/larkspan");
    {
        // The keys are created in an inner block so they are closed before the manager runs the
        // action.
        TRegKey source(HKEY_LOCAL_MACHINE, kSourceKey);
        ASSERT_EQ(source.create(), ERROR_SUCCESS);
        if (c.sourceValue) {
            ASSERT_EQ(source.writeString(QStringLiteral("LOCATION"), location), ERROR_SUCCESS);
        }
        // The 1500-character value LONG is written in every case, and the second action always
        // asks to copy it; no case expects it in the destination.
        ASSERT_EQ(source.writeString(QStringLiteral("LONG"), QString(1500, u'x')), ERROR_SUCCESS);
        if (c.destinationKey) {
            TRegKey destination(HKEY_LOCAL_MACHINE, kDestinationKey);
            ASSERT_EQ(destination.create(), ERROR_SUCCESS);
        }
    }
    // %1 receives the case's fields for the first action, while the second action is fixed. The
    // version element is what {version} in SOURCE_KEY expands to.
    fManager->setConfigPath(writeSetup(
        QStringLiteral("setup.xml"),
        QStringLiteral("<version>2.0</version><post><action><moveRegistryValue>%1</moveRegistryValue></action>"
                       "<action><moveRegistryValue><src>%2</src><dst>%3</dst><value>LONG</value></moveRegistryValue>"
                       "</action></post>")
            .arg(QString::fromUtf8(c.fields), kSourceKey, kDestinationKey)));
    ASSERT_TRUE(fManager->isConfigured()) << fManager->message().toStdString();

    EXPECT_EQ(fManager->start(), StpRunResult::NothingToDo) << "nothing to run; the post action runs all the same";

    TRegKey destination(HKEY_LOCAL_MACHINE, kDestinationKey, KEY_READ);
    // Both names are read into one string in a fixed order. 4096 leaves room for the 1500
    // characters of LONG, so an absent LONG means it was not copied, not that it did not fit.
    QString copied;
    for (const char *name : {"LOCATION", "LONG"}) {
        QString value;
        if (destination.open() == ERROR_SUCCESS &&
            destination.readString(QString::fromLatin1(name), value, 4096) == ERROR_SUCCESS)
            copied += QStringLiteral("%1=%2;").arg(QLatin1String(name), value);
    }
    EXPECT_EQ(copied, c.copied ? QString::fromUtf8(c.copied).replace(QLatin1String("@"), location) : QString());
    // The action never creates a missing destination key, so opening it still fails with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(destination.open(), c.destinationKey ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND) << "never created";
    QString kept;
    TRegKey source(HKEY_LOCAL_MACHINE, kSourceKey, KEY_READ);
    // The source key must still exist after the action.
    ASSERT_EQ(source.open(), ERROR_SUCCESS);
    if (c.sourceValue) {
        // The value is copied, not removed from the source.
        EXPECT_EQ(source.readString(QStringLiteral("LOCATION"), kept, 1024), ERROR_SUCCESS) << "the source stays";
        EXPECT_EQ(kept, location);
    }
}

// String-literal concatenation builds the three children at compile time; an empty argument gives
// an empty element.
#define POST_FIELDS(src, dst, value) "<src>" src "</src><dst>" dst "</dst><value>" value "</value>"
// Written with the {version} reference, which the action expands from the configuration's version.
#define SOURCE_KEY "Software\\Kavix\\Larkspan\\{version}\\Setup\\InstallPath"
#define DESTINATION_KEY "Software\\Kavix\\Mirefold"

// A src marked platform="win32" wins over a plain src, while a src for another platform only
// leaves no source. An empty source, a missing destination field, a missing source key or value,
// or a missing destination key each leave the destination unchanged.
INSTANTIATE_TEST_SUITE_P(
    Fields, PostActionTest,
    ::testing::Values(
        PostCase{"Copied", POST_FIELDS(SOURCE_KEY, DESTINATION_KEY, "LOCATION"), true, true, "LOCATION=@;"},
        PostCase{"DestinationKeyMissing", POST_FIELDS(SOURCE_KEY, DESTINATION_KEY, "LOCATION"), true, false, nullptr},
        PostCase{"SourceValueMissing", POST_FIELDS(SOURCE_KEY, DESTINATION_KEY, "LOCATION"), false, true, nullptr},
        PostCase{"SourceKeyMissing", POST_FIELDS("Software\\Kavix\\Nowhere", DESTINATION_KEY, "LOCATION"), true, true,
                 nullptr},
        PostCase{"EmptySource", POST_FIELDS("", DESTINATION_KEY, "LOCATION"), true, true, nullptr},
        PostCase{"NoDestination", "<src>" SOURCE_KEY "</src><value>LOCATION</value>", true, true, nullptr},
        PostCase{"Win32SourceWins",
                 "<src>Software\\Kavix\\Nowhere</src><src platform=\"win32\">" SOURCE_KEY "</src>"
                 "<dst>" DESTINATION_KEY "</dst><value>LOCATION</value>",
                 true, true, "LOCATION=@;"},
        PostCase{"OtherPlatformOnly",
                 "<src platform=\"macos\">" SOURCE_KEY "</src><dst>" DESTINATION_KEY "</dst><value>LOCATION</value>",
                 true, true, nullptr},
        // Values longer than 1024 characters are not copied.
        PostCase{"OnlyTheFirstActionAndTooLongValues", POST_FIELDS(SOURCE_KEY, DESTINATION_KEY, "LONG"), true, true,
                 nullptr}),
    [](const auto &test) { return std::string(test.param.label); });

// configParam(section, key, default) answers the default without a configuration, for a missing
// key and for a missing section. A key that is present is expanded, so {product} becomes the
// product entry.
TEST_F(ManagerTest, SectionTextsFallBackToTheirDefaults)
{
    EXPECT_EQ(fManager->configParam(QStringLiteral("chooser"), QStringLiteral("heading"), QStringLiteral("def")),
              QStringLiteral("def"))
        << "without configuration";
    fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"),
                                       QStringLiteral("<product>Kavix</product><chooser><heading>Pick {product} parts"
                                                      "</heading></chooser>")));
    EXPECT_EQ(fManager->configParam(QStringLiteral("chooser"), QStringLiteral("heading"), QStringLiteral("def")),
              QStringLiteral("Pick Kavix parts"));
    // A default taken from StpConfig passes through unchanged.
    EXPECT_EQ(
        fManager->configParam(QStringLiteral("chooser"), QStringLiteral("message"), StpConfig::ChooserMessageDefault),
        StpConfig::ChooserMessageDefault);
    EXPECT_EQ(fManager->configParam(QStringLiteral("requirements"), QStringLiteral("heading"), QStringLiteral("def")),
              QStringLiteral("def"));
}

// Locale variants, for the user's locale of each case (one process per case).
struct LocaleCase
{
    const char *label;
    // A name for setUserLocale, with its encoding suffix; the variants below are matched against
    // it.
    const char *locale;
    const char *displayName;
    const char *heading;
};

void PrintTo(const LocaleCase &c, std::ostream *out)
{
    *out << c.label;
}

class LocaleTest : public ManagerTest, public ::testing::WithParamInterface<LocaleCase>
{};

TEST_P(LocaleTest, TheUsersVariantComesFirst)
{
    const LocaleCase &c = GetParam();
    // Set before the configuration is loaded.
    setUserLocale(c.locale);
    fManager->setConfigPath(writeSetup(
        QStringLiteral("setup.xml"),
        QStringLiteral("<product>Kavix</product>"
                       "<component><handler>scripted</handler><display_name>Tools</display_name>"
                       "<locale name=\"ja_JP\"><display_name>{product} \u30c4\u30fc\u30eb</display_name></locale>"
                       "<locale name=\"de_DE\"><description>Werkzeuge</description></locale></component>"
                       "<chooser><heading>Choose</heading><locale name=\"de_DE\"><heading>W\u00e4hlen</heading>"
                       "</locale></chooser>")));
    ASSERT_EQ(fManager->handlerCount(), 1);
    EXPECT_EQ(fManager->handlerAt(0)->displayName(), QString::fromUtf8(c.displayName));
    EXPECT_EQ(fManager->configParam(QStringLiteral("chooser"), QStringLiteral("heading"), QString()),
              QString::fromUtf8(c.heading));
}

// A variant is taken only when its name matches the locale's language and country. ja_JP gets the
// Japanese display name with {product} expanded but keeps the base heading, having no Japanese
// chooser variant. de_DE keeps the base display name, because its variant gives only a
// description, and takes the German heading. ja_US and C match no variant.
INSTANTIATE_TEST_SUITE_P(Locales, LocaleTest,
                         ::testing::Values(LocaleCase{"Japanese", "ja_JP.UTF-8", "Kavix \u30c4\u30fc\u30eb", "Choose"},
                                           LocaleCase{"German", "de_DE.UTF-8", "Tools", "W\u00e4hlen"},
                                           LocaleCase{"JapaneseInTheUnitedStates", "ja_US.UTF-8", "Tools", "Choose"},
                                           LocaleCase{"CLocale", "C", "Tools", "Choose"}),
                         [](const auto &test) { return std::string(test.param.label); });

// The side-bar image of the setup pages.
struct SideBarCase
{
    const char *label;
    const char *sideBar;  // the "sidebar" element's text; null: none
    const char *root;     // the "root" element's text; null: none
    const char *rootPath; // the manager's root path below the work directory; null: empty
    const char *expected; // "@work/..." below the work directory, "@app/..." below the application directory
};

void PrintTo(const SideBarCase &c, std::ostream *out)
{
    *out << c.label;
}

class SideBarTest : public ManagerTest, public ::testing::WithParamInterface<SideBarCase>
{};

TEST_P(SideBarTest, FindsTheImage)
{
    const SideBarCase &c = GetParam();
    // Both candidate files exist, so the cases differ only in what the configuration and the root
    // path say; the file contents do not matter.
    writeFile(QStringLiteral("base/art/side.png"), "png");
    writeFile(QStringLiteral("images/side.png"), "png");
    // The markers become absolute paths: @work the fixture directory, @app noxAppPath().
    const auto expand = [this](const char *text) {
        return QString::fromUtf8(text)
            .replace(QLatin1String("@work"), fWork.path())
            .replace(QLatin1String("@app"), noxAppPath());
    };
    QString body;
    if (c.sideBar)
        body += QStringLiteral("<sidebar>%1</sidebar>").arg(expand(c.sideBar));
    if (c.root)
        body += QStringLiteral("<root>%1</root>").arg(expand(c.root));
    fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"), body));
    // The root path is set after loading and still decides the result, so sideBarImageName()
    // resolves against it when called; a null rootPath leaves it empty.
    fManager->setRootPath(c.rootPath ? fWork.filePath(QString::fromUtf8(c.rootPath)) : QString());
    EXPECT_EQ(fManager->sideBarImageName(), expand(c.expected));
}

// Text that is not a file name, as in the inline case, comes back unchanged, and an absolute path
// is kept. A relative name is found below the root element's text or below the root path, with
// backslashes read as separators. A name found nowhere comes back as written. With no root path at
// all, the name is placed below the application directory.
INSTANTIATE_TEST_SUITE_P(
    Images, SideBarTest,
    ::testing::Values(SideBarCase{"None", nullptr, nullptr, "base", ""},
                      SideBarCase{"InlineImageAsItIs", "PNG:89504e47", "art", "base", "PNG:89504e47"},
                      SideBarCase{"AbsoluteFile", "@work/images/side.png", nullptr, "base", "@work/images/side.png"},
                      SideBarCase{"BelowTheRootText", "side.png", "@work/images", "base", "@work/images/side.png"},
                      SideBarCase{"BelowTheRootPath", "art/side.png", nullptr, "base", "@work/base/art/side.png"},
                      SideBarCase{"BackslashesSeparate", "art\\side.png", nullptr, "base", "@work/base/art/side.png"},
                      SideBarCase{"NotFoundStaysAsWritten", "other.png", "art", "base", "other.png"},
                      SideBarCase{"NoRootAtAllTakesTheApplicationDirectory", "side.png", nullptr, nullptr,
                                  "@app/side.png"}),
    [](const auto &test) { return std::string(test.param.label); });

} // namespace

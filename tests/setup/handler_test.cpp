// The handler base: style and role words, error texts, file parameters, messages, groups and
// pages.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <ostream>

#include "core/noxfile.h"
#include "platform/kernel.h"
#include "setup/stpconfig.h"
#include "setup/stphandler.h"
#include "setup/stpmanager.h"
#include "setupfixture.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginpage.h"
#include "xml/noxxml.h"

namespace {

// A manager with the configuration written from body.
class HandlerTest : public SetupFixture
{
protected:
    // Each call makes a fresh manager on the work directory and drops the previous one, writes
    // body as setup.xml and points the manager at it. The check is EXPECT rather than ASSERT, so a
    // rejected configuration prints the manager's message and the test goes on; callers then
    // assert that the returned handler is non-null. index picks a handler in the order its
    // component appears in body.
    TStpHandler *load(const QString &body, int index = 0)
    {
        fManager = std::make_unique<TStpManager>(fWork.path());
        fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"), body));
        EXPECT_TRUE(fManager->isConfigured()) << fManager->message().toStdString();
        return fManager->handlerAt(index);
    }

    // Tests that look past a single handler, such as groupCount() or handlerPageNames(), read the
    // manager that the last load() made.
    std::unique_ptr<TStpManager> fManager;
};

// One row of a word table: a fragment placed inside a component, and the enum value that the
// handler should derive from it. Code is StpHandlerStyle or StpHandlerRole.
template<typename Code> struct WordCase
{
    // The label also becomes the generated test's name, so it must be a valid test name: letters,
    // digits and underscores only.
    const char *label;
    const char *component; // the component's children
    Code code;
};

// gtest prints a failing parameter with this; printing only the label keeps the output short.
template<typename Code> void PrintTo(const WordCase<Code> &c, std::ostream *out)
{
    *out << c.label;
}

class StyleTest : public HandlerTest, public ::testing::WithParamInterface<WordCase<StpHandlerStyle>>
{};

// The cases below fix the rule. The ui text must match a lower-case word exactly, so "Quiet" and
// "loud" both give Full. The style attribute is read only when the element has no text. With
// neither text nor attribute, or no ui element at all, the style is Full.
TEST_P(StyleTest, FromTheUiTextThenItsStyleAttribute)
{
    TStpHandler *handler =
        load(QStringLiteral("<component>%1</component>").arg(QString::fromUtf8(GetParam().component)));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->style(), GetParam().code);
}

// The name generator turns each label into a test name such as
// Words/StyleTest.FromTheUiTextThenItsStyleAttribute/Quiet.
INSTANTIATE_TEST_SUITE_P(
    Words, StyleTest,
    ::testing::Values(WordCase{"None", "<ui>none</ui>", StpHandlerStyle::None},
                      WordCase{"Full", "<ui>full</ui>", StpHandlerStyle::Full},
                      WordCase{"Quiet", "<ui>quiet</ui>", StpHandlerStyle::Quiet},
                      WordCase{"Silent", "<ui>silent</ui>", StpHandlerStyle::Silent},
                      WordCase{"CapitalLetter", "<ui>Quiet</ui>", StpHandlerStyle::Full},
                      WordCase{"UnknownWord", "<ui>loud</ui>", StpHandlerStyle::Full},
                      WordCase{"Missing", "", StpHandlerStyle::Full},
                      WordCase{"AttributeOfAnEmptyElement", "<ui style=\"silent\"/>", StpHandlerStyle::Silent},
                      WordCase{"TextBeforeAttribute", "<ui style=\"silent\">none</ui>", StpHandlerStyle::None},
                      WordCase{"NeitherTextNorAttribute", "<ui/>", StpHandlerStyle::Full}),
    [](const auto &test) { return std::string(test.param.label); });

class RoleTest : public HandlerTest, public ::testing::WithParamInterface<WordCase<StpHandlerRole>>
{};

// The role comes from the role text only, and the match is case-sensitive. A missing, empty or
// differently spelled role gives Product, so Product is the default here, where the style's
// default is Full.
TEST_P(RoleTest, FromTheRoleText)
{
    TStpHandler *handler =
        load(QStringLiteral("<component>%1</component>").arg(QString::fromUtf8(GetParam().component)));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->role(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Words, RoleTest,
                         ::testing::Values(WordCase{"None", "<role>none</role>", StpHandlerRole::None},
                                           WordCase{"System", "<role>system</role>", StpHandlerRole::System},
                                           WordCase{"Support", "<role>support</role>", StpHandlerRole::Support},
                                           WordCase{"Product", "<role>product</role>", StpHandlerRole::Product},
                                           WordCase{"Missing", "", StpHandlerRole::Product},
                                           WordCase{"Empty", "<role/>", StpHandlerRole::Product},
                                           WordCase{"CapitalLetter", "<role>System</role>", StpHandlerRole::Product}),
                         [](const auto &test) { return std::string(test.param.label); });

// Style and role are taken when the handler is built. Text nodes appended to the elements later
// change what param() returns, but not style() or role().
TEST_F(HandlerTest, StyleAndRoleAreReadOnce)
{
    TStpHandler *handler = load(QStringLiteral("<component><ui>quiet</ui><role>system</role></component>"));
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(handler->style(), StpHandlerStyle::Quiet);
    ASSERT_EQ(handler->role(), StpHandlerRole::System);
    // Changed words in the tree are not read again.
    new TNoxXmlData(handler->element()->find(QStringLiteral("ui")), QStringLiteral("er"));
    new TNoxXmlData(handler->element()->find(QStringLiteral("role")), QStringLiteral("s"));
    ASSERT_EQ(handler->param(QStringLiteral("ui"), QString()), QStringLiteral("quieter"));
    EXPECT_EQ(handler->style(), StpHandlerStyle::Quiet);
    EXPECT_EQ(handler->role(), StpHandlerRole::System);
}

// Error texts: the handler's tables in the order added, then the system's texts, then the
// unknown-code text.
const StpErrorText kFirstTable[] = {
    {1603, QT_TRANSLATE_NOOP("TStpHandler", "A fatal error occurred during installation.")},
    {2, "shadowed by the base table"},
    {0, nullptr},
};
// Both tables end with a zero code and a null text. The same code, 1603, appears in both, so the
// lookup order decides which text is found: the table added first wins.
const StpErrorText kSecondTable[] = {
    {1603, "shadowed by the first table"},
    {1618, "Another installation is already in progress."},
    {0, nullptr},
};

struct ErrorCase
{
    const char *label;
    // The code is unsigned so that 4242424242 fits; it is above the largest int (2147483647) but
    // below 2^32. The unknown-code text prints it in full inside parentheses.
    unsigned int code;
    QString text; // null: the system's text
};

void PrintTo(const ErrorCase &c, std::ostream *out)
{
    *out << c.label;
}

class ErrorTextTest : public HandlerTest, public ::testing::WithParamInterface<ErrorCase>
{};

TEST_P(ErrorTextTest, TablesThenSystemThenUnknown)
{
    TStpHandler *handler = load(QStringLiteral("<component/>"));
    ASSERT_NE(handler, nullptr);
    handler->addErrorTable(kFirstTable);
    // A null table is accepted and does not end the chain: the LaterTable case still finds 1618 in
    // the table added after it.
    handler->addErrorTable(nullptr);
    handler->addErrorTable(kSecondTable);
    const ErrorCase &c = GetParam();
    // System texts are taken from Kernel::errorMessage at run time, so the test does not depend on
    // the platform's wording. The assertion below stops a case from passing by comparing two empty
    // strings.
    const QString expected = c.text.isNull() ? Kernel::errorMessage(c.code) : c.text;
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(handler->errorText(c.code), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTextTest,
    ::testing::Values(ErrorCase{"BaseTable", 2, QStringLiteral("The specified installer could not be found.")},
                      ErrorCase{"FirstTableBeforeLaterOnes", 1603,
                                QStringLiteral("A fatal error occurred during installation.")},
                      ErrorCase{"LaterTable", 1618, QStringLiteral("Another installation is already in progress.")},
                      ErrorCase{"SystemText", 5, QString()},
                      ErrorCase{"Unknown", 4242424242u, QStringLiteral("Unknown error code: (4242424242)")},
                      // Code 0 ends a table; it is never found in one.
                      ErrorCase{"ZeroIsNoTableEntry", 0, QString()}),
    [](const auto &test) { return std::string(test.param.label); });

// findFile: application directory, root path, "root" text, "root" text below the root path.
struct FindCase
{
    const char *label;
    const char *root;     // the configuration's "root" text; null: no "root" element
    const char *name;     // the parameter; "@app" stands for this program's file name
    const char *expected; // below the work directory ("@app": the program; "@abs": the name itself; "": empty)
};

void PrintTo(const FindCase &c, std::ostream *out)
{
    *out << c.label;
}

class FindFileTest : public HandlerTest, public ::testing::WithParamInterface<FindCase>
{};

// The cases show the following. An absolute name comes back unchanged. When a file exists both
// under the root path and under the root text, the root path wins. A root text is used either as
// an absolute directory or below the root path. Backslashes in the name or in the root text split
// directories.
TEST_P(FindFileTest, TakesTheFirstCandidateThatExists)
{
    const FindCase &c = GetParam();
    // The root path is work/base; work/abs is an absolute configured root.
    writeFile(QStringLiteral("base/inroot.msi"), "r");
    writeFile(QStringLiteral("base/both.msi"), "r");
    writeFile(QStringLiteral("base/sub/belowroot.msi"), "s");
    writeFile(QStringLiteral("base/sub/deeper/package.msi"), "d");
    writeFile(QStringLiteral("abs/both.msi"), "a");
    writeFile(QStringLiteral("abs/inabs.msi"), "a");
    QString root;
    if (c.root) {
        root = QString::fromUtf8(c.root);
        // @work lets a case give an absolute root text even though the work directory is only
        // known at run time.
        root.replace(QLatin1String("@work"), fWork.path());
        root = QStringLiteral("<root>%1</root>").arg(root);
    }
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString name = QString::fromUtf8(c.name);
    name.replace(QLatin1String("@app"), program).replace(QLatin1String("@work"), fWork.path());

    TStpHandler *handler = load(root + QStringLiteral("<component/>"));
    ASSERT_NE(handler, nullptr);
    // The root path is set only after the handler exists, so findFile() must use the manager's
    // root path as it is at the time of the call.
    fManager->setRootPath(fWork.filePath(QStringLiteral("base")));

    // Expected markers become full paths: @app becomes the program in the application directory,
    // @abs becomes the name itself, and any other non-empty text becomes a path below the work
    // directory.
    QString expected = QString::fromUtf8(c.expected);
    if (expected == QLatin1String("@app"))
        expected = QDir(noxAppPath()).filePath(program);
    else if (expected == QLatin1String("@abs"))
        expected = name;
    else if (!expected.isEmpty())
        expected = fWork.filePath(expected);
    EXPECT_EQ(handler->findFile(name), expected);
}

// The two missing-file cases differ only in the root element. Without one, the candidate below the
// root path is returned even though no such file exists; with one, the result is empty. An empty
// name gives an empty result even without a root element.
INSTANTIATE_TEST_SUITE_P(
    Candidates, FindFileTest,
    ::testing::Values(FindCase{"ApplicationDirectory", nullptr, "@app", "@app"},
                      FindCase{"AbsoluteNameAsItIs", "sub", "@work/abs/inabs.msi", "@abs"},
                      FindCase{"RootPath", "sub", "inroot.msi", "base/inroot.msi"},
                      FindCase{"RootPathBeforeRootText", "@work/abs", "both.msi", "base/both.msi"},
                      FindCase{"AbsoluteRootText", "@work/abs", "inabs.msi", "abs/inabs.msi"},
                      FindCase{"RootTextBelowRootPath", "sub", "belowroot.msi", "base/sub/belowroot.msi"},
                      FindCase{"BackslashesSeparate", "sub", "deeper\\package.msi", "base/sub/deeper/package.msi"},
                      FindCase{"BackslashesInRootText", "sub\\deeper", "package.msi", "base/sub/deeper/package.msi"},
                      // Without "root" the root-path candidate is the answer, found or not.
                      FindCase{"NoRootElementMissingFile", nullptr, "missing.msi", "base/missing.msi"},
                      FindCase{"RootElementMissingFile", "sub", "missing.msi", ""},
                      FindCase{"EmptyName", nullptr, "", ""}),
    [](const auto &test) { return std::string(test.param.label); });

// Records the order in which a fatal message reaches its listeners and abort().
class RecordingHandler : public TStpHandler
{
public:
    RecordingHandler(TNoxXmlElement *component, TStpManager *manager, QStringList *log)
        : TStpHandler(component, manager, "recording"), fLog(log)
    {
        // The slot is connected in the constructor and is called directly, so each
        // exceptionMessage is logged at the moment it is emitted. The log records the type as a
        // number and whether the handler passed in is this one (1 for true).
        connect(this, &TStpHandler::exceptionMessage, this, [this](STP::eMessageType type, TStpHandler *handler) {
            fLog->append(QStringLiteral("message %1 %2").arg(int(type)).arg(handler == this));
        });
    }
    // The override logs only when abort() is reached. It then calls the base, which emits aborting
    // and records the Failed state that the test checks.
    void abort() override
    {
        fLog->append(QStringLiteral("abort"));
        TStpHandler::abort();
    }

private:
    QStringList *fLog;
};

TEST_F(HandlerTest, AFatalMessageIsReportedBeforeTheHandlerAborts)
{
    // The handler is built by hand rather than by load(), on a parentless component element, so
    // that the recording subclass can be used.
    TStpManager manager(fWork.path());
    TNoxXmlElement component(nullptr, QStringLiteral("component"));
    QStringList log;
    RecordingHandler handler(&component, &manager, &log);
    QSignalSpy aborting(&handler, &TStpHandler::aborting);
    QSignalSpy states(&handler, &TStpHandler::stateChange);

    // Warnings and errors reach the listeners but do not abort; the log shows types 1 and 2.
    handler.reportMessage(STP::Warning, QStringLiteral("careful"));
    handler.reportMessage(STP::Error, QStringLiteral("wrong"));
    EXPECT_EQ(log, QStringList({QStringLiteral("message 1 1"), QStringLiteral("message 2 1")}));
    EXPECT_FALSE(handler.isAborted());

    // A fatal message is emitted to the listeners first, then stored as the handler's message, and
    // only then is abort() called; "message 3 1" comes before "abort" in the log.
    handler.reportMessage(STP::Fatal, QStringLiteral("stop"));
    EXPECT_EQ(log.mid(2), QStringList({QStringLiteral("message 3 1"), QStringLiteral("abort")}));
    EXPECT_EQ(handler.message(), QStringLiteral("stop"));
    EXPECT_TRUE(handler.isAborted());
    EXPECT_EQ(aborting.size(), 1);
    EXPECT_EQ(handler.state(), STP::Failed);
    EXPECT_EQ(states.size(), 0) << "abort() records the state without announcing it";
}

// Only a group element directly under the component counts, even an empty one. A group nested
// inside a locale element does not. The manager's groupCount() agrees with the two handlers that
// report a group.
TEST_F(HandlerTest, GroupsAreChildElementsOfTheComponentItself)
{
    load(QStringLiteral("<component><group>docs</group></component>"
                        "<component><group/></component>"
                        "<component><locale name=\"en_US\"><group>docs</group></locale></component>"
                        "<component/>"));
    std::vector<bool> groups;
    for (int i = 0; i < fManager->handlerCount(); ++i)
        groups.push_back(fManager->handlerAt(i)->hasGroup());
    EXPECT_EQ(groups, std::vector<bool>({true, true, false, false}));
    EXPECT_EQ(fManager->groupCount(), 2);
}

TEST_F(HandlerTest, AddedPagesGoToTheEndOfTheActionAndIntoThePageNames)
{
    TStpHandler *handler = load(QStringLiteral("<component/><component/>"));
    TStpHandler *second = fManager->handlerAt(1);
    // The pages are created as children of the action, but only first is added directly. That
    // shows pages from handlers are appended after the pages the action already has.
    TNoxPlugin plugin(nullptr, 0, QStringLiteral("Pages"));
    TNoxPluginAction action(&plugin, QStringLiteral("task"));
    auto *first = new TNoxPluginPage(&action, QStringLiteral("first"), QString());
    action.addPage(first);
    auto *intro = new TNoxPluginPage(&action, QStringLiteral("intro"), QString());
    auto *destination = new TNoxPluginPage(&action, QStringLiteral("destination"), QString());
    auto *extra = new TNoxPluginPage(&action, QStringLiteral("extra"), QString());

    handler->addPage(&action, intro);
    handler->addPage(&action, destination);
    second->addPage(&action, extra);
    // A null page is ignored: it is neither added to the action nor named in pageNames().
    handler->addPage(&action, nullptr);

    ASSERT_EQ(action.pages(), QList<TNoxPluginPage *>({first, intro, destination, extra}));
    // pageNames() holds one handler's pages in the order they were added. handlerPageNames() joins
    // those of every handler, here intro and destination from the first handler, then extra from
    // the second.
    EXPECT_EQ(handler->pageNames(), QStringList({QStringLiteral("intro"), QStringLiteral("destination")}));
    EXPECT_EQ(fManager->handlerPageNames(),
              QStringList({QStringLiteral("intro"), QStringLiteral("destination"), QStringLiteral("extra")}));
}

// A component with no handler element gets the default kind, named "default". It reports
// NotInstalled and a weight of 0, so it adds nothing to the total progress. setup() and remove()
// both return false. Its display name still comes from the configuration, and its description is
// empty when none is given.
TEST_F(HandlerTest, TheDefaultKindFailsAndTakesNoShareOfTheProgress)
{
    TStpHandler *handler = load(QStringLiteral("<component><display_name>Plain</display_name></component>"));
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->objectName(), QStringLiteral("default"));
    EXPECT_EQ(handler->status(), STP::NotInstalled);
    EXPECT_EQ(handler->weight(), 0);
    EXPECT_FALSE(handler->setup());
    EXPECT_FALSE(handler->remove());
    EXPECT_EQ(handler->displayName(), QStringLiteral("Plain"));
    EXPECT_EQ(handler->description(), QString());
}

} // namespace

// The "msi" handler: its answers to the installer's messages and its progress arithmetic, fed to
// the callback directly; then the installer service's sample packages installed, cancelled,
// failed, restarted and patched through the real handler and manager, below a target root and in
// a registry of the test's own.
#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <glib.h>

#include <QSignalSpy>
#include <QTimer>
#include <memory>
#include <optional>
#include <ostream>

#include "platform/kernel.h"
#include "installer/msitestsupport.h"
#include "setup/stpmanager.h"
#include "setup/stpmsihandler.h"
#include "setupfixture.h"

using namespace MsiTest;

namespace {

// Fixture for every test here: each test gets a target root below its work folder, passed to the
// code under test through NOX_INSTALL_ROOT, and a manager built by load() from a written setup
// file. Installed files are looked up under that root, and a failed or cancelled run is checked by
// the root not existing at all.
class MsiHandlerTest : public SetupFixture
{
protected:
    void SetUp() override
    {
        SetupFixture::SetUp();
        // Only the path is made here, not a folder, so QFileInfo::exists(fRoot) stays false unless
        // an installation writes below it.
        fRoot = fWork.filePath(QStringLiteral("drive"));
        setEnvironment("NOX_INSTALL_ROOT", fRoot.toUtf8());
    }

    // A manager whose configuration holds the components; the first one's handler.
    TStpMsiHandler *load(const QString &components)
    {
        // Each call replaces fManager, so a handler returned by an earlier call belongs to a
        // manager that is gone and must not be used after the next load().
        fManager = std::make_unique<TStpManager>(fWork.path());
        fManager->setConfigPath(writeSetup(QStringLiteral("setup.xml"), components));
        // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
        // returning void; every caller asserts the returned pointer instead.
        EXPECT_TRUE(fManager->isConfigured()) << fManager->message().toStdString();
        // qobject_cast gives null when the first configured handler is not an msi one, and the
        // EXPECT below reports it.
        auto *handler = qobject_cast<TStpMsiHandler *>(fManager->handlerAt(0));
        EXPECT_NE(handler, nullptr);
        return handler;
    }

    // An "msi" component without the installer's own interface.
    static QString package(const QString &installer, const QString &more = QString())
    {
        // Only the installer path is escaped for the XML text; more is inserted as it is, so
        // callers pass whole elements and escape their own values, as the write-failure test does
        // with its blocker path.
        return QStringLiteral("<component><handler>msi</handler><display_name>Sample</display_name><ui>none</ui>"
                              "<installer>%1</installer>%2</component>")
            .arg(installer.toHtmlEscaped(), more);
    }

    // The sample installed through the service itself.
    static UINT installDirectly(const QString &version)
    {
        // Sets the service's UI level to none so the direct install shows no dialog; the result is
        // the service's error code, 0 on success, which callers assert.
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        return MsiInstallProductW(w(samplePackage(version)), nullptr);
    }

    // Joins with a forward slash, so relative takes the same form, e.g. "Program Files/Kavix
    // Sample/readme.txt".
    QString path(const QString &relative) const { return fRoot + u'/' + relative; }

    // True only when the product record reads with ERROR_SUCCESS; any other result counts as not
    // registered.
    static bool recorded()
    {
        MsiProductRecord record;
        return MsiProducts::read(kProductCode, &record) == ERROR_SUCCESS;
    }

    QString fRoot;
    std::unique_ptr<TStpManager> fManager;
};

// The severities that exceptionMessage() carried, in order.
QList<STP::eMessageType> severities(const QSignalSpy &spy)
{
    // Argument 0 of each emission, in emission order; an empty spy gives an empty list.
    QList<STP::eMessageType> found;
    for (const QVariantList &arguments : spy)
        found.append(arguments.at(0).value<STP::eMessageType>());
    return found;
}

// Each progressUpdate emission as (position, total), arguments 0 and 1; after a reset to a total
// of 500 the first pair is (0, 500).
QList<std::pair<int, int>> positions(const QSignalSpy &spy)
{
    QList<std::pair<int, int>> found;
    for (const QVariantList &arguments : spy)
        found.append({arguments.at(0).toInt(), arguments.at(1).toInt()});
    return found;
}

// The handler goes in as the callback's context pointer and the QString's UTF-16 buffer as the
// message; the caller holds text, so the buffer outlives the call.
int send(TStpMsiHandler *handler, unsigned int type, const QString &text)
{
    return TStpMsiHandler::externalUiHandler(handler, type, reinterpret_cast<const char16_t *>(text.utf16()));
}

// ---- Messages fed to the callback -------------------------------------------------------------

// The package library's warnings stay off the user's terminal unless the trace is switched on.
TEST_F(MsiHandlerTest, PackageLibraryWarningsShowOnlyWhileTracing)
{
    // Registered once before the loop; each pass sets the filter, captures stderr around one glib
    // warning and checks that the text appears exactly when tracing is on.
    registerMsiHandler();
    for (const bool tracing : {false, true}) {
        SCOPED_TRACE(tracing ? "tracing" : "not tracing");
        QLoggingCategory::setFilterRules(tracing ? QStringLiteral("kavix.trace.debug=true") : QString());
        testing::internal::CaptureStderr();
        g_warning("Couldn't find id for Property");
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown.find("Couldn't find id for Property") != std::string::npos, tracing) << shown;
    }
    // Restores the default rules so the trace category does not stay on for later tests.
    QLoggingCategory::setFilterRules(QString());
}

TEST_F(MsiHandlerTest, DispatchesEachMessageKind)
{
    // kind is the top byte of the message type, answer the callback's expected return, reported
    // the severity of the one exceptionMessage expected, or none.
    struct Row
    {
        unsigned int kind;
        int answer;
        std::optional<STP::eMessageType> reported;
    };
    // Kinds 0, 1 and 2 are reported as fatal, error and warning; 5, 6, 15 and the out-of-range 255
    // are answered 0; every other listed kind is answered IDOK without a report.
    const Row rows[] = {
        {0, IDOK, STP::Fatal},
        {1, IDOK, STP::Error},
        {2, IDOK, STP::Warning},
        {3, IDOK, {}},
        {4, IDOK, {}},
        {5, 0, {}},
        {6, 0, {}},
        {7, IDOK, {}},
        {8, IDOK, {}},
        {9, IDOK, {}},
        {10, IDOK, {}},
        {11, IDOK, {}},
        {12, IDOK, {}},
        {13, IDOK, {}},
        {14, IDOK, {}},
        {15, 0, {}},
        {255, 0, {}},
    };
    TStpMsiHandler *handler = load(package(QStringLiteral("none.msi")));
    ASSERT_NE(handler, nullptr);
    QSignalSpy reports(handler, &TStpHandler::exceptionMessage);
    QSignalSpy aborting(handler, &TStpHandler::aborting);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        const QString text = QStringLiteral("message of kind %1").arg(row.kind);
        // Cleared per row so each row sees only its own emission.
        reports.clear();
        // The low bytes carry dialog flags, which do not change the dispatch.
        EXPECT_EQ(send(handler, (row.kind << 24) | 0x34, text), row.answer);
        if (row.reported) {
            EXPECT_EQ(severities(reports), QList<STP::eMessageType>{*row.reported});
            // A reported text also becomes the handler's message(), unchanged.
            EXPECT_EQ(handler->message(), text);
        } else {
            EXPECT_TRUE(reports.isEmpty());
        }
    }
    // A fatal exit of the installer does not abort the handler: the installer ends on its own.
    EXPECT_TRUE(aborting.isEmpty());
    EXPECT_FALSE(handler->isAborted());
    // With no handler as context the callback answers 0; with a handler but no text it still
    // answers IDOK.
    EXPECT_EQ(TStpMsiHandler::externalUiHandler(nullptr, INSTALLMESSAGE_PROGRESS, u"1: 2 2: 1"), 0);
    EXPECT_EQ(TStpMsiHandler::externalUiHandler(handler, INSTALLMESSAGE_PROGRESS, nullptr), IDOK);
}

TEST_F(MsiHandlerTest, WithACancelPendingOnlyProgressMessagesAnswerCancel)
{
    TStpMsiHandler *handler = load(package(QStringLiteral("none.msi")));
    ASSERT_NE(handler, nullptr);
    // The cancel is requested before any message arrives. The progress texts include an empty and
    // an unparsable one, so the IDCANCEL answer does not depend on the fields parsing, while
    // action-start, action-data, info and user messages are still answered IDOK.
    fManager->cancel();
    for (const char16_t *text : {u"1: 0 2: 100 3: 0 4: 0", u"1: 2 2: 10", u"1: 7 7: 1", u"", u"not a number"})
        EXPECT_EQ(send(handler, INSTALLMESSAGE_PROGRESS, QString::fromUtf16(text)), IDCANCEL);
    for (UINT type : {INSTALLMESSAGE_ACTIONSTART, INSTALLMESSAGE_ACTIONDATA, INSTALLMESSAGE_INFO, INSTALLMESSAGE_USER})
        EXPECT_EQ(send(handler, type, QStringLiteral("text")), IDOK);
}

// A scripted run of progress (kind 10) and action-data (kind 9) messages and the bar that each one
// shows; a fresh handler starts as after a reset of setup(): forward, total 100, position 0.
struct ProgressStep
{
    // P or D below; no other type is used by these cases.
    UINT type;
    // "n: value" pairs in any order and spacing; per the cases, a repeated field keeps its last
    // value, a value that is no number counts as 0, and a field numbered 0 or 7 makes the whole
    // message ignored, as does an empty or blank text.
    const char *text;
    // The progressUpdate emissions of this one step as (position, total); empty when the step
    // shows nothing.
    QList<std::pair<int, int>> shown;
};

struct ProgressCase
{
    const char *label;
    QList<ProgressStep> steps;
};

// Lets gtest print a parameter by its label instead of its bytes.
void PrintTo(const ProgressCase &c, std::ostream *out)
{
    *out << c.label;
}

// Short names keep each scripted step on one line.
constexpr UINT P = INSTALLMESSAGE_PROGRESS;
constexpr UINT D = INSTALLMESSAGE_ACTIONDATA;

class ProgressTest : public MsiHandlerTest, public ::testing::WithParamInterface<ProgressCase>
{};

TEST_P(ProgressTest, ShowsTheBar)
{
    TStpMsiHandler *handler = load(package(QStringLiteral("none.msi")));
    ASSERT_NE(handler, nullptr);
    QSignalSpy bar(handler, &TStpHandler::progressUpdate);
    int number = 0;
    for (const ProgressStep &step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++number << ": " << step.text);
        // Cleared per step so each step is compared only with its own emissions.
        bar.clear();
        // Every scripted message is answered IDOK, whether it moves the bar or not.
        EXPECT_EQ(send(handler, step.type, QString::fromUtf8(step.text)), IDOK);
        EXPECT_EQ(positions(bar), step.shown);
    }
}

// Field 1 picks the kind. Kind 0 resets: the total comes from field 2, and field 3 set runs
// backward from full; after a reset with field 4 set, the next reset shows full once, (800, 800).
// Kind 2 adds field 2 forward or subtracts it backward: 40 then 960 of 1000 reach (1000, 1000),
// and backward 100 less 40 shows 60. Kind 1 with field 3 set makes each action-data message step
// by field 2, 5 then 10; with field 3 zero they stop. Kind 3 adds to the total, 100 + 50 = 150.
// Zero totals show no report; sums stop at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Messages, ProgressTest,
    ::testing::Values(
        ProgressCase{"ScriptGenerationEndsFull",
                     {{P, "1: 0 2: 500 3: 0 4: 1", {{0, 500}}},
                      {P, "1: 0 2: 800 3: 0 4: 0", {{800, 800}}},
                      {P, "1: 0 2: 50 3: 0 4: 0", {{0, 50}}}}},
        ProgressCase{"ForwardReports",
                     {{P, "1: 0 2: 1000 3: 0 4: 0", {{0, 1000}}},
                      {P, "1: 2 2: 40", {{40, 1000}}},
                      {P, "1: 2 2: 960", {{1000, 1000}}}}},
        ProgressCase{"BackwardReportLowers", {{P, "1: 0 2: 100 3: 1", {{100, 100}}}, {P, "1: 2 2: 40", {{60, 100}}}}},
        ProgressCase{"ActionDataStepsWhileAsked",
                     {{P, "1: 0 2: 100 3: 0 4: 0", {{0, 100}}},
                      {D, "File: a", {}},
                      {P, "1: 1 2: 5 3: 1", {}},
                      {D, "File: b", {{5, 100}}},
                      {D, "File: c", {{10, 100}}},
                      {P, "1: 1 2: 5 3: 0", {}},
                      {D, "File: d", {}}}},
        ProgressCase{"ActionDataStepsBackward",
                     {{P, "1: 0 2: 100 3: 1", {{100, 100}}}, {P, "1: 1 2: 5 3: 1", {}}, {D, "File: a", {{95, 100}}}}},
        ProgressCase{"NoReportWhileTheTotalIsZero", {{P, "1: 0 2: 0 3: 0", {{0, 0}}}, {P, "1: 2 2: 40", {}}}},
        ProgressCase{
            "TotalAddition",
            {{P, "1: 0 2: 100 3: 0 4: 0", {{0, 100}}}, {P, "1: 3 2: 50", {{0, 150}}}, {P, "1: 2 2: 20", {{20, 150}}}}},
        ProgressCase{"OtherKindShowsTheBarAsItIs", {{P, "1: 2 2: 30", {{30, 100}}}, {P, "1: 9 2: 5", {{30, 100}}}}},
        ProgressCase{"OtherFieldsMakeTheMessageIgnored",
                     {{P, "1: 2 7: 40", {}}, {P, "1: 2 0: 40", {}}, {P, "", {}}, {P, " \t ", {}}}},
        ProgressCase{"FieldsInAnyOrderMissingOnesZero",
                     {{P, "2: 300 1: 0", {{0, 300}}},
                      {P, "\t1:  2\n 2:   25 ", {{25, 300}}},
                      {P, "1: 2 2: many", {{25, 300}}},
                      {P, "2: 10 1: 2 2: 5", {{30, 300}}}}},
        ProgressCase{"SaturatesInsteadOfOverflowing",
                     {{P, "1: 0 2: 2147483647 3: 0", {{0, 2147483647}}},
                      {P, "1: 2 2: 2147483647", {{2147483647, 2147483647}}},
                      {P, "1: 2 2: 1", {{2147483647, 2147483647}}},
                      {P, "1: 3 2: 1", {{2147483647, 2147483647}}}}}),
    [](const auto &test) { return std::string(test.param.label); });

// ---- Real packages ----------------------------------------------------------------------------

TEST_F(MsiHandlerTest, InstallsWithAProgressBarThatEndsFullAndCloseEnabled)
{
    TStpMsiHandler *handler = load(package(samplePackage("1.0")));
    ASSERT_NE(handler, nullptr);
    // Before the run the product is not registered, and the component's weight is 100.
    EXPECT_EQ(handler->status(), STP::NotInstalled);
    EXPECT_EQ(handler->weight(), 100);

    QSignalSpy bar(handler, &TStpHandler::progressUpdate);
    QSignalSpy reports(fManager.get(), &TStpManager::exceptionMessage);
    QSignalSpy cancels(fManager.get(), &TStpManager::enableCancel);
    QSignalSpy windows(handler, &TStpHandler::background);
    // closeEnabled follows the last enableCancel value; progressWhileDisabled counts bar updates
    // emitted while Close was off, so 0 means every update fell inside the enabled span.
    bool closeEnabled = false;
    int progressWhileDisabled = 0;
    QObject::connect(fManager.get(), &TStpManager::enableCancel, [&closeEnabled](bool on) { closeEnabled = on; });
    QObject::connect(handler, &TStpHandler::progressUpdate, [&] { progressWhileDisabled += closeEnabled ? 0 : 1; });

    // start() returns the run's result only after the run, so everything below reads the final
    // state.
    EXPECT_EQ(fManager->start(), StpRunResult::Succeeded);

    EXPECT_EQ(handler->state(), STP::Installed);
    EXPECT_EQ(handler->status(), STP::Installed);
    EXPECT_TRUE(recorded());
    for (const auto &[relative, source] : kSampleFiles)
        EXPECT_EQ(readBytes(path(relative)), sourceBytes("1.0", source)) << relative.toStdString();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_FALSE(fManager->needReboot());
    // With the none style the handler signals background once, with false; the full-style test
    // sees true instead.
    EXPECT_EQ(windows, (QList<QVariantList>{{false}}));

    // Close: disabled by the manager, enabled while the package installs, disabled after.
    EXPECT_EQ(cancels, (QList<QVariantList>{{false}, {true}, {false}}));
    EXPECT_EQ(progressWhileDisabled, 0);

    // One bar from the installer's reset on, never moving back, ending full.
    const QList<std::pair<int, int>> shown = positions(bar);
    // At least the reset and one later update.
    ASSERT_GE(shown.size(), 2);
    // The reset sets the total that every later update must carry.
    const int total = shown.first().second;
    EXPECT_EQ(shown.first(), std::make_pair(0, total));
    EXPECT_GT(total, 0);
    for (qsizetype i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].second, total);
        EXPECT_GE(shown[i].first, shown[i - 1].first);
    }
    EXPECT_EQ(shown.last(), std::make_pair(total, total));

    // Installed now: a second run has nothing to do.
    EXPECT_EQ(fManager->start(), StpRunResult::NothingToDo);
}

TEST_F(MsiHandlerTest, CancelOnTheFirstProgressMessageLeavesNothingBehind)
{
    TStpMsiHandler *handler = load(package(samplePackage("1.0")));
    ASSERT_NE(handler, nullptr);
    QSignalSpy bar(handler, &TStpHandler::progressUpdate);
    QSignalSpy reports(handler, &TStpHandler::exceptionMessage);
    // The reset is the first bar update, so the cancel is pending before the installer's next
    // progress message, which the handler answers with IDCANCEL; hence one shown update.
    QObject::connect(handler, &TStpHandler::progressUpdate, fManager.get(), &TStpManager::cancel);

    EXPECT_EQ(fManager->start(), StpRunResult::Failed);

    EXPECT_EQ(bar.size(), 1) << "only the reset was shown";
    EXPECT_EQ(handler->state(), STP::Failed);
    // The installer's user-exit text arrives as a single fatal report.
    EXPECT_EQ(severities(reports), QList<STP::eMessageType>{STP::Fatal});
    EXPECT_EQ(handler->message(),
              QStringLiteral("You have chosen to terminate the installation. Please click 'Done' to exit Setup."));
    // The package is rolled back: no root folder and no product record remain.
    EXPECT_FALSE(QFileInfo::exists(fRoot));
    EXPECT_FALSE(recorded());
    EXPECT_EQ(handler->status(), STP::NotInstalled);
}

// The user's click on the enabled Close, delivered through the events that run while the package
// installs, cancels it.
TEST_F(MsiHandlerTest, CloseClickedDuringTheInstallationCancelsIt)
{
    TStpMsiHandler *handler = load(package(samplePackage("1.0")));
    ASSERT_NE(handler, nullptr);
    // The cancel is queued with a zero-delay timer rather than called in the slot, so it reaches
    // the manager only through events processed while the package installs; a direct call would
    // run inside the enableCancel emission itself.
    QObject::connect(fManager.get(), &TStpManager::enableCancel, fManager.get(), [this](bool on) {
        if (on)
            QTimer::singleShot(0, fManager.get(), &TStpManager::cancel);
    });

    EXPECT_EQ(fManager->start(), StpRunResult::Failed);

    EXPECT_EQ(handler->state(), STP::Failed);
    // The message equals the handler's text for ERROR_INSTALL_USEREXIT.
    EXPECT_EQ(handler->message(), handler->errorText(ERROR_INSTALL_USEREXIT));
    EXPECT_FALSE(QFileInfo::exists(fRoot));
    EXPECT_FALSE(recorded());
}

TEST_F(MsiHandlerTest, AWriteFailureFailsWithTheInstallersTexts)
{
    // A plain file where TARGETDIR needs a folder: sub cannot be created below it, so writing
    // fails.
    const QString blocker = writeFile(QStringLiteral("a file"), "not a folder");
    TStpMsiHandler *handler =
        load(package(samplePackage("1.0"),
                     QStringLiteral("<command_line>TARGETDIR=\"%1/sub\"</command_line>").arg(blocker.toHtmlEscaped())));
    ASSERT_NE(handler, nullptr);
    QSignalSpy reports(handler, &TStpHandler::exceptionMessage);

    EXPECT_EQ(fManager->start(), StpRunResult::Failed);

    EXPECT_EQ(handler->state(), STP::Failed);
    // The installer's own error, then the result's text from the system's table.
    EXPECT_EQ(severities(reports), (QList<STP::eMessageType>{STP::Error, STP::Fatal}));
    EXPECT_EQ(handler->message(), QStringLiteral("Fatal error during installation."));
    EXPECT_EQ(handler->message(), Kernel::errorMessage(ERROR_INSTALL_FAILURE));
    // The blocking file keeps its bytes.
    EXPECT_EQ(readBytes(blocker), QByteArray("not a folder"));
    EXPECT_FALSE(recorded());
    EXPECT_FALSE(QFileInfo::exists(fRoot));
}

TEST_F(MsiHandlerTest, ARestartRequestInstallsAndAsksForTheReboot)
{
    // REBOOT=Force makes the package ask for a restart; the scripted component after it shows
    // whether the run goes on.
    TStpMsiHandler *handler =
        load(package(samplePackage("2.0"), QStringLiteral("<command_line>REBOOT=Force</command_line>")) +
             QStringLiteral("<component><handler>scripted</handler><display_name>next</display_name></component>"));
    ASSERT_NE(handler, nullptr);
    QSignalSpy reports(handler, &TStpHandler::exceptionMessage);

    EXPECT_EQ(fManager->start(), StpRunResult::Succeeded);

    EXPECT_EQ(handler->state(), STP::Installed);
    EXPECT_EQ(handler->status(), STP::Installed);
    // The run still succeeds, with the reboot flag raised on the manager and one warning report.
    EXPECT_TRUE(fManager->needReboot());
    EXPECT_EQ(severities(reports), QList<STP::eMessageType>{STP::Warning});
    EXPECT_EQ(handler->message(), QStringLiteral("A restart is required to complete the install."));
    // Version 2.0's bytes are in place under the root.
    EXPECT_EQ(readBytes(path(kSampleFiles.first().first)), sourceBytes("2.0", kSampleFiles.first().second));
    EXPECT_TRUE(TScriptedHandler::runLog().isEmpty()) << "the run stops for the restart";
}

TEST_F(MsiHandlerTest, APatchNeedsItsProductAndThenReplacesItsFiles)
{
    // A patch component: status stays NotInstalled while its product is missing, and also while
    // the product lacks the patch.
    TStpMsiHandler *handler =
        load(package(fixture(QStringLiteral("sample.msp")), QStringLiteral("<type>patch</type>")));
    ASSERT_NE(handler, nullptr);
    QSignalSpy reports(handler, &TStpHandler::exceptionMessage);
    EXPECT_EQ(handler->status(), STP::NotInstalled);

    // The first run, with no product installed, fails and writes nothing under the root.
    EXPECT_EQ(fManager->start(), StpRunResult::Failed);
    EXPECT_EQ(handler->state(), STP::Failed);
    // The service says why as an error, then the handler reports its result's text.
    EXPECT_EQ(severities(reports), (QList<STP::eMessageType>{STP::Error, STP::Fatal}));
    EXPECT_EQ(handler->message(), QStringLiteral("Windows installer could not find an installed product to patch."));
    EXPECT_FALSE(QFileInfo::exists(fRoot));

    // The product is installed outside the manager, without the patch.
    ASSERT_EQ(installDirectly("1.0"), 0u);
    EXPECT_EQ(handler->status(), STP::NotInstalled) << "the product without the patch";
    reports.clear();
    QSignalSpy bar(handler, &TStpHandler::progressUpdate);
    EXPECT_EQ(fManager->start(), StpRunResult::Succeeded);
    EXPECT_EQ(handler->state(), STP::Installed);
    EXPECT_TRUE(reports.isEmpty());
    // Files the patch carries take its bytes; large.bin, which it leaves alone, keeps version
    // 1.0's.
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/readme.txt")), sourceBytes("patch", "readme.txt"));
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/bin/extra.dat")), sourceBytes("patch", "extra.dat"));
    EXPECT_EQ(readBytes(path("Program Files/Kavix Sample/data/large.bin")), sourceBytes("1.0", "large.bin"));
    MsiProductRecord record;
    ASSERT_EQ(MsiProducts::read(kProductCode, &record), ERROR_SUCCESS);
    // The product's record lists exactly this patch code.
    EXPECT_EQ(record.patches, QStringList{kPatchCode});
    ASSERT_FALSE(bar.isEmpty());
    // The last update is full, with position equal to total.
    EXPECT_EQ(bar.last().at(0), bar.last().at(1));

    // Applied, the patch is installed: a second run has nothing to do.
    EXPECT_EQ(handler->status(), STP::Installed);
    bar.clear();
    EXPECT_EQ(fManager->start(), StpRunResult::NothingToDo);
    EXPECT_TRUE(bar.isEmpty()) << "the patch did not run again";
}

// Results that fail the component, each with its text as a fatal message.
struct FailureCase
{
    // Shown in test names and failure traces.
    const char *label;
    bool installFirst; // the sample 1.0 is installed before
    // Empty: the package path is a missing.msi that is never written.
    const char *version;
    // The result code; errorText() for it must give the expected text in every case.
    UINT code;
    QString text; // null: the system's text
    // The fatal message when it is not the result's text: "%1" stands for the package's path.
    const char *named = nullptr;
    const char *contents = nullptr; // the package's bytes in place of a sample package
};

void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.label;
}

class FailureTest : public MsiHandlerTest, public ::testing::WithParamInterface<FailureCase>
{};

TEST_P(FailureTest, FailsWithTheResultsText)
{
    const FailureCase &c = GetParam();
    // Installed directly before the handler is built, so the run meets an existing version.
    if (c.installFirst) {
        ASSERT_EQ(installDirectly("1.0"), 0u);
    }
    QString installer =
        QString::fromUtf8(c.version).isEmpty() ? fWork.filePath("missing.msi") : samplePackage(c.version);
    // contents replaces the path chosen above with a file holding those bytes.
    if (c.contents) {
        installer = fWork.filePath("not-a-package.msi");
        QFile file(installer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
    }
    TStpMsiHandler *handler = load(package(installer));
    ASSERT_NE(handler, nullptr);
    QSignalSpy reports(handler, &TStpHandler::exceptionMessage);
    QSignalSpy states(handler, &TStpHandler::stateChange);

    // setup() is called on the handler directly, without the manager's start(), and returns false
    // on failure.
    EXPECT_FALSE(handler->setup());

    EXPECT_EQ(handler->state(), STP::Failed);
    // The last stateChange carries Failed.
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last().at(0).value<STP::eStatus>(), STP::Failed);
    EXPECT_EQ(severities(reports), (QList<STP::eMessageType>{STP::Error, STP::Fatal})) << "the reason, then the result";
    // A null text means the code's system text, e.g. the text of ERROR_INSTALL_PACKAGE_OPEN_FAILED
    // for the missing package; it must not be empty for the comparisons below to mean anything.
    const QString expected = c.text.isNull() ? Kernel::errorMessage(c.code) : c.text;
    ASSERT_FALSE(expected.isEmpty());
    // For named cases message() is the format with the package path in %1, e.g. "The package
    // <work>/missing.msi cannot be found.", while errorText(code) still gives the plain text.
    EXPECT_EQ(handler->message(), c.named ? QString::fromUtf8(c.named).arg(installer) : expected);
    EXPECT_EQ(handler->errorText(c.code), expected);
}

// Three results: a second version over an installed 1.0, a path with no file, and a file whose
// bytes are plain text.
INSTANTIATE_TEST_SUITE_P(
    Results, FailureTest,
    ::testing::Values(FailureCase{"AnotherVersionInstalled", true, "2.0", ERROR_PRODUCT_VERSION,
                                  QStringLiteral("Another version of this product is already installed. Installation "
                                                 "of this version cannot continue. To configure or remove the existing "
                                                 "version of this product, use Add/Remove Programs in Control Panel.")},
                      // A package that cannot be used is named, with what is wrong with it.
                      FailureCase{"MissingPackage", false, "", ERROR_INSTALL_PACKAGE_OPEN_FAILED, QString(),
                                  "The package %1 cannot be found."},
                      FailureCase{"NotAPackage", false, "", ERROR_INSTALL_PACKAGE_INVALID, QString(),
                                  "The package %1 is not a valid installer package.", "just some text"}),
    [](const auto &test) { return std::string(test.param.label); });

TEST_F(MsiHandlerTest, AnUnknownTypeFailsAndRunsNothing)
{
    // "repair" is not a type the handler runs.
    TStpMsiHandler *handler = load(package(samplePackage("1.0"), QStringLiteral("<type>repair</type>")));
    ASSERT_NE(handler, nullptr);
    QSignalSpy reports(handler, &TStpHandler::exceptionMessage);
    QSignalSpy bar(handler, &TStpHandler::progressUpdate);
    QSignalSpy windows(handler, &TStpHandler::background);
    QSignalSpy cancels(handler, &TStpHandler::enableCancel);

    EXPECT_EQ(fManager->start(), StpRunResult::Failed);

    EXPECT_EQ(handler->state(), STP::Failed);
    EXPECT_EQ(severities(reports), QList<STP::eMessageType>{STP::Fatal});
    EXPECT_TRUE(handler->message().contains(QStringLiteral("\"repair\""))) << handler->message().toStdString();
    // Nothing started: no bar, no background signal, no Close change, no root and no record.
    EXPECT_TRUE(bar.isEmpty());
    EXPECT_TRUE(windows.isEmpty());
    EXPECT_TRUE(cancels.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fRoot));
    EXPECT_FALSE(recorded());
}

TEST_F(MsiHandlerTest, TheFullStyleLeavesTheInstallerItsOwnWindow)
{
    // The full style, with no display name.
    TStpMsiHandler *handler = load(QStringLiteral("<component><handler>msi</handler><ui>full</ui>"
                                                  "<installer>%1</installer></component>")
                                       .arg(samplePackage("1.0").toHtmlEscaped()));
    ASSERT_NE(handler, nullptr);
    QSignalSpy bar(handler, &TStpHandler::progressUpdate);
    QSignalSpy windows(handler, &TStpHandler::background);
    QSignalSpy cancels(handler, &TStpHandler::enableCancel);
    // Starts at NOCHANGE so an unchanged value shows the slot never ran; inside the slot,
    // MsiSetInternalUI with NOCHANGE returns the current level without changing it.
    int level = INSTALLUILEVEL_NOCHANGE;
    QObject::connect(handler, &TStpHandler::background,
                     [&level] { level = MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr); });

    EXPECT_EQ(fManager->start(), StpRunResult::Succeeded);

    EXPECT_EQ(handler->state(), STP::Installed);
    // So the handler has set the full level before it signals background(true).
    EXPECT_EQ(level, INSTALLUILEVEL_FULL);
    EXPECT_EQ(windows, (QList<QVariantList>{{true}}));
    EXPECT_TRUE(bar.isEmpty()) << "no callback: the installer's messages stay in its window";
    EXPECT_TRUE(cancels.isEmpty());
    EXPECT_TRUE(recorded());
}

// A cancel of the whole run (a stop signal while the installer's window is up) reaches the
// installer behind its own window: the package is rolled back.
TEST_F(MsiHandlerTest, TheFullStyleStillEndsOnTheRunsCancel)
{
    TStpMsiHandler *handler = load(QStringLiteral("<component><handler>msi</handler><ui>full</ui>"
                                                  "<installer>%1</installer></component>")
                                       .arg(samplePackage("1.0").toHtmlEscaped()));
    ASSERT_NE(handler, nullptr);
    // The run is cancelled before setup() is even called.
    fManager->cancel();

    EXPECT_FALSE(handler->setup());

    EXPECT_EQ(handler->state(), STP::Failed);
    // cancelledByUser() is true and the message is the user-exit text, although the user clicked
    // nothing.
    EXPECT_TRUE(handler->cancelledByUser());
    EXPECT_EQ(handler->message(), handler->errorText(ERROR_INSTALL_USEREXIT));
    EXPECT_FALSE(recorded());
    // Nothing of the package is left under the root.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Program Files"))));
}

// The product code is read once the package can be read, and kept.
TEST_F(MsiHandlerTest, StatusReadsTheProductCodeOnceThePackageIsThere)
{
    // The configured path has no file yet.
    const QString later = fWork.filePath(QStringLiteral("later.msi"));
    TStpMsiHandler *handler = load(package(later));
    ASSERT_NE(handler, nullptr);
    // The product is installed first, so only reading the package's code decides the answer.
    ASSERT_EQ(installDirectly("1.0"), 0u);
    EXPECT_EQ(handler->status(), STP::NotInstalled) << "no package yet";

    // A file that is no package yields no code.
    writeFile(QStringLiteral("later.msi"), "not a package");
    EXPECT_EQ(handler->status(), STP::NotInstalled);

    ASSERT_TRUE(QFile::remove(later));
    // A copy of the real package makes the code readable.
    ASSERT_TRUE(QFile::copy(samplePackage("1.0"), later));
    EXPECT_EQ(handler->status(), STP::Installed);

    ASSERT_TRUE(QFile::remove(later));
    EXPECT_EQ(handler->status(), STP::Installed) << "the code is kept";
}

// The package is read ahead as soon as its handler is made; what status() answers is still the
// package as it is when asked: one replaced or damaged meanwhile is read again, and a handler
// that goes at once leaves its probe behind it cleanly.
TEST_F(MsiHandlerTest, StatusAnswersForThePackageAsItIsWhenAsked)
{
    // Installed first, so a package that can be read answers Installed.
    ASSERT_EQ(installDirectly("1.0"), 0u);
    const QString ahead = fWork.filePath(QStringLiteral("ahead.msi"));
    struct Case
    {
        const char *name;
        QByteArray replacement; // empty: the package stays
        STP::eStatus status;
    };
    const Case cases[] = {
        {"unchanged", {}, STP::Installed},
        {"replaced by a file that is no package", "not a package", STP::NotInstalled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's copy; on the first pass there is none, and the result is
        // ignored.
        QFile::remove(ahead);
        ASSERT_TRUE(QFile::copy(samplePackage("1.0"), ahead));
        TStpMsiHandler *handler = load(package(ahead));
        ASSERT_NE(handler, nullptr);
        // Replaced after load() has made the handler, so the answer must come from the new file.
        if (!c.replacement.isEmpty()) {
            ASSERT_TRUE(QFile::remove(ahead));
            writeFile(QStringLiteral("ahead.msi"), c.replacement);
        }
        EXPECT_EQ(handler->status(), c.status);
        // Handlers that go before their probes have ended.
        for (int i = 0; i < 8; ++i)
            load(package(ahead));
    }
}

} // namespace

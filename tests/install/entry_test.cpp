// The program's entry, in this process: the embedded Japanese catalogues by locale, main() from the
// guard to the end of its event loop, a second start that creates nothing, and the requests of
// later starts to bring the window to the front.
#include <gtest/gtest.h>

// msiprobe.h first: GLib's headers name members "signals", which Qt's headers define.
#include "installer/msiprobe.h"

#include "installer/msipatch.h"

#include <QApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <array>
#include <memory>
#include <ostream>

#include "frmorvanewiz.h"
#include "platform/instance.h"
#include "platform/kernel.h"
#include "setup/stp.h"
#include "support/casename.h"
#include "support/registryfixture.h"
#include "support/testapplication.h"
#include "support/userlocale.h"

// The entry itself, under another name, with its helper functions.
#define main setupProgramMain
#include "main.cpp"
#undef main

namespace {

constexpr int kWaitBoundMs = 10000;

// Framework, installer and main-window texts with their Japanese translations.
const struct
{
    const char *context, *source, *japanese;
} kTexts[] = {
    {"TNoxPluginWidget", "Welcome to the Orvane Wizard", "Orvane ウィザードへようこそ"},
    {"TNoxHomePage", "Please select a task", "タスクを選択してください"},
    {"frmOrvaneWiz", "Next >", "次へ >"},
    {"frmOrvaneWiz", "< Back", "< 戻る"},
    {"frmOrvaneWiz", "Close", "閉じる"},
    // The installer service's messages and its window's texts.
    {"Kernel", "Fatal error during installation.", "インストール中に致命的なエラーが発生しました。"},
    {"MsiCabinet", "The cabinet %1 is damaged: %2", "キャビネット %1 は壊れています: %2"},
    {"MsiInstaller", "Copying new files", "新しいファイルをコピーしています"},
    {"MsiInstaller", "File: %1,  Directory: %2,  Size: %3", "ファイル: %1,  フォルダー: %2,  サイズ: %3"},
    {"MsiInstaller", "This patch package could not be opened.", "このパッチ パッケージを開けませんでした。"},
    {"MsiTransaction", "Error writing to file %1/%2: %3. Verify that you have access to that folder.",
     "ファイル %1/%2 への書き込み中にエラーが発生しました: %3。そのフォルダーへのアクセス権があることを確認して"
     "ください。"},
    {"MsiPending", "An interrupted installation could not be undone. %1",
     "中断されたインストールを元に戻せませんでした。%1"},
    {"MsiJournal", "Could not write the installation journal: %1.",
     "インストール ジャーナルを書き込めませんでした: %1。"},
    {"MsiPackageCache", "The package cannot be cached as %1. %2", "パッケージを %1 としてキャッシュできません。%2"},
    {"MsiProducts", "Unknown error.", "不明なエラーです。"},
    // The package readers' messages, made in the probe's child and translated by the caller.
    {"MsiPackage", "It is not an installer package database.",
     "インストーラー パッケージのデータベースではありません。"},
    {"MsiPackage", "The file name \"%1\" of the file \"%2\" is not valid.",
     "ファイル \"%2\" のファイル名 \"%1\" は無効です。"},
    {"MsiPackage", "It is made for the version %1 of the product, not for %2.",
     "製品のバージョン %2 用ではなく、バージョン %1 用に作られています。"},
    {"Kernel", "The registry is in use by another program; try again when it has finished.",
     "レジストリは別のプログラムが使用中です。終了してから再試行してください。"},
    // The setup plug-in's page texts.
    {"TStpComponentPage", "Please choose one item in each group.", "各グループで 1 つの項目を選択してください。"},
};

// The instance locks and sockets below a temporary directory in place of /tmp, and a registry of
// the test's own.
class EntryFixture : public RegistryFixture
{
protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_TRUE(fRuntime.isValid());
        Instance::setBaseDirectory(fRuntime.path());
    }
    void TearDown() override
    {
        Instance::setBaseDirectory(QString());
        RegistryFixture::TearDown();
    }

    QTemporaryDir fRuntime;
};

struct LocaleCase
{
    const char *label;
    const char *locale;
    bool japanese;
};

void PrintTo(const LocaleCase &c, std::ostream *out)
{
    *out << c.label;
}

class CatalogueTest : public EntryFixture, public ::testing::WithParamInterface<LocaleCase>
{};

TEST_P(CatalogueTest, InstalledForJapanJapaneseOnly)
{
    const LocaleCase &c = GetParam();
    setUserLocale(c.locale);
    int argc = 1;
    char arg0[] = "install_entry_tests";
    char *argv[] = {arg0, nullptr};
    QCoreApplication application(argc, argv);

    std::array<QTranslator, 4> translators;
    EXPECT_EQ(installEmbeddedCatalogues(translators), c.japanese ? 4 : 0);
    for (const auto &text : kTexts) {
        SCOPED_TRACE(text.source);
        EXPECT_EQ(QCoreApplication::translate(text.context, text.source),
                  QString::fromUtf8(c.japanese ? text.japanese : text.source));
    }
    // A reader's text with an argument, made in the probe's child process (which translates
    // nothing), arrives in the language of the catalogues installed here.
    MsiPatch::Reading reading;
    ASSERT_TRUE(MsiPatch::readForProduct(QString(), {}, QStringLiteral("{PRODUCT}"),
                                         fRuntime.filePath(QStringLiteral("absent.msi")), fRuntime.path(), &reading));
    EXPECT_EQ(reading.error, c.japanese
                                 ? QStringLiteral("製品 {PRODUCT} のキャッシュされたパッケージを読み取れません。")
                                 : QStringLiteral("The cached package of the product {PRODUCT} cannot be read. "));

    // Each translator is installed (and can be removed again) exactly for Japan's Japanese, the
    // empty third catalogue included.
    for (QTranslator &translator : translators)
        EXPECT_EQ(QCoreApplication::removeTranslator(&translator), c.japanese);

    // The toolkit's own texts (the folder chooser's) come from its catalogue beside them.
    QTranslator toolkit;
    EXPECT_EQ(installToolkitCatalogue(toolkit), c.japanese);
    for (const char *source : {"Look in:", "Directory:"}) {
        const QString text = QCoreApplication::translate("QFileDialog", source);
        EXPECT_EQ(text == QLatin1String(source), !c.japanese) << source << " reads " << text.toStdString();
    }
    EXPECT_EQ(QCoreApplication::removeTranslator(&toolkit), c.japanese);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CatalogueTest,
    ::testing::Values(LocaleCase{"JapanUtf8", "ja_JP.UTF-8", true},
                      // The code set does not matter: texts are Unicode inside the program.
                      LocaleCase{"JapanEucJp", "ja_JP.eucJP", true}, LocaleCase{"JapanWithoutCodeSet", "ja_JP", true},
                      LocaleCase{"UnitedStates", "en_US.UTF-8", false}, LocaleCase{"LanguageOnly", "ja", false},
                      LocaleCase{"LowerCaseCountry", "ja_jp.UTF-8", false},
                      LocaleCase{"OtherCountry", "ja_US.UTF-8", false}, LocaleCase{"CLocale", "C", false}),
    caseName<LocaleCase>);

// What main() showed while its event loop ran, seen from a timer that the application's
// construction starts, which then shuts the window down.
struct Observed
{
    bool armed = false;
    bool ran = false;
    bool formFound = false;
    bool hiddenAfterBuild = false;
    QString windowTitle;
    QString nextCaption;
    QString frameworkText;
    bool listening = false;
};
Observed gObserved;

void observeRunningProgram()
{
    if (!gObserved.armed)
        return;
    gObserved.armed = false;
    // The first timer of the loop: it runs when exec() starts, after the form was built.
    QTimer::singleShot(0, [] {
        gObserved.ran = true;
        gObserved.frameworkText = QCoreApplication::translate("TNoxPluginWidget", "Welcome to the Orvane Wizard");
        QLocalSocket probe;
        probe.connectToServer(Instance::socketPath(Instance::nameFor(Kernel::executablePath())));
        gObserved.listening = probe.waitForConnected(kWaitBoundMs);
        probe.abort();
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *form = qobject_cast<frmOrvaneWiz *>(window);
            if (!form)
                continue;
            gObserved.formFound = true;
            gObserved.hiddenAfterBuild = !form->isVisible();
            gObserved.windowTitle = form->windowTitle();
            gObserved.nextCaption = form->pbNext->text();
            form->shutdown();
            return;
        }
        QCoreApplication::exit(3);
    });
}
Q_COREAPP_STARTUP_FUNCTION(observeRunningProgram)

struct RunCase
{
    const char *label;
    const char *locale;
    const char *frameworkText;
    const char *nextCaption;
};

void PrintTo(const RunCase &c, std::ostream *out)
{
    *out << c.label;
}

class MainTest : public EntryFixture, public ::testing::WithParamInterface<RunCase>
{};

TEST_P(MainTest, BuildsTheHiddenWindowRunsAndEndsWithItsShutdown)
{
    const RunCase &c = GetParam();
    setUserLocale(c.locale);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gObserved = Observed();
    gObserved.armed = true;
    int argc = 1;
    char arg0[] = "setup";
    char *argv[] = {arg0, nullptr};

    // Shut down before any installation: the exit status tells a cancelled one.
    EXPECT_EQ(setupProgramMain(argc, argv), int(StpOutcome::Cancelled));

    EXPECT_TRUE(gObserved.ran);
    EXPECT_TRUE(gObserved.formFound);
    EXPECT_TRUE(gObserved.hiddenAfterBuild) << "the window waits for a page to show it";
    EXPECT_TRUE(gObserved.listening);
    // The form was built after the catalogues were installed.
    EXPECT_EQ(gObserved.windowTitle, QStringLiteral("Kavix Orvane"));
    EXPECT_EQ(gObserved.nextCaption, QString::fromUtf8(c.nextCaption));
    EXPECT_EQ(gObserved.frameworkText, QString::fromUtf8(c.frameworkText));
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the application object is gone";

    const QString name = Instance::nameFor(Kernel::executablePath());
    EXPECT_FALSE(QFile::exists(Instance::socketPath(name))) << "the socket goes with the loop";
    EXPECT_FALSE(Instance::acquire(name)) << "the guard stays held until the process ends";
}

INSTANTIATE_TEST_SUITE_P(Locales, MainTest,
                         ::testing::Values(RunCase{"Japanese", "ja_JP.UTF-8", "Orvane ウィザードへようこそ", "次へ >"},
                                           RunCase{"English", "en_US.UTF-8", "Welcome to the Orvane Wizard", "Next >"}),
                         caseName<RunCase>);

TEST_F(EntryFixture, ASecondStartEndsAtOnceAndCreatesNothing)
{
    ASSERT_TRUE(Instance::acquire(Instance::nameFor(Kernel::executablePath())));
    int argc = 1;
    char arg0[] = "setup";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(setupProgramMain(argc, argv), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// A later start's request to bring the window to the front.
struct RaiseCase
{
    const char *label;
    bool shown;     // the window is on screen
    bool staleFile; // a file is left at the socket's path, as after a crash
};

void PrintTo(const RaiseCase &c, std::ostream *out)
{
    *out << c.label;
}

class RaiseTest : public EntryFixture, public ::testing::WithParamInterface<RaiseCase>
{
protected:
    void SetUp() override
    {
        EntryFixture::SetUp();
        if (!QCoreApplication::instance()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            testApplication<QApplication>();
        }
    }
};

TEST_P(RaiseTest, BringsAShownWindowToTheFrontAndLeavesAHiddenOneHidden)
{
    const RaiseCase &c = GetParam();
    const QString name = QStringLiteral("/opt/kavix/raise-test/setup");
    if (c.staleFile) {
        QFile stale(Instance::socketPath(name));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    QWidget target;
    QWidget other;
    target.resize(200, 100);
    other.resize(200, 100);
    other.show();
    if (c.shown) {
        target.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    const std::unique_ptr<QLocalServer> listener = listenForRaise(&target, name);
    ASSERT_NE(listener, nullptr);
    QSignalSpy connections(listener.get(), &QLocalServer::newConnection);
    askToRaise(name);
    ASSERT_TRUE(connections.wait(kWaitBoundMs) || connections.size() > 0);

    if (c.shown) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return target.isActiveWindow(); }, kWaitBoundMs));
    } else {
        QTest::qWait(100); // time for a wrong answer to show
        EXPECT_FALSE(target.isVisible());
        EXPECT_TRUE(other.isActiveWindow());
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, RaiseTest,
                         ::testing::Values(RaiseCase{"Shown", true, false}, RaiseCase{"Hidden", false, false},
                                           RaiseCase{"ShownAfterACrash", true, true}),
                         caseName<RaiseCase>);

} // namespace

// The internal interface: the progress window with its Cancel button at the full level, nothing at
// the none level.
#include <glib.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "installer/msiprogresswindow.h"
#include "installer/msiuserinterface.h"
#include "msitestsupport.h"

using namespace MsiTest;

namespace {

QApplication *widgetApp()
{
    if (!qApp) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "platform_msi_tests";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv); // kept for the whole process
    }
    return qobject_cast<QApplication *>(qApp);
}

QWidget *progressWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == u"msiProgressWindow" && widget->isVisible())
            return widget;
    return nullptr;
}

class MsiWindowTest : public MsiFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(widgetApp());
        MsiProgressWindow::provide();
        MsiFixture::SetUp();
        MsiSetExternalUIW(nullptr, 0, nullptr);
    }
};

TEST_F(MsiWindowTest, TheFullLevelShowsProgressAndCancelWorks)
{
    MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
    QString title;
    int maximum = -1;
    // Runs at the installation's first look at the event queue, with the window up.
    QTimer::singleShot(0, [&] {
        QWidget *window = progressWindow();
        ASSERT_TRUE(window);
        title = window->windowTitle();
        maximum = window->findChild<QProgressBar *>("progress")->maximum();
        window->findChild<QPushButton *>("cancel")->click();
    });
    EXPECT_EQ(install(samplePackage("1.0")), UINT(ERROR_INSTALL_USEREXIT));
    EXPECT_EQ(title, QStringLiteral("Kavix Sample"));
    EXPECT_GT(maximum, 8 << 20);
    EXPECT_TRUE(snapshot(fRoot).isEmpty());
    EXPECT_EQ(state(), INSTALLSTATE_UNKNOWN);
    EXPECT_FALSE(progressWindow()) << "the window goes with the installation";

    // Left alone, the window follows the installation to its end.
    bool shown = false;
    QTimer::singleShot(0, [&] { shown = progressWindow() != nullptr; });
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_TRUE(shown);
    EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
}

// The none level, and any level while no window was provided: nothing shows, and the installation
// runs as before.
TEST_F(MsiWindowTest, NothingShowsAtTheNoneLevelOrWithoutAProvidedWindow)
{
    for (const auto &[level, provided] :
         {std::pair{INSTALLUILEVEL_NONE, true}, std::pair{INSTALLUILEVEL_FULL, false}}) {
        SCOPED_TRACE(testing::Message() << "level " << level << (provided ? ", window provided" : ", none provided"));
        if (provided)
            MsiProgressWindow::provide();
        else
            MsiProgressView::provide(nullptr);
        MsiSetInternalUI(level, nullptr);
        bool ran = false, shown = true;
        QTimer::singleShot(0, [&] {
            ran = true;
            shown = progressWindow() != nullptr;
        });
        EXPECT_EQ(install(samplePackage("1.0")), 0u);
        EXPECT_TRUE(ran) << "events run while the installation works";
        EXPECT_FALSE(shown);
        EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
        removeProduct();
    }
}

// The one call of a program with a user interface: the package library's warnings go to the
// program's trace and off standard error (dropped without a trace), and installations at the full
// level show the window.
QStringList tracedLines;
void traceLine(const QString &line)
{
    tracedLines.append(line);
}

TEST_F(MsiWindowTest, AttachingTracesPackageWarningsAndShowsTheWindow)
{
    MsiProgressView::provide(nullptr);
    MsiUserInterface::attach(traceLine);
    for (const bool traced : {true, false}) {
        SCOPED_TRACE(traced ? "traced" : "no trace");
        if (!traced)
            MsiUserInterface::attach(nullptr);
        tracedLines.clear();
        testing::internal::CaptureStderr();
        g_warning("Couldn't find id for Property");
        g_message("table not found");
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(shown.empty()) << shown;
        const QStringList expected = {QStringLiteral("installer package library: Couldn't find id for Property"),
                                      QStringLiteral("installer package library: table not found")};
        EXPECT_EQ(tracedLines, traced ? expected : QStringList());
    }

    MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr);
    bool shown = false;
    QTimer::singleShot(0, [&] { shown = progressWindow() != nullptr; });
    EXPECT_EQ(install(samplePackage("1.0")), 0u);
    EXPECT_TRUE(shown);
    EXPECT_EQ(state(), INSTALLSTATE_DEFAULT);
}

// A long detail wraps after the separators of its folder instead of being cut inside a name; one
// longer than the label's lines loses its middle, and both ends stay readable.
TEST(MsiProgressWindowTest, TheDetailWrapsAtFolderSeparatorsAndKeepsBothEnds)
{
    ASSERT_TRUE(widgetApp());
    MsiProgressWindow window(QStringLiteral("Kavix Sample"));
    auto *detail = window.findChild<QLabel *>(QStringLiteral("detail"));
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->wordWrap());
    const auto plain = [detail] { return detail->text().remove(QChar(0x200B)); };

    const QString folder = QStringLiteral("/home/someone/.local/share/kavix/drive/Program Files/Larkspan Beta/lib");
    const QString line = QStringLiteral("File: liblarkspan.so,  Directory: %1,  Size: 4096").arg(folder);
    window.setDetail(line);
    EXPECT_EQ(plain(), line) << "a text of a few lines is shown whole";
    EXPECT_TRUE(detail->text().contains(QStringLiteral("/\u200BLarkspan Beta/\u200Blib")));
    EXPECT_GE(detail->minimumHeight(), 3 * detail->fontMetrics().lineSpacing());

    const QString deep = QStringLiteral("File: first.txt,  Directory: /%1/last folder,  Size: 1")
                             .arg(QStringList(40, QStringLiteral("very long folder name")).join(u'/'));
    window.setDetail(deep);
    EXPECT_TRUE(plain().startsWith(QStringLiteral("File: first.txt,  Directory: /very long")));
    EXPECT_TRUE(plain().endsWith(QStringLiteral("/last folder,  Size: 1")));
    EXPECT_TRUE(plain().contains(QChar(0x2026))) << "the middle gives way";
    EXPECT_LT(plain().size(), deep.size());
    // Whole folder names give way: none is cut.
    const QStringList folders = plain().split(u'/');
    for (const QString &name : folders.mid(1, folders.size() - 2))
        EXPECT_TRUE(name == QLatin1String("very long folder name") || name == QString(QChar(0x2026)))
            << name.toStdString();
}

} // namespace

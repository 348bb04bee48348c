// The internal interface: the progress window with its Cancel button at the full level, nothing at
// the none level.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "installer/msiprogresswindow.h"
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

} // namespace

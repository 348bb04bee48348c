// The reboot page: shown, last and finishing the task exactly when a component asked for a
// reboot; its text names the product, and showing it shows the window.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>

#include "core/noxresources.h"
#include "pagefixture.h"
#include "setup/stprebootpage.h"
#include "wizard/noxpluginaction.h"

namespace {

class RebootPageTest : public PageFixture
{};

TEST_F(RebootPageTest, ShownLastAndFinishingOnlyWhenARebootIsNeeded)
{
    makePlugin("");
    auto *reboot = page<TStpRebootPage>("StpRebootPage");
    ASSERT_NE(reboot, nullptr);
    EXPECT_TRUE(reboot->pageNames().isEmpty());

    reboot->setLastPage(true);
    fAction->setFinish(true);
    EXPECT_FALSE(reboot->prepare());
    EXPECT_FALSE(reboot->isLastPage());
    EXPECT_FALSE(fAction->finishFlag());

    fSetup->setNeedReboot();
    EXPECT_TRUE(reboot->prepare());
    EXPECT_TRUE(reboot->isLastPage());
    EXPECT_TRUE(fAction->finishFlag());
}

TEST_F(RebootPageTest, TellsTheUserToRebootAndShowsTheWindow)
{
    makePlugin("");
    auto *reboot = page<TStpRebootPage>("StpRebootPage");
    TNoxFrame frame;
    ASSERT_TRUE(reboot->build(&frame));
    const auto *heading = frame.findChild<QLabel *>(QStringLiteral("fpHead"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("One of the setup components for Kavix Tools needs to have the system "
                                              "rebooted in order to complete installation. Please reboot your "
                                              "computer and then run setup again."));
    EXPECT_TRUE(heading->wordWrap());
    EXPECT_EQ(heading->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(reboot->title(), QStringLiteral("Reboot Required"));

    QSignalSpy background(reboot, &TNoxPluginPage::background);
    EXPECT_TRUE(reboot->showing());
    ASSERT_EQ(background.size(), 1);
    EXPECT_FALSE(background.first().at(0).toBool());
}

// The side-bar image is read once and kept, so that the reboot page, shown after the unpacked
// files were removed, still shows it; a file that is missing or no image is named with the reason.
TEST_F(RebootPageTest, TheSideBarImageOutlivesItsFile)
{
    const QString image = makeDir(QStringLiteral("unpacked")) + QStringLiteral("/side.png");
    QImage picture(20, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(image));
    makePlugin(QStringLiteral("<sidebar>%1</sidebar>").arg(image).toUtf8().constData());
    auto *reboot = page<TStpRebootPage>("StpRebootPage");
    EXPECT_FALSE(reboot->sideBarImageName().isEmpty());
    ASSERT_TRUE(QFile::remove(image));
    const QPixmap shown = noxLoadPixmap(reboot->sideBarImageName());
    EXPECT_EQ(shown.size(), QSize(20, 40));
    EXPECT_EQ(shown.toImage().pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_TRUE(fSetup->notices().isEmpty());
}

// A side-bar file that is no image, or no regular file (which is not read at all), is named with
// the reason, once.
TEST_F(RebootPageTest, ASideBarThatIsNoImageIsNamedWithTheReason)
{
    const QString picture = writeFile(QStringLiteral("side.png"), "not a picture");
    makePlugin(QStringLiteral("<sidebar>%1</sidebar>").arg(picture).toUtf8().constData());
    auto *reboot = page<TStpRebootPage>("StpRebootPage");
    EXPECT_EQ(reboot->sideBarImageName(), picture);
    reboot->sideBarImageName();
    const QString folder = makeDir(QStringLiteral("side-folder.png"));
    fSetup->setConfigPath(writeSetup(QStringLiteral("other.xml"), QStringLiteral("<sidebar>%1</sidebar>").arg(folder)));
    EXPECT_EQ(reboot->sideBarImageName(), folder);
    EXPECT_EQ(
        fSetup->notices(),
        QStringList({QStringLiteral("The side-bar image %1 cannot be shown: Unsupported image format").arg(picture),
                     QStringLiteral("The side-bar image %1 cannot be shown: it is not a regular file").arg(folder)}));
}

} // namespace

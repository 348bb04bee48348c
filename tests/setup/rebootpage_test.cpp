// The reboot page: shown, last and finishing the task exactly when a component asked for a
// reboot; its text names the product, and showing it shows the window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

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

} // namespace

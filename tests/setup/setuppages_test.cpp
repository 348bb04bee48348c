// What every setup page that shows the setup's side-bar image shares: without a setup manager it
// shows the image that the page base gives, as any other wizard page would.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "pagefixture.h"
#include "setup/stpcomponentpage.h"
#include "setup/stpdocdestinationpage.h"
#include "setup/stpdocintropage.h"
#include "setup/stplistpage.h"
#include "setup/stprebootpage.h"
#include "setup/stprequirementspage.h"
#include "wizard/noxplugin.h"

namespace {

class SetupPagesTest : public PageFixture
{};

TEST_F(SetupPagesTest, WithoutASetupManagerTheSideBarImageIsThePageBases)
{
    makePlugin("");
    // The pages look the manager up when they are made: these find none.
    fPlugin->setValue(StpKey::SetupManager, nullptr);
    fPlugin->setParameter(QStringLiteral("sidebar_key"), QStringLiteral("side.png"));

    const std::function<TNoxPluginPage *()> makers[] = {
        [this] { return new TStpComponentPage(fAction); },      [this] { return new TStpListPage(fAction); },
        [this] { return new TStpRequirementsPage(fAction); },   [this] { return new TStpMirefoldIntroPage(fAction); },
        [this] { return new TStpGetDestinationPage(fAction); }, [this] { return new TStpRebootPage(fAction); },
    };
    for (const auto &make : makers) {
        const std::unique_ptr<TNoxPluginPage> page(make());
        SCOPED_TRACE(page->objectName().toStdString());
        EXPECT_EQ(page->sideBarImageName(), QString());
        page->setSideBarImageKey(QStringLiteral("sidebar_key"));
        EXPECT_EQ(page->sideBarImageName(), QStringLiteral("side.png"));
    }
    fPlugin->setValue(StpKey::SetupManager, fSetup);
}

} // namespace

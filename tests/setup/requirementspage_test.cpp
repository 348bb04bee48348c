// The requirements page: where the requirements come from, the arithmetic of needs and free space
// over a table of volumes (system and temporary needs on one volume add up, the installation need
// takes what they leave), needs beyond 32 bits, the rows of the volumes that lack space, the texts,
// and the re-checks while the page is shown.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <ostream>

#include "pagefixture.h"
#include "setup/stprequirementspage.h"
#include "wizard/noxpluginaction.h"

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

class RequirementsPageTest : public PageFixture
{
protected:
    // Each test starts from a fresh plugin whose first page must be the requirements page; the
    // ASSERT ends the test early, with fPage left null, if the cast fails.
    void SetUp() override
    {
        PageFixture::SetUp();
        makePlugin();
        fPage = qobject_cast<TStpRequirementsPage *>(fAction->pages().first());
        ASSERT_NE(fPage, nullptr);
    }
    void TearDown() override
    {
        // Deleting a null frame does nothing, so tests that never build need no guard; tests that
        // build twice delete the first frame themselves before building again.
        delete fFrame;
        PageFixture::TearDown();
    }

    // A configuration with the product and the given peaks (null: no such element) in its
    // requirements; extra goes into the requirements element.
    void configure(const char *install, const char *system, const char *temp, const QString &extra = QString())
    {
        QString storage;
        const auto add = [&storage](const char *name, const char *value) {
            // A null value leaves the element out altogether, so the page sees no such need;
            // NoNumbersNeedNothing uses this for the temporary need.
            if (value)
                storage +=
                    QStringLiteral("<%1><peak>%2</peak></%1>").arg(QLatin1String(name), QString::fromUtf8(value));
        };
        add("install", install);
        add("system", system);
        add("temp", temp);
        // Every configuration names Kavix Tools 2.0, which the heading and title texts below
        // expect; extra lands inside requirements, after storage.
        fSetup->setConfigPath(writeSetup(QStringLiteral("setup.xml"),
                                         QStringLiteral("<product>Kavix Tools</product><version>2.0</version>"
                                                        "<requirements><storage>%1</storage>%2</requirements>")
                                             .arg(storage, extra)));
        ASSERT_TRUE(fSetup->isConfigured());
    }
    // Volumes "/" and "/data"; the system and temporary volumes as given.
    void volumes(double rootFree, double rootTotal, double dataFree, double dataTotal,
                 const QString &systemVolume = QStringLiteral("/"), const QString &tempVolume = QStringLiteral("/"))
    {
        // The monitors' order fixes the rows' order, "/" first and "/data" second, which
        // lackingVolumes relies on when it maps a row back to its path.
        useMonitors({new TScriptedMonitor(QStringLiteral("/"), rootFree, rootTotal),
                     new TScriptedMonitor(QStringLiteral("/data"), dataFree, dataTotal)});
        // The paths are kept as page entries, which the page reads when it checks; they must be
        // written after the monitors are in place so they name volumes the page knows.
        fPage->writeEntry(QStringLiteral("system_volume_path"), systemVolume);
        fPage->writeEntry(QStringLiteral("temp_volume_path"), tempVolume);
    }
    TNoxFrame *build()
    {
        // The frame has no parent and is owned by the fixture through fFrame, which TearDown
        // deletes.
        fFrame = new TNoxFrame(nullptr, fPage);
        EXPECT_TRUE(fPage->build(fFrame));
        return fFrame;
    }
    // The rows in volume order: title label, bar, free-space label.
    struct RowView
    {
        QWidget *row;
        QLabel *title;
        QProgressBar *bar;
        QLabel *freeSpace;
    };
    QList<RowView> rows() const
    {
        QList<RowView> found;
        // Rows are found through their free-space label, whose parent widget is the row; the title
        // label and the bar are then looked up inside that row.
        for (QLabel *free : fFrame->findChildren<QLabel *>(QStringLiteral("freeSpace"))) {
            QWidget *row = free->parentWidget();
            found << RowView{row, row->findChild<QLabel *>(QStringLiteral("title")), row->findChild<QProgressBar *>(),
                             free};
        }
        return found;
    }
    QStringList lackingVolumes() const
    {
        QStringList lacking;
        const QList<RowView> found = rows();
        for (int i = 0; i < found.size(); ++i) {
            // A row counts as red only with exactly this style sheet; any other colour or spacing
            // in the string reads as not red.
            const bool red = found[i].freeSpace->styleSheet() == QLatin1String("color: #FF0000");
            EXPECT_EQ(!found[i].row->isHidden(), red) << "a row is shown exactly when it is red";
            if (!found[i].row->isHidden())
                lacking << fMonitors.at(i)->path();
        }
        return lacking;
    }
    bool posted() const
    {
        for (const SNoxPluginPageRequest *request : fAction->pendingRequests()) {
            // Only a request from this page naming exactly StpComponentPage counts; requests from
            // other pages or for other names are ignored.
            if (request->requester == fPage && request->names == QStringList{QStringLiteral("StpComponentPage")})
                return true;
        }
        return false;
    }

    TStpRequirementsPage *fPage = nullptr;
    TNoxFrame *fFrame = nullptr;
};

// One arrangement of needs and volumes.
struct NeedCase
{
    const char *label;
    const char *install;
    const char *system;
    const char *temp;
    double rootFree, rootTotal, dataFree, dataTotal;
    const char *systemVolume;
    const char *tempVolume;
    bool met;
    const char *lacking; // volumes listed, joined by ","
    const char *open;    // the needs that stay open: "I", "S", "T"
};

// gtest prints a failing parameter with this, so a failure names the case by its label instead of
// dumping the struct's bytes.
void PrintTo(const NeedCase &c, std::ostream *out)
{
    *out << c.label;
}

class NeedTest : public RequirementsPageTest, public ::testing::WithParamInterface<NeedCase>
{};

// prepare answers whether the page is to be shown, which is the opposite of whether every need is
// met; the letters in open say which sentences the message must contain, e.g. "T" means only the
// temporary-volume sentence appears.
TEST_P(NeedTest, ComparesNeedsWithFreeSpace)
{
    const NeedCase &c = GetParam();
    configure(c.install, c.system, c.temp);
    volumes(c.rootFree, c.rootTotal, c.dataFree, c.dataTotal, QString::fromUtf8(c.systemVolume),
            QString::fromUtf8(c.tempVolume));

    EXPECT_EQ(fPage->prepare(), !c.met);
    EXPECT_EQ(posted(), c.met) << "a page that is not shown offers its following page";

    build();
    EXPECT_EQ(fPage->checkRequirements(), c.met);
    EXPECT_EQ(lackingVolumes().join(u','), QString::fromUtf8(c.lacking));
    const QString message = fPage->messageText();
    const QString open = QString::fromUtf8(c.open);
    EXPECT_EQ(message.contains(QStringLiteral("required for installation of the software")), open.contains(u'I'));
    EXPECT_EQ(
        message.contains(QStringLiteral("required on the system volume ( %1 )").arg(QString::fromUtf8(c.systemVolume))),
        open.contains(u'S'));
    EXPECT_EQ(message.contains(
                  QStringLiteral("required on the temporary volume ( %1 )").arg(QString::fromUtf8(c.tempVolume))),
              open.contains(u'T'));
    EXPECT_EQ(message.isEmpty(), c.met);
    EXPECT_EQ(fFrame->findChild<QLabel *>(QStringLiteral("methodMsg"))->text(), message);
    EXPECT_EQ(fFrame->findChild<QLabel *>(QStringLiteral("fpHead"))->text(),
              c.met ? QStringLiteral("The system meets the requirements for installing Kavix Tools 2.0.")
                    : QStringLiteral("Kavix Tools 2.0 cannot be installed at this time because the following resources "
                                     "on this computer are not sufficient:"));
}

// Worked sums: with system 10 and temp 10 both on "/", 20 free fits and 15 does not, and the
// temporary need is the one left open (15 - 10 = 5 < 10); install 30 fits the 50 - 20 = 30 left,
// 31 does not unless "/data" has 40 free; 6442450944 bytes is 6 GiB against 3 GiB free, a need
// past 32 bits; a need above 2^64 counts as unmet; blanks around 10 still read as 10.
INSTANTIATE_TEST_SUITE_P(
    Volumes, NeedTest,
    ::testing::Values(
        NeedCase{"NothingNeeded", "0", "0", "0", 0, 100, 0, 100, "/", "/", true, "", ""},
        NeedCase{"SystemAndTempFitTogether", "0", "10", "10", 20, 100, 0, 100, "/", "/", true, "", ""},
        NeedCase{"SystemAndTempTogetherTooMuch", "0", "10", "10", 15, 100, 100, 100, "/", "/", false, "/", "T"},
        NeedCase{"InstallTakesWhatTheyLeave", "30", "10", "10", 50, 100, 0, 100, "/", "/", true, "", ""},
        // The volume with the most room left lists where the installation falls short.
        NeedCase{"InstallDoesNotFitAfterThem", "31", "10", "10", 50, 100, 0, 100, "/", "/", false, "/", "I"},
        NeedCase{"InstallGoesToAnotherVolume", "31", "10", "10", 50, 100, 40, 100, "/", "/", true, "", ""},
        NeedCase{"InstallNeedsAVolumeThatLarge", "31", "0", "0", 0, 100, 40, 30, "/", "/", false, "/", "I"},
        NeedCase{"TempOnAVolumeOfItsOwn", "0", "10", "10", 10, 100, 5, 100, "/", "/data", false, "/data", "T"},
        NeedCase{"AnyVolumeWithoutASystemVolume", "0", "10", "0", 5, 100, 20, 100, "", "/", true, "/", ""},
        NeedCase{"AShortfallBeyond32Bits", "0", "6442450944", "0", 3 * kGiB, 10 * kGiB, 100 * kGiB, 200 * kGiB, "/",
                 "/", false, "/", "S"},
        NeedCase{"ANeedBeyond64BitsIsNotMet", "0", "0", "99999999999999999999", 100 * kGiB, 200 * kGiB, 0, 100, "/",
                 "/", false, "/", "T"},
        NeedCase{"BlanksAroundANumber", "0", " 10\n ", "0", 5, 100, 0, 100, "/", "/", false, "/", "S"},
        NeedCase{"NoNumbersNeedNothing", "lots", "-5", nullptr, 0, 100, 0, 100, "/", "/", true, "", ""}),
    [](const auto &test) { return std::string(test.param.label); });

// Without a configuration, or with one lacking requirements, prepare skips the page, posts the
// following page, and leaves requirements() null.
TEST_F(RequirementsPageTest, WithoutRequirementsThePageIsSkipped)
{
    volumes(0, 100, 0, 100);
    EXPECT_FALSE(fPage->prepare()) << "no configuration";
    EXPECT_TRUE(posted());
    EXPECT_EQ(fPage->requirements(), nullptr);
    fSetup->setConfigPath(writeSetup(QStringLiteral("setup.xml"), QString()));
    EXPECT_FALSE(fPage->prepare()) << "a configuration without requirements";
    EXPECT_EQ(fPage->requirements(), nullptr);
}

TEST_F(RequirementsPageTest, TheMessageNamesEachNeedInReadableUnits)
{
    // 5368709120 is 5 * 1024^3 and 2048 is 2 * 1024, so each need comes out as a whole number of
    // gigabytes, kilobytes and a single byte; with 0 free everywhere each need is short by its
    // whole size.
    configure("5368709120", "2048", "1");
    volumes(0, 100, 0, 100);
    EXPECT_TRUE(fPage->prepare());
    EXPECT_EQ(fPage->readEntry(QStringLiteral("install_peak")), QStringLiteral("5 gigabytes"));
    EXPECT_EQ(fPage->readEntry(QStringLiteral("system_peak")), QStringLiteral("2 kilobytes"));
    EXPECT_EQ(fPage->readEntry(QStringLiteral("temp_peak")), QStringLiteral("1 byte"));
    // The sentences come in the order install, system, temporary, each opening with a newline, and
    // the closing paragraph follows after a blank line.
    EXPECT_EQ(
        fPage->messageText(),
        QStringLiteral("\n5 gigabytes of disk space are required for installation of the software and there are no "
                       "volumes on this system that have enough free space available: /, the volume with the most, "
                       "lacks 5 gigabytes. "
                       "\n2 kilobytes of disk space are required on the system volume ( / ), 2 kilobytes more than "
                       "it has free. "
                       "\n1 byte of disk space are required on the temporary volume ( / ), 1 byte more than it has "
                       "free. "
                       "\n\nIf you free space now, this page will be updated to show the results. Note that due to "
                       "rounding errors and other factors the installation system may require more disk space "
                       "than requested here. You can continue the installation without addressing these "
                       "requirements but the installation may fail as a result."));
    EXPECT_EQ(fPage->title(), QStringLiteral("System Requirements for Kavix Tools 2.0"));
}

TEST_F(RequirementsPageTest, TheMessageSaysByHowMuchEachNeedFallsShort)
{
    configure("300", "100", "50");
    // "/" holds the system need with 20 to spare, "/data" the temporary need with 200 left: the
    // installation lacks 100 on the volume with the most room.
    volumes(120, 1000, 250, 1000, QStringLiteral("/"), QStringLiteral("/data"));
    EXPECT_TRUE(fPage->prepare());
    build();
    // "/" keeps 120 - 100 = 20 spare, so its row stays hidden; "/data" is the volume with the most
    // room left (250 - 50 = 200), and 300 - 200 = 100 is what it lacks.
    EXPECT_EQ(lackingVolumes(), QStringList({QStringLiteral("/data")}));
    EXPECT_TRUE(fPage->messageText().contains(QStringLiteral("/data, the volume with the most, lacks 100 bytes.")))
        << fPage->messageText().toStdString();
    EXPECT_FALSE(fPage->messageText().contains(QStringLiteral("system volume")));
    // Leaving the system sentence out must not leave a doubled space where it would have been.
    EXPECT_FALSE(fPage->messageText().contains(QStringLiteral("  ")));
}

// A value that is no number of bytes needs nothing, and the message names the file and the value.
TEST_F(RequirementsPageTest, ValuesThatAreNoNumbersAreNamedWithTheirFile)
{
    // The temporary peak of 10 is a valid number, so only the install and system values give
    // problems, listed in that order.
    configure("lots", "-5", "10");
    volumes(0, 100, 0, 100);
    EXPECT_TRUE(fPage->prepare());
    const QString file = fSetup->configPath();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(fPage->problems(),
              QStringList({QStringLiteral("The requirements document in %1: storage.install.peak \"lots\" is not a "
                                          "number of bytes; it is ignored.")
                               .arg(file),
                           QStringLiteral("The requirements document in %1: storage.system.peak \"-5\" is "
                                          "negative; it is ignored.")
                               .arg(file)}));
    for (const QString &problem : fPage->problems())
        EXPECT_TRUE(fPage->messageText().contains(problem));
    // A value that is ignored reads back as a peak of 0.
    EXPECT_EQ(fPage->peak(QStringLiteral("storage.install.peak")), 0);
}

// Until the configuration names the product and its version, the title and the heading name what
// is known (the requirements then come from the payload).
TEST_F(RequirementsPageTest, TheTitleAndHeadingNameWhatIsKnown)
{
    volumes(0, 100, 0, 100);
    writeFile(QStringLiteral("tree/setup.xml"), "<setup/>");
    const QString custom =
        writeFile(QStringLiteral("custom.xml"),
                  "<requirements><storage><system><peak>100</peak></system></storage></requirements>");
    publishPayload(pack(fWork.filePath(QStringLiteral("tree")), {QStringLiteral("setup.xml")}, {}, custom));
    // A configuration that names neither (the setup manager's entries outlive earlier tests).
    fSetup->setConfigPath(writeSetup(QStringLiteral("setup.xml"), QString()));
    // The payload's requirements ask 100 on the system volume and every volume has 0 free, so the
    // page is shown even though the configuration names no requirements.
    ASSERT_TRUE(fPage->prepare());
    const QString reason =
        QStringLiteral(" cannot be installed at this time because the following resources on this computer are not "
                       "sufficient:");
    EXPECT_EQ(fPage->title(), QStringLiteral("System Requirements"));
    EXPECT_EQ(fPage->headingText(), QStringLiteral("The software") + reason);

    fSetup->setConfigPath(writeSetup(QStringLiteral("setup.xml"), QStringLiteral("<product>Kavix Tools</product>")));
    // checkRequirements reads the configuration again, so the product named since prepare shows up
    // in the title and the heading.
    fPage->checkRequirements();
    EXPECT_EQ(fPage->title(), QStringLiteral("System Requirements for Kavix Tools"));
    EXPECT_EQ(fPage->headingText(), QStringLiteral("Kavix Tools") + reason);

    fSetup->setConfigPath(writeSetup(QStringLiteral("setup.xml"),
                                     QStringLiteral("<product>Kavix Tools</product><version>2.0</version>")));
    fPage->checkRequirements();
    EXPECT_EQ(fPage->title(), QStringLiteral("System Requirements for Kavix Tools 2.0"));
    EXPECT_EQ(fPage->headingText(), QStringLiteral("Kavix Tools 2.0") + reason);
}

TEST_F(RequirementsPageTest, TheConfigurationMayWordTheHeading)
{
    // {product} is replaced by the product name alone; the version 2.0 does not follow it in the
    // heading.
    configure("0", "10", "0", QStringLiteral("<heading>{product} needs room</heading><message>unused</message>"));
    volumes(0, 100, 0, 100);
    EXPECT_TRUE(fPage->prepare());
    EXPECT_EQ(fPage->headingText(), QStringLiteral("Kavix Tools needs room"));
}

TEST_F(RequirementsPageTest, RowsShowTheShareInUseAndTheFreeSpace)
{
    configure("0", "0", "0");
    // Free space larger than the size reported, as on "/data" with 1 free of 0, still gives a row
    // with a free-space text.
    useMonitors({new TScriptedMonitor(QStringLiteral("/"), 25, 100),
                 new TScriptedMonitor(QStringLiteral("/data"), 1, 0), // size unknown
                 new TScriptedMonitor(QStringLiteral("/big"), 3 * kGiB + 1, 4 * kGiB)});
    fPage->writeEntry(QStringLiteral("system_volume_path"), QStringLiteral("/"));
    fPage->writeEntry(QStringLiteral("temp_volume_path"), QStringLiteral("/data"));
    build();
    const QList<RowView> found = rows();
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].title->text(), QStringLiteral("System (/)"));
    EXPECT_EQ(found[1].title->text(), QStringLiteral("Temporary (/data)"));
    EXPECT_EQ(found[2].title->text(), QStringLiteral("/big"));
    // 25 free of 100 leaves 75 in use; on "/big", (4 GiB - 3 GiB - 1) / 4 GiB is just under 25%,
    // which shows as 24.
    EXPECT_EQ(found[0].bar->value(), 75);
    EXPECT_EQ(found[1].bar->value(), 0) << "no share of an unknown size";
    EXPECT_EQ(found[2].bar->value(), 24) << "cut, not rounded";
    EXPECT_EQ(found[0].freeSpace->text(), QStringLiteral("25 bytes free"));
    EXPECT_EQ(found[1].freeSpace->text(), QStringLiteral("1 byte free"));
    // 3 GiB + 1 byte still reads as "3 gigabytes", so the unit text drops the odd byte.
    EXPECT_EQ(found[2].freeSpace->text(), QStringLiteral("3 gigabytes free"));
    EXPECT_EQ(found[0].title->minimumWidth(), 100);
    EXPECT_EQ(found[0].freeSpace->minimumWidth(), 120);

    fPage->writeEntry(QStringLiteral("temp_volume_path"), QStringLiteral("/"));
    delete fFrame;
    build();
    // When the system and temporary paths are the same volume, that row's title names both roles.
    EXPECT_EQ(rows().first().title->text(), QStringLiteral("System & Temporary (/)"));
    EXPECT_EQ(rows().size(), 3) << "a second build starts afresh";
}

TEST_F(RequirementsPageTest, BuildsTheSharedLayout)
{
    configure("0", "0", "0");
    volumes(0, 100, 0, 100);
    build();
    ASSERT_NO_FATAL_FAILURE(expectSharedLayout(fFrame));
    const QLayout *layout = fFrame->layout();
    // The heading label comes first in the layout and the message label last, with the volume rows
    // between them.
    EXPECT_EQ(layout->itemAt(0)->widget()->objectName(), QStringLiteral("fpHead"));
    EXPECT_EQ(layout->itemAt(layout->count() - 1)->widget()->objectName(), QStringLiteral("methodMsg"));
    EXPECT_TRUE(fFrame->findChild<QLabel *>(QStringLiteral("fpHead"))->wordWrap());
    EXPECT_EQ(fPage->objectName(), QStringLiteral("StpRequirementsPage"));
}

TEST_F(RequirementsPageTest, ThePayloadsDocumentComesBeforeTheConfiguration)
{
    configure("0", "0", "0");
    volumes(50, 100, 0, 100);
    writeFile(QStringLiteral("tree/setup.xml"), "<setup/>");
    // The custom data holds a requirements document, 200 zero bytes and then a second, empty
    // requirements element; the peak of 100 proves the first document is the one read.
    const QString custom =
        writeFile(QStringLiteral("custom.xml"),
                  QByteArray("<requirements><storage><system><peak>100</peak></system></storage></requirements>") +
                      QByteArray(200, '\0') + QByteArray("<requirements/>"));
    publishPayload(pack(fWork.filePath(QStringLiteral("tree")), {QStringLiteral("setup.xml")}, {}, custom));
    EXPECT_TRUE(fPage->prepare());
    // The configuration asks 0 on the system volume, so 100 can only come from the payload's
    // document.
    EXPECT_EQ(fPage->peak(QStringLiteral("storage.system.peak")), 100);
}

// Custom data that yields no document leaves the configuration's requirements in force.
struct CustomCase
{
    const char *label;
    // Raw bytes rather than text, so the case can hold zero bytes and a block of several
    // megabytes.
    QByteArray bytes;
};

void PrintTo(const CustomCase &c, std::ostream *out)
{
    *out << c.label;
}

class CustomDataTest : public RequirementsPageTest, public ::testing::WithParamInterface<CustomCase>
{};

TEST_P(CustomDataTest, FallsBackToTheConfiguration)
{
    // The configuration's system peak of 100 is the value each bad custom document must leave in
    // force.
    configure("0", "100", "0");
    volumes(50, 100, 0, 100);
    writeFile(QStringLiteral("tree/setup.xml"), "<setup/>");
    const QString custom = writeFile(QStringLiteral("custom.bin"), GetParam().bytes);
    publishPayload(pack(fWork.filePath(QStringLiteral("tree")), {QStringLiteral("setup.xml")}, {}, custom));
    EXPECT_TRUE(fPage->prepare());
    EXPECT_EQ(fPage->peak(QStringLiteral("storage.system.peak")), 100);
}

// The last case wraps a valid system peak of 1 in 2 MiB of spaces; reading 100 rather than 1 shows
// that data this large yields no document.
INSTANTIATE_TEST_SUITE_P(
    Documents, CustomDataTest,
    ::testing::Values(CustomCase{"AllZero", QByteArray(4096, '\0')},
                      CustomCase{"NotWellFormed", QByteArray("<requirements><storage>")},
                      CustomCase{"WithoutRequirements", QByteArray("<other/>")},
                      CustomCase{"TooLarge", QByteArray("<requirements><storage><system><peak>1</peak></system>"
                                                        "</storage>") +
                                                 QByteArray(2 * 1024 * 1024, ' ') + QByteArray("</requirements>")}),
    [](const auto &test) { return std::string(test.param.label); });

TEST_F(RequirementsPageTest, ChecksAgainWhileShownAndStopsWhenLeft)
{
    configure("0", "100", "0");
    volumes(50, 1000, 0, 100);
    ASSERT_TRUE(fPage->prepare());
    build();
    // A 10 ms interval lets the re-checks run many times within the waits below.
    TNoxResourceMonitor::setInterval(10);
    QSignalSpy next(fPage, &TNoxPluginPage::enableNext);
    QSignalSpy background(fPage, &TNoxPluginPage::background);
    fPage->showing();
    ASSERT_EQ(next.size(), 1);
    // Next is enabled even while the needs are not met, so the user can continue without freeing
    // space.
    EXPECT_TRUE(next.first().first().toBool()) << "the user may go on regardless";
    ASSERT_EQ(background.size(), 1);
    EXPECT_FALSE(background.first().first().toBool());
    auto *head = fFrame->findChild<QLabel *>(QStringLiteral("fpHead"));

    // With 500 free, the system need of 100 fits, so the next re-check must turn the heading into
    // the success text and hide the row of "/".
    fMonitors.first()->set(500, 1000);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return head->text() == QStringLiteral("The system meets the requirements for installing Kavix Tools 2.0.");
        },
        10000));
    EXPECT_TRUE(rows().first().row->isHidden());

    // After hiding, the monitor drops back to 50 free, below the need of 100; the heading staying
    // unchanged over 100 ms, about ten intervals, shows the re-checks stopped.
    fPage->hiding();
    fMonitors.first()->set(50, 1000);
    QTest::qWait(100);
    EXPECT_EQ(head->text(), QStringLiteral("The system meets the requirements for installing Kavix Tools 2.0."));
}

} // namespace

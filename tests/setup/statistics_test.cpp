// The disk-usage statistics file, byte for byte: its header, one line per volume with the fields in
// order, whole numbers of bytes, paths taken literally, the file replaced and a file that cannot be
// made.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "pagefixture.h"
#include "setup/stpmanager.h"
#include "setup/stpstatistics.h"

namespace {

// The exact bytes expected when the product is "Kavix Tools" and the version is "2.0", which SetUp
// stores. The fourth line and both "sample value" lines end in a blank that must be kept, and the
// block ends with an empty line.
const char kHeader[] = "# This file contains disk file usage statistics for Kavix Tools 2.0\n"
                       "# to generate this file, available free space was tracked on all mounted\n"
                       "# filesystems. If the software was installed to the System drive or a\n"
                       "# filesystem where temporary files are stored, the results might not \n"
                       "# accurately reflect the amount of space needed to install this software\n"
                       "#\n"
                       "# the columns in the following output are as follows:\n"
                       "# 1) filesystem path\n"
                       "# 2) first sample time\n"
                       "# 3) first sample value\n"
                       "# 4) last sample time\n"
                       "# 5) last sample value\n"
                       "# 6) lowest sample value \n"
                       "# 7) number of samples \n"
                       "#---------------------------------------\n"
                       "\n";

// The file's time format: four-digit year, then month, day, hour, minute and second, each two
// digits, joined by dashes.
QString stamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
}

class StatisticsTest : public PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // A manager built with an empty path, used only as the store of the entries that the
        // header fills in.
        fVariables = new TStpManager(QString());
        fVariables->writeEntry(QStringLiteral("product"), QStringLiteral("Kavix Tools"));
        fVariables->writeEntry(QStringLiteral("version"), QStringLiteral("2.0"));
    }
    void TearDown() override
    {
        delete fVariables;
        PageFixture::TearDown();
    }

    TStpManager *fVariables = nullptr;
};

TEST_F(StatisticsTest, WithoutVolumesTheFileHoldsTheHeaderAndAnEmptyLine)
{
    const QString path = fWork.filePath(QStringLiteral("stats.txt"));
    ASSERT_TRUE(StpStatistics::write(path, {}, fVariables));
    // With no volumes the whole file is the header, its closing empty line included.
    EXPECT_EQ(readFile(path), QByteArray(kHeader));
    // These two checks test the expected text itself: exactly one separator line, made of 39
    // dashes.
    EXPECT_EQ(QByteArray(kHeader).count("#---------------------------------------\n"), 1);
    EXPECT_EQ(QByteArray("#---------------------------------------").count('-'), 39);
}

TEST_F(StatisticsTest, OneLinePerVolumeInOrderWithWholeBytes)
{
    // Values with a fraction, beyond 32 bits, and a path that holds what looks like placeholders.
    auto *root = new TScriptedMonitor(QStringLiteral("/"), 1234.99, 1e12);
    // A blank and "%1 %2" in the path show that paths are written literally, with no argument
    // substitution and no quoting.
    auto *odd = new TScriptedMonitor(QStringLiteral("/mnt/%1 %2"), 6000000000.7, 1e13);
    fMonitors = {root, odd};
    root->start();
    odd->start();
    // Three ticks give root three samples: 1234.99, 999.5 and 1500.0. Cut to whole bytes they are
    // first 1234, last 1500, lowest 999 and count 3. The odd volume ticks twice: 6000000000.7 and
    // 7000000000.2 give 6000000000, 7000000000, lowest 6000000000 and count 2, values that need
    // more than 32 bits.
    root->tick();
    odd->tick();
    root->set(999.5, 1e12);
    odd->set(7000000000.2, 1e13);
    root->tick();
    odd->tick();
    root->set(1500.0, 1e12);
    root->tick();

    const QString path = fWork.filePath(QStringLiteral("stats.txt"));
    ASSERT_TRUE(StpStatistics::write(path, {root, odd}, fVariables));
    const QByteArray expected =
        QByteArray(kHeader) +
        (QStringLiteral("/ ") + stamp(root->firstTime()) + QStringLiteral(" 1234 ") + stamp(root->lastTime()) +
         QStringLiteral(" 1500 999 3\n") + QStringLiteral("/mnt/%1 %2 ") + stamp(odd->firstTime()) +
         QStringLiteral(" 6000000000 ") + stamp(odd->lastTime()) + QStringLiteral(" 7000000000 6000000000 2\n"))
            .toUtf8();
    EXPECT_EQ(readFile(path), expected);
    // The stamp itself must have the file's format, so that the comparison above is not matching
    // two equally wrong strings.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d$"));
    EXPECT_TRUE(time.match(stamp(root->firstTime())).hasMatch());
}

TEST_F(StatisticsTest, NegativeValuesAndAVolumeNeverSampled)
{
    auto *strange = new TScriptedMonitor(QStringLiteral("/a"), -5.7, 10);
    // By the line's own comment every sample of this volume fails, so after a tick its count must
    // stay at zero.
    auto *silent = new TScriptedMonitor(QStringLiteral("/b"), 1, -1); // every sample fails
    fMonitors = {strange, silent};
    strange->tick();
    silent->tick();
    ASSERT_EQ(silent->sampleCount(), 0);

    // text() gives the file's content without writing it, so nothing is made on disk here.
    const QString text = StpStatistics::text({strange, silent}, fVariables);
    // -5.7 is cut toward zero to -5, not rounded down to -6, and with one sample the first, last
    // and lowest values are the same. The volume that was never sampled gets all-zero stamps and
    // zeros in every other field.
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("/a %1 -5 %1 -5 -5 1\n/b 0000-00-00-00-00-00 0 0000-00-00-00-00-00 0 0 0\n")
                          .arg(stamp(strange->firstTime()))))
        << qPrintable(text);
}

TEST_F(StatisticsTest, TheHeaderKeepsUnknownNamesAndValuesAreNotSubstitutedAgain)
{
    // The product's "%1" and "{none}" appear verbatim, so a value is inserted once and not
    // expanded again. The empty version leaves the blank before the line end.
    fVariables->writeEntry(QStringLiteral("product"), QStringLiteral("%1 {none}"));
    fVariables->writeEntry(QStringLiteral("version"), QStringLiteral(""));
    const QString text = StpStatistics::text({}, fVariables);
    EXPECT_TRUE(text.startsWith(QStringLiteral("# This file contains disk file usage statistics for %1 {none} \n")))
        << qPrintable(text);
}

TEST_F(StatisticsTest, AnExistingFileIsReplaced)
{
    // The old file is 100000 bytes, much longer than the header, so any leftover tail would show
    // if the file were only overwritten and not truncated.
    const QString path = writeFile(QStringLiteral("stats.txt"), QByteArray(100000, 'x'));
    ASSERT_TRUE(StpStatistics::write(path, {}, fVariables));
    EXPECT_EQ(readFile(path), QByteArray(kHeader));
}

TEST_F(StatisticsTest, AFileThatCannotBeMadeIsReportedAndNothingIsWritten)
{
    // Below a regular file nobody can create anything, root included.
    const QString blocker = writeFile(QStringLiteral("blocker"), "file");
    // A path below a regular file and an empty path must both make write() fail. The blocker file
    // keeps its bytes.
    EXPECT_FALSE(StpStatistics::write(blocker + QStringLiteral("/stats.txt"), {}, fVariables));
    EXPECT_FALSE(StpStatistics::write(QString(), {}, fVariables));
    EXPECT_EQ(readFile(blocker), QByteArray("file"));
}

} // namespace

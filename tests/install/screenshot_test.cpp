// Pictures of the real main window under a virtual X server, in English and in Japanese, with the
// first page of the test plug-in's task: the window has at least its layout's size, shows the
// page's title and the buttons in the locale's language, and its side bar is drawn. The pictures
// stay in the build directory (screenshots/) for a person to look at.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <ostream>
#include <sys/stat.h>

#include "support/casename.h"

namespace {

constexpr int kRunBoundMs = 120000;

struct ShotCase
{
    const char *label;
    const char *locale;
    const char *file;
    const char *buttons[3]; // "Close", "< Back", "Next >" in the locale's language
    int firstDisplay;       // where the search for a free X display starts
};

void PrintTo(const ShotCase &c, std::ostream *out)
{
    *out << c.label;
}

class ScreenshotTest : public ::testing::TestWithParam<ShotCase>
{};

TEST_P(ScreenshotTest, ShowsAPageOfTheTestTask)
{
#ifndef NOX_TESTTASK_DIR
    GTEST_SKIP() << "the test plug-in is not part of this build";
#else
    const ShotCase &c = GetParam();
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString runtime = scratch.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_EQ(chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(NOX_SCREENSHOT_DIR)));
    const QString output = QDir(QStringLiteral(NOX_SCREENSHOT_DIR)).filePath(QString::fromLatin1(c.file));
    QFile::remove(output);
    QFile::remove(output + QStringLiteral(".json"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.locale));
    environment.remove(QStringLiteral("LC_MESSAGES"));
    environment.remove(QStringLiteral("LANG"));
    environment.insert(QStringLiteral("NOX_REGISTRY"), scratch.filePath(QStringLiteral("registry.sqlite3")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("NOX_SHOT_PLUGINS"), QStringLiteral(NOX_TESTTASK_DIR));
    environment.insert(QStringLiteral("NOX_SHOT_OUTPUT"), output);

    // Each case looks for a free display from its own number on. xvfb-run fails with 1 when another
    // server took the number it chose meanwhile; that start is tried again.
    QProcess shot;
    shot.setProcessEnvironment(environment);
    for (int attempt = 0; attempt < 3; ++attempt) {
        shot.start(xvfbRun,
                   {QStringLiteral("-a"), QStringLiteral("-n"), QString::number(c.firstDisplay), QStringLiteral("-s"),
                    QStringLiteral("-screen 0 1024x768x24"), QStringLiteral(NOX_SHOT_PROGRAM)});
        ASSERT_TRUE(shot.waitForFinished(kRunBoundMs));
        if (shot.exitStatus() != QProcess::NormalExit || shot.exitCode() != 1)
            break;
    }
    ASSERT_EQ(shot.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(shot.exitCode(), 0) << shot.readAllStandardError().constData();

    QFile json(output + QStringLiteral(".json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject seen = QJsonDocument::fromJson(json.readAll()).object();
    const QImage picture(output);
    ASSERT_FALSE(picture.isNull());

    // The window: at least the size its layouts need, and the picture is all of it.
    const int width = seen[QStringLiteral("width")].toInt();
    const int height = seen[QStringLiteral("height")].toInt();
    EXPECT_GE(width, seen[QStringLiteral("minimumWidth")].toInt());
    EXPECT_GE(height, seen[QStringLiteral("minimumHeight")].toInt());
    const double ratio = seen[QStringLiteral("devicePixelRatio")].toDouble();
    EXPECT_EQ(picture.size(), QSize(qRound(width * ratio), qRound(height * ratio)));

    // The page's title, and the buttons in the locale's language.
    EXPECT_EQ(seen[QStringLiteral("title")].toString(), QStringLiteral("Test task \u2014 first page"));
    const QJsonArray buttons = seen[QStringLiteral("buttons")].toArray();
    ASSERT_EQ(buttons.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buttons[i].toString(), QString::fromUtf8(c.buttons[i]));
    if (QString::fromLatin1(c.locale).startsWith(QLatin1String("ja_JP"))) {
        EXPECT_EQ(seen[QStringLiteral("catalogues")].toInt(), 4);
        EXPECT_GT(seen[QStringLiteral("japaneseFonts")].toInt(), 0) << "no font to draw Japanese text with";
    }

    // The side bar is drawn: most of its image area is not the window's background colour.
    const QJsonObject bar = seen[QStringLiteral("sideBar")].toObject();
    const QJsonObject image = seen[QStringLiteral("sideBarImage")].toObject();
    const QRect area(bar[QStringLiteral("x")].toInt(), bar[QStringLiteral("y")].toInt(),
                     qMin(bar[QStringLiteral("width")].toInt(), image[QStringLiteral("width")].toInt()),
                     qMin(bar[QStringLiteral("height")].toInt(), image[QStringLiteral("height")].toInt()));
    ASSERT_GE(area.width(), 100) << "the side bar shows no image";
    ASSERT_GE(area.height(), 200) << "the side bar shows no image";
    const QColor background(seen[QStringLiteral("background")].toString());
    int samples = 0;
    int drawn = 0;
    for (int y = area.top() + 2; y < area.bottom() - 2; y += area.height() / 12) {
        for (int x = area.left() + 2; x < area.right() - 2; x += area.width() / 8) {
            ++samples;
            if (picture.pixelColor(qRound(x * ratio), qRound(y * ratio)).rgb() != background.rgb())
                ++drawn;
        }
    }
    ASSERT_GT(samples, 50);
    EXPECT_GT(drawn, samples * 9 / 10) << drawn << " of " << samples << " samples differ from the background";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ScreenshotTest,
    ::testing::Values(ShotCase{"English", "en_US.UTF-8", "main-window.png", {"Close", "< Back", "Next >"}, 171},
                      ShotCase{"Japanese", "ja_JP.UTF-8", "main-window-ja.png", {"閉じる", "< 戻る", "次へ >"}, 191}),
    caseName<ShotCase>);

} // namespace

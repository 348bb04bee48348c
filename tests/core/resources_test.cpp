// Images from "PNG:" text, the locale name, catalogues from an l10n directory and the embedded
// catalogues.
#include "core/noximagecollection.h"
#include "core/noxresources.h"

#include "embeddedcatalogues.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include "support/testapplication.h"

namespace {

// A 5 x 3 image with a transparent column, as PNG bytes.
QImage sampleImage()
{
    // Column 4 is made fully transparent so the tests can check that alpha survives the PNG round
    // trip.
    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(0xFF2060A0u);
    for (int y = 0; y < 3; ++y)
        image.setPixel(4, y, 0x00000000u);
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded into memory through a QBuffer, and no file is written.
    image.save(&buffer, "PNG");
    return bytes;
}

// The bytes as hexadecimal text broken by spaces, tabs and line feeds, upper and lower case mixed.
QString spacedHex(const QByteArray &bytes)
{
    const QByteArray hex = bytes.toHex();
    QString text;
    // Breaks come where i % 7 == 3 and where i % 40 == 39, so they also split digit pairs, and
    // every odd-numbered digit is upper-cased; the loader is expected to skip white space anywhere
    // and to accept both cases.
    for (qsizetype i = 0; i < hex.size(); ++i) {
        if (i % 7 == 3)
            text += QLatin1Char(' ');
        if (i % 40 == 39)
            text += QStringLiteral("\n\t");
        text += (i % 2) ? QChar::fromLatin1(hex.at(i)).toUpper() : QChar::fromLatin1(hex.at(i));
    }
    return text;
}

// An unknown name gives a static entry with null data, which callers catch with ASSERT_NE on data.
const EmbeddedCatalogue &catalogue(const char *name)
{
    for (const EmbeddedCatalogue &c : embeddedCatalogues()) {
        if (qstrcmp(c.name, name) == 0)
            return c;
    }
    static const EmbeddedCatalogue none{"", nullptr, 0};
    return none;
}

QString separatorText()
{
    // With no translator installed the source text comes back; the loaded catalogues translate it,
    // with the disambiguation ",", to ",".
    return QCoreApplication::translate("TNoxNumberFormatter", "Thousands Separator", ",");
}

// Translators that noxLoadTranslation installed belong to the application; a test removes its own.
void dropInstalledTranslators()
{
    // Deleting a QTranslator also removes it from the application, so this both frees and
    // uninstalls each catalogue that earlier calls installed.
    qDeleteAll(qApp->findChildren<QTranslator *>(Qt::FindDirectChildrenOnly));
}

} // namespace

TEST(LoadPixmap, HexTextWithWhiteSpaceLoads)
{
    testApplication<QGuiApplication>();
    const QImage expected = sampleImage();
    const QString hex = spacedHex(pngBytes(expected));
    // Leading and trailing white space and an odd trailing digit ("F") still give the same image.
    for (const QString &text : {hex, QStringLiteral("  \n") + hex + QStringLiteral("\n"), hex + QStringLiteral("F")}) {
        const QPixmap pixmap = noxLoadPixmap(QStringLiteral("PNG:") + text);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(5, 3));
        EXPECT_TRUE(pixmap.hasAlphaChannel());
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.pixel(0, 0), 0xFF2060A0u);
        EXPECT_EQ(qAlpha(image.pixel(4, 2)), 0);
    }
}

TEST(LoadPixmap, NamesThatFindNothingGiveNull)
{
    testApplication<QGuiApplication>();
    const QString hex = spacedHex(pngBytes(sampleImage()));
    // Each name here gives null from both noxLoadPixmap and noxLoadImage: empty or blank hex, text
    // that is not hex, hex of bytes that are not an image, half a PNG, any prefix other than
    // upper-case "PNG:" that no collection has as a name, and null or empty names.
    const QString cases[] = {
        QStringLiteral("PNG:"),
        QStringLiteral("PNG: \n\t "),
        QStringLiteral("PNG:zz-not-hex-zz"),
        QStringLiteral("PNG:") + QString::fromLatin1(QByteArray("not a png file").toHex()),
        QStringLiteral("PNG:") + hex.left(hex.size() / 2), // a cut-off file
        QStringLiteral("png:") + hex,                      // a name, and no collection has it
        QStringLiteral("Png:") + hex,
        QStringLiteral("unknown.png"),
        QString(),
        QStringLiteral(""),
    };
    for (const QString &name : cases) {
        SCOPED_TRACE(qPrintable(name.left(40)));
        EXPECT_TRUE(noxLoadPixmap(name).isNull());
        EXPECT_TRUE(noxLoadImage(name).isNull());
    }
}

TEST(LoadPixmap, LowerCasePngPrefixIsLookedUpAsAName)
{
    testApplication<QGuiApplication>();
    QImage pixels(2, 2, QImage::Format_ARGB32);
    pixels.fill(0xFF00FF00u);
    // This collection holds raw ARGB32 pixel bytes compressed with qCompress, not PNG data.
    const QByteArray compressed =
        qCompress(QByteArray(reinterpret_cast<const char *>(pixels.constBits()), pixels.sizeInBytes()));
    const NoxEmbeddedImage table[] = {
        {2, 2, 32, reinterpret_cast<const unsigned char *>(compressed.constData()),
         static_cast<unsigned long>(compressed.size()), 0, nullptr, true, "png:00ff"},
        {0, 0, 0, nullptr, 0, 0, nullptr, false, nullptr},
    };
    // Registering the collection makes "png:00ff" a name that noxLoadPixmap can look up.
    ImageCollection collection("lower_case_prefix", table);
    collection.registerImageCollection();

    EXPECT_EQ(noxLoadPixmap(QStringLiteral("png:00ff")).size(), QSize(2, 2));
    // With the upper-case prefix the same text is hexadecimal, and no PNG.
    EXPECT_TRUE(noxLoadPixmap(QStringLiteral("PNG:00ff")).isNull());
}

TEST(LoadPixmap, ImagesLoadWithoutAnApplication)
{
    // Run alone (as ctest does) this test has no application object at all.
    const QImage image = noxLoadImage(QStringLiteral("PNG:") + spacedHex(pngBytes(sampleImage())));
    EXPECT_EQ(image.size(), QSize(5, 3));
    EXPECT_EQ(noxLoadImage(QStringLiteral("nox.png")).size(), QSize(34, 34));
}

TEST(LocaleName, ComesFromTheEnvironmentAndIsKept)
{
    // The locale name drops the encoding suffix, so "ja_JP.UTF-8" gives "ja_JP".
    qputenv("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(noxLocaleName(), QStringLiteral("ja_JP"));
    // Changed settings are not seen: the first answer stays for the rest of the process.
    qputenv("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(noxLocaleName(), QStringLiteral("ja_JP"));
    qunsetenv("LC_ALL");
    EXPECT_EQ(noxLocaleName(), QStringLiteral("ja_JP"));
}

TEST(LoadTranslation, FindsTheModulesCatalogueInL10n)
{
    testApplication<QGuiApplication>();
    dropInstalledTranslators();
    const EmbeddedCatalogue &framework = catalogue("noxsprt");
    ASSERT_NE(framework.data, nullptr);
    // The framework catalogue's bytes are copied, so each file written below is a valid ja_JP .qm
    // file.
    const QByteArray qm(reinterpret_cast<const char *>(framework.data), framework.length);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("l10n")));
    for (const char *file : {"foo.ja_JP.qm", "qvz_bar.ja_JP.qm", "fallback.ja.qm"}) {
        QFile out(dir.path() + QStringLiteral("/l10n/") + QLatin1String(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(qm), qm.size());
    }

    struct Case
    {
        const char *module;
        bool loads;
    };
    // Only a lower-case ".dll" or ".so" suffix is stripped from the module name before
    // noxLoadTranslation looks for <module>.<locale>.qm in the l10n folder under the given path.
    // The four cases that load here are the translators counted further down.
    const Case cases[] = {
        {"foo.dll", true},                            // ".dll" dropped: foo.ja_JP.qm
        {"foo", true},          {"qvz_bar.so", true}, // ".so" dropped: qvz_bar.ja_JP.qm
        {"foo.DLL", false},                           // keeps its suffix: foo.DLL.ja_JP.qm does not exist
        {"foo.dll.txt", false}, {"fallback", true},   // QTranslator's search rules: fallback.ja.qm serves ja_JP
        {"missing", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(noxLoadTranslation(QStringLiteral("ja_JP"), QString::fromLatin1(c.module), dir.path()), c.loads);
    }
    // A folder with no l10n files loads nothing.
    EXPECT_FALSE(
        noxLoadTranslation(QStringLiteral("ja_JP"), QStringLiteral("foo"), dir.path() + QStringLiteral("/nowhere")));

    // Only the loaded catalogues stay installed, owned by the application.
    EXPECT_EQ(qApp->findChildren<QTranslator *>(Qt::FindDirectChildrenOnly).size(), 4);
    dropInstalledTranslators();

    // foo.DLL finds its own file name once there is one.
    QFile upper(dir.path() + QStringLiteral("/l10n/foo.DLL.ja_JP.qm"));
    ASSERT_TRUE(upper.open(QIODevice::WriteOnly));
    upper.write(qm);
    upper.close();
    // Checked before loading, so the change to "," below can only come from the catalogue
    // installed next.
    EXPECT_EQ(separatorText(), QStringLiteral("Thousands Separator"));
    EXPECT_TRUE(noxLoadTranslation(QStringLiteral("ja_JP"), QStringLiteral("foo.DLL"), dir.path()));
    // The installed catalogue translates.
    EXPECT_EQ(separatorText(), QStringLiteral(","));
    dropInstalledTranslators();
    EXPECT_EQ(separatorText(), QStringLiteral("Thousands Separator"));
}

// The embedded list keeps this order, and each entry is a ja_JP catalogue that QTranslator can
// load; "empty" loads but holds no messages.
TEST(EmbeddedCatalogues, FourCataloguesLoadFromMemory)
{
    testApplication<QGuiApplication>();
    const auto catalogues = embeddedCatalogues();
    ASSERT_EQ(catalogues.size(), 4u);
    const char *names[] = {"noxsprt", "qvz_setup", "empty", "install"};
    for (size_t i = 0; i < catalogues.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(catalogues[i].name, names[i]);
        ASSERT_NE(catalogues[i].data, nullptr);
        ASSERT_GT(catalogues[i].length, 16);
        QTranslator translator;
        ASSERT_TRUE(translator.load(catalogues[i].data, catalogues[i].length));
        EXPECT_EQ(translator.language(), QStringLiteral("ja_JP"));
    }

    QTranslator empty;
    ASSERT_TRUE(empty.load(catalogue("empty").data, catalogue("empty").length));
    EXPECT_TRUE(empty.isEmpty());

    QTranslator framework;
    ASSERT_TRUE(framework.load(catalogue("noxsprt").data, catalogue("noxsprt").length));
    EXPECT_FALSE(framework.isEmpty());
    EXPECT_EQ(framework.translate("TNoxNumberFormatter", "Thousands Separator", ","), QStringLiteral(","));
    // The translator is installed by hand to show that the embedded data translates like the file
    // copies, and it is removed again before it goes out of scope.
    ASSERT_TRUE(QCoreApplication::installTranslator(&framework));
    EXPECT_EQ(separatorText(), QStringLiteral(","));
    QCoreApplication::removeTranslator(&framework);
}

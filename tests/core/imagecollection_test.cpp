// Embedded image collections: the two generated collections, registration, lookup, caching and
// tables whose rows do not hold what they claim.
#include "core/noximagecollection.h"
#include "core/noxresources.h"

#include "install_images.h"
#include "setup_images.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QStringList>

#include <gtest/gtest.h>

#include "support/testapplication.h"

#include <deque>

namespace {

// Four bytes, most significant first: 16 gives 00 00 00 10. This matches the four-byte length
// header that qCompress puts in front of its zlib stream, so tests can overwrite that header.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}

// Rows built at run time; the deque keeps the compressed bytes where the rows point.
class TestTable
{
public:
    // A 32-bit image of one colour.
    void addImage(const char *name, int width, int height, QRgb color, bool alpha = true)
    {
        // Repeats the colour's four bytes width*height times in host byte order, so a 32-bit image
        // reads them back as the given QRgb.
        QByteArray pixels;
        for (int i = 0; i < width * height; ++i)
            pixels.append(reinterpret_cast<const char *>(&color), sizeof color);
        // addRow then points the row at the stored compressed bytes and sets their size.
        addRow({width, height, 32, nullptr, 0, 0, nullptr, alpha, name}, qCompress(pixels));
    }
    // A row with the given fields over the given compressed bytes.
    void addRow(NoxEmbeddedImage row, const QByteArray &compressed)
    {
        // push_back on a deque leaves earlier elements where they are, so rows added earlier still
        // point at valid bytes.
        m_data.push_back(compressed);
        row.data = reinterpret_cast<const unsigned char *>(m_data.back().constData());
        row.compressed = static_cast<unsigned long>(m_data.back().size());
        m_rows.push_back(row);
    }
    // Each call rebuilds the rows plus a zeroed terminator row. Rows added after a call appear
    // only in the next call, and a pointer from an earlier call may no longer be valid.
    const NoxEmbeddedImage *rows()
    {
        m_terminated = m_rows;
        m_terminated.push_back({0, 0, 0, nullptr, 0, 0, nullptr, false, nullptr});
        return m_terminated.data();
    }

private:
    std::deque<QByteArray> m_data;
    std::vector<NoxEmbeddedImage> m_rows;
    std::vector<NoxEmbeddedImage> m_terminated;
};

struct Expected
{
    const char *name;
    int width;
    int height;
    bool alpha;
};

// Every image the two generated collections hold. A later test also requires this list to name
// exactly the committed PNG files.
const Expected embeddedImages[] = {
    {"nox.png", 34, 34, true},
    {"defsidebar.png", 124, 262, false},
    {"setup.png", 32, 32, true},
    {"setup_ok.png", 32, 32, true},
    {"setup_uninstalled.png", 32, 32, true},
    {"setup_fail.png", 32, 32, true},
    {"setup_installing.png", 32, 32, true},
    {"setup_pending.png", 32, 32, true},
    {"sidebar.png", 124, 262, false},
};

} // namespace

// Both generated collections are already in the registry when the tests run, with no explicit
// call, and they carry the names given to them.
TEST(ImageCollection, GeneratedCollectionsAreRegisteredBeforeMain)
{
    const QList<ImageCollection *> collections = ImageCollection::registered();
    EXPECT_TRUE(collections.contains(&install::imageCollection()));
    EXPECT_TRUE(collections.contains(&qvz_setup::imageCollection()));
    EXPECT_EQ(install::imageCollection().name(), QStringLiteral("install"));
    EXPECT_EQ(qvz_setup::imageCollection().name(), QStringLiteral("qvz_setup"));
}

// The number of pixels in which two images of one size differ, and the first of them.
QString differences(const QImage &actual, const QImage &expected)
{
    // An empty result means equal. Compared against QString(), a failure prints the count and the
    // first difference.
    int count = 0;
    QString first;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (actual.pixel(x, y) == expected.pixel(x, y))
                continue;
            // Only the first difference is described. Each pixel is printed as 8 hex digits,
            // zero-padded, so 0x0000ff00 shows as "0000ff00".
            if (count++ == 0)
                first = QStringLiteral(" (first at %1,%2: %3 instead of %4)")
                            .arg(x)
                            .arg(y)
                            .arg(actual.pixel(x, y), 8, 16, QLatin1Char('0'))
                            .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'));
        }
    }
    return count ? QStringLiteral("%1 pixels differ").arg(count) + first : QString();
}

// A name not found in "install" is looked up in "qvz_setup". noxLoadPixmap names no collection and
// is expected to find every image through the registered ones.
TEST(ImageCollection, EveryImageLoadsByNameWithItsSizeAndAlpha)
{
    // QPixmap needs a GUI application, so one is made available before any pixmap is created.
    testApplication<QGuiApplication>();
    for (const Expected &expected : embeddedImages) {
        SCOPED_TRACE(expected.name);
        const QString name = QString::fromLatin1(expected.name);
        QImage image = install::findEmbeddedImage(name);
        if (image.isNull())
            image = qvz_setup::findEmbeddedImage(name);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(expected.width, expected.height));
        EXPECT_EQ(image.hasAlphaChannel(), expected.alpha);

        const QPixmap pixmap = noxLoadPixmap(name);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(expected.width, expected.height));
        EXPECT_EQ(pixmap.hasAlphaChannel(), expected.alpha);
    }
    // The state images differ from each other (no two rows carry the same picture).
    EXPECT_NE(qvz_setup::findEmbeddedImage(QStringLiteral("setup_ok.png")),
              qvz_setup::findEmbeddedImage(QStringLiteral("setup_fail.png")));
}

// Each embedded image is checked pixel by pixel against its PNG file in the source directories.
// Then the committed names and the embedded list must match.
TEST(ImageCollection, EveryImageIsItsCommittedPngFile)
{
    testApplication<QGuiApplication>();
    QStringList names;
    for (const char *directory : {NOX_INSTALL_IMAGES, NOX_SETUP_IMAGES}) {
        const QFileInfoList files =
            QDir(QString::fromUtf8(directory)).entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            SCOPED_TRACE(qPrintable(file.fileName()));
            names << file.fileName();
            QImage committed;
            ASSERT_TRUE(committed.load(file.absoluteFilePath(), "PNG"));

            // The image as the collection holds it: every channel of every pixel, also under
            // transparent ones.
            const QImage image = noxLoadImage(file.fileName());
            ASSERT_EQ(image.size(), committed.size());
            EXPECT_EQ(image.hasAlphaChannel(), committed.hasAlphaChannel());
            EXPECT_EQ(differences(image.convertToFormat(QImage::Format_ARGB32),
                                  committed.convertToFormat(QImage::Format_ARGB32)),
                      QString())
                << "noxLoadImage";

            // The pixmap, in the premultiplied form that a pixmap shows.
            const QPixmap pixmap = noxLoadPixmap(file.fileName());
            ASSERT_EQ(pixmap.size(), committed.size());
            EXPECT_EQ(pixmap.hasAlphaChannel(), committed.hasAlphaChannel());
            EXPECT_EQ(differences(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                  committed.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
                      QString())
                << "noxLoadPixmap";
        }
    }
    // Every committed image is embedded, and nothing else is.
    QStringList embedded;
    for (const Expected &expected : embeddedImages)
        embedded << QString::fromLatin1(expected.name);
    // Both lists are sorted because directory order and table order need not agree.
    names.sort();
    embedded.sort();
    EXPECT_EQ(names, embedded);
}

// Lookup is exact and case-sensitive. No spaces are trimmed, no extension is added and no
// directory is stripped.
TEST(ImageCollection, NamesCompareExactly)
{
    testApplication<QGuiApplication>();
    for (const char *name : {"NOX.PNG", "Nox.png", "nox.PNG", "nox", " nox.png", "images/nox.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(install::findEmbeddedImage(QString::fromLatin1(name)).isNull());
        EXPECT_TRUE(noxLoadPixmap(QString::fromLatin1(name)).isNull());
    }
    // Each collection knows only its own images.
    EXPECT_TRUE(install::findEmbeddedImage(QStringLiteral("setup.png")).isNull());
    EXPECT_TRUE(qvz_setup::findEmbeddedImage(QStringLiteral("nox.png")).isNull());
}

// findRegistered decompresses a row on its first request and returns the kept image afterwards.
// Equal cacheKey values show that both calls share one image's data, and decompressions counts
// actual decompressions.
TEST(ImageCollection, AnImageIsDecompressedOnceWhileRegistered)
{
    TestTable table;
    table.addImage("a.png", 3, 2, 0x80FF0000u);
    table.addImage("b.png", 2, 2, 0xFF00FF00u);
    ImageCollection collection("decompress_once", table.rows());
    collection.registerImageCollection();

    const QImage first = ImageCollection::findRegistered(QStringLiteral("a.png"));
    const QImage second = ImageCollection::findRegistered(QStringLiteral("a.png"));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(3, 2));
    EXPECT_EQ(first.pixel(2, 1), 0x80FF0000u);
    EXPECT_EQ(collection.decompressions(), 1);
    EXPECT_EQ(first.cacheKey(), second.cacheKey());

    // Unregistering drops the decompressed images; the next registration starts again.
    collection.unregisterImageCollection();
    EXPECT_TRUE(ImageCollection::findRegistered(QStringLiteral("a.png")).isNull());
    collection.registerImageCollection();
    EXPECT_FALSE(ImageCollection::findRegistered(QStringLiteral("a.png")).isNull());
    EXPECT_EQ(collection.decompressions(), 2);

    // The generated collections cache the same way.
    testApplication<QGuiApplication>();
    noxLoadPixmap(QStringLiteral("defsidebar.png"));
    // A second load of the same name leaves the generated collection's count unchanged.
    const int before = install::imageCollection().decompressions();
    noxLoadPixmap(QStringLiteral("defsidebar.png"));
    EXPECT_EQ(install::imageCollection().decompressions(), before);
}

// Registering twice adds a collection once. Unregistering a collection that is not registered
// changes nothing. A second collection with a name already registered is refused. Destroying a
// registered collection removes it from the registry.
TEST(ImageCollection, RegisteringTwiceAddsOnceAndUnregisteringIsHarmless)
{
    TestTable table;
    table.addImage("twice.png", 1, 1, 0xFF0000FFu);
    ImageCollection collection("twice", table.rows());
    const qsizetype before = ImageCollection::registered().size();

    collection.unregisterImageCollection(); // never registered: nothing happens
    EXPECT_FALSE(collection.isRegistered());
    EXPECT_EQ(ImageCollection::registered().size(), before);

    collection.registerImageCollection();
    collection.registerImageCollection();
    EXPECT_TRUE(collection.isRegistered());
    EXPECT_EQ(ImageCollection::registered().count(&collection), 1);
    EXPECT_EQ(ImageCollection::registered().size(), before + 1);

    // A second collection of the same name (a second copy of one table) is not added.
    ImageCollection copy("twice", table.rows());
    copy.registerImageCollection();
    // The name "twice" is already registered, so the copy stays out.
    EXPECT_FALSE(copy.isRegistered());

    collection.unregisterImageCollection();
    collection.unregisterImageCollection();
    EXPECT_EQ(ImageCollection::registered().size(), before);

    // A collection that goes away while registered takes itself out of the registry.
    {
        ImageCollection shortLived("short_lived", table.rows());
        shortLived.registerImageCollection();
        EXPECT_EQ(ImageCollection::registered().size(), before + 1);
    }
    EXPECT_EQ(ImageCollection::registered().size(), before);
    // No registered collection holds "twice.png" any more, so the lookup fails.
    EXPECT_TRUE(ImageCollection::findRegistered(QStringLiteral("twice.png")).isNull());
}

// Unregistering removes the collection from noxLoadPixmap's search. Registering it again restores
// the search.
TEST(ImageCollection, GeneratedCollectionUnregistersAndRegistersAgain)
{
    testApplication<QGuiApplication>();
    ASSERT_FALSE(noxLoadPixmap(QStringLiteral("setup_ok.png")).isNull());
    qvz_setup::unregisterImageCollection();
    EXPECT_FALSE(qvz_setup::imageCollection().isRegistered());
    EXPECT_TRUE(noxLoadPixmap(QStringLiteral("setup_ok.png")).isNull());
    // The table itself still answers.
    EXPECT_FALSE(qvz_setup::findEmbeddedImage(QStringLiteral("setup_ok.png")).isNull());
    qvz_setup::registerImageCollection();
    EXPECT_FALSE(noxLoadPixmap(QStringLiteral("setup_ok.png")).isNull());
}

// findRegistered asks collections in registration order and returns the first hit. The first
// table's 4x4 "dup.png" therefore hides the second's 5x5 until the first is unregistered.
TEST(ImageCollection, RegisteredCollectionsAreAskedInRegistrationOrder)
{
    TestTable firstTable;
    firstTable.addImage("dup.png", 4, 4, 0xFF111111u);
    TestTable secondTable;
    secondTable.addImage("dup.png", 5, 5, 0xFF222222u);
    secondTable.addImage("only_second.png", 6, 6, 0xFF333333u);
    ImageCollection first("order_first", firstTable.rows());
    ImageCollection second("order_second", secondTable.rows());
    first.registerImageCollection();
    second.registerImageCollection();

    EXPECT_EQ(ImageCollection::findRegistered(QStringLiteral("dup.png")).size(), QSize(4, 4));
    EXPECT_EQ(ImageCollection::findRegistered(QStringLiteral("only_second.png")).size(), QSize(6, 6));
    first.unregisterImageCollection();
    EXPECT_EQ(ImageCollection::findRegistered(QStringLiteral("dup.png")).size(), QSize(5, 5));
}

// The good stream holds 16 bytes, four 32-bit pixels. A 4x2 row needs 32 bytes and a 1x1 row needs
// 4, and both are refused, so the sizes must match exactly. An 8-bit 4x4 row needs those 16 bytes
// as indices. The red pixels contain 0xFF bytes, which lie outside a two-entry colour table.
// Without a table, an 8-bit row is refused.
TEST(ImageCollection, RowsThatDoNotHoldTheirPixelsGiveNullImages)
{
    const QRgb red = 0xFFFF0000u;
    QByteArray fourPixels;
    for (int i = 0; i < 4; ++i)
        fourPixels.append(reinterpret_cast<const char *>(&red), sizeof red);
    const QByteArray good = qCompress(fourPixels);
    // A stream of three pixels behind a header that claims four.
    QByteArray shortStream = qCompress(fourPixels.left(12));
    // Overwrites the length header (12) with 16, so the header claims four pixels while the stream
    // yields three.
    shortStream.replace(0, 4, bigEndian(16));
    // A header that claims eight pixels over a stream of four: refused before decompressing.
    QByteArray longHeader = good;
    // 32 bytes claimed, that is eight pixels.
    longHeader.replace(0, 4, bigEndian(32));
    // A plausible header over data that is not zlib.
    const QByteArray garbage = bigEndian(16) + QByteArray("not a zlib stream at all");
    const QRgb colors[] = {0xFF000000u, 0xFFFFFFFFu};

    struct Case
    {
        const char *name;
        NoxEmbeddedImage row;
        QByteArray compressed;
    };
    const Case cases[] = {
        {"wider than data", {4, 2, 32, nullptr, 0, 0, nullptr, true, nullptr}, good},
        {"narrower than data", {1, 1, 32, nullptr, 0, 0, nullptr, true, nullptr}, good},
        {"short stream", {2, 2, 32, nullptr, 0, 0, nullptr, true, nullptr}, shortStream},
        {"long header", {2, 2, 32, nullptr, 0, 0, nullptr, true, nullptr}, longHeader},
        {"garbage stream", {2, 2, 32, nullptr, 0, 0, nullptr, true, nullptr}, garbage},
        {"three bytes", {2, 2, 32, nullptr, 0, 0, nullptr, true, nullptr}, good.left(3)},
        {"zero width", {0, 4, 32, nullptr, 0, 0, nullptr, true, nullptr}, good},
        {"negative height", {4, -1, 32, nullptr, 0, 0, nullptr, true, nullptr}, good},
        {"depth 24", {2, 2, 24, nullptr, 0, 0, nullptr, true, nullptr}, good},
        {"huge", {1 << 20, 1 << 20, 32, nullptr, 0, 0, nullptr, true, nullptr}, good},
        {"8 bits without colours", {4, 4, 8, nullptr, 0, 0, nullptr, false, nullptr}, good},
        {"8 bits, index outside", {4, 4, 8, nullptr, 0, 2, colors, false, nullptr}, good},
    };
    // Each case gets its own table and an unregistered collection, so only direct lookups are
    // tested.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTable table;
        NoxEmbeddedImage row = c.row;
        row.name = "bad.png";
        table.addRow(row, c.compressed);
        table.addImage("good.png", 2, 2, red);
        ImageCollection collection("corrupt", table.rows());
        EXPECT_TRUE(collection.findEmbeddedImage(QStringLiteral("bad.png")).isNull());
        EXPECT_TRUE(collection.image(QStringLiteral("bad.png")).isNull());
        // The rows behind a bad one are still reached.
        EXPECT_EQ(collection.findEmbeddedImage(QStringLiteral("good.png")).pixel(1, 1), red);
    }

    // An 8-bit row whose indices stay inside its colour table loads.
    TestTable table;
    // Sixteen bytes of index 1 make a 4x4 image. Index 1 is the second entry of colors, white, so
    // pixel (3,3) reads 0xFFFFFFFF.
    table.addRow({4, 4, 8, nullptr, 0, 2, colors, false, "indexed.png"}, qCompress(QByteArray(16, '\1')));
    ImageCollection collection("indexed", table.rows());
    const QImage indexed = collection.findEmbeddedImage(QStringLiteral("indexed.png"));
    ASSERT_FALSE(indexed.isNull());
    EXPECT_EQ(indexed.pixel(3, 3), 0xFFFFFFFFu);
}

TEST(ImageCollection, NullNameIsNotLookedUp)
{
    TestTable table;
    table.addImage(nullptr, 2, 2, 0xFFFFFFFFu); // a row without a name
    table.addImage("", 3, 3, 0xFFFFFFFFu);
    ImageCollection collection("null_name", table.rows());
    collection.registerImageCollection();

    EXPECT_TRUE(collection.image(QString()).isNull());
    EXPECT_TRUE(collection.findEmbeddedImage(QString()).isNull());
    EXPECT_TRUE(ImageCollection::findRegistered(QString()).isNull());
    // The count is still zero, so a null name is refused before any row is decompressed, including
    // the row with a null name pointer.
    EXPECT_EQ(collection.decompressions(), 0);
    // An empty name is a name: it finds the row named "", never the row without a name.
    EXPECT_EQ(collection.image(QStringLiteral("")).size(), QSize(3, 3));
    // noxLoadPixmap asks nothing for an empty name.
    testApplication<QGuiApplication>();
    EXPECT_TRUE(noxLoadPixmap(QString()).isNull());
    EXPECT_TRUE(noxLoadPixmap(QStringLiteral("")).isNull());
}

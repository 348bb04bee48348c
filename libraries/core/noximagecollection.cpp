// Embedded image collections and the registry that noxLoadPixmap asks.
#include "core/noximagecollection.h"

#include "io/noxsystem.h"

#include <QByteArray>

#include <cstring>
#include <limits>

namespace {

// Larger images than this are refused before anything is decompressed (a table row is trusted
// only as far as it is consistent).
constexpr qint64 maxPixelBytes = qint64(256) * 1024 * 1024;

// The registered collections in registration order. Allocated once and never freed, so that
// collections in any module can still unregister while the process's static objects are destroyed.
QList<ImageCollection *> &registeredCollections()
{
    static auto *collections = new QList<ImageCollection *>;
    return *collections;
}

} // namespace

// Keeps the table pointer without copying the rows; the collection stays out of the registry until
// registerImageCollection is called.
ImageCollection::ImageCollection(const char *name, const NoxEmbeddedImage *table)
    : fName(QString::fromUtf8(name)), fTable(table)
{}

ImageCollection::~ImageCollection()
{
    unregisterImageCollection();
}

QString ImageCollection::name() const
{
    return fName;
}

void ImageCollection::registerImageCollection()
{
    QList<ImageCollection *> &collections = registeredCollections();
    if (collections.contains(this))
        return;
    // A later collection with the same name is not added, so lookups keep going to the one
    // registered first.
    for (const ImageCollection *other : collections) {
        if (other->fName == fName) {
            qCDebug(noxTraceCategory).noquote()
                << QStringLiteral("Image collection %1 is registered already").arg(fName);
            return;
        }
    }
    collections.append(this);
}

void ImageCollection::unregisterImageCollection()
{
    // removeAll returns how many pointers it removed, at most one since registration refuses
    // duplicates; the cache is cleared only when one was removed.
    if (registeredCollections().removeAll(this) == 0)
        return;
    fCache.clear();
}

bool ImageCollection::isRegistered() const
{
    // contains takes the list's non-const pointer type; the cast only matches that type and
    // changes nothing.
    return registeredCollections().contains(const_cast<ImageCollection *>(this));
}

QImage ImageCollection::findEmbeddedImage(const QString &name) const
{
    if (!fTable || name.isNull())
        return QImage();
    // Walks to the row whose data is null; rows without a name are skipped, and every match is
    // decoded afresh.
    for (const NoxEmbeddedImage *row = fTable; row->data; ++row) {
        if (row->name && QString::fromUtf8(row->name) == name)
            return decode(*row);
    }
    return QImage();
}

QImage ImageCollection::image(const QString &name)
{
    if (name.isNull())
        return QImage();
    // Only non-null images are cached, so a missing name or a failed decode is searched and
    // decoded again on each call.
    auto cached = fCache.constFind(name);
    if (cached != fCache.constEnd())
        return cached.value();
    QImage found = findEmbeddedImage(name);
    if (!found.isNull())
        fCache.insert(name, found);
    return found;
}

int ImageCollection::decompressions() const
{
    return fDecompressions;
}

QList<ImageCollection *> ImageCollection::registered()
{
    return registeredCollections();
}

QImage ImageCollection::findRegistered(const QString &name)
{
    if (name.isNull())
        return QImage();
    // A copy: a lookup never changes the registry, but the list must not move under the loop.
    const QList<ImageCollection *> collections = registeredCollections();
    for (ImageCollection *collection : collections) {
        // image() fills the cache of each collection it asks; the earliest registered collection
        // that has the name wins.
        QImage found = collection->image(name);
        if (!found.isNull())
            return found;
    }
    return QImage();
}

QImage ImageCollection::decode(const NoxEmbeddedImage &row) const
{
    const QString rowName = QString::fromUtf8(row.name);
    auto refuse = [&](const char *why) {
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("Embedded image %1 of %2: %3").arg(rowName, fName, QLatin1String(why));
        return QImage();
    };

    if (row.width <= 0 || row.height <= 0)
        return refuse("bad size");
    QImage::Format format;
    // 32-bit rows need no table; 8-bit rows need a table of 1 to 256 entries.
    if (row.depth == 32) {
        format = row.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    } else if (row.depth == 8) {
        if (!row.colorTable || row.numColors <= 0 || row.numColors > 256)
            return refuse("bad colour table");
        format = QImage::Format_Indexed8;
    } else {
        return refuse("unsupported depth");
    }

    // 64-bit arithmetic keeps width times height from overflowing int; e.g. width 100, depth 32
    // gives 400 bytes per line, and height 50 gives 20000 expected bytes.
    const qint64 bytesPerLine = qint64(row.width) * (row.depth / 8);
    const qint64 expected = bytesPerLine * row.height;
    if (bytesPerLine > maxPixelBytes || expected > maxPixelBytes)
        return refuse("too large");

    // The qCompress header states the uncompressed length; a mismatch is refused before any
    // allocation or decompression.
    if (!row.data || row.compressed < 4 || row.compressed > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return refuse("bad compressed length");
    // Big-endian length: header bytes 00 00 4E 20 state 20000, which matches the 100 by 50, 32-bit
    // example.
    const quint32 stated = (quint32(row.data[0]) << 24) | (quint32(row.data[1]) << 16) | (quint32(row.data[2]) << 8) |
                           quint32(row.data[3]);
    if (qint64(stated) != expected)
        return refuse("data does not match the size");

    // qUncompress is given the whole buffer, header included, as it reads the length itself.
    const QByteArray pixels = qUncompress(row.data, static_cast<qsizetype>(row.compressed));
    // Counted before the size check, so a failed decode still counts.
    ++fDecompressions;
    if (pixels.size() != expected)
        return refuse("data does not uncompress to the size");

    QImage image(row.width, row.height, format);
    // A null QImage here means the pixel buffer could not be allocated.
    if (image.isNull())
        return refuse("out of memory");
    // Copied line by line because QImage pads each scan line to 32 bits; an 8-bit row 3 pixels
    // wide has 3 data bytes but a 4-byte scan line.
    for (int y = 0; y < row.height; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + y * bytesPerLine, size_t(bytesPerLine));

    if (row.depth == 8) {
        QList<QRgb> colors(row.colorTable, row.colorTable + row.numColors);
        // A table without alpha may hold any top byte, so every colour is made opaque.
        if (!row.alpha) {
            for (QRgb &color : colors)
                color |= 0xFF000000u;
        }
        // Each index must lie below numColors (0 to 15 for 16 colours); one bad pixel discards the
        // whole image.
        for (int y = 0; y < row.height; ++y) {
            const uchar *line = image.constScanLine(y);
            for (int x = 0; x < row.width; ++x) {
                if (line[x] >= row.numColors)
                    return refuse("colour index outside the table");
            }
        }
        image.setColorTable(colors);
    } else if (!row.alpha) {
        // RGB32 wants an opaque alpha byte; a table may carry anything there.
        for (int y = 0; y < row.height; ++y) {
            // Sets the top byte of each 32-bit pixel to 0xFF.
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < row.width; ++x)
                line[x] |= 0xFF000000u;
        }
    }
    return image;
}

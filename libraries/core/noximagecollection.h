// Embedded image collections: tables of compressed images that are compiled into the program and
// found by name. A collection registers itself with a process-wide registry; noxLoadPixmap asks
// the registered collections, in the order they were registered, for an image name.
//
// A table is generated at build time by the imagetable tool (nox_add_image_collection in CMake).
// The generated source declares the collection with NOX_IMAGE_COLLECTION, which defines, in a
// namespace named after the collection (for example "install" or "qvz_setup"):
//   ImageCollection &imageCollection();         the collection object
//   void registerImageCollection();             registers it; a second call does nothing
//   void unregisterImageCollection();           unregisters it; harmless when not registered
//   QImage findEmbeddedImage(const QString &);  the image of that name straight from the table
// and a static object that registers the collection before main and unregisters it at exit.
#ifndef CORE_NOXIMAGECOLLECTION_H
#define CORE_NOXIMAGECOLLECTION_H

#include "core/noxcoreexport.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>

// One row of an image table. The table ends with a row whose data is null.
struct NOX_CORE_EXPORT NoxEmbeddedImage
{
    int width;                 // pixels
    int height;                // pixels
    int depth;                 // bits per pixel: 32, or 8 with a colour table
    const unsigned char *data; // qCompress format: 4-byte big-endian length, then a zlib stream
    unsigned long compressed;  // bytes at data
    int numColors;             // entries of colorTable (0 for 32-bit images)
    const QRgb *colorTable;    // null for 32-bit images
    bool alpha;                // the image has an alpha channel
    const char *name;          // UTF-8 name under which the image is found, such as "nox.png"
};

class NOX_CORE_EXPORT ImageCollection
{
public:
    // The table must stay valid for the life of the collection (generated tables are constant).
    ImageCollection(const char *name, const NoxEmbeddedImage *table);
    // Unregisters the collection when it is still registered.
    ~ImageCollection();

    ImageCollection(const ImageCollection &) = delete;
    ImageCollection &operator=(const ImageCollection &) = delete;

    QString name() const;

    // Adds the collection to the registry, behind those registered before. Does nothing when it is
    // registered already, or when another collection of the same name is (two copies of one
    // generated table linked into two modules of the process).
    void registerImageCollection();
    // Removes the collection from the registry and drops its decompressed images; does nothing
    // when it is not registered.
    void unregisterImageCollection();
    bool isRegistered() const;

    // The first row whose name equals name exactly (case-sensitive), decompressed anew; a null
    // image when no row matches, or when the row's data does not hold the pixels its width,
    // height and depth require. A null name is not looked up.
    QImage findEmbeddedImage(const QString &name) const;

    // As findEmbeddedImage, but each image is decompressed once and then kept until the collection
    // is unregistered.
    QImage image(const QString &name);

    // How many rows this collection has decompressed so far (a diagnostic count).
    int decompressions() const;

    // The registered collections, in registration order.
    static QList<ImageCollection *> registered();
    // The image of that name from the first registered collection that has one; null when none.
    static QImage findRegistered(const QString &name);

private:
    QImage decode(const NoxEmbeddedImage &row) const;

    QString fName;
    const NoxEmbeddedImage *fTable;
    QHash<QString, QImage> fCache;
    mutable int fDecompressions = 0;
};

// Declares a collection's functions, for the code that calls them.
#define NOX_DECLARE_IMAGE_COLLECTION(collection)                                                                       \
    namespace collection {                                                                                             \
    ImageCollection &imageCollection();                                                                                \
    void registerImageCollection();                                                                                    \
    void unregisterImageCollection();                                                                                  \
    QImage findEmbeddedImage(const QString &name);                                                                     \
    }

// Defines a collection's functions over a table, and the static object that registers the
// collection during static initialisation and unregisters it at process exit. The object lives in
// the same translation unit as the functions, so any use of them links it in.
#define NOX_IMAGE_COLLECTION(collection, table)                                                                        \
    namespace collection {                                                                                             \
    ImageCollection &imageCollection()                                                                                 \
    {                                                                                                                  \
        static ImageCollection instance(#collection, table);                                                           \
        return instance;                                                                                               \
    }                                                                                                                  \
    void registerImageCollection()                                                                                     \
    {                                                                                                                  \
        imageCollection().registerImageCollection();                                                                   \
    }                                                                                                                  \
    void unregisterImageCollection()                                                                                   \
    {                                                                                                                  \
        imageCollection().unregisterImageCollection();                                                                 \
    }                                                                                                                  \
    QImage findEmbeddedImage(const QString &name)                                                                      \
    {                                                                                                                  \
        return imageCollection().findEmbeddedImage(name);                                                              \
    }                                                                                                                  \
    namespace {                                                                                                        \
    struct StaticRegistration                                                                                          \
    {                                                                                                                  \
        StaticRegistration() { registerImageCollection(); }                                                            \
        ~StaticRegistration() { unregisterImageCollection(); }                                                         \
    } staticRegistration;                                                                                              \
    }                                                                                                                  \
    }

#endif

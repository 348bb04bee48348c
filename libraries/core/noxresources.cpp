// Images by name, the locale name and translation catalogues.
#include "core/noxresources.h"

#include "core/noximagecollection.h"
#include "io/noxsystem.h"
#include "platform/kernel.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTranslator>

namespace {

// The value of one hexadecimal digit: characters with bit 0x40 ("A"-"F", "a"-"f") count nine more
// than their low four bits. Other characters are not rejected; they give whatever these bits say,
// and the PNG reader refuses the result.
int hexValue(QChar c)
{
    const int code = c.toLatin1();
    return (code & 0x40) ? (code & 0x0F) + 9 : (code & 0x0F);
}

QImage imageFromHexText(const QString &hex)
{
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("Loading PNG...");
    const QString text = noxStripWhiteSpace(hex, 2);
    // An odd last character is ignored.
    QByteArray bytes(text.size() / 2, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(((hexValue(text.at(2 * i)) << 4) | hexValue(text.at(2 * i + 1))) & 0xFF);
    QImage image;
    if (!bytes.isEmpty() && image.loadFromData(bytes, "PNG")) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("Done loading PNG...");
        return image;
    }
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("Failed loading PNG...");
    return QImage();
}

} // namespace

QImage noxLoadImage(const QString &name)
{
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("noxLoadPixmap: %1").arg(name.left(64));
    if (name.startsWith(QLatin1String("PNG:")))
        return imageFromHexText(name.mid(4));
    if (name.isEmpty())
        return QImage();
    return ImageCollection::findRegistered(name);
}

QPixmap noxLoadPixmap(const QString &name)
{
    const QImage image = noxLoadImage(name);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QString noxLocaleName()
{
    // GUI thread only, as every caller is; the name is never refreshed.
    static QString cached;
    if (!cached.isEmpty())
        return cached;
    QString language = Kernel::localeLanguage();
    QString country = Kernel::localeCountry();
    if (country.isEmpty())
        country = QStringLiteral("US");
    cached = QStringLiteral("%1_%2").arg(language, country);
    return cached;
}

bool noxLoadTranslation(const QString &locale, const QString &module, const QString &directory)
{
    // The module may name its library: "foo.dll" and "qvz_foo.so" load "foo" and "qvz_foo"; other
    // spellings ("foo.DLL") stay whole.
    QString moduleName = module;
    if (moduleName.endsWith(QLatin1String(".dll")))
        moduleName.chop(4);
    else if (moduleName.endsWith(QLatin1String(".so")))
        moduleName.chop(3);
    const QString fileName = QStringLiteral("%1.%2.qm").arg(moduleName, locale);
    const QString dirName = QStringLiteral("%1/l10n").arg(directory);

    QCoreApplication *application = QCoreApplication::instance();
    if (application) {
        // Owned by the application, so it is removed and freed when the application ends.
        auto *translator = new QTranslator(application);
        if (translator->load(fileName, dirName) && QCoreApplication::installTranslator(translator)) {
            qCDebug(noxTraceCategory).noquote() << QStringLiteral("loading translation:%1 ").arg(fileName);
            return true;
        }
        delete translator;
    }
    qCDebug(noxTraceCategory).noquote()
        << QStringLiteral("**** Could not load translation:%1 in %2").arg(fileName, dirName);
    return false;
}

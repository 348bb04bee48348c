// installreport: prints what Setup recorded in the registry: every installed product with its
// version, folder and files, and the documentation locations of the Larkspan product family. The
// registry is the one the setup program used ($NOX_REGISTRY, else the user's database). Exit
// status 0, or 1 when the registry cannot be read.
#include <QDir>
#include <QStringList>
#include <cstdio>

#include "io/noxregkey.h"
#include "installer/msiproducts.h"
#include "platform/registry.h"

namespace {

const QString kProductsKey = QStringLiteral("Software\\Kavix\\Installer\\Products");
const QString kFamilyKey = QStringLiteral("Software\\Kavix\\Larkspan");
const QString kInstallPathKey = QStringLiteral("Setup\\InstallPath");
const QString kDocumentationValue = QStringLiteral("MIREFOLD_INSTALL_LOCATION");
constexpr int kMaxValueChars = 1024;

void print(const QString &text)
{
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
}

// The names of a key's subkeys; false when the key exists but cannot be read. A missing key has
// none.
bool subKeys(const QString &path, QStringList *names)
{
    TRegKey key(HKEY_LOCAL_MACHINE, path, KEY_READ);
    LONG result = key.open();
    if (result == ERROR_FILE_NOT_FOUND)
        return true;
    for (int i = 0; result == ERROR_SUCCESS; ++i) {
        QString name;
        result = key.enumSubKey(i, name, Registry::kMaxKeyNameChars + 1);
        if (result == ERROR_SUCCESS)
            names->append(name);
    }
    return result == ERROR_NO_MORE_ITEMS;
}

// A string value, or a null text when there is none.
QString stringValue(const QString &path, const QString &name)
{
    TRegKey key(HKEY_LOCAL_MACHINE, path, KEY_READ);
    QString value;
    return key.open() == ERROR_SUCCESS && key.readString(name, value, kMaxValueChars) == ERROR_SUCCESS ? value
                                                                                                       : QString();
}

} // namespace

int main()
{
    print(QStringLiteral("Registry: %1").arg(Registry::databasePath()));

    QStringList codes;
    if (!subKeys(kProductsKey, &codes)) {
        std::fprintf(stderr, "installreport: cannot read the installed products\n");
        return 1;
    }
    print(QStringLiteral("Installed products: %1").arg(codes.size()));
    for (const QString &code : std::as_const(codes)) {
        MsiProductRecord record;
        if (MsiProducts::read(code, &record) != ERROR_SUCCESS)
            continue;
        print(QStringLiteral("  %1 %2 %3").arg(record.name, record.version, record.code));
        print(QStringLiteral("    folder: %1 (%2 files)").arg(record.installLocation).arg(record.files.size()));
        for (const QString &file : std::as_const(record.files))
            print(QStringLiteral("      %1").arg(QDir(record.installLocation).relativeFilePath(file)));
    }

    QStringList versions;
    if (!subKeys(kFamilyKey, &versions)) {
        std::fprintf(stderr, "installreport: cannot read %s\n", qPrintable(kFamilyKey));
        return 1;
    }
    for (const QString &version : std::as_const(versions)) {
        const QString path = kFamilyKey + u'\\' + version + u'\\' + kInstallPathKey;
        const QString documentation = stringValue(path, kDocumentationValue);
        if (!documentation.isNull())
            print(QStringLiteral("Documentation of Larkspan %1: %2").arg(version, documentation));
    }
    return 0;
}

// installreport: prints what Setup recorded in the registry: every installed product with its
// version, folder and files, and the documentation locations of the Larkspan product family. The
// registry is the one the setup program used ($NOX_REGISTRY, else the user's database). Exit
// status 0, or 1 when the registry cannot be read.
#include <QDir>
#include <QStringList>
#include <cstdio>

#include "platform/msiproducts.h"
#include "platform/registry.h"

namespace {

const QString kProductsKey = QStringLiteral("Software\\Kavix\\Installer\\Products");
const QString kFamilyKey = QStringLiteral("Software\\Kavix\\Larkspan");
const QString kInstallPathKey = QStringLiteral("Setup\\InstallPath");
const QString kDocumentationValue = QStringLiteral("MIREFOLD_INSTALL_LOCATION");

void print(const QString &text)
{
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
}

// The names of a key's subkeys; false when the key exists but cannot be read. A missing key has
// none.
bool subKeys(const QString &path, QStringList *names)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Registry::wide(path), 0, KEY_READ, &key);
    if (result == ERROR_FILE_NOT_FOUND)
        return true;
    if (result != ERROR_SUCCESS)
        return false;
    WCHAR name[Registry::kMaxKeyNameChars + 1];
    for (DWORD i = 0;; ++i) {
        DWORD chars = Registry::kMaxKeyNameChars + 1;
        result = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS)
            break;
        names->append(Registry::fromWide(name, chars));
    }
    RegCloseKey(key);
    return result == ERROR_NO_MORE_ITEMS;
}

// A string value, or a null text when there is none.
QString stringValue(const QString &path, const QString &name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Registry::wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return QString();
    WCHAR data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    const LONG result = RegQueryValueExW(key, Registry::wide(name), nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ || size < sizeof(WCHAR))
        return QString();
    return Registry::fromWide(data, qsizetype(size / sizeof(WCHAR)) - 1);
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

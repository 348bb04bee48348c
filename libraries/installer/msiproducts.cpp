/*
 * Reads and writes each product's record as values under its own registry key, named by the
 * product code in upper case. openRecord opens that key and reads ProductVersion first, so a key
 * without a version answers exactly like a missing product. read() then requires the name, both
 * locations and the file and patch lists, while the two folder lists may be absent. Writing goes
 * through writeValues inside a Registry::Batch, whose commit decides the result, and the version
 * is the last value written. Key closes its handle on every return path.
 */
#include "installer/msiproducts.h"

#include <QCoreApplication>
#include <iterator>

#include "platform/kernel.h"
#include "platform/registry.h"

namespace MsiProducts {

namespace {

// Messages for the user, translated in the context "MsiProducts".
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiProducts)
};

using Registry::wide;

// Owns one registry handle that the open and create calls fill through out(); the destructor
// closes it, so each early return in the readers and the writer releases the key.
class Key
{
public:
    ~Key()
    {
        if (fKey)
            RegCloseKey(fKey);
    }
    HKEY *out() { return &fKey; }
    HKEY get() const { return fKey; }

private:
    HKEY fKey = nullptr;
};

// A string or multi-string value as UTF-16 text, terminators included.
LONG queryText(HKEY key, const char16_t *name, DWORD expectedType, QString *text)
{
    // The first query passes no buffer and learns only the type and the size in bytes; the second
    // fills a buffer of that size. An odd byte count cannot be UTF-16 and is refused. For example,
    // "ab" stored with its terminator is 6 bytes, which becomes 3 characters. Any error from the
    // second query is passed on unchanged.
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (result != ERROR_SUCCESS)
        return result;
    if (type != expectedType || size % 2)
        return ERROR_INVALID_PARAMETER;
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
    if (result != ERROR_SUCCESS)
        return result;
    *text = Registry::fromWide(reinterpret_cast<const WCHAR *>(data.constData()), qsizetype(size / 2));
    return ERROR_SUCCESS;
}

LONG queryString(HKEY key, const char16_t *name, QString *value)
{
    QString text;
    LONG result = queryText(key, name, REG_SZ, &text);
    // Cut at the first NUL: "1.0\0" gives "1.0". When there is no NUL, indexOf answers -1 and
    // left(-1) keeps the whole text.
    if (result == ERROR_SUCCESS)
        *value = text.left(text.indexOf(QChar(0)));
    return result;
}

LONG queryList(HKEY key, const char16_t *name, QStringList *value)
{
    QString text;
    LONG result = queryText(key, name, REG_MULTI_SZ, &text);
    if (result == ERROR_SUCCESS) {
        // The list is cleared only on success, so a failed query leaves the caller's list as it
        // was.
        value->clear();
        // Splitting on NUL yields empty items for the closing double terminator and for any empty
        // entry, and these are dropped: "a\0b\0\0" gives ["a", "b"].
        for (const QString &item : text.split(QChar(0)))
            if (!item.isEmpty())
                value->append(item);
    }
    return result;
}

// Opens the product's record and reads its version: ERROR_FILE_NOT_FOUND without either.
LONG openRecord(const QString &code, Key *key, QString *version)
{
    // The version is queried only when the key opened. A missing key and a missing ProductVersion
    // both come back as ERROR_FILE_NOT_FOUND.
    const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(keyPath(code)), 0, KEY_READ, key->out());
    return result == ERROR_SUCCESS ? queryString(key->get(), u"ProductVersion", version) : result;
}

LONG setText(HKEY key, const char16_t *name, DWORD type, const QString &text)
{
    // utf16() ends in a NUL, so the byte count covers the text plus one terminator. Joined lists
    // ["a", "b"] become "a\0b\0" (4 characters), which is written as 10 bytes; an empty list is
    // written as a single NUL in 2 bytes.
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(text.utf16()),
                          DWORD((text.size() + 1) * 2));
}

QString joinList(const QStringList &items)
{
    // Sized first: a product's file list can take megabytes, and growing it would take more.
    qsizetype size = 0;
    // Each item counts its characters plus the NUL that follows it.
    for (const QString &item : items)
        size += item.size() + 1;
    QString text;
    text.reserve(size);
    for (const QString &item : items)
        text.append(item).append(QChar(0));
    return text; // the final terminator is added by setText
}

} // namespace

bool isProductCode(const QString &text)
{
    // Checked by hand: a regular expression would load its engine into every installing process.
    static constexpr char16_t kPattern[] = u"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    // The pattern's size includes its terminator, hence the minus one: a code must be exactly 38
    // characters.
    if (text.size() != qsizetype(std::size(kPattern)) - 1)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        // Each 'x' position accepts one hexadecimal digit; every other position must match the
        // pattern's brace or dash exactly.
        if (kPattern[i] == u'x' ? !hex : c != kPattern[i])
            return false;
    }
    return true;
}

QString keyPath(const QString &code)
{
    // Upper case makes codes that differ only in case name the same key.
    return QStringLiteral("Software\\Kavix\\Installer\\Products\\") + code.toUpper();
}

LONG recorded(const QString &code)
{
    Key key;
    QString version;
    return openRecord(code, &key, &version);
}

LONG read(const QString &code, MsiProductRecord *record)
{
    Key key;
    MsiProductRecord found;
    // Everything is filled into a local record, and *record is assigned only once every required
    // value has been read, so a failure leaves the caller's record untouched.
    found.code = code.toUpper();
    LONG result = openRecord(code, &key, &found.version);
    if (result != ERROR_SUCCESS)
        return result;
    for (auto [name, value] :
         {std::pair{u"ProductName", &found.name}, std::pair{u"InstallLocation", &found.installLocation},
          std::pair{u"TargetRoot", &found.targetRoot}}) {
        // A product whose key and version exist but whose required value is missing answers
        // ERROR_INVALID_PARAMETER, so it is not mistaken for a product that is not recorded.
        if ((result = queryString(key.get(), name, value)) != ERROR_SUCCESS)
            return result == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PARAMETER : result;
    }
    for (auto [name, value] : {std::pair{u"Files", &found.files}, std::pair{u"Patches", &found.patches}}) {
        if ((result = queryList(key.get(), name, value)) != ERROR_SUCCESS)
            return result == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PARAMETER : result;
    }
    for (auto [name, value] :
         {std::pair{u"Folders", &found.folders}, std::pair{u"ChosenFolders", &found.chosenFolders}}) {
        // A record without the folder lists keeps them empty, as the local record starts.
        if ((result = queryList(key.get(), name, value)) != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            return result;
    }
    *record = found;
    return ERROR_SUCCESS;
}

namespace {

// The record's values, each written alone.
LONG writeValues(const MsiProductRecord &record, const QString &files)
{
    Key key;
    // Creates the key, or opens it when it already exists, with full access.
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(keyPath(record.code)), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    // The version goes last: until it is there, a new product does not count as installed.
    const std::pair<const char16_t *, QString> strings[] = {{u"ProductName", record.name},
                                                            {u"InstallLocation", record.installLocation},
                                                            {u"TargetRoot", record.targetRoot}};
    for (const auto &[name, value] : strings)
        if ((result = setText(key.get(), name, REG_SZ, value)) != ERROR_SUCCESS)
            return result;
    if ((result = setText(key.get(), u"Files", REG_MULTI_SZ, files)) != ERROR_SUCCESS ||
        (result = setText(key.get(), u"Patches", REG_MULTI_SZ, joinList(record.patches))) != ERROR_SUCCESS ||
        (result = setText(key.get(), u"Folders", REG_MULTI_SZ, joinList(record.folders))) != ERROR_SUCCESS ||
        (result = setText(key.get(), u"ChosenFolders", REG_MULTI_SZ, joinList(record.chosenFolders))) != ERROR_SUCCESS)
        return result;
    // The version is written only after every other value succeeded.
    return setText(key.get(), u"ProductVersion", REG_SZ, record.version);
}

} // namespace

LONG write(const MsiProductRecord &record)
{
    return write(record, joinList(record.files));
}

LONG write(const MsiProductRecord &record, const QString &files)
{
    // The record is stored whole or not at all, with one flush to the disk.
    Registry::Batch batch;
    // The batch is committed only when every value was written; otherwise it goes out of scope
    // uncommitted and the writer's code is returned.
    const LONG result = writeValues(record, files);
    return result == ERROR_SUCCESS ? batch.commit() : result;
}

QString errorText(LONG result)
{
    QString words = Kernel::errorMessage(uint32_t(result));
    // A code the kernel has no words for still gets a message, and its number is shown in both
    // cases, as in "Unknown error. (error 1234)".
    if (words.isEmpty())
        words = Text::tr("Unknown error.");
    return Text::tr("%1 (error %2)").arg(words).arg(result);
}

} // namespace MsiProducts

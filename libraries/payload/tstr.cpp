#include "payload/tstr.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringDecoder>
#include <QSysInfo>

#include <climits>
#include <cstring>

#include "payload/memmanage.h"

namespace {

// A size from the class interface as the library's 32-bit size; false when it is negative or too
// large to narrow.
bool toSize(long size, uint32_t *out)
{
    if (size < 0 || static_cast<unsigned long>(size) > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(size);
    return true;
}

// A record holding the bytes converted, or a record without data when they are refused.
str *recordFrom(const void *bytes, long length, long encoding)
{
    uint32_t size;
    if (!toSize(length, &size) || encoding < 0 || encoding >= STR_ENCODING_COUNT)
        return str_init();
    return str_from(bytes, size, static_cast<int>(encoding));
}

// QString holds UTF-16 in the machine's byte order. The marked UTF-16 encoding would take a leading
// U+FEFF for a byte-order mark and drop it, so the units are passed with their order named.
constexpr int kQStringEncoding = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? STR_UTF16LE : STR_UTF16BE;

str *recordFromQString(const QString &text)
{
    if (text.isNull())
        return str_init();
    // Each unit is two bytes; a string too long for the library's sizes is refused.
    if (text.size() > static_cast<qsizetype>(UINT32_MAX / 2))
        return str_init();
    return str_from(text.utf16(), static_cast<uint32_t>(text.size() * 2), kQStringEncoding);
}

// The UTF-8 text of a record, for the library calls that take plain text (separators); "" for
// none. Copied, so that it stays valid while the record itself changes.
QByteArray utf8Text(const str *s)
{
    return QByteArray(s && s->data ? s->data : "");
}

} // namespace

const TStr TStr::gNullStr;

TStr::TStr() : fStr(str_init()), fAscii(nullptr) {}

TStr::TStr(const char *text) : fStr(text ? str_from_cstr(text) : str_init()), fAscii(nullptr) {}

TStr::TStr(const void *bytes, long length, long encoding) : fStr(recordFrom(bytes, length, encoding)), fAscii(nullptr)
{}

TStr::TStr(const TStr &other) : fStr(str_dup(other.fStr)), fAscii(nullptr)
{
    if (!fStr)
        fStr = str_init();
}

TStr::TStr(const str *handle) : fStr(handle ? str_dup(handle) : str_init()), fAscii(nullptr)
{
    if (!fStr)
        fStr = str_init();
}

TStr::TStr(const QString &text) : fStr(recordFromQString(text)), fAscii(nullptr) {}

TStr::TStr(str *owned, Adopt) : fStr(owned ? owned : str_init()), fAscii(nullptr) {}

TStr::~TStr()
{
    clear();
    str_uninit(fStr);
}

TStr TStr::fromUtf8(const char *text)
{
    return TStr(text ? str_from_utf8(text) : str_init(), AdoptRecord);
}

void TStr::dropCache() const
{
    memory_free(fAscii);
    fAscii = nullptr;
}

void TStr::replace(str *owned)
{
    // The new record is complete before the old one goes, so that a source that lived in the old
    // record or in the cached copy (t = t, t = t.ascii()) was read while it was still valid.
    str_uninit(fStr);
    fStr = owned ? owned : str_init();
    dropCache();
}

TStr &TStr::operator=(const TStr &other)
{
    if (this != &other)
        replace(str_dup(other.fStr));
    return *this;
}

TStr &TStr::operator=(const QString &text)
{
    if (text.isNull()) {
        clear();
        return *this;
    }
    const QByteArray utf8 = text.toUtf8();
    if (static_cast<qsizetype>(utf8.size()) > static_cast<qsizetype>(UINT32_MAX)) {
        clear();
        return *this;
    }
    replace(str_from(utf8.constData(), static_cast<uint32_t>(utf8.size()), STR_UTF8));
    return *this;
}

TStr &TStr::operator=(const char *text)
{
    replace(text ? str_from_cstr(text) : str_init());
    return *this;
}

bool TStr::operator==(const TStr &other) const
{
    return str_cmp(fStr, other.fStr) == 0;
}

bool TStr::operator!=(const TStr &other) const
{
    return !(*this == other);
}

bool TStr::operator==(const char *text) const
{
    return *this == TStr(text);
}

bool TStr::operator!=(const char *text) const
{
    return !(*this == text);
}

TStr TStr::operator+(const TStr &other) const
{
    TStr result(*this);
    result += other;
    return result;
}

TStr TStr::operator+(const char *text) const
{
    return *this + TStr(text);
}

TStr &TStr::operator+=(const TStr &other)
{
    cat(other);
    return *this;
}

long TStr::cat(const TStr &other)
{
    // str_cat copies a source that is the destination itself before it grows the buffer.
    long length = static_cast<long>(str_cat(fStr, other.fStr));
    dropCache();
    return length;
}

str *TStr::handle()
{
    dropCache();
    return fStr;
}

const char *TStr::ascii() const
{
    if (!fAscii)
        fAscii = str_cstr_alloc(fStr);
    return fAscii ? fAscii : "";
}

TStr::operator QString() const
{
    if (!hasData())
        return QString();
    // An empty text is an empty, non-null string, whatever fromUtf8 makes of zero bytes.
    if (!fStr->data[0])
        return QString(QLatin1StringView(""));
    // QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; a text keeps every character.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(fStr->data, static_cast<qsizetype>(str_len(fStr))));
}

long TStr::length() const
{
    return static_cast<long>(str_len(fStr));
}

bool TStr::get(void *buffer, long size, long encoding) const
{
    uint32_t room;
    if (!buffer || !toSize(size, &room) || encoding < 0 || encoding >= STR_ENCODING_COUNT)
        return false;
    return str_get(fStr, buffer, room, static_cast<int>(encoding)) != 0;
}

bool TStr::ascii(char *buffer, long size) const
{
    return get(buffer, size, STR_ASCII);
}

bool TStr::utf8(char *buffer, long size) const
{
    return get(buffer, size, STR_UTF8);
}

bool TStr::utf16(char16_t *buffer, long size) const
{
    return get(buffer, size, STR_UTF16);
}

bool TStr::utf16be(char16_t *buffer, long size) const
{
    return get(buffer, size, STR_UTF16BE);
}

bool TStr::utf16le(char16_t *buffer, long size) const
{
    return get(buffer, size, STR_UTF16LE);
}

bool TStr::utf32(char32_t *buffer, long size) const
{
    return get(buffer, size, STR_UTF32);
}

long TStr::cstr(char *buffer, long *size) const
{
    uint32_t room;
    if (!buffer || !size || !toSize(*size, &room))
        return 0;
    uint32_t required = str_cstr(fStr, buffer, &room);
    *size = static_cast<long>(room);
    return static_cast<long>(required);
}

char *TStr::cstrn(char *buffer, long size) const
{
    uint32_t room;
    if (!toSize(size, &room))
        room = 0;
    return str_cstrn(fStr, buffer, room);
}

char *TStr::utf8_cstrn(char *buffer, long size) const
{
    uint32_t room;
    if (!toSize(size, &room))
        room = 0;
    return str_utf8_cstrn(fStr, buffer, room);
}

char *TStr::cstr_alloc() const
{
    return str_cstr_alloc(fStr);
}

char *TStr::utf8_alloc() const
{
    return str_utf8_alloc(fStr);
}

uint16_t *TStr::utf16_alloc() const
{
    return str_utf16_alloc(fStr);
}

char *TStr::buffer(long size)
{
    uint32_t room;
    // The caller writes the text through the buffer, so the cached copy is stale from here on.
    dropCache();
    if (!toSize(size, &room))
        return nullptr;
    return str_buffer(fStr, room);
}

signed char TStr::at(int index) const
{
    return str_at(fStr, index);
}

void TStr::clear()
{
    str_clear(fStr);
    dropCache();
}

bool TStr::setAscii(const char *text)
{
    str_ascii_set(fStr, text);
    dropCache();
    return hasData();
}

bool TStr::setUtf8(const char *text)
{
    str_utf8_set(fStr, text);
    dropCache();
    return hasData();
}

// str_set reports success in every case and leaves the record without data when the bytes did not
// convert, so the record itself tells the result.
static bool setEncoded(str *s, const void *bytes, long size, int encoding)
{
    uint32_t length;
    if (!toSize(size, &length))
        return false;
    str_set(s, bytes, length, encoding);
    return s && s->data;
}

bool TStr::setUtf16(const char16_t *text, long size)
{
    bool ok = setEncoded(fStr, text, size, STR_UTF16);
    dropCache();
    return ok;
}

bool TStr::setUtf16BE(const char16_t *text, long size)
{
    bool ok = setEncoded(fStr, text, size, STR_UTF16BE);
    dropCache();
    return ok;
}

bool TStr::setUtf16LE(const char16_t *text, long size)
{
    bool ok = setEncoded(fStr, text, size, STR_UTF16LE);
    dropCache();
    return ok;
}

bool TStr::setUtf32(const char32_t *text, long size)
{
    bool ok = setEncoded(fStr, text, size, STR_UTF32);
    dropCache();
    return ok;
}

TStr TStr::cut(str *(*cutter)(str *, const char *), const TStr &separators)
{
    const QByteArray text = utf8Text(separators.fStr);
    TStr piece(cutter(fStr, text.constData()), AdoptRecord);
    dropCache();
    return piece;
}

TStr TStr::shift(const TStr &characters)
{
    return cut(str_shift, characters);
}

TStr TStr::pop(const TStr &characters)
{
    return cut(str_pop, characters);
}

TStr TStr::shiftString(const TStr &separator)
{
    return cut(str_shift_str, separator);
}

TStr TStr::popString(const TStr &separator)
{
    return cut(str_pop_str, separator);
}

void TStr::push(const TStr &item, const TStr &separator)
{
    // Item and separator are copied first: either may be this TStr, whose buffer the join replaces.
    const TStr copy(item);
    const QByteArray text = utf8Text(separator.fStr);
    str_push(fStr, copy.fStr, text.constData());
    dropCache();
}

void TStr::unshift(const TStr &item, const TStr &separator)
{
    const TStr copy(item);
    const QByteArray text = utf8Text(separator.fStr);
    str_unshift(fStr, copy.fStr, text.constData());
    dropCache();
}

const TStr &TStr::null()
{
    return gNullStr;
}

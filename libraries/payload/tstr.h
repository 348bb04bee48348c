// TStr: the payload library's text record as a C++ value. It owns one str record (UTF-8 inside)
// and converts between it and 8-bit text, UTF-8, UTF-16 in either byte order, UTF-32 and QString.
//
// Conversions and Qt 6. A TStr converts implicitly to QString only. Everything else is asked for by
// name, because a second implicit conversion makes ordinary Qt 6 calls ambiguous:
//   - the 8-bit text is ascii() (or an explicit cast to const char*): with an implicit
//     const char* conversion, "qstring == tstr", "tstr + \"x\"" and QString(tstr) would each find a
//     QString overload and a const char* overload of equal rank;
//   - the record is handle(): an implicit conversion to a pointer would make "qDebug() << tstr" and
//     "std::cout << tstr" ambiguous (pointer, bool and QString overloads), and would let "tstr + 1"
//     compile as pointer arithmetic.
// Comparison and concatenation with a string literal have overloads of their own for the same reason.
//
// Sizes are long in this interface and in bytes; a negative size or one that does not fit the
// library's 32-bit sizes is refused: the call fails and writes or changes nothing.
#ifndef PAYLOAD_TSTR_H
#define PAYLOAD_TSTR_H

#include <QString>

#include <cstdint>

#include "payload/payload_export.h"
#include "payload/str.h"

class PAYLOAD_API TStr
{
public:
    // An empty record without data. It compares unequal to TStr("") (a record without data sorts
    // before an empty text) and converts to a null QString.
    TStr();
    // From zero-terminated 8-bit text: bytes above 127 become "?". A null pointer gives a record
    // without data, as TStr() does.
    TStr(const char *text);
    // From length bytes in one of the library's encodings (StrEncoding); a length or encoding out of
    // range, or bytes that do not convert, give a record without data.
    TStr(const void *bytes, long length, long encoding);
    TStr(const TStr &other);
    // A copy of the record behind a handle (str_dup); none gives a record without data.
    explicit TStr(const str *handle);
    // From the string's UTF-16 units in the machine's byte order, so that every string, one that
    // begins with U+FEFF included, comes back unchanged through operator QString. A null string
    // gives a record without data, an empty one the empty text.
    TStr(const QString &text);
    virtual ~TStr();

    // From zero-terminated UTF-8 text (str_from_utf8); a null pointer gives a record without data.
    static TStr fromUtf8(const char *text);

    TStr &operator=(const TStr &other);
    // The string's UTF-8 form; a null string leaves a record without data.
    TStr &operator=(const QString &text);
    TStr &operator=(const char *text);

    bool operator==(const TStr &other) const;
    bool operator!=(const TStr &other) const;
    bool operator==(const char *text) const;
    bool operator!=(const char *text) const;

    TStr operator+(const TStr &other) const;
    TStr operator+(const char *text) const;
    TStr &operator+=(const TStr &other);
    // Appends the other's text; the new length in bytes.
    long cat(const TStr &other);

    // The record, for the str_* and payload_* functions. The non-const form drops the cached 8-bit
    // copy, since the caller may change the text through it.
    const str *handle() const { return fStr; }
    str *handle();

    // The text in 8-bit form, zero-terminated; "" for a record without data. The copy is made at the
    // first use after a change and stays valid until the next change or the end of this TStr.
    const char *ascii() const;
    explicit operator const char *() const { return ascii(); }
    // The UTF-8 text as a QString; a null QString for a record without data.
    operator QString() const;

    // The text's length in bytes (UTF-8).
    long length() const;
    bool isEmpty() const { return length() == 0; }
    // Whether the record holds a text, "" included.
    bool hasData() const { return fStr && fStr->data; }

    // The text converted into a caller's buffer of size bytes, with terminator; true when it was
    // written. The encoding-named forms use encodings 0 to 5; utf16 writes the byte-order mark.
    bool get(void *buffer, long size, long encoding) const;
    bool ascii(char *buffer, long size) const;
    bool utf8(char *buffer, long size) const;
    bool utf16(char16_t *buffer, long size) const;
    bool utf16be(char16_t *buffer, long size) const;
    bool utf16le(char16_t *buffer, long size) const;
    bool utf32(char32_t *buffer, long size) const;

    // 8-bit text into a buffer (str_cstr): the size required, or 0 with *size set to the size needed.
    long cstr(char *buffer, long *size) const;
    char *cstrn(char *buffer, long size) const;
    char *utf8_cstrn(char *buffer, long size) const;

    // New buffers from the guarded allocator, released by the caller with memory_free; none for a
    // record without data.
    char *cstr_alloc() const;
    char *utf8_alloc() const;
    uint16_t *utf16_alloc() const;

    // Room for a text of size bytes and its terminator (str_buffer); none for a size out of range.
    char *buffer(long size);
    // The byte at the index, 0 outside the text.
    signed char at(int index) const;
    // Releases the text; the record holds no data afterwards.
    void clear();

    // Replace the text. setAscii and setUtf8 take zero-terminated text, the others a length in bytes.
    // True when the record holds the converted text; false when the length is out of range (nothing
    // changes) or the bytes did not convert (the record is left without data).
    bool setAscii(const char *text);
    bool setUtf8(const char *text);
    bool setUtf16(const char16_t *text, long size);
    bool setUtf16BE(const char16_t *text, long size);
    bool setUtf16LE(const char16_t *text, long size);
    bool setUtf32(const char32_t *text, long size);

    // Cut off a piece: before the first or after the last of the separator characters (a run counts
    // as one), or before the first or after the last occurrence of the separator text. The piece is
    // returned; a record without data when there was no text.
    TStr shift(const TStr &characters);
    TStr pop(const TStr &characters);
    TStr shiftString(const TStr &separator);
    TStr popString(const TStr &separator);
    // Join an item behind or in front of the text with exactly one separator between them.
    void push(const TStr &item, const TStr &separator);
    void unshift(const TStr &item, const TStr &separator);

    // A shared empty TStr without data.
    static const TStr &null();

private:
    enum Adopt { AdoptRecord };
    // Takes ownership of a record that a str_* function made; none gives a record without data.
    TStr(str *owned, Adopt);
    void dropCache() const;
    // Cuts a piece off with one of the str cutting functions; the piece as a new TStr.
    TStr cut(str *(*cutter)(str *, const char *), const TStr &separators);
    // Replaces the record by one made elsewhere (owned); the old one and the cached copy are released.
    void replace(str *owned);

    str *fStr;            // owned; none only when allocation failed
    mutable char *fAscii; // cached 8-bit copy from the guarded allocator; none when not made

    static const TStr gNullStr;
};

#endif

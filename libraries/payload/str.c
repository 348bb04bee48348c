/*
 * Converts text among ASCII, UTF-8, UTF-16 (little-endian, big-endian and marked) and UTF-32, and
 * keeps text in a record whose buffer holds UTF-8 ending at its first zero byte. A table holds
 * each encoding's decode, encode and width functions. str_encoding_requires_bytes walks a source
 * with them to size the output, and convert then walks it again to write the output. Failures
 * record a per-thread error that str_last_error reads, and they return 0. The later functions
 * copy, compare, split and join the record's bytes without decoding them.
 */
#include "payload/str.h"

#include <string.h>

#include "payload/memmanage.h"

/* Reported as the file in every error record. */
#define STR_SOURCE "libraries\\payload\\str"

/* One record per thread, so one thread's failure cannot overwrite another's. Only failures that go
   through note_error change it; successes leave the previous error in place. */
static _Thread_local str_error last_error = {0, "", 0, STR_SOURCE};

/* The text pointer is stored, not copied, so callers pass string literals. */
static void note_error(uint32_t code, const char *text, int line)
{
    last_error.code = code;
    last_error.text = text;
    last_error.line = line;
    last_error.file = STR_SOURCE;
}

/* Evaluates to 0u after recording, so a codec can both note the error and return its failure value
   in one return; __LINE__ is the line of the use site. */
#define FAIL(code, text) (note_error((code), (text), __LINE__), 0u)
/* Stands in for any character that the target encoding cannot hold. */
#define REPLACEMENT ((uint32_t)'?')

/* The pointer stays valid for the thread's lifetime; each later noted failure overwrites what it
   points to. */
const str_error *str_last_error(void)
{
    return &last_error;
}

/* ---- one codec per encoding: decode one character, encode one, the size of one ---- */

static uint32_t le16(const unsigned char *p)
{
    /* Bytes 0x34 0x12 give 0x1234. */
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}
/* Same bytes, other order: 0x34 0x12 give 0x3412. */
static uint32_t be16(const unsigned char *p)
{
    return (uint32_t)p[1] | (uint32_t)p[0] << 8;
}

/* The codec contract: decode returns the bytes consumed (never 0 on success) and stores the code
   point, or returns 0 on failure. Bytes above 127 decode as '?'. */
static uint32_t ascii_decode(const unsigned char *p, uint32_t available, uint32_t *cp)
{
    if (available < 1)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow");
    *cp = p[0] > 127 ? REPLACEMENT : p[0];
    return 1;
}

/* Encode returns the bytes written, or 0 when room is too small, and then it writes nothing. */
static uint32_t ascii_encode(uint32_t cp, unsigned char *out, uint32_t room)
{
    if (room < 1)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "to buffer overflow");
    out[0] = (unsigned char)(cp < 128 ? cp : REPLACEMENT);
    return 1;
}

/* Width is the number of bytes encode will write for cp; ASCII is always 1 because anything above
   127 becomes one '?'. */
static uint32_t ascii_width(uint32_t cp)
{
    return 1;
}

/* The length comes from the lead byte alone. Bytes below 0xC0, continuation bytes included, count
   as one byte; for example, 0xE2 gives 3. */
static uint32_t utf8_lead_length(unsigned char lead)
{
    if (lead >= 0xFC)
        return 6;
    if (lead >= 0xF8)
        return 5;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

static uint32_t utf8_decode(const unsigned char *p, uint32_t available, uint32_t *cp)
{
    if (available < 1)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow");
    /* The whole sequence must lie within available before any following byte is read. */
    uint32_t n = utf8_lead_length(p[0]);
    if (available < n)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow");
    /* A terminator inside a sequence means the text was cut short; never read past it. */
    for (uint32_t i = 1; i < n; ++i)
        if (p[i] == 0)
            return FAIL(STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow");
    /* Each following byte contributes its low six bits. For example, E2 82 AC gives (0x2 << 12) |
       (0x02 << 6) | 0x2C = 0x20AC. Five- and six-byte leads still consume their length but yield
       '?'. */
    switch (n) {
    case 1:
        *cp = p[0];
        break;
    case 2:
        *cp = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
        break;
    case 3:
        *cp = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        break;
    case 4:
        *cp = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        break;
    default:
        *cp = REPLACEMENT;
        break;
    }
    return n;
}

/* Must agree with utf8_encode byte for byte. Code points from 0x200000 up count as 1 because they
   are written as a single '?'. */
static uint32_t utf8_width(uint32_t cp)
{
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp < 0x10000)
        return 3;
    if (cp < 0x200000)
        return 4;
    return 1;
}

static uint32_t utf8_encode(uint32_t cp, unsigned char *out, uint32_t room)
{
    /* The width is taken before the replacement, which is consistent because a code point of
       0x200000 or more already has width 1. */
    uint32_t n = utf8_width(cp);
    if (cp >= 0x200000)
        cp = REPLACEMENT;
    if (room < n)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "to buffer overflow");
    switch (n) {
    case 1:
        out[0] = (unsigned char)cp;
        break;
    case 2:
        /* For example, 0xE9 gives 0xC3 0xA9. */
        out[0] = (unsigned char)(0xC0 | cp >> 6);
        out[1] = (unsigned char)(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = (unsigned char)(0xE0 | cp >> 12);
        out[1] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (unsigned char)(0x80 | (cp & 0x3F));
        break;
    default:
        /* Reached only for width 4, so cp is below 0x200000 and cp >> 18 fits the three payload
           bits. */
        out[0] = (unsigned char)(0xF0 | cp >> 18);
        out[1] = (unsigned char)(0x80 | (cp >> 12 & 0x3F));
        out[2] = (unsigned char)(0x80 | (cp >> 6 & 0x3F));
        out[3] = (unsigned char)(0x80 | (cp & 0x3F));
        break;
    }
    return n;
}

/* Shared by both byte orders; unit reads one 16-bit unit in the right order. */
static uint32_t utf16_decode(const unsigned char *p, uint32_t available, uint32_t *cp,
                             uint32_t (*unit)(const unsigned char *))
{
    if (available < 2)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow");
    uint32_t first = unit(p);
    /* A low surrogate cannot start a character, so it fails rather than being replaced. */
    if (first >= 0xDC00 && first <= 0xDFFF)
        return FAIL(STR_ERROR_UNPAIRED_SURROGATE, "unpaired low surrogate");
    /* Anything outside the high-surrogate range is a whole character in one unit. */
    if (first < 0xD800 || first > 0xDBFF) {
        *cp = first;
        return 2;
    }
    if (available < 4)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow");
    /* The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. */
    uint32_t second = unit(p + 2);
    if (second < 0xDC00 || second > 0xDFFF)
        return FAIL(STR_ERROR_UNPAIRED_SURROGATE, "unpaired high surrogate");
    *cp = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    return 4;
}

static uint32_t utf16le_decode(const unsigned char *p, uint32_t available, uint32_t *cp)
{
    return utf16_decode(p, available, cp, le16);
}

static uint32_t utf16be_decode(const unsigned char *p, uint32_t available, uint32_t *cp)
{
    return utf16_decode(p, available, cp, be16);
}

/* Code points above 0x10FFFF count 2 because they are written as one '?' unit. */
static uint32_t utf16_width(uint32_t cp)
{
    return cp >= 0x10000 && cp < 0x110000 ? 4 : 2;
}

static uint32_t utf16_encode(uint32_t cp, unsigned char *out, uint32_t room, int big_endian)
{
    uint32_t units[2];
    uint32_t count = 1;
    /* Surrogate code points cannot be written as UTF-16, so they fail rather than becoming '?'. */
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return cp <= 0xDBFF ? FAIL(STR_ERROR_UNPAIRED_SURROGATE, "unpaired high surrogate")
                            : FAIL(STR_ERROR_UNPAIRED_SURROGATE, "unpaired low surrogate");
    if (cp < 0x10000) {
        units[0] = cp;
    } else if (cp < 0x110000) {
        /* For 0x1F600, the offset 0xF600 splits into 0x3D and 0x200, giving the units D83D DE00. */
        units[0] = 0xD800 + ((cp - 0x10000) >> 10);
        units[1] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
        count = 2;
    } else {
        /* Beyond the Unicode range, a single '?' unit is written. */
        units[0] = REPLACEMENT;
    }
    /* Room is checked before any byte is written, so a failure leaves out untouched. */
    if (room < count * 2)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "to buffer overflow");
    for (uint32_t i = 0; i < count; ++i) {
        /* Each unit splits into two bytes, and big_endian decides which comes first. */
        unsigned char high = (unsigned char)(units[i] >> 8), low = (unsigned char)units[i];
        out[2 * i] = big_endian ? high : low;
        out[2 * i + 1] = big_endian ? low : high;
    }
    return count * 2;
}

static uint32_t utf16le_encode(uint32_t cp, unsigned char *out, uint32_t room)
{
    return utf16_encode(cp, out, room, 0);
}

static uint32_t utf16be_encode(uint32_t cp, unsigned char *out, uint32_t room)
{
    return utf16_encode(cp, out, room, 1);
}

/* Always little-endian, and the value is not range-checked, so any 32 bits decode. */
static uint32_t utf32_decode(const unsigned char *p, uint32_t available, uint32_t *cp)
{
    if (available < 4)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow");
    *cp = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return 4;
}

/* Writes the low byte first, matching utf32_decode. */
static uint32_t utf32_encode(uint32_t cp, unsigned char *out, uint32_t room)
{
    if (room < 4)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "to buffer overflow");
    for (int i = 0; i < 4; ++i)
        out[i] = (unsigned char)(cp >> (8 * i));
    return 4;
}

/* Every code point takes one 4-byte unit. */
static uint32_t utf32_width(uint32_t cp)
{
    return 4;
}

/* One row per encoding, joining its three functions with the facts the conversion needs around
   them. */
typedef struct codec
{
    /* convert writes this many zero bytes at the end: 1 for byte encodings, 2 for UTF-16 and 4 for
       UTF-32. */
    uint32_t terminator; /* bytes of the terminating zero unit */
    /* Read only by the sizing shortcut for ASCII targets. */
    int variable;        /* characters differ in width */
    uint32_t (*decode)(const unsigned char *p, uint32_t available, uint32_t *cp);
    uint32_t (*encode)(uint32_t cp, unsigned char *out, uint32_t room);
    uint32_t (*width)(uint32_t cp);
} codec;

/* Indexed by StrEncoding. The marked UTF-16 row decodes and encodes as little-endian; the mark itself
 * is handled by the conversion, which alone knows where a text begins. */
static const codec codecs[STR_ENCODING_COUNT] = {
    {1, 0, ascii_decode, ascii_encode, ascii_width},     {1, 1, utf8_decode, utf8_encode, utf8_width},
    {2, 1, utf16le_decode, utf16le_encode, utf16_width}, {2, 1, utf16be_decode, utf16be_encode, utf16_width},
    {2, 1, utf16le_decode, utf16le_encode, utf16_width}, {4, 0, utf32_decode, utf32_encode, utf32_width},
};

/* Guards every index into codecs. */
static int valid_encoding(int encoding)
{
    return encoding >= 0 && encoding < STR_ENCODING_COUNT;
}

/* Resolves a marked UTF-16 source to its byte order and steps over the mark. */
static int source_codec(const unsigned char **bytes, uint32_t *length, int encoding)
{
    /* Only the marked encoding is resolved. FF FE means little-endian, FE FF means big-endian, and
       text with no mark is read as little-endian. The mark is dropped by advancing the pointer and
       shrinking the length. */
    if (encoding != STR_UTF16)
        return encoding;
    if (*length >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xFE) {
        *bytes += 2;
        *length -= 2;
        return STR_UTF16LE;
    }
    if (*length >= 2 && (*bytes)[0] == 0xFE && (*bytes)[1] == 0xFF) {
        *bytes += 2;
        *length -= 2;
        return STR_UTF16BE;
    }
    return STR_UTF16LE;
}

/* Whether both encodings take a character below 0x80 as that one byte: ASCII and UTF-8. */
static int byte_codecs(int source, int target)
{
    /* When this holds, runs of plain bytes can be copied instead of decoded and encoded. */
    return (source == STR_ASCII || source == STR_UTF8) && (target == STR_ASCII || target == STR_UTF8);
}

/* The number of bytes from 1 to 0x7F at the start of the bytes (at most length): each is one
 * character that decodes and encodes as itself in ASCII and UTF-8, so a run of them converts by
 * copying. Names and paths are mostly such runs. */
static uint32_t plain_run(const unsigned char *bytes, uint32_t length)
{
    uint32_t n = 0;
    /* The unsigned subtraction turns 0 into a huge value, so one comparison accepts exactly 1 to
       0x7F. For example, 0x00 wraps and 0x80 gives 0x7F; both stop the run. */
    while (n < length && bytes[n] - 1u < 0x7Fu)
        ++n;
    return n;
}

/* Converts until the source is used up or a code point 0 is met, then writes one zero unit.
 * Returns the bytes written, terminator included, or 0 on failure (nothing is written past room). */
static uint32_t convert(const void *source_bytes, uint32_t length, int source, unsigned char *out, uint32_t room,
                        int target)
{
    /* A null source is read as empty, which still yields a terminator. */
    const unsigned char *in = source_bytes;
    if (!in)
        length = 0;
    /* The source row is chosen after any mark is stripped. A marked UTF-16 target uses the
       little-endian row. */
    const codec *from = &codecs[source_codec(&in, &length, source)];
    const codec *to = &codecs[target];
    /* The FF FE mark is written just before the first character, so an empty text gets only the
       terminator. */
    int mark_pending = target == STR_UTF16;
    int bytewise = byte_codecs(source, target);
    uint32_t read = 0, written = 0;
    while (read < length) {
        if (bytewise) {
            /* As far as room goes; a character that does not fit fails in the loop as ever. */
            uint32_t run = plain_run(in + read, length - read);
            /* The run is clipped to the remaining room; the next byte then goes through decode and
               encode and fails there with the usual overflow. */
            if (run > room - written)
                run = room - written;
            memcpy(out + written, in + read, run);
            read += run;
            written += run;
            /* The whole source was plain bytes, so no decode is needed. */
            if (read >= length)
                break;
        }
        uint32_t cp;
        /* After a run, the next byte is 0, 0x80 or above, or the place where room ran out. */
        uint32_t used = from->decode(in + read, length - read, &cp);
        if (!used)
            return 0;
        read += used;
        /* The zero code point ends the text and is not encoded; the terminator below replaces it. */
        if (cp == 0)
            break;
        if (mark_pending) {
            /* written never exceeds room, because each encode and copy stays within it, so this
               subtraction cannot wrap. */
            if (room - written < 2)
                return FAIL(STR_ERROR_BUFFER_OVERFLOW, "to buffer overflow");
            out[written++] = 0xFF;
            out[written++] = 0xFE;
            mark_pending = 0;
        }
        uint32_t made = to->encode(cp, out + written, room - written);
        if (!made)
            return 0;
        written += made;
    }
    /* A terminator is added even when the source held no zero. */
    if (room - written < to->terminator)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "to buffer overflow");
    memset(out + written, 0, to->terminator);
    /* The count includes the mark and the terminator. */
    return written + to->terminator;
}

/* Counts what convert would write, including terminator and mark. Returns 0 for a bad encoding, a
   decode failure, or a total near UINT32_MAX. */
uint32_t str_encoding_requires_bytes(const void *bytes, uint32_t length, int source, int target)
{
    if (!valid_encoding(source) || !valid_encoding(target))
        return 0;
    if (!bytes)
        length = 0;
    /* A variable source yields at most one character per byte, and ASCII writes one byte per
       character, so length + 1 is an upper bound found without decoding. For example, the 2-byte
       UTF-8 "é" gives 3, while convert writes '?' and a zero, which is 2. Decode errors are not
       detected on this path. */
    if (target == STR_ASCII && codecs[source].variable)
        return length == UINT32_MAX ? 0 : length + 1;
    const unsigned char *in = bytes;
    const codec *from = &codecs[source_codec(&in, &length, source)];
    const codec *to = &codecs[target];
    /* The 64-bit total cannot wrap before the limit checks. It starts with the terminator, plus 2
       for a mark when the target is marked UTF-16. */
    uint64_t total = to->terminator + (target == STR_UTF16 ? 2u : 0u);
    int bytewise = byte_codecs(source, target);
    uint32_t read = 0;
    while (read < length) {
        if (bytewise) {
            uint32_t run = plain_run(in + read, length - read);
            read += run;
            total += run;
            /* Stopping 16 below UINT32_MAX keeps total + 1 and similar sums within 32 bits for
               callers. */
            if (total > UINT32_MAX - 16u)
                return FAIL(STR_ERROR_ALLOCATION, "could not allocate a buffer to test character width");
            if (read >= length)
                break;
        }
        uint32_t cp;
        uint32_t used = from->decode(in + read, length - read, &cp);
        if (!used)
            return 0;
        read += used;
        /* The width is added before the zero check, so a zero code point's width is counted too. */
        total += to->width(cp);
        if (total > UINT32_MAX - 16u)
            return FAIL(STR_ERROR_ALLOCATION, "could not allocate a buffer to test character width");
        if (cp == 0)
            break;
    }
    return (uint32_t)total;
}

/* ---- records ---- */

str *str_init(void)
{
    /* Returns null when allocation fails. */
    return memory_allocate(sizeof(str));
}

/* Frees the buffer, then the record; null is ignored. */
void str_uninit(str *s)
{
    if (!s)
        return;
    memory_free(s->data);
    memory_free(s);
}

/* Returns 1 even for a null record, so callers cannot tell the two apart. */
int str_clear(str *s)
{
    if (s) {
        memory_free(s->data);
        s->data = NULL;
        s->capacity = 0;
    }
    return 1;
}

/* Builds the new buffer before freeing the old one and keeps as much of the old contents as fits.
   A capacity of 0 clears the record instead. */
int str_resize(str *s, uint32_t capacity)
{
    if (capacity == 0)
        return str_clear(s);
    char *data = memory_allocate(capacity);
    if (!data)
        return 0;
    /* Shrinking from 10 to 4 copies 4 bytes, and the line below then zeroes byte 3. */
    if (s->data)
        memcpy(data, s->data, s->capacity < capacity ? s->capacity : capacity);
    /* Forces a terminator at the end, so truncated contents stay terminated; str_from_bytes relies
       on this for its own terminator. */
    data[capacity - 1] = 0;
    memory_free(s->data);
    s->data = data;
    s->capacity = capacity;
    return 1;
}

/* Replaces the record's text with the source converted to UTF-8. Any failure leaves it empty. A
   null record or a bad encoding leaves it unchanged, and the result is 1 either way. */
int str_set(str *s, const void *bytes, uint32_t length, int encoding)
{
    if (!s || !valid_encoding(encoding))
        return 1;
    /* A source inside the record's own buffer must survive the buffer being replaced. */
    void *copy = NULL;
    /* When the source lies inside the record's own buffer, it is copied first, because clear and
       resize free that buffer. */
    if (bytes && s->data && (const char *)bytes >= s->data && (const char *)bytes < s->data + s->capacity) {
        copy = memory_allocate(length);
        if (!copy) {
            str_clear(s);
            return 1;
        }
        memcpy(copy, bytes, length);
        bytes = copy;
    }
    /* Sizing comes first, so the buffer is replaced only when it is too small and is otherwise
       reused. */
    uint32_t required = str_encoding_requires_bytes(bytes, length, encoding, STR_UTF8);
    /* The comma operator clears before resizing, so resize does not copy the old text into the new
       buffer. */
    if (required == 0 || (required > s->capacity && (str_clear(s), !str_resize(s, required)))) {
        str_clear(s);
    } else {
        /* Zeroing the whole buffer keeps the bytes past the new text at zero. */
        memset(s->data, 0, s->capacity);
        if (!convert(bytes, length, encoding, (unsigned char *)s->data, s->capacity, STR_UTF8))
            str_clear(s);
    }
    memory_free(copy);
    return 1;
}

/* The record is returned even when the set failed, holding empty text; null means only that the
   record could not be allocated. */
str *str_from(const void *bytes, uint32_t length, int encoding)
{
    str *s = str_init();
    if (s)
        str_set(s, bytes, length, encoding);
    return s;
}

/* Read as ASCII, so bytes above 127 become '?'. */
str *str_from_cstr(const char *text)
{
    return str_from(text, text ? (uint32_t)strlen(text) : 0, STR_ASCII);
}

/* Bytes pass through the UTF-8 decoder and are stored as re-encoded UTF-8. */
str *str_from_utf8(const char *text)
{
    return str_from(text, text ? (uint32_t)strlen(text) : 0, STR_UTF8);
}

int str_ascii_set(str *s, const char *text)
{
    /* The ASCII counterpart of str_ascii_set: same null handling, but bytes above 127 become '?'. */
    return str_set(s, text, text ? (uint32_t)strlen(text) : 0, STR_ASCII);
}

int str_utf8_set(str *s, const char *text)
{
    return str_set(s, text, text ? (uint32_t)strlen(text) : 0, STR_UTF8);
}

/* A record's text as a conversion source: its buffer with the capacity as length, so that the
 * terminator is met; a record without data reads as "". */
static const char *source_text(const str *s, uint32_t *length)
{
    /* A length of 1 makes the conversion read the one terminator byte. */
    if (!s || !s->data) {
        *length = 1;
        return "";
    }
    *length = s->capacity;
    return s->data;
}

/* Returns the size from str_encoding_requires_bytes, or 0. When that exceeds size it fails with an
   overflow and the buffer is not written. */
uint32_t str_get(const str *s, void *buffer, uint32_t size, int encoding)
{
    if (!buffer || !valid_encoding(encoding))
        return 0;
    uint32_t length;
    const char *text = source_text(s, &length);
    uint32_t required = str_encoding_requires_bytes(text, length, STR_UTF8, encoding);
    if (required == 0)
        return 0;
    if (required > size)
        return FAIL(STR_ERROR_BUFFER_OVERFLOW, "to buffer overflow");
    /* The record's text is converted again, this time into buffer, after the size check above. */
    return convert(text, length, STR_UTF8, buffer, size, encoding) ? required : 0;
}

/* Converts a record's text into a caller's buffer that is known to be large enough; a text that
 * cannot be converted (a record holding a truncated sequence) leaves an empty text. */
static uint32_t convert_into(const char *text, uint32_t length, char *buffer, uint32_t size, int encoding)
{
    /* On failure, the caller's buffer still receives an empty text. */
    uint32_t written = convert(text, length, STR_UTF8, (unsigned char *)buffer, size, encoding);
    if (!written)
        buffer[0] = 0;
    return written;
}

/* *size is the buffer size in and, on a size failure, the needed size out. UTF-8 is variable, so
   required is length + 1, and the check wants one more byte. For example, "abc" gives required 4,
   needs a size of at least 5, and returns 4. */
uint32_t str_cstr(const str *s, char *buffer, uint32_t *size)
{
    if (!buffer || !size)
        return 0;
    if (!s || !s->data) {
        if (*size > 0)
            buffer[0] = 0;
        return 0;
    }
    uint32_t length = str_len(s);
    uint32_t required = str_encoding_requires_bytes(s->data, length, STR_UTF8, STR_ASCII);
    if (required == 0 || (uint64_t)required + 1 > *size) {
        *size = required + 1;
        return 0;
    }
    return convert_into(s->data, length, buffer, *size, STR_ASCII) ? required : 0;
}

/* The result is ignored. A buffer that is too small is returned unwritten. */
char *str_cstrn(const str *s, char *buffer, uint32_t size)
{
    str_cstr(s, buffer, &size);
    return buffer;
}

/* Uses the capacity as the length so the terminator is met; requires required + 1 bytes and
   otherwise returns the buffer unwritten. */
char *str_utf8_cstrn(const str *s, char *buffer, uint32_t size)
{
    if (!buffer)
        return NULL;
    if (!s || !s->data) {
        if (size > 0)
            buffer[0] = 0;
        return buffer;
    }
    uint32_t required = str_encoding_requires_bytes(s->data, s->capacity, STR_UTF8, STR_UTF8);
    if (required == 0) {
        if (size > 0)
            buffer[0] = 0;
    } else if ((uint64_t)required + 1 <= size) {
        convert_into(s->data, s->capacity, buffer, size, STR_UTF8);
    }
    return buffer;
}

/* Allocates exactly the sized amount and converts into it. The caller owns the result, which
   memory_free releases. */
void *str_alloc(const str *s, int encoding)
{
    if (!s || !s->data || !valid_encoding(encoding))
        return NULL;
    uint32_t required = str_encoding_requires_bytes(s->data, s->capacity, STR_UTF8, encoding);
    if (required == 0)
        return NULL;
    unsigned char *buffer = memory_allocate(required);
    if (!buffer) {
        note_error(STR_ERROR_ALLOCATION, "could not allocate a buffer to test character width", __LINE__);
        return NULL;
    }
    if (!convert(s->data, s->capacity, STR_UTF8, buffer, required, encoding)) {
        memory_free(buffer);
        return NULL;
    }
    return buffer;
}

char *str_cstr_alloc(const str *s)
{
    return str_alloc(s, STR_ASCII);
}
char *str_utf8_alloc(const str *s)
{
    return str_alloc(s, STR_UTF8);
}
/* The marked form starts with the bytes FF FE. */
uint16_t *str_utf16_alloc(const str *s)
{
    return str_alloc(s, STR_UTF16);
}
uint16_t *str_utf16le_alloc(const str *s)
{
    return str_alloc(s, STR_UTF16LE);
}
uint16_t *str_utf16be_alloc(const str *s)
{
    return str_alloc(s, STR_UTF16BE);
}

/* Wide characters are UTF-32 on this platform, in the machine's (little-endian) byte order. */
_Static_assert(sizeof(wchar_t) == 4, "wide characters are expected to be 32-bit");
/* Together these make STR_UTF32 output have the layout of a wchar_t string. */
_Static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "wide characters are expected little-endian");

wchar_t *str_wchar_alloc(const str *s)
{
    return str_alloc(s, STR_UTF32);
}

/* A null record or one without data has length 0. */
uint32_t str_len(const str *s)
{
    /* Stepping character by character must never pass the first terminator, so the length is the
     * position of the first zero byte within the buffer. */
    if (!s || !s->data)
        return 0;
    const char *end = memchr(s->data, 0, s->capacity);
    /* With no zero byte in the buffer, the whole capacity counts as text. */
    return end ? (uint32_t)(end - s->data) : s->capacity;
}

/* A new UTF-8 record holding count bytes and a terminator. */
static str *str_from_bytes(const char *bytes, uint32_t count)
{
    /* The terminator at index count comes from str_resize's zeroed last byte. */
    str *s = str_init();
    if (!s)
        return NULL;
    if (!str_resize(s, count + 1)) {
        str_uninit(s);
        return NULL;
    }
    memcpy(s->data, bytes, count);
    return s;
}

/* The copy is sized to the text, not to the source's capacity. A record without data gives a new
   empty record. */
str *str_dup(const str *s)
{
    if (!s)
        return NULL;
    if (!s->data)
        return str_init();
    return str_from_bytes(s->data, str_len(s));
}

/* Returns the copied length. The destination's buffer is reused when it is larger than the text,
   and the bytes past the text are zeroed. */
uint32_t str_cpy(const str *source, str *destination)
{
    if (!destination)
        return 0;
    if (!source || !source->data) {
        str_clear(destination);
        return 0;
    }
    uint32_t length = str_len(source);
    /* Copying a record onto itself would make memcpy read and write the same bytes. */
    if (source == destination)
        return length;
    /* The comparison is <= because the terminator needs one byte beyond length. */
    if (destination->capacity <= length) {
        str_clear(destination);
        if (!str_resize(destination, length + 1))
            return 0;
    }
    memcpy(destination->data, source->data, length);
    memset(destination->data + length, 0, destination->capacity - length);
    return length;
}

/* A record without data sorts before any record with data, two such records are equal, and
   otherwise strcmp orders the bytes. */
int str_cmp(const str *a, const str *b)
{
    int a_has = a && a->data, b_has = b && b->data;
    if (!a_has)
        return b_has ? -1 : 0;
    if (!b_has)
        return 1;
    return strcmp(a->data, b->data);
}

/* An index outside the text gives 0. The result is a signed char, so bytes of 0x80 and above come
   back negative. */
signed char str_at(const str *s, int index)
{
    if (index < 0 || (uint32_t)index >= str_len(s))
        return 0;
    return (signed char)s->data[index];
}

/* Grows the buffer to at least size + 1 bytes, keeping the current text, so the caller can write
   into it. UINT32_MAX is refused because size + 1 would wrap. */
char *str_buffer(str *s, uint32_t size)
{
    if (!s || size == UINT32_MAX)
        return NULL;
    /* Room for size bytes of text and the terminator behind them. */
    if (s->capacity < size + 1 && !str_resize(s, size + 1))
        return NULL;
    return s->data;
}

/* Appends count bytes that do not lie inside the record's buffer. */
static int append_bytes(str *s, const char *bytes, uint32_t count)
{
    uint32_t length = str_len(s);
    /* The 64-bit sum catches a total that would not fit the 32-bit capacity. */
    if ((uint64_t)length + count + 1 > UINT32_MAX)
        return 0;
    if (s->capacity < length + count + 1 && !str_resize(s, length + count + 1))
        return 0;
    memcpy(s->data + length, bytes, count);
    s->data[length + count] = 0;
    return 1;
}

/* Returns the destination's length afterwards, whether or not the append succeeded. */
uint32_t str_cat(str *destination, const str *source)
{
    if (!destination)
        return 0;
    if (!source || source->capacity == 0)
        return str_len(destination);
    if (destination->capacity == 0)
        return str_cpy(source, destination);
    /* For self-append, the source is duplicated first, because append_bytes may free the buffer
       the source points into. */
    str *copy = source == destination ? str_dup(source) : NULL;
    const str *from = copy ? copy : source;
    if (from->data)
        append_bytes(destination, from->data, str_len(from));
    str_uninit(copy);
    return str_len(destination);
}

int str_empty(const str *s)
{
    return !s || !s->data || !s->data[0];
}

/* ---- cutting and joining ---- */

static int is_separator(char c, const char *characters)
{
    return c != 0 && characters && strchr(characters, c) != NULL;
}

/* Takes the whole text as the piece and leaves the record holding "". */
static str *take_all(str *s)
{
    str *piece = str_from_bytes(s->data, str_len(s));
    memset(s->data, 0, s->capacity);
    return piece;
}

/* Keeps the bytes from start to the end of the text, moved to the front. */
static void keep_tail(str *s, uint32_t start)
{
    uint32_t length = str_len(s);
    memmove(s->data, s->data + start, length - start);
    memset(s->data + (length - start), 0, s->capacity - (length - start));
}

/* Returns the text before the first separator and drops the whole run of separators after it. For
   example, "a,,b" with "," returns "a" and leaves "b". Empty text gives null. */
str *str_shift(str *s, const char *characters)
{
    if (str_empty(s))
        return NULL;
    uint32_t length = str_len(s), at = 0;
    while (at < length && !is_separator(s->data[at], characters))
        ++at;
    if (at == length)
        return take_all(s);
    str *piece = str_from_bytes(s->data, at);
    uint32_t behind = at;
    while (behind < length && is_separator(s->data[behind], characters))
        ++behind;
    keep_tail(s, behind);
    return piece;
}

/* Returns the text after the last separator and drops the run of separators before it. For
   example, "a,,b" with "," returns "b" and leaves "a". Text without separators is taken whole. */
str *str_pop(str *s, const char *characters)
{
    if (str_empty(s))
        return NULL;
    uint32_t length = str_len(s), at = length;
    while (at > 0 && !is_separator(s->data[at - 1], characters))
        --at;
    if (at == 0)
        return take_all(s);
    str *piece = str_from_bytes(s->data + at, length - at);
    /* at - 1 is the last separator found; the loop walks back over any separators touching it. */
    uint32_t before = at - 1;
    while (before > 0 && is_separator(s->data[before - 1], characters))
        --before;
    memset(s->data + before, 0, s->capacity - before);
    return piece;
}

/* Splits at the first occurrence of the whole separator string and removes just that one
   occurrence. A null or empty separator takes the whole text. */
str *str_shift_str(str *s, const char *separator)
{
    if (str_empty(s))
        return NULL;
    const char *found = separator && *separator ? strstr(s->data, separator) : NULL;
    if (!found)
        return take_all(s);
    uint32_t at = (uint32_t)(found - s->data);
    str *piece = str_from_bytes(s->data, at);
    keep_tail(s, at + (uint32_t)strlen(separator));
    return piece;
}

/* Searches from the end and removes one occurrence. For example, "a//b" with "/" returns "b" and
   leaves "a/". */
str *str_pop_str(str *s, const char *separator)
{
    if (str_empty(s))
        return NULL;
    uint32_t length = str_len(s);
    uint32_t width = separator ? (uint32_t)strlen(separator) : 0;
    uint32_t at = 0;
    /* The last occurrence that does not begin at the first byte. */
    if (width > 0 && width < length)
        for (uint32_t i = length - width; i > 0; --i)
            if (memcmp(s->data + i, separator, width) == 0) {
                at = i;
                break;
            }
    if (at == 0)
        return take_all(s);
    str *piece = str_from_bytes(s->data + at + width, length - at - width);
    memset(s->data + at, 0, s->capacity - at);
    return piece;
}

/* An empty prefix never matches. */
static int begins_with(const char *text, uint32_t length, const char *prefix, uint32_t width)
{
    return width > 0 && length >= width && memcmp(text, prefix, width) == 0;
}

/* An empty suffix never matches. */
static int ends_with(const char *text, uint32_t length, const char *suffix, uint32_t width)
{
    return width > 0 && length >= width && memcmp(text + length - width, suffix, width) == 0;
}

/* Builds front + (separator when asked) + back into the record in one new buffer. */
static void join_into(str *s, const char *front, uint32_t front_length, const char *separator,
                      uint32_t separator_length, const char *back, uint32_t back_length)
{
    uint64_t total = (uint64_t)front_length + separator_length + back_length;
    if (total + 1 > UINT32_MAX)
        return;
    char *data = memory_allocate((uint32_t)total + 1);
    if (!data)
        return;
    memcpy(data, front, front_length);
    memcpy(data + front_length, separator, separator_length);
    memcpy(data + front_length + separator_length, back, back_length);
    memory_free(s->data);
    s->data = data;
    s->capacity = (uint32_t)total + 1;
}

/* Appends item so that exactly one separator joins them when either side has one. For example,
   "a/" with "/b" gives "a/b", and "a" with "b" gives "a/b". An empty text simply takes a copy of
   item. */
void str_push(str *s, const str *item, const char *separator)
{
    if (!s || str_empty(item))
        return;
    if (str_empty(s)) {
        str_cpy(item, s);
        return;
    }
    uint32_t width = separator ? (uint32_t)strlen(separator) : 0;
    uint32_t length = str_len(s), item_length = str_len(item);
    const char *item_text = item->data;
    int text_ends = ends_with(s->data, length, separator, width);
    int item_begins = begins_with(item_text, item_length, separator, width);
    if (text_ends && item_begins) {
        item_text += width;
        item_length -= width;
    }
    int insert = !text_ends && !item_begins;
    join_into(s, s->data, length, separator, insert ? width : 0, item_text, item_length);
}

/* The mirror of str_push: item goes in front, and when both item's end and the text's start carry
   the separator, item's copy is dropped. */
void str_unshift(str *s, const str *item, const char *separator)
{
    if (!s || str_empty(item))
        return;
    if (str_empty(s)) {
        str_cpy(item, s);
        return;
    }
    uint32_t width = separator ? (uint32_t)strlen(separator) : 0;
    uint32_t length = str_len(s), item_length = str_len(item);
    int item_ends = ends_with(item->data, item_length, separator, width);
    int text_begins = begins_with(s->data, length, separator, width);
    if (item_ends && text_begins)
        item_length -= width;
    int insert = !item_ends && !text_begins;
    join_into(s, item->data, item_length, separator, insert ? width : 0, s->data, length);
}

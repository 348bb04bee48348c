/* The library's text record: owned, NUL-terminated UTF-8 text and the capacity of its buffer. Other
 * encodings are converted on the way in and out. Records and the buffers of the _alloc functions come
 * from the guarded allocator: release records with str_uninit and buffers with memory_free. */
#ifndef PAYLOAD_STR_H
#define PAYLOAD_STR_H

#include <stddef.h>
#include <stdint.h>

#include "payload/payload_export.h"

PAYLOAD_BEGIN_DECLS

typedef struct str
{
    char *data;        /* the text, owned; none for a record that holds no text */
    uint32_t capacity; /* bytes allocated for data */
} str;

typedef enum StrEncoding {
    STR_ASCII = 0,
    STR_UTF8 = 1,
    STR_UTF16 = 2, /* with byte-order mark; little-endian when written or when the mark is missing */
    STR_UTF16BE = 3,
    STR_UTF16LE = 4,
    STR_UTF32 = 5, /* little-endian */
    STR_ENCODING_COUNT = 6
} StrEncoding;

/* Codes of the last failed conversion. */
#define STR_ERROR_UNPAIRED_SURROGATE 0x80000001u
#define STR_ERROR_BUFFER_OVERFLOW 0x80000002u
#define STR_ERROR_ALLOCATION 0x80000003u

typedef struct str_error
{
    uint32_t code;
    const char *text;
    int line;
    const char *file;
} str_error;

/* The last conversion failure of this thread (code 0 when none has happened). */
PAYLOAD_API const str_error *str_last_error(void);

PAYLOAD_API str *str_init(void);
PAYLOAD_API void str_uninit(str *s);

PAYLOAD_API str *str_from(const void *bytes, uint32_t length, int encoding);
PAYLOAD_API str *str_from_cstr(const char *text);
PAYLOAD_API str *str_from_utf8(const char *text);

/* Converts bytes into the record. A failed conversion leaves the record without data. Returns 1. */
PAYLOAD_API int str_set(str *s, const void *bytes, uint32_t length, int encoding);
PAYLOAD_API int str_ascii_set(str *s, const char *text);
PAYLOAD_API int str_utf8_set(str *s, const char *text);

/* Writes the text converted, with terminator; the size required, or 0 when the encoding is not
 * valid, the buffer is too small or the conversion fails. */
PAYLOAD_API uint32_t str_get(const str *s, void *buffer, uint32_t size, int encoding);

/* 8-bit text into a caller's buffer. Nothing is written when the size required plus one exceeds the
 * buffer; str_cstr then reports the size needed through *size. A record without text, or one whose
 * text cannot be converted (a truncated UTF-8 sequence), leaves an empty text and gives 0. */
PAYLOAD_API uint32_t str_cstr(const str *s, char *buffer, uint32_t *size);
PAYLOAD_API char *str_cstrn(const str *s, char *buffer, uint32_t size);
PAYLOAD_API char *str_utf8_cstrn(const str *s, char *buffer, uint32_t size);

/* New buffers holding the text converted, with terminator; none when there is nothing to convert. */
PAYLOAD_API void *str_alloc(const str *s, int encoding);
PAYLOAD_API char *str_cstr_alloc(const str *s);
PAYLOAD_API char *str_utf8_alloc(const str *s);
PAYLOAD_API uint16_t *str_utf16_alloc(const str *s);
PAYLOAD_API uint16_t *str_utf16le_alloc(const str *s);
PAYLOAD_API uint16_t *str_utf16be_alloc(const str *s);
PAYLOAD_API wchar_t *str_wchar_alloc(const str *s);

/* The buffer size that converting length bytes from one encoding into another needs; 0 when the
 * source cannot be decoded or an encoding is not valid. */
PAYLOAD_API uint32_t str_encoding_requires_bytes(const void *bytes, uint32_t length, int source, int target);

PAYLOAD_API str *str_dup(const str *s);
PAYLOAD_API uint32_t str_len(const str *s);
PAYLOAD_API int str_clear(str *s);
PAYLOAD_API uint32_t str_cpy(const str *source, str *destination);
PAYLOAD_API int str_cmp(const str *a, const str *b);
PAYLOAD_API signed char str_at(const str *s, int index);
PAYLOAD_API char *str_buffer(str *s, uint32_t size);
PAYLOAD_API uint32_t str_cat(str *destination, const str *source);
PAYLOAD_API int str_empty(const str *s);

/* Cutting at separator characters (a run of them counts as one) or at a separator text. Each returns
 * the piece as a new UTF-8 record, or none for an empty text. */
PAYLOAD_API str *str_shift(str *s, const char *characters);
PAYLOAD_API str *str_pop(str *s, const char *characters);
PAYLOAD_API str *str_shift_str(str *s, const char *separator);
PAYLOAD_API str *str_pop_str(str *s, const char *separator);

/* Joining with exactly one separator between text and item. */
PAYLOAD_API void str_push(str *s, const str *item, const char *separator);
PAYLOAD_API void str_unshift(str *s, const str *item, const char *separator);

/* Gives the record a new buffer of that capacity, keeping what fits and ending the text inside it;
 * 0 when allocation fails (library-internal). */
int str_resize(str *s, uint32_t capacity);

PAYLOAD_END_DECLS

#endif

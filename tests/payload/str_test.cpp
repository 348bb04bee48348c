// Tests of the text record: conversions between the six encodings in both directions, buffer sizing,
// the fixed-size copy-out functions, the record operations and the cutting and joining helpers.
// Every test runs with the guard report captured, so that a write past a record's buffer shows up as
// a failure when the record is released, and checks that it gave back all the memory it took.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "payload/memmanage.h"
#include "payload/str.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lets unique_ptr hand a record back through str_uninit. Every record a test makes is then
// released, even when an ASSERT ends the test early, so the memory check at the end of each test
// sees nothing left over.
struct StrDeleter
{
    void operator()(str *s) const { str_uninit(s); }
};
using StrPtr = std::unique_ptr<str, StrDeleter>;

// Buffers from the *_alloc functions are plain memory, not records, so they are released with
// memory_free rather than str_uninit.
struct MemoryDeleter
{
    void operator()(void *p) const { memory_free(p); }
};
using MemPtr = std::unique_ptr<void, MemoryDeleter>;

// Stands for "a record without data" in the tables below.
const char *const kNoData = nullptr;

// A record holding the UTF-8 text, or a record without data for kNoData.
StrPtr make(const char *utf8)
{
    // kNoData goes through str_init, which gives null data and zero capacity
    // (NewRecordAndEmptiness checks this). An empty string goes through str_from_utf8 and gives an
    // empty text that does have a buffer.
    return StrPtr(utf8 ? str_from_utf8(utf8) : str_init());
}

// A record whose buffer holds exactly these bytes (text, terminator and whatever follows it).
StrPtr make_raw(const std::string &bytes)
{
    StrPtr s(str_init());
    // str_buffer(n) gives room for at least n+1 bytes (BufferTakesATextOfTheRequestedSize), so the
    // copy fits. The bytes are copied without conversion, which lets tests place broken UTF-8 or
    // stray bytes after a terminator. If str_buffer fails, the record stays without data.
    char *buffer = str_buffer(s.get(), static_cast<uint32_t>(bytes.size()));
    if (buffer)
        std::memcpy(buffer, bytes.data(), bytes.size());
    return s;
}

// The record's text, or "<none>" when it has no data (a record holding "" shows as "").
std::string text_of(const str *s)
{
    if (!s)
        return "<no record>";
    // std::string(const char *) stops at the first zero, so any bytes left in the buffer behind
    // the terminator never reach a comparison.
    return s->data ? std::string(s->data) : std::string("<none>");
}

using testsupport::hex;

// Checks that every test releases what it takes and never breaks a guard word.
class StrTest : public testsupport::GuardedMemoryTest
{
protected:
    // The group aliases below all reuse this constructor, so every test in the file runs with
    // guard reports counted as failures.
    StrTest() : GuardedMemoryTest(/*reports_are_failures=*/true) {}
};

using StrConversionTest = StrTest;
using StrCopyOutTest = StrTest;
using StrRecordTest = StrTest;
using StrCutTest = StrTest;
using StrJoinTest = StrTest;

// ---------------------------------------------------------------------------------------------------
// Conversions

struct EncodedText
{
    // One of the STR_ encoding constants; in the first test it also indexes the terminator widths.
    int encoding;
    Bytes bytes; // without terminator
    // The same text as UTF-8, zero-terminated; it is what the record should hold, or what is
    // converted from.
    const char *utf8;
};

// Text that converts both ways: A, e acute, euro sign and an emoji outside the basic plane.
#define MIXED_UTF8 "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"

// Each row converts its bytes into a record, then converts the record back to the same encoding.
// The output must equal the input, UTF-16 mark included, followed by one zero code unit.
TEST_F(StrConversionTest, EveryEncodingConvertsInAndBackOut)
{
    const EncodedText cases[] = {
        {STR_ASCII, {'A', 'b', '~'}, "Ab~"},
        {STR_UTF8, {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, MIXED_UTF8},
        {STR_UTF16, {0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}, MIXED_UTF8},
        {STR_UTF16BE, {0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00}, MIXED_UTF8},
        {STR_UTF16LE, {0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}, MIXED_UTF8},
        {STR_UTF32, {0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0x00}, MIXED_UTF8},
    };
    // Terminator widths in bytes, indexed by encoding number: 1 for 8-bit and UTF-8, 2 for the
    // three UTF-16 forms, 4 for UTF-32. This relies on the encodings being numbered 0 to 5 in the
    // order of the rows above.
    const size_t terminator[] = {1, 1, 2, 2, 2, 4};

    for (const EncodedText &c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding));
        StrPtr s(str_from(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.encoding));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(text_of(s.get()), c.utf8);
        // str_len counts UTF-8 bytes, not characters: MIXED_UTF8 gives 1+2+3+4 = 10.
        EXPECT_EQ(str_len(s.get()), std::strlen(c.utf8));

        Bytes expected = c.bytes;
        // Example: the UTF-32 row has 16 bytes, so 20 bytes are expected, the last four being
        // zero.
        expected.resize(expected.size() + terminator[c.encoding], 0);
        MemPtr out(str_alloc(s.get(), c.encoding));
        ASSERT_NE(out, nullptr);
        // Only expected.size() bytes of the returned buffer are read. Comparing hex strings makes
        // a failure show the differing bytes.
        EXPECT_EQ(hex(out.get(), expected.size()), hex(expected));
    }
}

// Each row is one input and the exact UTF-8 bytes the record must hold. Several rows share an
// encoding, so the trace also prints the input bytes.
TEST_F(StrConversionTest, DecodingRules)
{
    const EncodedText cases[] = {
        // UTF-16 with mark: the mark chooses the byte order, no mark means little-endian.
        {STR_UTF16, {0xFE, 0xFF, 0x00, 0x41}, "A"},
        {STR_UTF16, {0xFF, 0xFE, 0x41, 0x00}, "A"},
        {STR_UTF16, {0x41, 0x00}, "A"},
        {STR_UTF16, {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        {STR_UTF16,
         {0xFE, 0xFF, 0x20, 0xAC, 0x00, 0x42},
         "\xE2\x82\xAC"
         "B"},
        // Conversion stops at the first zero character.
        {STR_UTF16LE, {0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, "A"},
        {STR_UTF32, {0x41, 0, 0, 0, 0, 0, 0, 0, 0x42, 0, 0, 0}, "A"},
        {STR_UTF8, {'a', 'b', 0, 'c'}, "ab"},
        // 8-bit bytes above 127 have no meaning and become "?".
        {STR_ASCII, {'c', 'a', 'f', 0xE9}, "caf?"},
        {STR_ASCII, {0x80, 0xFF, 0x7F}, "??\x7F"},
        // Five- and six-byte UTF-8 sequences are consumed whole and stand for one "?".
        {STR_UTF8, {0xF8, 0x88, 0x80, 0x80, 0x80, 0x41}, "?A"},
        {STR_UTF8, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, "?"},
        // UTF-8 is written with up to four bytes, i.e. up to 0x1FFFFF; anything above is "?".
        {STR_UTF32, {0xFF, 0xFF, 0x1F, 0x00}, "\xF7\xBF\xBF\xBF"},
        {STR_UTF32, {0x00, 0x00, 0x11, 0x00}, "\xF4\x90\x80\x80"},
        {STR_UTF32, {0x00, 0x00, 0x20, 0x00, 0x41, 0, 0, 0}, "?A"},
        {STR_UTF32,
         {0x7F, 0, 0, 0, 0x80, 0, 0, 0, 0xFF, 0x07, 0, 0, 0x00, 0x08, 0, 0},
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80"},
        // Empty input gives an empty text.
        {STR_UTF8, {}, ""},
        {STR_ASCII, {}, ""},
    };

    for (const EncodedText &c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding) + ": " + hex(c.bytes));
        StrPtr s(str_from(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.encoding));
        ASSERT_NE(s, nullptr);
        const std::string text = text_of(s.get());
        // Both sides are compared as hex, so a "?" or a control byte such as 0x7F shows plainly in
        // a failure.
        EXPECT_EQ(hex(text.data(), text.size()), hex(c.utf8, std::strlen(c.utf8)));
    }
}

TEST_F(StrConversionTest, LengthLimitsWhatIsRead)
{
    // The length argument caps what is read even though the source has a zero later: 3 of "abcdef"
    // gives "abc".
    StrPtr s(str_from("abcdef", 3, STR_UTF8));
    EXPECT_EQ(text_of(s.get()), "abc");
    StrPtr t(str_from("abcdef", 2, STR_ASCII));
    EXPECT_EQ(text_of(t.get()), "ab");
}

TEST_F(StrConversionTest, EncodingRules)
{
    // The reverse direction: UTF-8 text goes out to each encoding. Here the expected bytes include
    // the target terminator. Example: "A" as UTF-16 is the mark FF FE, then 41 00, then 00 00, six
    // bytes in all.
    const EncodedText cases[] = {
        // The mark is written little-endian, then the text as UTF-16LE.
        {STR_UTF16, {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}, "A"},
        {STR_UTF16BE, {0x00, 0x41, 0x00, 0x00}, "A"},
        {STR_UTF16LE, {0x41, 0x00, 0x00, 0x00}, "A"},
        {STR_UTF32, {0x41, 0, 0, 0, 0, 0, 0, 0}, "A"},
        {STR_UTF16LE, {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}, "\xF0\x9F\x98\x80"},
        {STR_UTF16BE, {0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x00}, "\xF0\x9F\x98\x80"},
        {STR_UTF16, {0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}, "\xF0\x9F\x98\x80"},
        // Characters 8-bit text cannot hold become "?".
        {STR_ASCII, {'c', 'a', 'f', '?', 0}, "caf\xC3\xA9"},
        {STR_ASCII, {'?', '?', 0}, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Beyond the last plane UTF-16 has no form either.
        {STR_UTF16LE, {0x3F, 0x00, 0x00, 0x00}, "\xF4\x90\x80\x80"},
        {STR_UTF8, {0xC3, 0xA9, 0x00}, "\xC3\xA9"},
    };

    for (const EncodedText &c : cases) {
        SCOPED_TRACE("encoding " + std::to_string(c.encoding) + " of " + hex(c.utf8, std::strlen(c.utf8)));
        StrPtr s = make(c.utf8);
        MemPtr out(str_alloc(s.get(), c.encoding));
        ASSERT_NE(out, nullptr);
        // c.bytes holds the terminator in this table, so the comparison covers it too.
        EXPECT_EQ(hex(out.get(), c.bytes.size()), hex(c.bytes));

        // The named helpers are the same conversion.
        void *named = nullptr;
        // UTF-32 has no named helper here; the default branch skips the second check for that row.
        switch (c.encoding) {
        case STR_ASCII:
            named = str_cstr_alloc(s.get());
            break;
        case STR_UTF8:
            named = str_utf8_alloc(s.get());
            break;
        case STR_UTF16:
            named = str_utf16_alloc(s.get());
            break;
        case STR_UTF16BE:
            named = str_utf16be_alloc(s.get());
            break;
        case STR_UTF16LE:
            named = str_utf16le_alloc(s.get());
            break;
        default:
            continue;
        }
        // Taking ownership before the ASSERT means the buffer is released even if the helper's
        // result fails the check.
        MemPtr named_out(named);
        ASSERT_NE(named_out, nullptr);
        EXPECT_EQ(hex(named_out.get(), c.bytes.size()), hex(c.bytes));
    }
}

TEST_F(StrConversionTest, SurrogateCodePointsCannotBeWrittenAsUtf16)
{
    // ED A0 80 is U+D800 written as UTF-8; UTF-16 cannot represent it, so no buffer is handed out
    // (and the one taken for the attempt is given back).
    StrPtr s = make_raw(std::string("\xED\xA0\x80", 4));
    for (int encoding : {STR_UTF16, STR_UTF16BE, STR_UTF16LE}) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        // All three UTF-16 forms must refuse: str_alloc returns null and str_get returns 0.
        MemPtr out(str_alloc(s.get(), encoding));
        EXPECT_EQ(out, nullptr);
        uint8_t buffer[32];
        // 32 bytes is more than this text could need in any UTF-16 form, so a 0 can only come from
        // the conversion failing, not from a lack of room.
        EXPECT_EQ(str_get(s.get(), buffer, sizeof buffer, encoding), 0u);
    }
}

TEST_F(StrConversionTest, WideCharacterBufferHoldsCodePoints)
{
    // The compile fails rather than the test comparing the wrong units on a platform with two-byte
    // wide characters.
    static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32 here");
    StrPtr s = make(MIXED_UTF8);
    MemPtr out(str_wchar_alloc(s.get()));
    ASSERT_NE(out, nullptr);
    // std::wstring reads up to a wide zero, so the buffer must end in one; the emoji must be a
    // single 4-byte unit, not a surrogate pair.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t *>(out.get())), std::wstring(L"A\u00E9\u20AC\U0001F600"));
}

struct BadInput
{
    const char *name;
    int encoding;
    Bytes bytes;
};

// Each row is a surrogate without its partner, an odd trailing byte in UTF-16, or a UTF-8 sequence
// cut short by the end of input or by a zero.
const BadInput kBadInputs[] = {
    {"lone low surrogate", STR_UTF16LE, {0x41, 0x00, 0x00, 0xDC}},
    {"high surrogate before a letter", STR_UTF16LE, {0x00, 0xD8, 0x41, 0x00}},
    {"high surrogate at the end", STR_UTF16LE, {0x41, 0x00, 0x00, 0xD8}},
    {"odd byte at the end", STR_UTF16LE, {0x41, 0x00, 0x42}},
    {"big-endian lone low surrogate", STR_UTF16BE, {0xDC, 0x00}},
    {"lone surrogate after a mark", STR_UTF16, {0xFF, 0xFE, 0x00, 0xDC}},
    {"truncated three-byte sequence", STR_UTF8, {'a', 0xE2}},
    {"truncated four-byte sequence", STR_UTF8, {0xF0, 0x9F, 0x98}},
    {"zero inside a sequence", STR_UTF8, {'a', 0xE2, 0x00, 0x82}},
    {"zero as the second byte", STR_UTF8, {0xC3, 0x00}},
};

TEST_F(StrConversionTest, FailedConversionLeavesTheRecordWithoutData)
{
    for (const BadInput &c : kBadInputs) {
        SCOPED_TRACE(c.name);
        const auto length = static_cast<uint32_t>(c.bytes.size());

        // Every successful count includes the target terminator (see RequiredBytes), so 0 here can
        // only mean the input was rejected.
        EXPECT_EQ(str_encoding_requires_bytes(c.bytes.data(), length, c.encoding, STR_UTF8), 0u);

        StrPtr fresh(str_from(c.bytes.data(), length, c.encoding));
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->data, nullptr);
        EXPECT_EQ(fresh->capacity, 0u);

        // A record that held text loses it: no stale or half-converted text is left behind.
        StrPtr used = make("previous text");
        // str_set still returns 1 for rejected input; the failure shows only in the record's
        // state, which is checked next.
        EXPECT_EQ(str_set(used.get(), c.bytes.data(), length, c.encoding), 1);
        EXPECT_EQ(used->data, nullptr);
        EXPECT_EQ(used->capacity, 0u);
        EXPECT_TRUE(str_empty(used.get()));
    }
}

TEST_F(StrConversionTest, TruncatedTextIsRejectedThroughTheZeroTerminatedSetters)
{
    StrPtr s = make("previous text");
    // The zero-terminated setter follows the same rule as str_set: a text ending inside a sequence
    // clears the record.
    EXPECT_EQ(str_utf8_set(s.get(), "a\xE2"), 1);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->capacity, 0u);

    // The record is usable again afterwards.
    EXPECT_EQ(str_utf8_set(s.get(), "ok"), 1);
    EXPECT_EQ(text_of(s.get()), "ok");
}

TEST_F(StrConversionTest, LastErrorNamesTheFailure)
{
    struct Case
    {
        int encoding;
        Bytes bytes;
        uint32_t code;
        const char *text;
    };
    // Consecutive rows differ in their text, so a record left over from the row before shows.
    const Case cases[] = {
        {STR_UTF16LE, {0x00, 0xDC}, STR_ERROR_UNPAIRED_SURROGATE, "unpaired low surrogate"},
        {STR_UTF16LE, {0x00, 0xD8, 0x41, 0x00}, STR_ERROR_UNPAIRED_SURROGATE, "unpaired high surrogate"},
        {STR_UTF16BE, {0x00, 0x41, 0xDC, 0x00}, STR_ERROR_UNPAIRED_SURROGATE, "unpaired low surrogate"},
        {STR_UTF16BE, {0xD8, 0x00, 0x00, 0x41}, STR_ERROR_UNPAIRED_SURROGATE, "unpaired high surrogate"},
        {STR_UTF16LE, {0x41, 0x00, 0x42}, STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow"},
        {STR_UTF16, {0xFF, 0xFE, 0x00, 0xDC}, STR_ERROR_UNPAIRED_SURROGATE, "unpaired low surrogate"},
        {STR_UTF8, {'a', 0xE2}, STR_ERROR_BUFFER_OVERFLOW, "from buffer overflow"},
        {STR_UTF16LE, {0x00, 0xD8, 0x00, 0xD8}, STR_ERROR_UNPAIRED_SURROGATE, "unpaired high surrogate"},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + std::string(" from ") + hex(c.bytes));
        // The record is kept only so it is released; the test reads the error, not the record.
        StrPtr s(str_from(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.encoding));
        const str_error *error = str_last_error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, c.code);
        EXPECT_STREQ(error->text, c.text);
        // The file field must be exactly this string, backslashes included.
        EXPECT_STREQ(error->file, "libraries\\payload\\str");
        EXPECT_GT(error->line, 0);
    }

    // Running out of room in the target is noted as well.
    StrPtr s = make("abc");
    char buffer[2];
    // "abc" needs 5 bytes as UTF-8 (RecordTextNeedsTwoTerminatorsOfRoom), so a 2-byte buffer
    // fails. The error text says "to", unlike the "from" text of a failed read.
    EXPECT_EQ(str_get(s.get(), buffer, sizeof buffer, STR_UTF8), 0u);
    const str_error *error = str_last_error();
    EXPECT_EQ(error->code, STR_ERROR_BUFFER_OVERFLOW);
    EXPECT_STREQ(error->text, "to buffer overflow");
    EXPECT_STREQ(error->file, "libraries\\payload\\str");
}

TEST_F(StrConversionTest, InvalidEncodingNumbersChangeNothing)
{
    StrPtr s = make("keep");
    // Keeping the pointer proves that a rejected encoding neither frees nor replaces the buffer.
    char *data = s->data;
    uint8_t buffer[16];
    // -1, the count itself and 100 all lie outside 0 to STR_ENCODING_COUNT-1. str_set still
    // returns 1 for them, but every other call gives 0 or null.
    for (int encoding : {-1, static_cast<int>(STR_ENCODING_COUNT), 100}) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        EXPECT_EQ(str_set(s.get(), "xyz", 3, encoding), 1);
        EXPECT_EQ(s->data, data);
        EXPECT_EQ(text_of(s.get()), "keep");
        EXPECT_EQ(str_get(s.get(), buffer, sizeof buffer, encoding), 0u);
        MemPtr out(str_alloc(s.get(), encoding));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(str_encoding_requires_bytes("abc", 3, encoding, STR_UTF8), 0u);
        EXPECT_EQ(str_encoding_requires_bytes("abc", 3, STR_UTF8, encoding), 0u);
    }
}

TEST_F(StrConversionTest, SetReusesABufferThatIsLargeEnough)
{
    StrPtr s(str_init());
    // Asking for 63 gives at least 64 bytes, enough for both short texts below, so neither set may
    // allocate.
    char *buffer = str_buffer(s.get(), 63);
    ASSERT_NE(buffer, nullptr);
    const uint32_t capacity = s->capacity;

    str_utf8_set(s.get(), "abcdef");
    EXPECT_EQ(s->data, buffer);
    EXPECT_EQ(s->capacity, capacity);
    EXPECT_EQ(text_of(s.get()), "abcdef");

    // A shorter text in the same buffer must be terminated, not show the tail of the longer one.
    str_utf8_set(s.get(), "xy");
    EXPECT_EQ(s->data, buffer);
    EXPECT_EQ(text_of(s.get()), "xy");

    const std::string long_text(100, 'L');
    // 100 letters need 101 bytes, more than the 64 taken above, so the record has to grow and the
    // old pointer no longer applies.
    str_ascii_set(s.get(), long_text.c_str());
    EXPECT_EQ(text_of(s.get()), long_text);
    EXPECT_GE(s->capacity, 101u);
}

// Counts are in target bytes. The source is read up to and including its first zero, then a target
// terminator is added. Examples: "ab" then a zero gives 3+1 = 4 as UTF-8; "abc" then a zero gives
// 4 units, so 10 bytes as UTF-16BE. For 8-bit targets the source bytes are counted: "caf" plus a
// two-byte character gives 5+1 = 6, though only four characters come out.
TEST_F(StrConversionTest, RequiredBytes)
{
    struct Case
    {
        const char *name;
        Bytes bytes;
        int source;
        int target;
        uint32_t expected;
    };
    const Case cases[] = {
        {"ascii letters", {'a', 'b', 'c'}, STR_UTF8, STR_UTF8, 4},
        {"letters with their terminator", {'a', 'b', 'c', 0}, STR_UTF8, STR_UTF8, 5},
        {"bytes after the zero are ignored", {'a', 'b', 0, 'c', 'd'}, STR_UTF8, STR_UTF8, 4},
        {"letters to UTF-16LE", {'a', 'b', 'c'}, STR_UTF8, STR_UTF16LE, 8},
        {"letters to UTF-16BE", {'a', 'b', 'c', 0}, STR_UTF8, STR_UTF16BE, 10},
        {"two-byte character", {0xC3, 0xA9}, STR_UTF8, STR_UTF8, 3},
        {"two-byte character to UTF-16", {0xC3, 0xA9}, STR_UTF8, STR_UTF16LE, 4},
        {"emoji to UTF-16", {0xF0, 0x9F, 0x98, 0x80}, STR_UTF8, STR_UTF16LE, 6},
        {"surrogate pair to UTF-8", {0x3D, 0xD8, 0x00, 0xDE}, STR_UTF16LE, STR_UTF8, 5},
        {"little-endian mark is not counted", {0xFF, 0xFE, 0x41, 0x00}, STR_UTF16, STR_UTF8, 2},
        {"big-endian mark is not counted", {0xFE, 0xFF, 0x00, 0x41}, STR_UTF16, STR_UTF8, 2},
        {"big-endian mark decides the order", {0xFE, 0xFF, 0x20, 0xAC}, STR_UTF16, STR_UTF8, 4},
        {"no mark", {0x41, 0x00}, STR_UTF16, STR_UTF8, 2},
        {"U+007F", {0x7F, 0, 0, 0}, STR_UTF32, STR_UTF8, 2},
        {"U+0080", {0x80, 0, 0, 0}, STR_UTF32, STR_UTF8, 3},
        {"U+07FF", {0xFF, 0x07, 0, 0}, STR_UTF32, STR_UTF8, 3},
        {"U+0800", {0x00, 0x08, 0, 0}, STR_UTF32, STR_UTF8, 4},
        {"U+FFFF", {0xFF, 0xFF, 0, 0}, STR_UTF32, STR_UTF8, 4},
        {"U+10000", {0x00, 0x00, 0x01, 0}, STR_UTF32, STR_UTF8, 5},
        {"U+1FFFFF", {0xFF, 0xFF, 0x1F, 0}, STR_UTF32, STR_UTF8, 5},
        {"U+200000 becomes ?", {0x00, 0x00, 0x20, 0}, STR_UTF32, STR_UTF8, 2},
        {"U+FFFF to UTF-16", {0xFF, 0xFF, 0, 0}, STR_UTF32, STR_UTF16LE, 4},
        {"U+10000 to UTF-16", {0x00, 0x00, 0x01, 0}, STR_UTF32, STR_UTF16LE, 6},
        {"U+10FFFF to UTF-16", {0xFF, 0xFF, 0x10, 0}, STR_UTF32, STR_UTF16BE, 6},
        {"U+110000 to UTF-16 becomes ?", {0x00, 0x00, 0x11, 0}, STR_UTF32, STR_UTF16LE, 4},
        {"8-bit from UTF-8 counts source bytes", {'c', 'a', 'f', 0xC3, 0xA9}, STR_UTF8, STR_ASCII, 6},
        {"8-bit from UTF-16 counts source bytes", {0x41, 0x00, 0x42, 0x00}, STR_UTF16LE, STR_ASCII, 5},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            str_encoding_requires_bytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.source, c.target),
            c.expected);
    }
}

// ---------------------------------------------------------------------------------------------------
// Writing into caller's buffers

TEST_F(StrCopyOutTest, RecordTextNeedsTwoTerminatorsOfRoom)
{
    // A record's text is sized with its own terminator counted as a character.
    struct Case
    {
        const char *utf8;
        int encoding;
        uint32_t expected;
    };
    // Counted as with str_encoding_requires_bytes over the whole buffer: the record's own zero
    // counts as a character. Example: "abc" gives 3+1 characters plus a terminator, which is 5
    // UTF-8 bytes or 10 UTF-16 bytes. An empty text gives 2.
    const Case cases[] = {
        {"abc", STR_UTF8, 5},      {"abc", STR_UTF16LE, 10},     {"abc", STR_UTF16BE, 10},
        {"\xC3\xA9", STR_UTF8, 4}, {"\xC3\xA9", STR_UTF16LE, 6}, {"", STR_UTF8, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.utf8) + " as encoding " + std::to_string(c.encoding));
        StrPtr s = make(c.utf8);
        ASSERT_NE(s->data, nullptr);
        uint8_t buffer[64];
        EXPECT_EQ(str_get(s.get(), buffer, sizeof buffer, c.encoding), c.expected);
        // Passing the full capacity works because counting stops at the first zero, so bytes after
        // the text do not change the result.
        EXPECT_EQ(str_encoding_requires_bytes(s->data, s->capacity, STR_UTF8, c.encoding), c.expected);
    }
}

TEST_F(StrCopyOutTest, GetNeverWritesPastTheBuffer)
{
    // For every encoding: a buffer of the size str_get asks for takes the text; any smaller one gives
    // 0 and stays untouched beyond its end (this includes room for the UTF-16 mark).
    const Bytes expected_out[] = {
        {'A', '?', '?', '?', 0},
        {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0},
        {0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0, 0},
        {0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00, 0, 0},
        {0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE, 0, 0},
        {0x41, 0, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0, 0x00, 0xF6, 0x01, 0x00, 0, 0, 0, 0},
    };
    StrPtr s = make(MIXED_UTF8);
    // None of the expected outputs contains this byte, so any write beyond the given size shows as
    // a changed canary.
    constexpr uint8_t kCanary = 0xEE;

    for (int encoding = 0; encoding < STR_ENCODING_COUNT; ++encoding) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        const Bytes &expected = expected_out[encoding];
        Bytes big(128, kCanary);
        // The 128-byte buffer is large enough for every encoding here. The returned size may
        // exceed expected.size() because the record's terminator is counted as a character.
        const uint32_t required = str_get(s.get(), big.data(), static_cast<uint32_t>(big.size()), encoding);
        ASSERT_GE(required, expected.size());
        EXPECT_EQ(hex(big.data(), expected.size()), hex(expected));

        for (uint32_t size = 0; size < required; ++size) {
            SCOPED_TRACE("buffer of " + std::to_string(size));
            // The buffer is 8 bytes longer than required, and every byte from size to the end is
            // checked. This catches writes past the size given, even when the full text would have
            // fit in the real array.
            Bytes buffer(required + 8, kCanary);
            EXPECT_EQ(str_get(s.get(), buffer.data(), size, encoding), 0u);
            for (size_t i = size; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], kCanary) << "written at " << i;
        }

        // A buffer of exactly the returned size must succeed and report that same size.
        Bytes exact(required, kCanary);
        EXPECT_EQ(str_get(s.get(), exact.data(), required, encoding), required);
        EXPECT_EQ(hex(exact.data(), expected.size()), hex(expected));
    }
}

TEST_F(StrCopyOutTest, Utf8IntoAFixedBuffer)
{
    // 32 bytes hold at most 29 bytes of text.
    struct Case
    {
        std::string text;
        bool written;
    };
    // The limit is in bytes, not characters: 27 letters plus a two-byte character (29 bytes) fit,
    // while 28 letters plus one (30 bytes) do not.
    const Case cases[] = {
        {std::string(28, 'x'), true},
        {std::string(29, 'x'), true},
        {std::string(27, 'x') + "\xC3\xA9", true},
        {std::string(30, 'x'), false},
        {std::string(28, 'x') + "\xC3\xA9", false},
        {std::string(31, 'x'), false},
        {std::string(50, 'x'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes");
        StrPtr s = make(c.text.c_str());
        char buffer[40];
        // '#' marks untouched bytes. On failure all 40 are checked, including the 8 beyond the 32
        // passed in.
        std::memset(buffer, '#', sizeof buffer);
        // The function returns the buffer whether or not it wrote, so success shows only in the
        // contents.
        EXPECT_EQ(str_utf8_cstrn(s.get(), buffer, 32), buffer);
        if (c.written) {
            EXPECT_EQ(std::string(buffer), c.text);
        } else {
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << "nothing may be written";
        }
    }
}

TEST_F(StrCopyOutTest, EightBitTextIntoAFixedBuffer)
{
    // The size required is the UTF-8 length plus one; the buffer must hold one byte more than that.
    struct Case
    {
        std::string text;
        uint32_t buffer_size;
        const char *written; // nullptr: nothing written
        // The size written back through the size pointer on failure. It is the UTF-8 length plus
        // two: 31 letters give 33.
        uint32_t size_needed;
    };
    const Case cases[] = {
        {std::string(29, 'x'), 32, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 31},
        {std::string(30, 'x'), 32, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 32},
        {std::string(31, 'x'), 32, nullptr, 33},
        {std::string(40, 'x'), 32, nullptr, 42},
        {"caf\xC3\xA9", 8, "caf?", 7},
        {"caf\xC3\xA9", 7, "caf?", 7},
        {"caf\xC3\xA9", 6, nullptr, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes into " + std::to_string(c.buffer_size));
        StrPtr s = make(c.text.c_str());
        char buffer[48];

        std::memset(buffer, '#', sizeof buffer);
        uint32_t size = c.buffer_size;
        // The size is passed by pointer; on failure it carries back the size the caller would
        // need.
        const uint32_t result = str_cstr(s.get(), buffer, &size);
        if (c.written) {
            // Success returns the needed size minus one. Example: "caf" plus a two-byte character
            // needs 7 and returns 6, though only "caf?" is written, because the count follows the
            // five UTF-8 source bytes.
            EXPECT_EQ(result, c.size_needed - 1);
            EXPECT_EQ(std::string(buffer), c.written);
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(size, c.size_needed);
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << "nothing may be written";
        }

        std::memset(buffer, '#', sizeof buffer);
        // str_cstrn returns the buffer either way, with the same fit rule as str_cstr, so only the
        // contents tell whether it wrote.
        EXPECT_EQ(str_cstrn(s.get(), buffer, c.buffer_size), buffer);
        if (c.written)
            EXPECT_EQ(std::string(buffer), c.written);
        else
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#')) << "nothing may be written";
    }
}

// A record can hold bytes that are no complete UTF-8 text (written through str_buffer): every
// function that copies text into a caller's buffer then leaves an empty, terminated text there,
// however far the conversion got before the sequence ran out.
TEST_F(StrCopyOutTest, TruncatedSequenceLeavesAnEmptyText)
{
    // Each text ends in an incomplete sequence. The last one is a six-byte lead followed by only
    // two continuation bytes.
    const std::string texts[] = {"caf\xC3", "\xC3", "ab\xE2\x82", "\xF0\x9F\x98", "x\xFC\x80\x80"};
    struct Function
    {
        const char *name;
        std::function<uint32_t(const str *, char *, uint32_t)> call; // the result, where there is one
    };
    // The two cstrn functions return the buffer pointer; it is mapped to 0 so all three rows share
    // the expectation of 0.
    const Function functions[] = {
        {"str_cstr", [](const str *s, char *b, uint32_t n) { return str_cstr(s, b, &n); }},
        {"str_cstrn", [](const str *s, char *b, uint32_t n) { return str_cstrn(s, b, n) == b ? 0u : 1u; }},
        {"str_utf8_cstrn", [](const str *s, char *b, uint32_t n) { return str_utf8_cstrn(s, b, n) == b ? 0u : 1u; }},
    };
    for (const std::string &text : texts) {
        // The added zero ends the record's text straight after the broken sequence.
        StrPtr s = make_raw(text + std::string(1, '\0'));
        for (const Function &f : functions) {
            SCOPED_TRACE(std::string(f.name) + " of " + hex(text.data(), text.size()));
            char buffer[32];
            std::memset(buffer, '#', sizeof buffer);
            EXPECT_EQ(f.call(s.get(), buffer, sizeof buffer), 0u);
            // Only the first byte is checked: it must be zero whatever was copied before the
            // sequence ran out, so the caller sees an empty text.
            EXPECT_EQ(buffer[0], '\0') << hex(buffer, 8);
        }
    }
}

TEST_F(StrCopyOutTest, RecordWithoutTextWritesAnEmptyText)
{
    StrPtr no_data(str_init());
    // A null record and a record without data must behave alike in all three functions.
    for (const str *s : {static_cast<const str *>(nullptr), static_cast<const str *>(no_data.get())}) {
        SCOPED_TRACE(s ? "record without data" : "no record");
        char buffer[8];

        std::memset(buffer, '#', sizeof buffer);
        uint32_t size = sizeof buffer;
        EXPECT_EQ(str_cstr(s, buffer, &size), 0u);
        EXPECT_EQ(buffer[0], '\0');

        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(str_cstrn(s, buffer, sizeof buffer), buffer);
        EXPECT_EQ(buffer[0], '\0');

        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(str_utf8_cstrn(s, buffer, sizeof buffer), buffer);
        EXPECT_EQ(buffer[0], '\0');
    }
    // Unlike the copy-out functions, str_alloc on a record without data gives no buffer at all
    // rather than an empty text.
    MemPtr out(str_alloc(no_data.get(), STR_UTF8));
    EXPECT_EQ(out, nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Record operations

TEST_F(StrRecordTest, NewRecordAndEmptiness)
{
    StrPtr s(str_init());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->capacity, 0u);
    EXPECT_EQ(str_len(s.get()), 0u);
    EXPECT_EQ(str_len(nullptr), 0u);
    // Releasing a null record must simply return.
    str_uninit(nullptr);

    StrPtr empty_text = make("");
    ASSERT_NE(empty_text->data, nullptr) << "converting an empty text gives an empty text, not no data";
    EXPECT_EQ(text_of(empty_text.get()), "");

    // str_empty is true in three cases: no record, no data, and a text of zero length.
    EXPECT_TRUE(str_empty(nullptr));
    EXPECT_TRUE(str_empty(s.get()));
    EXPECT_TRUE(str_empty(empty_text.get()));
    StrPtr text = make("a");
    EXPECT_FALSE(str_empty(text.get()));
}

TEST_F(StrRecordTest, LengthStopsAtTheFirstZero)
{
    // The text is followed by a zero and then by stray bytes left in the buffer; a truncated
    // multi-byte character at the end must not make the count step over the zero.
    const std::string stray("\xE2\x82\xAC"
                            "xyz\xF0\x9F\x98\x80"
                            "abc",
                            13);
    struct Case
    {
        std::string text;
        uint32_t length;
    };
    // Each length is the byte count up to the zero, even when the text ends inside a sequence: "a"
    // plus a lone E2 gives 2.
    const Case cases[] = {
        {"", 0},         {"abc", 3},      {"a\xC3\xA9", 3}, {"\xF0\x9F\x98\x80", 4}, {"a\xE2", 2}, {"a\xE2\x82", 3},
        {"\xF0\x9F", 2}, {"\xFC\x80", 2}, {"\xC3", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex(c.text.data(), c.text.size()));
        StrPtr s = make_raw(c.text + std::string(1, '\0') + stray);
        ASSERT_NE(s->data, nullptr);
        EXPECT_EQ(str_len(s.get()), c.length);
    }
}

TEST_F(StrRecordTest, BufferTakesATextOfTheRequestedSize)
{
    // The sizes include 0 and values on both sides of 8, 16 and 32.
    for (uint32_t size : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 15u, 16u, 31u, 32u, 100u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // From nothing, and from a record whose text is one shorter than the size, whose capacity is
        // then likely to be exactly the size.
        StrPtr empty(str_init());
        StrPtr shorter = make(std::string(size ? size - 1 : 0, 's').c_str());
        for (str *s : {empty.get(), shorter.get()}) {
            char *buffer = str_buffer(s, size);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(buffer, s->data);
            EXPECT_GE(s->capacity, size + 1);
            // Writing size bytes plus a terminator at buffer[size] needs capacity of at least
            // size+1, which was checked just before; str_len must then read back exactly size.
            std::memset(buffer, 'w', size);
            buffer[size] = '\0';
            EXPECT_EQ(str_len(s), size);
        }
    }
}

TEST_F(StrRecordTest, BufferKeepsABufferThatIsLargeEnough)
{
    StrPtr s(str_init());
    char *first = str_buffer(s.get(), 40);
    ASSERT_NE(first, nullptr);
    std::strcpy(first, "keep");
    const uint32_t capacity = s->capacity;

    // A smaller request must return the same buffer, keep its capacity and leave the text as it
    // was.
    EXPECT_EQ(str_buffer(s.get(), 10), first);
    EXPECT_EQ(s->capacity, capacity);
    EXPECT_EQ(text_of(s.get()), "keep");
}

TEST_F(StrRecordTest, DupCopiesTheText)
{
    StrPtr s = make("h\xC3\xA9llo");
    StrPtr copy(str_dup(s.get()));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->data, nullptr);
    // A separate buffer is required; the write through the copy below checks that the source is
    // unchanged.
    EXPECT_NE(copy->data, s->data);
    EXPECT_EQ(text_of(copy.get()), "h\xC3\xA9llo");
    copy->data[0] = 'J';
    EXPECT_EQ(text_of(s.get()), "h\xC3\xA9llo");

    // Duplicating no record gives none, but duplicating a record without data gives a new, empty
    // record.
    EXPECT_EQ(str_dup(nullptr), nullptr);
    StrPtr no_data(str_init());
    StrPtr copy_of_nothing(str_dup(no_data.get()));
    ASSERT_NE(copy_of_nothing, nullptr);
    EXPECT_TRUE(str_empty(copy_of_nothing.get()));
}

TEST_F(StrRecordTest, ClearReleasesTheText)
{
    StrPtr s = make("abc");
    EXPECT_EQ(str_clear(s.get()), 1);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->capacity, 0u);
    // Clearing an already cleared record still returns 1 and leaves data null.
    EXPECT_EQ(str_clear(s.get()), 1);
    EXPECT_EQ(s->data, nullptr);
}

TEST_F(StrRecordTest, ResizeKeepsWhatFits)
{
    struct Case
    {
        const char *text;
        uint32_t capacity;
        const char *kept;
    };
    const Case cases[] = {
        {"hello", 16, "hello"}, {"hello", 6, "hello"}, {"hello", 3, "he"}, {"hello", 1, ""}, {kNoData, 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "<none>") + " to " + std::to_string(c.capacity));
        StrPtr s = make(c.text);
        EXPECT_EQ(str_resize(s.get(), c.capacity), 1);
        EXPECT_EQ(s->capacity, c.capacity);
        EXPECT_EQ(text_of(s.get()), c.kept);
    }
}

TEST_F(StrRecordTest, CopyReplacesTheDestination)
{
    struct Case
    {
        const char *source;
        const char *destination;
        const char *result;
        uint32_t length;
    };
    // str_cpy returns the source length and replaces the destination's text whatever its size. A
    // source without data leaves the destination without data too, even when it held text.
    const Case cases[] = {
        {"hello", kNoData, "hello", 5},
        {"hello", "hi", "hello", 5},
        {"hello", "world", "hello", 5},
        {"hello", "a much longer text than the source", "hello", 5},
        {"", "abc", "", 0},
        {kNoData, "text", "<none>", 0},
        {kNoData, kNoData, "<none>", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source ? c.source : "<none>") + " over " +
                     (c.destination ? c.destination : "<none>"));
        StrPtr source = make(c.source);
        StrPtr destination = make(c.destination);
        EXPECT_EQ(str_cpy(source.get(), destination.get()), c.length);
        EXPECT_EQ(text_of(destination.get()), c.result);
        if (c.source) {
            // After any copy from real text the two records must not share a buffer.
            EXPECT_NE(destination->data, source->data);
        }
    }
}

TEST_F(StrRecordTest, CopyFromALargeBufferIntoASmallOne)
{
    // The source's buffer is much larger than its text; the copy must fit the destination's.
    StrPtr source(str_init());
    char *buffer = str_buffer(source.get(), 63);
    ASSERT_NE(buffer, nullptr);
    // Filling with 'z' before writing "hi" leaves 60 non-zero bytes after the text's zero. The
    // destination's buffer is smaller than 64, so a copy of the whole buffer would overrun it and
    // be reported when the destination is released.
    std::memset(buffer, 'z', 63);
    std::strcpy(buffer, "hi");
    StrPtr destination = make("abcdef");

    EXPECT_EQ(str_cpy(source.get(), destination.get()), 2u);
    EXPECT_EQ(text_of(destination.get()), "hi");
}

TEST_F(StrRecordTest, CompareOrdersTextsBytewise)
{
    struct Case
    {
        const char *a;
        const char *b;
        int sign;
        bool exact; // the result is exactly the sign
    };
    // A record without data sorts before any text, "" included, and these cases return exactly -1,
    // 0 or 1. For two texts only the sign is fixed.
    const Case cases[] = {
        {kNoData, "", -1, true},
        {kNoData, "a", -1, true},
        {kNoData, kNoData, 0, true},
        {"", kNoData, 1, true},
        {"a", kNoData, 1, true},
        {"abc", "abc", 0, true},
        {"a", "b", -1, false},
        {"b", "a", 1, false},
        {"ab", "abc", -1, false},
        {"abc", "ab", 1, false},
        {"", "a", -1, false},
        // Bytes compare unsigned: a multi-byte character sorts after every ASCII letter.
        {"\xC3\xA9", "z", 1, false},
        {"z", "\xC3\xA9", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "<none>") + " vs " + (c.b ? c.b : "<none>"));
        StrPtr a = make(c.a);
        StrPtr b = make(c.b);
        const int result = str_cmp(a.get(), b.get());
        if (c.exact)
            EXPECT_EQ(result, c.sign);
        else
            EXPECT_EQ((result > 0) - (result < 0), c.sign) << "result " << result;
    }
}

TEST_F(StrRecordTest, AtGivesBytesInsideTheTextOnly)
{
    // Stray bytes behind the terminator are not part of the text.
    StrPtr s = make_raw(std::string("ab\xC3\xA9\0xyz", 8));
    struct Case
    {
        int index;
        // signed char because str_at returns bytes above 0x7F as negative values, such as 0xC3 at
        // index 2.
        signed char byte;
    };
    // Every index at or past the zero, below 0, or at either end of the int range gives 0.
    const Case cases[] = {
        {0, 'a'},
        {1, 'b'},
        {2, static_cast<signed char>(0xC3)},
        {3, static_cast<signed char>(0xA9)},
        {4, 0},
        {5, 0},
        {6, 0},
        {-1, 0},
        {1000, 0},
        {INT_MIN, 0},
        {INT_MAX, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        EXPECT_EQ(str_at(s.get(), c.index), c.byte);
    }
    StrPtr no_data(str_init());
    EXPECT_EQ(str_at(no_data.get(), 0), 0);
    EXPECT_EQ(str_at(nullptr, 0), 0);
}

TEST_F(StrRecordTest, CatAppends)
{
    struct Case
    {
        const char *destination;
        const char *source;
        const char *result;
        uint32_t length;
    };
    // str_cat returns the new length. A destination without data takes a copy of the source, and a
    // source without data changes nothing.
    const Case cases[] = {
        {"ab", "cd", "abcd", 4}, {kNoData, "xy", "xy", 2}, {"ab", kNoData, "ab", 2},
        {"", "x", "x", 1},       {"ab", "", "ab", 2},      {"\xC3\xA9", "\xC3\xBC", "\xC3\xA9\xC3\xBC", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.destination ? c.destination : "<none>") + " + " + (c.source ? c.source : "<none>"));
        StrPtr destination = make(c.destination);
        StrPtr source = make(c.source);
        EXPECT_EQ(str_cat(destination.get(), source.get()), c.length);
        EXPECT_EQ(text_of(destination.get()), c.result);
        if (c.source) {
            // Appending must leave the source's text as it was.
            EXPECT_EQ(text_of(source.get()), c.source);
        }
    }
}

TEST_F(StrRecordTest, RepeatedCatGrowsTheBuffer)
{
    StrPtr s = make("");
    StrPtr piece = make("0123456789");
    std::string expected;
    // 100 appends of 10 bytes end at 1000 bytes, so the buffer must grow many times and still end
    // with room for the terminator.
    for (int i = 0; i < 100; ++i) {
        expected += "0123456789";
        ASSERT_EQ(str_cat(s.get(), piece.get()), expected.size());
    }
    EXPECT_EQ(text_of(s.get()), expected);
    EXPECT_GE(s->capacity, expected.size() + 1);
}

// ---------------------------------------------------------------------------------------------------
// Cutting and joining

enum class Cut { Shift, Pop, ShiftStr, PopStr };

// Runs one of the four cutting functions on the record. Shift and Pop take the separator as a set
// of single characters, while the _str forms look for it as a whole string. The final return is
// reached only for a value outside the enum.
str *cut(Cut operation, str *s, const char *separator)
{
    switch (operation) {
    case Cut::Shift:
        return str_shift(s, separator);
    case Cut::Pop:
        return str_pop(s, separator);
    case Cut::ShiftStr:
        return str_shift_str(s, separator);
    case Cut::PopStr:
        return str_pop_str(s, separator);
    }
    return nullptr;
}

// Gives each operation a readable name for the failure traces.
const char *cut_name(Cut operation)
{
    switch (operation) {
    case Cut::Shift:
        return "shift";
    case Cut::Pop:
        return "pop";
    case Cut::ShiftStr:
        return "shift_str";
    case Cut::PopStr:
        return "pop_str";
    }
    return "?";
}

TEST_F(StrCutTest, CutsAtSeparators)
{
    struct Case
    {
        Cut operation;
        const char *text;
        const char *separator;
        const char *piece;
        const char *rest; // "" means the record holds an empty text
    };
    // Shift also drops the run of separator characters after the piece: "a;;b" gives "a", then
    // "b". ShiftStr removes a single occurrence, so "a:::b" leaves ":b". A text without a
    // separator comes back whole as the piece, and the record keeps an empty text.
    const Case cases[] = {
        {Cut::Shift, "a;;b", ";", "a", "b"},
        {Cut::Shift, "a;b;c", ";", "a", "b;c"},
        {Cut::Shift, "abc", ";", "abc", ""},
        {Cut::Shift, "a;", ";", "a", ""},
        {Cut::Shift, "a;;", ";", "a", ""},
        {Cut::Shift, ";a", ";", "", "a"},
        {Cut::Shift, "a; ,b", "; ,", "a", "b"},
        {Cut::Shift, "\xC3\xA9;\xC3\xBC", ";", "\xC3\xA9", "\xC3\xBC"},

        {Cut::Pop, "a;;b", ";", "b", "a"},
        {Cut::Pop, "a;b;c", ";", "c", "a;b"},
        {Cut::Pop, "abc", ";", "abc", ""},
        {Cut::Pop, "a;", ";", "", "a"},
        {Cut::Pop, ";a", ";", "a", ""},
        {Cut::Pop, "a, ;b", "; ,", "b", "a"},

        {Cut::ShiftStr, "a::b::c", "::", "a", "b::c"},
        {Cut::ShiftStr, "a:::b", "::", "a", ":b"},
        {Cut::ShiftStr, "abc", "::", "abc", ""},
        {Cut::ShiftStr, "a:b", "::", "a:b", ""},
        {Cut::ShiftStr, "::a", "::", "", "a"},
        {Cut::ShiftStr, "a::", "::", "a", ""},

        {Cut::PopStr, "a::b::c", "::", "c", "a::b"},
        {Cut::PopStr, "::a::b", "::", "b", "::a"},
        {Cut::PopStr, "a:::b", "::", "b", "a:"},
        {Cut::PopStr, "a::", "::", "", "a"},
        {Cut::PopStr, "abc", "::", "abc", ""},
        // An occurrence at the very start does not count.
        {Cut::PopStr, "::abc", "::", "::abc", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(cut_name(c.operation)) + " of '" + c.text + "' at '" + c.separator + "'");
        StrPtr s = make(c.text);
        StrPtr piece(cut(c.operation, s.get(), c.separator));
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(text_of(piece.get()), c.piece);
        EXPECT_EQ(text_of(s.get()), c.rest);
        // The length must match the remaining text, so the text has to be terminated where the cut
        // left it.
        EXPECT_EQ(str_len(s.get()), std::strlen(c.rest));
    }
}

TEST_F(StrCutTest, NothingToCutGivesNone)
{
    for (Cut operation : {Cut::Shift, Cut::Pop, Cut::ShiftStr, Cut::PopStr}) {
        // Both a record without data and an empty text give no piece, and the record stays empty.
        for (const char *text : {kNoData, ""}) {
            SCOPED_TRACE(std::string(cut_name(operation)) + " of " + (text ? "an empty text" : "no data"));
            StrPtr s = make(text);
            StrPtr piece(cut(operation, s.get(), ";"));
            EXPECT_EQ(piece, nullptr);
            EXPECT_TRUE(str_empty(s.get()));
        }
    }
}

TEST_F(StrCutTest, RepeatedCuttingTakesAListApart)
{
    struct Case
    {
        Cut operation;
        const char *separator;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {Cut::Shift, ";", {"usr", "local", "bin"}},
        {Cut::Pop, ";", {"bin", "local", "usr"}},
        {Cut::ShiftStr, ";", {"usr", "local", "bin"}},
        {Cut::PopStr, ";", {"bin", "local", "usr"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(cut_name(c.operation));
        StrPtr s = make("usr;local;bin");
        std::vector<std::string> pieces;
        // The counter caps the loop in case cutting never returns null; three pieces are expected.
        for (int guard = 0; guard < 10; ++guard) {
            StrPtr piece(cut(c.operation, s.get(), c.separator));
            if (!piece)
                break;
            pieces.push_back(text_of(piece.get()));
        }
        EXPECT_EQ(pieces, c.pieces);
        // After the last piece, the record must be empty.
        EXPECT_TRUE(str_empty(s.get()));
    }
}

// One row for both push and unshift: text is the record's starting content, and item is what gets
// joined to it.
struct Join
{
    const char *text;
    const char *item; // nullptr: no item record at all
    const char *separator;
    const char *result;
};

TEST_F(StrJoinTest, PushAppendsWithOneSeparator)
{
    // Exactly one separator ends up between the two parts: a separator at the record's end and one
    // at the item's start collapse into one. "a::" push "::b" gives "a::b".
    const Join cases[] = {
        {"D:\\setup", "data", "\\", "D:\\setup\\data"},
        {"D:\\setup\\", "\\data", "\\", "D:\\setup\\data"},
        {"D:\\setup\\", "data", "\\", "D:\\setup\\data"},
        {"D:\\setup", "\\data", "\\", "D:\\setup\\data"},
        {"a::", "::b", "::", "a::b"},
        {"a", "b", "::", "a::b"},
        // An empty record becomes a copy of the item, without a separator in front.
        {kNoData, "x", "\\", "x"},
        {"", "x", "\\", "x"},
        {"", "\\x", "\\", "\\x"},
        // An empty item changes nothing.
        {"abc", "", "\\", "abc"},
        {kNoData, "", "\\", "<none>"},
    };
    for (const Join &c : cases) {
        // item is used as a C string here, so every row of this table must give one.
        SCOPED_TRACE(std::string(c.text ? c.text : "<none>") + " push " + c.item);
        StrPtr s = make(c.text);
        StrPtr item = make(c.item);
        str_push(s.get(), item.get(), c.separator);
        EXPECT_EQ(text_of(s.get()), c.result);
        EXPECT_EQ(text_of(item.get()), c.item);
    }
    StrPtr s = make("abc");
    // Pushing no item record leaves the text unchanged.
    str_push(s.get(), nullptr, "\\");
    EXPECT_EQ(text_of(s.get()), "abc");
}

TEST_F(StrJoinTest, UnshiftPrependsWithOneSeparator)
{
    // The mirror of push: the item goes in front, with one separator between. An empty record
    // keeps the item's trailing separator, since nothing follows it.
    const Join cases[] = {
        {"data", "D:\\setup", "\\", "D:\\setup\\data"},
        {"\\data", "D:\\setup\\", "\\", "D:\\setup\\data"},
        {"data", "D:\\setup\\", "\\", "D:\\setup\\data"},
        {"\\data", "D:\\setup", "\\", "D:\\setup\\data"},
        {"b", "a", "::", "a::b"},
        {kNoData, "x", "\\", "x"},
        {"", "x", "\\", "x"},
        {"", "x\\", "\\", "x\\"},
        {"abc", "", "\\", "abc"},
    };
    for (const Join &c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "<none>") + " unshift " + c.item);
        StrPtr s = make(c.text);
        StrPtr item = make(c.item);
        str_unshift(s.get(), item.get(), c.separator);
        EXPECT_EQ(text_of(s.get()), c.result);
        EXPECT_EQ(text_of(item.get()), c.item);
    }
    StrPtr s = make("abc");
    // Unshifting no item record leaves the text unchanged.
    str_unshift(s.get(), nullptr, "\\");
    EXPECT_EQ(text_of(s.get()), "abc");
}

} // namespace

// Tests of TStr: comparison of records with and without data, the QString conversions in both
// directions, the cached 8-bit copy after every kind of change, assignment and joining with itself,
// encoded buffers and the checks on sizes. Every test checks that it gave back all the guarded
// memory it took.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "payload/memmanage.h"
#include "payload/tstr.h"
#include "testsupport.h"

// Readable failure messages for texts.
[[maybe_unused]] static void PrintTo(const TStr &s, std::ostream *os)
{
    *os << (s.hasData() ? '"' + QString(s).toStdString() + '"' : std::string("<no data>"));
}

// Prints a null QString as <null> and any other QString in quotes, so a failure tells a null
// string from an empty one, which several tests below check separately.
[[maybe_unused]] static void PrintTo(const QString &s, std::ostream *os)
{
    *os << (s.isNull() ? std::string("<null>") : '"' + s.toStdString() + '"');
}

namespace {

// Each test starts and ends with the same count of guarded memory, so any record, cached copy or
// buffer a test leaves behind makes it fail at teardown.
class TStrTest : public ::testing::Test
{
protected:
    // The count is taken before the test body builds any TStr, so records made by the body are all
    // counted.
    void SetUp() override { before_ = memory_allocated(); }
    // TearDown runs after the body's local TStr objects are destroyed, so records the test owns
    // have already been given back when the count is compared.
    void TearDown() override { EXPECT_EQ(memory_allocated(), before_) << "guarded memory was not given back"; }

private:
    uint32_t before_ = 0;
};

using testsupport::hex;

// The record's UTF-8 text, or "<none>" for a record without data.
std::string text(const TStr &s)
{
    return s.hasData() ? std::string(s.handle()->data) : std::string("<none>");
}

TEST_F(TStrTest, ComparesRecordsWithAndWithoutData)
{
    // One row per comparison: the two records and whether they are expected to be equal.
    struct Case
    {
        const char *what;
        TStr a, b;
        bool equal;
    };
    // The handle-copy case wraps the same handle in a second TStr and expects it to compare equal
    // to the record it came from.
    const TStr original("setup");
    // "default and empty text" is unequal because one record has no data and the other has empty
    // data. The UTF-8 and 8-bit records of the same bytes are also expected to differ, because the
    // 8-bit constructor does not read its bytes as UTF-8.
    const Case cases[] = {
        {"same 8-bit text", TStr("setup"), TStr("setup"), true},
        {"different texts", TStr("a"), TStr("b"), false},
        {"default and empty text", TStr(), TStr(""), false},
        {"two defaults", TStr(), TStr(), true},
        {"null pointer and default", TStr(static_cast<const char *>(nullptr)), TStr(), true},
        {"null QString and default", TStr(QString()), TStr(), true},
        {"empty QString and empty text", TStr(QString("")), TStr(""), true},
        {"QString and 8-bit text", TStr(QString("setup")), TStr("setup"), true},
        {"copy of a handle", TStr(original.handle()), original, true},
        {"UTF-8 and 8-bit text of the same bytes", TStr::fromUtf8("caf\xC3\xA9"), TStr("caf\xC3\xA9"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row checks ==, != and == with the operands swapped, so an operator that is not
        // symmetric would fail.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
    // Comparison with a plain C string works with the TStr on either side and is case-sensitive.
    EXPECT_TRUE(original == "setup");
    EXPECT_TRUE("setup" == original);
    EXPECT_TRUE(original != "Setup");
}

TEST_F(TStrTest, QStringRoundTripsExactly)
{
    // The cases cover ASCII, several multi-byte UTF-8 forms and a pair that is two units in
    // UTF-16. In the last two, a leading mark character must survive as an ordinary character.
    const QString cases[] = {
        QString(""),
        QString("plain ASCII"),
        QString::fromUtf8("caf\xC3\xA9 na\xC3\xAFve"),
        QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), // CJK
        QString::fromUtf8("smile \xF0\x9F\x98\x80 pair"),          // a surrogate pair in UTF-16
        QString(QChar(0xFEFF)) + QString("mark first"),            // not a byte-order mark here
        QString(QChar(0xFFFE)) + QString("reversed mark first"),
    };
    for (const QString &original : cases) {
        SCOPED_TRACE(original.toStdString());
        const TStr constructed(original);
        EXPECT_EQ(QString(constructed), original);
        // Even the empty QString must come back non-null, because the record built from it has
        // data.
        EXPECT_FALSE(QString(constructed).isNull());
        // length() counts UTF-8 bytes, not QString units. The CJK case is 3 QString units but 9
        // UTF-8 bytes, so it expects 9.
        EXPECT_EQ(constructed.length(), original.toUtf8().size());

        // Assignment starts from a record that already has other data, so the test also checks
        // that the old text is replaced completely.
        TStr assigned("something else");
        assigned = original;
        EXPECT_EQ(QString(assigned), original);
        EXPECT_EQ(assigned, constructed);
    }
}

TEST_F(TStrTest, NullQStringGivesEmptyRecordAndBack)
{
    // Braces are needed here: with parentheses, the line would declare a function returning TStr
    // instead of a variable.
    const TStr fromNull{QString()};
    EXPECT_FALSE(fromNull.hasData());
    EXPECT_EQ(fromNull.length(), 0);
    EXPECT_EQ(fromNull, TStr());
    // A null QString gives a record without data, which is unequal to a record holding the empty
    // string.
    EXPECT_NE(fromNull, TStr(""));
    EXPECT_TRUE(QString(fromNull).isEmpty());
    // Converting a record without data back gives a null QString, not just an empty one.
    EXPECT_TRUE(QString(fromNull).isNull());
    // ascii() of a record without data gives an empty C string rather than a null pointer.
    EXPECT_STREQ(fromNull.ascii(), "");

    TStr assigned("text");
    assigned = QString();
    EXPECT_FALSE(assigned.hasData());
}

TEST_F(TStrTest, EightBitFormReplacesWideCharacters)
{
    // In the 8-bit copy, a character outside the 8-bit range becomes '?'. A non-ASCII byte given
    // to the 8-bit constructor is shown the same way.
    EXPECT_STREQ(TStr(QString::fromUtf8("caf\xC3\xA9")).ascii(), "caf?");
    EXPECT_STREQ(TStr("caf\xE9").ascii(), "caf?");
    // The explicit const char * conversion gives the same 8-bit copy as ascii().
    EXPECT_STREQ(static_cast<const char *>(TStr("plain")), "plain");
}

TEST_F(TStrTest, ConvertsWhereQtExpectsAString)
{
    const TStr t(QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    const QString expected = QString::fromUtf8("\xC3\xA9t\xC3\xA9");
    QStringList list;
    // TStr converts implicitly wherever a QString is expected: in a QStringList, as an arg() value
    // and in concatenation.
    list << t;
    EXPECT_EQ(list.value(0), expected);
    EXPECT_EQ(QString("%1!").arg(t), expected + "!");
    EXPECT_EQ(QString("<") + QString(t), "<" + expected);
    // TStr plus a C string gives a TStr.
    EXPECT_EQ(t + "!", TStr(expected + "!"));
    EXPECT_TRUE(expected == QString(t));
}

// Every change must drop the cached 8-bit copy, so that ascii() never shows an earlier text.
TEST_F(TStrTest, CachedEightBitCopyFollowsEveryChange)
{
    struct Case
    {
        const char *what;
        // A std::function is needed because the UTF-16 and UTF-32 cases capture the local arrays.
        std::function<void(TStr &)> change;
        const char *expected;
    };
    // Sizes are in bytes and leave out the terminator: 6 bytes are the three char16_t units of
    // "new", and 12 bytes are its three char32_t units.
    const char16_t utf16[] = u"new";
    const char32_t utf32[] = U"new";
    // The cutting cases work on "old". shift at 'l' leaves "d", pop at 'l' leaves "o",
    // shiftString("ol") leaves "d" and popString("ld") leaves "o". buffer(3) is filled directly
    // with three bytes.
    const std::vector<Case> cases = {
        {"assign TStr", [](TStr &t) { t = TStr("new"); }, "new"},
        {"assign QString", [](TStr &t) { t = QString("new"); }, "new"},
        {"assign text", [](TStr &t) { t = "new"; }, "new"},
        {"+=", [](TStr &t) { t += TStr("!"); }, "old!"},
        {"cat", [](TStr &t) { t.cat(TStr("!")); }, "old!"},
        {"setAscii", [](TStr &t) { t.setAscii("new"); }, "new"},
        {"setUtf8", [](TStr &t) { t.setUtf8("new"); }, "new"},
        {"setUtf16LE", [&](TStr &t) { t.setUtf16LE(utf16, 6); }, "new"},
        {"setUtf32", [&](TStr &t) { t.setUtf32(utf32, 12); }, "new"},
        {"push", [](TStr &t) { t.push(TStr("x"), TStr("/")); }, "old/x"},
        {"unshift", [](TStr &t) { t.unshift(TStr("x"), TStr("/")); }, "x/old"},
        {"shift", [](TStr &t) { t.shift(TStr("l")); }, "d"},
        {"pop", [](TStr &t) { t.pop(TStr("l")); }, "o"},
        {"shiftString", [](TStr &t) { t.shiftString(TStr("ol")); }, "d"},
        {"popString", [](TStr &t) { t.popString(TStr("ld")); }, "o"},
        {"buffer", [](TStr &t) { std::memcpy(t.buffer(3), "new", 3); }, "new"},
        {"clear", [](TStr &t) { t.clear(); }, ""},
        {"through the handle", [](TStr &t) { str_ascii_set(t.handle(), "new"); }, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new record per case, so one change cannot affect the next case.
        TStr t("old");
        // Calling ascii() first fills the cache, so the check after the change only passes if the
        // change dropped it.
        ASSERT_STREQ(t.ascii(), "old");
        c.change(t);
        EXPECT_STREQ(t.ascii(), c.expected);
    }
}

// Assigning, appending and joining a TStr with itself, or with its own cached copy, reads the source
// before the record is replaced (the sanitizer build turns a read of freed memory into a failure).
TEST_F(TStrTest, WorksWithItselfAsSource)
{
    struct Case
    {
        const char *what;
        std::function<void(TStr &)> change;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"t = t", [](TStr &t) { t = static_cast<const TStr &>(t); }, "self"},
        {"t = t.ascii()", [](TStr &t) { t = t.ascii(); }, "self"},
        {"t.setAscii(t.ascii())", [](TStr &t) { t.setAscii(t.ascii()); }, "self"},
        {"t.setUtf8(own buffer)", [](TStr &t) { t.setUtf8(t.handle()->data); }, "self"},
        {"t += t", [](TStr &t) { t += t; }, "selfself"},
        {"t.cat(t)", [](TStr &t) { t.cat(t); }, "selfself"},
        {"t = t + t", [](TStr &t) { t = t + t; }, "selfself"},
        {"t.push(t)", [](TStr &t) { t.push(t, TStr("/")); }, "self/self"},
        {"t.unshift(t)", [](TStr &t) { t.unshift(t, TStr("-")); }, "self-self"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TStr t("self");
        t.ascii(); // a cached copy exists when the change starts
        c.change(t);
        // text() reads the record's own data and ascii() reads the cache, so both the data and the
        // rebuilt copy must hold the joined text.
        EXPECT_EQ(text(t), c.expected);
        EXPECT_STREQ(t.ascii(), c.expected);
    }
}

TEST_F(TStrTest, CutsPiecesAndKeepsTheRest)
{
    struct Case
    {
        const char *what;
        const char *input;
        std::function<TStr(TStr &)> cut;
        const char *piece; // "<none>": a record without data
        const char *rest;
    };
    // shift and pop treat their argument as separator characters, and a run of them counts as one
    // cut: "a;;b" gives "a" and "b". Without a separator, shift returns the whole text and leaves
    // empty data. On empty text, it returns a record without data. shiftString and popString cut
    // at the whole string "::".
    const std::vector<Case> cases = {
        {"shift at characters", "a;;b", [](TStr &t) { return t.shift(TStr(";")); }, "a", "b"},
        {"pop at characters", "a;;b", [](TStr &t) { return t.pop(TStr(";")); }, "b", "a"},
        {"shift without separator", "abc", [](TStr &t) { return t.shift(TStr(";")); }, "abc", ""},
        {"shift of an empty text", "", [](TStr &t) { return t.shift(TStr(";")); }, "<none>", ""},
        {"shiftString", "a::b::c", [](TStr &t) { return t.shiftString(TStr("::")); }, "a", "b::c"},
        {"popString", "a::b::c", [](TStr &t) { return t.popString(TStr("::")); }, "c", "a::b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TStr t(c.input);
        const TStr piece = c.cut(t);
        EXPECT_EQ(text(piece), c.piece);
        EXPECT_EQ(text(t), c.rest);
    }
}

TEST_F(TStrTest, WritesEncodedBuffers)
{
    const TStr a("A");
    unsigned char bytes[16];

    // The buffer is filled with 0xCC first, so any byte the call does not write stands out from
    // the zeros it does write.
    std::memset(bytes, 0xCC, sizeof bytes);
    ASSERT_TRUE(a.utf16(reinterpret_cast<char16_t *>(bytes), sizeof bytes));
    // utf16() writes the byte-order mark FF FE, then 'A' low byte first, then a two-byte zero
    // terminator.
    EXPECT_EQ(hex(bytes, 6), "FF FE 41 00 00 00");

    // utf16be() writes no mark and puts the high byte first. The buffer is reused, so only its
    // first 4 bytes are checked.
    ASSERT_TRUE(a.utf16be(reinterpret_cast<char16_t *>(bytes), sizeof bytes));
    EXPECT_EQ(hex(bytes, 4), "00 41 00 00");

    const TStr smile = TStr::fromUtf8("A\xF0\x9F\x98\x80");
    // The library asks for room for two terminators when it sizes a record's text.
    char32_t units[4];
    // sizeof units is 16 bytes.
    ASSERT_TRUE(smile.utf32(units, sizeof units));
    // The first 12 bytes are three four-byte units, low byte first: 'A', the second character and
    // a zero terminator.
    EXPECT_EQ(hex(units, 12), "41 00 00 00 00 F6 01 00 00 00 00 00");
    TStr back;
    // 8 bytes are the two units without the terminator, and setting from them rebuilds a record
    // equal to the original.
    EXPECT_TRUE(back.setUtf32(units, 8));
    EXPECT_EQ(back, smile);

    char small[2];
    // Three characters do not fit in 2 bytes, so utf8() reports failure.
    EXPECT_FALSE(TStr("abc").utf8(small, sizeof small));

    // The _alloc forms return guarded memory that the caller gives back with memory_free. The
    // fixture's teardown count checks that this is done.
    uint16_t *marked = a.utf16_alloc();
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(hex(marked, 6), "FF FE 41 00 00 00");
    memory_free(marked);
    char *utf8 = TStr(QString::fromUtf8("\xC3\xA9")).utf8_alloc();
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(hex(utf8, 3), "C3 A9 00");
    memory_free(utf8);
    // A record without data gives a null pointer, so there is nothing to free.
    EXPECT_EQ(TStr().cstr_alloc(), nullptr);
}

TEST_F(TStrTest, SetFailsOnBytesThatDoNotConvert)
{
    TStr t("before");
    // 0xDC00 is a lone low surrogate. The size of 2 bytes passes just that one unit and leaves out
    // the zero.
    const char16_t lone[] = {0xDC00, 0};
    EXPECT_FALSE(t.setUtf16LE(lone, 2));
    // A failed set does not keep "before": the record is left without data, and its cache is
    // dropped too.
    EXPECT_FALSE(t.hasData());
    EXPECT_STREQ(t.ascii(), "");

    // alignas makes the reinterpret_cast to a char16_t pointer point at properly aligned storage.
    alignas(char16_t) const unsigned char bigEndian[] = {0x00, 0x41};
    EXPECT_TRUE(t.setUtf16BE(reinterpret_cast<const char16_t *>(bigEndian), 2));
    EXPECT_EQ(text(t), "A");
}

// Sizes that are negative or do not fit the library's 32 bits are refused before narrowing.
TEST_F(TStrTest, RefusesSizesOutOfRange)
{
    // -1 and LONG_MIN are negative, UINT32_MAX + 1 is the smallest value past 32 bits, and
    // LONG_MAX is the largest long.
    const long sizes[] = {-1, LONG_MIN, static_cast<long>(UINT32_MAX) + 1, LONG_MAX};
    const char16_t units[] = u"AB";
    for (long size : sizes) {
        SCOPED_TRACE(size);
        TStr t("keep");
        // Seven 'x' bytes and a terminator. The buffer must be unchanged after each refused call,
        // which proves nothing was written.
        char buffer[8] = "xxxxxxx";
        EXPECT_FALSE(t.get(buffer, size, STR_UTF8));
        EXPECT_FALSE(t.ascii(buffer, size));
        EXPECT_STREQ(buffer, "xxxxxxx");
        // cstrn and utf8_cstrn still return the buffer pointer when they refuse the size.
        EXPECT_EQ(t.cstrn(buffer, size), buffer);
        EXPECT_EQ(t.utf8_cstrn(buffer, size), buffer);
        EXPECT_STREQ(buffer, "xxxxxxx");
        long inOut = size;
        // cstr returns 0 and leaves the in-out size as it was, rather than writing a needed size
        // back.
        EXPECT_EQ(t.cstr(buffer, &inOut), 0);
        EXPECT_EQ(inOut, size);
        EXPECT_STREQ(buffer, "xxxxxxx");

        // A refused set keeps the old text, unlike a set that fails during conversion, which
        // leaves no data.
        EXPECT_FALSE(t.setUtf16LE(units, size));
        EXPECT_EQ(text(t), "keep");
        EXPECT_EQ(t.buffer(size), nullptr);
        EXPECT_FALSE(TStr("AB", size, STR_ASCII).hasData());
    }
    // Encoding numbers below zero, at STR_ENCODING_COUNT or far above it are all refused, both by
    // get() and by the constructor.
    const long encodings[] = {-1, STR_ENCODING_COUNT, LONG_MAX};
    for (long encoding : encodings) {
        SCOPED_TRACE(encoding);
        char buffer[8];
        EXPECT_FALSE(TStr("AB").get(buffer, sizeof buffer, encoding));
        EXPECT_FALSE(TStr("AB", 2, encoding).hasData());
    }
}

TEST_F(TStrTest, ReportsTheSizeAnEightBitCopyNeeds)
{
    const TStr t("hello");
    char buffer[16];
    long size = 3;
    // With room for only 3 bytes, cstr returns 0 and reports 7 as the size needed: the five
    // characters plus room for two terminators.
    EXPECT_EQ(t.cstr(buffer, &size), 0);
    EXPECT_EQ(size, 7);
    size = sizeof buffer;
    // With enough room, it returns 6, which is the five characters plus one.
    EXPECT_EQ(t.cstr(buffer, &size), 6);
    EXPECT_STREQ(buffer, "hello");
}

TEST_F(TStrTest, NullIsOneSharedEmptyRecord)
{
    // null() returns the same object every time, so its address is stable across calls.
    EXPECT_EQ(&TStr::null(), &TStr::null());
    EXPECT_FALSE(TStr::null().hasData());
    EXPECT_EQ(TStr::null(), TStr());
    EXPECT_STREQ(TStr::null().ascii(), "");
}

} // namespace

// Tests of TNoxNumberFormatter: unit choice by size in the long and short styles, digit grouping
// with the translated or default separator, switching of the style by setUnits, callers' own unit
// lists, and texts that are not numbers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "io/noxnumberformatter.h"
#include "support/qstringprinter.h"

namespace {

// Binary multiples of a byte. The cases add 1 to a multiple so that the value lies just above a
// unit's boundary, because a value exactly on it stays in the smaller unit: 1024 gives "1024
// bytes", 1025 gives "1 kilobyte".
constexpr double KiB = 1024.0;
constexpr double MiB = KiB * 1024;
constexpr double GiB = MiB * 1024;
constexpr double TiB = GiB * 1024;

struct Case
{
    double value;
    const char *expected;
};

// Each case is checked on its own, so one mismatch does not hide the rest. std::fixed prints a
// failing value without an exponent, so 5 * GiB + 1 shows as 5368709121.000000.
void expectFormats(const TNoxNumberFormatter &formatter, const std::vector<Case> &cases)
{
    for (const Case &c : cases)
        EXPECT_EQ(formatter.format(c.value), QString::fromUtf8(c.expected)) << std::fixed << c.value;
}

// Translates the separator, and only the separator, as a catalogue would.
class SeparatorTranslator : public QTranslator
{
public:
    explicit SeparatorTranslator(const char *separator) : separator_(separator) {}
    bool isEmpty() const override { return false; }
    // Answers one lookup, the formatter's thousands separator, and gives a null QString for any
    // other. Qt takes a null QString as untranslated, so the unit texts stay in English.
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int) const override
    {
        if (qstrcmp(context, "TNoxNumberFormatter") == 0 && qstrcmp(sourceText, "Thousands Separator") == 0 &&
            qstrcmp(disambiguation, ",") == 0)
            return QString::fromUtf8(separator_);
        return QString();
    }

private:
    const char *separator_;
};

} // namespace

// Style 2 spells the units out. The expected texts show the rules: the count truncates toward zero
// (1.9 gives 1 byte, 1536 gives 1 kilobyte), and the unit moves up only once the value exceeds one
// whole unit (1024 stays in bytes). Counts of 0 and 1 take the singular. Terabytes is the largest
// unit, so 5000 TiB stays 5000 terabytes.
TEST(NumberFormatter, LongStyleChoosesUnitBySize)
{
    TNoxNumberFormatter formatter(2, -1);
    EXPECT_EQ(formatter.style(), 2);
    expectFormats(formatter, {
                                 {0, "0 byte"},
                                 {1, "1 byte"},
                                 {1.9, "1 byte"},
                                 {2, "2 bytes"},
                                 {1023, "1023 bytes"},
                                 {1024, "1024 bytes"},
                                 {1025, "1 kilobyte"},
                                 {1536, "1 kilobyte"},
                                 {2048, "2 kilobytes"},
                                 {2049, "2 kilobytes"},
                                 {3 * MiB + 1, "3 megabytes"},
                                 {5 * GiB + 1, "5 gigabytes"},
                                 {TiB + 1, "1 terabyte"},
                                 {5000 * TiB, "5000 terabytes"},
                             });
}

// Bit 1 selects the short list, also when bit 2 is set as well (style 3). Short texts have no
// space and no singular, so 1 gives "1B". 512 * KiB + 1 is about 512.001 KiB and truncates to
// "512KB".
TEST(NumberFormatter, ShortStyleHasNoSingularForms)
{
    for (int style : {1, 3}) {
        TNoxNumberFormatter formatter(style, -1);
        SCOPED_TRACE(style);
        expectFormats(formatter,
                      {{1, "1B"}, {1536, "1KB"}, {512 * KiB + 1, "512KB"}, {5 * GiB + 1, "5GB"}, {3 * TiB + 1, "3TB"}});
    }
}

// Bit 4 groups the digits, with a comma when no translator answers. Negative values stay in bytes
// whatever their size and take the singular ("-1,234 byte"), so a larger unit is chosen only for
// positive values.
TEST(NumberFormatter, GroupingUsesCommaWithoutCatalogue)
{
    TNoxNumberFormatter formatter(2 | 4, -1);
    // 1e300 bytes is far beyond 64 bits. Its count in terabytes clamps to the largest qint64, and
    // -1e300 clamps to the smallest, shown in bytes as negatives are.
    expectFormats(formatter, {
                                 {1500000 * TiB, "1,500,000 terabytes"},
                                 {1000 * TiB, "1,000 terabytes"},
                                 {999 * TiB, "999 terabytes"},
                                 {1023, "1,023 bytes"},
                                 {-123, "-123 byte"},
                                 {-1234, "-1,234 byte"},
                                 {-123456, "-123,456 byte"},
                                 // Beyond the 64-bit range the number clamps.
                                 {1e300, "9,223,372,036,854,775,807 terabytes"},
                                 {-1e300, "-9,223,372,036,854,775,808 byte"},
                             });
    // Grouping applies to the count after the unit is chosen. 1023 * GiB + 1 is just under 1 TiB,
    // so it stays in gigabytes and its count 1023 becomes "1,023".
    TNoxNumberFormatter shortGrouped(1 | 4, -1);
    expectFormats(shortGrouped, {{1023 * GiB + 1, "1,023GB"}});
}

TEST(NumberFormatter, GroupingUsesTranslatedSeparator)
{
    int argc = 1;
    char name[] = "numberformatter_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SeparatorTranslator translator(".");
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    TNoxNumberFormatter formatter(2 | 4, -1);
    expectFormats(formatter, {{1500000 * TiB, "1.500.000 terabytes"}, {-1234, "-1.234 byte"}});
    QCoreApplication::removeTranslator(&translator);
}

// setStyle changes the list only when the new style has bit 1 or 2. setStyle(4) keeps the short
// list and adds grouping ("1,500,000TB"). setStyle(2) switches to long without grouping, and
// setStyle(0) keeps the long list set before it.
TEST(NumberFormatter, SetStyleSwitchesListsOnlyForBitsOneAndTwo)
{
    TNoxNumberFormatter formatter(1, -1);
    formatter.setStyle(4);
    EXPECT_EQ(formatter.style(), 4);
    expectFormats(formatter, {{1, "1B"}, {1500000 * TiB, "1,500,000TB"}});
    formatter.setStyle(2);
    expectFormats(formatter, {{1, "1 byte"}, {1500000 * TiB, "1500000 terabytes"}});
    formatter.setStyle(0);
    expectFormats(formatter, {{1, "1 byte"}, {2049, "2 kilobytes"}});
}

// setUnits rewrites bits 1 and 2 when the list given is a built-in list: long gives 2 and short
// gives 1. It keeps bit 4, and it leaves the style alone for a caller's own list. Whether singular
// forms are passed makes no difference.
TEST(NumberFormatter, SetUnitsSwitchesStyleForBuiltInLists)
{
    const QStringList freeTexts = QStringLiteral("%1 bytes free:%1 kilobytes free:%1 megabytes free:"
                                                 "%1 gigabytes free:%1 terabytes free")
                                      .split(u':');
    struct StyleCase
    {
        int before;
        QStringList units;
        QStringList singular;
        int after;
    };
    const std::vector<StyleCase> cases = {
        {1, TNoxNumberFormatter::longUnits(), TNoxNumberFormatter::singularUnits(), 2},
        {1 | 4, TNoxNumberFormatter::longUnits(), {}, 2 | 4},
        {2 | 4, TNoxNumberFormatter::shortUnits(), {}, 1 | 4},
        {2, TNoxNumberFormatter::shortUnits(), TNoxNumberFormatter::singularUnits(), 1},
        {2 | 4, freeTexts, {}, 2 | 4},
        {1, freeTexts, {}, 1},
    };
    for (const StyleCase &c : cases) {
        TNoxNumberFormatter formatter(c.before, -1);
        formatter.setUnits(c.units, c.singular);
        EXPECT_EQ(formatter.style(), c.after) << c.before << " -> " << c.units.join(u'|').toStdString();
    }

    // The lists are used as given: a short list with singular forms keeps them.
    TNoxNumberFormatter formatter(2, -1);
    // By the table above the style becomes 1 here, yet the singular list given is still used. A
    // count of 1 takes "1 byte", and a count of 2 takes the short "2B".
    formatter.setUnits(TNoxNumberFormatter::shortUnits(), TNoxNumberFormatter::singularUnits());
    expectFormats(formatter, {{1, "1 byte"}, {2, "2B"}});
}

TEST(NumberFormatter, CallersUnitListsApply)
{
    const QStringList freeTexts = QStringLiteral("%1 bytes free:%1 kilobytes free:%1 megabytes free:"
                                                 "%1 gigabytes free:%1 terabytes free")
                                      .split(u':');
    const QStringList freeSingular = QStringLiteral("%1 byte free:%1 kilobyte free:%1 megabyte free:"
                                                    "%1 gigabyte free:%1 terabyte free")
                                         .split(u':');
    TNoxNumberFormatter formatter(2, -1);
    formatter.setUnits(freeTexts, freeSingular);
    expectFormats(formatter, {{1, "1 byte free"}, {3 * GiB + 1, "3 gigabytes free"}, {GiB + 1, "1 gigabyte free"}});
    formatter.setUnits(freeTexts, {});
    expectFormats(formatter, {{1, "1 bytes free"}});

    // A list without the unit needed falls back to the built-in text rather than failing.
    formatter.setUnits({QStringLiteral("%1 b")}, {});
    // The one-entry list covers bytes only. 5 uses it, while 3 * MiB + 1 needs the third entry and
    // falls back to the built-in long text.
    expectFormats(formatter, {{5, "5 b"}, {3 * MiB + 1, "3 megabytes"}});
}

TEST(NumberFormatter, IntegerFormsMatchTheDouble)
{
    TNoxNumberFormatter formatter(2, -1);
    EXPECT_EQ(formatter.format(2049), QStringLiteral("2 kilobytes"));
    EXPECT_EQ(formatter.format(std::numeric_limits<int>::min()), QStringLiteral("-2147483648 byte"));
    EXPECT_EQ(formatter.format(qint64(5) << 40), QStringLiteral("5 terabytes"));
    // 2^64 - 1 bytes gives 16777216, which is 2^64 / 2^40. The expected text matches the value
    // rounded up to 2^64 as a double; truncating the exact integer would give 16777215.
    EXPECT_EQ(formatter.format(std::numeric_limits<quint64>::max()), QStringLiteral("16777216 terabytes"));
}

// Text is parsed as a whole number first. Spaces around it and exponents are accepted ("1e3" gives
// 1000 bytes). Trailing letters, empty text, infinities, NaN in any case, and "1e400" (which
// overflows a double) give a null QString rather than an empty one.
TEST(NumberFormatter, TextMustBeAFiniteNumber)
{
    TNoxNumberFormatter formatter(2, -1);
    struct TextCase
    {
        const char *text;
        const char *expected; // nullptr: a null result
    };
    const std::vector<TextCase> cases = {
        {"1025", "1 kilobyte"}, {" 2049 ", "2 kilobytes"}, {"1e3", "1000 bytes"},
        {"12abc", nullptr},     {"abc", nullptr},          {"", nullptr},
        {"inf", nullptr},       {"-INF", nullptr},         {"Infinity", nullptr},
        {"nan", nullptr},       {"NaN", nullptr},          {"1e400", nullptr},
    };
    for (const TextCase &c : cases) {
        QString result = formatter.format(QString::fromLatin1(c.text));
        if (c.expected)
            EXPECT_EQ(result, QString::fromLatin1(c.expected)) << c.text;
        else
            EXPECT_TRUE(result.isNull()) << c.text << " gave " << result.toStdString();
    }
    EXPECT_TRUE(formatter.format(std::nan("")).isNull());
    EXPECT_TRUE(formatter.format(-std::numeric_limits<double>::infinity()).isNull());
}

/*
 * Turns a byte count into text: it picks the largest unit the value exceeds, divides the value by
 * that unit and truncates it, optionally groups the digits, and puts the result into the unit's
 * "%1" text. The style bits pick one of the built-in text lists, or a caller supplies its own;
 * setUnits() recognises the built-in lists and realigns the style to match. Singular texts, when
 * present, serve numbers below 2, and a unit missing from a caller's list falls back to the
 * built-in text of the style.
 */
#include "io/noxnumberformatter.h"

#include <cmath>

#include "io/noxsystem.h"

namespace {

// Units 0 (bytes) to 4 (terabytes).
constexpr int largestUnit = 4;

} // namespace

// Function-local statics, built once and returned by reference, so that setUnits() can compare a
// caller's list against them.
const QStringList &TNoxNumberFormatter::longUnits()
{
    static const QStringList texts = {QStringLiteral("%1 bytes"), QStringLiteral("%1 kilobytes"),
                                      QStringLiteral("%1 megabytes"), QStringLiteral("%1 gigabytes"),
                                      QStringLiteral("%1 terabytes")};
    return texts;
}

const QStringList &TNoxNumberFormatter::singularUnits()
{
    static const QStringList texts = {QStringLiteral("%1 byte"), QStringLiteral("%1 kilobyte"),
                                      QStringLiteral("%1 megabyte"), QStringLiteral("%1 gigabyte"),
                                      QStringLiteral("%1 terabyte")};
    return texts;
}

const QStringList &TNoxNumberFormatter::shortUnits()
{
    static const QStringList texts = {QStringLiteral("%1B"), QStringLiteral("%1KB"), QStringLiteral("%1MB"),
                                      QStringLiteral("%1GB"), QStringLiteral("%1TB")};
    return texts;
}

TNoxNumberFormatter::TNoxNumberFormatter(int style, int unitIndex) : QObject(nullptr), fUnitIndex(unitIndex)
{
    setStyle(style);
}

void TNoxNumberFormatter::setStyle(int style)
{
    fStyle = style;
    if (style & ShortUnits) {
        fUnitTexts = shortUnits();
        fSingularTexts.clear();
    } else if (style & LongUnits) {
        fUnitTexts = longUnits();
        fSingularTexts = singularUnits();
    }
}

int TNoxNumberFormatter::style() const
{
    return fStyle;
}

void TNoxNumberFormatter::setUnits(const QStringList &unitTexts, const QStringList &singularTexts)
{
    fUnitTexts = unitTexts;
    fSingularTexts = singularTexts;
    // Only an exact match with a built-in plural list switches the style; any other list leaves
    // the style bits as they were.
    if (unitTexts == longUnits())
        fStyle = (fStyle & Grouping) | LongUnits;
    else if (unitTexts == shortUnits())
        fStyle = (fStyle & Grouping) | ShortUnits;
}

QString TNoxNumberFormatter::separator() const
{
    // Without a catalogue the source text comes back; a comma is meant then.
    static const QString untranslated = QStringLiteral("Thousands Separator");
    // The second argument is the translation's disambiguation, so a catalogue can give each
    // language its own separator.
    QString text = tr("Thousands Separator", ",");
    return text == untranslated ? QStringLiteral(",") : text;
}

QString TNoxNumberFormatter::unitText(int unit, qint64 number) const
{
    // A caller's list with no singular texts uses its plural texts for every number.
    bool singular = number < 2 && !fSingularTexts.isEmpty();
    const QStringList &texts = singular ? fSingularTexts : fUnitTexts;
    if (unit < texts.size())
        return texts.at(unit);
    // A caller's list without this unit: the built-in text of the style stands in.
    if (fStyle & ShortUnits)
        return shortUnits().at(unit);
    return number < 2 ? singularUnits().at(unit) : longUnits().at(unit);
}

QString TNoxNumberFormatter::format(double value) const
{
    if (!std::isfinite(value)) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("Cannot format %1 as a number").arg(value);
        return QString();
    }
    // The unit is always chosen by size; a unit index other than -1 is kept but not used.
    int unit = 0;
    // Units are powers of 1024, and the value must exceed one. 1536 passes 1024 at i = 1 and
    // becomes 1.5, truncated to 1, which gives "1 kilobyte" in the long style; exactly 1024 stays
    // "1024 bytes".
    for (int i = largestUnit; i > 0; --i) {
        double size = std::ldexp(1.0, 10 * i);
        if (size < value) {
            unit = i;
            value /= size;
            break;
        }
    }
    qint64 number = noxTruncateToInt64(value);
    QString digits = QString::number(number);
    // A mark goes in every third place counted from the right, never before the first digit or the
    // sign: "1234567" becomes "1,234,567" and "-1234" becomes "-1,234".
    if ((fStyle & Grouping) && digits.size() > 3) {
        qsizetype first = digits.startsWith(u'-') ? 1 : 0;
        QString mark = separator();
        for (qsizetype at = digits.size() - 3; at > first; at -= 3)
            digits.insert(at, mark);
    }
    return unitText(unit, number).replace(QLatin1String("%1"), digits);
}

QString TNoxNumberFormatter::format(int value) const
{
    return format(double(value));
}

QString TNoxNumberFormatter::format(qint64 value) const
{
    return format(double(value));
}

QString TNoxNumberFormatter::format(quint64 value) const
{
    return format(double(value));
}

QString TNoxNumberFormatter::format(const QString &text) const
{
    bool ok = false;
    double value = text.toDouble(&ok);
    // "inf" and "nan" convert, but are no byte counts.
    if (!ok || !std::isfinite(value)) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("Cannot format %1 as a number").arg(text);
        return QString();
    }
    return format(value);
}

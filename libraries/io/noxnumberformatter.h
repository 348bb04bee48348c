// Byte counts as short texts with a unit chosen by size ("3 gigabytes", "512KB"), optionally with
// the digits grouped in threes.
#ifndef IO_NOXNUMBERFORMATTER_H
#define IO_NOXNUMBERFORMATTER_H

#include "io/noxioexport.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class NOX_IO_EXPORT TNoxNumberFormatter : public QObject
{
    Q_OBJECT

public:
    // Style bits.
    enum { ShortUnits = 1, LongUnits = 2, Grouping = 4 };

    // unitIndex -1 chooses the unit by size; other values are kept but not used.
    explicit TNoxNumberFormatter(int style = LongUnits, int unitIndex = -1);

    // Bit 1 selects the short unit texts, else bit 2 the long ones with singular forms; a style
    // with neither keeps the current texts.
    void setStyle(int style);
    int style() const;

    // Texts for units 0 (bytes) to 4 (terabytes), each with "%1" for the number; the singular
    // texts serve values below 2 and may be empty. Setting the built-in long or short list also
    // switches the style to it, keeping the grouping bit.
    void setUnits(const QStringList &unitTexts, const QStringList &singularTexts);

    QString format(double value) const;
    QString format(int value) const;
    QString format(qint64 value) const;
    QString format(quint64 value) const;
    // A null string when the text is not a finite number.
    QString format(const QString &text) const;

    // The built-in lists: long (plural) texts, their singular forms and the short texts.
    static const QStringList &longUnits();
    static const QStringList &singularUnits();
    static const QStringList &shortUnits();

private:
    QString separator() const;
    QString unitText(int unit, qint64 number) const;

    int fStyle = 0;
    int fUnitIndex = -1;
    QStringList fUnitTexts;
    QStringList fSingularTexts;
};

#endif

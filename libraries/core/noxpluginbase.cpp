#include "core/noxpluginbase.h"

#include <QMap>
#include <QRegularExpression>
#include <QtGlobal>
#include <cmath>

#include "platform/settingsstore.h"

namespace {

// The stores are made on first use and never destroyed, so that they exist before the first plug-in
// object is built and outlive every object that is torn down at exit.
QMap<QString, QString> &globalEntries()
{
    static auto *entries = new QMap<QString, QString>;
    return *entries;
}

QMap<QString, void *> &globalValues()
{
    static auto *values = new QMap<QString, void *>;
    return *values;
}

// The characters that a list item may not hold as they are.
const QRegularExpression &listSpecialPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([:!{}])"));
    return pattern;
}

// One escape. \d without Unicode properties admits the ASCII digits only.
const QRegularExpression &listEscapePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\!\\{(\\d+)\\}"));
    return pattern;
}

// Each access to the settings store uses a store of its own, as the registry may change between them.
QString readSetting(const QString &key)
{
    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    return settings.readEntry(key, QString());
}

void writeSetting(const QString &key, const QString &value)
{
    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    settings.writeEntry(key, value); // a failure leaves the value in memory only
}

// Replaces every surrogate that is not part of a pair by U+FFFD.
void repairSurrogates(QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
}

} // namespace

bool noxAssert(bool condition, const char *expression, const char *file, int line)
{
    if (!condition)
        qWarning("ASSERT: \"%s\" in %s (%d)", expression ? expression : "", file ? file : "", line);
    return condition;
}

TNoxPluginBase::TNoxPluginBase(QObject *parent, const QString &name) : QObject(parent)
{
    setObjectName(name);
}

TNoxPluginBase::~TNoxPluginBase() = default;

QString TNoxPluginBase::globalKey(const QString &key)
{
    if (key.startsWith(u'/'))
        return key;
    return QStringLiteral("/tarvo/global/") + key;
}

QString TNoxPluginBase::objectKey(const QString &key) const
{
    return globalKey(paramName() + u'/' + key);
}

// Global entries

void TNoxPluginBase::writeGlobalEntry(const QString &key, const QString &value, bool persist)
{
    QString name = globalKey(key);
    globalEntries().insert(name, value);
    if (persist)
        writeSetting(name, value);
}

QString TNoxPluginBase::readGlobalEntry(const QString &key)
{
    QString name = globalKey(key);
    QMap<QString, QString> &entries = globalEntries();
    auto it = entries.constFind(name);
    if (it != entries.constEnd())
        return it.value();
    // Asked once per run: the answer is kept, a missing value (null) included.
    QString value = readSetting(name);
    entries.insert(name, value);
    return value;
}

int TNoxPluginBase::readGlobalBoolEntry(const QString &key)
{
    bool ok = false;
    int number = readGlobalEntry(key).toInt(&ok, 10);
    return ok ? number : 0;
}

double TNoxPluginBase::readGlobalNumEntry(const QString &key)
{
    bool ok = false;
    double number = readGlobalEntry(key).toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0.0;
}

void TNoxPluginBase::writeGlobalNumEntry(const QString &key, long value, bool persist)
{
    writeGlobalEntry(key, QString::number(value), persist);
}

void TNoxPluginBase::writeGlobalDoubleEntry(const QString &key, double value, bool persist)
{
    writeGlobalEntry(key, QStringLiteral("%1").arg(value), persist);
}

QStringList TNoxPluginBase::readGlobalListEntry(const QString &key)
{
    QStringList list;
    const QStringList pieces = readGlobalEntry(key).split(u':', Qt::SkipEmptyParts);
    for (const QString &piece : pieces)
        list.append(unescapeListItem(piece));
    return list;
}

void TNoxPluginBase::writeGlobalListEntry(const QString &key, const QStringList &list, bool persist)
{
    QStringList escaped;
    for (const QString &item : list)
        escaped.append(escapeListItem(item));
    QString text = escaped.join(u':');
    if (text.isNull())
        text = QLatin1String(""); // a written list is present, even when it has no items
    writeGlobalEntry(key, text, persist);
}

QString TNoxPluginBase::escapeListItem(const QString &item)
{
    if (item.isNull())
        return QString();
    QString result;
    result.reserve(item.size());
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = listSpecialPattern().globalMatch(item);
    while (it.hasNext()) {
        QRegularExpressionMatch match = it.next();
        result += QStringView(item).mid(last, match.capturedStart(1) - last);
        result += QStringLiteral("!{%1}").arg(match.captured(1).at(0).unicode());
        last = match.capturedEnd(1);
    }
    result += QStringView(item).mid(last);
    if (result.isNull())
        result = QLatin1String("");
    return result;
}

QString TNoxPluginBase::unescapeListItem(const QString &item)
{
    if (item.isNull())
        return QString();
    QString result;
    result.reserve(item.size());
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = listEscapePattern().globalMatch(item);
    while (it.hasNext()) {
        QRegularExpressionMatch match = it.next();
        result += QStringView(item).mid(last, match.capturedStart(0) - last);
        // The digits may name any number: one that does not fit a UTF-16 unit gives code 0.
        bool ok = false;
        uint code = match.captured(1).toUInt(&ok, 10);
        if (!ok || code > 0xFFFF)
            code = 0;
        result += QChar(char16_t(code));
        last = match.capturedEnd(0);
    }
    result += QStringView(item).mid(last);
    if (result.isNull())
        result = QLatin1String("");
    repairSurrogates(result);
    return result;
}

// Object registry

void TNoxPluginBase::setGlobalValue(const QString &key, void *value)
{
    globalValues().insert(globalKey(key), value);
}

void *TNoxPluginBase::globalValue(const QString &key)
{
    return globalValues().value(globalKey(key), nullptr);
}

// Object entries

void TNoxPluginBase::writeEntry(const QString &key, const QString &value, bool persist)
{
    writeGlobalEntry(objectKey(key), value, persist);
}

QString TNoxPluginBase::readEntry(const QString &key) const
{
    return readGlobalEntry(objectKey(key));
}

int TNoxPluginBase::readBoolEntry(const QString &key) const
{
    return readGlobalBoolEntry(objectKey(key));
}

double TNoxPluginBase::readNumEntry(const QString &key) const
{
    return readGlobalNumEntry(objectKey(key));
}

void TNoxPluginBase::writeNumEntry(const QString &key, long value, bool persist)
{
    writeGlobalNumEntry(objectKey(key), value, persist);
}

void TNoxPluginBase::writeDoubleEntry(const QString &key, double value, bool persist)
{
    writeGlobalDoubleEntry(objectKey(key), value, persist);
}

QStringList TNoxPluginBase::readListEntry(const QString &key) const
{
    return readGlobalListEntry(objectKey(key));
}

void TNoxPluginBase::writeListEntry(const QString &key, const QStringList &list, bool persist)
{
    writeGlobalListEntry(objectKey(key), list, persist);
}

void TNoxPluginBase::setValue(const QString &key, void *value)
{
    setGlobalValue(objectKey(key), value);
}

void *TNoxPluginBase::value(const QString &key) const
{
    return globalValue(objectKey(key));
}

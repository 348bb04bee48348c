// The common base of every object of the plug-in model. It gives its subclasses three process-wide
// stores: global entries (text values by key, kept in memory for the run and backed on request by the
// settings store), object entries (global entries whose key starts with the object's parameter name)
// and the object registry (untyped pointers by key, used to hand objects between plug-in objects).
#ifndef CORE_NOXPLUGINBASE_H
#define CORE_NOXPLUGINBASE_H

#include "core/noxcoreexport.h"

#include <QObject>
#include <QString>
#include <QStringList>

class TNoxPluginManager;

// Prints the framework's assertion warning "ASSERT: "<expression>" in <file> (<line>)" when condition
// is false and carries on; returns condition so that the caller can still act on it.
NOX_CORE_EXPORT bool noxAssert(bool condition, const char *expression, const char *file, int line);

// NOX_ASSERT(expression) names the source by its stem, which the calling file defines before use, e.g.
//   #define NOX_SOURCE "libraries\\ui\\noxpluginwidget"
#define NOX_ASSERT(expression) noxAssert(static_cast<bool>(expression), #expression, NOX_SOURCE, __LINE__)

class NOX_CORE_EXPORT TNoxPluginBase : public QObject
{
    Q_OBJECT

public:
    explicit TNoxPluginBase(QObject *parent = nullptr, const QString &name = QString());
    ~TNoxPluginBase() override;

    // The prefix of the object's entries and registry keys.
    virtual QString paramName() const = 0;
    // The plug-in manager the object belongs to; may be null.
    virtual TNoxPluginManager *manager() const = 0;

    // Key rules. A key that does not begin with "/" (the empty key included) lives under
    // "/tarvo/global/"; a key beginning with "/" is used as it is.
    static QString globalKey(const QString &key);
    // "<paramName()>/<key>", then the global rule; paramName() is asked on every call.
    QString objectKey(const QString &key) const;

    // Global entries. Reads look in memory first and ask the settings store at most once per key and
    // run, remembering what it said (a missing value included). A missing entry reads as a null text,
    // an entry written empty as an empty one. persist also writes the value to the settings store;
    // a failure there is silent and the value in memory stays.
    static void writeGlobalEntry(const QString &key, const QString &value, bool persist = false);
    static QString readGlobalEntry(const QString &key);
    // The entry's decimal integer value; 0 when it is missing or not a decimal integer in int range.
    static int readGlobalBoolEntry(const QString &key);
    // The entry as a floating-point number; 0 when it is missing or not a finite number.
    static double readGlobalNumEntry(const QString &key);
    static void writeGlobalNumEntry(const QString &key, long value, bool persist = false);
    // Written as "%1" with the number (format 'g', six significant digits).
    static void writeGlobalDoubleEntry(const QString &key, double value, bool persist = false);
    // Items are stored joined with ":", each with ":", "!", "{" and "}" written as "!{<code>}"; reading
    // drops empty items.
    static QStringList readGlobalListEntry(const QString &key);
    static void writeGlobalListEntry(const QString &key, const QStringList &list, bool persist = false);

    // The object registry: pointers by key, never owned; an entry can be replaced, not removed.
    static void setGlobalValue(const QString &key, void *value);
    // The pointer stored under the key; null when the key was never set.
    static void *globalValue(const QString &key);

    // Object entries: the operations above under objectKey(key).
    void writeEntry(const QString &key, const QString &value, bool persist = false);
    QString readEntry(const QString &key) const;
    int readBoolEntry(const QString &key) const;
    double readNumEntry(const QString &key) const;
    void writeNumEntry(const QString &key, long value, bool persist = false);
    void writeDoubleEntry(const QString &key, double value, bool persist = false);
    QStringList readListEntry(const QString &key) const;
    void writeListEntry(const QString &key, const QStringList &list, bool persist = false);
    void setValue(const QString &key, void *value);
    void *value(const QString &key) const;

    // The list encoding of one item and its inverse. Unescaping turns "!{<decimal>}" into the
    // character of that code (a code above 65535 gives the character of code 0); a surrogate left
    // without its partner becomes U+FFFD so that the text stays well-formed.
    static QString escapeListItem(const QString &item);
    static QString unescapeListItem(const QString &item);
};

#endif

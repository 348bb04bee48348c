#include "core/noxvariables.h"

#include <QRegularExpression>
#include <functional>
#include <vector>

#include "core/noxpluginbase.h"
#include "xml/noxxml.h"

namespace {

const QRegularExpression &plainPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{([-_a-zA-Z]+)\\}"));
    return pattern;
}

const QRegularExpression &conditionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{([-_=.()a-zA-Z]+)\\}"));
    return pattern;
}

// Enough for any real text; it only stops values that multiply each other's references.
constexpr int kMaxReplacements = 100000;

// Replaces references until none is left, scanning inserted values again. A reference met inside
// the value of a reference of the same name would never end: it stays as written, as does one
// without a value.
QString expand(QString text, const QRegularExpression &pattern, const std::function<QString(const QString &)> &value)
{
    struct Insertion {
        QString name;
        qsizetype end; // behind the inserted value
    };
    std::vector<Insertion> open;
    qsizetype position = 0;
    for (int replacements = 0; replacements < kMaxReplacements; ++replacements) {
        QRegularExpressionMatch match = pattern.match(text, position);
        if (!match.hasMatch())
            break;
        qsizetype start = match.capturedStart(), length = match.capturedLength();
        QString name = match.captured(1);
        while (!open.empty() && open.back().end <= start)
            open.pop_back();
        bool cycle = false;
        for (const Insertion &insertion : open)
            cycle |= insertion.name == name;
        QString found = cycle ? QString() : value(name);
        if (found.isNull()) {
            position = start + length;
            continue;
        }
        text.replace(start, length, found);
        for (Insertion &insertion : open)
            insertion.end += found.size() - length;
        open.push_back({name, start + found.size()});
        position = start;
    }
    return text;
}

} // namespace

QString noxLookupVariable(const QString &name, TNoxPluginBase *object, bool walkAncestors)
{
    if (!object)
        return TNoxPluginBase::readGlobalEntry(name);
    QString value = object->readEntry(name);
    if (!walkAncestors)
        return value;
    for (QObject *ancestor = object->parent(); value.isEmpty() && ancestor; ancestor = ancestor->parent()) {
        auto *plugin = qobject_cast<TNoxPluginBase *>(ancestor);
        if (!plugin)
            break;
        value = plugin->readEntry(name);
    }
    return value;
}

QString noxLookupXmlVariable(const QString &name, TNoxXmlNode *node, bool walkAncestors)
{
    if (!node || node->isNull())
        return QString();
    TNoxXmlNode *element = node->findPath(name);
    if (!element->isNull())
        return element->text();
    QString value = node->attribute(name);
    // The walk goes up through elements only: the document's root node would answer any path with
    // the document element, and so replace every unknown name by that element's text.
    if (value.isNull() && walkAncestors && node->parent()->nodeType() == NoxXmlTypeElement)
        value = noxLookupXmlVariable(name, node->parent(), true);
    return value;
}

QString noxExpandVariables(const QString &text, TNoxPluginBase *object, bool walkAncestors)
{
    return expand(text, plainPattern(),
                  [&](const QString &name) { return noxLookupVariable(name, object, walkAncestors); });
}

QString noxExpandConditions(const QString &text, TNoxXmlNode *node, TNoxPluginBase *object, bool walkAncestors)
{
    return expand(text, conditionPattern(), [&](const QString &name) {
        QString value;
        if (node && !node->isNull())
            value = noxLookupXmlVariable(name, node, walkAncestors);
        if (value.isEmpty() && object)
            value = noxLookupVariable(name, object, walkAncestors);
        return value;
    });
}

QString noxExpandXml(const QString &path, TNoxXmlNode *node, TNoxPluginBase *object)
{
    if (!node || node->isNull())
        return QString();
    TNoxXmlNode *element = node->findPath(path);
    if (element->isNull())
        return QString();
    return noxExpandConditions(element->text(), element->parent(), object, true);
}

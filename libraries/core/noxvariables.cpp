#include "core/noxvariables.h"

#include <QtGlobal>
#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/noxpluginbase.h"
#include "io/noxprocess.h"
#include "xml/noxxml.h"

namespace {

// The characters of a name in the two forms of reference: "{name}" as every variable reference;
// conditional references may also hold ".", "=", "(" and ")" (paths with filters).
bool isConditionNameCharacter(char16_t c)
{
    return noxIsVariableNameCharacter(c) || c == u'.' || c == u'=' || c == u'(' || c == u')';
}

using NameCharacter = bool (*)(char16_t);

// A reference found in a text: where it starts and ends (behind its "}"), and its name.
struct Reference
{
    qsizetype start = -1;
    qsizetype end = -1;
    QStringView name;
};

// The first reference in the text: "{", one or more name characters, "}". Each character is
// looked at once. (A regular expression would do the same, but checks the whole subject for valid
// UTF-16 on every search, which made long texts quadratic.)
Reference findReference(QStringView text, NameCharacter isNameCharacter)
{
    for (qsizetype open = text.indexOf(u'{'); open >= 0; open = text.indexOf(u'{', open)) {
        qsizetype close = open + 1;
        while (close < text.size() && isNameCharacter(text[close].unicode()))
            ++close;
        if (close > open + 1 && close < text.size() && text[close] == u'}')
            return {open, close + 1, text.sliced(open + 1, close - open - 1)};
        // No name character is a "{", so the next reference cannot start before close.
        open = close;
    }
    return {};
}

// Bounds of one expansion. No real text comes near them; they stop values that multiply each
// other's references. A replacement that would make the text longer than kMaxExpandedLength
// characters ends the expansion (one that does not lengthen the text is always made), and so does
// one that would take the characters inserted by all replacements together past
// kMaxInsertedLength: that bounds the time taken by values that expand to little or nothing.
constexpr qsizetype kMaxExpandedLength = qsizetype(1) << 20;
constexpr qsizetype kMaxInsertedLength = 16 * kMaxExpandedLength;

// The text that is still to be scanned. Inserted values go in at its front, and the free room kept
// there grows with the text, so that inserting costs the length of the value, not of the text.
class PendingText
{
public:
    explicit PendingText(const QString &text) : fBuffer(text) {}

    QStringView view() const { return QStringView(fBuffer).sliced(fFront); }
    qsizetype size() const { return fBuffer.size() - fFront; }

    void drop(qsizetype count) { fFront += count; }

    void prepend(QStringView value)
    {
        if (value.size() > fFront) {
            const qsizetype room = value.size() + qMax(size(), qsizetype(64));
            QString grown(room + size(), Qt::Uninitialized);
            std::copy(view().begin(), view().end(), grown.begin() + room);
            fBuffer = std::move(grown);
            fFront = room;
        }
        fFront -= value.size();
        std::copy(value.begin(), value.end(), fBuffer.begin() + fFront);
    }

private:
    QString fBuffer;
    qsizetype fFront = 0;
};

// The names met during one expansion, each looked up once.
class Variables
{
public:
    struct Variable
    {
        QString name;
        QString value;
        // A value of this name is being scanned.
        bool open = false;
    };

    explicit Variables(const std::function<QString(const QString &)> &lookup) : fLookup(lookup) {}

    Variable &operator[](QStringView name)
    {
        auto found = fIndex.find(key(name));
        if (found != fIndex.end())
            return *found->second;
        Variable &variable = fVariables.emplace_back();
        variable.name = name.toString();
        variable.value = fLookup(variable.name);
        fIndex.emplace(key(variable.name), &variable);
        return variable;
    }

private:
    static std::u16string_view key(QStringView name) { return {name.utf16(), size_t(name.size())}; }

    const std::function<QString(const QString &)> &fLookup;
    std::deque<Variable> fVariables; // never moves its elements
    std::unordered_map<std::u16string_view, Variable *> fIndex;
};

// Replaces references in one pass over the text: what lies before a reference is final, and a
// value goes in front of the text still to be scanned, so that it is scanned again together with
// the text behind it (a reference may begin in a value and end behind it). A reference without a
// value stays as written. A reference that lies within the value of a reference of the same name
// would never end: it stays as written too.
QString expand(const QString &text, NameCharacter isNameCharacter,
               const std::function<QString(const QString &)> &lookup)
{
    // A value that is being scanned, and where it ends, counted from the end of the text (the text
    // behind a value stays as it is until the scan reaches it).
    struct Insertion
    {
        Variables::Variable *variable;
        qsizetype behind;
    };
    std::vector<Insertion> open;
    Variables variables(lookup);
    QString done;
    PendingText rest(text);
    qsizetype inserted = 0;
    bool replaced = false;
    for (;;) {
        const QStringView view = rest.view();
        const Reference reference = findReference(view, isNameCharacter);
        if (reference.start < 0)
            break;
        const qsizetype start = reference.start, end = reference.end;
        // Values that end before the reference does were scanned to their end, or are cut by it.
        while (!open.empty() && view.size() - open.back().behind < end) {
            open.back().variable->open = false;
            open.pop_back();
        }
        Variables::Variable &variable = variables[reference.name];
        if (variable.open || variable.value.isNull()) {
            done += view.first(end);
            rest.drop(end);
            continue;
        }
        const QString &value = variable.value;
        const qsizetype behind = view.size() - end;
        const qsizetype length = done.size() + start + value.size() + behind;
        QString limit;
        if (value.size() > end - start && length > kMaxExpandedLength)
            limit = QStringLiteral("the text would grow past %1 characters").arg(kMaxExpandedLength);
        else if (inserted + value.size() > kMaxInsertedLength)
            limit = QStringLiteral("its values would insert more than %1 characters").arg(kMaxInsertedLength);
        if (!limit.isNull()) {
            qWarning("Text variables: the expansion of \"%s\" stopped at {%s}: %s; the rest stays as written",
                     qPrintable(text.left(64)), qPrintable(variable.name), qPrintable(limit));
            break;
        }
        done += view.first(start);
        rest.drop(end);
        rest.prepend(value);
        open.push_back({&variable, behind});
        variable.open = true;
        inserted += value.size();
        replaced = true;
    }
    if (!replaced)
        return text;
    done += rest.view();
    return done;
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
    return expand(text, noxIsVariableNameCharacter,
                  [&](const QString &name) { return noxLookupVariable(name, object, walkAncestors); });
}

QString noxExpandConditions(const QString &text, TNoxXmlNode *node, TNoxPluginBase *object, bool walkAncestors)
{
    return expand(text, isConditionNameCharacter, [&](const QString &name) {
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

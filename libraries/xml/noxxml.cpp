#include "xml/noxxml.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTextStream>

#include <expat.h>

namespace {

// Names of the nodes that are not elements, the attribute that marks an element as made for one
// platform, and the platform preferred by path lookups (the configuration files are written for
// the Windows build, so that value stays).
#define NOX_NODE_NAME QStringLiteral("__node__")
#define NOX_DATA_NAME QStringLiteral("__data__")
#define NOX_PLATFORM_ATTRIBUTE QStringLiteral("platform")
#define NOX_PREFERRED_PLATFORM QStringLiteral("win32")

// Input is handed to expat in blocks of this size.
constexpr int kReadBlock = 8192;

// A path step with filters: "name(filters)".
const QRegularExpression &pathStepPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([-_\\w]+)\\(([^)]+)\\)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// One filter term "name=value"; matched from the term's first character.
const QRegularExpression &filterTermPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([-_\\w]+)=(.*)"),
                                            QRegularExpression::UseUnicodePropertiesOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// The text of a UTF-8 chunk from expat; an empty chunk gives an empty, not a null, string.
QString decode(const XML_Char *text, qsizetype length = -1)
{
    if (!text)
        return QString(QLatin1String(""));
    return QString::fromUtf8(text, length);
}

// Characters that XML 1.0 can carry, as code points.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text made safe for XML. In text, "&", "<" and ">" become references, and "\r" too, which the
// parser would otherwise turn into "\n". In attribute values also the double quote and the
// white-space characters that the parser would normalise to spaces. Characters that XML cannot
// carry, not even as references (control characters, U+FFFE, U+FFFF, unpaired surrogates), are
// replaced by U+FFFD.
QString escaped(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        case '"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        case '\t':
            out += attribute ? QLatin1String("&#9;") : QLatin1String("\t");
            break;
        case '\n':
            out += attribute ? QLatin1String("&#10;") : QLatin1String("\n");
            break;
        default:
            out += (c.isSurrogate() || !isXmlChar(c.unicode())) ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return out;
}

// The parse record: expat's user data.
struct ParseState
{
    XML_Parser parser = nullptr;
    TNoxXmlNode *root = nullptr;
    TNoxXmlNode *current = nullptr;
    // The data node that the next character data is appended to.
    TNoxXmlData *pending = nullptr;
    int depth = 0;
    bool tooDeep = false;
    bool refused = false;

    void stop()
    {
        XML_StopParser(parser, XML_FALSE);
    }
    bool stopped() const { return tooDeep || refused; }
};

void XMLCALL startElement(void *user, const XML_Char *tag, const XML_Char **attributes)
{
    auto *state = static_cast<ParseState *>(user);
    if (state->stopped())
        return;
    if (state->depth >= TNoxXmlNode::MaxParseDepth) {
        state->tooDeep = true;
        state->stop();
        return;
    }
    auto *element = new TNoxXmlElement(state->current, decode(tag));
    if (element->parent() != state->current) {
        // Not taken by the current node: nothing can be added below it.
        delete element;
        state->refused = true;
        state->stop();
        return;
    }
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
        element->setAttribute(decode(attributes[i]), decode(attributes[i + 1]));
    state->current = element;
    state->pending = nullptr;
    ++state->depth;
}

void XMLCALL endElement(void *user, const XML_Char *)
{
    auto *state = static_cast<ParseState *>(user);
    if (state->stopped())
        return;
    if (state->current != state->root)
        state->current = state->current->parent();
    state->pending = nullptr;
    --state->depth;
}

void XMLCALL characterData(void *user, const XML_Char *text, int length)
{
    auto *state = static_cast<ParseState *>(user);
    if (state->stopped() || length <= 0)
        return;
    const QString chunk = decode(text, length);
    if (state->pending) {
        state->pending->append(chunk);
        return;
    }
    auto *data = new TNoxXmlData(state->current, chunk);
    if (data->parent() != state->current) {
        delete data;
        state->refused = true;
        state->stop();
        return;
    }
    state->pending = data;
}

// External entities are never fetched: a reference to one stops the parse.
int XMLCALL refuseExternalEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                                 const XML_Char *)
{
    return XML_STATUS_ERROR;
}

void setMessage(QString *message, const QString &text)
{
    if (message)
        *message = text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Filters

TNoxDomFilterList::TNoxDomFilterList(const QString &filters)
{
    const QStringList terms = filters.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &term : terms)
        addTerm(term);
}

TNoxDomFilterList::TNoxDomFilterList(const QStringList &terms)
{
    for (const QString &term : terms)
        if (!term.isEmpty())
            addTerm(term);
}

void TNoxDomFilterList::addTerm(const QString &term)
{
    const QRegularExpressionMatch match =
        filterTermPattern().match(term, 0, QRegularExpression::NormalMatch,
                                  QRegularExpression::AnchorAtOffsetMatchOption);
    if (match.hasMatch())
        fItems.append(TNoxDomFilterItem(match.captured(1), match.captured(2)));
}

bool TNoxDomFilterList::matches(const TNoxXmlNode *node) const
{
    if (fItems.isEmpty())
        return true;
    if (!node)
        return false;
    for (const TNoxDomFilterItem &item : fItems) {
        const QString value = node->attribute(item.name());
        if (value.isEmpty() || value != item.value())
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Plain node

TNoxXmlNode::TNoxXmlNode(TNoxXmlNode *parent)
{
    attach(parent);
}

TNoxXmlNode::~TNoxXmlNode()
{
    if (fParent) {
        const qsizetype pos = fParent->fChildren.indexOf(this);
        if (pos >= 0)
            fParent->removeChildAt(int(pos));
    }
    // Deletes the subtree breadth first, without recursion: every node is cut off from its parent
    // and its children before it is deleted, so its own destructor has nothing left to do.
    QList<TNoxXmlNode *> doomed;
    doomed.swap(fChildren);
    for (qsizetype i = 0; i < doomed.size(); ++i) {
        TNoxXmlNode *node = doomed.at(i);
        node->fParent = nullptr;
        doomed.append(node->fChildren);
        node->fChildren.clear();
    }
    for (TNoxXmlNode *node : doomed)
        delete node;
}

void TNoxXmlNode::attach(TNoxXmlNode *parent)
{
    if (parent)
        parent->appendChild(this);
}

NoxXmlNodeType TNoxXmlNode::nodeType() const
{
    return NoxXmlTypeNode;
}

QString TNoxXmlNode::name() const
{
    return NOX_NODE_NAME;
}

TNoxXmlNode *TNoxXmlNode::findFirst(const QString &name, const TNoxDomFilterList &filters, int start) const
{
    return *TNoxXmlNodeIterator(const_cast<TNoxXmlNode *>(this), name, filters, start);
}

TNoxXmlNode *TNoxXmlNode::find(const QString &name, const TNoxDomFilterList &filters) const
{
    return findFirst(name, filters, 0);
}

QString TNoxXmlNode::attribute(const QString &) const
{
    return QString();
}

int TNoxXmlNode::appendChild(TNoxXmlNode *node)
{
    if (!node || node == this || isNull() || node->isNull())
        return -1;
    // Only a node with children can be one of this node's ancestors; new nodes skip the walk.
    if (!node->fChildren.isEmpty())
        for (const TNoxXmlNode *ancestor = fParent; ancestor; ancestor = ancestor->fParent)
            if (ancestor == node)
                return -1;
    if (node->fParent) {
        const qsizetype pos = node->fParent->fChildren.indexOf(node);
        if (pos >= 0)
            node->fParent->removeChildAt(int(pos));
    }
    node->fParent = this;
    fChildren.append(node);
    return int(fChildren.size()) - 1;
}

void TNoxXmlNode::removeChildAt(int pos)
{
    if (pos < 0 || pos >= fChildren.size())
        return;
    fChildren.takeAt(pos)->fParent = nullptr;
}

QString TNoxXmlNode::text() const
{
    QString out(QLatin1String(""));
    for (const TNoxXmlNode *child : fChildren)
        if (child->nodeType() == NoxXmlTypeData)
            out += child->text();
    return out;
}

TNoxXmlNode *TNoxXmlNode::takeFirst(const QString &name, const TNoxDomFilterList &filters)
{
    TNoxXmlNode *found = find(name, filters);
    if (found->isNull())
        return found;
    removeChildAt(int(fChildren.indexOf(found)));
    return found;
}

bool TNoxXmlNode::write(QTextStream &stream) const
{
    bool ok = true;
    for (const TNoxXmlNode *child : fChildren)
        ok = child->write(stream) && ok;
    return ok && stream.status() == QTextStream::Ok;
}

TNoxXmlNode *TNoxXmlNode::parent() const
{
    return fParent ? fParent : nullNode();
}

TNoxXmlNodeIterator TNoxXmlNode::begin(const QString &name, const TNoxDomFilterList &filters) const
{
    return TNoxXmlNodeIterator(const_cast<TNoxXmlNode *>(this), name, filters, 0);
}

TNoxXmlNodeIterator TNoxXmlNode::end() const
{
    return TNoxXmlNodeIterator();
}

bool TNoxXmlNode::parse(QIODevice *device, QString *errorMessage)
{
    if (isNull() || nodeType() == NoxXmlTypeData) {
        setMessage(errorMessage, QStringLiteral("this node takes no children"));
        return false;
    }
    if (!device || !device->isReadable()) {
        setMessage(errorMessage, QStringLiteral("the input is not open for reading"));
        return false;
    }
    // The encoding given here overrides the one that the document declares.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) {
        setMessage(errorMessage, QStringLiteral("out of memory"));
        return false;
    }
    // No external DTD or parameter entity is ever read; references to external general entities
    // reach refuseExternalEntity and end the parse.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser, refuseExternalEntity);

    ParseState state;
    state.parser = parser;
    state.root = this;
    state.current = this;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, startElement, endElement);
    XML_SetCharacterDataHandler(parser, characterData);

    QByteArray buffer(kReadBlock, Qt::Uninitialized);
    bool wellFormed = true;
    bool readFailed = false;
    while (!device->atEnd()) {
        const qint64 got = device->read(buffer.data(), kReadBlock);
        // A device that claims more input but delivers none has failed; reading on would loop.
        if (got <= 0) {
            readFailed = true;
            break;
        }
        if (XML_Parse(parser, buffer.constData(), int(got), XML_FALSE) != XML_STATUS_OK) {
            wellFormed = false;
            break;
        }
    }
    if (wellFormed && !readFailed && XML_Parse(parser, "", 0, XML_TRUE) != XML_STATUS_OK)
        wellFormed = false;

    if (readFailed) {
        setMessage(errorMessage, QStringLiteral("reading the input failed: %1").arg(device->errorString()));
    } else if (state.tooDeep) {
        setMessage(errorMessage, QStringLiteral("line %1: elements nest deeper than %2 levels")
                                     .arg(XML_GetCurrentLineNumber(parser))
                                     .arg(MaxParseDepth));
    } else if (state.refused) {
        setMessage(errorMessage, QStringLiteral("the node refused a child"));
    } else if (!wellFormed) {
        setMessage(errorMessage, QStringLiteral("line %1, column %2: %3")
                                     .arg(XML_GetCurrentLineNumber(parser))
                                     .arg(XML_GetCurrentColumnNumber(parser) + 1)
                                     .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser)))));
    }
    XML_ParserFree(parser);
    return wellFormed && !readFailed;
}

bool TNoxXmlNode::parse(QTextStream &stream, QString *errorMessage)
{
    if (QIODevice *device = stream.device())
        return parse(device, errorMessage);
    // A stream over a string: its remaining text, as UTF-8.
    QByteArray bytes = stream.readAll().toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return parse(&buffer, errorMessage);
}

bool TNoxXmlNode::save(QTextStream &stream) const
{
    stream.setEncoding(QStringConverter::Utf8);
    stream << QLatin1String("<?xml version='1.0' encoding='utf-8' ?>\n");
    const bool ok = write(stream);
    stream.flush();
    return ok && stream.status() == QTextStream::Ok;
}

TNoxXmlNode *TNoxXmlNode::findPath(const QString &path) const
{
    TNoxXmlNode *current = const_cast<TNoxXmlNode *>(this);
    const QStringList steps = path.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString &step : steps) {
        if (current->isNull())
            break;
        QString name = step;
        TNoxDomFilterList filters;
        const QRegularExpressionMatch match = pathStepPattern().match(step);
        if (match.hasMatch()) {
            name = match.captured(1);
            filters = TNoxDomFilterList(match.captured(2));
        }
        TNoxXmlNode *preferred = nullptr;
        TNoxXmlNode *neutral = nullptr;
        for (TNoxXmlNodeIterator it(current, name, filters); !it.atEnd(); ++it) {
            const QString platform = it->attribute(NOX_PLATFORM_ATTRIBUTE);
            if (platform == NOX_PREFERRED_PLATFORM) {
                preferred = *it;
                break;
            }
            if (platform.isEmpty() && !neutral)
                neutral = *it;
        }
        current = preferred ? preferred : neutral ? neutral : nullNode();
    }
    return current == this ? nullNode() : current;
}

QString TNoxXmlNode::textAt(const QString &path) const
{
    const TNoxXmlNode *node = findPath(path);
    return node->isNull() ? QString() : node->text();
}

TNoxXmlNode *TNoxXmlNode::nullNode()
{
    // Built once and never deleted, so that it outlives every static that may refer to it.
    static TNoxXmlNode *const node = new TNoxXmlNode(nullptr);
    return node;
}

const TNoxDomFilterList &TNoxXmlNode::noFilters()
{
    static const TNoxDomFilterList filters;
    return filters;
}

// ---------------------------------------------------------------------------------------------
// Element

TNoxXmlElement::TNoxXmlElement(TNoxXmlNode *parent, const QString &name) : TNoxXmlNode(NoAttach()), fName(name)
{
    attach(parent);
}

TNoxXmlElement::~TNoxXmlElement() = default;

NoxXmlNodeType TNoxXmlElement::nodeType() const
{
    return NoxXmlTypeElement;
}

QString TNoxXmlElement::name() const
{
    return fName;
}

QString TNoxXmlElement::attribute(const QString &name) const
{
    const auto it = fAttributes.constFind(name);
    return it == fAttributes.constEnd() ? QString() : it.value();
}

int TNoxXmlElement::appendChild(TNoxXmlNode *node)
{
    const int pos = TNoxXmlNode::appendChild(node);
    if (pos >= 0)
        fIndex[node->name()].append(pos);
    return pos;
}

void TNoxXmlElement::removeChildAt(int pos)
{
    if (pos < 0 || pos >= childCount())
        return;
    // Positions behind the removed child move down by one.
    for (auto it = fIndex.begin(); it != fIndex.end();) {
        QList<int> &positions = it.value();
        positions.removeAll(pos);
        for (int &p : positions)
            if (p > pos)
                --p;
        if (positions.isEmpty())
            it = fIndex.erase(it);
        else
            ++it;
    }
    TNoxXmlNode::removeChildAt(pos);
}

QString TNoxXmlElement::text() const
{
    QString out(QLatin1String(""));
    const auto it = fIndex.constFind(NOX_DATA_NAME);
    if (it == fIndex.constEnd())
        return out;
    for (int pos : it.value()) {
        // An element that happens to be called "__data__" shares the entry; it is not text.
        const TNoxXmlNode *child = children().value(pos);
        if (child && child->nodeType() == NoxXmlTypeData)
            out += child->text();
    }
    return out;
}

bool TNoxXmlElement::write(QTextStream &stream) const
{
    if (fName.isEmpty())
        return TNoxXmlNode::write(stream);
    stream << QLatin1Char('<') << fName;
    for (auto it = fAttributes.constBegin(); it != fAttributes.constEnd(); ++it)
        stream << QLatin1Char(' ') << it.key() << QLatin1String("=\"") << escaped(it.value(), true)
               << QLatin1Char('"');
    stream << QLatin1Char('>');
    const bool ok = TNoxXmlNode::write(stream);
    stream << QLatin1String("</") << fName << QLatin1Char('>');
    return ok && stream.status() == QTextStream::Ok;
}

int TNoxXmlElement::childCount(const QString &name) const
{
    if (name.isNull())
        return TNoxXmlNode::childCount();
    const auto it = fIndex.constFind(name);
    return it == fIndex.constEnd() ? 0 : int(it.value().size());
}

void TNoxXmlElement::setAttribute(const QString &name, const QString &value)
{
    fAttributes.insert(name, value);
}

// ---------------------------------------------------------------------------------------------
// Character data

TNoxXmlData::TNoxXmlData(TNoxXmlNode *parent, const QString &text)
    : TNoxXmlNode(NoAttach()), fText(text.isNull() ? QString(QLatin1String("")) : text)
{
    attach(parent);
}

NoxXmlNodeType TNoxXmlData::nodeType() const
{
    return NoxXmlTypeData;
}

QString TNoxXmlData::name() const
{
    return NOX_DATA_NAME;
}

QString TNoxXmlData::text() const
{
    return fText;
}

int TNoxXmlData::appendChild(TNoxXmlNode *)
{
    return -1;
}

bool TNoxXmlData::write(QTextStream &stream) const
{
    stream << escaped(fText, false);
    return stream.status() == QTextStream::Ok;
}

// ---------------------------------------------------------------------------------------------
// Iterator

struct TNoxXmlNodeIterator::Private
{
    QString name;
    TNoxDomFilterList filters;
    bool anyName = true;
    // For an element: the name-index entry that the position counts in.
    QString key;
    TNoxXmlNode *node = nullptr;
    int position = -1;

    TNoxXmlElement *element() const { return dynamic_cast<TNoxXmlElement *>(node); }

    // Places the iterator on the candidate numbered from (before filtering), or at the end.
    void start(int from)
    {
        position = -1;
        key = QString();
        if (!node || from < 0)
            return;
        if (const TNoxXmlElement *e = element()) {
            if (anyName) {
                if (e->fIndex.isEmpty())
                    return;
                key = e->fIndex.firstKey();
            } else {
                if (!e->fIndex.contains(name))
                    return;
                key = name;
            }
        }
        position = from;
        settle();
    }

    // Moves a position that has run past its name's list on to the next name (any name), or to the
    // end. Also copes with an index that changed since the last step.
    void settle()
    {
        if (position < 0)
            return;
        const TNoxXmlElement *e = element();
        if (!e) {
            if (position >= node->fChildren.size())
                position = -1;
            return;
        }
        for (;;) {
            auto it = e->fIndex.lowerBound(key);
            if (it == e->fIndex.constEnd() || it.key() != key) {
                // The entry has gone: any name goes on with the next one.
                if (!anyName || it == e->fIndex.constEnd()) {
                    position = -1;
                    return;
                }
                key = it.key();
                position = 0;
                continue;
            }
            if (position < it.value().size())
                return;
            if (!anyName) {
                position = -1;
                return;
            }
            position -= int(it.value().size());
            ++it;
            if (it == e->fIndex.constEnd()) {
                position = -1;
                return;
            }
            key = it.key();
        }
    }

    TNoxXmlNode *current() const
    {
        if (position < 0 || !node)
            return nullptr;
        const QList<TNoxXmlNode *> &children = node->fChildren;
        if (const TNoxXmlElement *e = element()) {
            const auto it = e->fIndex.constFind(key);
            if (it == e->fIndex.constEnd() || position >= it.value().size())
                return nullptr;
            return children.value(it.value().at(position), nullptr);
        }
        return children.value(position, nullptr);
    }

    void step()
    {
        ++position;
        settle();
    }

    // Filters apply to the children of elements only.
    void skipFiltered()
    {
        if (filters.isEmpty() || !element())
            return;
        while (position >= 0 && !filters.matches(current()))
            step();
    }
};

TNoxXmlNodeIterator::TNoxXmlNodeIterator(TNoxXmlNode *node, const QString &name, const TNoxDomFilterList &filters,
                                         int start)
    : d(new Private)
{
    d->name = name;
    d->anyName = name.isNull();
    d->filters = filters;
    d->node = node;
    d->start(start);
    d->skipFiltered();
}

TNoxXmlNodeIterator::TNoxXmlNodeIterator(const TNoxXmlNodeIterator &other) : d(new Private(*other.d))
{
}

TNoxXmlNodeIterator &TNoxXmlNodeIterator::operator=(const TNoxXmlNodeIterator &other)
{
    if (this != &other)
        *d = *other.d;
    return *this;
}

TNoxXmlNodeIterator::~TNoxXmlNodeIterator()
{
    delete d;
}

void TNoxXmlNodeIterator::setNode(TNoxXmlNode *node)
{
    d->node = node;
    reset(true);
}

void TNoxXmlNodeIterator::reset(bool skip)
{
    d->start(0);
    if (skip)
        d->skipFiltered();
}

void TNoxXmlNodeIterator::setName(const QString &name)
{
    d->name = name;
    d->anyName = name.isNull();
    reset(true);
}

TNoxXmlNode *TNoxXmlNodeIterator::node() const
{
    return d->node;
}

bool TNoxXmlNodeIterator::atEnd() const
{
    return d->current() == nullptr;
}

TNoxXmlNode *TNoxXmlNodeIterator::operator*() const
{
    TNoxXmlNode *node = d->current();
    return node ? node : TNoxXmlNode::nullNode();
}

TNoxXmlElement *TNoxXmlNodeIterator::element() const
{
    return dynamic_cast<TNoxXmlElement *>(d->current());
}

TNoxXmlData *TNoxXmlNodeIterator::data() const
{
    return dynamic_cast<TNoxXmlData *>(d->current());
}

TNoxXmlNodeIterator &TNoxXmlNodeIterator::operator++()
{
    if (d->position >= 0) {
        d->step();
        d->skipFiltered();
    }
    return *this;
}

bool TNoxXmlNodeIterator::operator==(const TNoxXmlNodeIterator &other) const
{
    const bool thisAtEnd = atEnd();
    const bool otherAtEnd = other.atEnd();
    if (thisAtEnd || otherAtEnd)
        return thisAtEnd && otherAtEnd;
    if (d->node != other.d->node || d->position != other.d->position)
        return false;
    if (!d->element())
        return true;
    return d->name == other.d->name && d->name.isNull() == other.d->name.isNull() &&
           d->filters == other.d->filters && d->anyName == other.d->anyName && d->key == other.d->key;
}

namespace {
// The null node, the empty filter list and both patterns exist before the program's main function
// runs, so that no lookup ever builds them concurrently.
[[maybe_unused]] const bool kStaticsBuilt =
    (TNoxXmlNode::nullNode(), TNoxXmlNode::noFilters(), pathStepPattern(), filterTermPattern(), true);
} // namespace

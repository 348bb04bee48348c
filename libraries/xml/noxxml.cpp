#include "xml/noxxml.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTextStream>

#include <optional>

#include <expat.h>

namespace {

// Names of the nodes that are not elements, the attribute that marks an element as made for one
// platform, and the platform preferred by path lookups (the configuration files are written for
// the Windows build, so that value stays).
#define NOX_NODE_NAME QStringLiteral("__node__")
#define NOX_DATA_NAME QStringLiteral("__data__")
#define NOX_PLATFORM_ATTRIBUTE QStringLiteral("platform")
#define NOX_PREFERRED_PLATFORM QStringLiteral("win32")

// Input is handed to expat in blocks of at least this size. Expat scans a token that a block cuts
// off again from its start with the next block, so small blocks make a long token (a large
// attribute value or comment) quadratic: at 8 KiB an 8 MB value took seconds. A block is also never
// shorter than the unfinished token that expat holds, so a token of any length is scanned at most
// about twice over.
constexpr qint64 kReadBlock = 1 << 20;
// Expat takes lengths as int: a block stays well below that, also once decoded to UTF-8.
constexpr qint64 kMaxReadBlock = 1 << 28;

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
    // Why a callback stopped the parse (null while it goes on), and where.
    QString stopReason;
    qint64 stopLine = 0;
    qint64 stopColumn = 0;
    // An encoding that the declaration names, that expat does not know and Qt does.
    QByteArray foreignEncoding;

    void stop(const QString &reason)
    {
        stopReason = reason;
        stopLine = qint64(XML_GetCurrentLineNumber(parser));
        stopColumn = qint64(XML_GetCurrentColumnNumber(parser)) + 1;
        XML_StopParser(parser, XML_FALSE);
    }
    bool stopped() const { return !stopReason.isNull(); }
};

void XMLCALL startElement(void *user, const XML_Char *tag, const XML_Char **attributes)
{
    auto *state = static_cast<ParseState *>(user);
    if (state->stopped())
        return;
    if (state->depth >= TNoxXmlNode::MaxParseDepth) {
        state->stop(QStringLiteral("elements nest deeper than %1 levels").arg(TNoxXmlNode::MaxParseDepth));
        return;
    }
    auto *element = new TNoxXmlElement(state->current, decode(tag));
    if (element->parent() != state->current) {
        // Not taken by the current node: nothing can be added below it.
        delete element;
        state->stop(QStringLiteral("the node refused a child"));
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
        state->stop(QStringLiteral("the node refused a child"));
        return;
    }
    state->pending = data;
}

// External entities are never fetched: a reference to one stops the parse.
int XMLCALL refuseExternalEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *)
{
    return XML_STATUS_ERROR;
}

// Expat asks for an encoding that it does not know itself. It is never given a table: when Qt
// knows the encoding, the parse starts again over text that Qt decodes (ParseRun::feed).
int XMLCALL noteForeignEncoding(void *user, const XML_Char *name, XML_Encoding *)
{
    auto *state = static_cast<ParseState *>(user);
    if (name && QStringDecoder(name).isValid())
        state->foreignEncoding = name;
    return XML_STATUS_ERROR;
}

// Line and column of decoded text, counted as expat counts them: a line ends at "\n", "\r" or
// "\r\n", and a column is one character (a surrogate pair is one).
struct TextPosition
{
    qint64 line = 1;
    qint64 column = 1;
    bool afterCarriageReturn = false;

    void advance(QStringView text)
    {
        for (const QChar c : text) {
            const bool lineFeedOfPair = c == u'\n' && afterCarriageReturn;
            afterCarriageReturn = c == u'\r';
            if (lineFeedOfPair)
                continue;
            if (c == u'\n' || c == u'\r') {
                ++line;
                column = 1;
            } else if (!c.isLowSurrogate()) {
                ++column;
            }
        }
    }
};

// One run of parse(). Expat reads the bytes itself when it knows their encoding (UTF-8, UTF-16,
// ISO-8859-1, US-ASCII). A document that declares an encoding that only Qt knows makes expat stop
// at its declaration; the run then starts again over the same bytes, decodes them here and hands
// expat UTF-8, telling it to take UTF-8 whatever the declaration says.
class ParseRun
{
public:
    // utf8Text: the bytes are UTF-8 whatever the document declares (text that was characters
    // already).
    ParseRun(TNoxXmlNode *root, bool utf8Text)
    {
        fState.root = root;
        fState.current = root;
        start(utf8Text ? "UTF-8" : nullptr);
    }
    ~ParseRun()
    {
        if (fParser)
            XML_ParserFree(fParser);
    }
    ParseRun(const ParseRun &) = delete;
    ParseRun &operator=(const ParseRun &) = delete;

    // False when expat could not be started (out of memory).
    bool isValid() const { return fParser != nullptr; }

    // The bytes that expat holds unparsed: the start of a token that the last block cut off.
    qint64 held() const
    {
        const qint64 parsed = qint64(XML_GetCurrentByteIndex(fParser));
        return parsed < 0 ? 0 : fFedBytes - parsed;
    }

    // Hands the next bytes of the input to expat; false once the parse has failed.
    bool feed(QByteArrayView bytes, bool final)
    {
        if (!fDecoder) {
            const bool first = fFedBytes == 0;
            if (parse(bytes, final))
                return true;
            // The declaration stands at the very start, so only the first block can hold it: that
            // block is all expat has seen, and nothing has been built from it yet.
            if (!first || fState.foreignEncoding.isEmpty() || fState.stopped() ||
                XML_GetErrorCode(fParser) != XML_ERROR_UNKNOWN_ENCODING)
                return false;
            fDecoder.emplace(fState.foreignEncoding.constData(), QStringDecoder::Flag::ConvertInvalidToNull);
            XML_ParserFree(fParser);
            if (!start("UTF-8"))
                return false;
        }
        return feedDecoded(bytes, final);
    }

    // Why the parse failed, and where.
    TNoxXmlParseResult failure() const
    {
        TNoxXmlParseResult result;
        if (!fParser) {
            result.reason = QStringLiteral("out of memory");
        } else if (fState.stopped()) {
            result.line = fState.stopLine;
            result.column = fState.stopColumn;
            result.reason = fState.stopReason;
        } else if (!fDecodeError.isNull()) {
            result.line = fPosition.line;
            result.column = fPosition.column;
            result.reason = fDecodeError;
        } else {
            result.line = qint64(XML_GetCurrentLineNumber(fParser));
            result.column = qint64(XML_GetCurrentColumnNumber(fParser)) + 1;
            result.reason = QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(fParser)));
        }
        return result;
    }

private:
    bool start(const char *encoding)
    {
        fFedBytes = 0;
        fParser = XML_ParserCreate(encoding);
        fState.parser = fParser;
        if (!fParser)
            return false;
        // No external DTD or parameter entity is ever read; references to external general
        // entities reach refuseExternalEntity and end the parse.
        XML_SetParamEntityParsing(fParser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetExternalEntityRefHandler(fParser, refuseExternalEntity);
        XML_SetUnknownEncodingHandler(fParser, noteForeignEncoding, &fState);
        XML_SetUserData(fParser, &fState);
        XML_SetElementHandler(fParser, startElement, endElement);
        XML_SetCharacterDataHandler(fParser, characterData);
        return true;
    }

    bool parse(QByteArrayView bytes, bool final)
    {
        fFedBytes += bytes.size();
        return XML_Parse(fParser, bytes.data(), int(bytes.size()), final ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
    }

    // Decodes the bytes and hands expat the text up to the first character that is not valid in
    // the encoding (the decoder gives it as U+0000, which no XML text may hold either).
    bool feedDecoded(QByteArrayView bytes, bool final)
    {
        const QString text = (*fDecoder)(bytes);
        qsizetype bad = text.indexOf(QChar(0));
        // A character cut off by the end of the input shows once a line feed follows it.
        if (bad < 0 && final && QString((*fDecoder)(QByteArrayView("\n", 1))).startsWith(QChar(0)))
            bad = text.size();
        const QStringView good = bad < 0 ? QStringView(text) : QStringView(text).first(bad);
        if (!parse(good.toUtf8(), final && bad < 0))
            return false;
        fPosition.advance(good);
        if (bad < 0)
            return true;
        fDecodeError = QStringLiteral("not valid %1 text").arg(QString::fromLatin1(fState.foreignEncoding));
        return false;
    }

    ParseState fState;
    XML_Parser fParser = nullptr;
    // Bytes handed to this parser.
    qint64 fFedBytes = 0;
    // Set while Qt decodes the input; fPosition is then where the decoded text handed to expat
    // ends.
    std::optional<QStringDecoder> fDecoder;
    TextPosition fPosition;
    QString fDecodeError;
};

// Reads the device in blocks and parses them below root.
TNoxXmlParseResult parseDevice(TNoxXmlNode *root, QIODevice *device, bool utf8Text)
{
    TNoxXmlParseResult result;
    if (root->isNull() || root->nodeType() == NoxXmlTypeData) {
        result.reason = QStringLiteral("this node takes no children");
        return result;
    }
    if (!device || !device->isReadable()) {
        result.reason = QStringLiteral("the input is not open for reading");
        return result;
    }
    ParseRun run(root, utf8Text);
    if (!run.isValid())
        return run.failure();

    QByteArray buffer;
    bool readFailed = false;
    bool wellFormed = true;
    while (wellFormed && !readFailed && !device->atEnd()) {
        const qint64 block = qBound(kReadBlock, run.held(), kMaxReadBlock);
        if (buffer.size() < block)
            buffer.resize(block);
        // Short reads are joined, so that every block but the last is full.
        qint64 got = 0;
        while (got < block && !device->atEnd()) {
            const qint64 read = device->read(buffer.data() + got, block - got);
            // A device that claims more input but delivers none has failed; reading on would loop.
            if (read <= 0) {
                readFailed = true;
                break;
            }
            got += read;
        }
        wellFormed = run.feed(QByteArrayView(buffer.constData(), got), false);
    }
    if (wellFormed && !readFailed)
        wellFormed = run.feed(QByteArrayView(), true);

    if (!wellFormed)
        return run.failure();
    if (readFailed) {
        result.reason = QStringLiteral("reading the input failed: %1").arg(device->errorString());
        return result;
    }
    result.ok = true;
    return result;
}

// Hands the result's message to a caller who asked for one.
TNoxXmlParseResult reported(const TNoxXmlParseResult &result, QString *message)
{
    if (message)
        *message = result.message();
    return result;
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
    const QRegularExpressionMatch match = filterTermPattern().match(term, 0, QRegularExpression::NormalMatch,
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

QString TNoxXmlParseResult::message() const
{
    if (ok)
        return QString();
    if (line <= 0)
        return reason;
    return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(reason);
}

TNoxXmlParseResult TNoxXmlNode::parse(QIODevice *device, QString *errorMessage)
{
    return reported(parseDevice(this, device, false), errorMessage);
}

TNoxXmlParseResult TNoxXmlNode::parse(QTextStream &stream, QString *errorMessage)
{
    if (QIODevice *device = stream.device())
        return reported(parseDevice(this, device, false), errorMessage);
    // A stream over a string: its remaining text, which is characters already.
    QByteArray bytes = stream.readAll().toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return reported(parseDevice(this, &buffer, true), errorMessage);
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
        stream << QLatin1Char(' ') << it.key() << QLatin1String("=\"") << escaped(it.value(), true) << QLatin1Char('"');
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

TNoxXmlNodeIterator::TNoxXmlNodeIterator(const TNoxXmlNodeIterator &other) : d(new Private(*other.d)) {}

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
    return d->name == other.d->name && d->name.isNull() == other.d->name.isNull() && d->filters == other.d->filters &&
           d->anyName == other.d->anyName && d->key == other.d->key;
}

namespace {
// The null node, the empty filter list and both patterns exist before the program's main function
// runs, so that no lookup ever builds them concurrently.
[[maybe_unused]] const bool kStaticsBuilt =
    (TNoxXmlNode::nullNode(), TNoxXmlNode::noFilters(), pathStepPattern(), filterTermPattern(), true);
} // namespace

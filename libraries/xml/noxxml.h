// A small XML document model: documents are parsed with expat into a tree of plain nodes, elements
// and character data; lookups go by child name, by attribute filters written as text
// ("name=value;kind=x") and by dotted paths that prefer elements made for the "win32" platform.
// A single static null node stands for a failed lookup, so lookups never return a null pointer.
//
// Ownership: a node owns its children. Deleting a node deletes its whole subtree (without
// recursion, so deep trees are safe); deleting a child that is still attached first takes it out
// of its parent. takeFirst() detaches a child and hands it to the caller, who then owns it: that is
// how a document element outlives the parse root it was read into. A node whose parent refuses it
// (the null node, or a node inside the new child itself) stays a root owned by its creator.
// The shared null node is never deleted.
#ifndef XML_NOXXML_H
#define XML_NOXXML_H

#include "xml/noxxmlexport.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QIODevice;
class QTextStream;
class TNoxXmlNode;
class TNoxXmlNodeIterator;

// What TNoxXmlNode::parse() found. A parse has failed unless ok is true: test the result before
// relying on the tree, which then holds only what was read before the failure. The result converts
// to bool in conditions only; where a bool is kept, keep ok.
//
//     TNoxXmlElement root(nullptr, QString());
//     const TNoxXmlParseResult parsed = root.parse(&file);
//     if (!parsed)
//         report(file.fileName() + QStringLiteral(": ") + parsed.message());
//         // "setup.xml: line 12, column 5: mismatched tag"
//
// line and column say where the document stopped being acceptable: the offending character,
// counted from 1 in characters (not bytes) of the text, whatever its encoding. Both are 0 when
// the failure has no place in the text: the device could not be read, or this node takes no
// children.
struct NOX_XML_EXPORT TNoxXmlParseResult
{
    bool ok = false;
    qint64 line = 0;
    qint64 column = 0;
    // Why the parse failed, in English (expat's own description, or ours); empty when ok.
    QString reason;

    explicit operator bool() const { return ok; }
    // "line 12, column 5: mismatched tag"; the reason alone when there is no place; empty when ok.
    QString message() const;
};

// The value of TNoxXmlNode::nodeType().
enum NoxXmlNodeType {
    NoxXmlTypeNode = 1,    // plain node: a document root or the null node
    NoxXmlTypeElement = 2, // TNoxXmlElement
    NoxXmlTypeData = 3     // TNoxXmlData, character data
};

// One attribute test: the attribute called name must be present, not empty, and equal to value.
class NOX_XML_EXPORT TNoxDomFilterItem
{
public:
    TNoxDomFilterItem(const QString &name, const QString &value) : fName(name), fValue(value) {}

    QString name() const { return fName; }
    QString value() const { return fValue; }

    bool operator==(const TNoxDomFilterItem &other) const { return fName == other.fName && fValue == other.fValue; }
    bool operator!=(const TNoxDomFilterItem &other) const { return !(*this == other); }

private:
    QString fName;
    QString fValue;
};

// An ordered list of attribute tests, all of which must pass. The text form is a list of terms
// "name=value" separated by ";": empty terms, and terms that do not start with a name made of
// letters, digits, "-" and "_" followed by "=", are dropped; the value is everything after the
// first "=".
class NOX_XML_EXPORT TNoxDomFilterList
{
public:
    TNoxDomFilterList() = default;
    // Parses a filter string; implicit so that a filter text can be passed where a list is wanted.
    TNoxDomFilterList(const QString &filters);
    // Parses each term as one term of a filter string.
    explicit TNoxDomFilterList(const QStringList &terms);

    int count() const { return int(fItems.size()); }
    bool isEmpty() const { return fItems.isEmpty(); }
    const TNoxDomFilterItem &at(int i) const { return fItems.at(i); }
    void append(const TNoxDomFilterItem &item) { fItems.append(item); }
    void clear() { fItems.clear(); }
    QList<TNoxDomFilterItem>::const_iterator begin() const { return fItems.cbegin(); }
    QList<TNoxDomFilterItem>::const_iterator end() const { return fItems.cend(); }

    // True when every item passes: the node's attribute of the item's name is not empty and equals
    // the value (case-sensitive). The empty list passes every node; a non-empty list fails nodes
    // without attributes (plain and data nodes) and the null pointer.
    bool matches(const TNoxXmlNode *node) const;

    // Same items, pairwise in order.
    bool operator==(const TNoxDomFilterList &other) const { return fItems == other.fItems; }
    bool operator!=(const TNoxDomFilterList &other) const { return !(*this == other); }

private:
    void addTerm(const QString &term);

    QList<TNoxDomFilterItem> fItems;
};

class NOX_XML_EXPORT TNoxXmlNode
{
public:
    // Attaches the new node to parent (when not 0) through parent->appendChild().
    explicit TNoxXmlNode(TNoxXmlNode *parent = nullptr);
    virtual ~TNoxXmlNode();

    TNoxXmlNode(const TNoxXmlNode &) = delete;
    TNoxXmlNode &operator=(const TNoxXmlNode &) = delete;

    virtual NoxXmlNodeType nodeType() const;
    // "__node__" for a plain node.
    virtual QString name() const;

    // The first child with that name (a null name: any name) that passes the filters, counting
    // from the start-th child of that name; the null node when there is none. Names and filters
    // apply to the children of elements only: a plain node yields its children in document order.
    virtual TNoxXmlNode *findFirst(const QString &name, const TNoxDomFilterList &filters, int start) const;
    virtual TNoxXmlNode *find(const QString &name = QString(), const TNoxDomFilterList &filters = noFilters()) const;
    // The attribute's value; a null string when absent (plain nodes have none).
    virtual QString attribute(const QString &name) const;
    // Makes node the last child and this node its owner; returns its position among the children,
    // or -1 when refused: a 0 node, the null node on either side, this node itself or one of its
    // ancestors. A node attached elsewhere is first taken out of its old parent. On refusal
    // nothing changes and the caller keeps ownership.
    virtual int appendChild(TNoxXmlNode *node);
    // The texts of the character-data children, joined in document order; empty (never null) when
    // there are none.
    virtual QString text() const;
    // Like find(); the found child is taken out of this node and handed to the caller, who owns it
    // from then on (its parent() is the null node). The null node when nothing is found.
    virtual TNoxXmlNode *takeFirst(const QString &name = QString(), const TNoxDomFilterList &filters = noFilters());
    // Writes the node as XML text; a plain node writes its children in document order.
    virtual bool write(QTextStream &stream) const;

    // The parent, or the null node for a root.
    TNoxXmlNode *parent() const;
    int childCount() const { return int(fChildren.size()); }
    // The children in document order.
    const QList<TNoxXmlNode *> &children() const { return fChildren; }

    // Iteration over the matching children (see TNoxXmlNodeIterator); with the default arguments a
    // node can be walked with a range-based for loop.
    TNoxXmlNodeIterator begin(const QString &name = QString(), const TNoxDomFilterList &filters = noFilters()) const;
    TNoxXmlNodeIterator end() const;

    // Parses XML from an open, readable device and adds what it reads below this node.
    //
    // Encoding: the text is decoded as the document says, as XML prescribes: a byte-order mark
    // (UTF-8, UTF-16) first, else the encoding named by the XML declaration, else UTF-8. Expat
    // itself reads UTF-8, UTF-16, ISO-8859-1 and US-ASCII; any other encoding that Qt's text codecs
    // know (windows-1252, Shift_JIS, ...) is decoded by them. An encoding that nobody knows, or
    // bytes that are not valid in the document's encoding, make the parse fail at their place.
    //
    // Safety: external entities and external DTDs are never loaded (a reference to an external
    // entity makes the parse fail), entity expansion is bounded by expat's amplification limit,
    // and elements may nest at most MaxParseDepth deep below this node. The input is read in
    // blocks of 1 MiB or more; a device that claims more input but delivers nothing has failed.
    //
    // The result tells whether the whole input was read and was well-formed, and when not, where
    // and why it stopped (TNoxXmlParseResult); errorMessage, when given, receives its message().
    // On failure the tree keeps what was built before the failure. The null node and data nodes
    // parse nothing.
    TNoxXmlParseResult parse(QIODevice *device, QString *errorMessage = nullptr);
    // Parses the stream's device as above (text that the stream has already buffered is not
    // seen). A stream over a string is parsed from its remaining text, which is characters
    // already: a declared encoding does not apply to it.
    TNoxXmlParseResult parse(QTextStream &stream, QString *errorMessage = nullptr);
    // Writes "<?xml version='1.0' encoding='utf-8' ?>\n" and then the node in UTF-8. Text and
    // attribute values are escaped so that parsing the output gives back the same texts;
    // characters that XML cannot carry at all are written as U+FFFD.
    bool save(QTextStream &stream) const;

    // The node at a dotted path of child names below this node, or the null node. A step may carry
    // filters in parentheses, "component(name=a;kind=b)". Among the matching children of a step
    // one whose attribute "platform" is "win32" is taken first, else the first without (or with an
    // empty) "platform"; children made for other platforms are passed over. An empty path, or one
    // of dots only, gives the null node.
    TNoxXmlNode *findPath(const QString &path) const;
    // The text() of the node at the path; a null string when there is none.
    QString textAt(const QString &path) const;

    bool isNull() const { return this == nullNode(); }
    bool isValid() const { return !isNull(); }

    // The shared node that marks a failed lookup. It has no parent, refuses children and is never
    // deleted.
    static TNoxXmlNode *nullNode();
    // The empty filter list, the default filters of every lookup.
    static const TNoxDomFilterList &noFilters();

    // Deepest element nesting that parse() accepts below the node it parses into.
    static constexpr int MaxParseDepth = 1024;

protected:
    // Constructor for subclasses, which attach themselves (attach()) once their own fields are set,
    // so that the parent's appendChild() sees the finished node (its name in particular).
    struct NoAttach
    {};
    explicit TNoxXmlNode(NoAttach) {}
    void attach(TNoxXmlNode *parent);

    // Takes the child at pos out of the list and makes it a root; subclasses keep their indexes in
    // step.
    virtual void removeChildAt(int pos);

private:
    friend class TNoxXmlNodeIterator;

    TNoxXmlNode *fParent = nullptr;
    QList<TNoxXmlNode *> fChildren;
};

class NOX_XML_EXPORT TNoxXmlElement : public TNoxXmlNode
{
public:
    // A null name makes an unnamed element (a parse root), which writes only its children.
    TNoxXmlElement(TNoxXmlNode *parent, const QString &name);
    ~TNoxXmlElement() override;

    NoxXmlNodeType nodeType() const override;
    // The tag name.
    QString name() const override;
    QString attribute(const QString &name) const override;
    // Also records the child's position under its name() in the name index.
    int appendChild(TNoxXmlNode *node) override;
    // The texts of the children of kind data, joined in document order.
    QString text() const override;
    // <name attributes>children</name>, attributes in name order; only the children when the
    // element has no name.
    bool write(QTextStream &stream) const override;

    // The number of children of that name, or of all children when the name is a null string.
    virtual int childCount(const QString &name) const;
    using TNoxXmlNode::childCount;

    // Sets (or replaces) an attribute.
    void setAttribute(const QString &name, const QString &value);
    // The attributes, sorted by name.
    const QMap<QString, QString> &attributes() const { return fAttributes; }

protected:
    void removeChildAt(int pos) override;

private:
    friend class TNoxXmlNodeIterator;

    QMap<QString, QString> fAttributes;
    // Child name -> positions of the children of that name, ascending; data under "__data__".
    QMap<QString, QList<int>> fIndex;
    QString fName;
};

class NOX_XML_EXPORT TNoxXmlData : public TNoxXmlNode
{
public:
    TNoxXmlData(TNoxXmlNode *parent, const QString &text);

    NoxXmlNodeType nodeType() const override;
    // "__data__".
    QString name() const override;
    QString text() const override;
    // Character data holds no children: refuses every node.
    int appendChild(TNoxXmlNode *node) override;
    // Writes the text, escaped.
    bool write(QTextStream &stream) const override;

    void append(const QString &text) { fText += text; }

private:
    QString fText;
};

// Walks the children of a node that match a name (a null name: any name) and filters. Children of
// a plain node come in document order, whatever the name and filters. Children of an element come
// from its name index: those of one name in document order; with any name grouped by name, the
// names in character-code order ("__data__" among them). Dereferencing at the end gives the null
// node. The iterator does not keep the node alive; it stays safe (but may skip or repeat) when the
// node's children change underneath it.
class NOX_XML_EXPORT TNoxXmlNodeIterator
{
public:
    // Starts at the start-th candidate (before filtering) and moves on to the first one that passes
    // the filters. A 0 node, or a negative start, gives the end iterator.
    explicit TNoxXmlNodeIterator(TNoxXmlNode *node = nullptr, const QString &name = QString(),
                                 const TNoxDomFilterList &filters = TNoxXmlNode::noFilters(), int start = 0);
    TNoxXmlNodeIterator(const TNoxXmlNodeIterator &other);
    TNoxXmlNodeIterator &operator=(const TNoxXmlNodeIterator &other);
    virtual ~TNoxXmlNodeIterator();

    // Iterates the children of another node, from the first match.
    virtual void setNode(TNoxXmlNode *node);
    // Restarts at the first candidate; with skip, moves on to the first that passes the filters.
    virtual void reset(bool skip = true);

    // A new name, then reset(true).
    void setName(const QString &name);
    // The node whose children are iterated.
    TNoxXmlNode *node() const;

    bool atEnd() const;
    // The current child, or the null node at the end.
    TNoxXmlNode *operator*() const;
    TNoxXmlNode *operator->() const { return **this; }
    // The current child when it is an element (or data node), else 0.
    TNoxXmlElement *element() const;
    TNoxXmlData *data() const;

    TNoxXmlNodeIterator &operator++();
    // Equal when both are at the end, or when they stand at the same place of the same walk.
    bool operator==(const TNoxXmlNodeIterator &other) const;
    bool operator!=(const TNoxXmlNodeIterator &other) const { return !(*this == other); }

private:
    struct Private;
    Private *d;
};

#endif

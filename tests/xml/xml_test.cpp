// The XML document model: parsing into elements and character data, lookups by name, filters and
// dotted paths with the platform preference, iteration order, taking children out, ownership,
// saving with escaping, and hostile input (entity bombs, external entities, failing devices, deep
// nesting).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/qstringprinter.h"
#include "xml/noxxml.h"

namespace {

// Expanded from the NOX_XML_FIXTURES macro; every fixture used below is this directory, a slash
// and a file name, such as setup.xml, secret.txt or evil.dtd.
const QString kFixtures = QStringLiteral(NOX_XML_FIXTURES);

// Parses bytes into a fresh plain root.
struct Parsed
{
    // A plain node serves as the parse root, so the document element becomes its child, which
    // document() reaches with an argument-free find().
    TNoxXmlNode root;
    // Keeps the line, column and reason of a failure, so tests can check where the parser stopped
    // as well as whether it succeeded.
    TNoxXmlParseResult result;
    bool ok = false;
    // Filled by parse with the "line L, column C: reason" text, or with the bare reason when the
    // failure has no place.
    QString message;

    explicit Parsed(const QByteArray &xml)
    {
        // QBuffer needs a non-const QByteArray pointer, so the caller's const bytes are copied.
        // The copy and the buffer die with the constructor, so the parse has to read everything
        // within this call.
        QByteArray bytes = xml;
        QBuffer buffer(&bytes);
        // The buffer is opened before parsing: an unopened buffer makes parse fail with no line or
        // column, as the closed buffer in FailuresSayWhereAndWhy shows.
        buffer.open(QIODevice::ReadOnly);
        result = root.parse(&buffer, &message);
        // Mirrors the flag in result so tests can write doc.ok; result itself also converts to
        // bool, as EXPECT_FALSE(doc.result) uses.
        ok = result.ok;
    }
    // Tests call through this even after a failed parse, which relies on find giving the null
    // node, not nullptr, when there is no child.
    TNoxXmlNode *document() const { return root.find(); }
};

// The texts of the nodes that an iteration yields, or of their children at a path.
QStringList texts(TNoxXmlNodeIterator it, const QString &path = QString())
{
    QStringList out;
    for (; !it.atEnd(); ++it)
        out << (path.isNull() ? it->text() : it->textAt(path));
    return out;
}

// An iteration with any name must yield every child exactly once, grouped by name in
// character-code order, each group in document order: that holds only while the name index points
// at the right positions.
void expectIndexInStep(const TNoxXmlElement *element)
{
    // Copies the children in document order; stable_sort then groups them by name and keeps
    // document order inside each group. QString compares UTF-16 code units, so "__data__"
    // (underscore is 0x5F) sorts after upper-case names but before lower-case ones.
    std::vector<TNoxXmlNode *> expected(element->children().begin(), element->children().end());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const TNoxXmlNode *a, const TNoxXmlNode *b) { return a->name() < b->name(); });
    std::vector<TNoxXmlNode *> walked;
    // Range-for over the element uses begin() and end() with no name, which is the any-name walk
    // under test.
    for (TNoxXmlNode *node : *element)
        walked.push_back(node);
    // Comparing the pointer vectors catches a child that is missing, repeated or out of place, any
    // of which a stale name index would cause.
    EXPECT_EQ(walked, expected);
    // Parent links are kept apart from the index, so each child's back pointer is checked as well.
    for (TNoxXmlNode *child : element->children())
        EXPECT_EQ(child->parent(), element);
}

// The configuration sample, read into an unnamed element whose "setup" child is taken out, the way
// the setup manager reads its file.
class SetupFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile file(kFixtures + QStringLiteral("/setup.xml"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        TNoxXmlElement root(nullptr, QString());
        QString message;
        // A fatal assertion in SetUp keeps the test body from running; TearDown still runs, and
        // deleting the still-null setup pointer does nothing.
        ASSERT_TRUE(root.parse(&file, &message)) << message.toStdString();
        // The take has to happen before SetUp returns, because the stack root frees the children
        // it still holds when it is destroyed. takeFirst returns the null node, not nullptr, when
        // no child matches, hence the validity check.
        TNoxXmlNode *taken = root.takeFirst(QStringLiteral("setup"));
        ASSERT_TRUE(taken->isValid());
        // A taken node reports the shared null node as its parent rather than nullptr.
        EXPECT_TRUE(taken->parent()->isNull());
        // With no child left, destroying the root at the end of SetUp frees nothing the tests use.
        EXPECT_EQ(root.childCount(), 0);
        // takeFirst hands back a base pointer; the cast yields nullptr unless the taken node is an
        // element.
        setup = dynamic_cast<TNoxXmlElement *>(taken);
        ASSERT_NE(setup, nullptr);
        // The parse root goes out of scope here; the taken element lives on.
    }
    // The fixture owns the taken element from SetUp on and frees it after each test.
    void TearDown() override { delete setup; }

    // Yields nullptr whenever the path ends at no element. Tests that go on to dereference the
    // result guard it with ASSERT_NE.
    TNoxXmlElement *element(const QString &path) const { return dynamic_cast<TNoxXmlElement *>(setup->findPath(path)); }

    TNoxXmlElement *setup = nullptr;
};

TEST_F(SetupFileTest, CharacterDataBecomesTextNodes)
{
    EXPECT_EQ(setup->attribute(QStringLiteral("version")), QStringLiteral("2"));
    // textAt returns the joined character data of the child the path finds.
    EXPECT_EQ(setup->textAt(QStringLiteral("title")), QStringLiteral("Kavix Tools & Extras"));
    // A CDATA section continues the character data around it.
    EXPECT_EQ(setup->textAt(QStringLiteral("greeting")), QStringLiteral(u"Grüße, 世界 <raw> & more"));
    // A single child shows that the CDATA section was merged into the surrounding data node, not
    // stored as a node of its own.
    EXPECT_EQ(element(QStringLiteral("greeting"))->childCount(), 1);

    // Text on both sides of a comment is one data node; around an element, two.
    TNoxXmlElement *mixed = element(QStringLiteral("mixed"));
    // The comment leaves no node behind, so the element holds exactly one data child.
    EXPECT_EQ(mixed->childCount(), 1);
    EXPECT_EQ(mixed->text(), QStringLiteral("xy"));
    TNoxXmlElement *split = element(QStringLiteral("split"));
    // Two data nodes and the element between them make three children. Data nodes all carry the
    // reserved name "__data__", which is how childCount selects them.
    EXPECT_EQ(split->childCount(), 3);
    EXPECT_EQ(split->childCount(QStringLiteral("__data__")), 2);
    // text() joins both data nodes and skips the element between them.
    EXPECT_EQ(split->text(), QStringLiteral("xy"));

    // The white space between elements is data of their parent.
    EXPECT_TRUE(setup->text().trimmed().isEmpty());
    // Taken together, the two checks show that the white space is present but holds nothing else.
    EXPECT_FALSE(setup->text().isEmpty());
}

TEST_F(SetupFileTest, NullAndEmptyStayDistinct)
{
    TNoxXmlElement *attrs = element(QStringLiteral("attrs"));
    ASSERT_NE(attrs, nullptr);
    // A present but empty attribute yields an empty, non-null string and an absent one a null
    // string, so callers can tell "set to nothing" from "not set".
    EXPECT_TRUE(attrs->attribute(QStringLiteral("blank")).isEmpty());
    EXPECT_FALSE(attrs->attribute(QStringLiteral("blank")).isNull());
    EXPECT_TRUE(attrs->attribute(QStringLiteral("absent")).isNull());

    // An empty element found by path gives an empty, non-null text, while a path that finds
    // nothing gives a null one.
    const QString empty = setup->textAt(QStringLiteral("empty"));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(setup->textAt(QStringLiteral("absent")).isNull());

    // The shared null node answers text and attribute queries, so the results of failed lookups
    // can be queried without a check.
    EXPECT_TRUE(TNoxXmlNode::nullNode()->text().isEmpty());
    EXPECT_TRUE(TNoxXmlNode::nullNode()->attribute(QStringLiteral("platform")).isNull());
}

TEST_F(SetupFileTest, PathLookup)
{
    struct Case
    {
        const char *path;
        const char *text; // nullptr: nothing found
    };
    // Each case pairs a dotted path with the text expected at its end. Leading, trailing and
    // doubled dots add no step, so "..title.." reaches title, while "" and "..." hold no step and
    // find nothing.
    const Case cases[] = {
        {"title", "Kavix Tools & Extras"},
        {"..title..", "Kavix Tools & Extras"},
        {"", nullptr},
        {"...", nullptr},
        {"absent", nullptr},
        {"title.absent", nullptr},
        // The platform preference: win32 first, then no platform; other platforms never.
        {"os", "windows"},
        {"shell", "any"},
        {"editor", nullptr},
        // Filters in a step.
        {"component(name=a;kind=b).param", "ab"},
        {"component(name=a).param", "ac"},
        {"component(kind=b).param", "bb"},
        {"component(name=a;kind=b)..param", "ab"},
        {"component(name=z).param", nullptr},
        {"locale(name=en).welcome", "Welcome"},
        {"locale(name=de).welcome", "Willkommen"},
        // An empty value never matches; a term with a leading space is dropped, leaving no filter.
        {"component(name=).param", nullptr},
        {"component( name=a).param", "bb"},
        // Names are matched exactly.
        {"Title", nullptr},
    };
    // findPath can end at a different element than plain iteration does. For component(kind=b) it
    // returns the one whose param is bb, while the iteration in FiltersSelectAmongChildren lists
    // ab first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        TNoxXmlNode *found = setup->findPath(path);
        EXPECT_EQ(found->isNull(), c.text == nullptr);
        // QString equality treats null and empty strings as equal, so this line checks only the
        // text. The isNull check above is what separates a miss from an empty result.
        EXPECT_EQ(setup->textAt(path), c.text ? QString::fromUtf8(c.text) : QString());
    }
    // Path lookup on the null node stays on the null node, so a chain of lookups after a failed
    // step never dereferences nullptr.
    EXPECT_TRUE(TNoxXmlNode::nullNode()->findPath(QStringLiteral("title"))->isNull());
}

TEST_F(SetupFileTest, IterationGroupsByNameInDocumentOrder)
{
    TNoxXmlElement *order = element(QStringLiteral("order"));
    ASSERT_NE(order, nullptr);
    // The any-name walk yields the a child (text 2) before both b children, and the b group keeps
    // document order: 1, then 3.
    EXPECT_EQ(texts(order->begin()), QStringList({"2", "1", "3"}));
    EXPECT_EQ(texts(order->begin(QStringLiteral("b"))), QStringList({"1", "3"}));
    EXPECT_EQ(order->begin(QStringLiteral("c")), order->end());

    QStringList walked;
    for (TNoxXmlNode *child : *order)
        walked << child->name();
    // order holds no character data, so the any-name walk is exactly its three elements.
    EXPECT_EQ(walked, QStringList({"a", "b", "b"}));

    // The start counts candidates of the name, before filtering.
    struct Case
    {
        const char *name; // nullptr: any name
        int start;
        const char *text; // nullptr: the null node
    };
    // Worked: with name b, start 1 skips the first b and returns 3, and start 2 runs past both.
    // With any name, start counts in the grouped order a, b, b, so 0 gives 2 and 2 gives the
    // second b, 3. A negative start finds nothing.
    const Case cases[] = {
        {"b", 0, "1"},     {"b", 1, "3"},     {"b", 2, nullptr},     {"b", -1, nullptr},
        {nullptr, 0, "2"}, {nullptr, 2, "3"}, {nullptr, 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "<any>") << " from " << c.start);
        TNoxXmlNode *found =
            order->findFirst(c.name ? QString::fromUtf8(c.name) : QString(), TNoxXmlNode::noFilters(), c.start);
        EXPECT_EQ(found->isNull(), c.text == nullptr);
        if (c.text) {
            EXPECT_EQ(found->text(), QString::fromUtf8(c.text));
        }
    }
}

TEST_F(SetupFileTest, FiltersSelectAmongChildren)
{
    const QString param = QStringLiteral("param");
    // A filter narrows the walk to children whose attributes match; textAt then reads each match's
    // param child in document order, giving ab and then bb.
    EXPECT_EQ(texts(setup->begin(QStringLiteral("component"), QStringLiteral("kind=b")), param),
              QStringList({"ab", "bb"}));
    // Every term in a filter list has to match, so name=a together with kind=c leaves one
    // component.
    EXPECT_EQ(texts(setup->begin(QStringLiteral("component"), QStringLiteral("name=a;kind=c")), param),
              QStringList({"ac"}));
    // find takes the first child that matches both the name and the filters; the filter text is
    // built with arg like any other string.
    EXPECT_EQ(setup->find(QStringLiteral("locale"), QStringLiteral("name=%1").arg("de"))->textAt("welcome"),
              QStringLiteral("Willkommen"));
    // With any name, data children fail every non-empty filter.
    EXPECT_EQ(texts(setup->begin(QString(), QStringLiteral("name=b")), param), QStringList({"bb"}));
    // Attribute values are compared exactly, so an upper-case A matches nothing and begin equals
    // end.
    EXPECT_EQ(setup->begin(QStringLiteral("component"), QStringLiteral("name=A")), setup->end());
}

TEST_F(SetupFileTest, IteratorCanBeRetargeted)
{
    TNoxXmlElement *order = element(QStringLiteral("order"));
    TNoxXmlNodeIterator it = order->begin(QStringLiteral("b"));
    ++it;
    EXPECT_EQ(it->text(), QStringLiteral("3"));
    // reset returns to the first node of the same walk: the first b, text 1.
    it.reset();
    EXPECT_EQ(it->text(), QStringLiteral("1"));
    // Changing the name restarts the walk at the first child with the new name, so only the a
    // child is left to yield.
    it.setName(QStringLiteral("a"));
    EXPECT_EQ(texts(it), QStringList({"2"}));

    it.setName(QStringLiteral("welcome"));
    // setNode moves the walk onto the locale element that find returns. node() reports that
    // element, and the walk over its welcome children yields Willkommen.
    it.setNode(setup->find(QStringLiteral("locale")));
    EXPECT_EQ(it.node()->attribute(QStringLiteral("name")), QStringLiteral("de"));
    EXPECT_EQ(it->text(), QStringLiteral("Willkommen"));

    // Kinds of the current node.
    TNoxXmlNodeIterator inSplit = element(QStringLiteral("split"))->begin();
    EXPECT_NE(inSplit.data(), nullptr); // "__data__" sorts before "b"
    // The current node is character data, so element() is nullptr; data() and element() each give
    // a pointer only for their own kind.
    EXPECT_EQ(inSplit.element(), nullptr);
    // Two steps pass both data nodes and reach the element, which sorts after them.
    ++inSplit;
    ++inSplit;
    EXPECT_NE(inSplit.element(), nullptr);
    // A third step runs past the end, where dereferencing gives the null node rather than nullptr,
    // and element() is nullptr again.
    ++inSplit;
    EXPECT_TRUE((*inSplit)->isNull());
    EXPECT_EQ(inSplit.element(), nullptr);
}

TEST_F(SetupFileTest, IteratorEquality)
{
    TNoxXmlElement *order = element(QStringLiteral("order"));
    const TNoxXmlNodeIterator first = order->begin(QStringLiteral("b"));
    TNoxXmlNodeIterator moved = order->begin(QStringLiteral("b"));
    // Two iterators over the same walk at the same position compare equal.
    EXPECT_EQ(first, moved);
    ++moved;
    EXPECT_NE(first, moved);
    // Same current node, different walk.
    EXPECT_NE(order->begin(QStringLiteral("b")), order->begin(QStringLiteral("b"), QStringLiteral("x=1")));
    // The any-name walk also starts at the a child, yet it differs from the walk named a, because
    // the name is part of the comparison.
    EXPECT_NE(order->begin(), order->begin(QStringLiteral("a")));
    // Every end is the same.
    ++moved;
    // A second step runs past both b children, and the end reached compares equal to the end of
    // another element's walk.
    EXPECT_EQ(moved, setup->end());
    // A default-constructed iterator equals an exhausted one, here a walk over a name with no
    // children.
    EXPECT_EQ(TNoxXmlNodeIterator(), setup->begin(QStringLiteral("absent")));
}

TEST(XmlFilter, ParsesFilterText)
{
    using Items = std::vector<std::pair<QString, QString>>;
    struct Case
    {
        QString text;
        Items items;
    };
    // Worked from the cases: the text splits at each semicolon. Empty terms, terms without '=',
    // and terms with an empty name or a leading space are dropped. The first '=' separates name
    // from value, so "name=a=b" keeps the value "a=b", and spaces inside a value remain.
    const Case cases[] = {
        {"name=a", {{"name", "a"}}},
        {"name=a;kind=b", {{"name", "a"}, {"kind", "b"}}},
        {";;name=a;;", {{"name", "a"}}},
        {" name=a;kind=b", {{"kind", "b"}}},
        {"name;kind=b", {{"kind", "b"}}},
        {"=a", {}},
        {"name=a=b", {{"name", "a=b"}}},
        {"name=a b", {{"name", "a b"}}},
        {"name=", {{"name", ""}}},
        {"x-y_z9=1", {{"x-y_z9", "1"}}},
        {QStringLiteral(u"größe=5"), {{QStringLiteral(u"größe"), "5"}}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const TNoxDomFilterList list(c.text);
        Items items;
        for (const TNoxDomFilterItem &item : list)
            items.emplace_back(item.name(), item.value());
        EXPECT_EQ(items, c.items);
    }
    // The list constructor applies the same rules to each string: " kind=b" and "" are dropped,
    // leaving the same two items in the same order as the single text.
    EXPECT_EQ(TNoxDomFilterList(QStringList({"name=a", " kind=b", "", "kind=c"})),
              TNoxDomFilterList(QStringLiteral("name=a;kind=c")));
    // Order is part of equality, so the same terms in another order compare unequal.
    EXPECT_NE(TNoxDomFilterList(QStringLiteral("a=1;b=2")), TNoxDomFilterList(QStringLiteral("b=2;a=1")));
    // noFilters is the same empty list that the default constructor makes.
    EXPECT_EQ(TNoxXmlNode::noFilters(), TNoxDomFilterList());
}

TEST(XmlFilter, MatchesNonEmptyEqualAttributes)
{
    TNoxXmlElement element(nullptr, QStringLiteral("e"));
    element.setAttribute(QStringLiteral("name"), QStringLiteral("a"));
    // The attribute blank is set to an empty string, so it is present.
    element.setAttribute(QStringLiteral("blank"), QString(QLatin1String("")));
    const struct
    {
        const char *filters;
        bool matches;
    } cases[] = {
        {"", true},        {"name=a", true},   {"name=A", false},        {"name=a ", false},
        {"blank=", false}, {"absent=", false}, {"name=a;blank=", false}, {"name=a;name=a", true},
    };
    // Worked from the cases: an empty list matches anything. Values compare exactly, so "A" and "a
    // " (trailing space) fail. An empty filter value never matches, even against the present but
    // empty attribute blank. A repeated term that matches still matches.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filters);
        EXPECT_EQ(TNoxDomFilterList(QString::fromUtf8(c.filters)).matches(&element), c.matches);
    }
    TNoxXmlNode plain;
    // A plain node has no attributes, so a non-empty filter fails on it.
    EXPECT_FALSE(TNoxDomFilterList(QStringLiteral("name=a")).matches(&plain));
}

TEST(XmlNode, KindsAndNames)
{
    TNoxXmlNode plain;
    // Declared after their parents, these stack objects are destroyed first. Deleting an attached
    // child takes it out of its parent, so no parent is left holding a stack object when it is
    // freed.
    TNoxXmlElement element(&plain, QStringLiteral("item"));
    TNoxXmlData data(&element, QStringLiteral("t"));
    const struct
    {
        const TNoxXmlNode *node;
        NoxXmlNodeType type;
        QString name;
    } cases[] = {
        {&plain, NoxXmlTypeNode, "__node__"},
        {&element, NoxXmlTypeElement, "item"},
        {&data, NoxXmlTypeData, "__data__"},
        {TNoxXmlNode::nullNode(), NoxXmlTypeNode, "__node__"},
    };
    // Plain nodes and data nodes report fixed reserved names, and only elements report the name
    // they were given. The null node is a plain node too.
    for (const auto &c : cases) {
        EXPECT_EQ(c.node->nodeType(), c.type);
        EXPECT_EQ(c.node->name(), c.name);
    }
    EXPECT_TRUE(TNoxXmlNode::nullNode()->isNull());
    EXPECT_TRUE(plain.isValid());
    // A root reports the shared null node as its parent, not nullptr.
    EXPECT_TRUE(plain.parent()->isNull());
    EXPECT_EQ(data.parent(), &element);
    // Children are taken in the order of construction.
    EXPECT_EQ(element.text(), QStringLiteral("t"));
    // Character data holds no children.
    TNoxXmlElement orphan(nullptr, QStringLiteral("o"));
    // appendChild returns -1 on refusal and leaves the orphan unattached.
    EXPECT_EQ(data.appendChild(&orphan), -1);
    EXPECT_TRUE(orphan.parent()->isNull());
}

TEST(XmlNode, PlainNodeIgnoresNamesAndFilters)
{
    Parsed doc("<config><a/></config>");
    ASSERT_TRUE(doc.ok);
    EXPECT_EQ(doc.document()->name(), QStringLiteral("config"));
    // On a plain node, find returns the first child whatever name and filters are passed, so a
    // plain parse root hands back the document element.
    EXPECT_EQ(doc.root.find(QStringLiteral("other"), QStringLiteral("name=x")), doc.document());

    TNoxXmlNode plain;
    // These heap children belong to plain, which frees them when it leaves scope.
    auto *b = new TNoxXmlElement(&plain, QStringLiteral("b"));
    auto *a = new TNoxXmlElement(&plain, QStringLiteral("a"));
    std::vector<TNoxXmlNode *> walked;
    // The walk named a still yields both children in insertion order, b then a, because a plain
    // node neither filters by name nor groups.
    for (TNoxXmlNodeIterator it = plain.begin(QStringLiteral("a")); it != plain.end(); ++it)
        walked.push_back(*it);
    EXPECT_EQ(walked, (std::vector<TNoxXmlNode *>{b, a}));
}

TEST(XmlNode, TextJoinsOnlyCharacterData)
{
    TNoxXmlElement element(nullptr, QStringLiteral("e"));
    new TNoxXmlData(&element, QStringLiteral("a"));
    // An element named "__data__" takes the reserved name but not the data kind. text selects by
    // kind, so this element and the data inside it are skipped.
    auto *fake = new TNoxXmlElement(&element, QStringLiteral("__data__"));
    new TNoxXmlData(fake, QStringLiteral("not mine"));
    new TNoxXmlData(&element, QStringLiteral("b"));
    EXPECT_EQ(element.text(), QStringLiteral("ab"));
}

TEST(XmlNode, TakeFirstKeepsTheNameIndexInStep)
{
    TNoxXmlElement parent(nullptr, QStringLiteral("p"));
    // Each made element carries the attribute k and one data child whose text is the name followed
    // by k, e.g. "b1". The parent ends up with the children a1, b1, text, a2, b2.
    auto make = [&](const char *name, const char *k) {
        auto *e = new TNoxXmlElement(&parent, QString::fromUtf8(name));
        e->setAttribute(QStringLiteral("k"), QString::fromUtf8(k));
        new TNoxXmlData(e, QString::fromUtf8(name) + QString::fromUtf8(k));
        return e;
    };
    TNoxXmlElement *a1 = make("a", "1");
    TNoxXmlElement *b1 = make("b", "1");
    new TNoxXmlData(&parent, QStringLiteral("text"));
    TNoxXmlElement *a2 = make("a", "2");
    make("b", "2");
    expectIndexInStep(&parent);

    // takeFirst detaches the first a in document order and hands ownership to the caller.
    TNoxXmlNode *taken = parent.takeFirst(QStringLiteral("a"));
    ASSERT_EQ(taken, a1);
    EXPECT_TRUE(taken->parent()->isNull());
    EXPECT_FALSE(taken->isNull());
    delete taken;
    expectIndexInStep(&parent);
    // The index now points at a2 for a and still at b1 for b, even though every position after a1
    // moved down by one.
    EXPECT_EQ(parent.find(QStringLiteral("a")), a2);
    EXPECT_EQ(parent.find(QStringLiteral("b")), b1);
    EXPECT_EQ(parent.childCount(QStringLiteral("a")), 1);
    EXPECT_EQ(parent.text(), QStringLiteral("text"));

    // With a filter, only the b whose k is 2 is taken, which leaves b1.
    delete parent.takeFirst(QStringLiteral("b"), QStringLiteral("k=2"));
    expectIndexInStep(&parent);
    EXPECT_EQ(texts(parent.begin(QStringLiteral("b"))), QStringList({"b1"}));

    // Deleting a child that is still attached takes it out the same way.
    delete b1;
    expectIndexInStep(&parent);
    EXPECT_EQ(parent.childCount(QStringLiteral("b")), 0);
    // What remains is a2 and the data node holding text.
    EXPECT_EQ(parent.childCount(), 2);

    // With no matching child, takeFirst returns the null node and changes nothing.
    EXPECT_TRUE(parent.takeFirst(QStringLiteral("absent"))->isNull());
    EXPECT_EQ(parent.childCount(), 2);
}

TEST(XmlNode, AppendChildMovesOrRefuses)
{
    TNoxXmlElement first(nullptr, QStringLiteral("first"));
    TNoxXmlElement second(nullptr, QStringLiteral("second"));
    auto *x = new TNoxXmlElement(&first, QStringLiteral("x"));
    auto *y = new TNoxXmlElement(&first, QStringLiteral("y"));
    auto *inner = new TNoxXmlElement(x, QStringLiteral("inner"));

    // appendChild returns the index in the new parent, 0 for second's first child, and detaches x
    // from first, whose index has to drop it.
    EXPECT_EQ(second.appendChild(x), 0);
    EXPECT_EQ(x->parent(), &second);
    EXPECT_EQ(first.find(QStringLiteral("x"))->isNull(), true);
    expectIndexInStep(&first);
    expectIndexInStep(&second);
    EXPECT_EQ(first.find(QStringLiteral("y")), y);

    // A node cannot hold itself or one of its ancestors.
    EXPECT_EQ(inner->appendChild(x), -1);
    // second is x's parent and inner's grandparent, so both appends would close a cycle and are
    // refused with -1.
    EXPECT_EQ(inner->appendChild(&second), -1);
    EXPECT_EQ(x->appendChild(x), -1);
    // A nullptr and the null node are refused as well.
    EXPECT_EQ(x->appendChild(nullptr), -1);
    EXPECT_EQ(x->appendChild(TNoxXmlNode::nullNode()), -1);
    // x and inner now belong to second, which is destroyed before first and frees them; y goes
    // with first.
    EXPECT_EQ(inner->parent(), x);
    EXPECT_EQ(x->parent(), &second);
}

TEST(XmlNode, NullNodeRefusesChildren)
{
    TNoxXmlNode *null = TNoxXmlNode::nullNode();
    // Appending after a failed lookup: refused, and the caller keeps the node.
    TNoxXmlElement root(nullptr, QStringLiteral("root"));
    TNoxXmlNode *missing = root.find(QStringLiteral("component"));
    ASSERT_TRUE(missing->isNull());
    auto *component = new TNoxXmlElement(nullptr, QStringLiteral("component"));
    // The refusal leaves component with no parent, so the caller has to delete it.
    EXPECT_EQ(missing->appendChild(component), -1);
    delete component;

    // A node constructed below the null node stays a root owned by its creator.
    auto *orphan = new TNoxXmlElement(null, QStringLiteral("component"));
    EXPECT_TRUE(orphan->parent()->isNull());
    EXPECT_NE(orphan->parent(), nullptr);
    delete orphan;

    QByteArray xml("<component/>");
    QBuffer buffer(&xml);
    buffer.open(QIODevice::ReadOnly);
    // The null node cannot serve as a parse root, so parse reports failure.
    EXPECT_FALSE(null->parse(&buffer));

    // Queries on the null node give zero children and null nodes, not nullptr.
    EXPECT_EQ(null->childCount(), 0);
    EXPECT_TRUE(null->find(QStringLiteral("component"))->isNull());
    EXPECT_TRUE(null->find()->isNull());
    // root stayed empty because the append was refused.
    EXPECT_TRUE(root.findPath(QStringLiteral("component"))->isNull());
    EXPECT_TRUE(null->takeFirst()->isNull());
}

TEST(XmlNode, DeepTreesAreReleasedWithoutRecursion)
{
    auto *top = new TNoxXmlElement(nullptr, QStringLiteral("d"));
    TNoxXmlNode *node = top;
    // Builds 300000 levels, each element the only child of the one before.
    for (int i = 0; i < 300000; ++i)
        node = new TNoxXmlElement(node, QStringLiteral("d"));
    new TNoxXmlData(node, QStringLiteral("leaf"));
    // Releasing this chain with one recursive call per level would risk exhausting the stack; the
    // test passes by getting through the delete without a crash.
    delete top;
}

TEST(XmlParse, TextStreams)
{
    QByteArray bytes("<r a='1'>bytes</r>");
    QTextStream overBytes(&bytes, QIODevice::ReadOnly);
    TNoxXmlNode first;
    // parse also accepts a QTextStream; this first stream reads bytes.
    EXPECT_TRUE(first.parse(overBytes));
    EXPECT_EQ(first.textAt(QStringLiteral("r")), QStringLiteral("bytes"));

    // Bytes: the declaration applies.
    QByteArray latin1("<?xml version='1.0' encoding='ISO-8859-1'?><r>Gr\xFC\xDF"
                      "e</r>");
    // The literal above is split after \xDF because a hex escape would otherwise take in the e
    // that follows.
    QTextStream overLatin1(&latin1, QIODevice::ReadOnly);
    TNoxXmlNode third;
    EXPECT_TRUE(third.parse(overLatin1));
    EXPECT_EQ(third.textAt(QStringLiteral("r")), QStringLiteral(u"Grüße"));

    // Characters: no declaration can change them.
    QString text = QStringLiteral(u"<?xml version='1.0' encoding='ISO-8859-1'?><r>Grüße</r>");
    QTextStream overText(&text, QIODevice::ReadOnly);
    TNoxXmlNode second;
    EXPECT_TRUE(second.parse(overText));
    EXPECT_EQ(second.textAt(QStringLiteral("r")), QStringLiteral(u"Grüße"));
}

// Text in UTF-16 with the given byte order, behind its byte-order mark when asked.
QByteArray utf16(const QString &text, bool bigEndian, bool mark)
{
    QByteArray out;
    // FE FF marks big-endian, FF FE little-endian.
    if (mark)
        out += bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        // Each UTF-16 unit is split into a high and a low byte: ü, U+00FC, gives FC 00
        // little-endian and 00 FC big-endian. Characters outside the BMP arrive as two surrogate
        // units and are written one after the other.
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
        out.append(bigEndian ? high : low).append(bigEndian ? low : high);
    }
    return out;
}

TEST(XmlParse, TheDeclaredEncodingApplies)
{
    // Puts the same value in the attribute a and in the text, followed by an after element, so
    // decoding is checked in attributes, in character data and for what follows.
    auto declared = [](const char *encoding, const QByteArray &value) {
        return "<?xml version='1.0' encoding='" + QByteArray(encoding) + "'?>\n<r a='" + value + "'>" + value +
               "<after>kept</after></r>";
    };
    // The document declares UTF-16 itself; utf16 then writes it in either byte order, with or
    // without a mark.
    const QString utf16Document = QStringLiteral(u"<?xml version='1.0' encoding='UTF-16'?><r a='Grüße €'>Grüße "
                                                 u"€<after>kept</after></r>");
    const struct
    {
        const char *what;
        QByteArray xml;
        QString text;
    } cases[] = {
        {"UTF-8 without declaration", "<r a='\xC3\xA9'>\xC3\xA9<after>kept</after></r>", QStringLiteral(u"é")},
        {"UTF-8 declared", declared("UTF-8", "\xC3\xA9\xE2\x82\xAC"), QStringLiteral(u"é€")},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + declared("utf-8", "\xC3\xA9"), QStringLiteral(u"é")},
        {"ISO-8859-1", declared("ISO-8859-1", "\xE9 \xFC \xFF"), QStringLiteral(u"é ü ÿ")},
        {"iso-8859-1 in lower case", declared("iso-8859-1", "\xE9"), QStringLiteral(u"é")},
        {"UTF-8 bytes declared ISO-8859-1", declared("ISO-8859-1", "\xC3\xA9"), QStringLiteral(u"Ã©")},
        {"windows-1252", declared("windows-1252", "\x80 \x93q\x94 \xE9 \x9F"), QStringLiteral(u"€ “q” é Ÿ")},
        {"latin1, a name expat does not know", declared("latin1", "\xE9"), QStringLiteral(u"é")},
        {"ISO-8859-15", declared("ISO-8859-15", "\xA4"), QStringLiteral(u"€")},
        // Trail bytes in the ASCII range ("\x5C" is a backslash on its own).
        {"Shift_JIS", declared("Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA \x95\x5C"), QStringLiteral(u"日本語 表")},
        {"EUC-JP", declared("EUC-JP", "\xC6\xFC\xCB\xDC"), QStringLiteral(u"日本")},
        {"US-ASCII", declared("US-ASCII", "plain"), QStringLiteral("plain")},
        {"UTF-16LE with mark", utf16(utf16Document, false, true), QStringLiteral(u"Grüße €")},
        {"UTF-16BE with mark", utf16(utf16Document, true, true), QStringLiteral(u"Grüße €")},
        {"UTF-16LE without mark", utf16(utf16Document, false, false), QStringLiteral(u"Grüße €")},
    };
    // The case "UTF-8 bytes declared ISO-8859-1" shows that the declaration is followed, not
    // second-guessed: the bytes C3 and A9 each become one Latin-1 character, Ã and ©.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed doc(c.xml);
        ASSERT_TRUE(doc.ok) << doc.message.toStdString();
        EXPECT_TRUE(doc.result.reason.isEmpty());
        EXPECT_EQ(doc.result.line, 0);
        EXPECT_EQ(doc.document()->text(), c.text);
        // Attribute values go through the same decoding as character data.
        EXPECT_EQ(doc.document()->attribute(QStringLiteral("a")), c.text);
        // Nothing behind the first character outside ASCII is lost.
        EXPECT_EQ(doc.root.textAt(QStringLiteral("r.after")), QStringLiteral("kept"));
    }
}

TEST(XmlParse, ForeignEncodingsAcrossBlocks)
{
    // Characters of two bytes cut by the 1 MiB block boundary, and a line count that goes on
    // from block to block.
    const QByteArray head = "<?xml version='1.0' encoding='Shift_JIS'?>\n<r>";
    const qsizetype block = 1 << 20;
    // Head plus filler is exactly block - 1 bytes, so the Shift_JIS lead byte 0x93 is the last
    // byte of the first 1 MiB block, and its second byte starts the next block.
    QByteArray xml = head + QByteArray(block - 1 - head.size(), 'a');
    ASSERT_EQ(xml.size(), block - 1);
    xml += QByteArray("\x93\xFA\n").repeated(3) + "\x96\x7B</r>";
    Parsed doc(xml);
    ASSERT_TRUE(doc.ok) << doc.message.toStdString();
    // Expected: the filler as plain a characters, then three 日 each followed by its line break,
    // then 本.
    EXPECT_EQ(doc.document()->text(),
              QString(block - 1 - head.size(), QLatin1Char('a')) + QStringLiteral(u"日\n日\n日\n本"));

    QByteArray broken = xml;
    broken.insert(broken.indexOf("\x96\x7B"), "xy\x81\x20");
    Parsed bad(broken);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.result.line, 5);
    EXPECT_EQ(bad.result.column, 3);
    EXPECT_EQ(bad.result.reason, QStringLiteral("not valid Shift_JIS text"));
}

TEST(XmlParse, FailuresSayWhereAndWhy)
{
    const struct
    {
        const char *what;
        QByteArray xml;
        qint64 line, column;
        const char *reason;
    } cases[] = {
        {"mismatched tag", "<a>\n  <b></a>", 2, 8, "mismatched tag"},
        {"columns count characters", "<r>\n\xC3\xA9\xC3\xA9<</r>", 2, 4, "not well-formed (invalid token)"},
        {"invalid UTF-8", "<r>x\xE9</r>", 1, 5, "not well-formed (invalid token)"},
        {"invalid UTF-8 after a declaration", "<?xml version='1.0' encoding='UTF-8'?>\n<r>\xE9</r>", 2, 4,
         "not well-formed (invalid token)"},
        {"an encoding that nobody knows", "<?xml version='1.0' encoding='x-no-such-encoding'?><r/>", 1, 31,
         "unknown encoding"},
        {"invalid Shift_JIS", "<?xml version='1.0' encoding='Shift_JIS'?>\n<r>\x93\xFA\r\n ab\x81\x20</r>", 3, 4,
         "not valid Shift_JIS text"},
        {"Shift_JIS cut off at the end", "<?xml version='1.0' encoding='Shift_JIS'?><r/>\r\r\x93", 3, 1,
         "not valid Shift_JIS text"},
        {"windows-1252 markup error", "<?xml version='1.0' encoding='windows-1252'?>\n<r>\x80\x80<</r>", 2, 7,
         "not well-formed (invalid token)"},
        {"junk behind the document", "<a/>\n<b/>", 2, 1, "junk after document element"},
        {"nothing at all", "", 1, 1, "no element found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed doc(c.xml);
        EXPECT_FALSE(doc.ok);
        EXPECT_FALSE(doc.result);
        EXPECT_EQ(doc.result.line, c.line);
        EXPECT_EQ(doc.result.column, c.column);
        EXPECT_EQ(doc.result.reason, QString::fromUtf8(c.reason));
        // The message puts line and column before the reason, and result.message() builds the same
        // text.
        EXPECT_EQ(doc.message, QStringLiteral("line %1, column %2: %3").arg(c.line).arg(c.column).arg(c.reason));
        EXPECT_EQ(doc.result.message(), doc.message);
    }

    // What came before an invalid character is kept.
    Parsed partial("<?xml version='1.0' encoding='Shift_JIS'?><r><done>\x93\xFA</done><cut>\x81\x20</cut></r>");
    EXPECT_FALSE(partial.ok);
    // The done element, closed before the bad byte, is already in the tree with its decoded text.
    EXPECT_EQ(partial.root.textAt(QStringLiteral("r.done")), QStringLiteral(u"日"));

    // A failure outside the text has no place.
    TNoxXmlNode root;
    QBuffer closed;
    // An unopened buffer cannot be read, so the failure has no line or column, and message() is
    // the bare, non-empty reason.
    const TNoxXmlParseResult unread = root.parse(&closed);
    EXPECT_FALSE(unread);
    EXPECT_EQ(unread.line, 0);
    EXPECT_EQ(unread.column, 0);
    EXPECT_EQ(unread.message(), unread.reason);
    EXPECT_FALSE(unread.reason.isEmpty());
    // A default result with ok set by hand gives an empty message.
    TNoxXmlParseResult success;
    success.ok = true;
    EXPECT_TRUE(success.message().isEmpty());
}

// A buffer that counts the reads that reach it.
class CountingBuffer : public QBuffer
{
public:
    explicit CountingBuffer(QByteArray *bytes) : QBuffer(bytes) { open(QIODevice::ReadOnly); }
    int reads = 0;

protected:
    // Counts only the calls that reach the device itself, which is what the block-size limit is
    // measured by.
    qint64 readData(char *data, qint64 maxSize) override
    {
        ++reads;
        return QBuffer::readData(data, maxSize);
    }
};

TEST(XmlParse, LongTokensReachExpatInLargeBlocks)
{
    // Expat scans a token cut by a block boundary again from its start: a long attribute value
    // or comment read in fixed blocks takes time that grows with the square of its length.
    const qsizetype length = 8 * 1000 * 1000;
    const QByteArray value(length, 'v');
    // The attribute value and the comment are 8,000,000 bytes each, one long token apiece.
    QByteArray xml = "<r a='" + value + "'><!--" + QByteArray(length, 'c') + "-->text</r>";
    CountingBuffer device(&xml);
    TNoxXmlNode root;
    const TNoxXmlParseResult result = root.parse(&device);
    ASSERT_TRUE(result) << result.message().toStdString();
    // The long value arrives intact.
    EXPECT_EQ(root.find()->attribute(QStringLiteral("a")), QString::fromLatin1(value));
    EXPECT_EQ(root.find()->text(), QStringLiteral("text"));
    // Blocks of 1 MiB at least, and never shorter than the token that expat holds: each 8 MB token
    // is cut by about four blocks (1 + 1 + 2 + 4 MiB ...), not by eight.
    EXPECT_LE(device.reads, 10);
}

TEST(XmlParse, MalformedInputKeepsWhatWasBuilt)
{
    // b is never closed, so the parse fails at </a>, yet a and b, with b's text, are already
    // built.
    Parsed doc("<a><b>text</a>");
    EXPECT_FALSE(doc.ok);
    EXPECT_TRUE(doc.message.startsWith(QStringLiteral("line 1, column "))) << doc.message.toStdString();
    EXPECT_EQ(doc.root.textAt(QStringLiteral("a.b")), QStringLiteral("text"));

    // Empty input, white space only, an unclosed element and two document elements all fail.
    for (const QByteArray &xml : {QByteArray(), QByteArray("   "), QByteArray("<a>"), QByteArray("<a/><b/>")}) {
        SCOPED_TRACE(xml.toStdString());
        EXPECT_FALSE(Parsed(xml).ok);
    }

    TNoxXmlNode root;
    QBuffer closed;
    QString message;
    EXPECT_FALSE(root.parse(&closed, &message));
    // The cast gives the null argument the QIODevice pointer type, so the device overload is
    // chosen; a null device fails instead of being read.
    EXPECT_FALSE(root.parse(static_cast<QIODevice *>(nullptr)));
    // This message came from the closed-buffer parse, whose failure still comes with a reason.
    EXPECT_FALSE(message.isEmpty());
}

// A device that claims there is more to read but delivers only its first chunk; after that every
// read returns the given result.
class FailingDevice : public QIODevice
{
public:
    // The device opens itself read-only, so parse sees an open device that never reports its end.
    FailingDevice(const QByteArray &first, qint64 result) : fFirst(first), fResult(result)
    {
        open(QIODevice::ReadOnly);
    }
    // Because the device is sequential and never at its end, the parser has only the read results
    // to decide when to stop.
    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The first chunk is handed out in pieces of at most maxSize, each removed from the front
        // as it goes.
        if (!fFirst.isEmpty()) {
            const qint64 n = qMin<qint64>(maxSize, fFirst.size());
            memcpy(data, fFirst.constData(), size_t(n));
            fFirst.remove(0, n);
            return n;
        }
        // Once the chunk is used up, each read is counted and returns the fixed result.
        ++reads;
        return fResult;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

public:
    int reads = 0;

private:
    QByteArray fFirst;
    qint64 fResult;
};

TEST(XmlParse, StopsWhenTheDeviceDeliversNothing)
{
    // -1 reports an error, and 0 reports no data although the device is not at its end; either has
    // to end the parse instead of leaving it reading forever.
    for (qint64 result : {qint64(-1), qint64(0)}) {
        SCOPED_TRACE(result);
        FailingDevice device("<setup><title>T</title>", result);
        TNoxXmlNode root;
        QString message;
        EXPECT_FALSE(root.parse(&device, &message));
        EXPECT_TRUE(message.startsWith(QStringLiteral("reading the input failed"))) << message.toStdString();
        // At most two reads after the chunk: the parser gives up at once instead of polling the
        // device.
        EXPECT_LE(device.reads, 2);
        EXPECT_EQ(root.textAt(QStringLiteral("setup.title")), QStringLiteral("T"));
    }
}

TEST(XmlParse, NestingIsBounded)
{
    const int levels = 100000;
    // Nests 100000 d elements, far beyond MaxParseDepth.
    Parsed doc(QByteArray("<d>").repeated(levels) + QByteArray("</d>").repeated(levels));
    EXPECT_FALSE(doc.ok);
    EXPECT_TRUE(doc.message.contains(QStringLiteral("deeper than"))) << doc.message.toStdString();
    int depth = 0;
    // Walks down through the first child at each level until find gives the null node; the count
    // is the depth the parser built before stopping.
    for (TNoxXmlNode *node = doc.document(); node->isValid(); node = node->find())
        ++depth;
    // The tree holds exactly MaxParseDepth levels: the limit allows that many and refuses the
    // next.
    EXPECT_EQ(depth, TNoxXmlNode::MaxParseDepth);

    const int allowed = TNoxXmlNode::MaxParseDepth;
    // A document nested exactly to the limit still parses.
    EXPECT_TRUE(Parsed(QByteArray("<d>").repeated(allowed) + QByteArray("</d>").repeated(allowed)).ok);
}

TEST(XmlParse, EntityExpansionIsBounded)
{
    // lol0 is nine "lol", 27 characters, and each further entity references the one before ten
    // times, so lol9 would expand to 27 × 10^9 characters.
    QByteArray nested = "<?xml version='1.0'?>\n<!DOCTYPE lolz [\n <!ENTITY lol0 'lollollollollollollollollol'>\n";
    for (int i = 1; i <= 9; ++i)
        nested += QStringLiteral(" <!ENTITY lol%1 '%2'>\n")
                      .arg(i)
                      .arg(QStringLiteral("&lol%1;").arg(i - 1).repeated(10))
                      .toUtf8();
    nested += "]>\n<lolz>&lol9;</lolz>\n";

    // One large entity referenced many times.
    QByteArray quadratic = "<!DOCTYPE q [<!ENTITY big '" + QByteArray(40000, 'x') + "'>]><q>" +
                           QByteArray("&big;").repeated(40000) + "</q>";

    // The second document defines a 40000-character entity and references it 40000 times: 1.6 ×
    // 10^9 characters from about 240000 bytes of input.
    for (const QByteArray &xml : {nested, quadratic}) {
        // Both inputs stay under 300000 bytes, so only expansion, not input size, could make the
        // output large.
        ASSERT_LT(xml.size(), 300000);
        Parsed doc(xml);
        EXPECT_FALSE(doc.ok);
        EXPECT_TRUE(doc.message.contains(QStringLiteral("amplification"))) << doc.message.toStdString();
        // Whatever was built before the stop stays below 64 Mi characters.
        EXPECT_LT(doc.document()->text().size(), 64 * 1024 * 1024);
    }

    // Ordinary internal entities still expand.
    Parsed plain("<!DOCTYPE r [<!ENTITY who 'world'>]><r>hello &who;</r>");
    EXPECT_TRUE(plain.ok);
    // A small entity referenced once is expanded in place.
    EXPECT_EQ(plain.root.textAt(QStringLiteral("r")), QStringLiteral("hello world"));
}

TEST(XmlParse, ExternalEntitiesAreNeverLoaded)
{
    const QByteArray secret = (kFixtures + QStringLiteral("/secret.txt")).toUtf8();
    const QByteArray dtd = (kFixtures + QStringLiteral("/evil.dtd")).toUtf8();
    // The secret file has to exist; otherwise the check that its content never appears would pass
    // for the wrong reason.
    ASSERT_TRUE(QFile::exists(QString::fromUtf8(secret)));
    const struct
    {
        QByteArray xml;
        bool ok;
    } cases[] = {
        // A reference to an external general entity ends the parse.
        {"<!DOCTYPE r [<!ENTITY x SYSTEM '" + secret + "'>]><r>&x;</r>", false},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + secret + "'>]><r>&x;</r>", false},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM '" + secret + "'>]><r a='1'/>", true},
        // External DTDs and parameter entities are not read; what they would define stays unknown.
        {"<!DOCTYPE r SYSTEM '" + dtd + "'><r>&y;</r>", true},
        {"<!DOCTYPE r [<!ENTITY % p SYSTEM '" + dtd + "'> %p;]><r>&y;</r>", true},
        {"<!DOCTYPE r PUBLIC '-//x//y' 'file://" + dtd + "'><r>ok</r>", true},
    };
    // An external entity that is declared but never referenced does no harm: the third case
    // parses.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        Parsed doc(c.xml);
        // ok is compared in both directions, so a parse that fails when it should succeed also
        // shows.
        EXPECT_EQ(doc.ok, c.ok) << doc.message.toStdString();
        // Whatever the outcome, no text from the secret file may reach the tree.
        EXPECT_FALSE(doc.document()->text().contains(QStringLiteral("TOPSECRET")));
    }
}

TEST(XmlSave, WritesTheDeclarationThenCompactXml)
{
    // The unnamed root writes no tags of its own, only its children.
    TNoxXmlElement root(nullptr, QString());
    auto *config = new TNoxXmlElement(&root, QStringLiteral("cfg"));
    config->setAttribute(QStringLiteral("z"), QStringLiteral("1"));
    config->setAttribute(QStringLiteral("a"), QStringLiteral("x\"y"));
    // Setting z again replaces its value, and the output lists a before z, so attributes are
    // written in name order, not in the order they were set.
    config->setAttribute(QStringLiteral("z"), QStringLiteral("2"));
    // The data text holds the three markup characters, which are written as &lt;, &amp; and &gt;.
    new TNoxXmlData(config, QStringLiteral("t<&>"));
    // An element with no children is written with a separate end tag, not as <empty/>.
    new TNoxXmlElement(config, QStringLiteral("empty"));
    // An element with an empty name is written as its children alone, so inner and ü appear
    // directly inside cfg.
    auto *unnamed = new TNoxXmlElement(config, QString(QLatin1String("")));
    new TNoxXmlElement(unnamed, QStringLiteral("inner"));
    new TNoxXmlData(unnamed, QStringLiteral(u"ü"));

    QByteArray bytes;
    {
        // The inner block ends the stream before bytes is checked, because QTextStream flushes
        // what it holds when it is destroyed.
        QTextStream stream(&bytes, QIODevice::WriteOnly);
        EXPECT_TRUE(root.save(stream));
    }
    // The declaration uses single quotes and ends with a line break; the rest follows with no
    // white space, and ü comes out as the UTF-8 bytes C3 BC.
    EXPECT_EQ(bytes.toStdString(), "<?xml version='1.0' encoding='utf-8' ?>\n"
                                   "<cfg a=\"x&quot;y\" z=\"2\">t&lt;&amp;&gt;<empty></empty><inner></inner>"
                                   "\xC3\xBC</cfg>");
}

TEST(XmlSave, SaveAndParseRoundTrip)
{
    const struct
    {
        QString text;
        QString expected; // null: the text itself
    } cases[] = {
        {QStringLiteral("a & b; &amp; stays text"), QString()},
        {QStringLiteral("<tag attr=\"v\">]]></tag>"), QString()},
        {QStringLiteral("quote \" and ' apostrophe"), QString()},
        {QStringLiteral("tab\there\nnew line\r\ncr\rend"), QString()},
        {QStringLiteral("  spaces around  "), QString()},
        {QStringLiteral(u"Grüße 世界 😀"), QString()},
        {QStringLiteral("{product} {os(name=a).x}"), QString()},
        {QString(QLatin1String("")), QString()},
        // What XML cannot carry comes back as U+FFFD.
        {QStringLiteral("a\x01"
                        "b\x1F"
                        "c"),
         QStringLiteral(u"a\uFFFDb\uFFFDc")},
        {QString(QChar(0xFFFF)) + QChar(0xD800) + QStringLiteral("x"), QStringLiteral(u"\uFFFD\uFFFDx")},
    };
    // "a\x01" "b\x1F" "c" is split so the hex escapes do not take in b and c, which are hex
    // digits. Both control characters come back as U+FFFD, and so do the noncharacter U+FFFF and
    // the lone surrogate 0xD800.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // XML parsers normalize line ends and the white space in attribute values, so tab, CR LF
        // and bare CR survive in both places only if save writes them in a form the parser leaves
        // untouched.
        const QString expected = c.expected.isNull() ? c.text : c.expected;
        TNoxXmlNode original;
        // Each value goes into an attribute and into the character data of the same element, so
        // both escaping paths are checked.
        auto *element = new TNoxXmlElement(&original, QStringLiteral("v"));
        element->setAttribute(QStringLiteral("value"), c.text);
        new TNoxXmlData(element, c.text);

        QString saved;
        QTextStream out(&saved);
        ASSERT_TRUE(original.save(out));
        // The saved text is turned into UTF-8 bytes, so the parser reads the same characters back.
        Parsed copy(saved.toUtf8());
        ASSERT_TRUE(copy.ok) << copy.message.toStdString();
        TNoxXmlNode *read = copy.root.find(QStringLiteral("v"));
        EXPECT_EQ(read->attribute(QStringLiteral("value")), expected);
        EXPECT_EQ(read->text(), expected);
    }
}

TEST_F(SetupFileTest, SavedFileReadsBackTheSame)
{
    QString saved;
    QTextStream out(&saved);
    ASSERT_TRUE(setup->save(out));
    Parsed copy(saved.toUtf8());
    ASSERT_TRUE(copy.ok) << copy.message.toStdString();
    QString again;
    QTextStream out2(&again);
    // The copy's document element is saved the same way, so the two outputs are comparable;
    // matching text shows that the output is stable after one round trip.
    ASSERT_TRUE(copy.document()->save(out2));
    EXPECT_EQ(again, saved);
    // Filtered path lookups and text that mixed CDATA with markup characters survive the round
    // trip.
    EXPECT_EQ(copy.root.textAt(QStringLiteral("setup.component(kind=b).param")), QStringLiteral("bb"));
    EXPECT_EQ(copy.root.textAt(QStringLiteral("setup.greeting")), QStringLiteral(u"Grüße, 世界 <raw> & more"));
}

} // namespace

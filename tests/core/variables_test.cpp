// Text variables: plain references resolved against entries, conditional references against an XML
// element and its surroundings, and references that lead back to themselves.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QStringList>

#include "core/noxpluginbase.h"
#include "core/noxvariables.h"
#include "support/messagecatcher.h"
#include "support/registryfixture.h"
#include "xml/noxxml.h"

namespace {

class Named : public TNoxPluginBase
{
public:
    // Each test object gets a parameter name of its own, built from the name it is given, and
    // reports no manager.
    explicit Named(const QString &name, QObject *parent = nullptr) : TNoxPluginBase(parent, name) {}
    QString paramName() const override { return QStringLiteral("/test/") + objectName(); }
    TNoxPluginManager *manager() const override { return nullptr; }
};

class VariablesTest : public RegistryFixture
{
protected:
    // A document below a plain root node, kept for the test.
    TNoxXmlNode *parse(const char *xml)
    {
        QByteArray bytes(xml);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QString error;
        // EXPECT rather than ASSERT, so a parse failure still returns a node and the test reports
        // the parser's error text.
        EXPECT_TRUE(fRoot.parse(&buffer, &error)) << error.toStdString();
        // The last child of the root is the document element; an empty root yields the shared null
        // node instead of a null pointer.
        return fRoot.children().isEmpty() ? TNoxXmlNode::nullNode() : fRoot.children().last();
    }

    // The nodes that parse returns are taken from this root's children, so they are read while the
    // fixture lives.
    TNoxXmlNode fRoot;
};

TEST_F(VariablesTest, PlainReferencesTakeEntriesAndStayWithoutOne)
{
    Named object(QStringLiteral("page"));
    object.writeEntry(QStringLiteral("name"), QStringLiteral("x"), false);
    // An empty value that is not null: the "<{blank}>" case shows it replaces the reference with
    // nothing rather than leaving the reference as written.
    object.writeEntry(QStringLiteral("blank"), QString(QLatin1String("")), false);
    object.writeEntry(QStringLiteral("a"), QStringLiteral("1"), false);
    // A value holding references is scanned again, so "{indirect}" gives "1+1".
    object.writeEntry(QStringLiteral("indirect"), QStringLiteral("{a}+{a}"), false);
    struct
    {
        const char *text, *expanded;
    } cases[] = {
        {"{name}", "x"},
        {"<{blank}>", "<>"},
        {"{missing}", "{missing}"},
        {"{a}{b}", "1{b}"},
        {"{indirect}", "1+1"},
        {"{na me} {n1} {} {component.display_name}", "{na me} {n1} {} {component.display_name}"},
        {"", ""},
    };
    // References without a matching entry stay as written, while the entries that are found around
    // them are still replaced, as "{a}{b}" giving "1{b}" shows.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(noxExpandVariables(QString::fromLatin1(c.text), &object, false), QString::fromLatin1(c.expanded));
    }
    // A null input gives a null result, while the empty input in the table gives an empty one.
    EXPECT_TRUE(noxExpandVariables(QString(), &object, false).isNull());
}

TEST_F(VariablesTest, WithoutAnObjectTheGlobalEntriesAnswer)
{
    // With a null object only the global entries are read; with an object they are not consulted
    // at all.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("tmp_path"), QStringLiteral("/var/tmp/setup"), false);
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{tmp_path}/setup.xml"), nullptr, false),
              QStringLiteral("/var/tmp/setup/setup.xml"));
    Named object(QStringLiteral("page"));
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{tmp_path}"), &object, false), QStringLiteral("{tmp_path}"))
        << "an object's lookup reads its own entries";
}

TEST_F(VariablesTest, AncestorsAnswerUntilTheFirstObjectThatIsNoPlugInObject)
{
    Named top(QStringLiteral("top"));
    // The chain is page, middle, a plain QObject, then top, so a walk upward can reach middle but
    // never top.
    QObject plain(&top);
    Named middle(QStringLiteral("middle"), &plain);
    Named page(QStringLiteral("page"), &middle);
    top.writeEntry(QStringLiteral("beyond"), QStringLiteral("unreached"), false);
    middle.writeEntry(QStringLiteral("product"), QStringLiteral("Larkspan"), false);
    page.writeEntry(QStringLiteral("empty"), QString(QLatin1String("")), false);
    middle.writeEntry(QStringLiteral("empty"), QStringLiteral("filled"), false);

    // Without the walk only page's own entries count.
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{product}"), &page, false), QStringLiteral("{product}"));
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{product}"), &page, true), QStringLiteral("Larkspan"));
    // Without the walk, page's empty value would give "", as the blank case of the first test
    // does; with it, the search goes on to middle.
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{empty}"), &page, true), QStringLiteral("filled"))
        << "an empty value lets the walk go on";
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{beyond}"), &page, true), QStringLiteral("{beyond}"))
        << "the walk stops at the plain object";
}

TEST_F(VariablesTest, ReferencesThatLeadBackToThemselvesEnd)
{
    Named object(QStringLiteral("page"));
    for (auto [name, value] : {std::pair{"self", "{self}"},
                               {"wrapped", "<{wrapped}>"},
                               {"ping", "{pong}"},
                               {"pong", "[{ping}]"},
                               {"one", "1"}})
        object.writeEntry(QString::fromLatin1(name), QString::fromLatin1(value), false);
    struct
    {
        const char *text, *expanded;
    } cases[] = {
        {"{self}", "{self}"}, {"{wrapped}", "<{wrapped}>"}, {"{ping}", "[{ping}]"}, {"{one}{self}{one}", "1{self}1"},
        {"{one}{one}", "11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(noxExpandVariables(QString::fromLatin1(c.text), &object, false), QString::fromLatin1(c.expanded));
    }
}

TEST_F(VariablesTest, ValuesWithUnbalancedBracesAreScannedWithTheTextBehindThem)
{
    Named object(QStringLiteral("page"));
    for (auto [name, value] :
         {std::pair{"a", "{b"}, {"bc", "{a}"}, {"bd", "{a}d}"}, {"b", "B"}, {"close", "x}"}, {"x", "X"}})
        object.writeEntry(QString::fromLatin1(name), QString::fromLatin1(value), false);
    // A value is scanned together with the text that follows it. For "{a}}", a gives "{b", which
    // joins the "}" behind it to read "{b}", and b gives "B".
    struct
    {
        const char *text, *expanded;
    } cases[] = {
        // "{a}c}" reads "{bc}", which reads "{a}" again: no cycle, since "{bc}" is no reference
        // within the value of a; "{a}" within the value of bc gives "{b", and nothing is left.
        {"{a}c}", "{b"},
        // The same through bd = "{a}d}": "{bd}" comes back within the value of bd and stays.
        {"{a}d}", "{bd}"},
        {"{a}}", "B"},
        {"{a}", "{b"},
        // The text before a value is final: "{" and "x}" never meet.
        {"{{close}", "{x}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(noxExpandVariables(QString::fromLatin1(c.text), &object, false), QString::fromLatin1(c.expanded));
    }
}

// Entries "la", "lb", ... for the given number of levels, each holding ten references to the
// next; the last level's references go to "leaf".
void writeTree(Named &object, int levels, const QString &leaf)
{
    // Level names run "la", "lb", "lc" and so on, one letter per level.
    auto level = [](int i) { return QStringLiteral("l") + QChar(u'a' + i); };
    for (int i = 0; i < levels; ++i) {
        const QString next = i + 1 == levels ? QStringLiteral("leaf") : level(i + 1);
        // Ten references per entry, so level 0 stands for 10^levels copies of the leaf. With 5
        // levels that is 100,000 copies.
        object.writeEntry(level(i), QStringLiteral("{%1}").arg(next).repeated(10), false);
    }
    object.writeEntry(QStringLiteral("leaf"), leaf, false);
}

TEST_F(VariablesTest, ManyReferencesExpandFully)
{
    MessageCatcher log;
    Named object(QStringLiteral("page"));
    object.writeEntry(QStringLiteral("a"), QStringLiteral("x"), false);
    object.writeEntry(QStringLiteral("empty"), QString(QLatin1String("")), false);
    // A long run of short references: 100,001 references expand fully with no warning, so the work
    // is not bounded by the number of references.
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{a}").repeated(100001), &object, false),
              QStringLiteral("x").repeated(100001));
    EXPECT_EQ(noxExpandVariables(QStringLiteral("<{empty}{a}>").repeated(100001), &object, false),
              QStringLiteral("<x>").repeated(100001));

    // Five levels of ten references: 100,000 leaves of ten characters.
    writeTree(object, 5, QStringLiteral("0123456789"));
    // 100,000 leaves of 10 characters plus two brackets make 1,000,002 characters, just under the
    // 2^20 = 1,048,576 bound of the next test.
    EXPECT_EQ(noxExpandVariables(QStringLiteral("[{la}]"), &object, false),
              QStringLiteral("[") + QStringLiteral("0123456789").repeated(100000) + QStringLiteral("]"));
    // Expansion below the bound must stay silent.
    EXPECT_TRUE(log.warnings.isEmpty()) << log.warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(VariablesTest, BoundedExpansionWarnsAndKeepsTheRestAsWritten)
{
    // 2^20 = 1,048,576 characters; the tests expect every result to stay at or below this length.
    const qsizetype bound = qsizetype(1) << 20;
    struct
    {
        const char *what;
        int levels;
        QString leaf;
    } cases[] = {
        // Ten million characters.
        {"too long", 6, QStringLiteral("0123456789")},
        // A text that stays empty, after ten to the twelfth replacements.
        {"too much work", 12, QString(QLatin1String(""))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MessageCatcher log;
        Named object(QStringLiteral("page"));
        writeTree(object, c.levels, c.leaf);
        const QString expanded = noxExpandVariables(QStringLiteral("[{la}]"), &object, false);
        EXPECT_LE(expanded.size(), bound);
        EXPECT_TRUE(expanded.startsWith(QLatin1Char('[')));
        // The cut leaves unexpanded references in place before the closing bracket, hence "}]" at
        // the end.
        EXPECT_TRUE(expanded.endsWith(QStringLiteral("}]"))) << "the references behind the cut stay";
        // Exactly one warning per run, however many references were left behind the cut.
        ASSERT_EQ(log.warnings.size(), 1);
        EXPECT_TRUE(log.warnings.first().contains(QStringLiteral("stopped at {")))
            << log.warnings.first().toStdString();
    }

    // A text that is longer than the bound from the start is still expanded where that does not
    // lengthen it.
    Named object(QStringLiteral("page"));
    object.writeEntry(QStringLiteral("a"), QStringLiteral("x"), false);
    // The text is bound + 3 characters; replacing "{a}" by "x" gives bound + 1, so an expansion
    // that shortens the text is still done past the bound.
    const QString longText = QString(bound, QLatin1Char('.')) + QStringLiteral("{a}");
    EXPECT_EQ(noxExpandVariables(longText, &object, false), QString(bound, QLatin1Char('.')) + QStringLiteral("x"));
}

TEST_F(VariablesTest, ConditionalReferencesLookInTheElementFirst)
{
    TNoxXmlNode *setup = parse("<setup title='attribute title' version='2.0'>"
                               "<component name='docs' title='A'>"
                               "<title platform='other'>O</title><title platform='win32'>W</title>"
                               "<display_name>Guide</display_name><empty/>"
                               "</component>"
                               "<component name='runtime'><display_name>Runtime</display_name></component>"
                               "</setup>");
    // The first "component" child, the one named docs.
    TNoxXmlNode *docs = setup->findPath(QStringLiteral("component"));
    ASSERT_FALSE(docs->isNull());
    Named object(QStringLiteral("manager"));
    object.writeEntry(QStringLiteral("empty"), QStringLiteral("from entries"), false);
    object.writeEntry(QStringLiteral("product"), QStringLiteral("Larkspan"), false);
    struct
    {
        const char *text;
        bool walk;
        const char *expanded;
    } cases[] = {
        {"{title}", false, "W"},
        {"{display_name}", false, "Guide"},
        {"{name}", false, "docs"},
        {"{version}", false, "{version}"},
        {"{version}", true, "2.0"},
        {"{component(name=runtime).display_name}", true, "Runtime"},
        {"{empty}", false, "from entries"},
        {"{product}", false, "Larkspan"},
        {"{n1} {}", true, "{n1} {}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(noxExpandConditions(QString::fromLatin1(c.text), docs, &object, c.walk),
                  QString::fromLatin1(c.expanded));
    }
    // A dotted path is followed down from the given element, and with no object only the document
    // answers.
    EXPECT_EQ(noxExpandConditions(QStringLiteral("{component.display_name}"), setup, nullptr, false),
              QStringLiteral("Guide"));
    // Plain expansion does not follow dotted paths.
    EXPECT_EQ(noxExpandVariables(QStringLiteral("{component.display_name}"), &object, false),
              QStringLiteral("{component.display_name}"));
}

TEST_F(VariablesTest, ConditionalReferencesWithoutObjectNeverReadGlobalEntries)
{
    // Unlike plain expansion with a null object, a conditional one never falls back to global
    // entries. This holds for a real element, a null pointer and the null node alike.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("product"), QStringLiteral("global"), false);
    TNoxXmlNode *setup = parse("<setup/>");
    EXPECT_EQ(noxExpandConditions(QStringLiteral("{product}"), setup, nullptr, true), QStringLiteral("{product}"));
    EXPECT_EQ(noxExpandConditions(QStringLiteral("{product}"), nullptr, nullptr, true), QStringLiteral("{product}"));
    EXPECT_EQ(noxExpandConditions(QStringLiteral("{product}"), TNoxXmlNode::nullNode(), nullptr, true),
              QStringLiteral("{product}"));
}

TEST_F(VariablesTest, ExpandXmlResolvesAmongSiblingsAncestorsAndTheObject)
{
    TNoxXmlNode *setup = parse("<setup product='Larkspan'>"
                               "<version>2.0</version>"
                               "<chooser><title>Install {product} {version} {edition}</title></chooser>"
                               "</setup>");
    Named object(QStringLiteral("manager"));
    object.writeEntry(QStringLiteral("edition"), QStringLiteral("Pro"), false);
    // Reads the text at the path and expands it. "product" comes from an attribute of setup, an
    // ancestor of the title. "version" comes from setup's child element beside chooser. "edition"
    // comes from the object's entries.
    EXPECT_EQ(noxExpandXml(QStringLiteral("chooser.title"), setup, &object),
              QStringLiteral("Install Larkspan 2.0 Pro"));
    EXPECT_EQ(noxExpandXml(QStringLiteral("chooser.title"), setup, nullptr),
              QStringLiteral("Install Larkspan 2.0 {edition}"))
        << "the walk ends at the document element: the document's root answers nothing";
    // A path that finds no element, or a null element, gives a null text, not an empty one.
    EXPECT_TRUE(noxExpandXml(QStringLiteral("chooser.missing"), setup, &object).isNull());
    EXPECT_TRUE(noxExpandXml(QStringLiteral("chooser.title"), nullptr, &object).isNull());
}

} // namespace

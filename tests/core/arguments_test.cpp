// The command line: "-p" parameters become transient global entries, other arguments not beginning
// with "-" are the plain arguments. Entries are process-wide, so each case uses names of its own.
#include <gtest/gtest.h>

#include <vector>

#include "core/noxarguments.h"
#include "core/noxpluginbase.h"
#include "platform/settingsstore.h"
#include "support/registryfixture.h"

namespace {

using ArgumentsTest = RegistryFixture;

// The first capture is the name and the second the value. A name needs at least one character
// before "=", and a value at least one after it. The value may hold further "=" signs and line
// breaks. The match may start anywhere in the text, and "/" is not part of a name, so "path/x=1"
// yields the name "x".
TEST_F(ArgumentsTest, ParameterPatternIsValidAndMatchesWhatItShould)
{
    const QRegularExpression &pattern = TNoxArguments::parameterPattern();
    ASSERT_TRUE(pattern.isValid()) << qPrintable(pattern.errorString());

    struct Case
    {
        QString text;
        QString name; // null: no match
        QString value;
    } cases[] = {
        {QStringLiteral("name=value"), QStringLiteral("name"), QStringLiteral("value")},
        {QStringLiteral("a-b_c=1"), QStringLiteral("a-b_c"), QStringLiteral("1")},
        {QStringLiteral("-lead=1"), QStringLiteral("-lead"), QStringLiteral("1")},
        {QStringLiteral("größe=ラーク"), QStringLiteral("größe"), QStringLiteral("ラーク")},
        {QStringLiteral("a=1=2"), QStringLiteral("a"), QStringLiteral("1=2")},
        {QStringLiteral("a=line\nbreak"), QStringLiteral("a"), QStringLiteral("line\nbreak")},
        {QStringLiteral("path/x=1"), QStringLiteral("x"), QStringLiteral("1")}, // first match, anywhere
        {QStringLiteral("=1"), QString(), QString()},
        {QStringLiteral("a="), QString(), QString()},
        {QStringLiteral("x"), QString(), QString()},
    };
    for (const Case &c : cases) {
        QRegularExpressionMatch match = pattern.match(c.text);
        // ASSERT stops the test at the first case whose match/no-match outcome is wrong, so the
        // captures are compared only when both sides agree there is a match.
        ASSERT_EQ(match.hasMatch(), !c.name.isNull()) << qPrintable(c.text);
        if (match.hasMatch()) {
            EXPECT_EQ(match.captured(1), c.name);
            EXPECT_EQ(match.captured(2), c.value);
        }
    }
}

// Five spellings of the parameter switch must each set their entry: a separate word, joined,
// joined after a space, a doubled dash, and "p" as the last letter of a bundle of single-letter
// switches.
TEST_F(ArgumentsTest, EveryFormOfDashPSetsTheEntry)
{
    TNoxArguments separate(QStringList{QStringLiteral("-p"), QStringLiteral("formSeparate=1")});
    TNoxArguments joined(QStringList{QStringLiteral("-pformJoined=2")});
    TNoxArguments spaced(QStringList{QStringLiteral("-p formSpaced=3")});
    TNoxArguments doubled(QStringList{QStringLiteral("--p"), QStringLiteral("formDoubled=4")});
    TNoxArguments lettered(QStringList{QStringLiteral("-xvp"), QStringLiteral("formLettered=5")});
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("formSeparate")), QStringLiteral("1"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("formJoined")), QStringLiteral("2"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("formSpaced")), QStringLiteral("3"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("formDoubled")), QStringLiteral("4"));
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("formLettered")), QStringLiteral("5"));
    // Both the switch and its "name=value" word are consumed, so none of the five objects keeps a
    // plain argument.
    for (const TNoxArguments *arguments : {&separate, &joined, &spaced, &doubled, &lettered})
        EXPECT_EQ(arguments->count(), 0);

    // Parameters live for the run only.
    TSettingsStore settings;
    // A fresh store with the same search path as the file-settings test reads the persistent
    // entry. found starts true, so the check passes only if readEntry itself reports the entry
    // absent.
    settings.insertSearchPath(QStringLiteral("/Kavix"));
    bool found = true;
    settings.readEntry(QStringLiteral("/tarvo/global/formSeparate"), QString(), &found);
    EXPECT_FALSE(found);
}

// Traces: "-p caseD caseD=1" makes "-p" take "caseD", which has no "=", so nothing is set and that
// word is dropped, leaving "caseD=1" plain. "-ab" holds no "p", so the next word stays plain.
// "-p=1" has an empty name and sets nothing. "-x" is dropped, since words starting with "-" are
// never plain. A trailing "-p" with no word after it sets nothing. A lone "-" is dropped, while an
// empty string is kept as a plain argument.
TEST_F(ArgumentsTest, CommandLineCases)
{
    struct Case
    {
        QStringList arguments;
        QStringList plain;
        QString name;  // the entry the case may set
        QString value; // null: the entry stays unset
    } cases[] = {
        {{QStringLiteral("-p"), QStringLiteral("caseA=1"), QStringLiteral("b")},
         {QStringLiteral("b")},
         QStringLiteral("caseA"),
         QStringLiteral("1")},
        {{QStringLiteral("-pcaseB=1=2")}, {}, QStringLiteral("caseB"), QStringLiteral("1=2")},
        {{QStringLiteral("-p=1")}, {}, QStringLiteral("caseC"), QString()},
        {{QStringLiteral("-p"), QStringLiteral("caseD"), QStringLiteral("caseD=1")},
         {QStringLiteral("caseD=1")},
         QStringLiteral("caseD"),
         QString()},
        {{QStringLiteral("--p"), QStringLiteral("caseE=e")}, {}, QStringLiteral("caseE"), QStringLiteral("e")},
        {{QStringLiteral("-ab"), QStringLiteral("caseF=1")},
         {QStringLiteral("caseF=1")},
         QStringLiteral("caseF"),
         QString()},
        {{QStringLiteral("setup"), QStringLiteral("-x"), QStringLiteral("setup"), QStringLiteral("docs")},
         {QStringLiteral("setup"), QStringLiteral("setup"), QStringLiteral("docs")},
         QStringLiteral("caseG"),
         QString()},
        {{QStringLiteral("a"), QStringLiteral("-p")}, {QStringLiteral("a")}, QStringLiteral("caseH"), QString()},
        {{QStringLiteral("-"), QLatin1String("")}, {QLatin1String("")}, QStringLiteral("caseI"), QString()},
    };
    for (const Case &c : cases) {
        TNoxArguments arguments(c.arguments);
        QStringList plain;
        for (int i = 0; i < arguments.count(); ++i)
            plain << arguments.argument(i);
        EXPECT_EQ(plain, c.plain) << qPrintable(c.arguments.join(u' '));
        QString value = TNoxPluginBase::readGlobalEntry(c.name);
        // QString equality treats null and empty as equal, so nullness is compared separately to
        // tell an unset entry from one set to "".
        EXPECT_EQ(value.isNull(), c.value.isNull()) << qPrintable(c.name);
        EXPECT_EQ(value, c.value) << qPrintable(c.name);
        // An index past the end, or a negative one, gives a null string rather than failing.
        EXPECT_TRUE(arguments.argument(arguments.count()).isNull());
        EXPECT_TRUE(arguments.argument(-1).isNull());
    }
}

// The argc/argv constructor treats argv[0] as the program path and skips it, so "-pvectorPath=1"
// there sets nothing. The null pointer at index 4 is passed over, and "other" after it is still
// read because the whole argc is walked. An argc of zero, or a null vector, gives no arguments.
TEST_F(ArgumentsTest, VectorSkipsTheProgramPath)
{
    std::vector<const char *> argv = {"-pvectorPath=1", "-p", "vectorName=ラーク", "plugin", nullptr, "other"};
    TNoxArguments arguments(int(argv.size()), argv.data());
    EXPECT_TRUE(TNoxPluginBase::readGlobalEntry(QStringLiteral("vectorPath")).isNull());
    EXPECT_EQ(TNoxPluginBase::readGlobalEntry(QStringLiteral("vectorName")), QStringLiteral("ラーク"));
    ASSERT_EQ(arguments.count(), 2);
    EXPECT_EQ(arguments.argument(0), QStringLiteral("plugin"));
    EXPECT_EQ(arguments.argument(1), QStringLiteral("other"));

    TNoxArguments none(0, argv.data());
    TNoxArguments noVector(3, nullptr);
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(noVector.count(), 0);
}

// The given value is recorded apart from the entry. givenParameter reports the last value given
// for a name ("/last" beats "/chosen"), even after writeGlobalEntry changes the entry. It reports
// null for a name that was only stored earlier or never given. forgetGivenParameters clears that
// record.
TEST_F(ArgumentsTest, AGivenParameterIsToldFromAStoredOrChangedEntry)
{
    // Stored by an earlier run, then given, then changed by the run: the given value stays known.
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("givenDir"), QStringLiteral("/stored"), true);
    EXPECT_TRUE(TNoxArguments::givenParameter(QStringLiteral("givenDir")).isNull());
    TNoxArguments arguments(
        QStringList{QStringLiteral("-p"), QStringLiteral("givenDir=/chosen"), QStringLiteral("-pgivenDir=/last")});
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("givenDir"), QStringLiteral("/changed"));
    EXPECT_EQ(TNoxArguments::givenParameter(QStringLiteral("givenDir")), QStringLiteral("/last"));
    EXPECT_TRUE(TNoxArguments::givenParameter(QStringLiteral("neverGiven")).isNull());
    TNoxArguments::forgetGivenParameters();
    EXPECT_TRUE(TNoxArguments::givenParameter(QStringLiteral("givenDir")).isNull());
}

// If parseArgument gets a state character the parser does not use, it must leave the state, the
// plain list and the entries unchanged.
TEST_F(ArgumentsTest, UnknownStateDoesNothing)
{
    TNoxArguments arguments(QStringList{});
    char state = 'x';
    arguments.parseArgument(QStringLiteral("stateX=1"), state);
    arguments.parseArgument(QStringLiteral("plain"), state);
    EXPECT_EQ(state, 'x');
    EXPECT_EQ(arguments.count(), 0);
    EXPECT_TRUE(TNoxPluginBase::readGlobalEntry(QStringLiteral("stateX")).isNull());
}

} // namespace

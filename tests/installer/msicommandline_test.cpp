// The installer's PROPERTY=value command line.
#include <gtest/gtest.h>

#include "installer/msicommandline.h"

namespace {

using Properties = QHash<QString, QString>;

// Quotes may cover part of a value, a doubled quote inside them stands for one quote, '=' may
// appear in a value, and a repeated name keeps its last value.
TEST(MsiCommandLine, ParsesPairsWithQuotedValues)
{
    struct Case
    {
        const char *text;
        Properties expected;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"REBOOT=Force", {{"REBOOT", "Force"}}},
        {"  A=1\tB=2  ", {{"A", "1"}, {"B", "2"}}},
        {"TARGETDIR=\"/tmp/my root\" X=", {{"TARGETDIR", "/tmp/my root"}, {"X", ""}}},
        {"X=\"\"", {{"X", ""}}},
        {"X=\"say \"\"hi\"\"\"", {{"X", "say \"hi\""}}},
        {"X=a\"b c\"d", {{"X", "ab cd"}}},
        {"X=1 X=2", {{"X", "2"}}},
        {"Private.Name_2=v", {{"Private.Name_2", "v"}}},
        {"X=a=b", {{"X", "a=b"}}},
    };
    for (const Case &c : cases) {
        // The stale entry must be gone after a successful parse: parse replaces the whole map, not
        // only the names it finds.
        Properties found{{"stale", "value"}};
        EXPECT_TRUE(MsiCommandLine::parse(QString::fromUtf8(c.text), &found)) << c.text;
        EXPECT_EQ(found, c.expected) << c.text;
    }
}

TEST(MsiCommandLine, RejectsMalformedText)
{
    for (const char *text :
         {"REBOOT", "=value", "A=1 B", "A = 1", "X=\"open", "X=\"a\"\"", "1X=2", "-X=1", "/qn", "X=1 \"Y=2\""}) {
        // On every rejected text the map keeps its earlier contents, so a failed parse leaves
        // nothing half-filled.
        Properties found{{"kept", "yes"}};
        EXPECT_FALSE(MsiCommandLine::parse(QString::fromUtf8(text), &found)) << text;
        EXPECT_EQ(found, (Properties{{"kept", "yes"}})) << "changed on failure: " << text;
    }
}

TEST(MsiCommandLine, PublicNamesHaveNoLowerCase)
{
    // Upper-case letters, digits, '_' and '.' pass; an empty name, any lower-case letter, a
    // leading digit or '-' fail.
    for (const char *name : {"TARGETDIR", "REBOOT", "_X1", "A.B"})
        EXPECT_TRUE(MsiCommandLine::isPublicName(QString::fromUtf8(name))) << name;
    for (const char *name : {"", "ProductCode", "targetdir", "1A", "A-B"})
        EXPECT_FALSE(MsiCommandLine::isPublicName(QString::fromUtf8(name))) << name;
}

} // namespace

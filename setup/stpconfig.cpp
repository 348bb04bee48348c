// The words of the "ui" and "role" parameters.
#include "stpconfig.h"

#include "stp.h"

namespace StpConfig {

namespace {

// Pairs a word of the file with its code; the tables below are scanned in order, so a word listed
// twice would give its first code.
template<typename Code> struct WordCode
{
    QLatin1StringView word;
    Code code;
};

constexpr WordCode<StpHandlerStyle> kStyles[] = {
    {QLatin1StringView("none"), StpHandlerStyle::None},
    {QLatin1StringView("full"), StpHandlerStyle::Full},
    {QLatin1StringView("quiet"), StpHandlerStyle::Quiet},
    {QLatin1StringView("silent"), StpHandlerStyle::Silent},
};

constexpr WordCode<StpHandlerRole> kRoles[] = {
    {QLatin1StringView("none"), StpHandlerRole::None},
    {QLatin1StringView("system"), StpHandlerRole::System},
    {QLatin1StringView("support"), StpHandlerRole::Support},
    {QLatin1StringView("product"), StpHandlerRole::Product},
};

// Compares case-sensitively, so "Full" or " full" matches no entry and gives the fallback; the
// array reference lets the table's size be deduced.
template<typename Code, size_t N> Code codeOf(const WordCode<Code> (&table)[N], const QString &word, Code fallback)
{
    for (const WordCode<Code> &entry : table) {
        if (word == entry.word)
            return entry.code;
    }
    return fallback;
}

} // namespace

StpHandlerStyle styleCode(const QString &word)
{
    return codeOf(kStyles, word, StpHandlerStyle::Full);
}

StpHandlerRole roleCode(const QString &word)
{
    return codeOf(kRoles, word, StpHandlerRole::Product);
}

QString localPath(const QString &text)
{
    QString path = text;
    // replace() works on the local copy, so text itself is unchanged; for example "Help\en"
    // becomes "Help/en".
    return path.replace(u'\\', u'/');
}

} // namespace StpConfig

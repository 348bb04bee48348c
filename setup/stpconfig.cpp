// The words of the "ui" and "role" parameters.
#include "stpconfig.h"

#include "stp.h"

namespace StpConfig {

namespace {

struct WordCode
{
    QLatin1StringView word;
    int code;
};

constexpr WordCode kStyles[] = {
    {QLatin1StringView("none"), StpStyleNone},
    {QLatin1StringView("full"), StpStyleFull},
    {QLatin1StringView("quiet"), StpStyleQuiet},
    {QLatin1StringView("silent"), StpStyleSilent},
};

constexpr WordCode kRoles[] = {
    {QLatin1StringView("none"), StpRoleNone},
    {QLatin1StringView("system"), StpRoleSystem},
    {QLatin1StringView("support"), StpRoleSupport},
    {QLatin1StringView("product"), StpRoleProduct},
};

template<size_t N> int codeOf(const WordCode (&table)[N], const QString &word, int fallback)
{
    for (const WordCode &entry : table) {
        if (word == entry.word)
            return entry.code;
    }
    return fallback;
}

} // namespace

int styleCode(const QString &word)
{
    return codeOf(kStyles, word, StpStyleFull);
}

int roleCode(const QString &word)
{
    return codeOf(kRoles, word, StpRoleProduct);
}

QString localPath(const QString &text)
{
    QString path = text;
    return path.replace(u'\\', u'/');
}

} // namespace StpConfig

// Text variables and XML parsing on large inputs.
//
//   text_bench
//
// Text variables (global entries, so the lookups cost what they cost in the program):
//   - five levels of ten references with leaves of 10 and of 100 characters (the second passes
//     the 1 MiB bound and is cut, with a warning);
//   - a text of 100,001 references;
//   - twelve levels of ten references with empty leaves (stopped by the bound on inserted text).
// XML: one 8 MB attribute value, one 8 MB comment and one 50 MB attribute value through
// TNoxXmlNode::parse, against plain expat over the same bytes in 1 MiB blocks; and a 7 MB
// windows-1252 text (decoded by Qt) against the same text in ISO-8859-1 (decoded by expat).
// Each timing is the best of five. The registry lives in a temporary directory for the run.
#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

#include <expat.h>

#include "core/noxpluginbase.h"
#include "core/noxvariables.h"
#include "xml/noxxml.h"

namespace {

using Clock = std::chrono::steady_clock;

double bestOfFive(const std::function<void()> &job)
{
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        job();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Global entries "la", "lb", ... each holding ten references to the next; the last level's
// references go to "leaf".
void writeTree(int levels, const QString &leaf)
{
    auto level = [](int i) { return QStringLiteral("l") + QChar(u'a' + i); };
    for (int i = 0; i < levels; ++i) {
        const QString next = i + 1 == levels ? QStringLiteral("leaf") : level(i + 1);
        TNoxPluginBase::writeGlobalEntry(level(i), QStringLiteral("{%1}").arg(next).repeated(10));
    }
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("leaf"), leaf);
}

void expansion(const char *what, const QString &text)
{
    qsizetype size = 0;
    const double seconds = bestOfFive([&] { size = noxExpandVariables(text, nullptr, false).size(); });
    std::printf("%-40s %10lld characters %8.3f s\n", what, static_cast<long long>(size), seconds);
}

bool parseWithExpat(const QByteArray &xml)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    const qsizetype block = 1 << 20;
    bool ok = true;
    for (qsizetype at = 0; ok && at < xml.size(); at += block)
        ok = XML_Parse(parser, xml.constData() + at, int(std::min(block, xml.size() - at)), XML_FALSE) == XML_STATUS_OK;
    ok = ok && XML_Parse(parser, "", 0, XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

void parsing(const char *what, QByteArray xml)
{
    bool ok = true;
    const double ours = bestOfFive([&] {
        QBuffer buffer(&xml);
        buffer.open(QIODevice::ReadOnly);
        TNoxXmlNode root;
        ok = root.parse(&buffer).ok && ok;
    });
    bool plainOk = true;
    const double plain = bestOfFive([&] { plainOk = parseWithExpat(xml); });
    std::printf("%-40s %10lld bytes %8.3f s%s", what, static_cast<long long>(xml.size()), ours, ok ? "" : " FAILED");
    if (plainOk)
        std::printf(" (plain expat %.3f s)\n", plain);
    else
        std::printf(" (plain expat cannot read it)\n");
}

} // namespace

int main()
{
    QTemporaryDir dir;
    qputenv("NOX_REGISTRY", dir.filePath(QStringLiteral("registry.sqlite3")).toUtf8());

    writeTree(5, QStringLiteral("0123456789"));
    expansion("5 levels of 10, leaves of 10", QStringLiteral("{la}"));
    writeTree(5, QStringLiteral("0123456789").repeated(10));
    expansion("5 levels of 10, leaves of 100 (cut)", QStringLiteral("{la}"));
    TNoxPluginBase::writeGlobalEntry(QStringLiteral("a"), QStringLiteral("x"));
    expansion("100,001 references", QStringLiteral("{a}").repeated(100001));
    writeTree(12, QString(QLatin1String("")));
    expansion("12 levels of 10, empty leaves (cut)", QStringLiteral("{la}"));

    const QByteArray eight(8 * 1000 * 1000, 'v');
    parsing("8 MB attribute value", "<r a='" + eight + "'/>");
    parsing("8 MB comment", "<r><!--" + eight + "--></r>");
    parsing("50 MB attribute value", "<r a='" + QByteArray(50 * 1000 * 1000, 'v') + "'/>");
    const QByteArray accents = QByteArray("caf\xE9 \x80 ").repeated(1000 * 1000);
    parsing("7 MB windows-1252 text", "<?xml version='1.0' encoding='windows-1252'?><r>" + accents + "</r>");
    parsing("7 MB ISO-8859-1 text", "<?xml version='1.0' encoding='ISO-8859-1'?><r>" + accents + "</r>");
    return 0;
}

// The disk-usage statistics file.
#include "stpstatistics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>

#include "core/noxvariables.h"
#include "io/noxresourcemonitor.h"
#include "io/noxsystem.h"

namespace {

// Formats the disk-space monitors' sampling history as a text report, a translated header followed
// by one line per monitor, and writes it to a file as UTF-8. text() builds the whole report in
// memory; write() then replaces the target file's contents with it in a single write.
const char kTimeFormat[] = "yyyy-MM-dd-hh-mm-ss";
// In place of a time that was never taken: the field keeps its form, so the columns stay aligned.
const char kNoTime[] = "0000-00-00-00-00-00";

// An invalid time gets the all-zero placeholder of the same width.
QString timeField(const QDateTime &time)
{
    return time.isValid() ? time.toString(QLatin1String(kTimeFormat)) : QLatin1String(kNoTime);
}

QString valueField(double bytes)
{
    // Byte counts are written as whole numbers.
    return QString::number(noxTruncateToInt64(bytes));
}

} // namespace

QString StpStatistics::text(const QList<TNoxFreeDiskSpaceMonitor *> &monitors, TNoxPluginBase *variables)
{
    // The header is translated in the list page's context and expands {product} and {version} from
    // the given variables.
    QString out = noxExpandVariables(
        QCoreApplication::translate("TStpListPage",
                                    "# This file contains disk file usage statistics for {product} {version}\n"
                                    "# to generate this file, available free space was tracked on all mounted\n"
                                    "# filesystems. If the software was installed to the System drive or a\n"
                                    "# filesystem where temporary files are stored, the results might not \n"
                                    "# accurately reflect the amount of space needed to install this software\n"
                                    "#\n"
                                    "# the columns in the following output are as follows:\n"
                                    "# 1) filesystem path\n"
                                    "# 2) first sample time\n"
                                    "# 3) first sample value\n"
                                    "# 4) last sample time\n"
                                    "# 5) last sample value\n"
                                    "# 6) lowest sample value \n"
                                    "# 7) number of samples \n"
                                    "#---------------------------------------\n"),
        variables, false);
    // A blank line separates the header from the data lines.
    out += QLatin1Char('\n');
    for (const TNoxFreeDiskSpaceMonitor *monitor : monitors) {
        // The fields are joined, never substituted into a pattern: a path may hold "%1".
        const QStringList fields{monitor->path(),
                                 timeField(monitor->firstTime()),
                                 valueField(monitor->firstValue()),
                                 timeField(monitor->lastTime()),
                                 valueField(monitor->lastValue()),
                                 valueField(monitor->minimum()),
                                 QString::number(monitor->sampleCount())};
        // Fields are separated by single spaces, in the column order that the header lists.
        out += fields.join(QLatin1Char(' '));
        out += QLatin1Char('\n');
    }
    return out;
}

bool StpStatistics::write(const QString &path, const QList<TNoxFreeDiskSpaceMonitor *> &monitors,
                          TNoxPluginBase *variables)
{
    // An empty path writes nothing and reports failure.
    if (path.isEmpty())
        return false;
    const QByteArray bytes = text(monitors, variables).toUtf8();
    QFile file(path);
    // Truncate replaces any earlier report in full.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write or a failed flush both count as failure; the file closes when it goes out of
    // scope.
    const bool written = file.write(bytes) == bytes.size();
    return file.flush() && written;
}

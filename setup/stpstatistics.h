// The disk-usage statistics file: how the free space of every volume developed during an
// installation run, so that the space a package really needs can be measured. The installation
// list page writes it after the run, once the monitors have been stopped and sampled a last time,
// when the global entry "stats" names the file.
//
// The file is plain text, each line ended by a single line feed: a commented header (translation
// context "TStpListPage") with {product} and {version} replaced, an empty line, then one line per
// monitor in the list's order with seven fields separated by one blank:
//   path  first-time  first-value  last-time  last-value  lowest-value  sample-count
// Times are local, "yyyy-MM-dd-hh-mm-ss"; values are bytes free, whole numbers (the fraction
// dropped). A monitor that never recorded a sample shows "0000-00-00-00-00-00" for both times.
#ifndef SETUP_STPSTATISTICS_H
#define SETUP_STPSTATISTICS_H

#include "setup/stpexport.h"

#include <QList>
#include <QString>

class TNoxFreeDiskSpaceMonitor;
class TNoxPluginBase;

namespace StpStatistics {

// The file's text. The header's {product} and {version} are looked up among the entries of
// variables (the setup manager holds them); a name without a value stays as written.
STP_EXPORT QString text(const QList<TNoxFreeDiskSpaceMonitor *> &monitors, TNoxPluginBase *variables);

// Writes text() to path (UTF-8), replacing a file of that name; a relative path is taken from the
// current directory. False when the file cannot be opened or written completely; the caller may
// ignore it, nothing else depends on the file.
STP_EXPORT bool write(const QString &path, const QList<TNoxFreeDiskSpaceMonitor *> &monitors,
                      TNoxPluginBase *variables);

} // namespace StpStatistics

#endif

// The vocabulary of the setup configuration file ("setup.xml") and of the setup's global entries,
// in one place: element and attribute names, the setup parameters, the handler kinds, the words
// of the "ui" and "role" parameters with their codes, and the defaults that apply when the file
// leaves something out.
//
// Layout of the file (element names are matched exactly; attributes are read only where named):
//
//   <setup>                           the first top-level "setup" element; the rest is dropped
//     <title/> <product/> <version/>  setup parameters: stored as the manager's entries
//     <osversion/> <sidebar/> <root/> <display_status/>
//     <component>                     one per component, in installation order
//       <handler>msi</handler>        the kind; missing means "default"
//       <display_name/> <description/> <group/> <ui style="..."/> <role/>  common parameters
//       <installer/> ...              parameters of the kind
//       <locale name="ja_JP">         variants for one locale ("language_country"), taken first
//         <display_name/> ...
//       </locale>
//     </component>
//     <chooser> <heading/> <message/> <locale .../> </chooser>       sections, also localised
//     <requirements> <heading/> <message/> </requirements>
//     <post><action><moveRegistryValue>                         one post action after a run
//       <src/> <dst/> <value/>        keys below HKEY_LOCAL_MACHINE and the string value to copy
//     </moveRegistryValue></action></post>
//   </setup>
#ifndef SETUP_STPCONFIG_H
#define SETUP_STPCONFIG_H

#include "setup/stpexport.h"

#include <QLatin1StringView>
#include <QString>
#include <array>

#include "setup/stp.h"

namespace StpConfig {

// The default file name, looked up in the current directory and below the manager's root path.
inline constexpr QLatin1StringView FileName{"setup.xml"};
// A larger file is refused unread: no real configuration comes near it, and it bounds the memory
// that a file's tree and handlers take.
inline constexpr qint64 MaxFileBytes = 1024 * 1024;

// Structure.
inline constexpr QLatin1StringView Setup{"setup"};
inline constexpr QLatin1StringView Component{"component"};
inline constexpr QLatin1StringView Locale{"locale"};
inline constexpr QLatin1StringView LocaleName{"name"}; // attribute of "locale"

// Setup parameters, stored in this order as the setup manager's entries.
inline constexpr QLatin1StringView Title{"title"};
inline constexpr QLatin1StringView Product{"product"};
inline constexpr QLatin1StringView Version{"version"};
inline constexpr QLatin1StringView OsVersion{"osversion"};
inline constexpr QLatin1StringView SideBar{"sidebar"};
inline constexpr QLatin1StringView Root{"root"};
inline constexpr QLatin1StringView DisplayStatus{"display_status"};
inline constexpr std::array<QLatin1StringView, 7> SetupParameters{Title,   Product, Version,      OsVersion,
                                                                  SideBar, Root,    DisplayStatus};
// "display_status" with this value (any case) keeps the installation list shown after the run.
inline constexpr QLatin1StringView DisplayStatusAlways{"always"};

// Common component parameters.
inline constexpr QLatin1StringView Handler{"handler"};
inline constexpr QLatin1StringView DisplayName{"display_name"};
inline constexpr QLatin1StringView Description{"description"};
inline constexpr QLatin1StringView Group{"group"};
inline constexpr QLatin1StringView Ui{"ui"};
inline constexpr QLatin1StringView UiStyle{"style"}; // attribute of "ui", read when its text is empty
inline constexpr QLatin1StringView Role{"role"};

// Handler kinds.
inline constexpr QLatin1StringView KindDefault{"default"}; // also the kind of a component without "handler"
inline constexpr QLatin1StringView KindDocumentation{"mirefoldinstaller"};
inline constexpr QLatin1StringView KindInstallerRuntime{"msiRuntime"};
inline constexpr QLatin1StringView KindInstallerPackage{"msi"};

// Parameters of the kinds.
inline constexpr QLatin1StringView Installer{"installer"};        // "msi", "msiRuntime": a file parameter
inline constexpr QLatin1StringView CommandLine{"command_line"};   // "msi"
inline constexpr QLatin1StringView PackageType{"type"};           // "msi"
inline constexpr QLatin1StringView PackageTypeInstall{"install"}; // the default
inline constexpr QLatin1StringView PackageTypePatch{"patch"};
inline constexpr QLatin1StringView RuntimeVersion{"version"}; // "msiRuntime"
inline constexpr QLatin1StringView RuntimeVersionDefault{"2.0"};
inline constexpr QLatin1StringView SourceDirectory{"srcdir"}; // "mirefoldinstaller", read literally
inline constexpr QLatin1StringView SourceDirectoryDefault{"Help"};
inline constexpr QLatin1StringView SourceSize{"size"}; // "mirefoldinstaller", megabytes
inline constexpr int SourceSizeDefault = 500;

// Sections, read through the manager's configParam().
inline constexpr QLatin1StringView Chooser{"chooser"};
inline constexpr QLatin1StringView Requirements{"requirements"};
inline constexpr QLatin1StringView Heading{"heading"};
inline constexpr QLatin1StringView Message{"message"};
inline constexpr QLatin1StringView ChooserHeadingDefault{
    "Please choose which components you would like Setup to install"};
inline constexpr QLatin1StringView ChooserMessageDefault{"Choose components from the list above."};

// The post action: only the first of each element is used.
inline constexpr QLatin1StringView Post{"post"};
inline constexpr QLatin1StringView PostAction{"action"};
inline constexpr QLatin1StringView MoveRegistryValue{"moveRegistryValue"};
inline constexpr QLatin1StringView MoveSource{"src"};
inline constexpr QLatin1StringView MoveDestination{"dst"};
inline constexpr QLatin1StringView MoveValue{"value"};
// The longest string value that the post action copies, in characters.
inline constexpr int MoveValueMaxChars = 1024;

// The style of a "ui" word and the role of a "role" word. Words compare exactly; any other word,
// the empty one included, gives the default (full, product).
STP_EXPORT StpHandlerStyle styleCode(const QString &word);
STP_EXPORT StpHandlerRole roleCode(const QString &word);

// A path written in the file, where "\" separates directories as "/" does, in the form that the
// system's file functions take.
STP_EXPORT QString localPath(const QString &text);

// The registry key (below HKEY_LOCAL_MACHINE, expanded against the manager) of the documentation's
// installed location.
inline constexpr QLatin1StringView DocInstallPathKey{"Software\\Kavix\\Larkspan\\{version}\\Setup\\InstallPath"};
// The longest install location read from there, in characters.
inline constexpr int DocInstallLocationMaxChars = 1024;

} // namespace StpConfig

// Global entries that the setup reads or writes (not part of the file).
namespace StpEntry {

inline constexpr QLatin1StringView SetupPath{"SETUP"};             // configuration path at start-up
inline constexpr QLatin1StringView ConfigPath{"setup_config"};     // configuration path when none is given
inline constexpr QLatin1StringView MinFreeSpace{"min_free_space"}; // kilobytes for the temporary directory
inline constexpr QLatin1StringView TmpPath{"tmp_path"};            // the unpack directory
inline constexpr QLatin1StringView TmpPathShown{"tmp_path_shown"}; // entry of the install action
// Entries of the install action by which the documentation handler and its destination page speak:
// the documentation's size in megabytes, and the destination the user chose.
inline constexpr QLatin1StringView SourceSize{"src_size"};
inline constexpr QLatin1StringView DestinationPath{"destination_path"};
inline constexpr QLatin1StringView Debug{"DEBUG"}; // 100 or more shows the temporary-directory page
inline constexpr QLatin1StringView Stats{"stats"}; // the statistics file

} // namespace StpEntry

// Object names of the setup pages, by which pages name the pages that follow them and the
// install action finds them. Each is a literal, so data() is the terminated text that the page
// base takes as its list of following pages.
namespace StpPageName {

inline constexpr QLatin1StringView Requirements{"StpRequirementsPage"};
inline constexpr QLatin1StringView TmpPath{"StpTmpPathPage"};
inline constexpr QLatin1StringView Unpack{"StpUnpackPage"};
inline constexpr QLatin1StringView Component{"StpComponentPage"};
inline constexpr QLatin1StringView DocIntro{"StpMirefoldIntroPage"};
inline constexpr QLatin1StringView DocDestination{"StpGetDestinationPage"};
inline constexpr QLatin1StringView List{"StpListPage"};
inline constexpr QLatin1StringView Reboot{"StpRebootPage"};

} // namespace StpPageName

// Object keys that the setup publishes (TNoxPluginBase::setValue).
namespace StpKey {

inline constexpr QLatin1StringView SetupManager{"SetupManager"};           // on the setup plug-in
inline constexpr QLatin1StringView Payload{"__payload__"};                 // on the install action
inline constexpr QLatin1StringView FreeSpaceMonitors{"FreeSpaceMonitors"}; // on the install action

} // namespace StpKey

#endif

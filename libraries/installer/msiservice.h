// The installer service: opens installer packages (.msi databases), answers whether a product is
// installed, and installs packages and applies patches below a target root that plays the system
// drive, reporting to an external user-interface callback as it goes.
//
// Reading a package:
//   MsiOpenDatabaseW(path, MSIDBOPEN_READONLY, &db); MsiDatabaseOpenViewW(db, sql, &view);
//   MsiViewExecute(view, 0); MsiViewFetch(view, &record) until ERROR_NO_MORE_ITEMS;
//   MsiRecordGetStringW(record, field, buffer, &chars); MsiCloseHandle on every handle obtained.
// A handle number is never handed out twice in a process. Closing 0 succeeds; closing a handle that
// is closed or was never given fails with ERROR_INVALID_HANDLE. A view or record keeps its
// database readable after the database's own handle is closed. A package is read once in a child
// process before it is opened here, so that a damaged one is refused (ERROR_OPEN_FAILED, or 1620
// when installing) instead of crashing the caller.
//
// Installing:
//   MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
//   previous = MsiSetExternalUIW(callback, filter, context);
//   result = MsiInstallProductW(package, commandLine);   // or MsiApplyPatchW
//   MsiSetExternalUIW(previous, 0, nullptr);
// The callback runs on the calling thread, inside the install call. It receives the message types
// whose bit is set in the filter (bit n for type n, the type being the top byte of the message
// code): INSTALLMESSAGE_PROGRESS texts "1: 0 2: <total> 3: 0 4: 0" (one reset; the total in
// ticks) and "1: 2 2: <ticks>" (ticks done since the last report; the reports add up to the
// total, and action data does not move the bar); INSTALLMESSAGE_ACTIONSTART
// "Action hh:mm:ss: InstallFiles. Copying new files"; INSTALLMESSAGE_ACTIONDATA one per file,
// "File: <name>,  Directory: <folder>,  Size: <bytes>"; "Action hh:mm:ss: RegisterProduct.
// Registering product" once the files are in place; INSTALLMESSAGE_WARNING once naming the
// command line's properties that change nothing, and once naming what the package holds that the
// service does not carry out (registry entries, shortcuts, services, environment variables, custom
// actions, launch and component conditions and the like, each with its table); both also go to
// the trace ("kavix.trace"); INSTALLMESSAGE_WARNING too for what the recovery of an interrupted
// installation had to leave (a root out of reach, damaged recovery data set aside). Every failure
// sends INSTALLMESSAGE_ERROR (with MB_ICONERROR) with its reason before the call returns it.
// Answering IDCANCEL to any message cancels the
// installation: everything written is undone and the call returns ERROR_INSTALL_USEREXIT.
// Answering 0 leaves the message to the internal interface. While the call runs, the calling
// thread's Qt events are processed, so windows repaint and a Cancel button can be clicked.
//
// The result codes are in winapi.h; Kernel::errorMessage gives their texts.
//
// The internal interface: INSTALLUILEVEL_NONE shows nothing; the other levels show a small
// progress window with a Cancel button when the calling thread runs a QApplication and the program
// provided the window (MsiUserInterface::attach(), msiuserinterface.h).
//
// Target root: TARGETDIR from the command line (an absolute path), else $NOX_INSTALL_ROOT when set
// and not empty, else $XDG_DATA_HOME/kavix/drive (~/.local/share/kavix/drive). The package's
// TARGETDIR is the root, and so is WindowsVolume whatever its row names; the standard folders
// (ProgramFilesFolder, SystemFolder, AppDataFolder, ...) are folders below it. A public property
// of the command line that names a Directory entry of the package (INSTALLDIR=/opt/app) puts that
// folder and every folder below it there (an absolute path; an empty value keeps the default); a
// chosen folder inside the root is reached as any other folder below it, one outside it is a root
// of its own, and the product's patches follow the choice. Nothing is ever written outside the
// roots, nor through a symbolic link found below one. A root and everything below it must be one
// file system.
//
// Names compare without case below a root, as on the platform that packages are made for: folders
// whose names differ only in case are one folder, the one that exists first (on the disk, else the
// first that the package's files name), and a file replaces the one whose name differs only in
// case. A cabinet beside the package is found the same way.
//
// Installed products are recorded in the registry under
// HKEY_LOCAL_MACHINE\Software\Kavix\Installer\Products\{product code}: "ProductName",
// "InstallLocation" (the folder that holds every installed file), "TargetRoot" (strings), "Files"
// (multi-string, the absolute paths written), "Patches" (multi-string, patch codes applied),
// "Folders" (multi-string, the empty folders that the package declares), "ChosenFolders"
// (multi-string, "<folder below the root><TAB><absolute folder>" for each folder that the command
// line chose) and "ProductVersion" (string, written last: a record without it is not an installed
// product). Beside the registry database, "<database>.packages/{product code}.msi" keeps a copy of
// each recorded product's package database without its cabinets, to which standard patches are
// applied (msipackagecache.h).
//
// One installation runs at a time per registry database; another one, in this process or another
// one, gets ERROR_INSTALL_ALREADY_RUNNING. An installation that finds the lock held only for a
// recovery waits for it a few seconds (MsiInstallLock::kRecoveryWaitMs) before it gives up.
//
// An installation or patch that is killed (or loses power) before it completes is rolled back by
// the next call of MsiInstallProductW, MsiApplyPatchW or MsiQueryProductStateW in any process, and
// by MsiRecoverInterruptedInstallation, which a program calls at its start: the files it replaced
// are put back, its own files and folders removed, its staging folder goes and the product records
// are as before. One process at a time recovers, under the installation lock; a call that finds
// nothing to recover does not take the lock. A run whose target root cannot be reached (its volume
// absent) is kept, with a warning that names the root, and recovered once the root is back;
// damaged recovery data is set aside with a warning (msipending.h), and installing goes on.
#ifndef INSTALLER_MSISERVICE_H
#define INSTALLER_MSISERVICE_H

#include "installer/installerexport.h"

#include "platform/winapi.h"

using MSIHANDLE = uint32_t;

// The external user-interface callback: answers IDOK, IDCANCEL, 0 (not handled) or another
// dialog answer.
using INSTALLUI_HANDLERW = int (*)(void *context, UINT messageType, const WCHAR *message);

// Database states.
using MSIDBSTATE = int;
constexpr MSIDBSTATE MSIDBSTATE_ERROR = -1;
constexpr MSIDBSTATE MSIDBSTATE_READ = 0;
constexpr MSIDBSTATE MSIDBSTATE_WRITE = 1;

// The only open mode: read-only.
inline const WCHAR *const MSIDBOPEN_READONLY = nullptr;

// Product states.
using INSTALLSTATE = int;
constexpr INSTALLSTATE INSTALLSTATE_BADCONFIG = -6; // the product records cannot be read
constexpr INSTALLSTATE INSTALLSTATE_INVALIDARG = -2;
constexpr INSTALLSTATE INSTALLSTATE_UNKNOWN = -1;
constexpr INSTALLSTATE INSTALLSTATE_DEFAULT = 5;

// Internal user-interface levels.
using INSTALLUILEVEL = int;
constexpr INSTALLUILEVEL INSTALLUILEVEL_NOCHANGE = 0;
constexpr INSTALLUILEVEL INSTALLUILEVEL_DEFAULT = 1;
constexpr INSTALLUILEVEL INSTALLUILEVEL_NONE = 2;
constexpr INSTALLUILEVEL INSTALLUILEVEL_BASIC = 3;
constexpr INSTALLUILEVEL INSTALLUILEVEL_REDUCED = 4;
constexpr INSTALLUILEVEL INSTALLUILEVEL_FULL = 5;

// Patch application types; only the default one is supported.
using INSTALLTYPE = int;
constexpr INSTALLTYPE INSTALLTYPE_DEFAULT = 0;

// Message types: the top byte of the type given to the callback. The low bytes carry dialog flags.
constexpr UINT INSTALLMESSAGE_FATALEXIT = 0x00000000;
constexpr UINT INSTALLMESSAGE_ERROR = 0x01000000;
constexpr UINT INSTALLMESSAGE_WARNING = 0x02000000;
constexpr UINT INSTALLMESSAGE_USER = 0x03000000;
constexpr UINT INSTALLMESSAGE_INFO = 0x04000000;
constexpr UINT INSTALLMESSAGE_FILESINUSE = 0x05000000;
constexpr UINT INSTALLMESSAGE_RESOLVESOURCE = 0x06000000;
constexpr UINT INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000;
constexpr UINT INSTALLMESSAGE_ACTIONSTART = 0x08000000;
constexpr UINT INSTALLMESSAGE_ACTIONDATA = 0x09000000;
constexpr UINT INSTALLMESSAGE_PROGRESS = 0x0A000000;
constexpr UINT INSTALLMESSAGE_COMMONDATA = 0x0B000000;
constexpr UINT INSTALLMESSAGE_INITIALIZE = 0x0C000000;
constexpr UINT INSTALLMESSAGE_TERMINATE = 0x0D000000;
constexpr UINT INSTALLMESSAGE_SHOWDIALOG = 0x0E000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONWARNING = 0x00000030;

// Message filter bits (bit n for message type n).
constexpr DWORD INSTALLLOGMODE_FATALEXIT = 1u << 0;
constexpr DWORD INSTALLLOGMODE_ERROR = 1u << 1;
constexpr DWORD INSTALLLOGMODE_WARNING = 1u << 2;
constexpr DWORD INSTALLLOGMODE_USER = 1u << 3;
constexpr DWORD INSTALLLOGMODE_INFO = 1u << 4;
constexpr DWORD INSTALLLOGMODE_ACTIONSTART = 1u << 8;
constexpr DWORD INSTALLLOGMODE_ACTIONDATA = 1u << 9;
constexpr DWORD INSTALLLOGMODE_PROGRESS = 1u << 10;

// Callback answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Opens a package read-only; persist must be MSIDBOPEN_READONLY. ERROR_OPEN_FAILED when the file
// is missing or is not a package database; *database is 0 on failure.
NOX_INSTALLER_EXPORT UINT MsiOpenDatabaseW(const WCHAR *path, const WCHAR *persist, MSIHANDLE *database);
// MSIDBSTATE_READ for an open database, MSIDBSTATE_ERROR for any other handle.
NOX_INSTALLER_EXPORT MSIDBSTATE MsiGetDatabaseState(MSIHANDLE database);
// ERROR_BAD_QUERY_SYNTAX when the SQL is not understood or names a missing table or column.
NOX_INSTALLER_EXPORT UINT MsiDatabaseOpenViewW(MSIHANDLE database, const WCHAR *query, MSIHANDLE *view);
// parameters: 0, or a record whose fields fill the query's "?" markers in order.
NOX_INSTALLER_EXPORT UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters);
// The next row as a new record; ERROR_NO_MORE_ITEMS after the last, ERROR_FUNCTION_FAILED before
// MsiViewExecute.
NOX_INSTALLER_EXPORT UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE *record);
// chars: in, the buffer's size in characters with the terminator; out, the length without it. A
// buffer that is too small is left untouched and gives ERROR_MORE_DATA; no buffer asks for the
// length. Integers read as decimal text; a null field or a field past the last reads as "".
NOX_INSTALLER_EXPORT UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, WCHAR *buffer, DWORD *chars);
NOX_INSTALLER_EXPORT UINT MsiCloseHandle(MSIHANDLE handle);

// INSTALLSTATE_DEFAULT when the product is recorded as installed, INSTALLSTATE_UNKNOWN when it is
// not, INSTALLSTATE_INVALIDARG for a text that is not a product code ("{" GUID "}").
NOX_INSTALLER_EXPORT INSTALLSTATE MsiQueryProductStateW(const WCHAR *productCode);

// Sets the internal interface's level for the process and returns the previous one;
// INSTALLUILEVEL_NOCHANGE only asks. An unknown level changes nothing and returns
// INSTALLUILEVEL_NOCHANGE. window is not used on this platform (may be none).
NOX_INSTALLER_EXPORT INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, void **window);
// Sets the process's external callback, its message filter and context; returns the previous
// callback. A null callback removes it.
NOX_INSTALLER_EXPORT INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD filter, void *context);

// Installs every file of the package below the target root and records the product.
// commandLine: PROPERTY=value pairs separated by blanks; a value may be quoted ("a ""b"" c");
// TARGETDIR chooses the root, a property that names a Directory entry chooses that folder,
// REBOOT=Force asks for a restart. Results: 0; 3010 with REBOOT=Force; 0 with nothing written
// when this version is installed already; 1638 when another version is; 1639 for a malformed
// command line or a chosen folder that is no absolute path; 1619 or 1620 for a package that
// cannot be opened or is not valid, two of whose components install one path among them
// (nothing written); 1602 when cancelled and 1603 when anything fails (among them an uncompressed
// package and a cabinet continued in the next), with everything written undone; 1618 while
// another installation runs.
NOX_INSTALLER_EXPORT UINT MsiInstallProductW(const WCHAR *packagePath, const WCHAR *commandLine);
// Applies a patch package: a database whose summary information's template lists the product
// codes it patches (separated by ";") and whose revision number starts with its own patch code.
// Either its Directory, Component, File and Media tables and cabinets carry the files, which
// replace those below each installed target's root; or, made the standard way, its summary's
// "last saved by" names its transforms (":name" for each sub-storage), which are applied to each
// target's cached package, and its cabinet streams carry the files that the patched package adds
// or changes (msipatch.h); the product's version becomes the patched package's. installPackage
// must be none and type INSTALLTYPE_DEFAULT (else ERROR_INVALID_PARAMETER). Results: 0 (also when
// every installed target has the patch already); 3010 with REBOOT=Force; 1642 when no target is
// installed or no installed target fits the transforms (with the reason); 1635 or 1636 for a
// patch that cannot be opened, is not valid or carries nothing to apply, or whose transforms
// cannot be applied (with the reason); 1602, 1603, 1618 and 1639 as above. A patch is recorded
// for a target only once its files are in place.
NOX_INSTALLER_EXPORT UINT MsiApplyPatchW(const WCHAR *patchPackage, const WCHAR *installPackage, INSTALLTYPE type,
                                         const WCHAR *commandLine);

// Rolls back an installation that was interrupted (see above). ERROR_SUCCESS when nothing is left
// to undo, ERROR_INSTALL_ALREADY_RUNNING while another installation runs (it has recovered),
// ERROR_INSTALL_FAILURE (with a warning) when something could not be undone: it stays for the next
// call, and installing is refused until then. A root out of reach or damaged data set aside is
// only warned about.
NOX_INSTALLER_EXPORT UINT MsiRecoverInterruptedInstallation();

#endif

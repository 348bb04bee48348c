// Stand-ins for the operating-system services that the framework asks of the platform: environment
// expansion, volumes and their free space, the system and temporary directories, the process's
// command line and executable, the user's locale, and texts for system error codes.
#ifndef PLATFORM_KERNEL_H
#define PLATFORM_KERNEL_H

#include <QString>
#include <QStringList>
#include <cstdint>

namespace Kernel {

// Replaces every %NAME% by the value of the environment variable NAME; a name that is not set,
// "%%" and a lone "%" stay as written.
QString expandEnvironment(const QString &text);

// The volume of a path: the mount root of its nearest existing ancestor ("/", "/home", ...); the
// path is made absolute against the working directory first. A null string for an empty path.
QString volumeOf(const QString &path);

// The volumes of real file systems, one per device (its shortest mount root), sorted by root.
QStringList volumes();

// Bytes available to the caller and total bytes of the volume that holds the path; false when the
// path's volume cannot be read.
bool diskSpace(const QString &path, quint64 *freeToCaller, quint64 *totalBytes);

// Where the system's programs live ("/usr"), and the directory for temporary files ($TMPDIR when
// set and not empty, else "/tmp").
QString systemDirectory();
QString tempDirectory();

// The process's arguments as started, argument 0 first (from /proc/self/cmdline).
QStringList commandLine();

// The real path of the running executable (links resolved), from /proc/self/exe. When the kernel
// cannot tell (the file was removed or replaced since the start), argument 0 when it is a path to
// a file, made canonical; a bare name is never looked up in the working directory. Null otherwise.
QString executablePath();

// The user's language and territory from LC_ALL, LC_MESSAGES or LANG, the first one set; "C",
// "POSIX" or nothing at all read as en_US.
QString localeLanguage();
QString localeCountry();

// The text for an error code that the stand-ins produce; a null string for an unknown code.
QString errorMessage(uint32_t code);

// The short form of a path: on this platform the path itself.
QString shortPathName(const QString &path);

} // namespace Kernel

#endif

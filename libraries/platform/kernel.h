// Stand-ins for the operating-system services that the framework asks of the platform: environment
// expansion, volumes and their free space, the system and temporary directories, the process's
// command line and executable, the user's locale, and texts for system error codes.
#ifndef PLATFORM_KERNEL_H
#define PLATFORM_KERNEL_H

#include "platform/platformexport.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace Kernel {

// Replaces every %NAME% by the value of the environment variable NAME; a name that is not set,
// "%%" and a lone "%" stay as written.
NOX_PLATFORM_EXPORT QString expandEnvironment(const QString &text);

// The volumes of a mount table. Every mounted file system that can hold files is a volume (tmpfs
// included; proc, sysfs, cgroup, devtmpfs and the like are not), one per device, named by the
// shortest mount point through which the device is seen ("/", "/home", ...). "/" is always a
// volume: in a chroot whose root is no mount point the table lists no "/", and the device of the
// root stands in for it. Mounts hidden under later mounts, and files bound over files, name no
// volume.
//
// Every volume that volumeOf() gives is one of volumes(), and volumeOf() of a volume is the volume
// itself, so that monitors, requirements and statistics compare the same texts.
class NOX_PLATFORM_EXPORT VolumeTable
{
public:
    // mountInfo is text in the form of /proc/self/mountinfo (lines that do not parse are skipped);
    // rootDevice ("major:minor") is the device of "/" for a table that lists no mount at "/";
    // isDirectory tells whether a mount point is a directory.
    VolumeTable(const QByteArray &mountInfo, const QString &rootDevice,
                const std::function<bool(const QString &)> &isDirectory);

    // The table of this process, read from /proc/self/mountinfo; only "/" when it cannot be read.
    // Kept between calls and read again once the process's mounts have changed.
    static VolumeTable current();

    // The volumes, sorted.
    QStringList volumes() const;
    // The volume of an absolute, clean path without symbolic links: that of the device of the mount
    // that holds the path. A path on a file system that holds no files (/proc/1) counts for the
    // volume that holds its mount point. A null string for a path that is not absolute.
    QString volumeOf(const QString &canonicalPath) const;

private:
    static VolumeTable read();

    QHash<QString, QString> fDeviceByMountPoint; // visible mounts only
    QHash<QString, QString> fVolumeByDevice;
};

// The volume of a path (see VolumeTable::volumeOf) for this process; the path is made absolute
// against the working directory, and its nearest existing ancestor, with links resolved, decides.
// A null string for an empty path.
NOX_PLATFORM_EXPORT QString volumeOf(const QString &path);

// The volumes of this process (see VolumeTable), sorted.
NOX_PLATFORM_EXPORT QStringList volumes();

// Bytes available to the caller and total bytes of the volume that holds the path; false when the
// path's volume cannot be read.
NOX_PLATFORM_EXPORT bool diskSpace(const QString &path, quint64 *freeToCaller, quint64 *totalBytes);

// Whether programs stored below the directory can be started: false when its file system is
// mounted "noexec" (statvfs's ST_NOEXEC); true also when the file system cannot be asked (the
// path's other checks decide then).
NOX_PLATFORM_EXPORT bool programsCanRun(const QString &directory);

// Where the system's programs live ("/usr"), and the directory for temporary files ($TMPDIR when
// set and not empty, else "/tmp").
NOX_PLATFORM_EXPORT QString systemDirectory();
NOX_PLATFORM_EXPORT QString tempDirectory();

// The process's arguments as started, argument 0 first (from /proc/self/cmdline).
NOX_PLATFORM_EXPORT QStringList commandLine();

// The real path of the running executable (links resolved), from /proc/self/exe. When the kernel
// cannot tell (the file was removed or replaced since the start), argument 0 when it is a path to
// a file, made canonical; a bare name is never looked up in the working directory. Null otherwise.
NOX_PLATFORM_EXPORT QString executablePath();

// The user's language and territory from LC_ALL, LC_MESSAGES or LANG, the first one set; "C",
// "POSIX" or nothing at all read as en_US.
NOX_PLATFORM_EXPORT QString localeLanguage();
NOX_PLATFORM_EXPORT QString localeCountry();

// The text for an error code that the stand-ins produce (the registry's and the installer
// service's results, winapi.h); a null string for an unknown code.
NOX_PLATFORM_EXPORT QString errorMessage(uint32_t code);

// The short form of a path: on this platform the path itself.
NOX_PLATFORM_EXPORT QString shortPathName(const QString &path);

} // namespace Kernel

#endif

// Small stateless services of the framework over strings, directories, files and the platform:
// the trace sink, white-space handling, environment expansion, free disk space, the system and
// temporary volumes, the process's arguments, writability and emptiness checks, unique file names,
// argument splitting, text wrapping, region codes and byte counts.
#ifndef IO_NOXSYSTEM_H
#define IO_NOXSYSTEM_H

#include "io/noxioexport.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The trace, where every diagnostic text of the framework and the setup plug-in goes: the logging
// category "kavix.trace" at debug level, off unless switched on
// (QT_LOGGING_RULES="kavix.trace.debug=true"), so that a user who reports a fault can send what a
// run did. Write to it with qCDebug(noxTraceCategory).noquote() << text: while the category is off,
// the text is not even formatted.
NOX_IO_EXPORT Q_DECLARE_LOGGING_CATEGORY(noxTraceCategory)
// Hands a text, formatted by the caller whether or not the trace is on, to the trace as it is; for
// plug-ins written against this call.
NOX_IO_EXPORT void noxTrace(const QString &message);

// Flag 2: every run of white space removed; else flag 1: ends trimmed and inner runs made one
// space; else the text unchanged.
NOX_IO_EXPORT QString noxStripWhiteSpace(const QString &text, int flags);

// %NAME% replaced by the environment variable's value; the text unchanged when the expansion would
// exceed 1023 characters.
NOX_IO_EXPORT QString noxExpandEnvironment(const QString &text);

// Bytes available to the caller on the volume that holds the path, divided by unit; saturates at
// 0xFFFFFFFF; 0 for a unit of 0 or less and when the space cannot be read.
NOX_IO_EXPORT quint32 noxDiskFree(const QString &path, long unit);
// The division and saturation of noxDiskFree for a byte count.
NOX_IO_EXPORT quint32 noxDiskFreeBytes(quint64 bytes, long unit);

// Bytes available to the caller and total bytes of the path's volume; false (nothing stored) when
// they cannot be read. Either pointer may be null.
NOX_IO_EXPORT bool noxDiskSpace(const QString &path, double *freeBytes, double *totalBytes);

// The volume of the system directory and of the temporary directory; null when unknown.
NOX_IO_EXPORT QString noxSystemDirectory();
NOX_IO_EXPORT QString noxTempDirectory();

// The process's argument at index (0: the executable as started); null outside the list.
NOX_IO_EXPORT QString noxCommandLineArgs(int index);

// Every path is accepted.
NOX_IO_EXPORT bool noxIsValidPath(const QString &path);

// Whether an existing path is writable, else whether the file (or directory) can be created there.
// What was created for the test is removed again unless keep is true.
NOX_IO_EXPORT bool noxIsWritableFile(const QString &path, bool keep);
NOX_IO_EXPORT bool noxIsWritableDir(const QString &path, bool keep);

// True when the directory holds no entry at all, hidden ones included.
NOX_IO_EXPORT bool noxIsDirEmpty(const QDir &dir);

// Finds a name that does not exist in dir: name itself while counter is 0 and name is not empty,
// else pattern with "%1" filled by counter, counter running up to max. On success the name is
// stored in name; counter always moves past the candidates tried.
NOX_IO_EXPORT bool noxUniqueFileName(const QString &dir, QString &name, const QString &pattern, int &counter, int max);

// Equal after lower-casing both and turning every "\" into "/".
NOX_IO_EXPORT bool noxSamePath(const QString &a, const QString &b);

// A command text split at spaces and tabs; double quotes group a word with its spaces.
NOX_IO_EXPORT QStringList noxSplitArguments(const QString &text);

// Makes the directory and its missing parents; true when it exists afterwards.
NOX_IO_EXPORT bool noxMakePath(const QString &path);

// Breaks the text into lines at spaces so that lines stay below width where the words allow.
NOX_IO_EXPORT QString noxWrapText(const QString &text, unsigned width);

// Region numbers and their words: -1 beta, 1 americas, 2 emea, 3 asia-pacific.
NOX_IO_EXPORT QString noxRegionName(int region);
NOX_IO_EXPORT int noxRegionNumber(const QString &word);

// The current UTC time as a Windows file time (100 ns ticks since 1601-01-01), low 32 bits.
NOX_IO_EXPORT quint32 noxCurrentTime();
// The Windows file time of a moment, at millisecond resolution; 0 before 1601.
NOX_IO_EXPORT quint64 noxFileTime(const QDateTime &time);

// "%1 bytes" with the count truncated to a 64-bit integer.
NOX_IO_EXPORT QString noxFormatBytes(double bytes);

// A double truncated toward zero into the 64-bit range: out-of-range values clamp to the nearest
// end, NaN gives 0.
NOX_IO_EXPORT qint64 noxTruncateToInt64(double value);

#endif

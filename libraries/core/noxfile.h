// File entries with per-file settings, lists of them, locators that fill a list by searching for a
// program, and noxAppPath(), the application directory that the system uses as its root.
#ifndef CORE_NOXFILE_H
#define CORE_NOXFILE_H

#include "core/noxcoreexport.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class TNoxProcess;

// One file with its settings. The settings are global entries named after the file's absolute
// path: <key>_disable and <key>_comment, where the key is the path with "\", "/", ".", ";" and ":"
// replaced by "_".
class NOX_CORE_EXPORT TNoxFile
{
public:
    static constexpr int DefaultType = 1000;

    TNoxFile(const QString &path, int type = DefaultType, bool enabled = true);
    virtual ~TNoxFile();

    QString path() const { return fPath; }
    // Stores the path, then takes the file's settings: disabled when <key>_disable is set, and the
    // comment from <key>_comment when it has none.
    void setPath(const QString &path);
    int type() const { return fType; }
    void setType(int type) { fType = type; }
    QString comment() const { return fComment; }
    // Stores the comment and writes it to the file's settings persistently.
    void setComment(const QString &comment);
    bool enabled() const { return fEnabled; }
    // Stores the flag and writes its negation to the file's settings persistently.
    void setEnabled(bool enabled);
    bool flagA() const { return fFlagA; }
    void setFlagA(bool flag) { fFlagA = flag; }
    bool flagB() const { return fFlagB; }
    void setFlagB(bool flag) { fFlagB = flag; }
    virtual QString text() const { return fText; }
    void setText(const QString &text) { fText = text; }
    virtual bool isDirectory() const { return false; }
    virtual bool isArchive() const { return false; }

    QString absPath() const;
    QString baseName() const;
    QString extension() const;
    // The prefix of the file's settings.
    QString settingsKey() const;

private:
    QString fPath;
    int fType;
    QString fComment;
    bool fEnabled;
    bool fFlagA = false;
    bool fFlagB = false;
    QString fText;
};

// A program found on the system, with the name of the process factory that starts it.
class NOX_CORE_EXPORT TNoxExecutable : public TNoxFile
{
public:
    explicit TNoxExecutable(const QString &path);

    QString processType() const { return fProcessType; }
    void setProcessType(const QString &type) { fProcessType = type; }
    QString text() const override { return fExecutableText; }
    void setExecutableText(const QString &text) { fExecutableText = text; }
    QString spare() const { return fSpare; }
    void setSpare(const QString &spare) { fSpare = spare; }

    // A new, unstarted process for the program: from the factory named by the process type, or by
    // the base name when there is none, else a plain process.
    virtual TNoxProcess *createProcess(QObject *parent);

private:
    QString fSpare;
    QString fProcessType;
    QString fExecutableText;
};

// A list of file entries, each path at most once. The list never deletes its entries.
class NOX_CORE_EXPORT TNoxFileList : public QObject, public QList<TNoxFile *>
{
    Q_OBJECT
public:
    explicit TNoxFileList(QObject *parent = nullptr, const char *name = nullptr);
    TNoxFileList(bool sorted, QObject *parent = nullptr, const char *name = nullptr);

    // A new entry for the path, or none when the list already holds the path.
    virtual TNoxFile *add(const QString &path);
    // Refuses a file whose absolute path is listed already; otherwise appends it (or inserts it in
    // order when the list is sorted).
    bool insert(TNoxFile *file);
    bool isSorted() const { return fSorted; }

    // Order of a sorted list: type, then base name, then absolute path.
    static bool lessThan(const TNoxFile *a, const TNoxFile *b);

private:
    QHash<QString, TNoxFile *> fIndex;
    bool fSorted = false;
};

class NOX_CORE_EXPORT TNoxExecutableList : public TNoxFileList
{
    Q_OBJECT
public:
    using TNoxFileList::TNoxFileList;
    TNoxFile *add(const QString &path) override;
};

class NOX_CORE_EXPORT TNoxFileLocator : public QObject
{
    Q_OBJECT
public:
    TNoxFileLocator(TNoxFileList *target, QObject *parent = nullptr, const char *name = nullptr);
    TNoxFileList *target() const { return fTarget; }
    virtual void search() = 0;
    // Called for every entry that the search adds.
    virtual void found(TNoxFile *file);

protected:
    // Adds the path to the target list and announces a new entry.
    void addFound(const QString &path);

private:
    TNoxFileList *fTarget;
};

// Finds a program: through the App Paths registry key when asked, then along a search path. A
// symbolic link on the search path is listed as the real file at the end of its chain of links;
// a link that leads nowhere (or around in a circle) is passed over.
class NOX_CORE_EXPORT TNoxExecutableLocator : public TNoxFileLocator
{
    Q_OBJECT
public:
    TNoxExecutableLocator(TNoxFileList *target, const QString &program, QObject *parent = nullptr,
                          const char *name = nullptr);

    void setProgram(const QString &name, const QString &processType, const QString &text);
    QString programName() const { return fName; }
    QString processType() const { return fProcessType; }
    QString programText() const { return fText; }
    // Directories separated by ":"; empty means the PATH environment variable.
    void setSearchPath(const QString &path) { fSearchPath = path; }
    void setSearchPath(const QStringList &directories) { fSearchPath = directories.join(u':'); }
    QString searchPath() const { return fSearchPath; }
    bool useAppPaths() const { return fUseAppPaths; }
    void setUseAppPaths(bool use) { fUseAppPaths = use; }

    void search() override;
    void found(TNoxFile *file) override;

private:
    void searchAppPaths(const QStringList &suffixes);

    QString fName;
    QString fProcessType;
    QString fText;
    QString fSearchPath;
    bool fUseAppPaths = false;
};

// The application directory: the directory of the real file that runs (Kernel::executablePath(),
// so a start through a link gives the directory of the file the link leads to), absolute, without
// a trailing separator; computed once. When the kernel cannot tell and argument 0 is a bare name,
// the program is looked for along PATH, never in the working directory. A null string when the
// program cannot be found.
NOX_CORE_EXPORT QString noxAppPath();

#endif

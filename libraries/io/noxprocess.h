// TNoxProcess: a child process whose command line is built from a template with references to
// variables of the process's own ("{name}"), and whose life is watched by a polling timer that turns
// the toolkit's running flag into a four-valued state with a change signal. A registry of process
// factories by name lets a plug-in supply its own process class for a kind of program.
//
// The toolkit's QProcess is owned (a child object, see process()) rather than inherited: its
// state(), start() and setProgram() would clash with the operations of the same names here.
#ifndef IO_NOXPROCESS_H
#define IO_NOXPROCESS_H

#include "io/noxioexport.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;
class QTimer;
class TNoxProcess;

// The characters of a variable's name in a reference ("{name}"): ASCII letters, "-" and "_". Text
// variables of pages and the process's command lines follow the same rule.
inline bool noxIsVariableNameCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'_';
}

// Creates a process for a program with the given parent.
typedef TNoxProcess *(*TNoxProcessFactory)(const QString &program, QObject *parent);

class NOX_IO_EXPORT TNoxProcess : public QObject
{
    Q_OBJECT
public:
    // The values of state().
    enum {
        NotStarted = 0, // not started yet, or the last start failed
        Started = 1,    // started; not yet seen running
        Running = 2,    // seen running by state() or a poll
        Finished = 3    // seen ended after a successful start
    };

    // How long start() and launch() wait for the child to come up before they report a failure.
    static constexpr int StartTimeout = 30000;

    explicit TNoxProcess(const QString &program = QString(), QObject *parent = nullptr, const char *name = nullptr);
    ~TNoxProcess() override;

    // The owned toolkit process: its program and arguments are set by expandArguments(); exit code,
    // output and the toolkit's own signals are read from it.
    QProcess *process() const;

    // The program's path. The command line is the program followed by the expanded template: the
    // toolkit keeps the program apart (QProcess::program()) and the arguments after it
    // (QProcess::arguments()), so the program never appears among the arguments.
    QString program() const;
    void setProgram(const QString &program);
    // The command line after the program, with references to variables ("{name}").
    QString argumentTemplate() const;
    void setArgumentTemplate(const QString &text);

    // The process's state, updated from the toolkit's running flag: 2 while the child runs; 3 once it
    // has ended after a successful start, even when it ended before it was ever seen running.
    virtual int state();
    // Polls checkState() every msec milliseconds (once when singleShot), restarting an active poll.
    virtual void startPolling(int msec, bool singleShot = false);
    virtual void stopPolling();

    // Variables referred to by the template. variable() gives a null string for an unset name.
    virtual void setVariable(const QString &name, const QString &value);
    virtual void removeVariable(const QString &name);
    virtual QString variable(const QString &name) const;

    // Called before every expansion; subclasses set variables from their own data here.
    virtual void prepareArguments();
    // Expands the template, splits it into arguments and hands program and arguments to process().
    // A value may refer to further variables, and text brought in by a value is searched again, so
    // a variable that refers to itself would expand without end. Expansion stops when the text
    // would grow past MaxCommandLineLength characters (as many bytes at least: more than the kernel
    // takes for arguments and environment together with its default 8 MiB stack), or when the
    // values brought in add up to MaxExpansionWork characters (a loop that does not grow). The
    // command line is then incomplete: a warning says so, process() is given no arguments,
    // argumentsComplete() is false, and start() and launch() fail without starting the program.
    virtual void expandArguments();
    static constexpr qsizetype MaxCommandLineLength = 2 * 1024 * 1024;
    static constexpr qsizetype MaxExpansionWork = 4 * MaxCommandLineLength;
    // False when the last expandArguments() stopped at a bound.
    bool argumentsComplete() const;

    // Start the child with the expanded command line. environment holds "NAME=value" entries that
    // replace the whole environment; null inherits this process's environment. launch() also writes
    // the input to the child's standard input and then closes it. Started means the toolkit reported
    // the child running within StartTimeout (the call waits for it); the state becomes 1 then and 0
    // otherwise, with stateChanged() when it differs. A child that is still running is not started
    // again: the call returns false and leaves the state as it is.
    virtual bool start(const QStringList *environment = nullptr);
    virtual bool launch(const QByteArray &input, const QStringList *environment = nullptr);
    virtual bool launch(const QString &input, const QStringList *environment = nullptr);

    // The factory registry. Registering replaces an earlier factory of the same name and returns the
    // name, so that a registration can initialise a static. processFactory() falls back to
    // createDefaultProcess() for an empty or unknown name.
    static QString registerProcessFactory(const QString &name, TNoxProcessFactory factory);
    static void unregisterProcessFactory(const QString &name);
    static TNoxProcessFactory processFactory(const QString &name);
    // The default factory: a plain TNoxProcess.
    static TNoxProcess *createDefaultProcess(const QString &program, QObject *parent);

public slots:
    // Updates the state and emits stateChanged() when it changed.
    virtual void checkState();

signals:
    void stateChanged();

private:
    bool startChild(const QByteArray *input, const QStringList *environment);

    int fState = NotStarted;
    QTimer *fPollTimer = nullptr;
    QMap<QString, QString> fVariables;
    QString fArgumentTemplate;
    QString fProgram;
    QProcess *fProcess = nullptr;
    bool fArgumentsComplete = true;
};

#endif

#include "io/noxprocess.h"

#include <algorithm>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include "io/noxsystem.h"

namespace {

// Factories by name; created by the first registration, deleted when its last entry goes.
QMap<QString, TNoxProcessFactory> *processFactories = nullptr;

} // namespace

TNoxProcess::TNoxProcess(const QString &program, QObject *parent, const char *name)
    : QObject(parent), fProgram(program), fProcess(new QProcess(this))
{
    if (name)
        setObjectName(QString::fromUtf8(name));
    fProcess->setProgram(program);
}

TNoxProcess::~TNoxProcess()
{
    // The owned QProcess goes with its parent; a child still running is killed by it.
    stopPolling();
}

QProcess *TNoxProcess::process() const
{
    return fProcess;
}

QString TNoxProcess::program() const
{
    return fProgram;
}

void TNoxProcess::setProgram(const QString &program)
{
    fProgram = program;
    fProcess->setProgram(program);
}

QString TNoxProcess::argumentTemplate() const
{
    return fArgumentTemplate;
}

void TNoxProcess::setArgumentTemplate(const QString &text)
{
    fArgumentTemplate = text;
}

int TNoxProcess::state()
{
    if (fProcess->state() != QProcess::NotRunning)
        fState = Running;
    else if (fState == Started || fState == Running)
        // Not running after a successful start: it has ended, whether or not it was ever seen
        // running (a short child can end before the first poll).
        fState = Finished;
    return fState;
}

void TNoxProcess::checkState()
{
    int before = fState;
    if (state() != before)
        emit stateChanged();
}

void TNoxProcess::startPolling(int msec, bool singleShot)
{
    if (!fPollTimer) {
        fPollTimer = new QTimer(this);
        connect(fPollTimer, &QTimer::timeout, this, &TNoxProcess::checkState);
    } else {
        fPollTimer->stop();
    }
    fPollTimer->setSingleShot(singleShot);
    fPollTimer->start(msec);
}

void TNoxProcess::stopPolling()
{
    if (!fPollTimer)
        return;
    fPollTimer->stop();
    delete fPollTimer;
    fPollTimer = nullptr;
}

void TNoxProcess::setVariable(const QString &name, const QString &value)
{
    fVariables.insert(name, value);
}

void TNoxProcess::removeVariable(const QString &name)
{
    fVariables.remove(name);
}

QString TNoxProcess::variable(const QString &name) const
{
    return fVariables.value(name);
}

void TNoxProcess::prepareArguments() {}

void TNoxProcess::expandArguments()
{
    prepareArguments();

    // Each reference is replaced by its value and the search goes on at the value's first
    // character, so that references brought in by a value, or formed by a value and the text after
    // it, are expanded too. The text still to be searched is kept reversed: a value goes in front
    // of it by an append, and every character is copied once, not the whole text per reference.
    QString result;
    std::u16string pending(reinterpret_cast<const char16_t *>(fArgumentTemplate.utf16()), fArgumentTemplate.size());
    std::reverse(pending.begin(), pending.end());
    QString name;
    qsizetype work = 0;
    fArgumentsComplete = fArgumentTemplate.size() <= MaxCommandLineLength;
    while (fArgumentsComplete && !pending.empty()) {
        const qsizetype last = qsizetype(pending.size()) - 1;
        qsizetype close = last - 1; // where a reference's "}" would be
        if (pending[last] == u'{')
            while (close >= 0 && noxIsVariableNameCharacter(pending[close]))
                --close;
        if (pending[last] != u'{' || close == last - 1 || close < 0 || pending[close] != u'}') {
            result += QChar(pending[last]);
            pending.pop_back();
            continue;
        }
        name.resize(last - close - 1);
        std::reverse_copy(pending.begin() + close + 1, pending.begin() + last, name.begin());
        pending.resize(close);
        const QString value = fVariables.value(name);
        work += value.size() + 1;
        if (result.size() + qsizetype(pending.size()) + value.size() > MaxCommandLineLength ||
            work > MaxExpansionWork) {
            fArgumentsComplete = false;
            break;
        }
        pending.append(reinterpret_cast<const char16_t *>(value.utf16()), value.size());
        std::reverse(pending.end() - value.size(), pending.end());
    }

    fProcess->setProgram(fProgram);
    if (fArgumentsComplete) {
        fProcess->setArguments(noxSplitArguments(result));
    } else {
        qWarning("The arguments of %s do not expand within %lld characters: the program is not started.",
                 qPrintable(fProgram), static_cast<long long>(MaxCommandLineLength));
        fProcess->setArguments({});
    }
}

bool TNoxProcess::argumentsComplete() const
{
    return fArgumentsComplete;
}

bool TNoxProcess::start(const QStringList *environment)
{
    return startChild(nullptr, environment);
}

bool TNoxProcess::launch(const QByteArray &input, const QStringList *environment)
{
    return startChild(&input, environment);
}

bool TNoxProcess::launch(const QString &input, const QStringList *environment)
{
    QByteArray bytes = input.toLocal8Bit();
    return startChild(&bytes, environment);
}

bool TNoxProcess::startChild(const QByteArray *input, const QStringList *environment)
{
    if (fProcess->state() != QProcess::NotRunning)
        return false;

    int before = fState;
    // A subclass may replace the expansion; only the base's reports an incomplete command line.
    fArgumentsComplete = true;
    expandArguments();
    if (environment)
        fProcess->setEnvironment(*environment);
    else
        fProcess->setProcessEnvironment(QProcessEnvironment(QProcessEnvironment::InheritFromParent));

    // The toolkit starts the child asynchronously; waiting here keeps the answer a plain bool. An
    // incomplete command line is never run.
    bool started = false;
    if (fArgumentsComplete) {
        fProcess->start();
        started = fProcess->waitForStarted(StartTimeout);
    }
    if (started && input) {
        fProcess->write(*input);
        fProcess->closeWriteChannel();
    }

    fState = started ? Started : NotStarted;
    if (fState != before)
        emit stateChanged();
    return started;
}

QString TNoxProcess::registerProcessFactory(const QString &name, TNoxProcessFactory factory)
{
    if (!processFactories)
        processFactories = new QMap<QString, TNoxProcessFactory>;
    processFactories->insert(name, factory);
    return name;
}

void TNoxProcess::unregisterProcessFactory(const QString &name)
{
    if (!processFactories)
        return;
    processFactories->remove(name);
    if (processFactories->isEmpty()) {
        delete processFactories;
        processFactories = nullptr;
    }
}

TNoxProcessFactory TNoxProcess::processFactory(const QString &name)
{
    TNoxProcessFactory factory = processFactories && !name.isEmpty() ? processFactories->value(name, nullptr) : nullptr;
    return factory ? factory : &TNoxProcess::createDefaultProcess;
}

TNoxProcess *TNoxProcess::createDefaultProcess(const QString &program, QObject *parent)
{
    return new TNoxProcess(program, parent);
}

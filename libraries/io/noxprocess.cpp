#include "io/noxprocess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include "io/noxsystem.h"

namespace {

// Factories by name; created by the first registration, deleted when its last entry goes.
QMap<QString, TNoxProcessFactory> *processFactories = nullptr;

// A reference to a variable in an argument template: a name in braces.
const QRegularExpression &variableReference()
{
    static const QRegularExpression reference(QStringLiteral("\\{([-_a-zA-Z]+)\\}"));
    return reference;
}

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

void TNoxProcess::prepareArguments()
{
}

void TNoxProcess::expandArguments()
{
    prepareArguments();

    // Each reference is replaced in place and the search goes on from the same position, so that
    // references brought in by a value are expanded too.
    QString text = fArgumentTemplate;
    qsizetype at = 0;
    for (int substitutions = 0; substitutions < MaxSubstitutions; ++substitutions) {
        QRegularExpressionMatch match = variableReference().match(text, at);
        if (!match.hasMatch())
            break;
        at = match.capturedStart();
        text.replace(at, match.capturedLength(), fVariables.value(match.captured(1)));
    }

    fProcess->setProgram(fProgram);
    fProcess->setArguments(noxSplitArguments(text));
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
    expandArguments();
    if (environment)
        fProcess->setEnvironment(*environment);
    else
        fProcess->setProcessEnvironment(QProcessEnvironment(QProcessEnvironment::InheritFromParent));

    // The toolkit starts the child asynchronously; waiting here keeps the answer a plain bool.
    fProcess->start();
    bool started = fProcess->waitForStarted(StartTimeout);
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
    TNoxProcessFactory factory = processFactories && !name.isEmpty()
        ? processFactories->value(name, nullptr) : nullptr;
    return factory ? factory : &TNoxProcess::createDefaultProcess;
}

TNoxProcess *TNoxProcess::createDefaultProcess(const QString &program, QObject *parent)
{
    return new TNoxProcess(program, parent);
}

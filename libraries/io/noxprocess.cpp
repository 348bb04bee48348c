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
    : QObject(parent), m_program(program), m_process(new QProcess(this))
{
    if (name)
        setObjectName(QString::fromUtf8(name));
    m_process->setProgram(program);
}

TNoxProcess::~TNoxProcess()
{
    // The owned QProcess goes with its parent; a child still running is killed by it.
    stopPolling();
}

QProcess *TNoxProcess::process() const
{
    return m_process;
}

QString TNoxProcess::program() const
{
    return m_program;
}

void TNoxProcess::setProgram(const QString &program)
{
    m_program = program;
    m_process->setProgram(program);
}

QString TNoxProcess::argumentTemplate() const
{
    return m_argumentTemplate;
}

void TNoxProcess::setArgumentTemplate(const QString &text)
{
    m_argumentTemplate = text;
}

int TNoxProcess::state()
{
    if (m_process->state() != QProcess::NotRunning)
        m_state = Running;
    else if (m_state == Started || m_state == Running)
        // Not running after a successful start: it has ended, whether or not it was ever seen
        // running (a short child can end before the first poll).
        m_state = Finished;
    return m_state;
}

void TNoxProcess::checkState()
{
    int before = m_state;
    if (state() != before)
        emit stateChanged();
}

void TNoxProcess::startPolling(int msec, bool singleShot)
{
    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        connect(m_pollTimer, &QTimer::timeout, this, &TNoxProcess::checkState);
    } else {
        m_pollTimer->stop();
    }
    m_pollTimer->setSingleShot(singleShot);
    m_pollTimer->start(msec);
}

void TNoxProcess::stopPolling()
{
    if (!m_pollTimer)
        return;
    m_pollTimer->stop();
    delete m_pollTimer;
    m_pollTimer = nullptr;
}

void TNoxProcess::setVariable(const QString &name, const QString &value)
{
    m_variables.insert(name, value);
}

void TNoxProcess::removeVariable(const QString &name)
{
    m_variables.remove(name);
}

QString TNoxProcess::variable(const QString &name) const
{
    return m_variables.value(name);
}

void TNoxProcess::prepareArguments()
{
}

void TNoxProcess::expandArguments()
{
    prepareArguments();

    // Each reference is replaced in place and the search goes on from the same position, so that
    // references brought in by a value are expanded too.
    QString text = m_argumentTemplate;
    qsizetype at = 0;
    for (int substitutions = 0; substitutions < MaxSubstitutions; ++substitutions) {
        QRegularExpressionMatch match = variableReference().match(text, at);
        if (!match.hasMatch())
            break;
        at = match.capturedStart();
        text.replace(at, match.capturedLength(), m_variables.value(match.captured(1)));
    }

    m_process->setProgram(m_program);
    m_process->setArguments(noxSplitArguments(text));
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
    if (m_process->state() != QProcess::NotRunning)
        return false;

    int before = m_state;
    expandArguments();
    if (environment)
        m_process->setEnvironment(*environment);
    else
        m_process->setProcessEnvironment(QProcessEnvironment(QProcessEnvironment::InheritFromParent));

    // The toolkit starts the child asynchronously; waiting here keeps the answer a plain bool.
    m_process->start();
    bool started = m_process->waitForStarted(StartTimeout);
    if (started && input) {
        m_process->write(*input);
        m_process->closeWriteChannel();
    }

    m_state = started ? Started : NotStarted;
    if (m_state != before)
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

// TNoxProcess: the state as polling sees it, starting and launching real children, the expansion
// of the argument template, and the factory registry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include "io/noxprocess.h"
#include "support/messagecatcher.h"
#include "support/testapplication.h"

namespace {

// Upper bound for anything that waits on a child or the event loop.
constexpr int Patience = 20000;

// SetUp calls testApplication for each test, so whichever test runs first finds an application
// object for the event loop that QSignalSpy::wait spins and that polling reports through.
class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { testApplication<QCoreApplication>(); }
};

TEST_F(ProcessTest, ChildThatEndsBeforeTheFirstPollIsReportedFinished)
{
    // /bin/true exits with code 0 straight away, and the state before any start is 0.
    TNoxProcess process(QStringLiteral("/bin/true"));
    QSignalSpy changes(&process, &TNoxProcess::stateChanged);
    EXPECT_EQ(process.state(), 0);

    // start() itself emits the first stateChanged. The waitForFinished that follows makes sure the
    // child has ended before polling begins, so the first poll has to go straight to 3 without
    // ever having reported the child as running.
    ASSERT_TRUE(process.start());
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(process.process()->waitForFinished(Patience));

    // A poll interval of 1. The wait returns on the next stateChanged, which is the second in all:
    // the change that start made plus the change that the poll made.
    process.startPolling(1);
    ASSERT_TRUE(changes.wait(Patience));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(process.state(), 3);
    // Further polls change nothing.
    process.checkState();
    // A direct checkState on a process that is already finished emits nothing, so the count stays
    // at 2 and the state stays at 3.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(process.state(), 3);
}

TEST_F(ProcessTest, PollingFollowsARunningChildThroughAllStates)
{
    // The shell waits for its standard input to close, so it is seen running first.
    TNoxProcess process(QStringLiteral("/bin/sh"));
    // The template is split into words the way ArgumentTemplateExpansion shows: -c and the quoted
    // command become two arguments, and the quotes are dropped.
    process.setArgumentTemplate(QStringLiteral("-c \"cat > /dev/null\""));
    QSignalSpy changes(&process, &TNoxProcess::stateChanged);

    ASSERT_TRUE(process.start());
    EXPECT_EQ(changes.count(), 1);
    // start gave the first change. The first poll then sees cat still waiting on its input and
    // reports state 2, which is the second change.
    process.startPolling(5);
    ASSERT_TRUE(changes.wait(Patience));
    EXPECT_EQ(process.state(), 2);

    // Closing the child's standard input lets cat reach end of file, so the shell exits and the
    // next poll moves the state to 3. That is the third change in all.
    process.process()->closeWriteChannel();
    ASSERT_TRUE(changes.wait(Patience));
    EXPECT_EQ(process.state(), 3);
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(ProcessTest, ExitCodeIsReadFromTheOwnedProcess)
{
    // The exit code is read through process(), the QProcess that TNoxProcess hands out, because
    // TNoxProcess does not report it itself.
    TNoxProcess process(QStringLiteral("/bin/sh"));
    process.setArgumentTemplate(QStringLiteral("-c \"exit 3\""));
    ASSERT_TRUE(process.start());
    ASSERT_TRUE(process.process()->waitForFinished(Patience));
    // NormalExit is checked first, because QProcess gives a meaningful exitCode only for a child
    // that exited rather than crashed.
    EXPECT_EQ(process.process()->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.process()->exitCode(), 3);
}

TEST_F(ProcessTest, LaunchWritesTheInputAndClosesStandardInput)
{
    // The child reads its exit code from the first line, then waits for the end of its input.
    for (bool asText : {false, true}) {
        // The same child is run through both launch overloads, the QString one and the QByteArray
        // one.
        SCOPED_TRACE(asText ? "text input" : "byte input");
        TNoxProcess process(QStringLiteral("/bin/sh"));
        // The child takes its exit code, 5, from the input and exits only after cat sees end of
        // file. A launch that wrote the input but left standard input open would therefore hang
        // until Patience runs out and fail at waitForFinished.
        process.setArgumentTemplate(QStringLiteral("-c \"read code; cat > /dev/null; exit $code\""));
        QSignalSpy changes(&process, &TNoxProcess::stateChanged);
        bool launched = asText ? process.launch(QStringLiteral("5\n")) : process.launch(QByteArray("5\n"));
        ASSERT_TRUE(launched);
        // launch emits exactly one stateChanged, just as start does.
        EXPECT_EQ(changes.count(), 1);
        ASSERT_TRUE(process.process()->waitForFinished(Patience));
        EXPECT_EQ(process.process()->exitCode(), 5);
    }
}

TEST_F(ProcessTest, EnvironmentListReplacesTheInheritedOne)
{
    // This is set in the test's own environment, so any child that inherits that environment sees
    // 6.
    qputenv("NOX_PROCESS_TEST_INHERITED", "6");
    // An environment entry in NAME=value form.
    QStringList own{QStringLiteral("NOX_PROCESS_TEST_OWN=7")};
    struct Case
    {
        // nullptr tells start() to keep the inherited environment.
        const QStringList *environment;
        int exitCode;
    } cases[] = {
        {nullptr, 6}, // inherited
        {&own, 7},    // only the list's entries
    };
    // The shell adds the two variables and counts an unset one as 0. With the inherited
    // environment that gives 6 + 0 = 6. With the own list it gives 0 + 7 = 7, which shows that the
    // list replaces the inherited variable rather than adding to it.
    for (const Case &c : cases) {
        TNoxProcess process(QStringLiteral("/bin/sh"));
        process.setArgumentTemplate(
            QStringLiteral("-c \"exit $((NOX_PROCESS_TEST_INHERITED + NOX_PROCESS_TEST_OWN))\""));
        ASSERT_TRUE(process.start(c.environment));
        ASSERT_TRUE(process.process()->waitForFinished(Patience));
        EXPECT_EQ(process.process()->exitCode(), c.exitCode);
    }
}

TEST_F(ProcessTest, MissingProgramFailsToStartAndStaysNotStarted)
{
    TNoxProcess process(QStringLiteral("/nonexistent/nox-program"));
    QSignalSpy changes(&process, &TNoxProcess::stateChanged);
    // start and launch both report the failure only by returning false. Neither emits
    // stateChanged, so the state stays at 0 and a later poll finds nothing to report.
    EXPECT_FALSE(process.start());
    EXPECT_FALSE(process.launch(QByteArray("input")));
    EXPECT_EQ(process.state(), 0);
    process.checkState();
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(ProcessTest, FailedStartAfterAFinishedRunGoesBackToNotStarted)
{
    // One run finishes first, so the state is 3 when the failing start comes.
    TNoxProcess process(QStringLiteral("/bin/true"));
    ASSERT_TRUE(process.start());
    ASSERT_TRUE(process.process()->waitForFinished(Patience));
    ASSERT_EQ(process.state(), 3);

    // The spy is created after the first run, so it counts only what the failing start does.
    QSignalSpy changes(&process, &TNoxProcess::stateChanged);
    process.setProgram(QStringLiteral("/nonexistent/nox-program"));
    EXPECT_FALSE(process.start());
    EXPECT_EQ(process.state(), 0);
    // A failed start from 3 sets the state back to 0 and reports that with exactly one
    // stateChanged. A failure that starts from 0 emits nothing, as
    // MissingProgramFailsToStartAndStaysNotStarted shows.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ProcessTest, RunningChildIsNotStartedAgain)
{
    TNoxProcess process(QStringLiteral("/bin/sh"));
    // cat keeps the shell alive until its standard input closes, so the child is still running
    // when start is called the second time.
    process.setArgumentTemplate(QStringLiteral("-c \"cat > /dev/null\""));
    ASSERT_TRUE(process.start());
    // The process id is kept so the test can show that the second start leaves the running child
    // in place.
    qint64 pid = process.process()->processId();
    EXPECT_EQ(process.state(), 2);

    // A second start on a running child returns false and changes nothing: the state stays 2 and
    // the process id stays the same.
    EXPECT_FALSE(process.start());
    EXPECT_EQ(process.state(), 2);
    EXPECT_EQ(process.process()->processId(), pid);

    // The test ends its own child, so no process outlives it.
    process.process()->closeWriteChannel();
    ASSERT_TRUE(process.process()->waitForFinished(Patience));
}

TEST_F(ProcessTest, ArgumentTemplateExpansion)
{
    // Each case gives a template, the variables set before expansion and the exact argument list
    // expected. For example, {first} becomes "a b", which then splits into two words, giving -o a
    // b c. In "{open}b}", the value { joins the b} that follows it into the reference {b}, which
    // gives ok. The last case repeats {a} 100001 times, and each reference gives one x argument.
    struct Case
    {
        const char *label;
        QString argumentTemplate;
        QMap<QString, QString> variables;
        QStringList arguments;
    } cases[] = {
        {"option word and two variables, one holding two words",
         QStringLiteral("-o {first} {second}"),
         {{QStringLiteral("first"), QStringLiteral("a b")}, {QStringLiteral("second"), QStringLiteral("c")}},
         {QStringLiteral("-o"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"no references; a quoted part stays one argument",
         QStringLiteral("x \"y  z\"\tw"),
         {},
         {QStringLiteral("x"), QStringLiteral("y  z"), QStringLiteral("w")}},
        {"an unset variable disappears",
         QStringLiteral("-a {missing} -b{missing}"),
         {},
         {QStringLiteral("-a"), QStringLiteral("-b")}},
        {"references inside a value are expanded; names take hyphens and underscores",
         QStringLiteral("{outer-most}"),
         {{QStringLiteral("outer-most"), QStringLiteral("{inner_x} z")},
          {QStringLiteral("inner_x"), QStringLiteral("y")}},
         {QStringLiteral("y"), QStringLiteral("z")}},
        {"a reference inside quotes is expanded in place",
         QStringLiteral("\"{path}\""),
         {{QStringLiteral("path"), QStringLiteral("/a dir/file")}},
         {QStringLiteral("/a dir/file")}},
        {"not a reference: digits in the name, empty braces",
         QStringLiteral("{x1} {}"),
         {{QStringLiteral("x1"), QStringLiteral("never")}},
         {QStringLiteral("{x1}"), QStringLiteral("{}")}},
        {"a value and the text after it form a reference",
         QStringLiteral("{open}b} {open}"),
         {{QStringLiteral("open"), QStringLiteral("{")}, {QStringLiteral("b"), QStringLiteral("ok")}},
         {QStringLiteral("ok"), QStringLiteral("{")}},
        {"many references, each to a short value",
         QStringLiteral("{a} ").repeated(100001),
         {{QStringLiteral("a"), QStringLiteral("x")}},
         QStringList(100001, QStringLiteral("x"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // This program path is never run. expandArguments only fills in the program and arguments
        // of the QProcess.
        TNoxProcess process(QStringLiteral("/bin/prog"));
        process.setArgumentTemplate(c.argumentTemplate);
        for (auto it = c.variables.begin(); it != c.variables.end(); ++it)
            process.setVariable(it.key(), it.value());
        // expandArguments is called without start, so the result is read from process() before any
        // child exists.
        process.expandArguments();
        // Every case here stays within the limit, so the expansion is reported complete.
        EXPECT_TRUE(process.argumentsComplete());
        EXPECT_EQ(process.process()->program(), QStringLiteral("/bin/prog"));
        EXPECT_EQ(process.process()->arguments(), c.arguments);
    }
}

TEST_F(ProcessTest, ExpansionPastTheCommandLineLimitIsReportedAndNotStarted)
{
    // The cases below are built around this limit, one character past it, and values that grow
    // past it.
    const qsizetype limit = TNoxProcess::MaxCommandLineLength;
    const QString longName(100000, u'n');
    // None of these expansions ends within MaxCommandLineLength. A value that contains its own
    // reference adds its length again on every round. A and B point at each other forever without
    // growing. A name of 100000 characters refers to itself. And a single value, or a bare
    // template, is one character over the limit.
    struct Case
    {
        const char *label;
        QString argumentTemplate;
        QMap<QString, QString> variables;
    } cases[] = {
        {"a long value followed by its own reference",
         QStringLiteral("{self} end"),
         {{QStringLiteral("self"), QString(100000, u'x') + QStringLiteral("{self}")}}},
        {"a value that grows by one character",
         QStringLiteral("{self}"),
         {{QStringLiteral("self"), QStringLiteral("x{self}")}}},
        {"two variables referring to each other, never growing",
         QStringLiteral("{A}"),
         {{QStringLiteral("A"), QStringLiteral("{B}")}, {QStringLiteral("B"), QStringLiteral("{A}")}}},
        {"a long name referring to itself", u'{' + longName + u'}', {{longName, u'{' + longName + u'}'}}},
        {"one value over the limit", QStringLiteral("{v}"), {{QStringLiteral("v"), QString(limit + 1, u'v')}}},
        {"a template over the limit", QString(limit + 1, u't'), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TNoxProcess process(QStringLiteral("/bin/true"));
        process.setArgumentTemplate(c.argumentTemplate);
        for (auto it = c.variables.begin(); it != c.variables.end(); ++it)
            process.setVariable(it.key(), it.value());

        MessageCatcher recorder;
        // The MessageCatcher collects the Qt warnings issued while it exists, and an expansion
        // that is cut must issue exactly one.
        process.expandArguments();
        EXPECT_FALSE(process.argumentsComplete());
        // A cut expansion leaves no partial argument list behind in the QProcess.
        EXPECT_TRUE(process.process()->arguments().isEmpty());
        EXPECT_EQ(recorder.warnings.size(), 1);

        // The spy starts after the expansion, so it sees only what start and launch do.
        QSignalSpy changes(&process, &TNoxProcess::stateChanged);
        // With incomplete arguments, start and launch both refuse to run. No child is created, so
        // QProcess reports process id 0, the state stays 0 and no stateChanged is emitted.
        EXPECT_FALSE(process.start());
        EXPECT_FALSE(process.launch(QByteArray("input")));
        EXPECT_EQ(process.process()->processId(), 0) << "never started";
        EXPECT_EQ(process.state(), 0);
        EXPECT_EQ(changes.count(), 0);
    }
}

TEST_F(ProcessTest, CommandLineUpToTheLimitIsExpandedAndAGoodOneStartsAfterACutOne)
{
    TNoxProcess process(QStringLiteral("/bin/sh"));
    process.setArgumentTemplate(QStringLiteral("{v}"));
    // A value exactly MaxCommandLineLength long is accepted, so the limit itself is still allowed.
    process.setVariable(QStringLiteral("v"), QString(TNoxProcess::MaxCommandLineLength, u'v'));
    process.expandArguments();
    EXPECT_TRUE(process.argumentsComplete());
    EXPECT_EQ(process.process()->arguments(), QStringList{QString(TNoxProcess::MaxCommandLineLength, u'v')});

    process.setArgumentTemplate(QStringLiteral("-c \"exit {code}\""));
    // {code} expands to {code}{code}, so the text doubles on every round. The expansion that start
    // runs is therefore cut, and start fails.
    process.setVariable(QStringLiteral("code"), QStringLiteral("{code}{code}"));
    {
        // The catcher is scoped so that it takes the expected warning and nothing after it.
        MessageCatcher recorder;
        EXPECT_FALSE(process.start());
    }
    // A failed start leaves argumentsComplete false.
    EXPECT_FALSE(process.argumentsComplete());
    process.setVariable(QStringLiteral("code"), QStringLiteral("7"));
    // start expands again from the template, not from the cut result. With code set to 7, the
    // shell runs exit 7 and the arguments are complete again.
    ASSERT_TRUE(process.start());
    EXPECT_TRUE(process.argumentsComplete());
    ASSERT_TRUE(process.process()->waitForFinished(Patience));
    EXPECT_EQ(process.process()->exitCode(), 7);
}

TEST_F(ProcessTest, ChangedOrRemovedVariableTakesEffectAtTheNextExpansion)
{
    TNoxProcess process(QStringLiteral("/bin/prog"));
    process.setArgumentTemplate(QStringLiteral("{v}"));
    process.setVariable(QStringLiteral("v"), QStringLiteral("one"));
    // Setting the same name twice keeps the later value.
    process.setVariable(QStringLiteral("v"), QStringLiteral("two"));
    process.expandArguments();
    EXPECT_EQ(process.process()->arguments(), QStringList{QStringLiteral("two")});

    process.removeVariable(QStringLiteral("v"));
    // After removal the lookup gives a null QString, not just an empty one.
    EXPECT_TRUE(process.variable(QStringLiteral("v")).isNull());
    // A removed variable expands to nothing, the same as an unset one. {v} was the only word, so
    // the argument list ends up empty.
    process.expandArguments();
    EXPECT_TRUE(process.process()->arguments().isEmpty());
}

// A process class of a plug-in: it sets its variables in the hook before every expansion.
class HookedProcess : public TNoxProcess
{
public:
    using TNoxProcess::TNoxProcess;
    // Counts how many times the hook has run. The count is also the value that {count} expands to.
    int preparations = 0;
    // The hook runs before every expansion. After the first expandArguments the count is 1, and
    // after the expansion inside start it is 2.
    void prepareArguments() override
    {
        ++preparations;
        setVariable(QStringLiteral("count"), QString::number(preparations));
    }
    // Has the TNoxProcessFactory signature and passes both program and parent on to the
    // constructor.
    static TNoxProcess *create(const QString &program, QObject *parent) { return new HookedProcess(program, parent); }
};

// A second factory that can be told apart from HookedProcess::create, because it appends -other to
// the program.
TNoxProcess *createOther(const QString &program, QObject *parent)
{
    return new TNoxProcess(program + QStringLiteral("-other"), parent);
}

TEST_F(ProcessTest, HookRunsBeforeEveryExpansionAndStart)
{
    HookedProcess process(QStringLiteral("/bin/sh"));
    process.setArgumentTemplate(QStringLiteral("-c \"exit {count}\""));
    // The first expansion runs the hook once, so {count} becomes 1.
    process.expandArguments();
    EXPECT_EQ(process.process()->arguments(), (QStringList{QStringLiteral("-c"), QStringLiteral("exit 1")}));

    // start expands again and runs the hook a second time, so the child exits with 2.
    ASSERT_TRUE(process.start());
    ASSERT_TRUE(process.process()->waitForFinished(Patience));
    EXPECT_EQ(process.process()->exitCode(), 2);
}

TEST_F(ProcessTest, FactoryRegistry)
{
    // The default factory, compared against every name that has no registration.
    const TNoxProcessFactory defaultFactory = &TNoxProcess::createDefaultProcess;
    // Before any registration, every name gives the default factory.
    EXPECT_EQ(TNoxProcess::processFactory(QStringLiteral("hooked")), defaultFactory);

    // registerProcessFactory returns the name the factory was stored under.
    const QString registered = TNoxProcess::registerProcessFactory(QStringLiteral("hooked"), &HookedProcess::create);
    EXPECT_EQ(registered, QStringLiteral("hooked"));
    TNoxProcess::registerProcessFactory(QStringLiteral("other"), &HookedProcess::create);
    // A second registration under "other" replaces the first one instead of being refused.
    TNoxProcess::registerProcessFactory(QStringLiteral("other"), &createOther);

    struct Case
    {
        QString name;
        TNoxProcessFactory factory;
    } cases[] = {
        {QStringLiteral("hooked"), &HookedProcess::create},
        {QStringLiteral("other"), &createOther}, // the later registration replaced the first
        {QString(), defaultFactory},
        {QStringLiteral(""), defaultFactory},
        {QStringLiteral("unknown"), defaultFactory},
        {QStringLiteral("HOOKED"), defaultFactory}, // names compare exactly
    };
    // A null name, an empty name, an unknown name and a name that differs only in case all get the
    // default factory.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(TNoxProcess::processFactory(c.name), c.factory);
    }

    QObject parent;
    // Calling a registered factory must build the subclass with the given parent and program.
    TNoxProcess *made = TNoxProcess::processFactory(QStringLiteral("hooked"))(QStringLiteral("/bin/x"), &parent);
    EXPECT_NE(dynamic_cast<HookedProcess *>(made), nullptr);
    EXPECT_EQ(made->parent(), &parent);
    EXPECT_EQ(made->program(), QStringLiteral("/bin/x"));
    TNoxProcess *plain = TNoxProcess::processFactory(QString())(QStringLiteral("/bin/y"), &parent);
    // Comparing metaObject shows that the default factory builds a plain TNoxProcess, not a
    // subclass.
    EXPECT_EQ(plain->metaObject(), &TNoxProcess::staticMetaObject);
    EXPECT_EQ(plain->program(), QStringLiteral("/bin/y"));

    // Removing entries, the last one included, falls back to the default; the registry can be
    // built again afterwards.
    TNoxProcess::unregisterProcessFactory(QStringLiteral("hooked"));
    EXPECT_EQ(TNoxProcess::processFactory(QStringLiteral("hooked")), defaultFactory);
    EXPECT_EQ(TNoxProcess::processFactory(QStringLiteral("other")), &createOther);
    TNoxProcess::unregisterProcessFactory(QStringLiteral("other"));
    // Unregistering a name that is already gone is accepted, and the lookup still gives the
    // default.
    TNoxProcess::unregisterProcessFactory(QStringLiteral("other"));
    EXPECT_EQ(TNoxProcess::processFactory(QStringLiteral("other")), defaultFactory);
    TNoxProcess::registerProcessFactory(QStringLiteral("other"), &createOther);
    EXPECT_EQ(TNoxProcess::processFactory(QStringLiteral("other")), &createOther);
    // Registrations are made through static functions and outlive this test, so the test removes
    // its last entry before it ends.
    TNoxProcess::unregisterProcessFactory(QStringLiteral("other"));
}

} // namespace

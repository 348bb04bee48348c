// The scripted handler kind.
#include "scriptedhandler.h"

#include "setup/stpdochandler.h"
#include "setup/stpmanager.h"
#include "setup/stpmsihandler.h"
#include "setup/stpmsiruntimehandler.h"
#include "xml/noxxml.h"

// Only whether a "disabled" child exists counts, not its text, so both <disabled/> and
// <disabled>no</disabled> start the handler turned off.
TScriptedHandler::TScriptedHandler(TNoxXmlElement *component, TStpManager *manager)
    : TStpHandler(component, manager, Kind)
{
    if (!component->find(QStringLiteral("disabled"))->isNull())
        enable(false);
}

// Every scripted setting goes through here: the text of the component's child with that name. The
// callers read an empty text as "nothing asked for", and toInt turns a text that is no number into
// 0.
QString TScriptedHandler::script(const char *name) const
{
    return element()->find(QString::fromLatin1(name))->text();
}

STP::eStatus TScriptedHandler::status()
{
    // The number is cast straight to the enum, so a test writes the enum's numeric value, as
    // <status>4</status> does.
    return STP::eStatus(script("status").toInt());
}

int TScriptedHandler::weight() const
{
    return script("weight").toInt();
}

QStringList &TScriptedHandler::runLog()
{
    // One function-local list shared by every scripted handler in the process. The fixture clears
    // it in SetUp so that each test sees only its own runs.
    static QStringList log;
    return log;
}

void TScriptedHandler::registerKinds()
{
    // The real kinds come first, so a configuration in these tests may mix them with "scripted"
    // components. The fixture calls this once per process through a static initializer.
    registerDefaultHandler();
    registerMirefoldHandler();
    registerInstMsiHandler();
    registerMsiHandler();
    TStpManager::registerHandlerFactory(QString::fromLatin1(Kind), [](TStpManager *manager, TNoxXmlElement *component) {
        return static_cast<TStpHandler *>(new TScriptedHandler(component, manager));
    });
}

bool TScriptedHandler::tellsStatus() const
{
    // Like "disabled", only the presence of a "tells" child counts.
    return !element()->find(QStringLiteral("tells"))->isNull();
}

bool TScriptedHandler::setup()
{
    // The name is logged before any other step, so a setup that fails or cancels still shows in
    // runLog(). A test can use that to see how far a run went.
    runLog().append(displayName());
    emit progressUpdate(50, 100);
    emit progressMessage(displayName());
    for (auto it = element()->begin(QStringLiteral("message")); !it.atEnd(); ++it)
        reportMessage(STP::eMessageType(it->attribute(QStringLiteral("type")).toInt()), it->text());
    if (const QString background = script("background"); !background.isEmpty())
        emit this->background(background == QLatin1String("true"));
    if (!element()->find(QStringLiteral("reboot"))->isNull())
        manager()->setNeedReboot();
    if (const QString other = script("reload"); !other.isEmpty())
        manager()->setConfigPath(other);
    const QString result = script("result");
    // Returns without setState, so the state stays whatever it was before setup() ran.
    if (result == QLatin1String("quiet-fail"))
        return false;
    if (result == QLatin1String("fail") || result == QLatin1String("user-cancel")) {
        // "fail" and "user-cancel" differ only in this flag; both end as Failed.
        setCancelledByUser(result == QLatin1String("user-cancel"));
        setState(STP::Failed);
        return false;
    }
    if (result == QLatin1String("cancel")) {
        // Unlike "user-cancel", this goes through the manager's cancel, as the wizard's button
        // does, before the handler marks itself Failed.
        manager()->cancel();
        setState(STP::Failed);
        return false;
    }
    // Any other text, an empty or missing "result" included, counts as success.
    setState(STP::Installed);
    return true;
}

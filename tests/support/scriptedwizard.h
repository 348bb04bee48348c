// Scripted plug-in objects for the wizard tests: pages with a chosen prepare() answer, chosen
// following pages and optional behaviour when shown or when their deferred work runs; actions with
// a chosen priority; plug-ins with an optional info text. They all write to one call log as
// "<call>:<object name>".
#ifndef TESTS_SUPPORT_SCRIPTEDWIZARD_H
#define TESTS_SUPPORT_SCRIPTEDWIZARD_H

#include <QApplication>
#include <QStringList>
#include <QtGlobal>
#include <functional>

#include "support/messagecatcher.h"
#include "support/testapplication.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"

// The entries that begin with prefix, in order.
inline QStringList entriesStartingWith(const QStringList &entries, const QString &prefix)
{
    QStringList out;
    for (const QString &e : entries)
        if (e.startsWith(prefix))
            out.append(e);
    return out;
}

struct CallLog
{
    QStringList entries;
    void add(const QString &entry) { entries.append(entry); }
    int count(const QString &entry) const { return int(entries.count(entry)); }
    QStringList only(const QString &prefix) const { return entriesStartingWith(entries, prefix); }
};

// Writes "<call>:<object name>" to the log, when there is one.
inline void logCall(CallLog *log, const char *call, const QObject *object)
{
    if (log)
        log->add(QStringLiteral("%1:%2").arg(QLatin1String(call), object->objectName()));
}

class ScriptedPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    ScriptedPage(TNoxPluginAction *action, const QString &name, CallLog *log, const char *names = nullptr)
        : TNoxPluginPage(action, name, name, names), fLog(log)
    {}

    // What prepare() answers, and whether a refusal first posts this page's following pages.
    bool accepts = true;
    bool postsWhenRefusing = false;
    std::function<void(ScriptedPage *)> onShowing;
    std::function<void(ScriptedPage *)> onWork;

    bool prepare() override
    {
        log("prepare");
        if (!accepts && postsWhenRefusing)
            updateNextPages();
        return accepts;
    }
    bool build(TNoxFrame *frame) override
    {
        log("build");
        return TNoxPluginPage::build(frame);
    }
    bool showing() override
    {
        log("showing");
        if (onShowing)
            onShowing(this);
        return true;
    }
    bool hiding() override
    {
        log("hiding");
        return true;
    }
    void commit() override { log("commit"); }
    void relax() override { log("relax"); }
    void cancel() override
    {
        log("cancel");
        TNoxPluginPage::cancel();
    }

public slots:
    // Deferred work, started through progressBegin("1work()").
    void work()
    {
        log("work");
        if (onWork)
            onWork(this);
    }

private:
    void log(const char *call) { logCall(fLog, call, this); }
    CallLog *fLog;
};

class ScriptedAction : public TNoxPluginAction
{
    Q_OBJECT

public:
    // Adds itself to the plug-in.
    ScriptedAction(TNoxPlugin *plugin, const QString &name, CallLog *log, int priority = 0)
        : TNoxPluginAction(plugin, name), scriptedPriority(priority), fLog(log)
    {
        setCaption(name);
        setDescription(QStringLiteral("About %1").arg(name));
        plugin->addAction(this);
    }

    ScriptedPage *page(const QString &name, const char *names = nullptr)
    {
        auto *p = new ScriptedPage(this, name, fLog, names);
        addPage(p);
        return p;
    }

    int scriptedPriority;

    void updatePriority() override
    {
        log("updatePriority");
        setPriority(scriptedPriority);
    }
    bool initialize() override
    {
        log("initialize");
        return TNoxPluginAction::initialize();
    }
    bool relax() override
    {
        log("relax");
        return TNoxPluginAction::relax();
    }

private:
    void log(const char *call) { logCall(fLog, call, this); }
    CallLog *fLog;
};

class ScriptedPlugin : public TNoxPlugin
{
    Q_OBJECT

public:
    ScriptedPlugin(TNoxPluginManager *manager, const QString &name) : TNoxPlugin(manager, 0, name) {}
    QString info;
    QString infoText() const override { return info; }
};

// The application object of the test process, headless. Its command line carries "-p" parameters
// that every manager built in the process turns into global entries.
inline void ensureApplication()
{
    testApplication<QApplication>({"-p", "UseDefaults=0", "-pWizardTestParameter=on", "plain"});
}

#endif

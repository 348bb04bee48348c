// The test task plug-in and its entry point.
#include "testtask.h"

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "xml/noxxml.h"

namespace {

// The one name the entry point both checks for and registers under, so a second call on the same
// manager finds it taken and returns false.
const QString kPluginName = QStringLiteral("TestTask");
// Incremented before any check, so refused calls count too; nox_testtask_init_calls reads it.
int gInitCalls = 0;

// A parameter from the description: a name of word characters and a value without control
// characters, both of bounded length.
bool usableParameter(const QString &name, const QString &value)
{
    // \A and \z anchor the whole name: "Set_1" passes, while "my-name", an empty name or 65
    // characters fail.
    static const QRegularExpression namePattern(QStringLiteral("\\A[A-Za-z0-9_]{1,64}\\z"));
    // The value length is counted in UTF-16 units, up to 1024.
    if (!namePattern.match(name).hasMatch() || value.size() > 1024)
        return false;
    // Any control character, such as a tab or a newline, rejects the whole parameter.
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

TTestTaskAction::TTestTaskAction(TNoxPlugin *plugin) : TNoxPluginAction(plugin, QStringLiteral("task"))
{
    setCaption(tr("Test task"));
    setTitle(tr("Test task"));
    setDescription(tr("A task of the test plug-in: two pages, then the program ends."));
    setFinish(true);
    // The action adds itself to its plug-in, so the entry point only has to construct it.
    plugin->addAction(this);
}

void TTestTaskAction::updatePriority()
{
    // The priority is the fixed constant, whatever the state of the plug-in.
    setPriority(Priority);
}

TTestTaskPage::TTestTaskPage(TNoxPluginAction *action, const QString &name, const QString &title, const QString &text,
                             const char *pageNames, bool withCheckBox)
    : TNoxPluginPage(action, name, title, pageNames), fText(text), fWithCheckBox(withCheckBox)
{
    // The page adds itself to its action, so constructing it is enough to make it part of the
    // task.
    action->addPage(this);
}

bool TTestTaskPage::build(TNoxFrame *frame)
{
    // The base build runs first, even for a null frame; only after it does a null frame end with
    // false and no widgets.
    TNoxPluginPage::build(frame);
    if (!frame)
        return false;
    // The layout and both widgets take the frame as parent, so the frame owns and deletes them.
    auto *layout = new QVBoxLayout(frame);
    auto *label = new QLabel(fText, frame);
    // Fixed object names let tests find the label and the check box inside the frame.
    label->setObjectName(QStringLiteral("lbText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    if (fWithCheckBox) {
        auto *box = new QCheckBox(tr("Everything went as expected"), frame);
        box->setObjectName(QStringLiteral("cbConfirm"));
        layout->addWidget(box);
    }
    layout->addStretch(1);
    return true;
}

bool nox_plugin_init(TNoxPluginManager *manager, TNoxXmlElement *configuration)
{
    ++gInitCalls;
    // Without a manager, or with the name taken, nothing is constructed.
    if (!manager || manager->findPlugin(kPluginName))
        return false;
    // Registration is checked after construction: if the manager does not return this very object,
    // it is deleted, so a failed call leaves nothing behind.
    auto *plugin = new TNoxPlugin(manager, 0, kPluginName);
    if (manager->findPlugin(kPluginName) != plugin) {
        delete plugin;
        return false;
    }
    if (configuration) {
        // Only "parameter" children are read; one with an unusable name or value is skipped
        // without failing the call.
        for (auto it = configuration->begin(QStringLiteral("parameter")); !it.atEnd(); ++it) {
            const QString name = it->attribute(QStringLiteral("name"));
            const QString value = it->attribute(QStringLiteral("value"));
            if (usableParameter(name, value))
                plugin->setParameter(name, value);
        }
    }
    auto *action = new TTestTaskAction(plugin);
    // The first page's names "second" lead Next to the second page, which names none and shows the
    // check box.
    new TTestTaskPage(action, QStringLiteral("first"), TTestTaskAction::tr("Test task \u2014 first page"),
                      TTestTaskAction::tr("This is the first page of the test task. Press Next to go on."), "second",
                      false);
    auto *last =
        new TTestTaskPage(action, QStringLiteral("second"), TTestTaskAction::tr("Test task \u2014 second page"),
                          TTestTaskAction::tr("This is the last page of the test task. Press Next to "
                                              "finish."),
                          nullptr, true);
    // This marks the second page as the last one of the task.
    last->setLastPage(true);
    return true;
}

int nox_testtask_init_calls()
{
    return gInitCalls;
}

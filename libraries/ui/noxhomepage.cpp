// The home page: the task list by priority level, with automatic start of a pressing task.
#include "ui/noxhomepage.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/noxpluginwidget.h"
#include "wizard/noxplugin.h"
#include "wizard/noxpluginaction.h"
#include "wizard/noxpluginmanager.h"

TNoxActionListBoxItem::TNoxActionListBoxItem(QListWidget *list, TNoxPluginAction *action)
    : QListWidgetItem(QIcon(action->icon()), action->caption(), list, Type), fAction(action)
{}

TNoxPluginAction *TNoxActionListBoxItem::action() const
{
    return fAction.data();
}

TNoxHomePage::TNoxHomePage(TNoxPluginWidget *widget)
    : TNoxPluginPage(nullptr, QString(), tr("Welcome to the Kavix Orvane Wizard"), nullptr), fWidget(widget)
{}

// Every lookup of the manager goes through fWidget, so a page without a widget finds no tasks and
// shows no side-bar image.
TNoxPluginManager *TNoxHomePage::manager() const
{
    return fWidget ? fWidget->manager() : nullptr;
}

QString TNoxHomePage::sideBarImageName() const
{
    TNoxPluginManager *owner = manager();
    return owner ? owner->sideBarImageName() : QString();
}

int TNoxHomePage::taskCount() const
{
    return fTaskList ? fTaskList->count() : 0;
}

TNoxPluginAction *TNoxHomePage::currentTask() const
{
    if (!fTaskList)
        return nullptr;
    // The cast holds because doFindTasks is the only code shown that fills the list, and it adds
    // only TNoxActionListBoxItem entries.
    auto *item = static_cast<TNoxActionListBoxItem *>(fTaskList->currentItem());
    return item ? item->action() : nullptr;
}

// Ids 0, 1 and 2 follow the button order set up in build; any other id, -1 say, shows all tasks.
int TNoxHomePage::thresholdFor(int id)
{
    switch (id) {
    case 0:
        return UrgentThreshold;
    case 1:
        return RecommendedThreshold;
    default:
        return AllThreshold;
    }
}

bool TNoxHomePage::prepare()
{
    return true;
}

bool TNoxHomePage::build(TNoxFrame *frame)
{
    TNoxPluginPage::build(frame);

    fMainLayout = new QVBoxLayout(frame);
    fMainLayout->setObjectName(QStringLiteral("mainLayout"));
    fMainLayout->setContentsMargins(6, 6, 6, 6);
    fMainLayout->setSpacing(6);

    fMainLabel = new QLabel(frame);
    fMainLabel->setObjectName(QStringLiteral("mainLabel"));
    fMainLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fMainLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    fMainLabel->setWordWrap(true);
    fMainLayout->addWidget(fMainLabel);

    fTaskList = new QListWidget(frame);
    fTaskList->setObjectName(QStringLiteral("lbTasks"));
    fMainLayout->addWidget(fTaskList);

    fDescription = new QLabel(frame);
    fDescription->setObjectName(QStringLiteral("taskDescription"));
    fDescription->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fDescription->setMinimumHeight(80);
    fDescription->setText(tr("Please select a task"));
    fDescription->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    fDescription->setWordWrap(true);
    fMainLayout->addWidget(fDescription);

    auto *taskTypeLayout = new QHBoxLayout;
    taskTypeLayout->setObjectName(QStringLiteral("taskTypeLayout"));
    taskTypeLayout->setSpacing(6);
    auto *showLabel = new QLabel(tr("Show:"), frame);
    showLabel->setObjectName(QStringLiteral("lShow"));
    taskTypeLayout->addWidget(showLabel);

    fPriorityBox = new QGroupBox(frame);
    fPriorityBox->setObjectName(QStringLiteral("bgPriority"));
    fPriorityBox->setMaximumHeight(50);
    auto *boxLayout = new QHBoxLayout(fPriorityBox);
    boxLayout->setAlignment(Qt::AlignTop);
    fPriorityGroup = new QButtonGroup(fPriorityBox);
    fPriorityGroup->setObjectName(QStringLiteral("bgPriorityButtons"));
    const struct
    {
        const char *name;
        QString label;
    } levels[] = {
        {"rbUrgent", tr("Urgent tasks")},
        {"rbRecom", tr("Recommended tasks")},
        {"rbAll", tr("All tasks")},
    };
    for (int id = 0; id < 3; ++id) {
        auto *button = new QRadioButton(levels[id].label, fPriorityBox);
        button->setObjectName(QString::fromLatin1(levels[id].name));
        fPriorityGroup->addButton(button, id);
        boxLayout->addWidget(button);
    }
    taskTypeLayout->addWidget(fPriorityBox);
    fMainLayout->addLayout(taskTypeLayout);

    // fThreshold must agree with the checked button. Both are set before the signals are
    // connected, so the initial state reaches neither selectTask nor setPriority.
    fPriorityGroup->button(0)->setChecked(true);
    fThreshold = UrgentThreshold;
    makeConnections(true);
    return true;
}

bool TNoxHomePage::showing()
{
    // Every showing starts a fresh search; Next reflects the selection held at this moment, and
    // doFindTasks updates it again once the search has run.
    findTasks();
    emit enableNext(currentTask() != nullptr);
    return true;
}

bool TNoxHomePage::hiding()
{
    return true;
}

void TNoxHomePage::findTasks()
{
    // The pending flag merges repeated requests into one search: a second call before doFindTasks
    // runs returns at once, and doFindTasks clears the flag first thing.
    if (fSearchPending || !manager())
        return;
    fSearchPending = true;
    progressBegin([this] { doFindTasks(); });
    progressMessage(tr("Updating task list..."));
    // The range uses the number of actions counted by the previous search; doFindTasks widens it
    // whenever more actions turn up this time.
    progressRange(0, fProgressMax);
}

void TNoxHomePage::doFindTasks()
{
    fSearchPending = false;
    TNoxPluginManager *owner = manager();
    if (!owner || !fTaskList)
        return;

    int counter = 0;
    // Clearing and refilling the list changes its current row; with the connections off, those
    // changes are not passed to the widget as a user's choice.
    makeConnections(false);
    owner->updatePriorities();
    fTaskList->clear();
    // A fallback in an earlier search may have disabled the higher levels, so every level is
    // offered again before this search begins.
    for (QAbstractButton *button : fPriorityGroup->buttons())
        button->setEnabled(true);

    TNoxPluginAction *automatic = nullptr;
    QListWidgetItem *automaticItem = nullptr;
    // Each pass lists every action at or above the threshold, and the counter keeps growing across
    // passes. With 5 actions, none urgent and 2 recommended, pass one counts 5 and shows nothing,
    // pass two counts 10, and fProgressMax becomes 10.
    for (;;) {
        for (TNoxPlugin *plugin : owner->plugins()) {
            for (TNoxPluginAction *action : plugin->actions()) {
                const int priority = action->priority();
                if (priority >= fThreshold) {
                    auto *item = new TNoxActionListBoxItem(fTaskList, action);
                    // The first action in plugin order at or above AutomaticPriority is picked,
                    // and only when it also passes the current threshold.
                    if (priority >= AutomaticPriority && !automatic) {
                        automatic = action;
                        automaticItem = item;
                    }
                }
                ++counter;
                if (counter > fProgressMax)
                    progressRange(0, counter);
                progressUpdate(counter);
            }
        }
        // Called on each pass so that the text ends up matching the level finally shown.
        showExplanation(owner->infoText());
        if (fTaskList->count() > 0)
            break;
        // Nothing at this level: fall back to the next lower one.
        if (fThreshold == UrgentThreshold) {
            fThreshold = RecommendedThreshold;
            setButton(1);
            fPriorityGroup->button(0)->setEnabled(false);
        } else if (fThreshold == RecommendedThreshold) {
            fThreshold = AllThreshold;
            setButton(2);
            fPriorityGroup->button(1)->setEnabled(false);
        } else {
            break;
        }
    }
    // Reconnecting before setCurrentItem lets that selection travel through currentRowChanged to
    // the widget like a user's click.
    makeConnections(true);

    // Selecting a task makes it the current action and starting one leaves this page: both only
    // while this page is the one on screen, never under a task's page.
    const bool onScreen = fWidget && fWidget->shownPage() == this;
    if (automaticItem && onScreen)
        fTaskList->setCurrentItem(automaticItem); // through the list's signal, as a user's choice
    // Next only for a selected task: an empty search must not leave the last task startable.
    emit enableNext(currentTask() != nullptr);

    fMainLabel->updateGeometry();
    fMainLayout->invalidate();
    // Saved for the next search's initial progress range.
    fProgressMax = counter;
    progressEnd();

    // Automatic start needs both a pressing task and this page on screen, and it follows
    // progressEnd so the progress display is closed before the page is left.
    fStartedAutomatically = automatic && onScreen;
    if (fStartedAutomatically)
        fWidget->next();
    emit background(false);
}

void TNoxHomePage::setTask(int index)
{
    // An index out of range, such as -1 from a cleared list, resets the description and disables
    // Next instead of keeping the previous task.
    if (!fTaskList || index < 0 || index >= fTaskList->count()) {
        if (fDescription)
            fDescription->setText(tr("Please select a task"));
        emit enableNext(false);
        return;
    }
    setTask(static_cast<TNoxActionListBoxItem *>(fTaskList->item(index))->action());
}

void TNoxHomePage::setTask(TNoxPluginAction *action)
{
    // A null action goes through the index path, so both kinds of empty selection reset the page
    // the same way.
    if (!action) {
        setTask(-1);
        return;
    }
    if (fDescription)
        fDescription->setText(action->description());
    emit taskChanged(action);
    if (fWidget)
        fWidget->displayTaskInfo(action);
    emit enableNext(true);
}

void TNoxHomePage::setPriority(int id)
{
    // A new search starts only when the level really changes, while the button is checked either
    // way so it shows the chosen level.
    const int threshold = thresholdFor(id);
    if (threshold != fThreshold) {
        fThreshold = threshold;
        findTasks();
    }
    setButton(id);
}

// Nothing happens without a list or a widget. UniqueConnection keeps repeated calls with on from
// adding a second connection, which would deliver each signal twice.
void TNoxHomePage::makeConnections(bool on)
{
    if (!fTaskList || !fWidget)
        return;
    if (on) {
        connect(fTaskList, &QListWidget::currentRowChanged, fWidget, &TNoxPluginWidget::selectTask,
                Qt::UniqueConnection);
        connect(fPriorityGroup, &QButtonGroup::idClicked, fWidget, &TNoxPluginWidget::setPriority,
                Qt::UniqueConnection);
    } else {
        disconnect(fTaskList, &QListWidget::currentRowChanged, fWidget, &TNoxPluginWidget::selectTask);
        disconnect(fPriorityGroup, &QButtonGroup::idClicked, fWidget, &TNoxPluginWidget::setPriority);
    }
}

void TNoxHomePage::setButton(int id)
{
    if (!fPriorityGroup)
        return;
    // An unknown id checks nothing.
    if (QAbstractButton *button = fPriorityGroup->button(id))
        button->setChecked(true);
}

void TNoxHomePage::showExplanation(const QString &pluginText)
{
    // A plug-in's text replaces the level text entirely; the plain branch below restores font,
    // palette, fill and margin, because the same label is reused from one search to the next.
    if (!pluginText.isEmpty()) {
        // A plug-in's own text stands out: bold, red on white.
        QFont font = fMainLabel->font();
        font.setBold(true);
        fMainLabel->setFont(font);
        QPalette palette = fMainLabel->palette();
        palette.setColor(QPalette::Active, QPalette::WindowText, Qt::red);
        palette.setColor(QPalette::Active, QPalette::Window, Qt::white);
        fMainLabel->setPalette(palette);
        fMainLabel->setAutoFillBackground(true);
        fMainLabel->setMargin(6);
        fMainLabel->setText(pluginText);
        return;
    }
    QFont font = fMainLabel->font();
    font.setBold(false);
    fMainLabel->setFont(font);
    fMainLabel->setPalette(QPalette()); // back to the application's palette
    fMainLabel->setAutoFillBackground(false);
    fMainLabel->setMargin(0);
    // The threshold here is the one after any fallback, so the text describes the level actually
    // listed.
    switch (fThreshold) {
    case UrgentThreshold:
        fMainLabel->setText(tr("Orvane has determined that the following actions need to be performed urgently. Please "
                               "select one and click 'Next'. To see other possible actions, select an option at the "
                               "bottom of the dialog."));
        break;
    case RecommendedThreshold:
        fMainLabel->setText(tr("Orvane recommends that the following tasks be completed. Please select one and click "
                               "'Next'. To see other possible tasks or to see only urgent tasks, please select an "
                               "option at the bottom of the dialog."));
        break;
    default:
        fMainLabel->setText(tr("Orvane can help to complete the following tasks. To view recommended tasks or tasks "
                               "that Orvane has determined are in urgent need of completion, please select an option "
                               "at the bottom of the dialog."));
        break;
    }
}

// The home page: the first page of the wizard and the one it returns to after a task. It lists the
// tasks (actions) of all plug-ins whose priority reaches the chosen level, with a text above the
// list and the selected task's description below it. Choosing a task makes it the manager's
// current action, and Next starts it; a task whose priority reaches 50000 starts at once.
//
// For a plug-in author: a task is listed only when its priority, which its action sets in
// updatePriority() (asked before every listing; 0 until set), reaches the level chosen (10000
// urgent, 5000 recommended, 1000 all; the list falls back to a lower level when it is empty). A
// task of 50000 and more starts without the user: the home page's own background(false) then no
// longer reaches the main window, which stays hidden until a page of the task emits
// background(false) itself (an unattended task may choose to stay hidden).
#ifndef UI_NOXHOMEPAGE_H
#define UI_NOXHOMEPAGE_H

#include "ui/noxuiexport.h"

#include <QListWidgetItem>
#include <QPointer>

#include "wizard/noxpluginpage.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QListWidget;
class QRadioButton;
class QVBoxLayout;
class TNoxPluginAction;
class TNoxPluginWidget;

// One task in the list: the action's icon and caption.
class NOX_UI_EXPORT TNoxActionListBoxItem : public QListWidgetItem
{
public:
    static constexpr int Type = QListWidgetItem::UserType + 1;

    TNoxActionListBoxItem(QListWidget *list, TNoxPluginAction *action);
    TNoxPluginAction *action() const;

private:
    QPointer<TNoxPluginAction> fAction;
};

class NOX_UI_EXPORT TNoxHomePage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // Priority levels: the thresholds of the three buttons, and the priority that starts a task
    // without waiting for the user.
    static constexpr int UrgentThreshold = 10000;
    static constexpr int RecommendedThreshold = 5000;
    static constexpr int AllThreshold = 1000;
    static constexpr int AutomaticPriority = 50000;

    // A page without action, name or following pages, owned by the wizard widget.
    explicit TNoxHomePage(TNoxPluginWidget *widget);

    // The wizard widget's manager.
    TNoxPluginManager *manager() const override;
    // The manager's side-bar image name; null without a manager.
    QString sideBarImageName() const override;

    int taskCount() const;
    // The action of the selected entry; null when none is selected.
    TNoxPluginAction *currentTask() const;
    // The lowest priority listed.
    int priority() const { return fThreshold; }
    // Whether the last search started a task without the user: going back to this page would
    // only start it again.
    bool startedAutomatically() const { return fStartedAutomatically; }
    // Button id to threshold: 0 urgent, 1 recommended, anything else all.
    static int thresholdFor(int id);

public slots:
    bool prepare() override;
    bool build(TNoxFrame *frame) override;
    // Starts a search and enables Next as far as a task is selected.
    bool showing() override;
    bool hiding() override;
    // Starts a search from the event loop. While one is pending, further calls join it, so that
    // one showing of the page searches (and may start a task) once.
    virtual void findTasks();
    // The search itself.
    virtual void doFindTasks();
    virtual void setTask(int index);
    virtual void setTask(TNoxPluginAction *action);
    virtual void setPriority(int id);
    virtual void makeConnections(bool on);

signals:
    void taskChanged(TNoxPluginAction *action);

private:
    void setButton(int id);
    void showExplanation(const QString &pluginText);

    QVBoxLayout *fMainLayout = nullptr;
    QLabel *fMainLabel = nullptr;
    QListWidget *fTaskList = nullptr;
    QLabel *fDescription = nullptr;
    QGroupBox *fPriorityBox = nullptr;
    QButtonGroup *fPriorityGroup = nullptr;
    int fThreshold = UrgentThreshold;
    bool fStartedAutomatically = false;
    TNoxPluginWidget *fWidget;
    int fProgressMax = 10;
    bool fSearchPending = false;
};

#endif

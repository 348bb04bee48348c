// The program's main window: a frame around the wizard widget with the side-bar image on the
// left, the bold title above, the progress label and bar below the pages and the buttons "Close",
// "< Back" and "Next >" at the bottom. It creates the plug-in manager and the wizard widget and
// turns the widget's signals into changes of its own controls; the page flow is decided by the
// widget and the manager.
//
// The form also ends the program: shutdown() closes the window and quits the application's event
// loop, which ends whether the window is shown or hidden at that moment. The application does not
// quit when some other window closes, and the window's close box asks the current page to cancel,
// exactly like the Close button.
#ifndef NOX_INSTALL_FRMORVANEWIZ_H
#define NOX_INSTALL_FRMORVANEWIZ_H

#include <QMainWindow>
#include <QString>

class QCloseEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TNoxPluginPage;
class TNoxPluginWidget;

class frmOrvaneWiz : public QMainWindow
{
    Q_OBJECT

public:
    // The window is always a top-level window, whatever flags are given. It stays empty until
    // prepare() builds it.
    explicit frmOrvaneWiz(QWidget *parent = nullptr, const QString &name = QString(),
                          Qt::WindowFlags flags = Qt::Window);
    ~frmOrvaneWiz() override;

    // Builds the window once (init()) and centres it; later calls do nothing. The window is hidden
    // afterwards: it shows itself when a page asks for it (background(false)).
    void prepare();
    TNoxPluginWidget *pluginWidget() const { return fpPluginWidget; }

    QVBoxLayout *mainLayout = nullptr;
    QHBoxLayout *Layout47 = nullptr;
    QVBoxLayout *fpLayoutLeft = nullptr;
    QHBoxLayout *fpLayoutButtons = nullptr;
    TNoxPluginWidget *fpPluginWidget = nullptr;
    // Holds the wizard widget: a page larger than the window scrolls here, the window keeps its size.
    QScrollArea *fpPageArea = nullptr;
    QLabel *tlCaption = nullptr;
    QFrame *fpTopLine = nullptr;
    QLabel *fpLabelPixmap = nullptr;
    QLabel *fpProgressLabel = nullptr;
    QProgressBar *fpProgress = nullptr;
    QFrame *fpBotLine = nullptr;
    QPushButton *pbCancel = nullptr;
    QPushButton *pbBack = nullptr;
    QPushButton *pbNext = nullptr;

public slots:
    // The current page's cancel(), which decides whether the program ends. With no page of a
    // task on screen (the home page) there is nothing to cancel and the program ends.
    virtual void cancel();
    // Builds the window's widgets, creates the plug-in manager and the wizard widget, connects
    // them, hides the window and shows the home page. Once only.
    virtual void init();
    virtual void showPage(TNoxPluginPage *page);
    virtual void showPage(TNoxPluginPage *page, bool noRaise);
    // Shows the window centred on the screen; the size it got from its layouts stays as it is on
    // later calls.
    virtual void show();
    // A null or empty name gives a blank side bar 163 pixels wide; any other name an embedded
    // image of that name, else an image file of that name, else no image at all.
    virtual void setImage(const QString &name);
    virtual void setTitle(const QString &title);
    virtual void progressBegin();
    virtual void progressEnd();
    // Repaints the label at once, and only when the text changes.
    virtual void progressMessage(const QString &message);
    // A minimum above the maximum counts as 0; the bar then has maximum - minimum steps.
    virtual void progressRange(int minimum, int maximum);
    // Shows position - minimum, then lets the event loop run (at most 3000 ms), so that the window
    // stays responsive while a page works synchronously.
    virtual void progressUpdate(int position);
    // true hides the window, false shows it.
    virtual void background(bool on);
    // Closes the window and ends the application's event loop.
    virtual void shutdown();
    // Centres the window on the primary screen, at the size its layouts give it.
    virtual void center();
    // 1 "Close", 2 "< Back", 3 "Next >"; any other number changes nothing.
    virtual void setButtonCaption(int button, const QString &caption);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Makes the window's layouts take effect, so that its size is at least their minimum.
    void setUpLayout();

    int fProgressMin = 0;
    bool fLaidOut = false;
    // Set by shutdown(): every close goes ahead from then on.
    bool fShuttingDown = false;
};

#endif

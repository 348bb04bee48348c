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
#ifndef INSTALL_FRMORVANEWIZ_H
#define INSTALL_FRMORVANEWIZ_H

#include <QMainWindow>
#include <QString>

#include "ui_frmorvanewiz.h"

class QCloseEvent;
class TNoxPluginPage;

// The widgets and layouts are those of frmorvanewiz.ui (its texts translated in the context
// "frmOrvaneWiz"): the title cut at the window's edge rather than widening it, the side bar as wide
// as its image, and the pages in the scroll area "fpPageArea" of a fixed minimum size, so that the
// window keeps one size and what a page cannot show in it scrolls. The form adds at run time what
// the file cannot hold: the window icon, the side-bar image, the plug-in manager and the
// connections.
class frmOrvaneWiz : public QMainWindow, private Ui::frmOrvaneWiz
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

    // The form's controls, null until init() has built them.
    using Ui::frmOrvaneWiz::fpBotLine;
    using Ui::frmOrvaneWiz::fpLabelPixmap;
    using Ui::frmOrvaneWiz::fpLayoutButtons;
    using Ui::frmOrvaneWiz::fpLayoutLeft;
    using Ui::frmOrvaneWiz::fpPageArea;
    using Ui::frmOrvaneWiz::fpPluginWidget;
    using Ui::frmOrvaneWiz::fpProgress;
    using Ui::frmOrvaneWiz::fpProgressLabel;
    using Ui::frmOrvaneWiz::fpTopLine;
    using Ui::frmOrvaneWiz::mainLayout;
    using Ui::frmOrvaneWiz::pbBack;
    using Ui::frmOrvaneWiz::pbCancel;
    using Ui::frmOrvaneWiz::pbNext;
    using Ui::frmOrvaneWiz::tlCaption;

public slots:
    // The current page's cancel(), which decides whether the program ends. With no page of a
    // task on screen (the home page) there is nothing to cancel and the program ends.
    virtual void cancel();
    // Builds the window's widgets (frmorvanewiz.ui), creates the plug-in manager, hands it to the
    // wizard widget, connects them, hides the window and shows the home page. Once only.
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

// One task of a plug-in: what the home page shows of it (icon, caption, description, title,
// priority), its pages, the page now shown, and the search for the next page. Every page names the
// pages that may follow it; those names are stored as requests, newest first, and the search takes
// the newest request first and the first named page that agrees to be shown. Requests used by a
// successful search stay stored, marked with the page they led to, so that Back can put them back.
//
// For a plug-in author:
// - Construct the action with its plug-in, then add it to the plug-in (TNoxPlugin::addAction) and
//   add every page with addPage(): the search finds a page only through its action's page list and
//   name map, so a page that was constructed but not added is never shown.
// - The home page lists a task only when its priority reaches the chosen level (10000 urgent, 5000
//   recommended, 1000 all), and starts it at once from 50000. The priority is 0 until the action
//   sets it: override updatePriority() and call setPriority() there; the home page asks for it
//   before every listing.
// - The first page of the list starts the task when its prepare() agrees. A bare name in a page
//   list ("P2") is a page of this action and is skipped when there is none of that name; a dotted
//   name ("action.page", "plugin.action.page") names a page through its action (and plug-in) and,
//   when that plug-in or action does not exist, ends the program (a programming error of the
//   plug-in); a page name that the action lacks is skipped there too.
// - A page never follows itself: the search skips the current page. Requests that refusing
//   candidates post during a search live for that search only; a search that finds nothing, and a
//   move that is vetoed, leave the pending requests as they were before the search.
// - setFinish(true) makes Next on the last page end the program; with the flag clear the wizard
//   returns to the home page.
#ifndef WIZARD_NOXPLUGINACTION_H
#define WIZARD_NOXPLUGINACTION_H

#include "wizard/noxwizardexport.h"

#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <limits>
#include <memory>
#include <vector>

#include "core/noxpluginbase.h"

class TNoxFrame;
class TNoxPlugin;
class TNoxPluginPage;

// One request for following pages: the names in order of preference, the page that posted them
// (may be null) and, once a search used the request, the page it led to. Every request has a
// serial number of its own, never reused in the process (a copy gets a new one). The action owns
// its requests; others see them through pendingRequests() and consumedRequests().
struct NOX_WIZARD_EXPORT SNoxPluginPageRequest
{
    QStringList names;
    TNoxPluginPage *requester = nullptr;
    TNoxPluginPage *consumer = nullptr;
    quint64 serial;
    // The action's count of posts when the request was last posted (a repeated post counts).
    quint64 posted = 0;

    SNoxPluginPageRequest();
    SNoxPluginPageRequest(const SNoxPluginPageRequest &other);
    SNoxPluginPageRequest &operator=(const SNoxPluginPageRequest &other) = default;
    ~SNoxPluginPageRequest();
    // Requests alive in the process; the actions own theirs, so this falls back when they go.
    static int liveCount();
};

class NOX_WIZARD_EXPORT TNoxPluginAction : public TNoxPluginBase
{
    Q_OBJECT

public:
    // The plug-in is also the parent object. The action is not added to the plug-in here.
    TNoxPluginAction(TNoxPlugin *plugin, const QString &name);
    // Frees every request, pending and consumed.
    ~TNoxPluginAction() override;

    // The plug-in's parameter name, "/", the object name.
    QString paramName() const override;
    // The plug-in's manager; null without either.
    TNoxPluginManager *manager() const override;

    virtual QPixmap icon() const { return fIcon; }
    virtual QString caption() const { return fCaption; }
    virtual QString title() const { return fTitle; }
    virtual QString description() const { return fDescription; }
    virtual int pageCount() const { return int(fPages.size()); }
    // The next-page search; null when no page agrees. It never changes the current page and never
    // returns it. A dotted page name whose plug-in or action does not exist throws TNoxException
    // (the manager's navigation catches it and ends the program); the pending requests are then as
    // they were before the search.
    virtual TNoxPluginPage *nextPage();
    // The current page's side-bar image name, without a current page the action's own.
    virtual QString sideBarImageName() const;
    virtual int priority() const { return fPriority; }
    virtual bool hasNextPage() const;
    // The current page's last-page flag; false without a current page.
    virtual bool isLastPage() const;
    // A name with "." goes to the manager's findPage (which may throw TNoxException); any other
    // name is one of this action's pages, or null.
    virtual TNoxPluginPage *findPage(const QString &name) const;

    TNoxPlugin *plugin() const;
    TNoxPluginPage *currentPage() const { return fCurrentPage; }
    const QList<TNoxPluginPage *> &pages() const { return fPages; }
    // Enters a named page in the name map (replacing an earlier page of that name) and inserts the
    // page at index, or appends it for -1 (or any index outside the list).
    bool addPage(TNoxPluginPage *page, int index = -1);
    bool removePage(TNoxPluginPage *page);
    void setFinish(bool finish) { fFinish = finish; }
    bool finishFlag() const { return fFinish; }
    QString helpText() const { return fHelpText; }

    // What subclasses fill in.
    void setPriority(int priority) { fPriority = priority; }
    void setIcon(const QPixmap &icon) { fIcon = icon; }
    void setCaption(const QString &caption) { fCaption = caption; }
    void setDescription(const QString &description) { fDescription = description; }
    void setHelpText(const QString &text) { fHelpText = text; }
    void setTitle(const QString &title) { fTitle = title; }
    void setSideBarImage(const QString &name) { fSideBarImage = name; }

    // Requests. postRequest puts a request at the front of the pending list; when an equal one
    // (same requester, same names) is pending already, that one moves to the front instead, so the
    // list holds each request once however often a page posts it. withdrawRequests deletes the
    // pending ones that requester posted. restoreRequests puts the consumed requests that led to
    // consumer back in front of the pending ones, unmarked; false when nothing was consumed at all.
    void postRequest(const QStringList &names, TNoxPluginPage *requester);
    void withdrawRequests(TNoxPluginPage *requester);
    bool restoreRequests(TNoxPluginPage *consumer);
    // Newest first; valid until the next change of the requests.
    QList<const SNoxPluginPageRequest *> pendingRequests() const;
    QList<const SNoxPluginPageRequest *> consumedRequests() const;
    // Undoes the last successful search when the move to its page did not go ahead (vetoed): its
    // requests are no longer consumed and the pending list is again what it was before the search.
    void cancelLastSearch();

public slots:
    // Empties the pending requests and clears the current page.
    virtual bool initialize();
    virtual bool pageChanging(TNoxPluginPage *from, TNoxPluginPage *&to, bool forward);
    // Builds the frame's page inside the frame.
    virtual void buildPage(TNoxFrame *frame);
    // Makes the page current and tells the plug-in.
    virtual void pageChanged(TNoxPluginPage *page);
    // The current page's cancel(); nothing without a current page.
    virtual void cancel();
    // Relaxes every page, empties the pending requests and clears the current page.
    virtual bool relax();
    // Sets the priority to 0; tasks override it.
    virtual void updatePriority();
    virtual void enableNext(bool enable);
    virtual void enableBack(bool enable);
    virtual bool finish();
    // "page" or "page.more.names": posts all names as a request and moves to the first one.
    virtual bool jump(const QString &pagePath);
    // A null page or one of this action's pages becomes current; a page of another action is
    // ignored. Always true.
    virtual bool setPage(TNoxPluginPage *page);

signals:
    void completed();
    void failed();
    void changeCurrentPage(TNoxPluginPage *page);

private:
    using RequestList = std::vector<std::unique_ptr<SNoxPluginPageRequest>>;

    void clearPending();
    // Takes the pending request equal to names and requester off the list; null when none is.
    std::unique_ptr<SNoxPluginPageRequest> takePending(const QStringList &names, TNoxPluginPage *requester);
    // The passes of nextPage(): moves every pending request it tries to taken, in the order taken,
    // and answers the first page that agrees, or null. May throw as findPage() does.
    TNoxPluginPage *searchRequests(RequestList &taken);
    // Makes the pending list hold the requests of serials in that order, unmarked, taken from the
    // pending list and from extra, leaving out those posted after the post count postedUpTo; every
    // other request of either is freed.
    void resetPending(const QList<quint64> &serials, RequestList extra,
                      quint64 postedUpTo = std::numeric_limits<quint64>::max());

    QPointer<TNoxPlugin> fPlugin;
    int fPriority = 0;
    QPixmap fIcon;
    QString fCaption;
    QString fDescription;
    QString fHelpText;
    QString fTitle;
    QString fSideBarImage;
    QList<TNoxPluginPage *> fPages;
    TNoxPluginPage *fCurrentPage = nullptr;
    QMap<QString, TNoxPluginPage *> fPagesByName;
    RequestList fPending;  // newest first
    RequestList fConsumed; // newest search first
    // The serials of the requests that the last successful search consumed and of the pending list
    // before it, until its page is set or the move is cancelled.
    QList<quint64> fLastSearch;
    QList<quint64> fBeforeLastSearch;
    quint64 fPosts = 0;
    bool fFinish = false;
};

#endif

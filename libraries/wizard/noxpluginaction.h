// One task of a plug-in: what the home page shows of it (icon, caption, description, title,
// priority), its pages, the page now shown, and the search for the next page. Every page names the
// pages that may follow it; those names are stored as requests, newest first, and the search takes
// the newest request first and the first named page that agrees to be shown. Requests used by a
// successful search stay stored, marked with the page they led to, so that Back can put them back.
#ifndef NOX_PLUGIN_NOXPLUGINACTION_H
#define NOX_PLUGIN_NOXPLUGINACTION_H

#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "core/noxpluginbase.h"

class TNoxFrame;
class TNoxPlugin;
class TNoxPluginPage;

// One request for following pages: the names in order of preference, the page that posted them
// (may be null) and, once a search used the request, the page it led to.
struct SNoxPluginPageRequest
{
    QStringList names;
    TNoxPluginPage *requester = nullptr;
    TNoxPluginPage *consumer = nullptr;

    SNoxPluginPageRequest();
    SNoxPluginPageRequest(const SNoxPluginPageRequest &other);
    SNoxPluginPageRequest &operator=(const SNoxPluginPageRequest &other) = default;
    ~SNoxPluginPageRequest();
    // Requests alive in the process; the actions own theirs, so this falls back when they go.
    static int liveCount();
};

class TNoxPluginAction : public TNoxPluginBase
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
    // The next-page search; null when no page agrees. It never changes the current page.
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

    // Requests. postRequest puts a new one at the front of the pending list. withdrawRequests
    // deletes the pending ones that requester posted. restoreRequests puts the consumed requests
    // that led to consumer back in front of the pending ones, unmarked; false when nothing was
    // consumed at all.
    void postRequest(const QStringList &names, TNoxPluginPage *requester);
    void withdrawRequests(TNoxPluginPage *requester);
    bool restoreRequests(TNoxPluginPage *consumer);
    const QList<SNoxPluginPageRequest *> &pendingRequests() const { return fPending; }
    const QList<SNoxPluginPageRequest *> &consumedRequests() const { return fConsumed; }
    // Deletes the requests that the last successful search consumed, when its page was refused
    // (the manager's move was vetoed). Pages post them again on the next search.
    void dropLastSearch();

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
    void clearPending();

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
    QList<SNoxPluginPageRequest *> fPending;
    QList<SNoxPluginPageRequest *> fConsumed;
    QList<SNoxPluginPageRequest *> fLastSearch;
    bool fFinish = false;
};

#endif

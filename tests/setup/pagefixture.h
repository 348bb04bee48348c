// What the page tests share: the setup plug-in under a plug-in manager, optionally under the wizard
// widget as the main window holds it, with a configuration of the product "Kavix Tools" 2.0 named
// by "SETUP"; payload files packed with the payload tool and published as the program's own;
// free-space monitors with scripted samples; and checks of the shared page layout and of the state
// image that an icon shows.
#ifndef TESTS_SETUP_PAGEFIXTURE_H
#define TESTS_SETUP_PAGEFIXTURE_H

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QVBoxLayout>
#include <memory>

#include "core/noxresources.h"
#include "io/noxresourcemonitor.h"
#include "payload/tpayload.h"
#include "setup/stpconfig.h"
#include "setup/stpinstallaction.h"
#include "setup/stpmanager.h"
#include "setup/stpplugin.h"
#include "setupfixture.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"

// A volume whose free space and size the test sets; every tick records them. A sample fails while
// the size is negative.
class TScriptedMonitor : public TNoxFreeDiskSpaceMonitor
{
public:
    TScriptedMonitor(const QString &path, double free, double total)
        : TNoxFreeDiskSpaceMonitor(path), fFree(free), fTotal(total)
    {}
    bool sample(double &value, double &total) override
    {
        if (fTotal < 0)
            return false;
        value = fFree;
        total = fTotal;
        return true;
    }
    void set(double free, double total)
    {
        fFree = free;
        fTotal = total;
    }

private:
    double fFree;
    double fTotal;
};

class PageFixture : public SetupFixture
{
protected:
    void TearDown() override
    {
        // The object registry must not keep the test's payload after the action is gone.
        if (fAction && fAction->value(StpKey::Payload) == fPayload.get())
            fAction->setValue(StpKey::Payload, nullptr);
        fWidget.reset();
        delete fManager;
        fPayload.reset();
        qDeleteAll(fMonitors);
        for (const QLatin1StringView entry : {StpEntry::TmpPath, StpEntry::ConfigPath, StpEntry::Stats})
            TNoxPluginBase::writeGlobalEntry(entry, QString());
        SetupFixture::TearDown();
    }

    // The plug-in with a configuration of the given body (null: no configuration at all), under
    // the wizard widget when asked. The setup manager's root path is the directory "app".
    TStpPlugin *makePlugin(const char *body = nullptr, bool withWidget = false)
    {
        fAppDir = makeDir(QStringLiteral("app"));
        if (body) {
            TNoxPluginBase::writeGlobalEntry(
                StpEntry::SetupPath, writeSetup(QStringLiteral("conf/setup.xml"),
                                                QStringLiteral("<product>Kavix Tools</product><version>2.0</version>") +
                                                    QString::fromUtf8(body)));
        }
        if (withWidget) {
            fWidget = std::make_unique<TNoxPluginWidget>();
            fWidget->setExitHandler([](int) {});
        }
        fManager = new TNoxPluginManager;
        fManager->setExitHandler([](int) {});
        if (fWidget)
            fWidget->setManager(fManager, false);
        fPlugin = new TStpPlugin(fManager, QStringLiteral("Setup"));
        fPlugin->setRootPath(fAppDir);
        TNoxPluginBase::writeGlobalEntry(StpEntry::SetupPath, QString());
        fSetup = fPlugin->setupManager();
        fAction = qobject_cast<TStpInstallAction *>(fPlugin->actions().value(0));
        return fPlugin;
    }

    template<class Page> Page *page(const char *name) const
    {
        return qobject_cast<Page *>(fAction->findPage(QString::fromLatin1(name)));
    }

    // Replaces the task's monitors with scripted ones (in this order), owned by the fixture.
    void useMonitors(const QList<TScriptedMonitor *> &monitors)
    {
        fMonitors = monitors;
        fCollection = std::make_unique<TNoxFreeDiskSpaceMonitorCollection>(QStringList());
        for (TScriptedMonitor *monitor : monitors)
            fCollection->append(monitor);
        fAction->setValue(StpKey::FreeSpaceMonitors, fCollection.get());
    }

    // Packs files (paths relative to tree, "file@group") behind a stub with the payload tool, with
    // the given groups ("name:path") and custom data file, into output (below the work directory
    // when relative). The stub is a small file of its own unless given. The payload file's path.
    QString pack(const QString &tree, const QStringList &files, const QStringList &groups = {},
                 const QString &customFile = QString(), const QString &stub = QString(),
                 const QString &output = QStringLiteral("setup.bin"))
    {
        const QString stubFile = stub.isEmpty() ? writeFile(QStringLiteral("stub.bin"), "stub program") : stub;
        const QString packed = QDir(fWork.path()).filePath(output);
        QStringList arguments{QStringLiteral("pack"), packed, QStringLiteral("--stub"), stubFile};
        for (const QString &group : groups)
            arguments << QStringLiteral("--group") << group;
        if (!customFile.isEmpty())
            arguments << QStringLiteral("--custom") << customFile;
        arguments << files;
        QProcess tool;
        tool.setWorkingDirectory(tree);
        tool.start(QStringLiteral(NOX_PAYTOOL), arguments);
        EXPECT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        return packed;
    }
    // Loads the payload file and publishes it on the task as "__payload__", as the task does with
    // the payload of the program file.
    TPayload *publishPayload(const QString &file)
    {
        fPayload = std::make_unique<TPayload>(TStr("pAyLodE"));
        EXPECT_TRUE(fPayload->load(TStr(file)));
        fAction->setValue(StpKey::Payload, fPayload.get());
        return fPayload.get();
    }
    // Packs "setup.xml" with the body and "data/readme.txt" (group "data"), publishes the payload,
    // unpacks it below root, as the unpack page would, and names root in "tmp_path".
    void publishUnpacked(const QString &root, const QString &setupBody)
    {
        const QString tree = fWork.filePath(QStringLiteral("payload-src"));
        writeSetup(QStringLiteral("payload-src/setup.xml"),
                   QStringLiteral("<product>Kavix Tools</product><version>2.0</version>") + setupBody);
        writeFile(QStringLiteral("payload-src/readme.txt"), "read me");
        TPayload *published = publishPayload(pack(
            tree, {QStringLiteral("setup.xml"), QStringLiteral("readme.txt@data")}, {QStringLiteral("data:data")}));
        ASSERT_TRUE(published->loaded());
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(published->unpack(TStr(), TStr(root)));
        TNoxPluginBase::writeGlobalEntry(StpEntry::TmpPath, root);
    }

    // The layout that every setup page shares, on the page's frame.
    static void expectSharedLayout(const QWidget *frame)
    {
        const auto *layout = qobject_cast<const QVBoxLayout *>(frame->layout());
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->objectName(), QStringLiteral("mainLayout"));
        EXPECT_EQ(layout->contentsMargins(), QMargins(6, 6, 6, 6));
        EXPECT_EQ(layout->spacing(), 6);
    }

    // The state image that the icon shows: "" for none, "?" for another picture. Compared as a
    // pixmap holds it (premultiplied), which does not keep every translucent pixel exactly.
    static QString imageOf(const QIcon &icon)
    {
        if (icon.isNull())
            return QString(QLatin1String(""));
        const QList<QSize> sizes = icon.availableSizes();
        const QImage shown =
            icon.pixmap(sizes.value(0, QSize(16, 16))).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (const char *name :
             {"setup_uninstalled.png", "setup_installing.png", "setup_pending.png", "setup_ok.png", "setup_fail.png"}) {
            if (noxLoadImage(QString::fromLatin1(name)).convertToFormat(QImage::Format_ARGB32_Premultiplied) == shown)
                return QString::fromLatin1(name);
        }
        return QStringLiteral("?");
    }

    QString fAppDir;
    std::unique_ptr<TNoxPluginWidget> fWidget;
    TNoxPluginManager *fManager = nullptr;
    TStpPlugin *fPlugin = nullptr;
    TStpManager *fSetup = nullptr;
    // Null once the test has deleted the plug-in.
    QPointer<TStpInstallAction> fAction;
    std::unique_ptr<TPayload> fPayload;
    QList<TScriptedMonitor *> fMonitors;
    std::unique_ptr<TNoxFreeDiskSpaceMonitorCollection> fCollection;
};

// A scripted component with a display name and script elements (see scriptedhandler.h).
inline QString component(const char *name, const char *script = "")
{
    return QStringLiteral("<component><handler>scripted</handler><display_name>%1</display_name>%2</component>")
        .arg(QString::fromUtf8(name), QString::fromUtf8(script));
}

#endif

// What the page tests share: the setup plug-in under a plug-in manager, with a configuration of
// the product "Kavix Tools" 2.0 named by "SETUP", optionally under the wizard widget as the main
// window drives it; a payload packed from files and unpacked, to publish as the program's own;
// and the name of the state image that an icon shows.
#ifndef TESTS_SETUP_PAGEFIXTURE_H
#define TESTS_SETUP_PAGEFIXTURE_H

#include <QIcon>
#include <QImage>
#include <QStringList>
#include <memory>

#include "core/noxresources.h"
#include "payload/tpayload.h"
#include "setup/stpconfig.h"
#include "setup/stpinstallaction.h"
#include "setup/stpmanager.h"
#include "setup/stpplugin.h"
#include "setupfixture.h"
#include "ui/noxpluginwidget.h"
#include "wizard/noxpluginmanager.h"
#include "wizard/noxpluginpage.h"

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
        for (const QLatin1StringView entry : {StpEntry::TmpPath, StpEntry::ConfigPath, StpEntry::Stats})
            TNoxPluginBase::writeGlobalEntry(entry, QString());
        SetupFixture::TearDown();
    }

    // The plug-in with a configuration of the given body (null: no configuration at all), under
    // the wizard widget when asked. The setup manager's root path is the directory "app".
    void makePlugin(const char *body, bool withWidget = false)
    {
        fAppDir = fWork.filePath(QStringLiteral("app"));
        QDir().mkpath(fAppDir);
        if (body) {
            TNoxPluginBase::writeGlobalEntry(
                StpEntry::SetupPath,
                writeSetup(QStringLiteral("conf/setup.xml"),
                           QStringLiteral("<product>Kavix Tools</product><version>2.0</version>") +
                               QString::fromUtf8(body)));
        }
        if (withWidget) {
            fWidget = std::make_unique<TNoxPluginWidget>();
            fWidget->setExitHandler([](int) {});
        }
        fManager = new TNoxPluginManager;
        if (fWidget)
            fWidget->setManager(fManager, false);
        fPlugin = new TStpPlugin(fManager, QStringLiteral("Setup"));
        fPlugin->setRootPath(fAppDir);
        TNoxPluginBase::writeGlobalEntry(StpEntry::SetupPath, QString());
        fSetup = fPlugin->setupManager();
        fAction = qobject_cast<TStpInstallAction *>(fPlugin->actions().value(0));
    }

    template <class Page> Page *page(const char *name) const
    {
        return qobject_cast<Page *>(fAction->findPage(QString::fromLatin1(name)));
    }

    // Packs "setup.xml" with the body and "data/readme.txt" (group "data") onto a stub, loads the
    // payload, unpacks it below root and publishes it on the action as the program's payload.
    // "tmp_path" names root.
    void publishPayload(const QString &root, const QString &setupBody)
    {
        const QString source = fWork.filePath(QStringLiteral("payload-src"));
        writeFile(QStringLiteral("payload-src/stub"), "stub bytes");
        writeFile(QStringLiteral("payload-src/setup.xml"),
                  (QStringLiteral("<?xml version=\"1.0\"?>\n<setup><product>Kavix Tools</product>"
                                  "<version>2.0</version>") +
                   setupBody + QStringLiteral("</setup>\n"))
                      .toUtf8());
        writeFile(QStringLiteral("payload-src/readme.txt"), "read me");
        const QString packed = fWork.filePath(QStringLiteral("setup.bin"));
        {
            TPayload builder;
            builder.setSearchPath(TStr(source));
            builder.setStubFile(TStr(QStringLiteral("stub")));
            ASSERT_TRUE(builder.addGroup(TStr("data"), TStr("data"), TStr()));
            ASSERT_TRUE(builder.addFile(TStr("setup.xml"), TStr(), TStr()));
            ASSERT_TRUE(builder.addFile(TStr("readme.txt"), TStr(), TStr("data")));
            ASSERT_TRUE(builder.package(TStr(packed)));
        }
        fPayload = std::make_unique<TPayload>();
        ASSERT_TRUE(fPayload->load(TStr(packed)));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(fPayload->unpack(TStr(), TStr(root)));
        fAction->setValue(StpKey::Payload, fPayload.get());
        TNoxPluginBase::writeGlobalEntry(StpEntry::TmpPath, root);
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
        for (const char *name : {"setup_uninstalled.png", "setup_installing.png", "setup_pending.png", "setup_ok.png",
                                 "setup_fail.png"}) {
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
    TStpInstallAction *fAction = nullptr;
    std::unique_ptr<TPayload> fPayload;
};

// A scripted component with a display name and script elements (see scriptedhandler.h).
inline QString component(const char *name, const char *script = "")
{
    return QStringLiteral("<component><handler>scripted</handler><display_name>%1</display_name>%2</component>")
        .arg(QString::fromUtf8(name), QString::fromUtf8(script));
}

#endif

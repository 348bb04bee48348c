// What the tests of the temporary-directory, unpack and requirements pages and of the statistics
// file share: free-space monitors with scripted samples, payload files built with the payload
// tool, and the setup plug-in under a plug-in manager of its own.
#ifndef TESTS_SETUP_PAGESUPPORT_H
#define TESTS_SETUP_PAGESUPPORT_H

#include <QProcess>
#include <QStringList>
#include <memory>

#include "io/noxresourcemonitor.h"
#include "payload/tpayload.h"
#include "setup/stpinstallaction.h"
#include "setup/stpmanager.h"
#include "setup/stpplugin.h"
#include "setupfixture.h"
#include "wizard/noxpluginmanager.h"

// A volume whose free space and size the test sets; every tick records them. A sample fails while
// the size is negative.
class TScriptedMonitor : public TNoxFreeDiskSpaceMonitor
{
public:
    TScriptedMonitor(const QString &path, double free, double total)
        : TNoxFreeDiskSpaceMonitor(path), fFree(free), fTotal(total)
    {
    }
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
        if (fPlugin)
            action()->setValue(QStringLiteral("__payload__"), nullptr);
        delete fManager;
        fPayload.reset();
        qDeleteAll(fMonitors);
        SetupFixture::TearDown();
    }

    // The setup plug-in with its install task, under a plug-in manager of its own.
    TStpPlugin *makePlugin()
    {
        fManager = new TNoxPluginManager;
        fManager->setExitHandler([](int) {});
        fPlugin = new TStpPlugin(fManager, QStringLiteral("Setup"));
        fPlugin->setRootPath(fWork.path());
        return fPlugin;
    }
    TStpInstallAction *action() const { return fPlugin->setupManager()->installAction(); }

    // Replaces the task's monitors with scripted ones (in this order), owned by the fixture.
    void useMonitors(const QList<TScriptedMonitor *> &monitors)
    {
        fMonitors = monitors;
        fCollection = std::make_unique<TNoxFreeDiskSpaceMonitorCollection>(QStringList());
        for (TScriptedMonitor *monitor : monitors)
            fCollection->append(monitor);
        action()->setValue(QStringLiteral("FreeSpaceMonitors"), fCollection.get());
    }

    // Packs files (paths relative to tree, "file@group") behind a stub with the payload tool,
    // with the given groups ("name:path") and custom data file; the payload file's path.
    QString pack(const QString &tree, const QStringList &files, const QStringList &groups = {},
                 const QString &customFile = QString())
    {
        const QString stub = writeFile(QStringLiteral("stub.bin"), QByteArray("stub program"));
        const QString output = fWork.filePath(QStringLiteral("setup.bin"));
        QStringList arguments{QStringLiteral("pack"), output, QStringLiteral("--stub"), stub};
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
        return output;
    }
    // Loads the payload file and publishes it on the task as "__payload__", as the task does with
    // the payload of the program file.
    TPayload *publishPayload(const QString &file)
    {
        fPayload = std::make_unique<TPayload>(TStr("pAyLodE"));
        EXPECT_TRUE(fPayload->load(TStr(file)));
        action()->setValue(QStringLiteral("__payload__"), fPayload.get());
        return fPayload.get();
    }

    TNoxPluginManager *fManager = nullptr;
    TStpPlugin *fPlugin = nullptr;
    std::unique_ptr<TPayload> fPayload;
    QList<TScriptedMonitor *> fMonitors;
    std::unique_ptr<TNoxFreeDiskSpaceMonitorCollection> fCollection;
};

#endif

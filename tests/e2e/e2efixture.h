// A sandbox for running a setup executable as a real process: its own home, drive, temporary
// folder, registry database and copy of the executable (the single-instance guard goes by the
// executable's path), with the wizard driver plug-in walking through the pages and logging what
// each one shows.
#ifndef TESTS_E2E_E2EFIXTURE_H
#define TESTS_E2E_E2EFIXTURE_H

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "platform/registry.h"
#include "support/qstringprinter.h"

// What the driver wrote: one JSON object per line.
class DriverLog
{
public:
    explicit DriverLog(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        while (!file.atEnd()) {
            const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
            if (line.isObject())
                fEntries.append(line.object());
        }
    }

    bool exists() const { return !fEntries.isEmpty(); }
    const QList<QJsonObject> &entries() const { return fEntries; }

    // Every record of a page (a picture and what it showed), in the order taken.
    QList<QJsonObject> pages(const QString &name = QString()) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &entry : fEntries)
            if (entry.value(QStringLiteral("event")).toString() == QLatin1String("page") &&
                (name.isEmpty() || entry.value(QStringLiteral("page")).toString() == name))
                found.append(entry);
        return found;
    }
    QStringList pageNames() const
    {
        QStringList names;
        for (const QJsonObject &page : pages())
            names.append(page.value(QStringLiteral("page")).toString());
        return names;
    }

    // A page record's label text by object name; a null text without such a label.
    static QString label(const QJsonObject &page, const QString &name)
    {
        for (const QJsonValue &value : page.value(QStringLiteral("labels")).toArray())
            if (value.toObject().value(QStringLiteral("name")).toString() == name)
                return value.toObject().value(QStringLiteral("text")).toString();
        return QString();
    }
    static QStringList labels(const QJsonObject &page)
    {
        QStringList texts;
        for (const QJsonValue &value : page.value(QStringLiteral("labels")).toArray())
            texts.append(value.toObject().value(QStringLiteral("text")).toString());
        return texts;
    }
    static QJsonObject button(const QJsonObject &page, const QString &name)
    {
        for (const QJsonValue &value : page.value(QStringLiteral("buttons")).toArray())
            if (value.toObject().value(QStringLiteral("name")).toString() == name)
                return value.toObject();
        return QJsonObject();
    }
    // The texts of a page's list rows at one depth (0: groups, 1: items), in order.
    static QStringList rows(const QJsonObject &page, int depth)
    {
        QStringList texts;
        for (const QJsonValue &value : page.value(QStringLiteral("rows")).toArray())
            if (value.toObject().value(QStringLiteral("depth")).toInt() == depth)
                texts.append(value.toObject().value(QStringLiteral("text")).toString());
        return texts;
    }

private:
    QList<QJsonObject> fEntries;
};

struct RunResult
{
    int exitCode = -1;
    bool normalExit = false;
    QString output;
};

class SetupSandbox : public ::testing::Test
{
protected:
    // A run that needs this has failed: every step has a bound.
    static constexpr int kRunBoundMs = 240000;

    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        for (const char *name : {"bin", "home", "drive", "tmp", "out"})
            ASSERT_TRUE(QDir(fDir.path()).mkpath(QString::fromLatin1(name)));
        ASSERT_TRUE(QDir(fDir.path()).mkdir(QStringLiteral("run")));
        ASSERT_EQ(chmod(QFile::encodeName(path("run")).constData(), 0700), 0);
        qputenv("NOX_REGISTRY", registryPath().toUtf8());
        Registry::reset();
    }

    void TearDown() override
    {
        for (const auto &process : fRunning) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kRunBoundMs);
            }
        }
        Registry::reset();
        qunsetenv("NOX_REGISTRY");
    }

    QString path(const QString &name) const { return fDir.filePath(name); }
    QString path(const char *name) const { return fDir.filePath(QString::fromLatin1(name)); }
    QString registryPath() const { return path("registry.sqlite3"); }
    QString home() const { return path("home"); }
    QString drive() const { return path("drive"); }
    QString temporary() const { return path("tmp"); }
    QString programFolder() const { return drive() + QStringLiteral("/Program Files/Kavix/Larkspan"); }

    // A copy of a setup executable in the sandbox: its own single instance.
    QString copySetup(const QString &from, const QString &name)
    {
        const QString to = path("bin/" + name);
        QFile::remove(to);
        if (!QFile::copy(from, to))
            return QString();
        QFile::setPermissions(to, QFile::permissions(from));
        return to;
    }

    // The sample's staged files with setup.xml changed by edit, packed onto the setup program.
    // extraFiles: "from=>relative/target" pairs copied into the stage, replacing what is there.
    // requirements: the document for the custom data, by default the sample's. checked: packed
    // by kavix-mksetup, which checks the stage first; a stage damaged on purpose is packed as
    // kavix-mksetup lays it out but by the payload tool directly (kavix-mksetup refuses it).
    QString buildVariant(const QString &name, const std::function<void(QString &)> &edit,
                         const QStringList &extraFiles = {},
                         const QString &requirements = QStringLiteral(NOX_SAMPLE_SOURCE "/requirements.xml"),
                         bool checked = true)
    {
        const QString stage = path("stage-" + name);
        if (!copyTree(QStringLiteral(NOX_SAMPLE_STAGE), stage))
            return QString();
        for (const QString &extra : extraFiles) {
            const QStringList parts = extra.split(QStringLiteral("=>"));
            const QString target = stage + u'/' + parts.value(1);
            QDir().mkpath(QFileInfo(target).path());
            QFile::remove(target);
            if (!QFile::copy(parts.value(0), target))
                return QString();
            QFile::setPermissions(target, QFile::permissions(parts.value(0)));
        }
        QFile config(stage + QStringLiteral("/setup.xml"));
        if (!config.open(QIODevice::ReadOnly))
            return QString();
        QString text = QString::fromUtf8(config.readAll());
        config.close();
        edit(text);
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(text.toUtf8()) < 0)
            return QString();
        config.close();
        const QString out = path("bin/" + name);
        QProcess pack;
        pack.setProcessChannelMode(QProcess::MergedChannels);
        if (checked) {
            pack.start(QStringLiteral(NOX_MKSETUP),
                       {QStringLiteral("--paytool"), QStringLiteral(NOX_PAYTOOL), QStringLiteral("--program"),
                        QStringLiteral(NOX_SETUP_PROGRAM), QStringLiteral("--stage"), stage, QStringLiteral("--out"),
                        out, QStringLiteral("--requirements"), requirements});
        } else {
            // The files at the top in the group "runtime", each folder a group of its own name.
            QStringList args{QStringLiteral("pack"),         out,
                             QStringLiteral("--stub"),       QStringLiteral(NOX_SETUP_PROGRAM),
                             QStringLiteral("--custom"),     requirements,
                             QStringLiteral("--files-from"), QStringLiteral("-"),
                             QStringLiteral("--group"),      QStringLiteral("runtime")};
            QByteArray list;
            for (QDirIterator it(stage, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext();) {
                const QString file = QDir(stage).relativeFilePath(it.next());
                const qsizetype slash = file.indexOf(u'/');
                const QString group = slash < 0 ? QStringLiteral("runtime") : file.left(slash);
                if (slash >= 0 && !args.contains(group + u':' + group))
                    args << QStringLiteral("--group") << group + u':' + group;
                list += (slash < 0 ? file : file.mid(slash + 1)).toUtf8() + '@' + group.toUtf8() + '\n';
            }
            pack.setWorkingDirectory(stage);
            pack.start(QStringLiteral(NOX_PAYTOOL), args);
            pack.write(list);
            pack.closeWriteChannel();
        }
        if (!pack.waitForFinished(kRunBoundMs) || pack.exitStatus() != QProcess::NormalExit || pack.exitCode() != 0) {
            ADD_FAILURE() << "packing failed: " << pack.readAll().toStdString();
            return QString();
        }
        return out;
    }

    // The environment of a run: everything inside the sandbox, the driver loaded, pictures in out.
    QProcessEnvironment environment(const QString &out) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("NOX_REGISTRY"), registryPath());
        env.insert(QStringLiteral("NOX_INSTALL_ROOT"), drive());
        for (const char *name : {"TMPDIR", "TEMP", "TMP"})
            env.insert(QString::fromLatin1(name), temporary());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(NOX_PLUGIN_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("noxwizarddriver"));
        env.insert(QStringLiteral("NOX_DRIVER_OUT"), out);
        env.insert(QStringLiteral("NOX_DRIVER_PACE"), QStringLiteral("250"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.remove(QStringLiteral("LANG"));
        return env;
    }

    QProcess *start(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(fDir.path());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        fRunning.push_back(std::move(process));
        return fRunning.back().get();
    }

    static RunResult finish(QProcess *process)
    {
        RunResult result;
        if (!process->waitForFinished(kRunBoundMs)) {
            process->kill();
            process->waitForFinished(kRunBoundMs);
            result.output = QString::fromLocal8Bit(process->readAll());
            return result;
        }
        result.normalExit = process->exitStatus() == QProcess::NormalExit;
        result.exitCode = process->exitCode();
        result.output = QString::fromLocal8Bit(process->readAll());
        return result;
    }

    RunResult run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        return finish(start(program, arguments, env));
    }

    // Every file below a folder, as paths relative to it, sorted; hidden files included.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(folder).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    // Writes a file in the sandbox; its path, or a null text when it cannot be written.
    QString writeFile(const QString &name, const QByteArray &bytes, QFile::Permissions permissions = {})
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QString();
        file.close();
        if (permissions && !file.setPermissions(permissions))
            return QString();
        return file.fileName();
    }

    static QByteArray contents(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static bool copyTree(const QString &from, const QString &to)
    {
        if (!QDir().mkpath(to))
            return false;
        QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString target = to + u'/' + QDir(from).relativeFilePath(source);
            if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target))
                return false;
            QFile::setPermissions(target, QFile::permissions(source));
        }
        return true;
    }

    QTemporaryDir fDir;
    std::vector<std::unique_ptr<QProcess>> fRunning;
};

#endif

// Shared by the installer service tests: the sample packages, a registry and a target root of the
// test's own, a recording external callback, package editing with msibuild and tree snapshots.
#ifndef TESTS_INSTALLER_MSITESTSUPPORT_H
#define TESTS_INSTALLER_MSITESTSUPPORT_H

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "installer/msiproducts.h"
#include "installer/msiservice.h"
#include "support/registryfixture.h"

namespace MsiTest {

inline const QString kProductCode = QStringLiteral("{6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");
inline const QString kPatchCode = QStringLiteral("{8B1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}");
// The sample's files below the root, and the source file of each.
inline const QList<std::pair<QString, QString>> kSampleFiles = {
    {QStringLiteral("Program Files/Kavix Sample/readme.txt"), QStringLiteral("readme.txt")},
    {QStringLiteral("Program Files/Kavix Sample/bin/tool.dat"), QStringLiteral("tool.dat")},
    {QStringLiteral("Program Files/Kavix Sample/bin/plugins/plugin.dat"), QStringLiteral("plugin.dat")},
    {QStringLiteral("Program Files/Kavix Sample/data/large.bin"), QStringLiteral("large.bin")},
    {QStringLiteral("ProgramData/Kavix Sample/settings.ini"), QStringLiteral("settings.ini")},
};

inline QString fixture(const QString &name)
{
    return QStringLiteral(MSI_FIXTURES "/") + name;
}

inline QString samplePackage(const QString &version)
{
    return fixture(QStringLiteral("sample-%1.msi").arg(version));
}

inline QByteArray sourceBytes(const QString &folder, const QString &name)
{
    QFile file(fixture(folder + u'/' + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing source>");
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Copies of a package with a few bytes damaged at random places, the same sequence in every run
// (xorshift from a fixed seed): a few of them crash libmsi when it reads the tables.
class PackageDamager
{
public:
    explicit PackageDamager(const QByteArray &original) : fOriginal(original) {}
    QByteArray next()
    {
        QByteArray damaged = fOriginal;
        for (int changes = 1 + int(random() % 4); changes > 0; --changes)
            damaged[qsizetype(random() % quint64(damaged.size()))] = char(random());
        return damaged;
    }

private:
    quint64 random()
    {
        fState ^= fState << 13;
        fState ^= fState >> 7;
        fState ^= fState << 17;
        return fState;
    }
    QByteArray fOriginal;
    quint64 fState = 0x2545F4914F6CDD1Dull;
};

// Every entry below a folder: files by content, folders and links by kind.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(folder).relativeFilePath(info.filePath());
        if (info.isSymLink())
            entries.insert(relative, "link to " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            entries.insert(relative, "folder");
        else
            entries.insert(relative, readBytes(info.filePath()));
    }
    return entries;
}

// Runs msibuild on a copy of the package; each step is "-q" with SQL, "-a" with a stream name and
// file, or "-s" with the summary values.
inline QString editedPackage(const QString &from, const QString &to, const QList<QStringList> &steps)
{
    QFile::remove(to);
    QDir().mkpath(QFileInfo(to).path());
    if (!QFile::copy(from, to))
        return QString();
    QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    for (const QStringList &step : steps) {
        QProcess build;
        build.start(QStringLiteral(MSIBUILD), QStringList{to} + step);
        if (!build.waitForFinished(60000) || build.exitCode() != 0) {
            ADD_FAILURE() << "msibuild " << step.join(u' ').toStdString() << ": "
                          << build.readAllStandardError().toStdString();
            return QString();
        }
    }
    return to;
}

// A table of a package in msibuild's import format, through msiinfo.
inline QByteArray packageTable(const QString &package, const QString &table)
{
    QProcess info;
    info.start(QStringLiteral(MSIINFO), {QStringLiteral("export"), package, table});
    info.waitForFinished(60000);
    return info.readAllStandardOutput();
}

// A stream of a package, through msiinfo.
inline QByteArray packageStream(const QString &package, const QString &stream)
{
    QProcess info;
    info.start(QStringLiteral(MSIINFO), {QStringLiteral("extract"), package, stream});
    info.waitForFinished(60000);
    return info.readAllStandardOutput();
}

struct Message
{
    UINT type;
    QString text;
    UINT kind() const { return type >> 24; }
};

// A registry and a target root of the test's own; the external callback records every message
// and answers with answerFor (IDOK when not set).
class MsiFixture : public RegistryFixture
{
public:
    QString path(const QString &relative) const { return fRoot + u'/' + relative; }

protected:
    void SetUp() override
    {
        RegistryFixture::SetUp();
        ASSERT_TRUE(fWork.isValid());
        fRoot = fWork.filePath(QStringLiteral("drive"));
        fOutside = fWork.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(fOutside));
        ASSERT_TRUE(writeBytes(fOutside + QStringLiteral("/keep.txt"), "outside"));
        qputenv("NOX_INSTALL_ROOT", fRoot.toUtf8());
        MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
        MsiSetExternalUIW(&MsiFixture::record, 0x71F, this);
    }
    void TearDown() override
    {
        MsiSetExternalUIW(nullptr, 0, nullptr);
        qunsetenv("NOX_INSTALL_ROOT");
        RegistryFixture::TearDown();
    }

    static int record(void *context, UINT type, const WCHAR *text)
    {
        auto *fixture = static_cast<MsiFixture *>(context);
        fixture->fMessages.append(Message{type, QString::fromUtf16(text)});
        return fixture->answerFor ? fixture->answerFor(fixture->fMessages.last(), int(fixture->fMessages.size()))
                                  : IDOK;
    }

    UINT install(const QString &package, const QString &commandLine = QString())
    {
        fMessages.clear();
        return MsiInstallProductW(w(package), commandLine.isNull() ? nullptr : w(commandLine));
    }

    UINT patch(const QString &package, const QString &commandLine = QString())
    {
        fMessages.clear();
        return MsiApplyPatchW(w(package), nullptr, INSTALLTYPE_DEFAULT,
                              commandLine.isNull() ? nullptr : w(commandLine));
    }

    static INSTALLSTATE state() { return MsiQueryProductStateW(w(kProductCode)); }

    static MsiProductRecord record()
    {
        MsiProductRecord found;
        EXPECT_EQ(MsiProducts::read(kProductCode, &found), ERROR_SUCCESS);
        return found;
    }

    // The sample product gone: no files below the root, no record.
    void removeProduct()
    {
        QDir(fRoot).removeRecursively();
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, w(MsiProducts::keyPath(kProductCode)));
    }

    QList<Message> messagesOf(UINT kind) const
    {
        QList<Message> found;
        for (const Message &message : fMessages)
            if (message.kind() == kind)
                found.append(message);
        return found;
    }

    QTemporaryDir fWork;
    QString fRoot;
    QString fOutside;
    QList<Message> fMessages;
    // (message, its number counted from 1) -> answer
    std::function<int(const Message &, int)> answerFor;
};

} // namespace MsiTest

#endif

// The probe server: the process that forks a child for every package read before the caller reads
// it. It survives what its children do, is replaced when it is gone, relays readings of any size
// and answers each caller with its own answer.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/msiglib.h"
#include "installer/msiprobe.h"

#include <QDataStream>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "msitestsupport.h"

using namespace MsiTest;

namespace {

// The process's state letter from /proc ('Z' once it died), 0 when it is not there.
char processState(pid_t pid)
{
    const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end >= 0 && end + 2 < stat.size() ? stat[end + 2] : 0;
}

// Whether the process is gone: not there, or dead and not yet reaped.
bool gone(pid_t pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

// Waits up to a minute for the process to be gone.
bool waitUntilGone(pid_t pid)
{
    for (int i = 0; i < 6000 && !gone(pid); ++i)
        usleep(10000);
    return gone(pid);
}

// The live children of a process, found through the parent each names in /proc.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent && fields[0] != "Z")
            children.append(pid);
    }
    return children;
}

// Kills the server and waits until it is dead (the probe code reaps it).
void killServer()
{
    const pid_t server = MsiProbe::probeServer();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    ASSERT_TRUE(waitUntilGone(server));
}

// Waits up to a minute until a process has the named pipe open for reading, and opens it for
// writing then without writing anything: the reader stays blocked until the writer closes. -1
// when nobody came.
int openWhenRead(const QString &fifo)
{
    for (int i = 0; i < 6000; ++i, usleep(10000)) {
        const int writer = open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            return writer;
    }
    return -1;
}

class MsiProbeTest : public MsiFixture
{
protected:
    // A copy of the small sample package with count more rows in its File table.
    QString withFileRows(int count)
    {
        QByteArray table = packageTable(samplePackage("1.0"), QStringLiteral("File"));
        EXPECT_TRUE(table.startsWith("File\t"));
        for (int i = 0; i < count; ++i)
            table +=
                "Extra" + QByteArray::number(i) + "\tC_Readme\textra" + QByteArray::number(i) + ".txt\t0\t\t\t512\t5\n";
        const QString file = fWork.filePath(QStringLiteral("File.idt"));
        EXPECT_TRUE(writeBytes(file, table));
        return editedPackage(samplePackage("1.0"), fWork.filePath(QStringLiteral("rows/rows.msi")), {{"-i", file}});
    }

    // A damaged copy of a package that crashes the child reading it, empty when none of the tries
    // does.
    QString crashingPackage()
    {
        const QByteArray original = readBytes(fixture(QStringLiteral("patch-files.msi")));
        const QString package = fWork.filePath(QStringLiteral("crashing.msi"));
        PackageDamager damager(original);
        for (int round = 0; round < 300; ++round) {
            if (writeBytes(package, damager.next()) && !MsiProbe::readsSafely(package))
                return package;
        }
        return QString();
    }
};

// What happens to the server before or during a probe, what that probe answers, and that the
// next probe is answered by the same server as that one.
TEST_F(MsiProbeTest, TheServerAnswersWhateverHappensToItsChildrenAndIsReplacedWhenGone)
{
    ASSERT_TRUE(MsiProbe::readsSafely(samplePackage("1.0")));
    const QString crashing = crashingPackage();
    ASSERT_FALSE(crashing.isEmpty()) << "no damaged package crashed libmsi";
    // A package read before is answered without a child while it is unchanged: this one is not.
    const QString unread = fWork.filePath(QStringLiteral("unread.msi"));
    ASSERT_TRUE(QFile::copy(samplePackage("1.0"), unread));
    struct Case
    {
        const char *name;
        std::function<void()> before;
        QString package;
        bool safe;
        bool sameServer;
    };
    const Case cases[] = {
        {"a child that crashes", [] {}, crashing, false, true},
        {"the server killed between two probes", killServer, unread, true, false},
        {"the server killed before a crashing package", killServer, crashing, false, false},
        {"no package", [] {}, fWork.filePath(QStringLiteral("nothing.msi")), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t before = MsiProbe::probeServer();
        c.before();
        EXPECT_EQ(MsiProbe::readsSafely(c.package), c.safe);
        const pid_t server = MsiProbe::probeServer();
        EXPECT_GT(server, 0);
        EXPECT_EQ(server == before, c.sameServer);
        EXPECT_TRUE(MsiProbe::readsSafely(samplePackage("2.0")));
        EXPECT_EQ(MsiProbe::probeServer(), server);
    }
}

// A package is read in a child once: the probe for its status also reads it for installing, and
// both answers are given again without a child (the server is killed meanwhile, and stays dead) for
// as long as the file is the one read. A file replaced or written again since is read again, also
// when it keeps its inode and size.
TEST_F(MsiProbeTest, APackageIsReadOnceWhileItIsUnchanged)
{
    const QString package = fWork.filePath(QStringLiteral("package.msi"));
    const QString replacement = fWork.filePath(QStringLiteral("replacement.msi"));
    ASSERT_EQ(QFileInfo(samplePackage("1.0")).size(), QFileInfo(samplePackage("2.0")).size());
    struct Case
    {
        const char *name;
        bool settled;                 // written a while before the first probe
        std::function<bool()> change; // none: the package stays as it was
        const char *version;          // the version that installing reads
    };
    const Case cases[] = {
        {"unchanged", true, {}, "1.0.0"},
        {"replaced by another file", true,
         [&] {
             return QFile::copy(samplePackage("2.0"), replacement) &&
                    std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(package).constData()) ==
                        0;
         },
         "2.0.0"},
        {"written again in place", true, [&] { return writeBytes(package, readBytes(samplePackage("2.0"))); }, "2.0.0"},
        {"written again in place with the same size, without a pause", false,
         [&] { return writeBytes(package, readBytes(samplePackage("2.0"))); }, "2.0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(package, readBytes(samplePackage("1.0"))));
        if (c.settled)
            usleep(50000); // beyond the tick of the clock that stamps files
        ASSERT_TRUE(MsiProbe::readsSafely(package));
        const pid_t server = MsiProbe::probeServer();
        if (c.change) {
            ASSERT_TRUE(c.change());
        }
        // Whatever needs a child from here on needs a new server.
        killServer();
        EXPECT_TRUE(MsiProbe::readsSafely(package));
        MsiProbe::PackageReading reading;
        ASSERT_TRUE(MsiProbe::readForInstall(package, &reading));
        ASSERT_TRUE(reading.read) << reading.error.toStdString();
        EXPECT_EQ(reading.package.properties().value(QStringLiteral("ProductVersion")), QLatin1String(c.version));
        EXPECT_EQ(MsiProbe::probeServer() == server, !c.change);
    }
}

TEST_F(MsiProbeTest, AReadingLargerThanABufferArrivesWhole)
{
    constexpr int kRows = 20000; // about a megabyte of reading, beyond any socket buffer
    const QString package = withFileRows(kRows);
    ASSERT_FALSE(package.isEmpty());
    MsiProbe::PackageReading reading;
    ASSERT_TRUE(MsiProbe::readForInstall(package, &reading));
    ASSERT_TRUE(reading.read) << reading.error.toStdString();
    ASSERT_EQ(reading.package.files().size(), kRows + kSampleFiles.size());
    QSet<QString> names;
    for (const MsiPackageFile &file : reading.package.files())
        names.insert(file.name);
    for (int i = 0; i < kRows; ++i)
        ASSERT_TRUE(names.contains(QStringLiteral("extra%1.txt").arg(i))) << i;
    // The cabinet's directory came along: the sample's files with their sizes, none of the extra
    // rows, which no cabinet holds.
    const QList<MsiPackageFile> &files = reading.package.files();
    ASSERT_EQ(reading.cabinetSizes.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const auto sample = std::find_if(kSampleFiles.cbegin(), kSampleFiles.cend(),
                                         [&](const auto &f) { return f.second == files[i].name; });
        EXPECT_EQ(reading.cabinetSizes[i],
                  sample == kSampleFiles.cend() ? -1 : sourceBytes("1.0", sample->second).size())
            << files[i].name.toStdString();
    }
}

// The package's reading as it travels from the child: a reading cut short anywhere, or with any
// byte changed, is refused or decodes into no more than was sent; never read beyond its end.
TEST_F(MsiProbeTest, AReadingThatArrivesDamagedIsRefused)
{
    MsiPackage package;
    {
        GRef<LibmsiDatabase> db = GRef<LibmsiDatabase>::take(
            libmsi_database_new(QFile::encodeName(fixture(QStringLiteral("names.msi"))).constData(),
                                LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
        ASSERT_TRUE(db);
        QString error;
        ASSERT_TRUE(package.read(db.get(), &error)) << error.toStdString();
    }
    ASSERT_FALSE(package.files().isEmpty());
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << package;
    }
    auto decoded = [](const QByteArray &data, MsiPackage *into) {
        QDataStream in(data);
        in >> *into;
        return in.status() == QDataStream::Ok && in.atEnd();
    };
    MsiPackage back;
    ASSERT_TRUE(decoded(bytes, &back));
    ASSERT_EQ(back.files().size(), package.files().size());
    for (qsizetype i = 0; i < package.files().size(); ++i) {
        EXPECT_EQ(back.files()[i].key, package.files()[i].key);
        EXPECT_EQ(back.files()[i].relativePath(), package.files()[i].relativePath());
        EXPECT_EQ(back.files()[i].sequence, package.files()[i].sequence);
        EXPECT_EQ(back.files()[i].media, package.files()[i].media);
    }
    for (qsizetype cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(decoded(bytes.left(cut), &back)) << cut;
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        QByteArray changed = bytes;
        changed[at] = char(0xff);
        if (decoded(changed, &back)) {
            EXPECT_EQ(back.files().size(), package.files().size()) << at;
        }
    }
}

TEST_F(MsiProbeTest, ProbesFromTwoThreadsEachGetTheirOwnAnswer)
{
    const QString large = withFileRows(3000);
    ASSERT_FALSE(large.isEmpty());
    const QString crashing = crashingPackage();
    ASSERT_FALSE(crashing.isEmpty());
    struct Answers
    {
        int sample = 0, large = 0, crashing = 0;
    };
    Answers first, second;
    auto probing = [&](Answers *answers) {
        return QThread::create([&, answers] {
            for (int i = 0; i < 10; ++i) {
                MsiProbe::PackageReading reading;
                if (MsiProbe::readForInstall(samplePackage("1.0"), &reading) &&
                    reading.package.files().size() == kSampleFiles.size())
                    ++answers->sample;
                if (MsiProbe::readForInstall(large, &reading) &&
                    reading.package.files().size() == 3000 + kSampleFiles.size())
                    ++answers->large;
                if (!MsiProbe::readsSafely(crashing))
                    ++answers->crashing;
            }
        });
    };
    std::unique_ptr<QThread> one(probing(&first)), two(probing(&second));
    one->start();
    two->start();
    ASSERT_TRUE(one->wait(600000));
    ASSERT_TRUE(two->wait(600000));
    for (const Answers &answers : {first, second}) {
        EXPECT_EQ(answers.sample, 10);
        EXPECT_EQ(answers.large, 10);
        EXPECT_EQ(answers.crashing, 10);
    }
}

// Probes run side by side: others are answered while one child is still blocked reading, and
// the blocked one is answered once its reading ends.
TEST_F(MsiProbeTest, AProbeIsAnsweredWhileAnotherStillReads)
{
    const QString blocking = fWork.filePath(QStringLiteral("blocking.msi"));
    ASSERT_EQ(mkfifo(QFile::encodeName(blocking).constData(), 0600), 0);
    const QString unread = fWork.filePath(QStringLiteral("unread.msi"));
    ASSERT_TRUE(QFile::copy(samplePackage("1.0"), unread));
    std::atomic<int> blocked{-1};
    std::thread reading([&] { blocked = MsiProbe::readsSafely(blocking) ? 1 : 0; });
    const int writer = openWhenRead(blocking);
    EXPECT_GE(writer, 0) << "no child reads the blocking package";
    const pid_t server = MsiProbe::probeServer();
    EXPECT_TRUE(MsiProbe::readsSafely(unread));
    MsiProbe::PackageReading answer;
    EXPECT_TRUE(MsiProbe::readForInstall(samplePackage("2.0"), &answer));
    EXPECT_EQ(answer.package.properties().value(QStringLiteral("ProductVersion")), QLatin1String("2.0.0"));
    EXPECT_EQ(blocked, -1) << "the blocked probe is still waiting";
    EXPECT_EQ(MsiProbe::probeServer(), server);
    // The end of the stream ends the reading; gone, the pipe cannot block a second open.
    ASSERT_EQ(unlink(QFile::encodeName(blocking).constData()), 0);
    if (writer >= 0)
        close(writer);
    reading.join();
    EXPECT_EQ(blocked, 1);
}

// The server holds none of the caller's descriptors but its socket, and the caller's programs
// inherit none of the server's.
TEST_F(MsiProbeTest, TheServerKeepsNoDescriptorOfTheCaller)
{
    QFile open(samplePackage("1.0"));
    ASSERT_TRUE(open.open(QIODevice::ReadOnly));
    ASSERT_TRUE(MsiProbe::readsSafely(samplePackage("1.0")));
    const pid_t server = MsiProbe::probeServer();
    ASSERT_GT(server, 0);
    // The server's descriptors past the standard ones: sockets, and anything else.
    QStringList sockets, others;
    const auto readDescriptors = [&] {
        sockets.clear();
        QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(server), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
        while (fds.hasNext()) {
            const QString fd = fds.next();
            char link[256] = {};
            const QString target =
                QString::fromUtf8(link, readlink(QFile::encodeName(fd).constData(), link, sizeof link - 1));
            if (fds.fileName().toInt() > 2)
                (target.startsWith(QStringLiteral("socket:")) ? sockets : others)
                    .append(fds.fileName() + u' ' + target);
        }
    };
    // The socket to the caller and, at most, one to a child: the child forked ahead for the next
    // probe, or the one that read, until it is reaped after its answer. While the server forks the
    // next child it holds that child's pair of sockets for a moment: it is looked at again then.
    readDescriptors();
    for (int i = 0; i < 500 && sockets.size() > 2; ++i) {
        usleep(10000);
        readDescriptors();
    }
    EXPECT_GE(sockets.size(), 1);
    EXPECT_LE(sockets.size(), 2) << sockets.join(u',').toStdString();
    EXPECT_TRUE(others.isEmpty()) << others.join(u',').toStdString();

    // No socket past the standard descriptors: the caller's end of the server's stays behind.
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls -l /proc/$$/fd")});
    ASSERT_TRUE(shell.waitForFinished(60000));
    const QByteArray inherited = shell.readAllStandardOutput();
    EXPECT_EQ(inherited.count("socket:"), 0) << inherited.toStdString();
}

// A caller killed while its server's child reads a package (a pipe that nobody writes to, which
// blocks the reading) takes the server and that child with it, whichever thread started the
// server.
TEST_F(MsiProbeTest, AKilledCallerLeavesNoServerAndNoChild)
{
    const QString blocking = fWork.filePath(QStringLiteral("blocking.msi"));
    ASSERT_EQ(mkfifo(QFile::encodeName(blocking).constData(), 0600), 0);
    for (const char *starter : {"main", "thread"}) {
        SCOPED_TRACE(starter);
        QProcess caller;
        caller.start(QStringLiteral(MSI_PROBE_CHILD), {QString::fromLatin1(starter), samplePackage("1.0"), blocking});
        ASSERT_TRUE(caller.waitForReadyRead(60000));
        const pid_t server = caller.readLine().trimmed().toInt();
        ASSERT_GT(server, 0);
        // The child that reads the package, and the one forked ahead for the next probe.
        const int writer = openWhenRead(blocking);
        ASSERT_GE(writer, 0) << "no child of the server reads the package";
        const QList<pid_t> children = childrenOf(server);
        ASSERT_FALSE(children.isEmpty());
        caller.kill();
        ASSERT_TRUE(caller.waitForFinished(60000));
        EXPECT_TRUE(waitUntilGone(server));
        for (pid_t child : children)
            EXPECT_TRUE(waitUntilGone(child)) << child;
        close(writer);
    }
}

} // namespace

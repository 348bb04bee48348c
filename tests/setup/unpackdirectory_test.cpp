// The unpack directory of a run: marked as alive while the run lasts, removed without following
// links, and the directories of dead runs removed by the next run, never anything else.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup/stpunpackdirectory.h"

namespace {

// What stands under a name in the parent before the sweep.
enum class Kind {
    DeadRun,         // a directory of ours with an unlocked lock file
    LiveRun,         // the same, its lock held
    NoLockFile,      // a directory of ours without a lock file
    LockFileIsALink, // the lock file is a link to an unlocked file
    LinkToADeadRun,  // a link to a dead run's directory elsewhere
    OtherOwner,      // a dead run's directory that belongs to another user (root only)
    OtherOwnersLock, // a dead run whose lock file belongs to another user (root only)
};

struct SweepCase
{
    const char *label;
    const char *name;
    Kind kind;
    bool removed;
};

void PrintTo(const SweepCase &c, std::ostream *out)
{
    *out << c.label;
}

class UnpackDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fWork.isValid());
        fParent = fWork.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(fParent));
        // Something outside that links inside a run's directory lead to.
        fOutside = fWork.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(fOutside));
        write(fOutside + QStringLiteral("/kept.txt"), "kept");
    }
    void TearDown() override
    {
        for (int fd : fHeld)
            ::close(fd);
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // A run's directory as a run leaves it: files, a folder, a link out, and its lock file.
    QString makeRun(const QString &path, bool withLock = true)
    {
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/docs/deep")));
        write(path + QStringLiteral("/setup.xml"), "<setup/>");
        write(path + QStringLiteral("/docs/deep/guide.txt"), "guide");
        EXPECT_TRUE(QFile::link(fOutside, path + QStringLiteral("/docs/out")));
        if (withLock)
            write(lockPath(path), "");
        return path;
    }
    static QString lockPath(const QString &run)
    {
        return run + u'/' + QLatin1String(TStpUnpackDirectory::LockFileName);
    }
    // Holds the lock of a run as its living process would, until the test ends.
    void hold(const QString &run)
    {
        const int fd = ::open(QFile::encodeName(lockPath(run)).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        fHeld.append(fd);
    }
    static bool lockIsFree(const QString &run)
    {
        const int fd = ::open(QFile::encodeName(lockPath(run)).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    QStringList parentEntries() const
    {
        return QDir(fParent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QByteArray outsideFile() const
    {
        QFile file(fOutside + QStringLiteral("/kept.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir fWork;
    QString fParent;
    QString fOutside;
    QList<int> fHeld;
};

class SweepTest : public UnpackDirectoryTest, public ::testing::WithParamInterface<SweepCase>
{};

TEST_P(SweepTest, RemovesOnlyTheDirectoriesOfDeadRunsOfTheUser)
{
    const SweepCase &c = GetParam();
    if ((c.kind == Kind::OtherOwner || c.kind == Kind::OtherOwnersLock) && ::geteuid() != 0)
        GTEST_SKIP() << "only root makes files of another user";
    const QString path = fParent + u'/' + QString::fromLatin1(c.name);
    switch (c.kind) {
    case Kind::DeadRun:
        makeRun(path);
        break;
    case Kind::LiveRun:
        makeRun(path);
        hold(path);
        break;
    case Kind::NoLockFile:
        makeRun(path, false);
        break;
    case Kind::LockFileIsALink: {
        makeRun(path, false);
        const QString target = fWork.filePath(QStringLiteral("free.lock"));
        write(target, "");
        ASSERT_TRUE(QFile::link(target, lockPath(path)));
        break;
    }
    case Kind::LinkToADeadRun:
        ASSERT_TRUE(QFile::link(makeRun(fWork.filePath(QStringLiteral("setup-Target"))), path));
        break;
    case Kind::OtherOwner:
        makeRun(path);
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        break;
    case Kind::OtherOwnersLock:
        makeRun(path);
        ASSERT_EQ(::chown(QFile::encodeName(lockPath(path)).constData(), 65534, 65534), 0);
        break;
    }
    // A dead run beside it is removed in every case.
    makeRun(fParent + QStringLiteral("/setup-Dead01"));

    const int removed = TStpUnpackDirectory::removeDeadRuns(fParent);
    EXPECT_EQ(removed, c.removed ? 2 : 1);
    EXPECT_EQ(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !c.removed);
    EXPECT_FALSE(QFileInfo::exists(fParent + QStringLiteral("/setup-Dead01")));
    EXPECT_EQ(outsideFile(), QByteArray("kept")) << "no link was followed";
    if (c.kind == Kind::LinkToADeadRun) {
        EXPECT_TRUE(QFileInfo::exists(fWork.filePath(QStringLiteral("setup-Target/docs/deep/guide.txt"))));
    } else if (!c.removed) {
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/docs/deep/guide.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, SweepTest,
                         ::testing::Values(SweepCase{"DeadRun", "setup-a1B2c3", Kind::DeadRun, true},
                                           SweepCase{"LiveRun", "setup-a1B2c3", Kind::LiveRun, false},
                                           SweepCase{"NoLockFile", "setup-a1B2c3", Kind::NoLockFile, false},
                                           SweepCase{"LockFileIsALink", "setup-a1B2c3", Kind::LockFileIsALink, false},
                                           SweepCase{"LinkToADeadRun", "setup-a1B2c3", Kind::LinkToADeadRun, false},
                                           SweepCase{"OtherOwner", "setup-a1B2c3", Kind::OtherOwner, false},
                                           SweepCase{"OtherOwnersLock", "setup-a1B2c3", Kind::OtherOwnersLock, false},
                                           SweepCase{"NameTooShort", "setup-a1B2c", Kind::DeadRun, false},
                                           SweepCase{"NameTooLong", "setup-a1B2c3d", Kind::DeadRun, false},
                                           SweepCase{"OtherPrefix", "other-a1B2c3", Kind::DeadRun, false},
                                           SweepCase{"NotALetterOrDigit", "setup-a1B2.3", Kind::DeadRun, false}),
                         [](const auto &test) { return std::string(test.param.label); });

TEST_F(UnpackDirectoryTest, ARunHoldsItsDirectoryUntilItRemovesIt)
{
    TStpUnpackDirectory first;
    ASSERT_TRUE(first.make(fParent));
    const QString own = first.location();
    EXPECT_EQ(QFileInfo(own).absolutePath(), fParent);
    EXPECT_EQ(QFileInfo(first.path()).canonicalFilePath(), QFileInfo(own).canonicalFilePath())
        << "the path through the descriptor leads there";
    EXPECT_TRUE(QFileInfo(own).fileName().startsWith(QStringLiteral("setup-")));
    struct stat status;
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_FALSE(lockIsFree(own)) << "the lock is held while the run lasts";

    // A second run in the same parent leaves the living one alone.
    TStpUnpackDirectory second;
    ASSERT_TRUE(second.make(fParent));
    EXPECT_TRUE(QFileInfo::exists(own));

    makeRun(own + QStringLiteral("/left"), false);
    EXPECT_TRUE(first.remove());
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_EQ(first.path(), QString());
    EXPECT_EQ(outsideFile(), QByteArray("kept"));
    EXPECT_EQ(parentEntries(), QStringList({QFileInfo(second.location()).fileName()}));
}

TEST_F(UnpackDirectoryTest, TheDirectoryOfAKilledRunGoesAtTheNextRun)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The killed run: it unpacks and waits to be killed, never cleaning up.
        auto *run = new TStpUnpackDirectory;
        const bool made = run->make(fParent);
        if (made)
            write(run->path() + QStringLiteral("/setup.xml"), "<setup/>");
        const char answer = made ? 'y' : 'n';
        [[maybe_unused]] ssize_t written = ::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    const QStringList left = parentEntries();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(TStpUnpackDirectory::removeDeadRuns(fParent), 0) << "alive while it runs";

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(answer, 'y');
    ASSERT_EQ(parentEntries(), left) << "a killed run cleans nothing";

    TStpUnpackDirectory next;
    ASSERT_TRUE(next.make(fParent));
    EXPECT_EQ(parentEntries(), QStringList({QFileInfo(next.location()).fileName()}));
}

TEST_F(UnpackDirectoryTest, ADirectoryReplacedByALinkLeavesTheTargetWhole)
{
    TStpUnpackDirectory run;
    ASSERT_TRUE(run.make(fParent));
    const QString own = run.location();
    ASSERT_TRUE(QDir(own).removeRecursively());
    ASSERT_TRUE(QFile::link(fOutside, own));
    run.remove();
    EXPECT_EQ(outsideFile(), QByteArray("kept"));
    EXPECT_EQ(run.path(), QString());
}

TEST_F(UnpackDirectoryTest, AParentWhereNothingCanBeMadeGivesTheReason)
{
    TStpUnpackDirectory run;
    QString reason;
    // Below a regular file: no user, root included, makes a directory there.
    write(fWork.filePath(QStringLiteral("file")), "x");
    EXPECT_FALSE(run.make(fWork.filePath(QStringLiteral("file")), &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(run.path(), QString());
}

} // namespace

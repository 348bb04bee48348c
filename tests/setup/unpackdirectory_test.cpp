// The unpack directory of a run: marked as alive while the run lasts, removed without following
// links and whatever its depth, and what dead runs left (their directories, probe files) removed
// by the next run, never anything else.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <ostream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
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
    // What a run killed in the middle of a step leaves, last changed long ago unless "Fresh":
    NoLockFileOld,       // a directory of ours whose lock file went first (killed while removing)
    EmptyOld,            // an empty directory (killed between making it and its lock file)
    EmptyFresh,          // the same, just made: a run that may still be starting
    NewLockOnlyOld,      // only the lock file under the name it is made with
    EmptyOfAnotherOwner, // an old empty directory of another user (root only)
    ProbeOld,            // an empty probe file (killed while checking the directory)
    ProbeFresh,          // the same, just made: a run that is checking
    ProbeWithData,       // a file of that name that holds something: not a probe
    ProbeIsALink,        // a link of that name to an empty file
    ProbeOfAnotherOwner, // an old probe file of another user (root only)
};

bool needsRoot(Kind kind)
{
    return kind == Kind::OtherOwner || kind == Kind::OtherOwnersLock || kind == Kind::EmptyOfAnotherOwner ||
           kind == Kind::ProbeOfAnotherOwner;
}

// Makes an entry look as if it was last changed long before the leftover age.
void age(const QString &path)
{
    const struct timespec old[2] = {{std::time(nullptr) - TStpUnpackDirectory::LeftoverSeconds - 60, 0},
                                    {std::time(nullptr) - TStpUnpackDirectory::LeftoverSeconds - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
}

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
    if (needsRoot(c.kind) && ::geteuid() != 0)
        GTEST_SKIP() << "only root makes files of another user";
    const QString path = fParent + u'/' + QString::fromLatin1(c.name);
    bool holdsAGuide = true;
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
    case Kind::NoLockFileOld:
        makeRun(path, false);
        age(path);
        break;
    case Kind::EmptyOld:
    case Kind::EmptyFresh:
    case Kind::NewLockOnlyOld:
    case Kind::EmptyOfAnotherOwner:
        holdsAGuide = false;
        ASSERT_TRUE(QDir().mkpath(path));
        if (c.kind == Kind::NewLockOnlyOld)
            write(path + QStringLiteral("/.kavix-setup.lock.new"), "");
        if (c.kind == Kind::EmptyOfAnotherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        if (c.kind != Kind::EmptyFresh)
            age(path);
        break;
    case Kind::ProbeOld:
    case Kind::ProbeFresh:
    case Kind::ProbeWithData:
    case Kind::ProbeOfAnotherOwner:
        holdsAGuide = false;
        write(path, c.kind == Kind::ProbeWithData ? "someone's data" : "");
        if (c.kind == Kind::ProbeOfAnotherOwner) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        if (c.kind != Kind::ProbeFresh)
            age(path);
        break;
    case Kind::ProbeIsALink: {
        holdsAGuide = false;
        const QString target = fWork.filePath(QStringLiteral("empty"));
        write(target, "");
        age(target);
        ASSERT_TRUE(QFile::link(target, path));
        age(path);
        break;
    }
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
    } else if (!c.removed && holdsAGuide) {
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/docs/deep/guide.txt")));
    }
    if (c.kind == Kind::ProbeIsALink) {
        EXPECT_TRUE(QFileInfo::exists(fWork.filePath(QStringLiteral("empty"))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SweepTest,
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
                      SweepCase{"NotALetterOrDigit", "setup-a1B2.3", Kind::DeadRun, false},
                      SweepCase{"NoLockFileOld", "setup-a1B2c3", Kind::NoLockFileOld, true},
                      SweepCase{"EmptyOld", "setup-a1B2c3", Kind::EmptyOld, true},
                      SweepCase{"EmptyFresh", "setup-a1B2c3", Kind::EmptyFresh, false},
                      SweepCase{"NewLockOnlyOld", "setup-a1B2c3", Kind::NewLockOnlyOld, true},
                      SweepCase{"EmptyOfAnotherOwner", "setup-a1B2c3", Kind::EmptyOfAnotherOwner, false},
                      SweepCase{"OldEmptyWithAnotherName", "other-a1B2c3", Kind::EmptyOld, false},
                      SweepCase{"ProbeOld", ".kavix-setup-probe-a1B2c3", Kind::ProbeOld, true},
                      SweepCase{"ProbeFresh", ".kavix-setup-probe-a1B2c3", Kind::ProbeFresh, false},
                      SweepCase{"ProbeWithData", ".kavix-setup-probe-a1B2c3", Kind::ProbeWithData, false},
                      SweepCase{"ProbeIsALink", ".kavix-setup-probe-a1B2c3", Kind::ProbeIsALink, false},
                      SweepCase{"ProbeOfAnotherOwner", ".kavix-setup-probe-a1B2c3", Kind::ProbeOfAnotherOwner, false},
                      SweepCase{"OldEmptyFileWithAnotherName", "tmpa1B2c3.txt", Kind::ProbeOld, false}),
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

// The names removed directly inside a directory, in the order they went, as inotify saw them.
class RemovalWatch
{
public:
    explicit RemovalWatch(const QString &directory) : fFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fFd >= 0)
            ::inotify_add_watch(fFd, QFile::encodeName(directory).constData(), IN_DELETE);
    }
    ~RemovalWatch()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    bool valid() const { return fFd >= 0; }
    QStringList removed() const
    {
        QStringList names;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t length; (length = ::read(fFd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    names << QFile::decodeName(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fFd;
};

// The lock file is the last thing to leave a directory, both when a run removes its own and when
// the sweep removes a dead run's: a run killed meanwhile leaves a directory that still reads as a
// dead run's.
TEST_F(UnpackDirectoryTest, TheLockFileGoesLast)
{
    for (const bool own : {true, false}) {
        TStpUnpackDirectory run;
        QString location = fParent + QStringLiteral("/setup-Dead02");
        if (own) {
            ASSERT_TRUE(run.make(fParent));
            location = run.location();
            makeRun(run.path(), false);
        } else {
            makeRun(location);
        }
        for (const char *name : {"a.txt", "z.txt", "m.msi"})
            write(location + u'/' + QLatin1String(name), "x");
        const RemovalWatch watch(location);
        ASSERT_TRUE(watch.valid());
        if (own) {
            EXPECT_TRUE(run.remove());
        } else {
            EXPECT_EQ(TStpUnpackDirectory::removeDeadRuns(fParent), 1);
        }
        const QStringList removed = watch.removed();
        ASSERT_FALSE(removed.isEmpty()) << (own ? "own" : "dead");
        EXPECT_EQ(removed.last(), QLatin1String(TStpUnpackDirectory::LockFileName)) << removed.join(u' ').toStdString();
        EXPECT_EQ(parentEntries(), QStringList());
    }
}

// A chain of directories depth levels deep below path, made through descriptors (its whole path
// is far longer than the system opens by name), with a file at the bottom.
void makeDeepChain(const QString &path, int depth)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        const int made = ::mkdirat(fd, "d", 0700);
        const int next = made == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0) << "at level " << level;
    }
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::close(fd);
    ASSERT_GE(file, 0);
    ::close(file);
}

// A tree deeper than the removal holds directories open, and deeper than the process could hold
// one descriptor per level, goes whole: with the run that made it, and with a dead run.
TEST_F(UnpackDirectoryTest, ATreeOfAnyDepthIsRemovedWhole)
{
    constexpr int kDepth = 400;
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit few = {std::min<rlim_t>(limit.rlim_cur, 256), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &limit); });
    {
        TStpUnpackDirectory run;
        ASSERT_TRUE(run.make(fParent));
        ASSERT_NO_FATAL_FAILURE(makeDeepChain(run.path(), kDepth));
        EXPECT_TRUE(run.remove());
        EXPECT_EQ(parentEntries(), QStringList());
    }
    const QString dead = makeRun(fParent + QStringLiteral("/setup-Deep01"));
    ASSERT_NO_FATAL_FAILURE(makeDeepChain(dead + QStringLiteral("/docs"), kDepth));
    EXPECT_EQ(TStpUnpackDirectory::removeDeadRuns(fParent), 1);
    EXPECT_EQ(parentEntries(), QStringList());
    EXPECT_EQ(outsideFile(), QByteArray("kept"));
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

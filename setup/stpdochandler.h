// The handler of kind "mirefoldinstaller": copies a documentation tree to a directory that the user
// chooses on the handler's two pages (TStpMirefoldIntroPage, TStpGetDestinationPage), and records
// that directory in the registry.
//
// Component children, read as they stand (no locale variants, no expansion):
//   "srcdir"  the tree to copy, a file parameter (see TStpHandler::findFile); default "Help"
//   "size"    the tree's size in megabytes, a decimal number; default 500. It sets the progress
//             total and the room that the destination page asks for.
//
// The handler and its pages share two entries of the manager's install action: "src_size" (the
// size, written by the constructor) and "destination_path" (written by the destination page when
// it is left, read by setup()). Without an install action the handler has no pages and no
// destination, and setup() fails.
//
// The copy, in blocks of BlockSize bytes (copied several at a time, by the kernel where it can),
// emits progressUpdate() whenever the bar moves (a tree larger than "size" doubles the total ahead
// of the copy, so that the bar shows its end only at the end) and consults the manager's
// cancelPending() before every block: nothing after the block at which a cancel came is written.
// It stops at the first failure and leaves what it copied in place; setup() then reports
// "Copy failed: <reason>" as a fatal message. Only after a complete copy is the destination
// recorded (a registry that cannot record it fails the component, with the registry's reason):
// under HKEY_LOCAL_MACHINE, key "Software\Kavix\Larkspan\{version}\Setup\InstallPath" ({version}
// from the manager's entries), string value "MIREFOLD_INSTALL_LOCATION".
//
// What the copy takes from the source tree, and what it writes:
//   - directories and regular files, hidden ones included, in name order ignoring case; a file
//     that is neither (a FIFO, a socket, a device) fails the copy as "not a regular file" and is
//     never opened for reading, so it cannot block;
//   - a symbolic link that leads to a file or directory inside the source tree is copied as what
//     it leads to; one that leads outside the tree, or nowhere, is not followed: it is left out
//     with a warning;
//   - a directory (device and inode) is copied once: met again (several links to one folder),
//     it is left out with a warning;
//   - a directory that is already being copied further up the same path (a link back to an
//     ancestor, a bind mount of one) is not entered again, and neither is the destination when it
//     lies inside the source tree: it is left out with a warning;
//   - everything is written below the destination only: links found in the destination are never
//     followed (a file in the way is replaced, not written through; a link in place of a directory
//     fails the copy), and copying a directory onto itself fails;
//   - files are created anew with the default permissions; their contents are all that is kept.
#ifndef SETUP_STPDOCHANDLER_H
#define SETUP_STPDOCHANDLER_H

#include "setup/stpexport.h"

#include <QByteArray>
#include <QString>
#include <utility>

#include "stphandler.h"

class STP_EXPORT TStpMirefoldHandler : public TStpHandler
{
    Q_OBJECT

public:
    static constexpr int BlockSize = 4096;
    // Directories below the source that the copy enters at most, one inside the other.
    static constexpr int MaxDepth = 256;

    // Adds the two pages to the manager's install action, resolves the source directory and writes
    // the install action's entry "src_size".
    TStpMirefoldHandler(TNoxXmlElement *component, TStpManager *manager);

    // The introduction page and the destination page, at the end of the install action's pages.
    void addPages() override;
    // The absolute path of the tree named by "srcdir", else of "Help"; null when it cannot be found
    // or when it is the application directory itself.
    virtual QString sourceDir() const;
    // The install action's entry "destination_path".
    virtual QString destination() const;
    // Records the destination in the registry; the registry's error code (ERROR_SUCCESS when it
    // was recorded).
    virtual long writeInstallLocation();
    // Installed when the registry records a location and that directory exists; a recorded
    // directory that is gone is not installed.
    STP::eStatus status() override;
    bool tellsStatus() const override;
    // The "size" child in megabytes; SourceSizeDefault when it is missing or not a number from 0
    // to MaxSourceSize.
    virtual int getSrcSize() const;
    static constexpr int MaxSourceSize = 16 * 1024 * 1024; // megabytes: 16 TiB

    // The source directory resolved at construction and the destination of the last run.
    QString sourcePath() const { return fSourceDir; }
    QString destinationPath() const { return fDestination; }
    // Why the last copy failed.
    QString lastMessage() const { return fLastMessage; }
    // Progress: blocks copied in this run, the expected total, and the divisor that turns both
    // into the positions of progressUpdate() (the total at the start of a run is at most about
    // 1000 positions).
    quint64 blocksDone() const { return fBlocksDone; }
    quint64 blocksTotal() const { return fBlocksTotal; }
    quint64 blocksPerUnit() const { return fBlocksPerUnit; }

public slots:
    // Copies the source tree to the destination; true when all of it was copied.
    bool setup() override;
    // Nothing is removed: false.
    bool remove() override;
    // Nothing: a copy stops through the manager's cancel().
    void abort() override;
    // Copies the tree src into the directory dst (made when missing, one level), by the rules
    // above; both paths absolute. On false, lastMessage() tells why.
    bool copyDir(const QString &src, const QString &dst);
    // Copies the regular file src (a link to one is followed) to dst, replacing what is there; on
    // false, lastMessage() tells why.
    bool copyFile(const QString &src, const QString &dst);

private:
    struct DirectoryId;
    // The "srcdir" text, else "Help".
    QString sourceName() const;
    struct Walk;
    // Source paths are kept as the bytes that the system takes, destination paths as text for
    // messages only; the files themselves are reached through the open directories.
    bool copyTree(Walk &walk, int srcDir, const QByteArray &srcPath, int dstDir, const QString &dstPath);
    bool copyEntry(Walk &walk, int srcDir, const QByteArray &srcPath, int dstDir, const QString &dstPath,
                   const QByteArray &name);
    bool copyOpenFile(int src, const QByteArray &srcPath, int dstDir, const QByteArray &dstName,
                      const QString &dstPath);
    // Copies the open file src, size bytes long when it was opened, to dst.
    bool copyData(int src, const QByteArray &srcPath, qint64 size, int dst, const QString &dstPath);
    // Accepts the blocks of bytes one by one (the cancel consulted before each, the progress after
    // it) into accepted; false when a cancel stopped it.
    bool acceptBlocks(qint64 bytes, qint64 &accepted);
    // Sets the last message of a cancelled copy and answers false.
    bool cancelled();
    // Sets the last message to "<path>: <system error text>" and answers false.
    bool fail(const QString &path, int error);
    // Raises the expected total and the divisor once the blocks done reach the total.
    void growTotal();
    // Emits progressUpdate() when the bar's position or total changes.
    void reportProgress();
    void warn(const QString &text);

    QString fSourceDir;
    QString fDestination;
    quint64 fBlocksDone = 0;
    quint64 fInitialBlocksTotal = 0;
    quint64 fBlocksTotal = 0;
    quint64 fBlocksPerUnit = 1;
    quint64 fInitialBlocksPerUnit = 1;
    // The position and total of the last progress report.
    std::pair<int, int> fShownProgress{-1, -1};
    QString fLastMessage;
    // The directory that the copy under way writes to, named by the cancel message.
    QString fTarget;
};

// Registers the kind "mirefoldinstaller".
STP_EXPORT void registerMirefoldHandler();

#endif

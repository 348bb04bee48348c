// The process that forks the children which read packages for MsiProbe. Forking the caller for
// every package costs time that grows with the caller's size (page tables, copy-on-write faults),
// and the caller grows with every package it opens. This server is forked from the caller once,
// single-threaded, and forks a fresh child of its own size for each probe. It has the caller's size
// at the moment it starts: started before the caller opens its packages (start()), every child
// costs the same however many packages the caller holds; otherwise it starts with the first probe.
// The child for the next probe is forked ahead, waiting for its request: the fork is not waited
// for by the caller.
//
// Each probe sends, with its request, one end of a socket pair of its own; the server hands it on
// to the child, which sends its reading straight to the caller and ends. The server never waits
// for a reading, so probes from several threads run side by side, each in its own child; the
// kernel reaps the children as they end. A child that crashes, or a server that dies before it
// handed the request on, closes the probe's socket without an answer.
//
// The server ends when the caller ends: its socket closes with the caller, killed or not, and when
// started on the caller's main thread it is also killed with it. Its children are killed with it.
// It keeps no descriptor of the caller but its socket (beside it, one socket to the child that
// waits, and for a moment the socket of the request it hands on), and the caller's ends close when
// the caller starts other programs. A server that died is replaced at the next probe; one that did
// not answer in time is replaced too, and the probe it did not answer counts as not read to its
// end.
#ifndef INSTALLER_MSIPROBESERVER_H
#define INSTALLER_MSIPROBESERVER_H

#include <sys/types.h>

#include <QByteArray>
#include <mutex>
#include <vector>

class MsiProbeServer
{
public:
    // Reads the package at the path in the child and returns what to hand back. It runs in a forked
    // process: it may crash, and it never returns to the caller's code.
    using Reader = QByteArray (*)(const QByteArray &path);

    // The readers that probe() names by their index. Nothing is started yet.
    explicit MsiProbeServer(std::vector<Reader> readers);
    // Kills the server, if one runs, and waits for it.
    ~MsiProbeServer();
    MsiProbeServer(const MsiProbeServer &) = delete;
    MsiProbeServer &operator=(const MsiProbeServer &) = delete;

    // Runs readers[reader] on the path in a child of the server (started first when none runs),
    // with no core file, default signal handling, a data limit of 1 GiB beyond the server's size
    // and an alarm after 5 minutes. True when the child ran to its end and what it returned arrived
    // whole in *output (when given). Any thread may call it; probes from several threads run at the
    // same time, each in its own child.
    bool probe(size_t reader, const QByteArray &path, QByteArray *output);

    // Starts the server now, when none runs: a server started while the caller is small forks
    // small children. False when it cannot be started (a probe tries again).
    bool start();

    // The server's process id, 0 while none runs (for diagnostics and tests).
    pid_t processId();

private:
    bool launch();
    void stop();
    // A forked child that waits on its socket for the request it is to read.
    struct Child
    {
        pid_t pid = 0;
        int socket = -1;
    };
    [[noreturn]] void serve(int socket) const;
    // Forks a child that waits for a request; pid 0 when it could not be forked.
    Child forkChild(int server) const;

    const std::vector<Reader> fReaders;
    std::mutex fMutex;
    pid_t fServer = 0;
    int fSocket = -1;
};

#endif

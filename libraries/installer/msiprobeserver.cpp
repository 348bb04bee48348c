#include "installer/msiprobeserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "installer/msicabinet.h"

namespace {

// A child that has not finished reading by then, or that needs more memory than this beyond what
// it inherited, is taken for a damaged package.
constexpr unsigned kProbeSeconds = 300;
constexpr rlim_t kProbeMemory = rlim_t(1) << 30;
// How long the caller waits for an answer before it takes the server for hung: the child's time
// and a margin for relaying its reading.
constexpr auto kAnswerTime = std::chrono::seconds(kProbeSeconds + 60);
// Longer paths are no paths: a request that names one is garbled.
constexpr quint32 kMaxPath = 1 << 16;

using Clock = std::chrono::steady_clock;

// This process's data size (heap and private mappings, as the data limit counts them) in bytes, 0
// when it cannot be told. Made of system calls alone: it runs in a forked child.
rlim_t dataSize()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[8192];
    ssize_t length = 0;
    for (ssize_t n; length < ssize_t(sizeof text) - 1 && (n = read(fd, text + length, sizeof text - 1 - length)) > 0;)
        length += n;
    close(fd);
    text[length] = 0;
    const char *field = strstr(text, "\nVmData:");
    if (!field)
        return 0;
    rlim_t kib = 0;
    for (field += 8; *field == ' ' || *field == '\t'; ++field)
        ;
    for (; *field >= '0' && *field <= '9'; ++field)
        kib = kib * 10 + rlim_t(*field - '0');
    return kib * 1024;
}

// Writes to a socket; a peer that is gone is a failure, never a SIGPIPE.
bool sendAll(int fd, const void *data, size_t size)
{
    for (size_t done = 0; done < size;) {
        const ssize_t n = send(fd, static_cast<const char *>(data) + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads exactly size bytes; false at the end of the stream, on an error, once the deadline (when
// given) has passed, or as soon as anything happens on watch (when given: a peer that sends nothing
// meanwhile, so that an event there is its end).
bool readExactly(int fd, void *data, size_t size, const Clock::time_point *deadline = nullptr, int watch = -1)
{
    for (size_t done = 0; done < size;) {
        if (deadline || watch >= 0) {
            int timeout = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0)
                    return false;
                timeout = int(left);
            }
            pollfd ready[2] = {{fd, POLLIN, 0}, {watch, POLLIN, 0}};
            const int polled = poll(ready, watch >= 0 ? 2 : 1, timeout);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0 || (watch >= 0 && ready[1].revents))
                return false;
        }
        const ssize_t n = read(fd, static_cast<char *>(data) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The length first, so that the receiver holds the reading once, in a buffer of its size.
bool sendReading(int fd, const QByteArray &reading)
{
    const qint64 length = reading.size();
    return sendAll(fd, &length, sizeof length) && sendAll(fd, reading.constData(), size_t(reading.size()));
}

bool receiveReading(int fd, QByteArray *reading, const Clock::time_point *deadline, int watch = -1)
{
    qint64 length = -1;
    if (!readExactly(fd, &length, sizeof length, deadline, watch) || length < 0 || length > qint64(kProbeMemory))
        return false;
    reading->resize(qsizetype(length));
    return readExactly(fd, reading->data(), size_t(length), deadline, watch);
}

// Dies with the thread that forked it; false when the parent is gone already.
bool followParent(pid_t parent)
{
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
}

bool waitFor(pid_t child, int *status)
{
    while (waitpid(child, status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

MsiProbeServer::MsiProbeServer(std::vector<Reader> readers) : fReaders(std::move(readers)) {}

MsiProbeServer::~MsiProbeServer()
{
    stop();
}

bool MsiProbeServer::probe(size_t reader, const QByteArray &path, QByteArray *output)
{
    if (reader >= fReaders.size() || quint32(path.size()) > kMaxPath)
        return false;
    std::lock_guard lock(fMutex);
    // A server that died since the last probe fails this one at once: start a new one then, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = !fServer;
        if (fresh && !launch())
            return false;
        QByteArray reading;
        char ranToEnd = 0;
        const Clock::time_point deadline = Clock::now() + kAnswerTime;
        const quint8 kind = quint8(reader);
        const quint32 length = quint32(path.size());
        const bool asked = sendAll(fSocket, &kind, sizeof kind) && sendAll(fSocket, &length, sizeof length) &&
                           sendAll(fSocket, path.constData(), length);
        if (asked && readExactly(fSocket, &ranToEnd, 1, &deadline) && receiveReading(fSocket, &reading, &deadline)) {
            if (output)
                *output = std::move(reading);
            return ranToEnd == 1;
        }
        stop();
        // Only a request that never reached a server is asked again: once asked, the package may
        // be what ended it.
        if (asked || fresh)
            return false;
    }
    return false;
}

bool MsiProbeServer::start()
{
    std::lock_guard lock(fMutex);
    return fServer || launch();
}

pid_t MsiProbeServer::processId()
{
    std::lock_guard lock(fMutex);
    return fServer;
}

bool MsiProbeServer::launch()
{
    int channel[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return false;
    const pid_t caller = getpid();
    const bool forkedOnMainThread = gettid() == caller;
    // The caller may run extractions on other threads; the server must not inherit GLib's locks
    // held by one of them.
    std::unique_lock extractions = MsiCabinet::lockOutExtractions();
    const pid_t server = fork();
    if (server == 0) {
        // The kernel's parent-death signal follows the forking thread, not the process: it would
        // end the server with a worker thread of the caller. Forked from another thread, the server
        // ends when its socket closes, which the caller's end closes too, killed or not.
        if (forkedOnMainThread && !followParent(caller))
            _exit(1);
        serve(channel[1]);
    }
    extractions.unlock();
    close(channel[1]);
    if (server < 0) {
        close(channel[0]);
        return false;
    }
    fServer = server;
    fSocket = channel[0];
    return true;
}

void MsiProbeServer::stop()
{
    if (fSocket >= 0)
        close(fSocket);
    fSocket = -1;
    if (fServer > 0) {
        kill(fServer, SIGKILL);
        int status = 0;
        waitFor(fServer, &status);
    }
    fServer = 0;
}

void MsiProbeServer::serve(int socket) const
{
    // Nothing of the caller's but the socket: no descriptor of it stays open here, and none of its
    // signal handlers (they would write to descriptors of the caller) or blocked signals remain.
    // The socket moves above the standard descriptors first: a caller without them got it there.
    socket = fcntl(socket, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (socket < 0)
        _exit(1);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
    }
    if (socket > STDERR_FILENO + 1)
        close_range(STDERR_FILENO + 1, unsigned(socket) - 1, 0);
    close_range(unsigned(socket) + 1, ~0U, 0);
    for (int signal = 1; signal < NSIG; ++signal)
        ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // The child for the next request is forked while the caller has nothing to ask: the fork is
    // then off the caller's path.
    Child next = forkChild(socket);
    for (;;) {
        quint8 kind = 0;
        quint32 length = 0;
        if (!readExactly(socket, &kind, sizeof kind) || !readExactly(socket, &length, sizeof length) ||
            kind >= fReaders.size() || length > kMaxPath)
            _exit(0);
        QByteArray path(qsizetype(length), '\0');
        if (!readExactly(socket, path.data(), length))
            _exit(0);
        if (next.pid <= 0)
            next = forkChild(socket);
        QByteArray reading;
        const Child reader = next;
        const char ranToEnd = runChild(reader, kind, path, socket, &reading) ? 1 : 0;
        next = Child();
        // A child that did not answer is gone before the answer; one that did ends, and the next
        // is forked, while the caller takes the answer. A caller that ended meanwhile is met when
        // answering it.
        if (!ranToEnd) {
            endChild(reader, true);
            reading.clear();
        }
        if (!sendAll(socket, &ranToEnd, 1) || !sendReading(socket, reading))
            _exit(0);
        if (ranToEnd)
            endChild(reader);
        next = forkChild(socket);
    }
}

MsiProbeServer::Child MsiProbeServer::forkChild(int server) const
{
    int channel[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return Child();
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        if (!followParent(parent))
            _exit(1);
        close(server);
        close(channel[0]);
        // A crash here is the answer, not a fault to keep: no core file, and the default ends.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        for (int end : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGPIPE})
            signal(end, SIG_DFL);
        if (const rlim_t inherited = dataSize()) {
            const rlimit data{inherited + kProbeMemory, inherited + kProbeMemory};
            setrlimit(RLIMIT_DATA, &data);
        }
        // The request: the reader's index and the path. The server's end closing first ends the
        // child unused.
        quint8 kind = 0;
        quint32 length = 0;
        if (!readExactly(channel[1], &kind, sizeof kind) || !readExactly(channel[1], &length, sizeof length) ||
            kind >= fReaders.size() || length > kMaxPath)
            _exit(1);
        QByteArray path(qsizetype(length), '\0');
        if (!readExactly(channel[1], path.data(), length))
            _exit(1);
        alarm(kProbeSeconds);
        _exit(sendReading(channel[1], fReaders[kind](path)) ? 0 : 1);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return Child();
    }
    return Child{child, channel[0]};
}

void MsiProbeServer::endChild(const Child &child, bool kill)
{
    if (child.socket >= 0)
        close(child.socket);
    if (child.pid <= 0)
        return;
    if (kill)
        ::kill(child.pid, SIGKILL);
    int status = 0;
    waitFor(child.pid, &status);
}

bool MsiProbeServer::runChild(const Child &child, quint8 kind, const QByteArray &path, int server,
                              QByteArray *output) const
{
    if (child.pid <= 0)
        return false;
    const quint32 length = quint32(path.size());
    // The caller sends nothing while it waits: anything on its socket is its end. The reading
    // arrives whole only once the reader has returned: the child has then run to its end.
    return sendAll(child.socket, &kind, sizeof kind) && sendAll(child.socket, &length, sizeof length) &&
           sendAll(child.socket, path.constData(), length) && receiveReading(child.socket, output, nullptr, server);
}

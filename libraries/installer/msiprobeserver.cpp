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

// Reads exactly size bytes; false at the end of the stream, on an error, or once the deadline
// (when given) has passed.
bool readExactly(int fd, void *data, size_t size, const Clock::time_point *deadline = nullptr)
{
    for (size_t done = 0; done < size;) {
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd ready{fd, POLLIN, 0};
            const int polled = poll(&ready, 1, int(left));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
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

bool receiveReading(int fd, QByteArray *reading, const Clock::time_point *deadline)
{
    qint64 length = -1;
    if (!readExactly(fd, &length, sizeof length, deadline) || length < 0 || length > qint64(kProbeMemory))
        return false;
    reading->resize(qsizetype(length));
    return readExactly(fd, reading->data(), size_t(length), deadline);
}

// A request: the reader's index, the path's length and the path, with the socket that the answer
// goes to attached to its first byte. The caller sends it to the server, the server on to the
// child that reads.
struct [[gnu::packed]] RequestHead
{
    quint8 kind;
    quint32 length;
};

// The head of a request and room for one descriptor, as one message for sendmsg and recvmsg.
struct RequestMessage
{
    RequestHead head{};
    iovec piece{&head, sizeof head};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{nullptr, 0, &piece, 1, control, sizeof control, 0};

    RequestMessage() = default;
    RequestMessage(const RequestMessage &) = delete;
    RequestMessage &operator=(const RequestMessage &) = delete;
};

bool sendRequest(int fd, quint8 kind, const QByteArray &path, int answer)
{
    RequestMessage request;
    request.head = {kind, quint32(path.size())};
    const RequestHead &head = request.head;
    msghdr &message = request.message;
    cmsghdr *rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &answer, sizeof answer);
    ssize_t sent;
    while ((sent = sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR)
        ;
    // The descriptor went with the first byte; the rest is plain data.
    return sent > 0 && sendAll(fd, reinterpret_cast<const char *>(&head) + sent, sizeof head - size_t(sent)) &&
           sendAll(fd, path.constData(), size_t(path.size()));
}

// Receives a request; false (with nothing left open) at the end of the stream, or when it is
// garbled: an unknown reader, a path too long, no socket or more than one attached.
bool receiveRequest(int fd, size_t readers, quint8 *kind, QByteArray *path, int *answer)
{
    RequestMessage request;
    const RequestHead &head = request.head;
    msghdr &message = request.message;
    ssize_t received;
    while ((received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR)
        ;
    int attached = -1;
    for (cmsghdr *part = received > 0 ? CMSG_FIRSTHDR(&message) : nullptr; part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(part) + i * sizeof(int), sizeof descriptor);
            if (attached >= 0)
                close(descriptor);
            else
                attached = descriptor;
        }
    }
    const bool whole =
        received > 0 && attached >= 0 && !(message.msg_flags & MSG_CTRUNC) &&
        readExactly(fd, reinterpret_cast<char *>(&request.head) + received, sizeof head - size_t(received)) &&
        head.kind < readers && head.length <= kMaxPath;
    if (whole) {
        path->resize(qsizetype(head.length));
        if (readExactly(fd, path->data(), head.length)) {
            *kind = head.kind;
            *answer = attached;
            return true;
        }
    }
    if (attached >= 0)
        close(attached);
    return false;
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
    // A server that died since the last probe fails the request at once: start a new one then,
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The answer comes on a socket of this probe's own, straight from the child that reads:
        // probes from several threads run side by side.
        int answer[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answer) != 0)
            return false;
        pid_t asked = 0;
        bool fresh = false;
        {
            std::lock_guard lock(fMutex);
            fresh = !fServer;
            if ((fServer || launch()) && sendRequest(fSocket, quint8(reader), path, answer[1]))
                asked = fServer;
            else if (fServer)
                stop();
        }
        // Only the child holds the other end from here on: its end, whether it answered or not (a
        // crash, a server that died before it handed the request on), is the end of the stream.
        close(answer[1]);
        if (!asked) {
            close(answer[0]);
            if (fresh)
                return false;
            continue;
        }
        QByteArray reading;
        const Clock::time_point deadline = Clock::now() + kAnswerTime;
        const bool answered = receiveReading(answer[0], &reading, &deadline);
        close(answer[0]);
        if (answered) {
            if (output)
                *output = std::move(reading);
            return true;
        }
        // No answer in time: the server is taken for hung and replaced at the next probe. Once
        // asked, the request is not asked again: the package may be what ended the child.
        if (Clock::now() >= deadline) {
            std::lock_guard lock(fMutex);
            if (fServer == asked)
                stop();
        }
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
    // The children answer their callers themselves and are never waited for here: the kernel
    // reaps them as they end.
    ::signal(SIGCHLD, SIG_IGN);

    // The child for the next request is forked while the caller has nothing to ask: the fork is
    // then off the caller's path.
    Child next = forkChild(socket);
    for (;;) {
        quint8 kind = 0;
        QByteArray path;
        int answer = -1;
        if (!receiveRequest(socket, fReaders.size(), &kind, &path, &answer))
            _exit(0);
        // A child that is gone before it took the request (it could not follow the server) is
        // replaced once.
        bool handed = false;
        for (int attempt = 0; attempt < 2 && !handed; ++attempt) {
            if (next.pid <= 0)
                next = forkChild(socket);
            handed = next.pid > 0 && sendRequest(next.socket, kind, path, answer);
            if (next.socket >= 0)
                close(next.socket);
            next = Child();
        }
        // The request's socket is the child's alone before the next child is forked: no other
        // child holds it open past the reader's end. Not handed on, it closes unanswered.
        close(answer);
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
        for (int end : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGPIPE, SIGCHLD})
            signal(end, SIG_DFL);
        if (const rlim_t inherited = dataSize()) {
            const rlimit data{inherited + kProbeMemory, inherited + kProbeMemory};
            setrlimit(RLIMIT_DATA, &data);
        }
        // The request and the socket to answer on. The server's end closing first ends the child
        // unused.
        quint8 kind = 0;
        QByteArray path;
        int answer = -1;
        if (!receiveRequest(channel[1], fReaders.size(), &kind, &path, &answer))
            _exit(1);
        close(channel[1]);
        alarm(kProbeSeconds);
        // The reading arrives whole only once the reader has returned: the child ran to its end.
        _exit(sendReading(answer, fReaders[kind](path)) ? 0 : 1);
    }
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return Child();
    }
    return Child{child, channel[0]};
}

// Probes packages in a process of its own, for the tests of what a killed caller leaves:
//   msi_probe_child main|thread FIRST SECOND
// Probes FIRST on the main thread or on a thread that ends before the next probe (the one that
// starts the probe server), prints the server's process id, then probes SECOND on the main thread.
#include "installer/msiprobe.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include <QString>

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "main") != 0 && strcmp(argv[1], "thread") != 0)) {
        fprintf(stderr, "usage: msi_probe_child main|thread FIRST SECOND\n");
        return 2;
    }
    const QString first = QString::fromLocal8Bit(argv[2]);
    if (strcmp(argv[1], "main") == 0)
        MsiProbe::readsSafely(first);
    else
        std::thread([&] { MsiProbe::readsSafely(first); }).join();
    printf("%d\n", int(MsiProbe::probeServer()));
    fflush(stdout);
    return MsiProbe::readsSafely(QString::fromLocal8Bit(argv[3])) ? 0 : 1;
}

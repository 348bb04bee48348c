// Prints the application directory of this process (noxAppPath()) and the path of its executable
// (Kernel::executablePath()), one line each. With the argument
// "wait" it first prints "ready" and reads a line from its standard input, so that a test can
// replace the program's file while it runs.
#include <cstdio>
#include <cstring>

#include <QFile>

#include "core/noxfile.h"
#include "platform/kernel.h"

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }
    std::printf("%s\n%s\n", QFile::encodeName(noxAppPath()).constData(),
                QFile::encodeName(Kernel::executablePath()).constData());
    return 0;
}

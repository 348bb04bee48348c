// kavix-checkstage: checks a product's stage before kavix-mksetup packs it (stagecheck.h says
// what is checked). Prints every problem on standard error, one a line, "error: " or "warning: "
// first; exits 0 when there is no error, 1 when there is one, 2 for a wrong command line.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "stagecheck.h"

namespace {

const char kUsage[] = "usage: kavix-checkstage [--requirements XML] STAGE\n"
                      "Checks the folder STAGE as kavix-mksetup packs it: setup.xml, every file, folder, package\n"
                      "and handler it names, the side-bar image, the requirements document XML and the lengths of\n"
                      "the names. Writes nothing.\n";

int usage(const char *problem)
{
    std::fprintf(stderr, "kavix-checkstage: %s\n%s", problem, kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    QString stage, requirements;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == QLatin1String("--version")) {
            std::printf("kavix-checkstage %s\n", CHECKSTAGE_VERSION);
            return 0;
        }
        if (arg == QLatin1String("--requirements")) {
            if (args.isEmpty())
                return usage("--requirements needs a file");
            requirements = args.takeFirst();
        } else if (arg.startsWith(u'-') && arg != QLatin1String("-")) {
            return usage(qPrintable(QStringLiteral("unknown option %1").arg(arg)));
        } else if (!stage.isNull()) {
            return usage("more than one stage given");
        } else {
            stage = arg;
        }
    }
    if (stage.isEmpty())
        return usage("no stage given");

    int errors = 0;
    for (const StageCheck::Problem &problem : StageCheck(stage, requirements).run()) {
        errors += problem.error ? 1 : 0;
        std::fprintf(stderr, "%s: %s\n", problem.error ? "error" : "warning", problem.text.toUtf8().constData());
    }
    return errors ? 1 : 0;
}

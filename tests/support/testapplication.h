// The one application object of a test program, which the Qt objects under test need for their
// event loop, timers, pixmaps or widgets.
#ifndef TESTS_SUPPORT_TESTAPPLICATION_H
#define TESTS_SUPPORT_TESTAPPLICATION_H

#include <QByteArray>
#include <QCoreApplication>
#include <errno.h>
#include <initializer_list>
#include <type_traits>
#include <vector>

// Makes the application on first use, of the kind asked for (QCoreApplication, QGuiApplication or
// QApplication: the caller includes its header and links its module), and gives it. Its command
// line is the test program's own name followed by the arguments. A program calls it with one kind
// and one set of arguments: a later call gives the application made first, which is null when its
// kind does not match.
// A GUI application runs on the offscreen platform unless QT_QPA_PLATFORM names another.
// The application is never deleted: tests and the objects they leave behind may still use it, and
// it lives until the program ends.
template<typename Application> Application *testApplication(std::initializer_list<const char *> arguments = {})
{
    static_assert(std::is_base_of_v<QCoreApplication, Application>);
    if (!QCoreApplication::instance()) {
        if constexpr (!std::is_same_v<Application, QCoreApplication>) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // The application keeps argc and argv by reference: both live as long as the program.
        static std::vector<QByteArray> words;
        static std::vector<char *> argv;
        static int argc = 0;
        words.emplace_back(program_invocation_name);
        for (const char *argument : arguments)
            words.emplace_back(argument);
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        argc = int(words.size());
        new Application(argc, argv.data());
    }
    return qobject_cast<Application *>(QCoreApplication::instance());
}

#endif

// One offscreen GUI application for the whole test process (pixmaps need one).
#ifndef TESTS_PLUGIN_GUIAPP_H
#define TESTS_PLUGIN_GUIAPP_H

#include <QGuiApplication>

inline QGuiApplication *guiApp()
{
    if (!qGuiApp) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "plugin_resource_tests";
        static char *argv[] = {name, nullptr};
        // Kept for the whole process; tests in one program share it.
        new QGuiApplication(argc, argv);
    }
    return qGuiApp;
}

#endif

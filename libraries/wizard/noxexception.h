// The framework's one exception type. The plug-in manager throws it, by value, when a page path
// names a plug-in or an action that does not exist: page paths come from the plug-ins' own code, so
// such a path is a programming error of a plug-in. It never crosses the event loop: the manager
// catches it wherever a move starts (its nextPage() and previousPage(), deferred page work) and so
// does the wizard widget's Next and Back; the message is reported and the program ends with
// status 1 (TNoxPluginManager::failNavigation).
#ifndef WIZARD_NOXEXCEPTION_H
#define WIZARD_NOXEXCEPTION_H

#include "wizard/noxwizardexport.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <exception>

class NOX_WIZARD_EXPORT TNoxException : public std::exception
{
public:
    // Keeps its own copy of the message and writes it to standard output as it is (never used as a
    // format), so that the reason is on record even when nobody catches the exception.
    explicit TNoxException(const QString &message) : fMessage(message.toLocal8Bit())
    {
        std::fputs(fMessage.constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    explicit TNoxException(const char *message) : TNoxException(QString::fromLocal8Bit(message)) {}

    TNoxException(const TNoxException &) = default;
    TNoxException &operator=(const TNoxException &) = default;
    ~TNoxException() override = default;

    const char *message() const { return fMessage.constData(); }
    const char *what() const noexcept override { return fMessage.constData(); }

private:
    QByteArray fMessage;
};

#endif

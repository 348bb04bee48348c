// Collects the warnings and critical messages of the process while it lives.
#ifndef TESTS_SUPPORT_MESSAGECATCHER_H
#define TESTS_SUPPORT_MESSAGECATCHER_H

#include <QStringList>
#include <QtGlobal>

// Records warnings and critical messages only while an instance lives; the static pointer is how
// the plain-function handler reaches it.
class MessageCatcher
{
public:
    MessageCatcher()
    {
        sCurrent = this;
        fPrevious = qInstallMessageHandler(&MessageCatcher::handler);
    }
    ~MessageCatcher()
    {
        // Puts back the handler that was installed before this catcher.
        qInstallMessageHandler(fPrevious);
        sCurrent = nullptr;
    }
    QStringList warnings;
    QStringList criticals;

    // Matches by substring, so a check can name a fragment of a longer warning; false when no
    // warning was caught.
    bool warned(const QString &part) const
    {
        for (const QString &w : warnings)
            if (w.contains(part))
                return true;
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (!sCurrent)
            return;
        // Debug, info and fatal messages are dropped, and none is passed on to the previous
        // handler.
        if (type == QtWarningMsg)
            sCurrent->warnings.append(message);
        else if (type == QtCriticalMsg)
            sCurrent->criticals.append(message);
    }
    static inline MessageCatcher *sCurrent = nullptr;
    QtMessageHandler fPrevious;
};

#endif

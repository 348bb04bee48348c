#include "installer/msitext.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QHash>

namespace {

// How many texts recall() can find: a reading that fails makes a few, nested within each other,
// just before it hands its error back; in a long-lived process the memory starts again.
constexpr qsizetype kRemembered = 256;
// Bounds on a text read from a stream: a reader's text has at most three arguments (%1 to %9
// could be named), nested at most three deep.
constexpr quint32 kMaxArguments = 9;
constexpr int kMaxNesting = 8;

// Per thread, and without a lock: the probe's child is forked, and a lock that another thread held
// at a fork would never be released in the child.
thread_local QHash<QString, MsiText> tMade;

QString substitute(const QString &source, const QStringList &arguments)
{
    QString text;
    text.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c == u'%' && i + 1 < source.size()) {
            const int index = source.at(i + 1).digitValue();
            if (index >= 1 && index <= arguments.size()) {
                text += arguments.at(index - 1);
                ++i;
                continue;
            }
        }
        text += c;
    }
    return text;
}

} // namespace

QString MsiText::make(const char *source, const QStringList &arguments)
{
    MsiText text;
    text.fSource = QString::fromUtf8(source);
    text.fLiteral = false;
    for (const QString &argument : arguments)
        text.fArguments.append(recall(argument));
    const QString english = text.english();
    if (tMade.size() >= kRemembered)
        tMade.clear();
    tMade.insert(english, text);
    return english;
}

MsiText MsiText::recall(const QString &english)
{
    const auto found = tMade.constFind(english);
    if (found != tMade.cend())
        return found.value();
    MsiText text;
    text.fSource = english;
    return text;
}

QString MsiText::english() const
{
    return render(false);
}

QString MsiText::translated() const
{
    return render(true);
}

QString MsiText::render(bool translate) const
{
    if (fLiteral)
        return fSource;
    QStringList arguments;
    for (const MsiText &argument : fArguments)
        arguments.append(argument.render(translate));
    const QString source =
        translate ? QCoreApplication::translate("MsiPackage", fSource.toUtf8().constData()) : fSource;
    return substitute(source, arguments);
}

bool MsiText::readFrom(QDataStream &in, int depth)
{
    quint32 count = 0;
    in >> fSource >> fLiteral >> count;
    if (in.status() != QDataStream::Ok || count > kMaxArguments || (count > 0 && depth >= kMaxNesting)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    fArguments.clear();
    for (quint32 i = 0; i < count; ++i) {
        MsiText argument;
        if (!argument.readFrom(in, depth + 1))
            return false;
        fArguments.append(argument);
    }
    return true;
}

QDataStream &operator<<(QDataStream &out, const MsiText &text)
{
    out << text.fSource << text.fLiteral << quint32(text.fArguments.size());
    for (const MsiText &argument : text.fArguments)
        out << argument;
    return out;
}

QDataStream &operator>>(QDataStream &in, MsiText &text)
{
    if (!text.readFrom(in, 0))
        text = MsiText();
    return in;
}

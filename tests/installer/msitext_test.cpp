// The package readers' texts: made in English in the probe's child, which translates nothing, and
// handed back whole (source and arguments) so that the caller shows them in its own language.

// msiprobe.h first: GLib's headers name members "signals", which Qt's headers define.
#include "installer/msiprobe.h"

#include "installer/msipackagecache.h"
#include "installer/msipatch.h"
#include "installer/msitext.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QTranslator>
#include <memory>

#include "msitestsupport.h"

using namespace MsiTest;

namespace {

// Shows which texts were translated, and in which context: "<<source>>" for the readers' context,
// nothing (the source stays) for every other.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        return qstrcmp(context, "MsiPackage") == 0 ? QStringLiteral("<<%1>>").arg(QString::fromUtf8(source))
                                                   : QString();
    }
    bool isEmpty() const override { return false; }
};

// Translators need an application; a test of its own process makes one for itself.
class MsiTextTest : public MsiFixture
{
protected:
    void SetUp() override
    {
        MsiFixture::SetUp();
        if (!QCoreApplication::instance())
            fApplication = std::make_unique<QCoreApplication>(fArgc, fArgv);
        ASSERT_TRUE(QCoreApplication::installTranslator(&fTranslator));
    }
    void TearDown() override
    {
        QCoreApplication::removeTranslator(&fTranslator);
        fApplication.reset();
        MsiFixture::TearDown();
    }

    MarkingTranslator fTranslator;

private:
    int fArgc = 1;
    char fName[16] = "installer_tests";
    char *fArgv[2] = {fName, nullptr};
    std::unique_ptr<QCoreApplication> fApplication;
};

QByteArray encoded(const MsiText &text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << text;
    return bytes;
}

// A text as the stream carries it (source, whether it is shown as it is, how many arguments, the
// arguments), nested depth deep with the count given on each level; at most ten arguments follow.
void writeNested(QDataStream &out, int depth, quint32 arguments)
{
    out << QStringLiteral("%1") << false << (depth > 0 ? arguments : quint32(0));
    for (quint32 i = 0; depth > 0 && i < qMin(arguments, quint32(10)); ++i)
        writeNested(out, depth - 1, arguments);
}

} // namespace

TEST_F(MsiTextTest, TextsAreRenderedInOnePassAndTravelWhole)
{
    // Markers within an argument (a name read from a package) are never filled in.
    const QString english = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The stream %1 is larger than %2 bytes."),
                                          {QStringLiteral("%2%1"), QStringLiteral("5")});
    EXPECT_EQ(english, QStringLiteral("The stream %2%1 is larger than 5 bytes."));
    const QString nested = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its transform %1 cannot be read. %2"),
                                         {QStringLiteral(":T%1"), english});

    // Through a stream, as the probe hands it back, the text keeps its English and is translated
    // with its nested argument; a text made elsewhere stays as it is.
    MsiText carried;
    QDataStream in(encoded(MsiText::recall(nested)));
    in >> carried;
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(carried.english(), nested);
    EXPECT_EQ(carried.translated(),
              QStringLiteral("<<Its transform :T%1 cannot be read. <<The stream %2%1 is larger than 5 bytes.>>>>"));
    EXPECT_EQ(MsiText::recall(QStringLiteral("A library's own message %1.")).translated(),
              QStringLiteral("A library's own message %1."));
}

TEST_F(MsiTextTest, DamagedTextsFromAStreamAreRefused)
{
    struct Case
    {
        const char *name;
        int depth;
        quint32 arguments;
        bool accepted;
    };
    const Case cases[] = {
        {"nested eight deep", 8, 1, true},
        {"nested nine deep", 9, 1, false},
        {"nine arguments", 1, 9, true},
        {"ten arguments", 1, 10, false},
        {"four billion arguments", 1, 0xffffffffu, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        writeNested(out, c.depth, c.arguments);
        MsiText text;
        QDataStream in(bytes);
        in >> text;
        EXPECT_EQ(in.status() == QDataStream::Ok, c.accepted);
        EXPECT_EQ(text.isEmpty(), !c.accepted);
    }
}

// A reader's text with arguments, made in the probe's child, arrives translated; so does one that
// carries another reader's text as its argument.
TEST_F(MsiTextTest, ReadersTextsFromTheChildArriveTranslated)
{
    const QString package = editedPackage(samplePackage("1.0"), fWork.filePath(QStringLiteral("dots/dots.msi")),
                                          {{"-q", "UPDATE `File` SET `FileName`='..' WHERE `File`='F_Readme'"}});
    ASSERT_FALSE(package.isEmpty());
    const QString invalid = QStringLiteral("<<The file name \"..\" of the file \"F_Readme\" is not valid.>>");

    MsiProbe::PackageReading reading;
    ASSERT_TRUE(MsiProbe::readForInstall(package, &reading));
    EXPECT_FALSE(reading.read);
    EXPECT_EQ(reading.error, invalid);

    ASSERT_TRUE(MsiProbe::readForInstall(fWork.filePath(QStringLiteral("nothing.msi")), &reading));
    EXPECT_EQ(reading.error, QStringLiteral("<<It is not an installer package database.>>"));

    const QString scratch = fWork.filePath(QStringLiteral("scratch"));
    ASSERT_TRUE(QDir().mkpath(scratch));
    MsiPatch::Reading patched;
    ASSERT_TRUE(
        MsiPatch::readForProduct(fixture(QStringLiteral("sample.msp")), {}, kProductCode, package, scratch, &patched));
    EXPECT_EQ(patched.error, QStringLiteral("<<The cached package of the product %1 cannot be read. %2>>")
                                 .replace(QStringLiteral("%1"), kProductCode)
                                 .replace(QStringLiteral("%2"), invalid));

    // What keeps the child from copying a package into the cache.
    QString error;
    const QString absent = fWork.filePath(QStringLiteral("nothing.msi"));
    EXPECT_FALSE(MsiPackageCache::store(kProductCode, absent, MsiPackage(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral(". <<%1 is not a compound file: ").arg(absent))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(">>"))) << error.toStdString();
}

// Patches made the standard way: the changes carried as transforms in sub-storages of the patch, the
// files in a cabinet stream of it. Those that cannot be applied are refused and never recorded.
// GLib's headers first: they use names that the toolkit defines as macros.
#include <libmsi.h>

#include "msitestsupport.h"

using namespace MsiTest;

namespace {

// Sets the summary information's "last saved by" of a package: the list of a patch's transforms.
bool setLastAuthor(const QString &package, const QString &transforms)
{
    GError *error = nullptr;
    LibmsiDatabase *db =
        libmsi_database_new(QFile::encodeName(package).constData(), LIBMSI_DB_FLAGS_TRANSACT, nullptr, &error);
    bool done = db != nullptr;
    if (done) {
        LibmsiSummaryInfo *summary = libmsi_summary_info_new(db, 1, &error);
        done = summary &&
               libmsi_summary_info_set_string(summary, LIBMSI_PROPERTY_LASTAUTHOR, transforms.toUtf8().constData(),
                                              &error) &&
               libmsi_summary_info_persist(summary, &error) && libmsi_database_commit(db, &error);
        if (summary)
            g_object_unref(summary);
        g_object_unref(db);
    }
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return done;
}

class MsiStandardPatchTest : public MsiFixture
{
protected:
    QString samplePatch() const { return fixture(QStringLiteral("sample.msp")); }

    QString errorText() const
    {
        QStringList texts;
        for (const Message &message : messagesOf(INSTALLMESSAGE_ERROR >> 24))
            texts.append(message.text);
        return texts.join(u'\n');
    }
};

// A patch without files of its own, with or without transforms, changes nothing: refused each time
// with the reason, never recorded, so that it is not taken for applied.
TEST_F(MsiStandardPatchTest, APatchThatCannotBeAppliedIsRefusedAndNeverRecorded)
{
    ASSERT_EQ(install(samplePackage("1.0")), 0u);
    const QMap<QString, QByteArray> before = snapshot(fRoot);
    const struct
    {
        const char *name;
        const char *transforms;
        const char *reason;
    } cases[] = {
        {"transforms.msp", ":Upgrade;:#Upgrade", "The transform Upgrade that it names is not in it."},
        {"empty.msp", "", "no files and no transforms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString edited = editedPackage(samplePatch(), fWork.filePath(c.name), {{"-q", "DROP TABLE `File`"}});
        ASSERT_FALSE(edited.isEmpty());
        ASSERT_TRUE(setLastAuthor(edited, QString::fromUtf8(c.transforms)));
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(patch(edited), UINT(ERROR_PATCH_PACKAGE_INVALID));
            EXPECT_TRUE(errorText().contains(QString::fromUtf8(c.reason))) << errorText().toStdString();
        }
        EXPECT_EQ(snapshot(fRoot), before);
        EXPECT_TRUE(record().patches.isEmpty());
    }
}

} // namespace

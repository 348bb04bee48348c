// The package-reading calls and the interface settings of the installer service.
#include "msitestsupport.h"

using namespace MsiTest;

namespace {

// Each test opens sample package 1.0 read-only into fDb and closes it afterwards, so every test
// starts from its own database handle.
class MsiDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(MsiOpenDatabaseW(w(samplePackage("1.0")), MSIDBOPEN_READONLY, &fDb), 0u); }
    // A test that closes fDb itself sets it to 0 first, and closing handle 0 succeeds, so this
    // never fails on a handle that is already gone.
    void TearDown() override { MsiCloseHandle(fDb); }

    // The first row of the query, field 1, read through a buffer of the given size.
    UINT firstValue(const QString &sql, DWORD bufferChars, QString *value, DWORD *chars)
    {
        MSIHANDLE view = 0, record = 0;
        EXPECT_EQ(MsiDatabaseOpenViewW(fDb, w(sql), &view), 0u);
        EXPECT_EQ(MsiViewExecute(view, 0), 0u);
        EXPECT_EQ(MsiViewFetch(view, &record), 0u);
        // The buffer holds one more character than the size passed in, and that extra character is
        // filled with '#'. For bufferChars 5 there are 6 elements: the call may write only indexes
        // 0 to 4, and index 5 must still hold '#' afterwards.
        QList<WCHAR> buffer(bufferChars + 1, u'#');
        *chars = bufferChars;
        // chars goes in as the buffer size and comes back as the string's full length, whether or
        // not the string fitted.
        UINT result = MsiRecordGetStringW(record, 1, buffer.data(), chars);
        *value = QString::fromUtf16(buffer.constData(), bufferChars).section(QChar(0), 0, 0);
        EXPECT_EQ(buffer[bufferChars], u'#') << "written past the buffer";
        MsiCloseHandle(record);
        MsiCloseHandle(view);
        return result;
    }

    MSIHANDLE fDb = 0;
};

TEST_F(MsiDatabaseTest, ReadsTheProductCodeWithTheHandlersQuery)
{
    EXPECT_EQ(MsiGetDatabaseState(fDb), MSIDBSTATE_READ);
    MSIHANDLE view = 0, record = 0;
    ASSERT_EQ(MsiDatabaseOpenViewW(fDb, w("SELECT Value from Property WHERE Property='ProductCode'"), &view), 0u);
    ASSERT_EQ(MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(MsiViewFetch(view, &record), 0u);
    WCHAR buffer[1024];
    DWORD chars = 1024;
    ASSERT_EQ(MsiRecordGetStringW(record, 1, buffer, &chars), 0u);
    EXPECT_EQ(QString::fromUtf16(buffer), kProductCode);
    EXPECT_EQ(chars, DWORD(kProductCode.size()));
    MSIHANDLE second = 0;
    // The query matches one row, so a second fetch ends the rows and zeroes the handle passed to
    // it.
    EXPECT_EQ(MsiViewFetch(view, &second), UINT(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(second, 0u);
    // Closed in the handler's order: record, view, database.
    EXPECT_EQ(MsiCloseHandle(record), 0u);
    EXPECT_EQ(MsiCloseHandle(view), 0u);
}

TEST_F(MsiDatabaseTest, RecordStringsReportTheirLengthAndLeaveShortBuffersAlone)
{
    const QString sql = QStringLiteral("SELECT Value from Property WHERE Property='ProductCode'");
    const DWORD length = DWORD(kProductCode.size());
    // buffer is the size offered, result is the expected return code, and filled says whether the
    // full product code must come back.
    struct Case
    {
        DWORD buffer;
        UINT result;
        bool filled;
    } cases[] = {{length + 1, 0, true},
                 {length, UINT(ERROR_MORE_DATA), false},
                 {5, UINT(ERROR_MORE_DATA), false},
                 {0, UINT(ERROR_MORE_DATA), false}};
    for (const Case &c : cases) {
        QString value;
        DWORD chars = 0;
        EXPECT_EQ(firstValue(sql, c.buffer, &value, &chars), c.result) << c.buffer;
        EXPECT_EQ(chars, length) << c.buffer;
        EXPECT_EQ(value == kProductCode, c.filled) << c.buffer;
        if (!c.filled) {
            // A refused buffer must be left as it was. It reads as empty only when its size is 0;
            // otherwise it starts with the '#' fill.
            EXPECT_TRUE(value.isEmpty() || value.startsWith(u'#')) << "buffer of " << c.buffer << " touched";
        }
    }

    MSIHANDLE view = 0, record = 0;
    ASSERT_EQ(MsiDatabaseOpenViewW(fDb, w("SELECT `Sequence`, `Version` FROM `File` WHERE `File`='F_Large'"), &view),
              0u);
    ASSERT_EQ(MsiViewExecute(view, 0), 0u);
    ASSERT_EQ(MsiViewFetch(view, &record), 0u);
    DWORD chars = 0;
    // With no buffer the call succeeds and only reports the length. Field 1 is the Sequence 4,
    // which is one character as text.
    EXPECT_EQ(MsiRecordGetStringW(record, 1, nullptr, &chars), 0u) << "no buffer asks for the length";
    EXPECT_EQ(chars, 1u);
    // Only the first element is 'x' and the rest are zero, so buffer[0] being 0 afterwards shows
    // that an empty string was written.
    WCHAR buffer[16] = {u'x'};
    // Field 2, the Version, is null for F_Large. The query has two columns, so fields 3 and 99 lie
    // past the end. Each of these reads as an empty string with length 0.
    for (UINT field : {2u, 3u, 99u}) { // a null field, fields past the last
        chars = 16;
        EXPECT_EQ(MsiRecordGetStringW(record, field, buffer, &chars), 0u);
        EXPECT_EQ(chars, 0u);
        EXPECT_EQ(buffer[0], 0);
    }
    chars = 16;
    EXPECT_EQ(MsiRecordGetStringW(record, 1, buffer, &chars), 0u);
    EXPECT_EQ(QString::fromUtf16(buffer), QStringLiteral("4")) << "integers read as decimal text";
    // A buffer without a size to go with it is a bad parameter.
    EXPECT_EQ(MsiRecordGetStringW(record, 1, buffer, nullptr), UINT(ERROR_INVALID_PARAMETER));
    MsiCloseHandle(record);
    MsiCloseHandle(view);
}

TEST_F(MsiDatabaseTest, HandlesAreCheckedNeverReusedAndKeepTheirDatabase)
{
    MSIHANDLE view = 0, record = 0;
    ASSERT_EQ(MsiDatabaseOpenViewW(fDb, w("SELECT `File` FROM `File`"), &view), 0u);
    EXPECT_EQ(MsiViewFetch(view, &record), UINT(ERROR_FUNCTION_FAILED)) << "fetch before execute";
    // A view has no database state, so asking for one answers as for a handle that is not a
    // database.
    EXPECT_EQ(MsiGetDatabaseState(view), MSIDBSTATE_ERROR);
    EXPECT_EQ(MsiViewExecute(fDb, 0), UINT(ERROR_INVALID_HANDLE)) << "a database is no view";
    EXPECT_EQ(MsiViewExecute(view, fDb), UINT(ERROR_INVALID_HANDLE)) << "a database is no record";

    // The view still reads after its database's handle is closed.
    ASSERT_EQ(MsiCloseHandle(fDb), 0u);
    EXPECT_EQ(MsiGetDatabaseState(fDb), MSIDBSTATE_ERROR);
    MSIHANDLE other = 0;
    EXPECT_EQ(MsiDatabaseOpenViewW(fDb, w("SELECT `File` FROM `File`"), &other), UINT(ERROR_INVALID_HANDLE));
    ASSERT_EQ(MsiViewExecute(view, 0), 0u);
    int rows = 0;
    // The set starts with the database's and the view's handle numbers, so a record given a number
    // that was already handed out is caught.
    QSet<MSIHANDLE> seen{fDb, view};
    while (MsiViewFetch(view, &record) == 0) {
        EXPECT_FALSE(seen.contains(record)) << "handle " << record << " handed out twice";
        seen.insert(record);
        ++rows;
        EXPECT_EQ(MsiCloseHandle(record), 0u);
        // A closed handle is gone, so closing it a second time fails.
        EXPECT_EQ(MsiCloseHandle(record), UINT(ERROR_INVALID_HANDLE)) << "closed twice";
    }
    // The File table of the sample has five rows.
    EXPECT_EQ(rows, 5);
    ASSERT_EQ(MsiViewExecute(view, 0), 0u) << "a view runs again";
    ASSERT_EQ(MsiViewFetch(view, &record), 0u);
    EXPECT_FALSE(seen.contains(record));
    MsiCloseHandle(record);
    MsiCloseHandle(view);
    // fDb is already closed, so it is cleared here for TearDown.
    fDb = 0;

    // An invented number and handles that were closed earlier are refused alike by closing,
    // executing and reading.
    for (MSIHANDLE unknown : {MSIHANDLE(0xDEADBEEF), view, record}) {
        EXPECT_EQ(MsiCloseHandle(unknown), UINT(ERROR_INVALID_HANDLE));
        EXPECT_EQ(MsiViewExecute(unknown, 0), UINT(ERROR_INVALID_HANDLE));
        DWORD chars = 4;
        WCHAR buffer[4];
        EXPECT_EQ(MsiRecordGetStringW(unknown, 1, buffer, &chars), UINT(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(MsiCloseHandle(0), 0u);
    EXPECT_EQ(MsiGetDatabaseState(0), MSIDBSTATE_ERROR);
}

TEST_F(MsiDatabaseTest, BadQueriesAreSyntaxErrors)
{
    // The queries name an unknown table, an unknown column, a statement other than SELECT, and an
    // empty text.
    for (const char *sql : {"SELECT Value from Nothing", "SELECT Missing from Property", "DROP everything", ""}) {
        // The handle is preset to a nonzero value so the test can see that a failed open resets it
        // to 0.
        MSIHANDLE view = 42;
        EXPECT_EQ(MsiDatabaseOpenViewW(fDb, w(QString::fromLatin1(sql)), &view), UINT(ERROR_BAD_QUERY_SYNTAX)) << sql;
        EXPECT_EQ(view, 0u);
    }
    MSIHANDLE view = 0;
    EXPECT_EQ(MsiDatabaseOpenViewW(fDb, nullptr, &view), UINT(ERROR_INVALID_PARAMETER));
}

TEST(MsiOpenDatabase, RefusesWhatIsNoPackageAndEveryOtherMode)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.msi"));
    ASSERT_TRUE(writeBytes(text, QByteArray(4096, 'x')));
    const QString truncated = dir.filePath(QStringLiteral("half.msi"));
    // The first 3000 bytes of a real package start like one but are cut short.
    ASSERT_TRUE(writeBytes(truncated, readBytes(samplePackage("1.0")).left(3000)));
    // A text file, a truncated package, a missing file, a folder and an empty path must all fail
    // to open and must zero the handle, which is preset to 7.
    for (const QString &path : {text, truncated, dir.filePath(QStringLiteral("missing.msi")), dir.path(), QString()}) {
        MSIHANDLE db = 7;
        EXPECT_EQ(MsiOpenDatabaseW(w(path), MSIDBOPEN_READONLY, &db), UINT(ERROR_OPEN_FAILED)) << path.toStdString();
        EXPECT_EQ(db, 0u);
    }
    MSIHANDLE db = 0;
    // The open mode is a pointer-typed constant, and any value other than MSIDBOPEN_READONLY is
    // refused as a parameter.
    EXPECT_EQ(MsiOpenDatabaseW(w(samplePackage("1.0")), reinterpret_cast<const WCHAR *>(1), &db),
              UINT(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiOpenDatabaseW(nullptr, MSIDBOPEN_READONLY, &db), UINT(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsiOpenDatabaseW(w(samplePackage("1.0")), MSIDBOPEN_READONLY, nullptr), UINT(ERROR_INVALID_PARAMETER));
}

class MsiProductStateTest : public RegistryFixture
{};

TEST_F(MsiProductStateTest, AnswersUnknownForProductsNotRecordedAndRejectsOtherTexts)
{
    EXPECT_EQ(MsiQueryProductStateW(w(kProductCode)), INSTALLSTATE_UNKNOWN);
    // Lower-case hex digits are well-formed, so this is unknown rather than invalid.
    EXPECT_EQ(MsiQueryProductStateW(w(kProductCode.toLower())), INSTALLSTATE_UNKNOWN);
    // Each text departs from the braced form of the product code: braces missing or swapped for
    // brackets, a digit missing or not hex, trailing text, an underscore in place of a dash, or a
    // dash moved.
    for (const char *text :
         {"", "ProductCode", "6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8", "{6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E}",
          "{6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7EG}", "{6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8}x",
          "{6F1A2B3C-4D5E-4F60-8172_93A4B5C6D7E8}", "{6F1A2B3C4-D5E-4F60-8172-93A4B5C6D7E8}",
          "[6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8]", "{6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E\xef\xbc\x98}"})
        EXPECT_EQ(MsiQueryProductStateW(w(QString::fromUtf8(text))), INSTALLSTATE_INVALIDARG) << text;
    EXPECT_EQ(MsiQueryProductStateW(nullptr), INSTALLSTATE_INVALIDARG);

    MsiProductRecord record{kProductCode, "Sample", "1.0.0", "/x", "/x", {"/x/a"}, {}, {}, {}};
    ASSERT_EQ(MsiProducts::write(record), ERROR_SUCCESS);
    // Written with the code as given, the record is still found through the lower-case code.
    EXPECT_EQ(MsiQueryProductStateW(w(kProductCode.toLower())), INSTALLSTATE_DEFAULT);
    // A record without its version was cut short and does not count.
    const QString key = MsiProducts::keyPath(kProductCode);
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, w(key), 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
    // With its ProductVersion value deleted, the record is treated as cut short.
    ASSERT_EQ(RegDeleteValueW(handle, u"ProductVersion"), ERROR_SUCCESS);
    RegCloseKey(handle);
    EXPECT_EQ(MsiQueryProductStateW(w(kProductCode)), INSTALLSTATE_UNKNOWN);
}

// The files given as one text are kept as the list that write(record) keeps, and read back so.
TEST_F(MsiProductStateTest, FilesGivenAsOneTextAreKeptAsTheList)
{
    // The cases are no files, one file, and three files including a space and non-ASCII letters.
    const QStringList cases[] = {{}, {"/x/a"}, {"/x/a", "/x/b c/d", QString::fromUtf8("/x/\xc3\xa9t\xc3\xa9")}};
    for (const QStringList &files : cases) {
        MsiProductRecord record{kProductCode, "Sample", "1.0.0", "/x", "/x", files, {}, {}, {}};
        ASSERT_EQ(MsiProducts::write(record), ERROR_SUCCESS);
        MsiProductRecord byList;
        ASSERT_EQ(MsiProducts::read(kProductCode, &byList), ERROR_SUCCESS);
        QString text;
        // Each file is followed by a NUL, so {"/x/a"} becomes "/x/a\0".
        for (const QString &file : files)
            text += file + QChar(0);
        // A different list is put in the record so that only the text can supply what is read
        // back.
        record.files = {"/not/written"};
        ASSERT_EQ(MsiProducts::write(record, text), ERROR_SUCCESS);
        MsiProductRecord byText;
        ASSERT_EQ(MsiProducts::read(kProductCode, &byText), ERROR_SUCCESS);
        EXPECT_EQ(byList.files, files);
        EXPECT_EQ(byText.files, files);
    }
}

// This external handler answers 0 to every message; the test only compares its address.
int noAnswer(void *, UINT, const WCHAR *)
{
    return 0;
}

TEST(MsiInterfaceSettings, ReturnThePreviousSettingAndRefuseUnknownLevels)
{
    // NOCHANGE returns the current level and leaves it as it is, so the default level is reported
    // twice.
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr), INSTALLUILEVEL_DEFAULT);
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr), INSTALLUILEVEL_DEFAULT);
    // Unknown levels return NOCHANGE and are not applied, which is why setting FULL next returns
    // NONE.
    for (INSTALLUILEVEL bad : {-1, 6, 0x20 | INSTALLUILEVEL_FULL})
        EXPECT_EQ(MsiSetInternalUI(bad, nullptr), INSTALLUILEVEL_NOCHANGE) << bad;
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_FULL, nullptr), INSTALLUILEVEL_NONE);
    EXPECT_EQ(MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr), INSTALLUILEVEL_FULL);

    // Each call returns the handler it replaces: none at first, then noAnswer, then none again
    // after clearing.
    EXPECT_EQ(MsiSetExternalUIW(&noAnswer, 0x71F, nullptr), nullptr);
    EXPECT_EQ(MsiSetExternalUIW(nullptr, 0, nullptr), &noAnswer);
    EXPECT_EQ(MsiSetExternalUIW(nullptr, 0, nullptr), nullptr);
}

} // namespace

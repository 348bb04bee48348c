/*
 * Reads and copies the compound files behind packages, patches and transforms through libgsf.
 * encodedName and tableName convert between plain names and the packed child names stored in the
 * file. open gives the root storage, storage and readStream fetch one child by its encoded name,
 * and copyChildren walks a storage tree to write it into another file. Every failure hands back a
 * message built with MsiText::make, and a bounded depth and byte limit keep a damaged file from
 * exhausting the stack or memory.
 */
#include "installer/msistorage.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output.h>

#include <QFile>

#include "installer/msitext.h"

namespace MsiStorage {

namespace {

// The three bases split the code space: pairs use 0x3800 to 0x47FF (4096 values), singles 0x4800
// to 0x483F, and 0x4840 marks a table.
constexpr char16_t kTablePrefix = 0x4840;
constexpr char16_t kPairBase = 0x3800;
constexpr char16_t kSingleBase = 0x4800;
// Bytes copied at a time.
constexpr gsf_off_t kChunk = 1 << 16;
// Packages nest a storage or two; a deeper nesting would only spend the stack.
constexpr int kMaxDepth = 16;

// Maps the 64 packable characters to 0 to 63: digits 0 to 9, "A" to "Z" 10 to 35, "a" to "z" 36 to
// 61, "." 62 and "_" 63. Any other character gives -1 and is stored unpacked.
int toSix(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 36;
    if (c == u'.')
        return 62;
    return c == u'_' ? 63 : -1;
}

char16_t fromSix(int value)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
    // Masking with 0x3f keeps any value inside the 64 digits, so a stray code cannot read past the
    // table.
    return kDigits[value & 0x3f];
}

QString childName(GsfInfile *parent, int index)
{
    const char *name = gsf_infile_name_by_index(parent, index);
    return name ? QString::fromUtf8(name) : QString();
}

bool copyStream(GsfInput *from, GsfOutput *to, QString *error)
{
    for (gsf_off_t left = gsf_input_remaining(from); left > 0;) {
        const gsf_off_t chunk = qMin(left, kChunk);
        // The read length never exceeds what remains, so a null pointer here means the input
        // failed rather than ended.
        const guint8 *data = gsf_input_read(from, size_t(chunk), nullptr);
        if (!data || !gsf_output_write(to, size_t(chunk), data)) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The stream %1 cannot be copied."),
                                   {QString::fromUtf8(gsf_input_name(from))});
            return false;
        }
        left -= chunk;
    }
    return true;
}

// Copies the children of a storage at that depth below the file's root.
bool copyLevel(GsfInfile *from, GsfOutfile *to, const QSet<QByteArray> &skip, int depth, QString *error)
{
    // Depth counts from 0 at the root, so storages up to 16 levels below the root are copied.
    if (depth > kMaxDepth) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its storages are nested more than %1 deep."),
                               {QString::number(kMaxDepth)});
        return false;
    }
    const int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        const QByteArray name = childName(from, i).toUtf8();
        GRef<GsfInput> child = GRef<GsfInput>::take(gsf_infile_child_by_index(from, i));
        if (!child || name.isEmpty()) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The child %1 of a storage cannot be read."),
                                   {QString::number(i)});
            return false;
        }
        // A child counts as a storage only when it is an infile whose child count is not negative.
        // A stream that libgsf also presents as an infile reports a negative count.
        const bool isStorage = GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
        // Skip applies to streams directly below the root only: the recursive call passes an empty
        // set.
        if (!isStorage && skip.contains(name))
            continue;
        GRef<GsfOutput> copy = GRef<GsfOutput>::take(gsf_outfile_new_child(to, name.constData(), isStorage));
        if (!copy) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The child %1 cannot be written."),
                                   {QString::fromUtf8(name)});
            return false;
        }
        bool copied = false;
        if (isStorage) {
            guint8 classId[16] = {};
            // The class id is copied only when both sides are MSOLE and the source id can be read;
            // otherwise the new storage keeps its default id.
            if (GSF_IS_INFILE_MSOLE(child.get()) && GSF_IS_OUTFILE_MSOLE(copy.get()) &&
                gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.get()), classId))
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(copy.get()), classId);
            copied = copyLevel(GSF_INFILE(child.get()), GSF_OUTFILE(copy.get()), {}, depth + 1, error);
        } else {
            copied = copyStream(child.get(), copy.get(), error);
        }
        // The child is closed even after a failed copy. A close failure replaces the message only
        // when the copy succeeded, so the first reason is kept.
        if (!gsf_output_close(copy.get()) && copied) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The child %1 cannot be written."),
                                   {QString::fromUtf8(name)});
            copied = false;
        }
        if (!copied)
            return false;
    }
    return true;
}

} // namespace

// Packs each run of two packable characters into one character, the first in the low six bits. For
// example "ab" gives 36 + (37 << 6) = 2404, so 0x3800 + 2404 = 0x4164. A packable character
// followed by an unpackable one or the end becomes a single at 0x4800 plus its value.
QByteArray encodedName(const QString &name, bool table)
{
    QString encoded;
    if (table)
        encoded.append(QChar(kTablePrefix));
    for (qsizetype i = 0; i < name.size(); ++i) {
        const int first = toSix(name[i].unicode());
        if (first < 0) {
            encoded.append(name[i]);
            continue;
        }
        const int second = i + 1 < name.size() ? toSix(name[i + 1].unicode()) : -1;
        if (second < 0) {
            encoded.append(QChar(char16_t(kSingleBase + first)));
        } else {
            encoded.append(QChar(char16_t(kPairBase + first + (second << 6))));
            ++i;
        }
    }
    return encoded.toUtf8();
}

QString tableName(const QByteArray &encoded)
{
    const QString text = QString::fromUtf8(encoded);
    // Without the table prefix the result is a null string, which readStream uses to show the raw
    // name instead.
    if (text.isEmpty() || text[0].unicode() != kTablePrefix)
        return QString();
    QString name;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A pair code is split back in packing order: its low six bits come first, then the next
        // six.
        if (c >= kPairBase && c < kSingleBase) {
            name.append(QChar(fromSix(c - kPairBase)));
            name.append(QChar(fromSix((c - kPairBase) >> 6)));
        } else if (c >= kSingleBase && c < kTablePrefix) {
            name.append(QChar(fromSix(c - kSingleBase)));
        } else {
            name.append(text[i]);
        }
    }
    return name;
}

GRef<GsfInfile> open(const QString &path, QString *error)
{
    GErrorHolder failure;
    GRef<GsfInput> input =
        GRef<GsfInput>::take(gsf_input_stdio_new(QFile::encodeName(path).constData(), failure.out()));
    GRef<GsfInfile> storage;
    // The same error holder serves both calls, so the message comes from whichever step failed.
    if (input)
        storage = GRef<GsfInfile>::take(gsf_infile_msole_new(input.get(), failure.out()));
    if (!storage)
        *error =
            MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "%1 is not a compound file: %2"), {path, failure.message()});
    return storage;
}

GRef<GsfInfile> storage(GsfInfile *parent, const QByteArray &name)
{
    GRef<GsfInput> child = GRef<GsfInput>::take(gsf_infile_child_by_name(parent, name.constData()));
    if (!child || !GSF_IS_INFILE(child.get()) || gsf_infile_num_children(GSF_INFILE(child.get())) < 0)
        return {};
    return GRef<GsfInfile>::share(GSF_INFILE(child.get()));
}

bool readStream(GsfInfile *parent, const QByteArray &name, qint64 limit, QByteArray *data, QString *error,
                bool *missing)
{
    if (missing)
        *missing = false;
    GRef<GsfInput> child = GRef<GsfInput>::take(gsf_infile_child_by_name(parent, name.constData()));
    const QString shown = tableName(name).isNull() ? QString::fromUtf8(name) : tableName(name);
    if (!child) {
        if (missing)
            *missing = true;
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The stream %1 is missing."), {shown});
        return false;
    }
    if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "%1 is a storage, not a stream."), {shown});
        return false;
    }
    const gsf_off_t size = gsf_input_size(child.get());
    // A negative size, meaning the size is unknown, is refused, and the limit is checked before
    // the buffer is resized, so a damaged size never causes a large allocation.
    if (size < 0 || size > limit) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The stream %1 is larger than %2 bytes."),
                               {shown, QString::number(limit)});
        return false;
    }
    data->resize(qsizetype(size));
    // An empty stream skips the read. After a failed read, data keeps the new size with unread
    // contents.
    if (size > 0 && !gsf_input_read(child.get(), size_t(size), reinterpret_cast<guint8 *>(data->data()))) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The stream %1 cannot be read."), {shown});
        return false;
    }
    return true;
}

bool copyChildren(GsfInfile *from, GsfOutfile *to, const QSet<QByteArray> &skip, QString *error)
{
    return copyLevel(from, to, skip, 0, error);
}

} // namespace MsiStorage

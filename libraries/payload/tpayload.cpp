/*
 * Wraps one handle of the payload library, created from a magic text by the constructor and
 * released by the destructor. Calls that can fail go through run, which clears the thread's
 * pending message, stores the result code and keeps the failure text in fLastError. Unpack and
 * clean share a remembered root that a later call may omit. File and group listings decode raw
 * records from the handle's maps at fixed offsets. Custom data blocks come from the guarded
 * allocator and pass to the library.
 */
#include "payload/tpayload.h"

#include <climits>
#include <cstring>
#include <utility>

#include "payload/hashmap.h"
#include "payload/memmanage.h"

namespace {

// Assembles the field byte by byte as little-endian, so neither alignment nor host byte order
// matters: bytes 10 27 00 00 give 0x2710, which is 10000.
uint32_t fieldU32(const unsigned char *record, size_t offset)
{
    const unsigned char *p = record + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A text field of a record, read up to its first zero byte and never past the field.
TStr fieldText(const unsigned char *record, size_t offset, uint32_t width)
{
    const char *field = reinterpret_cast<const char *>(record) + offset;
    return TStr(field, static_cast<long>(strnlen(field, width)), STR_UTF8);
}

// Counts above INT_MAX are clamped rather than wrapped: 0x80000000 becomes INT_MAX instead of a
// negative number.
int toInt(uint32_t count)
{
    return count > uint32_t(INT_MAX) ? INT_MAX : int(count);
}

// Calls visit with each record of a map, in the map's order.
template<typename Visit> void forEachRecord(hashmap *map, Visit visit)
{
    if (!map)
        return;
    hashmapiter *it = hashmap_begin(map);
    if (!it)
        return;
    // The iterator starts on the first record unless the map is empty, and hashmapiter_next
    // reports whether another follows; null records are skipped.
    for (bool more = !hashmapiter_is_end(it); more; more = hashmapiter_next(it))
        if (auto *record = static_cast<const unsigned char *>(hashmapiter_dereference(it)))
            visit(record);
    hashmapiter_uninit(it);
}

} // namespace

TPayload::TPayload(const TStr &magic) : fPayload(payload_init(magic.handle())), fLastResult(0) {}

TPayload::~TPayload()
{
    payload_uninit(fPayload);
}

// Clearing the message here means a success never carries an earlier failure's text; run fills it
// in again only after a failure.
bool TPayload::store(uint32_t result)
{
    fLastResult = result;
    fLastError.clear();
    return result == PAYLOAD_OK;
}

// The library keeps the message of a failure per thread, on the thread that called it (an unpack
// reports its copies' failures there too): forgotten before the call, so that an earlier call's
// message is never taken for this one's, and taken right after it into this object.
template<typename Call> bool TPayload::run(Call call)
{
    // A null buffer with size 0 discards the message without copying it.
    payload_take_last_error(nullptr, 0);
    const bool succeeded = store(call());
    if (!succeeded) {
        char text[1024];
        payload_take_last_error(text, sizeof text);
        fLastError = QString::fromUtf8(text).trimmed();
    }
    return succeeded;
}

bool TPayload::addFile(const TStr &name, const TStr &source, const TStr &group, uint32_t flags)
{
    return run([&] { return payload_add_file(fPayload, name.handle(), source.handle(), group.handle(), flags); });
}

bool TPayload::addGroup(const TStr &name, const TStr &path, const TStr &parent, int mode, uint32_t flags)
{
    return run([&] { return payload_add_group(fPayload, name.handle(), path.handle(), parent.handle(), mode, flags); });
}

// The setters bypass run, so the last result and message stay as the previous call left them.
void TPayload::setCommand(const TStr &group, const TStr &command)
{
    payload_set_command(fPayload, group.handle(), command.handle());
}

void TPayload::setSearchPath(const TStr &searchPath)
{
    payload_set_search_path(fPayload, searchPath.handle());
}

void TPayload::setStubFile(const TStr &stubFile)
{
    payload_set_stub_file(fPayload, stubFile.handle());
}

bool TPayload::package(const TStr &output)
{
    return run([&] { return payload_package(fPayload, output.handle()); });
}

bool TPayload::load(const TStr &path)
{
    return run([&] { return payload_load(fPayload, path.handle()); });
}

bool TPayload::loadHandle(FILE *stream)
{
    return run([&] { return payload_load_handle(fPayload, stream); });
}

bool TPayload::loaded() const
{
    return payload_loaded(fPayload) != 0;
}

void TPayload::takeRoot(const TStr &root)
{
    // Only TStr() itself means "no root given": TStr("") still replaces the remembered root.
    if (root != TStr::null())
        fRoot = root;
}

bool TPayload::unpack(const TStr &name, const TStr &root)
{
    takeRoot(root);
    // The lambda reads fRoot after takeRoot has run, so passing TStr() reuses the root that an
    // earlier unpack, unpackHandle or clean gave.
    return run([&] { return payload_unpack(fPayload, name.handle(), fRoot.handle()); });
}

void TPayload::setUnpackWatch(std::function<bool(uint64_t bytes)> watch)
{
    fUnpackWatch = std::move(watch);
    if (!fUnpackWatch) {
        payload_set_unpack_watch(fPayload, nullptr, nullptr);
        return;
    }
    // The lambda captures nothing, so it converts to a plain function pointer; this is the context
    // pointer, through which the stored std::function is called on every report.
    payload_set_unpack_watch(
        fPayload, [](void *self, uint64_t bytes) { return static_cast<TPayload *>(self)->fUnpackWatch(bytes) ? 1 : 0; },
        this);
}

bool TPayload::unpackHandle(const TStr &name, const TStr &root, FILE *package)
{
    takeRoot(root);
    return run([&] { return payload_unpack_handle(fPayload, name.handle(), fRoot.handle(), package); });
}

bool TPayload::clean(const TStr &name, const TStr &root)
{
    takeRoot(root);
    return run([&] { return payload_clean(fPayload, name.handle(), fRoot.handle()); });
}

int TPayload::fileCount() const
{
    return toInt(payload_file_count(fPayload));
}

int TPayload::groupCount() const
{
    return toInt(payload_group_count(fPayload));
}

int TPayload::groupFileCount(const TStr &group) const
{
    return toInt(payload_group_file_count(fPayload, group.handle()));
}

qint64 TPayload::size(const TStr &name, long divisor) const
{
    // A divisor that is not positive or does not fit int32_t gives 0 without calling the library.
    if (divisor <= 0 || divisor > INT32_MAX)
        return 0;
    return payload_size(fPayload, name.handle(), static_cast<int32_t>(divisor));
}

void TPayload::forEachFile(const std::function<void(const File &)> &visit) const
{
    // A null handle yields a null map, so forEachRecord visits nothing.
    forEachRecord(fPayload ? fPayload->files : nullptr, [&visit](const unsigned char *record) {
        File file;
        file.name = fieldText(record, PAYLOAD_FILE_NAME, PAYLOAD_NAME_WIDTH);
        file.group = fieldText(record, PAYLOAD_FILE_GROUP, PAYLOAD_NAME_WIDTH);
        file.source = fieldText(record, PAYLOAD_FILE_SOURCE, PAYLOAD_PATH_WIDTH);
        file.size = fieldU32(record, PAYLOAD_FILE_DATA_SIZE);
        visit(file);
    });
}

void TPayload::forEachGroup(const std::function<void(const Group &)> &visit) const
{
    forEachRecord(fPayload ? fPayload->groups : nullptr, [&visit](const unsigned char *record) {
        Group group;
        group.name = fieldText(record, PAYLOAD_GROUP_NAME, PAYLOAD_NAME_WIDTH);
        group.path = fieldText(record, PAYLOAD_GROUP_PATH, PAYLOAD_PATH_WIDTH);
        group.parent = fieldText(record, PAYLOAD_GROUP_PARENT, PAYLOAD_NAME_WIDTH);
        // The record's file count is clamped to int like the other counts, while the size stays a
        // raw 32-bit value.
        group.fileCount = toInt(fieldU32(record, PAYLOAD_GROUP_FILE_COUNT));
        group.size = fieldU32(record, PAYLOAD_GROUP_TOTAL_SIZE);
        visit(group);
    });
}

QList<TPayload::File> TPayload::files() const
{
    QList<File> result;
    forEachFile([&result](const File &file) { result.append(file); });
    return result;
}

QList<TPayload::Group> TPayload::groups() const
{
    QList<Group> result;
    forEachGroup([&result](const Group &group) { result.append(group); });
    return result;
}

bool TPayload::SetCustomData(void *data, long size)
{
    // The block is freed on rejection, so the caller gives up ownership in every case, whether the
    // result is true or false.
    if (!fPayload || size < 0 || size > INT32_MAX) {
        memory_free(data);
        return false;
    }
    payload_set_custom_data(fPayload, data, static_cast<int32_t>(size));
    return true;
}

bool TPayload::SetCustomData(const TStr &text, int minimumSize)
{
    char *ascii = text.cstr_alloc();
    const size_t length = ascii ? strlen(ascii) : 0;
    // Size is the larger of the text length and minimumSize, with a negative minimum counting as
    // 0: "abc" with minimumSize 8 gives an 8-byte block holding abc and five zero bytes.
    const size_t size = length > size_t(minimumSize > 0 ? minimumSize : 0) ? length : size_t(minimumSize);
    // With both the text and the minimum empty, any existing custom data is freed and the call
    // counts as a success.
    if (size == 0) {
        memory_free(ascii);
        FreeCustomData();
        return true;
    }
    // Sizes beyond INT32_MAX are never allocated, and the call then returns false.
    void *block = size <= INT32_MAX ? memory_allocate(static_cast<uint32_t>(size)) : nullptr;
    if (block && length)
        memcpy(block, ascii, length); // the block came zero-filled
    memory_free(ascii);
    // The block passes to the other overload, which takes it over even when it fails.
    return block && SetCustomData(block, static_cast<long>(size));
}

void TPayload::FreeCustomData()
{
    payload_free_custom_data(fPayload);
}

// A null size pointer is allowed; only the library's count is dropped then.
void TPayload::customData(void **data, long *size) const
{
    int32_t count = 0;
    payload_custom_data(fPayload, data, &count);
    if (size)
        *size = count;
}

TStr TPayload::customDataString() const
{
    void *data = nullptr;
    int32_t size = 0;
    payload_custom_data(fPayload, &data, &size);
    if (!data || size <= 0)
        return TStr();
    // The area need not hold a terminator (a text as long as the area fills it).
    const char *text = static_cast<const char *>(data);
    const size_t length = strnlen(text, static_cast<size_t>(size));
    return TStr(text, static_cast<long>(length), STR_ASCII);
}

// The library's code is returned directly, not through run, so fLastResult and fLastError keep
// their earlier values.
uint32_t TPayload::updateCustomData(const TStr &path)
{
    return payload_update_custom_data(fPayload, path.handle());
}

uint32_t TPayload::updateCustomDataHandle(FILE *stream)
{
    return payload_update_custom_data_handle(fPayload, stream);
}

// TPayload: one payload record as a C++ object. It turns the library's numeric results into bool
// results (true for 0) and keeps the number for lastResult() and the library's message for
// lastError(), and it remembers the root directory last given to unpack, unpackHandle or clean, so
// that a later call without a root works below the same directory.
#ifndef PAYLOAD_TPAYLOAD_H
#define PAYLOAD_TPAYLOAD_H

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>

#include "payload/payload.h"
#include "payload/payload_export.h"
#include "payload/tstr.h"

class PAYLOAD_API TPayload
{
public:
    // A file of the payload as its directory describes it.
    struct File
    {
        TStr name;
        TStr group;
        TStr source; // the path below the group's directory
        qint64 size = 0;
    };
    // A group of the payload as its directory describes it.
    struct Group
    {
        TStr name;
        TStr path;   // below the parent group's directory
        TStr parent; // empty text when the group has no parent
        int fileCount = 0;
        qint64 size = 0;
    };

    explicit TPayload(const TStr &magic = TStr("pAyLodE"));
    virtual ~TPayload();
    TPayload(const TPayload &) = delete;
    TPayload &operator=(const TPayload &) = delete;

    // Building a payload. An empty source means the name; an empty group means "default".
    bool addFile(const TStr &name, const TStr &source, const TStr &group, uint32_t flags = 0);
    bool addGroup(const TStr &name, const TStr &path, const TStr &parent, int mode = 0, uint32_t flags = 0);
    void setCommand(const TStr &group, const TStr &command);
    // Directories separated by ";" in which the stub file and the files are looked up.
    void setSearchPath(const TStr &searchPath);
    void setStubFile(const TStr &stubFile);
    bool package(const TStr &output);

    // Reading a payload from the end of a file. Give a path built from a QString or UTF-8 text: a
    // TStr made from 8-bit text has "?" in place of every character above 127.
    bool load(const TStr &path);
    // Reads from an open stream; no path is recorded, so unpack from it with unpackHandle.
    bool loadHandle(FILE *stream);
    bool loaded() const;

    // Unpacking a file, a group or (empty name) everything below a root. A root that differs from
    // TStr() - any root made from a text, the empty text included - becomes the remembered root
    // first; the call then works below the remembered root, where an empty root means the temporary
    // directory. clean removes only what this object's unpacking created.
    bool unpack(const TStr &name, const TStr &root = TStr());
    bool unpackHandle(const TStr &name, const TStr &root, FILE *package);
    // A watch on later unpacks (payload_set_unpack_watch): called with the bytes written since its
    // last call, from the unpacking thread and the copy threads, several at once; true stops the
    // unpack, which then fails with lastResult() PAYLOAD_CANCELLED. An empty function watches
    // nothing. Set it while no unpack of this object runs.
    void setUnpackWatch(std::function<bool(uint64_t bytes)> watch);
    bool clean(const TStr &name, const TStr &root = TStr());

    int fileCount() const;
    int groupCount() const;
    int groupFileCount(const TStr &group) const;
    // The size of a file, a group or (empty name) all data, divided by the divisor; 0 before loading
    // and for a divisor that is not positive or does not fit 32 bits. Leaves lastResult alone.
    qint64 size(const TStr &name, long divisor = 1) const;
    // The files and groups in the order in which the payload keeps them.
    QList<File> files() const;
    QList<Group> groups() const;
    // The same one at a time, without a list of them all: for payloads of many files.
    void forEachFile(const std::function<void(const File &)> &visit) const;
    void forEachGroup(const std::function<void(const Group &)> &visit) const;

    // The result of the last member that stores one (0 at first).
    uint32_t lastResult() const { return fLastResult; }
    // Why that member failed, as the library reported it during the call (without the message's
    // line break); empty after a success and after a failure that the library does not report
    // (1001, 1004, 1005, 1007: lastResult tells them apart). Kept by this object, so it may be read
    // on any thread once the member returned, and another object's failures never change it.
    QString lastError() const { return fLastError; }

    // Takes ownership of a block from memory_allocate of size bytes as the custom data. A negative
    // size or one above 2 GiB is refused: the block is released and the custom data stays.
    bool SetCustomData(void *data, long size);
    // A zero-filled block of the larger of the text's 8-bit length and the minimum size, holding the
    // text's 8-bit form, as the custom data. False when the block cannot be made.
    bool SetCustomData(const TStr &text, int minimumSize);
    void FreeCustomData();
    void customData(void **data, long *size) const;
    // The custom data taken as zero-terminated 8-bit text, never read past its size; TStr() when
    // there is none.
    TStr customDataString() const;
    // Rewrite the custom data area of an existing payload file in place; the library's result.
    uint32_t updateCustomData(const TStr &path);
    uint32_t updateCustomDataHandle(FILE *stream);

private:
    // Runs one library call that reports its failures, and keeps its result and reason.
    template<typename Call> bool run(Call call);
    bool store(uint32_t result);
    void takeRoot(const TStr &root);

    payload *fPayload;
    uint32_t fLastResult;
    QString fLastError;
    TStr fRoot;
    std::function<bool(uint64_t)> fUnpackWatch;
};

#endif

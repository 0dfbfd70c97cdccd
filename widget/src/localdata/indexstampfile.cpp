/*
 * Saves and restores the known FileStamp of every indexed file in a binary side file, keyed by
 * workgroup name and by the file's slash-joined path below the workgroup folder. collect() gathers
 * the stamps from a LocalIndex, and write() encodes them with Writer and stores them through
 * IndexSaveFile. read() checks the magic text, the hash and the index file's current size and
 * stamp before decoding with Reader, and apply() copies the result back onto the index. write()
 * must run after the index file itself is saved, because the id it records is taken from that file
 * as it is on disk at that moment.
 */
#include "indexstampfile.h"

#include "indexentry.h"
#include "indexsavefile.h"
#include "log/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>
#include <functional>

#include <sys/stat.h>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Layout, little-endian: the magic text; the index file's size, modified and changed nanoseconds and
// inode; the number of workgroups; for each its name (u32 length, bytes), its number of files (u64)
// and each file's path below the workgroup folder (u32 length, bytes) with its stamp; then an FNV-1a
// hash of everything before it.
constexpr char kMagic[] = "TRAVEX INDEX STAMPS 1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;

// Each byte is xor-ed into the hash and then multiplied by the prime, which is the FNV-1a order;
// the starting value and the prime are the usual 64-bit ones.
quint64 fnv1a(const char* data, size_t size)
{
    quint64 hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= quint8(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

struct IndexFileId
{
    // size stays -1 until idOf() fills it, a value that no regular file has.
    qint64 size = -1;
    FileStamp stamp;
    bool operator==(const IndexFileId& other) const { return size == other.size && stamp == other.stamp; }
};

// Only a regular file has an id: a missing path or a folder gives false, which makes write()
// remove the stamp file and read() refuse it.
bool idOf(const QString& indexPath, IndexFileId& id)
{
    struct stat st {};
    if (::stat(QFile::encodeName(indexPath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id = {qint64(st.st_size), FileStamp::of(st)};
    return true;
}

class Writer
{
public:
    void bytes(const char* data, size_t size) { m_out.append(data, size); }
    // Numbers are stored little-endian whatever the host's byte order, so a file reads back the
    // same on any host.
    template <typename T>
    void number(T value)
    {
        const T little = qToLittleEndian(value);
        bytes(reinterpret_cast<const char*>(&little), sizeof little);
    }
    // A text is its byte length as u32, followed by the bytes with no terminator; "a/b" takes 4 +
    // 3 = 7 bytes.
    void text(const std::string& value)
    {
        number(quint32(value.size()));
        bytes(value.data(), value.size());
    }
    // Same field order as Reader::stamp and as the layout: modified nanoseconds, changed
    // nanoseconds, inode.
    void stamp(const FileStamp& value)
    {
        number(value.modifiedNs);
        number(value.changedNs);
        number(value.inode);
    }
    std::string& out() { return m_out; }

private:
    std::string m_out;
};

class Reader
{
public:
    Reader(const char* data, size_t size)
        : m_p(data)
        , m_end(data + size)
    {
    }
    // Checks what is left before taking anything, so a truncated file or an oversized length field
    // makes the call fail instead of reading past the end; the position is left unchanged on
    // failure.
    bool bytes(size_t size, const char*& out)
    {
        if (size_t(m_end - m_p) < size)
            return false;
        out = m_p;
        m_p += size;
        return true;
    }
    template <typename T>
    bool number(T& value)
    {
        const char* at = nullptr;
        if (!bytes(sizeof value, at))
            return false;
        std::memcpy(&value, at, sizeof value);
        value = qFromLittleEndian(value);
        return true;
    }
    // The view points into the buffer the Reader was made over, so it is valid only while that
    // buffer lives.
    bool text(std::string_view& value)
    {
        quint32 size = 0;
        const char* at = nullptr;
        if (!number(size) || !bytes(size, at))
            return false;
        value = std::string_view(at, size);
        return true;
    }
    bool stamp(FileStamp& value) { return number(value.modifiedNs) && number(value.changedNs) && number(value.inode); }
    size_t left() const { return size_t(m_end - m_p); }

private:
    const char* m_p;
    const char* m_end;
};

// The entries below a node, each file's path below the workgroup folder.
void walkFiles(const IndexEntries& entries, std::string& path,
               const std::function<void(const std::string& path, IndexEntry& entry)>& visit)
{
    // The path buffer is shared across the recursion: each name is appended after the parent's
    // prefix, and the buffer is cut back to that prefix at the end. A folder "a" holding "b.txt"
    // visits "a/b.txt", and the caller gets its path back unchanged.
    const size_t prefix = path.size();
    for (const auto& entry : entries) {
        path.resize(prefix);
        if (prefix > 0)
            path += '/';
        path += entry->name();
        // A node with children is descended whatever its IsDir says; a folder without children is
        // skipped, so only files reach visit.
        if (const IndexEntries* inner = entry->children())
            walkFiles(*inner, path, visit);
        else if (!entry->isDir())
            visit(path, *entry);
    }
    path.resize(prefix);
}

}  // namespace

QString IndexStampFile::pathFor(const QString& indexPath)
{
    const QFileInfo info(indexPath);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".stamps");
}

IndexStampFile::Groups IndexStampFile::collect(const LocalIndex& index)
{
    Groups groups;
    const IndexEntries* data = index.data();
    if (!data)
        return groups;
    for (const auto& group : *data) {
        // Every workgroup gets an entry in the result, even one with no stamped files.
        IndexStamps& stamps = groups[QString::fromStdString(group->name())];
        if (const IndexEntries* children = group->children()) {
            std::string path;
            walkFiles(*children, path, [&](const std::string& file, IndexEntry& entry) {
                // Files whose stamp is not known are left out, so a later apply() gives them none.
                if (entry.stamp().known())
                    stamps.add(file, {0, 0, entry.stamp()});
            });
        }
    }
    return groups;
}

bool IndexStampFile::write(const QString& indexPath, const Groups& groups)
{
    const QString path = pathFor(indexPath);
    // The id is taken before encoding, so it describes the index file as it stands when the stamps
    // are saved.
    IndexFileId id;
    if (!idOf(indexPath, id)) {
        QFile::remove(path);
        return false;
    }
    Writer out;
    out.bytes(kMagic, kMagicSize);
    out.number(id.size);
    out.stamp(id.stamp);
    out.number(quint32(groups.size()));
    for (const auto& group : groups) {
        out.text(group.first.toStdString());
        const IndexStamps& stamps = group.second;
        out.number(quint64(stamps.size()));
        for (size_t i = 0; i < stamps.size(); ++i) {
            out.text(std::string(stamps.path(i)));
            out.stamp(stamps.stamp(i).file);
        }
    }
    // The hash covers the magic text and the body but not itself; read() checks it over every byte
    // except the last eight.
    out.number(fnv1a(out.out().data(), out.out().size()));

    IndexSaveFile file(path);
    const std::string& bytes = out.out();
    if (!file.open() || file.device().write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !file.commit()) {
        file.cancel();
        travexLog()->Error("save: cannot save the index stamps " + path.toStdString() + ": " +
                           file.errorString().toStdString());
        QFile::remove(path);  // the one there is for an index file that may be replaced
        return false;
    }
    return true;
}

bool IndexStampFile::read(const QString& indexPath, Groups& out)
{
    out.clear();
    const QString path = pathFor(indexPath);
    QFile file(path);
    if (!file.exists())
        return false;
    auto refuse = [&](const std::string& why) {
        travexLog()->Error("load: index stamps not used, every file is read again: " + path.toStdString() + ": " +
                           why);
        out.clear();
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return refuse(file.errorString().toStdString());
    // There must be at least the magic text and the trailing hash; anything shorter, or starting
    // with other bytes, is not this format.
    if (size_t(bytes.size()) < kMagicSize + sizeof(quint64) ||
        std::memcmp(bytes.constData(), kMagic, kMagicSize) != 0)
        return refuse("not a stamp file");
    const size_t body = size_t(bytes.size()) - sizeof(quint64);
    quint64 hash = 0;
    std::memcpy(&hash, bytes.constData() + body, sizeof hash);
    if (qFromLittleEndian(hash) != fnv1a(bytes.constData(), body))
        return refuse("damaged");
    // The reader gets only the bytes between the magic text and the hash, so no length field can
    // reach into the hash.
    Reader in(bytes.constData() + kMagicSize, body - kMagicSize);
    IndexFileId written;
    quint32 groupCount = 0;
    if (!in.number(written.size) || !in.stamp(written.stamp) || !in.number(groupCount))
        return refuse("damaged");
    IndexFileId now;
    // Size, modified and changed nanoseconds and inode must all match; an index file rewritten,
    // touched or replaced since write() leaves these stamps vouching for nothing.
    if (!idOf(indexPath, now) || !(now == written))
        return refuse("written for another version of the index file");
    for (quint32 g = 0; g < groupCount; ++g) {
        std::string_view name;
        quint64 count = 0;
        if (!in.text(name) || !in.number(count))
            return refuse("damaged");
        IndexStamps& stamps = out[QString::fromUtf8(name.data(), int(name.size()))];
        for (quint64 i = 0; i < count; ++i) {
            std::string_view file;
            FileStamp stamp;
            if (!in.text(file) || !in.stamp(stamp))
                return refuse("damaged");
            stamps.insert(file, {0, 0, stamp});
        }
    }
    // Bytes left after the last declared group mean the counts and the content disagree.
    if (in.left() != 0)
        return refuse("damaged");
    return true;
}

void IndexStampFile::apply(const Groups& groups, LocalIndex& index)
{
    IndexEntries* data = index.data();
    if (!data)
        return;
    // A workgroup missing from groups uses this empty set, so all of its files have their stamps
    // cleared rather than kept.
    const IndexStamps none;
    for (const auto& group : *data) {
        const auto found = groups.find(QString::fromStdString(group->name()));
        const IndexStamps& stamps = found == groups.end() ? none : found->second;
        if (IndexEntries* children = group->children()) {
            std::string path;
            walkFiles(*children, path, [&](const std::string& file, IndexEntry& entry) {
                const IndexStamps::Stamp* stamp = stamps.find(file);
                entry.setStamp(stamp ? stamp->file : FileStamp());
            });
        }
    }
}

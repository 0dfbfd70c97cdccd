// Index texts written straight from a walk of the disk (the first build and every full index text), and
// index files read back as text.
#include "qtravexlocaldatahelper.h"

#include "indexhasher.h"
#include "indexjsonwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>

#include <algorithm>
#include <limits>
#include <vector>

std::string QTravexLocalDataHelper::buildPublicText(const GroupMap& groups, StampGroups* stamps)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!writePublicText(groups, buffer, nullptr, nullptr, stamps))
        return std::string();
    return bytes.toStdString();
}

bool QTravexLocalDataHelper::writePublicText(const GroupMap& groups, QIODevice& device, LocalIndex* known,
                                             bool* restamped, StampGroups* stamps)
{
    struct Flat
    {
        std::string name;
        QString path;
        int depth;
        bool isDir;
        qint64 size;
        qint64 modifiedSecs;
        std::string checksum;
        FileStamp stamp;
        IndexEntry* known;  // the file as `known` holds it, when its checksum was read again
    };
    std::string text;
    IndexJsonWriter writer(text);
    // The text goes out in pieces: a whole large index would cost its size again in memory.
    auto flush = [&](size_t above) {
        if (text.size() <= above)
            return true;
        const bool ok = device.write(text.data(), qint64(text.size())) == qint64(text.size());
        text.clear();
        return ok;
    };
    constexpr size_t kPiece = 1 << 20;
    writer.begin(IndexKey::Data);
    const IndexTimeZone zone;
    const qint64 since = FileStamp::nowNs();
    IndexEntries* knownGroups = known ? known->data() : nullptr;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        const QString folder = it.value() + it.key() + QLatin1Char('/');
        watch(folder);
        std::vector<Flat> entries;
        // The entries `known` holds for each folder open in the walk, by depth (nullptr: none).
        IndexEntry* knownGroup = knownGroups ? knownGroups->find(it.key().toStdString()) : nullptr;
        std::vector<IndexEntries*> levels{knownGroup ? knownGroup->children() : nullptr};
        IndexStamps* groupStamps = stamps ? &((*stamps)[it.key()] = IndexStamps()) : nullptr;
        IndexHasher hasher(m_stop, &m_hashed);
        walk(folder, true, [&](const DiskEntry& entry, const QString& relative) {
            const int depth = int(relative.count(QLatin1Char('/')));
            entries.push_back({entry.name.toStdString(), entry.path, depth, entry.isDir, entry.size,
                               entry.modifiedSecs, std::string(), entry.stamp, nullptr});
            Flat& flat = entries.back();
            levels.resize(size_t(depth) + 1);
            IndexEntries* level = levels.back();
            IndexEntry* node = level ? level->find(flat.name) : nullptr;
            if (flat.isDir) {
                levels.push_back(node && node->isDir() ? node->children() : nullptr);
                return true;
            }
            if (groupStamps) {
                const FileStamp stamp = settled(flat.stamp, since);
                if (stamp.known())
                    groupStamps->insert(relative.toStdString(), {0, 0, stamp});
            }
            // The stamp, not the published second, says whether the file is still the one hashed.
            qint64 size = -1;
            if (node && !node->isDir() && node->sizeValue(size) && size == flat.size) {
                if (node->stamp().vouchesFor(flat.stamp))
                    flat.checksum = node->field(IndexKey::Checksum);
                else
                    flat.known = node;
            }
            return true;
        });
        // The entries are in place now: the hasher keeps pointers to their checksums.
        for (Flat& entry : entries)
            if (!entry.isDir && entry.checksum.empty())
                hasher.add(&entry.checksum, entry.path);
        hasher.run();
        if (stopRequested())
            return false;
        // A file read again that is what the index says it is: its stamp now vouches for it, so the next
        // text reuses its checksum. One that is not is left for the change that reports it.
        for (const Flat& entry : entries) {
            if (!entry.known || entry.checksum != entry.known->field(IndexKey::Checksum) ||
                entry.known->field(IndexKey::ModifiedTime) != zone.text(entry.modifiedSecs).toStdString())
                continue;
            const FileStamp stamp = settled(entry.stamp, since);
            if (stamp.known() && stamp != entry.known->stamp()) {
                entry.known->setStamp(stamp);
                if (restamped)
                    *restamped = true;
            }
        }

        // The workgroup's own node as makeNode gives it, its entries in "childrens".
        writer.begin(QDir(folder).dirName().toStdString());
        for (const auto& field : makeNode(QFileInfo(folder)))
            if (field.first != IndexKey::Childrens)
                writer.value(field.first, field.second.data());
        writer.begin(IndexKey::Childrens);
        int open = 0;  // folders open below the workgroup
        for (const Flat& entry : entries) {
            for (; open > entry.depth; --open) {
                writer.end();  // its "childrens"
                writer.end();  // the folder
            }
            writer.begin(entry.name);
            writer.value(IndexKey::IsDir, entry.isDir ? "true" : "false");
            writer.value(IndexKey::ModifiedTime, zone.text(entry.modifiedSecs).toStdString());
            writer.value(IndexKey::RemotePath, entry.path.toStdString());
            writer.value(IndexKey::Size, std::to_string(entry.size));
            if (entry.isDir) {
                writer.begin(IndexKey::Childrens);
                ++open;
            } else {
                writer.value(IndexKey::Checksum, entry.checksum);
                writer.end();
            }
            if (!flush(kPiece))
                return false;
        }
        for (; open > 0; --open) {
            writer.end();
            writer.end();
        }
        writer.end();  // "childrens"
        writer.end();  // the workgroup
    }
    writer.end();  // "Data"
    writer.finish();
    return flush(0);
}

bool QTravexLocalDataHelper::readText(const QString& path, QString& out)
{
    // Decoded piece by piece: the bytes of a large index never sit in memory beside their text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextDecoder decoder(QTextCodec::codecForName("UTF-8"));
    QString text;
    text.reserve(int(std::min<qint64>(file.size(), std::numeric_limits<int>::max() / 2)));
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        text += decoder.toUnicode(piece.constData(), int(n));
    }
    out.swap(text);
    return true;
}

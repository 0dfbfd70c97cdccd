// A peer's full index merged into what the model holds, instead of every entry entered again: a member
// republishes its whole index after changes, and most of it is what the model already shows.
#include "qtravexfilemodel.h"

#include "filemapkeys.h"

#include <QDateTime>

using namespace FileMapKey;

namespace {

QString passKey(const QString& owner, const QString& group)
{
    return owner + QLatin1Char('\n') + group;
}

}  // namespace

void QTravexFileModel::onFullIndexBegin(QString owner, QString group)
{
    if (owner.isEmpty())
        return;
    // A pass the peer's previous index left open (it cannot end now) starts over.
    MergePass& pass = m_mergePasses[passKey(owner, group)];
    retire(pass.seen);
}

void QTravexFileModel::onFullIndexEnd(QString owner, QString group, bool complete)
{
    const QString key = passKey(owner, group);
    const auto it = m_mergePasses.find(key);
    if (it == m_mergePasses.end())
        return;
    MergePass pass = std::move(it.value());
    m_mergePasses.erase(it);
    // An index cut short by an error says nothing about what it did not reach.
    QTravexFile* folder = complete ? folderAt(dataRootPath() + group + QLatin1Char('/')) : nullptr;
    if (folder)
        startSweep(key, owner, folder, std::move(pass.seen));
    else
        retire(pass.seen);
}

QTravexFileModel::MergePass* QTravexFileModel::mergePassFor(const RemoteFileMap& map)
{
    if (m_mergePasses.isEmpty() || map.value(kIsLocal).toBool())
        return nullptr;
    const auto it = m_mergePasses.find(passKey(map.value(kOwner).toString(), map.value(kGroupName).toString()));
    return it == m_mergePasses.end() ? nullptr : &it.value();
}

bool QTravexFileModel::kindChanged(const QTravexFile* item, const RemoteFileMap& map)
{
    const QString owner = map.value(kOwner).toString();
    return item->isDir() != map.value(kIsDir).toBool() && !item->storedIsLocal() && item->owners().size() == 1 &&
           item->hasOwner(owner);
}

void QTravexFileModel::mergeInto(QTravexFile* folder, QTravexFile* item, const RemoteFileMap& map)
{
    const QString remotePath = map.value(kRemotePath).toString();
    item->setOwner(map.value(kOwner).toString(), qMakePair(map.value(kOwnerName).toString(), remotePath));
    // A file on this device is described by this device's own index.
    if (item->storedIsLocal()) {
        keepOffered(item, map);
        return;
    }
    item->setRemotePath(remotePath);
    setFileFields(folder, item, map, true);
}

void QTravexFileModel::keepOffered(QTravexFile* item, const RemoteFileMap& map)
{
    item->setOfferedVersion(versionOf(map));
}

// The sweep starts from the next turn of the event loop: the index's last maps may have used this one.
void QTravexFileModel::startSweep(const QString& key, const QString& owner, QTravexFile* folder,
                                  QSet<QTravexFile*> seen)
{
    // A newer complete index of the same peer and workgroup says all that an older one still under way would.
    for (auto it = m_sweeps.begin(); it != m_sweeps.end();) {
        if (it->key == key) {
            retire(it->seen);
            it = m_sweeps.erase(it);
        } else {
            ++it;
        }
    }
    Sweep sweep;
    sweep.key = key;
    sweep.owner = owner;
    sweep.seen = std::move(seen);
    SweepFrame frame;
    frame.folder = folder;
    sweep.frames.push_back(std::move(frame));
    m_sweeps.push_back(std::move(sweep));
    if (!m_sweepTimer.isActive())
        m_sweepTimer.start();
}

// What the peer names after its index ended stays: it offers it again.
void QTravexFileModel::keepFromSweeps(const RemoteFileMap& map, QTravexFile* item)
{
    if (m_sweeps.empty() || map.value(kIsLocal).toBool())
        return;
    const QString key = passKey(map.value(kOwner).toString(), map.value(kGroupName).toString());
    for (Sweep& sweep : m_sweeps) {
        if (sweep.key == key)
            sweep.seen.insert(item);
    }
}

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
    m_mergePasses.insert(passKey(owner, group), MergePass());
}

void QTravexFileModel::onFullIndexEnd(QString owner, QString group, bool complete)
{
    const auto it = m_mergePasses.find(passKey(owner, group));
    if (it == m_mergePasses.end())
        return;
    const MergePass pass = std::move(it.value());
    m_mergePasses.erase(it);
    // An index cut short by an error says nothing about what it did not reach.
    if (!complete)
        return;
    if (QTravexFile* folder = folderAt(dataRootPath() + group + QLatin1Char('/')))
        sweepOwner(folder, owner, pass.seen);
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
    if (item->storedIsLocal())
        return;
    item->setRemotePath(remotePath);
    setFileFields(folder, item, map, true);
}

// What the peer no longer offers loses it, as a removal from that peer would; what is left neither local
// nor offered by anyone goes.
void QTravexFileModel::sweepOwner(QTravexFile* folder, const QString& ownerId, const QSet<QTravexFile*>& seen)
{
    for (int i = folder->childCount() - 1; i >= 0; --i) {
        QTravexFile* child = folder->childAt(i);
        if (!child)
            continue;
        if (seen.contains(child)) {
            if (child->isDir())
                sweepOwner(child, ownerId, seen);
            continue;
        }
        if (child->hasOwner(ownerId)) {
            child->removeOwner(ownerId);
            if (!child->isLocal() && !child->hasOwners()) {
                removeItem(folder, child);
                continue;
            }
        }
        if (child->isDir())
            dropOwnerBelow(child, ownerId);
    }
}

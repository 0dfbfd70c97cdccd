#include "qtravexlocaldata.h"

#include "allocatorlimits.h"
#include "desktoptrash.h"
#include "helperthread.h"
#include "indexpayload.h"
#include "indexsavefile.h"
#include "indexstampfile.h"
#include "log/logger.h"
#include "qtravexfolderwatcher.h"
#include "quietdelay.h"
#include "travexsettings.h"
#include "travexutils.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <map>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

ILog* indexOutLog()
{
    return LogRegistry::GetLogger("index-out");
}

ILog* traceLog()
{
    return LogRegistry::GetLogger("TRACE");
}

QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QStringList steps(const QString& relative)
{
    return relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool hasPolishLetter(const QString& name)
{
    static const QRegularExpression letters(QStringLiteral("[żźćńółęąśŻŹĆĄŚĘŁÓŃ]"));
    return name.contains(letters);
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

}  // namespace

QTravexLocalData::QTravexLocalData(const QTravexLocalDataSettings& settings)
    : QObject(nullptr)
    , m_settings(settings)
    , m_helper(this)  // a child, so it moves to the local-data thread with its owner
    , m_publicIndexPath(settings.publicIndexPath.isEmpty() ? publicIndexPath() : settings.publicIndexPath)
    , m_watcher(new QTravexFolderWatcher(this))
    , m_timer(new QTimer(this))
    , m_changeTimer(new QTimer(this))
    , m_dataRoot(withSlash(settings.dataRoot.isEmpty() ? travexFolderPath() : settings.dataRoot))
{
    m_helper.setWatcher(m_watcher);
    m_helper.setStopCheck([] { return QThread::currentThread()->isInterruptionRequested(); });
    m_helper.setStampSettleMs(m_settings.stampSettleMs);
    connect(m_watcher, &QTravexFolderWatcher::directoryChanged, this, &QTravexLocalData::onDirectoryChanged);
    m_timer->setInterval(m_settings.publishIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &QTravexLocalData::sendActualIndex);
    m_timer->start();
    m_changeTimer->setSingleShot(true);
    connect(m_changeTimer, &QTimer::timeout, this, &QTravexLocalData::publishChanged);
}

QTravexLocalData::~QTravexLocalData()
{
    // Nothing was loaded or built: writing the empty tree would throw a good index file away. A tree
    // the file already holds is not written again.
    if (m_treeLoaded && m_publicDirty && !m_publicTree.empty())
        savePublic();
}

const IndexTree& QTravexLocalData::publicTree()
{
    ensureTree();
    m_publicView = m_publicTree.toTree();
    return m_publicView;
}

bool QTravexLocalData::savePublic()
{
    m_publicDirty = !m_helper.save(m_publicIndexPath, m_publicTree);
    if (m_publicDirty)
        return false;
    saveStamps();
    return true;
}

void QTravexLocalData::saveStamps()
{
    // Stamps vouch for the checksums of the index file they name: never for a file that lacks changes.
    if (m_treeLoaded && !m_publicDirty)
        IndexStampFile::write(m_publicIndexPath, IndexStampFile::collect(m_publicTree));
}

void QTravexLocalData::loadStamps()
{
    IndexStampFile::Groups stamps;
    IndexStampFile::read(m_publicIndexPath, stamps);
    IndexStampFile::apply(stamps, m_publicTree);
}

bool QTravexLocalData::stopRequested() const
{
    return QThread::currentThread()->isInterruptionRequested();
}

bool QTravexLocalData::pause(int ms) const
{
    const int slice = std::max(1, m_settings.pauseSliceMs);
    for (int left = ms; left > 0; left -= slice) {
        if (stopRequested())
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min(left, slice)));
    }
    return !stopRequested();
}

QTravexLocalDataHelper::GroupMap QTravexLocalData::readPublicGroups() const
{
    QTravexLocalDataHelper::GroupMap groups;
    QSettings settings;
    settings.beginGroup(kSettingsGroupPublicGroup);
    for (const QString& name : settings.childKeys()) {
        if (!QTravexLocalDataHelper::isWorkgroupName(name)) {
            travexLog()->Error("PublicGroup: workgroup name is not a single folder name, skipped: \"" +
                               name.toStdString() + "\"");
            continue;
        }
        groups.insert(name, settings.value(name).toString());
    }
    return groups;
}

void QTravexLocalData::sendActualIndex()
{
    qDebug() << "TIMER";
    if (m_idle)
        prepareAndEmit(false, 2, 3, true, true);
}

void QTravexLocalData::onBuildLocalData()
{
    process();
}

void QTravexLocalData::process()
{
    const QTravexLocalDataHelper::GroupMap groups = readPublicGroups();
    // Applied once: a later build must not delete a workgroup that was joined again.
    const QStringList toRemove = m_groupsToRemove;
    m_groupsToRemove.clear();
    std::string text;
    QString published;  // the index text for the parser
    bool done = false;
    // Read once, for the start-up check or for the index read into memory.
    IndexStampFile::Groups stamps;
    bool stampsRead = false;
    bool stampsOk = false;
    const auto readStamps = [&] {
        if (!stampsRead)
            stampsOk = IndexStampFile::read(m_publicIndexPath, stamps);
        stampsRead = true;
        return stampsOk;
    };
    // The usual start: the index file in our own form, and a walk that finds the disk as it says. No
    // tree is built and nothing is written; the tree is read when the first change needs it.
    QFile file(m_publicIndexPath);
    if (toRemove.isEmpty() && !m_publicDirty && file.open(QIODevice::ReadOnly)) {
        // The file is read and scanned beside the walk, which mostly waits for the disk, and its text is
        // decoded for the parser beside the scan. The other threads touch only these locals.
        std::map<QString, IndexFileScan::Group> scanned;
        bool scannedOk = false;
        const auto readAndScan = [&] {
            // Without stamps that vouch for its files the index file is not trusted: no need to scan it.
            if (!readStamps())
                return;
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                return;
            const auto decode = [&] { published = QString::fromUtf8(bytes); };
            std::thread decoder;
            if (!startHelperThread(decoder, decode))
                decode();  // out of threads: one after the other
            scannedOk = IndexFileScan::scan(bytes.constData(), size_t(bytes.size()), scanned);
            if (decoder.joinable())
                decoder.join();
        };
        std::thread reader;
        const bool beside = startHelperThread(reader, readAndScan);
        const QTravexLocalDataHelper::DiskStampMap disk = m_helper.readDisk(groups);
        if (beside)
            reader.join();
        else
            readAndScan();  // out of threads: after the walk
        file.close();
        const bool same = scannedOk && !stopRequested() && QTravexLocalDataHelper::sameAs(scanned, disk, stamps);
        scanned.clear();
        if (same) {
            qDebug() << "Index update";
            m_publicTree.clear();
            m_treeLoaded = false;
            done = true;
        } else {
            published = QString();
        }
    }
    file.close();
    if (stopRequested())
        return;
    if (!done) {
        text.clear();
        bool repaired = false;
        if (m_helper.load(m_publicIndexPath, m_publicTree, &repaired, &text)) {
            qDebug() << "Index update";
            m_treeLoaded = true;
            readStamps();
            IndexStampFile::apply(stamps, m_publicTree);
            IndexStampFile::Groups().swap(stamps);
            const bool removed = !toRemove.isEmpty() && removeGroups(toRemove, true);
            const bool updated = m_helper.updatePublicData(m_publicTree, groups);
            if (stopRequested()) {
                m_publicDirty = m_publicDirty || repaired || removed || updated;
                return;
            }
            // Unchanged: the file holds this index and its text goes to the parser as it is. Changed: the
            // text for the parser is read back from the file just written, as after a first build, so
            // the text never sits in memory twice.
            if (repaired || removed || updated || m_publicDirty) {
                std::string().swap(text);
                if (!savePublic() || !QTravexLocalDataHelper::readText(m_publicIndexPath, published))
                    published = m_helper.treeToJson(m_publicTree);
            } else {
                // The files hashed again for want of a stamp now have one.
                saveStamps();
                published = QString::fromStdString(text);
            }
        } else {
            qDebug() << "Index build";
            if (!buildIndexFile(groups))
                return;
            // From the file just written: the text never sits in memory twice.
            if (!QTravexLocalDataHelper::readText(m_publicIndexPath, published)) {
                ensureTree();
                published = m_helper.treeToJson(m_publicTree);
            }
        }
    }
    text = std::string();
    IndexStampFile::Groups().swap(stamps);
    emit loadLocalData(published, true);
    published = QString();
    if (m_pendingRequest)
        prepareAndEmit(false, 2, 3, true, true);
    emit buildFinished();
    m_building = false;
}

bool QTravexLocalData::buildIndexFile(const QTravexLocalDataHelper::GroupMap& groups)
{
    // Written straight as text, in pieces: a tree of a large index would cost several times the text.
    m_publicTree.clear();
    m_treeLoaded = false;
    IndexSaveFile file(m_publicIndexPath);
    QTravexLocalDataHelper::StampGroups stamps;
    if (file.open() && m_helper.writePublicText(groups, file.device(), nullptr, nullptr, &stamps) && file.commit()) {
        m_publicDirty = false;
        IndexStampFile::write(m_publicIndexPath, stamps);
        return true;
    }
    file.cancel();  // the file there before stays
    if (stopRequested())
        return false;
    travexLog()->Error("save: cannot save in json " + m_publicIndexPath.toStdString() + ": " +
                       file.errorString().toStdString());
    // Kept in memory, to be written when a later save succeeds.
    m_helper.buildPublicData(m_publicTree, groups);
    m_treeLoaded = true;
    m_publicDirty = true;
    return !stopRequested();
}

void QTravexLocalData::ensureTree()
{
    if (m_treeLoaded)
        return;
    m_treeLoaded = true;
    bool repaired = false;
    if (!m_helper.load(m_publicIndexPath, m_publicTree, &repaired)) {
        m_helper.buildPublicData(m_publicTree, readPublicGroups());
        m_publicDirty = true;
        return;
    }
    loadStamps();
    if (repaired)
        m_publicDirty = true;
}

void QTravexLocalData::prepareAndEmit(bool isUpdate, char type, char broadcast, bool getIndex, bool doEmit)
{
    const QTravexLocalDataHelper::GroupMap groups = readPublicGroups();
    indexOutLog()->Info(std::string("PREPARE AND EMIT IsUpdate: ") + yesNo(isUpdate) +
                        " type: " + std::to_string(int(type)) + " broadcast: " + std::to_string(int(broadcast)) +
                        " getIndex " + yesNo(getIndex) + " doEmit: " + yesNo(doEmit));
    // Files the index knows unchanged keep their checksums: only new and changed ones are read.
    if (!groups.isEmpty())
        ensureTree();
    bool first = true;
    bool restamped = false;
    // Files read again and found as the index has them are not read again by the next text.
    const auto keepStamps = qScopeGuard([&] {
        if (restamped)
            saveStamps();
    });
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (!first && !pause(m_settings.groupPauseMs))
            return;
        first = false;
        // Written straight as text: the tree of a large workgroup would cost several times its text.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const bool written = m_helper.writePublicText({{it.key(), it.value()}}, buffer, &m_publicTree, &restamped);
        if (stopRequested() || !written)
            return;  // an interrupted walk would publish a partial index
        indexOutLog()->Info(it.value().toStdString());
        if (!doEmit)
            continue;
        buffer.close();
        const QString text = QString::fromUtf8(bytes);
        bytes = QByteArray();
        if (publishable(text, it.key()))
            emit sendLocalData(isUpdate, type, broadcast, text, getIndex);
    }
}

int QTravexLocalData::growthPause(qint64 size) const
{
    for (size_t i = 0; i < m_settings.growthThresholds.size(); ++i)
        if (size > m_settings.growthThresholds[i])
            return m_settings.growthPausesMs[i];
    return m_settings.growthPausesMs.back();
}

bool QTravexLocalData::waitWhileGrowing(const QString& dir, const QStringList& names)
{
    // One pause covers every entry of the change; only entries that still grow take another pass.
    QStringList pending = names;
    for (int pass = m_settings.growthMaxPasses; pass > 0 && !pending.isEmpty(); --pass) {
        QVector<qint64> before;
        before.reserve(pending.size());
        qint64 largest = 0;
        for (const QString& name : pending) {
            const qint64 size = QFileInfo(dir + name).size();
            before << size;
            largest = std::max(largest, size);
        }
        if (!pause(growthPause(largest)))
            return false;
        QStringList growing;
        for (int i = 0; i < pending.size(); ++i) {
            const QFileInfo info(dir + pending[i]);
            if (info.size() != before[i]) {
                qDebug().noquote() << "(" + QString::number(pass) + ") File info in onDirectoryChanged = " +
                                          info.absoluteFilePath() + " size=" + QString::number(before[i]);
                growing << pending[i];
            }
        }
        pending = growing;
    }
    return true;
}

void QTravexLocalData::onDirectoryChanged(QString path)
{
    if (!QFileInfo::exists(path))
        return;
    m_idle = false;
    handleChange(path);
    m_idle = true;
}

void QTravexLocalData::handleChange(const QString& path)
{
    const QTravexLocalDataHelper::GroupMap groups = readPublicGroups();
    const QString changed = QDir::cleanPath(path);
    QString group;
    QString groupFolder;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        // Whole path components: a change in "Team2" is not one of "Team".
        const QString folder = QDir::cleanPath(it.value() + it.key());
        if (changed == folder || changed.startsWith(folder + QLatin1Char('/'))) {
            group = it.key();
            groupFolder = folder + QLatin1Char('/');
            break;
        }
    }
    if (group.isEmpty())
        return;

    qDebug().noquote() << "QTravexLocalData::onDirectoryChanged path: " + path;
    const QString dir = changed + QLatin1Char('/');
    const QString relInGroup = dir.mid(groupFolder.size());
    const QString relFolder = group + QLatin1Char('/') + relInGroup;

    ensureTree();
    IndexEntries* data = m_publicTree.data();
    IndexEntry* groupNode = data ? data->find(group.toStdString()) : nullptr;
    if (!groupNode) {
        qDebug().noquote() << "QTravexLocalData::onDirectoryChanged: no index node for " + relFolder;
        return;
    }
    if (relInGroup.isEmpty() && !groupNode->isDir()) {
        // The workgroup was entered while its folder was missing; it exists now.
        groupNode->assign(QTravexLocalDataHelper::entryOf(groupNode->name(), m_helper.nodeOf(QFileInfo(groupFolder))));
    }
    IndexEntries* children = QTravexLocalDataHelper::childrenNode(*groupNode, steps(relInGroup), relInGroup.isEmpty());
    if (!children) {
        // A folder the index does not know (yet): the next publication or start-up update covers it.
        qDebug().noquote() << "QTravexLocalData::onDirectoryChanged: no index node for " + relFolder;
        return;
    }

    QTravexLocalDataHelper::TimeMap disk;
    QTravexLocalDataHelper::TimeMap index;
    QTravexLocalDataHelper::SizeMap diskSizes;
    QTravexLocalDataHelper::SizeMap indexSizes;
    QTravexLocalDataHelper::StampMap diskStamps;
    QTravexLocalDataHelper::StampMap indexStamps;
    const qint64 since = FileStamp::nowNs();  // before any stat of this change
    m_helper.collectModifiedTimes(dir, dir, disk, QDirIterator::NoIteratorFlags, &diskSizes, &diskStamps);
    m_helper.modifiedTimes(QString(), *children, index, false, &indexSizes, &indexStamps);
    const QStringList changedNames =
        m_helper.compareModifiedTimes(disk, index, &diskSizes, &indexSizes, &diskStamps, &indexStamps);
    if (disk.isEmpty() && index.isEmpty() && changedNames.isEmpty())
        return;

    IndexUpdate update(group, relFolder);

    QStringList added;
    for (auto it = disk.begin(); it != disk.end(); ++it) {
        QString name = it.key();
        if (hasPolishLetter(name)) {
            QString plain = name;
            transliteratePolish(plain);
            // QFile::rename never replaces an existing file; on failure the real name is indexed.
            if (plain != name && QFile::rename(dir + name, dir + plain))
                name = plain;
            else if (plain != name)
                travexLog()->Error("OnDirectoryChange exception:  cannot rename " + (dir + name).toStdString() +
                                   " to " + plain.toStdString());
        }
        added << name;
    }
    if (!waitWhileGrowing(dir, added))
        return;  // shutting down: the start-up update picks these entries up

    // One zone for the whole change: every entry's time without a zone lookup.
    const IndexTimeZone zone;
    QSet<QString> addedSet;
    for (const QString& name : added) {
        DiskEntry entry;
        if (!QTravexLocalDataHelper::statEntry(dir + name, entry, false)) {
            qDebug().noquote() << "QTravexLocalData::onDirectoryChanged: gone before indexing: " + dir + name;
            continue;
        }
        addedSet.insert(name);
        const IndexNode node = m_helper.nodeOf(entry, zone);
        children->put(QTravexLocalDataHelper::entryOf(name.toStdString(), node))
            .setStamp(m_helper.settled(entry.stamp, since));
        update.addAdded(node, name);
        if (!entry.isDir)
            continue;
        m_helper.watch(dir + name);
        m_helper.walk(dir + name, true, [&](const DiskEntry& inner, const QString& relative) {
            const QString innerRel = name + QLatin1Char('/') + relative;  // relative to dir
            QStringList innerSteps = steps(innerRel);
            const QString innerName = innerSteps.takeLast();
            IndexEntries* parent = QTravexLocalDataHelper::childrenAt(*children, innerSteps, true);
            const IndexNode innerNode = m_helper.nodeOf(inner, zone);
            parent->put(QTravexLocalDataHelper::entryOf(innerName.toStdString(), innerNode))
                .setStamp(m_helper.settled(inner.stamp, since));
            update.addAdded(innerNode, innerName, innerSteps.join(QLatin1Char('/')) + QLatin1Char('/'));
            return true;
        });
        if (stopRequested())
            return;
    }

    for (auto it = index.begin(); it != index.end(); ++it) {
        const QString& name = it.key();
        if (addedSet.contains(name))
            continue;  // replaced in this change by a renamed entry of the same name
        update.addRemoved(name);
        if (const IndexEntry* node = children->find(name.toStdString()))
            qDebug().noquote() << "NODE " + m_helper.treeToJson(node->toTree());
        if (!children->erase(name.toStdString()))
            travexLog()->Error("Error where create new group in Json No such node (" + name.toStdString() + ")");
    }

    int restamped = 0;  // files read again only for their stamps, found as the index has them
    for (const QString& name : changedNames) {
        qDebug().noquote() << name;
        IndexEntry* node = children->find(name.toStdString());
        if (!node) {
            travexLog()->Error("Error where create new group in Json No such node (" + name.toStdString() + ")");
            continue;
        }
        DiskEntry entry;
        if (!QTravexLocalDataHelper::statEntry(dir + name, entry, false))
            continue;  // gone again: the next change reports the removal
        const QString time = zone.text(entry.modifiedSecs);
        const QString checksum = entry.isDir ? QString() : m_helper.hashFile(entry.path);
        const FileStamp stamp = m_helper.settled(entry.stamp, since);
        if (!entry.isDir && !node->isDir() && node->field(IndexKey::Size) == std::to_string(entry.size) &&
            node->field(IndexKey::ModifiedTime) == time.toStdString() &&
            node->field(IndexKey::Checksum, "\n") == checksum.toStdString()) {
            // Touched, not changed (or stamped too soon before): nothing for the other members.
            node->setStamp(stamp);
            ++restamped;
            continue;
        }
        if (node->isDir() != entry.isDir) {
            node->assign(QTravexLocalDataHelper::entryOf(node->name(), m_helper.nodeOf(entry, zone)));
        } else {
            node->setField(IndexKey::Size, std::to_string(entry.size));
            node->setField(IndexKey::ModifiedTime, time.toStdString());
            if (!entry.isDir)
                node->setField(IndexKey::Checksum, checksum.toStdString());
        }
        node->setStamp(stamp);
        update.addChanged(name, entry.isDir, entry.size, time, checksum);
    }
    if (restamped > 0 && restamped == changedNames.size() && disk.isEmpty() && index.isEmpty()) {
        saveStamps();
        return;
    }

    std::string text = update.text();
    indexOutLog()->Info("UPJSON ");
    indexOutLog()->Info(text);
    indexOutLog()->Info("UPDATE");
    indexOutLog()->Info(update.groupLevelText());
    indexOutLog()->Info(text);
    update = IndexUpdate(group, relFolder);
    const QString message = QString::fromStdString(text);
    std::string().swap(text);

    emit loadLocalData(message, false);
    if (publishable(message, group, false))
        emit sendLocalData(true, 2, 3, message, false);
    savePublic();
    m_idle = true;
    publishAfterChanges();
}

void QTravexLocalData::publishAfterChanges()
{
    // Each full text costs every peer a parse of the whole workgroup: while changes keep coming, the
    // change messages tell the peers, and the full texts wait for a pause.
    m_changeTimer->start(quietDelay(m_unpublishedSince, m_settings.changePublishQuietMs,
                                    m_settings.changePublishMaxDelayMs));
}

void QTravexLocalData::publishChanged()
{
    m_unpublishedSince.invalidate();
    prepareAndEmit(false, 2, 0, false, true);
    // The changes have paused: what their texts took goes back to the system.
    releaseFreeMemory();
}

bool QTravexLocalData::publishable(const QString& text, const QString& group, bool wholeIndex)
{
    const IndexPayload::Result result = IndexPayload::check(text, group, m_settings.maxIndexBytes);
    if (result.fits) {
        if (wholeIndex)
            m_tooLarge.remove(group);
        return true;
    }
    travexLog()->Error("QTravexLocalData: index of workgroup " + group.toStdString() + " not published: " +
                       std::to_string(result.compressedSize) + " bytes compressed, one message carries at most " +
                       std::to_string(m_settings.maxIndexBytes));
    // The user hears of it once, not at every publication, until the workgroup fits again.
    if (!m_tooLarge.contains(group)) {
        m_tooLarge.insert(group);
        emit error(result.message);
    }
    return false;
}

void QTravexLocalData::onAbort()
{
    m_abort = true;
}

void QTravexLocalData::onCreateGroupPriv(QVariantMap map)
{
    onCreateGroup(m_dataRoot, map.value(QStringLiteral("groupName")).toString(), true);
}

void QTravexLocalData::onCreateGroup(QString path, QString name, bool isPublic)
{
    if (!QTravexLocalDataHelper::isWorkgroupName(name)) {
        travexLog()->Error("Error where create new group in Json workgroup name is not a single folder name: \"" +
                           name.toStdString() + "\"");
        return;
    }
    if (isPublic)
        ensureTree();
    LocalIndex& tree = isPublic ? m_publicTree : m_privateTree;
    // A workgroup joined again may find its folder full: index what is there, not an empty folder.
    m_helper.buildTree(withSlash(path + name), tree.makeData());
    if (isPublic)
        savePublic();
    else
        m_helper.save(m_privateIndexPath, tree);
}

void QTravexLocalData::onDeleteGroup(QStringList list, bool isPublic)
{
    removeGroups(list, isPublic);
}

bool QTravexLocalData::removeGroups(const QStringList& list, bool isPublic)
{
    if (isPublic)
        ensureTree();
    LocalIndex& tree = isPublic ? m_publicTree : m_privateTree;
    for (const QString& name : list) {
        traceLog()->Trace("QTravexLocalData::onDeleteGroup: " + name.toStdString());
        if (!QTravexLocalDataHelper::isWorkgroupName(name)) {
            travexLog()->Error("Cannot remove node workgroup name is not a single folder name: \"" +
                               name.toStdString() + "\"");
            continue;
        }
        IndexEntries* data = tree.data();
        if (!data || !data->erase(name.toStdString()))
            travexLog()->Error("Cannot remove node No such node (Data/" + name.toStdString() + ")");
        removeGroupFiles(name);
    }
    if (isPublic)
        return savePublic();
    return m_helper.save(m_privateIndexPath, tree);
}

bool QTravexLocalData::removeGroupFiles(const QString& name)
{
    qDebug() << "QTravexLocalData::RemoveGroupFiles: begin";
    if (!QTravexLocalDataHelper::isWorkgroupName(name)) {
        travexLog()->Error("QTravexLocalData::removeGroupFiles: refused to remove \"" + name.toStdString() + "\"");
        return false;
    }
    const QString path = m_dataRoot + name;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    traceLog()->Trace("QTravexLocalData::removeGroupFiles: " + path.toStdString());
    if (!QTravexLocalDataHelper::isRealFolderOfRoot(m_dataRoot, name)) {
        travexLog()->Error("QTravexLocalData::removeGroupFiles: not a workgroup folder of the data root, kept: " +
                           path.toStdString());
        return false;
    }
    // An empty folder holds nothing of anyone's: it simply goes.
    if (QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) &&
        QDir(m_dataRoot).rmdir(name))
        return true;
    // Moved into the trash, its folders would still be watched there, and reported under their old paths.
    if (m_watcher) {
        for (const QString& watched : m_watcher->directories()) {
            if (watched == path || watched.startsWith(path + QLatin1Char('/')))
                m_watcher->removePath(watched);
        }
    }
    // Files that may be nowhere else are never erased: the person can take them back from the trash.
    const DesktopTrash::Result trashed = DesktopTrash::moveToTrash(path);
    if (!trashed.moved) {
        travexLog()->Error("QTravexLocalData::removeGroupFiles: " + path.toStdString() +
                           " stays where it is: " + trashed.error.toStdString());
        emit groupFilesRemoved(name, false, trashed.error);
        return false;
    }
    travexLog()->Info("QTravexLocalData::removeGroupFiles: " + path.toStdString() + " moved to the trash as " +
                      trashed.where.toStdString());
    emit groupFilesRemoved(name, true, QString());
    return true;
}

void QTravexLocalData::setGroupsToRemove(QStringList groups, bool)
{
    m_groupsToRemove = groups;
}

void QTravexLocalData::getLocalData(bool)
{
    if (m_building)
        m_pendingRequest = true;
    else
        prepareAndEmit(false, 2, 3, true, true);
}

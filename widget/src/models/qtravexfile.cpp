/*
 * Implements one item of the file tree: a file or folder with its version data, owners and
 * transfer flags, which holds and owns its children. Children are kept both in order, which gives
 * rows, and by name for lookup; every removal path goes through forgetName so the two stay
 * consistent. Setters emit change signals only on a real change. isLocal is derived, so each
 * change that can move it (the local flag, the folder flag, the owner list) compares it before and
 * after. Destroying an item reports it to its model and then deletes its whole subtree.
 */
#include "qtravexfile.h"

#include "qtravexfilemodel.h"

#include <QLocale>

namespace {

const QString kFilesType = QStringLiteral("Files");
const QString kFoldersType = QStringLiteral("Folders");

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// One decimal, truncated, and none for a whole number: 1000000 bytes read "1".
QString tenths(quint64 size, quint64 unit)
{
    // Integer division drops digits first. For 1234567 bytes with a unit of 1000000, 1234567 /
    // 100000 = 12, then 1.2, so the result is "1.2".
    return QLocale().toString(static_cast<double>(size / (unit / 10)) / 10.0, 'g', 6);
}

}  // namespace

QTravexFile::QTravexFile(QTravexFileModel* model) : m_model(model)
{
}

QTravexFile::~QTravexFile()
{
    // The model hears of the item while its path and folder flag are still readable; each child
    // reports itself in turn from its own destructor.
    if (m_model)
        m_model->itemDestroyed(this, fullPath(), m_isDir);
    // The lists are emptied before deleting, so while a child is destroyed this item no longer
    // lists it.
    const QList<QTravexFile*> children = m_children;
    m_children.clear();
    m_childrenByName.clear();
    qDeleteAll(children);
}

QString QTravexFile::modifiedTimeText() const
{
    return m_modifiedTime.toString(QStringLiteral("ddd MMM d hh:mm yyyy"));
}

QString QTravexFile::sizeText() const
{
    if (m_isDir)
        return QString();
    const QLocale locale;
    // Decimal steps with whole KB: 999 gives "999 bytes", 15300 gives "15 KB", 2500000000 gives
    // "2.5 GB". A folder shows no size.
    if (m_size < 1000ULL)
        return locale.toString(m_size) + QStringLiteral(" bytes");
    if (m_size < 1000000ULL)
        return locale.toString(m_size / 1000ULL) + QStringLiteral(" KB");
    if (m_size < 1000000000ULL)
        return tenths(m_size, 1000000ULL) + QStringLiteral(" MB");
    return tenths(m_size, 1000000000ULL) + QStringLiteral(" GB");
}

bool QTravexFile::isLocal() const
{
    // A folder reads local only while no owner is listed; a file uses its own flag.
    return m_isDir ? (m_isLocal && m_owners.isEmpty()) : m_isLocal;
}

QString QTravexFile::parentName() const
{
    return m_parent ? m_parent->name() : QString();
}

void QTravexFile::addChild(QTravexFile* child)
{
    if (!child)
        return;
    // A second child with the same name replaces the first in the name index, but both stay in the
    // ordered list.
    m_childrenByName.insert(child->name(), child);
    m_children.append(child);
}

void QTravexFile::removeChild(QTravexFile* child)
{
    if (takeChild(child))
        delete child;
}

// Unlinks without deleting, so the caller then owns the child. Returns false for null or for a
// child not listed here.
bool QTravexFile::takeChild(QTravexFile* child)
{
    const int index = m_children.indexOf(child);
    if (!child || index < 0)
        return false;
    m_children.removeAt(index);
    forgetName(child);
    return true;
}

// first through first + count - 1 must all be rows of the children list.
QList<QTravexFile*> QTravexFile::takeChildren(int first, int count)
{
    // Copied item by item: mid() of the whole list would share it, and the erase below would then copy
    // all of it.
    QList<QTravexFile*> taken;
    taken.reserve(count);
    for (int row = first; row < first + count; ++row)
        taken.append(m_children.at(row));
    m_children.erase(m_children.begin() + first, m_children.begin() + first + count);
    for (QTravexFile* child : taken)
        forgetName(child);
    return taken;
}

QList<QTravexFile*> QTravexFile::takeChildrenAt(const std::vector<int>& rows)
{
    QList<QTravexFile*> taken;
    if (rows.empty())
        return taken;
    taken.reserve(int(rows.size()));
    // One pass from the first row on: what stands before it stays where it is, the rest moves up once.
    auto next = rows.cbegin();
    int kept = rows.front();
    // Rows are matched in order, so they must be ascending and distinct. For example, children a b
    // c d e with rows 1 and 3 give up b and d; c and e move up to rows 1 and 2, leaving a c e.
    for (int row = rows.front(); row < m_children.size(); ++row) {
        QTravexFile* child = m_children.at(row);
        if (next != rows.cend() && *next == row) {
            ++next;
            taken.append(child);
            forgetName(child);
        } else {
            m_children[kept++] = child;
        }
    }
    m_children.erase(m_children.begin() + kept, m_children.end());
    return taken;
}

void QTravexFile::forgetName(QTravexFile* child)
{
    auto it = m_childrenByName.find(child->name());
    // The entry is removed only while it still points at this child, so dropping a replaced
    // duplicate keeps the newer child's entry.
    if (it != m_childrenByName.end() && it.value() == child)
        m_childrenByName.erase(it);
}

QTravexFile* QTravexFile::childAt(int index) const
{
    return index >= 0 && index < m_children.size() ? m_children.at(index) : nullptr;
}

int QTravexFile::row() const
{
    // Linear search in the parent; a root item has row -1.
    return m_parent ? m_parent->m_children.indexOf(const_cast<QTravexFile*>(this)) : -1;
}

void QTravexFile::setParentFile(QTravexFile* parent)
{
    if (m_parent == parent)
        return;
    m_parent = parent;
    // parentName is derived from the parent, so this signal fires here.
    emit parentNameChanged();
}

QString QTravexFile::fullPath() const
{
    // A root item's full path is its path alone. Otherwise the name is joined to the path with no
    // separator added, and a folder gains a trailing slash: path "docs/" and name "a" give
    // "docs/a/" for a folder.
    if (!m_parent)
        return m_path;
    return m_isDir ? m_path + m_name + QLatin1Char('/') : m_path + m_name;
}

int QTravexFile::depth() const
{
    int levels = 0;
    // Counts ancestors: a root is 0 and its children are 1.
    for (const QTravexFile* up = m_parent; up; up = up->m_parent)
        ++levels;
    return levels;
}

int QTravexFile::ownerIndex(const QString& ownerId) const
{
    for (int i = 0; i < m_owners.size(); ++i) {
        if (m_owners.at(i).id == ownerId)
            return i;
    }
    return -1;
}

QString QTravexFile::ownerName(const QString& ownerId) const
{
    const int index = ownerIndex(ownerId);
    return index >= 0 ? m_owners.at(index).name : QString();
}

void QTravexFile::addOwner(const QString& ownerId, const Owner& owner)
{
    // Empty and already listed ids are ignored. A first owner can turn a folder non-local, hence
    // the before and after check.
    if (ownerId.isEmpty() || ownerIndex(ownerId) >= 0)
        return;
    const bool before = isLocal();
    m_owners.append({ownerId, owner.first, owner.second});
    emitIsLocalIfChanged(before);
}

void QTravexFile::setOwner(const QString& ownerId, const Owner& owner)
{
    const int index = ownerIndex(ownerId);
    if (index < 0) {
        addOwner(ownerId, owner);
        return;
    }
    // Updating an existing owner leaves the owner count, and so isLocal, unchanged.
    OwnerEntry& entry = m_owners[index];
    entry.name = owner.first;
    entry.remotePath = owner.second;
}

void QTravexFile::removeOwner(const QString& ownerId)
{
    const int index = ownerIndex(ownerId);
    if (index < 0)
        return;
    const bool before = isLocal();
    m_owners.removeAt(index);
    emitIsLocalIfChanged(before);
}

QList<QPair<QString, QString>> QTravexFile::owners() const
{
    QList<QPair<QString, QString>> list;
    list.reserve(m_owners.size());
    // Returns pairs of id and remote path, while dump lists id and name.
    for (const OwnerEntry& owner : m_owners)
        list.append(qMakePair(owner.id, owner.remotePath));
    return list;
}

void QTravexFile::startDownloading()
{
    setIsDownloading(true);
}

void QTravexFile::setDownloaded()
{
    setIsLocal(true);
    setIsDownloading(false);
    setProgress(0);
    // Each ancestor's own flag is set too; a folder with owners still reads non-local.
    for (QTravexFile* up = m_parent; up; up = up->m_parent)
        up->setIsLocal(true);
}

void QTravexFile::resetDownload()
{
    setIsDownloading(false);
    setProgress(0);
}

QString QTravexFile::versionKey() const
{
    // Checksum, size and ISO modified time joined by "|", so two versions match only if all three
    // do.
    return m_checksum + QLatin1Char('|') + QString::number(m_size) + QLatin1Char('|') +
           m_modifiedTime.toString(Qt::ISODate);
}

void QTravexFile::setFileSize(quint64 size)
{
    if (m_size == size)
        return;
    m_size = size;
    emit sizeChanged(sizeText());
}

void QTravexFile::setModifiedTime(const QDateTime& time)
{
    if (m_modifiedTime == time)
        return;
    m_modifiedTime = time;
    emit modifiedTimeChanged(modifiedTimeText());
}

void QTravexFile::setVersion(const Version& version)
{
    setFileSize(version.size);
    // The checksum has no change signal; size and time emit theirs.
    m_checksum = version.checksum;
    setModifiedTime(version.modifiedTime);
}

void QTravexFile::setOfferedVersion(const Version& version)
{
    // Only one offered version is held, and a newer offer overwrites it.
    if (m_offered)
        *m_offered = version;
    else
        m_offered = std::make_unique<Version>(version);
}

void QTravexFile::showOfferedVersion()
{
    if (!m_offered)
        return;
    // Moved out first, so the offer is gone once applied and a second call does nothing.
    const std::unique_ptr<Version> offered = std::move(m_offered);
    setVersion(*offered);
}

QTravexFile::Dump QTravexFile::dump() const
{
    // A plain snapshot; isLocal is the derived value, not the raw flag.
    Dump d{m_name, m_path, m_remotePath, m_targetPath, m_completePath, m_type, m_isDir, m_isLink, isLocal(),
           m_isDownloading, m_isUploading, m_isPaused, {}};
    d.owners.reserve(m_owners.size());
    for (const OwnerEntry& owner : m_owners)
        d.owners.append({owner.id, owner.name});
    return d;
}

QString QTravexFile::Dump::text() const
{
    QString text;
    text.reserve(160 + name.size() + path.size() + remotePath.size() + targetPath.size() + completePath.size() +
                 owners.size() * 64);
    text += QStringLiteral("FILE: ") + name + QLatin1Char('\n');
    text += QStringLiteral(" - path: ") + path + QLatin1Char('\n');
    text += QStringLiteral(" - remote path: ") + remotePath + QLatin1Char('\n');
    text += QStringLiteral(" - target path: ") + targetPath + QLatin1Char('\n');
    text += QStringLiteral(" - complete path: ") + completePath + QLatin1Char('\n');
    text += QStringLiteral(" - type: ") + type + QLatin1Char('\n');
    text += QStringLiteral(" - Dir/Link/Local: %1/%2/%3\n").arg(flag(isDir), flag(isLink), flag(isLocal));
    text += QStringLiteral(" - DL/UL/Pause: %1/%2/%3/\n").arg(flag(isDownloading), flag(isUploading), flag(isPaused));
    text += QStringLiteral(" - Owners: \n");
    for (const auto& owner : owners)
        text += QStringLiteral("       - %1 | %2\n").arg(owner.first, owner.second);
    return text;
}

void QTravexFile::Dump::appendTo(QString& out, int indent) const
{
    const QString dump = text();
    for (int from = 0; from < dump.size();) {
        // Each non-empty line gets indent spaces and a newline, and blank lines are dropped: "A",
        // a blank line, then "B" with indent 2 become two lines "  A" and "  B".
        int end = dump.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            end = dump.size();
        if (end > from) {
            out.resize(out.size() + indent, QLatin1Char(' '));
            out.append(dump.constData() + from, end - from);
            out += QLatin1Char('\n');
        }
        from = end + 1;
    }
}

QString QTravexFile::toString() const
{
    return dump().text();
}

void QTravexFile::setName(QString name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged(m_name);
}

void QTravexFile::setProgress(int progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged(m_progress);
}

void QTravexFile::setIsDir(bool isDir)
{
    if (m_isDir == isDir)
        return;
    const bool before = isLocal();
    m_isDir = isDir;
    // Becoming a folder sets the type to "Folders"; turning back into a file leaves the type as it
    // is.
    if (isDir && m_type != kFoldersType) {
        m_type = kFoldersType;
        emit typeChanged(m_type);
    }
    emit isDirChanged(m_isDir);
    emitIsLocalIfChanged(before);
}

void QTravexFile::setIsLocal(bool isLocal)
{
    if (m_isLocal == isLocal)
        return;
    // The raw flag decides whether anything changed, but the signal follows the derived value, so
    // a folder with owners stays silent.
    const bool before = this->isLocal();
    m_isLocal = isLocal;
    emitIsLocalIfChanged(before);
}

void QTravexFile::emitIsLocalIfChanged(bool before)
{
    const bool now = isLocal();
    if (now != before)
        emit isLocalChanged(now);
}

void QTravexFile::setIsDownloading(bool isDownloading)
{
    if (m_isDownloading == isDownloading)
        return;
    m_isDownloading = isDownloading;
    emit isDownloadingChanged(m_isDownloading);
}

void QTravexFile::setIsUploading(bool isUploading)
{
    if (m_isUploading == isUploading)
        return;
    m_isUploading = isUploading;
    emit isUploadingChanged(m_isUploading);
}

void QTravexFile::setIsPaused(bool isPaused)
{
    if (m_isPaused == isPaused)
        return;
    m_isPaused = isPaused;
    emit isPausedChanged(m_isPaused);
}

void QTravexFile::setCanDownload(bool canDownload)
{
    if (m_canDownload == canDownload)
        return;
    m_canDownload = canDownload;
    emit canDownloadChanged(m_canDownload);
}

void QTravexFile::setPath(QString path)
{
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged(m_path);
}

void QTravexFile::setIsUp(bool isUp)
{
    if (m_isUp == isUp)
        return;
    m_isUp = isUp;
    emit isUpChanged(m_isUp);
}

void QTravexFile::setIsNewFile(bool isNewFile)
{
    if (m_isNewFile == isNewFile)
        return;
    m_isNewFile = isNewFile;
    emit isNewFileChanged(m_isNewFile);
}

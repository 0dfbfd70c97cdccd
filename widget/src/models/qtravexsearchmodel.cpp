#include "qtravexsearchmodel.h"

#include "nameorder.h"
#include "qtravexcontact.h"
#include "qtravexcontactmodel.h"
#include "qtravexfile.h"
#include "qtravexfilemodel.h"
#include "qtravexgroup.h"
#include "qtravexgroupmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlEngine>

namespace {

qint64 nowMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

}  // namespace

QTravexSearchModel::QTravexSearchModel(QTravexContactModel* contacts, QTravexGroupModel* groups,
                                       QTravexFileModel* files, QObject* system, QObject* parent)
    : QAbstractListModel(parent), m_contacts(contacts), m_groups(groups), m_files(files), m_system(system)
{
}

void QTravexSearchModel::find(QString name)
{
    const quint64 generation = ++m_generation;
    m_cancel = false;
    // The count is told once, when the pass ends: a list that shrank and grew again in between would only
    // make the drop-down flicker.
    removeAllResults();
    ++m_running;
    m_sliceStart = nowMs();
    QPointer<QTravexSearchModel> self(this);

    Step step = Step::Go;
    if (m_typeMask & (1 << Group))
        step = searchGroups(name, generation);
    if (step == Step::Go && (m_typeMask & (1 << Contact)))
        step = searchContacts(name, generation);
    if (step == Step::Go && (m_typeMask & (1 << File)))
        step = searchFiles(name, generation);

    if (!self)
        return;
    --m_running;
    // A newer find owns the rows and tells the count itself.
    if (step != Step::Superseded)
        emit resultCountChanged();
}

QTravexSearchModel::Step QTravexSearchModel::pause(quint64 generation)
{
    // Reading the clock costs about as much as matching a name: look at it every few items only.
    const bool lookAtClock = m_eventSliceMs <= 0 || (++m_tick & 31u) == 0;
    if (lookAtClock && nowMs() - m_sliceStart >= m_eventSliceMs) {
        QPointer<QTravexSearchModel> self(this);
        QCoreApplication::processEvents();
        if (!self)
            return Step::Superseded;
        m_sliceStart = nowMs();
    }
    if (generation != m_generation)
        return Step::Superseded;
    return m_cancel ? Step::Cancelled : Step::Go;
}

namespace {

// The rows as they are when the pass starts, guarded: rows that come, go or move while the events run
// neither shift the walk nor leave it holding a freed item.
template <typename T>
QList<QPointer<T>> guarded(const QList<T*>& items)
{
    QList<QPointer<T>> out;
    out.reserve(items.size());
    for (T* item : items)
        out.append(QPointer<T>(item));
    return out;
}

}  // namespace

QTravexSearchModel::Step QTravexSearchModel::searchGroups(const QString& name, quint64 generation)
{
    if (!m_groups)
        return Step::Go;
    int found = 0;
    for (const QPointer<QTravexGroup>& group : guarded(m_groups->visibleGroups())) {
        const Step step = pause(generation);
        if (step != Step::Go)
            return step;
        if (group && group->displayName().contains(name, Qt::CaseInsensitive)) {
            addResult(group.data());
            if (++found == kMaxGroups)
                break;
        }
    }
    return Step::Go;
}

QTravexSearchModel::Step QTravexSearchModel::searchContacts(const QString& name, quint64 generation)
{
    if (!m_contacts)
        return Step::Go;
    int found = 0;
    for (const QPointer<QTravexContact>& contact : guarded(m_contacts->rows())) {
        const Step step = pause(generation);
        if (step != Step::Go)
            return step;
        if (contact && contact->displayName().contains(name, Qt::CaseInsensitive)) {
            addResult(contact.data());
            if (++found == kMaxContacts)
                break;
        }
    }
    return Step::Go;
}

void QTravexSearchModel::refreshFileCache()
{
    const quint64 revision = m_files->fileRevision();
    if (m_fileCacheSource == m_files && m_fileCacheRevision == revision && m_fileCacheBuilds > 0)
        return;
    const QList<QPointer<QTravexFile>> items = m_files->fileItems();
    m_fileCache.clear();
    m_fileCache.reserve(items.size());
    for (const QPointer<QTravexFile>& item : items) {
        if (item)
            m_fileCache.append({item->name(), item});
    }
    m_fileCacheSource = m_files;
    m_fileCacheRevision = revision;
    ++m_fileCacheBuilds;
}

QTravexSearchModel::Step QTravexSearchModel::searchFiles(const QString& name, quint64 generation)
{
    if (!m_files)
        return Step::Go;
    refreshFileCache();
    // A copy: a nested find may rebuild the cache while this pass lets the events run.
    const QVector<FileEntry> entries = m_fileCache;
    int found = 0;
    for (const FileEntry& entry : entries) {
        const Step step = pause(generation);
        if (step != Step::Go)
            return step;
        if (!entry.name.contains(name, Qt::CaseInsensitive))
            continue;
        // The item may have gone, or been renamed, since the cache was made.
        QTravexFile* item = entry.item.data();
        if (item && item->name().contains(name, Qt::CaseInsensitive)) {
            addResult(item);
            if (++found == kMaxFiles)
                break;
        }
    }
    return Step::Go;
}

void QTravexSearchModel::cancelSearch()
{
    m_cancel = true;
}

void QTravexSearchModel::qmlFilterClear()
{
    m_typeMask = 7;
}

void QTravexSearchModel::qmlOnlyInContacts()
{
    m_typeMask = 1 << Contact;
}

namespace {

QString resultName(const QObject* object)
{
    const QVariant shown = object->property("displayName");
    return shown.isValid() ? shown.toString() : object->property("name").toString();
}

}  // namespace

void QTravexSearchModel::addResult(QObject* object)
{
    if (!object)
        return;
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    connect(object, &QObject::destroyed, this, &QTravexSearchModel::onResultDestroyed, Qt::UniqueConnection);
    // Groups, contacts and files stay in their blocks; inside a block, names in the order people read them.
    const QString name = resultName(object);
    int row = m_results.size();
    while (row > 0) {
        const QObject* before = m_results.at(row - 1).data();
        if (!before || before->metaObject() != object->metaObject() || !NameOrder::less(name, resultName(before)))
            break;
        --row;
    }
    beginInsertRows(QModelIndex(), row, row);
    m_results.insert(row, QPointer<QObject>(object));
    endInsertRows();
}

void QTravexSearchModel::clearResults()
{
    if (removeAllResults())
        emit resultCountChanged();
}

bool QTravexSearchModel::removeAllResults()
{
    if (m_results.isEmpty())
        return false;
    beginRemoveRows(QModelIndex(), 0, m_results.size() - 1);
    const QList<QPointer<QObject>> old = m_results;
    m_results.clear();
    endRemoveRows();
    for (const QPointer<QObject>& object : old) {
        if (object)
            disconnect(object.data(), &QObject::destroyed, this, &QTravexSearchModel::onResultDestroyed);
    }
    return true;
}

void QTravexSearchModel::onResultDestroyed(QObject* object)
{
    // Guards are cleared before destroyed() is emitted: the rows to drop are those whose guard is null.
    Q_UNUSED(object)
    bool removed = false;
    for (int row = m_results.size() - 1; row >= 0; --row) {
        if (m_results.at(row))
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_results.removeAt(row);
        endRemoveRows();
        removed = true;
    }
    // A pass under way tells the count when it ends.
    if (removed && m_running == 0)
        emit resultCountChanged();
}

QObject* QTravexSearchModel::resultAt(int row) const
{
    return row >= 0 && row < m_results.size() ? m_results.at(row).data() : nullptr;
}

int QTravexSearchModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_results.size();
}

QVariant QTravexSearchModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= m_results.size())
        return QVariant();
    return QVariant::fromValue<QObject*>(m_results.at(index.row()).data());
}

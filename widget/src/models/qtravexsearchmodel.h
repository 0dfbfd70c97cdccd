#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector>

class QTravexContactModel;
class QTravexFile;
class QTravexFileModel;
class QTravexGroupModel;

// Results of the search field: workgroups, contacts and files whose names contain the text, found on the
// GUI thread a few at a time while the event loop keeps running, so typing stays responsive.
//
// Results are guarded: an item deleted while it is listed leaves the rows. A find started while another
// runs (from the events a pass lets through) takes over: the older pass ends without touching the rows.
//
// The file pass walks a cache of (name, guarded item) pairs, laid out like a plain list of names, kept
// while the file model's set of files stays the same: typing a search costs about a plain loop over the
// names. A matching name is checked against its live item before it becomes a result.
class QTravexSearchModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultCountChanged)

public:
    enum ObjectTypes { Contact = 0, Group = 1, File = 2 };
    Q_ENUM(ObjectTypes)

    static constexpr int kMaxGroups = 10;
    static constexpr int kMaxContacts = 10;
    static constexpr int kMaxFiles = 12;
    // The event loop runs at least this often during a pass.
    static constexpr int kDefaultEventSliceMs = 5;

    QTravexSearchModel(QTravexContactModel* contacts, QTravexGroupModel* groups, QTravexFileModel* files,
                       QObject* system = nullptr, QObject* parent = nullptr);

    int resultCount() const { return rowCount(); }
    int typeMask() const { return m_typeMask; }
    void setTypeMask(int mask) { m_typeMask = mask; }
    // 0 lets the events through before every item.
    void setEventSliceMs(int ms) { m_eventSliceMs = ms; }
    bool isSearching() const { return m_running > 0; }
    // How often the file cache was built (for tests and the benchmark).
    int fileCacheBuilds() const { return m_fileCacheBuilds; }
    QObject* resultAt(int row) const;

    void addResult(QObject* object);
    // Empties the list and tells the new count.
    void clearResults();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void resultCountChanged();

public slots:
    void find(QString name);
    void cancelSearch();
    void qmlFilterClear();
    void qmlOnlyInContacts();

private:
    enum class Step { Go, Cancelled, Superseded };
    // Lets the events through when the slice is used up; whether the pass goes on.
    Step pause(quint64 generation);
    Step searchGroups(const QString& name, quint64 generation);
    Step searchContacts(const QString& name, quint64 generation);
    Step searchFiles(const QString& name, quint64 generation);
    void onResultDestroyed(QObject* object);
    // Empties the list without telling the count; whether there were rows.
    bool removeAllResults();
    void refreshFileCache();

    struct FileEntry
    {
        QString name;
        QPointer<QTravexFile> item;
    };

    QList<QPointer<QObject>> m_results;
    QPointer<QTravexContactModel> m_contacts;
    QPointer<QTravexGroupModel> m_groups;
    QPointer<QTravexFileModel> m_files;
    QObject* m_system;
    bool m_cancel = false;
    int m_typeMask = 7;
    int m_eventSliceMs = kDefaultEventSliceMs;
    quint64 m_generation = 0;
    int m_running = 0;
    qint64 m_sliceStart = 0;
    unsigned m_tick = 0;
    QVector<FileEntry> m_fileCache;
    QPointer<QTravexFileModel> m_fileCacheSource;
    quint64 m_fileCacheRevision = 0;
    int m_fileCacheBuilds = 0;
};

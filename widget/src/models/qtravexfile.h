#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QTravexFileModel;

// One file or folder of the file browser's tree. An item owns its children (not through QObject
// parenthood: the tree is its own) and tells its model when it goes, so the model drops its path entries.
class QTravexFile : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString displayName READ name NOTIFY nameChanged)
    Q_PROPERTY(QString modifiedTime READ modifiedTimeText NOTIFY modifiedTimeChanged)
    Q_PROPERTY(QString size READ sizeText NOTIFY sizeChanged)
    Q_PROPERTY(int progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool isDir READ isDir WRITE setIsDir NOTIFY isDirChanged)
    Q_PROPERTY(bool isLocal READ isLocal WRITE setIsLocal NOTIFY isLocalChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading WRITE setIsDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isUploading READ isUploading WRITE setIsUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool canDownload READ canDownload WRITE setCanDownload NOTIFY canDownloadChanged)
    Q_PROPERTY(QString type READ type NOTIFY typeChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool isUp READ isUp WRITE setIsUp NOTIFY isUpChanged)
    Q_PROPERTY(bool openLocal READ openLocal NOTIFY openLocalChanged)
    Q_PROPERTY(bool isNewFile READ isNewFile WRITE setIsNewFile NOTIFY isNewFileChanged)
    Q_PROPERTY(QString parentName READ parentName NOTIFY parentNameChanged)

public:
    using Owner = QPair<QString, QString>;  // (owner name, remote path), keyed by owner id

    explicit QTravexFile(QTravexFileModel* model = nullptr);
    // Tells the model first (full path, folder or not), then deletes the children.
    ~QTravexFile() override;

    QString name() const { return m_name; }
    QString modifiedTimeText() const;
    QDateTime modifiedTime() const { return m_modifiedTime; }
    // Decimal units: "999 bytes", "1 KB", "1.2 MB", "1 GB"; "" for a folder.
    QString sizeText() const;
    int progress() const { return m_progress; }
    bool isDir() const { return m_isDir; }
    // A folder some peer still offers does not count as local.
    bool isLocal() const;
    bool storedIsLocal() const { return m_isLocal; }
    bool isDownloading() const { return m_isDownloading; }
    bool isUploading() const { return m_isUploading; }
    bool isPaused() const { return m_isPaused; }
    bool canDownload() const { return m_canDownload; }
    QString type() const { return m_type; }
    QString path() const { return m_path; }
    bool isUp() const { return m_isUp; }
    bool openLocal() const { return m_openLocal; }
    bool isNewFile() const { return m_isNewFile; }
    QString parentName() const;

    QString remotePath() const { return m_remotePath; }
    void setRemotePath(const QString& path) { m_remotePath = path; }
    QString targetPath() const { return m_targetPath; }
    void setTargetPath(const QString& path) { m_targetPath = path; }
    QString completePath() const { return m_completePath; }
    void setCompletePath(const QString& path) { m_completePath = path; }
    QString checksum() const { return m_checksum; }
    bool isLink() const { return m_isLink; }
    void setIsLink(bool link) { m_isLink = link; }

    // Tree.
    void addChild(QTravexFile* child);
    // Deletes the child; a file that is not a child changes nothing.
    void removeChild(QTravexFile* child);
    // Takes the child out of the lists without deleting it (the caller deletes it); false when not a child.
    bool takeChild(QTravexFile* child);
    // Takes `count` children from `first` on out of the lists (the caller deletes them); the range must lie
    // inside the list.
    QList<QTravexFile*> takeChildren(int first, int count);
    // Takes the children at these rows (ascending, inside the list) out in one pass over the list.
    QList<QTravexFile*> takeChildrenAt(const std::vector<int>& rows);
    QTravexFile* childByName(const QString& name) const { return m_childrenByName.value(name, nullptr); }
    // Null for an index outside the list.
    QTravexFile* childAt(int index) const;
    int childCount() const { return m_children.size(); }
    const QList<QTravexFile*>& children() const { return m_children; }
    int row() const;
    QTravexFile* parentFile() const { return m_parent; }
    void setParentFile(QTravexFile* parent);
    // With a parent: path + name (+ "/" for a folder); without one: path.
    QString fullPath() const;
    // Ancestor folders up to the top (0 for a top-level item).
    int depth() const;
    QTravexFileModel* model() const { return m_model; }
    void setModel(QTravexFileModel* model) { m_model = model; }

    // Owners: peers that offer the item.
    void addOwner(const QString& ownerId, const Owner& owner);
    void removeOwner(const QString& ownerId);
    // Adds the owner, or gives an owner already there this name and remote path.
    void setOwner(const QString& ownerId, const Owner& owner);
    // (owner id, remote path) in the order the owners were added.
    QList<QPair<QString, QString>> owners() const;
    bool hasOwners() const { return !m_owners.isEmpty(); }
    bool hasOwner(const QString& ownerId) const { return ownerIndex(ownerId) >= 0; }
    QString ownerName(const QString& ownerId) const;

    // Transfer state.
    void startDownloading();
    // Local (here and on every ancestor), no longer downloading, progress 0.
    void setDownloaded();
    void resetDownload();
    // A download given up on (its content never matched the index, or it could not be put in place) is
    // left to the user until the index names another version of the file.
    void holdAutomaticDownload() { m_heldVersion = versionKey(); }
    void releaseAutomaticDownload() { m_heldVersion.clear(); }
    bool automaticDownloadHeld() const { return !m_heldVersion.isEmpty() && m_heldVersion == versionKey(); }
    void setOpenLocal(bool openLocal) { m_openLocal = openLocal; }
    void setChecksum(const QString& checksum) { m_checksum = checksum; }
    void setGroupName(const QString& groupName) { m_groupName = groupName; }
    QString groupName() const { return m_groupName; }
    void setTaskId(const QString& taskId) { m_taskId = taskId; }
    QString taskId() const { return m_taskId; }
    void setFileSize(quint64 size);
    quint64 fileSize() const { return m_size; }
    void setModifiedTime(const QDateTime& time);

    // Size, checksum and modified time: of this device's own file while the item is local, of what the peers
    // offer otherwise.
    struct Version
    {
        quint64 size = 0;
        QString checksum;
        QDateTime modifiedTime;
    };
    Version version() const { return {m_size, m_checksum, m_modifiedTime}; }
    // Shows the version (size and time signalled on a change).
    void setVersion(const Version& version);
    // What the peers offer of a file that is local: kept aside, shown once the item is no longer local.
    void setOfferedVersion(const Version& version);
    bool hasOfferedVersion() const { return m_offered != nullptr; }
    // Shows the version peers offer, when one was kept; then none is kept.
    void showOfferedVersion();

    // What the state dump shows of an item, copied so that its text can be made on another thread.
    struct Dump
    {
        QString name, path, remotePath, targetPath, completePath, type;
        bool isDir, isLink, isLocal, isDownloading, isUploading, isPaused;
        QVector<QPair<QString, QString>> owners;  // id, name
        // The item's dump (toString).
        QString text() const;
        // Its lines that are not empty, each indented by `indent` blanks, appended to `out`.
        void appendTo(QString& out, int indent) const;
    };
    Dump dump() const;
    QString toString() const;

public slots:
    void setName(QString name);
    void setProgress(int progress);
    void setIsDir(bool isDir);
    void setIsLocal(bool isLocal);
    void setIsDownloading(bool isDownloading);
    void setIsUploading(bool isUploading);
    void setIsPaused(bool isPaused);
    void setCanDownload(bool canDownload);
    void setPath(QString path);
    void setIsUp(bool isUp);
    void setIsNewFile(bool isNewFile);

signals:
    void nameChanged(QString arg);
    void modifiedTimeChanged(QString arg);
    void sizeChanged(QString arg);
    void progressChanged(int arg);
    void isDirChanged(bool arg);
    void isLocalChanged(bool arg);
    void isDownloadingChanged(bool arg);
    void isUploadingChanged(bool arg);
    void isPausedChanged(bool arg);
    void canDownloadChanged(bool arg);
    void typeChanged(QString arg);
    void pathChanged(QString arg);
    void isUpChanged(bool arg);
    void openLocalChanged(bool arg);
    void isNewFileChanged(bool arg);
    void parentNameChanged();

private:
    void emitIsLocalIfChanged(bool before);
    int ownerIndex(const QString& ownerId) const;
    QString versionKey() const;
    // Takes the child's entry out of the name hash, unless another child has taken the name over.
    void forgetName(QTravexFile* child);

    QString m_name;
    QString m_path;
    QString m_remotePath;
    QString m_targetPath;
    QString m_completePath;
    QDateTime m_modifiedTime;
    QString m_checksum;
    quint64 m_size = 0;
    bool m_isDir = false;
    bool m_isLink = false;
    QString m_groupName;
    bool m_isLocal = true;
    int m_progress = 0;
    bool m_isDownloading = false;
    bool m_isUploading = false;
    bool m_isPaused = false;
    bool m_canDownload = true;
    QString m_type = QStringLiteral("Files");
    struct OwnerEntry
    {
        QString id;
        QString name;
        QString remotePath;
    };
    // Few owners per item: a vector in insertion order beats a hash in memory.
    QVector<OwnerEntry> m_owners;
    // Only for local files that peers offer too.
    std::unique_ptr<Version> m_offered;
    QHash<QString, QTravexFile*> m_childrenByName;
    QList<QTravexFile*> m_children;
    QTravexFileModel* m_model = nullptr;
    bool m_isUp = false;
    QString m_taskId;
    QString m_heldVersion;
    bool m_openLocal = false;
    bool m_isNewFile = false;
    QTravexFile* m_parent = nullptr;
};

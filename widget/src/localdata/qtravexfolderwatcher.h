#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// Folder watcher with the directory half of QFileSystemWatcher's interface. Besides entries being
// created, deleted, moved or having their attributes changed, it also reports a file of a watched
// folder that was written and closed, so an edited file is indexed again. Events that arrive
// together are reported once per folder. Lives on the thread that uses it (inotify on Linux).
class QTravexFolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit QTravexFolderWatcher(QObject* parent = nullptr);
    ~QTravexFolderWatcher() override;

    // Paths are reported without a trailing "/". Adding a folder that is already watched is cheap
    // and rebinds it to the new path when the folder was moved.
    bool addPath(const QString& path);
    QStringList addPaths(const QStringList& paths);
    bool removePath(const QString& path);
    QStringList directories() const;

signals:
    void directoryChanged(const QString& path);

private:
    bool ensureStarted();
    void readEvents();
    static QString normalized(const QString& path);

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QHash<int, QString> m_pathByWatch;
    QHash<QString, int> m_watchByPath;
};

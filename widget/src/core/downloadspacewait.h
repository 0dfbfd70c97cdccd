#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

struct DownloadSpaceTiming
{
    int probeMs = 30000;             // how often the free space is looked at while downloads wait for it
    int maxResumed = 3;              // downloads brought back at once
    qint64 reserveBytes = 4 << 20;   // left free on the volume (index, logs)
};

// Downloads that a full disk stopped wait here and come back a few at a time, smallest first, as space
// frees. Brought back all at once, each grew its part file into the space another needed and none ended.
// The free space of the download folder is read every probeMs, and again whenever a download brought back
// ends; a download is brought back only when what it still needs fits.
class DownloadSpaceWait : public QObject
{
    Q_OBJECT
public:
    using Timing = DownloadSpaceTiming;
    // Bytes this user may still write in the folder; negative when unknown.
    using FreeSpace = std::function<qint64(const QString& folder)>;

    // freeSpace null: the volume's own figure.
    DownloadSpaceWait(const Timing& timing, FreeSpace freeSpace, QObject* parent = nullptr);

    void setFolder(const QString& folder) { m_folder = folder; }
    // Whether a path still has a file to download into; those without one are dropped at the next probe.
    void setKnown(std::function<bool(const QString& path)> known) { m_known = std::move(known); }
    // The download of path stopped for want of space; remaining is what it still needs. True when this
    // begins a full disk (the person is told once, not per download).
    bool paused(const QString& path, qint64 remaining);
    // The download of path ended (completed, failed, stopped): it neither waits nor runs as brought back.
    void ended(const QString& path);
    bool waits(const QString& path) const { return m_waiting.contains(path); }
    int waitingCount() const { return m_waiting.size(); }
    // Forgets everything (another account).
    void clear();
    // Brings back what fits now.
    void probe();

    static qint64 volumeFreeSpace(const QString& folder);

signals:
    // Downloads to queue again, smallest first.
    void resume(QStringList paths);
    // True from the first paused download until nothing waits or runs brought back: while it holds, a new
    // download would only fill the space the waiting ones need.
    void fullChanged(bool full);

private:
    void settle();
    void dropUnknown();

    Timing m_timing;
    FreeSpace m_freeSpace;
    std::function<bool(const QString&)> m_known;
    QString m_folder;
    QMap<QString, qint64> m_waiting;  // path -> bytes it still needs
    QMap<QString, qint64> m_resumed;  // brought back and not ended yet
    bool m_full = false;              // told, until nothing waits or runs brought back
    QTimer m_timer;
};

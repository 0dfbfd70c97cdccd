#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTravexFile;

struct DownloadNoticeTiming
{
    int quietMs = 2000;      // how long the completions must pause before they are told
    int maxDelayMs = 30000;  // but no longer than this after the first one waiting
};

// Completed downloads become notifications once they pause: a burst that ends in one workgroup is one
// notification ("20,000 files downloaded to Shared"), a single file keeps its own ("<b>name</b> download
// completed!"). A sync of thousands of files would otherwise fill the list and the tray with one line each.
class DownloadNotices : public QObject
{
    Q_OBJECT
public:
    using Timing = DownloadNoticeTiming;

    explicit DownloadNotices(const Timing& timing = Timing(), QObject* parent = nullptr);

    // A download of `file` was put in place.
    void completed(QTravexFile* file);
    // Tells what is waiting now.
    void flush();
    // Forgets what is waiting (another account).
    void clear();

    // The text for `count` files of one workgroup; `name` is the file's name when count is 1.
    static QString text(int count, const QString& name, const QString& group);

signals:
    void notice(int type, QString msg, QObject* obj);

private:
    struct Group
    {
        QString name;
        int count = 0;
        QString fileName;             // the first file's
        QPointer<QTravexFile> file;   // the first file, while it exists
    };

    Timing m_timing;
    QList<Group> m_groups;  // in the order of their first completion
    QTimer m_timer;
    QElapsedTimer m_waitingSince;
};

#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QFileCopierPrivate;

// Copies files and folder trees on a worker thread of its own. An interactive request (flag
// NonInteractive clear) stops at each failure and waits until one of the answer slots is called;
// the caller's thread never blocks. Signals reach the caller's thread queued.
class QFileCopier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int progressInterval READ progressInterval WRITE setProgressInterval)
    Q_PROPERTY(bool autoReset READ autoReset WRITE setAutoReset)

public:
    enum State
    {
        Idle = 0,
        Gathering = 1,
        Copying = 2,
        WaitingForInteraction = 3,
    };
    Q_ENUM(State)

    enum Error
    {
        NoError = 0,
        SourceNotExists = 1,
        DestinationExists = 2,
        DestinationAndSourceEqual = 3,
        CannotCreateDestinationDirectory = 4,
        CannotOpenSourceFile = 5,
        CannotOpenDestinationFile = 6,
        CannotRemoveDestinationFile = 7,
        CannotCreateSymLink = 8,
        CannotReadSourceFile = 9,
        CannotWriteDestinationFile = 10,
        CannotRemoveSource = 11,
        CannotRename = 12,
        Canceled = 13,
    };
    Q_ENUM(Error)

    // Request flags, combined as a bit set.
    enum CopyFlag
    {
        NonInteractive = 0x01,  // failures never wait for an answer
        Force = 0x02,           // overwrite an existing destination
        FollowLinks = 0x08,     // copy a link's target instead of re-creating the link
    };

    // The only operation type there is.
    static constexpr int CopyOperation = 0;

    explicit QFileCopier(QObject* parent = nullptr);
    ~QFileCopier() override;

    // Enqueues one copy of `source` to `destination` (an existing folder receives the source under
    // its own name). Returns at once with the number of this copy, which `copyEnded` carries; request
    // ids arrive with `started` and `error`.
    int copy(const QString& source, const QString& destination, int flags = 0);

    // Idle, or Copying from the enqueue until the worker reports done.
    State state() const;

    int progressInterval() const;
    void setProgressInterval(int ms);
    bool autoReset() const;
    void setAutoReset(bool on);

Q_SIGNALS:
    void error(int id, QFileCopier::Error error, bool stopped);
    void stateChanged(QFileCopier::State state);
    void done(bool error);
    void started(int id);
    void progress(qulonglong progress, qulonglong size);
    void finished(int id, bool error);
    void canceled();
    // Once per copy() call, after all of it has ended: NoError when everything was copied, else the first
    // error it met (Canceled when it was cancelled or skipped). Request ids start over whenever the worker
    // goes idle, so a caller that follows its own copies goes by this number, which never does.
    void copyEnded(int copy, QFileCopier::Error error);

public Q_SLOTS:
    void cancelAll();
    void cancel(int id);
    void skip();
    void skipAll();
    void retry();
    void overwrite();
    void overwriteAll();
    void rename();
    void renameAll();
    void reset();
    void resetSkip();
    void resetOverwrite();
    void merge();
    void mergeAll();

private:
    std::unique_ptr<QFileCopierPrivate> d;
};

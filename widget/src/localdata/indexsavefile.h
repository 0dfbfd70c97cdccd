#pragma once

#include <QSaveFile>
#include <QString>

// A file written anew beside the old one and put in its place only once every byte is known to be on
// the disk; on any failure the old file stays as it was. QSaveFile alone is not enough: its commit()
// reports success when the last buffered bytes fail to reach a full disk, and the old file is then
// replaced by a short one.
class IndexSaveFile
{
public:
    explicit IndexSaveFile(const QString& path);
    ~IndexSaveFile();
    IndexSaveFile(const IndexSaveFile&) = delete;
    IndexSaveFile& operator=(const IndexSaveFile&) = delete;

    bool open();
    // What is written goes here; a failed write is seen by commit() too.
    QIODevice& device() { return m_file; }
    // Flushed, synced and its size checked, then put in place; false when any step failed (the old
    // file is then kept and nothing of the new one is left).
    bool commit();
    void cancel();
    // Why open() or commit() failed.
    QString errorString() const { return m_error; }

private:
    bool fail(const QString& error);

    QSaveFile m_file;
    QString m_error;
    bool m_open = false;
};

#pragma once

#include <QString>

// Puts a finished download in place: the part file in the download folder becomes the file at its
// destination inside its workgroup folder. The destination is built from names in a peer's index, so it is
// checked to stay inside the workgroup folder (after resolving links) before anything is created or moved;
// an existing file or folder there is never overwritten; the part file is checked against the index's MD5
// and kept whenever the move does not happen, so the next try resumes from it.
class DownloadCompletion
{
public:
    enum class Result
    {
        Moved,
        Refused,           // a name or path that may not be used: nothing touched
        ChecksumMismatch,  // the part file was deleted; a new download starts from nothing
        MoveFailed         // the part file is kept
    };

    struct Outcome
    {
        Result result = Result::Refused;
        QString source;       // the part file
        QString destination;  // cleaned
        QString error;        // why, when not moved
    };

    // dataRoot and downloadFolder end with "/".
    DownloadCompletion(QString dataRoot, QString downloadFolder);

    // taskId names the part file; groupName is the workgroup whose folder must hold destination;
    // expectedMd5 empty skips the content check; actualMd5, when known (hashed while it was written), saves
    // reading the part file again.
    Outcome complete(const QString& taskId, const QString& destination, const QString& groupName,
                     const QString& expectedMd5, const QString& actualMd5 = QString()) const;

    // A name that may become one path component: not empty, not "." or "..", no separators, NUL or
    // control characters.
    static bool isSinglePathComponent(const QString& name);
    // MD5 of a whole file as lower-case hex; "" when it cannot be read to its end.
    static QString md5OfFile(const QString& path);
    // True when path (cleaned, links resolved as far as it exists) lies strictly inside root.
    static bool liesInside(const QString& path, const QString& root);

private:
    QString m_dataRoot;
    QString m_downloadFolder;
};

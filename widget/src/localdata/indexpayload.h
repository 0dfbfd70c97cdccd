#pragma once

#include <QByteArray>
#include <QString>

// An index text as "setindex" carries it: compressed with qCompress at level 9 (a 4-byte big-endian
// length, then the zlib stream). One control-channel message holds at most kMaxCompressedSize bytes of
// it; a larger index is refused here, before anything is sent, so it is never reported as published.
class IndexPayload
{
public:
    // The frame's 2 MiB payload less the 26 bytes "setindex" puts around the index.
    static const qint64 kMaxCompressedSize;

    struct Result
    {
        bool fits = false;
        qint64 compressedSize = 0;  // 0 when the text was small enough not to need compressing to tell
        QString message;            // for the user when it does not fit
    };

    // The largest workgroup whose full index still fits one message holds about 46,500 files
    // (bench/localindex --largest, with names of 20-30 characters: 448 bytes of index text per file).
    static constexpr qint64 kLargestPublishableFiles = 48000;
    // Room per file for names near the file system's limit, long remote paths and the indentation of
    // folders ten levels deep: three times what those entries take.
    static constexpr qint64 kMaxEntryTextBytes = 1400;
    // A peer's index grows at most this much when uncompressed (about 64 MiB): no index that can be
    // published is larger, and anything larger is a zip bomb or padding that would only take memory.
    static constexpr qint64 kMaxUncompressedSize = kLargestPublishableFiles * kMaxEntryTextBytes;

    static QByteArray compress(const QString& text);
    // The text of a received payload, inflated into at most maxBytes whatever its length field says; false
    // with the reason when it is damaged or larger.
    static bool uncompress(const QByteArray& payload, QByteArray& text, QString& why,
                           qint64 maxBytes = kMaxUncompressedSize);
    // Compresses only when the text could possibly not fit.
    static Result check(const QString& text, const QString& groupName, qint64 limit = kMaxCompressedSize);
};

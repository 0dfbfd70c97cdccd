#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <functional>
#include <vector>

// The TCP socket of the box link. Every block written passes through the write filters and every read
// through the read filters; here one each: the scrambler the box shares with us and its inverse.
//
// The scrambling restarts its key position at every block and has no framing, so one read must hold
// exactly one block the peer wrote: callers treat one read as one message.
class CipherSocket : public QTcpSocket
{
    Q_OBJECT

public:
    using Filter = std::function<QByteArray(const QByteArray&)>;
    using RandomByte = std::function<quint8()>;

    static constexpr int kKeySize = 39;
    static const quint8 kKey[kKeySize];

    explicit CipherSocket(QObject* parent = nullptr);

    // Writes the filtered block; returns what the socket's write returns (bytes accepted, or -1).
    qint64 writeEncoded(const QByteArray& data);
    // Everything available, filtered.
    QByteArray readDecoded();

    // Each input byte becomes (r, byte ^ key[(i + 1) % 39] ^ r) with a fresh random r.
    static QByteArray encode(const QByteArray& data);
    static QByteArray encode(const QByteArray& data, const RandomByte& randomByte);
    // The inverse; a trailing odd byte is ignored.
    static QByteArray decode(const QByteArray& data);

private:
    std::vector<Filter> writeFilters_;
    std::vector<Filter> readFilters_;
};

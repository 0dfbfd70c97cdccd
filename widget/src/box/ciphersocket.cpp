/*
 * Scrambles and unscrambles blocks for the box link. Each written block passes through
 * writeFilters_ and each read block through readFilters_, and each list holds a single static
 * codec. Encoding doubles the size of a block: every byte becomes a random mask byte followed by
 * the key-xored byte xored again with that mask. Decoding xors each pair and the same key byte
 * back.
 */
#include "ciphersocket.h"

#include <QRandomGenerator>

const quint8 CipherSocket::kKey[CipherSocket::kKeySize] = {
    0x5a, 0x1e, 0x93, 0xc7, 0x0f, 0x4b, 0x28, 0xd6, 0xe1, 0x07, 0x9a, 0xb3, 0xc4,
    0x5f, 0x2e, 0x81, 0xd0, 0x9a, 0x6b, 0x7c, 0x3e, 0x5f, 0x18, 0x2a, 0x4d, 0x6c,
    0x8e, 0x0b, 0x1f, 0x3a, 0x5c, 0x7e, 0x9d, 0x2b, 0x4f, 0x6a, 0x8c, 0x0e, 0x1d};

CipherSocket::CipherSocket(QObject* parent)
    : QTcpSocket(parent),
      writeFilters_{[](const QByteArray& data) { return encode(data); }},
      readFilters_{[](const QByteArray& data) { return decode(data); }}
{
}

qint64 CipherSocket::writeEncoded(const QByteArray& data)
{
    QByteArray block = data;
    for (const Filter& filter : writeFilters_)
        block = filter(block);
    return write(block);
}

QByteArray CipherSocket::readDecoded()
{
    QByteArray block = readAll();
    for (const Filter& filter : readFilters_)
        block = filter(block);
    return block;
}

QByteArray CipherSocket::encode(const QByteArray& data)
{
    return encode(data, [] { return static_cast<quint8>(QRandomGenerator::global()->generate() & 0xff); });
}

QByteArray CipherSocket::encode(const QByteArray& data, const RandomByte& randomByte)
{
    QByteArray out(data.size() * 2, '\0');
    for (int i = 0; i < data.size(); ++i) {
        const quint8 mask = randomByte();
        // The key index is offset by one, so byte 0 uses kKey[1] and byte 38 wraps to kKey[0];
        // decode must use the same offset.
        const quint8 keyed = static_cast<quint8>(data[i]) ^ kKey[(i + 1) % kKeySize];
        out[2 * i] = static_cast<char>(mask);
        out[2 * i + 1] = static_cast<char>(keyed ^ mask);
    }
    return out;
}

QByteArray CipherSocket::decode(const QByteArray& data)
{
    // Integer halving drops a trailing odd byte, so a 5-byte input decodes to 2 bytes.
    const int size = data.size() / 2;
    QByteArray out(size, '\0');
    for (int j = 0; j < size; ++j) {
        const quint8 plain = static_cast<quint8>(data[2 * j]) ^ static_cast<quint8>(data[2 * j + 1]) ^
                             kKey[(j + 1) % kKeySize];
        out[j] = static_cast<char>(plain);
    }
    return out;
}

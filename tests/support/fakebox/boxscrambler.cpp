/*
 * Turns each input byte into a pair: a random mask byte, then the input byte XORed with the mask
 * and a key byte chosen by position. Unscrambling XORs each pair with the same key byte. The mask
 * cancels out, so unscramble(scramble(x)) equals x.
 */
#include "boxscrambler.h"

#include <QRandomGenerator>

namespace boxscrambler {
namespace {

const QByteArray& key()
{
    static const QByteArray table = QByteArray::fromHex(
        "5a1e93c70f4b28d6e1079ab3c45f2e81d09a6b7c3e5f182a4d6c8e0b1f3a5c7e9d2b4f6a8c0e1d");
    return table;
}

char keyAt(int position)
{
    // Position 0 uses table byte 1, and the index wraps at the table's size.
    return key().at((position + 1) % key().size());
}

}  // namespace

QByteArray scramble(const QByteArray& plain)
{
    QByteArray out;
    out.reserve(plain.size() * 2);
    for (int i = 0; i < plain.size(); ++i) {
        const char mask = static_cast<char>(QRandomGenerator::global()->bounded(256));
        out.append(mask);
        out.append(static_cast<char>(plain.at(i) ^ keyAt(i) ^ mask));
    }
    return out;
}

QByteArray unscramble(const QByteArray& scrambled)
{
    QByteArray out;
    // Pair i/2 holds input byte i/2. A trailing odd byte has no partner and is dropped.
    for (int i = 0; i + 1 < scrambled.size(); i += 2)
        out.append(static_cast<char>(scrambled.at(i) ^ scrambled.at(i + 1) ^ keyAt(i / 2)));
    return out;
}

}  // namespace boxscrambler

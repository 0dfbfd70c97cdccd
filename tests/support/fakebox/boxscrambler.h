#pragma once

#include <QByteArray>

// The box's end of the link scrambling, written on its own from the rules the client follows, so the
// tests check one implementation against the other: each byte b at position i of a block becomes the
// pair (r, b ^ key[(i + 1) % 39] ^ r) with a random r.
namespace boxscrambler {

QByteArray scramble(const QByteArray& plain);
QByteArray unscramble(const QByteArray& scrambled);

}  // namespace boxscrambler

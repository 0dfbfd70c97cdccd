// The box link's scrambling: the encoder against a vector worked out by hand from the key table, round
// trips, and the socket writing and reading blocks over loopback against the box's own implementation.
#include "boxscrambler.h"
#include "ciphersocket.h"
#include "testenv.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Tests CipherSocket's block encoding, in which each plaintext byte becomes two bytes: a random
// mask, then the byte XORed with a key entry and that mask. The key position starts at 1 for each
// block and wraps after 39 positions. A hand-worked vector pins down the layout, and round trips
// check decode against encode and against boxscrambler in both directions. A loopback TCP pair
// exercises writeEncoded and readDecoded on a real socket. Random data comes from randomBytes, and
// fixedBytes makes the masks predictable.
QByteArray randomBytes(int size)
{
    QByteArray data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return data;
}

// Returns a RandomByte that cycles through the given bytes, so 00 ff 3c yields 00, ff, 3c, 00 and
// so on. The position lives in a shared_ptr, so every copy of the lambda advances the same
// counter.
CipherSocket::RandomByte fixedBytes(QByteArray bytes)
{
    auto position = std::make_shared<int>(0);
    return [bytes, position] { return static_cast<quint8>(bytes.at((*position)++ % bytes.size())); };
}

}  // namespace

class TestCipherSocket : public QObject
{
    Q_OBJECT

private slots:
    void encodesTheHandComputedVector()
    {
        // "abc" with masks 00, ff, 3c; key[1] = 1e, key[2] = 93, key[3] = c7:
        //   'a' 61 ^ 1e = 7f, ^ 00 = 7f;  'b' 62 ^ 93 = f1, ^ ff = 0e;  'c' 63 ^ c7 = a4, ^ 3c = 98.
        const QByteArray expected = QByteArray::fromHex("007fff0e3c98");
        QCOMPARE(CipherSocket::encode("abc", fixedBytes(QByteArray::fromHex("00ff3c"))), expected);
        QCOMPARE(CipherSocket::decode(expected), QByteArray("abc"));
    }

    void keyPositionRestartsEveryBlockAndWrapsAt39()
    {
        // Zero bytes under zero masks show the key itself: key[1..38], key[0], key[1].
        const QByteArray out = CipherSocket::encode(QByteArray(40, '\0'), fixedBytes(QByteArray(1, '\0')));
        QCOMPARE(out.size(), 80);
        QCOMPARE(static_cast<quint8>(out.at(1)), quint8(0x1e));
        // Input byte i uses key position (i + 1) mod 39, and its scrambled value sits at output
        // index 2i + 1. So i = 37 gives position 38, i = 38 wraps to 0, and i = 39 is back at 1.
        QCOMPARE(static_cast<quint8>(out.at(2 * 37 + 1)), quint8(0x1d));  // key[38]
        QCOMPARE(static_cast<quint8>(out.at(2 * 38 + 1)), quint8(0x5a));  // key[0]
        QCOMPARE(static_cast<quint8>(out.at(2 * 39 + 1)), quint8(0x1e));  // key[1] again
        QCOMPARE(CipherSocket::encode(QByteArray(1, '\0'), fixedBytes(QByteArray(1, '\0'))),
                 QByteArray::fromHex("001e"));
    }

    void roundTrips_data()
    {
        QTest::addColumn<int>("size");
        // The sizes sit around one and two turns of the 39-position key so that wrap points are
        // crossed, plus the empty case and a long input.
        for (int size : {0, 1, 2, 38, 39, 40, 77, 78, 1000})
            QTest::addRow("%d bytes", size) << size;
    }

    void roundTrips()
    {
        QFETCH(int, size);
        const QByteArray data = randomBytes(size);
        const QByteArray encoded = CipherSocket::encode(data);
        QCOMPARE(encoded.size(), 2 * size);
        QCOMPARE(CipherSocket::decode(encoded), data);
        QCOMPARE(boxscrambler::unscramble(encoded), data);
        QCOMPARE(CipherSocket::decode(boxscrambler::scramble(data)), data);
    }

    void oddInputDropsTheLastByte()
    {
        const QByteArray encoded = CipherSocket::encode("abc");
        // decode works on whole pairs. Five bytes hold two pairs and a stray byte, which is
        // ignored, as is a byte appended after three full pairs.
        QCOMPARE(CipherSocket::decode(encoded.left(5)), QByteArray("ab"));
        QCOMPARE(CipherSocket::decode(encoded.left(1)), QByteArray());
        QCOMPARE(CipherSocket::decode(encoded + 'x'), QByteArray("abc"));
    }

    void twoEncodingsDifferButDecodeAlike()
    {
        const QByteArray text = "TRAVEX BOX CLIENT HELLO";
        const QByteArray first = CipherSocket::encode(text);
        const QByteArray second = CipherSocket::encode(text);
        QVERIFY(first != second);
        int differingOdd = 0;
        // Only the odd bytes carry the text. A difference there shows the mask changes the
        // scrambled bytes too, not just the mask bytes.
        for (int i = 1; i < first.size(); i += 2)
            differingOdd += first.at(i) != second.at(i);
        QVERIFY(differingOdd > 0);
        QCOMPARE(CipherSocket::decode(first), text);
        QCOMPARE(CipherSocket::decode(second), text);
    }

    void writesAndReadsBlocksOverLoopback()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        CipherSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(socket.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

        const QByteArray text = "TRAVEX BOX PIN VALIDATED:ada@example.com\tsecret";
        QCOMPARE(socket.writeEncoded(text), qint64(2 * text.size()));
        QVERIFY(socket.flush());
        QByteArray onWire;
        // TCP may deliver the bytes over several reads, so they are accumulated until all 2 × size
        // bytes are in.
        QTRY_VERIFY((onWire += peer->readAll()).size() == 2 * text.size());
        QCOMPARE(boxscrambler::unscramble(onWire), text);

        const QByteArray reply = "TRAVEX BOX LINKED:box-42";
        peer->write(boxscrambler::scramble(reply));
        peer->flush();
        QTRY_COMPARE(socket.bytesAvailable(), qint64(2 * reply.size()));
        QCOMPARE(socket.readDecoded(), reply);
        // Once the one reply block is consumed, a further read gives an empty array.
        QCOMPARE(socket.readDecoded(), QByteArray());
    }
};

TRAVEX_QTEST_MAIN(TestCipherSocket)
#include "tst_ciphersocket.moc"

// Which announcements the pairing module connects to: only a literal address equal to the sender.
#include "boxannouncement.h"
#include "testenv.h"

#include <QtTest>

// Table-driven checks of BoxAnnouncement::read. Each row gives a datagram and the sender's
// address, then the expected verdict, the text found after the prefix, and the parsed address. The
// rows show that only an exact, case-sensitive prefix counts as an announcement. The text after it
// must be a bare literal address, with no host name, port or extra word, and that address must
// equal the sender. A NUL cuts the announced text short, while a trailing CRLF stays in the
// announced text but not in the address.
Q_DECLARE_METATYPE(BoxAnnouncement::Verdict)

class TestBoxAnnouncement : public QObject
{
    Q_OBJECT

private slots:
    void judges_data()
    {
        using V = BoxAnnouncement::Verdict;
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<BoxAnnouncement::Verdict>("verdict");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("address");
        const QByteArray prefix = "TRAVEX BOX BROADCAST DATAGRAM IP:";
        QTest::addRow("plain") << prefix + "192.168.1.20" << "192.168.1.20" << V::Accepted << "192.168.1.20"
                               << "192.168.1.20";
        // The sender here is an IPv4-mapped IPv6 address, as a dual-stack socket reports it, and
        // it must still match the plain IPv4 announcement.
        QTest::addRow("dual-stack receiver") << prefix + "192.168.1.20" << "::ffff:192.168.1.20" << V::Accepted
                                             << "192.168.1.20" << "192.168.1.20";
        QTest::addRow("ipv6") << prefix + "fe80::1" << "fe80::1" << V::Accepted << "fe80::1" << "fe80::1";
        QTest::addRow("line end") << prefix + "10.0.0.5\r\n" << "10.0.0.5" << V::Accepted << "10.0.0.5\r\n"
                                  << "10.0.0.5";
        QTest::addRow("NUL end") << prefix + QByteArray("10.0.0.5\0junk", 13) << "10.0.0.5" << V::Accepted
                                 << "10.0.0.5" << "10.0.0.5";
        QTest::addRow("other host") << prefix + "10.0.0.6" << "10.0.0.5" << V::NotTheSender << "10.0.0.6"
                                    << "10.0.0.6";
        QTest::addRow("bare prefix") << prefix << "10.0.0.5" << V::NotAnAddress << "" << "";
        QTest::addRow("host name") << prefix + "box.local" << "10.0.0.5" << V::NotAnAddress << "box.local" << "";
        // A space and a word after the address make it no address at all, yet the announced text
        // keeps the whole remainder.
        QTest::addRow("address and more") << prefix + "10.0.0.5 x" << "10.0.0.5" << V::NotAnAddress << "10.0.0.5 x"
                                          << "";
        QTest::addRow("with port") << prefix + "10.0.0.5:44551" << "10.0.0.5" << V::NotAnAddress
                                   << "10.0.0.5:44551" << "";
        QTest::addRow("wrong prefix") << QByteArray("TRAVEX BOX BROADCAST DATAGRAM:10.0.0.5") << "10.0.0.5"
                                      << V::NotAnnouncement << "" << "";
        QTest::addRow("lower case") << prefix.toLower() + "10.0.0.5" << "10.0.0.5" << V::NotAnnouncement << ""
                                    << "";
        QTest::addRow("empty") << QByteArray() << "10.0.0.5" << V::NotAnnouncement << "" << "";
    }

    void judges()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, sender);
        QFETCH(BoxAnnouncement::Verdict, verdict);
        QFETCH(QString, announced);
        QFETCH(QString, address);
        const BoxAnnouncement result = BoxAnnouncement::read(datagram, QHostAddress(sender));
        QCOMPARE(result.verdict, verdict);
        QCOMPARE(result.announced, announced);
        // An empty expected address stands for a null QHostAddress, so rejected rows also check
        // that no address was parsed.
        QCOMPARE(result.address, address.isEmpty() ? QHostAddress() : QHostAddress(address));
    }
};

TRAVEX_QTEST_MAIN(TestBoxAnnouncement)
#include "tst_boxannouncement.moc"

#include "boxannouncement.h"

#include "boxprotocol.h"

BoxAnnouncement BoxAnnouncement::read(const QByteArray& datagram, const QHostAddress& sender)
{
    BoxAnnouncement result;
    // Ends at a NUL, as a C string from the firmware would.
    const QString text = QString::fromUtf8(datagram);
    if (!text.startsWith(kBoxBroadcastDatagramIp))
        return result;
    result.announced = text.mid(kBoxBroadcastDatagramIp.size());

    // A firmware may end the text with a line end.
    const QString candidate = result.announced.trimmed();
    QHostAddress address;
    if (!address.setAddress(candidate)) {
        result.verdict = Verdict::NotAnAddress;
        return result;
    }
    // A receiver bound to both protocols sees an IPv4 sender as ::ffff:a.b.c.d.
    if (!address.isEqual(sender, QHostAddress::TolerantConversion)) {
        result.verdict = Verdict::NotTheSender;
        result.address = address;
        return result;
    }
    result.verdict = Verdict::Accepted;
    result.address = address;
    return result;
}

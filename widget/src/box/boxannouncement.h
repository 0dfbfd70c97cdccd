#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// The box's UDP announcement, judged. The login and password go to the announced address, so it is only
// taken when it is a literal address (no name is ever looked up) and the one the datagram came from: an
// announcement cannot send them to a third host.
class BoxAnnouncement
{
public:
    enum class Verdict
    {
        NotAnnouncement,  // no broadcast prefix
        NotAnAddress,     // the announced text is no literal IP address
        NotTheSender,     // a literal address, but not the datagram's sender
        Accepted,
    };

    static BoxAnnouncement read(const QByteArray& datagram, const QHostAddress& sender);

    Verdict verdict = Verdict::NotAnnouncement;
    QString announced;     // the text after the prefix, as sent
    QHostAddress address;  // the address to connect to, when accepted
};

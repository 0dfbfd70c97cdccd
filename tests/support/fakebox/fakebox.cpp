/*
 * Plays the box's side of pairing on loopback. start opens either a TCP listener or a listener
 * that never completes a connection, plus a UDP socket that announces the box to the client's
 * discovery port on a timer. acceptClient stops the announcing and keeps one client. Each read is
 * unscrambled as one message, and handle picks the answer. answer applies the fault options before
 * sendMessage scrambles and writes the reply. clientGone handles leftover bytes and then forgets
 * the socket.
 */
#include "fakebox.h"

#include "boxscrambler.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

const QByteArray kHello = "TRAVEX BOX CLIENT HELLO";
const QByteArray kPin = "TRAVEX BOX PIN:";
const QByteArray kPinValidated = "TRAVEX BOX PIN VALIDATED:";
const QByteArray kLinked = "TRAVEX BOX LINKED:";
const QByteArray kGetWifiList = "TRAVEX BOX GET WIFI LIST:";
const QByteArray kWifiList = "TRAVEX BOX WIFILIST:";
const QByteArray kSetupWifi = "TRAVEX BOX SETUP WIFI:";
const QByteArray kWifiStatus = "TRAVEX BOX WIFISTATUS:";
const QByteArray kError = "TRAVEX BOX ERROR:";
const QByteArray kPairingFinished = "TRAVEX BOX PAIRING FINISHED";
const QByteArray kBroadcast = "TRAVEX BOX BROADCAST DATAGRAM IP:";

// The part after the TAB of a two-value line is a password: shown by its length only.
QString shown(const QByteArray& message)
{
    // "TRAVEX BOX SETUP WIFI:Home\tsecret" is shown as "TRAVEX BOX SETUP WIFI:Home <password of 6
    // bytes>": size minus tab minus one counts the bytes after the TAB.
    const int tab = message.indexOf('\t');
    if ((message.startsWith(kPinValidated) || message.startsWith(kSetupWifi)) && tab >= 0)
        return QString::fromUtf8(message.left(tab)) +
               QStringLiteral(" <password of %1 bytes>").arg(message.size() - tab - 1);
    return QString::fromUtf8(message);
}

}  // namespace

bool FakeBox::stepFromText(const QString& text, Step& step)
{
    static const QList<QPair<QString, Step>> names{
        {QStringLiteral("none"), Step::None},         {QStringLiteral("connect"), Step::Connect},
        {QStringLiteral("pin"), Step::Pin},           {QStringLiteral("link"), Step::Link},
        {QStringLiteral("wifilist"), Step::WifiList}, {QStringLiteral("wifistatus"), Step::WifiStatus}};
    // A linear search of the table. An unknown text leaves step untouched and returns false.
    for (const auto& name : names) {
        if (name.first == text) {
            step = name.second;
            return true;
        }
    }
    return false;
}

FakeBox::FakeBox(const Options& options, QObject* parent) : QObject(parent), options_(options)
{
    connect(&announceTimer_, &QTimer::timeout, this, &FakeBox::announceNow);
}

FakeBox::~FakeBox() = default;

bool FakeBox::start()
{
    // With stallConnect no QTcpServer is made, so server_ stays null and tcpPort asks the stalled
    // listener instead.
    if (options_.stallConnect) {
        stalled_ = std::make_unique<StalledListener>();
        if (!stalled_->open())
            return false;
    } else {
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress::LocalHost, options_.tcpPort))
            return false;
        connect(server_, &QTcpServer::newConnection, this, &FakeBox::acceptClient);
    }
    announcer_ = new QUdpSocket(this);
    if (!announcer_->bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    // With client port 0 nothing is announced until announceTo supplies a port.
    if (options_.clientPort != 0)
        announceTo(options_.clientPort);
    return true;
}

void FakeBox::announceTo(quint16 clientPort)
{
    // The port is stored even when announcing is off or a client already came, so a later
    // announceNow still has a destination.
    options_.clientPort = clientPort;
    if (!options_.announce || connections_ > 0)
        return;
    announceNow();
    announceTimer_.start(options_.announceIntervalMs);
}

quint16 FakeBox::tcpPort() const
{
    if (stalled_)
        return stalled_->port();
    return server_ ? server_->serverPort() : 0;
}

void FakeBox::announceNow()
{
    if (!announcer_ || options_.clientPort == 0)
        return;
    const QByteArray datagram =
        options_.datagram.isEmpty() ? kBroadcast + options_.announcedAddress.toUtf8() : options_.datagram.toUtf8();
    // Only a datagram written in full is counted.
    if (announcer_->writeDatagram(datagram, QHostAddress::LocalHost, options_.clientPort) == datagram.size())
        ++announcements_;
}

void FakeBox::acceptClient()
{
    // Takes every pending connection. Each one, refused ones included, raises connections_.
    // Nothing here restarts the announce timer once it is stopped.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        ++connections_;
        announceTimer_.stop();
        if (client_) {
            emit note(QStringLiteral("second client refused"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        client_ = socket;
        connect(client_, &QTcpSocket::readyRead, this, &FakeBox::readClient);
        connect(client_, &QTcpSocket::disconnected, this, &FakeBox::clientGone);
        emit note(QStringLiteral("client connected from %1").arg(client_->peerAddress().toString()));
        // Connect is handled only here: answer is never called with it, so errorAt or silentAt set
        // to Connect has no effect.
        if (options_.dropAt == Step::Connect) {
            emit note(QStringLiteral("dropping the connection"));
            client_->disconnectFromHost();
        }
    }
}

void FakeBox::readClient()
{
    if (!client_)
        return;
    // The protocol has no framing: one read is one message, as on the real box.
    const QByteArray message = boxscrambler::unscramble(client_->readAll());
    // A read of a single byte unscrambles to nothing and is neither recorded nor answered.
    if (message.isEmpty())
        return;
    messages_.append(message);
    emit note(QStringLiteral("received: ") + shown(message));
    emit messageReceived(message);
    handle(message);
}

void FakeBox::handle(const QByteArray& message)
{
    if (message == kHello) {
        answer(Step::Pin, kPin + QByteArray::number(options_.pin));
    } else if (message.startsWith(kPinValidated)) {
        // Stored before answering, so loginLine holds the line even when the Link answer is
        // dropped, withheld or replaced by an error.
        loginLine_ = message;
        answer(Step::Link, kLinked + options_.deviceId.toUtf8());
    } else if (message == kGetWifiList) {
        answer(Step::WifiList, kWifiList + options_.wifiList.join(QLatin1Char('\t')).toUtf8());
    } else if (message.startsWith(kSetupWifi)) {
        QByteArray status = kWifiStatus + QByteArray::number(options_.wifiStatusCode);
        if (options_.wifiStatusWithText)
            status += '\t' + options_.wifiStatusText.toUtf8();
        answer(Step::WifiStatus, status);
    } else if (message == kPairingFinished) {
        finished_ = true;
        emit note(QStringLiteral("pairing finished"));
    } else {
        emit note(QStringLiteral("unknown message ignored"));
    }
}

void FakeBox::answer(Step step, const QByteArray& reply)
{
    // Precedence is drop, then silence, then the error text, then the real reply. closeAfter still
    // applies after a silence or an error.
    if (options_.dropAt == step) {
        emit note(QStringLiteral("dropping the connection"));
        client_->disconnectFromHost();
    } else if (options_.silentAt == step) {
        emit note(QStringLiteral("staying silent"));
    } else if (options_.errorAt == step) {
        sendMessage(kError + options_.errorText.toUtf8());
    } else {
        sendMessage(reply);
    }
    if (options_.closeAfter == step && client_) {
        emit note(QStringLiteral("closing the connection after the answer"));
        client_->disconnectFromHost();
    }
}

bool FakeBox::sendMessage(const QByteArray& plain)
{
    const QByteArray scrambled = boxscrambler::scramble(plain);
    // Scrambled data is twice the plain size, so the cut falls at the plain length. For a 23-byte
    // message, 46 bytes go out as 23 now and 23 later, splitting a byte pair, and the client has
    // to join the pieces.
    if (options_.splitPauseMs > 0 && scrambled.size() > 1) {
        // As a long message crosses a real network: in pieces, the second a little later.
        const QByteArray rest = scrambled.mid(scrambled.size() / 2);
        if (!sendRaw(scrambled.left(scrambled.size() / 2)))
            return false;
        // The timer has this as its context, so it does not fire after the box is gone. The result
        // of the second write is not looked at, and true is returned after the first piece.
        QTimer::singleShot(options_.splitPauseMs, this, [this, rest] { sendRaw(rest); });
    } else if (!sendRaw(scrambled)) {
        return false;
    }
    emit note(QStringLiteral("sent: ") + shown(plain));
    return true;
}

bool FakeBox::sendRaw(const QByteArray& bytes)
{
    if (!client_ || client_->state() != QAbstractSocket::ConnectedState)
        return false;
    // flush pushes the bytes to the socket now instead of waiting for the event loop.
    client_->write(bytes);
    client_->flush();
    return true;
}

void FakeBox::clientGone()
{
    // Bytes that arrived just before the close are still handled. Any answer to them finds no
    // connected socket and is not sent.
    if (client_ && client_->bytesAvailable() > 0)
        readClient();
    emit note(QStringLiteral("client disconnected"));
    if (client_) {
        // deleteLater, because this runs inside the socket's own disconnected signal.
        client_->deleteLater();
        client_ = nullptr;
    }
}

QList<QByteArray> FakeBox::messages() const
{
    return messages_;
}

QByteArray FakeBox::loginLine() const
{
    return loginLine_;
}

bool FakeBox::pairingFinished() const
{
    return finished_;
}

int FakeBox::connections() const
{
    return connections_;
}

int FakeBox::announcements() const
{
    return announcements_;
}

bool FakeBox::clientConnected() const
{
    return client_ != nullptr;
}

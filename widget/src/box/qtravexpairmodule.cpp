#include "qtravexpairmodule.h"

#include "boxannouncement.h"
#include "boxprotocol.h"
#include "ciphersocket.h"
#include "log/logger.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUdpSocket>

namespace {

enum State
{
    kIdle = 0,
    kStarted = 1,
    kListening = 2,
    kConnecting = 3,
    kConnected = 4,
    kHelloSent = 5,
    kLoginSent = 6,
    kLinked = 7,
    kStopped = 8,
    kFailed = 10
};

const QString kWifiSetupFailed = QStringLiteral("!%SETUP_WIFI_FAILED!%");
const QString kInvalidParameters = QStringLiteral("Invalid parameteres!");
const QString kDisconnectedText = QStringLiteral("Dazavizav connecton unexpectly disconnected");

// Room for one message at the limit and a little more, so a larger one is seen as such.
constexpr qint64 kMaxScrambledBytes = 2 * static_cast<qint64>(QTravexPairModule::kMaxMessageBytes);

ILog* linkLog()
{
    return LogRegistry::GetLogger("linklayer");
}

uint errorCode(int code)
{
    return static_cast<uint>(code);
}

// Texts from the box go into log lines; control characters would break them apart.
std::string forLog(const QString& text)
{
    QString printable = text.left(200);
    for (QChar& c : printable) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return printable.toStdString();
}

}  // namespace

QTravexPairModule::QTravexPairModule(QString login, QString password)
    : QTravexPairModule(std::move(login), std::move(password), Options())
{
}

QTravexPairModule::QTravexPairModule(QString login, QString password, const Options& options)
    : login_(std::move(login)), password_(std::move(password)), options_(options)
{
    linkLog()->Info(" DazaviZav Link Module CREATED!");
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &QTravexPairModule::connectTimedOut);
    messageTimer_.setSingleShot(true);
    connect(&messageTimer_, &QTimer::timeout, this, [this] { readMessage(); });
    connect(this, &QTravexPairModule::process, this, &QTravexPairModule::onProcess, Qt::QueuedConnection);
}

QTravexPairModule::~QTravexPairModule()
{
    linkLog()->Info(" DazaviZav Link Module DESTROYED!");
    cleanUp();
}

bool QTravexPairModule::start()
{
    if (state_ != kIdle) {
        linkLog()->Info("Try to start Travex Link module when was started!");
        return false;
    }
    linkLog()->Info("Start looking for TBOX broadcast signal!");
    state_ = kStarted;
    emit process();
    return true;
}

void QTravexPairModule::stop()
{
    linkLog()->Info("DazaviZav linking process terminated by user! ");
    if (boxWritable()) {
        send(kBoxPairingFinished);
        flushBeforeClose();
    }
    cleanUp();
}

void QTravexPairModule::requestWifiList()
{
    if (boxWritable())
        send(kBoxGetWifiList);
}

void QTravexPairModule::setupWifi(QString ssid, QString password)
{
    if (boxWritable())
        send(boxTwoValueLine(kBoxSetupWifi, ssid, password));
}

int QTravexPairModule::state() const
{
    return state_;
}

quint16 QTravexPairModule::listeningPort() const
{
    return udpSocket_ ? udpSocket_->localPort() : 0;
}

void QTravexPairModule::onProcess()
{
    switch (state_) {
    case kStarted:
        openReceiver();
        break;
    case kListening:
        readAnnouncements();
        break;
    case kConnected:
        sayHello();
        break;
    case kHelloSent:
    case kLoginSent:
    case kLinked:
        if (options_.messageQuiet.count() > 0)
            messageTimer_.start(static_cast<int>(options_.messageQuiet.count()));
        else
            readMessage();
        break;
    default:
        break;
    }
}

void QTravexPairModule::openReceiver()
{
    if (udpSocket_) {
        udpSocket_->close();
        delete udpSocket_;
        udpSocket_ = nullptr;
    }
    udpSocket_ = new QUdpSocket(this);
    if (!udpSocket_->bind(options_.bindAddress, options_.udpPort, QUdpSocket::ShareAddress)) {
        linkLog()->Error("Pair module: binding UDP socket FAILED!");
        linkLog()->Error("Pair module: " + udpSocket_->errorString().toStdString());
        emit DazaviZavPairError(errorCode(-2), QStringLiteral("Broadcast receiver initialization failed!"));
        if (state_ == kStarted)
            state_ = kFailed;
        return;
    }
    connect(udpSocket_, &QUdpSocket::readyRead, this, &QTravexPairModule::onProcess, Qt::QueuedConnection);
    state_ = kListening;
}

void QTravexPairModule::readAnnouncements()
{
    // A batch at a time, the rest on a later turn of the event loop: any host on the network can send to this
    // port, and while a flood outran the reading the window stood still.
    for (int read = 0; udpSocket_ && udpSocket_->hasPendingDatagrams(); ++read) {
        if (read == kDatagramsPerTurn) {
            emit process();
            return;
        }
        QByteArray datagram(static_cast<int>(qMax<qint64>(udpSocket_->pendingDatagramSize(), 0)), '\0');
        QHostAddress sender;
        const qint64 size = udpSocket_->readDatagram(datagram.data(), datagram.size(), &sender);
        if (size < 0) {
            linkLog()->Error("Pair module: reading a datagram failed: " + udpSocket_->errorString().toStdString());
            return;
        }
        datagram.truncate(static_cast<int>(size));
        const BoxAnnouncement announcement = BoxAnnouncement::read(datagram, sender);
        if (announcement.verdict == BoxAnnouncement::Verdict::NotAnnouncement) {
            linkLog()->Warn("Pair module: datagram of " + std::to_string(size) + " bytes from " +
                            sender.toString().toStdString() + " is no TBOX broadcast, skipped");
            continue;
        }
        linkLog()->Info("Received IP address: " + forLog(announcement.announced));
        if (announcement.verdict == BoxAnnouncement::Verdict::NotAnAddress) {
            linkLog()->Error("Pair module: announced TBOX address \"" + forLog(announcement.announced) +
                             "\" is not an IP address, ignored!");
            continue;
        }
        if (announcement.verdict == BoxAnnouncement::Verdict::NotTheSender) {
            linkLog()->Error("Pair module: announced TBOX address " + announcement.address.toString().toStdString() +
                             " is not the sender's address " + sender.toString().toStdString() + ", ignored!");
            continue;
        }
        boxAddress_ = announcement.announced;
        // The box is chosen: later announcements would only wake the box link's reader mid-message.
        udpSocket_->close();
        udpSocket_->deleteLater();
        udpSocket_ = nullptr;
        connectToBox(announcement.address);
        return;
    }
}

void QTravexPairModule::connectToBox(const QHostAddress& address)
{
    boxSocket_ = new CipherSocket(nullptr);
    // Caps what one message can make us hold; a message at the limit still fits whole.
    boxSocket_->setReadBufferSize(kMaxScrambledBytes + 2);
    connect(boxSocket_, &CipherSocket::readyRead, this, &QTravexPairModule::onProcess, Qt::QueuedConnection);
    connect(boxSocket_, &CipherSocket::connected, this, &QTravexPairModule::tcpConnected, Qt::QueuedConnection);
    connect(boxSocket_, &CipherSocket::disconnected, this, &QTravexPairModule::tcpDisconnected,
            Qt::QueuedConnection);
    connect(boxSocket_, &CipherSocket::errorOccurred, this, &QTravexPairModule::tcpError, Qt::QueuedConnection);
    state_ = kConnecting;
    connectTimer_.start(static_cast<int>(options_.connectTimeout.count()));
    boxSocket_->connectToHost(address, options_.tcpPort, QIODevice::ReadWrite);
}

void QTravexPairModule::tcpConnected()
{
    // A connection completing after a stop or a failed attempt is not ours any more.
    if (state_ != kConnecting || !boxSocket_)
        return;
    connectTimer_.stop();
    linkLog()->Info("TCP connected! PIN choosen, waiting for response...");
    boxSocket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    state_ = kConnected;
    emit process();
}

void QTravexPairModule::tcpDisconnected()
{
    linkLog()->Info("TCP disconnected! ");
    // What the box sent before closing came in whole; waiting for the link to go quiet would tell the close
    // first, and the core ends the pairing on it, so a box's last answer (linked, or its error) was lost.
    if (messageTimer_.isActive()) {
        messageTimer_.stop();
        readMessage();
    }
    if (state_ != kIdle && state_ != kStopped) {
        linkLog()->Error("TCP connection disconected in unepxected state!");
        emit DazaviZavPairError(errorCode(kDisconnectedCode), kDisconnectedText);
    }
}

void QTravexPairModule::tcpError()
{
    if (state_ == kConnecting && boxSocket_ && boxSocket_->state() == QAbstractSocket::UnconnectedState)
        failConnectAttempt("Pair module: TCP connection to TBOX failed: " +
                           boxSocket_->errorString().toStdString());
}

void QTravexPairModule::connectTimedOut()
{
    if (state_ == kConnecting)
        failConnectAttempt("Pair module: TCP connection to TBOX timed out after " +
                           std::to_string(options_.connectTimeout.count()) + " ms!");
}

void QTravexPairModule::failConnectAttempt(const std::string& why)
{
    connectTimer_.stop();
    linkLog()->Error(why);
    state_ = kFailed;
    if (boxSocket_) {
        boxSocket_->disconnect(this);
        boxSocket_->abort();
    }
    emit DazaviZavPairError(errorCode(kDisconnectedCode), kDisconnectedText);
}

void QTravexPairModule::sayHello()
{
    if (!boxSocket_)
        return;
    pin_ = static_cast<quint16>(QRandomGenerator::global()->bounded(3u) + 3u);
    send(kBoxClientHello);
    emit DazaviZavConnected(static_cast<char>(pin_));
    // A slot may have stopped the module meanwhile; that stop stands.
    if (state_ == kConnected)
        state_ = kHelloSent;
}

void QTravexPairModule::readMessage()
{
    if (!boxSocket_)
        return;
    const qint64 available = boxSocket_->bytesAvailable();
    if (available <= 0)
        return;
    if (available > kMaxScrambledBytes) {
        boxSocket_->readAll();
        linkLog()->Error("Pair module: message of " + std::to_string(available / 2) +
                         " bytes from TBOX is over the limit, dropped!");
        return;
    }
    handleMessage(QString::fromUtf8(boxSocket_->readDecoded()));
}

void QTravexPairModule::handleMessage(const QString& message)
{
    if (message.startsWith(kBoxPin)) {
        const uint boxPin = message.mid(kBoxPin.size()).toUInt();
        linkLog()->Info("PIN received from DazaviZav! PIN:" + std::to_string(boxPin));
        linkLog()->Info("PIN validation success, send user login data! user: " + login_.toStdString());
        state_ = kLoginSent;
        send(boxTwoValueLine(kBoxPinValidated, login_, password_));
        emit DazaviZavLoginStarted();
    } else if (message.startsWith(kBoxLinked)) {
        linkLog()->Info("DazaviZav successfully linked to your account!");
        state_ = kLinked;
        emit DazaviZavPairSuccess(message.mid(kBoxLinked.size()));
    } else if (message.startsWith(kBoxError)) {
        linkLog()->Error("Error message received fomr TBOX: " + forLog(message));
        state_ = kFailed;
        emit DazaviZavPairError(errorCode(-5),
                                QStringLiteral("Dazavizav reported error: ") + message.mid(kBoxError.size()));
    } else if (message.startsWith(kBoxWifiList)) {
        handleWifiList(message.mid(kBoxWifiList.size()));
    } else if (message.startsWith(kBoxWifiStatus)) {
        handleWifiStatus(message.mid(kBoxWifiStatus.size()));
    } else {
        // Also what a message split or merged across reads turns into: its key positions are lost.
        linkLog()->Warn("Pair module: message of " + std::to_string(message.toUtf8().size()) +
                        " bytes from TBOX matches no known prefix, dropped");
    }
}

void QTravexPairModule::handleWifiList(const QString& rest)
{
    QStringList list = rest.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
    if (list.size() > kMaxWifiListEntries) {
        linkLog()->Warn("Pair module: Wi-Fi list from TBOX holds " + std::to_string(list.size()) +
                        " entries, only the first " + std::to_string(kMaxWifiListEntries) + " are kept");
        list = list.mid(0, kMaxWifiListEntries);
    }
    const int status = (list.size() == 1 && list.first() == kWifiSetupFailed) ? 1 : 0;
    linkLog()->Info("Wi-Fi list received from TBOX: " + std::to_string(list.size()) + " entries, status " +
                    std::to_string(status));
    emit DazaviZavSetWifiList(status, list);
}

void QTravexPairModule::handleWifiStatus(const QString& rest)
{
    const QStringList parts = rest.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
    const int code = parts.first().toInt();  // 0 when it is no number
    const QString text = parts.size() > 1 ? parts.at(1) : kInvalidParameters;
    linkLog()->Info("Wi-Fi status received from TBOX: " + std::to_string(code));
    emit DazaviZavWifiStatus(code, text);
}

bool QTravexPairModule::boxWritable() const
{
    // A line written while the connection is still being made would go out ahead of the hello.
    return boxSocket_ && boxSocket_->state() == QAbstractSocket::ConnectedState && boxSocket_->isWritable();
}

void QTravexPairModule::send(const QString& line)
{
    // The box may have closed while its last message was still being read.
    if (!boxWritable()) {
        linkLog()->Warn("Pair module: TBOX connection is closed, line not sent");
        return;
    }
    if (boxSocket_->writeEncoded(line.toLatin1()) < 0)
        linkLog()->Error("Pair module: writing to TBOX failed: " + boxSocket_->errorString().toStdString());
    // Each line goes to the system on its own, not merged with a following one in Qt's buffer.
    boxSocket_->flush();
}

// The closing line is only buffered by Qt until the event loop runs again; the socket is deleted before
// that, so hand the line to the system first, within a bound.
void QTravexPairModule::flushBeforeClose()
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (boxSocket_->bytesToWrite() > 0 && boxSocket_->state() == QAbstractSocket::ConnectedState) {
        const qint64 left = options_.finishFlushTimeout.count() - elapsed.elapsed();
        if (left <= 0 || !boxSocket_->waitForBytesWritten(static_cast<int>(left)))
            break;
    }
    if (boxSocket_->bytesToWrite() > 0)
        linkLog()->Warn("Pair module: closing line not fully sent to TBOX before closing");
}

void QTravexPairModule::cleanUp()
{
    connectTimer_.stop();
    messageTimer_.stop();
    state_ = kStopped;
    if (boxSocket_) {
        boxSocket_->close();
        delete boxSocket_;
        boxSocket_ = nullptr;
    }
    if (udpSocket_) {
        udpSocket_->close();
        delete udpSocket_;
        udpSocket_ = nullptr;
    }
    boxAddress_.clear();
    login_.clear();
    password_.clear();
    pin_ = 0;
}

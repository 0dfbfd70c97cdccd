#pragma once

#include "stalledlistener.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// A box on loopback for the pairing tests and for a person pairing a running client: announces itself
// with the discovery datagram, accepts the TCP connection and plays the scrambled conversation. It only
// ever answers a message of the client, one message per write, so two of its messages never share a read.
// Lives on the thread that made it; every socket is bound to 127.0.0.1.
class FakeBox : public QObject
{
    Q_OBJECT

public:
    // The points of the conversation a fault can be put at.
    enum class Step
    {
        None,
        Connect,     // the TCP connection is accepted
        Pin,         // answer to the hello
        Link,        // answer to the login line
        WifiList,    // answer to the Wi-Fi list request
        WifiStatus,  // answer to the Wi-Fi set-up
    };

    struct Options
    {
        quint16 clientPort = 44331;                    // the client's discovery port; 0: see announceTo
        quint16 tcpPort = 0;                           // 0: a free port
        QString announcedAddress = QStringLiteral("127.0.0.1");
        QString datagram;                              // sent instead of the normal datagram when not empty
        bool announce = true;
        int announceIntervalMs = 1000;                 // until a client connects
        uint pin = 1234;
        QString deviceId = QStringLiteral("fakebox-0001");
        QStringList wifiList{QStringLiteral("HomeNet"), QStringLiteral("Office 5G"), QStringLiteral("Guest")};
        int wifiStatusCode = 0;
        QString wifiStatusText = QStringLiteral("Wi-Fi connected");
        bool wifiStatusWithText = true;
        Step errorAt = Step::None;                     // "TRAVEX BOX ERROR:" + errorText instead of the answer
        QString errorText = QStringLiteral("box failure");
        Step dropAt = Step::None;                      // the connection is closed instead of the answer
        Step silentAt = Step::None;                    // no answer
        Step closeAfter = Step::None;                  // the connection is closed right after the answer
        bool stallConnect = false;                     // the TCP port never completes a connection
        int splitPauseMs = 0;                          // > 0: each message in two writes this far apart
    };

    static bool stepFromText(const QString& text, Step& step);

    explicit FakeBox(const Options& options, QObject* parent = nullptr);
    ~FakeBox() override;
    FakeBox(const FakeBox&) = delete;
    FakeBox& operator=(const FakeBox&) = delete;

    // Opens the TCP port and starts announcing (with a client port); false when a port cannot be opened.
    bool start();
    // Announces to this discovery port from now on, every interval until a client connects.
    void announceTo(quint16 clientPort);
    quint16 tcpPort() const;

    // Sends one scrambled message to the connected client at once; false without one.
    bool sendMessage(const QByteArray& plain);
    // Sends bytes as they are (already scrambled or deliberately broken); false without a client.
    bool sendRaw(const QByteArray& bytes);
    void announceNow();

    // Every message read from the client, unscrambled, in order.
    QList<QByteArray> messages() const;
    // The unscrambled login line ("TRAVEX BOX PIN VALIDATED:..."), empty before it came.
    QByteArray loginLine() const;
    bool pairingFinished() const;
    int connections() const;
    int announcements() const;
    bool clientConnected() const;

signals:
    void messageReceived(QByteArray message);
    // A line for a person watching the program.
    void note(QString text);

private slots:
    void acceptClient();
    void readClient();
    void clientGone();

private:
    void answer(Step step, const QByteArray& reply);
    void handle(const QByteArray& message);

    Options options_;
    QTcpServer* server_ = nullptr;
    QUdpSocket* announcer_ = nullptr;
    QTcpSocket* client_ = nullptr;
    std::unique_ptr<StalledListener> stalled_;
    QTimer announceTimer_;
    QList<QByteArray> messages_;
    QByteArray loginLine_;
    bool finished_ = false;
    int connections_ = 0;
    int announcements_ = 0;
};

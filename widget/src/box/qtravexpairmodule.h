#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <string>

class CipherSocket;
class QUdpSocket;

// Pairs the box with the user's account: waits for the box's UDP announcement, connects to it over TCP
// through the scrambling socket and runs the line conversation (PIN, login, Wi-Fi list and set-up).
// Lives on the GUI thread; socket signals reach it queued and each step runs to its end.
//
// States: 0 idle, 1 started, 2 listening for the announcement, 3 connecting, 4 connected, 5 hello sent,
// 6 login sent, 7 linked, 8 stopped, 10 failed. A module is started once.
class QTravexPairModule : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        quint16 udpPort = 44331;  // where the box's announcement arrives; 0 picks a free port
        quint16 tcpPort = 44551;  // the box's conversation port
        QHostAddress bindAddress = QHostAddress(QHostAddress::Any);  // of the announcement receiver
        // A connection to the box that neither completes nor fails within this fails the attempt.
        std::chrono::milliseconds connectTimeout{10000};
        // How long stop() may block the GUI thread to hand the closing line to the system.
        std::chrono::milliseconds finishFlushTimeout{1000};
        // The box's messages have no length or end mark and a long one can arrive in several TCP segments:
        // what came in until the link stays quiet this long is one message (0: each read is one).
        std::chrono::milliseconds messageQuiet{50};
    };

    // The largest message taken from the box (decoded bytes) and the most Wi-Fi list entries passed on.
    static constexpr int kMaxMessageBytes = 16 * 1024;
    static constexpr int kMaxWifiListEntries = 256;
    // The most discovery datagrams read in one turn of the event loop.
    static constexpr int kDatagramsPerTurn = 64;
    // The error code of a connection to the box that broke or never completed.
    static constexpr int kDisconnectedCode = -8;

    QTravexPairModule(QString login, QString password);
    QTravexPairModule(QString login, QString password, const Options& options);
    ~QTravexPairModule() override;
    QTravexPairModule(const QTravexPairModule&) = delete;
    QTravexPairModule& operator=(const QTravexPairModule&) = delete;

    bool start();
    void stop();
    void requestWifiList();
    void setupWifi(QString ssid, QString password);

    int state() const;
    // The port the announcement receiver is bound to (0 when none).
    quint16 listeningPort() const;

signals:
    void DazaviZavConnected(char pin);
    void DazaviZavPairSuccess(QString tboxDevId);
    void DazaviZavPairError(uint code, QString error);
    void DazaviZavLoginStarted();
    void DazaviZavSetWifiList(int status, QStringList list);
    void DazaviZavWifiStatus(int error, QString text);
    void DazaviZavPairingError(QString error);
    void process();

public slots:
    void tcpConnected();
    void tcpDisconnected();
    void onProcess();

private slots:
    void tcpError();
    void connectTimedOut();

private:
    void openReceiver();
    void readAnnouncements();
    void connectToBox(const QHostAddress& address);
    void sayHello();
    void readMessage();
    void handleMessage(const QString& message);
    void handleWifiList(const QString& rest);
    void handleWifiStatus(const QString& rest);
    void failConnectAttempt(const std::string& why);
    bool boxWritable() const;
    void send(const QString& line);
    void flushBeforeClose();
    void cleanUp();

    int state_ = 0;
    QString login_;
    QString password_;
    QString boxAddress_;
    quint16 pin_ = 0;
    QUdpSocket* udpSocket_ = nullptr;
    CipherSocket* boxSocket_ = nullptr;
    Options options_;
    QTimer connectTimer_;
    QTimer messageTimer_;
};

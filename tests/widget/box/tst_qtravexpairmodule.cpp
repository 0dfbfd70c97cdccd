// The pairing module against the fake box over loopback: discovery, the conversation, the box's faults,
// and the module's own limits (announced address, connection time-out, message bounds, closing line).
#include "boxscrambler.h"
#include "fakebox.h"
#include "logcapture.h"
#include "qtravexpairmodule.h"
#include "rawsocket.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

// Drives the pairing module end to end against FakeBox over loopback. It checks the order of the
// module's signals, the messages the box heard, the module's state numbers and lines in the link
// log. PairingRun holds editable options for both sides, so a test changes them before listen();
// announce() then makes the box send its datagram to the module's UDP port. Every signal is
// recorded as text tagged with the state at emission. Tests wait for those events with waitFor or
// QTRY, and settle() lets queued work run before checking that nothing more happened.
Q_DECLARE_METATYPE(FakeBox::Step)

namespace {

const QString kLogin = QStringLiteral("ada@example.com");
const QString kPassword = QString::fromUtf8("correct h\u00f6rse");  // Latin-1 on the wire
// The text the module gives with PairError code -8 whenever the connection is lost, times out or
// is refused; it is compared verbatim.
const QString kDropped = QStringLiteral("Dazavizav connecton unexpectly disconnected");

LogCapture& linkLog()
{
    // The log channel the module writes to; init() clears it so each test's log checks see only
    // that test's lines.
    return LogCapture::Of("linklayer");
}

QString listText(const QStringList& list)
{
    // Formats a list as its count and items, so {HomeNet, Guest} becomes "2:[HomeNet|Guest]" and
    // empty entries still show in the count.
    return QStringLiteral("%1:[%2]").arg(list.size()).arg(list.join(QLatin1Char('|')));
}

// A fake box and a module pointed at it, every signal of the module recorded as "Name(args)@state".
class PairingRun
{
public:
    // Changed by a test before listen(), which hands them to the box and the module.
    FakeBox::Options boxOptions;
    QTravexPairModule::Options moduleOptions;
    std::unique_ptr<FakeBox> box;
    std::unique_ptr<QTravexPairModule> module;
    QStringList events;
    int pin = 0;
    QStringList wifiList;

    PairingRun()
    {
        boxOptions.clientPort = 0;  // announced to once the module listens
        // A short interval, so tests that wait for several repeated announcements finish quickly.
        boxOptions.announceIntervalMs = 50;
        // Port 0 lets the system pick a free UDP port, which listeningPort() then reports.
        moduleOptions.udpPort = 0;
        moduleOptions.bindAddress = QHostAddress(QHostAddress::LocalHost);
    }

    // Starts the box and a module for it; the module listens for the announcement afterwards.
    bool listen()
    {
        box = std::make_unique<FakeBox>(boxOptions);
        if (!box->start())
            return false;
        // A tcpPort left at its default means the test chose none, so the module is pointed at the
        // port the box actually got. A test that sets its own port, such as the refused-connection
        // one, keeps it.
        if (moduleOptions.tcpPort == QTravexPairModule::Options().tcpPort)
            moduleOptions.tcpPort = box->tcpPort();
        module = std::make_unique<QTravexPairModule>(kLogin, kPassword, moduleOptions);
        record();
        if (!module->start())
            return false;
        // listen succeeds only if the module leaves state 1 and lands in state 2. A start that
        // fails ends elsewhere, for example in 10 when the UDP port is taken.
        return testenv::waitFor([&] {
            QCoreApplication::processEvents();
            return module->state() != 1;
        }) && module->state() == 2;
    }

    bool announce()
    {
        // This only asks the box to aim its datagrams at the module's port; whether the module
        // accepts them shows later in the events and the log.
        box->announceTo(module->listeningPort());
        return true;
    }

    // Runs until the module is linked (state 7).
    bool link()
    {
        if (!listen() || !announce())
            return false;
        return waitForEvent(QStringLiteral("PairSuccess"));
    }

    bool waitForEvent(const QString& name, int count = 1)
    {
        return testenv::waitFor([&] {
            QCoreApplication::processEvents();
            // filter matches substrings, so a prefix such as "PairError(-8" also works, and count
            // is the total number of matching events so far.
            return events.filter(name).size() >= count;
        });
    }

    // Lets queued signals and socket events run, for checks that something does not happen.
    static void settle(int ms = 150) { QTest::qWait(ms); }

private:
    void record()
    {
        QTravexPairModule* m = module.get();
        // The state is read when the slot runs, and these connections have no context object, so
        // they run inside the emit. Each event therefore shows the state the module was in when it
        // signalled.
        auto add = [this, m](const QString& event) { events << event + QStringLiteral("@%1").arg(m->state()); };
        QObject::connect(m, &QTravexPairModule::DazaviZavConnected, [this, add](char value) {
            pin = value;
            add(QStringLiteral("Connected"));
        });
        QObject::connect(m, &QTravexPairModule::DazaviZavLoginStarted, [add] { add(QStringLiteral("LoginStarted")); });
        QObject::connect(m, &QTravexPairModule::DazaviZavPairSuccess,
                         [add](const QString& id) { add(QStringLiteral("PairSuccess(%1)").arg(id)); });
        QObject::connect(m, &QTravexPairModule::DazaviZavPairError, [add](uint code, const QString& text) {
            add(QStringLiteral("PairError(%1,%2)").arg(static_cast<int>(code)).arg(text));
        });
        QObject::connect(m, &QTravexPairModule::DazaviZavSetWifiList, [this, add](int status, const QStringList& list) {
            wifiList = list;
            add(QStringLiteral("WifiList(%1,%2)").arg(status).arg(listText(list)));
        });
        QObject::connect(m, &QTravexPairModule::DazaviZavWifiStatus, [add](int code, const QString& text) {
            add(QStringLiteral("WifiStatus(%1,%2)").arg(code).arg(text));
        });
        QObject::connect(m, &QTravexPairModule::DazaviZavPairingError,
                         [add](const QString& text) { add(QStringLiteral("PairingError(%1)").arg(text)); });
    }
};

}  // namespace

class TestQTravexPairModule : public QObject
{
    Q_OBJECT

private slots:
    void init() { linkLog().Clear(); }

    void pairsSetsUpWifiAndFinishes()
    {
        PairingRun run;
        // Nothing is built until listen(), so options can still be changed at this point.
        QCOMPARE(run.module.get(), nullptr);
        QVERIFY(run.listen());
        QVERIFY(run.module->listeningPort() != 0);
        QVERIFY(run.announce());
        QVERIFY(run.waitForEvent(QStringLiteral("PairSuccess")));
        // After linking, the UDP socket is closed, so listeningPort() falls back to 0.
        QCOMPARE(run.module->listeningPort(), quint16(0));  // announcements are no longer heard
        QCOMPARE(run.events, QStringList({QStringLiteral("Connected@4"), QStringLiteral("LoginStarted@6"),
                                          QStringLiteral("PairSuccess(fakebox-0001)@7")}));
        QVERIFY2(run.pin >= 3 && run.pin <= 5, qPrintable(QString::number(run.pin)));

        QCOMPARE(run.box->messages().value(0), QByteArray("TRAVEX BOX CLIENT HELLO"));
        // The expected line ends in the single byte 0xf6 for the password's ö, the Latin-1 form,
        // not the two-byte UTF-8 one.
        QByteArray login = "TRAVEX BOX PIN VALIDATED:ada@example.com\tcorrect h";
        login += char(0xf6);
        login += "rse";
        QCOMPARE(run.box->loginLine(), login);

        run.module->requestWifiList();
        QVERIFY(run.waitForEvent(QStringLiteral("WifiList")));
        // The fake box's default list holds these three names.
        QCOMPARE(run.events.last(), QStringLiteral("WifiList(0,3:[HomeNet|Office 5G|Guest])@7"));

        // The password contains "%1" to check that it is sent literally rather than filled in as a
        // format placeholder.
        run.module->setupWifi(QStringLiteral("Office 5G"), QStringLiteral("%1 pass"));
        QVERIFY(run.waitForEvent(QStringLiteral("WifiStatus")));
        QCOMPARE(run.box->messages().last(), QByteArray("TRAVEX BOX SETUP WIFI:Office 5G\t%1 pass"));
        QCOMPARE(run.events.last(), QStringLiteral("WifiStatus(0,Wi-Fi connected)@7"));

        run.module->stop();
        // stop() reaches state 8 at once, while the box sees the closing line and the disconnect
        // only later.
        QCOMPARE(run.module->state(), 8);
        QTRY_VERIFY(run.box->pairingFinished());
        QTRY_VERIFY(!run.box->clientConnected());
        PairingRun::settle();
        QCOMPARE(run.events.filter(QStringLiteral("PairError")), QStringList());
        QCOMPARE(run.box->messages().size(), 5);

        for (const char* line :
             {" DazaviZav Link Module CREATED!", "Start looking for TBOX broadcast signal!",
              "Received IP address: 127.0.0.1", "TCP connected! PIN choosen, waiting for response...",
              "PIN received from DazaviZav! PIN:1234",
              "PIN validation success, send user login data! user: ada@example.com",
              "DazaviZav successfully linked to your account!", "DazaviZav linking process terminated by user! "})
            QVERIFY2(linkLog().Contains(line), line);
        // The log must show neither the unexpected-state line nor any part of the password.
        QVERIFY(!linkLog().Contains("unepxected"));
        QVERIFY(!linkLog().Contains("correct h"));
        run.module.reset();
        QVERIFY(linkLog().Contains(" DazaviZav Link Module DESTROYED!"));
    }

    void answersOfTheBox_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("event");
        // Each row is one message the box sends once linked, plus the single event it must raise.
        // The tag 10 in the error row shows that a box error ends the linked state.
        QTest::addRow("list") << QByteArray("TRAVEX BOX WIFILIST:HomeNet\tGuest") << "WifiList(0,2:[HomeNet|Guest])@7";
        QTest::addRow("scan failed") << QByteArray("TRAVEX BOX WIFILIST:!%SETUP_WIFI_FAILED!%")
                                     << "WifiList(1,1:[!%SETUP_WIFI_FAILED!%])@7";
        // Only a list consisting of the failure marker alone gives status 1; mixed in with names,
        // the marker is kept as a name and the status stays 0.
        QTest::addRow("failure among names") << QByteArray("TRAVEX BOX WIFILIST:!%SETUP_WIFI_FAILED!%\tGuest")
                                             << "WifiList(0,2:[!%SETUP_WIFI_FAILED!%|Guest])@7";
        // An empty payload still yields one empty entry.
        QTest::addRow("empty list") << QByteArray("TRAVEX BOX WIFILIST:") << "WifiList(0,1:[])@7";
        QTest::addRow("empty parts kept") << QByteArray("TRAVEX BOX WIFILIST:\ta\t") << "WifiList(0,3:[|a|])@7";
        QTest::addRow("status with text") << QByteArray("TRAVEX BOX WIFISTATUS:3\tjoined") << "WifiStatus(3,joined)@7";
        // Without a tab and text, the module supplies its own text in place of the box's.
        QTest::addRow("status without text") << QByteArray("TRAVEX BOX WIFISTATUS:3")
                                             << "WifiStatus(3,Invalid parameteres!)@7";
        QTest::addRow("bare status") << QByteArray("TRAVEX BOX WIFISTATUS:") << "WifiStatus(0,Invalid parameteres!)@7";
        // A code that does not parse becomes 0, and only the field after the first tab serves as
        // the text.
        QTest::addRow("status not a number") << QByteArray("TRAVEX BOX WIFISTATUS:x\ty\tz") << "WifiStatus(0,y)@7";
        QTest::addRow("negative status") << QByteArray("TRAVEX BOX WIFISTATUS:-4\t") << "WifiStatus(-4,)@7";
        QTest::addRow("error") << QByteArray("TRAVEX BOX ERROR:disk full")
                               << "PairError(-5,Dazavizav reported error: disk full)@10";
        // A later LINKED message is reported again, with its new id.
        QTest::addRow("second link") << QByteArray("TRAVEX BOX LINKED:other") << "PairSuccess(other)@7";
    }

    void answersOfTheBox()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, event);
        PairingRun run;
        QVERIFY(run.link());
        const int before = run.events.size();
        QVERIFY(run.box->sendMessage(message));
        QTRY_COMPARE(run.events.size(), before + 1);
        QCOMPARE(run.events.last(), event);
    }

    // A long message that crosses the network in pieces is read whole once the link goes quiet: every step
    // of the conversation comes in two writes here, the Wi-Fi list a long one.
    void messagesInPiecesAreReadWhole()
    {
        PairingRun run;
        // The box pauses between the two writes of each step, so each message reaches the module
        // as separate reads.
        run.boxOptions.splitPauseMs = 20;
        for (int i = 0; i < 60; ++i)
            run.boxOptions.wifiList << QStringLiteral("Neighbour network %1").arg(i);
        run.moduleOptions.messageQuiet = std::chrono::milliseconds(500);  // far above the pause, also when loaded
        QVERIFY(run.link());
        QCOMPARE(run.events.filter(QStringLiteral("PairSuccess")),
                 QStringList{QStringLiteral("PairSuccess(fakebox-0001)@7")});
        run.module->requestWifiList();
        QVERIFY(run.waitForEvent(QStringLiteral("WifiList")));
        QCOMPARE(run.wifiList, run.boxOptions.wifiList);
        // No fragment was ever handled as a message of its own.
        QVERIFY(!linkLog().Contains("matches no known prefix"));
    }

    void messagesMatchingNoPrefixAreDropped_data()
    {
        // Each row gives bytes that reach the module but decode to nothing it knows: the wrong
        // case, an unknown prefix, plain text, and a message cut three pairs in.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("other case") << boxscrambler::scramble("travex box wifilist:a");
        QTest::addRow("unknown") << boxscrambler::scramble("TRAVEX BOX PAIRING DONE:x");
        QTest::addRow("unscrambled") << QByteArray("TRAVEX BOX WIFILIST:a");
        // Two messages in one read: the second is unscrambled at the wrong key positions.
        QTest::addRow("split off") << boxscrambler::scramble("TRAVEX BOX WIFILIST:a").mid(6);
    }

    void messagesMatchingNoPrefixAreDropped()
    {
        QFETCH(QByteArray, bytes);
        PairingRun run;
        QVERIFY(run.link());
        const QStringList before = run.events;
        QVERIFY(run.box->sendRaw(bytes));
        QTRY_VERIFY(linkLog().Contains("matches no known prefix, dropped"));
        PairingRun::settle(50);
        QCOMPARE(run.events, before);
        // A dropped message leaves the link in state 7, and the next valid message is still
        // handled.
        QCOMPARE(run.module->state(), 7);

        QVERIFY(run.box->sendMessage("TRAVEX BOX WIFILIST:still here"));
        QVERIFY(run.waitForEvent(QStringLiteral("WifiList")));
    }

    void boundsWhatTheBoxSends()
    {
        PairingRun run;
        QVERIFY(run.link());

        QByteArray huge = "TRAVEX BOX WIFILIST:";
        // The prefix plus kMaxMessageBytes tabs exceeds the limit by the prefix's length, so the
        // message is refused.
        huge += QByteArray(QTravexPairModule::kMaxMessageBytes, '\t');
        QVERIFY(run.box->sendMessage(huge));
        QTRY_VERIFY(linkLog().Contains("from TBOX is over the limit, dropped!"));

        // What is left of it arrives as reads that make no sense; they are dropped too.
        PairingRun::settle();
        QCOMPARE(run.events.filter(QStringLiteral("WifiList")), QStringList());

        QByteArray many = "TRAVEX BOX WIFILIST:";
        for (int i = 0; i < 1000; ++i)
            many += "net" + QByteArray::number(i) + "\t";
        QVERIFY(run.box->sendMessage(many));
        QVERIFY(run.waitForEvent(QStringLiteral("WifiList")));
        QCOMPARE(run.wifiList.size(), QTravexPairModule::kMaxWifiListEntries);
        QCOMPARE(run.wifiList.first(), QStringLiteral("net0"));
        QVERIFY(linkLog().Contains("entries, only the first 256 are kept"));
    }

    void wifiKnobsOfTheFakeBox()
    {
        PairingRun run;
        run.boxOptions.wifiList.clear();
        // Code 7 sent without text must come back with the module's fallback text, as in the
        // "status without text" row.
        run.boxOptions.wifiStatusCode = 7;
        run.boxOptions.wifiStatusWithText = false;
        QVERIFY(run.link());
        run.module->requestWifiList();
        QVERIFY(run.waitForEvent(QStringLiteral("WifiList")));
        QCOMPARE(run.events.last(), QStringLiteral("WifiList(0,1:[])@7"));
        run.module->setupWifi(QStringLiteral("HomeNet"), QStringLiteral("pw"));
        QVERIFY(run.waitForEvent(QStringLiteral("WifiStatus")));
        QCOMPARE(run.events.last(), QStringLiteral("WifiStatus(7,Invalid parameteres!)@7"));
    }

    void boxErrorAtEachStep_data()
    {
        QTest::addColumn<FakeBox::Step>("step");
        QTest::addColumn<QStringList>("before");
        // before lists the events expected ahead of the error at each step; the error itself
        // always arrives in state 10.
        QTest::addRow("pin") << FakeBox::Step::Pin << QStringList{"Connected@4"};
        QTest::addRow("link") << FakeBox::Step::Link << QStringList{"Connected@4", "LoginStarted@6"};
        QTest::addRow("wifi list") << FakeBox::Step::WifiList
                                   << QStringList{"Connected@4", "LoginStarted@6", "PairSuccess(fakebox-0001)@7"};
        QTest::addRow("wifi status") << FakeBox::Step::WifiStatus
                                     << QStringList{"Connected@4", "LoginStarted@6", "PairSuccess(fakebox-0001)@7"};
    }

    void boxErrorAtEachStep()
    {
        QFETCH(FakeBox::Step, step);
        QFETCH(QStringList, before);
        PairingRun run;
        run.boxOptions.errorAt = step;
        // The tab reaches the signal unchanged, but the log shows it as '?'.
        run.boxOptions.errorText = QStringLiteral("no space\tleft");
        QVERIFY(run.listen());
        QVERIFY(run.announce());
        // Errors at the Wi-Fi steps need a request from the module first, and the module can send
        // one only once linked.
        if (step == FakeBox::Step::WifiList || step == FakeBox::Step::WifiStatus) {
            QVERIFY(run.waitForEvent(QStringLiteral("PairSuccess")));
            if (step == FakeBox::Step::WifiList)
                run.module->requestWifiList();
            else
                run.module->setupWifi(QStringLiteral("HomeNet"), QStringLiteral("pw"));
        }
        QVERIFY(run.waitForEvent(QStringLiteral("PairError")));
        QCOMPARE(run.events, before + QStringList{"PairError(-5,Dazavizav reported error: no space\tleft)@10"});
        QVERIFY(linkLog().Contains("Error message received fomr TBOX: TRAVEX BOX ERROR:no space?left"));

        // Failed, but the connection stays until the module is stopped; the box hears the end.
        const int heard = run.box->messages().size();
        run.module->requestWifiList();
        QTRY_COMPARE(run.box->messages().size(), heard + 1);
        run.module->stop();
        QTRY_VERIFY(run.box->pairingFinished());
        PairingRun::settle();
        // A stop after the error raises no second PairError.
        QCOMPARE(run.events.filter(QStringLiteral("PairError")).size(), 1);
    }

    void droppedConnectionAtEachStep_data()
    {
        QTest::addColumn<FakeBox::Step>("step");
        QTest::addColumn<int>("stateBefore");
        // stateBefore is the state tagged on the PairError, that is, where the drop found the
        // module. It is 5 both right after the connection is accepted and while the PIN is
        // awaited.
        QTest::addRow("accepted") << FakeBox::Step::Connect << 5;
        QTest::addRow("pin") << FakeBox::Step::Pin << 5;
        QTest::addRow("link") << FakeBox::Step::Link << 6;
        QTest::addRow("wifi list") << FakeBox::Step::WifiList << 7;
    }

    void droppedConnectionAtEachStep()
    {
        QFETCH(FakeBox::Step, step);
        QFETCH(int, stateBefore);
        PairingRun run;
        run.boxOptions.dropAt = step;
        QVERIFY(run.listen());
        QVERIFY(run.announce());
        if (step == FakeBox::Step::WifiList) {
            QVERIFY(run.waitForEvent(QStringLiteral("PairSuccess")));
            run.module->requestWifiList();
        }
        QVERIFY(run.waitForEvent(QStringLiteral("PairError")));
        QCOMPARE(run.events.last(), QStringLiteral("PairError(-8,%1)@%2").arg(kDropped).arg(stateBefore));
        QVERIFY(linkLog().Contains("TCP disconnected! "));
        QVERIFY(linkLog().Contains("TCP connection disconected in unepxected state!"));

        // Nothing is writable any more: requests are dropped and stop sends nothing.
        run.module->requestWifiList();
        run.module->stop();
        PairingRun::settle();
        // Without a socket, stop() cannot send the closing line, so the box never marks pairing as
        // finished.
        QVERIFY(!run.box->pairingFinished());
        QCOMPARE(run.events.filter(QStringLiteral("PairError")).size(), 1);
    }

    // A box that answers and closes at once is heard before its close: the answer stands first, the
    // broken connection is told after it.
    void answerThenCloseIsHeardFirst_data()
    {
        QTest::addColumn<FakeBox::Step>("step");
        QTest::addColumn<bool>("boxError");
        QTest::addColumn<QStringList>("events");
        // Each row appends the state of its drop event, showing what the module had reached after
        // handling the box's last answer.
        const QString dropped = QStringLiteral("PairError(-8,%1)@").arg(kDropped);
        QTest::addRow("pin") << FakeBox::Step::Pin << false
                             << QStringList{"Connected@4", "LoginStarted@6", dropped + "6"};
        QTest::addRow("linked") << FakeBox::Step::Link << false
                                << QStringList{"Connected@4", "LoginStarted@6", "PairSuccess(fakebox-0001)@7",
                                               dropped + "7"};
        // A box error followed by an immediate close still gives the -5 error first; the drop
        // follows in state 10.
        QTest::addRow("error") << FakeBox::Step::Link << true
                               << QStringList{"Connected@4", "LoginStarted@6",
                                              "PairError(-5,Dazavizav reported error: box failure)@10", dropped + "10"};
    }

    void answerThenCloseIsHeardFirst()
    {
        QFETCH(FakeBox::Step, step);
        QFETCH(bool, boxError);
        QFETCH(QStringList, events);
        PairingRun run;
        run.boxOptions.closeAfter = step;
        if (boxError)
            run.boxOptions.errorAt = step;
        QVERIFY(run.listen());
        QVERIFY(run.announce());
        // The drop event is the last in every row; settling afterwards catches any event that
        // would come after it.
        QVERIFY(run.waitForEvent(QStringLiteral("PairError(-8")));
        PairingRun::settle();
        QCOMPARE(run.events, events);
    }

    void stopWhileWaitingForThePinSendsTheEnd()
    {
        PairingRun run;
        // The box never answers the hello, so the module stays waiting after Connected.
        run.boxOptions.silentAt = FakeBox::Step::Pin;
        QVERIFY(run.listen());
        QVERIFY(run.announce());
        QVERIFY(run.waitForEvent(QStringLiteral("Connected")));
        // One message, the hello, shows the module has written to the box before it is stopped.
        QTRY_COMPARE(run.box->messages().size(), 1);
        run.module->stop();
        QCOMPARE(run.module->state(), 8);
        QTRY_VERIFY(run.box->pairingFinished());
        PairingRun::settle();
        QCOMPARE(run.events, QStringList{"Connected@4"});
        run.module->requestWifiList();  // no socket any more
        // A stopped module refuses to start again.
        QVERIFY(!run.module->start());
    }

    void udpPortInUseFailsTheStart()
    {
        QUdpSocket holder;
        // DontShareAddress keeps the port to itself, so the module's bind on the same port must
        // fail.
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress));
        PairingRun run;
        run.moduleOptions.udpPort = holder.localPort();
        // No announcement is wanted, since the module never gets to listen.
        run.boxOptions.announce = false;
        QVERIFY(!run.listen());
        QCOMPARE(run.module->state(), 10);
        // The failure is signalled inside start() while the state is still 1; the state is 10
        // afterwards.
        QCOMPARE(run.events, QStringList{"PairError(-2,Broadcast receiver initialization failed!)@1"});
        QVERIFY(linkLog().Contains("Pair module: binding UDP socket FAILED!"));
        // A failed module cannot restart, yet stop() still moves it to 8.
        QVERIFY(!run.module->start());
        run.module->stop();
        QCOMPARE(run.module->state(), 8);
    }

    void startsOnlyOnce()
    {
        QTravexPairModule::Options options;
        options.udpPort = 0;
        options.bindAddress = QHostAddress(QHostAddress::LocalHost);
        QTravexPairModule module(kLogin, kPassword, options);
        // Without PairingRun there is no box and no recorded events. The state is 0 before start,
        // 1 right after it and 2 once listening, and a second start in either of those states is
        // refused and leaves the state as it was.
        QCOMPARE(module.state(), 0);
        QVERIFY(module.start());
        QCOMPARE(module.state(), 1);
        QVERIFY(!module.start());
        QCOMPARE(module.state(), 1);
        QVERIFY(linkLog().Contains("Try to start Travex Link module when was started!"));
        QTRY_COMPARE(module.state(), 2);
        QVERIFY(!module.start());
        QCOMPARE(module.state(), 2);
        module.stop();
        // Once stopped, the module cannot start again and has released its UDP port.
        QVERIFY(!module.start());
        QCOMPARE(module.state(), 8);
        QCOMPARE(module.listeningPort(), quint16(0));
    }

    // A slot that stops the module while it announces the connection is obeyed: the module stays stopped and
    // goes no further, also once the box answers the hello.
    void aStopFromAConnectedSlotStands()
    {
        PairingRun run;
        QVERIFY(run.listen());
        QTravexPairModule* module = run.module.get();
        // DirectConnection makes the stop run inside the emit, before the module moves on to its
        // next step.
        QObject::connect(module, &QTravexPairModule::DazaviZavConnected, module, [module] { module->stop(); },
                         Qt::DirectConnection);
        QVERIFY(run.announce());
        QVERIFY(run.waitForEvent(QStringLiteral("Connected")));
        PairingRun::settle();
        QCOMPARE(module->state(), 8);
        // No login follows, even after the box has answered the hello.
        QCOMPARE(run.events.filter(QStringLiteral("LoginStarted")), QStringList());
    }

    void announcements_data()
    {
        QTest::addColumn<QString>("datagram");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("logLine");
        // Each row makes the box send a custom datagram. logLine is the log text expected for it,
        // and connects says whether a link must follow.
        QTest::addRow("wrong prefix") << "TRAVEX BOX BROADCAST DATAGRAM:127.0.0.1" << false << "is no TBOX broadcast";
        QTest::addRow("lower case") << "travex box broadcast datagram ip:127.0.0.1" << false << "is no TBOX broadcast";
        QTest::addRow("bare prefix") << "TRAVEX BOX BROADCAST DATAGRAM IP:" << false << "is not an IP address";
        QTest::addRow("host name") << "TRAVEX BOX BROADCAST DATAGRAM IP:localhost" << false << "is not an IP address";
        QTest::addRow("other host") << "TRAVEX BOX BROADCAST DATAGRAM IP:127.0.0.2" << false
                                    << "is not the sender's address 127.0.0.1";
        QTest::addRow("line end") << "TRAVEX BOX BROADCAST DATAGRAM IP:127.0.0.1\r\n" << true << "Received IP address";
        QTest::addRow("trailing NUL") << QStringLiteral("TRAVEX BOX BROADCAST DATAGRAM IP:127.0.0.1") + QChar(0)
                                      << true << "Received IP address";
    }

    void announcements()
    {
        QFETCH(QString, datagram);
        QFETCH(bool, connects);
        QFETCH(QString, logLine);
        PairingRun run;
        run.boxOptions.datagram = datagram;
        QVERIFY(run.listen());
        QVERIFY(run.announce());
        QTRY_VERIFY(linkLog().Contains(logLine.toStdString()));
        if (connects) {
            QVERIFY(run.waitForEvent(QStringLiteral("PairSuccess")));
            return;
        }
        // Three rejected announcements show the module keeps listening rather than giving up after
        // the first.
        QTRY_VERIFY(run.box->announcements() >= 3);
        PairingRun::settle(50);
        // Still in state 2, with no TCP connection to the box and no signal.
        QCOMPARE(run.module->state(), 2);
        QCOMPARE(run.box->connections(), 0);
        QCOMPARE(run.events, QStringList());
    }

    // A host that floods the discovery port holds the GUI thread no longer than a short batch of datagrams: the
    // rest of the program runs between batches. (All of them in one go, the window froze for as long as the
    // flood outran the reading.)
    void aFloodOfDatagramsLeavesTheEventLoopRunning()
    {
        PairingRun run;
        // The box stays silent, so only the flood reaches the module's port.
        run.boxOptions.announce = false;
        QVERIFY(run.listen());
        const quint16 port = run.module->listeningPort();
        std::atomic<bool> stop{false};
        // Two threads send junk datagrams over raw POSIX sockets to the module's port as fast as
        // they can, for up to 5 s or until stop is set.
        const auto send = [&] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const char junk[] = "not an announcement";
            QElapsedTimer lasted;
            lasted.start();
            while (!stop && lasted.elapsed() < 5000)
                ::sendto(fd, junk, sizeof junk - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ::close(fd);
        };
        std::thread flood(send);
        std::thread flood2(send);
        QElapsedTimer elapsed;
        elapsed.start();
        bool turned = false;
        QTimer::singleShot(50, [&] { turned = true; });  // the flood has filled the receiver's buffer by then
        // The single-shot can fire only when the event loop regains control between batches;
        // waited measures how late it came.
        const bool inTime = QTest::qWaitFor([&] { return turned; }, 10000);
        const qint64 waited = elapsed.elapsed();
        // The senders are stopped and joined before any QVERIFY can return early, so the threads
        // are always joined.
        stop = true;
        flood.join();
        flood2.join();
        QVERIFY(inTime);
        // Under one second shows the loop was not held for the whole flood.
        QVERIFY2(waited < 1000, qPrintable(QString::number(waited)));
        QVERIFY(linkLog().Contains("is no TBOX broadcast, skipped"));
        QCOMPARE(run.module->state(), 2);
        QCOMPARE(run.events, QStringList());
    }

    void connectionThatNeverCompletesTimesOut()
    {
        PairingRun run;
        // The connection to the box never completes, so only the module's own 300 ms time-out can
        // end the wait.
        run.boxOptions.stallConnect = true;
        run.moduleOptions.connectTimeout = std::chrono::milliseconds(300);
        QVERIFY(run.listen());
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(run.announce());
        // State 3 is where the module waits for the TCP connection.
        QTRY_COMPARE(run.module->state(), 3);
        QVERIFY(run.waitForEvent(QStringLiteral("PairError")));
        QVERIFY(elapsed.elapsed() >= 280);  // a coarse timer may fire up to 5% early
        // The time-out is reported like a lost connection, with code -8 and state 10.
        QCOMPARE(run.events, QStringList{QStringLiteral("PairError(-8,%1)@10").arg(kDropped)});
        QVERIFY(linkLog().Contains("Pair module: TCP connection to TBOX timed out after 300 ms!"));
        PairingRun::settle();
        // The time-out is reported once; no later event follows it.
        QCOMPARE(run.events.size(), 1);
        run.module->stop();
        QCOMPARE(run.module->state(), 8);
    }

    void refusedConnectionFailsAtOnce()
    {
        // A port that refuses connections; the module is pointed there instead of at the box.
        const rawsock::RefusedPort closed;
        PairingRun run;
        run.moduleOptions.tcpPort = closed.Port();
        QVERIFY(run.listen());
        QVERIFY(run.announce());
        QVERIFY(run.waitForEvent(QStringLiteral("PairError")));
        // A refusal fails without waiting for the time-out and gives the same -8 error.
        QCOMPARE(run.events, QStringList{QStringLiteral("PairError(-8,%1)@10").arg(kDropped)});
        QVERIFY(linkLog().Contains("Pair module: TCP connection to TBOX failed: "));
    }

    void destroyedInAnyState_data()
    {
        QTest::addColumn<int>("state");
        // The states reached are 1 right after start, 2 listening, 3 connecting to a stalled box,
        // 5 waiting for a PIN that never comes, and 7 linked.
        for (int state : {1, 2, 3, 5, 7})
            QTest::addRow("state %d", state) << state;
    }

    void destroyedInAnyState()
    {
        QFETCH(int, state);
        PairingRun run;
        run.boxOptions.stallConnect = state == 3;
        run.boxOptions.silentAt = state == 5 ? FakeBox::Step::Pin : FakeBox::Step::None;
        // For state 1 the module is started without waiting, so it is destroyed directly after
        // start().
        if (state == 1) {
            run.box = std::make_unique<FakeBox>(run.boxOptions);
            run.module = std::make_unique<QTravexPairModule>(kLogin, kPassword, run.moduleOptions);
            QVERIFY(run.module->start());
        } else {
            QVERIFY(run.listen());
            if (state > 2) {
                QVERIFY(run.announce());
                QTRY_COMPARE(run.module->state(), state);
            }
        }
        run.module.reset();
        // Settling lets any late socket work run after the module is gone.
        PairingRun::settle();
        QVERIFY(linkLog().Contains(" DazaviZav Link Module DESTROYED!"));
        // Deleting is no stop: no closing line.
        QVERIFY(!run.box->pairingFinished());
    }
};

TRAVEX_QTEST_MAIN(TestQTravexPairModule)
#include "tst_qtravexpairmodule.moc"

// Runs a fake box on loopback until interrupted, so a person can pair a running client with it. See
// --help for the knobs; every socket is on 127.0.0.1.

#include "fakebox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>


namespace {

// One static stream, so every note goes through the same buffer, which Qt::endl flushes line by
// line.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Exit code 2 for every bad option, and for a port that cannot be opened.
int fail(const QString& why)
{
    QTextStream(stderr) << "fakebox: " << why << "\n";
    return 2;
}

bool portValue(const QString& text, quint16& port)
{
    bool ok = false;
    // toUInt rejects signs, letters and an empty text. Above 65535 is refused as well, so "70000"
    // fails.
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    port = static_cast<quint16>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fakebox"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A fake box on 127.0.0.1: announces itself to the client's discovery port, accepts the client's TCP\n"
        "connection and plays the scrambled pairing conversation (PIN, LINKED, Wi-Fi list, Wi-Fi status),\n"
        "one message per write and only in answer to a client message. Prints what happens, passwords by\n"
        "their length only. Steps for the fault knobs: connect, pin, link, wifilist, wifistatus."));
    parser.addHelpOption();
    const QCommandLineOption clientPort(QStringLiteral("client-port"),
                                        QStringLiteral("The client's UDP discovery port (default 44331)."),
                                        QStringLiteral("port"), QStringLiteral("44331"));
    const QCommandLineOption tcpPort(QStringLiteral("tcp-port"),
                                     QStringLiteral("The TCP port to listen on; 0 picks a free one (default 44551)."),
                                     QStringLiteral("port"), QStringLiteral("44551"));
    const QCommandLineOption address(QStringLiteral("announce-address"),
                                     QStringLiteral("The address put into the datagram (default 127.0.0.1)."),
                                     QStringLiteral("text"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption datagram(
        QStringLiteral("datagram"),
        QStringLiteral("Send this exact datagram text instead, e.g. one with a wrong prefix."), QStringLiteral("text"));
    const QCommandLineOption noAnnounce(QStringLiteral("no-announce"),
                                        QStringLiteral("Never send the datagram (a silent box)."));
    const QCommandLineOption interval(QStringLiteral("announce-interval"),
                                      QStringLiteral("Milliseconds between datagrams until a client connects "
                                                     "(default 1000)."),
                                      QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption pin(QStringLiteral("pin"), QStringLiteral("The box's PIN (default 1234)."),
                                 QStringLiteral("number"), QStringLiteral("1234"));
    const QCommandLineOption deviceId(QStringLiteral("device-id"),
                                      QStringLiteral("The device id sent with LINKED (default fakebox-0001)."),
                                      QStringLiteral("id"), QStringLiteral("fakebox-0001"));
    const QCommandLineOption wifi(QStringLiteral("wifi"),
                                  QStringLiteral("A network name for the Wi-Fi list; repeat for more. Without "
                                                 "it: HomeNet, Office 5G, Guest. \"!%SETUP_WIFI_FAILED!%\" "
                                                 "alone reports a failed scan."),
                                  QStringLiteral("name"));
    const QCommandLineOption emptyList(QStringLiteral("empty-wifi-list"),
                                       QStringLiteral("Answer the list request with nothing after the prefix."));
    const QCommandLineOption statusCode(QStringLiteral("wifi-status"),
                                        QStringLiteral("The code of the Wi-Fi status answer (default 0)."),
                                        QStringLiteral("code"), QStringLiteral("0"));
    const QCommandLineOption statusText(QStringLiteral("wifi-status-text"),
                                        QStringLiteral("Its text (default \"Wi-Fi connected\")."),
                                        QStringLiteral("text"), QStringLiteral("Wi-Fi connected"));
    const QCommandLineOption noStatusText(QStringLiteral("no-wifi-status-text"),
                                          QStringLiteral("Send the status code without a TAB and text."));
    const QCommandLineOption errorAt(QStringLiteral("error-at"),
                                     QStringLiteral("Answer this step with \"TRAVEX BOX ERROR:\" + the error text."),
                                     QStringLiteral("step"));
    const QCommandLineOption errorText(QStringLiteral("error-text"),
                                       QStringLiteral("The text of that error (default \"box failure\")."),
                                       QStringLiteral("text"), QStringLiteral("box failure"));
    const QCommandLineOption dropAt(QStringLiteral("drop-at"),
                                    QStringLiteral("Close the connection instead of answering this step."),
                                    QStringLiteral("step"));
    const QCommandLineOption silentAt(QStringLiteral("silent-at"),
                                      QStringLiteral("Never answer this step."), QStringLiteral("step"));
    const QCommandLineOption stall(QStringLiteral("stall-connect"),
                                   QStringLiteral("Listen on a free port that never completes a connection "
                                                  "(for the client's connection time-out)."));
    parser.addOptions({clientPort, tcpPort, address, datagram, noAnnounce, interval, pin, deviceId, wifi, emptyList,
                       statusCode, statusText, noStatusText, errorAt, errorText, dropAt, silentAt, stall});
    // process prints help or an unknown-option error and ends the program there.
    parser.process(app);

    FakeBox::Options options;
    bool ok = portValue(parser.value(clientPort), options.clientPort) &&
              portValue(parser.value(tcpPort), options.tcpPort);
    // Port 0 is refused for the client, so this program always announces to a real port unless
    // --no-announce is given. The TCP port may be 0.
    if (!ok || options.clientPort == 0)
        return fail(QStringLiteral("bad port"));
    options.announcedAddress = parser.value(address);
    options.datagram = parser.value(datagram);
    options.announce = !parser.isSet(noAnnounce);
    options.announceIntervalMs = parser.value(interval).toInt(&ok);
    // The interval drives a repeating timer, so zero or a negative value is refused.
    if (!ok || options.announceIntervalMs <= 0)
        return fail(QStringLiteral("bad announce interval"));
    options.pin = parser.value(pin).toUInt(&ok);
    if (!ok)
        return fail(QStringLiteral("bad pin"));
    options.deviceId = parser.value(deviceId);
    if (parser.isSet(wifi))
        options.wifiList = parser.values(wifi);
    // --empty-wifi-list is applied after --wifi, so it wins when both are given and the list
    // prefix goes out with nothing after it.
    if (parser.isSet(emptyList))
        options.wifiList.clear();
    options.wifiStatusCode = parser.value(statusCode).toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("bad Wi-Fi status code"));
    options.wifiStatusText = parser.value(statusText);
    options.wifiStatusWithText = !parser.isSet(noStatusText);
    options.errorText = parser.value(errorText);
    options.stallConnect = parser.isSet(stall);
    // Pairs each step option with the field it sets. closeAfter and splitPauseMs have no option
    // here and keep their defaults.
    const QList<QPair<const QCommandLineOption*, FakeBox::Step*>> steps{
        {&errorAt, &options.errorAt}, {&dropAt, &options.dropAt}, {&silentAt, &options.silentAt}};
    for (const auto& step : steps) {
        // An option that is not given leaves its step at None. A name stepFromText does not know
        // ends the program, naming that text.
        if (parser.isSet(*step.first) && !FakeBox::stepFromText(parser.value(*step.first), *step.second))
            return fail(QStringLiteral("unknown step %1").arg(parser.value(*step.first)));
    }

    FakeBox box(options);
    // Each note becomes one stdout line, flushed at once so a watching process sees it as it
    // happens.
    QObject::connect(&box, &FakeBox::note, [](const QString& text) { out() << text << Qt::endl; });
    if (!box.start())
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(options.tcpPort));
    // Printed after start, so with --tcp-port 0 or --stall-connect the real port appears. ready
    // comes last, so a reader that waits for it already has both addresses.
    out() << "tcp 127.0.0.1:" << box.tcpPort() << "\n"
          << "announce 127.0.0.1:" << options.clientPort << "\n"
          << "ready" << Qt::endl;
    // Interrupting ends the process; the system closes its sockets.
    return app.exec();
}

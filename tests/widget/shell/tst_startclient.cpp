// The run command's last step, scripts/start-client.sh, as a new user meets it: no server configured, so a
// fake cloud comes up with demo users, the client logs in with the credentials printed on the console, and
// quitting the client stops the fake cloud; the demo clients live in homes of their own under the demo
// folder, never in the person's home. A configured server is used as it is.
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <csignal>

namespace {

const QString kScript = QStringLiteral(TRAVEX_TEST_DATA_DIR "/../../scripts/start-client.sh");

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool processGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

class TestStartClient : public QObject
{
    Q_OBJECT

    QString root;
    QProcess script;
    qint64 cloudPid = 0;

    void startScript(const QString& work, const QString& loginFile, QProcess& process, const QStringList& args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("TRAVEX_BUILD_DIR"), QStringLiteral(TRAVEX_BINARY_DIR));
        env.insert(QStringLiteral("TRAVEX_WORK_DIR"), work);
        env.insert(QStringLiteral("TRAVEX_DEMO_DIR"), root + QStringLiteral("/demo"));
        env.insert(QStringLiteral("TRAVEX_PEER_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("TRAVEX_SECOND_PEER_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("TRAVEX_TEST_LOGIN_FILE"), loginFile);
        // Only a client that never logs in is stopped this way; the log-in hook quits the other one.
        env.insert(QStringLiteral("TRAVEX_QUIT_AFTER_MS"), QStringLiteral("60000"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral("bash"), QStringList{kScript} + args);
    }

    // Reads the script's output until pattern matches a line; the match, or an invalid one on timeout.
    QRegularExpressionMatch waitForLine(QString& seen, const QRegularExpression& pattern, int timeoutMs)
    {
        return waitForLine(script, seen, pattern, timeoutMs);
    }

    static QRegularExpressionMatch waitForLine(QProcess& process, QString& seen, const QRegularExpression& pattern,
                                               int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const QRegularExpressionMatch match = pattern.match(seen);
            if (match.hasMatch())
                return match;
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(200);
            seen += QString::fromUtf8(process.readAllStandardOutput());
        }
        return pattern.match(seen);
    }

private Q_SLOTS:
    void init()
    {
        static int counter = 0;
        root = QString::fromStdString(testenv::root()) + QStringLiteral("/start-%1").arg(++counter);
        QVERIFY(QDir().mkpath(root + QStringLiteral("/home/.config")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/work")));
        QVERIFY(QFileInfo(kScript).isFile());
    }

    void cleanup()
    {
        if (script.state() != QProcess::NotRunning) {
            script.terminate();
            if (!script.waitForFinished(10000))
                script.kill();
            script.waitForFinished(5000);
        }
        // A failed test must not leave its fake cloud behind.
        if (cloudPid > 0 && !processGone(cloudPid))
            ::kill(static_cast<pid_t>(cloudPid), SIGTERM);
        cloudPid = 0;
    }

    // Reads the script's output until it announces its fake cloud; that cloud's pid, or 0.
    qint64 waitForCloud(QString& out)
    {
        const QRegularExpressionMatch cloud =
            waitForLine(out, QRegularExpression(QStringLiteral("fake cloud runs on loopback \\(pid (\\d+)\\)")), 30000);
        cloudPid = cloud.hasMatch() ? cloud.captured(1).toLongLong() : 0;
        return cloudPid;
    }

    void withoutServersTheDemoCloudComesAndGoesWithTheClient()
    {
        const QString loginFile = root + QStringLiteral("/login.txt");
        startScript(root + QStringLiteral("/work"), loginFile, script);
        QVERIFY(script.waitForStarted(10000));

        QString out;
        QVERIFY2(waitForCloud(out) > 0, qPrintable(out + QString::fromUtf8(script.readAllStandardError())));
        QVERIFY(!processGone(cloudPid));
        const QRegularExpressionMatch credentials = waitForLine(
            out, QRegularExpression(QStringLiteral("log in as (\\S+) with the password (\\S+)\\n")), 10000);
        QVERIFY2(credentials.hasMatch(), qPrintable(out));
        QVERIFY(QFileInfo(root + QStringLiteral("/demo/fakecloud.pid")).isFile());

        // A second client, as the other demo user in a home of its own, against the same fake cloud.
        QProcess second;
        const QString secondLogin = root + QStringLiteral("/login-2.txt");
        startScript(root + QStringLiteral("/work"), secondLogin, second, {QStringLiteral("--second-client")});
        QVERIFY(second.waitForStarted(10000));
        QString secondOut;
        const QRegularExpressionMatch other = waitForLine(
            second, secondOut, QRegularExpression(QStringLiteral("log in as (\\S+) with the password (\\S+)\\n")), 10000);
        QVERIFY2(other.hasMatch(), qPrintable(secondOut));
        QVERIFY(other.captured(1) != credentials.captured(1));
        QVERIFY(writeFile(secondLogin, (other.captured(1) + QLatin1Char(' ') + other.captured(2)).toUtf8()));
        QVERIFY2(waitForLine(second, secondOut, QRegularExpression(QStringLiteral("Test hook: logged in as ") +
                                                                  QRegularExpression::escape(other.captured(1))),
                             60000)
                     .hasMatch(),
                 qPrintable(secondOut.right(3000)));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QFileInfo(root + QStringLiteral("/demo/second-home/Trav.ex/.data/logs/travex.log")).isFile());
        QVERIFY2(!processGone(cloudPid), "the second client leaves the fake cloud to the first");

        // The credentials the console shows are the ones the client logs in with.
        const QString login = credentials.captured(1);
        QVERIFY(writeFile(loginFile, (login + QLatin1Char(' ') + credentials.captured(2) + QLatin1Char('\n')).toUtf8()));
        const QRegularExpressionMatch loggedIn = waitForLine(
            out, QRegularExpression(QStringLiteral("Test hook: logged in as ") + QRegularExpression::escape(login)), 60000);
        QVERIFY2(loggedIn.hasMatch(), qPrintable(out.right(3000)));

        QVERIFY(script.waitForFinished(30000));
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QCOMPARE(script.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(cloudPid), 10000);
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/demo/fakecloud.pid")));
        // The user's own working folder is left as it was.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/work/udserver.txt")));
        // Both demo clients kept their folders and settings in their demo homes, none in the person's home.
        QVERIFY(out.contains(QStringLiteral("the client's home is ") + root + QStringLiteral("/demo/first-home")));
        QVERIFY(QFileInfo(root + QStringLiteral("/demo/first-home/Trav.ex/.data/logs/travex.log")).isFile());
        QVERIFY(QFileInfo(root + QStringLiteral("/demo/first-home/.config/Travex/Trav.ex.conf")).isFile());
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/home/Trav.ex")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/home/.config/Travex")));
    }

    // Stopping the run command while the client runs (Ctrl+C, a session ending) takes the fake cloud along.
    // A new fake cloud knows nothing of an earlier demo, so the session and device an earlier demo client
    // remembered are gone when the next one starts.
    void stoppingTheScriptStopsClientAndCloud()
    {
        const QString home = root + QStringLiteral("/demo/first-home");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/Travex")));
        QVERIFY(writeFile(home + QStringLiteral("/.travex-demo-home"), ""));
        QVERIFY(writeFile(home + QStringLiteral("/.config/Travex/Trav.ex.conf"),
                          "[General]\nrememberMe=true\nsessionId=earlier-demo\ndevice_hash=earlier-device\n"));
        startScript(root + QStringLiteral("/work"), root + QStringLiteral("/never-written.txt"), script);
        QVERIFY(script.waitForStarted(10000));
        QString out;
        QVERIFY2(waitForCloud(out) > 0, qPrintable(out));
        const QRegularExpressionMatch started =
            waitForLine(out, QRegularExpression(QStringLiteral("Starting application")), 30000);
        QVERIFY2(started.hasMatch(), qPrintable(out));
        QFile settings(home + QStringLiteral("/.config/Travex/Trav.ex.conf"));
        QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("earlier-demo"));
        script.terminate();
        QVERIFY(script.waitForFinished(20000));
        QTRY_VERIFY_WITH_TIMEOUT(processGone(cloudPid), 10000);
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/demo/fakecloud.pid")));
    }

    void aConfiguredServerIsUsedAsItIs()
    {
        const QString work = root + QStringLiteral("/work");
        QVERIFY(writeFile(work + QStringLiteral("/udserver.txt"), "127.0.0.1:1\n"));
        QVERIFY(writeFile(work + QStringLiteral("/ccserver.txt"), "127.0.0.1:1\n"));
        startScript(work, root + QStringLiteral("/never-written.txt"), script);
        QVERIFY(script.waitForStarted(10000));
        QString out;
        const QRegularExpressionMatch used = waitForLine(
            out, QRegularExpression(QStringLiteral("alternative address file found! address:127\\.0\\.0\\.1:1")), 30000);
        QVERIFY2(used.hasMatch(), qPrintable(out.right(3000)));
        QVERIFY(!out.contains(QStringLiteral("fake cloud")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/demo/fakecloud.pid")));
    }
};

TRAVEX_QTEST_MAIN(TestStartClient)
#include "tst_startclient.moc"

// The travex program itself: a first screen that cannot load ends the process with an error instead of an
// empty window, a platform without OpenGL gets the software renderer instead of an abort, and the test
// hooks exist only in the tests' build.
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

namespace {

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
};

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestMainProgram : public QObject
{
    Q_OBJECT

    QString home;
    QString work;

    // Runs the program in a home and working folder of its own; the servers are a closed loopback port.
    Run start(const QMap<QString, QString>& variables, const QStringList& removed = {},
              const QString& program = QStringLiteral(TRAVEX_BINARY_DIR "/widget/travex"))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("TRAVEX_PEER_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("TRAVEX_QUIT_AFTER_MS"), QStringLiteral("1500"));
        for (auto it = variables.begin(); it != variables.end(); ++it)
            env.insert(it.key(), it.value());
        for (const QString& name : removed)
            env.remove(name);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, QStringList());
        Run run;
        if (!process.waitForStarted(10000))
            return run;
        run.finished = process.waitForFinished(60000);
        if (!run.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        run.exitCode = process.exitCode();
        run.status = process.exitStatus();
        run.out = QString::fromUtf8(process.readAll());
        return run;
    }

private Q_SLOTS:
    void init()
    {
        static int counter = 0;
        const QString root = QString::fromStdString(testenv::root()) + QStringLiteral("/run-%1").arg(++counter);
        home = root + QStringLiteral("/home");
        work = root + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(writeFile(work + QStringLiteral("/udserver.txt"), "127.0.0.1:1\n"));
        QVERIFY(writeFile(work + QStringLiteral("/ccserver.txt"), "127.0.0.1:1\n"));
    }

    void aBrokenFirstScreenEndsTheProgramWithAnError()
    {
        const QString qml = work + QStringLiteral("/broken.qml");
        QVERIFY(writeFile(qml, "import QtQuick 2.15\nItem { this is not qml\n"));
        const Run run = start({{QStringLiteral("TRAVEX_STARTUP_QML"), qml}});
        QVERIFY2(run.finished, "the program must not wait with an empty window");
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 3);
        const QString errors = readFile(home + QStringLiteral("/Trav.ex/.data/logs/errors.log"));
        QVERIFY2(errors.contains(QStringLiteral("The first screen could not be loaded")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("QML: file://") + qml + QStringLiteral(":2")), qPrintable(errors));
    }

    void theBuiltInFirstScreenRuns()
    {
        const Run run = start({});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains(QStringLiteral("The first screen could not be loaded")));
    }

    // The offscreen platform without an X display offers no OpenGL: without the fallback Qt Quick aborts.
    void withoutOpenGlTheSoftwareRendererIsUsed()
    {
        const Run run = start({{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}},
                              {QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("QMLSCENE_DEVICE"),
                               QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        const QString log = readFile(home + QStringLiteral("/Trav.ex/.data/logs/travex.log"));
        QVERIFY2(log.contains(QStringLiteral("Info  No OpenGL context can be created: the screens use the software renderer")),
                 qPrintable(log.left(2000)));
    }

    // The program the client road builds has no test hooks: another first screen and a log-in from a file
    // are ignored there, while the tests' build of the same source honours them.
    void testHooksAreOnlyInTheTestsBuild()
    {
        const QString broken = work + QStringLiteral("/broken.qml");
        QVERIFY(writeFile(broken, "import QtQuick 2.15\nItem { this is not qml\n"));
        const QString loginFile = work + QStringLiteral("/login.txt");
        QVERIFY(writeFile(loginFile, "ada@example.com ada-pw\n"));
        const struct
        {
            const char* program;
            bool hooks;
        } builds[] = {{TRAVEX_BINARY_DIR "/widget/travex", true}, {TRAVEX_BINARY_DIR "/tests/travex_without_hooks", false}};
        for (const auto& build : builds) {
            const QString program = QString::fromLatin1(build.program);
            const Run screen = start({{QStringLiteral("TRAVEX_STARTUP_QML"), broken}}, {}, program);
            QVERIFY2(screen.finished, qPrintable(program));
            QCOMPARE(screen.exitCode, build.hooks ? 3 : 0);

            QFile::remove(home + QStringLiteral("/Trav.ex/.data/logs/travex.log"));
            const Run login = start({{QStringLiteral("TRAVEX_TEST_LOGIN_FILE"), loginFile}}, {}, program);
            QCOMPARE(login.exitCode, 0);
            const QString log = readFile(home + QStringLiteral("/Trav.ex/.data/logs/travex.log"));
            QVERIFY2(log.contains(QStringLiteral("Starting application")), qPrintable(program));
            QVERIFY2(log.contains(QStringLiteral("Info  Login action")) == build.hooks, qPrintable(program));
        }
    }

    // A renderer chosen by the user is kept, and no fallback is announced, even where no OpenGL is offered.
    void aChosenRendererIsKept()
    {
        const Run run = start({{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                               {QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software")}},
                              {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!run.out.contains(QStringLiteral("No OpenGL context")));
    }
};

TRAVEX_QTEST_MAIN(TestMainProgram)
#include "tst_mainprogram.moc"

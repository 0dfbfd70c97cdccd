// Starts the real executable with a home folder of its own and checks what a start leaves behind.
#include "testenv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Each start writes these five texts as the log's first lines. texts() compares whole strings, so
// the spaces around "Starting application..." must match exactly.
const QStringList kStartBanner = {"-", "- - -", "- - - - -", "- - - - - - - - - - - - - -",
                                  " Starting application... "};
// The same lines in reverse, around "Application finished!". The tests expect them only after an
// unhandled exception and never after an ordinary exit.
const QStringList kEndBanner = {" Application finished! ", "- - - - - - - - - - - - - -", "- - - - -", "- - -",
                                "-"};

// One logical log entry: the level word, and the text with any continuation lines joined by
// newlines.
struct LogLine
{
    QString level;
    QString text;
};

// Log lines are "hh:mm:ss.mmm Level text"; a line without that head continues the previous line's text.
QList<LogLine> parseLog(const QByteArray& bytes)
{
    // For "12:34:56.789 Info  No OpenGL", the level is "Info". The optional \s? takes the extra
    // padding space after a short level. Any further leading space stays in the text, as in "
    // Starting application... ".
    static const QRegularExpression head(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (\\w+)\\s? (.*)$"));
    QList<LogLine> lines;
    // The empty piece after a final newline is dropped by the isEmpty check. Headless lines before
    // the first head are dropped too, because there is no entry to join them to.
    for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = head.match(raw);
        if (match.hasMatch())
            lines.append({match.captured(1), match.captured(2)});
        else if (!lines.isEmpty() && !raw.isEmpty())
            lines.last().text += QLatin1Char('\n') + raw;
    }
    return lines;
}

// Returns at most count texts starting at from. Near the end the list comes out shorter, so it
// compares unequal to a banner instead of reading past the end.
QStringList texts(const QList<LogLine>& lines, int from, int count)
{
    QStringList out;
    for (int i = from; i < from + count && i < lines.size(); ++i)
        out << lines[i].text;
    return out;
}

// Tries every start position, including overlapping ones. Two starts that each wrote a banner give
// 2.
int countBanners(const QList<LogLine>& lines, const QStringList& banner)
{
    int found = 0;
    for (int i = 0; i + banner.size() <= lines.size(); ++i) {
        if (texts(lines, i, banner.size()) == banner)
            ++found;
    }
    return found;
}

// A missing file gives an empty array. parseLog then yields no entries, so the checks fail instead
// of crashing.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The defaults of -1 and CrashExit stay when the program cannot start or has to be killed, so
// every exit check fails.
struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

}  // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private:
    QString home;

    QString logPath(const QString& name) const { return home + QStringLiteral("/Trav.ex/.data/logs/") + name; }

    // Each extra entry is "NAME=value" and is split at the first '=', so the value may hold more
    // '='. For example, "LD_DEBUG=files" sets LD_DEBUG to files. Extras are inserted last and
    // override the defaults above.
    Run start(const QStringList& extraEnvironment)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        // The offscreen platform with the software Qt Quick backend lets the window come up
        // without a visible screen.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // Removed here so an inherited value cannot fail every start. Only the test that passes it
        // as an extra gets it, because the extras are inserted after this line.
        env.remove(QStringLiteral("TRAVEX_FAIL_AFTER_START"));
        env.insert(QStringLiteral("TRAVEX_QUIT_AFTER_MS"), QStringLiteral("300"));
        for (const QString& entry : extraEnvironment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home);
        process.start(QStringLiteral(TRAVEX_BINARY_DIR "/widget/travex"), QStringList());
        Run run;
        if (!process.waitForStarted(10000))
            return run;
        // After a timeout the process is killed, and its output is discarded along with the
        // defaults.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
        run.exitCode = process.exitCode();
        run.status = process.exitStatus();
        // stdout and stderr are kept apart. The loader report and the "Unhandled exception!" text
        // are looked for in stderr only.
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(QStringLiteral(TRAVEX_BINARY_DIR "/widget/travex")).isExecutable(),
                 "the travex executable is built with the tests");
    }

    // The counter is static, so each test function gets a fresh, numbered home that holds no
    // Trav.ex folder yet.
    void init()
    {
        static int counter = 0;
        home = QString::fromStdString(testenv::root()) + QStringLiteral("/start-home-%1").arg(++counter);
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
    }

    void firstStartLaysOutFoldersAndLogsTheBanner()
    {
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/Trav.ex")));
        const Run run = start({});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);

        for (const char* folder : {"/Trav.ex", "/Trav.ex/.data", "/Trav.ex/.Trash", "/Trav.ex/.data/logs",
                                   "/Trav.ex/.data/states"})
            QVERIFY2(QFileInfo(home + QLatin1String(folder)).isDir(), folder);

        const QList<LogLine> log = parseLog(readAll(logPath(QStringLiteral("travex.log"))));
        // The first five entries are the banner, each at level Info.
        QCOMPARE(texts(log, 0, 5), kStartBanner);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(log[i].level, QStringLiteral("Info"));
        // An ordinary exit writes no end banner.
        QCOMPARE(countBanners(log, kEndBanner), 0);

        // The console gets the same banner in the same format, so the same parser reads it.
        const QList<LogLine> out = parseLog(run.out);
        QCOMPARE(texts(out, 0, 5), kStartBanner);
    }

    void secondStartAppendsToTheSameLog()
    {
        // The second start appends: the file holds two banners and still begins with the first.
        QCOMPARE(start({}).exitCode, 0);
        QCOMPARE(start({}).exitCode, 0);
        const QList<LogLine> log = parseLog(readAll(logPath(QStringLiteral("travex.log"))));
        QCOMPARE(countBanners(log, kStartBanner), 2);
        QCOMPARE(texts(log, 0, 5), kStartBanner);
    }

    // The test's own X server is in the environment; a client started on the offscreen platform must still not
    // load the machine's GL driver (Mesa's leaks at its unload, where the sanitizer build's leak check ends the
    // client). Where the machine has no such driver this holds trivially.
    void offscreenClientLoadsNoGlDriver()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "the test runs under an X server of its own");
        // LD_DEBUG=files makes the dynamic loader print a "file=" line on stderr for each library
        // it loads. The next check proves the report came, so the absence of driver names means
        // something.
        const Run run = start({QStringLiteral("LD_DEBUG=files")});
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        const QByteArray loads = run.err;
        QVERIFY2(loads.contains("file="), "the loader reported what it loaded");
        QVERIFY2(!loads.contains("libGLX_mesa") && !loads.contains("_dri.so"), "a GL driver was loaded");
    }

    void unhandledExceptionIsLoggedEverywhereAndFailsTheExit()
    {
        const Run run = start({QStringLiteral("TRAVEX_FAIL_AFTER_START=1")});
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.exitCode != 0, "a crash must not exit with 0");

        const QString what = QStringLiteral("forced failure after start-up");
        // A match needs level Crit, the forced message, and "main.cpp" in the same entry's text,
        // continuation lines included.
        auto critLine = [&what](const QList<LogLine>& lines) {
            for (const LogLine& line : lines) {
                if (line.level == QStringLiteral("Crit") && line.text.contains(what) &&
                    line.text.contains(QStringLiteral("main.cpp")))
                    return true;
            }
            return false;
        };
        // The same critical entry must reach all three places: errors.log, travex.log and the
        // console.
        const QList<LogLine> errors = parseLog(readAll(logPath(QStringLiteral("errors.log"))));
        const QList<LogLine> travex = parseLog(readAll(logPath(QStringLiteral("travex.log"))));
        const QList<LogLine> out = parseLog(run.out);
        QVERIFY(critLine(errors));
        QVERIFY(critLine(travex));
        QVERIFY(critLine(out));

        // The start banner, the error, then the end banner closes the log.
        QCOMPARE(texts(travex, 0, 5), kStartBanner);
        // 5 banner lines, at least one error entry and 5 end lines make at least 11. This also
        // keeps size() - 5 from overlapping the start banner.
        QVERIFY(travex.size() >= 11);
        QCOMPARE(texts(travex, travex.size() - 5, 5), kEndBanner);

        const QString err = QString::fromUtf8(run.err);
        // The message must come after the "Unhandled exception!" marker, not merely somewhere in
        // stderr.
        const int marker = err.indexOf(QStringLiteral("Unhandled exception!\n"));
        QVERIFY2(marker >= 0, qPrintable(err));
        QVERIFY(err.indexOf(what, marker) > marker);
    }
};

TRAVEX_QTEST_MAIN(TestStartup)
#include "tst_startup.moc"

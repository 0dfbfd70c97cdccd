#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// Gives the test process a private HOME, XDG_CONFIG_HOME and working folder, so no test ever reads or
// writes the real user's settings or files. Call before anything touches QSettings or the file system.
namespace testenv {

// Creates the temporary folder, points HOME and XDG_CONFIG_HOME into it and changes into it.
// Idempotent; the folder is removed at exit.
void isolate();

// The temporary root made by isolate() ("" before it ran).
const std::string& root();

// The running test's own folder, empty when the test started, and the current folder during the test.
// GoogleTest programs get a new one for every test and every repetition (see enterTestDir); elsewhere it is
// root() + "/work".
const std::string& testDir();

// Makes root() + "/tests/" + name anew (anything an earlier run left there is removed), changes into it and
// makes it testDir(). A name that is not a plain file name is refused (false, nothing changed).
bool enterTestDir(const std::string& name);

// Path of a file in tests/data.
std::string dataPath(const std::string& name);

// Whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

// Points the log registry at root() + "/logs" (created) and returns that folder.
std::string useLogDir();

// The text of a log or dump file in that folder, after flushing the "netlayer" channel.
std::string logFile(const std::string& name);

// Polls pred every 2 ms until it holds or the timeout passes; the last answer of pred.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testenv

// QtTest entry point that isolates the process before the application object exists. QtTest's message
// handler names the running test from its current data row, which the main thread frees when the row ends: a
// message from another thread at that moment reads freed memory (seen by the address sanitizer). Messages of
// other threads therefore go straight to the error output; the main thread's, and fatal ones, to QtTest.
#define TRAVEX_QTEST_MAIN(TestObject)                                                                         \
    int main(int argc, char** argv)                                                                           \
    {                                                                                                         \
        testenv::isolate();                                                                                   \
        QApplication app(argc, argv);                                                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                              \
        TestObject tc;                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                            \
        QTest::qInit(&tc, argc, argv);                                                                        \
        static const std::thread::id mainThread = std::this_thread::get_id();                                 \
        static QtMessageHandler qtestHandler = nullptr;                                                       \
        qtestHandler = qInstallMessageHandler(                                                                \
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {                      \
                if (type == QtFatalMsg || std::this_thread::get_id() == mainThread)                           \
                    qtestHandler(type, context, text);                                                        \
                else                                                                                          \
                    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData()); \
            });                                                                                               \
        const int result = QTest::qRun();                                                                     \
        qInstallMessageHandler(qtestHandler);                                                                 \
        QTest::qCleanup();                                                                                    \
        return result;                                                                                        \
    }

#include "logger.h"
#include "travexutils.h"
#include "widget.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <boost/exception/diagnostic_information.hpp>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Hooks for the start-up tests, read from the environment; an ordinary start sets neither.
//   TRAVEX_QUIT_AFTER_MS=<n>      quit the event loop n ms after it starts (a normal exit).
//   TRAVEX_FAIL_AFTER_START=1     throw once the window is built, to exercise the catch-all.
const char kQuitAfterMsVariable[] = "TRAVEX_QUIT_AFTER_MS";
const char kFailAfterStartVariable[] = "TRAVEX_FAIL_AFTER_START";

// Log and state folders go to the logger as the file system spells them.
std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

void writeBanner(const char* const* lines, int count)
{
    ILog* log = LogRegistry::GetLogger("travex");
    for (int i = 0; i < count; ++i)
        log->Info(lines[i]);
}

void applyTestHooks(QApplication& app)
{
    bool valid = false;
    const int quitAfterMs = qEnvironmentVariableIntValue(kQuitAfterMsVariable, &valid);
    if (valid && quitAfterMs >= 0)
        QTimer::singleShot(quitAfterMs, &app, &QCoreApplication::quit);
    if (!qEnvironmentVariableIsEmpty(kFailAfterStartVariable))
        throw std::runtime_error(std::string("forced failure after start-up (") + kFailAfterStartVariable + ")");
}

int runApplication(int& argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Travex"));
    QApplication::setOrganizationDomain(QStringLiteral("Trav.ex"));
    QApplication::setApplicationName(QStringLiteral("Trav.ex"));

    // Existing folders are the normal case; a folder that cannot be made shows up when its first file cannot.
    QDir dir(travexFolderPath());
    dir.mkdir(QStringLiteral(".data"));
    dir.mkdir(QStringLiteral(".Trash"));
    dir.mkdir(QStringLiteral(".data/logs"));
    LogRegistry::SetLogDir(nativePath(dir.path() + QStringLiteral("/.data/logs")));
    dir.mkdir(QStringLiteral(".data/states"));
    LogRegistry::SetStatesDir(nativePath(dir.path() + QStringLiteral("/.data/states")));

    LogRegistry::SetConsoleEcho("travex", true);
    LogRegistry::SetConsoleEcho("errors", true);
    // The application's own log also carries every error line.
    LogRegistry::AddLogFile("errors", "travex");

    static const char* const startBanner[] = {"-", "- - -", "- - - - -", "- - - - - - - - - - - - - -",
                                              " Starting application... "};
    writeBanner(startBanner, 5);

    Widget widget;
    applyTestHooks(app);
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    try {
        return runApplication(argc, argv);
    } catch (...) {
        const std::string diagnostic = boost::current_exception_diagnostic_information();
        LogRegistry::GetLogger("errors")->CritAt(__FILE__, __LINE__, diagnostic);
        std::cerr << "Unhandled exception!" << std::endl << diagnostic;
        LogRegistry::GetLogger("travex")->Flush();
        static const char* const endBanner[] = {" Application finished! ", "- - - - - - - - - - - - - -",
                                                "- - - - -", "- - -", "-"};
        writeBanner(endBanner, 5);
        // A crash must not look like success to whoever started the program.
        return EXIT_FAILURE;
    }
}

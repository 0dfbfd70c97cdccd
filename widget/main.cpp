#include "allocatorlimits.h"
#include "log/logger.h"
#include "travexutils.h"
#include "widget.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <boost/exception/diagnostic_information.hpp>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Hooks for the start-up tests, read from the environment; an ordinary start sets none.
//   TRAVEX_QUIT_AFTER_MS=<n>      quit the event loop n ms after it starts (a normal exit).
// Only in a build with TRAVEX_TEST_HOOKS (the tests' build), since whoever sets the environment could
// otherwise load any screen or log in from a file:
//   TRAVEX_FAIL_AFTER_START=1     throw once the window is built, to exercise the catch-all.
//   TRAVEX_STARTUP_QML=<file>     load this file as the first screen instead of the built-in one.
//   TRAVEX_TEST_LOGIN_FILE=<file> once <file> holds "login password", log in with them; when the system is
//                                 ready, write "Test hook: logged in as <login>" and quit.
const char kQuitAfterMsVariable[] = "TRAVEX_QUIT_AFTER_MS";
#ifdef TRAVEX_TEST_HOOKS
const char kFailAfterStartVariable[] = "TRAVEX_FAIL_AFTER_START";
const char kStartupQmlVariable[] = "TRAVEX_STARTUP_QML";
const char kLoginFileVariable[] = "TRAVEX_TEST_LOGIN_FILE";
#endif

// Exit code when the first screen cannot be loaded: the window would stay empty for ever.
const int kStartupScreenFailed = 3;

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

Widget::Options windowOptions()
{
    Widget::Options options;
#ifdef TRAVEX_TEST_HOOKS
    const QString startupQml = qEnvironmentVariable(kStartupQmlVariable);
    if (!startupQml.isEmpty())
        options.startupSource = QUrl::fromLocalFile(startupQml);
#endif
    return options;
}

#ifdef TRAVEX_TEST_HOOKS

// Polls the file until it names a login, then logs in once.
void startTestLogin(QApplication& app, QTravexSystem* system, const QString& path)
{
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [poll, system, path]() {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QStringList words = QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                           Qt::SkipEmptyParts);
        if (words.size() < 2)
            return;
        poll->stop();
        const QString login = words.at(0);
        QObject::connect(system, &QTravexSystem::systemInitReady, QCoreApplication::instance(), [login]() {
            LogRegistry::GetLogger("travex")->Info("Test hook: logged in as " + login.toStdString());
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        });
        system->getSession()->login(login, words.at(1), false);
    });
    poll->start(100);
}

#endif

void applyTestHooks(QApplication& app, Widget& widget)
{
#ifdef TRAVEX_TEST_HOOKS
    const QString loginFile = qEnvironmentVariable(kLoginFileVariable);
    if (!loginFile.isEmpty())
        startTestLogin(app, widget.system(), loginFile);
#else
    Q_UNUSED(widget);
#endif
    bool valid = false;
    const int quitAfterMs = qEnvironmentVariableIntValue(kQuitAfterMsVariable, &valid);
    if (valid && quitAfterMs >= 0)
        QTimer::singleShot(quitAfterMs, &app, &QCoreApplication::quit);
#ifdef TRAVEX_TEST_HOOKS
    if (!qEnvironmentVariableIsEmpty(kFailAfterStartVariable))
        throw std::runtime_error(std::string("forced failure after start-up (") + kFailAfterStartVariable + ")");
#endif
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

    Widget widget(windowOptions());
    if (!widget.startupLoaded())
        return kStartupScreenFailed;
    applyTestHooks(app, widget);
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    limitAllocatorArenas();
    mergeFreedBlocksAtOnce();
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

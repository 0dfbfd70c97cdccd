#include "testenv.h"

#include "log/logger.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace testenv {
namespace {

std::string& rootStorage()
{
    static std::string path;
    return path;
}

std::string& testDirStorage()
{
    static std::string path;
    return path;
}

void removeRoot()
{
    boost::system::error_code ignored;
    if (!rootStorage().empty() && std::getenv("TRAVEX_KEEP_TEST_DIR") == nullptr)
        boost::filesystem::remove_all(rootStorage(), ignored);
}

}  // namespace

void isolate()
{
    if (!rootStorage().empty())
        return;
    char pattern[] = "/tmp/travex-test-XXXXXX";
    char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        std::abort();
    rootStorage() = made;
    const std::string home = rootStorage() + "/home";
    const std::string config = home + "/.config";
    // The desktop's trash lies under the data folder: what a test deletes goes to a trash of its own.
    const std::string data = home + "/.local/share";
    const std::string work = rootStorage() + "/work";
    boost::filesystem::create_directories(config);
    boost::filesystem::create_directories(data);
    boost::filesystem::create_directories(work);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // A window test started inside its own X server (with-xvfb.sh) keeps the platform it was given.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    // A program this test starts on the offscreen platform inherits the X server's DISPLAY, and with it the
    // offscreen platform would load the machine's GLX driver, whose unload at exit leaks where no leak
    // suppression can name it.
    ::setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
    // No session bus: a test has no business on the desktop's, and without an address libdbus forks a
    // launcher from a threaded process, whose child can hang for good on a lock held at the fork (seen
    // with the sanitizers' allocator when a window first asked for accessibility).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::tzset();
    if (::chdir(work.c_str()) != 0)
        std::abort();
    testDirStorage() = work;
    std::atexit(removeRoot);
}

const std::string& root()
{
    return rootStorage();
}

const std::string& testDir()
{
    return testDirStorage();
}

bool enterTestDir(const std::string& name)
{
    if (rootStorage().empty() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return false;
    const std::string dir = rootStorage() + "/tests/" + name;
    boost::system::error_code error;
    boost::filesystem::remove_all(dir, error);
    boost::filesystem::create_directories(dir, error);
    if (error || ::chdir(dir.c_str()) != 0)
        return false;
    testDirStorage() = dir;
    return true;
}

std::string dataPath(const std::string& name)
{
    return std::string(TRAVEX_TEST_DATA_DIR) + "/" + name;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string useLogDir()
{
    const std::string dir = rootStorage() + "/logs";
    boost::filesystem::create_directories(dir);
    LogRegistry::SetLogDir(dir);
    return dir;
}

std::string logFile(const std::string& name)
{
    LogRegistry::GetLogger("netlayer")->Flush();
    return readFile(rootStorage() + "/logs/" + name + ".log");
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

}  // namespace testenv

// Runs the fake cloud on loopback until interrupted; "fakecloud --help" prints how to use it.

#include "fakecloudgroups.h"
#include "fakecloudcontacts.h"
#include "fakecloudrouter.h"
#include "fakecloudstate.h"
#include "fakecontrolserver.h"
#include "fakeuserdataservice.h"
#include "seedfile.h"

#include <boost/filesystem.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>

namespace {

// --help prints all of this text. usage() below repeats only its first line, on standard error.
const char kUsage[] = R"(usage: fakecloud --seed FILE [--userdata-port N] [--control-port N] [--endpoints DIR]
       fakecloud --help

Runs a fake user-data service and a fake control-channel server (TLS, test certificate) on 127.0.0.1 until
interrupted (Ctrl-C or SIGTERM), with the users, workgroups and contacts of a seed file.

  --seed FILE          the seed file (below); required
  --userdata-port N    port of the user-data service; 0 (the default) picks a free one
  --control-port N     port of the control-channel server; 0 (the default) picks a free one
  --endpoints DIR      write DIR/udserver.txt and DIR/ccserver.txt ("127.0.0.1:PORT"), the files a client or
                       a peernode started in DIR reads to find the two servers; DIR must exist
  --help               this text

Seed file: one entry a line, fields separated by blanks, "#" starts a comment; users come before the
workgroups and contacts that name them. Names hold no blanks.
  iterations N                          PBKDF2 iterations of the password hashes of the users that follow
  user LOGIN PASSWORD FIRSTNAME LASTNAME
  group OWNERLOGIN GROUPNAME            the owner becomes a member
  member GROUPNAME LOGIN [STATUS]       STATUS 1 invited, 2 member (the default)
  contact INVITERLOGIN INVITEELOGIN [STATUS]
                                        STATUS 1 invited, 2 accepted (the default)
Example:
  iterations 10
  user alice@example.com alicepw Alice Archer
  user bob@example.com bobpw Bob Baker
  group alice@example.com Team
  member Team bob@example.com
  contact alice@example.com bob@example.com

Printed on standard output once both servers listen, one a line:
  userdata 127.0.0.1:PORT     the user-data service
  control 127.0.0.1:PORT      the control-channel server
  user LOGIN USERID           one per user
  group GROUPNAME GROUPID     one per workgroup
  ready
Errors go to standard error; the exit code is 0 after an interrupt, 2 on a bad argument, seed file or port.
)";

// Returns 2 so main can return it directly as the exit code for a bad argument.
int usage(const std::string& why)
{
    std::cerr << "fakecloud: " << why << "\n"
              << "usage: fakecloud --seed FILE [--userdata-port N] [--control-port N] [--endpoints DIR]\n"
              << "(fakecloud --help tells more)" << std::endl;
    return 2;
}

// Gives the same exit code 2 without the usage lines, for faults found after the arguments were
// read.
int failure(const std::string& why)
{
    std::cerr << "fakecloud: " << why << std::endl;
    return 2;
}

// Accepts only a whole decimal number in 0..65535. For example, "8080" gives 8080, while "",
// "80x", "-1" and "70000" fail. On failure port keeps its old value.
bool portArgument(const char* text, unsigned short& port)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

// Truncates any existing file. False when the file could not be opened or the write has failed so
// far.
bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string seedPath, endpoints;
    unsigned short userDataPort = 0, controlPort = 0;
    // Every option but --help takes a value, so i steps past it. An option given twice keeps its
    // last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Checked before the option name, so even an unknown last argument is reported as missing
        // a value.
        if (i + 1 >= argc)
            return usage("missing value after " + arg);
        const char* value = argv[++i];
        if (arg == "--seed")
            seedPath = value;
        else if (arg == "--endpoints")
            endpoints = value;
        else if (arg == "--userdata-port" && portArgument(value, userDataPort))
            continue;
        else if (arg == "--control-port" && portArgument(value, controlPort))
            continue;
        else
            return usage("bad argument " + arg + " " + value);
    }
    if (seedPath.empty())
        return usage("no seed file (--seed FILE)");
    // Messages name absolute paths, whatever folder the caller was in.
    boost::system::error_code ignored;
    seedPath = boost::filesystem::absolute(seedPath).string();
    if (!endpoints.empty()) {
        endpoints = boost::filesystem::absolute(endpoints).string();
        // The error-code overload returns false instead of throwing when the path does not exist.
        if (!boost::filesystem::is_directory(endpoints, ignored))
            return failure("the endpoints folder " + endpoints + " does not exist");
    }

    // Every thread made from here on leaves SIGINT and SIGTERM to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This must run before the servers start any thread, because new threads inherit this mask.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FakeCloudState cloud;
    std::ifstream seed(seedPath);
    std::string error;
    // Opening a directory for reading can succeed, so a directory is rejected separately.
    if (!seed || boost::filesystem::is_directory(seedPath, ignored))
        return failure("cannot read the seed file " + seedPath);
    // LoadSeed stops at the first bad line, and the program then exits with its message.
    if (!LoadSeed(seed, cloud, error))
        return failure(seedPath + " " + error);

    FakeUserDataService userData(cloud);
    if (!userData.Start(userDataPort))
        return failure("cannot listen on user-data port " + std::to_string(userDataPort) + " (in use?)");
    std::unique_ptr<FakeControlServer> control;
    // The control server reports a failure to listen by throwing, where the user-data service
    // returns false.
    try {
        control.reset(new FakeControlServer(controlPort));
    } catch (const std::exception& e) {
        return failure("cannot listen on control port " + std::to_string(controlPort) + ": " + e.what());
    }
    // Each bridge needs what was built before it: the router needs the control server and the
    // state, and both event bridges need the router.
    std::unique_ptr<FakeCloudRouter> router(new FakeCloudRouter(*control, cloud));
    std::unique_ptr<FakeCloudGroupEvents> groupEvents(new FakeCloudGroupEvents(*router, cloud));
    std::unique_ptr<FakeCloudContacts> contactEvents(new FakeCloudContacts(userData, *router));

    // Host and port are read back from the running servers, so a requested port of 0 shows the one
    // actually chosen.
    const std::string userDataAddress = userData.Host() + ":" + userData.PortText();
    const std::string controlAddress = control->Host() + ":" + control->Port();
    if (!endpoints.empty() && (!writeText(endpoints + "/udserver.txt", userDataAddress + "\n") ||
                               !writeText(endpoints + "/ccserver.txt", controlAddress + "\n")))
        return failure("cannot write the endpoint files into " + endpoints);

    std::cout << "userdata " << userDataAddress << "\n" << "control " << controlAddress << "\n";
    // Ids are probed from 1 upward and the listing ends at the first id with no user. It lists
    // every user only while ids run 1, 2, 3 without a gap.
    for (std::uint64_t id = 1; auto user = cloud.User(id); ++id)
        std::cout << "user " << user->login << " " << id << "\n";
    for (std::uint64_t id = 1; auto group = cloud.Group(id); ++id)
        std::cout << "group " << group->groupName << " " << id << "\n";
    // std::endl flushes, so a process reading this pipe sees "ready" at once.
    std::cout << "ready" << std::endl;

    int signal = 0;
    // Blocks until SIGINT or SIGTERM arrives. Because both are blocked in every thread, they end
    // up here instead of killing the process.
    sigwait(&stopSignals, &signal);
    // Teardown runs in reverse order of construction. The event bridges go before the router they
    // push through, the router before the control server, and the user-data service stops last.
    groupEvents.reset();
    contactEvents.reset();
    router.reset();
    control.reset();
    userData.Stop();
    return 0;
}

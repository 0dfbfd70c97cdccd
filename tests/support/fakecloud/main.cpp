// Runs the fake cloud on loopback until interrupted:
//   fakecloud --seed FILE [--userdata-port N] [--control-port N] [--endpoints DIR]
// Ports default to 0 (ephemeral). Prints "userdata 127.0.0.1:PORT", "control 127.0.0.1:PORT", a "user" line
// per user and a "group" line per workgroup with their ids, then "ready". With --endpoints, DIR receives the
// udserver.txt and ccserver.txt a client started in DIR reads.

#include "fakecloudgroups.h"
#include "fakecloudcontacts.h"
#include "fakecloudrouter.h"
#include "fakecloudstate.h"
#include "fakecontrolserver.h"
#include "fakeuserdataservice.h"
#include "seedfile.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>

namespace {

int usage(const std::string& why)
{
    std::cerr << "fakecloud: " << why << "\n"
              << "usage: fakecloud --seed FILE [--userdata-port N] [--control-port N] [--endpoints DIR]" << std::endl;
    return 2;
}

bool portArgument(const char* text, unsigned short& port)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
        return usage("no seed file");

    // Every thread made from here on leaves SIGINT and SIGTERM to sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FakeCloudState cloud;
    std::ifstream seed(seedPath);
    std::string error;
    if (!seed)
        return usage("cannot read " + seedPath);
    if (!LoadSeed(seed, cloud, error))
        return usage(seedPath + " " + error);

    FakeUserDataService userData(cloud);
    if (!userData.Start(userDataPort))
        return usage("cannot listen on user-data port " + std::to_string(userDataPort));
    std::unique_ptr<FakeControlServer> control;
    try {
        control.reset(new FakeControlServer(controlPort));
    } catch (const std::exception& e) {
        return usage("cannot listen on control port " + std::to_string(controlPort) + ": " + e.what());
    }
    std::unique_ptr<FakeCloudRouter> router(new FakeCloudRouter(*control, cloud));
    std::unique_ptr<FakeCloudGroupEvents> groupEvents(new FakeCloudGroupEvents(*router, cloud));
    std::unique_ptr<FakeCloudContacts> contactEvents(new FakeCloudContacts(userData, *router));

    const std::string userDataAddress = userData.Host() + ":" + userData.PortText();
    const std::string controlAddress = control->Host() + ":" + control->Port();
    if (!endpoints.empty() && (!writeText(endpoints + "/udserver.txt", userDataAddress + "\n") ||
                               !writeText(endpoints + "/ccserver.txt", controlAddress + "\n")))
        return usage("cannot write the endpoint files into " + endpoints);

    std::cout << "userdata " << userDataAddress << "\n" << "control " << controlAddress << "\n";
    for (std::uint64_t id = 1; auto user = cloud.User(id); ++id)
        std::cout << "user " << user->login << " " << id << "\n";
    for (std::uint64_t id = 1; auto group = cloud.Group(id); ++id)
        std::cout << "group " << group->groupName << " " << id << "\n";
    std::cout << "ready" << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    groupEvents.reset();
    contactEvents.reset();
    router.reset();
    control.reset();
    userData.Stop();
    return 0;
}

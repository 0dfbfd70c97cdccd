// Contacts, devices and box pairing end to end, each side its own process: the fakecloud program and two
// clientnodes as two users. Ada invites Bob, Bob accepts, Bob removes Ada again; Ada names her device.
// Ada's client pairs the fakebox program.

#include "childprocess.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Directory holding the helper programs the fixture and tests start: fakecloud, clientnode and
// fakebox, each in its own subdirectory.
const std::string kBinDir = std::string(TRAVEX_BINARY_DIR) + "/tests/support";

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

void writeFile(const std::string& path, const std::string& content)
{
    // Truncates any earlier run's file, and binary mode writes the text byte for byte.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A UDP port of loopback that was free a moment ago.
int freeUdpPort()
{
    // The address is zeroed, so sin_port is 0 and bind lets the kernel choose a port, which
    // getsockname then reads back.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // Stays -1 when socket, bind or getsockname fails; the caller asserts a positive port.
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

std::string makeDir(const std::string& path)
{
    // The result of mkdir is ignored, so a directory left by an earlier run is reused; returning
    // the path lets it serve as a member initializer.
    mkdir(path.c_str(), 0755);
    return path;
}

// A fresh fakecloud is started for each test in SetUp; the tests start the clientnodes they need,
// and TearDown stops whatever was started.
struct ContactsEndToEnd : ::testing::Test
{
    std::string root = makeDir(testenv::testDir() + "/contacts-e2e");
    std::unique_ptr<ChildProcess> cloud, ada, bob;
    std::string adaId, bobId;

    void SetUp() override
    {
        // The two passwords given here are the ones startNode is called with in the tests.
        writeFile(root + "/seed.txt",
                  "iterations 10\n"
                  "user ada@example.com adapw Ada Lovelace\n"
                  "user bob@example.com bobpw Bob Baker\n");
        ChildProcess::Options options;
        options.args = {"--seed", root + "/seed.txt"};
        options.stderrFile = root + "/fakecloud.err";
        cloud.reset(new ChildProcess(kBinDir + "/fakecloud/fakecloud", options));
        ASSERT_TRUE(cloud->Started());
        // The cloud's startup lines are awaited in this order: ready, the two users, then the
        // userdata and control addresses.
        ASSERT_TRUE(cloud->WaitPrefix("ready", 20s));
        std::string line;
        ASSERT_TRUE(cloud->WaitPrefix("user ada@example.com ", 1s, &line));
        // The id is the third word of the user line, after the prefix and the email.
        adaId = words(line)[2];
        ASSERT_TRUE(cloud->WaitPrefix("user bob@example.com ", 1s, &line));
        bobId = words(line)[2];
        ASSERT_TRUE(cloud->WaitPrefix("userdata ", 1s, &line));
        const std::string userData = words(line)[1];
        ASSERT_TRUE(cloud->WaitPrefix("control ", 1s, &line));
        const std::string control = words(line)[1];
        // Each user gets a home and a work directory; the work directory is the one startNode
        // makes the node's working directory, so both address files land there.
        for (const std::string name : {"ada", "bob"}) {
            makeDir(root + "/" + name);
            makeDir(root + "/" + name + "/home");
            makeDir(root + "/" + name + "/work");
            writeFile(root + "/" + name + "/work/udserver.txt", userData + "\n");
            writeFile(root + "/" + name + "/work/ccserver.txt", control + "\n");
        }
    }

    void TearDown() override
    {
        // On failure, each started node's captured lines are printed, cut to 300 characters each.
        if (HasFailure()) {
            for (const auto& entry : {std::make_pair("ada", ada.get()), std::make_pair("bob", bob.get())}) {
                if (!entry.second)
                    continue;
                std::cerr << "---- " << entry.first << " output:\n";
                for (const std::string& l : entry.second->Lines())
                    std::cerr << "  " << l.substr(0, 300) << "\n";
            }
            std::cerr << "(logs in " << root << ")" << std::endl;
        }
        // The nodes are asked to quit and must exit with 0 before the cloud gets SIGTERM.
        for (auto* node : {ada.get(), bob.get()}) {
            if (node) {
                node->WriteLine("quit");
                EXPECT_EQ(0, node->Wait(30s));
            }
        }
        ada.reset();
        bob.reset();
        if (cloud) {
            cloud->Kill(SIGTERM);
            EXPECT_EQ(0, cloud->Wait(20s));
        }
    }

    // Returns nullptr if any step fails: start, "ready", sending the login, or "systemready"
    // within 30 s.
    std::unique_ptr<ChildProcess> startNode(const std::string& name, const std::string& password,
                                            const std::vector<std::string>& extraArgs = {})
    {
        ChildProcess::Options options;
        const std::string home = root + "/" + name;
        options.workdir = home + "/work";
        // HOME and the config directory point into this user's own tree, so the two nodes share no
        // settings; offscreen lets Qt run without a display.
        options.env = {{"HOME", home + "/home"},
                       {"XDG_CONFIG_HOME", home + "/home/.config"},
                       {"TRAVEX_PEER_PORT", "0"},
                       {"QT_QPA_PLATFORM", "offscreen"}};
        options.stderrFile = home + "/work/stderr.txt";
        // The wait lets the control channel connect: events reach only connected devices.
        options.args = {"--init-wait-ms", "1000"};
        // Extra arguments come after the init wait, so each test adds only what it needs.
        options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
        std::unique_ptr<ChildProcess> node(new ChildProcess(kBinDir + "/clientnode/clientnode", options));
        if (!node->Started() || !node->WaitPrefix("ready", 20s) ||
            !node->WriteLine("login " + name + "@example.com " + password) || !node->WaitPrefix("systemready ", 30s))
            return nullptr;
        return node;
    }
};

TEST_F(ContactsEndToEnd, InvitationAcceptedThenRemovedAndADeviceNamed)
{
    ada = startNode("ada", "adapw");
    ASSERT_TRUE(ada);
    bob = startNode("bob", "bobpw");
    ASSERT_TRUE(bob);

    ASSERT_TRUE(ada->WriteLine("invitecontact bob@example.com"));
    // After the invite, both sides list the other with the invite status before Bob gets his
    // notice.
    ASSERT_TRUE(ada->WaitPrefix("contact " + bobId + " my invite Bob Baker", 20s));
    ASSERT_TRUE(bob->WaitPrefix("contact " + adaId + " my invite Ada Lovelace", 20s));
    ASSERT_TRUE(bob->WaitPrefix("notice 4 <b>Ada Lovelace</b> invite you to contact!", 5s));

    // Accepting turns the contact active on both sides and notifies Ada.
    ASSERT_TRUE(bob->WriteLine("acceptcontact " + adaId));
    ASSERT_TRUE(bob->WaitPrefix("contact " + adaId + " my active Ada Lovelace", 20s));
    ASSERT_TRUE(ada->WaitPrefix("contact " + bobId + " my active Bob Baker", 20s));
    ASSERT_TRUE(ada->WaitPrefix("notice 1 <b>Bob Baker</b> accepted your invitation to contacts!", 5s));

    // Removal reaches both sides as "nocontact" with the other's id.
    ASSERT_TRUE(bob->WriteLine("removecontact " + adaId));
    ASSERT_TRUE(bob->WaitPrefix("nocontact " + adaId, 20s));
    ASSERT_TRUE(ada->WaitPrefix("nocontact " + bobId, 20s));
    ASSERT_TRUE(ada->WaitPrefix("notice 1 <b>Bob Baker</b> remove you from contacts!", 5s));

    ASSERT_TRUE(ada->WriteLine("renamedevice this Ada's desk"));
    // The device line carries more text before the name, so a predicate checks that the line
    // starts with "device " and contains the new name.
    ASSERT_TRUE(ada->WaitLine([](const std::string& l) { return l.rfind("device ", 0) == 0 && l.find(" Ada's desk") != std::string::npos; },
                              20s));
}

TEST_F(ContactsEndToEnd, AClientPairsTheBox)
{
    // The same UDP port goes to fakebox as its client port and to Ada's node as the box port, so
    // the two meet on it.
    const int udpPort = freeUdpPort();
    ASSERT_GT(udpPort, 0);
    ChildProcess::Options boxOptions;
    boxOptions.args = {"--client-port", std::to_string(udpPort), "--announce-interval", "100"};
    boxOptions.stderrFile = root + "/fakebox.err";
    std::unique_ptr<ChildProcess> box(new ChildProcess(kBinDir + "/fakebox/fakebox", boxOptions));
    ASSERT_TRUE(box->Started());
    std::string line;
    ASSERT_TRUE(box->WaitPrefix("tcp 127.0.0.1:", 20s, &line));
    const std::string tcpPort = line.substr(line.rfind(':') + 1);
    ASSERT_TRUE(box->WaitPrefix("ready", 5s));

    ada = startNode("ada", "adapw", {"--box-udp-port", std::to_string(udpPort), "--box-tcp-port", tcpPort});
    ASSERT_TRUE(ada);
    ASSERT_TRUE(ada->WriteLine("pair box-secret"));
    // The pairing steps must show up in this order: module 1, pair, connected, login, then linked
    // with the box's name.
    ASSERT_TRUE(ada->WaitPrefix("pairing module 1", 10s));
    ASSERT_TRUE(ada->WaitPrefix("pairing pair", 10s));
    ASSERT_TRUE(ada->WaitPrefix("pairing connected ", 20s));
    ASSERT_TRUE(ada->WaitPrefix("pairing login", 10s));
    ASSERT_TRUE(ada->WaitPrefix("pairing linked fakebox-0001", 10s));
    ASSERT_TRUE(ada->WriteLine("wifilist"));
    // The Wi-Fi list comes back as one line with the names separated by bars.
    ASSERT_TRUE(ada->WaitPrefix("pairing wifi 0 HomeNet|Office 5G|Guest", 10s));
    ASSERT_TRUE(ada->WriteLine("setupwifi HomeNet pw"));
    ASSERT_TRUE(ada->WaitPrefix("pairing wifistatus 0 Wi-Fi connected", 10s));
    // Ending the pairing is reported as module 0.
    ASSERT_TRUE(ada->WriteLine("endpair"));
    ASSERT_TRUE(ada->WaitPrefix("pairing module 0", 10s));
    // The box is not a fixture member, so the test stops it itself; the result of its wait is not
    // checked.
    box->Kill(SIGTERM);
    box->Wait(10s);
}

}  // namespace

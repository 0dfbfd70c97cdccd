// Contacts, devices and box pairing end to end, each side its own process: the fakecloud program and two
// clientnodes as two users. Ada invites Bob, Bob accepts, Bob removes Ada again; Ada names her device.
// Ada's client pairs the fakebox program.

#include "childprocess.h"
#include "e2eprocesses.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kBinDir = e2e::binDir();
using e2e::makeDir;
using e2e::words;
using e2e::writeFile;

// A UDP port of loopback that was free a moment ago.
int freeUdpPort()
{
    // Binds port 0 of loopback so the kernel picks a port, reads it back, then closes the socket;
    // the result is -1 on any failure, and the port may be taken again before fakebox binds it.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

struct ContactsEndToEnd : ::testing::Test
{
    // Members start in declaration order, so the directory exists before SetUp starts the cloud in
    // it.
    std::string root = makeDir(testenv::testDir() + "/contacts-e2e");
    e2e::FakeCloudProcess cloud;
    std::unique_ptr<ChildProcess> ada, bob;
    std::string adaId, bobId;

    void SetUp() override
    {
        // Seeds the cloud with two users and an iteration count of 10; an empty result means it
        // started.
        ASSERT_EQ("", cloud.Start(root,
                                  "iterations 10\n"
                                  "user ada@example.com adapw Ada Lovelace\n"
                                  "user bob@example.com bobpw Bob Baker\n"));
        // The contact lines checked later are keyed by these ids, read through Word at index 2 for
        // each user's prefix.
        ASSERT_TRUE(cloud.Word("user ada@example.com ", 2, &adaId));
        ASSERT_TRUE(cloud.Word("user bob@example.com ", 2, &bobId));
        // Each node gets its own folder tree under root.
        for (const std::string name : {"ada", "bob"})
            e2e::prepareClientFolders(root + "/" + name, cloud);
    }

    void TearDown() override
    {
        if (HasFailure()) {
            e2e::printChildOutput({{"ada", ada.get()}, {"bob", bob.get()}});
            std::cerr << "(logs in " << root << ")" << std::endl;
        }
        // Each node is asked to quit and must exit with 0; the nodes are dealt with before the
        // cloud they talk to is stopped.
        for (const auto& code : e2e::quitChildren({{"ada", ada.get()}, {"bob", bob.get()}}, 30s))
            EXPECT_EQ(0, code.second) << code.first;
        ada.reset();
        bob.reset();
        if (cloud) {
            EXPECT_EQ(0, cloud.Stop());
        }
    }

    std::unique_ptr<ChildProcess> startNode(const std::string& name, const std::string& password,
                                            const std::vector<std::string>& extraArgs = {})
    {
        ChildProcess::Options options = e2e::clientOptions(root + "/" + name);
        // The wait lets the control channel connect: events reach only connected devices.
        options.args = {"--init-wait-ms", "1000"};
        // Extra arguments are appended after the wait, so callers can add the box ports without
        // losing it.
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

    // Both sides must first see each other as an invited contact, and only then does Bob get the
    // invitation notice.
    ASSERT_TRUE(ada->WriteLine("invitecontact bob@example.com"));
    ASSERT_TRUE(ada->WaitPrefix("contact " + bobId + " my invite Bob Baker", 20s));
    ASSERT_TRUE(bob->WaitPrefix("contact " + adaId + " my invite Ada Lovelace", 20s));
    ASSERT_TRUE(bob->WaitPrefix("notice 4 <b>Ada Lovelace</b> invite you to contact!", 5s));

    // Acceptance turns the contact active on both sides, and then Ada gets the accepted notice.
    ASSERT_TRUE(bob->WriteLine("acceptcontact " + adaId));
    ASSERT_TRUE(bob->WaitPrefix("contact " + adaId + " my active Ada Lovelace", 20s));
    ASSERT_TRUE(ada->WaitPrefix("contact " + bobId + " my active Bob Baker", 20s));
    ASSERT_TRUE(ada->WaitPrefix("notice 1 <b>Bob Baker</b> accepted your invitation to contacts!", 5s));

    // Removal must reach both sides as nocontact before Ada's notice.
    ASSERT_TRUE(bob->WriteLine("removecontact " + adaId));
    ASSERT_TRUE(bob->WaitPrefix("nocontact " + adaId, 20s));
    ASSERT_TRUE(ada->WaitPrefix("nocontact " + bobId, 20s));
    ASSERT_TRUE(ada->WaitPrefix("notice 1 <b>Bob Baker</b> remove you from contacts!", 5s));

    ASSERT_TRUE(ada->WriteLine("renamedevice this Ada's desk"));
    // The device's id is not known here, so the line is matched by its prefix and the new name.
    ASSERT_TRUE(ada->WaitLine([](const std::string& l) { return l.rfind("device ", 0) == 0 && l.find(" Ada's desk") != std::string::npos; },
                              20s));
}

TEST_F(ContactsEndToEnd, AClientPairsTheBox)
{
    // One UDP port is shared: fakebox listens on it and Ada's node is pointed at it with
    // --box-udp-port.
    const int udpPort = freeUdpPort();
    ASSERT_GT(udpPort, 0);
    ChildProcess::Options boxOptions;
    // A free TCP port too: the program's default is the real box's fixed port, which a parallel test may hold.
    boxOptions.args = {"--client-port", std::to_string(udpPort), "--tcp-port", "0", "--announce-interval", "100"};
    boxOptions.stderrFile = root + "/fakebox.err";
    std::unique_ptr<ChildProcess> box(new ChildProcess(kBinDir + "/fakebox/fakebox", boxOptions));
    ASSERT_TRUE(box->Started());
    std::string line;
    // With --tcp-port 0 the box reports the port it got; the digits after the line's last colon
    // are handed to Ada.
    ASSERT_TRUE(box->WaitPrefix("tcp 127.0.0.1:", 20s, &line));
    const std::string tcpPort = line.substr(line.rfind(':') + 1);
    ASSERT_TRUE(box->WaitPrefix("ready", 5s));

    ada = startNode("ada", "adapw", {"--box-udp-port", std::to_string(udpPort), "--box-tcp-port", tcpPort});
    ASSERT_TRUE(ada);
    // The pairing steps are awaited in this order, from module 1 to the linked box name.
    ASSERT_TRUE(ada->WriteLine("pair box-secret"));
    ASSERT_TRUE(ada->WaitPrefix("pairing module 1", 10s));
    ASSERT_TRUE(ada->WaitPrefix("pairing pair", 10s));
    ASSERT_TRUE(ada->WaitPrefix("pairing connected ", 20s));
    ASSERT_TRUE(ada->WaitPrefix("pairing login", 10s));
    ASSERT_TRUE(ada->WaitPrefix("pairing linked fakebox-0001", 10s));
    // The Wi-Fi list and the setup result come back as pairing lines.
    ASSERT_TRUE(ada->WriteLine("wifilist"));
    ASSERT_TRUE(ada->WaitPrefix("pairing wifi 0 HomeNet|Office 5G|Guest", 10s));
    ASSERT_TRUE(ada->WriteLine("setupwifi HomeNet pw"));
    ASSERT_TRUE(ada->WaitPrefix("pairing wifistatus 0 Wi-Fi connected", 10s));
    // Ending the pairing must report module 0.
    ASSERT_TRUE(ada->WriteLine("endpair"));
    ASSERT_TRUE(ada->WaitPrefix("pairing module 0", 10s));
    // The box is stopped here because TearDown handles only the client nodes and the cloud.
    box->Kill(SIGTERM);
    box->Wait(10s);
}

}  // namespace

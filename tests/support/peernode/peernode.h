#pragma once

#include "peer/ipeerdataeventhandler.h"
#include "control/ipeerservereventhandler.h"
#include "userdata/iuserdataeventhandler.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DataTask;
class PeerServerController;
class UserDataController;

struct PeerNodeOptions
{
    std::string login;
    std::string password;
    // A workgroup folder (named like the workgroup) whose files are published and served; may be empty.
    std::string share;
    // Where this installation's device hash is kept between runs.
    std::string deviceFile = "device.txt";
};

// One device on the network layer alone, for end-to-end tests and manual runs. Reacts to the network the
// way the application core does where it matters for transfers (publishes its index and asks for the
// workgroups' indexes when the server comes up, relinks a node when asked to, drops the link of a node
// that went offline, moves a finished download into place), and writes every event as one line on
// standard output. See main.cpp for the commands.
class PeerNode : public IPeerServerEventHandler, public IPeerDataEventHandler, public IUserDataEventHandler
{
public:
    explicit PeerNode(PeerNodeOptions options);
    ~PeerNode();

    // Logs in and starts the peer server controller; false (reported) when the log-in fails.
    bool Start();
    // Runs until "quit" or the end of standard input.
    void Run();

    // IPeerServerEventHandler
    void OnServerConnected() override;
    void OnServerDisconnected() override;
    void OnNodeStatusChanged(std::vector<unsigned char> data) override;
    void OnNodeStatus(unsigned long long userId, std::string nodeData, bool status) override;
    void OnServerText(std::string text) override;
    void OnGetIndex(unsigned long long nodeId, const std::string& nodeName, const char* data,
                    unsigned long long size) override;
    void OnDeviceChanged(std::vector<unsigned char> json) override;
    void OnUserContactChanged(std::vector<unsigned char> json) override;
    void OnGroupChanged(std::vector<unsigned char> json) override;
    void OnUserGroupChanged(std::vector<unsigned char> json) override;
    void OnGetTimeLine(unsigned long long groupId, unsigned char type, std::vector<unsigned char> messages) override;

    // IPeerDataEventHandler
    void OnDataTaskProgress(const std::string& fullpath, const int64_t& filepos) override;
    void OnDataTaskCompleted(const std::string& fullpath) override;
    void OnDataTaskError(const std::string& fullpath, const std::string& error) override;
    void OnPeerDisconnected(const std::string& peerName, const bool& relink) override;

    // IUserDataEventHandler (only the log-in is used)
    void OnCheckDevice(const int, const bool) override {}
    void OnUnusedReply(const std::string&) override {}
    void OnUpdateContacts(std::string) override {}
    void OnUpdateDevices(std::string) override {}
    void OnGetGroupUsers(int, const std::string&) override {}
    void OnGetUserData(UserData&) override {}
    void OnLogin(UserData& user) override;
    void OnLogout(const bool&) override {}
    void OnSetDevice(int, const std::string&) override {}
    void OnSetGroup(int, const std::string&) override {}
    void OnSendInvitation(int, const std::string&) override {}
    void OnSetUserContact(int, const std::string&) override {}
    void OnSetUserGroup(int, const std::string&) override {}
    void OnRegisterUser(UserData&) override {}
    void OnRemoveDevice(int, const std::string&) override {}

private:
    struct Group
    {
        unsigned long long id = 0;
        std::string name;
    };

    void Print(const std::string& line);
    // Work that must not run on a network thread goes to the main loop.
    void Post(std::function<void()> job);
    void Command(const std::string& line);
    void Download(const std::string& node, const std::string& remotePath, uint64_t size, const std::string& dest);
    void DownloadMany(const std::string& node, const std::string& remoteDir, const std::string& prefix, int count,
                      uint64_t size, int perCall, const std::string& destDir);
    // One "NODE REMOTEPATH SIZE DEST" a line; all queued at once, as the core's download check does.
    void DownloadList(const std::string& listFile);
    DataTask* NewTask(const std::string& node, const std::string& remotePath, uint64_t size, const std::string& dest);
    void Publish();
    void Finish(const std::string& dest);
    std::string PartFile(const std::string& dest) const;

    const PeerNodeOptions m_options;
    std::string m_workdir;
    std::vector<unsigned char> m_index;  // compressed, built once
    std::string m_indexGroup;

    std::unique_ptr<UserDataController> m_userData;
    std::unique_ptr<PeerServerController> m_psc;

    std::mutex m_printMutex;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_loginDone = false;
    int m_loginResult = -10;
    std::string m_session;
    std::string m_device;
    std::vector<Group> m_groups;
    std::deque<std::function<void()>> m_jobs;
    bool m_quit = false;
    // A download pauses once when its progress reaches this many bytes (0: no pause), until "resume".
    int64_t m_pauseAt = 0;
    bool m_paused = false;
    static constexpr int64_t kProgressStep = 1 << 20;
    std::map<std::string, int64_t> m_progressPrinted;  // per download: the last MiB step printed
};

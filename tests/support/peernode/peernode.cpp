/*
 * Drives one peer device from text commands on standard input and reports what happens as single
 * lines on standard output. Start logs in through the user-data controller, waits for OnLogin on
 * the shared mutex and condition variable, then creates and starts the peer server controller. Run
 * reads input on its own thread and posts each command to a job queue that the calling thread
 * drains; network callbacks post work there too when it calls back into the controller. Downloads
 * go to part files under .download and are renamed into place on completion.
 */
#include "peernode.h"

#include "commandwords.h"
#include "control/controlchannel.h"
#include "peer/datatask.h"
#include "log/logger.h"
#include "control/peerservercontroller.h"
#include "qcompresslayout.h"
#include "shareindex.h"
#include "userdata/userdataendpoint.h"
#include "userdata/userdatamanager.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

// The event lines are listed in the usage text (main.cpp); paths and names in them are quoted command words.

namespace fs = boost::filesystem;

namespace {

using commandwords::Quote;

std::string text(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Keeps an event on one line.
std::string oneLine(std::string value)
{
    // Carriage returns and line feeds become blanks, so a message or JSON text spread over several
    // lines still yields one event line for a reader that splits on newlines.
    for (char& c : value) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return value;
}

}  // namespace

// m_workdir fixes the current folder at construction, and part files, list files and relative
// destinations are all resolved against it later. Failures to create the two folders are ignored
// here.
PeerNode::PeerNode(PeerNodeOptions options) : m_options(std::move(options)), m_workdir(fs::current_path().string())
{
    boost::system::error_code ignored;
    fs::create_directories(m_workdir + "/logs", ignored);
    fs::create_directories(m_workdir + "/.download", ignored);
    LogRegistry::SetLogDir(m_workdir + "/logs");
}

// Both controllers were given this node as their handler, so the peer controller is stopped and
// its handlers cleared before it, and then the user-data controller, are freed.
PeerNode::~PeerNode()
{
    if (m_psc) {
        m_psc->Stop();
        m_psc->ClearEventHandlers();
    }
    m_psc.reset();
    m_userData.reset();
}

void PeerNode::Print(const std::string& line)
{
    // The lock is held across the write and endl, so lines from the main loop and from network
    // callbacks never interleave, and endl flushes each event to a reader at once.
    std::lock_guard<std::mutex> lock(m_printMutex);
    std::cout << line << std::endl;
}

void PeerNode::Post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
    m_changed.notify_all();
}

bool PeerNode::Start()
{
    const UserDataEndpoint endpoint = ReadUserDataEndpoint("udserver.txt");
    m_userData.reset(new UserDataController(endpoint.host, endpoint.port, this, 1, 1));

    std::string device;
    std::ifstream(m_options.deviceFile) >> device;

    if (!m_options.share.empty()) {
        m_indexGroup = fs::path(m_options.share).filename().string();
        // The index is built and compressed once, here, so a later publish sends this same
        // snapshot; m_indexGroup is the shared folder's own name.
        m_index = QCompressLayout(BuildShareIndex(m_options.share), 9);
    }

    m_userData->LoginAsync(m_options.login, m_options.password, device);
    std::unique_lock<std::mutex> lock(m_mutex);
    // OnLogin sets m_loginDone on another thread; if 30 seconds pass without it, Start gives up
    // with "loginfailed timeout".
    if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_loginDone; })) {
        lock.unlock();
        Print("loginfailed timeout");
        return false;
    }
    if (m_loginResult < 0)
        return false;  // reported by OnLogin
    const std::string session = m_session;
    device = m_device;
    const std::vector<Group> groups = m_groups;
    lock.unlock();

    std::ofstream(m_options.deviceFile, std::ios::trunc) << device << "\n";
    for (const Group& group : groups)
        Print("group " + std::to_string(group.id) + " " + Quote(group.name));

    PeerServerSettings settings;
    settings.peer.listenAddress = "127.0.0.1";
    settings.data.progressIntervalMs = 0;
    m_psc.reset(new PeerServerController(this, this, settings));
    if (!m_options.share.empty())
        m_psc->SetSharedRoots({fs::absolute(m_options.share).string()});
    if (m_psc->PeerPort() == 0) {
        // Without a listener no peer could download from this node: say so where the user looks.
        const std::string port = std::to_string(settings.peer.port);
        std::cerr << "peernode: cannot listen for peers on 127.0.0.1:" << port
                  << " (in use? set TRAVEX_PEER_PORT to another port, or 0 for a free one)" << std::endl;
        Print("startfailed listen " + port);
        return false;
    }
    if (!m_psc->Start(session, device)) {
        std::cerr << "peernode: the peer server controller did not start (see logs/)" << std::endl;
        Print("startfailed controller");
        return false;
    }
    Print("started " + m_psc->NodeId() + " " + std::to_string(m_psc->PeerPort()));
    return true;
}

void PeerNode::OnLogin(UserData& user)
{
    std::vector<Group> groups;
    try {
        boost::property_tree::ptree list;
        std::istringstream in(user.groups.empty() ? "[]" : user.groups);
        boost::property_tree::read_json(in, list);
        for (const auto& entry : list) {
            Group group;
            group.id = std::stoull(entry.second.get<std::string>("groupId", "0"));
            group.name = entry.second.get<std::string>("groupName", "");
            if (entry.second.get<std::string>("statusId", "") == "2")
                groups.push_back(group);
        }
    } catch (const std::exception& e) {
        Print("loginfailed groups " + oneLine(e.what()));
    }
    if (user.result >= 0)
        Print("login " + std::to_string(user.userId) + " " + user.deviceHash);
    else
        Print("loginfailed " + std::to_string(user.result) + " " + oneLine(user.message));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginResult = user.result;
    m_session = user.sessionHash;
    m_device = user.deviceHash;
    m_groups = groups;
    // m_loginDone is set last and under the same lock as the values Start copies, so Start never
    // sees it without them.
    m_loginDone = true;
    m_changed.notify_all();
}

void PeerNode::Run()
{
    // The input thread handles resume itself, so a pause clears at once instead of waiting behind
    // queued jobs; every other line except quit becomes a job.
    std::thread input([this] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "resume") {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_paused = false;
                m_changed.notify_all();
                continue;
            }
            if (line == "quit")
                break;
            Post([this, line] { Command(line); });
        }
        // Reached on quit or at the end of input: m_quit stops the main loop once its queue is
        // empty, and clearing m_paused releases a held transfer.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_paused = false;
        m_changed.notify_all();
    });
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Jobs queued before quit still run, because the loop ends only when m_quit is set and
            // the queue is empty. Each job runs without the lock, so it may post further jobs.
            m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
    input.join();
}

namespace {

bool toNumber(const std::string& text, uint64_t& out)
{
    // Only digits, and at most 19 of them, so stoull cannot overflow: "9999999999999999999" is
    // accepted, while "-1", "1e3", "" and any 20-digit text are refused.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return false;
    out = std::stoull(text);
    return true;
}

}  // namespace

void PeerNode::Command(const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    // Handled before Split, since splitting would take the JSON text's quotes as word quotes.
    // Example: "settimeline 7 {"a":1}" sends {"a":1} to group 7, while a missing message or a
    // non-numeric id prints bad.
    if (command == "settimeline") {
        // The message is the rest of the line as it stands: a JSON text keeps its own quotes.
        unsigned long long groupId = 0;
        std::string message;
        if (words >> groupId && std::getline(words >> std::ws, message) && !message.empty()) {
            m_psc->SetTimeLine(groupId, message);
            return;
        }
        Print("bad " + oneLine(line));
        return;
    }
    std::vector<std::string> w;
    uint64_t size = 0, count = 0, perCall = 0, number = 0;
    // Each command needs an exact word count and numeric fields, and anything else, including a
    // line Split rejects, ends in bad. downloadmany keeps COUNT and PERCALL between 1 and 999999
    // so the casts to int keep their values, and pause needs BYTES above 0, since 0 means no
    // pause.
    if (!commandwords::Split(line, w) || w.empty()) {
        // falls through to "bad"
    } else if (command == "download" && w.size() == 5 && toNumber(w[3], size)) {
        Download(w[1], w[2], size, w[4]);
        return;
    } else if (command == "downloadmany" && w.size() == 8 && toNumber(w[4], count) && toNumber(w[5], size) &&
               toNumber(w[6], perCall) && count > 0 && perCall > 0 && count < 1000000 && perCall < 1000000) {
        // Files PREFIX0 .. PREFIX<COUNT-1> of REMOTEDIR, each SIZE bytes, queued PERCALL to a call, into
        // DESTDIR/PREFIX<i>.
        DownloadMany(w[1], w[2], w[3], static_cast<int>(count), size, static_cast<int>(perCall), w[7]);
        return;
    } else if (command == "pause" && w.size() == 2 && toNumber(w[1], number) && number > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pauseAt = static_cast<int64_t>(number);
        return;
    } else if (command == "downloadlist" && w.size() == 2) {
        DownloadList(w[1]);
        return;
    } else if (command == "publish" && w.size() == 1) {
        Publish();
        return;
    }
    Print("bad " + oneLine(line));
}

std::string PeerNode::PartFile(const std::string& dest) const
{
    // Only the file name of dest is kept: "/w/out/a.txt" with m_workdir /w gives
    // "/w/.download/a.txt.transfer".
    return m_workdir + "/.download/" + fs::path(dest).filename().string() + ".transfer";
}

void PeerNode::Download(const std::string& node, const std::string& remotePath, uint64_t size, const std::string& dest)
{
    m_psc->ReceiveData({NewTask(node, remotePath, size, dest)});
}

void PeerNode::DownloadList(const std::string& listFile)
{
    std::ifstream list(fs::absolute(listFile, m_workdir).string());
    if (!list) {
        Print("bad downloadlist " + Quote(listFile) + " cannot be read");
        return;
    }
    std::vector<DataTask*> tasks;
    std::string line;
    std::vector<std::string> w;
    uint64_t size = 0;
    while (std::getline(list, line)) {
        // Lines with four words and a numeric SIZE become tasks. A line after which w is empty is
        // skipped without a message, any other line prints bad, and the rest of the file is still
        // read.
        if (commandwords::Split(line, w) && w.size() == 4 && toNumber(w[2], size))
            tasks.push_back(NewTask(w[0], w[1], size, w[3]));
        else if (!w.empty())
            Print("bad downloadlist line " + oneLine(line));
    }
    m_psc->ReceiveData(tasks);
}

DataTask* PeerNode::NewTask(const std::string& node, const std::string& remotePath, uint64_t size,
                            const std::string& dest)
{
    const std::string complete = fs::absolute(dest, m_workdir).string();
    const std::string part = PartFile(complete);
    boost::system::error_code error;
    // A part file left by an earlier attempt is measured, so the queued line shows how many bytes
    // already exist: 4096 when .download/a.txt.transfer holds 4096 bytes.
    const uint64_t partBytes = fs::exists(part, error) ? fs::file_size(part, error) : 0;
    DataTask* task = new DataTask;
    task->id = fs::path(complete).filename().string();
    task->sources.push_back({node, remotePath});
    task->destinationPath = part;
    task->completePath = complete;
    task->totalSize = size;
    {
        // The first progress of this request prints, whatever a late report of an earlier one left behind.
        std::lock_guard<std::mutex> lock(m_mutex);
        // -1 lies below step 0, so even a first report at position 0 passes the check in
        // OnDataTaskProgress.
        m_progressPrinted[complete] = -1;
    }
    Print("queued " + Quote(complete) + " " + std::to_string(partBytes));
    return task;
}

void PeerNode::DownloadMany(const std::string& node, const std::string& remoteDir, const std::string& prefix,
                            int count, uint64_t size, int perCall, const std::string& destDir)
{
    std::vector<DataTask*> batch;
    // Tasks go out in batches of PERCALL, so COUNT 5 with PERCALL 2 makes calls of 2, 2 and 1
    // tasks. These tasks print no queued line and leave m_progressPrinted alone; each file's first
    // report still prints because its path is not yet in the map.
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        const std::string complete = fs::absolute(destDir + "/" + name, m_workdir).string();
        DataTask* task = new DataTask;
        task->id = name;
        task->sources.push_back({node, remoteDir + "/" + name});
        task->destinationPath = PartFile(complete);
        task->completePath = complete;
        task->totalSize = size;
        batch.push_back(task);
        if (static_cast<int>(batch.size()) == perCall || i + 1 == count) {
            m_psc->ReceiveData(batch);
            batch.clear();
        }
    }
    Print("queuedmany " + Quote(prefix) + " " + std::to_string(count));
}

void PeerNode::Publish()
{
    const std::string group = Quote(m_indexGroup);
    if (m_index.empty() || !m_psc) {
        Print("notpublished " + group + " nothing shared");
        return;
    }
    // A frame given to a channel that is down is dropped (or held until it comes up, and then this node
    // publishes anew anyway): only a connected channel takes the index now.
    if (!m_psc->Channel().IsConnected()) {
        Print("notpublished " + group + " not connected");
        return;
    }
    if (!m_psc->SetIndex(false, 2, 3, reinterpret_cast<const char*>(m_index.data()), m_index.size(), true)) {
        Print("notpublished " + group + " too large (see logs/)");
        return;
    }
    Print("published " + group + " " + std::to_string(m_index.size()));
}

void PeerNode::Finish(const std::string& dest)
{
    const std::string part = PartFile(dest);
    boost::system::error_code error;
    // Parent folders are made first. The rename then sets error afresh, so only its outcome
    // decides between movefailed and completed, and completed carries the MD5 of the moved file.
    fs::create_directories(fs::path(dest).parent_path(), error);
    fs::rename(part, dest, error);
    if (error)
        Print("movefailed " + Quote(dest) + " " + oneLine(error.message()));
    else
        Print("completed " + Quote(dest) + " " + FileMd5(dest));
}

// ------------------------------------------------------------------------------------ server events

void PeerNode::OnServerConnected()
{
    Print("connected");
    // The connected line prints at once on the network thread. Publishing and asking for each
    // workgroup's index are posted to the main loop, with the groups copied under the lock.
    Post([this] {
        if (!m_index.empty())
            Publish();
        std::vector<Group> groups;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            groups = m_groups;
        }
        for (const Group& group : groups)
            m_psc->GetIndex(1, group.id);
    });
}

void PeerNode::OnServerDisconnected()
{
    Print("disconnected");
}

// The raw text is printed first. A status of "0" with a device hash then posts a DisconnectNode
// for that device, and text that does not parse as JSON is only printed.
void PeerNode::OnNodeStatusChanged(std::vector<unsigned char> data)
{
    const std::string json = text(data);
    Print("nodestatus " + oneLine(json));
    try {
        boost::property_tree::ptree status;
        std::istringstream in(json);
        boost::property_tree::read_json(in, status);
        const std::string device = status.get<std::string>("deviceHash", "");
        // An offline node's link is closed, as the application does.
        if (status.get<std::string>("status", "") == "0" && !device.empty())
            Post([this, device] { m_psc->DisconnectNode(device); });
    } catch (const std::exception&) {
    }
}

void PeerNode::OnNodeStatus(unsigned long long userId, std::string nodeData, bool status)
{
    Print("nodestatususer " + std::to_string(userId) + " " + oneLine(nodeData) + " " + (status ? "1" : "0"));
}

void PeerNode::OnServerText(std::string value)
{
    Print("servertext " + oneLine(value));
}

void PeerNode::OnGetIndex(unsigned long long nodeId, const std::string& nodeName, const char* data,
                          unsigned long long size)
{
    std::ostringstream out;
    // size is the compressed size as received. If data is null or does not decompress, no file
    // lines follow, but indexend still does. The whole block goes out in one Print, so no other
    // event line lands inside it.
    out << "index " << nodeId << " " << nodeName << " " << size << "\n";
    std::string indexText;
    std::vector<IndexFile> files;
    if (data && QUncompressLayout(reinterpret_cast<const unsigned char*>(data), size, indexText))
        ListIndexFiles(indexText, files);
    for (const IndexFile& file : files)
        out << "file " << nodeName << " " << Quote(file.remotePath) << " " << file.size << " " << file.checksum << "\n";
    out << "indexend " << nodeName;
    Print(out.str());
}

void PeerNode::OnDeviceChanged(std::vector<unsigned char> json)
{
    Print("devicechanged " + oneLine(text(json)));
}

void PeerNode::OnUserContactChanged(std::vector<unsigned char> json)
{
    Print("contactchanged " + oneLine(text(json)));
}

void PeerNode::OnGroupChanged(std::vector<unsigned char> json)
{
    Print("groupchanged " + oneLine(text(json)));
}

void PeerNode::OnUserGroupChanged(std::vector<unsigned char> json)
{
    Print("usergroupchanged " + oneLine(text(json)));
}

void PeerNode::OnGetTimeLine(unsigned long long groupId, unsigned char type, std::vector<unsigned char> messages)
{
    Print("timeline " + std::to_string(groupId) + " " + std::to_string(type) + " " + oneLine(text(messages)));
}

// ---------------------------------------------------------------------------------- transfer events

void PeerNode::OnDataTaskProgress(const std::string& fullpath, const int64_t& filepos)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every packet reports (so a pause lands where asked); the first one of a request and one per MiB print.
    auto printed = m_progressPrinted.find(fullpath);
    // Steps are whole MiB of position: a report at 0 prints (step 0 beats the -1 that NewTask
    // stores), one at 500000 is skipped, and one at 1048576 prints (step 1). A path missing from
    // the map prints its first report too.
    if (printed == m_progressPrinted.end() || filepos / kProgressStep > printed->second) {
        m_progressPrinted[fullpath] = filepos / kProgressStep;
        lock.unlock();
        Print("progress " + Quote(fullpath) + " " + std::to_string(filepos));
        lock.lock();
    }
    // Once quitting, never pause: the shutdown waits for this very call to return.
    if (m_pauseAt > 0 && filepos >= m_pauseAt && !m_quit) {
        // The pause fires once: m_pauseAt goes back to 0, and the wait below releases m_mutex, so
        // the input thread can clear m_paused on resume or set m_quit.
        m_pauseAt = 0;
        m_paused = true;
        lock.unlock();
        Print("paused " + Quote(fullpath) + " " + std::to_string(filepos));
        lock.lock();
        // Holding the connection's thread here stops the transfer where it is.
        m_changed.wait(lock, [this] { return !m_paused || m_quit; });
    }
}

void PeerNode::OnDataTaskCompleted(const std::string& fullpath)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Completion drops the progress entry and posts the rename, with its completed or
        // movefailed line, to the main loop.
        m_progressPrinted.erase(fullpath);
    }
    Post([this, fullpath] { Finish(fullpath); });
}

void PeerNode::OnDataTaskError(const std::string& fullpath, const std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progressPrinted.erase(fullpath);
    }
    Print("error " + Quote(fullpath) + " " + oneLine(error));
}

void PeerNode::OnPeerDisconnected(const std::string& peerName, const bool& relink)
{
    Print("peerdisconnected " + peerName + " " + (relink ? "1" : "0"));
    // A relink request is answered right on the callback thread by linking to the same peer again.
    if (relink)
        m_psc->Link(peerName, 1);
}

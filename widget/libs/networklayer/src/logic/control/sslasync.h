#pragma once

#include "userdata/hostlookup.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Connection;

// Record framing of the persistent link: every frame is one TLS write of at most kLinkFrameSize bytes.
// 0x00 + message bytes carries a whole message (or the tail of a long one); 'o' + u64 total + u64 offset +
// bytes carries one part of a long message.
constexpr int kLinkFrameSize = 16343;
constexpr unsigned char kLinkPartLead = 0x6F;  // 'o'
constexpr int kLinkPartHeaderSize = 17;
constexpr int kLinkPartBytes = kLinkFrameSize - kLinkPartHeaderSize;  // 16326
// The largest real message: a frame of 2,097,213 bytes, plus AES padding of an encrypted one.
constexpr uint64_t kMaxLinkMessage = 2097213 + 16;

// The long-lived asynchronous TLS client link of the control channel. It has its own io_service thread;
// every handler and callback runs there. Set the callbacks before ConnectAsync. An object connects once;
// a new connection takes a new object. Never destroy it from one of its own callbacks.
class SSLAsync
{
public:
    enum State { Failed = -1, Idle = 0, Connected = 1, Disconnecting = 2, Connecting = 3 };

    using DataHandler = boost::function<void(unsigned char* data, int size, int skip, Connection* connection)>;
    using ErrorHandler = boost::function<void(const boost::system::error_code& error, const bool& reconnect)>;
    using SendCompletion = boost::function<void(const boost::system::error_code& error, uint64_t total)>;

    // How long ConnectAsync waits for the name service before it gives up.
    static constexpr std::chrono::milliseconds kDefaultResolveDeadline{5000};

    // maxMessage caps the size a long message may announce before its buffer is allocated.
    explicit SSLAsync(uint64_t maxMessage = kMaxLinkMessage, HostLookup::Resolver resolver = HostLookup::SystemResolve,
                      std::chrono::milliseconds resolveDeadline = kDefaultResolveDeadline);
    ~SSLAsync();
    SSLAsync(const SSLAsync&) = delete;
    SSLAsync& operator=(const SSLAsync&) = delete;

    // A received message: data + skip holds size bytes, valid during the call only.
    DataHandler onReceiveData;
    // Called once per link, when it fails (connect, handshake, read or write).
    ErrorHandler onError;
    // Fired once the TLS handshake is done.
    boost::signals2::signal<void()> onConnected;

    // Resolves host and port here and connects in the background; false when the name does not resolve
    // within the resolve deadline, the wait was ended by Disconnect, or the link was already used.
    bool ConnectAsync(const std::string& host, const std::string& port);
    // Queues one message; records queued before the link is up go out once it is. False for an empty one.
    bool SendAsync(const unsigned char* data, uint64_t size, bool copy, SendCompletion completion = SendCompletion());
    // From Connected or Failed only. While connecting it ends the wait of a ConnectAsync for the name
    // service on another thread, so the link can be let go at once.
    bool Disconnect();
    // The local address of the connected socket, "" on failure.
    std::string GetLocalIP();

    int GetState() const;
    bool RunningInThisThread() const;

private:
    struct SendRecord
    {
        bool ownsCopy = false;
        SendCompletion completion;
        const unsigned char* data = nullptr;
        uint64_t total = 0;
        int chunk = 0;  // bytes of the frame being written
        int part = 0;   // message bytes in it
        uint64_t offset = 0;
        std::vector<unsigned char> copy;
    };

    void StartConnect(size_t index);
    void HandleConnect(const boost::system::error_code& error, size_t index);
    void HandleHandshake(const boost::system::error_code& error);
    void StartRead();
    void HandleRead(const boost::system::error_code& error, size_t bytes);
    void OnFrame(size_t size);
    void OnPart(size_t size);
    void Deliver(unsigned char* data, int size, int skip);
    void DropPending();
    void WriteNext();
    void HandleWrite(const boost::system::error_code& error);
    void Fail(const boost::system::error_code& error);
    void CloseSocket();
    // Runs fn on the link's thread and waits for it.
    void RunOnLinkThread(const std::function<void()>& fn);

    const uint64_t m_maxMessage;
    const std::chrono::milliseconds m_resolveDeadline;
    // A name service that does not answer must hold neither the caller of ConnectAsync nor the link's end.
    HostLookup m_lookup;

    // Declared first: destroyed after everything that uses it.
    std::unique_ptr<boost::asio::io_service> m_io;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> m_work;
    std::thread m_thread;

    boost::asio::ssl::context m_context;
    std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> m_stream;
    std::vector<boost::asio::ip::tcp::endpoint> m_endpoints;

    mutable std::mutex m_mutex;  // state, send queue, writing flag
    int m_state = Idle;
    std::deque<std::unique_ptr<SendRecord>> m_queue;
    bool m_writing = false;
    bool m_connectStarted = false;

    // Link thread only.
    std::vector<unsigned char> m_receiveBuffer;
    std::vector<unsigned char> m_sendBuffer;
    std::vector<unsigned char> m_pending;  // a long message being put back together
    uint64_t m_pendingReceived = 0;
    bool m_hasPending = false;
};

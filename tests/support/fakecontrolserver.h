#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The fake control-channel server of the tests: TLS on 127.0.0.1 (ephemeral port) with the test
// certificate, one frame per TLS record, written from what the client sends and expects. It answers
// "ping" with "pong", learns each device from "connect" (and answers it with "ACK"), records every record
// and message with its time, can push any command to a connected client as a mode 0, 1 or 2 frame, and
// has scriptable faults. Further command handling is plugged in through SetCommandHandler.
//
// Everything runs on one thread of its own; the public operations may be called from any thread.
class FakeControlServer
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Fault {
        None,
        Silent,               // TLS completes, frames are recorded, nothing is answered
        CloseAfterHandshake,  // the session is dropped right after the TLS handshake
        CloseAfterFrames,     // the session is dropped once `frames` messages came from the client
        NoTlsHandshake,       // TCP is accepted, TLS is never answered
        GarbageFrames,        // after "connect": garbage and short frames, then the session is dropped
        BadParts,             // after "connect": out-of-order, overlapping, mis-sized and overrunning parts of
                              // "badparts" frames, then one good long "bigpush" frame; then dropped
    };

    // One TLS record, as read from or written to a client.
    struct Record
    {
        int connection = 0;
        bool fromClient = false;
        Clock::time_point time;
        std::vector<unsigned char> bytes;
    };

    // One whole message from a client (parts put back together), decoded as a plain frame.
    struct Message
    {
        int connection = 0;
        Clock::time_point time;
        std::vector<unsigned char> bytes;  // the whole message as received
        bool decoded = false;              // at least mode byte and header
        uint8_t mode = 0;
        uint16_t type = 0;
        std::string id;
        std::string command;
        std::string session;
        std::vector<unsigned char> payload;
    };

    // A parsed "connect".
    struct ConnectInfo
    {
        int connection = 0;
        Clock::time_point time;
        std::string nodeName;
        std::vector<unsigned char> key;
        std::string localIp;
        uint16_t peerPort = 0;
        bool wellFormed = false;  // all four fields present, key of 12 bytes
    };

    // Called on the server's thread for every message from a client, before the built-in answers; return
    // true to take the message over (the built-in answer is then skipped). No lock is held.
    using CommandHandler = std::function<bool(FakeControlServer& server, const Message& message)>;

    // The payload size of the good "bigpush" frame of Fault::BadParts.
    static constexpr size_t kBigPushPayload = 39939;

    // Listens on 127.0.0.1 at port (0: an ephemeral one); throws when it cannot bind.
    explicit FakeControlServer(unsigned short port = 0);
    ~FakeControlServer();
    FakeControlServer(const FakeControlServer&) = delete;
    FakeControlServer& operator=(const FakeControlServer&) = delete;

    std::string Host() const;
    std::string Port() const;

    // The fault applies to the next `connections` accepted connections (-1: all, until changed).
    void SetFault(Fault fault, int connections = -1, int frames = 0);
    void SetCommandHandler(CommandHandler handler);
    // The next `times` messages of this command, from any client, are recorded and then close their
    // connection unanswered: a request lost with its link.
    void DropOn(const std::string& command, int times = 1);

    // Pushes a command as one frame of the given mode (0 plain, 1 signed with the test key, 2 AES with the
    // connection's key); long frames go out as 'o' parts only. False when the connection is not up, the
    // frame cannot be built (mode 1 holds at most 185 payload bytes; mode 2 needs a "connect" first).
    bool Send(int connection, const std::string& command, const std::vector<unsigned char>& payload, int mode = 0);
    // Sends the bytes of a frame as a message: one 0x00 record, or 'o' parts when longer than one record.
    bool SendMessage(int connection, const std::vector<unsigned char>& message);
    // Sends one raw TLS record.
    bool SendRecord(int connection, const std::vector<unsigned char>& record);
    bool Close(int connection);

    int Accepted() const;
    int Handshakes() const;
    // Connections whose TLS is up and not yet closed, in order.
    std::vector<int> LiveConnections() const;
    // The newest live connection that announced nodeName, or 0.
    int FindConnection(const std::string& nodeName) const;

    std::vector<Record> Records() const;
    std::vector<Message> Messages() const;
    std::vector<Message> Messages(const std::string& command) const;
    std::vector<ConnectInfo> Connects() const;

    // Waits until pred holds (re-checked at every event and every 20 ms) or the timeout passes.
    bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const;

    // A plain (mode 0) frame of this system: mode, type 2, id, command, session, payload.
    static std::vector<unsigned char> PlainFrame(const std::string& command, const std::vector<unsigned char>& payload,
                                                 const std::string& session = std::string());
    // A part record: 'o', u64 total, u64 offset, bytes.
    static std::vector<unsigned char> PartRecord(uint64_t total, uint64_t offset, const unsigned char* bytes,
                                                 size_t length);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

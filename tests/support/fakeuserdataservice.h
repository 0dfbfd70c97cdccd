#pragma once

#include "fakecloudstate.h"
#include "fakeuserdataexchange.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the fake does instead of a normal reply. Accept-stage faults (Refuse, SilentAccept) act on the
// next connection whatever it carries; the others on the next request that matches the rule.
enum class FakeFaultKind
{
    Refuse,                  // close the TCP connection at once, before the TLS handshake
    SilentAccept,            // accept, then never take part in the handshake
    FourByteLength,          // u32 length in its own record, then the body (a readable reply)
    FourByteLengthWithBody,  // u32 length and body in one record (unreadable: body bytes join the length)
    SixByteFirstRecord,      // 6 bytes of the length in the first record, the rest after
    ZeroLength,              // a u64 length of 0 and no body
    WrongLength,             // the u64 `length` of the rule and no body
    NonJsonBody,             // a correctly framed body that is not JSON
    CloseMidReply,           // length, half the body, then close
    Stall,                   // read the request, never answer
    CustomReply,             // `body` as the reply, framed normally
};

struct FakeFault
{
    FakeFaultKind kind = FakeFaultKind::Stall;
    // The command it applies to ("" any); with passwordStep, the unframed second message of a
    // "login" or "registeruser" exchange.
    std::string command;
    bool passwordStep = false;
    std::string body;          // CustomReply
    std::uint64_t length = 0;  // WrongLength
    int count = 1;             // how many matching requests it takes

    static FakeFault On(FakeFaultKind kind, std::string command = "", bool passwordStep = false);
    static FakeFault Reply(std::string command, std::string body, bool passwordStep = false);
    static FakeFault Length(std::uint64_t length, std::string command = "");
};

// One message the fake received. The second message of a log-in or registration is recorded with
// the command of its exchange, framed false, and its bare JSON as payload.
struct FakeUserDataRequest
{
    std::string command;
    std::string frameId;
    std::string session;
    std::string payload;
    bool framed = true;
};

// The fake user-data service: TLS on 127.0.0.1 and an ephemeral port, the test certificate, one
// request per connection (u64 length + frame in; u64 length in its own record + JSON envelope out),
// answering from the shared FakeCloudState. Runs on its own thread.
class FakeUserDataService
{
public:
    explicit FakeUserDataService(FakeCloudState& cloud);
    ~FakeUserDataService();
    FakeUserDataService(const FakeUserDataService&) = delete;
    FakeUserDataService& operator=(const FakeUserDataService&) = delete;

    // Binds (port 0: an ephemeral one) and starts serving; false (with the reason on stderr) when it cannot.
    bool Start(unsigned short port = 0);
    void Stop();

    std::string Host() const;
    unsigned short Port() const;
    std::string PortText() const;

    void AddFault(const FakeFault& fault);
    void ClearFaults();

    std::vector<FakeUserDataRequest> Requests() const;
    void ClearRequests();
    // TCP connections accepted so far.
    int ConnectionCount() const;

    FakeCloudState& Cloud();

    // Called on the service's thread after every framed request was answered (not for faults' replies):
    // the request, the user of its session (0 when none) and the envelope sent. Observers that push
    // server events to the other users hang here; each is named so that it can be taken off again.
    using ReplyObserver =
        std::function<void(const FakeUserDataRequest&, std::uint64_t userId, const FakeEnvelope& reply)>;
    void AddReplyObserver(const std::string& name, ReplyObserver observer);
    void RemoveReplyObserver(const std::string& name);

    class Impl;  // the server's internals, opaque to users

private:
    std::unique_ptr<Impl> impl_;
};

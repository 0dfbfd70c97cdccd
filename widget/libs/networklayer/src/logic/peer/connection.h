#pragma once

#include "peer/datatransportobject.h"

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ConnectionData;

// The transport the peer layer talks to. TcpConnection is its one implementation.
class Connection
{
public:
    // (data, size, reserved, conn): every completed read. TcpConnection passes reserved 0 and conn null; users
    // bind their own connection pointer.
    using DataCallback = std::function<void(unsigned char* data, int size, int reserved, Connection* conn)>;
    using SendCompletion = DataTransportObject::Completion;

    Connection();
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual bool IsOpen();
    virtual bool ConnectAsync(const std::string& address, const std::string& port, int headerSize,
                              bool autoRead) = 0;
    virtual void Disconnect() = 0;
    virtual bool SendAsync(const unsigned char* data, int size, SendCompletion onSent, int offset, bool copy,
                           bool immediate) = 0;
    virtual void StartRead(short tag, int minBytes, int exactBytes, unsigned char* buffer, int bufferSize) = 0;
    virtual void Dispose() = 0;

    // May be called from any thread, also from inside the callback itself: a delivery in progress finishes
    // with the callback it started with.
    void SetDataCallback(DataCallback callback);
    // The callback as it stands now (empty when none is set).
    std::shared_ptr<const DataCallback> GetDataCallback() const;

    // Made at construction, unique in the process; sent as the HELLO of a link of the second kind.
    const std::string& ConnectionId() const { return m_connectionId; }

    // The peer's node id, kept as a copy: valid after the link record is gone. Empty until the peer is known.
    void SetPeerName(const std::string& name);
    std::string PeerName() const;

    // 0 for direct TCP links and accepted connections ("[LOCAL]"), 1 for a link of the second kind ("[SERVER]").
    std::atomic<int> m_connectionType{0};
    // The peer's link record (not owned); set when the peer is known, cleared when the controller drops the
    // peer's entry (the record is deleted soon after). PeerName() is the copy that stays valid.
    std::atomic<ConnectionData*> m_pConnectionData{nullptr};

    // (conn, error, established): established is true for a read or write failure on an open connection.
    boost::signals2::signal<void(Connection*, const boost::system::error_code&, bool)> OnError;
    boost::signals2::signal<void(Connection*)> OnReady;

private:
    mutable std::mutex m_callbackMutex;
    std::shared_ptr<const DataCallback> m_dataCallback;
    std::string m_peerName;
    const std::string m_connectionId;
};

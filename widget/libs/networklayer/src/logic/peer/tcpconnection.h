#pragma once

#include "peer/connection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TcpConnectionOptions
{
    // Destroy waits this many polls of this many milliseconds for the connection's thread to end.
    int destroyPollMs = 50;
    int destroyPolls = 200;
    // One socket read fills up to this much; several messages are then delivered from it.
    std::size_t receiveBufferSize = 256 * 1024;
    // Messages that may wait for the peer at once. Every packet a peer sends may be answered; a peer that
    // goes on sending but reads none of the answers would otherwise grow the queue without end, so at this
    // many the link fails (about 3 MiB of control packets). A working link holds a few per transfer under way.
    std::size_t maxQueuedMessages = 16384;
};

// A peer link over plain TCP. Unless given an io_service, each connection runs its own io_service on a
// thread of its own; every completion (connect, read, write) runs there through the strand.
//
// Framing (header size > 0): a message travels as writes of at most 16,343 bytes, each a u32 little-endian
// length followed by at most 16,339 message bytes. A read request delivers exactly one such length-prefixed
// chunk. Without a header, writes carry the bytes alone.
//
// Thread use: ConnectAsync, Disconnect, SendAsync and IsOpen run on the caller's thread; StartRead is
// posted to the strand (or runs at once when called on it). Socket operations are serialised by a mutex
// that is never held while calling out. With an io_service of its own the object may be deleted once it is
// no longer used (the destructor stops that thread); with a given one, the owner must have let every handler
// of this connection finish first.
class TcpConnection : public Connection
{
public:
    static constexpr int kMaxWrite = 16343;
    static constexpr int kHeaderBytes = 4;
    static constexpr int kMaxMessage = kMaxWrite - kHeaderBytes;  // 16,339

    // State values.
    static constexpr int kFailed = -1;
    static constexpr int kDisconnected = 0;
    static constexpr int kConnected = 1;
    static constexpr int kDisconnecting = 2;
    static constexpr int kConnecting = 3;

    // ios null: an io_service of its own with one thread. initialState: 1 for an accepted socket, 0 for an
    // outgoing connection. The strand always exists; useStrand is kept for callers that pass it.
    TcpConnection(boost::asio::io_service* ios, bool useStrand, int initialState,
                  const TcpConnectionOptions& options = TcpConnectionOptions());
    // Stops the own thread if Destroy has not (joining it unless called on it), closes the socket and frees
    // the queued messages without calling their completions.
    ~TcpConnection() override;

    // The usual way to hold a connection: the object is deleted on the AsyncWorker thread whoever lets go
    // of it last, so it is never deleted on its own thread or inside its own handler.
    static std::shared_ptr<TcpConnection> Create(boost::asio::io_service* ios, bool useStrand, int initialState,
                                                 const TcpConnectionOptions& options = TcpConnectionOptions());

    bool IsOpen() override;
    bool ConnectAsync(const std::string& address, const std::string& port, int headerSize, bool autoRead) override;
    void Disconnect() override;
    // size bytes from data + offset. copy false: the caller keeps the bytes alive until onSent. immediate:
    // start writing now or fail (false) when a write is in progress or the connection is not connected.
    // Queued: messages leave in call order; sends made before the connection is up wait until it is.
    // A size of 0 never reaches the socket (queued: dropped, immediate: false).
    bool SendAsync(const unsigned char* data, int size, SendCompletion onSent, int offset, bool copy,
                   bool immediate) override;
    // tag 0 starts a new read and sets the header size to exactBytes (framed when positive). A null buffer
    // (or bufferSize <= 0) delivers a pointer into the connection's own buffer, valid during the callback;
    // a caller's buffer receives a copy and bounds the message. One read may be pending at a time.
    void StartRead(short tag, int minBytes, int exactBytes, unsigned char* buffer, int bufferSize) override;
    // Stops the own thread on the AsyncWorker; idempotent. The owner deletes the object afterwards.
    void Dispose() override;
    // Stops the own io_service and waits (bounded) for its thread; idempotent.
    void Destroy();

    // Takes over an accepted socket (its native handle); the connection counts as connected.
    void AdoptSocket(boost::asio::ip::tcp::socket::native_handle_type handle);

    int State() const { return m_state.load(); }
    int HeaderSize() const { return m_headerSize.load(); }
    // Frames sends with a length prefix (headerSize > 0) before any read has set it, as an adopted socket
    // that must answer first needs.
    void SetHeaderSize(int headerSize) { m_headerSize = headerSize; }
    boost::asio::io_service& Service() { return *m_io; }

private:
    struct Runtime;
    struct ReadRequest
    {
        bool active = false;
        short tag = 0;
        int minBytes = 0;
        int exactBytes = 0;
        unsigned char* buffer = nullptr;
        int bufferSize = 0;
    };

    static void StopRuntime(const std::shared_ptr<Runtime>& runtime, const TcpConnectionOptions& options);

    bool ConnectSocketAsync();
    void ConnectEndpoint();
    void handle_connect(const boost::system::error_code& error, unsigned generation);
    void DisconnectHelper();
    void CloseSocket();

    // Writing; the caller holds m_writeMutex.
    bool TryBeginWrite(DataTransportObject* record);
    void BeginWrite(DataTransportObject* record);
    void PrepareDataToSendHandler(DataTransportObject* record, bool header);
    void handle_write(const boost::system::error_code& error, std::size_t bytes, DataTransportObject* record,
                      unsigned epoch);
    void KickQueue();
    // Several queued messages that each fit one write go out in one gathered write; false (nothing
    // started) when there is only the first. The caller holds m_writeMutex.
    bool BeginBatch(DataTransportObject* first, bool header);
    void handle_batch_write(const boost::system::error_code& error, unsigned epoch);
    // Puts the messages of an unfinished gathered write back at the front of the queue, to start over.
    void RequeueBatchLocked();

    // Reading; on the strand only.
    void ReadAsync(short tag, int minBytes, int exactBytes, unsigned char* buffer, int bufferSize);
    void ProcessReads();
    void Deliver(unsigned char* data, int size);
    void StartSocketRead(std::size_t missing);
    void handle_read(const boost::system::error_code& error, std::size_t bytes, unsigned epoch);
    void FailProtocol(const std::string& what);
    // The peer reads nothing of what waits for it: the link fails (on the strand).
    void FailOverrun();

    const TcpConnectionOptions m_options;
    std::shared_ptr<Runtime> m_runtime;  // own io_service and thread; null when an io_service was given
    boost::asio::io_service* m_io;
    std::unique_ptr<boost::asio::io_service::strand> m_strand;

    std::atomic<int> m_state;
    std::atomic<int> m_headerSize{0};
    std::atomic<bool> m_autoRead{false};
    std::atomic<bool> m_disposed{false};
    std::string m_srvAddress;
    std::string m_srvPort;
    boost::asio::ip::tcp::resolver::results_type m_endpoints;
    std::size_t m_endpointIndex = 0;
    std::atomic<unsigned> m_connectGeneration{0};

    std::mutex m_socketMutex;
    // Shared with the gathered write under way: after a partial write its next step is already queued and
    // goes on with the socket it was started on, so a close must not free that socket under it.
    std::shared_ptr<boost::asio::ip::tcp::socket> m_socket;

    std::mutex m_writeMutex;
    bool m_writing = false;
    std::atomic<unsigned> m_linkEpoch{0};  // bumped by every ConnectAsync: completions of older sockets are stale
    DataTransportObject* m_current = nullptr;  // the message being written
    std::deque<DataTransportObject*> m_queue;
    std::atomic<bool> m_overrun{false};  // the queue reached its cap: the link fails, no more is queued
    std::vector<DataTransportObject*> m_batch;               // the messages of a gathered write in progress
    std::vector<boost::asio::const_buffer> m_batchBuffers;  // its buffers, alive until it completes

    // Received bytes not yet delivered lie in [m_rxBegin, m_rxEnd).
    std::vector<unsigned char> m_rx;
    std::size_t m_rxBegin = 0;
    std::size_t m_rxEnd = 0;
    bool m_readInFlight = false;
    bool m_inDelivery = false;
    ReadRequest m_request;
};

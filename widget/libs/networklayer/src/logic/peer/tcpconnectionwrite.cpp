// TcpConnection's writing side: the send queue, gathered writes of queued messages, large messages in
// pieces, and their completions.
#include "peer/tcpconnection.h"

#include "log/logger.h"
#include "peer/tcpconnectioninternal.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>

using namespace tcpconnection_detail;

bool TcpConnection::SendAsync(const unsigned char* data, int size, SendCompletion onSent, int offset, bool copy,
                              bool immediate)
{
    if (size <= 0)
        return !immediate;  // nothing to write: a queued send is dropped, an immediate one fails
    if (data == nullptr || offset < 0)
    {
        NetLog()->Error("TcpConnection::SendAsync() - no data to send");
        return false;
    }
    std::unique_ptr<DataTransportObject> record(new DataTransportObject);
    record->totalLength = static_cast<uint64_t>(size);
    if (copy)
    {
        unsigned char* own = new unsigned char[static_cast<std::size_t>(size)];
        std::memcpy(own, data + offset, static_cast<std::size_t>(size));
        record->data = own;
        record->ownCopy = true;
    }
    else
    {
        record->data = data + offset;
    }
    record->completion = std::move(onSent);

    std::unique_lock<std::mutex> lock(m_writeMutex);
    if (!immediate && (m_overrun.load() || m_queue.size() >= m_options.maxQueuedMessages))
    {
        // Refused, not queued: the memory a peer can make this side hold stays bounded.
        const bool first = !m_overrun.exchange(true);
        lock.unlock();
        if (first)
            boost::asio::post(*m_strand, [this] { FailOverrun(); });
        return false;
    }
    if (immediate)
    {
        if (m_writing || m_current != nullptr || m_state.load() != kConnected)
            return false;
        DataTransportObject* raw = record.release();
        if (TryBeginWrite(raw))
            return true;
        if (m_current == raw)
            m_current = nullptr;  // the socket closed under it: nothing was sent
        delete raw;
        return false;
    }
    m_queue.push_back(record.release());
    if (m_writing || m_state.load() != kConnected)
        return true;
    // Also from a handler of this connection (answers to received packets): the first answer leaves at
    // once, so the peer works on it while the handler goes on, and what the handler queues after it leaves
    // in one gathered write when that write completes. Holding every answer back until the handler returned
    // made the two sides take turns, each idle while the other worked through a batch.
    TryBeginWrite(nullptr);
    return true;
}

void TcpConnection::KickQueue()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_writing)
        TryBeginWrite(nullptr);
}

bool TcpConnection::TryBeginWrite(DataTransportObject* record)
{
    if (m_writing || m_state.load() != kConnected)
        return false;
    try
    {
        DataTransportObject* next = m_current;  // an unfinished message goes on first
        if (next == nullptr && record != nullptr && record->totalLength > 0)
            next = record;
        if (next == nullptr && !m_queue.empty())
        {
            next = m_queue.front();
            m_queue.pop_front();
        }
        if (next == nullptr)
            return false;
        const bool header = m_headerSize.load() > 0;
        if (record == nullptr && next != m_current && !m_queue.empty() && BeginBatch(next, header))
            return m_writing;
        m_current = next;
        m_writing = true;
        if (next->writeLength == 0)
            PrepareDataToSendHandler(next, m_headerSize.load() > 0);
        BeginWrite(next);
        return m_writing;
    }
    catch (const std::exception& e)
    {
        m_writing = false;
        TravexLog()->Error(std::string("TcpConnection::TryBeginWrite() - failed: ") + e.what());
        return false;
    }
}

bool TcpConnection::BeginBatch(DataTransportObject* first, bool header)
{
    constexpr std::size_t kMaxMessages = 64;
    constexpr std::size_t kMaxBytes = 256 * 1024;
    const uint64_t h = header ? kHeaderBytes : 0;
    auto fits = [&](const DataTransportObject* record) {
        return record->totalLength > 0 && record->offset == 0 && record->totalLength + h <= static_cast<uint64_t>(kMaxWrite);
    };
    if (!fits(first) || !fits(m_queue.front()))
        return false;
    m_batch.clear();
    m_batchBuffers.clear();
    std::size_t bytes = 0;
    auto add = [&](DataTransportObject* record) {
        PrepareDataToSendHandler(record, header);
        if (header)
            m_batchBuffers.push_back(boost::asio::buffer(record->prefix, kHeaderBytes));
        m_batchBuffers.push_back(boost::asio::buffer(record->data, static_cast<std::size_t>(record->chunkLength)));
        bytes += static_cast<std::size_t>(record->writeLength);
        m_batch.push_back(record);
    };
    add(first);
    while (!m_queue.empty() && m_batch.size() < kMaxMessages && fits(m_queue.front()) &&
           bytes + m_queue.front()->totalLength + h <= kMaxBytes)
    {
        add(m_queue.front());
        m_queue.pop_front();
    }
    m_writing = true;
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_state.load() != kConnected || !m_socket || !m_socket->is_open())
    {
        NetLog()->Info("TcpConnection::BeginWrite() scoket is close");
        m_writing = false;
        RequeueBatchLocked();
        return true;
    }
    const unsigned epoch = m_linkEpoch;
    // The handler holds the socket: the write's later steps use it even after a close let go of it.
    boost::asio::async_write(*m_socket, m_batchBuffers,
                             boost::asio::bind_executor(*m_strand, [this, epoch, socket = m_socket](
                                                                       const boost::system::error_code& e,
                                                                       std::size_t) {
                                 handle_batch_write(e, epoch);
                             }));
    return true;
}

void TcpConnection::RequeueBatchLocked()
{
    for (auto it = m_batch.rbegin(); it != m_batch.rend(); ++it)
    {
        (*it)->offset = 0;
        (*it)->written = 0;
        (*it)->writeLength = 0;
        m_queue.push_front(*it);
    }
    m_batch.clear();
}

void TcpConnection::handle_batch_write(const boost::system::error_code& error, unsigned epoch)
{
    std::vector<DataTransportObject*> done;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (epoch != m_linkEpoch)
            return;  // a write on a socket closed before the connection was made again (its messages are requeued)
        m_batchBuffers.clear();
        m_writing = false;
        const int state = m_state.load();
        if (!error || state == kConnected || state == kFailed)
            done.swap(m_batch);  // written, or failed with the socket: the senders learn of it
        else
            RequeueBatchLocked();  // cut off by Disconnect: kept for the next link
        if (!error)
            TryBeginWrite(nullptr);
    }
    if (error)
        NetLog()->Info("TcpConnection::handle_write() - failed: " + error.message());
    if (error && m_state.load() == kConnected)
        OnError(this, error, true);
    for (DataTransportObject* record : done)
    {
        std::unique_ptr<DataTransportObject> finished(record);
        if (!finished->completion)
            continue;
        try
        {
            finished->completion(error, static_cast<std::size_t>(finished->totalLength));
        }
        catch (const std::exception& e)
        {
            NetLog()->Error(std::string("TcpConnection::handle_write() - completion failed: ") + e.what());
        }
    }
}

void TcpConnection::PrepareDataToSendHandler(DataTransportObject* record, bool header)
{
    if (record == nullptr || record->totalLength == 0)
    {
        NetLog()->Info("TcpConnection::PrepareDataToSendHandler() ERROR - NO data to send");
        return;
    }
    const uint64_t h = header ? kHeaderBytes : 0;
    const uint64_t remaining = record->totalLength - record->offset;
    if (remaining + h <= static_cast<uint64_t>(kMaxWrite))
    {
        record->chunkLength = static_cast<int>(remaining);
        record->writeLength = static_cast<int>(remaining + h);
    }
    else
    {
        record->writeLength = kMaxWrite;
        record->chunkLength = static_cast<int>(kMaxWrite - h);
    }
    record->header = header;
    record->written = 0;
    WriteU32(record->prefix, static_cast<uint32_t>(record->chunkLength));
}

void TcpConnection::BeginWrite(DataTransportObject* record)
{
    // The rest of the current write: what is left of the prefix, then what is left of the chunk.
    const int prefixLength = record->header ? kHeaderBytes : 0;
    const int written = record->written;
    const unsigned char* chunk = record->data + record->offset;
    if (written < prefixLength)
    {
        record->buffers[0] = boost::asio::buffer(record->prefix + written, static_cast<std::size_t>(prefixLength - written));
        record->buffers[1] = boost::asio::buffer(chunk, static_cast<std::size_t>(record->chunkLength));
        record->bufferCount = 2;
    }
    else
    {
        const int done = written - prefixLength;
        record->buffers[0] = boost::asio::buffer(chunk + done, static_cast<std::size_t>(record->chunkLength - done));
        record->buffers[1] = boost::asio::const_buffer();
        record->bufferCount = 1;
    }
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (m_state.load() != kConnected || !m_socket || !m_socket->is_open())
    {
        NetLog()->Info("TcpConnection::BeginWrite() scoket is close");
        m_writing = false;
        return;
    }
    const unsigned epoch = m_linkEpoch;
    m_socket->async_write_some(record->buffers,
                               boost::asio::bind_executor(*m_strand, [this, record, epoch](
                                                                         const boost::system::error_code& e,
                                                                         std::size_t bytes) {
                                   handle_write(e, bytes, record, epoch);
                               }));
}

void TcpConnection::handle_write(const boost::system::error_code& error, std::size_t bytes, DataTransportObject* record,
                                 unsigned epoch)
{
    DataTransportObject* done = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (epoch != m_linkEpoch)
            return;  // a write on a socket closed before the connection was made again
        record->bufferCount = 0;
        if (!error)
        {
            record->written += static_cast<int>(bytes);
            if (record->written < record->writeLength)
            {
                BeginWrite(record);  // a partial write: the rest of the same chunk
                return;
            }
            record->offset += static_cast<uint64_t>(record->chunkLength);
            if (record->offset < record->totalLength)
            {
                PrepareDataToSendHandler(record, record->header);
                BeginWrite(record);
                return;
            }
            done = record;
            m_current = nullptr;
            m_writing = false;
            TryBeginWrite(nullptr);  // the next queued message starts before this one's completion runs
        }
        else
        {
            m_writing = false;
            // A socket that failed while connected ends its message: the sender learns of it through the
            // completion, and the record is freed. (A write cut off by Disconnect stays for the next link.)
            const int state = m_state.load();
            if (m_current == record && (state == kConnected || state == kFailed))
            {
                done = record;
                m_current = nullptr;
            }
        }
    }
    if (error)
        NetLog()->Info("TcpConnection::handle_write() - failed: " + error.message());
    if (error && m_state.load() == kConnected)
        OnError(this, error, true);
    std::unique_ptr<DataTransportObject> finished(done);
    if (finished && finished->completion)
    {
        try
        {
            finished->completion(error, static_cast<std::size_t>(finished->totalLength));
        }
        catch (const std::exception& e)
        {
            NetLog()->Error(std::string("TcpConnection::handle_write() - completion failed: ") + e.what());
        }
    }
}

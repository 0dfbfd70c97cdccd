/*
 * Implements the non-virtual part of the transport base: a process-unique id for each object, and
 * a data callback and peer name that share one mutex, so any thread may swap or read them.
 */
#include "peer/connection.h"

#include <atomic>

namespace {

std::string NextConnectionId()
{
    static std::atomic<unsigned long long> counter{0};
    // Pre-increment makes the first id TCPCONN1, and the atomic counter keeps ids distinct across
    // threads.
    return "TCPCONN" + std::to_string(++counter);
}

}  // namespace

Connection::Connection() : m_connectionId(NextConnectionId()) {}

Connection::~Connection() = default;

bool Connection::IsOpen()
{
    return false;
}

void Connection::SetDataCallback(DataCallback callback)
{
    std::shared_ptr<const DataCallback> next;
    // An empty function stores a null pointer, which GetDataCallback returns as "no callback".
    if (callback)
        next = std::make_shared<const DataCallback>(std::move(callback));
    std::shared_ptr<const DataCallback> previous;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        previous = std::move(m_dataCallback);
        m_dataCallback = std::move(next);
    }
    // previous is released here, outside the lock; a delivery still running holds its own reference.
}

std::shared_ptr<const Connection::DataCallback> Connection::GetDataCallback() const
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    return m_dataCallback;
}

void Connection::SetPeerName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_peerName = name;
}

std::string Connection::PeerName() const
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    return m_peerName;
}

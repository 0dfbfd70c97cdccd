/*
 * Reconnects nodes that still have queued work, waiting longer after each failure and giving the
 * node up after the configured number of attempts. LinkLost arms at most one timer per node, Fire
 * turns its expiry into a relink request, and Linked or CancelAll drop a node's state. The mutex
 * guards only the node map and is released before any callback, log line or timer cancel.
 */
#include "peer/peerrelinker.h"

#include "log/logger.h"

#include <algorithm>
#include <chrono>

PeerRelinker::PeerRelinker(boost::asio::io_service& io, PeerRelinkSettings settings, HasWorkFn hasWork,
                           NodeFn relink, NodeFn giveUp)
    : m_io(io),
      m_settings(settings),
      m_hasWork(std::move(hasWork)),
      m_relink(std::move(relink)),
      m_giveUp(std::move(giveUp))
{
}

PeerRelinker::~PeerRelinker()
{
    CancelAll();
}

void PeerRelinker::LinkLost(const std::string& node)
{
    if (!m_hasWork(node)) {
        Linked(node);  // nothing waits for it: no attempts to keep
        return;
    }
    bool giveUp = false;
    int delayMs = 0;
    int attempt = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Node& entry = m_nodes[node];
        // While a timer is pending its attempt has not run yet, so a repeated loss report must not
        // add a second attempt or timer.
        if (entry.timer)
            return;  // an attempt is scheduled already
        if (entry.attempts >= m_settings.maxAttempts) {
            m_nodes.erase(node);
            giveUp = true;
        } else {
            // The delay is firstDelayMs doubled per earlier attempt and capped at maxDelayMs. With
            // the defaults, attempts 1 to 6 wait 500, 1000, 2000, 4000, 8000 and 16000 ms, and the
            // next loss gives the node up. Capping the shift at 20 keeps a large attempt count
            // from overflowing the shift.
            attempt = ++entry.attempts;
            const int shift = std::min(attempt - 1, 20);
            delayMs = static_cast<int>(std::min<long long>(static_cast<long long>(m_settings.firstDelayMs) << shift,
                                                           m_settings.maxDelayMs));
            entry.timer = std::make_shared<boost::asio::steady_timer>(m_io);
            entry.timer->expires_after(std::chrono::milliseconds(delayMs));
            // The handler holds its own copy of the timer, which keeps it alive until the wait
            // ends, and Fire matches that copy against the node's current timer.
            std::shared_ptr<boost::asio::steady_timer> timer = entry.timer;
            timer->async_wait([this, node, timer](const boost::system::error_code& error) {
                if (!error)
                    Fire(node, timer);
            });
        }
    }
    ILog* log = LogRegistry::GetLogger("netlayer");
    if (giveUp) {
        log->Error("PSC: relink: node " + node + " unreachable after " + std::to_string(m_settings.maxAttempts) +
                   " attempts - its downloads are given up");
        log->Flush();
        m_giveUp(node);
        return;
    }
    log->Info("PSC: relink: node " + node + " attempt " + std::to_string(attempt) + " in " +
              std::to_string(delayMs) + " ms");
}

void PeerRelinker::Fire(const std::string& node, const std::shared_ptr<boost::asio::steady_timer>& timer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_nodes.find(node);
        if (found == m_nodes.end() || found->second.timer != timer)
            return;  // linked or cancelled meanwhile
        // Only the timer is cleared, not the count, so the next LinkLost schedules the following,
        // longer attempt.
        found->second.timer.reset();
    }
    if (m_hasWork(node))
        m_relink(node);
    else
        Linked(node);
}

void PeerRelinker::Linked(const std::string& node)
{
    std::shared_ptr<boost::asio::steady_timer> timer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_nodes.find(node);
        if (found == m_nodes.end())
            return;
        // The timer is cancelled after the lock is released. A cancelled wait reaches its handler
        // with an error and skips Fire; one that already completed finds no entry in Fire.
        timer = std::move(found->second.timer);
        m_nodes.erase(found);
    }
    if (timer)
        timer->cancel();
}

void PeerRelinker::CancelAll()
{
    std::map<std::string, Node> nodes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        nodes.swap(m_nodes);
    }
    for (auto& entry : nodes) {
        if (entry.second.timer)
            entry.second.timer->cancel();
    }
}

int PeerRelinker::Attempts(const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_nodes.find(node);
    return found == m_nodes.end() ? 0 : found->second.attempts;
}

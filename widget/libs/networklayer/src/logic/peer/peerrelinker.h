#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct PeerRelinkSettings
{
    int firstDelayMs = 500;   // the first relink after a lost link
    int maxDelayMs = 30000;   // the delay doubles per failed attempt up to this
    int maxAttempts = 6;      // failed relinks in a row before the node counts as gone
};

// Links a node again after its link failed or dropped while downloads for it are still queued, with a
// growing pause between attempts, so queued downloads never wait for a link nobody asks for. A node that
// stays unreachable through every attempt is given up. Timers run on the given io_service.
class PeerRelinker
{
public:
    using NodeFn = std::function<void(const std::string& node)>;
    using HasWorkFn = std::function<bool(const std::string& node)>;

    // hasWork: downloads for the node are queued. relink: ask for a link now (skipped by the caller when
    // one is pending). giveUp: fail what only that node could deliver.
    PeerRelinker(boost::asio::io_service& io, PeerRelinkSettings settings, HasWorkFn hasWork, NodeFn relink,
                 NodeFn giveUp);
    ~PeerRelinker();
    PeerRelinker(const PeerRelinker&) = delete;
    PeerRelinker& operator=(const PeerRelinker&) = delete;

    // The node's link failed or dropped: schedule the next attempt, or give the node up.
    void LinkLost(const std::string& node);
    // The node is linked: its failed attempts are forgotten and a pending attempt is dropped.
    void Linked(const std::string& node);
    // Drops every pending attempt (the controller stops).
    void CancelAll();
    // Failed attempts counted for the node (for tests).
    int Attempts(const std::string& node);

private:
    struct Node
    {
        int attempts = 0;
        std::shared_ptr<boost::asio::steady_timer> timer;
    };
    void Fire(const std::string& node, const std::shared_ptr<boost::asio::steady_timer>& timer);

    boost::asio::io_service& m_io;
    const PeerRelinkSettings m_settings;
    const HasWorkFn m_hasWork;
    const NodeFn m_relink;
    const NodeFn m_giveUp;

    std::mutex m_mutex;  // never held while calling out
    std::map<std::string, Node> m_nodes;
};

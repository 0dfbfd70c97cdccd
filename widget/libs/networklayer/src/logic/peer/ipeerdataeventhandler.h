#pragma once

#include <cstdint>
#include <string>

// Transfer events for the application core. Called on network threads (a peer connection's thread, or the
// timer thread for the activity checks), never with a lock of the network layer held.
class IPeerDataEventHandler
{
public:
    // A data packet of a running download was written; filepos is the destination file's offset after it.
    virtual void OnDataTaskProgress(const std::string& fullpath, const int64_t& filepos) = 0;
    // The download finished; the destination file is closed.
    virtual void OnDataTaskCompleted(const std::string& fullpath) = 0;
    // The download failed and was dropped.
    virtual void OnDataTaskError(const std::string& fullpath, const std::string& error) = 0;
    // The link to a node was torn down; relink asks for a new link, false means the node was given up.
    virtual void OnPeerDisconnected(const std::string& peerName, const bool& relink) = 0;

protected:
    ~IPeerDataEventHandler() = default;
};

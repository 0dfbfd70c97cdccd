// PeerData's side of the wire: the connection it is given, the packets read from it and dispatched, and the
// packets sent on it.

#include "peer/peerdata.h"

#include "peer/connection.h"
#include "log/logger.h"
#include "peer/peerconnectioncontroller.h"
#include "peer/peerpacket.h"

#include <boost/asio/error.hpp>

#include <atomic>

namespace {

using std::to_string;

// Runs onDropped when the last copy of a send completion is destroyed without the completion having run.
struct SendWatch
{
    // The watch is shared by the send completion only, since onDropped captures complete and not
    // the watch. Its destruction therefore marks the connection dropping the completion.
    ~SendWatch()
    {
        // ran is set before the completion calls complete, so no completion that has started is
        // followed by onDropped. An empty onDropped does nothing.
        if (!ran && onDropped)
            onDropped();
    }
    // ran can be written by the completion and read in the destructor on different threads without
    // a data race.
    std::atomic<bool> ran{false};
    std::function<void()> onDropped;
};

}  // namespace

void PeerData::SetupConnection(Connection* conn)
{
    // When Call does not enter, the connection is left without a callback or a reader.
    Call call(*this);
    if (!call.entered)
        return;
    if (conn == nullptr) {
        LogRegistry::GetLogger("netlayer")->Error("SetupConnection: connectionPtr is NULL!!");
        return;
    }
    const std::string connectionId = conn->ConnectionId();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connectionId = connectionId;
    }
    // The callback holds only a weak pointer, so the connection does not keep this peer alive.
    // Data arriving after the peer is gone is ignored, and each delivery also passes through Call.
    std::weak_ptr<PeerData> weak = shared_from_this();
    // conn is captured so that reading is re-armed on the connection that delivered the data.
    conn->SetDataCallback([weak, conn](unsigned char* data, int size, int, Connection*) {
        if (std::shared_ptr<PeerData> self = weak.lock()) {
            Call call(*self);
            if (call.entered)
                self->OnData(data, size, conn);
        }
    });
    // A connection of type 1 sends its connection id, cut to one payload, as a hello. Any other
    // type sends a header-only kConnected packet.
    if (conn->m_connectionType == 1) {
        Note("SetupConnection[SERVER]: send HELLO: connId: " + connectionId);
        const std::string hello = connectionId.substr(0, peerpacket::kMaxPayload);
        // copy is true, so the local string's bytes are copied before it goes out of scope.
        sendPacket(reinterpret_cast<const unsigned char*>(hello.data()), static_cast<int>(hello.size()), true, {},
                   conn);
    } else {
        Note("SetupConnection[LOCAL]: Send packet_connected");
        sendControlPacket(peerpacket::kConnected, peerpacket::kConnected, conn);
    }
    // Reading is armed only after the first packet has been queued.
    startReceivePacket(conn);
}

void PeerData::startReceivePacket(Connection* conn)
{
    if (conn == nullptr) {
        Note("startReceivePacket: connection for peer not found!");
        return;
    }
    // One framed message into the connection's own buffer.
    conn->StartRead(0, 0, 4, nullptr, 0);
}

// A packet outside the size range is logged and dropped. The activity time is still updated and
// the read re-armed, so one bad packet does not stop the reader. Example: a 4-byte packet is
// shorter than the header and is dropped.
void PeerData::OnData(unsigned char* data, int size, Connection* conn)
{
    if (data == nullptr || size < peerpacket::kHeaderSize || size > peerpacket::kMaxPacket)
        NoteError("PeerData::PacketReceived: packet of " + to_string(size) + " bytes dropped (a packet has 5 to " +
                  to_string(peerpacket::kMaxPacket) + " bytes)");
    else
        PacketReceived(data, size);
    m_lastActivityMs = SteadyMs();
    // Read on the connection that delivered: a newer connection of the node has its own reader.
    startReceivePacket(conn);
}

void PeerData::PacketReceived(const unsigned char* packet, int size)
{
    // Reading the first byte as signed char makes bytes of 128 and up negative kinds, which reach
    // the default branch.
    const int kind = static_cast<signed char>(packet[0]);
    const int channel = peerpacket::ReadChannel(packet);
    const unsigned char* payload = packet + peerpacket::kHeaderSize;
    // Header-only packets give a payload size of 0.
    const int payloadSize = size - peerpacket::kHeaderSize;
    switch (kind) {
    case peerpacket::kData:
        onPacketData(channel, payload, payloadSize);
        return;
    case peerpacket::kConnected:
        Note("   - PeerData::PacketReceived: packet_connected");
        onPacketConnected();
        return;
    case peerpacket::kRequest:
        Note("   - PeerData::PacketReceived: packet_request");
        // Requests and cancels go to the upload side. Every other kind is handled by this peer's
        // own download handlers.
        m_uploads.Request(channel, payload, payloadSize);
        return;
    case peerpacket::kComplete:
        Note("   - PeerData::PacketReceived: packet_complete");
        onPacketCompleted(channel);
        return;
    case peerpacket::kCancel:
        Note("   - PeerData::PacketReceived: packet_cancel");
        m_uploads.Cancel(channel);
        return;
    case peerpacket::kError:
        Note("   - PeerData::PacketReceived: packet_error");
        onPacketError(channel);
        return;
    case peerpacket::kDisconnected:
        Note("   - PeerData::PacketReceived: packet_disconnected");
        onPacketDisconnected();
        return;
    default:
        Note("   - PeerData::PacketReceived: First BYTE not match - error...");
        return;
    }
}

// Sends on the connection given, or on the node's current connection from m_pcc. It returns false
// when that connection is missing or not open, or when SendAsync refuses. Data packets are not
// logged; every other kind is logged by name.
bool PeerData::sendPacket(const unsigned char* bytes, int length, bool copy,
                          std::function<void(const boost::system::error_code&, std::size_t)> onSent, Connection* conn)
{
    bool sent = false;
    if (conn != nullptr) {
        sent = conn->IsOpen() && conn->SendAsync(bytes, length, std::move(onSent), 0, copy, false);
    } else {
        const std::shared_ptr<Connection> current = m_pcc == nullptr ? nullptr : m_pcc->GetConnection(m_nodeId);
        if (!current || !current->IsOpen()) {
            Note("PeerData::sendPacket: try to send packet when connection is NULL or NOT ACTIVE!");
            return false;
        }
        sent = current->SendAsync(bytes, length, std::move(onSent), 0, copy, false);
    }
    // An empty buffer counts as kind 0.
    const int kind = length > 0 ? static_cast<signed char>(bytes[0]) : 0;
    if (kind == peerpacket::kData)
        return sent;
    const char* name = peerpacket::KindName(kind);
    // KindName gives an empty name for a kind it does not know.
    if (*name != '\0')
        Note(std::string("[ -> ] sendPacket: ") + name);
    else
        Note("[ -> ] sendPacket: type not match error! type: " + to_string(kind));
    return sent;
}

// Sends a header-only packet. It fails without sending when WriteHeader cannot fit the channel
// into the header.
bool PeerData::sendControlPacket(int kind, int channel, Connection* conn)
{
    unsigned char header[peerpacket::kHeaderSize];
    if (!peerpacket::WriteHeader(header, kind, channel)) {
        NoteError("PeerData::sendControlPacket: channel " + to_string(channel) + " does not fit its field!");
        return false;
    }
    // Control completions never drive an upload: only a data packet's completion reads the next chunk.
    std::weak_ptr<PeerData> weak = weak_from_this();
    return sendPacket(header, peerpacket::kHeaderSize, true,
                      [weak](const boost::system::error_code& error, std::size_t) {
                          if (!error)
                              return;
                          if (std::shared_ptr<PeerData> self = weak.lock())
                              self->NoteError("PeerData::sendAsyncDataHandler: ERROR: " + error.message());
                      },
                      conn);
}

bool PeerData::SendRequestPacket(const std::vector<unsigned char>& packet)
{
    // copy is true, so the caller's vector may go away before the write ends.
    return sendPacket(packet.data(), static_cast<int>(packet.size()), true, {});
}

void PeerData::SendCancel(int channel)
{
    sendControlPacket(peerpacket::kCancel, channel);
}

bool PeerData::SendControl(int kind, int channel)
{
    return sendControlPacket(kind, channel);
}

// copy is false, so the bytes are read from data while the write runs, and keep holds them alive.
// sent runs only while the peer still exists and Call enters.
bool PeerData::SendDataPacket(const unsigned char* data, int size, DataTask::Buffer keep,
                              std::function<void(const boost::system::error_code&)> sent)
{
    std::weak_ptr<PeerData> weak = weak_from_this();
    auto complete = [weak, sent](const boost::system::error_code& error) {
        if (std::shared_ptr<PeerData> self = weak.lock()) {
            Call call(*self);
            if (call.entered)
                sent(error);
        }
    };
    // A connection that goes away with the packet unsent drops its completion without calling it; the
    // chain then ends as on a write error.
    auto watch = std::make_shared<SendWatch>();
    watch->onDropped = [complete] { complete(boost::asio::error::operation_aborted); };
    // The completion holds the buffer: the bytes stay valid until written even if the upload is dropped.
    const bool ok = sendPacket(data, size, false, [watch, keep, complete](const boost::system::error_code& error, std::size_t) {
        // ran is set first, so the watch's destructor, run after this completion, does not report
        // a dropped send as well.
        watch->ran = true;
        complete(error);
    });
    if (!ok)
        watch->onDropped = nullptr;  // the caller ends the upload itself
    return ok;
}

/*
 * Routes the fake cloud's control commands between the devices connected to one FakeControlServer,
 * using FakeCloudState to decide which users are related and which belong to a workgroup. Handle
 * runs on the server's thread, parses each payload, collects the replies into a list of Out
 * records and hands them to the server. Delayed work runs on the router's own io_context thread:
 * sends after a "connect", active link records, and the poll that notices closed connections. The
 * online devices, stored indexes, timelines and refusal log live in Impl and are guarded by its
 * one mutex. FakeCloudState takes its own lock, so relation lookups are made without the router's
 * lock.
 */
#include "fakecloudrouter.h"

#include "jsonescape.h"
#include "jsonlimits.h"
#include "qcompresslayout.h"
#include "control/servercommandpayload.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

// One command queued for a connection; a handler fills a list of these and Send delivers them in
// order once parsing is done.
struct Out
{
    int connection = 0;
    std::string command;
    std::vector<unsigned char> payload;
};

// Builds a flat JSON object in which every value, numbers and booleans included, is written as a
// quoted, escaped string. For example {{"a","1"}} gives {"a":"1"}, and an empty list gives {}.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string json = "{";
    for (const auto& value : values) {
        // A size above 1 means at least one pair follows the opening brace, so a separator is
        // needed.
        if (json.size() > 1)
            json += ",";
        json += "\"" + JsonEscape(value.first) + "\":\"" + JsonEscape(value.second) + "\"";
    }
    return json + "}";
}

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

// Holds the router's state and runs its handlers. The mutex guards online, indexes, timelines and
// refused; the io thread, the server's thread and test calls all reach these members.
struct FakeCloudRouter::Impl
{
    Impl(FakeControlServer& s, FakeCloudState& c, Settings st) : server(s), cloud(c), settings(st) {}

    FakeControlServer& server;
    FakeCloudState& cloud;
    // Copied at construction and never changed, so it is read without the lock.
    const Settings settings;

    mutable std::mutex mutex;
    // At most one entry per device hash: OnConnect erases older entries with the same hash before
    // it inserts the new one.
    std::map<int, OnlineDevice> online;  // by connection
    // Full indexes keyed by (workgroup id, device hash), compressed bytes as published; a newer
    // full index from the same device replaces the older one.
    std::map<std::pair<std::uint64_t, std::string>, std::vector<unsigned char>> indexes;
    // Timeline texts per workgroup, oldest first; OnGetTimeLine reads them from the back to serve
    // the newest first.
    std::map<std::uint64_t, std::vector<std::string>> timelines;
    std::vector<std::string> refused;

    boost::asio::io_context io;
    // Keeps io.run() from returning while no handler is queued, so the thread stays up until the
    // destructor stops the context.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    boost::asio::steady_timer poll{io};
    std::thread thread;

    // ------------------------------------------------------------------------------ relations (no lock)

    std::set<std::uint64_t> GroupMembers(std::uint64_t groupId) const
    {
        // Only memberships with status 2 count; FakeCloudState::GroupMembers returns every status.
        std::set<std::uint64_t> members;
        for (const FakeMembership& m : cloud.GroupMembers(groupId)) {
            if (m.statusId == 2)
                members.insert(m.userId);
        }
        return members;
    }

    std::set<std::uint64_t> Related(std::uint64_t userId) const
    {
        // Starts with the user himself, so his own other devices count as related.
        std::set<std::uint64_t> related{userId};
        for (const FakeContact& c : cloud.Contacts(userId)) {
            if (c.statusId == 2)
                related.insert(c.inviterId == userId ? c.inviteeId : c.inviterId);
        }
        for (const FakeMembership& m : cloud.UserMemberships(userId)) {
            if (m.statusId == 2) {
                const auto members = GroupMembers(m.groupId);
                related.insert(members.begin(), members.end());
            }
        }
        return related;
    }

    // Prefers the stored device record; a device unknown to the cloud state gets a record holding
    // only its hash and user id, with the remaining fields at their defaults.
    FakeDevice DeviceRecord(const OnlineDevice& device) const
    {
        if (auto known = cloud.Device(device.deviceHash))
            return *known;
        FakeDevice made;
        made.deviceHash = device.deviceHash;
        made.userId = device.userId;
        return made;
    }

    // ----------------------------------------------------------------------------- online devices (lock)

    std::vector<OnlineDevice> OnlineOf(const std::set<std::uint64_t>& users, const std::string& except) const
    {
        // The caller must not hold the lock already, because std::mutex is not recursive; for this
        // reason each handler calls this before taking the lock itself.
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<OnlineDevice> found;
        for (const auto& entry : online) {
            // Matching on hash leaves out every connection of the excluded device. Because
            // OnConnect refuses an empty hash, an empty except string excludes nothing.
            if (users.count(entry.second.userId) && entry.second.deviceHash != except)
                found.push_back(entry.second);
        }
        return found;
    }

    bool Sender(int connection, OnlineDevice& out) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = online.find(connection);
        if (it == online.end())
            return false;
        out = it->second;
        return true;
    }

    // Writes the line to stderr and keeps it for Refused(); the lock is only taken around the
    // push.
    void Refuse(const FakeControlServer::Message& message, const std::string& why)
    {
        const std::string line = "fake cloud: \"" + message.command + "\" from connection " +
                                 std::to_string(message.connection) + " refused - " + why;
        std::cerr << line << std::endl;
        std::lock_guard<std::mutex> lock(mutex);
        refused.push_back(line);
    }

    // ------------------------------------------------------------------------------------- commands

    bool Handle(const FakeControlServer::Message& message)
    {
        std::vector<Out> out;
        // True means the router took the command; false leaves it to the server's own handling, as
        // for any command not listed here.
        bool consumed = true;
        if (message.command == "connect") {
            OnConnect(message, out);
            // The server answers "ACK" itself once this returns; what the router says comes after it.
            boost::asio::post(io, [this, out] { Send(out); });
            return false;
        } else if (message.command == "setindex") {
            OnSetIndex(message, out);
        } else if (message.command == "getindex") {
            OnGetIndex(message, out);
        } else if (message.command == "settimeline") {
            OnSetTimeLine(message, out);
        } else if (message.command == "gettimeline") {
            OnGetTimeLine(message, out);
        } else if (message.command == "link") {
            OnLink(message, out);
        } else {
            consumed = false;
        }
        Send(out);
        return consumed;
    }

    void Send(const std::vector<Out>& out)
    {
        for (const Out& o : out)
            server.Send(o.connection, o.command, o.payload);
    }

    void OnConnect(const FakeControlServer::Message& message, std::vector<Out>& out)
    {
        // The connect payload is read as device hash, one skipped field, address and peer port; an
        // empty hash counts as malformed.
        CommandPayloadReader reader(message.payload);
        OnlineDevice device;
        device.connection = message.connection;
        if (!reader.Text(device.deviceHash) || !reader.Skip() || !reader.Text(device.address) ||
            !reader.U16AtField(device.peerPort) || device.deviceHash.empty()) {
            Refuse(message, "malformed connect");
            return;
        }
        // The owner comes from the device record when there is one, otherwise from the user of the
        // message's session, otherwise it stays 0.
        if (auto known = cloud.Device(device.deviceHash))
            device.userId = known->userId;
        else if (auto session = cloud.Session(message.session))
            device.userId = session->userId;

        std::vector<OnlineDevice> others;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A device that connects again replaces its older connection.
            for (auto it = online.begin(); it != online.end();) {
                if (it->second.deviceHash == device.deviceHash)
                    it = online.erase(it);
                else
                    ++it;
            }
            // Entered under the same lock that Poll reads the live list under; see the comment in
            // Poll.
            online[device.connection] = device;
        }
        // Called after the lock block closes, because OnlineOf takes the lock itself.
        others = OnlineOf(Related(device.userId), device.deviceHash);
        const auto status = bytesOf(NodeStatusJson(DeviceRecord(device), 9));
        // Both directions are told: each related online device learns that this one is online, and
        // this one learns of each of them. Two related devices already online give four records.
        for (const OnlineDevice& other : others) {
            out.push_back({other.connection, "nodestatuschange", status});
            out.push_back({device.connection, "nodestatuschange", bytesOf(NodeStatusJson(DeviceRecord(other), 9))});
        }
    }

    void OnClosed(const OnlineDevice& device)
    {
        std::vector<Out> out;
        const auto status = bytesOf(NodeStatusJson(DeviceRecord(device), 0));
        for (const OnlineDevice& other : OnlineOf(Related(device.userId), device.deviceHash))
            out.push_back({other.connection, "nodestatuschange", status});
        Send(out);
    }

    // The workgroup of the sender's that an index names, or 0.
    std::uint64_t GroupOfIndex(std::uint64_t userId, const std::vector<unsigned char>& index) const
    {
        // An empty name, from bytes that are not a compressed index, means no workgroup.
        const std::string name = IndexGroupName(index);
        if (name.empty())
            return 0;
        for (const FakeMembership& m : cloud.UserMemberships(userId)) {
            const auto group = cloud.Group(m.groupId);
            // The group must exist, the sender's membership must have status 2, and the names must
            // match exactly; the first match wins.
            if (m.statusId == 2 && group && group->groupName == name)
                return m.groupId;
        }
        return 0;
    }

    static std::vector<unsigned char> GetIndexPayload(const OnlineDevice& from, const std::vector<unsigned char>& index)
    {
        // The capacity is only a size hint; the layout is sender user id, sender device hash,
        // index length, then the raw index bytes.
        CommandPayloadWriter writer(index.size() + 32 + from.deviceHash.size());
        writer.U64Field(from.userId);
        writer.Text(from.deviceHash);
        writer.U64Field(index.size());
        writer.Raw(index.data(), index.size());
        return writer.Bytes();
    }

    void OnSetIndex(const FakeControlServer::Message& message, std::vector<Out>& out)
    {
        OnlineDevice sender;
        if (!Sender(message.connection, sender)) {
            Refuse(message, "no \"connect\" before it");
            return;
        }
        CommandPayloadReader reader(message.payload);
        uint64_t isUpdate = 0, getIndex = 0, size = 0;
        unsigned char type = 0, broadcast = 0;
        const unsigned char* data = nullptr;
        // Fields in order: update flag (2 bytes), type, broadcast flag, getIndex (2 bytes), size
        // (8 bytes), data. The size is checked against the remaining bytes before Raw reads that
        // many.
        if (!reader.Number(isUpdate, 2) || !reader.FirstByte(type) || !reader.FirstByte(broadcast) ||
            !reader.Number(getIndex, 2) || !reader.Number(size, 8) || size > reader.Remaining() ||
            !reader.Raw(data, static_cast<std::size_t>(size))) {
            Refuse(message, "malformed setindex");
            return;
        }
        const std::vector<unsigned char> index(data, data + size);
        const std::uint64_t groupId = GroupOfIndex(sender.userId, index);

        // The sender's own user is always in the audience, so his other devices get the index even
        // when it names no workgroup.
        std::set<std::uint64_t> audience{sender.userId};
        if (groupId != 0) {
            const auto members = GroupMembers(groupId);
            audience.insert(members.begin(), members.end());
            // Only full indexes (update flag 0) for a resolved workgroup are stored; updates are
            // relayed but not kept.
            if (isUpdate == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                // A second full index from the same device for the same group overwrites the
                // first.
                indexes[{groupId, sender.deviceHash}] = index;
            }
        }
        const auto payload = GetIndexPayload(sender, index);
        // Every receiver gets the same payload, which carries the sender's user id and hash; the
        // sending device itself is left out.
        for (const OnlineDevice& other : OnlineOf(audience, sender.deviceHash))
            out.push_back({other.connection, "getindex", payload});
    }

    void OnGetIndex(const FakeControlServer::Message& message, std::vector<Out>& out)
    {
        OnlineDevice sender;
        if (!Sender(message.connection, sender)) {
            Refuse(message, "no \"connect\" before it");
            return;
        }
        CommandPayloadReader reader(message.payload);
        uint64_t kind = 0, groupId = 0;
        // The kind field is read only to step past it; the 8-byte group id selects the indexes.
        if (!reader.Number(kind, 1) || !reader.Number(groupId, 8)) {
            Refuse(message, "malformed getindex");
            return;
        }
        const auto members = GroupMembers(groupId);
        // A non-member gets no answer at all and no refusal is logged.
        if (!members.count(sender.userId))
            return;
        std::map<std::string, OnlineDevice> onlineMembers;
        // Built before the lock is taken below, since OnlineOf locks too; it lets indexes from
        // offline devices be skipped.
        for (const OnlineDevice& device : OnlineOf(members, sender.deviceHash))
            onlineMembers[device.deviceHash] = device;
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& entry : indexes) {
            auto device = onlineMembers.find(entry.first.second);
            // Stored indexes of devices that are currently offline stay in the map but are not
            // sent. Each answer carries the owning device's id and hash, not the requester's.
            if (entry.first.first == groupId && device != onlineMembers.end())
                out.push_back({sender.connection, "getindex", GetIndexPayload(device->second, entry.second)});
        }
    }

    void OnSetTimeLine(const FakeControlServer::Message& message, std::vector<Out>& out)
    {
        OnlineDevice sender;
        if (!Sender(message.connection, sender)) {
            Refuse(message, "no \"connect\" before it");
            return;
        }
        CommandPayloadReader reader(message.payload);
        uint64_t groupId = 0;
        std::string text;
        if (!reader.Number(groupId, 8) || !reader.Text(text)) {
            Refuse(message, "malformed settimeline");
            return;
        }
        const auto members = GroupMembers(groupId);
        if (!members.count(sender.userId)) {
            Refuse(message, "not a member of workgroup " + std::to_string(groupId));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Stored before the relay is built, so the text stays in the timeline even when
            // relaying it is refused below.
            timelines[groupId].push_back(text);
        }
        CommandPayloadWriter writer;
        writer.U64Field(groupId);
        writer.U8Field(0);
        // Relayed as a one-element JSON array with type 0. For example, the text hi becomes
        // ["hi"].
        writer.Text("[\"" + JsonEscape(text) + "\"]");
        if (writer.Failed()) {
            Refuse(message, "message too long to relay");
            return;
        }
        for (const OnlineDevice& other : OnlineOf(members, sender.deviceHash))
            out.push_back({other.connection, "gettimeline", writer.Bytes()});
    }

    void OnGetTimeLine(const FakeControlServer::Message& message, std::vector<Out>& out)
    {
        // Parsed before the sender is looked up, so only a malformed payload is refused; a
        // connection without "connect" or a non-member simply gets an empty page.
        CommandPayloadReader reader(message.payload);
        uint64_t groupId = 0, offset = 0, count = 0;
        if (!reader.Number(groupId, 8) || !reader.Number(offset, 2) || !reader.Number(count, 2)) {
            Refuse(message, "malformed gettimeline");
            return;
        }
        OnlineDevice sender;
        std::vector<std::string> page;
        if (Sender(message.connection, sender) && GroupMembers(groupId).count(sender.userId)) {
            std::lock_guard<std::mutex> lock(mutex);
            // operator[] creates an empty timeline for a group that has none.
            const auto& all = timelines[groupId];
            // The offset counts back from the newest text. With [a, b, c, d], offset 1 and count 2
            // the page is c, b.
            for (uint64_t i = offset; i < all.size() && page.size() < count; ++i)
                page.push_back(all[all.size() - 1 - i]);  // newest first
        }
        // Always an answer; a page too long for one field loses its oldest messages.
        for (;;) {
            std::string json = "[";
            for (const std::string& text : page)
                json += std::string(json.size() > 1 ? "," : "") + "\"" + JsonEscape(text) + "\"";
            json += "]";
            CommandPayloadWriter writer;
            writer.U64Field(groupId);
            writer.U8Field(1);
            writer.Text(json);
            if (!writer.Failed()) {
                out.push_back({message.connection, "gettimeline", writer.Bytes()});
                return;
            }
            // The page is newest first, so dropping the last element drops the oldest message; the
            // loop retries until the payload fits.
            page.pop_back();
        }
    }

    void OnLink(const FakeControlServer::Message& message, std::vector<Out>& out)
    {
        OnlineDevice sender;
        if (!Sender(message.connection, sender)) {
            Refuse(message, "no \"connect\" before it");
            return;
        }
        CommandPayloadReader reader(message.payload);
        std::string peer, address;
        uint16_t port = 0, linkType = 0;
        // The payload is peer device hash, the sender's current address, its port, then the link
        // type.
        if (!reader.Text(peer) || !reader.Text(address) || !reader.U16AtField(port) || !reader.U16AtField(linkType)) {
            Refuse(message, "malformed link");
            return;
        }
        // The link tells the current address and port.
        if (!address.empty() && port != 0) {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = online.find(message.connection);
            if (it != online.end()) {
                it->second.address = address;
                it->second.peerPort = port;
                // The copy used below is refreshed, so the target receives the address and port
                // just announced.
                sender = it->second;
            }
        }
        OnlineDevice target;
        bool found = false;
        const auto related = Related(sender.userId);
        // Only online devices of related users can be a target, and the sender's own device is
        // left out. When several connections match, the last one wins.
        for (const OnlineDevice& device : OnlineOf(related, sender.deviceHash)) {
            if (device.deviceHash == peer) {
                target = device;
                found = true;
            }
        }
        if (!found || linkType != 1) {
            // The refusal goes back to the requester only: address "-1", port 0, and the requested
            // link type.
            out.push_back({sender.connection, "link", LinkRecord(peer, "-1", 0, linkType)});
            return;
        }
        // The accepting side learns of the link first, so it knows the dialler's name when it calls.
        out.push_back({target.connection, "link", LinkRecord(sender.deviceHash, sender.address, sender.peerPort, 0)});
        // The shared pointer is captured by the handler, which keeps the timer alive until it
        // fires.
        auto timer = std::make_shared<boost::asio::steady_timer>(io, settings.activeLinkDelay);
        Out active{sender.connection, "link", LinkRecord(target.deviceHash, target.address, target.peerPort, 1)};
        timer->async_wait([this, timer, active](const boost::system::error_code& error) {
            // Any error, for example the wait being cancelled when the context stops, drops the
            // active record.
            if (!error)
                Send({active});
        });
    }

    // ------------------------------------------------------------------------- closed connections

    void Poll()
    {
        // Re-armed at the end of every run, so closed connections are looked for every closedPoll
        // interval until the context stops.
        poll.expires_after(settings.closedPoll);
        poll.async_wait([this](const boost::system::error_code& error) {
            if (error)
                return;
            std::vector<OnlineDevice> closed;
            {
                // The live list is read under the lock that a "connect" is entered under: read before it,
                // a connection that connected in between looked closed, and its device was taken offline
                // for good (its links then failed as if the peer were away).
                std::lock_guard<std::mutex> lock(mutex);
                const std::vector<int> live = server.LiveConnections();
                for (auto it = online.begin(); it != online.end();) {
                    if (std::find(live.begin(), live.end(), it->first) == live.end()) {
                        closed.push_back(it->second);
                        it = online.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // Offline notices are sent after the lock is released, because OnClosed reaches
            // OnlineOf, which locks.
            for (const OnlineDevice& device : closed)
                OnClosed(device);
            Poll();
        });
    }
};

FakeCloudRouter::FakeCloudRouter(FakeControlServer& server, FakeCloudState& cloud)
    : FakeCloudRouter(server, cloud, Settings())
{
}

FakeCloudRouter::FakeCloudRouter(FakeControlServer& server, FakeCloudState& cloud, Settings settings)
    : impl_(std::make_shared<Impl>(server, cloud, settings))
{
    // The hook and the thread capture a raw pointer; the destructor joins the thread and removes
    // the hook while impl_ still owns the object.
    Impl* impl = impl_.get();
    server.SetCommandHandler(
        [impl](FakeControlServer&, const FakeControlServer::Message& message) { return impl->Handle(message); });
    // Armed before the thread starts, so the first poll is already queued when io.run() begins.
    impl->Poll();
    impl->thread = std::thread([impl] { impl->io.run(); });
}

FakeCloudRouter::~FakeCloudRouter()
{
    // Once the hook is gone (set on the server's thread) no command reaches the router any more.
    impl_->server.SetCommandHandler(nullptr);
    // Stop is posted rather than called directly, so the io thread stops itself after the handlers
    // queued before it. Pending timers such as the poll and delayed links then never run.
    boost::asio::post(impl_->io, [impl = impl_.get()] { impl->io.stop(); });
    impl_->thread.join();
}

// Returns a copy of the entries, taken under the lock, ordered by connection number.
std::vector<FakeCloudRouter::OnlineDevice> FakeCloudRouter::Online() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<OnlineDevice> all;
    for (const auto& entry : impl_->online)
        all.push_back(entry.second);
    return all;
}

bool FakeCloudRouter::IsOnline(const std::string& deviceHash) const
{
    for (const OnlineDevice& device : Online()) {
        if (device.deviceHash == deviceHash)
            return true;
    }
    return false;
}

std::vector<unsigned char> FakeCloudRouter::StoredIndex(std::uint64_t groupId, const std::string& deviceHash) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->indexes.find({groupId, deviceHash});
    // An empty vector both when nothing is stored and when the stored index is empty.
    return it == impl_->indexes.end() ? std::vector<unsigned char>() : it->second;
}

void FakeCloudRouter::SeedTimeline(std::uint64_t groupId, const std::string& text)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Appended as the newest message; unlike "settimeline" there is no membership check and
    // nothing is sent.
    impl_->timelines[groupId].push_back(text);
}

std::vector<std::string> FakeCloudRouter::Timeline(std::uint64_t groupId) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->timelines.find(groupId);
    return it == impl_->timelines.end() ? std::vector<std::string>() : it->second;
}

std::vector<std::string> FakeCloudRouter::Refused() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->refused;
}

int FakeCloudRouter::PushToUser(std::uint64_t userId, const std::string& command, const std::string& json)
{
    return PushToUserExcept(userId, std::string(), command, json);
}

int FakeCloudRouter::PushToUserExcept(std::uint64_t userId, const std::string& exceptDevice, const std::string& command,
                                      const std::string& json)
{
    int reached = 0;
    // The JSON is sent as raw bytes; only the sends the server reports as done are counted.
    for (const OnlineDevice& device : impl_->OnlineOf({userId}, exceptDevice)) {
        if (impl_->server.Send(device.connection, command, bytesOf(json)))
            ++reached;
    }
    return reached;
}

int FakeCloudRouter::PushDeviceChanged(const std::string& deviceHash)
{
    const auto device = impl_->cloud.Device(deviceHash);
    // Returns 0 without sending anything when the hash is unknown to the cloud state.
    if (!device)
        return 0;
    return PushToUser(device->userId, "devicechanged",
                      jsonObject({{"deviceHash", device->deviceHash},
                                  {"deviceName", device->deviceName},
                                  {"isActive", device->active ? "true" : "false"}}));
}

int FakeCloudRouter::PushContactChanged(std::uint64_t to, std::uint64_t about, int statusId)
{
    const auto user = impl_->cloud.User(about);
    // An unknown user means nothing is pushed and 0 is returned.
    if (!user)
        return 0;
    return PushToUser(to, "contactchanged",
                      jsonObject({{"statusId", std::to_string(statusId)},
                                  {"userId", std::to_string(user->userId)},
                                  {"firstName", user->firstName},
                                  {"lastName", user->lastName},
                                  {"avatarLink", user->avatarLink}}));
}

int FakeCloudRouter::PushGroupChanged(std::uint64_t to, std::uint64_t groupId, int statusId)
{
    const auto group = impl_->cloud.Group(groupId);
    if (!group)
        return 0;
    // The owner may be missing; the names are then sent as empty strings rather than skipping the
    // push.
    const auto owner = impl_->cloud.User(group->ownerId);
    return PushToUser(to, "groupchanged",
                      jsonObject({{"statusId", std::to_string(statusId)},
                                  {"groupId", std::to_string(groupId)},
                                  {"userId", std::to_string(group->ownerId)},
                                  {"groupName", group->groupName},
                                  {"userFirstName", owner ? owner->firstName : ""},
                                  {"userLastName", owner ? owner->lastName : ""}}));
}

int FakeCloudRouter::PushUserGroupChanged(std::uint64_t to, std::uint64_t groupId, std::uint64_t memberId, int statusId)
{
    const auto group = impl_->cloud.Group(groupId);
    const auto member = impl_->cloud.User(memberId);
    // Both the group and the member must exist, otherwise nothing is pushed.
    if (!group || !member)
        return 0;
    return PushToUser(to, "usergroupchanged",
                      jsonObject({{"groupId", std::to_string(groupId)},
                                  {"ownerId", std::to_string(group->ownerId)},
                                  {"userId", std::to_string(memberId)},
                                  {"groupName", group->groupName},
                                  {"statusId", std::to_string(statusId)},
                                  {"userFirstName", member->firstName},
                                  {"userLastName", member->lastName},
                                  {"userAvatarLink", member->avatarLink}}));
}

std::string FakeCloudRouter::NodeStatusJson(const FakeDevice& device, int status)
{
    // Class, type and status are numbers, but jsonObject writes them as quoted strings.
    return jsonObject({{"deviceHash", device.deviceHash},
                       {"deviceName", device.deviceName},
                       {"deviceClass", std::to_string(device.deviceClass)},
                       {"deviceType", std::to_string(device.deviceType)},
                       {"status", std::to_string(status)}});
}

std::vector<unsigned char> FakeCloudRouter::LinkRecord(const std::string& peerName, const std::string& address,
                                                       std::uint16_t port, std::uint16_t connectionType)
{
    CommandPayloadWriter writer;
    // Fields in order: a fixed name, port, peer name, an empty text, the value 1, address, port
    // again, connection type. The same port is written both times.
    writer.Text("fakecloud");
    writer.U16Field(port);
    writer.Text(peerName);
    writer.Text("");
    writer.U8Field(1);
    writer.Text(address);
    writer.U16Field(port);
    writer.U16Field(connectionType);
    return writer.Bytes();
}

std::string FakeCloudRouter::IndexGroupName(const std::vector<unsigned char>& compressed)
{
    std::string text;
    // The nesting depth is checked before the text reaches the parser.
    if (!QUncompressLayout(compressed.data(), compressed.size(), text) || !JsonNestingWithin(text))
        return std::string();
    try {
        boost::property_tree::ptree tree;
        std::istringstream in(text);
        boost::property_tree::read_json(in, tree);
        // get_child throws when "Data" is missing; the catch below turns that, like any parse
        // error, into an empty name.
        const auto& data = tree.get_child("Data");
        // Only the first child key under "Data" is taken; an empty "Data" gives an empty name.
        return data.empty() ? std::string() : data.begin()->first;
    } catch (const std::exception&) {
        return std::string();
    }
}

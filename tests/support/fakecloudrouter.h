#pragma once

#include "fakecloudstate.h"
#include "fakecontrolserver.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The command routing of the fake cloud, plugged into a FakeControlServer's command hook and sharing one
// FakeCloudState with the fake user-data service:
// - "connect" marks the device online (address and peer port as announced) and tells the related devices
//   with "nodestatuschange" (status 9); a closed connection marks it offline (status 0);
// - "setindex" is relayed as "getindex" to the other online devices of the workgroup's members and of the
//   user's other devices, never back to the sender; full indexes are stored per workgroup and device;
// - "getindex" is answered with the stored full indexes of the workgroup's other online devices;
// - "settimeline" is stored and relayed as "gettimeline" (type 0); "gettimeline" is always answered (type 1,
//   newest first, "[]" when there is nothing);
// - "link" sends a passive link record (connection type 0) to the device that will accept, then, after a
//   short delay, the active one (type 1) to the device that dials; "-1" as the address when the peer is
//   offline or not related to the requester, and for links of the second kind (the fake has no relay).
// The contact, group, membership and device events are pushed when a test asks for them.
//
// Related users: the user himself, his accepted contacts and the members of his workgroups.
// Destroy the router before the server.
class FakeCloudRouter
{
public:
    struct Settings
    {
        std::chrono::milliseconds activeLinkDelay{50};
        // How often closed connections are looked for.
        std::chrono::milliseconds closedPoll{20};
    };

    struct OnlineDevice
    {
        int connection = 0;
        std::string deviceHash;
        std::uint64_t userId = 0;
        std::string address;
        std::uint16_t peerPort = 0;
    };

    FakeCloudRouter(FakeControlServer& server, FakeCloudState& cloud);
    FakeCloudRouter(FakeControlServer& server, FakeCloudState& cloud, Settings settings);
    ~FakeCloudRouter();
    FakeCloudRouter(const FakeCloudRouter&) = delete;
    FakeCloudRouter& operator=(const FakeCloudRouter&) = delete;

    std::vector<OnlineDevice> Online() const;
    bool IsOnline(const std::string& deviceHash) const;
    // The stored full index (compressed, as published) of a device for a workgroup; empty when none.
    std::vector<unsigned char> StoredIndex(std::uint64_t groupId, const std::string& deviceHash) const;
    std::vector<std::string> Timeline(std::uint64_t groupId) const;
    // Stores a timeline message as if a member had sent it earlier (nothing is relayed).
    void SeedTimeline(std::uint64_t groupId, const std::string& text);
    // Commands the router refused (malformed payloads), one line each.
    std::vector<std::string> Refused() const;

    // Sends a command to every online device of the user; the number of devices reached.
    int PushToUser(std::uint64_t userId, const std::string& command, const std::string& json);
    // The same, leaving out one device (the one whose request caused the event: it has the reply).
    int PushToUserExcept(std::uint64_t userId, const std::string& exceptDevice, const std::string& command,
                         const std::string& json);
    // "devicechanged" {deviceHash, deviceName, isActive} to the owner's devices.
    int PushDeviceChanged(const std::string& deviceHash);
    // "contactchanged" {statusId, userId, firstName, lastName, avatarLink} about `about` to `to`.
    int PushContactChanged(std::uint64_t to, std::uint64_t about, int statusId);
    // "groupchanged" {statusId, groupId, userId (owner), groupName, userFirstName, userLastName} to `to`.
    int PushGroupChanged(std::uint64_t to, std::uint64_t groupId, int statusId);
    // "usergroupchanged" {groupId, ownerId, userId, groupName, statusId, userFirstName, userLastName,
    // userAvatarLink} about the member to `to`.
    int PushUserGroupChanged(std::uint64_t to, std::uint64_t groupId, std::uint64_t memberId, int statusId);

    // The JSON of a "nodestatuschange" for the device with status 9 (online) or 0 (offline).
    static std::string NodeStatusJson(const FakeDevice& device, int status);
    // The bytes of a "link" record as the server sends it.
    static std::vector<unsigned char> LinkRecord(const std::string& peerName, const std::string& address,
                                                 std::uint16_t port, std::uint16_t connectionType);
    // The workgroup an index text names (the first key under "Data"); empty when the bytes are not a
    // compressed index (4-byte big-endian length + zlib stream).
    static std::string IndexGroupName(const std::vector<unsigned char>& compressed);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

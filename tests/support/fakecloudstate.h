#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The fake cloud's accounts: users, devices, sessions, contacts, workgroups and memberships, in memory.
// Thread-safe; every read returns a copy. The fake servers share one instance; tests seed and inspect it.

struct FakeUser
{
    std::uint64_t userId = 0;
    std::string login;
    std::string firstName;
    std::string lastName;
    std::string avatarLink;
    // PBKDF2-HMAC-SHA1 of the password with salt and iterations, 32 bytes as 64 lower-case hex digits.
    std::string salt;
    int iterations = 0;
    std::string passwordHash;
};

struct FakeDevice
{
    std::string deviceHash;
    std::uint64_t userId = 0;
    std::string deviceName;
    int deviceClass = 0;
    int deviceType = 0;
    bool active = true;
};

struct FakeSession
{
    std::string sessionHash;  // at most 32 characters: it travels in the frame's session field
    std::uint64_t userId = 0;
    std::string deviceHash;
};

// A contact between two users; inviteeId is the one who was asked.
struct FakeContact
{
    std::uint64_t inviterId = 0;
    std::uint64_t inviteeId = 0;
    int statusId = 0;  // 1 invited, 2 accepted
};

struct FakeGroup
{
    std::uint64_t groupId = 0;
    std::string groupName;
    std::uint64_t ownerId = 0;
};

struct FakeMembership
{
    std::uint64_t groupId = 0;
    std::uint64_t userId = 0;
    int statusId = 0;  // 1 invited, 2 member
};

// A workgroup change made through the user-data service, for whoever pushes the matching server events.
struct FakeGroupEvent
{
    enum class Kind
    {
        GroupCreated,
        GroupDeleted,
        Membership
    };
    Kind kind = Kind::Membership;
    std::uint64_t groupId = 0;
    std::string groupName;
    std::uint64_t ownerId = 0;
    std::uint64_t memberId = 0;   // Membership: the member whose status changed
    int statusId = 0;             // Membership: the new status (0 left or removed, 1 invited, 2 member)
    std::string actorDevice;      // the device whose request made the change
    std::vector<std::uint64_t> members;  // the group's members (any status) before the change
};

class FakeCloudState
{
public:
    FakeCloudState() = default;
    FakeCloudState(const FakeCloudState&) = delete;
    FakeCloudState& operator=(const FakeCloudState&) = delete;

    // PBKDF2-HMAC-SHA1, 32 bytes, lower-case hex: what the client must send for this password.
    static std::string PasswordHash(const std::string& password, const std::string& salt, int iterations);
    static std::string RandomText(std::size_t length, const std::string& alphabet);

    // --- users ---
    // A user with a fresh salt and the current iteration count; 0 when the login is taken.
    std::uint64_t AddUser(const std::string& login, const std::string& password, const std::string& firstName,
                          const std::string& lastName, const std::string& avatarLink = "");
    // A user whose hash was made by a client with the salt and iterations handed out; 0 when taken.
    std::uint64_t AddUserWithHash(FakeUser user);
    // Users added from now on get ids from this one up (ids wider than 32 bits, for instance).
    void SetNextUserId(std::uint64_t userId);
    std::optional<FakeUser> FindUser(const std::string& login) const;
    std::optional<FakeUser> User(std::uint64_t userId) const;
    std::string NewSalt() const;
    // Iteration count given to new users (kept small so tests stay fast).
    int PasswordIterations() const;
    void SetPasswordIterations(int iterations);

    // --- devices ---
    std::string AddDevice(std::uint64_t userId, const std::string& name, int deviceClass, int deviceType);
    std::optional<FakeDevice> Device(const std::string& deviceHash) const;
    // The user's active devices, in the order they were added.
    std::vector<FakeDevice> UserDevices(std::uint64_t userId) const;
    // Changes an active device of that user; the changed device, or none.
    std::optional<FakeDevice> UpdateDevice(std::uint64_t userId, const std::string& deviceHash,
                                           const std::string& name, int deviceClass, int deviceType);
    std::optional<FakeDevice> DeactivateDevice(std::uint64_t userId, const std::string& deviceHash);

    // --- sessions ---
    std::string OpenSession(std::uint64_t userId, const std::string& deviceHash);
    std::optional<FakeSession> Session(const std::string& sessionHash) const;
    bool CloseSession(const std::string& sessionHash);

    // --- contacts ---
    // Status 0 removes the contact between the two users (in either direction).
    void SetContact(std::uint64_t inviterId, std::uint64_t inviteeId, int statusId);
    std::optional<FakeContact> Contact(std::uint64_t a, std::uint64_t b) const;
    std::vector<FakeContact> Contacts(std::uint64_t userId) const;

    // --- workgroups ---
    // The owner becomes a member (status 2).
    std::uint64_t AddGroup(std::uint64_t ownerId, const std::string& groupName);
    std::optional<FakeGroup> Group(std::uint64_t groupId) const;
    // Removes the group and its memberships.
    bool RemoveGroup(std::uint64_t groupId);
    // Status 0 removes the membership.
    void SetMembership(std::uint64_t groupId, std::uint64_t userId, int statusId);
    std::optional<int> Membership(std::uint64_t groupId, std::uint64_t userId) const;
    std::vector<FakeMembership> GroupMembers(std::uint64_t groupId) const;
    std::vector<FakeMembership> UserMemberships(std::uint64_t userId) const;

    // --- workgroup events ---
    // One listener; called after the change, on the thread that made it, with no lock held.
    void SetGroupEventSink(std::function<void(const FakeGroupEvent&)> sink);
    void EmitGroupEvent(const FakeGroupEvent& event) const;

    // --- client versions announced at log-in ---
    void SetCurrentVersion(const std::string& versionNr, const std::string& versionLink);
    std::pair<std::string, std::string> CurrentVersion() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t nextUserId_ = 1;
    std::uint64_t nextGroupId_ = 1;
    int iterations_ = 1000;
    std::string versionNr_ = "1.5.0";
    std::string versionLink_ = "https://travex.example/download";
    std::map<std::uint64_t, FakeUser> users_;
    std::vector<FakeDevice> devices_;
    std::map<std::string, FakeSession> sessions_;
    std::vector<FakeContact> contacts_;
    std::map<std::uint64_t, FakeGroup> groups_;
    std::vector<FakeMembership> memberships_;
    std::function<void(const FakeGroupEvent&)> groupEventSink_;
};

/*
 * An in-memory store of the fake cloud's users, devices, sessions, contacts, workgroups,
 * memberships and current version, shared by the fake services. Every public call takes the one
 * mutex for its whole body, except where noted, and lookups return copies wrapped in
 * std::optional, so callers never hold references into the store. Passwords are kept as salted
 * PBKDF2 hashes, and device hashes, session hashes and salts are random text. Contacts and
 * memberships carry a status id, and setting a status of 0 removes the entry.
 */
#include "fakecloudstate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace {

const std::string kAlphanumeric = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::string kHexDigits = "0123456789abcdef";

}  // namespace

// Derives a 32-byte PBKDF2-HMAC-SHA1 key and writes it as 64 lowercase hex characters, high nibble
// first; an empty string means OpenSSL reported a failure.
std::string FakeCloudState::PasswordHash(const std::string& password, const std::string& salt, int iterations)
{
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                               iterations, sizeof key, key) != 1)
        return std::string();
    std::string hex;
    for (const unsigned char byte : key) {
        // The high and low four bits each index the 16-character digit table, so a byte of 0xA3
        // becomes "a3".
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0f];
    }
    return hex;
}

std::string FakeCloudState::RandomText(std::size_t length, const std::string& alphabet)
{
    // One engine per thread, seeded once, so concurrent callers never share the generator's state.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    // The range is inclusive, so every index of the alphabet can be picked.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(engine)];
    return text;
}

// --- users ---

std::uint64_t FakeCloudState::AddUser(const std::string& login, const std::string& password,
                                      const std::string& firstName, const std::string& lastName,
                                      const std::string& avatarLink)
{
    FakeUser user;
    user.login = login;
    user.firstName = firstName;
    user.lastName = lastName;
    user.avatarLink = avatarLink;
    // The salt is 16 alphanumeric characters, and the current iteration count is stored with the
    // user, so later changes to the count do not affect hashes already made.
    user.salt = NewSalt();
    user.iterations = PasswordIterations();
    user.passwordHash = PasswordHash(password, user.salt, user.iterations);
    return AddUserWithHash(std::move(user));
}

std::uint64_t FakeCloudState::AddUserWithHash(FakeUser user)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Logins must be unique; a duplicate returns 0, and no id is used up.
    for (const auto& entry : users_) {
        if (entry.second.login == user.login)
            return 0;
    }
    // Ids are handed out in increasing order from nextUserId_.
    user.userId = nextUserId_++;
    users_[user.userId] = user;
    return user.userId;
}

void FakeCloudState::SetNextUserId(std::uint64_t userId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nextUserId_ = userId;
}

std::optional<FakeUser> FakeCloudState::FindUser(const std::string& login) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : users_) {
        if (entry.second.login == login)
            return entry.second;
    }
    return std::nullopt;
}

std::optional<FakeUser> FakeCloudState::User(std::uint64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = users_.find(userId);
    if (it == users_.end())
        return std::nullopt;
    return it->second;
}

// Takes no lock: RandomText reads only its arguments and the thread's own engine.
std::string FakeCloudState::NewSalt() const
{
    return RandomText(16, kAlphanumeric);
}

int FakeCloudState::PasswordIterations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return iterations_;
}

void FakeCloudState::SetPasswordIterations(int iterations)
{
    std::lock_guard<std::mutex> lock(mutex_);
    iterations_ = iterations;
}

// --- devices ---

std::string FakeCloudState::AddDevice(std::uint64_t userId, const std::string& name, int deviceClass, int deviceType)
{
    FakeDevice device;
    // The hash is 32 random hex digits; no check is made against existing hashes.
    device.deviceHash = RandomText(32, kHexDigits);
    device.userId = userId;
    device.deviceName = name;
    device.deviceClass = deviceClass;
    device.deviceType = deviceType;
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(device);
    return device.deviceHash;
}

// Finds inactive devices too, unlike UserDevices, which returns only active ones.
std::optional<FakeDevice> FakeCloudState::Device(const std::string& deviceHash) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const FakeDevice& device : devices_) {
        if (device.deviceHash == deviceHash)
            return device;
    }
    return std::nullopt;
}

std::vector<FakeDevice> FakeCloudState::UserDevices(std::uint64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FakeDevice> result;
    for (const FakeDevice& device : devices_) {
        if (device.userId == userId && device.active)
            result.push_back(device);
    }
    return result;
}

std::optional<FakeDevice> FakeCloudState::UpdateDevice(std::uint64_t userId, const std::string& deviceHash,
                                                       const std::string& name, int deviceClass, int deviceType)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (FakeDevice& device : devices_) {
        // Only an active device owned by the given user is changed; anything else returns nullopt
        // and leaves the list as it was.
        if (device.deviceHash == deviceHash && device.userId == userId && device.active) {
            device.deviceName = name;
            device.deviceClass = deviceClass;
            device.deviceType = deviceType;
            return device;
        }
    }
    return std::nullopt;
}

std::optional<FakeDevice> FakeCloudState::DeactivateDevice(std::uint64_t userId, const std::string& deviceHash)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (FakeDevice& device : devices_) {
        // A device that is already inactive does not match, so deactivating it a second time
        // returns nullopt.
        if (device.deviceHash == deviceHash && device.userId == userId && device.active) {
            device.active = false;
            return device;
        }
    }
    return std::nullopt;
}

// --- sessions ---

std::string FakeCloudState::OpenSession(std::uint64_t userId, const std::string& deviceHash)
{
    // The session hash is 32 random alphanumeric characters; a repeated hash would replace the
    // older session.
    FakeSession session{RandomText(32, kAlphanumeric), userId, deviceHash};
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[session.sessionHash] = session;
    return session.sessionHash;
}

std::optional<FakeSession> FakeCloudState::Session(const std::string& sessionHash) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(sessionHash);
    if (it == sessions_.end())
        return std::nullopt;
    return it->second;
}

bool FakeCloudState::CloseSession(const std::string& sessionHash)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // True only when a session with that hash existed and was removed.
    return sessions_.erase(sessionHash) > 0;
}

// --- contacts ---

void FakeCloudState::SetContact(std::uint64_t inviterId, std::uint64_t inviteeId, int statusId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A contact is one entry per pair of users, whichever of the two invited the other.
    const auto it = std::find_if(contacts_.begin(), contacts_.end(), [&](const FakeContact& c) {
        return (c.inviterId == inviterId && c.inviteeId == inviteeId) ||
               (c.inviterId == inviteeId && c.inviteeId == inviterId);
    });
    if (statusId == 0) {
        if (it != contacts_.end())
            contacts_.erase(it);
    } else if (it != contacts_.end()) {
        // An existing entry keeps its original inviter and invitee; only the status changes.
        it->statusId = statusId;
    } else {
        contacts_.push_back(FakeContact{inviterId, inviteeId, statusId});
    }
}

std::optional<FakeContact> FakeCloudState::Contact(std::uint64_t a, std::uint64_t b) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const FakeContact& c : contacts_) {
        if ((c.inviterId == a && c.inviteeId == b) || (c.inviterId == b && c.inviteeId == a))
            return c;
    }
    return std::nullopt;
}

std::vector<FakeContact> FakeCloudState::Contacts(std::uint64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FakeContact> result;
    for (const FakeContact& c : contacts_) {
        // Matches the user in either role and returns entries of every status.
        if (c.inviterId == userId || c.inviteeId == userId)
            result.push_back(c);
    }
    return result;
}

// --- workgroups ---

std::uint64_t FakeCloudState::AddGroup(std::uint64_t ownerId, const std::string& groupName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t groupId = nextGroupId_++;
    groups_[groupId] = FakeGroup{groupId, groupName, ownerId};
    // The owner becomes a member with status 2 at once, so he counts among the group's members
    // straight away.
    memberships_.push_back(FakeMembership{groupId, ownerId, 2});
    return groupId;
}

std::optional<FakeGroup> FakeCloudState::Group(std::uint64_t groupId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = groups_.find(groupId);
    if (it == groups_.end())
        return std::nullopt;
    return it->second;
}

bool FakeCloudState::RemoveGroup(std::uint64_t groupId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (groups_.erase(groupId) == 0)
        return false;
    // Removing a group also removes every membership in it, whatever its status.
    memberships_.erase(std::remove_if(memberships_.begin(), memberships_.end(),
                                      [groupId](const FakeMembership& m) { return m.groupId == groupId; }),
                       memberships_.end());
    return true;
}

void FakeCloudState::SetMembership(std::uint64_t groupId, std::uint64_t userId, int statusId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(memberships_.begin(), memberships_.end(), [&](const FakeMembership& m) {
        return m.groupId == groupId && m.userId == userId;
    });
    // Status 0 removes the membership; any other status updates or adds it, so a pair is listed at
    // most once.
    if (statusId == 0) {
        if (it != memberships_.end())
            memberships_.erase(it);
    } else if (it != memberships_.end()) {
        it->statusId = statusId;
    } else {
        memberships_.push_back(FakeMembership{groupId, userId, statusId});
    }
}

std::optional<int> FakeCloudState::Membership(std::uint64_t groupId, std::uint64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const FakeMembership& m : memberships_) {
        if (m.groupId == groupId && m.userId == userId)
            return m.statusId;
    }
    return std::nullopt;
}

// Returns memberships of every status; callers that want only members with status 2 filter for
// themselves.
std::vector<FakeMembership> FakeCloudState::GroupMembers(std::uint64_t groupId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FakeMembership> result;
    for (const FakeMembership& m : memberships_) {
        if (m.groupId == groupId)
            result.push_back(m);
    }
    return result;
}

std::vector<FakeMembership> FakeCloudState::UserMemberships(std::uint64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FakeMembership> result;
    for (const FakeMembership& m : memberships_) {
        if (m.userId == userId)
            result.push_back(m);
    }
    return result;
}

// --- versions ---

void FakeCloudState::SetCurrentVersion(const std::string& versionNr, const std::string& versionLink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    versionNr_ = versionNr;
    versionLink_ = versionLink;
}

std::pair<std::string, std::string> FakeCloudState::CurrentVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {versionNr_, versionLink_};
}

void FakeCloudState::SetGroupEventSink(std::function<void(const FakeGroupEvent&)> sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    groupEventSink_ = std::move(sink);
}

void FakeCloudState::EmitGroupEvent(const FakeGroupEvent& event) const
{
    // The sink is copied under the lock and called after the lock is released, so a sink may call
    // back into this state without deadlocking on the mutex.
    std::function<void(const FakeGroupEvent&)> sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = groupEventSink_;
    }
    if (sink)
        sink(event);
}

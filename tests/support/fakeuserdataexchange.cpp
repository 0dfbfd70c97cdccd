/*
 * Acts as the fake cloud's request side: it takes one request (command, session hash, payload
 * text), checks it against the shared FakeCloudState and returns a FakeEnvelope of error code,
 * message and data text. Framed is the single entry point for framed requests. It routes login,
 * registeruser and checkdevice without a session, and every other command only after
 * cloud_.Session accepts the session hash. Login and registration take two steps: LoginStep or
 * RegisterStep parks the user in pending_ and sets expectsPassword_, and the very next message
 * must go to PasswordStep. That step opens the session and answers with the full user record built
 * by UserRecordJson. JSON is parsed with Boost property trees and written by hand with JsonObject,
 * so members keep the order in which they are added.
 */
#include "fakeuserdataexchange.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <vector>

namespace {

std::string escaped(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

// A JSON object written member by member, in order.
class JsonObject
{
public:
    // Writes the value as an escaped JSON string. Numbers passed through std::to_string therefore
    // come out quoted, e.g. "userId":"42".
    JsonObject& Text(const std::string& key, const std::string& value)
    {
        return Raw(key, "\"" + escaped(value) + "\"");
    }
    // Writes an unquoted JSON number. Only the salt/iterations replies use it.
    JsonObject& Number(const std::string& key, long long value) { return Raw(key, std::to_string(value)); }
    // Appends key and json with a comma before every member but the first. The json text is
    // inserted verbatim and never checked, and duplicate keys are not detected.
    JsonObject& Raw(const std::string& key, const std::string& json)
    {
        if (!body_.empty())
            body_ += ",";
        body_ += "\"" + escaped(key) + "\":" + json;
        return *this;
    }
    std::string Str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

// Joins already serialized JSON items into an array, e.g. {"a"} and {"b"} become [{"a"},{"b"}]. An
// empty vector gives [].
std::string jsonArray(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i > 0 ? "," : "") + items[i];
    return out + "]";
}

// Turns any JSON parse failure (read_json throws a ptree_error subclass) into false instead of an
// exception. Callers treat false as a malformed request.
bool parseObject(const std::string& text, boost::property_tree::ptree& tree)
{
    try {
        std::istringstream stream(text);
        boost::property_tree::read_json(stream, tree);
        return true;
    } catch (const boost::property_tree::ptree_error&) {
        return false;
    }
}

// Strips spaces, tabs, CR and LF at both ends. Text made only of these characters yields an empty
// string.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Accepts a whole decimal integer with optional surrounding whitespace. For example " 12 " gives
// 12, while "12x", "" and values outside long long give false. On failure out keeps its previous
// value, because stoll throws before the assignment.
bool parseNumber(const std::string& raw, long long& out)
{
    const std::string text = trimmed(raw);
    if (text.empty())
        return false;
    std::size_t used = 0;
    try {
        out = std::stoll(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    // stoll stops at the first non-digit, so comparing the consumed length rejects trailing
    // garbage such as "7a" (used 1, size 2).
    return used == text.size();
}

// Like parseNumber, but negative values are rejected, so "-3" fails and "0" passes. Callers use 0
// to mean "no group" in some commands.
bool parseId(const std::string& raw, std::uint64_t& out)
{
    long long value = 0;
    if (!parseNumber(raw, value) || value < 0)
        return false;
    out = static_cast<std::uint64_t>(value);
    return true;
}

// Requires exactly 64 lowercase hexadecimal characters. Uppercase digits or any other length are
// rejected.
bool isPasswordHash(const std::string& hash)
{
    if (hash.size() != 64)
        return false;
    for (const char c : hash) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// A success envelope always carries error code 0 and an empty message.
FakeEnvelope ok(const std::string& data)
{
    return FakeEnvelope{0, "", data};
}

FakeEnvelope fail(int code, const std::string& message)
{
    return FakeEnvelope{code, message, ""};
}

FakeEnvelope badRequest(const std::string& command)
{
    return fail(fakecodes::kBadRequest, "Malformed " + command + " request");
}

}  // namespace

// Every field is written as a JSON string, errorCode included. Data that is itself JSON is
// therefore nested as escaped text, e.g. {"errorCode":"0","message":"","data":"{\"salt\":...}"}.
std::string FakeEnvelope::Text() const
{
    return JsonObject().Text("errorCode", std::to_string(errorCode)).Text("message", message).Text("data", data).Str();
}

FakeUserDataExchange::FakeUserDataExchange(FakeCloudState& cloud) : cloud_(cloud)
{
}

bool FakeUserDataExchange::ExpectsPasswordStep() const
{
    return expectsPassword_;
}

const std::string& FakeUserDataExchange::ExchangeCommand() const
{
    return exchangeCommand_;
}

// Builds the full record of one user, or "{}" when the id is unknown to the cloud. Contacts,
// devices and groups are each serialized to an array and then embedded through Text, so they
// appear as JSON strings holding arrays rather than as arrays.
std::string FakeUserDataExchange::UserRecordJson(const FakeCloudState& cloud, std::uint64_t userId,
                                                 const std::string& sessionHash, const std::string& deviceHash)
{
    const std::optional<FakeUser> user = cloud.User(userId);
    if (!user)
        return "{}";

    std::vector<std::string> contacts;
    for (const FakeContact& contact : cloud.Contacts(userId)) {
        // A contact row links two users. The entry describes whichever side is not userId, and a
        // contact whose other user no longer exists is skipped.
        const std::uint64_t otherId = contact.inviterId == userId ? contact.inviteeId : contact.inviterId;
        const std::optional<FakeUser> other = cloud.User(otherId);
        if (!other)
            continue;
        // contactId is always the invitee's id. When userId is the invitee it equals userId
        // itself, not the other user.
        contacts.push_back(JsonObject()
                               .Text("userId", std::to_string(otherId))
                               .Text("contactId", std::to_string(contact.inviteeId))
                               .Text("firstName", other->firstName)
                               .Text("lastName", other->lastName)
                               .Text("avatarLink", other->avatarLink)
                               .Text("statusId", std::to_string(contact.statusId))
                               .Str());
    }

    std::vector<std::string> devices;
    // Stays a default FakeDevice when no listed device matches deviceHash. The record then reports
    // that default's class, type and name for the current device.
    FakeDevice current;
    for (const FakeDevice& device : cloud.UserDevices(userId)) {
        if (device.deviceHash == deviceHash)
            current = device;
        devices.push_back(JsonObject()
                              .Text("deviceHash", device.deviceHash)
                              .Text("deviceName", device.deviceName)
                              .Text("deviceClass", std::to_string(device.deviceClass))
                              .Text("deviceType", std::to_string(device.deviceType))
                              .Str());
    }

    std::vector<std::string> groups;
    for (const FakeMembership& membership : cloud.UserMemberships(userId)) {
        const std::optional<FakeGroup> group = cloud.Group(membership.groupId);
        if (!group)
            continue;
        // A group whose owner cannot be found still gets listed, with the owner's name and avatar
        // taken from a default FakeUser.
        const FakeUser owner = cloud.User(group->ownerId).value_or(FakeUser());
        groups.push_back(JsonObject()
                             .Text("groupId", std::to_string(group->groupId))
                             .Text("groupName", group->groupName)
                             .Text("statusId", std::to_string(membership.statusId))
                             .Text("userId", std::to_string(group->ownerId))
                             .Text("userFirstName", owner.firstName)
                             .Text("userLastName", owner.lastName)
                             .Text("userAvatarLink", owner.avatarLink)
                             .Str());
    }

    const auto version = cloud.CurrentVersion();
    return JsonObject()
        .Text("userId", std::to_string(userId))
        .Text("login", user->login)
        .Text("firstName", user->firstName)
        .Text("lastName", user->lastName)
        .Text("avatarLink", user->avatarLink)
        .Text("sessionHash", sessionHash)
        .Text("deviceHash", deviceHash)
        .Text("deviceClass", std::to_string(current.deviceClass))
        .Text("deviceType", std::to_string(current.deviceType))
        .Text("deviceName", current.deviceName)
        .Text("contacts", jsonArray(contacts))
        .Text("devices", jsonArray(devices))
        .Text("groups", jsonArray(groups))
        .Text("currentVersionNr", version.first)
        .Text("currentVersionLink", version.second)
        .Str();
}

FakeEnvelope FakeUserDataExchange::Framed(const std::string& command, const std::string& session,
                                          const std::string& payload)
{
    // Any framed request cancels a pending password step. The password must therefore be the
    // message right after login/registeruser, and anything in between forces the exchange to
    // restart.
    expectsPassword_ = false;
    if (command == "login")
        return LoginStep(payload);
    if (command == "registeruser")
        return RegisterStep(payload);
    if (command == "checkdevice")
        return CheckDevice(payload);

    // Every command below this point needs a live session. An unknown command sent with a bad
    // session gets kInvalidSession, not the "Unknown command" answer.
    const std::optional<FakeSession> current = cloud_.Session(session);
    if (!current)
        return fail(fakecodes::kInvalidSession, "Invalid session");
    if (command == "getgroupusers")
        return GetGroupUsers(*current, payload);
    if (command == "getuserdata")
        return GetUserData(*current);
    if (command == "inviteuser")
        return InviteUser(*current, payload);
    if (command == "removedevice")
        return RemoveDevice(*current, payload);
    if (command == "setdevice")
        return SetDevice(*current, payload);
    if (command == "setgroup")
        return SetGroup(*current, payload);
    if (command == "setusercontact")
        return SetUserContact(*current, payload);
    if (command == "setusergroup")
        return SetUserGroup(*current, payload);
    if (command == "logout")
        return Logout(*current, payload);
    return fail(fakecodes::kBadRequest, "Unknown command " + command);
}

// --- the two-step exchanges ---

FakeEnvelope FakeUserDataExchange::LoginStep(const std::string& login)
{
    // The payload is the login itself, not JSON. An unknown login gets the same code and message
    // as a wrong password, so the two cases cannot be told apart at this step.
    exchangeCommand_ = "login";
    const std::optional<FakeUser> user = cloud_.FindUser(login);
    if (!user)
        return fail(fakecodes::kWrongCredentials, "Wrong login or password");
    pending_ = *user;
    expectsPassword_ = true;
    // Only salt and iterations are revealed; pending_ keeps the user for the password step.
    return ok(JsonObject().Text("salt", user->salt).Number("iterations", user->iterations).Str());
}

// Payload is a JSON object, and only login is required. The user is not stored yet: a fresh salt
// and the iteration count go back to the client, and the user is created in PasswordStep. A login
// that gets taken between the two steps is caught there.
FakeEnvelope FakeUserDataExchange::RegisterStep(const std::string& payload)
{
    exchangeCommand_ = "registeruser";
    boost::property_tree::ptree tree;
    if (!parseObject(payload, tree))
        return badRequest("registeruser");
    FakeUser user;
    user.login = tree.get<std::string>("login", "");
    user.firstName = tree.get<std::string>("firstName", "");
    user.lastName = tree.get<std::string>("lastName", "");
    user.avatarLink = tree.get<std::string>("avatarLink", "");
    if (user.login.empty())
        return badRequest("registeruser");
    if (cloud_.FindUser(user.login))
        return fail(fakecodes::kLoginTaken, "User already exists");
    user.salt = cloud_.NewSalt();
    user.iterations = cloud_.PasswordIterations();
    pending_ = user;
    expectsPassword_ = true;
    return ok(JsonObject().Text("salt", user.salt).Number("iterations", user.iterations).Str());
}

// Finishes whichever exchange exchangeCommand_ names. The flag is cleared before any check, so any
// failure here needs a new login or registeruser message.
FakeEnvelope FakeUserDataExchange::PasswordStep(const std::string& json)
{
    if (!expectsPassword_)
        return fail(fakecodes::kBadRequest, "Unexpected message");
    expectsPassword_ = false;
    boost::property_tree::ptree tree;
    if (!parseObject(json, tree))
        return badRequest(exchangeCommand_);
    const std::string hash = tree.get<std::string>("passwordHash", "");
    const std::string deviceHash = tree.get<std::string>("deviceHash", "");
    long long deviceClass = 0;
    long long deviceType = 0;
    // Return values are ignored on purpose here. A missing or non-numeric deviceClass/deviceType
    // leaves 0 and does not reject the request, unlike SetDevice.
    parseNumber(tree.get<std::string>("deviceClass", ""), deviceClass);
    parseNumber(tree.get<std::string>("deviceType", ""), deviceType);

    std::uint64_t userId = 0;
    if (exchangeCommand_ == "login") {
        // The user is read again by id, so a user removed between the steps fails. The hash must
        // match the stored one exactly.
        const std::optional<FakeUser> user = cloud_.User(pending_.userId);
        if (!user || hash != user->passwordHash)
            return fail(fakecodes::kWrongCredentials, "Wrong login or password");
        userId = user->userId;
    } else {
        if (!isPasswordHash(hash))
            return fail(fakecodes::kBadRequest, "Malformed password hash");
        FakeUser user = pending_;
        user.passwordHash = hash;
        // A 0 id means the cloud refused the add, which is reported as a taken login.
        userId = cloud_.AddUserWithHash(user);
        if (userId == 0)
            return fail(fakecodes::kLoginTaken, "User already exists");
    }

    std::string device = deviceHash;
    const std::optional<FakeDevice> known = cloud_.Device(deviceHash);
    // The client's device hash is reused only if it exists, is active and belongs to this user. In
    // every other case a new device named "New device" is created with the parsed class and type.
    // The session then binds to that device.
    if (deviceHash.empty() || !known || !known->active || known->userId != userId)
        device = cloud_.AddDevice(userId, "New device", static_cast<int>(deviceClass), static_cast<int>(deviceType));
    const std::string session = cloud_.OpenSession(userId, device);
    return ok(UserRecordJson(cloud_, userId, session, device));
}

// --- framed requests ---

FakeEnvelope FakeUserDataExchange::CheckDevice(const std::string& deviceHash)
{
    // The payload is the bare device hash. An inactive device is reported as unknown, just like a
    // missing one.
    if (deviceHash.empty())
        return fail(fakecodes::kBadRequest, "No device hash");
    const std::optional<FakeDevice> device = cloud_.Device(deviceHash);
    if (!device || !device->active)
        return fail(fakecodes::kUnknownDevice, "Unknown device");
    return ok("");
}

namespace {

// Snapshot of the current member ids. Callers take it before changing membership so the event
// lists who belonged beforehand.
std::vector<std::uint64_t> memberIds(const FakeCloudState& cloud, std::uint64_t groupId)
{
    std::vector<std::uint64_t> ids;
    for (const FakeMembership& m : cloud.GroupMembers(groupId))
        ids.push_back(m.userId);
    return ids;
}

// The acting device comes from the session, so the event records which device made the change.
FakeGroupEvent groupEvent(FakeGroupEvent::Kind kind, const FakeGroup& group, const FakeSession& session,
                          std::vector<std::uint64_t> members)
{
    FakeGroupEvent event;
    event.kind = kind;
    event.groupId = group.groupId;
    event.groupName = group.groupName;
    event.ownerId = group.ownerId;
    event.actorDevice = session.deviceHash;
    event.members = std::move(members);
    return event;
}

}  // namespace

// Payload is the bare decimal group id. Only members may list a group; a non-member gets
// kNotAllowed even though the group exists.
FakeEnvelope FakeUserDataExchange::GetGroupUsers(const FakeSession& session, const std::string& payload)
{
    std::uint64_t groupId = 0;
    if (!parseId(payload, groupId))
        return badRequest("getgroupusers");
    if (!cloud_.Group(groupId))
        return fail(fakecodes::kNotFound, "No such group");
    if (!cloud_.Membership(groupId, session.userId))
        return fail(fakecodes::kNotAllowed, "Not a member of the group");
    std::vector<std::string> users;
    for (const FakeMembership& member : cloud_.GroupMembers(groupId)) {
        const FakeUser user = cloud_.User(member.userId).value_or(FakeUser());
        users.push_back(JsonObject()
                            .Text("userId", std::to_string(member.userId))
                            .Text("firstName", user.firstName)
                            .Text("lastName", user.lastName)
                            .Text("avatarLink", user.avatarLink)
                            .Text("statusId", std::to_string(member.statusId))
                            .Str());
    }
    // Unlike UserRecordJson, the users array goes in through Raw and so is a real JSON array.
    return ok(JsonObject().Text("groupId", std::to_string(groupId)).Raw("users", jsonArray(users)).Str());
}

FakeEnvelope FakeUserDataExchange::GetUserData(const FakeSession& session)
{
    return ok(UserRecordJson(cloud_, session.userId, session.sessionHash, session.deviceHash));
}

// groupId defaults to "0", which means a contact invitation only. An unknown contact email changes
// nothing and answers emailSent "true".
FakeEnvelope FakeUserDataExchange::InviteUser(const FakeSession& session, const std::string& payload)
{
    boost::property_tree::ptree tree;
    std::uint64_t groupId = 0;
    if (!parseObject(payload, tree) || !parseId(tree.get<std::string>("groupId", "0"), groupId))
        return badRequest("inviteuser");
    const std::optional<FakeUser> invitee = cloud_.FindUser(tree.get<std::string>("contactEmail", ""));
    if (!invitee)
        return ok(JsonObject().Text("emailSent", "true").Str());
    if (invitee->userId == session.userId)
        return fail(fakecodes::kNotAllowed, "Cannot invite yourself");

    JsonObject reply;
    reply.Text("emailSent", "false");
    bool invited = false;
    // A contact with status 1 is created only when none exists in any status. This contact stays
    // written even if the group checks below then fail.
    if (!cloud_.Contact(session.userId, invitee->userId)) {
        cloud_.SetContact(session.userId, invitee->userId, 1);
        reply.Raw("userContactData", JsonObject()
                                         .Text("userId", std::to_string(invitee->userId))
                                         .Text("firstName", invitee->firstName)
                                         .Text("lastName", invitee->lastName)
                                         .Text("statusId", "1")
                                         .Text("avatarLink", invitee->avatarLink)
                                         .Str());
        invited = true;
    }
    // The owner may add the invitee to the group. An existing membership is left as it is and its
    // current status is reported, while a new one starts at status 1 and emits a Membership event
    // carrying the earlier member list.
    if (groupId > 0) {
        const std::optional<FakeGroup> group = cloud_.Group(groupId);
        if (!group)
            return fail(fakecodes::kNotFound, "No such group");
        if (group->ownerId != session.userId)
            return fail(fakecodes::kNotAllowed, "Only the owner invites to a group");
        if (!cloud_.Membership(groupId, invitee->userId)) {
            std::vector<std::uint64_t> before = memberIds(cloud_, groupId);
            cloud_.SetMembership(groupId, invitee->userId, 1);
            FakeGroupEvent event = groupEvent(FakeGroupEvent::Kind::Membership, *group, session, std::move(before));
            event.memberId = invitee->userId;
            event.statusId = 1;
            cloud_.EmitGroupEvent(event);
        }
        const FakeUser owner = cloud_.User(group->ownerId).value_or(FakeUser());
        reply.Raw("userGroupData", JsonObject()
                                       .Text("groupId", std::to_string(groupId))
                                       .Text("statusId", std::to_string(*cloud_.Membership(groupId, invitee->userId)))
                                       .Text("groupName", group->groupName)
                                       .Text("ownerId", std::to_string(owner.userId))
                                       .Text("ownerFirstName", owner.firstName)
                                       .Text("ownerLastName", owner.lastName)
                                       .Text("ownerAvatarLink", owner.avatarLink)
                                       .Text("userId", std::to_string(invitee->userId))
                                       .Text("userFirstName", invitee->firstName)
                                       .Text("userLastName", invitee->lastName)
                                       .Text("userAvatarLink", invitee->avatarLink)
                                       .Str());
        invited = true;
    }
    // Success needs either a new contact or a group part. Inviting an existing contact without a
    // group fails.
    if (!invited)
        return fail(fakecodes::kNotAllowed, "Already a contact");
    return ok(reply.Str());
}

// Deactivation is scoped to the session's user, so another user's device hash counts as not found.
// The reply always shows isActive "false".
FakeEnvelope FakeUserDataExchange::RemoveDevice(const FakeSession& session, const std::string& payload)
{
    boost::property_tree::ptree tree;
    if (!parseObject(payload, tree))
        return badRequest("removedevice");
    const std::optional<FakeDevice> device =
        cloud_.DeactivateDevice(session.userId, tree.get<std::string>("deviceHash", ""));
    if (!device)
        return fail(fakecodes::kNotFound, "No such device");
    return ok(JsonObject()
                  .Text("deviceHash", device->deviceHash)
                  .Text("deviceName", device->deviceName)
                  .Text("isActive", "false")
                  .Str());
}

// deviceClass and deviceType must both parse; deviceName is passed on as given, possibly empty.
// The lookup is scoped to the session's user, and the reply reports isActive "true".
FakeEnvelope FakeUserDataExchange::SetDevice(const FakeSession& session, const std::string& payload)
{
    boost::property_tree::ptree tree;
    long long deviceClass = 0;
    long long deviceType = 0;
    if (!parseObject(payload, tree) || !parseNumber(tree.get<std::string>("deviceClass", ""), deviceClass) ||
        !parseNumber(tree.get<std::string>("deviceType", ""), deviceType))
        return badRequest("setdevice");
    const std::optional<FakeDevice> device =
        cloud_.UpdateDevice(session.userId, tree.get<std::string>("deviceHash", ""),
                            tree.get<std::string>("deviceName", ""), static_cast<int>(deviceClass),
                            static_cast<int>(deviceType));
    if (!device)
        return fail(fakecodes::kNotFound, "No such device");
    return ok(JsonObject()
                  .Text("deviceHash", device->deviceHash)
                  .Text("deviceName", device->deviceName)
                  .Text("isActive", "true")
                  .Str());
}

// statusId picks the action. With 2 and groupId 0 a group is created; with 2 and an id the request
// is only checked for ownership and the stored name is echoed; with 0 the group is deleted. Any
// other status is a bad request.
FakeEnvelope FakeUserDataExchange::SetGroup(const FakeSession& session, const std::string& payload)
{
    boost::property_tree::ptree tree;
    std::uint64_t groupId = 0;
    long long statusId = 0;
    if (!parseObject(payload, tree) || !parseId(tree.get<std::string>("groupId", ""), groupId) ||
        !parseNumber(tree.get<std::string>("statusId", ""), statusId))
        return badRequest("setgroup");
    std::string groupName = tree.get<std::string>("groupName", "");

    // Creation needs a name, and the created event lists whatever members the cloud holds right
    // after AddGroup.
    if (statusId == 2 && groupId == 0) {
        if (groupName.empty())
            return badRequest("setgroup");
        groupId = cloud_.AddGroup(session.userId, groupName);
        cloud_.EmitGroupEvent(groupEvent(FakeGroupEvent::Kind::GroupCreated, *cloud_.Group(groupId), session,
                                         memberIds(cloud_, groupId)));
    } else if (statusId == 2 || statusId == 0) {
        const std::optional<FakeGroup> group = cloud_.Group(groupId);
        if (!group)
            return fail(fakecodes::kNotFound, "No such group");
        if (group->ownerId != session.userId)
            return fail(fakecodes::kNotAllowed, "Only the owner changes a group");
        // The payload's groupName is ignored for an existing group; the reply echoes the stored
        // name.
        groupName = group->groupName;
        if (statusId == 0) {
            // Members are captured before RemoveGroup, and the event uses the group copy read
            // earlier, because both are gone afterwards.
            std::vector<std::uint64_t> before = memberIds(cloud_, groupId);
            cloud_.RemoveGroup(groupId);
            cloud_.EmitGroupEvent(groupEvent(FakeGroupEvent::Kind::GroupDeleted, *group, session, std::move(before)));
        }
    } else {
        return badRequest("setgroup");
    }
    return ok(JsonObject()
                  .Text("statusId", std::to_string(statusId))
                  .Text("groupId", std::to_string(groupId))
                  .Text("groupName", groupName)
                  .Str());
}

// statusId 2 accepts a contact and 0 removes it; every other value is a bad request. The lookup is
// by session user and contactId. The reply repeats contactId as both userId and contactId.
FakeEnvelope FakeUserDataExchange::SetUserContact(const FakeSession& session, const std::string& payload)
{
    boost::property_tree::ptree tree;
    std::uint64_t contactId = 0;
    long long statusId = 0;
    if (!parseObject(payload, tree) || !parseId(tree.get<std::string>("contactId", ""), contactId) ||
        !parseNumber(tree.get<std::string>("statusId", ""), statusId))
        return badRequest("setusercontact");
    const std::optional<FakeContact> contact = cloud_.Contact(session.userId, contactId);
    if (!contact)
        return fail(fakecodes::kNotFound, "No such contact");
    // Only the invitee may accept a pending contact. Accepting an already accepted one is allowed
    // and just writes status 2 again.
    if (statusId == 2) {
        if (contact->statusId != 2 && contact->inviteeId != session.userId)
            return fail(fakecodes::kNotAllowed, "Only the invited user accepts");
        // The contact is written by its stored inviter and invitee order, whichever side made the
        // request.
        cloud_.SetContact(contact->inviterId, contact->inviteeId, 2);
    } else if (statusId == 0) {
        cloud_.SetContact(contact->inviterId, contact->inviteeId, 0);
    } else {
        return badRequest("setusercontact");
    }
    return ok(JsonObject()
                  .Text("statusId", std::to_string(statusId))
                  .Text("userId", std::to_string(contactId))
                  .Text("contactId", std::to_string(contactId))
                  .Str());
}

// Applies one membership transition for a target user. After the permission table below passes,
// the change is stored and a Membership event is emitted with the member list from before the
// change.
FakeEnvelope FakeUserDataExchange::SetUserGroup(const FakeSession& session, const std::string& payload)
{
    boost::property_tree::ptree tree;
    std::uint64_t groupId = 0;
    std::uint64_t userId = 0;
    long long statusId = 0;
    if (!parseObject(payload, tree) || !parseId(tree.get<std::string>("groupId", ""), groupId) ||
        !parseId(tree.get<std::string>("userId", ""), userId) ||
        !parseNumber(tree.get<std::string>("statusId", ""), statusId))
        return badRequest("setusergroup");
    const std::optional<FakeGroup> group = cloud_.Group(groupId);
    if (!group)
        return fail(fakecodes::kNotFound, "No such group");
    const bool byOwner = group->ownerId == session.userId;
    const std::optional<int> membership = cloud_.Membership(groupId, userId);

    bool allowed = false;
    // Status 1 (invite) lets the owner invite another existing user who has no membership yet.
    // Status 2 (accept) lets a user accept only their own membership while it is at 1; an absent
    // membership compares unequal to 1. Status 0 (remove) applies to an existing non-owner
    // membership and may come from the owner or from the member.
    if (statusId == 1)
        allowed = byOwner && userId != session.userId && cloud_.User(userId) && !membership;
    else if (statusId == 2)
        allowed = userId == session.userId && membership == 1;
    else if (statusId == 0)
        allowed = membership && userId != group->ownerId && (byOwner || userId == session.userId);
    else
        return badRequest("setusergroup");
    if (!allowed)
        return fail(fakecodes::kNotAllowed, "Membership change not allowed");
    // Captured before SetMembership so the event carries the pre-change members.
    std::vector<std::uint64_t> before = memberIds(cloud_, groupId);
    cloud_.SetMembership(groupId, userId, static_cast<int>(statusId));
    FakeGroupEvent event = groupEvent(FakeGroupEvent::Kind::Membership, *group, session, std::move(before));
    event.memberId = userId;
    event.statusId = static_cast<int>(statusId);
    cloud_.EmitGroupEvent(event);
    return ok(JsonObject()
                  .Text("groupId", std::to_string(groupId))
                  .Text("statusId", std::to_string(statusId))
                  .Text("userId", std::to_string(userId))
                  .Text("ownerId", std::to_string(group->ownerId))
                  .Str());
}

// The payload must be exactly "1" or "0", with no whitespace allowed. "1" closes the session, and
// "0" answers success and leaves the session open.
FakeEnvelope FakeUserDataExchange::Logout(const FakeSession& session, const std::string& payload)
{
    if (payload == "1")
        cloud_.CloseSession(session.sessionHash);
    else if (payload != "0")
        return badRequest("logout");
    return ok("");
}

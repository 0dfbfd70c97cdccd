/*
 * Turns each workgroup event the fake cloud state reports into pushes through the router. The
 * constructor installs OnEvent as the state's group event sink and the destructor installs an
 * empty one, so events stop arriving before this object is gone. OnEvent chooses the recipients
 * and the event name from the event's kind and status, and builds the JSON with the two static
 * helpers. It passes the acting device to PushToUserExcept so that device is skipped.
 */
#include "fakecloudgroups.h"

#include "jsonescape.h"

#include <set>
#include <utility>
#include <vector>

namespace {

// Every value is written as an escaped JSON string, numbers included. For example,
// {{"groupId","5"}} gives {"groupId":"5"}. The comma test uses size > 1 because the text starts as
// "{".
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string json = "{";
    for (const auto& value : values) {
        if (json.size() > 1)
            json += ",";
        json += "\"" + JsonEscape(value.first) + "\":\"" + JsonEscape(value.second) + "\"";
    }
    return json + "}";
}

}  // namespace

FakeCloudGroupEvents::FakeCloudGroupEvents(FakeCloudRouter& router, FakeCloudState& cloud) : router_(router), cloud_(cloud)
{
    cloud_.SetGroupEventSink([this](const FakeGroupEvent& event) { OnEvent(event); });
}

FakeCloudGroupEvents::~FakeCloudGroupEvents()
{
    cloud_.SetGroupEventSink({});
}

std::string FakeCloudGroupEvents::GroupChangedJson(const FakeGroupEvent& event, int statusId, const FakeUser& owner)
{
    return jsonObject({{"statusId", std::to_string(statusId)},
                       {"groupId", std::to_string(event.groupId)},
                       {"userId", std::to_string(event.ownerId)},
                       {"groupName", event.groupName},
                       {"userFirstName", owner.firstName},
                       {"userLastName", owner.lastName}});
}

std::string FakeCloudGroupEvents::UserGroupChangedJson(const FakeGroupEvent& event, const FakeUser& member)
{
    return jsonObject({{"groupId", std::to_string(event.groupId)},
                       {"ownerId", std::to_string(event.ownerId)},
                       {"userId", std::to_string(event.memberId)},
                       {"groupName", event.groupName},
                       {"statusId", std::to_string(event.statusId)},
                       {"userFirstName", member.firstName},
                       {"userLastName", member.lastName},
                       {"userAvatarLink", member.avatarLink}});
}

void FakeCloudGroupEvents::OnEvent(const FakeGroupEvent& event)
{
    // An unknown owner gives a default FakeUser, so the names come out empty and the event is
    // still pushed.
    const FakeUser owner = cloud_.User(event.ownerId).value_or(FakeUser());
    switch (event.kind) {
    case FakeGroupEvent::Kind::GroupCreated:
        router_.PushToUserExcept(event.ownerId, event.actorDevice, "groupchanged", GroupChangedJson(event, 2, owner));
        return;
    case FakeGroupEvent::Kind::GroupDeleted:
        for (std::uint64_t member : event.members)
            router_.PushToUserExcept(member, event.actorDevice, "groupchanged", GroupChangedJson(event, 0, owner));
        return;
    case FakeGroupEvent::Kind::Membership:
        break;
    }
    // An invite tells only the invitee, as "groupchanged" with status 1. Every other membership
    // status goes to the members below.
    if (event.statusId == 1) {
        router_.PushToUserExcept(event.memberId, event.actorDevice, "groupchanged", GroupChangedJson(event, 1, owner));
        return;
    }
    const FakeUser member = cloud_.User(event.memberId).value_or(FakeUser());
    // The set adds the member to the member list without duplicates, so each user gets one push.
    // For example, members {3,5} and memberId 5 give pushes to 3 and 5.
    std::set<std::uint64_t> to(event.members.begin(), event.members.end());
    to.insert(event.memberId);
    // The JSON is built once and shared by all recipients.
    const std::string json = UserGroupChangedJson(event, member);
    for (std::uint64_t user : to)
        router_.PushToUserExcept(user, event.actorDevice, "usergroupchanged", json);
}

#pragma once

#include "fakecloudrouter.h"
#include "fakecloudstate.h"

// Pushes the server's workgroup events when the user-data service changes a workgroup, as the real cloud
// tells the other devices concerned (never the device whose request it was: that one has the reply):
// - a group created: "groupchanged" status 2 to the owner's other devices;
// - a group deleted: "groupchanged" status 0 to every device of its former members;
// - a member invited: "groupchanged" status 1 to the invitee (listed, not yet active);
// - a member joined (2) or left or was removed (0): "usergroupchanged" about that member to the devices of
//   the members and of the member himself.
// Destroy it before the router; it clears the state's listener.
class FakeCloudGroupEvents
{
public:
    FakeCloudGroupEvents(FakeCloudRouter& router, FakeCloudState& cloud);
    ~FakeCloudGroupEvents();
    FakeCloudGroupEvents(const FakeCloudGroupEvents&) = delete;
    FakeCloudGroupEvents& operator=(const FakeCloudGroupEvents&) = delete;

    // The JSON of the events, as pushed.
    static std::string GroupChangedJson(const FakeGroupEvent& event, int statusId, const FakeUser& owner);
    static std::string UserGroupChangedJson(const FakeGroupEvent& event, const FakeUser& member);

private:
    void OnEvent(const FakeGroupEvent& event);

    FakeCloudRouter& router_;
    FakeCloudState& cloud_;
};

#pragma once

#include "fakecloudrouter.h"
#include "fakecloudstate.h"
#include "fakeuserdataservice.h"

#include <memory>

// Pushes the server events that follow a user's contact and device requests to the devices concerned,
// as the real service does:
// - "inviteuser" that made a contact request: "contactchanged" status 1 about the inviter, to the invitee;
// - "setusercontact" status 2 (accepted) or 0 (declined, removed): "contactchanged" with that status
//   about the user who answered, to the other user;
// - "setdevice" and "removedevice": "devicechanged" to the owner's devices (the removed one included).
// Destroy it before the router; the service may outlive it.
class FakeCloudContacts
{
public:
    FakeCloudContacts(FakeUserDataService& service, FakeCloudRouter& router);
    ~FakeCloudContacts();
    FakeCloudContacts(const FakeCloudContacts&) = delete;
    FakeCloudContacts& operator=(const FakeCloudContacts&) = delete;

    struct State;

private:
    FakeUserDataService& service_;
    std::shared_ptr<State> state_;
};

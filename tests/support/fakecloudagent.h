#pragma once

#include "fakecloudstate.h"
#include "userdata/userdatamanager.h"

#include <cstdint>
#include <memory>
#include <string>

// Another user of the fake cloud, acting through the user-data service as a client would (so the service
// and its event observers see real requests), without a core of its own: its session is opened in the
// shared state directly. Requests run on the caller's thread.
class FakeCloudAgent
{
public:
    FakeCloudAgent(FakeCloudState& cloud, std::uint64_t userId, const std::string& host, const std::string& port);
    ~FakeCloudAgent();
    FakeCloudAgent(const FakeCloudAgent&) = delete;
    FakeCloudAgent& operator=(const FakeCloudAgent&) = delete;

    // The reply's code (0 or more: done).
    int InviteContact(const std::string& email);
    int AnswerContact(std::uint64_t contactId, int statusId);
    // "setusergroup": the owner invites (1) or removes (0) a member, a member accepts (2) or leaves (0).
    int SetUserGroup(std::uint64_t groupId, std::uint64_t userId, int statusId);

    class Handler;

private:
    int Request(const std::string& command, const std::string& json);

    std::unique_ptr<Handler> handler_;
    std::unique_ptr<UserDataController> controller_;
};

/*
 * Plays another user of the fake cloud through a UserDataController of its own. Its session is
 * opened directly in the shared state. The constructor registers a device for the user, opens a
 * session for it and hands both to the controller, so every later request runs as that device.
 * Each public call builds a small JSON body and sends it through Request, which returns the
 * reply's code, or -10 when the request throws.
 */
#include "fakecloudagent.h"

// Every answer comes back from the synchronous request itself: the handler has nothing to do.
class FakeCloudAgent::Handler final : public IUserDataEventHandler
{
public:
    void OnCheckDevice(const int, const bool) override {}
    void OnUnusedReply(const std::string&) override {}
    void OnUpdateContacts(std::string) override {}
    void OnUpdateDevices(std::string) override {}
    void OnGetGroupUsers(int, const std::string&) override {}
    void OnGetUserData(UserData&) override {}
    void OnLogin(UserData&) override {}
    void OnLogout(const bool&) override {}
    void OnSetDevice(int, const std::string&) override {}
    void OnSetGroup(int, const std::string&) override {}
    void OnSendInvitation(int, const std::string&) override {}
    void OnSetUserContact(int, const std::string&) override {}
    void OnSetUserGroup(int, const std::string&) override {}
    void OnRegisterUser(UserData&) override {}
    void OnRemoveDevice(int, const std::string&) override {}
};

FakeCloudAgent::FakeCloudAgent(FakeCloudState& cloud, std::uint64_t userId, const std::string& host,
                               const std::string& port)
    : handler_(new Handler)
{
    // The controller gets the handler's raw pointer. Because handler_ is declared before
    // controller_, the handler is destroyed after the controller that uses it.
    controller_.reset(new UserDataController(host, port, handler_.get(), 1, 100));
    const std::string device = cloud.AddDevice(userId, "Agent", 1, 100);
    controller_->SetCredentials(cloud.OpenSession(userId, device), device);
}

FakeCloudAgent::~FakeCloudAgent() = default;

int FakeCloudAgent::Request(const std::string& command, const std::string& json)
{
    try {
        // The code travels as a signed 16-bit value in 16 bits.
        return static_cast<std::int16_t>(controller_->BaseRequest(command, json).errorCode);
    } catch (const std::exception&) {
        // Any standard exception from sending or reading the reply becomes -10, so the caller gets
        // a code instead of an exception.
        return -10;
    }
}

int FakeCloudAgent::InviteContact(const std::string& email)
{
    // The email goes into the JSON unescaped, so it is expected to hold no quote or backslash.
    return Request("inviteuser", "{\"contactEmail\":\"" + email + "\",\"message\":\"\",\"groupId\":\"0\"}");
}

int FakeCloudAgent::AnswerContact(std::uint64_t contactId, int statusId)
{
    // Ids and statuses are sent as JSON strings. For example, contact 7 with status 2 gives
    // {"contactId":"7","statusId":"2"}.
    return Request("setusercontact", "{\"contactId\":\"" + std::to_string(contactId) + "\",\"statusId\":\"" +
                                         std::to_string(statusId) + "\"}");
}

int FakeCloudAgent::SetUserGroup(std::uint64_t groupId, std::uint64_t userId, int statusId)
{
    return Request("setusergroup", "{\"groupId\":\"" + std::to_string(groupId) + "\",\"userId\":\"" +
                                       std::to_string(userId) + "\",\"statusId\":\"" + std::to_string(statusId) + "\"}");
}

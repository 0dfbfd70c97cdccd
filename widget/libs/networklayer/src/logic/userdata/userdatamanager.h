#pragma once

#include "control/controlframe.h"
#include "userdata/hostlookup.h"
#include "userdata/iuserdataeventhandler.h"
#include "userdata/sslblock.h"
#include "userdata/userdata.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Client of the user-data service. Each request is one TLS connection carrying one frame; the posting
// operations run on two worker threads of the controller and report to the handler, Login and Logout
// run on the caller's thread (often the GUI thread), so each of them ends within a whole-call deadline
// as well. Every request that cannot be carried out reports -10 with the default failure text.
class UserDataController
{
public:
    // The longest a call on the caller's thread waits for the service, all its steps together.
    static constexpr std::chrono::milliseconds kDefaultCallDeadline{10000};
    static constexpr int kFailureCode = -10;
    // The most values one text of a reply may hold (the envelope, its data, each list of a user record);
    // an account with tens of thousands of contacts and groups stays well below it.
    static constexpr std::size_t kMaxReplyValues = 1000000;

    UserDataController(const std::string& host, const std::string& port, IUserDataEventHandler* handler,
                       const int& deviceClass, const int& deviceType,
                       std::chrono::milliseconds stepDeadline = SSLBlock::kDefaultDeadline,
                       std::chrono::milliseconds callDeadline = kDefaultCallDeadline,
                       HostLookup::Resolver resolver = HostLookup::SystemResolve);
    // Queued requests are dropped; a request in flight is aborted and reports to nobody.
    ~UserDataController();
    UserDataController(const UserDataController&) = delete;
    UserDataController& operator=(const UserDataController&) = delete;

    // The session hash becomes the session field of every framed request.
    bool SetCredentials(const std::string& sessionHash, const std::string& deviceHash);

    void CheckDevice(std::string deviceHash);
    void GetGroupUsers(unsigned long long groupId);
    void GetUserData();
    void SendInvitationAsync(std::string contactEmail, std::string message, unsigned long long groupId);
    void LoginAsync(std::string login, std::string password, std::string deviceHash);
    void RegisterUserAsync(std::string login, std::string password, std::string firstName, std::string lastName,
                           std::string avatarLink, std::string deviceHash);
    void RemoveDevice(std::string deviceHash);
    // An empty deviceHash names this installation's device.
    void SetDevice(std::string deviceName, std::string deviceHash);
    void SetGroup(std::string groupName, unsigned long long groupId, signed char statusId);
    void SetUserContact(unsigned long long contactId, signed char statusId);
    void SetUserGroup(unsigned long long groupId, unsigned long long userId, signed char statusId);

    // The log-in exchange on this thread; true when the final code is 0 or more. Calls no handler.
    bool Login(const std::string& login, const std::string& password, const std::string& deviceHash);
    // The same with the whole outcome: result kFailureCode when the service could not be reached in time.
    UserData CheckLogin(const std::string& login, const std::string& password, const std::string& deviceHash);
    // "logout" when a session is set ("1" closes it on the server), then OnLogout on this thread. False
    // when the service did not answer it (within the call deadline, or the budget given). Closing ends the
    // session here at once: replies to requests made in it are dropped, not reported.
    bool Logout(const bool& closeSession);
    bool Logout(const bool& closeSession, std::chrono::milliseconds budget);
    // One framed request on this thread.
    ClientJResponse BaseRequest(const std::string& command, const std::string& json);

    // The report text of every request that could not be carried out.
    static const std::string& FailureText();
    // Where the request and reply traces go (standard error by default; an empty function drops them).
    static void SetTraceOutput(std::function<void(const std::string&)> output);

private:
    struct Credentials
    {
        std::string sessionHash;
        std::string deviceHash;
    };
    class ActiveBlock;

    using Clock = SSLBlock::Clock;

    Credentials CopyCredentials() const;
    // `end`: when the whole exchange gives up (calls on the caller's thread); the steps' deadlines apply too.
    ClientJResponse Request(const Credentials& credentials, const std::string& command, const std::string& json,
                            Clock::time_point end = Clock::time_point::max());
    UserData PasswordExchange(const std::string& command, const std::string& firstPayload,
                              const std::string& password, const std::string& deviceHash,
                              const std::string& failurePrefix, Clock::time_point end = Clock::time_point::max());
    template <typename Call>
    void Notify(Call&& call);
    // Notify, unless the session the request was made in is no longer the current one.
    template <typename Call>
    void NotifyFor(const Credentials& asked, const char* operation, Call&& call);
    // The handlers told a reply's code and text.
    using ReplyHandler = void (IUserDataEventHandler::*)(int, const std::string&);
    // The reply to a request of the asking session, told to `on` (dropped when that session has ended).
    void Tell(const Credentials& asked, const char* command, const ClientJResponse& reply, ReplyHandler on);
    void RequestAndTell(const Credentials& asked, const char* command, const std::string& json, ReplyHandler on);
    template <typename Task>
    void Post(Task&& task);

    void CheckDeviceImpl(const std::string& deviceHash);
    void GetGroupUsersImpl(unsigned long long groupId);
    void GetUserDataImpl();
    void SendInvitation(const std::string& contactEmail, const std::string& message, unsigned long long groupId);
    void LoginImpl(const std::string& login, const std::string& password, const std::string& deviceHash);
    void RegisterUser(const std::string& login, const std::string& password, const std::string& firstName,
                      const std::string& lastName, const std::string& avatarLink, const std::string& deviceHash);
    void RemoveDeviceImpl(const std::string& deviceHash);
    void SetDeviceImpl(const std::string& deviceName, const std::string& deviceHash);
    void SetGroupImpl(const std::string& groupName, unsigned long long groupId, signed char statusId);
    void SetUserContactImpl(unsigned long long contactId, signed char statusId);
    void SetUserGroupImpl(unsigned long long groupId, unsigned long long userId, signed char statusId);

    const std::string host_;
    const std::string port_;
    mutable std::mutex credentialsMutex_;
    std::string sessionHash_;
    std::string deviceHash_;
    const int deviceClass_;
    const int deviceType_;
    const std::chrono::milliseconds stepDeadline_;
    const std::chrono::milliseconds callDeadline_;
    const HostLookup::Resolver resolver_;
    IUserDataEventHandler* const handler_;

    // Exchanges in flight, so that destruction can end them instead of waiting out their deadlines.
    std::mutex blocksMutex_;
    std::set<SSLBlock*> activeBlocks_;
    std::atomic<bool> stopping_{false};

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

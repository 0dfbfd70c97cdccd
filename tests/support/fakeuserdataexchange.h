#pragma once

#include "fakecloudstate.h"

#include <cstdint>
#include <string>

// The reply envelope of the user-data service: {"errorCode","message","data"}, data a JSON text in a string.
struct FakeEnvelope
{
    int errorCode = 0;
    std::string message;
    std::string data;

    std::string Text() const;
};

// Error codes the fake answers with.
namespace fakecodes {
constexpr int kBadRequest = -1;
constexpr int kWrongCredentials = -2;
constexpr int kLoginTaken = -3;
constexpr int kNotAllowed = -4;
constexpr int kUnknownDevice = -401;
constexpr int kInvalidSession = -403;
constexpr int kNotFound = -404;
}  // namespace fakecodes

// The service side of one connection: answers framed requests from the shared state, and holds the
// salt and iteration count of a "login" or "registeruser" until its password message arrives.
class FakeUserDataExchange
{
public:
    explicit FakeUserDataExchange(FakeCloudState& cloud);

    FakeEnvelope Framed(const std::string& command, const std::string& session, const std::string& payload);
    // True after the first step of a log-in or registration was answered without an error.
    bool ExpectsPasswordStep() const;
    // The command of the exchange in progress ("login" or "registeruser"; "" when none).
    const std::string& ExchangeCommand() const;
    FakeEnvelope PasswordStep(const std::string& json);

    // The user record sent after a log-in, registration or session restore.
    static std::string UserRecordJson(const FakeCloudState& cloud, std::uint64_t userId,
                                      const std::string& sessionHash, const std::string& deviceHash);

private:
    FakeEnvelope LoginStep(const std::string& login);
    FakeEnvelope RegisterStep(const std::string& payload);
    FakeEnvelope CheckDevice(const std::string& deviceHash);
    FakeEnvelope GetGroupUsers(const FakeSession& session, const std::string& payload);
    FakeEnvelope GetUserData(const FakeSession& session);
    FakeEnvelope InviteUser(const FakeSession& session, const std::string& payload);
    FakeEnvelope RemoveDevice(const FakeSession& session, const std::string& payload);
    FakeEnvelope SetDevice(const FakeSession& session, const std::string& payload);
    FakeEnvelope SetGroup(const FakeSession& session, const std::string& payload);
    FakeEnvelope SetUserContact(const FakeSession& session, const std::string& payload);
    FakeEnvelope SetUserGroup(const FakeSession& session, const std::string& payload);
    FakeEnvelope Logout(const FakeSession& session, const std::string& payload);

    FakeCloudState& cloud_;
    std::string exchangeCommand_;
    FakeUser pending_;  // login: the user; registration: the new user's names, salt and iterations
    bool expectsPassword_ = false;
};

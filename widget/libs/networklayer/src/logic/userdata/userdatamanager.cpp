/*
 * Runs the user-data service's requests on two worker threads that share io_. Public calls post a
 * task holding copies of their arguments. Each task takes a snapshot of the credentials, sends one
 * request through Request or PasswordExchange, and passes the parsed reply to the handler through
 * Notify, NotifyFor or Tell. Log-in and registration use one connection for two round trips: salt
 * and iterations first, then the password hash. ActiveBlock records each open exchange so the
 * destructor can abort it before stopping io_ and joining the workers.
 */
#include "userdata/userdatamanager.h"
#include "iorunner.h"

#include "cryptohelpers.h"
#include "jsonescape.h"
#include "jsonlimits.h"
#include "log/logger.h"
#include "userdata/userdatakeys.h"

#include <boost/asio/post.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

// Function-local statics guard and hold the trace sink: it writes to stderr until SetTraceOutput
// replaces it.
std::mutex& traceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& traceOutput()
{
    static std::function<void(const std::string&)> output = [](const std::string& text) {
        std::cerr << text << std::endl;
    };
    return output;
}

// Copies the sink under the lock and calls it outside, so slow output never holds the lock and
// SetTraceOutput may swap it meanwhile. An empty function silences tracing.
void trace(const std::string& text)
{
    std::function<void(const std::string&)> output;
    {
        std::lock_guard<std::mutex> lock(traceMutex());
        output = traceOutput();
    }
    if (output)
        output(text);
}

// Codes travel as 16 bits; every caller reads them signed.
int replyCode(const ClientJResponse& reply)
{
    // Reinterprets the 16 bits as signed: an errorCode of 65535 reads as -1, so every check below
    // can test for a negative result.
    return static_cast<std::int16_t>(reply.errorCode);
}

ClientJResponse failureResponse()
{
    // The data member stays default-constructed; only the code and the fixed message are set.
    ClientJResponse reply;
    reply.errorCode = static_cast<std::uint16_t>(UserDataController::kFailureCode);
    reply.message = unexpectedErrorMessage;
    return reply;
}

std::string replyText(const ClientJResponse& reply)
{
    // A negative code hides the server's data behind the fixed failure text.
    return replyCode(reply) >= 0 ? reply.data : unexpectedErrorMessage;
}

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A reply's texts become trees in this process: the envelope and its data here, the data and the user's
// lists again on the GUI thread. One that holds more values than any account needs is refused before a tree
// is built of it; a reply of "[[],[],..." within the length cap would otherwise take gigabytes.
std::string tooManyValues(const std::string& what, const std::string& text)
{
    // An empty result means within the cap; callers test it with empty() and use any other text as
    // the error.
    const std::size_t values = JsonValueCount(text);
    if (values <= UserDataController::kMaxReplyValues)
        return std::string();
    return what + " of " + std::to_string(text.size()) + " bytes holds about " + std::to_string(values) +
           " values, more than the " + std::to_string(UserDataController::kMaxReplyValues) + " taken";
}

// False, with an Error line, when one of the lists of the user record is too large to be read.
bool userListsWithin(const UserData& user, const std::string& failurePrefix)
{
    // Checks contacts, devices and groups in that order and stops at the first list over the cap.
    for (const auto& list : {std::make_pair("contacts", &user.contacts), std::make_pair("devices", &user.devices),
                             std::make_pair("groups", &user.groups)}) {
        const std::string error = tooManyValues(std::string("the list of ") + list.first, *list.second);
        if (!error.empty()) {
            travexLog()->Error(failurePrefix + error);
            return false;
        }
    }
    return true;
}

// An empty or garbled reply is a failed request, not a success without data.
ClientJResponse parseReply(const std::vector<unsigned char>& reply)
{
    const std::string text(reply.begin(), reply.end());
    // The whole text is counted before any parsing, so an oversized reply never reaches a parser.
    std::string error = tooManyValues("reply", text);
    if (!error.empty())
        throw std::runtime_error(error);
    // Leading whitespace is skipped; only a reply whose first visible character is "{" can pass.
    const auto first = text.find_first_not_of(" \t\r\n");
    // The nesting check comes first: Boost's reader recurses once per level.
    bool isObject = first != std::string::npos && text[first] == '{' && JsonNestingWithin(text);
    if (isObject) {
        // A trial parse whose tree is thrown away: it only rejects garbled text before
        // ParseClientJResponse reads it.
        try {
            std::istringstream stream(text);
            boost::property_tree::ptree tree;
            boost::property_tree::read_json(stream, tree);
        } catch (const boost::property_tree::ptree_error&) {
            isObject = false;
        }
    }
    if (!isObject)
        throw std::runtime_error("reply of " + std::to_string(reply.size()) + " bytes is not a JSON object");
    ClientJResponse response = ParseClientJResponse(reply);
    // The data member is counted on its own because it is parsed again later into the user record.
    error = tooManyValues("reply data", response.data);
    if (!error.empty())
        throw std::runtime_error(error);
    return response;
}

// Iteration counts and salts come from the server: anything unusable ends the log-in.
bool parseIterations(const std::string& text, int& out)
{
    // Nine digits cap the value at 999,999,999, so long cannot overflow. "0", "+5" and "-1" are
    // refused, while "010" is read as 10 if within kMaxPasswordIterations.
    if (text.empty() || text.size() > 9)
        return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxPasswordIterations)
        return false;
    out = static_cast<int>(value);
    return true;
}

void sendWhole(SSLBlock& block, const std::vector<unsigned char>& data)
{
    // write reports 8 bytes more than the payload for a complete send; any other count is treated
    // as a failed send.
    if (block.write(data) != data.size() + 8)
        throw std::runtime_error("the request of " + std::to_string(data.size()) + " bytes was not sent");
}

}  // namespace

// Registers an exchange for the lifetime of one request, so the destructor can abort it.
class UserDataController::ActiveBlock
{
public:
    // Registration and the stopping_ test share blocksMutex_ with the destructor. A block that
    // starts while shutdown is under way is aborted at once, and one already registered is aborted
    // by the destructor.
    ActiveBlock(UserDataController& owner, SSLBlock& block) : owner_(owner), block_(block)
    {
        std::lock_guard<std::mutex> lock(owner_.blocksMutex_);
        owner_.activeBlocks_.insert(&block_);
        if (owner_.stopping_)
            block_.Abort();
    }
    // Declared after the SSLBlock in each request, so it is destroyed first and the pointer leaves
    // activeBlocks_ before the block is gone.
    ~ActiveBlock()
    {
        std::lock_guard<std::mutex> lock(owner_.blocksMutex_);
        owner_.activeBlocks_.erase(&block_);
    }
    ActiveBlock(const ActiveBlock&) = delete;
    ActiveBlock& operator=(const ActiveBlock&) = delete;

private:
    UserDataController& owner_;
    SSLBlock& block_;
};

UserDataController::UserDataController(const std::string& host, const std::string& port,
                                       IUserDataEventHandler* handler, const int& deviceClass,
                                       const int& deviceType, std::chrono::milliseconds stepDeadline,
                                       std::chrono::milliseconds callDeadline, HostLookup::Resolver resolver)
    : host_(host)
    , port_(port)
    , deviceClass_(deviceClass)
    , deviceType_(deviceType)
    , stepDeadline_(stepDeadline)
    , callDeadline_(callDeadline)
    , resolver_(std::move(resolver))
    , handler_(handler)
    , work_(boost::asio::make_work_guard(io_))
{
    // Both threads run the same io_, so two posted requests can be in flight at once; the work
    // guard keeps run() from returning while the queue is empty.
    for (int i = 0; i < 2; ++i) {
        workers_.emplace_back([this]() { RunIoService(io_, travexLog(), "UserDataManager worker - failed: "); });
    }
}

// The order matters: aborting active blocks unblocks workers stuck on the network. Resetting the
// guard and stopping io_ make run() return. Joining then waits for tasks already running;
// stopping_ keeps them from reaching the handler.
UserDataController::~UserDataController()
{
    {
        std::lock_guard<std::mutex> lock(blocksMutex_);
        stopping_ = true;
        for (SSLBlock* block : activeBlocks_)
            block->Abort();
    }
    work_.reset();
    io_.stop();
    for (std::thread& worker : workers_)
        worker.join();
}

const std::string& UserDataController::FailureText()
{
    return unexpectedErrorMessage;
}

void UserDataController::SetTraceOutput(std::function<void(const std::string&)> output)
{
    std::lock_guard<std::mutex> lock(traceMutex());
    traceOutput() = std::move(output);
}

// Always returns true; both hashes are replaced together under credentialsMutex_.
bool UserDataController::SetCredentials(const std::string& sessionHash, const std::string& deviceHash)
{
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    sessionHash_ = sessionHash;
    deviceHash_ = deviceHash;
    return true;
}

UserDataController::Credentials UserDataController::CopyCredentials() const
{
    std::lock_guard<std::mutex> lock(credentialsMutex_);
    return Credentials{sessionHash_, deviceHash_};
}

template <typename Call>
void UserDataController::Notify(Call&& call)
{
    // Nothing is delivered without a handler or once shutdown has begun.
    if (handler_ != nullptr && !stopping_)
        call(*handler_);
}

template <typename Call>
void UserDataController::NotifyFor(const Credentials& asked, const char* operation, Call&& call)
{
    // The account may have logged out, or another one in, while the request was on its way: its answer
    // (a group created, a member listed) belongs to a session that is over and must not reach the next one.
    if (CopyCredentials().sessionHash != asked.sessionHash) {
        travexLog()->Warn(std::string("UserDataManager: the reply to \"") + operation +
                          "\" belongs to a session that has ended; dropped");
        return;
    }
    Notify(std::forward<Call>(call));
}

void UserDataController::Tell(const Credentials& asked, const char* command, const ClientJResponse& reply,
                              ReplyHandler on)
{
    // The handler member named by on receives the signed code and, on success, the reply data; on
    // failure it receives the fixed failure text.
    NotifyFor(asked, command, [&reply, on](IUserDataEventHandler& h) { (h.*on)(replyCode(reply), replyText(reply)); });
}

void UserDataController::RequestAndTell(const Credentials& asked, const char* command, const std::string& json,
                                        ReplyHandler on)
{
    // The same credential snapshot is used to send the request and to check, on reply, that the
    // session is still current.
    Tell(asked, command, Request(asked, command, json), on);
}

template <typename Task>
void UserDataController::Post(Task&& task)
{
    boost::asio::post(io_, std::forward<Task>(task));
}

ClientJResponse UserDataController::BaseRequest(const std::string& command, const std::string& json)
{
    // Takes the credentials at call time, so a logout racing with the request does not change what
    // is sent.
    return Request(CopyCredentials(), command, json);
}

ClientJResponse UserDataController::Request(const Credentials& credentials, const std::string& command,
                                            const std::string& json, Clock::time_point end)
{
    // Never lets an exception out: connection, encoding, sending and parseReply failures are all
    // logged and turned into failureResponse().
    try {
        // The block gets both the per-step deadline and the overall end point of this call.
        SSLBlock block(stepDeadline_, end, resolver_);
        ActiveBlock active(*this, block);
        if (!block.Connect(host_, port_))
            throw std::runtime_error("no connection to " + host_ + ":" + port_);
        trace("[SS:IN] command: " + command + "\nJSON: \n " + json);
        ControlFrame frame;
        // Each frame carries a random ten-character id, the command and the session hash; encode
        // returning 0 means the payload did not fit.
        if (frame.encode(RandomString(10), command, credentials.sessionHash, bytesOf(json), {}) == 0)
            throw std::runtime_error("request of " + std::to_string(json.size()) + " bytes is too large");
        sendWhole(block, frame.wire);
        // Exactly one reply is read per request; the connection is closed before parsing, so a
        // parse failure leaves nothing open.
        const std::vector<unsigned char> reply = block.receive();
        block.Disconnect();
        trace("[SS:OUT] \n" + std::string(reply.begin(), reply.end()));
        return parseReply(reply);
    } catch (const std::exception& e) {
        travexLog()->Error(std::string("UserDataManager::BaseRequest - failed: ") + e.what());
    } catch (...) {
        travexLog()->Error("UserDataManager::BaseRequest - failed: unknown exception");
    }
    return failureResponse();
}

UserData UserDataController::PasswordExchange(const std::string& command, const std::string& firstPayload,
                                              const std::string& password, const std::string& deviceHash,
                                              const std::string& failurePrefix, Clock::time_point end)
{
    // Two round trips on one connection. The first frame carries no session hash; the second
    // payload is sent as bare bytes without a ControlFrame. Every failure ends in a UserData whose
    // result and message say so rather than an exception.
    UserData user;
    try {
        SSLBlock block(stepDeadline_, end, resolver_);
        ActiveBlock active(*this, block);
        if (!block.Connect(host_, port_))
            throw std::runtime_error("no connection to " + host_ + ":" + port_);

        ControlFrame frame;
        if (frame.encode(RandomString(10), command, "", bytesOf(firstPayload), {}) == 0)
            throw std::runtime_error("request of " + std::to_string(firstPayload.size()) + " bytes is too large");
        sendWhole(block, frame.wire);
        const ClientJResponse first = parseReply(block.receive());
        // A refusal in the first step (unknown login, for example) is passed on with the server's
        // own code and message.
        if (replyCode(first) < 0) {
            user.result = replyCode(first);
            user.message = first.message;
            block.Disconnect();
            return user;
        }

        const std::map<std::string, std::string> params = GetParamListFromJson(first.data);
        const auto salt = params.find(kUdKeySalt);
        const auto iterationsText = params.find(kUdKeyIterations);
        int iterations = 0;
        // Salt must be present and non-empty and iterations must pass parseIterations; otherwise
        // no hash is computed and the exchange ends as a failure.
        if (salt == params.end() || salt->second.empty() || iterationsText == params.end() ||
            !parseIterations(iterationsText->second, iterations)) {
            block.Disconnect();
            travexLog()->Error(failurePrefix + "the reply holds no usable \"salt\" and \"iterations\"");
            user.result = kFailureCode;
            user.message = unexpectedErrorMessage;
            return user;
        }

        unsigned char hash[64];
        // HashPassword signals success by returning 1; any other value aborts through the catch
        // below.
        if (HashPassword(password.data(), static_cast<int>(password.size()),
                         reinterpret_cast<const unsigned char*>(salt->second.data()),
                         static_cast<int>(salt->second.size()), iterations, 32, hash, false) != 1)
            throw std::runtime_error("the password could not be hashed");

        // The device hash is escaped; device class and type are sent as decimal strings, as in
        // setdevice.
        const std::string second = "{\"passwordHash\":\"" + std::string(reinterpret_cast<const char*>(hash), 64) +
                                   "\",\"deviceHash\":\"" + JsonEscape(deviceHash) + "\",\"deviceClass\":\"" +
                                   std::to_string(deviceClass_) + "\",\"deviceType\":\"" +
                                   std::to_string(deviceType_) + "\"}";
        sendWhole(block, bytesOf(second));
        const ClientJResponse last = parseReply(block.receive());
        if (replyCode(last) >= 0) {
            user.ResolveData(last.data);
            // On oversized lists the record is emptied before throwing, so no partial user data
            // reaches the handler; the catch then sets the failure code and message.
            if (!userListsWithin(user, failurePrefix)) {
                user = UserData();
                throw std::runtime_error("the user record was refused");
            }
        }
        // result and message come from the second reply even when its code is negative, in which
        // case no fields were resolved.
        user.result = replyCode(last);
        user.message = last.message;
        block.Disconnect();
    } catch (const std::exception& e) {
        travexLog()->Error(failurePrefix + e.what());
        user.result = kFailureCode;
        user.message = unexpectedErrorMessage;
    } catch (...) {
        travexLog()->Error(failurePrefix + "unknown exception");
        user.result = kFailureCode;
        user.message = unexpectedErrorMessage;
    }
    return user;
}

// Posting operations: copy the arguments, run on a worker thread.

void UserDataController::CheckDevice(std::string deviceHash)
{
    // Each posting call moves its arguments into the task, so the caller's values may go away at
    // once; the work runs later on a worker thread.
    Post([this, deviceHash = std::move(deviceHash)]() { CheckDeviceImpl(deviceHash); });
}

void UserDataController::GetGroupUsers(unsigned long long groupId)
{
    Post([this, groupId]() { GetGroupUsersImpl(groupId); });
}

void UserDataController::GetUserData()
{
    Post([this]() { GetUserDataImpl(); });
}

void UserDataController::SendInvitationAsync(std::string contactEmail, std::string message,
                                             unsigned long long groupId)
{
    Post([this, contactEmail = std::move(contactEmail), message = std::move(message), groupId]() {
        SendInvitation(contactEmail, message, groupId);
    });
}

void UserDataController::LoginAsync(std::string login, std::string password, std::string deviceHash)
{
    Post([this, login = std::move(login), password = std::move(password), deviceHash = std::move(deviceHash)]() {
        LoginImpl(login, password, deviceHash);
    });
}

void UserDataController::RegisterUserAsync(std::string login, std::string password, std::string firstName,
                                           std::string lastName, std::string avatarLink, std::string deviceHash)
{
    Post([this, login = std::move(login), password = std::move(password), firstName = std::move(firstName),
          lastName = std::move(lastName), avatarLink = std::move(avatarLink),
          deviceHash = std::move(deviceHash)]() {
        RegisterUser(login, password, firstName, lastName, avatarLink, deviceHash);
    });
}

void UserDataController::RemoveDevice(std::string deviceHash)
{
    Post([this, deviceHash = std::move(deviceHash)]() { RemoveDeviceImpl(deviceHash); });
}

void UserDataController::SetDevice(std::string deviceName, std::string deviceHash)
{
    Post([this, deviceName = std::move(deviceName), deviceHash = std::move(deviceHash)]() {
        SetDeviceImpl(deviceName, deviceHash);
    });
}

void UserDataController::SetGroup(std::string groupName, unsigned long long groupId, signed char statusId)
{
    Post([this, groupName = std::move(groupName), groupId, statusId]() { SetGroupImpl(groupName, groupId, statusId); });
}

void UserDataController::SetUserContact(unsigned long long contactId, signed char statusId)
{
    Post([this, contactId, statusId]() { SetUserContactImpl(contactId, statusId); });
}

void UserDataController::SetUserGroup(unsigned long long groupId, unsigned long long userId, signed char statusId)
{
    Post([this, groupId, userId, statusId]() { SetUserGroupImpl(groupId, userId, statusId); });
}

// The requests.

void UserDataController::CheckDeviceImpl(const std::string& deviceHash)
{
    // The device hash is sent as the raw payload. The handler's flag is false only for code -401,
    // and Notify is used rather than NotifyFor, so this reply is never dropped for a changed
    // session.
    const int code = replyCode(BaseRequest("checkdevice", deviceHash));
    Notify([code](IUserDataEventHandler& h) { h.OnCheckDevice(code, code != -401); });
}

void UserDataController::GetGroupUsersImpl(unsigned long long groupId)
{
    // The group id is sent as bare decimal text, not as JSON.
    RequestAndTell(CopyCredentials(), "getgroupusers", std::to_string(groupId),
                   &IUserDataEventHandler::OnGetGroupUsers);
}

void UserDataController::GetUserDataImpl()
{
    const Credentials credentials = CopyCredentials();
    UserData user;
    // Without a session no request is made: result keeps its default of -10 and only the failure
    // message is set.
    if (credentials.sessionHash.empty()) {
        user.message = unexpectedErrorMessage;
    } else {
        const ClientJResponse reply = Request(credentials, "getuserdata", "");
        if (replyCode(reply) >= 0)
            user.ResolveData(reply.data);
        user.result = replyCode(reply);
        user.message = reply.message;
        // A record with oversized lists is replaced whole by an empty failure record.
        if (user.result >= 0 && !userListsWithin(user, "UserDataManager::GetUserData - failed: ")) {
            user = UserData();
            user.result = kFailureCode;
            user.message = unexpectedErrorMessage;
        }
    }
    // Both hashes come from the snapshot, overwriting anything the reply held for them.
    user.sessionHash = credentials.sessionHash;
    user.deviceHash = credentials.deviceHash;
    NotifyFor(credentials, "getuserdata", [&user](IUserDataEventHandler& h) { h.OnGetUserData(user); });
}

void UserDataController::SendInvitation(const std::string& contactEmail, const std::string& message,
                                        unsigned long long groupId)
{
    const Credentials asked = CopyCredentials();
    ClientJResponse reply;
    // The catch also covers exceptions raised while building the payload, which happens before
    // Request's own handling.
    try {
        reply = Request(asked, "inviteuser",
                        "{\"contactEmail\":\"" + JsonEscape(contactEmail) + "\", \"message\":\"" + JsonEscape(message) +
                            "\",\"groupId\": " + std::to_string(groupId) + "}");
    } catch (const std::exception& e) {
        travexLog()->Error(std::string("UserDataManager::SendInvitation - failed: ") + e.what());
        reply = failureResponse();
    }
    Tell(asked, "inviteuser", reply, &IUserDataEventHandler::OnSendInvitation);
}

void UserDataController::LoginImpl(const std::string& login, const std::string& password,
                                   const std::string& deviceHash)
{
    // Uses Notify, not NotifyFor: a log-in starts a session, so there is no earlier one for it to
    // belong to.
    UserData user = PasswordExchange("login", login, password, deviceHash, "UserDataManager::Login - failed: ");
    Notify([&user](IUserDataEventHandler& h) { h.OnLogin(user); });
}

void UserDataController::RegisterUser(const std::string& login, const std::string& password,
                                      const std::string& firstName, const std::string& lastName,
                                      const std::string& avatarLink, const std::string& deviceHash)
{
    // Registration's first step sends a JSON object of the profile fields, whereas log-in's sends
    // the login text alone.
    const std::string payload = "{\"login\":\"" + JsonEscape(login) + "\",\"firstName\":\"" + JsonEscape(firstName) +
                                "\",\"lastName\":\"" + JsonEscape(lastName) + "\",\"avatarLink\":\"" +
                                JsonEscape(avatarLink) + "\"}";
    UserData user =
        PasswordExchange("registeruser", payload, password, deviceHash, "UserDataManager::RegisterUser - failed: ");
    Notify([&user](IUserDataEventHandler& h) { h.OnRegisterUser(user); });
}

bool UserDataController::Login(const std::string& login, const std::string& password, const std::string& deviceHash)
{
    // Runs on the caller's thread and does not notify the handler; true exactly when the exchange
    // ends with a non-negative result.
    return CheckLogin(login, password, deviceHash).result >= 0;
}

UserData UserDataController::CheckLogin(const std::string& login, const std::string& password,
                                        const std::string& deviceHash)
{
    // Unlike LoginAsync, this call is bounded by callDeadline_ from now.
    return PasswordExchange("login", login, password, deviceHash, "UserDataManager::Login - failed: ",
                            Clock::now() + callDeadline_);
}

bool UserDataController::Logout(const bool& closeSession)
{
    return Logout(closeSession, callDeadline_);
}

bool UserDataController::Logout(const bool& closeSession, std::chrono::milliseconds budget)
{
    // The snapshot and the clearing happen under one lock, so any request sees either the old
    // session or none.
    Credentials credentials;
    {
        std::lock_guard<std::mutex> lock(credentialsMutex_);
        credentials = Credentials{sessionHash_, deviceHash_};
        // A closed session is over from here on, whatever the service makes of the request: replies to
        // requests made in it are dropped, and later requests carry none.
        if (closeSession)
            sessionHash_.clear();
    }
    bool answered = true;
    // With no session no request is sent, the result stays true, and OnLogout is still delivered.
    if (!credentials.sessionHash.empty()) {
        const int code = replyCode(Request(credentials, "logout", closeSession ? "1" : "0", Clock::now() + budget));
        if (code >= 0)
            travexLog()->Error(" ##### LOGOUT SUCCESS!");
        else
            travexLog()->Error(" ##### LOGOUT ERROR! code: " + std::to_string(code));
        // False only when the code equals kFailureCode, the code a request that failed locally
        // yields; other negative codes from the service still count as answered.
        answered = code != kFailureCode;
    }
    const bool flag = closeSession;
    Notify([flag](IUserDataEventHandler& h) { h.OnLogout(flag); });
    return answered;
}

void UserDataController::RemoveDeviceImpl(const std::string& deviceHash)
{
    RequestAndTell(CopyCredentials(), "removedevice", "{\"deviceHash\":\"" + JsonEscape(deviceHash) + "\"}",
                   &IUserDataEventHandler::OnRemoveDevice);
}

void UserDataController::SetDeviceImpl(const std::string& deviceName, const std::string& deviceHash)
{
    const Credentials credentials = CopyCredentials();
    // An empty argument falls back to the stored device hash; the reference binds to one of two
    // objects that outlive the request.
    const std::string& hash = deviceHash.empty() ? credentials.deviceHash : deviceHash;
    RequestAndTell(credentials, "setdevice",
                   "{\"deviceHash\":\"" + JsonEscape(hash) + "\",\"deviceName\":\"" + JsonEscape(deviceName) +
                       "\",\"deviceClass\":\"" + std::to_string(deviceClass_) + "\",\"deviceType\":\"" +
                       std::to_string(deviceType_) + "\"}",
                   &IUserDataEventHandler::OnSetDevice);
}

void UserDataController::SetGroupImpl(const std::string& groupName, unsigned long long groupId, signed char statusId)
{
    RequestAndTell(CopyCredentials(), "setgroup",
                   "{\"groupId\":\"" + std::to_string(groupId) + "\", \"groupName\":\"" + JsonEscape(groupName) +
                       "\", \"statusId\":\" " + std::to_string(static_cast<int>(statusId)) + " \"}",
                   &IUserDataEventHandler::OnSetGroup);
}

void UserDataController::SetUserContactImpl(unsigned long long contactId, signed char statusId)
{
    const Credentials asked = CopyCredentials();
    ClientJResponse reply = failureResponse();
    // A contact id of 0 sends nothing, and the handler is told of a failure with the usual code
    // and text.
    if (contactId > 0)
        reply = Request(asked, "setusercontact",
                        "{\"contactId\":\"" + std::to_string(contactId) + "\",\"statusId\":\"" +
                            std::to_string(static_cast<int>(statusId)) + "\"}");
    Tell(asked, "setusercontact", reply, &IUserDataEventHandler::OnSetUserContact);
}

void UserDataController::SetUserGroupImpl(unsigned long long groupId, unsigned long long userId,
                                          signed char statusId)
{
    const Credentials asked = CopyCredentials();
    ClientJResponse reply = failureResponse();
    // Both ids must be non-zero; otherwise no request is made and a failure reply is told instead.
    if (groupId > 0 && userId > 0)
        reply = Request(asked, "setusergroup",
                        "{\"groupId\":\"" + std::to_string(groupId) + "\", \"userId\":\"" + std::to_string(userId) +
                            "\", \"statusId\":\"" + std::to_string(static_cast<int>(statusId)) + "\"}");
    Tell(asked, "setusergroup", reply, &IUserDataEventHandler::OnSetUserGroup);
}

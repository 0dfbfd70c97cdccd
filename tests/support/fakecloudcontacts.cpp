/*
 * Connects the fake user-data service to the router. An observer registered as "contacts" sees
 * each reply the service sends and turns some of them into pushed events. The observer holds a
 * shared pointer to State rather than this, so State outlives the bridge while the service still
 * holds the observer. The destructor removes the observer and then clears the router under the
 * mutex. OnReply checks the router under that same mutex before pushing, so nothing is pushed
 * through the router after the bridge is gone.
 */
#include "fakecloudcontacts.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <mutex>
#include <sstream>

namespace {

const char kObserverName[] = "contacts";

// On malformed text the fault is swallowed; OnReply ignores the result and then reads defaults.
bool parse(const std::string& text, boost::property_tree::ptree& tree)
{
    try {
        std::istringstream stream(text);
        boost::property_tree::read_json(stream, tree);
        return true;
    } catch (const boost::property_tree::ptree_error&) {
        return false;
    }
}

// A missing path reads as "0" and text that is not a number also gives 0, so 0 means no id. For
// example, "42" gives 42 and "abc" gives 0.
std::uint64_t idAt(const boost::property_tree::ptree& tree, const std::string& path)
{
    try {
        return std::stoull(tree.get<std::string>(path, "0"));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// Shared with the observer, so a call in progress never finds it gone; the router is cleared on the
// bridge's destruction and every push happens under the mutex.
struct FakeCloudContacts::State
{
    std::mutex mutex;
    FakeCloudRouter* router = nullptr;

    void OnReply(const FakeUserDataRequest& request, std::uint64_t userId, const FakeEnvelope& reply)
    {
        // Failed replies, meaning a negative code, and requests without a known user push nothing.
        if (reply.errorCode < 0 || userId == 0)
            return;
        // Parsing happens before the lock is taken, so the mutex covers only the router check and
        // the push.
        boost::property_tree::ptree data, payload;
        parse(reply.data, data);
        parse(request.payload, payload);
        std::lock_guard<std::mutex> lock(mutex);
        if (!router)
            return;
        if (request.command == "inviteuser") {
            const std::uint64_t invitee = idAt(data, "userContactData.userId");
            if (invitee != 0)
                router->PushContactChanged(invitee, userId, 1);
        } else if (request.command == "setusercontact") {
            const std::uint64_t other = idAt(payload, "contactId");
            const int status = static_cast<int>(idAt(payload, "statusId"));
            // Other statuses, 1 included, are not pushed for this command.
            if (other != 0 && (status == 0 || status == 2))
                router->PushContactChanged(other, userId, status);
        } else if (request.command == "setdevice" || request.command == "removedevice") {
            // An empty or missing hash pushes nothing.
            const std::string hash = data.get<std::string>("deviceHash", "");
            if (!hash.empty())
                router->PushDeviceChanged(hash);
        }
    }
};

FakeCloudContacts::FakeCloudContacts(FakeUserDataService& service, FakeCloudRouter& router)
    : service_(service), state_(std::make_shared<State>())
{
    state_->router = &router;
    std::shared_ptr<State> state = state_;
    service_.AddReplyObserver(kObserverName, [state](const FakeUserDataRequest& request, std::uint64_t userId,
                                                     const FakeEnvelope& reply) { state->OnReply(request, userId, reply); });
}

FakeCloudContacts::~FakeCloudContacts()
{
    service_.RemoveReplyObserver(kObserverName);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->router = nullptr;
}

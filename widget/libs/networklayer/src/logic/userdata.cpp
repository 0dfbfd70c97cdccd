#include "userdata.h"

#include "controlframe.h"
#include "logger.h"

#include <limits>
#include <map>

namespace {

// Decimal with an optional leading "+"; a sign of "-", other characters or an overflow are refused.
bool parseUserId(const std::string& text, std::uint64_t& out)
{
    // A leading "+" is skipped, so "+42" gives 42; an empty text, or one that is only "+", leaves
    // nothing to parse and is refused.
    std::size_t pos = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (pos >= text.size())
        return false;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checks for overflow before multiplying. With value 1844674407370955161, digit 6 is
        // refused because (max-6)/10 is 1844674407370955160, while digit 5 passes and gives
        // exactly the maximum.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // out is written only on success, so a refused text leaves the caller's value untouched.
    out = value;
    return true;
}

}  // namespace

void UserData::ResolveData(const std::string& json)
{
    const std::map<std::string, std::string> params = GetParamListFromJson(json);
    auto take = [&params](const char* key, std::string& field) {
        const auto it = params.find(key);
        if (it != params.end())
            field = it->second;
    };

    const auto id = params.find("userId");
    if (id != params.end()) {
        std::uint64_t value = 0;
        // A refused id keeps userId at its earlier value and only logs the text.
        if (parseUserId(id->second, value))
            userId = value;
        else
            LogRegistry::GetLogger("travex")->Error("UserData::ResolveData - error: userId is not a user id: \"" +
                                                    id->second + "\"");
    }
    // Each missing key leaves its field as it was, so a partial reply updates only the fields it
    // names.
    take("login", login);
    take("avatarLink", avatarLink);
    take("firstName", firstName);
    take("lastName", lastName);
    take("sessionHash", sessionHash);
    take("deviceHash", deviceHash);
    take("deviceClass", deviceClass);
    take("deviceType", deviceType);
    take("deviceName", deviceName);
    take("contacts", contacts);
    take("devices", devices);
    take("groups", groups);
    take("currentVersionNr", currentVersionNr);
    take("currentVersionLink", currentVersionLink);
}

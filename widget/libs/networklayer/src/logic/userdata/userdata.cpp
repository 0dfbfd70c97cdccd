/*
 * Turns a user-data reply's JSON text into UserData fields. GetParamListFromJson gives a flat
 * key-to-text map. userId goes through a strict decimal parser, and each other listed key is
 * copied as text.
 */
#include "userdata/userdata.h"

#include "control/controlframe.h"
#include "log/logger.h"
#include "userdata/userdatakeys.h"

#include <limits>
#include <map>

namespace {

// Decimal with an optional leading "+"; a sign of "-", other characters or an overflow are refused.
bool parseUserId(const std::string& text, std::uint64_t& out)
{
    // An empty text, or a lone "+", leaves no digits and is refused; "-5" fails the digit check
    // below.
    std::size_t pos = (!text.empty() && text[0] == '+') ? 1 : 0;
    if (pos >= text.size())
        return false;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value*10+digit never wraps. Example: with value
        // 1844674407370955161, digit 5 gives (max-5)/10 = 1844674407370955161, which is not
        // greater, so 18446744073709551615 is taken; digit 6 gives 1844674407370955160, so ...616
        // is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

void UserData::ResolveData(const std::string& json)
{
    const std::map<std::string, std::string> params = GetParamListFromJson(json);
    // Copies a field only when its key is present, so absent keys keep whatever the object already
    // held.
    auto take = [&params](const std::string& key, std::string& field) {
        const auto it = params.find(key);
        if (it != params.end())
            field = it->second;
    };

    const auto id = params.find(kUdKeyUserId);
    if (id != params.end()) {
        std::uint64_t value = 0;
        // On a refused id, userId keeps its earlier value; only the log line records the problem.
        if (parseUserId(id->second, value))
            userId = value;
        else
            LogRegistry::GetLogger("travex")->Error("UserData::ResolveData - error: userId is not a user id: \"" +
                                                    id->second + "\"");
    }
    take(kUdKeyLogin, login);
    take(kUdKeyAvatarLink, avatarLink);
    take(kUdKeyFirstName, firstName);
    take(kUdKeyLastName, lastName);
    take(kUdKeySessionHash, sessionHash);
    take(kUdKeyDeviceHash, deviceHash);
    take(kUdKeyDeviceClass, deviceClass);
    take(kUdKeyDeviceType, deviceType);
    take(kUdKeyDeviceName, deviceName);
    take(kUdKeyContacts, contacts);
    take(kUdKeyDevices, devices);
    take(kUdKeyGroups, groups);
    take(kUdKeyCurrentVersionNr, currentVersionNr);
    take(kUdKeyCurrentVersionLink, currentVersionLink);
}

#pragma once

#include <cstdint>
#include <string>

// The user record of a log-in, registration or session restore, handed to IUserDataEventHandler.
class UserData
{
public:
    // Fills the fields named by the keys present in the JSON object text; missing keys leave their
    // field as it is. A userId that is not a non-negative decimal number is refused and logged, and
    // the other fields are still taken.
    void ResolveData(const std::string& json);

    std::uint64_t userId = 0;
    std::string login;
    std::string avatarLink;
    std::string firstName;
    std::string lastName;
    std::string sessionHash;
    std::string deviceHash;
    std::string deviceClass;
    std::string deviceType;
    std::string deviceName;
    // JSON array texts, kept as received.
    std::string contacts;
    std::string devices;
    std::string groups;
    // The newest client version and where to get it.
    std::string currentVersionNr;
    std::string currentVersionLink;

    int result = -10;
    std::string message;
};

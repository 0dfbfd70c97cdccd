#pragma once

#include <string>

// JSON member names of the user-data service's replies and requests.

// Reply envelope.
inline const std::string kUdKeyData = "data";
inline const std::string kUdKeyErrorCode = "errorCode";  // a number sent as text
inline const std::string kUdKeyMessage = "message";

// User record.
inline const std::string kUdKeyUserId = "userId";
inline const std::string kUdKeyLogin = "login";
inline const std::string kUdKeyFirstName = "firstName";
inline const std::string kUdKeyLastName = "lastName";
inline const std::string kUdKeyAvatarLink = "avatarLink";
inline const std::string kUdKeySessionHash = "sessionHash";
inline const std::string kUdKeyDeviceHash = "deviceHash";
inline const std::string kUdKeyDeviceClass = "deviceClass";
inline const std::string kUdKeyDeviceType = "deviceType";
inline const std::string kUdKeyDeviceName = "deviceName";
inline const std::string kUdKeyDevices = "devices";
inline const std::string kUdKeyContacts = "contacts";
inline const std::string kUdKeyGroups = "groups";
inline const std::string kUdKeyCurrentVersionNr = "currentVersionNr";
inline const std::string kUdKeyCurrentVersionLink = "currentVersionLink";

// Password hashing parameters, fetched before log-in and registration.
inline const std::string kUdKeySalt = "salt";
inline const std::string kUdKeyIterations = "iterations";

// Where users are sent when a request could not be carried out; a deployment sets its own address.
inline const std::string kSupportContactAddress = "support@travex.example";
// Reported with result code -10 by every request that could not be carried out.
inline const std::string unexpectedErrorMessage =
    "Unexpected error! Check connection and please try again later or contact with " + kSupportContactAddress;

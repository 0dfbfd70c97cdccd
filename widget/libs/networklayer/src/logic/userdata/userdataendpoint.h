#pragma once

#include <string>

// Where the user-data service is reached. A deployment sets its own host; "udserver.txt" in the
// current folder ("host:port") overrides both for one installation.
constexpr char kDefaultUserDataHost[] = "userdata.travex.example";
constexpr char kDefaultUserDataPort[] = "443";
constexpr char kUserDataOverrideFile[] = "udserver.txt";

struct UserDataEndpoint
{
    std::string host;
    std::string port;
};

// The built-in endpoint, or host and port (trimmed) from the override file when it holds both and
// the port is a number from 1 to 65535. A file that exists but cannot be used is logged as an Error.
UserDataEndpoint ReadUserDataEndpoint(const std::string& overridePath = kUserDataOverrideFile);

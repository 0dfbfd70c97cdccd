/*
 * Works out the user-data service address. It starts from the built-in host and port and uses an
 * override file only when that file opens and holds a "host:port" text with a non-empty host and a
 * decimal port from 1 to 65535. A malformed file is logged as an error and the default kept; an
 * accepted one is logged as a warning.
 */
#include "userdataendpoint.h"

#include "logger.h"

#include <fstream>
#include <vector>

namespace {

std::string trimmed(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    // At least one non-space byte exists here, so both searches succeed; for "  a b " first is 2
    // and last is 4, giving "a b".
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool validPort(const std::string& port)
{
    // Five digits at most means value stays below 100000 and cannot overflow; "0" and "65536" fail
    // only at the range check.
    if (port.empty() || port.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// "host:port" in at most 63 bytes, parts split at ':' with empty parts dropped.
bool readHostPort(const std::string& path, std::string& host, std::string& port)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    // The zeroed 64-byte buffer takes at most 63 bytes, so it always stays NUL-terminated; the
    // text also stops at any NUL in the file.
    char buffer[64] = {};
    file.read(buffer, sizeof buffer - 1);
    const std::string text(buffer);
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        const auto colon = text.find(':', start);
        const auto end = colon == std::string::npos ? text.size() : colon;
        // Empty parts are skipped, so "::host::443" still yields "host" and "443"; parts after the
        // second are ignored.
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() < 2)
        return false;
    host = trimmed(parts[0]);
    port = trimmed(parts[1]);
    return true;
}

}  // namespace

UserDataEndpoint ReadUserDataEndpoint(const std::string& overridePath)
{
    UserDataEndpoint endpoint{kDefaultUserDataHost, kDefaultUserDataPort};
    std::ifstream probe(overridePath);
    if (!probe)
        return endpoint;
    probe.close();

    std::string host;
    std::string port;
    if (!readHostPort(overridePath, host, port) || host.empty() || !validPort(port)) {
        LogRegistry::GetLogger("travex")->Error(" [UserData]: address file " + overridePath +
                                                " is not \"host:port\"; using " + endpoint.host + ":" +
                                                endpoint.port);
        return endpoint;
    }
    endpoint.host = host;
    endpoint.port = port;
    LogRegistry::GetLogger("travex")->Warn(" [UserData]: alternative address file found! address:" + host + ":" +
                                           port);
    return endpoint;
}

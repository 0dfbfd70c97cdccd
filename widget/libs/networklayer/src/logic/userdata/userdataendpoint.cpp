/*
 * Picks the user-data service address. It uses the built-in host and port unless the override file
 * can be read and, after trimming, gives a non-empty host and a port that validPort accepts.
 */
#include "userdata/userdataendpoint.h"

#include "hostportfile.h"
#include "log/logger.h"

namespace {

bool validPort(const std::string& port)
{
    // Five digits at most keeps value below 100000, so it cannot overflow. "08080" passes as 8080,
    // while "0" and "65536" fail the range test.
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

}  // namespace

UserDataEndpoint ReadUserDataEndpoint(const std::string& overridePath)
{
    UserDataEndpoint endpoint{kDefaultUserDataHost, kDefaultUserDataPort};
    std::string host;
    std::string port;
    // A missing file is the normal case; a malformed one is logged by the reader.
    if (!ReadHostPortFile(overridePath, host, port))
        return endpoint;
    host = TrimHostPortText(host);
    port = TrimHostPortText(port);
    // A file with only one usable half is refused whole; host and port are never mixed with the
    // defaults.
    if (host.empty() || !validPort(port)) {
        LogRegistry::GetLogger("travex")->Error(" [UserData]: address file " + overridePath +
                                                " holds no usable host:port; using " + endpoint.host + ":" +
                                                endpoint.port);
        return endpoint;
    }
    endpoint.host = host;
    endpoint.port = port;
    LogRegistry::GetLogger("travex")->Warn(" [UserData]: alternative address file found! address:" + host + ":" +
                                           port);
    return endpoint;
}

/*
 * Tests that ReadUserDataEndpoint uses kDefaultUserDataHost and port 443 when no override file
 * exists, and otherwise reads host and port from that file. Each case rewrites the file in the
 * working folder before reading it, and the file is removed at the end.
 */
#include "userdata/userdataendpoint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

TEST(UserDataEndpoint, OverrideFileInTheCurrentFolderReplacesTheBuiltInEndpoint)
{
    std::remove(kUserDataOverrideFile);
    UserDataEndpoint endpoint = ReadUserDataEndpoint();
    EXPECT_EQ(endpoint.host, kDefaultUserDataHost);
    EXPECT_EQ(endpoint.port, "443");

    // The table shows the parsing rules: whitespace and line endings are trimmed, and text after a
    // second colon is dropped. An empty host or a port of 0, 70000 or a non-number gives the
    // default endpoint.
    struct Case
    {
        std::string content;
        std::string host;
        std::string port;
    } cases[] = {
        {"127.0.0.1:5555", "127.0.0.1", "5555"},
        {" 127.0.0.1 : 5555 \n", "127.0.0.1", "5555"},
        {"ud.local:8443\r\n", "ud.local", "8443"},
        {"ud.local:8443:extra", "ud.local", "8443"},
        {"justahost\n", kDefaultUserDataHost, "443"},
        {":5555", kDefaultUserDataHost, "443"},
        {"ud.local:https", kDefaultUserDataHost, "443"},
        {"ud.local:0", kDefaultUserDataHost, "443"},
        {"ud.local:70000", kDefaultUserDataHost, "443"},
        {"  :8443", kDefaultUserDataHost, "443"},
        {"", kDefaultUserDataHost, "443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Binary mode keeps "\r\n" as written, and trunc clears the previous case's content.
        std::ofstream(kUserDataOverrideFile, std::ios::binary | std::ios::trunc) << c.content;
        endpoint = ReadUserDataEndpoint();
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
    }
    std::remove(kUserDataOverrideFile);

    // Something that is not a file is never opened (a FIFO would block the reader).
    ASSERT_EQ(::mkfifo(kUserDataOverrideFile, 0600), 0);
    endpoint = ReadUserDataEndpoint();
    EXPECT_EQ(endpoint.host, kDefaultUserDataHost);
    std::remove(kUserDataOverrideFile);
}

}  // namespace

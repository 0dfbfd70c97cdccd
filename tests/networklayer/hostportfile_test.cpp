/*
 * These tests check ReadHostPortFile and TrimHostPortText. ReadHostPortFile reads at most the
 * first 63 bytes of a regular file, up to any NUL. It splits that text at colons, drops empty
 * parts, and returns the first two parts as host and port without trimming. When it refuses a
 * file, both outputs are left unchanged. TrimHostPortText removes only the white space at either
 * end.
 */
#include "hostportfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Files go into the test's private working folder.
std::string writeFile(const std::string& name, const std::string& content)
{
    // Each file is truncated, so reusing one name per case replaces the previous case's content.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
    return name;
}

struct ReadCase {
    const char* label;
    std::string content;
    bool ok;
    std::string host;
    std::string port;
};

TEST(ReadHostPortFile, ReadsTheTextLiterally)
{
    // This is 5 + 58 + 37 = 100 bytes. The first 63 are "host:" and the 58 ones, so the port is
    // the ones and none of the twos.
    const std::string longFile = "host:" + std::string(58, '1') + std::string(37, '2');
    ASSERT_EQ(100u, longFile.size());
    const ReadCase cases[] = {
        {"host and port", "cc.example.com:7676", true, "cc.example.com", "7676"},
        {"line end stays in the port", "cc.example.com:7676\n", true, "cc.example.com", "7676\n"},
        {"CRLF stays in the port", "127.0.0.1:7676\r\n", true, "127.0.0.1", "7676\r\n"},
        {"blanks are not trimmed", " host : 80 ", true, " host ", " 80 "},
        {"three parts give the first two", "a:b:c", true, "a", "b"},
        {"empty parts are dropped", ":host::port:", true, "host", "port"},
        {"two leading colons leave one part", "::7676", false, "", ""},
        {"no colon", "hostonly", false, "", ""},
        {"no port", "host:", false, "", ""},
        {"empty file", "", false, "", ""},
        {"text ends at the first NUL", std::string("host\0:80", 8), false, "", ""},
        {"only the first 63 bytes count", longFile, true, "host", std::string(58, '1')},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case writes to the same ccserver.txt.
        const std::string path = writeFile("ccserver.txt", c.content);
        std::string host = "unchanged";
        std::string port = "unchanged";
        EXPECT_EQ(c.ok, ReadHostPortFile(path, host, port));
        // On failure the "unchanged" sentinels must still be there, which shows that no output is
        // written partly.
        EXPECT_EQ(c.ok ? c.host : "unchanged", host);
        EXPECT_EQ(c.ok ? c.port : "unchanged", port);
    }
}

TEST(ReadHostPortFile, RefusesWhatIsNotARegularFile)
{
    // mkdir and mkfifo fail if the path already exists, so a fresh working folder is needed.
    ASSERT_EQ(0, ::mkdir("folder.txt", 0700));
    ASSERT_EQ(0, ::mkfifo("fifo.txt", 0600));  // would block a plain open for good
    for (const char* path : {"missing.txt", "folder.txt", "fifo.txt"}) {
        SCOPED_TRACE(path);
        std::string host = "unchanged";
        std::string port = "unchanged";
        EXPECT_FALSE(ReadHostPortFile(path, host, port));
        EXPECT_EQ("unchanged", host);
        EXPECT_EQ("unchanged", port);
    }
}

TEST(TrimHostPortText, DropsSurroundingWhiteSpaceOnly)
{
    // Inner blanks stay, as in "a b". Input made only of white space, or empty input, trims to the
    // empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"7676\n", "7676"},     {"7676\r\n", "7676"}, {" \thost \n", "host"},
        {"a b", "a b"},         {" \r\n\t", ""},      {"", ""},
        {"host", "host"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, TrimHostPortText(c.first)) << "input [" << c.first << "]";
}

}  // namespace

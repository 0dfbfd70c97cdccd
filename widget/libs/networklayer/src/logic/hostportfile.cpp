/*
 * Reads a host and a port from a small override file, and trims text separately because the reader
 * keeps white space. ReadHostPortFile checks the path, reads one bounded block and splits it at
 * colons.
 */
#include "hostportfile.h"

#include "log/logger.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

// The last byte is always overwritten with a NUL, so at most 63 bytes of the file count.
constexpr std::size_t kBufferSize = 64;

std::vector<std::string> SplitSkippingEmpty(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        // Empty pieces from leading or doubled separators are dropped: "::80" yields only "80" and
        // then fails the two-part check.
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        // With "a:b" the second pass finds npos, takes "b" and sets start to 4, past the size 3,
        // which ends the loop.
        start = end + 1;
    }
    return parts;
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool ReadHostPortFile(const std::string& path, std::string& host, std::string& port)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    // A FIFO or device in place of the file would block the reader (the control channel start) for good.
    if (!std::filesystem::is_regular_file(path, ec)) {
        LogRegistry::GetLogger("netlayer")->Error("Host:port file is not a regular file: " + path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LogRegistry::GetLogger("netlayer")->Error("Host:port file cannot be opened: " + path);
        return false;
    }
    char buffer[kBufferSize] = {};
    in.read(buffer, kBufferSize);
    in.close();
    // read adds no terminator when the file fills the buffer, so one is forced. strlen then stops
    // at the first NUL in the file, cutting the text there.
    buffer[kBufferSize - 1] = '\0';
    const std::string text(buffer, std::strlen(buffer));

    // Parts after the second are ignored: "h:1:x" gives host "h" and port "1".
    const std::vector<std::string> parts = SplitSkippingEmpty(text, ':');
    if (parts.size() < 2) {
        LogRegistry::GetLogger("netlayer")->Error("Host:port file holds no host:port text: " + path);
        return false;
    }
    host = parts[0];
    port = parts[1];
    return true;
}

std::string TrimHostPortText(const std::string& text)
{
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
        ++begin;
    // The loops stop where they meet, so an all-blank text yields an empty string.
    while (end > begin && IsWhiteSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

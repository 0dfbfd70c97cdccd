#include "control/controlframe.h"

#include "jsonlimits.h"

#include "cryptohelpers.h"
#include "log/logger.h"

#include <openssl/rand.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

constexpr size_t kIdOffset = 3;
constexpr size_t kIdLength = 10;
constexpr size_t kCommandOffset = 13;
constexpr size_t kCommandLength = 16;
constexpr size_t kSessionOffset = 29;
constexpr size_t kSessionLength = 32;
// The header as it stands in a body (everything after the mode byte).
constexpr size_t kBodyHeaderSize = kFrameHeaderSize - 1;

// The left brace stands twice on purpose: ids and keys have always been drawn from exactly this list.
constexpr char kAlphabet[] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "1234567890"
    "!@#$%^&*()`~-_=+[{]{\\|;:'\",<.>/? ";
constexpr unsigned kAlphabetSize = sizeof(kAlphabet) - 1;
static_assert(kAlphabetSize == 95, "the random alphabet has 95 characters");
// Bytes at or above this would favour the first characters; they are drawn again.
constexpr unsigned kRandomLimit = 256 - 256 % kAlphabetSize;

void CopyField(std::vector<unsigned char>& wire, size_t offset, const std::string& text, size_t length)
{
    std::memcpy(wire.data() + offset, text.data(), std::min(text.size(), length));
}

// A NUL inside the field ends its text; the array is NUL-filled after it.
template <size_t N>
void ReadField(char (&field)[N], const unsigned char* body, size_t length)
{
    static_assert(N > 0, "field needs room for its NUL");
    const size_t count = std::min(length, N - 1);
    size_t used = 0;
    while (used < count && body[used] != 0)
    {
        ++used;
    }
    std::memset(field, 0, N);
    std::memcpy(field, body, used);
}

// errorCode as the service sends it; callers read the 16 bits as signed. Values beyond that range are pinned
// to its ends instead of wrapping, so a failure code never comes out as 0 (success) or changes sign.
uint16_t ErrorCodeFromText(const std::string& text)
{
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    value = std::max<long long>(value, std::numeric_limits<int16_t>::min());
    value = std::min<long long>(value, std::numeric_limits<int16_t>::max());
    return static_cast<uint16_t>(static_cast<int16_t>(value));
}

}  // namespace

ControlFrame::ControlFrame() = default;

unsigned int ControlFrame::encode(const std::string& id, const std::string& command, std::string session,
                                  std::vector<unsigned char> payload, std::vector<unsigned char> /*key*/)
{
    if (payload.size() > kMaxFramePayload)
    {
        // Cutting would hand the server a corrupt message; the caller must split or refuse it.
        wire.clear();
        LogRegistry::GetLogger("netlayer")->Error("ControlFrame::encode - failed: payload of " +
                                                  std::to_string(payload.size()) + " bytes for command \"" +
                                                  command.substr(0, kCommandLength) + "\" exceeds " +
                                                  std::to_string(kMaxFramePayload) + " bytes");
        return 0;
    }

    std::vector<unsigned char> frame(kFrameHeaderSize + payload.size(), 0);
    frame[0] = 0;  // outgoing frames are always plain
    frame[1] = static_cast<unsigned char>(type & 0xff);
    frame[2] = static_cast<unsigned char>(type >> 8);
    CopyField(frame, kIdOffset, id, kIdLength);
    CopyField(frame, kCommandOffset, command, kCommandLength);
    CopyField(frame, kSessionOffset, session, kSessionLength);
    if (!payload.empty())
    {
        std::memcpy(frame.data() + kFrameHeaderSize, payload.data(), payload.size());
    }
    wire = std::move(frame);
    return static_cast<unsigned int>(wire.size());
}

void ControlFrame::decode(const unsigned char* data, unsigned int size, std::vector<unsigned char> key)
{
    if (data == nullptr || size < kFrameHeaderSize)
    {
        return;
    }
    const unsigned char receivedMode = data[0];
    const unsigned char* body = nullptr;
    size_t bodyLength = 0;
    std::vector<unsigned char> plain;

    switch (receivedMode)
    {
    case 0:
        body = data + 1;
        bodyLength = size - 1;
        break;
    case 1:
    {
        EVP_PKEY* publicKey = LoadCertificateKey(std::string(), true);
        if (publicKey == nullptr)
        {
            return;
        }
        const int blockLength = EVP_PKEY_get_size(publicKey);
        // The one encrypted block must be there whole; a short frame is never read past its end.
        const int result = (blockLength > 0 && size - 1 >= static_cast<unsigned int>(blockLength))
                               ? RsaPublicDecrypt(plain, data + 1, publicKey)
                               : -1;
        EVP_PKEY_free(publicKey);
        if (result < 0)
        {
            return;
        }
        body = plain.data();
        bodyLength = static_cast<size_t>(result);
        break;
    }
    case 2:
    {
        // Padding adds at most one block; anything longer cannot hold an allowed payload.
        if (size - 1 > kBodyHeaderSize + kMaxFramePayload + 16)
        {
            return;
        }
        const int result = AesDecrypt(plain, key, data + 1, static_cast<int>(size - 1));
        if (result < 0)
        {
            return;
        }
        body = plain.data();
        bodyLength = static_cast<size_t>(result);
        break;
    }
    default:
        // No server sends other modes; the frame carries nothing we could read.
        return;
    }

    if (bodyLength < kBodyHeaderSize || bodyLength - kBodyHeaderSize > kMaxFramePayload)
    {
        return;
    }

    type = static_cast<uint16_t>(body[0] | (body[1] << 8));
    ReadField(id, body + kIdOffset - 1, kIdLength);
    ReadField(command, body + kCommandOffset - 1, kCommandLength);
    ReadField(session, body + kSessionOffset - 1, kSessionLength);
    payload.assign(body + kBodyHeaderSize, body + bodyLength);
    mode = receivedMode;
}

unsigned int WriteField(unsigned char* out, const void* bytes, uint16_t length)
{
    if (out == nullptr || (bytes == nullptr && length > 0))
    {
        return 0;
    }
    out[0] = static_cast<unsigned char>(length & 0xff);
    out[1] = static_cast<unsigned char>(length >> 8);
    if (length > 0)
    {
        std::memcpy(out + 2, bytes, length);
    }
    return static_cast<unsigned int>(length) + 2;
}

std::map<std::string, std::string> GetParamListFromJson(std::string json)
{
    std::map<std::string, std::string> params;
    try
    {
        if (!JsonNestingWithin(json))
        {
            throw boost::property_tree::json_parser::json_parser_error(
                "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels", std::string(), 0);
        }
        std::istringstream stream(json);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(stream, tree);
        for (const auto& member : tree)
        {
            // Objects and arrays have children; only plain values carry text.
            params[member.first] = member.second.empty() ? member.second.data() : std::string();
        }
    }
    catch (const boost::property_tree::ptree_error& e)
    {
        static const char header[] = "\nboost::property_tree::ptree_error &e:\n";
        const std::string what = e.what();
        LogRegistry::WriteDump("GetParamListFromJson-Exception", header, sizeof(header) - 1, true);
        LogRegistry::WriteDump("GetParamListFromJson-Exception", what.data(),
                               static_cast<unsigned int>(what.size()), true);
    }
    return params;
}

ClientJResponse ParseClientJResponse(const std::vector<unsigned char>& reply)
{
    ClientJResponse response;
    const std::map<std::string, std::string> params = GetParamListFromJson(std::string(reply.begin(), reply.end()));
    auto found = params.find("errorCode");
    if (found != params.end())
    {
        response.errorCode = ErrorCodeFromText(found->second);
    }
    found = params.find("message");
    if (found != params.end())
    {
        response.message = found->second;
    }
    found = params.find("data");
    if (found != params.end())
    {
        response.data = found->second;
    }
    return response;
}

void RandomChars(char* out, int count, bool terminate)
{
    if (out == nullptr)
    {
        return;
    }
    const int wanted = std::max(count, 0);
    unsigned char pool[64];
    size_t available = 0;
    int produced = 0;
    while (produced < wanted)
    {
        if (available == 0)
        {
            if (RAND_bytes(pool, sizeof(pool)) != 1)
            {
                // Ids and connection keys must not come from a predictable source.
                throw std::runtime_error("RandomChars: no random source available");
            }
            available = sizeof(pool);
        }
        const unsigned draw = pool[--available];
        if (draw < kRandomLimit)
        {
            out[produced++] = kAlphabet[draw % kAlphabetSize];
        }
    }
    if (terminate)
    {
        out[wanted] = '\0';
    }
}

std::string RandomString(int length)
{
    if (length <= 0)
    {
        return std::string();
    }
    std::string text(static_cast<size_t>(length), '\0');
    RandomChars(&text[0], length, false);
    return text;
}

std::string RandomId(int length)
{
    if (length < 3)
    {
        throw std::out_of_range("invalid string position");
    }
    return "SP" + RandomString(length - 2);
}

std::string PathTail(const std::string& path, const int& count)
{
    if (path.size() < 2 || count < 1)
    {
        return path;
    }
    int found = 0;
    size_t cut = std::string::npos;
    for (size_t i = path.size() - 1; i-- > 0;)
    {
        if (path[i] == '/')
        {
            cut = i;
            if (++found == count)
            {
                break;
            }
        }
    }
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

/*
 * Checks the control-frame codec and the helpers declared with it against fixed byte layouts and
 * reference files. A plain (mode 0) frame is laid out as follows: a mode byte, a two-byte
 * little-endian type, a 10-byte id, a 16-byte command and a 32-byte session, each cut or
 * zero-padded, then the payload. An empty payload therefore gives 61 bytes, and the body that
 * FrameSigner wraps is the same without the mode byte, 60 bytes plus payload. Decode tests start
 * from a frame already filled by Filled() and check either the new fields or, for rejected input,
 * that ExpectFilled still holds. Further tests cover the reply-envelope and parameter-list JSON
 * parsing, WriteField, PathTail and the random id and string makers.
 */
#include "control/controlframe.h"
#include "cryptohelpers.h"
#include "framesigner.h"
#include "log/logger.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Loads a file from the test data frames folder as raw bytes, one byte per character read.
Bytes Data(const std::string& name)
{
    const std::string text = testenv::readFile(testenv::dataPath("frames/" + name));
    return Bytes(text.begin(), text.end());
}

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Zeros(size_t count)
{
    return Bytes(count, 0);
}

// Joins the parts in order into one vector, so expected frames can be spelled out field by field.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
    {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The mode 2 reference frame and the KDF file were made from these exact 12 bytes. The same text
// with one letter's case changed is the "another connection key" bad case.
const Bytes kConnectionKey = ToBytes("k3Y!x9#Qz@2w");

// Log and dump files of this process go to its private temporary folder.
class ControlFrameTest : public ::testing::Test
{
protected:
    // Runs once before the suite, so log files build up across tests and checks search them with
    // find rather than comparing whole files.
    static void SetUpTestSuite() { testenv::useLogDir(); }

    // Returns the text of the named log file in the process's log folder.
    static std::string LogFile(const std::string& name) { return testenv::logFile(name); }

    // A frame already holding decoded fields, to show that ignored input leaves them alone.
    static ControlFrame Filled()
    {
        ControlFrame frame;
        // The id fills its 10-byte field exactly, and type 77 differs from the default of 2, so a
        // decode that reset either field would fail ExpectFilled.
        const Bytes wire = FrameSigner::PlainFrame(FrameSigner::Body("hello", "sess", {9, 8, 7}, "ID12345678", 77));
        frame.decode(wire.data(), static_cast<unsigned int>(wire.size()), {});
        return frame;
    }

    static void ExpectFilled(const ControlFrame& frame)
    {
        EXPECT_EQ(frame.type, 77);
        // Mode 0 because Filled() decodes a plain frame.
        EXPECT_EQ(frame.mode, 0);
        EXPECT_STREQ(frame.id, "ID12345678");
        EXPECT_STREQ(frame.command, "hello");
        EXPECT_STREQ(frame.session, "sess");
        EXPECT_EQ(frame.payload, Bytes({9, 8, 7}));
    }
};

TEST_F(ControlFrameTest, EncodesPingFrameByteForByte)
{
    ControlFrame frame;
    // A fresh frame defaults to type 2, which appears in the header as 0x02, 0x00.
    EXPECT_EQ(frame.type, 2);
    // Empty payload gives 3 + 10 + 16 + 32 = 61 bytes. A key is passed, yet the frame is still
    // written with mode byte 0x00.
    ASSERT_EQ(frame.encode("Ab3$xY9!qZ", "ping", "", {}, kConnectionKey), 61u);

    // "ping" is padded with 12 zeros to fill 16 bytes, and the empty session becomes 32 zeros.
    const Bytes expected = Concat({{0x00, 0x02, 0x00}, ToBytes("Ab3$xY9!qZ"), ToBytes("ping"), Zeros(12), Zeros(32)});
    EXPECT_EQ(frame.wire, expected);
}

TEST_F(ControlFrameTest, EncodeCutsFixedFieldsAndPadsShortOnes)
{
    ControlFrame frame;
    const std::string command20 = "ABCDEFGHIJKLMNOPQRST";
    const std::string session40 = "0123456789012345678901234567890123456789";
    // 3 + 10 + 16 + 32 + 3 = 64: "abc" gets 7 zeros, the 20-character command is cut to 16 and the
    // 40-character session to 32.
    ASSERT_EQ(frame.encode("abc", command20, session40, {1, 2, 3}, {}), 64u);

    const Bytes expected = Concat({{0x00, 0x02, 0x00}, ToBytes("abc"), Zeros(7), ToBytes(command20.substr(0, 16)),
                                   ToBytes(session40.substr(0, 32)), {1, 2, 3}});
    EXPECT_EQ(frame.wire, expected);

    // An id longer than its field does not spill into the command.
    ASSERT_EQ(frame.encode("0123456789XYZ", "c", "", {}, {}), 61u);
    // Bytes 3 to 13 hold the 10 id bytes "0123456789" and then the first command byte, so "XYZ" is
    // dropped.
    EXPECT_EQ(Bytes(frame.wire.begin() + 3, frame.wire.begin() + 14), ToBytes("0123456789c"));
}

TEST_F(ControlFrameTest, EncodeMatchesOpensslMadeFrame)
{
    // mode0.bin was written by make_frames.sh; its type is 0x0102 to show the byte order.
    const Bytes reference = Data("mode0.bin");
    // 72 is the 61 header bytes plus an 11-byte payload, which is copied back out from offset 61
    // to feed encode.
    ASSERT_EQ(reference.size(), 72u);
    ControlFrame frame;
    frame.type = 0x0102;
    const Bytes payload(reference.begin() + 61, reference.end());
    ASSERT_EQ(frame.encode("Ab3$xY9!qZ", "pong", "sess-0123456789abcdef", payload, {}), reference.size());
    EXPECT_EQ(frame.wire, reference);
}

TEST_F(ControlFrameTest, EncodeRefusesOversizedPayloadInsteadOfCuttingIt)
{
    ControlFrame frame;
    // The payload is exactly at the limit, with a distinct last byte so that a shortened copy
    // would show.
    Bytes payload(kMaxFramePayload, 0x5a);
    payload.back() = 0xa5;
    ASSERT_EQ(frame.encode("id", "setindex", "s", payload, {}), kMaxFramePayload + 61);
    // 2097213 − 61 shows the payload limit is 2097152 bytes.
    EXPECT_EQ(frame.wire.size(), 2097213u);
    EXPECT_EQ(frame.wire.back(), 0xa5);

    payload.push_back(0x11);
    // One byte over the limit: encode returns 0, leaves wire empty and logs a failure.
    EXPECT_EQ(frame.encode("id", "setindex", "s", payload, {}), 0u);
    EXPECT_TRUE(frame.wire.empty());
    EXPECT_NE(LogFile("netlayer").find("ControlFrame::encode - failed"), std::string::npos);
}

// One reference frame, the plain body it was made from, the key to decode it with, and the fields
// decoding must produce.
struct VectorCase
{
    const char* frameFile;
    const char* bodyFile;
    Bytes key;
    uint8_t mode;
    uint16_t type;
    const char* id;
    const char* command;
    const char* session;
    // Bytes after the 60-byte fixed body part, used to check the body file's size.
    size_t payloadSize;
};

TEST_F(ControlFrameTest, DecodesOpensslMadeFramesOfAllModes)
{
    const std::vector<VectorCase> cases = {
        {"mode0.bin", "body0.bin", {}, 0, 0x0102, "Ab3$xY9!qZ", "pong", "sess-0123456789abcdef", 11},
        {"mode1.bin", "body1.bin", {}, 1, 2, "K9m#Qw2&rT", "link", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", 185},
        {"mode2.bin", "body2.bin", kConnectionKey, 2, 2, "Zz0(=)+[{]", "getindex", "session-of-the-control-channel",
         338},
    };
    for (const VectorCase& c : cases)
    {
        SCOPED_TRACE(c.frameFile);
        const Bytes wire = Data(c.frameFile);
        const Bytes body = Data(c.bodyFile);
        ASSERT_FALSE(wire.empty());
        // For mode 0 this is 60 + 11 = 71, one byte less than the 72-byte frame, which adds the
        // mode byte.
        ASSERT_EQ(body.size(), 60 + c.payloadSize);

        // Starting from a filled frame shows that decoding overwrites every field rather than only
        // empty ones.
        ControlFrame frame = Filled();
        frame.decode(wire.data(), static_cast<unsigned int>(wire.size()), c.key);
        EXPECT_EQ(frame.mode, c.mode);
        EXPECT_EQ(frame.type, c.type);
        EXPECT_STREQ(frame.id, c.id);
        EXPECT_STREQ(frame.command, c.command);
        EXPECT_STREQ(frame.session, c.session);
        EXPECT_EQ(frame.payload, Bytes(body.begin() + 60, body.end()));
    }
}

TEST_F(ControlFrameTest, SignerReproducesOpensslMadeFrames)
{
    FrameSigner signer;
    ASSERT_TRUE(signer.valid());
    // 245 is the largest body RsaFrame wraps; the 246-byte body below yields an empty frame.
    EXPECT_EQ(signer.maxRsaBody(), 245u);
    // PlainFrame and AesFrame are static, while RsaFrame needs the signer instance checked with
    // valid() above.
    EXPECT_EQ(FrameSigner::PlainFrame(Data("body0.bin")), Data("mode0.bin"));
    EXPECT_EQ(signer.RsaFrame(Data("body1.bin")), Data("mode1.bin"));
    EXPECT_EQ(FrameSigner::AesFrame(Data("body2.bin"), kConnectionKey), Data("mode2.bin"));
    EXPECT_TRUE(signer.RsaFrame(Zeros(246)).empty());

    // Type 0x0304 is stored little-endian as 0x04, 0x03. The 12-character id is cut to 10,
    // "connect" gets 9 zero bytes and "session" gets 25.
    const Bytes body = FrameSigner::Body("connect", "session", {1, 0, 2}, "0123456789AB", 0x0304);
    EXPECT_EQ(body, Concat({{0x04, 0x03}, ToBytes("0123456789"), ToBytes("connect"), Zeros(9), ToBytes("session"),
                            Zeros(25), {1, 0, 2}}));
}

TEST_F(ControlFrameTest, FrameKeyDerivationMatchesOpensslKdf)
{
    const std::string hex = testenv::readFile(testenv::dataPath("frames/mode2_kdf.hex"));
    // 48 derived bytes are compared with a 96-character file, so HashPassword writes two hex
    // characters per byte into out.
    ASSERT_EQ(hex.size(), 96u);
    std::string out(96, '\0');
    // A return of 1 means success. The inputs are the connection key behind the mode 2 reference
    // frame plus kFrameKeySalt and kFrameKeyIterations.
    ASSERT_EQ(HashPassword(reinterpret_cast<const char*>(kConnectionKey.data()), 12,
                           reinterpret_cast<const unsigned char*>(kFrameKeySalt), kFrameKeySaltLength,
                           kFrameKeyIterations, 48, reinterpret_cast<unsigned char*>(&out[0]), false),
              1);
    EXPECT_EQ(out, hex);
}

TEST_F(ControlFrameTest, SmallestFrameDecodesToEmptyPayloadAndNulEndsFields)
{
    ControlFrame frame = Filled();
    // id "abc" NUL "defghi": the text ends at the NUL.
    Bytes wire = Concat({{0x00, 0x05, 0x00}, ToBytes("abc"), {0}, ToBytes("defghi"), ToBytes("0123456789abcdefXY"),
                         Zeros(30)});
    ASSERT_EQ(wire.size(), 61u);
    frame.decode(wire.data(), 61, {});
    EXPECT_EQ(frame.type, 5);
    EXPECT_STREQ(frame.id, "abc");
    // A command filling all 16 bytes with no NUL still reads as exactly those 16 characters.
    EXPECT_STREQ(frame.command, "0123456789abcdef");
    // The two bytes after the command belong to the session field.
    EXPECT_STREQ(frame.session, "XY");
    // 61 bytes is the smallest frame accepted and gives an empty payload; the 60-byte case below
    // is rejected.
    EXPECT_TRUE(frame.payload.empty());
}

TEST_F(ControlFrameTest, IgnoresShortUndecryptableAndUnknownFrames)
{
    FrameSigner signer;
    ASSERT_TRUE(signer.valid());
    const Bytes mode0 = Data("mode0.bin");
    const Bytes mode1 = Data("mode1.bin");
    const Bytes mode2 = Data("mode2.bin");

    Bytes flippedRsa = mode1;
    // Flipping one bit inside the RSA block must make the whole frame undecodable.
    flippedRsa[100] ^= 0x40;
    Bytes unknownMode = mode0;
    // The first byte is the mode, and 3 lies outside the three modes tested above.
    unknownMode[0] = 3;
    // The body carries one byte more than the payload limit and is wrapped as a plain frame, so
    // only the size check can reject it.
    Bytes oversized = FrameSigner::PlainFrame(FrameSigner::Body("big", "", Zeros(kMaxFramePayload + 1)));

    struct BadFrame
    {
        const char* name;
        Bytes wire;
        Bytes key;
    };
    // Every case must leave the Filled() state untouched. Cutting 5 bytes leaves a partial 16-byte
    // AES block, and cutting 16 drops the last whole block.
    const std::vector<BadFrame> cases = {
        {"empty", {}, {}},
        {"mode 0 of 60 bytes", Bytes(mode0.begin(), mode0.begin() + 60), {}},
        {"mode 1 one byte short of its block", Bytes(mode1.begin(), mode1.end() - 1), {}},
        {"mode 1 block altered", flippedRsa, {}},
        {"mode 1 body under 60 bytes", signer.RsaFrame(Zeros(59)), {}},
        {"mode 2 with another connection key", mode2, ToBytes("k3Y!x9#Qz@2W")},
        {"mode 2 without a key", mode2, {}},
        {"mode 2 cut inside a block", Bytes(mode2.begin(), mode2.end() - 5), kConnectionKey},
        {"mode 2 last block missing", Bytes(mode2.begin(), mode2.end() - 16), kConnectionKey},
        {"mode 2 body under 60 bytes", FrameSigner::AesFrame(Zeros(59), kConnectionKey), kConnectionKey},
        {"mode 3", unknownMode, {}},
        {"payload over the limit", oversized, {}},
    };
    for (const BadFrame& c : cases)
    {
        SCOPED_TRACE(c.name);
        ControlFrame frame = Filled();
        frame.decode(c.wire.data(), static_cast<unsigned int>(c.wire.size()), c.key);
        ExpectFilled(frame);
    }

    ControlFrame frame = Filled();
    // A null pointer with a nonzero length is ignored in the same way.
    frame.decode(nullptr, 100, {});
    ExpectFilled(frame);
}

TEST_F(ControlFrameTest, Mode1FramesFollowTheFrameCertificate)
{
    const Bytes mode1 = Data("mode1.bin");
    // A PEM block whose content does not parse makes mode 1 frames undecodable.
    SetFrameCertificatePem("-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n");
    ControlFrame frame = Filled();
    frame.decode(mode1.data(), static_cast<unsigned int>(mode1.size()), {});
    ExpectFilled(frame);

    // With the test certificate, the same mode 1 frame decodes.
    SetFrameCertificatePem(testenv::readFile(testenv::dataPath("test_cert.pem")));
    frame.decode(mode1.data(), static_cast<unsigned int>(mode1.size()), {});
    EXPECT_STREQ(frame.command, "link");

    // After the PEM is cleared, a new frame still decodes mode 1.
    SetFrameCertificatePem("");
    ControlFrame embedded;
    embedded.decode(mode1.data(), static_cast<unsigned int>(mode1.size()), {});
    EXPECT_STREQ(embedded.command, "link");
}

TEST_F(ControlFrameTest, WriteFieldWritesLittleEndianLengthThenBytes)
{
    unsigned char out[300];
    // The 0xee fill marks bytes that WriteField must leave alone.
    std::memset(out, 0xee, sizeof(out));
    // Length 0x05, 0x00 then the 5 bytes gives 2 + 5 = 7 returned, and out[7] keeps 0xee.
    EXPECT_EQ(WriteField(out, "hello", 5), 7u);
    EXPECT_EQ(Bytes(out, out + 8), Bytes({0x05, 0x00, 'h', 'e', 'l', 'l', 'o', 0xee}));

    const uint16_t port = 4580;
    EXPECT_EQ(WriteField(out, &port, 2), 4u);
    // 4580 is 0x11e4; after the length 2, its bytes are copied in host order, e4 11 on a
    // little-endian host.
    EXPECT_EQ(Bytes(out, out + 4), Bytes({0x02, 0x00, 0xe4, 0x11}));

    const Bytes long258(258, 0x33);
    EXPECT_EQ(WriteField(out, long258.data(), 258), 260u);
    // 258 is 0x0102, so the length bytes are 0x02 then 0x01, and the data runs to out[259].
    EXPECT_EQ(out[0], 0x02);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[259], 0x33);

    // An empty field writes only two zero length bytes, and out[2] keeps the 0x33 left by the
    // previous call.
    EXPECT_EQ(WriteField(out, nullptr, 0), 2u);
    EXPECT_EQ(Bytes(out, out + 3), Bytes({0x00, 0x00, 0x33}));
}

TEST_F(ControlFrameTest, ParsesReplyEnvelopes)
{
    struct Case
    {
        const char* reply;
        int16_t errorCode;
        const char* message;
        const char* data;
    };
    // errorCode may be a number or a string, and "-10abc" gives its leading -10. A missing or
    // non-numeric code gives 0, and data is kept only when it is a string: objects and arrays give
    // "".
    const std::vector<Case> cases = {
        {R"({"errorCode":"0","message":"","data":"{\"userId\":\"12\"}"})", 0, "", R"({"userId":"12"})"},
        {R"({"errorCode":7,"message":"seven"})", 7, "seven", ""},
        {R"({"errorCode":"-401","message":"no device","data":""})", -401, "no device", ""},
        {R"({"errorCode":"-10abc"})", -10, "", ""},
        {R"({"message":"no code","data":{"nested":"object"}})", 0, "no code", ""},
        {R"({"errorCode":"oops","data":["a","b"]})", 0, "", ""},
        // Out of 16-bit range: pinned, never wrapped into 0 or a code of the other sign.
        {R"({"errorCode":"-65536"})", -32768, "", ""},
        {R"({"errorCode":"65536"})", 32767, "", ""},
        {R"({"errorCode":"99999999999999999999999"})", 32767, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reply);
        const std::string text = c.reply;
        const ClientJResponse response = ParseClientJResponse(Bytes(text.begin(), text.end()));
        EXPECT_EQ(static_cast<int16_t>(response.errorCode), c.errorCode);
        EXPECT_EQ(response.message, c.message);
        EXPECT_EQ(response.data, c.data);
    }
}

TEST_F(ControlFrameTest, NonJsonReplyIsAnEmptyEnvelopeWithDumpRecords)
{
    // The dump file is the process's own, shared by every test of it: count what this test adds.
    const std::string header = "\nboost::property_tree::ptree_error &e:\n";
    const auto records = [&header] {
        const std::string dump = LogFile("GetParamListFromJson-Exception");
        size_t count = 0;
        // Each failed parse adds one record starting with this header, and searching again from at
        // + 1 counts each record once.
        for (size_t at = dump.find(header); at != std::string::npos; at = dump.find(header, at + 1))
            ++count;
        return count;
    };
    const size_t before = records();
    // The second text is JSON left unclosed, which also fails to parse.
    for (const std::string& text : {std::string("<html>502 Bad Gateway</html>"), std::string("{\"errorCode\":\"5\"")})
    {
        SCOPED_TRACE(text);
        const ClientJResponse response = ParseClientJResponse(Bytes(text.begin(), text.end()));
        EXPECT_EQ(response.errorCode, 0);
        EXPECT_EQ(response.message, "");
        EXPECT_EQ(response.data, "");
    }
    EXPECT_TRUE(GetParamListFromJson("garbage").empty());

    // Three records: two failed reply parses and one failed parameter list.
    EXPECT_EQ(records() - before, 3u);
    // The parser's own text follows each header record.
    EXPECT_NE(LogFile("GetParamListFromJson-Exception").find("<unspecified file>"), std::string::npos);
}

TEST_F(ControlFrameTest, ParamListTakesTopLevelTexts)
{
    // Numbers and booleans come back as their text, while nested objects and arrays come back as
    // empty strings.
    const auto params =
        GetParamListFromJson(R"({"salt":"abc","iterations":1000,"flag":true,"obj":{"a":"1"},"list":[1]})");
    const std::map<std::string, std::string> expected = {
        {"salt", "abc"}, {"iterations", "1000"}, {"flag", "true"}, {"obj", ""}, {"list", ""}};
    EXPECT_EQ(params, expected);
}

TEST_F(ControlFrameTest, PathTailTable)
{
    struct Case
    {
        const char* path;
        int count;
        const char* tail;
    };
    // The result is the text after the count-th slash counted back from before the last character,
    // so "a/b/c/" keeps "c/". With fewer slashes it is the text after the first one, and with no
    // slash or a count of 0 it is the whole path.
    const std::vector<Case> cases = {
        {"a/b/c", 1, "c"},      {"a/b/c", 2, "b/c"},   {"a/b/c", 3, "b/c"},   {"a/b/c", 9, "b/c"},
        {"abc", 1, "abc"},      {"", 1, ""},           {"a/b/c/", 1, "c/"},   {"/a/b", 2, "a/b"},
        {"/a/b", 5, "a/b"},     {"/", 1, "/"},         {"a//b", 2, "/b"},     {"a/b/c", 0, "a/b/c"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.count));
        EXPECT_EQ(PathTail(c.path, c.count), c.tail);
    }
}

const std::string kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!@#$%^&*()`~-_=+[{]{\\|;:'\",<.>/? ";

TEST_F(ControlFrameTest, RandomIdsAndStrings)
{
    // "SP" followed by 6 characters drawn from kAlphabet.
    const std::string id = RandomId(8);
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.substr(0, 2), "SP");
    EXPECT_EQ(id.find_first_not_of(kAlphabet), std::string::npos);
    EXPECT_EQ(RandomId(3).size(), 3u);
    // Lengths of 2 or less throw std::out_of_range with this exact text; 3 is the shortest
    // accepted.
    for (int length : {2, 0, -4})
    {
        SCOPED_TRACE(length);
        try
        {
            RandomId(length);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_STREQ(e.what(), "invalid string position");
        }
    }

    EXPECT_EQ(RandomString(10).size(), 10u);
    EXPECT_TRUE(RandomString(0).empty());
    // A clash between two independent 32-character draws is practically impossible.
    EXPECT_NE(RandomString(32), RandomString(32));

    char buffer[14];
    std::memset(buffer, 'X', sizeof(buffer));
    // With true, 12 characters are written and then a NUL at buffer[12], so the buffer needs
    // length + 1 bytes; buffer[13] keeps 'X'.
    RandomChars(buffer, 12, true);
    EXPECT_EQ(buffer[12], '\0');
    EXPECT_EQ(buffer[13], 'X');
    EXPECT_EQ(std::string(buffer).find_first_not_of(kAlphabet), std::string::npos);
    std::memset(buffer, 'X', sizeof(buffer));
    RandomChars(buffer, 12, false);
    // With false, no terminator is written and buffer[12] keeps 'X'.
    EXPECT_EQ(buffer[12], 'X');
}

TEST_F(ControlFrameTest, RandomCharsCoverTheAlphabetEvenly)
{
    // The 95 characters include '{' twice and no '}', so draws give 94 distinct characters, with
    // '{' expected at 2/95.
    ASSERT_EQ(kAlphabet.size(), 95u);
    const int draws = 200000;
    const std::string text = RandomString(draws);
    std::map<char, int> counts;
    for (char c : text)
    {
        ++counts[c];
    }
    EXPECT_EQ(counts.count('}'), 0u);
    ASSERT_EQ(counts.size(), 94u) << "every distinct character of the alphabet, and nothing else";
    for (const auto& entry : counts)
    {
        EXPECT_NE(kAlphabet.find(entry.first), std::string::npos) << entry.first;
    }

    // Unbiased draws: about 2105 of each character (6 standard deviations is about 275). A modulo draw from
    // a byte would give the first 66 characters half again as many as the rest.
    int low = draws;
    int high = 0;
    for (const auto& entry : counts)
    {
        // '{' is left out of the spread because its expected count is twice everyone else's.
        if (entry.first != '{')
        {
            low = std::min(low, entry.second);
            high = std::max(high, entry.second);
        }
    }
    EXPECT_LT(static_cast<double>(high) / low, 1.3);
    const double braceShare = static_cast<double>(counts['{']) / draws;
    // 2/95 is about 0.021, roughly 4211 of the 200000 draws.
    EXPECT_NEAR(braceShare, 2.0 / 95, 0.004);
}

}  // namespace

// This test sits outside the anonymous namespace but still uses the fixture defined in the same
// file.
TEST_F(ControlFrameTest, DeeplyNestedReplyIsRefusedNotACrash)
{
    std::string deep;
    // 100000 nested objects that are never closed: the reply yields the empty envelope, as other
    // unparsable replies do.
    for (int i = 0; i < 100000; ++i)
        deep += "{\"a\":";
    const ClientJResponse response = ParseClientJResponse(std::vector<unsigned char>(deep.begin(), deep.end()));
    EXPECT_EQ(response.errorCode, 0);
    EXPECT_TRUE(response.data.empty());
}

// The building blocks of the transfer layer that need no peer: packet layout, shared folders, per-channel upload
// files, node log names.
#include "log/nodelogname.h"
#include "peer/peerpacket.h"
#include "peer/sharedroots.h"
#include "testenv.h"
#include "peer/uploadfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Creates a folder under the test folder, with any missing parents, and returns its path.
std::string Dir(const std::string& name)
{
    const std::string dir = testenv::testDir() + "/" + name;
    fs::create_directories(dir);
    return dir;
}

// trunc drops any older, longer content; binary writes the bytes without newline translation.
void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

// A header is one kind byte followed by the channel as four ASCII characters padded with spaces on
// the left, so channel 101 becomes " 101".
TEST(PeerPacket, HeaderAndRequestLayout)
{
    unsigned char header[5];
    ASSERT_TRUE(peerpacket::WriteHeader(header, peerpacket::kRequest, 101));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 5), std::string("\x03 101", 5));
    EXPECT_EQ(peerpacket::ReadChannel(header), 101);
    // 10000 needs five digits.
    EXPECT_FALSE(peerpacket::WriteHeader(header, 1, 10000));  // would overrun its four characters

    const struct
    {
        const char* text;
        int channel;
    } channels[] = {{"\x01   2", 2}, {"\x01-999", -999}, {"\x01" "9999", 9999}, {"\x01" "abcd", 0}, {"\x01 12x", 12}};
    for (const auto& c : channels)
        EXPECT_EQ(peerpacket::ReadChannel(reinterpret_cast<const unsigned char*>(c.text)), c.channel) << c.text;

    const std::string path = "/shared/a b.txt";
    // Layout after the 5-byte header: a 2-byte little-endian path length, the path, a 2-byte
    // length of the position field (8), then the 8-byte little-endian position, which makes 12
    // bytes besides the path.
    std::vector<unsigned char> request = peerpacket::BuildRequest(102, path, 0x0102030405060708ull);
    ASSERT_EQ(request.size(), 5 + path.size() + 12);
    EXPECT_EQ(request[5], path.size());
    EXPECT_EQ(request[6], 0);
    EXPECT_EQ(request[7 + path.size()], 8);
    EXPECT_EQ(request[7 + path.size() + 2], 0x08);  // little-endian position
    EXPECT_EQ(request.back(), 0x01);
    std::string parsedPath, why;
    uint64_t position = 0;
    // ParseRequest takes only the payload after the header.
    ASSERT_TRUE(peerpacket::ParseRequest(request.data() + 5, static_cast<int>(request.size() - 5), parsedPath,
                                         position, why));
    EXPECT_EQ(parsedPath, path);
    EXPECT_EQ(position, 0x0102030405060708ull);

    // The largest path that fits one packet, and one byte more, which is refused rather than cut.
    EXPECT_EQ(peerpacket::BuildRequest(101, std::string(16334 - 12, 'p'), 0).size(), 16339u);
    EXPECT_TRUE(peerpacket::BuildRequest(101, std::string(16334 - 11, 'p'), 0).empty());
}

// Each payload fails at a different step. For example, {1,0,'a',8,0,1,2,3} announces an 8-byte
// position but only three bytes follow, and {2,0,'a',0,...} puts a zero byte inside its 2-byte
// path.
TEST(PeerPacket, MalformedRequestsAreRefused)
{
    const struct
    {
        std::vector<unsigned char> payload;
        const char* why;
    } cases[] = {
        {{}, "no path length"},
        {{5, 0, 'a', 'b'}, "path runs past the packet"},
        {{1, 0, 'a', 8, 0, 1, 2, 3}, "no file position"},
        {{1, 0, 'a', 4, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "file position field is not 8 bytes"},
        {{2, 0, 'a', 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "NUL inside the path"},
    };
    for (const auto& c : cases) {
        // The starting values show that a refused request writes neither path nor position.
        std::string path = "untouched", why;
        uint64_t position = 7;
        EXPECT_FALSE(peerpacket::ParseRequest(c.payload.data(), static_cast<int>(c.payload.size()), path, position, why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(path, "untouched");
        EXPECT_EQ(position, 7u);
    }
}

// "shared-not" begins with the same characters as "shared", so containment must follow whole path
// components. Symlinks and ".." are resolved before the check, so link-in is served and link-out
// is refused.
TEST(SharedRoots, ServesOnlyRegularFilesInsideRoots)
{
    const std::string root = Dir("roots/shared");
    const std::string outside = Dir("roots/outside");
    const std::string sibling = Dir("roots/shared-not");
    WriteWholeFile(root + "/in.txt", "x");
    WriteWholeFile(outside + "/secret.txt", "s");
    WriteWholeFile(sibling + "/near.txt", "n");
    fs::create_directories(root + "/sub");
    WriteWholeFile(root + "/sub/deep.txt", "d");
    fs::create_symlink(outside + "/secret.txt", root + "/link-out");
    fs::create_symlink(root + "/in.txt", root + "/link-in");

    SharedRoots roots;
    std::string resolved, why;
    // Before Set, every path fails with "no shared folders".
    EXPECT_FALSE(roots.Resolve(root + "/in.txt", resolved, why));
    EXPECT_EQ(why, "no shared folders");

    roots.Set({root + "/"});
    const struct
    {
        std::string path;
        bool served;
        std::string why;
    } cases[] = {
        {root + "/in.txt", true, ""},
        {root + "/sub/deep.txt", true, ""},
        {root + "/link-in", true, ""},
        {root + "/sub/../in.txt", true, ""},
        {root + "/missing.txt", false, "not found"},
        {root + "/sub", false, "not a regular file"},
        {root, false, "not a regular file"},
        {root + "/link-out", false, "outside the shared folders"},
        {root + "/../outside/secret.txt", false, "outside the shared folders"},
        {sibling + "/near.txt", false, "outside the shared folders"},
        {"in.txt", false, "not an absolute path"},
        {"", false, "not an absolute path"},
    };
    for (const auto& c : cases) {
        resolved.clear();
        why.clear();
        EXPECT_EQ(roots.Resolve(c.path, resolved, why), c.served) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        if (c.served) {
            // A served path comes back canonical, so link-in resolves to in.txt.
            EXPECT_EQ(resolved, fs::canonical(c.path).string()) << c.path;
        }
    }
}

// Read(channel, buffer, size, seek, position) moves to position first when seek is true, and
// otherwise goes on from that channel's own position. It returns the bytes read, 0 at the end of
// the file and kNotOpen for a channel without a file.
TEST(UploadFiles, ChannelsKeepTheirOwnPositions)
{
    const std::string path = Dir("uploads") + "/file.bin";
    WriteWholeFile(path, "0123456789");
    UploadFiles files;
    char buffer[8] = {};
    // A channel that was never opened reads kNotOpen.
    EXPECT_EQ(files.Read(101, buffer, 4, false, 0), UploadFiles::kNotOpen);
    ASSERT_TRUE(files.Open(101, path));
    ASSERT_TRUE(files.Open(102, path));
    // Opening a directory or a missing file fails and adds no entry, which is why Count() is 2
    // below.
    EXPECT_FALSE(files.Open(103, Dir("uploads")));  // a directory
    EXPECT_FALSE(files.Open(104, path + ".missing"));

    EXPECT_EQ(files.Read(101, buffer, 4, true, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(files.Read(102, buffer, 3, true, 5), 3);
    EXPECT_EQ(std::string(buffer, 3), "567");
    EXPECT_EQ(files.Read(101, buffer, 4, false, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    EXPECT_EQ(files.Read(102, buffer, 8, false, 0), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(files.Read(102, buffer, 8, false, 0), 0);
    EXPECT_EQ(files.Count(), 2u);
    EXPECT_TRUE(files.Close(101));
    // Closing an already closed channel returns false.
    EXPECT_FALSE(files.Close(101));
    EXPECT_EQ(files.Read(101, buffer, 4, false, 0), UploadFiles::kNotOpen);
}

// Plain ids are kept as they are; an id with separators, a newline or NUL, a dot name, an empty id
// or a 300-character id becomes a nonempty name of at most 64 characters that is neither "." nor
// "..".
TEST(NodeLogChannel, UnsafeIdsBecomeDistinctPlainNames)
{
    EXPECT_EQ(NodeLogChannel("SPa1b2c3"), "SPa1b2c3");
    const std::vector<std::string> unsafe = {"SP/../x", "SP\\..\\x", "..", ".", "", std::string("SP\0x", 4),
                                             "SP\nx", std::string(300, 'a')};
    for (const std::string& id : unsafe) {
        const std::string name = NodeLogChannel(id);
        EXPECT_EQ(name.find_first_of("/\\\n"), std::string::npos) << name;
        EXPECT_EQ(name.find('\0'), std::string::npos);
        EXPECT_LE(name.size(), 64u);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_FALSE(name.empty());
    }
    EXPECT_NE(NodeLogChannel("SP/ab"), NodeLogChannel("SP\\ab"));  // same after replacing, told apart by hash
    // The same id always gives the same name, so one node's log keeps one file name.
    EXPECT_EQ(NodeLogChannel("SP/ab"), NodeLogChannel("SP/ab"));
}

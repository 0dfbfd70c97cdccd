#include "peer/peerfiles.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string TempPath(const std::string& name)
{
    return testenv::testDir() + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

TEST(PeerFiles, ReadsInChunksFromASeekPositionAndKeepsReturningZeroAtTheEnd)
{
    const std::string path = TempPath("source.bin");
    WriteFile(path, "0123456789");
    PeerFiles files;
    char buffer[8] = {};

    ASSERT_EQ(files.read(path, buffer, 4, true, 3), 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Without a seek the next chunk continues where the previous one ended.
    ASSERT_EQ(files.read(path, buffer, 8, false, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(files.read(path, buffer, 8, false, 0), 0);
    EXPECT_EQ(files.read(path, buffer, 8, false, 0), 0);
    // A seek after the end was reached works again (a resumed upload).
    ASSERT_EQ(files.read(path, buffer, 2, true, 0), 2);
    EXPECT_EQ(std::string(buffer, 2), "01");
    EXPECT_EQ(files.count(), 1u);
}

TEST(PeerFiles, AppendsReturnTheWritePositionAfterTheExistingBytes)
{
    const std::string path = TempPath("download.transfer");
    WriteFile(path, "abc");
    PeerFiles files;

    EXPECT_EQ(static_cast<std::streamoff>(files.write(path, "de", 2, false, 0)), 5);
    // Appending ignores a seek: nothing already received is overwritten.
    EXPECT_EQ(static_cast<std::streamoff>(files.write(path, "fgh", 3, true, 0)), 8);
    ASSERT_TRUE(files.close(path));
    EXPECT_EQ(testenv::readFile(path), "abcdefgh");
    EXPECT_EQ(files.size(path), 8);
    EXPECT_FALSE(files.close(path));

    // A closed path is opened again on its next use.
    EXPECT_EQ(static_cast<std::streamoff>(files.write(path, "i", 1, false, 0)), 9);
    files.closeAll();
    EXPECT_EQ(files.count(), 0u);
    EXPECT_EQ(testenv::readFile(path), "abcdefghi");
}

TEST(PeerFiles, MissingFilesReadAsNotFoundAndHaveSizeZero)
{
    const std::string missing = TempPath("no-such-file.bin");
    PeerFiles files;
    char buffer[4];

    EXPECT_EQ(files.read(missing, buffer, 4, true, 0), PeerFiles::kNotFound);
    EXPECT_EQ(files.count(), 1u);  // the failed entry stays until it is closed
    EXPECT_EQ(files.size(missing), 0);
    EXPECT_FALSE(files.checkPath(missing));
    EXPECT_FALSE(files.close(TempPath("never-opened")));
    EXPECT_TRUE(files.close(missing));
    EXPECT_EQ(files.count(), 0u);

    // A file that appears later is found on the next read of the same path.
    WriteFile(missing, "late");
    EXPECT_TRUE(files.checkPath(missing));
    EXPECT_EQ(files.read(missing, buffer, 4, true, 0), 4);

    // Writing into a folder that does not exist fails as a value.
    const std::string nowhere = TempPath("no-such-folder/file.bin");
    EXPECT_EQ(static_cast<std::streamoff>(files.write(nowhere, "x", 1, false, 0)), -1);
}

TEST(PeerFiles, AWriteTheDiskRefusesIsReportedAsFailed)
{
    // /dev/full takes the open and refuses every byte, as a full disk does.
    if (!std::ofstream("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    PeerFiles files;
    int error = 0;
    EXPECT_EQ(static_cast<std::streamoff>(files.write("/dev/full", "tail", 4, false, 0, &error)), -1);
    // Told apart from other failures: a full disk pauses downloads instead of failing them.
    EXPECT_TRUE(PeerFiles::IsNoSpace(error)) << error;
    EXPECT_EQ(static_cast<std::streamoff>(files.write("/dev/full", std::string(20000, 'x').data(), 20000, false, 0, &error)), -1);
    EXPECT_TRUE(PeerFiles::IsNoSpace(error)) << error;
    EXPECT_FALSE(PeerFiles::IsNoSpace(EACCES));
}

TEST(PeerFiles, ConcurrentAppendsNeverSplitAChunk)
{
    const std::string path = TempPath("concurrent.bin");
    PeerFiles files;
    constexpr int kThreads = 4;
    constexpr int kChunks = 200;
    constexpr int kChunkSize = 4096;

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
    {
        writers.emplace_back([&files, &path, t] {
            const std::string chunk(kChunkSize, static_cast<char>('A' + t));
            for (int i = 0; i < kChunks; ++i)
                files.write(path, chunk.data(), kChunkSize, false, 0);
        });
    }
    // Closing meanwhile must neither crash nor lose bytes: the next write reopens the file.
    for (int i = 0; i < 20; ++i)
        files.close(path);
    for (auto& writer : writers)
        writer.join();
    files.closeAll();

    const std::string content = testenv::readFile(path);
    ASSERT_EQ(content.size(), static_cast<std::size_t>(kThreads * kChunks * kChunkSize));
    std::vector<int> perWriter(kThreads, 0);
    for (std::size_t offset = 0; offset < content.size(); offset += kChunkSize)
    {
        const char owner = content[offset];
        ASSERT_GE(owner, 'A');
        ASSERT_LT(owner, 'A' + kThreads);
        ASSERT_EQ(content.compare(offset, kChunkSize, std::string(kChunkSize, owner)), 0) << "chunk at " << offset;
        ++perWriter[owner - 'A'];
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(perWriter[t], kChunks);
}

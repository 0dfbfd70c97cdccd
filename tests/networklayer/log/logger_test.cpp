/*
 * Exercises the logger, the channel registry, the log files behind it, dumps and state files by
 * writing through them and reading back what reached streams, standard output or disk. The
 * registry and its channels last for the whole process, so every test asks Unique for fresh
 * channel names and FreshDir for a folder of its own, then points the registry at that folder.
 * Untimed turns each time of day into "T", so a whole output can be compared as one string. Tests
 * that change process-wide limits restore them before their checks end.
 */
#include "log/logger.h"
#include "log/logfile.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Matches a time of day with milliseconds, such as "12:34:56.789", which is always 12 characters
// long.
const std::string kTime = R"(\d\d:\d\d:\d\d\.\d\d\d)";

// Channels live for the process: every use gets names of its own, so tests also run repeated and shuffled.
std::string Unique(const std::string& base)
{
    // Atomic because threads in the concurrency test create channels at the same moment; the
    // pre-increment makes the first name end in "-1".
    static std::atomic<int> next{0};
    return base + "-" + std::to_string(++next);
}

// A fresh folder per test.
std::string FreshDir(const std::string& name)
{
    const std::string dir = testenv::root() + "/" + Unique(name);
    // The counter starts again in every process, so a folder left by an earlier run can carry the
    // same name; clearing it first keeps old files out of the results.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, and a final newline adds no empty last entry, while a last line
    // without a newline is still returned.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces every time text with "T", so whole outputs can be compared.
std::string Untimed(const std::string& text)
{
    // Every match becomes one "T", so "12:34:56.789 Info  a" becomes "T Info  a".
    return std::regex_replace(text, std::regex(kTime), "T");
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The next search starts one past the last match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void WriteFileOfSize(const std::string& path, std::size_t size, char fill)
{
    // Binary and truncating, so the file holds exactly size bytes, which the rotation tests need
    // for their boundary.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, fill);
}

}  // namespace

// Each level name is padded to five characters and followed by one space, which is why "Info" and
// "Warn" are followed by two spaces.
TEST(LoggerFormat, WholeLinesCarryTimeOfDayAndFiveCharacterLevel)
{
    Logger log;
    std::ostringstream out;
    log.AddDestination(&out);
    const std::time_t before = std::time(nullptr);
    log.Trace("t");
    log.Debug("d");
    log.Info("i");
    log.Warn("w");
    log.Error("e");
    log.Crit("c");
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(Untimed(out.str()), "T Trace t\nT Debug d\nT Info  i\nT Warn  w\nT Error e\nT Crit  c\n");

    // The time text is the time of day (TZ=UTC in tests) with milliseconds.
    const std::string first = out.str().substr(0, 12);
    ASSERT_TRUE(std::regex_match(first, std::regex(kTime))) << first;
    std::tm day{};
    gmtime_r(&before, &day);
    // Turns the printed time into seconds since midnight: "01:02:03.456" gives 3723.
    const long seconds = std::stol(first.substr(0, 2)) * 3600 + std::stol(first.substr(3, 2)) * 60 +
                         std::stol(first.substr(6, 2));
    // The same value computed from the clock read before the first line, so the printed time must
    // lie between it and the time read after the last line.
    const long expected = day.tm_hour * 3600L + day.tm_min * 60L + day.tm_sec;
    EXPECT_GE(seconds, expected);
    // time() reads the coarse clock, which may still show the previous second; allow one second for it.
    EXPECT_LE(seconds, expected + static_cast<long>(after - before) + 1) << first;
}

TEST(LoggerFormat, LongTextsAreCut)
{
    struct Case
    {
        bool withFile;
        std::size_t length;
        std::size_t written;
    };
    // Without a file, a text of 480 characters is kept whole, while 481 or more comes out as 479;
    // the file and line form allows 450 and cuts longer texts to 449.
    const Case cases[] = {{false, 480, 480}, {false, 481, 479}, {false, 5000, 479},
                          {true, 450, 450},  {true, 451, 449},  {true, 5000, 449}};
    for (const Case& c : cases) {
        Logger log;
        std::ostringstream out;
        log.AddDestination(&out);
        const std::string text(c.length, 'x');
        if (c.withFile)
            log.ErrorAt("a.cpp", 7, text);
        else
            log.Info(text);
        // The file and line form adds "file:a.cpp line:7 " between the level and the text.
        const std::string prefix = c.withFile ? "T Error file:a.cpp line:7 " : "T Info  ";
        EXPECT_EQ(Untimed(out.str()), prefix + std::string(c.written, 'x') + "\n")
            << "file form " << c.withFile << ", length " << c.length;
    }
}

// A stream line stays open until another line starts or Flush is called; the next line writes the
// newline that ends it.
TEST(LoggerFormat, StreamLineEndsWhenTheNextLineBegins)
{
    Logger log;
    std::ostringstream out;
    log.AddDestination(&out);

    log.InfoStream() << "a" << 1;
    log.WarnStream() << "b";
    log.Error("c");
    log.DebugStream() << "d";
    // Flush writes the open "d" line but cannot end it yet, since more pieces could still follow.
    log.Flush();
    // Flushed, the open line has no newline of its own yet.
    EXPECT_EQ(Untimed(out.str()), "T Info  a1\nT Warn  b\nT Error c\nT Debug d");

    // Starting the "e" line ends the open "d" line first, so the newline appears only now.
    log.CritStream() << "e";
    log.Trace("f");
    EXPECT_EQ(Untimed(out.str()), "T Info  a1\nT Warn  b\nT Error c\nT Debug d\nT Crit  e\nT Trace f\n");
}

// Counts the flushes that reach it.
class FlushCountingBuffer : public std::stringbuf
{
public:
    int syncs = 0;

protected:
    // An ostream flush calls sync on its buffer, so counting here counts the flushes that reach
    // the destination; the base call keeps the stringbuf behaviour.
    int sync() override
    {
        ++syncs;
        return std::stringbuf::sync();
    }
};

TEST(LoggerFormat, RunOfInfoLinesIsWrittenLikeSingleLinesWithOneFlush)
{
    // Enough lines for several blocks, one of them too long for a line.
    std::vector<std::string> texts;
    // 3000 lines of about 35 characters each come to roughly 100 KB, more than one block of
    // output.
    for (int i = 0; i < 3000; ++i)
        texts.push_back("    - file: /some/where/file" + std::to_string(i) + ".bin");
    // One entry is over the length limit, so the run has to cut it exactly as a single Info call
    // would.
    texts[1234] = std::string(5000, 'x');

    Logger single;
    std::ostringstream expected;
    single.AddDestination(&expected);
    // The reference output comes from one Info call per text, which the run of lines must match
    // byte for byte.
    for (const std::string& text : texts)
        single.Info(text);

    Logger log;
    FlushCountingBuffer buffer;
    std::ostream out(&buffer);
    log.AddDestination(&out);
    log.InfoStream() << "open";
    log.InfoLines(texts);
    // The open stream line ended first; the run flushed once (the stream line once before it).
    EXPECT_EQ(Untimed(buffer.str()), Untimed("T Info  open\n" + expected.str()));
    // One flush for ending the open "open" line and one for the whole run of 3000 lines, not one
    // per line.
    EXPECT_EQ(buffer.syncs, 2);

    // Nothing to write writes nothing; a buffered logger leaves flushing to Flush.
    log.InfoLines({});
    // An empty run neither ends a line nor flushes.
    EXPECT_EQ(buffer.syncs, 2);
    log.SetBuffered(true);
    log.InfoLines({"a", "b"});
    EXPECT_EQ(buffer.syncs, 2);
    // The last 20 characters are the two 10-character lines "T Info  a\n" and "T Info  b\n".
    EXPECT_EQ(Untimed(buffer.str()).substr(Untimed(buffer.str()).size() - 20), "T Info  a\nT Info  b\n");
}

TEST(LoggerFormat, OverlongStreamLineIsWrittenBeforeItEnds)
{
    Logger log;
    std::ostringstream out;
    log.AddDestination(&out);
    // 100 pieces of 1024 bytes make a 100 KiB line.
    const std::string piece(1024, 'p');
    ILog& line = log.InfoStream();
    for (int i = 0; i < 100; ++i)
        line << piece;
    // Pieces do not pile up without bound while the line stays open...
    EXPECT_GT(out.str().size(), 64u * 1024u);
    log.Flush();
    // ...and none of them is lost.
    EXPECT_EQ(Count(out.str(), "p"), 100u * 1024u);
    // The output begins with the one header of the line, followed by the pieces.
    EXPECT_EQ(Untimed(out.str()).rfind("T Info  pppp", 0), 0u);
}

TEST(LoggerFormat, PiecesUseStandardStreamFormatting)
{
    Logger log;
    std::ostringstream out;
    log.AddDestination(&out);
    const int anything = 0;
    const void* pointer = &anything;
    const char* noText = nullptr;

    // One piece of each inserted type, ending with a null const char pointer.
    log.InfoStream() << std::string("s") << pointer << "c*" << true << 1.5 << 0.25f << 18446744073709551615ull
                     << 4000000000ul << 4000000000u << static_cast<unsigned short>(65535) << 'q' << -9000000000ll
                     << -7l << -5 << static_cast<short>(-3) << static_cast<unsigned char>('u') << noText;
    log.Flush();

    std::ostringstream expected;
    // The expected text uses the same standard stream insertions, except that the null pointer is
    // shown as "(null)".
    expected << std::string("s") << pointer << "c*" << true << 1.5 << 0.25f << 18446744073709551615ull
             << 4000000000ul << 4000000000u << static_cast<unsigned short>(65535) << 'q' << -9000000000ll << -7l
             << -5 << static_cast<short>(-3) << static_cast<unsigned char>('u') << "(null)";
    EXPECT_EQ(Untimed(out.str()), "T Info  " + expected.str());

    // A null text did not break the output for the lines after it.
    log.Info("next");
    EXPECT_NE(out.str().find("Info  next\n"), std::string::npos);
}

TEST(LoggerFormat, FileAndLineFormsKeepOnlyTheFileName)
{
    struct Case
    {
        const char* file;
        std::string shown;
    };
    // The name after the last '/' or '\\' is kept; a path ending in a separator shows an empty
    // name, and so does a null file.
    const Case cases[] = {{"C:\\x\\peer.cpp", "peer.cpp"},
                          {"src/logic/peer.cpp", "peer.cpp"},
                          {"peer.cpp", "peer.cpp"},
                          {"/peer.cpp", "/peer.cpp"},  // a separator in the first position is kept
                          {"dir/", ""},
                          {nullptr, ""}};
    for (const Case& c : cases) {
        Logger log;
        std::ostringstream out;
        log.AddDestination(&out);
        // Each of the three levels is checked in both its direct form and its stream form.
        log.TraceAt(c.file, 12, "t");
        log.ErrorAt(c.file, 12, "e");
        log.CritAt(c.file, 12, "c");
        log.TraceStreamAt(c.file, 12) << "ts";
        log.ErrorStreamAt(c.file, 12) << "es";
        log.CritStreamAt(c.file, 12) << "cs";
        log.Flush();
        const std::string at = "file:" + c.shown + " line:12 ";
        EXPECT_EQ(Untimed(out.str()), "T Trace " + at + "t\nT Error " + at + "e\nT Crit  " + at + "c\nT Trace " + at +
                                          "ts\nT Error " + at + "es\nT Crit  " + at + "cs")
            << (c.file ? c.file : "null");
    }
}

TEST(LoggerFormat, LongFileNamesAreCutToFitTheLine)
{
    Logger log;
    std::ostringstream out;
    log.AddDestination(&out);
    // A 5000-character file name behind a directory and ahead of ".cpp"; only part of the 'f' run
    // survives, and the directory and the ".cpp" end are both gone.
    const std::string file = "dir\\" + std::string(5000, 'f') + ".cpp";
    const std::string text(449, 't');

    // The largest and smallest int line numbers, to show they are printed in full.
    log.ErrorAt(file.c_str(), 2147483647, text);
    log.CritStreamAt(file.c_str(), -2147483647 - 1) << "piece";
    log.Flush();

    const auto lines = SplitLines(out.str());
    ASSERT_EQ(lines.size(), 2u);
    // With its newline, the direct line stays within 510 bytes while it still keeps the whole
    // 449-character text.
    EXPECT_LE(lines[0].size() + 1, 510u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTime + " Error file:f+ line:2147483647 t{449}")));
    // Without its 5-character "piece", the stream line's header stays within 126 bytes.
    EXPECT_LE(lines[1].size() - 5, 126u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kTime + " Crit  file:f+ line:-2147483648 piece")));
}

TEST(LoggerEcho, EchoGoesToStandardOutputOnlyWhenOn)
{
    Logger log;
    std::ostringstream out;
    log.AddDestination(&out);
    // The same destination added a second time gets no extra copy of each line.
    log.AddDestination(&out);  // no duplicates

    testing::internal::CaptureStdout();
    log.Info("quiet");
    log.SetEcho(true);
    log.Info("loud");
    log.WarnStream() << "streamed";
    log.Flush();
    // Echo off: "quiet again" reaches only the stream, and standard output still holds the open
    // "streamed" line.
    log.SetEcho(false);
    log.Info("quiet again");
    log.SetEcho(true);
    log.Info("loud again");
    const std::string printed = testing::internal::GetCapturedStdout();

    // Standard output ends its open line itself, though the line after it went to the file only.
    EXPECT_EQ(Untimed(printed), "T Info  loud\nT Warn  streamed\nT Info  loud again\n");
    EXPECT_EQ(Untimed(out.str()),
              "T Info  quiet\nT Info  loud\nT Warn  streamed\nT Info  quiet again\nT Info  loud again\n");
}

TEST(LoggerEcho, DefaultLoggerWritesNowhere)
{
    // The same pointer is returned on every call.
    ILog* log = LogRegistry::DefaultLogger();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log, LogRegistry::DefaultLogger());
    testing::internal::CaptureStdout();
    log->Info("nowhere");
    log->InfoStream() << "nowhere" << 1;
    log->Flush();
    // Direct and stream lines sent to the default logger, and its Flush, put nothing on standard
    // output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LogRegistry, ChannelWritesItsOwnFile)
{
    const std::string dir = FreshDir("own-file");
    LogRegistry::SetLogDir(dir);
    // An empty folder is ignored, so the folder set above stays in effect.
    LogRegistry::SetLogDir("");  // ignored
    EXPECT_EQ(LogRegistry::LogDir(), dir);

    const std::string channel = Unique("own");
    ILog* log = LogRegistry::GetLogger(channel);
    // Asking again for the same channel returns the same logger.
    EXPECT_EQ(log, LogRegistry::GetLogger(channel));
    log->Info("hello");
    log->InfoStream() << "world";
    log->Flush();
    // The file is the channel name plus ".log" in the log folder; the flushed stream line has no
    // newline yet.
    EXPECT_EQ(Untimed(testenv::readFile(dir + "/" + channel + ".log")), "T Info  hello\nT Info  world");
}

// A buffered channel keeps its lines in memory until a Flush or an Error line; turning buffering off
// writes what is held.
TEST(LogRegistry, BufferedChannelReachesItsFileOnFlushAndOnErrors)
{
    const std::string dir = FreshDir("buffered");
    LogRegistry::SetLogDir(dir);
    const std::string channel = Unique("buffered");
    const std::string file = dir + "/" + channel + ".log";
    ILog* log = LogRegistry::GetLogger(channel);
    LogRegistry::SetBuffered(channel, true);
    log->Info("one");
    log->Info("two");
    // Lines held in memory have not reached the file.
    EXPECT_EQ(testenv::readFile(file), "");
    log->Flush();
    EXPECT_EQ(Untimed(testenv::readFile(file)), "T Info  one\nT Info  two\n");
    log->Info("three");
    // An Error line writes out everything held before it, including "three".
    log->Error("bad");
    EXPECT_EQ(Untimed(testenv::readFile(file)), "T Info  one\nT Info  two\nT Info  three\nT Error bad\n");
    log->Info("four");
    // Turning buffering off writes the held "four" line at once.
    LogRegistry::SetBuffered(channel, false);
    EXPECT_EQ(Untimed(testenv::readFile(file)),
              "T Info  one\nT Info  two\nT Info  three\nT Error bad\nT Info  four\n");
    log->Info("five");
    // Unbuffered again, each line reaches the file without a Flush.
    EXPECT_NE(testenv::readFile(file).find("five"), std::string::npos);
}

TEST(LogRegistry, SharedFileAndEchoGetEachLineOnce)
{
    const std::string dir = FreshDir("shared");
    LogRegistry::SetLogDir(dir);
    const std::string mainChannel = Unique("main");
    const std::string errorChannel = Unique("errors");
    // The start-up sequence.
    LogRegistry::SetConsoleEcho(mainChannel, true);
    LogRegistry::SetConsoleEcho(errorChannel, true);
    // The error channel also writes into the main channel's file; adding the same file twice must
    // not double any line.
    LogRegistry::AddLogFile(errorChannel, mainChannel);
    LogRegistry::AddLogFile(errorChannel, mainChannel);

    testing::internal::CaptureStdout();
    LogRegistry::GetLogger(errorChannel)->ErrorStream() << "boom";
    LogRegistry::GetLogger(mainChannel)->Info("hi");
    LogRegistry::GetLogger(errorChannel)->Flush();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string mainFile = testenv::readFile(dir + "/" + mainChannel + ".log");
    const std::string errorFile = testenv::readFile(dir + "/" + errorChannel + ".log");
    // Flush wrote the open "boom" line last; leave standard output with its line ended.
    testing::internal::CaptureStdout();
    LogRegistry::GetLogger(errorChannel)->Info("done");
    // The "\n" in front ends the "boom" line that Flush left open on standard output.
    EXPECT_EQ(Untimed(testing::internal::GetCapturedStdout()), "\nT Info  done\n");
    // Both channels echo, yet each line is printed only once.
    EXPECT_EQ(Count(printed, "boom"), 1u);
    EXPECT_EQ(Count(printed, "hi"), 1u);
    EXPECT_EQ(Count(mainFile, "Error boom"), 1u);
    EXPECT_EQ(Count(mainFile, "Info  hi"), 1u);
    // The error channel's own file ends with the open "boom" line, which has no newline yet.
    EXPECT_EQ(Untimed(errorFile), "T Error boom");
    // Each output ends its own open line, whichever channel wrote it.
    for (const std::string& line : SplitLines(mainFile))
        EXPECT_TRUE(std::regex_match(line, std::regex(kTime + " (Error boom|Info  hi)"))) << line;
}

// An extra file opened before its own channel exists is the same file the channel later appends
// to, so both lines land in order in one file.
TEST(LogRegistry, ExtraFileOpenedFirstIsSharedWithItsChannel)
{
    const std::string dir = FreshDir("extra-first");
    LogRegistry::SetLogDir(dir);
    const std::string mainChannel = Unique("main");
    const std::string errorChannel = Unique("errors");
    LogRegistry::AddLogFile(errorChannel, mainChannel);  // the main channel does not exist yet
    LogRegistry::GetLogger(errorChannel)->Error("from errors");
    LogRegistry::GetLogger(mainChannel)->Info("from main");

    EXPECT_EQ(Untimed(testenv::readFile(dir + "/" + mainChannel + ".log")), "T Error from errors\nT Info  from main\n");
    // Paths are joined with '/', so no file is made with a backslash inside its name.
    EXPECT_FALSE(fs::exists(dir + "\\" + mainChannel + ".log"));
}

TEST(LogRegistry, LogFileRotatesAboveTwoMebibytes)
{
    struct Case
    {
        std::size_t size;
        bool moved;
    };
    // 2097153 bytes is one byte over 2 MiB and is moved aside on opening, while exactly 2097152
    // bytes stays in place.
    const Case cases[] = {{2097153, true}, {2097152, false}};
    for (const Case& c : cases) {
        const std::string dir = FreshDir("rotate");
        LogRegistry::SetLogDir(dir);
        const std::string channel = Unique("rotate");
        const std::string path = dir + "/" + channel + ".log";
        WriteFileOfSize(path, c.size, 'a');
        // An existing "_old" file is replaced by the moved file, not appended to.
        WriteFileOfSize(path + "_old", 10, 'o');

        LogRegistry::GetLogger(channel)->Info("fresh");

        const std::string current = testenv::readFile(path);
        const std::string old = testenv::readFile(path + "_old");
        if (c.moved) {
            EXPECT_EQ(Untimed(current), "T Info  fresh\n");
            EXPECT_EQ(old, std::string(c.size, 'a'));
        } else {
            // 25 is the length of one line such as "12:34:56.789 Info  fresh\n": 12 + 1 + 5 + 1 +
            // 5 + 1.
            EXPECT_EQ(current.size(), c.size + 25);
            EXPECT_EQ(Untimed(current.substr(c.size)), "T Info  fresh\n");
            EXPECT_EQ(old, std::string(10, 'o'));
        }
    }
}

// Lines keep coming in one session (a peer's packets each write some): a file that passes the limit while
// written is moved aside at once, not only when it is opened, so a channel holds at most about twice the
// limit on disk.
TEST(LogRegistry, LogFileWrittenPastTheLiveLimitIsMovedAsideAsItGoes)
{
    const std::string dir = FreshDir("rotate-live");
    LogRegistry::SetLogDir(dir);
    // The live limit belongs to the whole process, so the old value is kept and restored later.
    const std::uint64_t previous = LogFile::LiveLimit();
    const std::uint64_t limit = 3u * 1024u * 1024u;
    LogFile::SetLiveLimit(limit);
    const std::string channel = Unique("rotate-live");
    const std::string path = dir + "/" + channel + ".log";
    ILog* log = LogRegistry::GetLogger(channel);
    const std::string text(200, 'x');
    // A file can pass the limit by one block written at once plus one line before it is moved
    // aside.
    const std::uintmax_t slack = 64 * 1024 + 512;  // one block written out at once, and a line
    std::uintmax_t largest = 0;
    for (int i = 0; i < 40000; ++i) {  // about 8 MiB
        log->Info(text + " " + std::to_string(i));
        if (i % 1000 == 0) {
            // Size is sampled after a Flush every 1000 lines, so what was written has reached the
            // disk when it is measured.
            log->Flush();
            largest = std::max(largest, fs::file_size(path));
        }
    }
    log->Info("last");
    log->Flush();
    // Restored before the checks, so a failing ASSERT cannot leave the 3 MiB limit in place for
    // later tests.
    LogFile::SetLiveLimit(previous);
    EXPECT_LE(largest, limit + slack);
    EXPECT_LE(fs::file_size(path), limit + slack);
    ASSERT_TRUE(fs::exists(path + "_old"));
    EXPECT_LE(fs::file_size(path + "_old"), limit + slack);
    // Above the limit, because a file is moved aside only after it has passed the limit.
    EXPECT_GT(fs::file_size(path + "_old"), limit);
    // Whole lines on both sides of a move: the current file starts with a line and ends with the last one.
    const std::string current = testenv::readFile(path);
    EXPECT_TRUE(std::regex_search(current.substr(0, 40), std::regex("^" + kTime + " Info  x")));
    EXPECT_EQ(current.substr(current.size() - 5), "last\n");
}

// Only a few log files hold a descriptor at once; the others are closed while quiet and reopened by their
// next line, which is appended after everything written before.
TEST(LogRegistry, FewFilesStayOpenAndReopenedOnesKeepEveryLine)
{
    const std::string dir = FreshDir("lru");
    LogRegistry::SetLogDir(dir);
    const int previous = LogFile::MaxOpen();
    // Twelve channels with a limit of three open files, so most writes have to reopen a closed
    // file.
    LogRegistry::SetMaxOpenFiles(3);
    std::vector<std::string> channels;
    for (int i = 0; i < 12; ++i)
        channels.push_back(Unique("lru"));
    for (int round = 0; round < 4; ++round) {
        for (const std::string& channel : channels) {
            ILog* log = LogRegistry::GetLogger(channel);
            log->Info("line " + std::to_string(round));
            log->Flush();
            // The limit holds after every single write, not only at the end.
            EXPECT_LE(LogRegistry::OpenFiles(), 3);
        }
    }
    for (const std::string& channel : channels) {
        const std::string text = testenv::readFile(dir + "/" + channel + ".log");
        // All four rounds appear in order, so no reopened file lost or overwrote an earlier line.
        EXPECT_EQ(Untimed(text), "T Info  line 0\nT Info  line 1\nT Info  line 2\nT Info  line 3\n") << channel;
    }
    LogRegistry::SetMaxOpenFiles(previous);
}

// Many writers over more files than may be open: files are closed by age while their ages change under
// the closer's feet (a sort over changing ages once wrote outside its array).
TEST(LogRegistry, FilesClosedByAgeWhileManyThreadsWriteKeepEveryLine)
{
    const std::string dir = FreshDir("lru-threads");
    LogRegistry::SetLogDir(dir);
    const int previous = LogFile::MaxOpen();
    // 64 files written by 8 threads with at most 20 open, so closing by age runs while other
    // threads are changing those ages.
    LogRegistry::SetMaxOpenFiles(20);
    constexpr int kThreads = 8;
    constexpr int kFiles = 64;
    constexpr int kRounds = 150;
    std::vector<std::string> channels;
    for (int i = 0; i < kFiles; ++i)
        channels.push_back(Unique("lru-t"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &channels] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread owns every kThreads-th file, so each file's lines keep their order.
                for (int f = t; f < kFiles; f += kThreads) {
                    ILog* log = LogRegistry::GetLogger(channels[static_cast<std::size_t>(f)]);
                    log->Info("r" + std::to_string(round));
                    log->Flush();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    LogRegistry::SetMaxOpenFiles(previous);
    // The check is made after the old limit is back, allowing up to one file per thread above the
    // larger of the two limits.
    EXPECT_LE(LogRegistry::OpenFiles(), std::max(previous, 20) + kThreads);
    std::string expected;
    for (int round = 0; round < kRounds; ++round)
        expected += "T Info  r" + std::to_string(round) + "\n";
    // Every file holds all 150 rounds in order; a line lost while its file was closed would show
    // here.
    for (const std::string& channel : channels)
        EXPECT_EQ(Untimed(testenv::readFile(dir + "/" + channel + ".log")), expected) << channel;
}

TEST(LogRegistry, ChannelWithoutFileStillWorks)
{
    const std::string parent = FreshDir("nofile");
    // This folder is never created, so no log file can be opened.
    const std::string dir = parent + "/missing";
    const std::string channel = Unique("nofile");
    const std::string extra = Unique("extra");
    // A name that climbs out of the log folder.
    const std::string escape = "../" + Unique("escape");
    LogRegistry::SetLogDir(dir);

    testing::internal::CaptureStderr();
    ILog* log = LogRegistry::GetLogger(channel);
    LogRegistry::GetLogger(channel);
    LogRegistry::AddLogFile(channel, extra);
    ILog* escaping = LogRegistry::GetLogger(escape);
    const std::string complaints = testing::internal::GetCapturedStderr();

    ASSERT_NE(log, nullptr);
    ASSERT_NE(escaping, nullptr);
    // Three complaints: one for the channel (its second GetLogger does not complain again), one
    // for the extra file and one for the escaping name.
    EXPECT_EQ(Count(complaints, "Can not open log file!"), 3u) << complaints;
    EXPECT_EQ(Count(complaints, channel + ".log"), 1u) << complaints;

    LogRegistry::SetConsoleEcho(channel, true);
    LogRegistry::SetConsoleEcho(escape, true);
    testing::internal::CaptureStdout();
    log->Info("still here");
    escaping->Info("contained");
    const std::string printed = testing::internal::GetCapturedStdout();
    // Channels without a file still return loggers that echo to standard output.
    EXPECT_EQ(Untimed(printed), "T Info  still here\nT Info  contained\n");
    // The escaping name made no file one folder up.
    EXPECT_FALSE(fs::exists(parent + "/" + escape.substr(3) + ".log"));
}

namespace {

// Runs in a process of its own where nothing has set the log folder yet.
int EarlyChannel(const std::string& dir)
{
    // In a fresh process no folder is set yet, so LogDir is empty.
    bool ok = LogRegistry::LogDir().empty();
    ILog* log = LogRegistry::GetLogger("early-chan");
    log->Info("before");
    // A dump with no folder set writes nothing and returns 0.
    ok = ok && LogRegistry::WriteDump("early-dump", "x", 1, true) == 0u;
    // An empty folder does not mean the root: nothing is created at "/".
    ok = ok && !fs::exists("/early-chan.log") && !fs::exists("/early-dump.log");
    LogRegistry::SetLogDir(dir);
    // The channel made before the folder existed opens its file now; "before" was never written to
    // it.
    log->Info("after");
    ok = ok && Untimed(testenv::readFile(dir + "/early-chan.log")) == "T Info  after\n";
    return ok ? 0 : 1;
}

}  // namespace

TEST(LogRegistryFresh, ChannelRequestedBeforeTheLogFolderGetsItsFileLater)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the program: a registry nobody touched
    const std::string dir = FreshDir("early");
    // EXPECT_EXIT runs EarlyChannel in a child process and passes only when it returns 0.
    EXPECT_EXIT(std::exit(EarlyChannel(dir)), testing::ExitedWithCode(0), "");
}

TEST(LogRegistry, DumpsWriteADatedHeaderAndTheRawBytes)
{
    const std::string dir = FreshDir("dumps");
    LogRegistry::SetLogDir(dir);
    const std::string dump = Unique("dump");
    const std::string path = dir + "/" + dump + ".log";
    // Each dump begins with this header, with the time of day in place of "T".
    const std::string header = " --\n--\n--\nTIME: T\n--\n--\n--\n";
    const char raw[] = {'x', '\0', 'y'};

    // The '\0' in the middle is written as well; the return value is the number of payload bytes
    // written.
    EXPECT_EQ(LogRegistry::WriteDump(dump, raw, 3, true), 3u);
    EXPECT_EQ(LogRegistry::WriteDump(dump, "second", 6, true), 6u);
    EXPECT_EQ(Untimed(testenv::readFile(path)), header + std::string(raw, 3) + header + "second");

    // false replaces the file, so the two earlier dumps are gone.
    EXPECT_EQ(LogRegistry::WriteDump(dump, "only", 4, false), 4u);
    EXPECT_EQ(Untimed(testenv::readFile(path)), header + "only");

    const std::string outside = Unique("outside");
    // A name that leaves the folder is refused: 0 bytes, and no file outside.
    EXPECT_EQ(LogRegistry::WriteDump("../" + outside, "x", 1, true), 0u);
    EXPECT_FALSE(fs::exists(testenv::root() + "/" + outside + ".log"));
    LogRegistry::SetLogDir(dir + "/missing");
    // A missing folder also gives 0 bytes.
    EXPECT_EQ(LogRegistry::WriteDump(Unique("dump"), "x", 1, true), 0u);
}

namespace {

class TextState : public StateLogger
{
public:
    explicit TextState(const std::string& name) : StateLogger(name) {}
    // writeState stores whatever this returns, so the test sets the file's content through text.
    std::string printState() override { return text; }
    std::string text;
};

}  // namespace

// The test owns a TextState through a unique_ptr to StateLogger, which is only well defined with a
// virtual destructor.
static_assert(std::has_virtual_destructor_v<StateLogger>, "state objects are deleted through their base");

TEST(StateLogger, EveryWriteLeavesExactlyTheLatestState)
{
    const std::string dir = FreshDir("states");
    LogRegistry::SetStatesDir(dir);
    EXPECT_EQ(LogRegistry::StatesDir(), dir);
    const std::string name = Unique("Devices");
    const std::string path = dir + "/" + name + ".log";
    // An old file of 100 bytes, which constructing the state object empties.
    WriteFileOfSize(path, 100, 'z');

    std::unique_ptr<StateLogger> owner = std::make_unique<TextState>(name);
    auto& state = static_cast<TextState&>(*owner);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(testenv::readFile(path), "");

    state.text = "first state, long";
    state.writeState();
    EXPECT_EQ(testenv::readFile(path), "first state, long");
    state.text = "second";
    state.writeState();
    // The shorter second state leaves no tail of the first behind, so each write replaces the
    // whole file.
    EXPECT_EQ(testenv::readFile(path), "second");
    owner.reset();
    // Destroying the object keeps the last state on disk.
    EXPECT_EQ(testenv::readFile(path), "second");
}

TEST(StateLogger, MissingStatesFolderIsReportedNotThrown)
{
    const std::string dir = FreshDir("states-missing") + "/missing";
    LogRegistry::SetStatesDir(dir);
    testing::internal::CaptureStderr();
    std::unique_ptr<TextState> state;
    EXPECT_NO_THROW(state = std::make_unique<TextState>("Files"));
    state->text = "x";
    state->writeState();
    state->writeState();
    const std::string complaints = testing::internal::GetCapturedStderr();
    // Two failed writes give one complaint.
    EXPECT_EQ(Count(complaints, "Can not open state log file!"), 1u) << complaints;
    // The missing folder is not created.
    EXPECT_FALSE(fs::exists(dir));
}

TEST(LoggerConcurrency, LinesFromManyThreadsStayWhole)
{
    const std::string dir = FreshDir("concurrent");
    LogRegistry::SetLogDir(dir);
    const std::string first = Unique("conc");
    const std::string second = Unique("conc");
    const std::string dump = Unique("dump");
    // The second channel also writes into the first channel's file, so that file collects the
    // lines of all eight threads.
    LogRegistry::AddLogFile(second, first);  // two channels, one shared file
    constexpr int kThreads = 8;
    constexpr int kLines = 300;

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go, &first, &second, &dump] {
            // The threads wait here so that all of them start writing together.
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) {
                // Even threads log to the first channel and odd threads to the second.
                ILog* log = LogRegistry::GetLogger(t % 2 == 0 ? first : second);
                // Every third line is a direct Info line and the others are Warn stream lines
                // built from eight pieces, each piece a chance for another thread's line to cut
                // in.
                if (i % 3 == 0)
                    log->Info("T" + std::to_string(t) + " n" + std::to_string(i) + " a b end");
                else
                    log->WarnStream() << "T" << t << " n" << i << " a" << ' ' << "b" << " end";
                if (i % 50 == 0) {
                    // Channels are made, dumps and state files written, while the others log.
                    LogRegistry::GetLogger(Unique("new"))->Info("x");
                    LogRegistry::WriteDump(dump, "payload", 7, true);
                    LogRegistry::DefaultLogger()->InfoStream() << "nowhere" << i;
                }
            }
            // The last stream line of each thread is written when the thread ends.
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();

    const std::string text = testenv::readFile(dir + "/" + first + ".log");
    // Groups: 1 is the level, 2 the thread and 3 the line number, so each line can be traced to
    // the call that wrote it.
    const std::regex whole(kTime + R"( (Info |Warn ) T(\d+) n(\d+) a b end)");
    std::set<std::pair<int, int>> seen;
    std::size_t lines = 0;
    for (const std::string& line : SplitLines(text)) {
        ++lines;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << "torn line: " << line;
        const int t = std::stoi(match[2]);
        const int i = std::stoi(match[3]);
        // Info marks exactly the lines whose number is a multiple of three.
        EXPECT_EQ(match[1] == "Info ", i % 3 == 0) << line;
        EXPECT_TRUE(seen.emplace(t, i).second) << "twice: " << line;
    }
    // 8 threads times 300 lines gives 2400 lines, each seen exactly once.
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));

    const std::string dumps = testenv::readFile(dir + "/" + dump + ".log");
    const std::string record = " --\n--\n--\nTIME: T\n--\n--\n--\npayload";
    EXPECT_EQ(Untimed(dumps), [&] {
        std::string all;
        for (int k = 0; k < kThreads * (kLines / 50); ++k)
            all += record;
        return all;
    }());
}

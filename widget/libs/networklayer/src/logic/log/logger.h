#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// A named log channel. Levels: 0 Trace, 1 Debug, 2 Info, 3 Warn, 4 Error, 5 Crit.
class ILog
{
public:
    virtual ~ILog() = default;

    virtual void Trace(const std::string& text) = 0;
    virtual void Debug(const std::string& text) = 0;
    virtual void Info(const std::string& text) = 0;
    virtual void Warn(const std::string& text) = 0;
    virtual void Error(const std::string& text) = 0;
    virtual void Crit(const std::string& text) = 0;
    // One Info line per text, as many Info calls would write them, but handed to the files together: an
    // unbuffered channel flushes once for the run, not once a line.
    virtual void InfoLines(const std::vector<std::string>& texts) = 0;

    virtual ILog& TraceStream() = 0;
    virtual ILog& DebugStream() = 0;
    virtual ILog& InfoStream() = 0;
    virtual ILog& WarnStream() = 0;
    virtual ILog& ErrorStream() = 0;
    virtual ILog& CritStream() = 0;

    virtual ILog& operator<<(const std::string& value) = 0;
    virtual ILog& operator<<(const void* value) = 0;
    virtual ILog& operator<<(const char* value) = 0;
    virtual ILog& operator<<(bool value) = 0;
    virtual ILog& operator<<(double value) = 0;
    virtual ILog& operator<<(float value) = 0;
    virtual ILog& operator<<(unsigned long long value) = 0;
    virtual ILog& operator<<(unsigned long value) = 0;
    virtual ILog& operator<<(unsigned int value) = 0;
    virtual ILog& operator<<(unsigned short value) = 0;
    virtual ILog& operator<<(char value) = 0;
    virtual ILog& operator<<(long long value) = 0;
    virtual ILog& operator<<(long value) = 0;
    virtual ILog& operator<<(int value) = 0;
    virtual ILog& operator<<(short value) = 0;
    virtual ILog& operator<<(unsigned char value) = 0;

    virtual void TraceAt(const char* file, const int& line, const std::string& text) = 0;
    virtual void ErrorAt(const char* file, const int& line, const std::string& text) = 0;
    virtual void CritAt(const char* file, const int& line, const std::string& text) = 0;

    virtual ILog& TraceStreamAt(const char* file, const int& line) = 0;
    virtual ILog& ErrorStreamAt(const char* file, const int& line) = 0;
    virtual ILog& CritStreamAt(const char* file, const int& line) = 0;

    virtual void Flush() = 0;
};

namespace logdetail {
struct LoggerState;
}

// The one ILog implementation. Its destinations are not its own (the registry owns the log files).
//
// Safe to use from many threads. A stream line (XStream() << a << b) has no explicit end, so its pieces
// collect in a buffer of the calling thread and the line is written as a whole when that thread starts
// its next line on this Logger, on Flush, or when the thread ends. Lines of different threads therefore
// never interleave; the bytes are those of a plain unbuffered logger: header, pieces, and the next line
// of the output begins with "\n".
class Logger : public ILog
{
public:
    Logger();
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // ILog overrides: see the implementation file.
    void Trace(const std::string& text) override;
    void Debug(const std::string& text) override;
    void Info(const std::string& text) override;
    void Warn(const std::string& text) override;
    void Error(const std::string& text) override;
    void Crit(const std::string& text) override;
    void InfoLines(const std::vector<std::string>& texts) override;

    ILog& TraceStream() override;
    ILog& DebugStream() override;
    ILog& InfoStream() override;
    ILog& WarnStream() override;
    ILog& ErrorStream() override;
    ILog& CritStream() override;

    ILog& operator<<(const std::string& value) override;
    ILog& operator<<(const void* value) override;
    ILog& operator<<(const char* value) override;
    ILog& operator<<(bool value) override;
    ILog& operator<<(double value) override;
    ILog& operator<<(float value) override;
    ILog& operator<<(unsigned long long value) override;
    ILog& operator<<(unsigned long value) override;
    ILog& operator<<(unsigned int value) override;
    ILog& operator<<(unsigned short value) override;
    ILog& operator<<(char value) override;
    ILog& operator<<(long long value) override;
    ILog& operator<<(long value) override;
    ILog& operator<<(int value) override;
    ILog& operator<<(short value) override;
    ILog& operator<<(unsigned char value) override;

    void TraceAt(const char* file, const int& line, const std::string& text) override;
    void ErrorAt(const char* file, const int& line, const std::string& text) override;
    void CritAt(const char* file, const int& line, const std::string& text) override;

    ILog& TraceStreamAt(const char* file, const int& line) override;
    ILog& ErrorStreamAt(const char* file, const int& line) override;
    ILog& CritStreamAt(const char* file, const int& line) override;

    void Flush() override;

    // Buffered: lines are not flushed one by one but on Flush and with every Error or Crit line (for
    // channels that write many lines per second). Off by default; turning it off flushes.
    void SetBuffered(bool on);
    bool Buffered() const;
    void SetEcho(bool on);
    bool Echo() const;
    // Adds a destination unless it is already one (null is ignored).
    void AddDestination(std::ostream* stream);
    void ClearDestinations();

private:
    void WriteLine(int level, const std::string& text);
    void WriteLineAt(int level, const char* file, int line, const std::string& text);
    ILog& StartStream(int level);
    ILog& StartStreamAt(int level, const char* file, int line);
    // Ends this thread's open line, if any, and starts a new one with header.
    ILog& OpenStream(std::string header);
    template <typename T>
    ILog& Piece(const T& value);

    // Shared with the exit hook of every thread that has an unfinished stream line here.
    std::shared_ptr<logdetail::LoggerState> state_;
};

// Process-wide registry of named channels; created on first use, never destroyed.
// Channels live for the process. A channel requested before the log folder is set has no file until
// SetLogDir is called; files already attached keep their folder when it changes. At most a set number of
// log files hold a descriptor at once: the least recently written is closed and reopened by its next line.
class LogRegistry
{
public:
    // A log file holding more than this is moved to its name + "_old" when it is opened.
    static constexpr std::uintmax_t kRotateBytes = 2u * 1024u * 1024u;

    // The channel's Logger, created on first request. Never null, never throws.
    static ILog* GetLogger(const std::string& channel);
    // Lines written here go nowhere.
    static ILog* DefaultLogger();
    static void SetLogDir(const std::string& path);
    static std::string LogDir();
    static void SetConsoleEcho(const std::string& channel, const bool& on);
    // Log files open at once at most (32 by default, at least 1), and how many are open now.
    static void SetMaxOpenFiles(int count);
    static int OpenFiles();
    // See Logger::SetBuffered.
    static void SetBuffered(const std::string& channel, const bool& on);
    static void AddLogFile(const std::string& channel, const std::string& name);
    // Bytes written (0 when the dump file cannot be opened).
    static unsigned int WriteDump(const std::string& name, const char* data, const unsigned int& size,
                                  const bool& append);
    static void SetStatesDir(const std::string& path);
    static std::string StatesDir();
};

// Base of long-lived objects that keep their latest state text in the states folder
// (StatesDir() + "/" + name + ".log", fixed at construction). Never throws: a file that cannot be
// opened is reported once on stderr and the object works on without it.
class StateLogger
{
public:
    explicit StateLogger(const std::string& name);
    virtual ~StateLogger();
    StateLogger(const StateLogger&) = delete;
    StateLogger& operator=(const StateLogger&) = delete;
    // Rewrites the file with printState(); printState runs without any lock of ours held.
    void writeState();
    // Rewrites the file with a state text made elsewhere (on another thread, from a copy of the state).
    void writeStateText(const std::string& text);
    // Without a file (no states folder), there is no point in making the text.
    bool hasStateFile() const { return !path_.empty(); }
    virtual std::string printState() = 0;

private:
    void ReportOnce(const std::string& what);

    std::mutex mutex_;
    std::string path_;
    std::ofstream file_;
    bool reported_ = false;
};

#pragma once

#include <fstream>
#include <map>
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

// The one ILog implementation. Its destinations are owned by the registry.
class Logger : public ILog
{
public:
    Logger();
    ~Logger() override;
    // ILog overrides: see the implementation file.
    void Trace(const std::string& text) override;
    void Debug(const std::string& text) override;
    void Info(const std::string& text) override;
    void Warn(const std::string& text) override;
    void Error(const std::string& text) override;
    void Crit(const std::string& text) override;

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

    void SetEcho(bool on);
    bool Echo() const;
    // Adds a destination unless it is already one.
    void AddDestination(std::ostream* stream);
    void ClearDestinations();
    // The helper fills in the private members (format buffers, echo flag, destinations,
    // line-closed flag, locks).
};

// Process-wide registry of named channels; created on first use, never destroyed.
class LogRegistry
{
public:
    // The channel's Logger, created on first request. Never null, never throws.
    static ILog* GetLogger(const std::string& channel);
    // Lines written here go nowhere.
    static ILog* DefaultLogger();
    static void SetLogDir(const std::string& path);
    static std::string LogDir();
    static void SetConsoleEcho(const std::string& channel, const bool& on);
    static void AddLogFile(const std::string& channel, const std::string& name);
    // Bytes written (0 when the dump file cannot be opened).
    static unsigned int WriteDump(const std::string& name, const char* data, const unsigned int& size,
                                  const bool& append);
    static void SetStatesDir(const std::string& path);
    static std::string StatesDir();
};

// Base of long-lived objects that keep their latest state text in the states folder.
class StateLogger
{
public:
    explicit StateLogger(const std::string& name);
    virtual ~StateLogger();
    void writeState();
    virtual std::string printState() = 0;
};

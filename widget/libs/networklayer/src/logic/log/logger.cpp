#include "log/logger.h"
#include "log/logfile.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

const char* const kLevelNames[] = {"Trace", "Debug", "Info ", "Warn ", "Error", "Crit "};
enum Level { kTrace = 0, kDebug, kInfo, kWarn, kError, kCrit };

constexpr std::size_t kLineMax = 480;           // longer texts are cut to kLineMax - 1
constexpr std::size_t kLineAtMax = 450;         // same for the file-and-line forms
constexpr std::size_t kLineBuffer = 512;        // a line with its leading newline and NUL fits this
constexpr std::size_t kStreamAtHeaderBuffer = 128;
// A stream line that grows past this is written as it stands, so pieces never pile up unbounded.
constexpr std::size_t kPendingMax = 64 * 1024;

// Local time of day as "hh:mm:ss.mmm". Formatted on the caller's stack: many threads log at once.
std::string TimeText()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // The local time of the second is worked out once per thread and second: busy channels write thousands
    // of lines a second, and the time zone conversion costs more than the rest of a line.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[9] = {};
    const std::time_t seconds = now.tv_sec;
    if (seconds != cachedSecond) {
        std::tm local{};
        ::localtime_r(&seconds, &local);
        const int parts[3] = {local.tm_hour, local.tm_min, local.tm_sec};
        for (int i = 0; i < 3; ++i) {
            const int value = parts[i] < 0 ? 0 : parts[i] % 100;
            cached[i * 3] = static_cast<char>('0' + value / 10);
            cached[i * 3 + 1] = static_cast<char>('0' + value % 10);
            cached[i * 3 + 2] = i < 2 ? ':' : '\0';
        }
        cachedSecond = seconds;
    }
    const long ms = static_cast<long>(now.tv_usec / 1000);
    std::string text(cached);
    text += '.';
    text += static_cast<char>('0' + ms / 100);
    text += static_cast<char>('0' + ms / 10 % 10);
    text += static_cast<char>('0' + ms % 10);
    return text;
}

// What follows the last '/' or '\\'; a separator in the first position is not looked for.
std::string FileTail(const char* file)
{
    if (file == nullptr)
        return {};
    const std::string path(file);
    for (std::size_t i = path.size(); i > 1; --i) {
        if (path[i - 1] == '/' || path[i - 1] == '\\')
            return path.substr(i);
    }
    return path;
}

std::string Cut(const std::string& text, std::size_t limit)
{
    return text.size() > limit ? text.substr(0, limit - 1) : text;
}

// Builds "<prefix>file:<file> line:<n> <suffix>" with the file cut so the result stays within `room`.
std::string WithFileAndLine(const std::string& prefix, const char* file, int line, const std::string& suffix,
                            std::size_t room)
{
    const std::string lineText = " line:" + std::to_string(line) + " ";
    std::string fileText = FileTail(file);
    const std::size_t fixed = prefix.size() + 5 + lineText.size() + suffix.size();
    if (fixed + fileText.size() > room)
        fileText.resize(room > fixed ? room - fixed : 0);
    return prefix + "file:" + fileText + lineText + suffix;
}

// A channel, file or state name becomes a file name: one plain path component only.
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
    });
}

// Whether the last block written to a stream left its line open lives in the stream itself, so
// Loggers sharing one file (or standard output) still end each other's open lines.
int OpenLineSlot()
{
    static const int slot = std::ios_base::xalloc();
    return slot;
}

// One lock per output stream, picked by address; never two held at once.
std::mutex& StreamLock(const void* stream)
{
    static std::mutex locks[32];
    return locks[(reinterpret_cast<std::uintptr_t>(stream) >> 4) % 32];
}

void WriteBlock(std::ostream& out, const std::string& block, bool leavesLineOpen, bool flush)
{
    std::lock_guard<std::mutex> guard(StreamLock(&out));
    long& open = out.iword(OpenLineSlot());
    if (open != 0)
        out.put('\n');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    open = leavesLineOpen ? 1 : 0;
    if (flush)
        out.flush();
}

// Formats one value exactly as a default-formatted std::ostream would.
template <typename T>
std::string Format(const T& value)
{
    thread_local std::ostringstream out;
    out.clear();
    out.str(std::string());
    out << value;
    return out.str();
}

template <>
std::string Format<const char*>(const char* const& value)
{
    // A null char pointer would put a real stream into its failed state for good.
    return value != nullptr ? std::string(value) : std::string("(null)");
}

}  // namespace

namespace logdetail {

struct LoggerState
{
    std::mutex mutex;
    bool echo = false;
    bool buffered = false;  // lines reach the files on Flush and with every Error or Crit line
    std::vector<std::ostream*> destinations;
    // Stream lines being built, one per thread.
    std::unordered_map<std::thread::id, std::string> pending;

    // mayFlush false: the caller has more lines to follow and flushes after the last of them.
    void WriteLocked(const std::string& block, bool leavesLineOpen, bool urgent = false, bool mayFlush = true)
    {
        // The console gets its lines when the files do: on a pipe, unflushed lines waited for kilobytes more.
        const bool flush = mayFlush && (!buffered || urgent);
        if (echo)
            WriteBlock(std::cout, block, leavesLineOpen, flush);
        for (std::ostream* out : destinations)
            WriteBlock(*out, block, leavesLineOpen, flush);
    }

    void EmitLocked(std::thread::id thread)
    {
        const auto it = pending.find(thread);
        if (it == pending.end())
            return;
        const std::string block = std::move(it->second);
        pending.erase(it);
        WriteLocked(block, true);
    }

    void Emit(std::thread::id thread)
    {
        std::lock_guard<std::mutex> guard(mutex);
        EmitLocked(thread);
    }
};

}  // namespace logdetail

namespace {

// Writes the unfinished stream lines of a thread when it ends.
struct ThreadStreams
{
    std::vector<std::weak_ptr<logdetail::LoggerState>> states;

    ~ThreadStreams()
    {
        const std::thread::id self = std::this_thread::get_id();
        for (const auto& weak : states) {
            if (const auto state = weak.lock())
                state->Emit(self);
        }
    }

    void Remember(const std::shared_ptr<logdetail::LoggerState>& state)
    {
        states.erase(std::remove_if(states.begin(), states.end(), [](const auto& w) { return w.expired(); }),
                     states.end());
        for (const auto& weak : states) {
            if (weak.lock() == state)
                return;
        }
        states.push_back(state);
    }
};

void RememberPendingStream(const std::shared_ptr<logdetail::LoggerState>& state)
{
    thread_local ThreadStreams streams;
    streams.Remember(state);
}

}  // namespace

// ---------------------------------------------------------------------------------------------- Logger

Logger::Logger() : state_(std::make_shared<logdetail::LoggerState>()) {}

Logger::~Logger()
{
    // The streams are not ours and may already be gone: drop unfinished lines, write nothing more.
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->destinations.clear();
    state_->pending.clear();
    state_->echo = false;
}

void Logger::WriteLine(int level, const std::string& text)
{
    const std::string line = TimeText() + " " + kLevelNames[level] + " " + Cut(text, kLineMax) + "\n";
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->EmitLocked(std::this_thread::get_id());
    state_->WriteLocked(line, false, level >= kError);
}

void Logger::InfoLines(const std::vector<std::string>& texts)
{
    // Handed over in blocks of about this size, so a long run neither holds the lock for long nor builds
    // one huge text; only the last block may flush.
    constexpr std::size_t kBlock = 64 * 1024;
    std::string block;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        block += TimeText();
        block += ' ';
        block += kLevelNames[kInfo];
        block += ' ';
        block += Cut(texts[i], kLineMax);
        block += '\n';
        const bool last = i + 1 == texts.size();
        if (!last && block.size() < kBlock)
            continue;
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->EmitLocked(std::this_thread::get_id());
        state_->WriteLocked(block, false, false, last);
        block.clear();
    }
}

void Logger::WriteLineAt(int level, const char* file, int line, const std::string& text)
{
    const std::string prefix = TimeText() + " " + kLevelNames[level] + " ";
    const std::string whole =
        WithFileAndLine(prefix, file, line, Cut(text, kLineAtMax) + "\n", kLineBuffer - 2);
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->EmitLocked(std::this_thread::get_id());
    state_->WriteLocked(whole, false, level >= kError);
}

ILog& Logger::StartStream(int level)
{
    return OpenStream(TimeText() + " " + kLevelNames[level] + " ");
}

ILog& Logger::StartStreamAt(int level, const char* file, int line)
{
    const std::string prefix = TimeText() + " " + kLevelNames[level] + " ";
    return OpenStream(WithFileAndLine(prefix, file, line, std::string(), kStreamAtHeaderBuffer - 2));
}

ILog& Logger::OpenStream(std::string header)
{
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        const std::thread::id self = std::this_thread::get_id();
        state_->EmitLocked(self);
        state_->pending.emplace(self, std::move(header));
    }
    RememberPendingStream(state_);
    return *this;
}

template <typename T>
ILog& Logger::Piece(const T& value)
{
    const std::string text = Format<T>(value);
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        const std::thread::id self = std::this_thread::get_id();
        const auto result = state_->pending.try_emplace(self);
        result.first->second += text;
        started = result.second;
        if (result.first->second.size() > kPendingMax)
            state_->EmitLocked(self);
    }
    // Pieces without a stream start form a line of their own.
    if (started)
        RememberPendingStream(state_);
    return *this;
}

void Logger::Trace(const std::string& text) { WriteLine(kTrace, text); }
void Logger::Debug(const std::string& text) { WriteLine(kDebug, text); }
void Logger::Info(const std::string& text) { WriteLine(kInfo, text); }
void Logger::Warn(const std::string& text) { WriteLine(kWarn, text); }
void Logger::Error(const std::string& text) { WriteLine(kError, text); }
void Logger::Crit(const std::string& text) { WriteLine(kCrit, text); }

ILog& Logger::TraceStream() { return StartStream(kTrace); }
ILog& Logger::DebugStream() { return StartStream(kDebug); }
ILog& Logger::InfoStream() { return StartStream(kInfo); }
ILog& Logger::WarnStream() { return StartStream(kWarn); }
ILog& Logger::ErrorStream() { return StartStream(kError); }
ILog& Logger::CritStream() { return StartStream(kCrit); }

ILog& Logger::operator<<(const std::string& value) { return Piece(value); }
ILog& Logger::operator<<(const void* value) { return Piece(value); }
ILog& Logger::operator<<(const char* value) { return Piece(value); }
ILog& Logger::operator<<(bool value) { return Piece(value); }
ILog& Logger::operator<<(double value) { return Piece(value); }
ILog& Logger::operator<<(float value) { return Piece(value); }
ILog& Logger::operator<<(unsigned long long value) { return Piece(value); }
ILog& Logger::operator<<(unsigned long value) { return Piece(value); }
ILog& Logger::operator<<(unsigned int value) { return Piece(value); }
ILog& Logger::operator<<(unsigned short value) { return Piece(value); }
ILog& Logger::operator<<(char value) { return Piece(value); }
ILog& Logger::operator<<(long long value) { return Piece(value); }
ILog& Logger::operator<<(long value) { return Piece(value); }
ILog& Logger::operator<<(int value) { return Piece(value); }
ILog& Logger::operator<<(short value) { return Piece(value); }
ILog& Logger::operator<<(unsigned char value) { return Piece(value); }

void Logger::TraceAt(const char* file, const int& line, const std::string& text)
{
    WriteLineAt(kTrace, file, line, text);
}
void Logger::ErrorAt(const char* file, const int& line, const std::string& text)
{
    WriteLineAt(kError, file, line, text);
}
void Logger::CritAt(const char* file, const int& line, const std::string& text)
{
    WriteLineAt(kCrit, file, line, text);
}

ILog& Logger::TraceStreamAt(const char* file, const int& line) { return StartStreamAt(kTrace, file, line); }
ILog& Logger::ErrorStreamAt(const char* file, const int& line) { return StartStreamAt(kError, file, line); }
ILog& Logger::CritStreamAt(const char* file, const int& line) { return StartStreamAt(kCrit, file, line); }

void Logger::Flush()
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Every thread's unfinished line goes out, so an explicit Flush leaves nothing behind.
    std::vector<std::thread::id> threads;
    for (const auto& entry : state_->pending)
        threads.push_back(entry.first);
    for (const auto& thread : threads)
        state_->EmitLocked(thread);
    for (std::ostream* out : state_->destinations) {
        std::lock_guard<std::mutex> streamGuard(StreamLock(out));
        out->flush();
    }
    if (state_->echo) {
        std::lock_guard<std::mutex> streamGuard(StreamLock(&std::cout));
        std::cout.flush();
    }
}

void Logger::SetBuffered(bool on)
{
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->buffered = on;
    }
    if (!on)
        Flush();
}

bool Logger::Buffered() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->buffered;
}

void Logger::SetEcho(bool on)
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->echo = on;
}

bool Logger::Echo() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->echo;
}

void Logger::AddDestination(std::ostream* stream)
{
    if (stream == nullptr)
        return;
    std::lock_guard<std::mutex> guard(state_->mutex);
    auto& list = state_->destinations;
    if (std::find(list.begin(), list.end(), stream) == list.end())
        list.push_back(stream);
}

void Logger::ClearDestinations()
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->destinations.clear();
}

// ------------------------------------------------------------------------------------------ LogRegistry

namespace {

struct Registry
{
    std::mutex mutex;
    std::string logDir;
    std::string statesDir;
    std::map<std::string, Logger*> channels;
    // Open log files by file name, shared by every channel that writes to them.
    std::map<std::string, LogFile*> files;
    // (channel, file name) pairs waiting for the log folder.
    std::vector<std::pair<std::string, std::string>> waiting;
    std::mutex dumpMutex;
};

Registry& TheRegistry()
{
    // Never destroyed: Loggers are handed out as raw pointers and used until the very end.
    static Registry* registry = new Registry;
    return *registry;
}

void AttachFileLocked(Registry& registry, Logger& logger, const std::string& channel, const std::string& name)
{
    const auto known = registry.files.find(name);
    if (known != registry.files.end()) {
        logger.AddDestination(known->second);
        return;
    }
    if (!IsPlainName(name)) {
        std::cerr << "Can not open log file! Not a plain file name: \"" << name << "\" (channel \"" << channel
                  << "\")" << std::endl;
        return;
    }
    if (registry.logDir.empty()) {
        registry.waiting.emplace_back(channel, name);
        return;
    }
    const std::string path = registry.logDir + "/" + name + ".log";
    // Opened now so a file that cannot be had is reported at once; later it may be closed while idle and
    // is reopened by its next line.
    auto file = std::make_unique<LogFile>(path);
    if (!file->OpenNow()) {
        std::cerr << "Can not open log file! " << path << " (channel \"" << channel << "\")" << std::endl;
        return;
    }
    logger.AddDestination(file.get());
    registry.files.emplace(name, file.release());
}

Logger& ChannelLocked(Registry& registry, const std::string& channel)
{
    const auto known = registry.channels.find(channel);
    if (known != registry.channels.end())
        return *known->second;
    auto* logger = new Logger;
    registry.channels.emplace(channel, logger);
    AttachFileLocked(registry, *logger, channel, channel);
    return *logger;
}

}  // namespace

ILog* LogRegistry::GetLogger(const std::string& channel)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return &ChannelLocked(registry, channel);
}

ILog* LogRegistry::DefaultLogger()
{
    static Logger* defaultLogger = new Logger;
    return defaultLogger;
}

void LogRegistry::SetLogDir(const std::string& path)
{
    if (path.empty())
        return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.logDir = path;
    const auto waiting = std::move(registry.waiting);
    registry.waiting.clear();
    for (const auto& entry : waiting)
        AttachFileLocked(registry, ChannelLocked(registry, entry.first), entry.first, entry.second);
}

void LogRegistry::SetMaxOpenFiles(int count)
{
    LogFile::SetMaxOpen(count);
}

int LogRegistry::OpenFiles()
{
    return LogFile::OpenCount();
}

std::string LogRegistry::LogDir()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return registry.logDir;
}

void LogRegistry::SetConsoleEcho(const std::string& channel, const bool& on)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    ChannelLocked(registry, channel).SetEcho(on);
}

void LogRegistry::SetBuffered(const std::string& channel, const bool& on)
{
    Logger* logger = nullptr;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        logger = &ChannelLocked(registry, channel);
    }
    logger->SetBuffered(on);
}

void LogRegistry::AddLogFile(const std::string& channel, const std::string& name)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    AttachFileLocked(registry, ChannelLocked(registry, channel), channel, name);
}

unsigned int LogRegistry::WriteDump(const std::string& name, const char* data, const unsigned int& size,
                                    const bool& append)
{
    if (data == nullptr && size > 0)
        return 0;
    Registry& registry = TheRegistry();
    const std::string dir = LogDir();
    if (dir.empty() || !IsPlainName(name))
        return 0;
    const std::string path = dir + "/" + name + ".log";
    std::lock_guard<std::mutex> guard(registry.dumpMutex);
    std::ofstream out(path, std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out.is_open())
        return 0;
    out << " --\n--\n--\nTIME: " << TimeText() << "\n--\n--\n--\n";
    out.write(data, static_cast<std::streamsize>(size));
    out.flush();
    const bool written = out.good();
    out.close();
    return written ? size : 0;
}

void LogRegistry::SetStatesDir(const std::string& path)
{
    if (path.empty())
        return;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.statesDir = path;
}

std::string LogRegistry::StatesDir()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return registry.statesDir;
}

// ------------------------------------------------------------------------------------------ StateLogger

StateLogger::StateLogger(const std::string& name)
{
    const std::string dir = LogRegistry::StatesDir();
    // No states folder yet (tests, tools): the object runs without a state file.
    if (dir.empty())
        return;
    if (!IsPlainName(name)) {
        ReportOnce("Can not open state log file! Not a plain file name: \"" + name + "\"");
        return;
    }
    path_ = dir + "/" + name + ".log";
    file_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file_.is_open())
        ReportOnce("Can not open state log file! " + path_);
}

StateLogger::~StateLogger()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_.is_open()) {
        file_.flush();
        file_.close();
    }
}

void StateLogger::writeState()
{
    // path_ is fixed at construction; without a file the state text is not even built.
    if (path_.empty())
        return;
    writeStateText(printState());
}

void StateLogger::writeStateText(const std::string& text)
{
    if (path_.empty())
        return;
    std::lock_guard<std::mutex> guard(mutex_);
    file_.close();
    file_.clear();
    file_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file_.is_open()) {
        ReportOnce("Can not open state log file! " + path_);
        return;
    }
    file_.write(text.data(), static_cast<std::streamsize>(text.size()));
    file_.flush();
    file_.close();
}

void StateLogger::ReportOnce(const std::string& what)
{
    if (reported_)
        return;
    reported_ = true;
    std::cerr << what << std::endl;
}

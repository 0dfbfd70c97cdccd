/*
 * Collects everything a log channel writes into an in-memory string that tests read back. Of hands
 * out one capture per channel name from a process-wide map, and the constructor attaches the
 * capture's stream as a destination of that channel's logger. Logging threads append through the
 * stream buffer while tests call Text, Contains, Count or Clear, and both sides take the same
 * mutex.
 */
#include "logcapture.h"

#include "log/logger.h"

#include <map>
#include <mutex>
#include <ostream>
#include <streambuf>

// A stream buffer that many logging threads may write while a test reads it.
struct LogCapture::Impl : std::streambuf
{
    std::string channel;
    mutable std::mutex mutex;
    std::string text;
    std::ostream stream{this};

    // No put area is ever set, so every single character the stream writes arrives here, and bulk
    // writes arrive in xsputn.
    int_type overflow(int_type ch) override
    {
        if (ch != traits_type::eof()) {
            std::lock_guard<std::mutex> lock(mutex);
            text.push_back(static_cast<char>(ch));
        }
        return ch;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

LogCapture& LogCapture::Of(const std::string& channel)
{
    static std::mutex mutex;
    static auto* captures = new std::map<std::string, LogCapture*>;  // lives as long as the channels
    std::lock_guard<std::mutex> lock(mutex);
    // A new channel name first maps to a null pointer, which the check below replaces, so a second
    // Of for the same channel returns the same capture and adds no second destination.
    auto& capture = (*captures)[channel];
    if (!capture)
        capture = new LogCapture(channel);
    return *capture;
}

LogCapture::LogCapture(const std::string& channel) : impl_(new Impl)
{
    impl_->channel = channel;
    if (auto* logger = dynamic_cast<Logger*>(LogRegistry::GetLogger(channel)))
        logger->AddDestination(&impl_->stream);
}

std::string LogCapture::Text() const
{
    // Stream lines still collecting on other threads are written out first.
    LogRegistry::GetLogger(impl_->channel)->Flush();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->text;
}

bool LogCapture::Contains(const std::string& text) const
{
    return Text().find(text) != std::string::npos;
}

int LogCapture::Count(const std::string& text) const
{
    const std::string all = Text();
    int count = 0;
    // The search resumes after the end of each match, so matches never overlap: "aa" in "aaaa"
    // counts 2, and an empty text counts 0.
    for (std::size_t at = all.find(text); !text.empty() && at != std::string::npos; at = all.find(text, at + text.size()))
        ++count;
    return count;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->text.clear();
}

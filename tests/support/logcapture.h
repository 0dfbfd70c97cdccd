#pragma once

#include <memory>
#include <string>

// Copies every line written to a log channel into memory, for tests that check what was logged. One
// capture per channel lives for the whole process; Clear empties it.
class LogCapture
{
public:
    static LogCapture& Of(const std::string& channel);

    std::string Text() const;
    bool Contains(const std::string& text) const;
    // How many times text occurs.
    int Count(const std::string& text) const;
    void Clear();

    struct Impl;

private:
    explicit LogCapture(const std::string& channel);
    std::shared_ptr<Impl> impl_;
};
